// The query-local projection: the live part of a query's graph quotiented by the colour state.
// Live currents whose keys agree in everything but their LC colour state form a projection class
// (source currents each stay alone); contributions and closures are grouped by their class-level
// identity. The projection is exact when every contribution group feeds the whole destination
// class from exactly the product of its two parent classes, each parent pair once, and every
// closure group closes exactly the product of its two classes, each pair once; then the trace
// shrinks to one projected current per class and one projected closure per closure group. A
// grouping in which every class has one member, or that is not exact, gives no projection.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"

namespace trindle {

// The projected graph: current k is class k, represented by its lowest current ID (its key, colour
// state included, and stage), with the union of its members' pairing lineages, the class-level
// contributions and no reflection proof or certificate; one closure per closure group, in group
// order, whose current pair holds the two class indices.
struct QueryLocalProjection {
  std::vector<QueryLocalCurrent> currents;
  std::vector<QueryLocalClosure> closures;
};

// The projection of the live part (`live_current_ids`, ascending) of `currents` (indexed by ID)
// and `closures` (in their order), or none.
//
// Classes are numbered in order of their lowest live member. A contribution group is keyed by its
// destination class, transition, parent classes, parent template and momentum columns, result
// template, quantum flow, transition digest, input-exchange factor and coefficient; it leaves out
// the parent IDs and the contact-orbit pair (colour contraction and witness ordinal). A closure
// group is keyed by its template, binding tag, anchor and complement classes, coefficient and
// component coefficients; its representative is the member with the least parent keys, then the
// least colour-contraction identifier, then the least witness identifier, whatever the closure
// order. Groups of one destination class that rebuild to the same projected contribution (they
// differ in their coefficient only) are summed.
//
// Failures, the first ending the call: Integrity "live query-local current is absent";
// InvalidArgument "query-local projection class exceeds u32"; the key derivation's; then, once some
// class has two members, Integrity "projected contribution has a dead parent" (a nonzero
// contribution of a live current; the left parent first), "projected contribution is not binary",
// "projected contribution destination class is absent", the errors of parent_product_is_complete,
// "projected closure has a dead parent" (the anchor first), "projected closure is not binary",
// "projected closure representative parent is absent", InvalidArgument "projected query-local
// current ID exceeds u32", Integrity "query-local projection class is empty", "projected
// contribution destinations cross projection classes", the contribution rebuild's and the exact
// sum's.
std::optional<QueryLocalProjection> project_query_local_trace(std::span<const QueryLocalCurrent> currents,
                                                              std::span<const QueryLocalClosure> closures,
                                                              std::span<const std::uint32_t> live_current_ids);

// Whether `pairs` is exactly the product of the members of classes `parent_classes` (left, right):
// as many pairs as the product and each pair's left member in the left class, its right member in
// the right one (`class_of` maps live current IDs to classes; a missing entry is a mismatch).
// Integrity "projected parent class is absent" (left, then right); InvalidArgument "projected
// parent-product count exceeds usize".
bool parent_product_is_complete(std::array<std::uint32_t, 2> parent_classes,
                                const std::set<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                const std::map<std::uint32_t, std::uint32_t>& class_of,
                                std::span<const std::vector<std::uint32_t>> classes);

// Whether some destination (walked in ascending ID order, stopping at the first) has no class in
// `class_of` or another class than `contribution_class`; an empty set has none.
bool check_contribution_destination_classes(const std::set<std::uint32_t>& destinations,
                                            const std::map<std::uint32_t, std::uint32_t>& class_of,
                                            std::uint32_t contribution_class);

// Integrity "on-the-fly recurrence: projected closure is not binary"; the gathered parent list is
// released.
TrindleError err_projected_closure_not_binary(std::vector<std::uint32_t> gathered_parents);

}  // namespace trindle
