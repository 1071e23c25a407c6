// The explicit warm-up of an on-the-fly runtime: the work of a selection's first evaluation done
// ahead of time for one point, with its progress reported as runtime-state events.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>

#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/kind_loaders.hpp"
#include "engine/native_runtime/call_scope.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"
#include "engine/native_runtime/profile_support.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"

namespace trindle {
namespace on_the_fly_warm_up_rules {

constexpr std::uint64_t kLegCountLimit = std::uint64_t{1} << 62;

}  // namespace on_the_fly_warm_up_rules

OnTheFlyWarmUpSummary NativeRuntime::on_the_fly_warm_up_f64_json(std::span<const double> momenta,
                                                                  RequestedSelection helicity_ids,
                                                                  RequestedSelection color_flow_ids,
                                                                  const RuntimeStateObserver& observer) {
  using namespace on_the_fly_warm_up_rules;
  const std::uint64_t legs = execution().external_leg_count;
  if (legs >= kLegCountLimit) throw err_on_the_fly_warm_up_momentum_shape();
  if (momenta.size() != legs * 4) {
    fail(ErrorKind::InvalidArgument, "on-the-fly warm-up requires exactly one point ({} binary64 momentum values), received {}",
         legs * 4, momenta.size());
  }

  CallScope call(*this);
  EvaluationCallContext& context = call.context();

  const std::optional<CheckedSelection> helicities =
      check_resolved_selection(context.helicity_selection_cache, helicity_ids, kHelicityAxisLabel);
  const std::optional<CheckedSelection> colors =
      check_resolved_selection(context.color_selection_cache, color_flow_ids, kColorComponentAxisLabel);
  const ValidatedMomentumView view = MomentumBatch::validated_view(momenta, 1, legs, crossing_view(call.crossing()));
  if (kind_ != ExecutionKind::OnTheFly) {
    fail(ErrorKind::UnsupportedRuntimeCapability, "unsupported runtime capability {}: {}",
         "trindle.on-the-fly.complex-f64.v1", "the explicit warm-up API requires an on-the-fly artifact");
  }
  auto* loaded = dynamic_cast<LoadedOnTheFlyRuntime*>(&on_the_fly_runtime());
  if (loaded == nullptr) refuse_unbuilt_kind(ExecutionKind::OnTheFly);
  if (view.point_count() != 1) {
    throw TrindleError::invalid_argument("on-the-fly warm-up requires exactly one binary64 phase-space point");
  }

  LoadedOnTheFlyRuntime& state = *loaded;
  OnTheFlyLane& lane = state.lane();
  const std::chrono::nanoseconds start = runtime_state_steady_clock();
  RuntimeStateReporter reporter(observer, lane.effective_query_construction_threads());
  OnTheFlyProcessPreparation& preparation = lane.topology();
  const bool preparation_retained =
      preparation.template_tables.has_value() && preparation.resolved_coupling_policy.has_value();

  OnTheFlyPreparation prepared;
  try {
    emit_runtime_state_event(&reporter, RuntimeStateEventKind::Start, RuntimeStateStage::ProcessPreparation,
                             preparation_retained ? 1 : 0, 1,
                             preparation_retained ? std::optional<std::string_view>("process preparation already retained")
                                                  : std::nullopt,
                             true);
    const RecurrenceTemplateView& catalog = lane.recurrence_template().view();
    ensure_global_topology(preparation, catalog,
                           {catalog.compiled_model_digest, catalog.catalog_digest, catalog.prepared_pack_digest},
                           lane.seed());
    emit_runtime_state_event(&reporter, RuntimeStateEventKind::End, RuntimeStateStage::ProcessPreparation, 1, 1,
                             preparation_retained ? std::optional<std::string_view>("process preparation reused")
                                                  : std::nullopt,
                             true);
    if (state.contracted() && colors) {
      throw TrindleError::selector("on-the-fly contracted color does not expose a color selector");
    }
    const SelectedOrdinals requested = resolve_selected_ordinals(
        state.public_domain(), on_the_fly_id_set(route_selection(helicities)),
        state.contracted() ? std::nullopt : on_the_fly_id_set(route_selection(colors)));
    prepared = state.prepare_selected_ordinals(requested, 1, &reporter);
    const std::uint64_t values = state.fill_momentum_workspace(view);
    emit_runtime_state_event(&reporter, RuntimeStateEventKind::Start, RuntimeStateStage::FirstEvaluation, 0, 1,
                             std::nullopt, true);
    const std::span<const double> packed = state.momentum_workspace().first(values);
    std::array<double, 1> scratch{0.0};
    if (const std::optional<OnTheFlyContractedColor>& color = state.contracted_color()) {
      lane.execute_contracted(packed, 1, runtime_parameter_values(), color->contraction, color->lane_capacity, scratch,
                              normalization_factor());
    } else {
      lane.execute_lc(packed, 1, runtime_parameter_values(), normalization_factor(), scratch);
    }
  } catch (...) {
    rethrow_after_reset(std::current_exception(), [&state] { state.reset_on_the_fly_preparation(); });
  }
  state.promote_pending_selection();
  emit_runtime_state_event(&reporter, RuntimeStateEventKind::End, RuntimeStateStage::FirstEvaluation, 1, 1,
                           std::nullopt, false);

  OnTheFlyWarmUpSummary summary;
  summary.elapsed_seconds = runtime_state_seconds_since(start, runtime_state_steady_clock());
  summary.query_count = prepared.query_count;
  summary.warmed_query_count = prepared.reused_retained ? 0 : prepared.query_count;
  summary.current_rss_bytes = reporter.current_rss_bytes;
  summary.peak_rss_bytes = reporter.peak_rss_bytes;
  summary.already_warm = prepared.reused_retained;
  summary.first_evaluation_completed = true;
  return summary;
}

}  // namespace trindle
