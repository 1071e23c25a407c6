/*
 * Runs evaluations on an on-the-fly lane while keeping the lane's prepared query families and the
 * recorded selections in step. The evaluation routes share one shape: inside `run_resetting` they
 * prepare a selection, pack the momenta and run the lane, and after it they promote the pending
 * selection. An exception anywhere in the step undoes the preparation, so promotion is reached
 * only on success. The contracted or leading-colour lane is picked by whether `contracted_color_`
 * is present. The momentum workspace and the per-point scratch are members that calls overwrite,
 * so calls on one object must not overlap.
 */
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_documents.hpp"
#include "engine/on_the_fly/runtime/on_the_fly_state_census.hpp"
#include "engine/native_runtime/profile_support.hpp"

namespace trindle {
namespace on_the_fly_route_rules {

// The compact list of one axis of a per-point group: the group's selector, else the batch list.
std::optional<std::vector<std::uint64_t>> group_ordinals(std::optional<std::uint32_t> selector,
                                                         const std::optional<std::vector<std::uint64_t>>& batch) {
  // A selector of 4 gives {4} whatever the batch list holds. With neither, the result stays
  // absent, which stands for the whole axis and differs from an empty list.
  if (selector) return std::vector<std::uint64_t>{*selector};
  return batch;
}

}  // namespace on_the_fly_route_rules

// Only a `TrindleError` from `reset` is merged with the first failure; another exception type
// thrown by `reset` leaves as it is and replaces `failure`. With a first error "a" and a reset
// error "b" the message becomes "b (after: a)".
void rethrow_after_reset(std::exception_ptr failure, const std::function<void()>& reset) {
  try {
    reset();
  } catch (const TrindleError& reset_error) {
    try {
      // Rethrown only to reach its type and message, since an `exception_ptr` cannot be inspected
      // directly.
      std::rethrow_exception(failure);
    } catch (const TrindleError& first) {
      throw TrindleError(reset_error.kind(), reset_error.message() + " (after: " + first.message() + ")");
    } catch (...) {
      // The first failure has no message to append here. The reset error is named because a bare
      // `throw;` in this handler would throw the first failure, the innermost exception being
      // handled.
      throw reset_error;
    }
  }
  // Reached only when the reset succeeded, so the caller sees the first failure with its own type.
  std::rethrow_exception(failure);
}

// A tile size of 0 is raised to 1, because `point_capacity` takes the smaller of the tile size and
// the point count and would otherwise give a family no room for points.
LoadedOnTheFlyRuntime::LoadedOnTheFlyRuntime(OnTheFlyLane lane,
                                             std::shared_ptr<const OnTheFlySelectorDomain> selector_domain,
                                             OnTheFlySelectorDomain public_domain,
                                             std::optional<OnTheFlyContractedColor> contracted_color,
                                             OnTheFlyPublicMetadataV1 public_metadata, ProcessSelection selection,
                                             std::uint32_t point_tile_size)
    : lane_(std::move(lane)),
      selector_domain_(std::move(selector_domain)),
      public_domain_(std::move(public_domain)),
      contracted_color_(std::move(contracted_color)),
      public_metadata_(std::move(public_metadata)),
      selection_(std::move(selection)),
      point_tile_size_(std::max<std::uint32_t>(point_tile_size, 1)) {}

std::uint64_t LoadedOnTheFlyRuntime::requested_query_construction_threads() const {
  return lane_.requested_query_construction_threads();
}

std::uint64_t LoadedOnTheFlyRuntime::effective_query_construction_threads() const {
  return lane_.effective_query_construction_threads();
}

// ---------------------------------------------------------------------------------------------
// Preparation.

std::uint32_t LoadedOnTheFlyRuntime::point_capacity(std::uint32_t points) const noexcept {
  // With a tile size of 64, 10 points need a capacity of 10 and 1000 points need 64.
  if (!contracted_color_) return std::min(points, point_tile_size_);
  // The comparison is made in 64 bits. The result cannot exceed `points`, so narrowing it back to
  // 32 bits loses nothing.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(contracted_color_->lane_capacity, points));
}

// The reuse paths come through here, so a family that already answers the selection is fitted to
// the new call's point capacity instead of being prepared again.
void LoadedOnTheFlyRuntime::resize_tile_family(std::uint32_t capacity) {
  if (contracted_color_) {
    lane_.resize_pending_contracted_family(capacity);
  } else {
    lane_.resize_pending_lc_family(capacity);
  }
}

// Shared body of the two ID overloads. It compares IDs first, which spares resolving them when the
// selection in force already matches; otherwise the resolved ordinals go to
// `prepare_selected_ordinals`, which compares once more by ordinal before it builds anything.
template <typename Ids>
std::pair<std::uint64_t, std::uint64_t> LoadedOnTheFlyRuntime::prepare_id_selection(const Ids& helicities,
                                                                                    const Ids& colors,
                                                                                    std::uint64_t points) {
  // Having a colour choice at all is refused, whatever it names. Past this point a contracted lane
  // therefore has no colour choice, which is why the resolution below passes `nullopt` for that
  // axis.
  if (contracted_color_ && colors) {
    throw TrindleError::selector("on-the-fly contracted color does not expose a color selector");
  }
  if (const OnTheFlySelection* candidate = selections_.in_force();
      candidate != nullptr && selection_matches_ids(*candidate, helicities, colors)) {
    resize_tile_family(point_capacity(check_on_the_fly_point_count(points)));
    // Looked up again after the resize, so that the counts come from the selection in force at
    // that moment; finding none is an internal error.
    const OnTheFlySelection* kept = selections_.in_force();
    if (kept == nullptr) throw TrindleError::internal("matching pending on-the-fly selection disappeared");
    return {kept->helicity_ordinals.size(), kept->color_ordinals.size()};
  }
  const SelectedOrdinals requested =
      contracted_color_
          ? resolve_selected_ordinals(public_domain_, on_the_fly_id_set(helicities), std::nullopt)
          : resolve_selected_ordinals(public_domain_, on_the_fly_id_set(helicities), on_the_fly_id_set(colors));
  // No reporter is passed, so preparations started from ID sets or compact lists emit no state
  // events.
  const OnTheFlyPreparation prepared = prepare_selected_ordinals(requested, points, nullptr);
  return {prepared.helicity_count, prepared.color_count};
}

std::pair<std::uint64_t, std::uint64_t> LoadedOnTheFlyRuntime::prepare_on_the_fly_selection(RouteSelection helicities,
                                                                                            RouteSelection colors,
                                                                                            std::uint64_t points) {
  return prepare_id_selection(helicities, colors, points);
}

std::pair<std::uint64_t, std::uint64_t> LoadedOnTheFlyRuntime::prepare_on_the_fly_selection(
    const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors, std::uint64_t points) {
  return prepare_id_selection(helicities, colors, points);
}

std::pair<std::uint64_t, std::uint64_t> LoadedOnTheFlyRuntime::prepare_on_the_fly_ordinals(
    const std::optional<std::vector<std::uint64_t>>& helicities,
    const std::optional<std::vector<std::uint64_t>>& colors, std::uint64_t points) {
  if (contracted_color_ && colors) {
    throw TrindleError::selector("on-the-fly contracted color does not expose per-point color ordinals");
  }
  const OnTheFlyPreparation prepared = prepare_selected_ordinals({helicities, colors}, points, nullptr);
  return {prepared.helicity_count, prepared.color_count};
}

// Tries three sources in order of cost: the pending selection, the retained one, then a newly
// built one. The order of the reset between the first two matters, as noted there.
OnTheFlyPreparation LoadedOnTheFlyRuntime::prepare_selected_ordinals(const SelectedOrdinals& requested,
                                                                    std::uint64_t points,
                                                                    RuntimeStateReporter* reporter) {
  // The point count is checked before any state changes, so a count that is refused here leaves
  // both the pending and the retained selection in place.
  const std::uint32_t capacity = point_capacity(check_on_the_fly_point_count(points));
  // Answers from an existing selection: the family is resized and its queries are not built again.
  // `retained` only sets the flag in the result, so reusing a pending selection reports false.
  const auto reuse = [&](const OnTheFlySelection& selection, bool retained) {
    resize_tile_family(capacity);
    if (reporter != nullptr) emit_family_retention_events(reporter, selection.query_count);
    return OnTheFlyPreparation{selection.helicity_ordinals.size(), selection.color_ordinals.size(),
                               selection.query_count, retained};
  };
  if (selections_.pending && selection_matches_ordinals(*selections_.pending, requested)) {
    return reuse(*selections_.pending, false);
  }
  // Must come before the retained lookup. On a contracted lane with a pending selection the reset
  // clears the arena and drops the retained selection too, so a pointer fetched earlier would
  // refer to a selection whose family is gone. In that case the code goes on to build a new one.
  reset_on_the_fly_preparation();
  if (const OnTheFlySelection* retained = selections_.current_retained();
      retained != nullptr && selection_matches_ordinals(*retained, requested)) {
    return reuse(*retained, true);
  }
  // Placed ahead of the lane work, so a failure here leaves no newly prepared family behind.
  selections_.reserve_retained();
  OnTheFlySelection selection;
  if (contracted_color_) {
    selection = build_contracted_selection(public_domain_, contracted_color_->owner_count, requested);
    // The lane receives the helicity list of the selection just built, not the requested one,
    // which may be absent to mean the whole axis.
    lane_.prepare_contracted(selection.helicity_ordinals, contracted_color_->owner_count,
                             contracted_color_->destinations, capacity, public_domain_, reporter);
  } else {
    // The request yields the queries for the lane and the selection that records them. The
    // selection is moved out only after the lane has accepted the queries.
    LcSelectionRequest built = build_lc_selection(public_domain_, lane_.seed(), requested);
    lane_.prepare_lc(built.queries, capacity, reporter);
    selection = std::move(built.selection);
  }
  // Recorded only after the lane preparation returned. If that preparation throws, nothing is
  // pending, so the reset that follows discards the pending family and leaves the retained
  // selection alone instead of clearing the arena.
  selections_.pending = std::move(selection);
  // `selection` has been moved from, so the counts are read from its new place.
  const OnTheFlySelection& pending = *selections_.pending;
  return {pending.helicity_ordinals.size(), pending.color_ordinals.size(), pending.query_count, false};
}

// Has two extents. A pending selection on a contracted lane costs all families and selections,
// while the other cases give up the pending part and keep what is retained.
void LoadedOnTheFlyRuntime::reset_on_the_fly_preparation() {
  if (selections_.pending && contracted_color_) {
    // The arena clear drops every family record; the selections they served go with them.
    try {
      lane_.clear_prepared_families();
    } catch (...) {
      // The selections go even though the clear failed: a later call could otherwise match one of
      // them and run on a family that may no longer exist.
      selections_.clear();
      throw;
    }
    selections_.clear();
    return;
  }
  if (contracted_color_) {
    lane_.discard_pending_contracted_family();
  } else {
    lane_.discard_pending_lc_family();
  }
  // Matters for the leading-colour lane; a contracted lane gets here only with nothing pending.
  selections_.pending.reset();
}

std::uint64_t LoadedOnTheFlyRuntime::fill_momentum_workspace(const ValidatedMomentumView& view) {
  // The workspace is reused between calls. Callers read the returned number of values from its
  // front, and a span over it holds only until the next fill.
  return fill_on_the_fly_momentum_workspace(momentum_workspace_, view, public_domain_.slots.size());
}

// ---------------------------------------------------------------------------------------------
// Routes.

template <typename Step>
void LoadedOnTheFlyRuntime::run_resetting(Step&& step) {
  // Preparation and execution belong in the same `step`, because a failure in either must undo the
  // pending family. The handler does not return, so code after `run_resetting` runs only when the
  // step succeeded.
  try {
    step();
  } catch (...) {
    rethrow_after_reset(std::current_exception(), [this] { reset_on_the_fly_preparation(); });
  }
}

// Expects a selection already prepared for this view's point count, since the lane calls below
// name no selection. `output` takes one total per point.
void LoadedOnTheFlyRuntime::execute_totals(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                           std::span<double> output, NativeProfile* profile) {
  const std::uint64_t values = fill_momentum_workspace(view);
  const std::uint32_t points = check_on_the_fly_point_count(view.point_count());
  const std::span<const double> momenta(momentum_workspace_.data(), values);
  const std::span<const double> parameters = runtime.runtime_parameter_values();
  const double normalization = runtime.normalization_factor();
  if (contracted_color_) {
    const OnTheFlyContractedColor& color = *contracted_color_;
    // The profiling calls fill `output` as well as measuring, so a profiled route needs no second
    // evaluation.
    if (profile != nullptr) {
      *profile = lane_.profile_contracted(momenta, points, parameters, color.contraction, color.lane_capacity, output,
                                          normalization)
                     .profile;
    } else {
      lane_.execute_contracted(momenta, points, parameters, color.contraction, color.lane_capacity, output,
                               normalization);
    }
  } else if (profile != nullptr) {
    *profile = lane_.profile_lc(momenta, points, parameters, normalization, output).profile;
  } else {
    // The tile size passed here is the one that bounded the family's capacity in `point_capacity`;
    // the two have to agree.
    lane_.execute_lc_tiles(momenta, points, parameters, normalization, output, point_tile_size_);
  }
}

void LoadedOnTheFlyRuntime::evaluate(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                     RouteSelection helicities, RouteSelection colors, std::span<double> output) {
  run_resetting([&] {
    prepare_on_the_fly_selection(helicities, colors, view.point_count());
    execute_totals(runtime, view, output, nullptr);
  });
  // Outside the step on purpose: once promoted, the selection is no longer pending, and a reset
  // would not treat it as unfinished.
  selections_.promote();
}

NativeProfile LoadedOnTheFlyRuntime::profile_on_the_fly(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                        const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors,
                                                        std::span<double> output) {
  NativeProfile profile;
  run_resetting([&] {
    prepare_on_the_fly_selection(helicities, colors, view.point_count());
    execute_totals(runtime, view, output, &profile);
  });
  selections_.promote();
  return profile;
}

void LoadedOnTheFlyRuntime::evaluate_group(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                           const std::optional<std::vector<std::uint64_t>>& helicities,
                                           const std::optional<std::vector<std::uint64_t>>& colors,
                                           std::span<double> output) {
  // Tested before the step starts, so a call on the wrong kind of runtime leaves the existing
  // preparation untouched.
  if (runtime.kind() != ExecutionKind::OnTheFly) {
    throw TrindleError::internal("compact selector ordinals require an on-the-fly execution lane");
  }
  run_resetting([&] {
    prepare_on_the_fly_ordinals(helicities, colors, view.point_count());
    execute_totals(runtime, view, output, nullptr);
  });
  selections_.promote();
}

ProfiledTotals LoadedOnTheFlyRuntime::profile_on_the_fly_group(
    NativeRuntime& runtime, std::span<const PointLegs> points,
    const std::optional<std::vector<std::uint64_t>>& helicities,
    const std::optional<std::vector<std::uint64_t>>& colors) {
  // Takes raw legs where `evaluate_group` takes a checked view, so the leg count is checked here
  // first; a wrong count is therefore reported ahead of a wrong runtime kind.
  const ValidatedMomentumView view = check_point_leg_count(points, runtime.execution().external_leg_count);
  ProfiledTotals out;
  // `execute_totals` writes through a span and cannot grow it, so the vector needs its full
  // length, one entry per point, beforehand.
  out.totals.assign(view.point_count(), 0.0);
  if (runtime.kind() != ExecutionKind::OnTheFly) {
    throw TrindleError::internal("compact selector ordinals require an on-the-fly execution lane");
  }
  run_resetting([&] {
    prepare_on_the_fly_ordinals(helicities, colors, view.point_count());
    execute_totals(runtime, view, out.totals, &out.profile);
  });
  selections_.promote();
  return out;
}

ResolvedValues LoadedOnTheFlyRuntime::evaluate_resolved(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                                        const OnTheFlyIdSet& helicities, const OnTheFlyIdSet& colors) {
  ResolvedValues out;
  run_resetting([&] {
    prepare_on_the_fly_selection(helicities, colors, view.point_count());
    // The axes are read back from the prepared selection rather than from the arguments, because
    // an absent ID set means the whole axis and gives no positions by itself.
    const OnTheFlySelection* selection = selections_.in_force();
    if (selection == nullptr) throw TrindleError::internal("on-the-fly selection was not retained");
    out.helicity_positions = selection->helicity_ordinals;
    out.color_positions = selection->color_ordinals;
    const std::uint64_t helicity_count = out.helicity_positions.size();
    const std::uint64_t color_count = out.color_positions.size();
    std::uint64_t per_point = 0, count = 0;
    // Both products are checked before memory is requested. For 10 points, 3 helicities and 4
    // colours, `per_point` is 12 and `count` is 120; an overflow in either step, or a count that
    // `size_t` cannot hold, ends the call.
    if (!checked_mul(helicity_count, color_count, per_point) || !checked_mul(view.point_count(), per_point, count) ||
        count > std::numeric_limits<std::size_t>::max()) {
      throw TrindleError::invalid_argument("on-the-fly resolved shape exceeds usize");
    }
    out.values.assign(count, 0.0);
    const std::uint64_t values = fill_momentum_workspace(view);
    const std::uint32_t points = check_on_the_fly_point_count(view.point_count());
    const std::span<const double> momenta(momentum_workspace_.data(), values);
    const std::span<const double> parameters = runtime.runtime_parameter_values();
    const double normalization = runtime.normalization_factor();
    if (contracted_color_) {
      // The contracted call below is given a helicity count and no colour count, so its output has
      // one value per point and helicity. That fits the shape computed above only when the colour
      // axis has length 1.
      if (color_count != 1) throw TrindleError::integrity("on-the-fly contracted resolved color axis is not singleton");
      lane_.evaluate_contracted_resolved(momenta, points, parameters, contracted_color_->contraction,
                                         contracted_color_->lane_capacity, out.values, normalization, helicity_count);
    } else {
      lane_.evaluate_lc_resolved(momenta, points, parameters, normalization, helicity_count, color_count, out.values);
    }
  });
  out.point_count = view.point_count();
  selections_.promote();
  return out;
}

// The batch selections are checked first, then the momenta, then the per-point selectors, and this
// order decides which error a request with several faults reports.
void LoadedOnTheFlyRuntime::evaluate_direct(NativeRuntime& runtime, const EvaluateRequest& request,
                                            std::span<double> output) {
  using on_the_fly_route_rules::group_ordinals;
  const std::optional<CheckedSelection> helicities =
      check_resolved_selection(helicity_selection_cache_, request.helicities, kHelicityAxisLabel);
  const std::optional<CheckedSelection> colors =
      check_resolved_selection(color_selection_cache_, request.color_flows, kColorComponentAxisLabel);
  const std::uint64_t legs = runtime.execution().external_leg_count;
  const OptionalCrossingMap crossing = crossing_view(runtime.input_crossing());
  // Without per-point selectors the values go straight to `output` and the scratch buffers stay
  // unused.
  if (!request.helicity_by_point && !request.color_flow_by_point) {
    const ValidatedMomentumView view = MomentumBatch::validated_view(request.momenta, request.point_count, legs, crossing);
    EagerLane::evaluate_selected(runtime, view, route_selection(helicities), route_selection(colors), output);
    return;
  }
  const SelectedOrdinals batch = resolve_compact_selector_ordinals(runtime.kind(), public_domain_, contracted(),
                                                                   route_selection(helicities), route_selection(colors));
  const ValidatedMomentumView view = MomentumBatch::validated_view(request.momenta, request.point_count, legs, crossing);
  if (runtime.kind() != ExecutionKind::OnTheFly) {
    throw TrindleError::internal("compact selector counts require an on-the-fly execution lane");
  }
  // Per-point selectors are parsed against the full public axes, not against the batch lists,
  // which serve only where a point's selector is absent.
  const CompactSelectorCounts axes = compact_selector_counts();
  const PointSelectorPlan plan = parse_point_selectors(point_selectors_, request.point_count, request.helicity_by_point,
                                                       request.color_flow_by_point, axes.helicities, axes.colors);
  // Results are collected in scratch and copied to `output` at the end, so a group that fails
  // midway leaves the caller's buffer unwritten by this route.
  point_outputs_.assign(request.point_count, 0.0);
  // One selector pair serves the whole batch, so a single group call over the unsplit view is
  // enough.
  if (plan.kind == PointSelectorPlan::Kind::Homogeneous) {
    evaluate_group(runtime, view, group_ordinals(plan.pair.helicity, batch.helicity_ordinals),
                   group_ordinals(plan.pair.color, batch.lc_color_ordinals), point_outputs_);
  } else {
    const std::span<const std::uint64_t> postings = point_selectors_.postings();
    // Each group is prepared, run and promoted on its own through `evaluate_group`. A failure
    // therefore resets only what that group left unfinished, though on a contracted lane this can
    // take the retained selection with it.
    for (const PointSelectorGroup& group : point_selectors_.groups()) {
      const std::optional<std::vector<std::uint64_t>> group_helicities =
          group_ordinals(group.pair.helicity, batch.helicity_ordinals);
      const std::optional<std::vector<std::uint64_t>> group_colors =
          group_ordinals(group.pair.color, batch.lc_color_ordinals);
      if (group.placement == PointSelectorGroup::Placement::Gathered) {
        // The points of this group are scattered, so their momenta are copied into one dense batch
        // and the totals are put back by position. For a group of points 0 and 3, the second entry
        // of `group_outputs_` belongs at position 3.
        gather_group_momenta(gathered_momenta_, view, selector_range(postings, group));
        const ValidatedMomentumView gathered = check_point_leg_count(gathered_momenta_, legs);
        group_outputs_.assign(group.point_count(), 0.0);
        evaluate_group(runtime, gathered, group_helicities, group_colors, group_outputs_);
        copy_selector_entries(point_outputs_, group_outputs_, group, postings);
      } else {
        // `subspan` does not check its bounds, so the end is verified first. A group that starts
        // at 4 with 3 points then writes positions 4, 5 and 6 directly, with no copy of momenta or
        // totals.
        TRINDLE_INVARIANT(group.end <= point_outputs_.size(), "contiguous selector group of the batch");
        const ValidatedMomentumView range = MomentumBatch::subview(view, group.start, group.end);
        evaluate_group(runtime, range, group_helicities, group_colors,
                       std::span<double>(point_outputs_).subspan(group.start, group.point_count()));
      }
    }
  }
  // `std::copy` does not know the length of its destination, so the sizes are compared before it
  // writes.
  TRINDLE_INVARIANT(point_outputs_.size() == output.size(), "on-the-fly per-point output length");
  std::copy(point_outputs_.begin(), point_outputs_.end(), output.begin());
}

// ---------------------------------------------------------------------------------------------
// State.

std::pair<std::vector<std::string>, std::vector<std::string>> LoadedOnTheFlyRuntime::selection_ids() const {
  const OnTheFlySelection* selection = selections_.in_force();
  if (selection == nullptr) throw TrindleError::internal("on-the-fly selection was not retained");
  return {selection->helicity_ids, selection->color_ids};
}

void LoadedOnTheFlyRuntime::clear() {
  // Comes first because it can fail; the steps after it then discard only records whose families
  // are already gone.
  lane_.clear_prepared_families();
  OnTheFlyProcessPreparation& preparation = lane_.topology();
  preparation.template_tables.reset();
  preparation.resolved_coupling_policy.reset();
  preparation.topology_build_time.reset();
  preparation.preparation_count = 0;
  selections_.clear();
  // Swapping with an empty temporary releases the memory, whereas `clear()` would keep the
  // capacity.
  std::vector<double>().swap(momentum_workspace_);
}

CompactSelectorCounts LoadedOnTheFlyRuntime::compact_selector_counts() const {
  // A contracted lane reports one colour whatever the domain's leading-colour count is, in line
  // with the single colour that `evaluate_resolved` requires.
  return {public_domain_.public_helicity_count, contracted() ? 1 : public_domain_.lc_color_count};
}

SelectedOrdinals LoadedOnTheFlyRuntime::compact_selector_ordinals(ExecutionKind kind, RouteSelection helicities,
                                                                  RouteSelection colors) const {
  // Uses the same resolver and domain as `evaluate_direct`, so ordinals obtained here agree with
  // those that route computes.
  return resolve_compact_selector_ordinals(kind, public_domain_, contracted(), helicities, colors);
}

// ---------------------------------------------------------------------------------------------
// Documents.

std::string LoadedOnTheFlyRuntime::runtime_state_census_json(const NativeRuntime& runtime) const {
  // The selection count covers the retained ones; a pending selection is not part of it.
  const RuntimeStateCensus census =
      census_on_the_fly_state(lane_families(lane_), lane_.topology().preparation_count, selections_.retained.size(),
                              semantic_executor_binding_count(lane_.arena()));
  // The namespace qualifier is needed because the member function of the same name hides the free
  // one.
  return trindle::runtime_state_census_json(runtime.process_key(), census);
}

std::string LoadedOnTheFlyRuntime::benchmark_context_json(const NativeRuntime& runtime,
                                                          RequestedSelection color_selectors) const {
  const OnTheFlyDocumentIdentity identity{runtime.process_key(), runtime.process(),
                                          runtime.execution().color_accuracy};
  // Like the ordinals document below, this reads `public_domain_`, the domain in which this class
  // resolves its selections, and not `selector_domain_`.
  return on_the_fly_benchmark_context_json(identity, public_domain_, contracted(), color_selectors);
}

std::string LoadedOnTheFlyRuntime::selector_ordinals_json(RequestedSelection helicity_ids,
                                                          RequestedSelection color_ids) const {
  return on_the_fly_selector_ordinals_json(public_domain_, contracted(), helicity_ids, color_ids);
}

}  // namespace trindle
