// The process remap of a recurrence plan and its sparse bijection tables: read from JSON (the
// process binding of an execution manifest, family `kManifestRecords`, object or array form,
// every field required) and coded in the bootstrap image.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

class RecordDecoder;

// A bijection on 0..count-1 given by the pairs that differ from the identity.
struct RecurrenceSparseBijection {
  std::uint32_t count = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;

  bool operator==(const RecurrenceSparseBijection&) const = default;

  static void encode(const RecurrenceSparseBijection& record, std::vector<std::uint8_t>& out);
  // Adds the record's encoded length to `total`.
  static void encoded_len(const RecurrenceSparseBijection& record, std::uint64_t& total);
};
const RecordSpec& json_record_spec(const RecurrenceSparseBijection*);

struct RecurrenceProcessRemap {
  std::string bijection_digest;
  std::vector<std::uint32_t> source_slots;
  std::vector<std::int32_t> source_momentum_signs;
  std::vector<std::int32_t> source_helicity_signs;
  std::vector<std::uint32_t> source_state_offsets;
  std::vector<std::uint32_t> source_state_indices;
  std::vector<std::uint32_t> public_flow_ids;
  std::vector<std::uint32_t> physical_sector_ids;
  RecurrenceSparseBijection state_templates;
  RecurrenceSparseBijection source_templates;
  RecurrenceSparseBijection direct_executors;
  RecurrenceSparseBijection parameter_slots;

  bool operator==(const RecurrenceProcessRemap&) const = default;

  static void encode(const RecurrenceProcessRemap& record, std::vector<std::uint8_t>& out);
  // Adds the record's encoded length to `total`.
  static void encoded_len(const RecurrenceProcessRemap& record, std::uint64_t& total);
};
const RecordSpec& json_record_spec(const RecurrenceProcessRemap*);

// The decoders of the two records, in the encoding `encode` writes; failures are those of the
// compact record encoding (compact/record.hpp).
RecurrenceSparseBijection decode_sparse_bijection(RecordDecoder& decoder);
RecurrenceProcessRemap decode_process_remap(RecordDecoder& decoder);

}  // namespace trindle
