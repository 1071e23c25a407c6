// The eager execution manifest's records, its reader and the capability check of its lists.
#include "engine/eager/manifest/execution_manifest.hpp"

#include "artifact/manifest.hpp"  // ArtifactProcess
#include "common/text.hpp"
#include "eager/plan/plan_v3.hpp"  // kEagerPlanAbi
#include "json/record.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Records.

const RecordSpec& json_record_spec(const EagerV3RuntimeOptions*) {
  using R = EagerV3RuntimeOptions;
  // The pointer parameter only selects the overload and is never read. The spec is built once, on
  // the first call, and the returned reference stays valid afterwards. Entries follow the struct's
  // declaration order, because the array form is read by position.
  static const RecordSpec spec = make_record_spec<R>("EagerV3RuntimeOptions", kManifestRecords, {
      field<&R::point_tile_size>("point_tile_size"),
      field<&R::workspace_mib>("workspace_mib"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3DagSummary*) {
  using R = EagerV3DagSummary;
  // Two of these counts are tied together later: `check_eager_dag_summary` refuses more
  // interaction evaluations than interactions.
  static const RecordSpec spec = make_record_spec<R>("EagerV3DagSummary", kManifestRecords, {
      field<&R::current_count>("current_count"),
      field<&R::source_count>("source_count"),
      field<&R::interaction_count>("interaction_count"),
      field<&R::interaction_evaluation_count>("interaction_evaluation_count"),
      field<&R::amplitude_root_count>("amplitude_root_count"),
      field<&R::truncated>("truncated"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3RuntimeContainer*) {
  using R = EagerV3RuntimeContainer;
  // The values read here are judged by `check_eager_container_reference`, which runs on the
  // reference alone before the container file is opened.
  static const RecordSpec spec = make_record_spec<R>("EagerV3RuntimeContainer", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::schema_version>("schema_version"),
      field<&R::storage_abi>("storage_abi"),
      field<&R::path>("path"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
      field<&R::member_count>("member_count"),
      field<&R::unpacked_size_bytes>("unpacked_size_bytes"),
      field<&R::index_sha256>("index_sha256"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3SelectorWork*) {
  using R = EagerV3SelectorWork;
  // After the ABI text come four selected-flow counts, four all-flow counts and three contracted
  // ones, since the contracted group has no selector count. The struct is shared with the
  // lowering, so a change to its fields has to be carried into this list.
  static const RecordSpec spec = make_record_spec<R>("EagerV3SelectorWork", kManifestRecords, {
      field<&R::abi>("abi"),
      field<&R::selected_flow_selector_count>("selected_flow_selector_count"),
      field<&R::selected_flow_current_count>("selected_flow_current_count"),
      field<&R::selected_flow_evaluation_count>("selected_flow_evaluation_count"),
      field<&R::selected_flow_attachment_count>("selected_flow_attachment_count"),
      field<&R::all_flow_selector_count>("all_flow_selector_count"),
      field<&R::all_flow_current_count>("all_flow_current_count"),
      field<&R::all_flow_evaluation_count>("all_flow_evaluation_count"),
      field<&R::all_flow_attachment_count>("all_flow_attachment_count"),
      field<&R::contracted_current_count>("contracted_current_count"),
      field<&R::contracted_evaluation_count>("contracted_evaluation_count"),
      field<&R::contracted_attachment_count>("contracted_attachment_count"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3InspectionSummary*) {
  using R = EagerV3InspectionSummary;
  // `selector_work` has to stay the last entry: an array of 23 elements is accepted because only
  // the final position may be left out. A new field placed after it would shift that rule.
  static const RecordSpec spec = make_record_spec<R>("EagerV3InspectionSummary", kManifestRecords, {
      field<&R::execution_mode>("execution_mode"),
      field<&R::eager_plan_abi>("eager_plan_abi"),
      field<&R::runtime_layout_abi>("runtime_layout_abi"),
      field<&R::process_id>("process_id"),
      field<&R::model_name>("model_name"),
      field<&R::current_count>("current_count"),
      field<&R::value_count>("value_count"),
      field<&R::momentum_count>("momentum_count"),
      field<&R::source_count>("source_count"),
      field<&R::parameter_count>("parameter_count"),
      field<&R::stage_count>("stage_count"),
      field<&R::coupling_count>("coupling_count"),
      field<&R::invocation_count>("invocation_count"),
      field<&R::attachment_count>("attachment_count"),
      field<&R::finalization_count>("finalization_count"),
      field<&R::closure_count>("closure_count"),
      field<&R::selector_domain_count>("selector_domain_count"),
      field<&R::reduction_group_count>("reduction_group_count"),
      field<&R::reduction_entry_count>("reduction_entry_count"),
      field<&R::retained_table_count>("retained_table_count"),
      field<&R::current_component_count>("current_component_count"),
      field<&R::value_component_count>("value_component_count"),
      field<&R::momentum_component_count>("momentum_component_count"),
      // An absent key, null, or an array form of 23 elements: no selector work.
      field<&R::selector_work>("selector_work", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3MaterializationCensus*) {
  using R = EagerV3MaterializationCensus;
  // The names inside `final` and `peak` are map keys, not record fields, so this list does not fix
  // them. `check_eager_materialization_census` does, by comparing both maps whole.
  static const RecordSpec spec = make_record_spec<R>("EagerV3MaterializationCensus", kManifestRecords, {
      field<&R::abi>("abi"),
      field<&R::basis>("basis"),
      field<&R::final>("final"),
      field<&R::peak>("peak"),
      field<&R::final_equals_peak>("final_equals_peak"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3PlanSummary*) {
  using R = EagerV3PlanSummary;
  // `kind`, `eager_plan_abi` and the capability list also appear in the enclosing manifest. Each
  // copy is checked against the same constants, so a change of identifier must reach both levels.
  static const RecordSpec spec = make_record_spec<R>("EagerV3PlanSummary", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::eager_plan_abi>("eager_plan_abi"),
      field<&R::lowering_input_abi>("lowering_input_abi"),
      field<&R::lowering_input_sha256>("lowering_input_sha256"),
      field<&R::runtime_layout_abi>("runtime_layout_abi"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::runtime_container>("runtime_container"),
      field<&R::inspection_summary>("inspection_summary"),
      field<&R::materialization_census>("materialization_census"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const EagerV3ExecutionManifest*) {
  using R = EagerV3ExecutionManifest;
  // The nested records have `json_record_spec` overloads of their own, the kernel pack's in
  // kernel_pack_reference.cpp. A key renamed here changes the format of "execution.json", since
  // every one of these fields is required.
  static const RecordSpec spec = make_record_spec<R>("EagerV3ExecutionManifest", kManifestRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::process>("process"),
      field<&R::key>("key"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::external_pdg_order>("external_pdg_order"),
      field<&R::eager_plan_abi>("eager_plan_abi"),
      field<&R::kernel_pack>("kernel_pack"),
      field<&R::runtime_options>("runtime_options"),
      field<&R::plan>("plan"),
      field<&R::dag_summary>("dag_summary"),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Reading.

namespace {

// Texts that only the retired plan-v2 generator wrote.
constexpr std::string_view kLegacyPlanMarker = "velmorra-eager-plan-v2";
// Either marker alone is enough to have a text reported as legacy.
constexpr std::string_view kLegacyDagMarker = "trindle.eager-dag.complex-f64.v1";

}  // namespace

void check_eager_runtime_capabilities(std::span<const std::string> capabilities, std::string_view label) {
  // Position counts as well as content: the same two names in reverse order, a repeated name, an
  // extra entry or an empty list all fall through to the last message.
  if (capabilities.size() == 2 && capabilities[0] == kEagerDirectArenaCapability &&
      capabilities[1] == kEagerRuntimeLayoutCapability) {
    return;
  }
  // The layout capability alone is singled out so that its owner is told to regenerate the
  // artifact, rather than just shown the expected list.
  if (capabilities.size() == 1 && capabilities[0] == kEagerRuntimeLayoutCapability) {
    fail(ErrorKind::Compatibility,
         "{} predates {}; regenerate the eager artifact with the current `velmorra generate` before loading it", label,
         quoted(kEagerDirectArenaCapability));
  }
  // The message lists the names in the order the comparison above demands, so it can be followed
  // literally.
  const std::string_view required[] = {kEagerDirectArenaCapability, kEagerRuntimeLayoutCapability};
  fail(ErrorKind::Compatibility, "{} must require exactly {}", label, quoted_list(required));
}

// The checks run from the cheapest and most general to the most specific, and their order decides
// which error a manifest with several faults reports. Later checks lean on earlier ones: the plan
// is checked against `manifest.key` only after that key has been matched to the outer process.
EagerV3ExecutionManifest parse_eager_v3_execution_manifest(std::string_view text, const ArtifactProcess& outer) {
  // A plain byte search, before the bound: a legacy text is reported as legacy whatever it is.
  if (text.find(kLegacyPlanMarker) != std::string_view::npos || text.find(kLegacyDagMarker) != std::string_view::npos) {
    throw TrindleError::compatibility(
        "legacy eager plan-v2 artifacts are unsupported by the compact eager runtime; regenerate the artifact with "
        "`velmorra generate`");
  }
  // The bound is exclusive and applied before parsing: 1'048'575 bytes are accepted, 1'048'576 are
  // refused.
  if (text.size() >= kEagerExecutionManifestLimit) {
    fail(ErrorKind::Artifact, "eager plan-v3 execution manifest must be smaller than {} bytes",
         kEagerExecutionManifestLimit);
  }

  // Declared outside the try block so that the checks below can use it; a failed read leaves
  // through the catch and never reaches them with the default values.
  EagerV3ExecutionManifest manifest;
  try {
    manifest = read_json_document<EagerV3ExecutionManifest>(text);
  } catch (const JsonReadError& error) {
    // Only reader errors are turned into Serialization errors; an exception of another type passes
    // through unchanged.
    fail(ErrorKind::Serialization, "could not parse bounded eager plan-v3 execution manifest: {}", error.message());
  }

  // Schema and kind come before the other fields, so a manifest of another format is reported as
  // incompatible instead of as a mismatch with its process.
  if (manifest.schema_version != 3 || manifest.kind != kEagerExecutionKind) {
    fail(ErrorKind::Compatibility, "unsupported eager execution kind {} schema {}; regenerate the artifact",
         trindle::quoted(manifest.kind), manifest.schema_version);
  }
  // `external_pdg_order` is compared element by element, so the same ids in a different order do
  // not match: [1, 2] differs from [2, 1].
  if (manifest.process != outer.expression || manifest.key != outer.id ||
      manifest.color_accuracy != outer.color_accuracy || manifest.external_pdg_order != outer.external_pdgs) {
    fail(ErrorKind::Integrity, "eager plan-v3 execution manifest does not match outer process {}", quoted(outer.id));
  }
  // The manifest's and the outer process's lists are each held to the same fixed pair, which also
  // makes them equal to each other. The label tells which one failed; the plan's own list is
  // checked in `check_eager_plan_summary`.
  check_eager_runtime_capabilities(manifest.required_runtime_capabilities, "eager execution manifest");
  check_eager_runtime_capabilities(outer.required_runtime_capabilities, "outer eager process");
  // This is the outermost of three copies of the plan ABI; those in the plan and in its inspection
  // summary are checked by their own functions.
  if (manifest.eager_plan_abi != kEagerPlanAbi) throw unsupported_abi_error("eager plan", manifest.eager_plan_abi);
  // Exact texts, no normalisation.
  if (manifest.kernel_pack.manifest_path != "model/eager-kernel-pack.json" ||
      manifest.kernel_pack.payload_root != "model/eager-kernels") {
    throw TrindleError::security("eager plan-v3 kernel-pack paths are not canonical");
  }

  check_eager_runtime_options(manifest.runtime_options.point_tile_size, manifest.runtime_options.workspace_mib);
  // `manifest.key` equals `outer.id` by now, so the process id inside the inspection summary is
  // tied to the outer process too.
  check_eager_plan_summary(manifest.plan, manifest.key);
  check_eager_dag_summary(manifest.dag_summary);
  const EagerV3InspectionSummary& inspection = manifest.plan.inspection_summary;
  // The census needs both the inspection summary and the DAG summary, which is why it is checked
  // here and not within `check_eager_plan_summary`. Both have passed their own checks by this
  // point.
  check_eager_materialization_census(manifest.plan.materialization_census, inspection, manifest.dag_summary);
  const EagerV3DagSummary& dag = manifest.dag_summary;
  // The census takes current and source counts from the DAG, while selector work is measured
  // against the inspection summary; this comparison joins the two. Invocations must equal
  // interaction evaluations: with 120 interactions and 80 evaluations, `invocation_count` must be
  // 80.
  if (inspection.current_count != dag.current_count || inspection.source_count != dag.source_count ||
      inspection.invocation_count != dag.interaction_evaluation_count) {
    throw TrindleError::integrity("eager plan-v3 inspection counts disagree with the DAG summary");
  }
  // Reached only when every check above has passed, so callers need not repeat them.
  return manifest;
}

}  // namespace trindle
