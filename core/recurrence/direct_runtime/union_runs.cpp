// Complete-colour runs of a direct recurrence runtime: the all-flow-union source fill through the
// union source dispatcher, and contracted-colour runs.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/direct_runtime/runtime_counters.hpp"

namespace trindle {
namespace {

using direct_runtime_detail::add_elapsed;
using direct_runtime_detail::add_saturating;
using direct_runtime_detail::fail_runtime;
using direct_runtime_detail::profiled_now;

// Held in 64 bits so that lengths and products can be compared with it before they are narrowed to
// u32.
constexpr std::uint64_t kUnionU32Max = std::numeric_limits<std::uint32_t>::max();

// The resolved helicity `h` when it is retained under its own ID.
const DirectResolvedHelicity* retained_union_helicity(const DirectRecurrencePlan& plan, std::uint32_t h) {
  const std::span<const DirectResolvedHelicity> helicities = plan.resolved_helicities();
  // The bounds test comes first because the ID test reads the entry. An ID past the table and an
  // entry stored under another ID both give null, which each caller turns into its own kind of
  // error.
  if (h >= helicities.size() || helicities[h].id != h) return nullptr;
  return &helicities[h];
}

}  // namespace

// Follows each selection through the plan's tables (selection to variant, variant to source row
// and embedding range) and fails at the first link that leaves a table. Binding and checking a
// selector both pass through here, and the copy loop of run_union_source_fills later indexes the
// same chain without repeating these tests. The result is half-open: start 12 with count 4 gives
// [12, 16).
TableRange check_union_source_selections(const DirectRecurrenceRuntime& runtime, std::uint64_t start,
                                         std::uint32_t count) {
  const DirectRecurrencePlan& plan = runtime.plan();
  // Together with the slot test in the loop, this makes position k of the range stand for external
  // slot k, with no slot missing or repeated.
  if (count != plan.external_source_count()) {
    fail(ErrorKind::Integrity, "direct recurrence union helicity does not select every external source");
  }
  const std::span<const DirectResolvedSourceSelection> selections = plan.resolved_source_selections();
  std::uint64_t end = 0;
  // The sum is tested for wrap-around before it is compared, since a wrapped end would be small
  // and pass the bounds test.
  if (__builtin_add_overflow(start, std::uint64_t{count}, &end)) {
    fail(ErrorKind::Integrity, "direct recurrence union source-selection range overflows usize");
  }
  if (end > selections.size()) fail(ErrorKind::Integrity, "direct recurrence union source-selection range is out of bounds");
  const std::span<const DirectSourceDispatchVariant> variants = plan.source_dispatch_variants();
  const std::span<const DirectSourceRow> sources = plan.sources();
  const std::uint64_t embeddings = plan.source_embeddings().size();
  for (std::uint32_t k = 0; k < count; ++k) {
    const DirectResolvedSourceSelection& selection = selections[start + k];
    if (selection.slot != k) fail(ErrorKind::Integrity, "direct recurrence union source selections are not in source-slot order");
    if (selection.variant >= variants.size()) {
      fail(ErrorKind::Integrity, "direct recurrence union source selection references an absent variant");
    }
    const DirectSourceDispatchVariant& variant = variants[selection.variant];
    if (variant.source_row >= sources.size()) {
      fail(ErrorKind::Integrity, "direct recurrence union source variant references an absent row");
    }
    const DirectSourceRow& row = sources[variant.source_row];
    // The link must also hold backwards: the row that the variant names has to belong to slot k
    // and carry the template index that the variant calls its domain. Indices that are merely in
    // bounds could still pair a slot with another slot's source.
    if (row.external_slot != k || row.template_index != variant.domain) {
      fail(ErrorKind::Integrity, "direct recurrence union source selection disagrees with its variant");
    }
    std::uint64_t embedding_end = 0;
    if (__builtin_add_overflow(variant.embedding_start, std::uint64_t{variant.embedding_count}, &embedding_end)) {
      fail(ErrorKind::Integrity, "direct recurrence union source embedding range overflows usize");
    }
    // The end is exclusive, so a range may stop exactly at the table size: of 10 embeddings, start
    // 8 with count 2 passes and count 3 fails.
    if (embedding_end > embeddings) fail(ErrorKind::Integrity, "direct recurrence union source embedding range is out of bounds");
  }
  return {start, end};
}

// Looks the helicity up and validates its selection range before handing out a selector. A wrong
// strategy, a missing dispatcher or an unretained helicity is refused as a runtime error, while
// inconsistent plan tables are Integrity errors.
DirectUnionHelicitySelector bind_union_helicity_selector(const DirectRecurrenceRuntime& runtime,
                                                         std::uint32_t resolved_helicity) {
  const DirectRecurrencePlan& plan = runtime.plan();
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    fail_runtime("union helicity selectors require an all-flow-union recurrence plan");
  }
  if (!runtime.has_union_source_dispatcher()) fail_runtime("all-flow-union recurrence runtime has no source dispatcher");
  const DirectResolvedHelicity* helicity = retained_union_helicity(plan, resolved_helicity);
  if (helicity == nullptr) fail_runtime(fmt::format("resolved helicity {} is not retained", resolved_helicity));
  const TableRange range =
      check_union_source_selections(runtime, helicity->source_selection_start, helicity->source_selection_count);
  // The digest ties the selector to this plan's layout, so that check_union_helicity_selector can
  // reject it on a runtime with a different one.
  return {plan.runtime_layout_digest(), range.start, range.size(), resolved_helicity};
}

