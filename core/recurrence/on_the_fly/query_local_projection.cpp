/*
 * Merges live currents of a query-local trace that agree in everything but colour state, and
 * rewrites contributions and closures to run between the merged classes. The live currents are
 * sorted into classes first, because the later steps translate current IDs through that table.
 * Contributions and closures are then grouped under ordered keys written in class indices, and
 * each group has to cover the full product of its parent classes exactly once before anything is
 * rebuilt. The comparison functions supply the orders of those maps, so they also decide what
 * counts as the same class or group. An empty result means that there is nothing to merge or that
 * the merge would not be exact, while inconsistent input throws.
 */
#include "recurrence/on_the_fly/query_local_projection.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <string_view>
#include <variant>

#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"

namespace trindle {
namespace query_local_projection_rules {

// Callers go on to use the looked-up entry straight after a call to this, so it must never return.
[[noreturn]] void inconsistent(std::string_view message) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", message);
}

// The source decides before the coefficient, so (source 1, coefficient 5) comes before (source 2,
// coefficient -1).
std::strong_ordering compare_terms(const RecurrenceMomentumTerm& a, const RecurrenceMomentumTerm& b) noexcept {
  if (const auto c = a.source <=> b.source; c != 0) return c;
  return a.coefficient <=> b.coefficient;
}

std::strong_ordering compare_term_lists(std::span<const RecurrenceMomentumTerm> a,
                                        std::span<const RecurrenceMomentumTerm> b) noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare_terms);
}

// A list that is a prefix of another comes first: (1, 2) is before (1, 2, 0), which is before (1,
// 3).
template <typename T>
std::strong_ordering compare_lists(std::span<const T> a, std::span<const T> b) noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Two variants that agree in these seven fields count as equal, and so cannot keep two keys apart.
std::strong_ordering compare_runtime_variants(const RecurrenceRuntimeVariant& a,
                                              const RecurrenceRuntimeVariant& b) noexcept {
  if (const auto c = ExactComplexRational::cmp(a.crossing_factor, b.crossing_factor); c != 0) return c;
  if (const auto c = a.source_state_key <=> b.source_state_key; c != 0) return c;
  if (const auto c = a.variant_id <=> b.variant_id; c != 0) return c;
  if (const auto c = a.source_template <=> b.source_template; c != 0) return c;
  if (const auto c = a.state <=> b.state; c != 0) return c;
  if (const auto c = a.crossed_state <=> b.crossed_state; c != 0) return c;
  return a.crossed_spin_state <=> b.crossed_spin_state;
}

std::strong_ordering compare_source_bindings(const SourceBinding& a, const SourceBinding& b) noexcept {
  // Ordering by the held alternative first means that both bindings hold the same one below, so
  // the std::get calls cannot throw inside this noexcept function.
  if (const auto c = a.index() <=> b.index(); c != 0) return c;
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&a)) {
    return fixed->source_template <=> std::get<FixedSourceTemplate>(b).source_template;
  }
  if (const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&a)) {
    const auto& other = std::get<RuntimeSourceDispatchDomain>(b);
    if (const auto c = domain->domain_id <=> other.domain_id; c != 0) return c;
    if (const auto c = compare_lists<std::uint32_t>(domain->source_templates, other.source_templates); c != 0) {
      return c;
    }
    return std::lexicographical_compare_three_way(domain->variants.begin(), domain->variants.end(),
                                                  other.variants.begin(), other.variants.end(),
                                                  compare_runtime_variants);
  }
  // Reached when the shared alternative is neither of the two above; such bindings are equal by
  // their variant index alone.
  return std::strong_ordering::equal;
}

