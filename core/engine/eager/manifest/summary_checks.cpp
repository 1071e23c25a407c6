// The checks of an eager execution manifest's runtime options, plan summary, inspection summary,
// selector work, DAG summary and materialization census, each on the records alone.
#include "engine/eager/manifest/execution_manifest.hpp"

#include "eager/plan/plan_v3.hpp"  // kEagerPlanAbi, kEagerLoweringInputAbi, kEagerRuntimeLayoutAbi

namespace trindle {

void check_eager_runtime_options(std::uint64_t point_tile_size, std::uint64_t workspace_mib) {
  // Both values are unsigned, so zero is the only one that is not positive.
  if (point_tile_size == 0) throw TrindleError::artifact("eager point_tile_size must be positive");
  if (workspace_mib == 0) throw TrindleError::artifact("eager workspace_mib must be positive");
}

// Identifiers come first, then the digest's form, the capabilities and the nested records. The
// materialization census is not checked here because it also needs the DAG summary, which lies
// outside the plan; the manifest parser does that.
void check_eager_plan_summary(const EagerV3PlanSummary& plan, std::string_view process_id) {
  // The plan carries the same kind text as the manifest around it.
  if (plan.kind != kEagerExecutionKind) fail(ErrorKind::Compatibility, "unsupported eager plan kind {}", plan.kind);
  if (plan.eager_plan_abi != kEagerPlanAbi) throw unsupported_abi_error("nested eager plan", plan.eager_plan_abi);
  if (plan.lowering_input_abi != kEagerLoweringInputAbi) {
    throw unsupported_abi_error("eager lowering input", plan.lowering_input_abi);
  }
  if (plan.runtime_layout_abi != kEagerRuntimeLayoutAbi) {
    throw unsupported_abi_error("eager runtime layout", plan.runtime_layout_abi);
  }
  // Only the form of the text is checked; the decoded digest is discarded and not compared with
  // any input.
  decode_sha256_hex(plan.lowering_input_sha256, "eager lowering input");
  check_eager_runtime_capabilities(plan.required_runtime_capabilities, "nested eager plan");
  check_eager_container_reference(plan.runtime_container);
  check_eager_inspection_summary(plan.inspection_summary, process_id);
}

void check_eager_inspection_summary(const EagerV3InspectionSummary& summary, std::string_view process_id) {
  if (summary.execution_mode != "eager" || summary.eager_plan_abi != kEagerPlanAbi ||
      summary.runtime_layout_abi != kEagerRuntimeLayoutAbi) {
    throw TrindleError::compatibility("eager inspection summary ABI does not match plan-v3");
  }
  // The parser passes the manifest's `key` here, not its `process` expression.
  if (summary.process_id != process_id) {
    throw TrindleError::integrity("eager inspection process id does not match its execution manifest");
  }
  if (summary.model_name.empty()) throw TrindleError::artifact("eager inspection model name must not be empty");
  // Selector work is optional, and its absence is accepted. The whole summary goes along because
  // its counts are the limits for the selector counts.
  if (summary.selector_work) check_eager_selector_work(*summary.selector_work, summary);
}

// Expects the summary of the same plan: its current, invocation and attachment counts serve as the
// reference values.
void check_eager_selector_work(const EagerV3SelectorWork& work, const EagerV3InspectionSummary& summary) {
  if (work.abi != kEagerSelectorWorkAbi) {
    throw TrindleError::compatibility("eager selector-work summary ABI is unsupported");
  }
  // Each kind of work: the contracted count is the plan's own, a selector's is at most that.
  const auto fits = [](std::uint64_t contracted, std::uint64_t selected, std::uint64_t all, std::uint64_t plan) {
    // For a plan count of 50, contracted 50, selected 20 and all 50 pass; contracted 49 or
    // selected 51 fails. The selected and all counts are not compared with each other.
    return contracted == plan && selected <= plan && all <= plan;
  };
  // Evaluations are measured against `invocation_count`, the plan's name for that quantity. One
  // misfit among the three kinds refuses the record.
  if (!fits(work.contracted_current_count, work.selected_flow_current_count, work.all_flow_current_count,
            summary.current_count) ||
      !fits(work.contracted_evaluation_count, work.selected_flow_evaluation_count, work.all_flow_evaluation_count,
            summary.invocation_count) ||
      !fits(work.contracted_attachment_count, work.selected_flow_attachment_count, work.all_flow_attachment_count,
            summary.attachment_count)) {
    throw TrindleError::integrity("eager selector-work counts exceed or disagree with the persisted plan");
  }
}

void check_eager_dag_summary(const EagerV3DagSummary& dag) {
  // Equal counts are allowed: 10 evaluations of 10 interactions pass, 11 do not.
  if (dag.interaction_evaluation_count > dag.interaction_count) {
    throw TrindleError::integrity("eager DAG interaction-evaluation count exceeds its interaction count");
  }
  if (dag.truncated) throw TrindleError::compatibility("truncated DAGs cannot be loaded as eager plan-v3 artifacts");
}

// Four expected counts come from the DAG summary and four from the inspection summary. The parser
// compares the current, source and invocation counts of the two summaries only after this call.
void check_eager_materialization_census(const EagerV3MaterializationCensus& census,
                                        const EagerV3InspectionSummary& summary, const EagerV3DagSummary& dag) {
  if (census.abi != kEagerMaterializationCensusAbi || census.basis != kEagerMaterializationCensusBasis) {
    throw TrindleError::compatibility("eager materialization census ABI or basis is unsupported");
  }
  // A fully resident, immutable plan: what stays is what was at the peak, the persisted counts.
  const EagerV3CensusCounts expected = {
      {"amplitude_root_count", dag.amplitude_root_count},
      {"attachment_count", summary.attachment_count},
      {"closure_count", summary.closure_count},
      {"current_count", dag.current_count},
      {"finalization_count", summary.finalization_count},
      {"interaction_count", dag.interaction_count},
      {"invocation_count", summary.invocation_count},
      {"source_count", dag.source_count},
  };
  // Map equality covers names as well as values, so a missing count, an extra one or a different
  // number fails. With 3 closures, both maps must hold closure_count 3. The flag is tested
  // separately, because equal maps do not make it true.
  if (!census.final_equals_peak || census.final != expected || census.peak != expected) {
    throw TrindleError::integrity("eager materialization census disagrees with the persisted plan");
  }
}

}  // namespace trindle
