// Momentum fills, replay selectors and the replay evaluation of a direct recurrence runtime.
#include <limits>

#include <fmt/format.h>

#include "direct_arena/arena_poison.hpp"
#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/direct_runtime/runtime_counters.hpp"

namespace trindle {
namespace {

using direct_runtime_detail::add_elapsed;
using direct_runtime_detail::add_saturating;
using direct_runtime_detail::fail_runtime;
using direct_runtime_detail::profiled_now;

// The range [start, start + count) of a table of `length` entries.
std::uint64_t replay_range_end(std::uint64_t start, std::uint64_t count, std::uint64_t length,
                               std::string_view overflow, std::string_view outside) {
  // The overflow test comes first, since a wrapped end could look as if it were inside the table.
  // An empty range that starts exactly at the table's length is accepted. Callers that need just
  // the check ignore the result.
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, count, &end)) fail(ErrorKind::Integrity, "{}", overflow);
  if (end > length) fail(ErrorKind::Integrity, "{}", outside);
  return end;
}

// Copies entries that the caller has already checked to lie in the table; the iterator arithmetic
// does no checking of its own. An exception from the allocation becomes an internal error that
// names the table.
template <typename T>
std::vector<T> replay_copy(std::span<const T> table, std::uint64_t start, std::uint64_t count,
                           std::string_view what) {
  try {
    return std::vector<T>(table.begin() + static_cast<std::ptrdiff_t>(start),
                          table.begin() + static_cast<std::ptrdiff_t>(start + count));
  } catch (const std::exception& error) {
    fail(ErrorKind::Internal, "could not allocate direct recurrence {}: {}", what, error.what());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fills.

// The momentum forms of `point_count` points, `copies` times over: copy k at points
// [k x point_count, (k + 1) x point_count) of the tile, read through selectors[k] (replay fills,
// one selector per copy) or as they stand (identity fills). A fill of one copy through one selector
// is recorded as that selector's fill.
template <bool kReplay, bool kProfiled>
void fill_direct_momenta(DirectRecurrenceRuntime& runtime, std::span<const DirectReplaySelector* const> selectors,
                         std::uint32_t copies, std::uint32_t point_count, std::span<const double> momenta) {
  const auto started = profiled_now<kProfiled>();
  const DirectRecurrencePlan& plan = runtime.plan_;
  if constexpr (kReplay) {
    // Selector k serves copy k, so the counts must agree. Checking the selectors before any plane
    // is written also settles that their permutations and signs have one entry per external
    // source.
    TRINDLE_INVARIANT(selectors.size() == copies, "direct momentum fill selectors");
    for (const DirectReplaySelector* selector : selectors) check_replay_selector(runtime, *selector);
  } else if (plan.strategy() == RecurrenceStrategy::TopologyReplay) {
    // An identity fill reads the sources in their given order, which a topology-replay plan does
    // not accept; such a plan needs a selector for its fill.
    fail_runtime("identity momentum fill requires a complete-color recurrence plan");
  }
  // The product is taken in 64 bits and bounded before the cast below narrows it. Three copies of
  // 128 points give a tile of 384. At least one copy is required because the replay record further
  // down reads the first selector.
  TRINDLE_INVARIANT(copies >= 1 && std::uint64_t{copies} * point_count <= 0xFFFFFFFFULL, "direct momentum fill copies");
  const auto tile_points = static_cast<std::uint32_t>(std::uint64_t{copies} * point_count);
  check_point_count_against_tile(runtime, tile_points);
  if (runtime.lorentz_components_ != 4) {
    fail_runtime(fmt::format("external four-momentum fill requires 4 Lorentz components, runtime has {}",
                                    runtime.lorentz_components_));
  }
  const std::uint64_t sources = plan.external_source_count();
  const std::uint64_t point_sources = std::uint64_t{point_count} * sources;
  // Below 2^62 the multiplication by four components still fits in 64 bits, so the expected length
  // cannot wrap.
  if (point_sources >= (std::uint64_t{1} << 62)) fail_runtime("point-major external momentum length overflows usize");
  const std::uint64_t expected = point_sources * 4;
  // The input is one set of points shared by the copies, so its length follows from the point
  // count and not from the tile. For 128 points and 5 sources it is 128 x 5 x 4 = 2560 doubles;
  // component c of source s at point p sits at (p x 5 + s) x 4 + c.
  if (momenta.size() != expected) {
    fail_runtime(fmt::format("point-major external momentum length is {}, expected {}", momenta.size(), expected));
  }
  // The layout has to be settled first: the pitch and the momentum planes read below belong to the
  // active arena.
  runtime.prepare_layout_for_point_count(tile_points);
  {
    const DirectArenaWorkspace::Planes arena = runtime.active_.workspace.planes_mut();
    begin_current_arena_run(arena.current_real, arena.current_imag);
  }

  const std::span<const DirectMomentumTerm> terms = plan.momentum_terms();
  const std::span<const DirectMomentumForm> forms = plan.momentum_forms();
  const std::uint64_t pitch = runtime.active_pitch_;
  const std::span<double> planes = runtime.active_.momentum.as_mut_slice();
  // A form owns four consecutive planes, one per component, and a plane is one pitch long.
  // Component 1 of form 2 is plane 9, which starts at double 4608 when the pitch is 512. The
  // writes below use raw pointers and depend on this size.
  TRINDLE_INVARIANT(planes.size() == pitch * runtime.momentum_component_planes_ &&
                        runtime.momentum_component_planes_ == forms.size() * 4,
                    "direct momentum fill planes");
  const std::uint64_t stride = sources * 4;
  for (std::uint32_t copy = 0; copy < copies; ++copy) {
    const DirectReplaySelector* selector = kReplay ? selectors[copy] : nullptr;
    // The offset of this copy's points inside each plane; copy 2 of 128 points starts at 256.
    const std::uint64_t first = std::uint64_t{copy} * point_count;
    for (std::size_t f = 0; f < forms.size(); ++f) {
      const DirectMomentumForm& form = forms[f];
      std::uint64_t end = 0;
      // A wrapped end would pass the bounds test that follows, so overflow is refused before it.
      if (__builtin_add_overflow(form.term_start, std::uint64_t{form.term_count}, &end)) {
        fail(ErrorKind::Integrity, "direct recurrence momentum term range overflows usize");
      }
      if (end > terms.size()) fail(ErrorKind::Integrity, "direct recurrence momentum term range is out of bounds");
      // The slot each term reads and its factor; checked once per form, read once per point.
      const auto slot_of = [&](const DirectMomentumTerm& term) -> std::uint64_t {
        // The permutation turns the plan's source into the slot of the external momentum to read.
        // With the permutation 0, 1, 3, 2 a term on source 2 reads slot 3.
        if constexpr (kReplay) return selector->source_permutation()[term.source];
        return term.source;
      };
      const auto factor_of = [&](const DirectMomentumTerm& term) -> double {
        // The sign is looked up by the plan's source, not by the permuted slot. In the case of a
        // term on source 2 that reads slot 3, it is sign 2 that applies; a sign of -1 and a
        // coefficient of 1 subtract the momentum in slot 3.
        if constexpr (kReplay) {
          return static_cast<double>(selector->momentum_signs()[term.source]) * static_cast<double>(term.coefficient);
        }
        return static_cast<double>(term.coefficient);
      };
      for (std::uint64_t t = form.term_start; t < end; ++t) {
        // Both tables must be known to cover the source before the two lambdas index them, so
        // these tests stand ahead of the slot check.
        if constexpr (kReplay) {
          if (terms[t].source >= selector->source_permutation().size()) {
            fail(ErrorKind::Integrity, "direct recurrence momentum term source is outside the replay permutation");
          }
          if (terms[t].source >= selector->momentum_signs().size()) {
            fail(ErrorKind::Integrity, "direct recurrence momentum term sign is outside the replay mapping");
          }
        }
        // The slot itself must also be an external source. A larger one would read into the
        // momenta of the next point, or past the end of the input at the last point.
        TRINDLE_INVARIANT(slot_of(terms[t]) < sources, "direct momentum fill slot");
      }
      // Point by point, so that the terms read the point's own external momenta while they are in
      // cache; each component sums its terms in order from 0.0.
      double* rows[4];
      for (std::uint32_t c = 0; c < 4; ++c) rows[c] = planes.data() + (f * 4 + c) * pitch + first;
      for (std::uint32_t p = 0; p < point_count; ++p) {
        const double* point = momenta.data() + p * stride;
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        // The order of the terms is part of the result, because floating-point sums depend on it.
        // A form without terms writes zeros.
        for (std::uint64_t t = form.term_start; t < end; ++t) {
          const double* in = point + slot_of(terms[t]) * 4;
          const double factor = factor_of(terms[t]);
          for (std::uint32_t c = 0; c < 4; ++c) sum[c] += factor * in[c];
        }
        for (std::uint32_t c = 0; c < 4; ++c) rows[c][p] = sum[c];
      }
    }
  }
  // When the tile shrinks, the points that the previous fill wrote beyond the new end are zeroed
  // in each plane. Going from 512 to 384 points clears points 384 to 511, so no old momenta remain
  // behind the new ones.
  if (runtime.filled_point_count_ > tile_points) {
    for (std::uint64_t q = 0; q < runtime.momentum_component_planes_; ++q) {
      std::fill(planes.begin() + static_cast<std::ptrdiff_t>(q * pitch + tile_points),
                planes.begin() + static_cast<std::ptrdiff_t>(q * pitch + runtime.filled_point_count_), 0.0);
    }
  }
  // Kept for the next fill, which uses it to find the tail to clear, and for the replay
  // evaluation, which compares it with its own point count.
  runtime.filled_point_count_ = tile_points;
  // A fill of several copies is not marked as a replay fill, so the single-selector evaluation
  // refuses it even though the first selector is recorded below. An identity fill leaves the
  // selector fields unchanged, and this flag is what makes them void.
  runtime.fill_is_replay_ = kReplay && copies == 1;
  if constexpr (kReplay) {
    runtime.fill_selector_digest_ = selectors.front()->plan_digest();
    runtime.fill_selector_flow_ = selectors.front()->public_flow();
    runtime.fill_selector_representative_ = selectors.front()->representative();
  }
  if constexpr (kProfiled) {
    DirectRuntimeProfile& profile = runtime.profile_;
    add_elapsed(profile.momentum_fill, started);
    add_saturating(profile.fill_calls, 1);
    // Forms and terms are counted once per fill, while the values cover the whole tile: 10 forms
    // on 384 points add 10 x 4 x 384 = 15360.
    add_saturating(profile.momentum_forms, forms.size());
    add_saturating(profile.momentum_terms, terms.size());
    add_saturating(profile.momentum_values, forms.size() * 4 * std::uint64_t{tile_points});
  }
}

// The union runs fill copies of their points for several helicities.
template void fill_direct_momenta<false, false>(DirectRecurrenceRuntime& runtime,
                                                std::span<const DirectReplaySelector* const> selectors,
                                                std::uint32_t copies, std::uint32_t point_count,
                                                std::span<const double> momenta);

// Prepares the momenta for one selector and must come before the evaluation with that same
// selector and point count.
void fill_external_momenta(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                           std::uint32_t point_count, std::span<const double> momenta) {
  const DirectReplaySelector* const one[] = {&selector};
  fill_direct_momenta<true, false>(runtime, one, 1, point_count, momenta);
}

void fill_external_momenta_profiled(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                    std::uint32_t point_count, std::span<const double> momenta) {
  const DirectReplaySelector* const one[] = {&selector};
  fill_direct_momenta<true, true>(runtime, one, 1, point_count, momenta);
}

void fill_identity_momenta(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                           std::span<const double> momenta) {
  // The empty selector list is fine here, since the identity variant never reads it.
  fill_direct_momenta<false, false>(runtime, {}, 1, point_count, momenta);
}

void fill_identity_momenta_profiled(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                    std::span<const double> momenta) {
  fill_direct_momenta<false, true>(runtime, {}, 1, point_count, momenta);
}

// ---------------------------------------------------------------------------------------------
// Selectors.

DirectReplaySelector DirectRecurrenceRuntime::bind_replay_selector(std::uint32_t public_flow) const {
  // Looks up the flow's target, copies the target's slices of the plan tables into the selector
  // and attaches the row selection of its representative. Although the method is const, it may
  // fill two caches on the runtime: the index from flow to target, and the selections by
  // representative.
  const DirectRecurrencePlan& plan = plan_;
  if (plan.strategy() == RecurrenceStrategy::AllFlowUnion) {
    fail_runtime("replay selectors require a replay-capable recurrence plan");
  }
  const std::span<const DirectReplayTarget> targets = plan.replay_targets();
  // The index is built at the first bind and reused after that.
  if (replay_target_of_flow_.empty()) {
    for (std::uint64_t t = 0; t < targets.size(); ++t) {
      const auto [slot, first] = replay_target_of_flow_.emplace(targets[t].public_flow, t);
      // A second target for a flow replaces the stored index with a marker, and the error is
      // raised when that flow is asked for. With flows 7, 9, 7 a bind of 9 still works while a
      // bind of 7 fails.
      if (!first) slot->second = kReplayFlowRepeated;
    }
  }
  const auto found = replay_target_of_flow_.find(public_flow);
  // An unknown flow is reported as a wrong request to the runtime; a repeated one, just below, as
  // a damaged plan.
  if (found == replay_target_of_flow_.end()) fail_runtime(fmt::format("public flow {} is not retained", public_flow));
  if (found->second == kReplayFlowRepeated) {
    fail(ErrorKind::Integrity, "direct recurrence public flow {} has multiple replay targets", public_flow);
  }
  const DirectReplayTarget* target = &targets[found->second];
  // A representative with a cached selection has passed this check already.
  auto cached = replay_sector_selections_.find(target->representative);
  if (cached == replay_sector_selections_.end()) {
    // The representative must own at least one amplitude destination, because the replay phase and
    // the output rely on the amplitudes of that sector.
    bool represented = false;
    for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations()) {
      represented = represented || destination.sector == target->representative;
    }
    if (!represented) {
      fail(ErrorKind::Integrity, "direct recurrence replay representative {} has no amplitude destination",
           target->representative);
    }
  }
  DirectReplaySelector selector;
  // Called for its checks alone. They must pass before the copy, which trusts its range.
  replay_range_end(target->permutation_start, target->permutation_count, plan.source_permutations().size(),
                   "direct recurrence replay source permutation range overflows usize",
                   "direct recurrence replay source permutation is out of bounds");
  selector.source_permutation_ = replay_copy(plan.source_permutations(), target->permutation_start,
                                             target->permutation_count, "replay selector");
  // The signs use the same start and count as the permutation. The sum cannot overflow here
  // because the permutation check has already formed it, but this table may be shorter and needs
  // its own bound.
  if (target->permutation_start + target->permutation_count > plan.replay_momentum_signs().size()) {
    fail(ErrorKind::Integrity, "direct recurrence replay momentum-sign map is out of bounds");
  }
  selector.momentum_signs_ = replay_copy(plan.replay_momentum_signs(), target->permutation_start,
                                         target->permutation_count, "replay momentum signs");
  replay_range_end(target->helicity_map_start, target->helicity_map_count, plan.replay_helicity_map().size(),
                   "direct recurrence replay helicity-map range overflows usize",
                   "direct recurrence replay helicity map is out of bounds");
  selector.helicity_map_ = replay_copy(plan.replay_helicity_map(), target->helicity_map_start,
                                       target->helicity_map_count, "replay helicity map");
  // Tested ahead of the selection below, so a target with a bad phase index fails before anything
  // is cached for its representative.
  if (target->phase_factor >= plan.exact_factors().size()) {
    fail(ErrorKind::Integrity, "direct recurrence replay phase factor is out of bounds");
  }
  // The first flow bound to a representative pays for selecting the rows and the clear map; later
  // flows of the same representative find them here.
  if (cached == replay_sector_selections_.end()) {
    ReplaySectorSelection selection;
    // The rows are held by a shared pointer to a constant vector, so selectors with the same
    // representative use one list and keep it alive themselves.
    selection.rows = std::make_shared<const std::vector<DirectRowGroup>>(
        select_representative_sector_rows(plan, target->representative));
    selection.clear_map = allocate_selected_amplitude_clear_map(plan, target->representative);
    cached = replay_sector_selections_.emplace(target->representative, std::move(selection)).first;
  }
  selector.selected_rows_ = cached->second.rows;
  selector.selected_clear_map_ = cached->second.clear_map;
  // The exact phase is turned into doubles once at bind time. The multiplicity is stored
  // separately and joined to it when the phase is applied.
  const ExactComplexRational& phase = plan.exact_factors()[target->phase_factor];
  selector.phase_ = {exact_binary64(phase.real), exact_binary64(phase.imag)};
  // Ties the selector to this plan's layout; the checks before a fill or a run compare it, since
  // the copied tables and row ranges mean nothing for another plan.
  selector.plan_digest_ = plan.runtime_layout_digest();
  selector.public_flow_ = public_flow;
  selector.representative_ = target->representative;
  selector.multiplicity_ = target->multiplicity;
  return selector;
}

// Called before a fill and before a replay evaluation. It compares the digest and the table
// lengths but not the entries of the permutation, which the fill tests term by term.
void check_replay_selector(const DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector) {
  if (selector.plan_digest() != runtime.plan_.runtime_layout_digest()) {
    fail(ErrorKind::Integrity, "direct recurrence replay selector belongs to a different plan");
  }
  if (selector.source_permutation().size() != runtime.plan_.external_source_count()) {
    fail(ErrorKind::Integrity, "direct recurrence replay selector source permutation has an inconsistent length");
  }
  if (selector.momentum_signs().size() != selector.source_permutation().size()) {
    fail(ErrorKind::Integrity, "direct recurrence replay selector has inconsistent momentum-sign coverage");
  }
}

// ---------------------------------------------------------------------------------------------
// Replay evaluation.

// Rotates points [first_point, first_point + point_count) of the representative's amplitudes.
template <bool kProfiled>
void apply_replay_phase_for(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                            std::uint32_t first_point, std::uint32_t point_count) {
  const auto started = profiled_now<kProfiled>();
  // The multiplicity is folded into the factor, so one complex multiplication does both. With
  // phase i and multiplicity 2 the factor is (0, 2), and an amplitude of 3 + 4i becomes -8 + 6i.
  // The change is made in place, so a second call on the same points would multiply again.
  const double scale = static_cast<double>(selector.multiplicity());
  const double a = selector.phase().real() * scale;
  const double b = selector.phase().imag() * scale;
  const std::uint64_t pitch = runtime.active_pitch_;
  const DirectArenaWorkspace::Planes planes = runtime.active_.workspace.planes_mut();
  std::uint64_t rotated = 0;
  for (const DirectAmplitudeDestination& destination : runtime.plan_.amplitude_destinations()) {
    // Amplitudes of other sectors are left alone; the selected rows did not compute them for this
    // flow.
    if (destination.sector != selector.representative()) continue;
    // The destination's id selects its plane and the first point the place within it, which lets
    // several flows in one tile be rotated separately.
    const std::uint64_t base = destination.id * pitch + first_point;
    TRINDLE_INVARIANT(base + point_count <= planes.amplitude_real.size(), "direct replay phase destination");
    double* re = planes.amplitude_real.data() + base;
    double* im = planes.amplitude_imag.data() + base;
    for (std::uint32_t p = 0; p < point_count; ++p) {
      // Both parts are read before either is written, because the new imaginary part still needs
      // the old real part.
      const double x = re[p], y = im[p];
      re[p] = x * a - y * b;
      im[p] = x * b + y * a;
    }
    // Counts complex values, one per destination and point, not single doubles.
    add_saturating(rotated, point_count);
  }
  if constexpr (kProfiled) {
    add_elapsed(runtime.profile_.replay_output_mapping, started);
    add_saturating(runtime.profile_.replay_mapping_calls, 1);
    add_saturating(runtime.profile_.replay_output_values, rotated);
  }
}

// Covers the tile from its first point. It belongs after a run with the same selector, once per
// run.
void apply_replay_phase(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                        std::uint32_t point_count) {
  apply_replay_phase_for<false>(runtime, selector, 0, point_count);
}

void apply_replay_phase_profiled(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                 std::uint32_t point_count) {
  apply_replay_phase_for<true>(runtime, selector, 0, point_count);
}

// Expects a fill for this selector to have been done, then runs the selected rows, rotates the
// amplitudes and records what the output stands for.
template <bool kProfiled>
DirectRecurrenceOutput evaluate_replay_for(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                           std::uint32_t point_count) {
  check_replay_selector(runtime, selector);
  check_point_count_against_tile(runtime, point_count);
  runtime.prepare_layout_for_point_count(point_count);
  // The rows read whatever momenta the planes hold, and nothing later could tell that they were
  // permuted for another flow. The fill must therefore be a replay fill with the same point count,
  // plan, flow and representative.
  if (runtime.filled_point_count_ != point_count || !runtime.fill_is_replay_ ||
      runtime.fill_selector_digest_ != selector.plan_digest() ||
      runtime.fill_selector_flow_ != selector.public_flow() ||
      runtime.fill_selector_representative_ != selector.representative()) {
    fail_runtime("replay tile momentum forms were not filled for this selector and point count");
  }
  if constexpr (kProfiled) {
    run_direct_plan_profiled(runtime, point_count, &selector);
  } else {
    run_direct_plan(runtime, point_count, &selector);
  }
  // The phase follows the run because the run clears and rebuilds the amplitudes it acts on.
  apply_replay_phase_for<kProfiled>(runtime, selector, 0, point_count);
  // The run has reset these fields, so they are set once the amplitudes are final.
  runtime.last_run_point_count_ = point_count;
  runtime.last_output_flow_ = selector.public_flow();
  runtime.last_output_representative_ = selector.representative();
  return runtime.output(point_count);
}

DirectRecurrenceOutput evaluate_replay(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                       std::uint32_t point_count) {
  return evaluate_replay_for<false>(runtime, selector, point_count);
}

DirectRecurrenceOutput evaluate_replay_profiled(DirectRecurrenceRuntime& runtime,
                                                const DirectReplaySelector& selector, std::uint32_t point_count) {
  return evaluate_replay_for<true>(runtime, selector, point_count);
}

// Evaluates several flows in a single run: the same points are laid out once per selector, the
// shared rows run over the whole tile, and each copy then gets its own phase. Flow k occupies
// points k x point_count up to (k + 1) x point_count of the output.
DirectRecurrenceOutput evaluate_replay_flows(DirectRecurrenceRuntime& runtime,
                                             std::span<const DirectReplaySelector* const> selectors,
                                             std::uint32_t point_count, std::span<const double> momenta) {
  if (selectors.empty()) fail_runtime("replayed flows require at least one selector");
  const DirectReplaySelector& lead = *selectors.front();
  for (const DirectReplaySelector* selector : selectors) {
    // One selector's rows serve the whole tile, so a flow with another representative would get
    // amplitudes of the wrong sector.
    if (selector->representative() != lead.representative()) {
      fail_runtime("replayed flows must share their representative sector");
    }
  }
  const std::uint64_t tile_points = std::uint64_t{point_count} * selectors.size();
  // Checked before the casts below, which also keeps the 32-bit offsets k x point_count from
  // wrapping.
  if (tile_points > 0xFFFFFFFFULL) fail_runtime("replayed flow point count overflows u32");
  const auto copies = static_cast<std::uint32_t>(selectors.size());
  // The fill checks the selectors against the plan and the total against the tile, before the run
  // starts.
  fill_direct_momenta<true, false>(runtime, selectors, copies, point_count, momenta);
  // The flows share the representative's rows and amplitude clears; the lead selector carries them.
  run_direct_plan(runtime, static_cast<std::uint32_t>(tile_points), &lead);
  // The flows share rows but not phase or multiplicity, so the rotation is done copy by copy. With
  // 128 points, the second selector rotates points 128 to 255.
  for (std::uint32_t k = 0; k < copies; ++k) {
    apply_replay_phase_for<false>(runtime, *selectors[k], k * point_count, point_count);
  }
  runtime.last_run_point_count_ = static_cast<std::uint32_t>(tile_points);
  // The output holds several flows, so no single one is recorded; the representative is common to
  // them and is kept.
  runtime.last_output_flow_.reset();
  runtime.last_output_representative_ = lead.representative();
  return runtime.output(static_cast<std::uint32_t>(tile_points));
}

// Fill and evaluation in one call, in the order the evaluation demands. It uses the profiled
// variants of both, so it adds to the runtime's profile.
DirectRecurrenceOutput evaluate_point_major(DirectRecurrenceRuntime& runtime, const DirectReplaySelector& selector,
                                            std::uint32_t point_count, std::span<const double> momenta) {
  fill_external_momenta_profiled(runtime, selector, point_count, momenta);
  return evaluate_replay_profiled(runtime, selector, point_count);
}

}  // namespace trindle
