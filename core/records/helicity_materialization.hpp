// How a helicity recurrence proof is realised in the final runtime schema: the member
// `materialization` of the helicity recurrence record.
//
// Read by shape only; runtime loading checks it against the proof and the runtime schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/helicity_proofs.hpp"
#include "records/helicity_routes.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// Every field is required except `strategy`, which is "quotient" when left out; null is refused
// everywhere.
struct HelicityRecurrenceMaterializationManifest {
  std::string kind;
  std::uint32_t contract_version = 0;
  MaterializationStrategy strategy = MaterializationStrategy::Quotient;
  std::uint64_t proof_current_count = 0;
  std::uint64_t proof_root_count = 0;
  std::uint64_t materialized_current_count = 0;
  std::uint64_t materialized_root_count = 0;
  std::vector<std::uint64_t> proof_to_materialized_current;
  std::vector<HelicityMaterializedSourceRouteManifest> source_routes;
  std::vector<HelicityMaterializedAmplitudeRouteManifest> amplitude_routes;
  std::vector<HelicityMaterializedSelectorScheduleManifest> selector_schedules;

  bool operator==(const HelicityRecurrenceMaterializationManifest&) const = default;

  // The value at the reader's position: null is absent.
  static std::optional<HelicityRecurrenceMaterializationManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const HelicityRecurrenceMaterializationManifest*);

}  // namespace trindle
