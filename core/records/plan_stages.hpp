// The stages of the generic execution plan: the current-combining stages with their
// interactions, and the amplitude stage that closes pairs of currents into amplitude roots.
//
// Reading checks shape and value types only; the runtime loader relates the stages to the
// storages, the DAG summary and the serialized stage evaluators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/amplitude_roots.hpp"
#include "records/color_contraction.hpp"
#include "records/plan_interactions.hpp"
#include "records/topology_replay.hpp"  // GenericColorTopologyReplayAmplitudeManifest
#include "json/record_fwd.hpp"

namespace trindle {

// A compacted stage names its interactions by id only (`interaction_ids`); otherwise it gives
// them in full (`interactions`).
struct GenericStageManifest {
  std::uint64_t stage_index = 0;  // size, counted from 1
  std::string stage_kind;         // "current-combine"
  std::uint64_t subset_size = 0;  // size
  std::vector<std::uint64_t> input_current_ids;      // sizes
  std::vector<std::uint64_t> output_current_ids;     // sizes
  std::vector<std::uint64_t> input_value_slot_ids;   // sizes
  std::vector<std::uint64_t> output_value_slot_ids;  // sizes
  std::uint64_t interaction_count = 0;               // size
  bool interactions_compacted = false;                   // may be left off
  std::vector<std::uint64_t> interaction_ids;            // sizes; may be left off
  std::vector<GenericInteractionManifest> interactions;  // may be left off

  bool operator==(const GenericStageManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericStageManifest*);

// Root i (from 0) has `output_index` i and `root_id` i.
struct GenericAmplitudeStageManifest {
  std::string stage_kind;          // "amplitude-roots"
  std::uint64_t output_count = 0;  // size
  std::optional<GenericColorContractionManifest> color_contraction;                  // may be left off
  std::optional<GenericColorTopologyReplayAmplitudeManifest> color_topology_replay;  // may be left off
  std::vector<GenericAmplitudeRootManifest> roots;

  bool operator==(const GenericAmplitudeStageManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericAmplitudeStageManifest*);

}  // namespace trindle
