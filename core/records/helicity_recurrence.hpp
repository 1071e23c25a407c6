// The helicity recurrence proof of a compiled process: which currents and amplitude roots equal
// a representative up to a constant factor. Held by the compiled evaluator set and by the
// execution plan, optional in both.
//
// Read by shape only; runtime loading checks the proof against the final runtime schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/helicity_classes.hpp"
#include "records/helicity_materialization.hpp"
#include "records/selector_executions.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// Fields 0 to 13 are required; `materialization` may be left out, null or missing alike.
struct HelicityRecurrenceManifest {
  std::string kind;
  std::uint32_t contract_version = 0;
  std::string proof_algorithm;
  std::uint64_t current_count = 0;
  std::uint64_t amplitude_root_count = 0;
  HelicityRecurrenceProofCountsManifest proof_counts;
  std::vector<HelicitySelectorDomainManifest> selector_domains;
  std::vector<HelicitySourceStateMappingManifest> source_state_mappings;
  std::vector<HelicityRecurrenceClassManifest> recurrence_classes;
  std::vector<HelicityAmplitudeReplayClassManifest> amplitude_classes;
  std::vector<std::uint64_t> residual_current_ids;
  std::vector<std::uint64_t> residual_root_ids;
  std::vector<std::uint64_t> structural_zero_selector_domain_ids;
  std::vector<std::string> diagnostics;
  std::optional<HelicityRecurrenceMaterializationManifest> materialization;

  bool operator==(const HelicityRecurrenceManifest&) const = default;

  // The value at the reader's position: null is absent.
  static std::optional<HelicityRecurrenceManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const HelicityRecurrenceManifest*);

}  // namespace trindle
