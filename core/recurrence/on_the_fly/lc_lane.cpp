/*
 * Prepares a family of LC queries for a lane, runs it over a batch of points and reduces the
 * amplitudes to weighted squared magnitudes, either one total per point or one value per point,
 * helicity and colour. `prepare_lc` builds or finds the family for a selection and leaves a fresh
 * one pending. The first tile that runs successfully promotes it to the single retained record,
 * while a failure with a family pending discards it. Each tile binds parameters, packs momenta
 * into a lane workspace, executes the family into the amplitude workspace and leaves the reduction
 * to the caller. The request weights, the projection from request to amplitude destination and the
 * point capacity travel together in the family record.
 */
#include "recurrence/on_the_fly/lc_lane.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "engine/recurrence/lane/recurrence_profile.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/batch_lc_family.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/family_binding_checks.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"
#include "recurrence/on_the_fly/query_construction_pool.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"
#include "recurrence/on_the_fly/semantic_binding_extension.hpp"

namespace trindle {
namespace lc_lane_rules {

using Clock = std::chrono::steady_clock;

// The time from `start` to now, 0 when the clock reads earlier.
std::chrono::nanoseconds since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return elapsed.count() > 0 ? elapsed : std::chrono::nanoseconds{0};
}

// `isfinite` turns away NaN and both infinities. Zero and -0.0 pass, since neither is less than
// 0.0.
bool valid_normalization(double normalization) noexcept {
  return std::isfinite(normalization) && !(normalization < 0.0);
}

// Counts the requests that own an amplitude. Both builders compare the result with the destination
// count of the family's census, so that the projection and the amplitude workspace agree in size.
std::uint64_t present_destinations(std::span<const AmplitudeProjectionSlot> projection) noexcept {
  return static_cast<std::uint64_t>(std::ranges::count_if(projection, &AmplitudeProjectionSlot::present));
}

// The amplitude run [base, base + points) of destination `destination`, checked against `used`.
std::size_t destination_base(std::uint64_t destination, std::uint32_t points, std::size_t used) {
  // With 4 points, destination 3 covers the run [12, 16): 16 amplitudes in use are enough, 15 give
  // the Integrity error. The product and the sum are checked for overflow before the comparison,
  // because a wrapped `end` could pass it.
  std::uint64_t base = 0;
  std::uint64_t end = 0;
  if (!checked_mul(destination, points, base)) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly amplitude destination offset exceeds usize");
  }
  if (!checked_add(base, points, end)) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly amplitude range exceeds usize");
  }
  if (end > used) throw TrindleError(ErrorKind::Integrity, "on-the-fly amplitude destination is absent");
  return static_cast<std::size_t>(base);
}

// |A|^2 with the fused multiply-add the totals are defined with.
[[gnu::always_inline]] inline double squared_magnitude(std::complex<double> a) noexcept {
  // The imaginary square is rounded on its own and the real square is then added with a single
  // rounding. A plain sum of two products may differ in the last bit, so every reduction goes
  // through this one function.
  return std::fma(a.real(), a.real(), a.imag() * a.imag());
}

// Runs `body`; when it fails and `discard` is set, the lane's pending family is discarded first
// (the discard's error, if any, replacing the body's).
template <typename Body>
void discarding_on_failure(OnTheFlyLane& lane, bool discard, Body&& body) {
  try {
    body();
  } catch (...) {
    if (discard) lane.discard_pending_lc_family();
    throw;
  }
}

// The located family of a fresh preparation: the arena's pending family, else the current slot.
const QueryFamily* located_family(const QueryFamilyArena& arena) noexcept {
  // Pending comes first because a family just built may not be the current slot yet. The pointer
  // looks into the arena's own storage, so read it before the arena changes again.
  if (arena.pending) return &*arena.pending;
  if (arena.current && *arena.current < arena.slots.size()) return &arena.slots[*arena.current];
  return nullptr;
}

// A reporter without an observer counts as unobserved. It still selects the streamed builder in
// `prepare_lc`, but the events guarded by this test are skipped.
bool observed(const RuntimeStateReporter* reporter) noexcept { return reporter != nullptr && reporter->observer; }

NativeProfile lc_profile_record(const LcTileReport& tile, std::chrono::nanoseconds reduction,
                                std::chrono::nanoseconds total) {
  const QueryFamilyExecutionProfile& c = tile.counters;
  // The role counts go in the fixed order source, contribution, finalization, closure. A tile
  // counts as one schedule execution and reports no momentum scalars.
  return on_the_fly_tile_profile(tile.binding, tile.packing, tile.execution, reduction, total,
                                 {RecurrenceRoleCounts{c.source_calls, c.source_rows},
                                  RecurrenceRoleCounts{c.contribution_calls, c.contribution_rows},
                                  RecurrenceRoleCounts{c.finalization_calls, c.finalization_rows},
                                  RecurrenceRoleCounts{c.closure_calls, c.closure_rows}},
                                 1, 0);
}

}  // namespace lc_lane_rules

// Order counts: the same requests in another order are a different selection and lead to a new
// build. This fits the projection and the weights, which are stored by request position.
bool same_lc_selection(std::span<const LcQueryRequest> a, std::span<const LcQueryRequest> b) noexcept {
  return std::ranges::equal(a, b);
}

// Never more threads than queries and never fewer than one: 3 queries with 8 effective threads
// give 3, and 0 effective threads give 1. A caller that wants to refuse zero threads has to test
// for it before calling.
std::uint64_t batch_query_construction_threads(std::uint64_t queries, std::uint64_t effective) noexcept {
  if (effective <= 1 || queries <= 1) return 1;
  return std::min(queries, effective);
}

