// The compiled route of a process (`compiled` of the execution manifest): whether it can run,
// and, each optionally, its topology replays, helicity recurrence, derived model parameter
// evaluator and serialized stage evaluators.
#pragma once

#include <optional>
#include <string>

#include "records/helicity_recurrence.hpp"
#include "records/model_parameter_evaluator.hpp"
#include "records/stage_artifacts.hpp"
#include "records/topology_replay.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// In the array form `runtime_unavailable_message` and `stage_evaluators` must be present (null
// for none); the four records between them may be left off.
struct EvaluatorSetManifestWire {
  std::string kind;  // "generic-dag-stage-blueprint"
  bool runtime_available = false;
  std::optional<std::string> runtime_unavailable_message;
  std::optional<LcTopologyReplayManifest> lc_topology_replay;                     // may be left off
  std::optional<ColorTopologyReplayManifest> color_topology_replay;               // may be left off
  std::optional<HelicityRecurrenceManifest> helicity_recurrence;                  // may be left off
  std::optional<GenericModelParameterEvaluatorManifest> model_parameter_evaluator;  // may be left off
  std::optional<GenericStageEvaluatorArtifactsManifest> stage_evaluators;

  bool operator==(const EvaluatorSetManifestWire&) const = default;
};
const RecordSpec& json_record_spec(const EvaluatorSetManifestWire*);

}  // namespace trindle
