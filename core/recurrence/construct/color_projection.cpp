/*
 * Merges live pending currents that agree in everything but colour state into classes, then
 * regroups their contributions and closures by class. Liveness comes first: closure sectors are
 * pushed back through the contributions to the parents, and the sectors reached become part of a
 * current's class identity. Classes must be complete before any regrouping, since results and
 * parents are translated through the finished current-to-class map. The projection is returned
 * only if the parent tuples of each group fill the whole product of its parent classes.
 */
#include "recurrence/construct/color_projection.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

namespace {

std::strong_ordering compare_terms(const RecurrenceMomentumTerm& a, const RecurrenceMomentumTerm& b) noexcept {
  if (const auto source = a.source <=> b.source; source != 0) return source;
  return a.coefficient <=> b.coefficient;
}

// A list that is a prefix of another sorts before it, and two empty lists are equal.
std::strong_ordering compare_term_lists(const std::vector<RecurrenceMomentumTerm>& a,
                                        const std::vector<RecurrenceMomentumTerm>& b) noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare_terms);
}

// A live current's class identity: its key with colour state 0, its selector domains, and for a
// source its own ID (sources never share a class).
struct ProjectionClassKey {
  RecurrenceKey key;
  // Copied from an ordered set, so equal sets of sectors give equal vectors.
  std::vector<std::uint32_t> domains;
  std::optional<std::uint32_t> identity;
  friend bool operator==(const ProjectionClassKey&, const ProjectionClassKey&) = default;
};

void hash_append(ConstructionHasher& hasher, const ProjectionClassKey& k) noexcept {
  hash_append(hasher, k.key);
  hash_append(hasher, std::span<const std::uint32_t>(k.domains));
  // An absent identity hashes as 2^32, a value no u32 current ID can take.
  hash_append(hasher, k.identity ? std::uint64_t{*k.identity} : std::uint64_t{1} << 32);
}

// The selector domains every current feeds: the sectors of the non-zero closures it reaches
// through non-zero contributions; empty for a dead current.
std::vector<std::set<std::uint32_t>> propagate_selector_domains(std::span<const PendingCurrent> currents,
                                                                const PendingClosureMap& closures) {
  std::vector<std::set<std::uint32_t>> domains(currents.size());
  std::deque<std::uint32_t> queue;
  for (const auto& [key, closure] : closures) {
    // A closure that sums to zero seeds nothing, so a current reached only through such closures
    // stays dead.
    if (closure.sum.is_zero()) continue;
    for (const std::uint32_t parent : key.parents) {
      if (parent >= currents.size()) throw invalid_argument_error("closure references an absent pending current");
      if (domains[parent].insert(key.sector).second) queue.push_back(parent);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t c = queue.front();
    queue.pop_front();
    if (c >= currents.size()) throw invalid_argument_error("selector-domain queue references an absent current");
    // The copy keeps the insert below from reading its range out of the set it modifies, which
    // would happen if a current listed itself as a parent.
    const std::set<std::uint32_t> reached = domains[c];
    for (const auto& [contribution, factor] : currents[c].contributions) {
      if (factor.is_zero()) continue;
      for (const std::uint32_t parent : contribution.first) {
        if (parent >= currents.size()) throw invalid_argument_error("contribution references an absent pending parent");
        const std::size_t before = domains[parent].size();
        domains[parent].insert(reached.begin(), reached.end());
        // A parent is queued again only when its set grew. If current 7 has {2, 5} and its parent
        // 3 has {2}, then 3 becomes {2, 5} and is queued; a second pass changes nothing. Sets
        // never shrink and are bounded by the sectors seeded, so the loop ends.
        if (domains[parent].size() != before) queue.push_back(parent);
      }
    }
  }
  return domains;
}

// Entry i of the result is the class of parent i, with order and repeats kept, as the rectangular
// check compares position by position. A parent without a class raises the caller's message.
std::vector<std::uint32_t> parent_classes_of(std::span<const std::uint32_t> parents,
                                             const std::map<std::uint32_t, std::uint32_t>& current_to_class,
                                             std::string_view dead) {
  std::vector<std::uint32_t> classes;
  classes.reserve(parents.size());
  for (const std::uint32_t parent : parents) {
    const auto found = current_to_class.find(parent);
    if (found == current_to_class.end()) throw invalid_argument_error(dead);
    classes.push_back(found->second);
  }
  return classes;
}

// Serves contribution and closure groups alike, since both pair a key holding parent classes with
// a group holding parent tuples. With no groups the answer is true.
template <typename Groups>
bool every_group_rectangular(const Groups& groups, const ColorProjection& projection) {
  return std::ranges::all_of(groups, [&projection](const auto& entry) {
    return check_rectangular_parent_tuples(entry.first.parent_classes, entry.second.parent_tuples,
                                           projection.current_to_class, projection.classes);
  });
}

}  // namespace

