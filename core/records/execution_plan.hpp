// The generic execution plan of one compiled process (the "runtime schema" in messages): the
// root of the plan's record tree, the `runtime_schema` of an execution manifest.
//
// The reader checks shape only; runtime loading accepts a plan only with `schema_version` 3 and
// `kind` "velmorra-runtime-execution-plan", and checks its identity, counts, layouts and slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/helicity_recurrence.hpp"  // HelicityRecurrenceManifest
#include "records/plan_census.hpp"          // GenericParameterLayoutManifest, GenericCurrentStorageManifest
#include "records/plan_particles.hpp"       // external particles, model parameters
#include "records/plan_sources.hpp"         // GenericSourceFillManifest
#include "records/plan_stages.hpp"          // GenericStageManifest, GenericAmplitudeStageManifest
#include "records/plan_storage.hpp"         // GenericValueStorageManifest, GenericMomentumSlotManifest
#include "records/runtime_model.hpp"        // GenericRuntimeModelManifest, GenericRuntimeNormalizationManifest
#include "json/record_fwd.hpp"

namespace trindle {

// Sixteen fields. `model`, `normalization` and `helicity_recurrence` are none when absent or
// null; `model_parameters` is empty when absent (null is refused). In the array form only
// `helicity_recurrence` can really be left off, since `parameter_layout` is required.
struct ExecutionPlan {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::string process_key;
  std::string process;
  std::vector<GenericExternalParticleManifest> external_particles;
  std::optional<GenericRuntimeModelManifest> model;
  std::vector<GenericRuntimeModelParameterManifest> model_parameters;
  std::optional<GenericRuntimeNormalizationManifest> normalization;
  GenericParameterLayoutManifest parameter_layout;
  GenericCurrentStorageManifest current_storage;
  GenericValueStorageManifest value_storage;
  GenericSourceFillManifest source_fill;
  std::vector<GenericMomentumSlotManifest> momentum_slots;
  std::vector<GenericStageManifest> stages;
  GenericAmplitudeStageManifest amplitude_stage;
  std::optional<HelicityRecurrenceManifest> helicity_recurrence;
};
const RecordSpec& json_record_spec(const ExecutionPlan*);

}  // namespace trindle
