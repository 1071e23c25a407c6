/*
 * Turns the merged currents and closures of a query family into one record of tables and scheduled
 * row groups. build_family_union places the currents by ID and lays out their components, which
 * fixes a base and a stage for each. It then resolves the operations against the catalog, interns
 * forms and factors, and files the rows by family digest and executor, and by stage for all but
 * sources. The rows are grouped, the schedule validated and the group counts compared with the
 * census before the record is filled. The comparators order union currents and contributions,
 * including searches by a probe that brings its own colour state.
 */
#include "recurrence/on_the_fly/query_family_union.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"

namespace trindle {
namespace query_family_union_rules {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void inconsistent(std::string_view text) { fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", text); }
[[noreturn]] void too_large(std::string_view text) {
  fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {}", text);
}

// Lists element by element, a proper prefix first.
template <typename T, typename Compare>
std::strong_ordering list_order(std::span<const T> a, std::span<const T> b, Compare compare) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare);
}

std::strong_ordering term_order(const RecurrenceMomentumTerm& a, const RecurrenceMomentumTerm& b) {
  if (const auto c = a.source <=> b.source; c != 0) return c;
  return a.coefficient <=> b.coefficient;
}

std::strong_ordering variant_order(const RecurrenceRuntimeVariant& a, const RecurrenceRuntimeVariant& b) {
  // The crossing factor is compared through its own function, the other fields as one tuple. A
  // field missing from the tuple would make different variants equal, and with them the keys that
  // hold them.
  if (const auto c = ExactComplexRational::cmp(a.crossing_factor, b.crossing_factor); c != 0) return c;
  return std::tie(a.source_state_key, a.variant_id, a.source_template, a.state, a.crossed_state,
                  a.crossed_spin_state) <=>
         std::tie(b.source_state_key, b.variant_id, b.source_template, b.state, b.crossed_state, b.crossed_spin_state);
}

std::strong_ordering binding_order(const SourceBinding& a, const SourceBinding& b) {
  // Bindings of different kinds are ordered by alternative index alone. Past this line both hold
  // the same alternative, which the std::get calls rely on.
  if (a.index() != b.index()) return a.index() <=> b.index();
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&a)) {
    return fixed->source_template <=> std::get<FixedSourceTemplate>(b).source_template;
  }
  if (const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&a)) {
    const auto& other = std::get<RuntimeSourceDispatchDomain>(b);
    if (const auto c = domain->domain_id <=> other.domain_id; c != 0) return c;
    const auto templates =
        list_order<std::uint32_t>(domain->source_templates, other.source_templates, std::compare_three_way{});
    if (templates != 0) return templates;
    return list_order<RecurrenceRuntimeVariant>(domain->variants, other.variants, variant_order);
  }
  // Reached for an alternative other than the two above: two such bindings count as equal, having
  // passed the index test.
  return std::strong_ordering::equal;
}

std::strong_ordering ancestry_order(const HelicityAncestry& a, const HelicityAncestry& b) {
  if (const auto c = static_cast<std::uint32_t>(a.layout) <=> static_cast<std::uint32_t>(b.layout); c != 0) return c;
  if (const auto c = a.spin_state <=> b.spin_state; c != 0) return c;
  return list_order<RecurrenceSourceState>(a.pairs, b.pairs, std::compare_three_way{});
}

