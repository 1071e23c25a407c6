/*
 * Prepares one resolved helicity for execution, from plan rows to a runnable schedule.
 * `build_layout` checks the dispatch against the plan and collects the sizes and factors that
 * families share; `build_family` then copies the helicity's rows, merges neighbouring split
 * groups, orders contributions, resolves executors and sources, and moves everything into one
 * family object. The schedule points into the family's own row vectors, so these must not be
 * resized afterwards. `grow_workspace` replaces the workspace alone and leaves rows, bindings and
 * schedule as they are.
 */
#include "recurrence/on_the_fly/persisted_family.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "common/error.hpp"
#include "recurrence/construct/momentum_terms.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "recurrence/on_the_fly/cold_bound_sources.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kFamilyU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kFamilyInvariant = "persisted helicity family";

// Rejects inconsistent persisted data as an Integrity error; the helper below reports
// InvalidArgument instead, for a dispatch that cannot be looked up.
[[noreturn]] void fail_family(std::string_view message) {
  fail_on_the_fly_recurrence(ErrorKind::Integrity, message);
}

[[noreturn]] void fail_family_dispatch(std::string_view message) {
  fail(ErrorKind::InvalidArgument, "{}{}", kHelicityDispatchPrefix, message);
}

// Appends rows [start, start + count) of `table` to `out`, or fails with `absent`.
template <typename Row>
void append_family_rows(std::span<const Row> table, std::uint64_t start, std::uint64_t end, std::vector<Row>& out,
                        std::string_view absent) {
  // Only the end is compared with the table: the caller forms it as start plus count with an
  // overflow check, so start cannot lie beyond it. In a table of 10 rows, start 7 with count 3
  // ends at 10 and passes, while count 4 is refused.
  if (end > table.size()) fail_family(absent);
  out.insert(out.end(), table.begin() + static_cast<std::ptrdiff_t>(start),
             table.begin() + static_cast<std::ptrdiff_t>(end));
}

// Whether a row of a certified-reuse group copies a current that another row of the group writes
// (a row copying its own destination, as a copy by zero of itself does, reads no other row's).
bool copies_a_copy(std::span<const DirectContributionRow> rows) {
  // Sorted destinations let each parent be found by binary search instead of comparing each pair
  // of rows. Duplicates stay in the list because their number matters below.
  std::vector<std::uint32_t> written;
  written.reserve(rows.size());
  for (const DirectContributionRow& row : rows) written.push_back(row.destination);
  std::sort(written.begin(), written.end());
  return std::any_of(rows.begin(), rows.end(), [&](const DirectContributionRow& row) {
    const auto [first, last] = std::equal_range(written.begin(), written.end(), row.parent0);
    // The length of the range is the number of rows that write this parent, and a row copying its
    // own destination may account for one of them. With destinations 4 and 4, a row copying 4 to 4
    // finds two writers, more than its allowance of one, so another row writes there too.
    return last - first > (row.parent0 == row.destination ? 1 : 0);
  });
}