// The first differing field decides. The factor takes part by exact value, so contributions that
// differ only in their factor do not compare equal and cannot share a group.
std::strong_ordering operator<=>(const ProjectedContributionKey& a, const ProjectedContributionKey& b) noexcept {
  if (const auto c = a.result_class <=> b.result_class; c != 0) return c;
  if (const auto c = a.template_transition <=> b.template_transition; c != 0) return c;
  if (const auto c = a.parent_classes <=> b.parent_classes; c != 0) return c;
  if (const auto c = a.parent_state_templates <=> b.parent_state_templates; c != 0) return c;
  // Compares parent by parent, and within a parent term by term.
  if (const auto c = std::lexicographical_compare_three_way(a.parent_momentum_terms.begin(), a.parent_momentum_terms.end(),
                                                            b.parent_momentum_terms.begin(), b.parent_momentum_terms.end(),
                                                            compare_term_lists);
      c != 0) {
    return c;
  }
  if (const auto c = a.result_state_template <=> b.result_state_template; c != 0) return c;
  if (const auto c = a.quantum_flow <=> b.quantum_flow; c != 0) return c;
  if (const auto c = a.transition_digest <=> b.transition_digest; c != 0) return c;
  if (const auto c = a.input_exchange_factor <=> b.input_exchange_factor; c != 0) return c;
  return ExactComplexRational::cmp(a.factor, b.factor);
}

// Sector leads, so ordering by this key keeps the closures of one sector together. The summed
// factor comes last and separates closures that otherwise agree.
std::strong_ordering operator<=>(const ProjectedClosureKey& a, const ProjectedClosureKey& b) noexcept {
  if (const auto c = a.sector <=> b.sector; c != 0) return c;
  if (const auto c = a.source_state_assignment <=> b.source_state_assignment; c != 0) return c;
  if (const auto c = a.closure_template_id <=> b.closure_template_id; c != 0) return c;
  if (const auto c = a.quantum_flow <=> b.quantum_flow; c != 0) return c;
  if (const auto c = a.parent_classes <=> b.parent_classes; c != 0) return c;
  return ExactComplexRational::cmp(a.factor, b.factor);
}

// Since the tuples are distinct, the right count plus membership in the right class at each
// position proves that the set is the full product. Classes of 2 and 3 members need 6 tuples. A
// class listed twice counts twice, so {4, 4} with 2 members needs 4.
bool check_rectangular_parent_tuples(std::span<const std::uint32_t> parent_classes, const ParentTupleSet& tuples,
                                     const std::map<std::uint32_t, std::uint32_t>& current_to_class,
                                     std::span<const std::vector<std::uint32_t>> classes) {
  // Starting at 1 means an empty parent list is matched by exactly one empty tuple.
  std::uint64_t product = 1;
  for (const std::uint32_t k : parent_classes) {
    if (k >= classes.size()) throw invalid_argument_error("rectangular proof references an absent projection class");
    if (__builtin_mul_overflow(product, static_cast<std::uint64_t>(classes[k].size()), &product)) {
      throw invalid_argument_error("rectangular parent-product count exceeds usize");
    }
  }
  // The count is compared first, so a tuple of the wrong arity raises an error only when the
  // counts agree.
  if (product != tuples.size()) return false;
  for (const std::vector<std::uint32_t>& tuple : tuples) {
    if (tuple.size() != parent_classes.size()) {
      throw invalid_argument_error("rectangular proof parent tuple has inconsistent arity");
    }
    for (std::size_t i = 0; i < tuple.size(); ++i) {
      const auto found = current_to_class.find(tuple[i]);
      if (found == current_to_class.end() || found->second != parent_classes[i]) return false;
    }
  }
  return true;
}