// The identity digest, the composite flag, the current-state template and the colour state first,
// then the remaining fields; equal exactly when the keys are.
// The order of two keys with the colour states `a_color` and `b_color` in place of their own.
std::strong_ordering recurrence_key_order(const RecurrenceKey& a, std::uint32_t a_color, const RecurrenceKey& b,
                                          std::uint32_t b_color) {
  const auto u32s = std::compare_three_way{};
  // Fixed-size fields come before the lists, so keys that differ there are told apart without
  // walking a list. Each comparison must stay part of the chain, or keys that differ only in that
  // field would share one union current.
  if (const auto c = a.context_digest() <=> b.context_digest(); c != 0) return c;
  if (const auto c = a.is_composite() <=> b.is_composite(); c != 0) return c;
  if (const auto c = a.current_state_template() <=> b.current_state_template(); c != 0) return c;
  // The colours come from the arguments and not from the keys, so a probe can stand for a key with
  // another colour state without building it.
  if (const auto c = a_color <=> b_color; c != 0) return c;
  if (const auto c = list_order<std::uint32_t>(a.support_source_slots(), b.support_source_slots(), u32s); c != 0) {
    return c;
  }
  if (const auto c = list_order<RecurrenceMomentumTerm>(a.momentum_terms(), b.momentum_terms(), term_order); c != 0) {
    return c;
  }
  if (const auto c = ancestry_order(a.helicity_ancestry(), b.helicity_ancestry()); c != 0) return c;
  if (const auto c = list_order<std::uint32_t>(a.flavour_flow(), b.flavour_flow(), u32s); c != 0) return c;
  if (const auto c = a.quantum_number_flow() <=> b.quantum_number_flow(); c != 0) return c;
  if (const auto c = list_order<std::uint32_t>(a.coupling_orders(), b.coupling_orders(), u32s); c != 0) return c;
  if (const auto c = binding_order(a.source_binding(), b.source_binding()); c != 0) return c;
  return a.template_tag() <=> b.template_tag();
}

std::strong_ordering recurrence_key_order(const RecurrenceKey& a, const RecurrenceKey& b) {
  return recurrence_key_order(a, a.color_state(), b, b.color_state());
}

// The rows of the family filed by group, with the family's tables.
struct FamilyRowBuilder {
  const PreparedDirectTemplateMapping& catalog;
  QueryFamilyMomentumForms forms;
  ExactFactorTable factors;
  ExactFactorBlockIndex blocks;
  FamilyRowMaps rows;
};

// A union current in ID order: its family digest, support size and definition.
struct DenseCurrent {
  Sha256Digest family_digest{};
  std::size_t support_size = 0;
  UnionCurrentDefinition definition;
};

std::vector<std::optional<DenseCurrent>> dense_currents(UnionCurrentTable table) {
  const std::size_t n = table.size();
  // Placed by entry ID and not by map order: the table is sorted by key, while rows and closures
  // refer to currents by ID.
  std::vector<std::optional<DenseCurrent>> slots(n);
  while (!table.empty()) {
    // Taking out one node at a time allows the definition to be moved and the key to be freed
    // before the next entry is handled.
    auto node = table.extract(table.begin());
    UnionCurrentEntry& entry = node.mapped();
    if (!entry.definition) inconsistent("query-family union current has no semantic definition");
    if (entry.id >= n) inconsistent("query-family union current ID is out of bounds");
    std::optional<DenseCurrent>& slot = slots[entry.id];
    // n entries with distinct IDs below n fill each slot once. Of two currents, IDs 0 and 2 fail
    // as out of bounds, and IDs 0 and 0 fail here.
    if (slot) inconsistent("query-family union current ID repeats a definition");
    // Digest and support size are read from the key before the node goes out of scope; the support
    // size later gives the stage.
    slot = DenseCurrent{node.key().family_digest, node.key().key.support_source_slots().size(),
                        std::move(*entry.definition)};
  }
  for (const auto& slot : slots) {
    if (!slot) inconsistent("query-family union current IDs are not dense zero-based");
  }
  return slots;
}

template <typename Vector>
void reserve_shape(Vector& values, std::size_t n, std::string_view message) {
  const std::string_view reason = allocation_failure([&] { values.reserve(n); });
  if (!reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} allocation failed: {}", message, reason);
  }
}

}  // namespace query_family_union_rules

bool is_union_current(const UnionCurrentProbe& probe, const UnionCurrentKey& key) noexcept {
  // Uses the same ordering as the comparator, so a probe matches exactly when neither it nor the
  // key sorts before the other.
  return probe.family_digest == key.family_digest &&
         query_family_union_rules::recurrence_key_order(probe.key, probe.color_state, key.key, key.key.color_state()) ==
             0;
}