// The contribution groups' rows in execution order: rows of one selector domain together, rows
// whose evaluation key repeats (a group with an executor shares their work) first and equal keys
// adjacent; then bit 0 set on exactly the first write of each (stage, destination).
void order_family_contributions(std::vector<PersistedFamilyGroup>& groups) {
  using Key = std::array<std::uint32_t, 5>;
  // Exact factor and destination are left out of the key, so rows that differ only in these count
  // as repeats of one evaluation.
  const auto key_of = [](const DirectContributionRow& row) {
    return Key{row.selector_domain, row.parent0, row.parent1, row.momentum0, row.momentum1};
  };
  for (PersistedFamilyGroup& group : groups) {
    if (group.role != DirectExecutorRole::Contribution) continue;
    std::vector<DirectContributionRow>& rows = group.contributions;
    std::map<Key, std::uint32_t> occurrences;
    // Without an executor there is no evaluation to share, so the counts stay empty.
    // Certified-reuse rows are left out for a group with an executor as well.
    if (group.executor != kPersistedNoExecutor) {
      for (const DirectContributionRow& row : rows) {
        if ((row.flags & kDirectContributionCertifiedReuse) == 0) ++occurrences[key_of(row)];
      }
    }
    // Gives 0 to a row whose key occurs at least twice and 1 to the others, so that an ascending
    // sort puts repeats first. Keys A, B, A in one selector domain come out as A, A, B.
    const auto unique = [&](const DirectContributionRow& row) {
      if (group.executor == kPersistedNoExecutor || (row.flags & kDirectContributionCertifiedReuse) != 0) return 1;
      const auto found = occurrences.find(key_of(row));
      return found != occurrences.end() && found->second >= 2 ? 0 : 1;
    };
    // The selector domain leads, so repeats move to the front of their domain and not of the whole
    // group. Exact factor, destination and flags only break ties between equal keys. The overwrite
    // bit is masked out because it is assigned anew after sorting and must not influence the
    // order.
    const auto order = [&](const DirectContributionRow& row) {
      return std::make_tuple(row.selector_domain, unique(row), row.parent0, row.parent1, row.momentum0, row.momentum1,
                             row.exact_factor, row.destination, row.flags & ~kDirectContributionOverwrite);
    };
    // Certified-reuse rows copy their sources as they stand when each row runs, in the plan's
    // order; a group where one copies what another writes keeps that order.
    if (group.executor == kPersistedNoExecutor && copies_a_copy(rows)) continue;
    // A stable sort keeps the plan's order between rows that agree in all the compared fields.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const DirectContributionRow& a, const DirectContributionRow& b) { return order(a) < order(b); });
  }
  // One set serves all groups, since several groups of a stage can write the same destination.
  // This pass has to follow the sorting, because the first write depends on the final row order.
  // If two rows of stage 3 and one of stage 4 write destination 8, the first row of stage 3 and
  // the row of stage 4 get the bit.
  std::set<std::pair<std::uint32_t, std::uint32_t>> written;
  for (PersistedFamilyGroup& group : groups) {
    if (group.role != DirectExecutorRole::Contribution) continue;
    for (DirectContributionRow& row : group.contributions) {
      // Cleared first because a bit copied from the plan reflects the plan's order, which the sort
      // may have changed.
      row.flags &= ~kDirectContributionOverwrite;
      if (written.emplace(group.stage, row.destination).second) row.flags |= kDirectContributionOverwrite;
    }
  }
}

// Source has no storage here: source groups are refused while the family's rows are gathered, so
// reaching the default is a broken invariant and not bad input.
PersistedRowStorage family_storage(DirectExecutorRole role) {
  switch (role) {
    case DirectExecutorRole::Contribution: return PersistedRowStorage::contribution;
    case DirectExecutorRole::Finalization: return PersistedRowStorage::finalization;
    case DirectExecutorRole::Closure: return PersistedRowStorage::closure;
    default: fail_invariant(kFamilyInvariant);
  }
}

PersistedHandleKind family_handle_kind(PersistedRowStorage storage) {
  switch (storage) {
    case PersistedRowStorage::contribution: return PersistedHandleKind::contribution;
    case PersistedRowStorage::finalization: return PersistedHandleKind::finalization;
    case PersistedRowStorage::closure: return PersistedHandleKind::closure;
  }
  // Reached only by a storage value outside the three enumerators.
  fail_invariant(kFamilyInvariant);
}

// The group as its schedule holds it, pointing into the group's rows.
PersistedRowGroup family_schedule_group(const PersistedFamilyGroup& group) {
  // The row pointer is borrowed from the group's vector. It survives a move of that vector but not
  // a reallocation, so the group must be complete before this is called.
  PersistedRowGroup out;
  out.stage = group.stage;
  out.group.role = static_cast<std::uint16_t>(group.role);
  out.group.storage = family_storage(group.role);
  out.group.executor = group.executor;
  out.group.row_count = group.row_count();
  switch (out.group.storage) {
    case PersistedRowStorage::contribution: out.group.rows = group.contributions.data(); break;
    case PersistedRowStorage::finalization: out.group.rows = group.finalizations.data(); break;
    case PersistedRowStorage::closure: out.group.rows = group.closures.data(); break;
  }
  return out;
}

}  // namespace