NativeProfile on_the_fly_tile_profile(std::chrono::nanoseconds binding, std::chrono::nanoseconds packing,
                                      std::chrono::nanoseconds execution, std::chrono::nanoseconds reduction,
                                      std::chrono::nanoseconds wall, const std::array<RecurrenceRoleCounts, 4>& roles,
                                      std::uint64_t schedule_executions, std::uint64_t momentum_values) {
  // The parts of the tile map onto the lane profile's own times: binding counts as parameter
  // setup, packing as momentum fill, reduction as accumulation and execution as schedule time.
  // `wall` is passed in rather than summed, so it may exceed the parts.
  RecurrenceCallTimes times;
  times.wall.add(wall);
  times.model_parameter_setup.add(binding);
  times.momentum_fill.add(packing);
  times.accumulation.add(reduction);
  RecurrenceCounterSnapshot delta;
  delta.roles = roles;
  // The overall calls and rows are the sums over the four roles, so they cannot drift from the
  // per-role counts reported beside them.
  for (const RecurrenceRoleCounts& role : delta.roles) {
    delta.calls += role.calls;
    delta.rows += role.rows;
  }
  delta.schedule = execution;
  delta.schedule_executions = schedule_executions;
  delta.momentum_scalar_values = momentum_values;
  return recurrence_lane_profile_report(times, delta);
}

std::size_t point_major_momentum_count(std::uint64_t sources, std::size_t values, std::uint32_t points) {
  // Four components per leg and point: 2 points with 5 legs need exactly 40 scalars. A longer
  // input is refused like a shorter one, because the point stride is derived from the leg count
  // and a mismatch would shift every later point.
  std::uint64_t expected = 0;
  if (!checked_mul(points, sources, expected) || !checked_mul(expected, 4, expected) ||
      expected > std::numeric_limits<std::size_t>::max()) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly momentum shape exceeds usize");
  }
  if (values != expected) {
    fail(ErrorKind::InvalidArgument, "on-the-fly point-major momenta contain {} scalars, expected {}", values,
         expected);
  }
  return static_cast<std::size_t>(expected);
}

std::size_t pack_on_the_fly_point_major_momenta(std::span<const std::uint32_t> gather, std::span<const double> momenta,
                                                std::uint32_t points, std::vector<double>& workspace) {
  // Turns the point-major input, indexed (p * sources + leg) * 4 + c, into component runs over the
  // points, indexed (4 * s + c) * n + p. With 3 legs and 2 points, slot s = 1 reading leg g = 2
  // takes component 1 of point 1 from index 21 and stores it at 11.
  const std::uint64_t sources = gather.size();
  const std::size_t expected = point_major_momentum_count(sources, momenta.size(), points);
  // The workspace only grows, so after a smaller batch its tail still holds older values. Callers
  // must use the returned count and not the vector's size.
  if (workspace.size() < expected) {
    if (const std::string_view reason = allocation_failure([&] { workspace.resize(expected, 0.0); });
        !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly momentum workspace allocation failed: {}", reason);
    }
  }
  // Every index below is smaller than `expected`, which fits: the checked shape bounds them all.
  const std::size_t n = points;
  for (std::size_t s = 0; s < gather.size(); ++s) {
    const std::size_t g = gather[s];
    // `gather[s]` is the input leg that feeds slot s. An index at or above the leg count would
    // read another point's momenta, or past the end for the last point.
    TRINDLE_INVARIANT(g < sources, "on-the-fly external gather permutation names an absent leg");
    if (n == 1) {
      // A point alone: the leg's four components are already side by side.
      __builtin_memcpy(workspace.data() + 4 * s, momenta.data() + 4 * g, 4 * sizeof(double));
      continue;
    }
    for (std::size_t c = 0; c < 4; ++c) {
      double* out = workspace.data() + (4 * s + c) * n;
      for (std::size_t p = 0; p < n; ++p) out[p] = momenta[(p * sources + g) * 4 + c];
    }
  }
  return static_cast<std::size_t>(expected);
}

namespace {

// A point alone's terms added to `total` request after request, up to the first present request
// whose destination lies beyond the amplitudes (`refused`; the request count when none). The
// total stays in a register: with the fused multiply-add inline, as where the instruction set has
// one, nothing calls out of the loop.
struct OnePointTotal {
  double total = 0.0;
  std::size_t refused = 0;
};

// Walks requests in order, so the rounding of the sum follows the request order. Instead of
// throwing, it returns the index of the refused request. That keeps the function `noexcept`, and
// the caller raises the error after storing the partial total.
[[gnu::always_inline]] inline OnePointTotal one_point_total_body(std::span<const double> request_weights,
                                                                 std::span<const AmplitudeProjectionSlot> projection,
                                                                 std::span<const std::complex<double>> amplitudes,
                                                                 double normalization, double total) noexcept {
  for (std::size_t q = 0; q < request_weights.size(); ++q) {
    if (!projection[q].present) continue;
    const std::uint64_t destination = projection[q].destination;
    // With one point an amplitude run has length 1, so the destination is itself the index and
    // this single comparison replaces `destination_base` in the loop.
    if (destination >= amplitudes.size()) return {total, q};
    const double factor = request_weights[q] * normalization;
    total += factor * lc_lane_rules::squared_magnitude(amplitudes[destination]);
  }
  return {total, request_weights.size()};
}

OnePointTotal one_point_total(std::span<const double> request_weights,
                              std::span<const AmplitudeProjectionSlot> projection,
                              std::span<const std::complex<double>> amplitudes, double normalization,
                              double total) noexcept {
  return one_point_total_body(request_weights, projection, amplitudes, normalization, total);
}

// The same body compiled with FMA instructions enabled, so that `std::fma` can become one
// instruction instead of a library call. It must run only where the processor has them, which is
// why `accumulate_lc_totals` picks it by the active lane instruction set.
[[gnu::target("fma")]] OnePointTotal one_point_total_fma(std::span<const double> request_weights,
                                                         std::span<const AmplitudeProjectionSlot> projection,
                                                         std::span<const std::complex<double>> amplitudes,
                                                         double normalization, double total) noexcept {
  return one_point_total_body(request_weights, projection, amplitudes, normalization, total);
}

}  // namespace