// The total order of keys: the context digest, the kind (source before composite), the
// current-state template, the colour state, then the support, momentum terms, flavour flow,
// coupling orders, helicity ancestry (layout, spin state, pairs), quantum-number flow, source
// binding (by variant, then its content) and template tag (absent first).
std::strong_ordering compare_recurrence_keys(const RecurrenceKey& a, const RecurrenceKey& b) noexcept {
  if (const auto c = compare_lists<std::uint8_t>(a.context_digest(), b.context_digest()); c != 0) return c;
  if (const auto c = a.is_composite() <=> b.is_composite(); c != 0) return c;
  if (const auto c = a.current_state_template() <=> b.current_state_template(); c != 0) return c;
  // Inside the class table this step decides nothing, since the keys there all carry colour state
  // 0. It matters in precedes, which compares the currents' own keys and so can tell members of
  // one class apart by colour.
  if (const auto c = a.color_state() <=> b.color_state(); c != 0) return c;
  if (const auto c = compare_lists(a.support_source_slots(), b.support_source_slots()); c != 0) return c;
  if (const auto c = compare_term_lists(a.momentum_terms(), b.momentum_terms()); c != 0) return c;
  if (const auto c = compare_lists(a.flavour_flow(), b.flavour_flow()); c != 0) return c;
  if (const auto c = compare_lists(a.coupling_orders(), b.coupling_orders()); c != 0) return c;
  const HelicityAncestry& ha = a.helicity_ancestry();
  const HelicityAncestry& hb = b.helicity_ancestry();
  if (const auto c = ha.layout <=> hb.layout; c != 0) return c;
  if (const auto c = ha.spin_state <=> hb.spin_state; c != 0) return c;
  if (const auto c = compare_lists<RecurrenceSourceState>(ha.pairs, hb.pairs); c != 0) return c;
  if (const auto c = a.quantum_number_flow() <=> b.quantum_number_flow(); c != 0) return c;
  if (const auto c = compare_source_bindings(a.source_binding(), b.source_binding()); c != 0) return c;
  return a.template_tag() <=> b.template_tag();
}

// A live current's class: its key with colour state 0 and, for a source current, its ID.
struct ProjectionClassKey {
  RecurrenceKey key;
  std::optional<std::uint32_t> source_id;
};

// Equality under this order is what puts two currents in one class. Composite currents have no
// source ID and merge on the key alone; source currents with equal keys are still split by their
// IDs, so a source never shares a class with another current.
struct ProjectionClassKeyLess {
  bool operator()(const ProjectionClassKey& a, const ProjectionClassKey& b) const noexcept {
    if (const auto c = compare_recurrence_keys(a.key, b.key); c != 0) return c < 0;
    return a.source_id < b.source_id;
  }
};

std::strong_ordering compare_exact(const ExactComplexRational& a, const ExactComplexRational& b) noexcept {
  return ExactComplexRational::cmp(a, b);
}

// What contributions must share to be replaced by one. Parents and destination appear as classes,
// not as currents, so members that differ only in which currents they join fall together. The
// colour contraction and the witness ordinal are left out, and the rebuilt contribution takes them
// from the first one of the group. The coefficient is included: if (1, 3) has coefficient 1 and
// (2, 3) has coefficient 2, with parent classes {1, 2} and {3}, they form two groups of one pair
// each, and neither covers the two pairs needed.
struct ProjectedContributionKey {
  std::uint32_t destination_class = 0;
  std::uint32_t transition = 0;
  std::uint32_t left_class = 0;
  std::uint32_t right_class = 0;
  std::vector<std::uint32_t> parent_state_templates;
  std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms;
  std::uint32_t result_state_template = 0;
  std::uint32_t quantum_flow = 0;
  Sha256Digest transition_digest{};
  std::uint32_t input_exchange_factor = 0;
  ExactComplexRational coefficient;

  friend std::strong_ordering operator<=>(const ProjectedContributionKey& a,
                                          const ProjectedContributionKey& b) noexcept {
    // The destination class has to stay the leading field. The rebuild in
    // project_query_local_trace walks the groups once with a single iterator and takes those of
    // class 0, then class 1 and so on; under another leading field it would stop early and leave
    // groups behind.
    if (const auto c = a.destination_class <=> b.destination_class; c != 0) return c;
    if (const auto c = a.transition <=> b.transition; c != 0) return c;
    if (const auto c = a.left_class <=> b.left_class; c != 0) return c;
    if (const auto c = a.right_class <=> b.right_class; c != 0) return c;
    if (const auto c = compare_lists<std::uint32_t>(a.parent_state_templates, b.parent_state_templates); c != 0) {
      return c;
    }
    if (const auto c = std::lexicographical_compare_three_way(
            a.parent_momentum_terms.begin(), a.parent_momentum_terms.end(), b.parent_momentum_terms.begin(),
            b.parent_momentum_terms.end(),
            [](const auto& x, const auto& y) { return compare_term_lists(x, y); });
        c != 0) {
      return c;
    }
    if (const auto c = a.result_state_template <=> b.result_state_template; c != 0) return c;
    if (const auto c = a.quantum_flow <=> b.quantum_flow; c != 0) return c;
    if (const auto c = compare_lists<std::uint8_t>(a.transition_digest, b.transition_digest); c != 0) return c;
    if (const auto c = a.input_exchange_factor <=> b.input_exchange_factor; c != 0) return c;
    return compare_exact(a.coefficient, b.coefficient);
  }
  // A hand-written three-way comparison does not bring an equality operator with it, so equality
  // is defined through it and the two cannot disagree.
  friend bool operator==(const ProjectedContributionKey& a, const ProjectedContributionKey& b) noexcept {
    return (a <=> b) == 0;
  }
};