// Proves a selector again for the runtime about to use it. The helicity is looked up afresh and
// its range validated, then compared with the stored one; dispatch_union_sources reads the stored
// range, so this equality is what carries the validation over to it.
void check_union_helicity_selector(const DirectRecurrenceRuntime& runtime, const DirectUnionHelicitySelector& selector) {
  const DirectRecurrencePlan& plan = runtime.plan();
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion) {
    fail_runtime("union helicity selector requires an all-flow-union recurrence plan");
  }
  // The digest is compared before the lookup because a helicity ID has meaning only within its own
  // plan; a foreign selector is thus reported as such and not as an absent helicity.
  if (selector.plan_digest != plan.runtime_layout_digest()) {
    fail(ErrorKind::Integrity, "direct recurrence union helicity selector belongs to a different plan");
  }
  const DirectResolvedHelicity* helicity = retained_union_helicity(plan, selector.resolved_helicity);
  if (helicity == nullptr) fail(ErrorKind::Integrity, "direct recurrence union helicity selector references an absent helicity");
  const TableRange range =
      check_union_source_selections(runtime, helicity->source_selection_start, helicity->source_selection_count);
  if (range.start != selector.source_selection_start || range.size() != selector.source_selection_count) {
    fail(ErrorKind::Integrity, "direct recurrence union helicity selector ranges do not match the plan");
  }
}

namespace {

// What a union source fill checks after its momentum fill: the dispatcher and the selector's
// selection range.
void check_union_dispatch(const DirectRecurrenceRuntime& runtime, const DirectUnionHelicitySelector& selector) {
  // check_union_helicity_selector does not ask for a dispatcher, so a run without one is stopped
  // here, before dispatch_union_sources dereferences it.
  if (!runtime.has_union_source_dispatcher()) {
    fail_runtime("all-flow-union recurrence runtime has no source dispatcher");
  }
  const DirectRecurrencePlan& plan = runtime.plan();
  std::uint64_t end = 0;
  if (__builtin_add_overflow(selector.source_selection_start, selector.source_selection_count, &end)) {
    fail(ErrorKind::Integrity, "direct recurrence union source-selection range overflows usize");
  }
  if (end > plan.resolved_source_selections().size()) {
    fail(ErrorKind::Integrity, "direct recurrence union source-selection range is out of bounds");
  }
}

}  // namespace