std::vector<double> lc_request_weights(std::span<const LcQueryRequest> requests) {
  std::vector<double> weights;
  weights.reserve(requests.size());
  for (const LcQueryRequest& request : requests) {
    // -0.0 is the neutral start for a floating-point sum: -0.0 + -0.0 stays -0.0, whereas a start
    // of 0.0 would turn it into 0.0. A single target's weight is thus kept exactly, sign of zero
    // included, and a request without targets gets -0.0.
    double sum = -0.0;
    for (const LcReductionTarget& target : request.targets) sum += target.weight;
    weights.push_back(sum);
  }
  return weights;
}

void accumulate_lc_totals(std::span<const double> request_weights, std::span<const AmplitudeProjectionSlot> projection,
                          std::span<const std::complex<double>> amplitudes, std::uint32_t points,
                          std::span<double> output, double normalization) {
  using namespace lc_lane_rules;
  // Weights and projection are parallel lists indexed by request. The loops take their length from
  // the weights and index the projection without a further test, so unequal lengths must stop
  // here.
  if (projection.size() != request_weights.size()) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly amplitude projection has the wrong request count");
  }
  // Nothing is added in these cases and `output` keeps its values. The function adds to what
  // `output` already holds, so a caller that wants plain totals clears it first, as `profile_lc`
  // does.
  if (request_weights.empty() || points == 0) return;
  TRINDLE_INVARIANT(output.size() >= points, "on-the-fly total output shorter than its points");
  if (points == 1) {
    // A refused destination leaves the requests before it added, as below.
    const OnePointTotal sum = active_lane_isa() == LaneIsa::baseline
                                  ? one_point_total(request_weights, projection, amplitudes, normalization, output[0])
                                  : one_point_total_fma(request_weights, projection, amplitudes, normalization,
                                                        output[0]);
    output[0] = sum.total;
    // Called for its exception alone. The refused destination is at least the amplitude count, so
    // its one-point run ends beyond it and the call throws. Here `output[0]` already holds the
    // partial sum.
    if (sum.refused < projection.size()) destination_base(projection[sum.refused].destination, 1, amplitudes.size());
    return;
  }
  // Each present request adds weight * normalization * |A|^2 to every point. With weight 2,
  // normalization 0.5 and an amplitude of 3 + 4i, that point's total grows by 25. Requests without
  // a destination are structural zeros and add nothing.
  for (std::size_t q = 0; q < request_weights.size(); ++q) {
    if (!projection[q].present) continue;
    const std::size_t base = destination_base(projection[q].destination, points, amplitudes.size());
    const double factor = request_weights[q] * normalization;
    const std::complex<double>* amplitude = amplitudes.data() + base;
    for (std::size_t p = 0; p < points; ++p) output[p] += factor * squared_magnitude(amplitude[p]);
  }
}

// Preparation.

