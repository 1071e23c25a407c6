/*
 * Describes to the JSON layer which members of the small manifest records are stored under which
 * key, and turns a plan strategy into its flow layout and that layout into text. The spec
 * overloads are chosen by the pointer type of their argument, which is unnamed and never read, so
 * a null pointer of the right type is enough. Each spec is a function-local static: built on the
 * first call, then handed out by reference for the rest of the program.
 */
#include "recurrence/manifest/plan_records.hpp"

#include "json/record.hpp"

namespace trindle {

const EnumSpec& json_enum_spec(const RecurrenceLcFlowLayout*) {
  // The names must stay in enumerator order, because `recurrence_lc_flow_layout_name` uses the
  // enumerator's value as the index: AllFlowUnion has value 1 and yields "all-flow-union".
  static const EnumSpec spec =
      make_enum_spec("RecurrenceLcFlowLayout", {"topology-replay", "all-flow-union", "contracted-color-union"});
  return spec;
}

std::string_view recurrence_lc_flow_layout_name(RecurrenceLcFlowLayout layout) noexcept {
  // The typed null pointer only selects the overload. `layout` must be one of the declared
  // enumerators, whose values 0 to 2 match the three names.
  return json_enum_spec(static_cast<const RecurrenceLcFlowLayout*>(nullptr)).names[static_cast<std::size_t>(layout)];
}

RecurrenceLcFlowLayout recurrence_lc_flow_layout_of(RecurrenceStrategy strategy) noexcept {
  switch (strategy) {
    case RecurrenceStrategy::TopologyReplay:
      return RecurrenceLcFlowLayout::TopologyReplay;
    case RecurrenceStrategy::AllFlowUnion:
      return RecurrenceLcFlowLayout::AllFlowUnion;
    case RecurrenceStrategy::ContractedColorUnion:
      return RecurrenceLcFlowLayout::ContractedColorUnion;
  }
  // Reached only by a strategy value that no case above names. The function is noexcept, so it
  // answers with a layout instead of throwing.
  return RecurrenceLcFlowLayout::TopologyReplay;
}

const RecordSpec& json_record_spec(const RecurrenceSummary*) {
  using R = RecurrenceSummary;
  // The order of the fields counts as well as their keys, since the array form has no keys and
  // identifies a value by its position.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceSummary", kManifestRecords, {
      field<&R::lc_flow_layout>("lc_flow_layout"),
      field<&R::builder_input_abi>("builder_input_abi"),
      field<&R::template_input_abi>("template_input_abi"),
      field<&R::current_count>("current_count"),
      field<&R::contribution_count>("contribution_count"),
      field<&R::closure_term_count>("closure_term_count"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceRuntimeOptions*) {
  using R = RecurrenceRuntimeOptions;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceRuntimeOptions", kManifestRecords, {
      field<&R::point_tile_size>("point_tile_size"),
      field<&R::workspace_mib>("workspace_mib"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceKernelPackReference*) {
  using R = RecurrenceKernelPackReference;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceKernelPackReference", kManifestRecords, {
      field<&R::manifest_path>("manifest_path"),
      field<&R::payload_root>("payload_root"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceGenerationTimings*) {
  using R = RecurrenceGenerationTimings;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceGenerationTimings", kManifestRecords, {
      field<&R::python_extraction>("python_extraction"),
      field<&R::catalog_authentication>("catalog_authentication"),
      field<&R::semantic_construction>("semantic_construction"),
      field<&R::direct_lowering>("direct_lowering"),
      field<&R::serialization>("serialization"),
      field<&R::native_total>("native_total"),
  });
  return spec;
}

}  // namespace trindle
