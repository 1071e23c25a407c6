/*
 * Gives the record reader its table for the execution plan, tying JSON keys to members and marking
 * which may be missing. The table is built on the first call, and later calls return the same
 * object.
 */
#include "records/execution_plan.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const ExecutionPlan*) {
  using R = ExecutionPlan;
  // Entry order matters in the array form, which goes by position: `model` is sixth, so an array
  // without one still needs null there.
  static const RecordSpec spec = make_record_spec<R>("ExecutionPlan", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::process_key>("process_key"),
      field<&R::process>("process"),
      field<&R::external_particles>("external_particles"),
      field<&R::model>("model", Presence::OptionalDefaulted),
      field<&R::model_parameters>("model_parameters", Presence::Defaulted),
      field<&R::normalization>("normalization", Presence::OptionalDefaulted),
      field<&R::parameter_layout>("parameter_layout"),
      field<&R::current_storage>("current_storage"),
      field<&R::value_storage>("value_storage"),
      field<&R::source_fill>("source_fill"),
      field<&R::momentum_slots>("momentum_slots"),
      field<&R::stages>("stages"),
      field<&R::amplitude_stage>("amplitude_stage"),
      field<&R::helicity_recurrence>("helicity_recurrence", Presence::OptionalDefaulted),
  });
  return spec;
}

}  // namespace trindle