bool OnTheFlyLane::prepare_lc(std::span<const LcQueryRequest> requests, std::uint32_t point_capacity,
                              RuntimeStateReporter* reporter) {
  using namespace lc_lane_rules;
  // The stages run from cheapest to dearest: reuse the pending family, reactivate the retained
  // one, build anew. A match with the pending record returns false, and a match with the retained
  // record at sufficient capacity returns true.
  const std::uint64_t n = requests.size();
  if (n == 0 || point_capacity == 0) {
    throw TrindleError(ErrorKind::InvalidArgument,
                       "on-the-fly LC preparation requires queries and a nonzero point capacity");
  }
  // A lane holds one kind of family at a time. `clear_prepared_families` drops both kinds and so
  // lets a lane change over.
  if (pending_contracted_record_ || retained_contracted_record_) {
    throw TrindleError(ErrorKind::Internal, "on-the-fly lane cannot mix LC and contracted retained families");
  }
  // Every request is checked before any state changes, so a query from another seed leaves the
  // pending and retained families as they were.
  for (const LcQueryRequest& request : requests) {
    if (request.query.seed_semantic_digest != seed_.semantic_digest) {
      throw TrindleError(ErrorKind::Integrity, "on-the-fly LC query belongs to a different compact process seed");
    }
  }

  // The pending record of the same selection.
  const bool had_pending = pending_lc_record_.has_value();
  if (had_pending && same_lc_selection(pending_lc_record_->requests, requests)) {
    // Capacity only grows: a pending family prepared for 64 points and asked for 16 keeps 64. A
    // selection without a family has nothing to resize and just records the larger number. If the
    // resize throws, the pending family is discarded.
    if (pending_lc_record_->has_family != 0 && point_capacity > pending_lc_record_->point_capacity) {
      discarding_on_failure(*this, true, [&] { QueryFamily::resize(*arena_, point_capacity); });
    }
    TRINDLE_INVARIANT(pending_lc_record_.has_value(), "matching on-the-fly pending family disappeared after resize");
    pending_lc_record_->point_capacity = std::max(pending_lc_record_->point_capacity, point_capacity);
    emit_family_retention_events(reporter, n);
    return false;
  }
  // The pending family belongs to another selection and is dropped before the retained record is
  // looked up. `had_pending` stays true on purpose, since the quick return below depends on it.
  if (had_pending) discard_pending_lc_family();

  // The retained record of the same selection.
  if (retained_lc_selection_ && *retained_lc_selection_ < retained_lc_records_.size() &&
      same_lc_selection(retained_lc_records_[*retained_lc_selection_].requests, requests)) {
    LcFamilyRecord& record = retained_lc_records_[*retained_lc_selection_];
    // The quick return needs both enough capacity and no pending family discarded by this call.
    // Otherwise the arena is told again which handle is active, even when the capacity would do.
    if (!had_pending && point_capacity <= record.point_capacity) {
      emit_family_retention_events(reporter, n);
      return true;
    }
    bool retained = true;
    // State 1 means the record owns an arena handle. A record in state 0 has no family, so there
    // is nothing to activate and the match alone counts as retained.
    if (record.state == 1) {
      retained = arena_->activate_handle({record.handle_generation, static_cast<std::size_t>(record.handle_index)},
                                         point_capacity);
    }
    record.point_capacity = std::max(record.point_capacity, point_capacity);
    emit_family_retention_events(reporter, n);
    return retained;
  }

  // A fresh construction.
  if (retained_lc_records_.capacity() == 0) {
    // Reserves the one slot that promotion will fill. `clear()` keeps a vector's capacity, so the
    // later `push_back` needs no allocation and cannot fail for lack of memory after the family
    // has already run.
    if (const std::string_view reason = allocation_failure([&] { retained_lc_records_.reserve(1); });
        !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly retained-family allocation failed: {}", reason);
    }
  }
  bool retained = false;
  // There is no pending record yet, but a build that fails halfway may leave a pending family or
  // open bindings in the arena. The discard removes those too, so the next preparation starts
  // without them.
  discarding_on_failure(*this, true, [&] {
    if (observed(reporter)) {
      emit_runtime_state_event(reporter, RuntimeStateEventKind::Start, RuntimeStateStage::QueryFamily, 0, n,
                               std::nullopt, true);
    }
    const RecurrenceTemplateView& view = recurrence_template_->view();
    ensure_global_topology(topology_, view,
                           {view.compiled_model_digest, view.catalog_digest, view.prepared_pack_digest}, seed_);
    if (!topology_.resolved_coupling_policy) {
      throw TrindleError(ErrorKind::Internal, "on-the-fly coupling policy disappeared after preparation");
    }
    if (!topology_.template_tables) {
      throw TrindleError(ErrorKind::Internal, "on-the-fly grammar disappeared after preparation");
    }
    // The sweep cache lives for this one construction. The context holds only a pointer to it and
    // must not be kept beyond this block.
    QuerySweepCache sweeps(query_sweep_capacity(seed_));
    const CompactQueryContext context{view,
                                      mapping_,
                                      seed_,
                                      *topology_.resolved_coupling_policy,
                                      *topology_.template_tables,
                                      symmetric_group_workspace_.has_value(),
                                      &sweeps};
    // The record is filled locally and becomes pending only as the last step, so a failed build
    // never leaves a half-filled record for `lc_tile_record` to find.
    LcFamilyRecord record;
    record.requests.assign(requests.begin(), requests.end());
    record.request_weights = lc_request_weights(requests);
    // The presence of a reporter decides the builder, not whether it has an observer. Both
    // builders fill the projection, the census and `has_family`; the requests, weights and
    // capacity are set here.
    retained = reporter != nullptr ? build_streamed_lc_family(context, requests, point_capacity, reporter, record)
                                   : build_batch_lc_family(context, requests, point_capacity, record);
    record.point_capacity = point_capacity;
    pending_lc_record_.emplace(std::move(record));
  });
  return retained;
}

