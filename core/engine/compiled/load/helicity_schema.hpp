// The final runtime schema of a compiled process as its helicity recurrence sees it: the current
// slots, the amplitude roots, the sources with their declared states after crossing, and the
// number of external legs. Built from the runtime schema before the recurrence is checked, for
// every compiled process whether or not it carries one; it points into the runtime schema, which
// must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "records/helicity_proofs.hpp"  // GenericSourceSpinStateManifest
#include "engine/compiled/load/chunk_plan.hpp"

namespace trindle {

struct ExecutionPlan;

struct HelicityCurrentSlot {
  std::span<const std::uint64_t> external_labels;  // one-based, as stored; possibly empty
  bool is_source = false;
};

struct HelicityAmplitudeRoot {
  std::uint64_t output_index = 0;
  std::uint64_t left_current_id = 0;
  std::uint64_t right_current_id = 0;
  double helicity_weight = 0;
};

struct HelicityDeclaredState {
  GenericSourceSpinStateManifest spin_state;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
};

struct HelicitySourceMetadata {
  std::vector<HelicityDeclaredState> declared_states;  // the SourceIR states, crossed
  GenericSourceSpinStateManifest spin_state;           // the record's own, not crossed
  std::uint64_t leg_label = 0;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
};

struct HelicityFinalRuntimeSchema {
  std::vector<HelicityCurrentSlot> current_slots;      // by current id
  std::vector<HelicityAmplitudeRoot> amplitude_roots;  // by root id
  std::optional<CompiledChunkPlan> chunk_plan;         // only for a materialized recurrence
  std::uint64_t external_particle_count = 0;
  std::map<std::uint64_t, HelicitySourceMetadata> source_metadata;  // by source current id
};

// Artifact "helicity recurrence source current {} has an invalid declared state: {crossing
// failure}", "helicity recurrence source current {} has an invalid spin state", "helicity
// recurrence runtime schema repeats source current {}".
HelicityFinalRuntimeSchema build_helicity_final_runtime_schema(const ExecutionPlan& plan);

// A source-state mapping of a recurrence without materialization against the source it maps:
// Artifact "helicity source mapping current {} is not a runtime source", "... has stale declared
// state index {}", "... is inconsistent with its SourceIR".
void check_source_mapping_against_source(std::uint64_t current_id, std::uint64_t external_label, std::int32_t helicity,
                                         std::int32_t chirality, const GenericSourceSpinStateManifest& spin_state,
                                         std::uint64_t declared_state_index,
                                         const std::map<std::uint64_t, HelicitySourceMetadata>& source_metadata);

}  // namespace trindle