bool UnionCurrentKeyLess::operator()(const UnionCurrentKey& a, const UnionCurrentKey& b) const noexcept {
  if (const auto c = a.family_digest <=> b.family_digest; c != 0) return c < 0;
  return query_family_union_rules::recurrence_key_order(a.key, b.key) < 0;
}

// Lets a table sorted by UnionCurrentKey be searched with a probe. It must rank a probe just as
// the first overload ranks the key it stands for, or a search would miss entries that are there.
bool UnionCurrentKeyLess::operator()(const UnionCurrentProbe& a, const UnionCurrentKey& b) const noexcept {
  if (const auto c = a.family_digest <=> b.family_digest; c != 0) return c < 0;
  return query_family_union_rules::recurrence_key_order(a.key, a.color_state, b.key, b.key.color_state()) < 0;
}

// The same comparison with the sides exchanged, needed because an ordered search asks in both
// directions.
bool UnionCurrentKeyLess::operator()(const UnionCurrentKey& a, const UnionCurrentProbe& b) const noexcept {
  if (const auto c = a.family_digest <=> b.family_digest; c != 0) return c < 0;
  return query_family_union_rules::recurrence_key_order(a.key, a.key.color_state(), b.key, b.color_state) < 0;
}

bool UnionContributionDefinitionLess::operator()(const UnionContributionDefinition& a,
                                                 const UnionContributionDefinition& b) const noexcept {
  // Definitions that agree in factor, identity, selector domain and operation key are equivalent
  // in an ordered container; a difference in the factor alone keeps them apart.
  if (const auto c = ExactComplexRational::cmp(a.factor, b.factor); c != 0) return c < 0;
  if (const auto c = a.identity <=> b.identity; c != 0) return c < 0;
  if (a.selector_domain != b.selector_domain) return a.selector_domain < b.selector_domain;
  return prepared_operation_key_order(a.key, b.key) < 0;
}