bool OnTheFlyLane::build_streamed_lc_family(const CompactQueryContext& context,
                                            std::span<const LcQueryRequest> requests, std::uint32_t point_capacity,
                                            RuntimeStateReporter* reporter, LcFamilyRecord& record) {
  using namespace lc_lane_rules;
  const std::uint64_t n = requests.size();
  // At least one thread and at most one per query. Unlike the batch builder, this path accepts an
  // effective thread count of 0 and treats it as 1.
  const QueryConstructionPool pool =
      build_query_construction_pool(std::max<std::uint64_t>(1, std::min(n, effective_threads_)));
  std::vector<AmplitudeProjectionSlot>& projection = record.amplitude_projection;
  if (const std::string_view reason = allocation_failure([&] { projection.assign(n, AmplitudeProjectionSlot{}); });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly LC warm-up projection allocation failed: {}", reason);
  }
  std::vector<DecodedQuery> selection;
  selection.reserve(n);
  for (const LcQueryRequest& request : requests) selection.push_back(request.query);

  std::uint64_t streamed = 0;
  bool binding_open = false;
  // The construction reports back through `streamed`, `binding_open` and `projection`, so all
  // three are meaningful only after `build_lc_query_family` returns.
  const StreamedQueryFamilyInputs inputs{context, pool, *arena_, streamed, binding_open, projection, reporter};
  std::optional<StreamedQueryFamilyConstruction> family = build_lc_query_family(inputs, selection);
  if (streamed != n) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly LC warm-up streamed construction omitted a selected query");
  }
  // Closes the stage whose Start `prepare_lc` emitted, then opens the finalization stage, which
  // counts a single unit of work.
  if (observed(reporter)) {
    emit_runtime_state_event(reporter, RuntimeStateEventKind::End, RuntimeStateStage::QueryFamily, n, n, std::nullopt,
                             true);
    emit_runtime_state_event(reporter, RuntimeStateEventKind::Start, RuntimeStateStage::FamilyFinalization, 0, 1,
                             std::nullopt, true);
  }
  bool retained = false;
  // No family means that every selected query vanishes. No semantic bindings may then be open,
  // since no family would ever take them over. The record is still kept, so the selection is
  // recognised next time and a tile returns without executing.
  if (!family) {
    if (binding_open) {
      throw TrindleError(ErrorKind::Integrity, "on-the-fly LC warm-up all-zero family retained semantic bindings");
    }
    record.has_family = 0;
  } else {
    if (!binding_open) {
      throw TrindleError(ErrorKind::Integrity,
                         "on-the-fly LC warm-up streamed family has no semantic binding transaction");
    }
    retained = arena_->retain_streamed_family(std::move(*family), point_capacity);
    const QueryFamily* located = located_family(*arena_);
    if (located == nullptr) throw TrindleError(ErrorKind::Integrity, "on-the-fly LC warm-up family has no work census");
    // The amplitude workspace is sized from the census while the reduction indexes it through the
    // projection. Both must therefore count the same destinations.
    if (present_destinations(projection) != located->record.census.amplitude_destination_count) {
      throw TrindleError(ErrorKind::Integrity,
                         "on-the-fly LC warm-up family does not retain one destination per nonzero query");
    }
    record.family_census = located->record.census;
    record.has_family = 1;
  }
  if (observed(reporter)) {
    emit_runtime_state_event(reporter, RuntimeStateEventKind::End, RuntimeStateStage::FamilyFinalization, 1, 1,
                             std::nullopt, true);
  }
  return retained;
}

bool OnTheFlyLane::build_batch_lc_family(const CompactQueryContext& context, std::span<const LcQueryRequest> requests,
                                         std::uint32_t point_capacity, LcFamilyRecord& record) {
  using namespace lc_lane_rules;
  const std::uint64_t n = requests.size();
  std::vector<DecodedQuery> canonical;
  canonical.reserve(n);
  // Canonical forms are made up front and kept, because each result is later compared with the
  // query at the same position to prove that construction kept the order.
  for (const LcQueryRequest& request : requests) {
    canonical.push_back(canonicalize_decoded_query(context.template_tables.cyclic_anchor, seed_, request.query));
  }

  // Tested here because `batch_query_construction_threads` would quietly turn 0 into 1.
  if (effective_threads_ == 0) {
    throw TrindleError(ErrorKind::InvalidArgument,
                       "on-the-fly recurrence: on-the-fly query construction thread count must be positive");
  }
  std::vector<ConstructedQuery> results;
  const std::uint64_t threads = batch_query_construction_threads(n, effective_threads_);
  // One thread builds the queries in place without creating a pool. Either way `results` must line
  // up with `canonical` index by index.
  if (threads == 1) {
    results.reserve(n);
    for (const DecodedQuery& query : canonical) results.push_back(construct_compact_query(context, query));
  } else {
    const QueryConstructionPool pool = build_query_construction_pool(threads);
    results = construct_query_chunk(pool, n, context, canonical);  // the whole batch as one chunk
  }
  if (results.size() != canonical.size()) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly batch trace builder changed the query count");
  }

  std::vector<AmplitudeProjectionSlot>& projection = record.amplitude_projection;
  std::vector<ConstructedQuery> traces;
  if (const std::string_view reason = allocation_failure([&] {
        projection.assign(n, AmplitudeProjectionSlot{});
        traces.reserve(n);
      });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly trace-family allocation failed: {}", reason);
  }
  // Destinations number only the queries that have a trace. If the second of three queries is a
  // structural zero, the projection becomes {present, 0}, absent, {present, 1} and `traces` holds
  // two entries.
  for (std::size_t q = 0; q < results.size(); ++q) {
    ConstructedQuery& result = results[q];
    if (!result.trace) {
      if (!(result.query == canonical[q])) {
        throw TrindleError(ErrorKind::Integrity, "on-the-fly structural-zero query changed during construction");
      }
      continue;
    }
    if (!(result.query == canonical[q])) {
      throw TrindleError(ErrorKind::Integrity, "on-the-fly trace query changed during construction");
    }
    // The destination is the position the trace is about to take, so it must be read before the
    // `push_back`.
    projection[q] = {true, traces.size()};
    traces.push_back(std::move(result));
  }
  // Every query was a structural zero. The function returns before touching the arena or its
  // binding transaction, and the record stands for a family of size none.
  if (traces.empty()) {
    record.has_family = 0;
    return false;
  }

  QueryFamilyArena& arena = *arena_;
  TRINDLE_INVARIANT(arena.executor_pool.catalog != nullptr, "on-the-fly arena without prepared catalog");
  const TemplateBindingContext template_binding{mapping_, context.template_catalog};
  // The callback captures `template_binding` by reference, so the binding context must not outlive
  // this function.
  const PreparedPackBindingContext binding_context{
      *arena.executor_pool.catalog,
      arena.executor_pool.source_binding.get(),
      mapping_,
      {seed_.compiled_model_digest, seed_.recurrence_template_catalog_digest, seed_.prepared_kernel_pack_digest},
      compact_process_identity(seed_),
      [&template_binding](const PreparedOperationKey& key) {
        return resolve_identity_finalizer_binding(template_binding, key);
      }};
  std::vector<PreparedPackFamily> families;
  families.reserve(traces.size());
  // Each entry points at a trace inside `traces`, so that vector must stay in place and unchanged
  // while `families` is in use.
  for (ConstructedQuery& trace : traces) families.push_back({binding_context.process, {&*trace.trace, false}});
  check_family_against_prepared_pack(arena.binding_transaction, binding_context, families);
  TRINDLE_INVARIANT(arena.binding_transaction.pending.has_value(), "on-the-fly checked family has no bindings");
  // `try_emplace` leaves an executor already stored under a key alone, so bindings shared with an
  // earlier family reuse it and only new keys add one.
  for (const auto& [key, binding] : *arena.binding_transaction.pending) arena.executor_pool.executors.try_emplace(key, binding);

  const bool retained = build_batch_lc_query_family(arena, mapping_, traces, point_capacity);
  const QueryFamily* located = located_family(arena);
  if (located == nullptr) throw TrindleError(ErrorKind::Integrity, "on-the-fly prepared family has no work census");
  if (present_destinations(projection) != located->record.census.amplitude_destination_count) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly family does not retain one destination per nonzero query");
  }
  // A hit must be the arena's current slot with nothing pending. Promotion later takes its handle
  // from `arena.current` and would otherwise have none to store.
  if (retained && (arena.pending || !arena.current)) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly cache hit has no retained executor handle");
  }
  record.family_census = located->record.census;
  record.has_family = 1;
  return retained;
}

