// The on-the-fly state a loaded runtime owns and the evaluation routes over it: the call's
// helicity and colour selection becomes public ordinals, the selection in force is matched before
// anything is resolved, query families are prepared only for a new selection, the momenta are
// packed point-major into the runtime's workspace and the leading-colour or contracted-colour lane
// runs. A successful call keeps its selection as the single retained one; a failed call undoes its
// preparation (`reset_on_the_fly_preparation`) before its error leaves.
//
// "Contracted" means the lane treats colour as contracted (the "nlc" and "full" accuracies).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "artifact/process_selection.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_selection.hpp"
#include "engine/point_selectors/point_selectors.hpp"
#include "recurrence/on_the_fly/contracted_color_state.hpp"
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"
#include "recurrence/on_the_fly/public_metadata.hpp"
#include "recurrence/on_the_fly/runtime_state_events.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

class NativeRuntime;

// What a preparation reports: the selected helicity and colour counts, the query count, and
// whether the retained selection was reused.
struct OnTheFlyPreparation {
  std::uint64_t helicity_count = 0;
  std::uint64_t color_count = 0;
  std::uint64_t query_count = 0;
  bool reused_retained = false;

  friend bool operator==(const OnTheFlyPreparation&, const OnTheFlyPreparation&) = default;
};

// Ends a failed route: runs `reset`, then throws `failure` again. When the reset fails too, the
// reset's error leaves, its kind kept and " (after: {first error})" appended to its message, so
// that the cause is not lost.
[[noreturn]] void rethrow_after_reset(std::exception_ptr failure, const std::function<void()>& reset);

class LoadedOnTheFlyRuntime final : public OnTheFlyRuntime {
 public:
  // `point_tile_size` is the manifest's runtime option: the most points one tile evaluates.
  LoadedOnTheFlyRuntime(OnTheFlyLane lane, std::shared_ptr<const OnTheFlySelectorDomain> selector_domain,
                        OnTheFlySelectorDomain public_domain, std::optional<OnTheFlyContractedColor> contracted_color,
                        OnTheFlyPublicMetadataV1 public_metadata, ProcessSelection selection,
                        std::uint32_t point_tile_size);

  std::uint64_t requested_query_construction_threads() const override;
  std::uint64_t effective_query_construction_threads() const override;