// Returns nothing when no class has two members, when a group meets the same parent tuple twice,
// or when a group is not rectangular. References to absent currents and exceeded u32 limits raise
// errors instead.
std::optional<ColorProjection> project_pending_color_classes(std::span<const PendingCurrent> currents,
                                                             const PendingClosureMap& closures) {
  const std::vector<std::set<std::uint32_t>> domains = propagate_selector_domains(currents, closures);

  ColorProjection projection;
  ConstructionHashMap<ProjectionClassKey, std::uint32_t> class_ids =
      new_construction_hash_map<ProjectionClassKey, std::uint32_t>();
  for (std::size_t id = 0; id < currents.size(); ++id) {
    // Dead currents get neither a class nor a map entry.
    if (domains[id].empty()) continue;
    if (id > kConstructionU32Limit) throw invalid_argument_error("pending current ID exceeds u32");
    const auto current = static_cast<std::uint32_t>(id);
    const RecurrenceKey& key = currents[id].key;
    // Class IDs follow the first member met, not the hash order. With source 0, dead current 1 and
    // matching composites 2 and 3, the classes are {0} and {2, 3}, and the map holds 0 to 0, 2 to
    // 1 and 3 to 1.
    ProjectionClassKey class_key{key.derive(0), std::vector<std::uint32_t>(domains[id].begin(), domains[id].end()),
                                 key.is_composite() ? std::nullopt : std::optional<std::uint32_t>(current)};
    auto found = class_ids.find(class_key);
    if (found == class_ids.end()) {
      if (projection.classes.size() > kConstructionU32Limit) throw invalid_argument_error("projected current count exceeds u32");
      const auto class_id = static_cast<std::uint32_t>(projection.classes.size());
      projection.classes.emplace_back();
      // The domains have to be copied here, before the key is moved into the table.
      projection.class_domains.push_back(class_key.domains);
      found = class_ids.emplace(std::move(class_key), class_id).first;
    }
    projection.classes[found->second].push_back(current);
    projection.current_to_class.emplace(current, found->second);
  }
  if (std::ranges::none_of(projection.classes, [](const auto& members) { return members.size() >= 2; })) {
    return std::nullopt;
  }

  for (const auto& [current, result_class] : projection.current_to_class) {
    for (const auto& [contribution, factor] : currents[current].contributions) {
      // Propagation skips the same zero factors, so each parent of a remaining contribution has
      // inherited a domain and owns a class.
      if (factor.is_zero()) continue;
      const ContributionParentColumns& columns = contribution.second;
      const auto parent_momentum_terms = columns.parent_momentum_terms();
      ProjectedContributionKey key{
          result_class,
          columns.template_transition(),
          parent_classes_of(contribution.first, projection.current_to_class, "projected contribution has a dead parent"),
          {columns.parent_state_templates().begin(), columns.parent_state_templates().end()},
          {parent_momentum_terms.begin(), parent_momentum_terms.end()},
          columns.result_state_template(),
          columns.quantum_flow(),
          columns.transition_digest(),
          columns.input_exchange_factor(),
          factor};
      const auto group = projection.contribution_groups.find(key);
      if (group != projection.contribution_groups.end()) {
        group->second.result_currents.insert(current);
        // A repeated tuple would vanish in the set and hide a contribution from the count. If
        // results 8 and 9 share a class and both come from parents (2, 5) under an equal key, the
        // projection is given up.
        if (!group->second.parent_tuples.insert(contribution.first).second) return std::nullopt;
      } else {
        // Currents are visited in ascending ID, so the lowest result current with this key
        // supplies the group's columns and representative.
        projection.contribution_groups.emplace(
            std::move(key), ProjectedContributionGroup{columns, {current}, {contribution.first}, current});
      }
    }
  }
  // The check waits until all contributions are in, because a partly filled group would fail the
  // count.
  if (!every_group_rectangular(projection.contribution_groups, projection)) return std::nullopt;

  for (const auto& [key, closure] : closures) {
    if (closure.sum.is_zero()) continue;
    ProjectedClosureKey projected{key.sector,
                                  key.source_state_assignment,
                                  key.closure_template_id,
                                  key.quantum_flow,
                                  parent_classes_of(key.parents, projection.current_to_class,
                                                    "projected closure has a dead parent"),
                                  closure.sum};
    const auto group = projection.closure_groups.find(projected);
    if (group != projection.closure_groups.end()) {
      if (!group->second.parent_tuples.insert(key.parents).second) return std::nullopt;
    } else {
      // The first closure met supplies the pending key and terms, and later ones add just their
      // parent tuples. Their sums are equal, because the sum is part of the projected key.
      projection.closure_groups.emplace(std::move(projected), ProjectedClosureGroup{key, closure.terms, {key.parents}});
    }
  }
  if (!every_group_rectangular(projection.closure_groups, projection)) return std::nullopt;
  return projection;
}

}  // namespace trindle