// The dispatcher's source fill of one helicity at points [0, point_count) of the active storage,
// after the counts that cross the native call as u32 and the views are checked.
template <bool kProfiled>
void dispatch_union_sources(DirectRecurrenceRuntime& runtime, const DirectUnionHelicitySelector& selector,
                            std::uint32_t point_count) {
  const DirectRecurrencePlan& plan = runtime.plan_;
  if (runtime.parameter_real_.length() > kUnionU32Max) fail_runtime("parameter catalog exceeds u32");
  if (runtime.factor_real_.length() > kUnionU32Max) fail_runtime("factor catalog exceeds u32");
  // Without these limits the casts in the native call would silently drop high bits: 2^32 + 3 rows
  // would arrive as 3.
  if (plan.sources().size() > kUnionU32Max) fail_runtime("source row count exceeds u32");
  if (plan.source_dispatch_variants().size() > kUnionU32Max) fail_runtime("source-dispatch variant count exceeds u32");
  if (plan.source_embeddings().size() > kUnionU32Max) fail_runtime("source embedding count exceeds u32");
  if (selector.source_selection_count > kUnionU32Max) fail_runtime("source selection count exceeds u32");

  DirectArenaWorkspace& workspace = runtime.active_.workspace;
  // In a batch this is the point count of one selector, not of the whole tile.
  workspace.activate(point_count);
  const DirectWorkspaceView workspace_view = workspace.view();
  const DirectMomentumView momentum_view{runtime.active_.momentum.data(), runtime.active_.momentum.length(),
                                         runtime.momentum_form_count_, runtime.lorentz_components_,
                                         runtime.active_pitch_};
  const DirectSplitPlanes parameters = runtime.parameter_planes();
  const DirectSplitPlanes factors = runtime.factor_planes();
  validate_direct_executor_views(workspace_view, momentum_view, parameters, factors);

  const DirectUnionSourceDispatcher dispatcher = *runtime.union_source_dispatcher_;
  // The clock is read after the checks and view setup, so the profile holds the native call alone.
  // In the plain form this is a default time point that nothing reads.
  const auto called = profiled_now<kProfiled>();
  // Sources, variants and embeddings are passed whole because the entries refer to them by index
  // into the full tables. The selections pointer is already advanced to the selector's start, so
  // its first entry is the one for slot 0.
  const std::int32_t status = dispatcher.entry(
      dispatcher.context, plan.sources().data(), static_cast<std::uint32_t>(plan.sources().size()),
      plan.source_dispatch_variants().data(), static_cast<std::uint32_t>(plan.source_dispatch_variants().size()),
      plan.source_embeddings().data(), workspace_view, momentum_view, parameters, factors,
      static_cast<std::uint32_t>(plan.source_embeddings().size()),
      plan.resolved_source_selections().data() + selector.source_selection_start,
      static_cast<std::uint32_t>(selector.source_selection_count), point_count);
  if constexpr (kProfiled) add_elapsed(runtime.profile_.union_source_fill, called);
  // The elapsed time is added before this test, so a failed call still counts its time, whereas
  // the call and row counters of run_union_source_fill_for are reached only on success.
  if (status != 0) fail(ErrorKind::Evaluation, "direct recurrence union source dispatcher returned status {}", status);
}

// Runs one helicity from momenta to output. The order is fixed: the dispatcher is given the
// momenta just filled, and the plan run needs the source currents it leaves in the workspace. The
// selector is checked first so that a bad one fails before the stored momenta are overwritten.
template <bool kProfiled>
DirectRecurrenceOutput run_union_source_fill_for(DirectRecurrenceRuntime& runtime,
                                                 const DirectUnionHelicitySelector& selector,
                                                 std::uint32_t point_count, std::span<const double> momenta) {
  check_union_helicity_selector(runtime, selector);
  if constexpr (kProfiled) {
    fill_identity_momenta_profiled(runtime, point_count, momenta);
  } else {
    fill_identity_momenta(runtime, point_count, momenta);
  }
  check_union_dispatch(runtime, selector);
  dispatch_union_sources<kProfiled>(runtime, selector, point_count);
  if constexpr (kProfiled) {
    // A union fill counts in both the general and the union source counters. The schedule counter
    // waits until the plan run has returned as well.
    add_saturating(runtime.profile_.source_calls, 1);
    add_saturating(runtime.profile_.union_source_calls, 1);
    add_saturating(runtime.profile_.source_rows, selector.source_selection_count);
    add_saturating(runtime.profile_.union_source_rows, selector.source_selection_count);
    run_direct_plan_profiled(runtime, point_count);
    add_saturating(runtime.profile_.union_schedule_executions, 1);
  } else {
    run_direct_plan(runtime, point_count);
  }
  return runtime.complete_colour_output(point_count);
}