std::span<const std::uint32_t> helicity_dispatch_group_ids(const RecurrenceHelicityDispatch& dispatch,
                                                           std::uint32_t resolved_helicity) {
  // The table is addressed by helicity ID, and the entry must repeat that ID: position 3 has to
  // hold helicity 3.
  if (resolved_helicity >= dispatch.dispatches.size() ||
      dispatch.dispatches[resolved_helicity].helicity_id != resolved_helicity) {
    fail(ErrorKind::InvalidArgument, "{}resolved helicity {} is absent", kHelicityDispatchPrefix, resolved_helicity);
  }
  const ResolvedHelicityDispatch& entry = dispatch.dispatches[resolved_helicity];
  std::uint64_t end = 0;
  // Added with an overflow check before the bounds test, since a wrapped end could look as if it
  // were in range.
  if (!checked_add(entry.group_start, entry.group_count, end)) {
    fail_family_dispatch("dispatch group-ID range overflows usize");
  }
  if (end > dispatch.group_ids.size()) fail_family_dispatch("dispatch group-ID range is out of bounds");
  // A view into the dispatch, not a copy, so the dispatch must stay alive and unchanged while it
  // is used. A group count of zero gives an empty view.
  return std::span<const std::uint32_t>(dispatch.group_ids).subspan(entry.group_start, entry.group_count);
}

PersistedCurrentIndex PersistedCurrentIndex::build(std::span<const DirectCurrentRow> currents) {
  // Three lookups over the same rows: the live index serves parents, the stage and base map serves
  // destinations and finalizations, and the source-row map serves source selections.
  PersistedCurrentIndex index{{}, {}, DirectLiveCurrentIndex(currents)};
  // The maps store 32-bit positions and the loop counter is 32-bit as well; with more rows it
  // would wrap and the loop would not end.
  TRINDLE_INVARIANT(currents.size() <= kFamilyU32Max, kFamilyInvariant);
  for (std::uint32_t i = 0; i < currents.size(); ++i) {
    const DirectCurrentRow& current = currents[i];
    // Only the pair has to be unique: base 16 may appear in stage 2 and again in stage 3, but not
    // twice in stage 2.
    if (!index.by_stage_base.emplace(std::make_pair(std::uint32_t{current.stage}, current.component_base), i).second) {
      fail_family("persisted plan repeats a current component base within one stage");
    }
    // Currents without a source carry the absent marker and are skipped; entered in the map, they
    // would collide with each other.
    if (current.source_row != kDirectRowAbsent && !index.by_source_row.emplace(current.source_row, i).second) {
      fail_family("persisted plan repeats a source-row current binding");
    }
  }
  return index;
}

std::uint32_t resolve_live_current(const PersistedCurrentIndex& index, std::span<const DirectCurrentRow> currents,
                                   std::uint32_t stage, std::uint32_t component_base, std::string_view label) {
  const std::uint32_t current = index.live.find(stage, component_base);
  if (current == DirectLiveCurrentIndex::kMissing) {
    // The second lookup only picks the message: it tells a component base with no current to offer
    // from one whose current is not live at this stage.
    if (index.live.nearest(stage, component_base) == DirectLiveCurrentIndex::kMissing) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: persisted {} references a missing current component base",
           label);
    }
    fail(ErrorKind::Integrity, "on-the-fly recurrence: persisted {} references no current live at its stage", label);
  }
  TRINDLE_INVARIANT(current < currents.size(), kFamilyInvariant);
  // The active sets identify currents by position, so a current's semantic ID has to equal its
  // position in the plan.
  if (currents[current].semantic_id != current) fail_family("persisted current index has a noncanonical semantic ID");
  return current;
}

std::uint32_t resolve_defined_current(const PersistedCurrentIndex& index, std::uint32_t stage,
                                      std::uint32_t component_base, std::string_view label) {
  // Needs an exact match of stage and base: a row may write or finalize only a current defined at
  // its own stage, and one that is merely live there does not count.
  const auto found = index.by_stage_base.find({stage, component_base});
  if (found == index.by_stage_base.end()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: persisted {} references no current defined at its stage",
         label);
  }
  return found->second;
}