DenseQueryFamilyRecord build_family_union(const PreparedDirectTemplateMapping& catalog, const QueryFamilyCensus& census,
                                          const SourceFrameWorkspaceShape& shape, UnionCurrentTable table,
                                          std::vector<UnionClosure> closures) {
  using namespace query_family_union_rules;

  // Dense currents.
  std::vector<std::optional<DenseCurrent>> currents = dense_currents(std::move(table));
  const std::size_t n = currents.size();

  // Shape.
  std::vector<std::uint32_t> bases;
  // Base, count and stage are kept apart from the definitions, which are dropped one by one while
  // other currents and the closures still need these values.
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> stages;
  if (n > 0) {
    reserve_shape(bases, n, "query-family component-base");
    reserve_shape(counts, n, "query-family component-count");
    reserve_shape(stages, n, "query-family stage");
  }
  std::uint64_t total = 0;
  for (const std::optional<DenseCurrent>& current : currents) {
    const std::uint32_t count = current->definition.component_count;
    // The sum of all earlier counts, so component ranges are adjacent and do not overlap: counts
    // 4, 1, 4 give bases 0, 4, 5. The cast loses nothing because the previous round checked the
    // total.
    bases.push_back(static_cast<std::uint32_t>(total));
    counts.push_back(count);
    if (total + count > kU32Max) too_large("query-family current component count exceeds u32");
    // Comes before the subtraction of 1, which would wrap around for an empty support.
    if (current->support_size == 0) inconsistent("query-family current has empty source support");
    if (current->support_size - 1 > kU32Max) too_large("query-family current stage exceeds u32");
    // A current supported by k source slots belongs to stage k - 1, so one slot gives stage 0 and
    // three give stage 2.
    stages.push_back(static_cast<std::uint32_t>(current->support_size - 1));
    total += count;
  }
  // The census states the expected size; a difference means that the currents handed in are not
  // the ones it counted.
  if (total != census.union_current_component_count) {
    inconsistent("query-family materialized current shape differs from its census");
  }

  FamilyRowBuilder builder{catalog, {}, {}, {}, {}};
  // IDs are given in order of first use, so the order of the form_id and factor_id calls below
  // decides the numbering of both tables. Moving a call can change the record even if its rows
  // mean the same.
  const auto form_id = [&](std::span<const RecurrenceMomentumTerm> form) {
    return intern_momentum_form(builder.forms, form);
  };
  const auto factor_id = [&](const ExactComplexRational& value) {
    return intern_family_exact_factor(builder.factors, value);
  };

  // Current rows.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = on_the_fly_u32(i, "query-family current ID");
    const DenseCurrent& current = *currents[i];
    const UnionCurrentDefinition& definition = current.definition;
    const std::uint32_t stage = stages[i];
    if (definition.source_key) {
      // Source groups are made with stage 0 and come before all others, so a source with wider
      // support has no place in the schedule.
      if (stage != 0) inconsistent("query-family source current is not in support stage zero");
      const ResolvedPreparedOperation resolved = resolve_prepared_operation(catalog, *definition.source_key);
      // A source row has no field for a parent order, so a permutation would be lost.
      if (!resolved.parent_order.is_identity()) inconsistent("query-family source executor has a parent permutation");
      const std::uint32_t form = form_id(definition.source_momentum_form);
      const std::uint32_t factor = factor_id(definition.source_factor);
      // The bucket is created on first use and filled in current ID order; sorting is left to
      // build_family_row_groups.
      builder.rows.sources[{current.family_digest, resolved.executor}].push_back(
          {{definition.source_slot, bases[i], form, definition.source_template, definition.source_spin_state, factor,
            definition.source_selector_domain},
           current.family_digest,
           0,
           resolved.executor,
           *definition.source_key});
    }
    for (const UnionContributionDefinition& contribution : definition.contributions) {
      const std::span<const std::uint32_t> parents = contribution.identity.parent_current_ids();
      const std::span<const MomentumForm> parent_forms = contribution.identity.parent_momentum_terms();
      // The row has two parent and two momentum fields, and the indexing by first and second below
      // needs both lists to hold two entries.
      if (parents.size() != 2 || parent_forms.size() != 2) {
        inconsistent("query-family direct contribution is not binary");
      }
      for (const std::uint32_t parent : parents) {
        if (parent >= n) inconsistent("query-family contribution parent is absent");
        // Strictly earlier, so no current can feed itself and running the stages in order has each
        // parent ready. It also means that a current in stage 0 can have no contributions.
        if (stages[parent] >= stage) {
          inconsistent("query-family contribution parent is not in an earlier support stage");
        }
      }
      const ResolvedPreparedOperation resolved = resolve_prepared_operation(catalog, contribution.key);
      // Passes identity or swapped and nothing else, since first and second go on to index the
      // two-entry lists.
      if (!resolved.parent_order.is_identity() && !resolved.parent_order.is_swapped()) {
        inconsistent("query-family contribution has an invalid prepared parent permutation");
      }
      const std::size_t first = resolved.parent_order.first;
      const std::size_t second = resolved.parent_order.second;
      // Each momentum moves with its parent. For parents (4, 7) with first = 1 and second = 0, the
      // row takes base and momentum of 7 as parent 0 and those of 4 as parent 1.
      const std::uint32_t momentum_0 = form_id(parent_forms[first]);
      const std::uint32_t momentum_1 = form_id(parent_forms[second]);
      const std::uint32_t factor = factor_id(contribution.factor);
      // The flags are filed as 0: which row overwrites is known only after sorting, and the union
      // ID goes along for that decision. The parent order stays with the row so that the group can
      // list it beside the operation key.
      builder.rows.contributions[stage][{current.family_digest, resolved.executor}].push_back(
          {{bases[parents[first]], bases[parents[second]], momentum_0, momentum_1, bases[i], factor,
            contribution.selector_domain, 0},
           current.family_digest,
           stage,
           id,
           resolved.executor,
           contribution.key,
           resolved.parent_order});
    }
    // Independent of the source branch: a current may have a source row and a finalization row,
    // and both then name the same component base.
    if (definition.finalization_key) {
      const ResolvedPreparedOperation resolved = resolve_prepared_operation(catalog, *definition.finalization_key);
      if (!resolved.parent_order.is_identity()) {
        inconsistent("query-family finalization executor has a parent permutation");
      }
      const std::uint32_t form = form_id(definition.finalization_momentum_form);
      const std::uint32_t factor = factor_id(definition.finalization_factor);
      // Filed under the current's own stage, where the schedule puts it behind the contributions
      // that fill the current.
      builder.rows.finalizations[stage][{current.family_digest, resolved.executor}].push_back(
          {{bases[i], definition.finalization_component_count, 0, form, factor,
            definition.finalization_selector_domain, definition.finalization_flags},
           current.family_digest,
           stage,
           resolved.executor,
           *definition.finalization_key});
    }
    // Frees the definition as soon as its rows exist, so that all rows and all definitions do not
    // sit in memory together.
    currents[i].reset();
  }

  // Closures.
  for (UnionClosure& closure : closures) {
    // Both IDs are tested first, since counts, bases and stages are indexed by them below.
    if (closure.parent_0 >= n) inconsistent("query-family closure parent 0 is absent");
    if (closure.parent_1 >= n) inconsistent("query-family closure parent 1 is absent");
    const std::uint32_t count = counts[closure.parent_0];
    // Parents, closure and factor list must agree on one length: parents of 4 components need a
    // component count of 4 and four factors. The row stores only the start of its factor block, so
    // this count is what bounds it.
    if (counts[closure.parent_1] != count || closure.component_count != count ||
        closure.component_factors.size() != count) {
      inconsistent("query-family closure component shape disagrees with its parents");
    }
    const ResolvedPreparedOperation resolved = resolve_prepared_operation(catalog, closure.key);
    if (!resolved.parent_order.is_identity()) inconsistent("query-family closure executor has a parent permutation");
    const std::uint32_t factor = factor_id(closure.factor);
    // Interned after the single factor, which affects the numbering: with 10 factors stored, a new
    // factor gets ID 10 and a new block starts at 11. A closure with no components is refused in
    // this call, as its block is empty.
    const std::uint32_t block = intern_exact_factor_block(builder.blocks, builder.factors, closure.component_factors);
    // A closure needs both parents, so the later one decides: parents in stages 1 and 2 give stage
    // 2. The stage that came with the closure must agree, which catches parents mapped to the
    // wrong currents when their stage differs.
    const std::uint32_t stage = std::max(stages[closure.parent_0], stages[closure.parent_1]);
    if (stage != closure.stage) inconsistent("query-family closure stage changed after current remapping");
    const std::uint32_t momentum_0 = form_id(closure.parent_0_momentum_form);
    const std::uint32_t momentum_1 = form_id(closure.parent_1_momentum_form);
    builder.rows.closures[stage][{closure.family_digest, resolved.executor}].push_back(
        {{bases[closure.parent_0], bases[closure.parent_1], momentum_0, momentum_1, closure.destination, factor, block,
          closure.component_count, 0, closure.selector_domain, closure.flags},
         closure.family_digest,
         stage,
         resolved.executor,
         closure.key});
  }
  // Asks for the closure storage back before the groups are built, since grouping copies the rows
  // once more.
  closures.clear();
  closures.shrink_to_fit();

  // Groups, schedule and group census.
  std::vector<QueryFamilyRowGroup> groups = build_family_row_groups(std::move(builder.rows));
  // Works on the finished groups without relying on how they were built, so a change in
  // build_family_row_groups that breaks the order is refused here.
  validate_family_schedule(groups);
  // The census counts buckets and not rows: two contributions with equal digest, stage and
  // executor add one group. Each role is compared by itself, so a surplus in one cannot hide a
  // lack in another.
  const struct {
    DirectExecutorRole role;
    std::string_view label;
    std::uint32_t expected;
  } group_census[] = {
      {DirectExecutorRole::Source, "source group count", census.union_source_executor_groups},
      {DirectExecutorRole::Contribution, "contribution group count", census.union_contribution_executor_groups},
      {DirectExecutorRole::Finalization, "finalization group count", census.union_finalization_executor_groups},
      {DirectExecutorRole::Closure, "closure group count", census.union_closure_executor_groups},
  };
  for (const auto& role : group_census) {
    const auto count = std::ranges::count(groups, role.role, &QueryFamilyRowGroup::role);
    if (on_the_fly_u32(static_cast<std::uint64_t>(count), role.label) != role.expected) {
      inconsistent("query-family executable groups differ from the structural census");
    }
  }

  // Result.
  DenseQueryFamilyRecord record;
  // The values move into the record in ID order; the indexes served only for interning and go away
  // with the builder.
  record.momentum_forms = std::move(builder.forms.forms);
  record.momentum_forms.shrink_to_fit();
  record.exact_factors = std::move(builder.factors.values);
  record.exact_factors.shrink_to_fit();
  groups.shrink_to_fit();
  record.row_groups = std::move(groups);
  record.census = census;
  record.external_momentum_count = shape.external_momentum_count;
  record.parameter_count = shape.parameter_count;
  // The total was held within u32 while the bases were laid out, so the cast loses nothing.
  record.component_count = static_cast<std::uint32_t>(total);
  record.amplitude_destination_count = census.amplitude_destination_count;
  record.lorentz_component_count = shape.lorentz_component_count;
  return record;
}