void OnTheFlyLane::promote_pending_lc_family() {
  // With nothing pending this is a no-op, so later tiles over a retained family pass through
  // without touching the arena.
  if (!pending_lc_record_) return;
  QueryFamilyArena& arena = *arena_;
  LcFamilyRecord promoted;
  if (pending_lc_record_->has_family != 0) {
    // Execution must already have moved the family out of the arena's pending place. Both tests
    // come before the bindings are moved, so an inconsistent arena is reported with nothing half
    // transferred.
    if (arena.pending || !arena.current) {
      throw TrindleError(ErrorKind::Internal, "successful on-the-fly family has no retained executor handle");
    }
    if (!arena.binding_transaction.pending) {
      throw TrindleError(ErrorKind::Internal, "on-the-fly family retention has no pending semantic bindings");
    }
    arena.retained_bindings = std::move(*arena.binding_transaction.pending);
    arena.binding_transaction.pending.reset();
    // Generation and index together form the handle that `activate_handle` is given when this
    // selection is prepared again or needs more capacity.
    promoted.state = 1;
    promoted.handle_generation = arena.generation;
    promoted.handle_index = *arena.current;
  } else {
    // A selection without a family still replaces the previous one, so the old families and their
    // bindings are dropped along with the old record.
    arena.clear();
    arena.binding_transaction.pending.reset();
    arena.retained_bindings.reset();
    promoted.state = 0;
  }
  TRINDLE_INVARIANT(pending_lc_record_.has_value(), "validated on-the-fly pending family disappeared during promotion");
  LcFamilyRecord& pending = *pending_lc_record_;
  promoted.requests = std::move(pending.requests);
  promoted.request_weights = std::move(pending.request_weights);
  promoted.amplitude_projection = std::move(pending.amplitude_projection);
  promoted.has_family = pending.has_family;
  promoted.family_census = pending.family_census;
  promoted.point_capacity = pending.point_capacity;
  pending_lc_record_.reset();
  // At most one LC record is retained, so the selection index is always 0 after a promotion. The
  // new record is complete before the old one is cleared.
  retained_lc_records_.clear();
  retained_lc_records_.push_back(std::move(promoted));
  retained_lc_selection_ = 0;
}

bool OnTheFlyLane::resize_pending_lc_family(std::uint32_t point_capacity) {
  if (point_capacity == 0) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly LC preparation requires a nonzero point capacity");
  }
  // A pending family is looked for first, in the same order as `lc_tile_record`, so the capacity
  // grown is that of the family the next tile will run. The result is false while the family is
  // pending, because it has no retained handle yet.
  if (pending_lc_record_) {
    if (point_capacity > pending_lc_record_->point_capacity) {
      if (pending_lc_record_->has_family != 0) {
        lc_lane_rules::discarding_on_failure(*this, true, [&] { QueryFamily::resize(*arena_, point_capacity); });
      }
      TRINDLE_INVARIANT(pending_lc_record_.has_value(), "pending on-the-fly family disappeared after resize");
      pending_lc_record_->point_capacity = point_capacity;
    }
    return false;
  }
  if (!retained_lc_selection_) {
    throw TrindleError(ErrorKind::Internal, "on-the-fly selector cache has no corresponding prepared family");
  }
  if (*retained_lc_selection_ >= retained_lc_records_.size()) {
    throw TrindleError(ErrorKind::Internal, "on-the-fly selector cache references an absent prepared family");
  }
  LcFamilyRecord& record = retained_lc_records_[*retained_lc_selection_];
  // A request at or below the present capacity changes nothing. Above it, a record with a handle
  // is reactivated at the new size, while one without a family only records the number.
  if (point_capacity <= record.point_capacity) return true;
  bool retained = true;
  if (record.state == 1) {
    retained = arena_->activate_handle({record.handle_generation, static_cast<std::size_t>(record.handle_index)},
                                       point_capacity);
  }
  record.point_capacity = point_capacity;
  return retained;
}