std::uint32_t sum_active_current_components(const std::set<std::uint32_t>& active,
                                            std::span<const DirectCurrentRow> currents) {
  // Summed in 64 bits and compared with the limit after each addition, so the final narrowing
  // loses nothing. The set holds a current once, so two active currents of 4 and 2 components give
  // 6 however many rows use them.
  std::uint64_t sum = 0;
  for (const std::uint32_t i : active) {
    TRINDLE_INVARIANT(i < currents.size(), kFamilyInvariant);
    sum += currents[i].component_count;
    if (sum > kFamilyU32Max) fail_family("persisted active current component count exceeds u32");
  }
  return static_cast<std::uint32_t>(sum);
}

void add_persisted_group_currents(const PersistedCurrentIndex& index, std::span<const DirectCurrentRow> currents,
                                  const PersistedFamilyGroup& group, std::set<std::uint32_t>& active) {
  const std::uint32_t s = group.stage;
  // The second parent is optional and is skipped when it carries the absent marker; the first is
  // resolved for each row.
  const auto add_live = [&](std::uint32_t parent0, std::uint32_t parent1, std::string_view label) {
    active.insert(resolve_live_current(index, currents, s, parent0, label));
    if (parent1 != kDirectRowAbsent) active.insert(resolve_live_current(index, currents, s, parent1, label));
  };
  // A group has rows only in the vector of its role, so two of these three loops do nothing. Since
  // the results go into a set, the order of the loops does not affect the outcome.
  for (const DirectFinalizationRow& row : group.finalizations) {
    active.insert(resolve_defined_current(index, s, row.component_base, "finalization row"));
  }
  for (const DirectContributionRow& row : group.contributions) {
    add_live(row.parent0, row.parent1, "contribution parent");
    active.insert(resolve_defined_current(index, s, row.destination, "contribution destination"));
  }
  for (const DirectClosureRow& row : group.closures) add_live(row.parent0, row.parent1, "closure parent");
}

std::uint64_t PersistedFamilyGroup::row_count() const noexcept {
  switch (role) {
    case DirectExecutorRole::Finalization: return finalizations.size();
    case DirectExecutorRole::Closure: return closures.size();
    // Serves contribution groups, the remaining role that a built family contains.
    default: return contributions.size();
  }
}