using ParentPairs = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// Gathers the evidence that the exactness check needs: which currents receive the contribution,
// and which ordered pairs of parent currents supply it.
struct ProjectedContributionGroup {
  QueryLocalContribution first;  // the contribution that created the group
  std::set<std::uint32_t> destinations;
  ParentPairs parent_pairs;
};

// What closures must share to be replaced by one. The second template ID and the witness ID are
// not part of it, so closures that differ there still merge, and the group's representative
// settles which of those IDs survive.
struct ProjectedClosureKey {
  std::uint32_t template_first_id = 0;
  std::optional<std::uint32_t> binding_tag;
  std::uint32_t left_class = 0;
  std::uint32_t right_class = 0;
  ExactComplexRational coefficient;
  std::vector<ExactComplexRational> component_coefficients;

  friend std::strong_ordering operator<=>(const ProjectedClosureKey& a, const ProjectedClosureKey& b) noexcept {
    if (const auto c = a.template_first_id <=> b.template_first_id; c != 0) return c;
    if (const auto c = a.binding_tag <=> b.binding_tag; c != 0) return c;
    if (const auto c = a.left_class <=> b.left_class; c != 0) return c;
    if (const auto c = a.right_class <=> b.right_class; c != 0) return c;
    if (const auto c = compare_exact(a.coefficient, b.coefficient); c != 0) return c;
    return std::lexicographical_compare_three_way(a.component_coefficients.begin(), a.component_coefficients.end(),
                                                  b.component_coefficients.begin(), b.component_coefficients.end(),
                                                  compare_exact);
  }
  friend bool operator==(const ProjectedClosureKey& a, const ProjectedClosureKey& b) noexcept {
    return (a <=> b) == 0;
  }
};

// The member a closure group keeps.
struct ClosureRepresentative {
  // These are the parents' full keys, colour state included, so that members of one class can be
  // ranked.
  std::array<RecurrenceKey, 2> parent_keys;  // anchor, complement
  std::uint32_t template_second_id = 0;
  std::uint32_t witness_id = 0;
  std::uint32_t anchor = 0;
  std::uint32_t complement = 0;
  PairingLineageSet pairing_lineages;
};

// Ranks by the anchor's key, then the complement's key, the second template ID and the witness ID.
// The choice therefore follows content and not the order in which closures arrive. The comparison
// is strict, so on a full tie the stored member stays.
bool precedes(const ClosureRepresentative& candidate, const ClosureRepresentative& stored) noexcept {
  for (std::size_t side = 0; side < 2; ++side) {
    if (const auto c = compare_recurrence_keys(candidate.parent_keys[side], stored.parent_keys[side]); c != 0) {
      return c < 0;
    }
  }
  if (candidate.template_second_id != stored.template_second_id) {
    return candidate.template_second_id < stored.template_second_id;
  }
  return candidate.witness_id < stored.witness_id;
}

struct ProjectedClosureGroup {
  ParentPairs pairs;
  ClosureRepresentative representative;
};

using ClassOf = std::map<std::uint32_t, std::uint32_t>;

// The classes of the two parents, in order; the first parent without a class fails with
// `dead_parent`. The gathered list is a list so that its arity is checked as it is used.
std::vector<std::uint32_t> gather_parent_classes(const ClassOf& class_of, std::array<std::uint32_t, 2> parents,
                                                 std::string_view dead_parent) {
  std::vector<std::uint32_t> classes;
  // The result keeps the order of the parents, which matters because left and right are separate
  // fields of the group keys: classes (2, 5) and (5, 2) are different groups.
  classes.reserve(parents.size());
  for (const std::uint32_t parent : parents) {
    const auto found = class_of.find(parent);
    if (found == class_of.end()) inconsistent(dead_parent);
    classes.push_back(found->second);
  }
  return classes;
}

}  // namespace query_local_projection_rules

