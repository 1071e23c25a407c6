#include "records/compiled_route.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const EvaluatorSetManifestWire*) {
  using R = EvaluatorSetManifestWire;
  static const RecordSpec spec = make_record_spec<R>("EvaluatorSetManifestWire", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::runtime_available>("runtime_available"),
      field<&R::runtime_unavailable_message>("runtime_unavailable_message", Presence::Optional),
      field<&R::lc_topology_replay>("lc_topology_replay", Presence::OptionalDefaulted),
      field<&R::color_topology_replay>("color_topology_replay", Presence::OptionalDefaulted),
      field<&R::helicity_recurrence>("helicity_recurrence", Presence::OptionalDefaulted),
      field<&R::model_parameter_evaluator>("model_parameter_evaluator", Presence::OptionalDefaulted),
      field<&R::stage_evaluators>("stage_evaluators", Presence::Optional),
  });
  return spec;
}

}  // namespace trindle
