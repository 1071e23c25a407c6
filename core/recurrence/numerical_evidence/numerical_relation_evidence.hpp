// The numerical relation evidence that the direct lowering may reuse: what remains of an evidence
// document once every claim in it has been re-derived from its raw observations. It owns all its
// parts; the lowering only reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// One accepted relation: the current's values equal `factor` times its representative's ("equal" 1,
// "opposite" -1), or are identically zero ("zero", no representative).
struct NumericalRelationRecord {
  ExactComplexRational factor;
  bool has_representative = false;
  std::uint32_t representative_id = 0;  // meaningless without representative
  std::string relation_kind;            // "zero", "equal" or "opposite"
  std::string proof_sha256;
  std::string candidate_observations_sha256;
  std::string verification_observations_sha256;
  std::uint32_t current_id = 0;
  std::uint32_t execution_representative_id = 0;
  std::uint16_t current_dimension = 0;
};

struct NumericalRelationEvidence {
  std::string schedule_semantic_digest;
  std::string baseline_runtime_layout_digest;
  std::string source_semantics_sha256;
  std::string runtime_parameter_schema_sha256;
  std::string candidate_observation_batch_sha256;
  std::string verification_observation_batch_sha256;
  std::string decision_sha256;
  std::string rejection_decision_sha256;
  std::string certificate_algorithm;
  std::string certificate_set_sha256;
  std::vector<NumericalRelationRecord> relations;  // in decision order
  double relative_tolerance = 0.0;
  double absolute_tolerance = 0.0;
  std::uint64_t seed = 0;
  std::uint64_t numerical_candidate_count = 0;
  std::uint64_t verification_rejected_count = 0;
  std::uint64_t rejected_hypothesis_count = 0;
  std::uint64_t tested_hypothesis_count = 0;
  std::uint32_t precision_digits = 0;
  std::uint32_t probe_count = 0;
  std::uint32_t verification_probe_count = 0;
  std::uint8_t requested_mode = 0;  // 1 "diagnostic", 2 "certified-reuse"
};

}  // namespace trindle