PersistedFamilyRows PersistedFamilyRows::build(const DirectRecurrencePlan& plan,
                                               const RecurrenceHelicityDispatch& dispatch,
                                               std::uint32_t resolved_helicity) {
  PersistedFamilyRows family;
  std::vector<PersistedFamilyGroup>& groups = family.groups;
  // The IDs are followed in dispatch order, which becomes the order of the family's groups and
  // later of its schedule.
  for (const std::uint32_t id : helicity_dispatch_group_ids(dispatch, resolved_helicity)) {
    if (id >= dispatch.split_row_groups.size()) fail_family("persisted helicity group ID is out of bounds");
    const SplitRowGroup& split = dispatch.split_row_groups[id];
    // Only neighbours with equal stage, role and executor are merged, so execution order is kept:
    // splits keyed A, A, B, A give three groups and not two.
    if (groups.empty() || groups.back().stage != split.stage || groups.back().role != split.role ||
        groups.back().executor != split.executor) {
      // Testing this when a group is opened is enough, as a later split joins only a group whose
      // role equals its own.
      if (split.role == DirectExecutorRole::Source) fail_family("persisted helicity dispatch contains a static source group");
      TRINDLE_INVARIANT(split.role <= DirectExecutorRole::Closure, kFamilyInvariant);
      PersistedFamilyGroup group;
      group.role = split.role;
      group.stage = split.stage;
      group.executor = split.executor;
      groups.push_back(std::move(group));
    }
    PersistedFamilyGroup& group = groups.back();
    std::uint64_t end = 0;
    // The end is formed here for all three tables, and each append then compares it with the size
    // of its own table.
    if (!checked_add(split.row_start, split.row_count, end)) fail_family("persisted family row range overflows usize");
    switch (split.role) {
      case DirectExecutorRole::Contribution:
        append_family_rows(plan.contributions(), split.row_start, end, group.contributions,
                           "persisted family contribution range is absent");
        break;
      case DirectExecutorRole::Finalization:
        append_family_rows(plan.finalizations(), split.row_start, end, group.finalizations,
                           "persisted family finalization range is absent");
        break;
      default:
        append_family_rows(plan.closures(), split.row_start, end, group.closures,
                           "persisted family closure range is absent");
        break;
    }
  }
  // Has to wait until the merging is done, because repeated keys and first writes are judged over
  // whole groups and not over single splits.
  order_family_contributions(groups);

  const std::span<const DirectResolvedHelicity> helicities = plan.resolved_helicities();
  // The plan's helicity table follows the same rule as the dispatch table: the entry at a position
  // must carry that position as its ID.
  if (resolved_helicity >= helicities.size() || helicities[resolved_helicity].id != resolved_helicity) {
    fail_family("persisted resolved helicity is absent from its plan");
  }
  const DirectResolvedHelicity& helicity = helicities[resolved_helicity];
  std::uint64_t selection_end = 0;
  if (!checked_add(helicity.source_selection_start, helicity.source_selection_count, selection_end)) {
    fail_family("persisted source-selection range overflows usize");
  }
  const std::span<const DirectResolvedSourceSelection> selections = plan.resolved_source_selections();
  if (selection_end > selections.size()) fail_family("persisted source-selection range is out of bounds");
  if (helicity.source_selection_count == 0) fail_family("persisted resolved helicity has no source selections");
  // The family keeps its own copy of the selections; the source evaluator is later built from this
  // copy.
  family.source_selections.assign(selections.begin() + static_cast<std::ptrdiff_t>(helicity.source_selection_start),
                                  selections.begin() + static_cast<std::ptrdiff_t>(selection_end));

  const std::span<const DirectCurrentRow> currents = plan.currents();
  const PersistedCurrentIndex index = PersistedCurrentIndex::build(currents);
  // Holds positions of currents, first those filled by sources and then those the row groups
  // touch. A current reached by several paths is counted once.
  std::set<std::uint32_t> active;
  // Each selection is followed from variant to source row to current, and each link is checked
  // before the next one is read.
  for (const DirectResolvedSourceSelection& selection : family.source_selections) {
    if (selection.variant >= plan.source_dispatch_variants().size()) {
      fail_family("persisted source selection has no dispatch variant");
    }
    const DirectSourceDispatchVariant& variant = plan.source_dispatch_variants()[selection.variant];
    if (variant.source_row >= plan.sources().size()) fail_family("persisted source dispatch has no source row");
    const auto bound = index.by_source_row.find(variant.source_row);
    if (bound == index.by_source_row.end()) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: persisted {} has no semantic source current", "source row");
    }
    // The address the source writes to must be the base of the current bound to it; otherwise the
    // active set would name a different place from the one that gets filled.
    if (currents[bound->second].component_base != plan.sources()[variant.source_row].destination) {
      fail_family("persisted source row differs from its semantic current binding");
    }
    active.insert(bound->second);
  }
  // Reads the groups in their final form, after merging, but the result does not depend on the
  // order of rows.
  for (const PersistedFamilyGroup& group : groups) add_persisted_group_currents(index, currents, group, active);
  if (active.size() > kFamilyU32Max) fail_family("persisted active current count exceeds u32");
  family.active_current_count = static_cast<std::uint32_t>(active.size());
  family.active_component_count = sum_active_current_components(active, currents);
  return family;
}

// Sources run through their own evaluator and not through the schedule, which holds no source
// group. The views supply the workspace, momenta and parameters for the given number of points.
void DirectPersistedHelicityFamily::evaluate_sources(const PersistedExecutorViews& views, std::uint32_t points) {
  sources_.evaluate(views.workspace, views.momenta, views.parameters, points);
}

// The catalog is required, while the source binding may be null, which rules out the single-point
// workspace. Shared ownership keeps both alive for as long as the builder exists.
DirectPersistedHelicityFamilyBuilder::DirectPersistedHelicityFamilyBuilder(
    std::shared_ptr<const PreparedDirectArenaCatalog> catalog,
    std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding)
    : catalog_(std::move(catalog)), source_binding_(std::move(source_binding)) {
  TRINDLE_INVARIANT(catalog_ != nullptr, "DirectPersistedHelicityFamilyBuilder");
}

