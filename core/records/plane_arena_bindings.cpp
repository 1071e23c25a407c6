/*
 * Gives the JSON layout of the wiring of a compiled stage: inputs bound to parameters, outputs
 * bound to arena components, and the leaves that do the computing. A leaf refers to inputs by
 * index and to outputs by range.
 */
#include "records/plane_arena_bindings.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const CompiledPlaneInputBindingManifest*) {
  using R = CompiledPlaneInputBindingManifest;
  // Leaving off `real_valued` means false, so an input counts as real only when the manifest says
  // so.
  static const RecordSpec spec = make_record_spec<R>("CompiledPlaneInputBindingManifest", kManifestRecords, {
      field<&R::parameter_index, Usize>("parameter_index"),
      field<&R::kind>("kind"),
      field<&R::source_id, Usize>("source_id"),
      field<&R::component, Usize>("component"),
      field<&R::global_component, Usize>("global_component"),
      field<&R::real_valued>("real_valued", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const CompiledPlaneOutputBindingManifest*) {
  using R = CompiledPlaneOutputBindingManifest;
  static const RecordSpec spec = make_record_spec<R>("CompiledPlaneOutputBindingManifest", kManifestRecords, {
      field<&R::output_index, Usize>("output_index"),
      field<&R::arena>("arena"),
      field<&R::component, Usize>("component"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const CompiledPlaneLeafManifest*) {
  using R = CompiledPlaneLeafManifest;
  // The two optimization levels are 8-bit members and use the codec of their own type, while
  // lengths, indices and output bounds go through `Usize`. `input_len` and `output_len` stand
  // beside the index list and the range they describe, and reading does not compare them.
  static const RecordSpec spec = make_record_spec<R>("CompiledPlaneLeafManifest", kManifestRecords, {
      field<&R::application_path>("application_path"),
      field<&R::source_application_abi>("source_application_abi"),
      field<&R::optimization_level>("optimization_level"),
      field<&R::direct_codegen_optimization_level>("direct_codegen_optimization_level"),
      field<&R::input_len, Usize>("input_len"),
      field<&R::output_len, Usize>("output_len"),
      field<&R::input_indices, ListOf<Usize>>("input_indices"),
      field<&R::output_start, Usize>("output_start"),
      field<&R::output_stop, Usize>("output_stop"),
  });
  return spec;
}

}  // namespace trindle