void OnTheFlyLane::discard_pending_lc_family() {
  // Drops just the pending side: the arena's pending family, its open bindings and the record. The
  // retained record stays, and calling this with nothing pending has no effect.
  if (arena_->pending) arena_->discard_pending();
  arena_->binding_transaction.pending.reset();
  pending_lc_record_.reset();
}

void OnTheFlyLane::clear_prepared_families() {
  // Resets the contracted records along with the LC ones, so no record keeps a handle into the
  // cleared arena. The next `prepare_lc` has to build its family from scratch.
  arena_->clear();
  arena_->binding_transaction.pending.reset();
  arena_->retained_bindings.reset();
  pending_lc_record_.reset();
  retained_lc_records_.clear();
  retained_lc_selection_.reset();
  pending_contracted_record_.reset();
  retained_contracted_record_.reset();
}

// Execution.

LcFamilyRecord* OnTheFlyLane::lc_tile_record() noexcept {
  // The pending record wins over the retained one. Promotion and discarding destroy the record
  // this points to, so fetch it again after a tile has run and don't carry the pointer across.
  if (pending_lc_record_) return &*pending_lc_record_;
  if (retained_lc_selection_ && *retained_lc_selection_ < retained_lc_records_.size()) {
    return &retained_lc_records_[*retained_lc_selection_];
  }
  return nullptr;
}

std::size_t OnTheFlyLane::prepare_lc_amplitude_workspace(std::uint32_t points) {
  const LcFamilyRecord* record = lc_tile_record();
  if (record == nullptr) throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly evaluation requires prepared LC queries");
  // The family's destinations: one per present projection slot, as its warm-up checked.
  TRINDLE_INVARIANT(record->has_family != 0, "on-the-fly amplitude workspace requested without a family");
  // One run of `points` amplitudes per destination: 3 destinations at 4 points need 12 values. The
  // workspace only grows and is not cleared, so anything past the returned count is left over from
  // earlier tiles.
  std::uint64_t used = 0;
  if (!checked_mul(std::uint64_t{record->family_census.amplitude_destination_count}, points, used) ||
      used > std::numeric_limits<std::size_t>::max()) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly amplitude shape exceeds usize");
  }
  if (amplitude_workspace_.size() < used) {
    if (const std::string_view reason = allocation_failure([&] { amplitude_workspace_.resize(used); });
        !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly amplitude workspace allocation failed: {}", reason);
    }
  }
  return static_cast<std::size_t>(used);
}

void OnTheFlyLane::run_lc_family_tile(std::span<const double> momenta, std::uint32_t points,
                                      std::span<const double> parameters, LcTileReport* report,
                                      QueryFamilyCommit commit) {
  using namespace lc_lane_rules;
  // Needs an existing record, which `run_lc_tile` has checked. More points than prepared for
  // enlarge the family instead of failing.
  if (points > lc_tile_record()->point_capacity) resize_pending_lc_family(points);
  // The clock is read only for a report.
  Clock::time_point start = report != nullptr ? Clock::now() : Clock::time_point{};
  bind_runtime_parameters(parameters);
  if (report != nullptr) report->binding = since(start);
  // Read again because resizing may have changed the lane since the first lookup.
  const LcFamilyRecord* record = lc_tile_record();
  TRINDLE_INVARIANT(record != nullptr, "on-the-fly tile lost its prepared family");
  // Parameters are bound even for a selection without a family, but nothing is packed or executed.
  // The amplitude workspace keeps older values, which the reduction never reads because no
  // projection slot is present.
  if (record->has_family == 0) return;
  if (report != nullptr) start = Clock::now();
  const std::size_t packed =
      pack_on_the_fly_point_major_momenta(seed_.external_permutation, momenta, points, momentum_workspace_);
  if (report != nullptr) report->packing = since(start);
  const std::size_t used = prepare_lc_amplitude_workspace(points);
  // Both spans cover only the part of the workspace this tile uses, since the vectors may be
  // longer after a larger batch.
  const std::span<const double> tile_momenta(momentum_workspace_.data(), packed);
  const std::span<std::complex<double>> amplitudes(amplitude_workspace_.data(), used);
  if (report != nullptr) {
    start = Clock::now();
    report->counters = QueryFamily::execute_profiled(*arena_, tile_momenta, points, amplitudes);
    report->execution = since(start);
  } else {
    QueryFamily::execute(*arena_, tile_momenta, points, amplitudes, commit);
  }
}

void OnTheFlyLane::run_lc_tile(std::span<const double> momenta, std::uint32_t points,
                               std::span<const double> parameters, LcTileReport* report) {
  using namespace lc_lane_rules;
  if (points == 0) throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly evaluation requires at least one point");
  if (lc_tile_record() == nullptr) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly evaluation requires prepared LC queries");
  }
  // The flag is read before the body runs. A failing first tile discards its pending family,
  // whereas a failing tile over a retained family leaves that family in place for another attempt.
  discarding_on_failure(*this, pending_lc_record_.has_value(), [&] {
    run_lc_family_tile(momenta, points, parameters, report, QueryFamilyCommit::on_success);
    // Promotion follows execution, so a family that has never run successfully does not replace
    // the retained one. A selection without a family is promoted as well.
    promote_pending_lc_family();
  });
}