// Walks the groups once and carries along the stage reached, whether it is finalized, and whether
// non-source or closure groups have begun. Contribution 1, finalization 1, contribution 2, closure
// 2 passes; a second contribution group of stage 1 after finalization 1 does not.
void validate_family_schedule(std::span<const QueryFamilyRowGroup> groups) {
  using namespace query_family_union_rules;
  // The role is part of a group's identity, so the same digest, stage and executor number may
  // appear once in each role.
  std::set<std::tuple<Sha256Digest, std::uint32_t, std::uint16_t, std::uint32_t>> seen;
  bool non_source = false;
  bool closure = false;
  std::uint32_t current_stage = 0;
  bool finalized = false;
  for (const QueryFamilyRowGroup& group : groups) {
    const auto role = static_cast<std::uint16_t>(group.role);
    // emplace runs only for a group that has rows, and its flag tells whether the tuple is new.
    if (group.row_count() == 0 || !seen.emplace(group.family_digest, group.stage, role, group.executor).second) {
      inconsistent("query-family schedule has an empty or duplicate row group");
    }
    switch (group.role) {
      case DirectExecutorRole::Source:
        if (group.stage != 0 || non_source) inconsistent("query-family sources are not the first stage-zero groups");
        break;
      case DirectExecutorRole::Contribution:
        // Once closures have begun, no stage may be taken up again, and a lower stage than the one
        // reached would come after groups that may depend on it.
        if (closure || group.stage < current_stage) {
          inconsistent("query-family contribution stages are not topological");
        }
        if (group.stage > current_stage) {
          current_stage = group.stage;
          // Finalization closes a single stage, so a later one starts open for contributions.
          finalized = false;
        } else if (finalized) {
          inconsistent("query-family contribution follows finalization in one stage");
        }
        break;
      case DirectExecutorRole::Finalization:
        if (closure || group.stage < current_stage) {
          inconsistent("query-family finalization stages are not topological");
        }
        // Also advances the walk for a stage that has finalizations but no contributions; the
        // stage then takes no more contributions.
        current_stage = group.stage;
        finalized = true;
        break;
      case DirectExecutorRole::Closure:
        closure = true;
        break;
    }
    // From the first group of another role on, a further source is refused by the test in its
    // case.
    if (group.role != DirectExecutorRole::Source) non_source = true;
  }
}

}  // namespace trindle