PersistedHelicityLayout DirectPersistedHelicityFamilyBuilder::build_layout(const DirectRecurrencePlan& plan,
                                                                           const RecurrenceHelicityDispatch& dispatch) {
  // Runs before the layout takes anything from the plan, so a dispatch that does not agree with
  // the plan is refused first.
  check_helicity_dispatch_against_plan(dispatch, plan);
  PersistedHelicityLayout layout;
  const std::span<const DirectMomentumTerm> terms = plan.momentum_terms();
  layout.momentum_forms.reserve(plan.momentum_forms().size());
  for (const DirectMomentumForm& form : plan.momentum_forms()) {
    std::uint64_t end = 0;
    if (!checked_add(form.term_start, form.term_count, end)) fail_family("persisted momentum-form range overflows usize");
    // The loop below reads terms from start up to, but not including, the end: start 5 with count
    // 3 reads 5, 6 and 7 and needs at least 8 terms.
    if (end > terms.size()) fail_family("persisted momentum-form term range is out of bounds");
    std::vector<RecurrenceMomentumTerm> copied;
    copied.reserve(form.term_count);
    for (std::uint64_t t = form.term_start; t < end; ++t) copied.push_back({terms[t].source, terms[t].coefficient});
    // Validation works on the recurrence's own term type, hence the conversion there and back. The
    // layout keeps the list that validation returns, not the plan's range.
    const std::vector<RecurrenceMomentumTerm> valid = validate_momentum_terms(std::move(copied));
    std::vector<DirectMomentumTerm>& out = layout.momentum_forms.emplace_back();
    out.reserve(valid.size());
    for (const RecurrenceMomentumTerm& term : valid) out.push_back({term.source, term.coefficient});
  }
  if (plan.resolved_helicities().size() > kFamilyU32Max) fail_family("persisted resolved-helicity count exceeds u32");
  layout.resolved_helicity_count = static_cast<std::uint32_t>(plan.resolved_helicities().size());
  layout.momentum_form_count = layout.momentum_forms.size();
  layout.exact_factors.assign(plan.exact_factors().begin(), plan.exact_factors().end());
  layout.exact_factor_count = layout.exact_factors.size();
  layout.external_source_count = plan.external_source_count();
  layout.parameter_count = plan.parameter_value_count();
  layout.current_arena_components = plan.current_arena_components();
  layout.amplitude_destination_count = plan.amplitude_destination_count();
  layout.lorentz_components = 4;
  layout.plan_digest = plan.runtime_layout_digest();
  // The layout only points at the caller's dispatch, so the dispatch must outlive the layout.
  layout.dispatch = &dispatch;
  return layout;
}

