/*
 * Keeps the coupling-order vectors that no other vector undercuts, files them under topology keys
 * during a sweep, and turns the complete ones into one limit per coupling order. Each arrival at a
 * key passes through `build_global_coupling_orders`, which finds or creates the class and hands
 * the vector to `insert_minimal_coupling_order`. The comparison helpers define the total order on
 * which the table's map rests. `resolve_minimal_coupling_limits` then weighs each member of a set
 * by hierarchy and takes entrywise maxima over the members of least degree.
 */
#include "recurrence/on_the_fly/coupling_policy.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle {
namespace coupling_policy_rules {

// Whether `a` is less than or equal to `b` in every entry; vectors of different lengths never are.
bool dominated_by_entries(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  // Must come before the loop, which indexes both spans by the length of `a`. Equal vectors pass
  // in both directions, and insertion relies on that to drop duplicates.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] > b[i]) return false;
  }
  return true;
}

template <typename Range, typename Compare>
std::strong_ordering compare_lists(const Range& a, const Range& b, Compare compare) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare);
}

std::strong_ordering compare_components(const LCColorComponent& a, const LCColorComponent& b) {
  if (const auto order = a.kind() <=> b.kind(); order != 0) return order;
  const std::span<const std::uint32_t> x = a.source_slots();
  const std::span<const std::uint32_t> y = b.source_slots();
  return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

std::strong_ordering compare_ports(const LCColorPort& a, const LCColorPort& b) {
  if (const auto order = a.component <=> b.component; order != 0) return order;
  return a.end <=> b.end;
}

// Shape kind, single carrier (none first), result ports, components.
std::strong_ordering compare_color_states(const LCColorState& a, const LCColorState& b) {
  if (const auto order = a.shape_kind() <=> b.shape_kind(); order != 0) return order;
  if (const auto order = a.single_carrier() <=> b.single_carrier(); order != 0) return order;
  if (const auto order = compare_lists(a.result_ports(), b.result_ports(), compare_ports); order != 0) return order;
  return compare_lists(a.components(), b.components(), compare_components);
}

std::strong_ordering compare_signed_flows(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return compare_lists(a, b, [](std::uint32_t x, std::uint32_t y) {
    // The conversion wraps modulo 2^32, so a stored 4294967295 compares as -1 and sorts before 0.
    return static_cast<std::int32_t>(x) <=> static_cast<std::int32_t>(y);
  });
}

}  // namespace coupling_policy_rules

// With members {1,2} and {3,0}, inserting {1,1} removes {1,2}, keeps {3,0} and leaves {1,1},
// {3,0}. Inserting {3,1} instead changes nothing, because {3,0} is already as small in both
// entries.
void insert_minimal_coupling_order(MinimalCouplingOrderSet& set, std::vector<std::uint32_t> coupling_orders) {
  using coupling_policy_rules::dominated_by_entries;
  std::vector<std::vector<std::uint32_t>>& members = set.members_;
  for (const std::vector<std::uint32_t>& member : members) {
    if (dominated_by_entries(member, coupling_orders)) return;
  }
  // Equal members have already caused a return, so what is erased here is strictly larger in some
  // entry. The new vector is still being read, so it may be moved only after this step.
  std::erase_if(members, [&](const std::vector<std::uint32_t>& member) {
    return dominated_by_entries(coupling_orders, member);
  });
  members.push_back(std::move(coupling_orders));
  // Sorting makes the stored sequence independent of insertion order, which the set's memberwise
  // equality needs.
  std::ranges::sort(members);
}

// Map lookup and `operator==` both go through this function, so a key field left out here would
// merge distinct classes.
std::strong_ordering operator<=>(const GlobalTopologyKey& a, const GlobalTopologyKey& b) {
  using namespace coupling_policy_rules;
  if (const auto order = compare_lists(a.support, b.support, std::compare_three_way{}); order != 0) return order;
  if (const auto order = a.current_state_template_id <=> b.current_state_template_id; order != 0) return order;
  if (const auto order = a.spin_state <=> b.spin_state; order != 0) return order;
  if (const auto order = compare_signed_flows(a.flavour_flow, b.flavour_flow); order != 0) return order;
  if (const auto order = a.quantum_number_flow_id <=> b.quantum_number_flow_id; order != 0) return order;
  if (const auto order = compare_color_states(a.color_state, b.color_state); order != 0) return order;
  return a.lineage <=> b.lineage;
}