// Tells whether `pairs` is the whole product of the two parent classes. The pairs are distinct,
// being a set, so the right count together with membership on both sides proves it, given classes
// that list each current once. For left {4, 7} and right {9} it must hold (4, 9) and (7, 9). A
// class {4, 7} paired with itself needs four ordered pairs, among them (4, 4) and (7, 4).
bool parent_product_is_complete(std::array<std::uint32_t, 2> parent_classes,
                                const std::set<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                const std::map<std::uint32_t, std::uint32_t>& class_of,
                                std::span<const std::vector<std::uint32_t>> classes) {
  const auto [left, right] = parent_classes;
  if (left >= classes.size() || right >= classes.size()) {
    query_local_projection_rules::inconsistent("projected parent class is absent");
  }
  const std::uint64_t left_count = classes[left].size();
  const std::uint64_t right_count = classes[right].size();
  // The zero test keeps the division defined, and the bound keeps the product below from wrapping
  // to a small number that a short set could match.
  if (right_count != 0 && left_count > std::numeric_limits<std::uint64_t>::max() / right_count) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: projected parent-product count exceeds usize");
  }
  if (pairs.size() != left_count * right_count) return false;
  const auto has_class = [&](std::uint32_t id, std::uint32_t expected) {
    const auto found = class_of.find(id);
    return found != class_of.end() && found->second == expected;
  };
  return std::ranges::all_of(pairs, [&](const auto& pair) {
    return has_class(pair.first, left) && has_class(pair.second, right);
  });
}

// True reports a problem: some destination has no class or lies in another one. An empty set gives
// false.
bool check_contribution_destination_classes(const std::set<std::uint32_t>& destinations,
                                            const std::map<std::uint32_t, std::uint32_t>& class_of,
                                            std::uint32_t contribution_class) {
  for (const std::uint32_t destination : destinations) {
    const auto found = class_of.find(destination);
    if (found == class_of.end() || found->second != contribution_class) return true;
  }
  return false;
}

// Only builds the error; the caller throws it. The list is taken over by value and emptied, and
// nothing from it enters the message.
TrindleError err_projected_closure_not_binary(std::vector<std::uint32_t> gathered_parents) {
  gathered_parents = {};
  return TrindleError::integrity("on-the-fly recurrence: projected closure is not binary");
}