  // The whole evaluate call: without per-point selectors the batch route under the batch ID sets;
  // with them the point selectors parsed against the public helicity axis and the LC colour axis
  // (an axis of size 1 on a contracted lane), and one group route per selector group, each
  // point's value at its position. The first failing group ends the call with its error.
  void evaluate_direct(NativeRuntime& runtime, const EvaluateRequest& request, std::span<double> output) override;
  // One batch under one selection (ID sets), one total per point.
  void evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                RouteSelection colors, std::span<double> output) override;
  // Values per point, selected helicity and selected colour; the positions are the selection's
  // public helicity and colour ordinals.
  ResolvedValues evaluate_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                   const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors) override;
  // The ID texts of the selection in force; Internal "on-the-fly selection was not retained"
  // without one.
  std::pair<std::vector<std::string>, std::vector<std::string>> selection_ids() const override;
  // Clears the arena (its error leaves with nothing changed), then every family record of both
  // colour treatments, the process preparation and its counter, the selections and the momentum
  // workspace: the next evaluation starts cold.
  void clear() override;
  NativeProfile profile_on_the_fly(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                   const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors,
                                   std::span<double> output) override;
  CompactSelectorCounts compact_selector_counts() const override;
  SelectedOrdinals compact_selector_ordinals(ExecutionKind kind, RouteSelection helicities,
                                             RouteSelection colors) const override;
  ProfiledTotals profile_on_the_fly_group(NativeRuntime& runtime, std::span<const PointLegs> points,
                                          const std::optional<std::vector<std::uint64_t>>& helicities,
                                          const std::optional<std::vector<std::uint64_t>>& colors) override;
  std::string runtime_state_census_json(const NativeRuntime& runtime) const override;
  std::string benchmark_context_json(const NativeRuntime& runtime, RequestedSelection color_selectors) const override;
  std::string selector_ordinals_json(RequestedSelection helicity_ids, RequestedSelection color_ids) const override;

  // One group of points under compact selections (each list optional; absent is the whole axis).
  // Internal "compact selector ordinals require an on-the-fly execution lane" unless the runtime is
  // on-the-fly.
  void evaluate_group(NativeRuntime& runtime, const ValidatedMomentumView& view,
                      const std::optional<std::vector<std::uint64_t>>& helicities,
                      const std::optional<std::vector<std::uint64_t>>& colors, std::span<double> output);

  // A prepared selection for ID sets: the selection in force when it answers them (only resized to
  // the point capacity), else the sets resolved to ordinals and prepared. Returns the selected
  // helicity and colour counts. Selector "on-the-fly contracted color does not expose a color
  // selector" for a colour set on a contracted lane.
  std::pair<std::uint64_t, std::uint64_t> prepare_on_the_fly_selection(RouteSelection helicities,
                                                                       RouteSelection colors, std::uint64_t points);
  std::pair<std::uint64_t, std::uint64_t> prepare_on_the_fly_selection(const OnTheFlyIdSet& helicities,
                                                                       const OnTheFlyIdSet& colors,
                                                                       std::uint64_t points);
  // The same for compact selections. Selector "on-the-fly contracted color does not expose
  // per-point color ordinals" for colour ordinals on a contracted lane.
  std::pair<std::uint64_t, std::uint64_t> prepare_on_the_fly_ordinals(
      const std::optional<std::vector<std::uint64_t>>& helicities,
      const std::optional<std::vector<std::uint64_t>>& colors, std::uint64_t points);
  // The preparation core: the pending selection prepared from the same requested lists (resized),
  // else after a reset the retained one (resized, reused), else a new selection built and its
  // family prepared, which becomes the pending selection. With a reporter, the retention events of
  // a reused family and the construction events of a new one reach it.
  OnTheFlyPreparation prepare_selected_ordinals(const SelectedOrdinals& requested, std::uint64_t points,
                                                RuntimeStateReporter* reporter);
  // Undoes an unfinished preparation. With a pending selection on a contracted lane the arena is
  // cleared, dropping every family record and every selection (also when the clear fails, whose
  // error then leaves); otherwise the pending family is discarded and the pending selection
  // dropped.
  void reset_on_the_fly_preparation();
  // Packs the momenta of `view` point-major into the workspace; the number of values written.
  std::uint64_t fill_momentum_workspace(const ValidatedMomentumView& view);
  // After a successful call: the pending selection becomes the single retained one.
  void promote_pending_selection() { selections_.promote(); }

  bool contracted() const noexcept { return contracted_color_.has_value(); }
  const OnTheFlySelections& selections() const noexcept { return selections_; }
  std::span<const double> momentum_workspace() const noexcept { return momentum_workspace_; }

  OnTheFlyLane& lane() noexcept { return lane_; }
  const OnTheFlyLane& lane() const noexcept { return lane_; }
  const OnTheFlySelectorDomain& selector_domain() const noexcept { return *selector_domain_; }
  const OnTheFlySelectorDomain& public_domain() const noexcept { return public_domain_; }
  // Present for contracted colour ("nlc", "full").
  const std::optional<OnTheFlyContractedColor>& contracted_color() const noexcept { return contracted_color_; }
  const OnTheFlyPublicMetadataV1& public_metadata() const noexcept { return public_metadata_; }
  const ProcessSelection& selection() const noexcept { return selection_; }

 private:
  template <typename Ids>
  std::pair<std::uint64_t, std::uint64_t> prepare_id_selection(const Ids& helicities, const Ids& colors,
                                                               std::uint64_t points);
  // The point capacity of a family serving `points` points: the tile size bounds it (on a
  // contracted lane the colour workspace's lane capacity for that size).
  std::uint32_t point_capacity(std::uint32_t points) const noexcept;
  void resize_tile_family(std::uint32_t capacity);
  // Runs `step`; on failure resets the preparation and throws (`rethrow_after_reset`).
  template <typename Step>
  void run_resetting(Step&& step);
  // Fills the workspace from `view` and runs the lane's totals (profiled when `profile` is given)
  // into `output`.
  void execute_totals(NativeRuntime& runtime, const ValidatedMomentumView& view, std::span<double> output,
                      NativeProfile* profile);

  OnTheFlyLane lane_;
  std::shared_ptr<const OnTheFlySelectorDomain> selector_domain_;  // shared with the deferred physics
  OnTheFlySelectorDomain public_domain_;
  std::optional<OnTheFlyContractedColor> contracted_color_;
  OnTheFlyPublicMetadataV1 public_metadata_;
  ProcessSelection selection_;
  std::uint32_t point_tile_size_ = 1;
  OnTheFlySelections selections_;
  std::vector<double> momentum_workspace_;
  // The per-point route's scratch, kept between calls.
  SelectionCache helicity_selection_cache_;
  SelectionCache color_selection_cache_;
  PointSelectors point_selectors_;
  std::vector<PointLegs> gathered_momenta_;
  std::vector<double> group_outputs_;
  std::vector<double> point_outputs_;
};

}  // namespace trindle