std::unique_ptr<PersistedHelicityFamily> DirectPersistedHelicityFamilyBuilder::build_family(
    const PersistedHelicityLayout& layout, const DirectRecurrencePlan& plan, const RecurrenceHelicityDispatch& dispatch,
    std::uint32_t resolved_helicity, std::uint32_t points) {
  // Comes first because the executor binding, the source inputs and the schedule are all derived
  // from these rows.
  PersistedFamilyRows rows = PersistedFamilyRows::build(plan, dispatch, resolved_helicity);

  // The rows' storage moves with `rows` into the family, so the pointers taken here stay valid.
  const PersistedBindingContext context{*catalog_, source_binding_.get()};
  std::vector<PersistedRowGroup> row_groups;
  std::vector<std::optional<ResolvedPersistedExecutor>> resolved;
  row_groups.reserve(rows.groups.size());
  resolved.reserve(rows.groups.size());
  // Stays true only with a source binding and with bit 0 set in the flags of each resolved
  // executor; a certified-reuse group without executor has no say. Flags 1, none and 3 keep it
  // true, while a single 2 turns it off.
  bool single_point = source_binding_ != nullptr;
  for (const PersistedFamilyGroup& group : rows.groups) {
    row_groups.push_back(family_schedule_group(group));
    // Both lists grow by one entry per group, so index g means the same group in each; the binding
    // and the schedule loop below rely on this.
    resolved.push_back(resolve_persisted_group_executor(context, row_groups.back()));
    if (resolved.back() && (resolved.back()->flags & 1U) == 0) single_point = false;
  }
  // Created only after the loop, because the choice of layout needs the verdict of all the
  // executors.
  std::unique_ptr<DirectPersistedHelicityWorkspace> workspace =
      DirectPersistedHelicityWorkspace::for_layout(layout, points, single_point);
  const PersistedFamilyShape shape{plan.currents(), layout.current_arena_components, layout.parameter_count};
  PersistedFamilyBackend backend = bind_persisted_family_backend(shape, layout, row_groups, resolved);
  // Tested before the cast in the source inputs, so the number of forms reaches the evaluator
  // unshortened.
  if (layout.momentum_forms.size() > kFamilyU32Max) fail_family("persisted momentum-form count exceeds u32");
  const ColdBoundUnionSourceInputs inputs{plan.sources(),
                                         plan.source_dispatch_variants(),
                                         plan.source_embeddings(),
                                         plan.exact_factors(),
                                         rows.source_selections,
                                         layout.current_arena_components,
                                         static_cast<std::uint32_t>(layout.momentum_forms.size()),
                                         layout.parameter_count};
  // Built while `rows` is still whole: the inputs take the source selections from it, and the next
  // statement moves it into the family.
  ColdBoundUnionSourceEvaluator sources = build_cold_bound_union_sources(source_binding_.get(), inputs);

  std::unique_ptr<DirectPersistedHelicityFamily> family(
      new DirectPersistedHelicityFamily(std::move(rows), std::move(sources)));
  family->workspace_ = std::move(workspace);
  family->resolved_helicity_ = resolved_helicity;
  family->single_point_ = single_point;
  PersistedHelicitySchedule& schedule = family->schedule_;
  // Read through the family, because the local `rows` has been moved from by now.
  schedule.source_selection_count = family->rows_.source_selections.size();
  schedule.row_groups.reserve(row_groups.size());
  schedule.executors.reserve(row_groups.size());
  // The row groups and executors of the schedule are parallel lists. A group without resolved
  // executor still gets a default entry, so that later groups keep their positions.
  for (std::size_t g = 0; g < row_groups.size(); ++g) {
    schedule.row_groups.push_back(row_groups[g].group);
    PersistedResolvedExecutor executor;
    if (resolved[g]) {
      executor = {family_handle_kind(row_groups[g].group.storage), resolved[g]->loaded.context,
                  resolved[g]->loaded.entry};
    }
    schedule.executors.push_back(executor);
  }
  // Takes over, for each row group, what it does in a one-point tile, as a kind and an index.
  schedule.fusion.reserve(backend.interaction.dispatch.size());
  for (const DirectRowGroupDispatch& entry : backend.interaction.dispatch) {
    schedule.fusion.push_back({entry.kind, entry.index});
  }
  // The stages and the fanout program are moved, not copied, so from here on they belong to the
  // schedule. The backend stored in the family keeps the bound records and the dispatch entries.
  schedule.interaction_stages = std::move(backend.interaction.stages);
  schedule.singleton_fanout = std::move(backend.singleton_fanout);
  family->backend_ = std::move(backend);
  return family;
}

void DirectPersistedHelicityFamilyBuilder::grow_workspace(PersistedHelicityFamily& family,
                                                          const PersistedHelicityLayout& layout, std::uint32_t points) {
  // Accepts only families of the type this builder makes; for another type the cast gives null and
  // the invariant fails.
  auto* direct = dynamic_cast<DirectPersistedHelicityFamily*>(&family);
  TRINDLE_INVARIANT(direct != nullptr, "DirectPersistedHelicityFamilyBuilder::grow_workspace");
  // Uses the single-point choice stored at build time, since the executors were bound under it.
  // The new workspace is complete before the assignment releases the old one, whose contents are
  // not carried over here, and pointers into the old one become invalid.
  direct->workspace_ = DirectPersistedHelicityWorkspace::for_layout(layout, points, direct->single_point_);
}

}  // namespace trindle