// Evaluates several helicities at the same points with one momentum fill and one plan run, by
// giving selector k the points [k * point_count, (k + 1) * point_count). Three selectors with 4
// points make a tile of 12, in which selector 2 owns points 8 to 11.
DirectRecurrenceOutput run_union_source_fills(DirectRecurrenceRuntime& runtime,
                                              std::span<const DirectUnionHelicitySelector> selectors,
                                              std::uint32_t point_count, std::span<const double> momenta) {
  if (selectors.empty()) fail_runtime("union helicities require at least one selector");
  // Widened before multiplying, so the limit is tested on the full product: 3 selectors of 2^31
  // points are refused, where a 32-bit product would wrap to 2^31.
  const std::uint64_t tile_points = std::uint64_t{point_count} * selectors.size();
  if (tile_points > kUnionU32Max) fail_runtime("union helicity point count overflows u32");
  // Every selector is checked before the shared fill, so one bad selector stops the batch before
  // any work is done.
  for (const DirectUnionHelicitySelector& selector : selectors) check_union_helicity_selector(runtime, selector);
  const auto copies = static_cast<std::uint32_t>(selectors.size());
  fill_direct_momenta<false, false>(runtime, {}, copies, point_count, momenta);
  for (const DirectUnionHelicitySelector& selector : selectors) check_union_dispatch(runtime, selector);
  // Last to first: each selector's sources are dispatched at points [0, point_count) and copied to
  // its own points before the next one overwrites them; the first selector's stay in place.
  const DirectRecurrencePlan& plan = runtime.plan_;
  const std::span<const DirectResolvedSourceSelection> selections = plan.resolved_source_selections();
  const std::span<const DirectSourceDispatchVariant> variants = plan.source_dispatch_variants();
  const std::span<const DirectSourceRow> sources = plan.sources();
  // The test compares k before decrementing it, so 3 copies visit 2, 1 and 0; a k >= 0 condition
  // would never end on an unsigned counter.
  for (std::uint32_t k = copies; k-- > 0;) {
    const DirectUnionHelicitySelector& selector = selectors[k];
    dispatch_union_sources<false>(runtime, selector, point_count);
    if (k == 0) break;
    const DirectArenaWorkspace::Planes planes = runtime.active_.workspace.planes_mut();
    const std::uint64_t pitch = runtime.active_pitch_;
    for (std::uint64_t s = 0; s < selector.source_selection_count; ++s) {
      // These lookups need no bounds tests here: check_union_source_selections has already
      // followed the same chain for every selector.
      const DirectSourceDispatchVariant& variant = variants[selections[selector.source_selection_start + s].variant];
      const std::uint64_t base = sources[variant.source_row].destination;
      // The destination is not covered by the selector checks, so it is tested here. The quotient
      // is the number of currents a plane holds: 640 doubles at pitch 64 hold 10, so base 8 with 2
      // embeddings passes and with 3 fails.
      if (base + variant.embedding_count > planes.current_real.size() / pitch) {
        fail(ErrorKind::Integrity, "direct recurrence union source current is outside the current arena");
      }
      for (std::uint64_t c = base; c < base + variant.embedding_count; ++c) {
        double* re = planes.current_real.data() + c * pitch;
        double* im = planes.current_imag.data() + c * pitch;
        // Point p of current c lies at c * pitch + p. With pitch 64, 4 points, k = 2 and c = 5,
        // doubles 320 to 323 are copied to 328 to 331. Since k is at least 1 here, source and
        // target never overlap.
        std::copy_n(re, point_count, re + std::uint64_t{k} * point_count);
        std::copy_n(im, point_count, im + std::uint64_t{k} * point_count);
      }
    }
  }
  // The plan run takes the batch as tile_points ordinary points; the helicities differ only in the
  // source currents placed at their own points.
  run_direct_plan(runtime, static_cast<std::uint32_t>(tile_points));
  return runtime.complete_colour_output(static_cast<std::uint32_t>(tile_points));
}

DirectRecurrenceOutput run_union_source_fill_unprofiled(DirectRecurrenceRuntime& runtime,
                                                        const DirectUnionHelicitySelector& selector,
                                                        std::uint32_t point_count, std::span<const double> momenta) {
  return run_union_source_fill_for<false>(runtime, selector, point_count, momenta);
}

// The shorter name is the profiled run, which updates the runtime's profile; the unprofiled twin
// takes the same steps without its counters and clock reads.
DirectRecurrenceOutput run_union_source_fill(DirectRecurrenceRuntime& runtime,
                                             const DirectUnionHelicitySelector& selector, std::uint32_t point_count,
                                             std::span<const double> momenta) {
  return run_union_source_fill_for<true>(runtime, selector, point_count, momenta);
}

// Needs no dispatcher or selector: the momentum fill is followed directly by the plan run. The
// strategy is checked first, so a wrong plan is refused before the stored momenta change.
template <bool kProfiled>
DirectRecurrenceOutput run_contracted_for(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                          std::span<const double> momenta) {
  if (runtime.plan_.strategy() != RecurrenceStrategy::ContractedColorUnion) {
    fail_runtime("contracted-color execution requires a contracted-color recurrence plan");
  }
  if constexpr (kProfiled) {
    fill_identity_momenta_profiled(runtime, point_count, momenta);
    run_direct_plan_profiled(runtime, point_count);
  } else {
    fill_identity_momenta(runtime, point_count, momenta);
    run_direct_plan(runtime, point_count);
  }
  return runtime.complete_colour_output(point_count);
}

DirectRecurrenceOutput run_direct_plan_contracted_unprofiled(DirectRecurrenceRuntime& runtime,
                                                             std::uint32_t point_count,
                                                             std::span<const double> momenta) {
  return run_contracted_for<false>(runtime, point_count, momenta);
}

DirectRecurrenceOutput run_direct_plan_contracted(DirectRecurrenceRuntime& runtime, std::uint32_t point_count,
                                                  std::span<const double> momenta) {
  return run_contracted_for<true>(runtime, point_count, momenta);
}

}  // namespace trindle