std::optional<QueryLocalProjection> project_query_local_trace(std::span<const QueryLocalCurrent> currents,
                                                              std::span<const QueryLocalClosure> closures,
                                                              std::span<const std::uint32_t> live_current_ids) {
  using namespace query_local_projection_rules;

  // Classes.
  std::map<ProjectionClassKey, std::uint32_t, ProjectionClassKeyLess> class_table;
  // Class indices follow the first appearance in `live_current_ids`, not the key order of the
  // table, and they become the IDs of the projected currents. With live currents 3, 8, 9 where 3
  // and 9 match, the classes are 0 = {3, 9} and 1 = {8}.
  std::vector<std::vector<std::uint32_t>> classes;
  // Holds the live currents alone, so a parent that is missing here is a dead one.
  ClassOf class_of;
  for (const std::uint32_t id : live_current_ids) {
    if (id >= currents.size()) inconsistent("live query-local current is absent");
    const RecurrenceKey& key = currents[id].key;
    ProjectionClassKey class_key{key.derive(0), key.is_composite() ? std::nullopt : std::optional(id)};
    auto found = class_table.find(class_key);
    if (found == class_table.end()) {
      const std::uint32_t index = on_the_fly_u32(classes.size(), "query-local projection class");
      classes.emplace_back();
      found = class_table.emplace(std::move(class_key), index).first;
    }
    classes[found->second].push_back(id);
    class_of.emplace(id, found->second);
  }
  // With one current in each class a projection would save nothing. An empty live list ends here
  // too, as the test holds for no classes.
  if (std::ranges::all_of(classes, [](const auto& members) { return members.size() == 1; })) return std::nullopt;

  // Contributions.
  std::map<ProjectedContributionKey, ProjectedContributionGroup> contribution_groups;
  for (const std::uint32_t destination : live_current_ids) {
    for (const auto& [contribution, coefficient] : currents[destination].contributions) {
      // A zero term is dropped before its parents are looked up, so it may name a dead parent.
      // Kept, it would form a group of its own that had to cover a full parent product.
      if (coefficient.is_zero()) continue;
      const std::vector<std::uint32_t> parent_classes =
          gather_parent_classes(class_of, contribution.parents, "projected contribution has a dead parent");
      if (parent_classes.size() != 2) inconsistent("projected contribution is not binary");
      const ContributionParentColumns& columns = contribution.columns;
      const std::span<const std::uint32_t> templates = columns.parent_state_templates();
      const std::span<const std::vector<RecurrenceMomentumTerm>> terms = columns.parent_momentum_terms();
      ProjectedContributionKey key{class_of.at(destination),
                                   columns.template_transition(),
                                   parent_classes[0],
                                   parent_classes[1],
                                   {templates.begin(), templates.end()},
                                   {terms.begin(), terms.end()},
                                   columns.result_state_template(),
                                   columns.quantum_flow(),
                                   columns.transition_digest(),
                                   columns.input_exchange_factor(),
                                   coefficient};
      // The pair holds the original current IDs, while the key holds their classes; the
      // completeness check needs both.
      const std::pair<std::uint32_t, std::uint32_t> pair{contribution.parents[0], contribution.parents[1]};
      const auto found = contribution_groups.find(key);
      if (found == contribution_groups.end()) {
        contribution_groups.emplace(std::move(key), ProjectedContributionGroup{contribution, {destination}, {pair}});
        continue;
      }
      found->second.destinations.insert(destination);
      // Within a group a parent pair may occur once, whatever its destination. A repeat would
      // count that product twice, which the set cannot show afterwards, so the projection is given
      // up here.
      if (!found->second.parent_pairs.insert(pair).second) return std::nullopt;
    }
  }

  // Contribution exactness.
  for (const auto& [key, group] : contribution_groups) {
    if (key.destination_class >= classes.size()) inconsistent("projected contribution destination class is absent");
    const std::vector<std::uint32_t>& members = classes[key.destination_class];
    // Equal sizes plus containment of each member make the two sets the same. If class {5, 6}
    // receives a group only at 5, merging would lose that difference, so there is no projection.
    if (group.destinations.size() != members.size() ||
        !std::ranges::all_of(members, [&](std::uint32_t id) { return group.destinations.contains(id); })) {
      return std::nullopt;
    }
    // Each parent pair is already known to occur once, so a full product means that one
    // contribution between the two classes can stand for the whole group.
    if (!parent_product_is_complete({key.left_class, key.right_class}, group.parent_pairs, class_of, classes)) {
      return std::nullopt;
    }
  }

  // Closures.
  std::map<ProjectedClosureKey, ProjectedClosureGroup> closure_groups;
  for (const QueryLocalClosure& closure : closures) {
    const auto [anchor, complement] = closure.identity.currents;
    std::vector<std::uint32_t> parent_classes =
        gather_parent_classes(class_of, closure.identity.currents, "projected closure has a dead parent");
    if (parent_classes.size() != 2) throw err_projected_closure_not_binary(std::move(parent_classes));
    if (anchor >= currents.size() || complement >= currents.size()) {
      inconsistent("projected closure representative parent is absent");
    }
    ProjectedClosureKey key{closure.identity.template_first_id,
                            closure.identity.binding_tag,
                            parent_classes[0],
                            parent_classes[1],
                            closure.coefficient,
                            closure.component_coefficients};
    // Built on demand from the closure and its parents, never from the key, so it stays valid
    // where the key is moved into the map.
    const auto candidate = [&] {
      return ClosureRepresentative{{currents[anchor].key, currents[complement].key},
                                   closure.identity.template_second_id,
                                   closure.identity.witness_id,
                                   anchor,
                                   complement,
                                   pairing_lineage_set(closure.pairing_lineages)};
    };
    const auto found = closure_groups.find(key);
    if (found == closure_groups.end()) {
      closure_groups.emplace(std::move(key), ProjectedClosureGroup{{{anchor, complement}}, candidate()});
      continue;
    }
    ProjectedClosureGroup& group = found->second;
    // As with contributions, a repeated pair under one key would be counted twice, so it ends the
    // attempt.
    if (!group.pairs.emplace(anchor, complement).second) return std::nullopt;
    ClosureRepresentative challenger = candidate();
    // Replacing the representative swaps its IDs, keys and lineages together; the lineages of the
    // other closures in the group are not merged in.
    if (precedes(challenger, group.representative)) group.representative = std::move(challenger);
  }

  // Closure exactness.
  for (const auto& [key, group] : closure_groups) {
    if (!parent_product_is_complete({key.left_class, key.right_class}, group.pairs, class_of, classes)) {
      return std::nullopt;
    }
  }

  // Projected currents; the contribution groups of class k follow one another in key order.
  QueryLocalProjection projection;
  projection.currents.reserve(classes.size());
  // Declared outside the loop on purpose: it carries on from class to class and is not reset.
  auto group = contribution_groups.begin();
  for (std::size_t k = 0; k < classes.size(); ++k) {
    const std::uint32_t projected_id = on_the_fly_u32(k, "projected query-local current ID");
    const std::vector<std::uint32_t>& members = classes[k];
    if (members.empty()) inconsistent("query-local projection class is empty");
    const QueryLocalCurrent& representative = currents[members.front()];
    // The first live member lends its phase, stage and key, so the projected current keeps that
    // member's colour state and not the 0 used for classing. Its contributions and lineages start
    // empty and are filled below.
    QueryLocalCurrent projected{representative.source_crossing_phase, representative.key, representative.stage, {},
                                {},                                   std::nullopt,       std::nullopt};
    // Unlike the fields taken from the first member, the lineages are gathered from all members of
    // the class.
    for (const std::uint32_t member : members) {
      merge_pairing_lineages(projected.pairing_lineages, currents[member].pairing_lineages);
    }
    for (; group != contribution_groups.end() && group->first.destination_class == projected_id; ++group) {
      const auto& [key, members_group] = *group;
      if (check_contribution_destination_classes(members_group.destinations, class_of, projected_id)) {
        inconsistent("projected contribution destinations cross projection classes");
      }
      const ContributionParentColumns& columns = members_group.first.columns;
      const std::span<const std::uint32_t> templates = columns.parent_state_templates();
      const std::span<const std::vector<RecurrenceMomentumTerm>> terms = columns.parent_momentum_terms();
      // Parents are renumbered to class indices, both in the columns and in the parent array,
      // because those indices are the projected current IDs. Parents 3 and 8 in classes 0 and 1
      // become (0, 1). The remaining columns come from the group's first contribution.
      QueryLocalContribution rebuilt{
          ContributionParentColumns::create(columns.template_transition(), {key.left_class, key.right_class},
                                            {templates.begin(), templates.end()}, {terms.begin(), terms.end()},
                                            columns.result_state_template(), columns.quantum_flow(),
                                            columns.color_contraction(), columns.lc_witness_ordinal(),
                                            columns.transition_digest(), columns.input_exchange_factor()),
          {key.left_class, key.right_class}};
      // Groups that differ in their coefficient alone rebuild to one contribution: their sum.
      const auto [entry, inserted] = projected.contributions.try_emplace(std::move(rebuilt), key.coefficient);
      // Two groups with coefficients 1/2 and 1/3 end as a single entry of 5/6. An entry whose sum
      // cancels to zero is not removed.
      if (!inserted) ExactComplexRational::checked_add_assign(entry->second, key.coefficient);
    }
    projection.currents.push_back(std::move(projected));
  }
  // Groups left over here would mean contributions missing from the result, so the walk must have
  // used them all up.
  TRINDLE_INVARIANT(group == contribution_groups.end(), "projected contribution destination class order");

  // Projected closures.
  projection.closures.reserve(closure_groups.size());
  // Closures come out in key order. The key is const inside the map, so its coefficients are
  // copied, while the lineages are moved out of a group that is not read again.
  for (auto& [key, group] : closure_groups) {
    ClosureRepresentative& representative = group.representative;
    projection.closures.push_back(
        {{key.template_first_id, key.binding_tag, {key.left_class, key.right_class}, representative.template_second_id,
          representative.witness_id},
         key.component_coefficients,
         key.coefficient,
         std::move(representative.pairing_lineages)});
  }
  return projection;
}

}  // namespace trindle
