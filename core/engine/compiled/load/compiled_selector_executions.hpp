// The nested executions of a compiled execution manifest, checked against their primary before any
// of them is loaded: the helicity-sum execution, the helicity-selector executions (each serving
// complete helicity domains of the primary's materialized recurrence, as a nested runtime or as a
// closure over the primary's layout) and the colour-selector executions (one materialized colour
// sector each). The checks' failures are Integrity.
//
// Also the colour-selector schedules of the primary's own stage evaluators: for every colour
// sector the output slots name, which chunks of every stage and of the amplitude stage produce
// it. Their failures are Artifact.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/compiled/load/chunk_plan.hpp"

namespace trindle {

struct ExecutionManifest;
struct GenericSerializedStageEvaluatorManifest;
struct GenericStageEvaluatorArtifactsManifest;

// The chunks that produce one colour-selector sector; immutable once loaded.
struct ColorSelectorSchedule {
  std::vector<IdList> stage_chunks;  // one list per stage evaluator, in stage order
  IdList amplitude_chunks;           // never empty

  bool operator==(const ColorSelectorSchedule&) const = default;
};

using ColorSelectorScheduleMap = std::map<std::int64_t, std::shared_ptr<const ColorSelectorSchedule>>;

void check_helicity_sum_execution(const ExecutionManifest& primary);
void check_helicity_selector_executions(const ExecutionManifest& primary);
void check_color_selector_executions(const ExecutionManifest& primary);

// None when no output slot of any stage evaluator names a sector. `lc_sectors` are the sectors of
// the LC topology replay contract (empty without one); when not empty they must be the sectors
// the output slots name.
std::optional<ColorSelectorScheduleMap> load_color_selector_schedules(const GenericStageEvaluatorArtifactsManifest& artifacts,
                                                                      const ExecutionManifest& manifest,
                                                                      const std::set<std::int64_t>& lc_sectors);

// The sectors of each chunk of a stage evaluator, in chunk order: every chunk takes the sector set
// of the output slots that touch it, which must be one set per chunk.
std::vector<std::set<std::int64_t>> map_stage_chunk_sectors(const GenericSerializedStageEvaluatorManifest& evaluator,
                                                            const std::set<std::int64_t>& sectors);

}  // namespace trindle