void OnTheFlyLane::execute_lc(std::span<const double> momenta, std::uint32_t points,
                              std::span<const double> parameters, double normalization, std::span<double> output) {
  execute_lc_tiles(momenta, points, parameters, normalization, output, points);
}

LcTileReport OnTheFlyLane::run_lc_tile_profiled(std::span<const double> momenta, std::uint32_t points,
                                                std::span<const double> parameters) {
  LcTileReport report;
  run_lc_tile(momenta, points, parameters, &report);
  return report;
}

LcProfiledRun OnTheFlyLane::profile_lc(std::span<const double> momenta, std::uint32_t points,
                                       std::span<const double> parameters, double normalization,
                                       std::span<double> output) {
  using namespace lc_lane_rules;
  if (output.size() != points || !valid_normalization(normalization)) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly total output shape or normalization is invalid");
  }
  // The clock starts after the argument checks, so the wall time covers the tile and the
  // reduction, with the clearing of the output counted as reduction.
  const Clock::time_point start = Clock::now();
  const LcTileReport tile = run_lc_tile_profiled(momenta, points, parameters);
  const Clock::time_point reduction_start = Clock::now();
  std::ranges::fill(output, 0.0);
  // The tile may have promoted the pending record, moving its weights and projection into the
  // retained one, so the record can only be fetched now.
  const LcFamilyRecord* record = lc_tile_record();
  TRINDLE_INVARIANT(record != nullptr, "successful on-the-fly execution lost its prepared family");
  accumulate_lc_totals(record->request_weights, record->amplitude_projection, amplitude_workspace_, points, output,
                       normalization);
  const std::chrono::nanoseconds reduction = since(reduction_start);
  return {lc_profile_record(tile, reduction, since(start)), tile.counters};
}

LcProfiledRun OnTheFlyLane::evaluate_lc_resolved(std::span<const double> momenta, std::uint32_t points,
                                                 std::span<const double> parameters, double normalization,
                                                 std::uint64_t helicities, std::uint64_t colors,
                                                 std::span<double> output) {
  using namespace lc_lane_rules;
  if (!valid_normalization(normalization)) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly resolved normalization is invalid");
  }
  // Empty axes are refused rather than treated as an empty result. This also guarantees at least
  // one point, which the stride below relies on.
  if (points == 0 || helicities == 0 || colors == 0) {
    throw TrindleError(ErrorKind::InvalidArgument, "resolved LC output shape is empty");
  }
  std::uint64_t size = 0;
  if (!checked_mul(points, helicities, size) || !checked_mul(size, colors, size) ||
      size > std::numeric_limits<std::size_t>::max()) {
    throw TrindleError(ErrorKind::InvalidArgument, "resolved LC output shape overflows");
  }
  if (output.size() != size) throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly resolved output has the wrong size");
  const LcFamilyRecord* found = lc_tile_record();
  if (found == nullptr) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly resolved evaluation requires prepared LC queries");
  }
  // Targets are checked before anything runs, so a target outside the axes leaves the output
  // untouched and the pending family still available.
  for (const LcQueryRequest& request : found->requests) {
    for (const LcReductionTarget& target : request.targets) {
      if (target.helicity_position >= helicities || target.color_position >= colors) {
        throw TrindleError(ErrorKind::Integrity, "on-the-fly resolved target is outside the selected public axes");
      }
    }
  }

  const Clock::time_point start = Clock::now();
  const LcTileReport tile = run_lc_tile_profiled(momenta, points, parameters);
  // Clears every cell first, because the targets add to it. Cells that no target names, and those
  // of structural zeros, stay 0. The resolution clock starts only after this, so the clearing
  // counts towards the wall time alone.
  std::ranges::fill(output, 0.0);
  const Clock::time_point resolution_start = Clock::now();
  const LcFamilyRecord* record = lc_tile_record();
  TRINDLE_INVARIANT(record != nullptr, "successful on-the-fly execution lost its prepared family");
  if (record->amplitude_projection.size() != record->requests.size()) {
    throw TrindleError(ErrorKind::Integrity, "on-the-fly amplitude projection has the wrong request count");
  }
  // Every coordinate was checked against the axes above and the output holds P x H x C values, so
  // the indices below stay inside it.
  const std::size_t stride = static_cast<std::size_t>(helicities * colors);
  for (std::size_t q = 0; q < record->requests.size(); ++q) {
    const AmplitudeProjectionSlot& slot = record->amplitude_projection[q];
    if (!slot.present) continue;
    const std::size_t base = destination_base(slot.destination, points, amplitude_workspace_.size());
    const std::complex<double>* amplitude = amplitude_workspace_.data() + base;
    // Uses each target's own weight, where the totals use the request's summed weight. Targets
    // that name the same cell add up.
    for (const LcReductionTarget& target : record->requests[q].targets) {
      const double factor = target.weight * normalization;
      // The output is ordered by point, then helicity, then colour. With 2 helicities and 3
      // colours, target (1, 2) starts at 1 * 3 + 2 = 5 and moves on by 6 per point, so point 2
      // lands at index 17.
      double* out = output.data() + target.helicity_position * colors + target.color_position;
      for (std::size_t p = 0; p < points; ++p) out[p * stride] += factor * squared_magnitude(amplitude[p]);
    }
  }
  const std::chrono::nanoseconds resolution = since(resolution_start);
  return {lc_profile_record(tile, resolution, since(start)), tile.counters};
}

}  // namespace trindle