void build_global_coupling_orders(GlobalTopologyTable& table, GlobalTopologyKey key,
                                  std::vector<std::uint32_t> coupling_orders) {
  if (const auto found = table.index.find(key); found != table.index.end()) {
    TRINDLE_INVARIANT(found->second < table.classes.size(), "global topology class index");
    insert_minimal_coupling_order(table.classes[found->second].coupling_orders, std::move(coupling_orders));
    return;
  }
  std::vector<GlobalTopologyClass>& classes = table.classes;
  // Room for one more class, growing geometrically as the standard containers do.
  if (const std::string_view reason = allocation_failure([&] {
        // Requested capacity goes 4, 8, 16 and so on. Reserving before the index is touched means
        // the final `push_back` need not reallocate; a failure there would leave an index entry
        // pointing past the last class.
        if (classes.size() == classes.capacity()) classes.reserve(std::max<std::size_t>(2 * classes.size(), 4));
      });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: global topology allocation failed: {}", reason);
  }
  // Built apart from the table, so a failure here leaves both the classes and the index entries as
  // they were.
  MinimalCouplingOrderSet coupling_order_set;
  if (const std::string_view reason =
          allocation_failure([&] { insert_minimal_coupling_order(coupling_order_set, std::move(coupling_orders)); });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: global coupling-order allocation failed: {}", reason);
  }
  const std::size_t next = classes.size();
  // The key is copied here because the class takes the original by move below. `next` is the
  // position that class is about to occupy.
  if (const std::string_view reason = allocation_failure([&] { table.index.emplace(key, next); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: global topology allocation failed: {}", reason);
  }
  classes.push_back({std::move(key), std::move(coupling_order_set)});
}

std::uint64_t hierarchy_weighted_coupling_degree(std::span<const std::uint32_t> coupling_orders,
                                                 std::span<const std::uint32_t> hierarchies) {
  if (coupling_orders.size() != hierarchies.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: global coupling order and hierarchy dimensions disagree");
  }
  std::uint64_t degree = 0;
  for (std::size_t i = 0; i < coupling_orders.size(); ++i) {
    const std::uint64_t term = std::uint64_t{hierarchies[i]} * coupling_orders[i];  // fits: both below 2^32
    // A single product fits in 64 bits, but two of the largest already overflow, so the sum is
    // what needs checking.
    if (!checked_add(degree, term, degree)) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: hierarchy-weighted coupling degree exceeds u64");
    }
  }
  return degree;
}

// With hierarchies {1,2}, the members {0,2}, {2,1} and {4,0} all have degree 4 and give limits
// {4,2}, while {5,0} has degree 5 and is ignored. Limits apply per entry, so they also admit {4,2}
// itself, of degree 8.
std::vector<std::optional<std::uint32_t>> resolve_minimal_coupling_limits(
    const MinimalCouplingOrderSet& complete_coupling_orders, std::span<const std::uint32_t> hierarchies,
    std::span<const std::optional<std::uint32_t>> explicit_limits) {
  // This return also guards the minimum below, which requires a non-empty range.
  if (complete_coupling_orders.empty()) return {explicit_limits.begin(), explicit_limits.end()};
  std::vector<std::uint64_t> degrees;
  degrees.reserve(complete_coupling_orders.size());
  for (const std::vector<std::uint32_t>& member : complete_coupling_orders.members()) {
    // Throws unless the member has one entry per hierarchy, which keeps `member[i]` in range in
    // the loop further down.
    degrees.push_back(hierarchy_weighted_coupling_degree(member, hierarchies));
  }
  const std::uint64_t least = std::ranges::min(degrees);
  std::vector<std::uint32_t> limits(hierarchies.size(), 0);
  for (std::size_t m = 0; m < degrees.size(); ++m) {
    if (degrees[m] != least) continue;
    const std::vector<std::uint32_t>& member = complete_coupling_orders.members()[m];
    for (std::size_t i = 0; i < limits.size(); ++i) limits[i] = std::max(limits[i], member[i]);
  }
  // Each number becomes an engaged optional, so an order absent from the least-degree members is
  // limited to 0, not left unlimited.
  return {limits.begin(), limits.end()};
}

}  // namespace trindle
