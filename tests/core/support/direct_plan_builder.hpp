// Tiny direct recurrence plans for tests: 2 to 4 legs chained into one closure, with the closure
// proof made by the program's own constructors. Tests change one field of the parts and build.
//
// Legs n: source currents 0 .. n-1 (stage 0, base i); propagated currents n .. 2n-3, current
// n-1+k at stage k joining the previous current with leg k (the first of them finalized); one
// closure of the last current with the last leg into destination 0; one replay target, one
// resolved helicity; selector domain 0 is every sector, domain 1 sector 0 alone; exact factor 0 is 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {
struct LoweredHelicitySupport;
struct RecurrenceHelicityDispatch;
}

namespace trindle::test {

// A digest that is not all zero, different for each seed.
Sha256Digest tiny_plan_digest(std::uint8_t seed);

DirectRecurrencePlanParts tiny_direct_plan_parts(RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay,
                                                 std::uint32_t legs = 3);

// The closure proof of closure 0 (which must carry proof group 0's ID in its flags): one candidate
// of runtime parents (first_parent, second_parent) into its destination, in sector 0, and its group,
// both made by the program's constructors; then reseals.
void append_single_closure_proof(DirectRecurrencePlanParts& parts, std::uint32_t first_parent,
                                 std::uint32_t second_parent);

// The same for closure row `row` (which must carry the new group's ID in its flags), targeting
// `sector` and `helicity`, without resealing.
void append_closure_proof(DirectRecurrencePlanParts& parts, std::uint32_t row, std::uint32_t first_parent,
                          std::uint32_t second_parent, std::uint32_t sector, std::uint32_t helicity);

// One closure-proof group per closure row, in order, with the runtime parents given per closure
// (current IDs), each targeting its destination's sector and helicity; each closure row names its
// group in its flags. Then reseals.
void append_closure_proofs(DirectRecurrencePlanParts& parts, std::span<const std::array<std::uint32_t, 2>> parents);

// One reflection certificate and one three-line traversal certificate (sector 0), both named by
// closure-proof contribution 0; then reseals.
void append_proof_certificates(DirectRecurrencePlanParts& parts);

// The header of a topology-replay plan of `legs` fixed sources and `executors` executors: one LC
// sector, one helicity, one amplitude destination, one source and state template, the three
// digests of `digest_seed` .. + 2, selector domain 0 every sector.
DirectRecurrencePlanParts fixed_source_plan_header(std::uint32_t legs, std::uint32_t executors,
                                                   std::uint8_t digest_seed);

// The identity replay target of such a plan and its one resolved helicity, whose legs carry
// `spin_states`.
void append_identity_replay(DirectRecurrencePlanParts& parts, std::span<const std::int32_t> spin_states);

// A large topology-replay plan for timing: 8 legs, then stages of 1,000 propagated currents of 4
// components, live for three stages, with arena bases reused every fourth stage, and 5 or 6
// contributions each (`currents` in all, 5 to 6 times as many contributions).
DirectRecurrencePlanParts generated_direct_plan_parts(std::uint32_t currents, std::uint32_t contributions);

// Moves currents to new component bases, with every row naming them, in parts where no two
// currents share a base (as the hand-written plans give each current its own): each (current, base)
// of `moves` at once, so that two currents may trade bases. The arena is left as it is.
void move_plan_currents(DirectRecurrencePlanParts& parts,
                        std::span<const std::pair<std::uint32_t, std::uint32_t>> moves);

// The first read of arena base `base` by a row of role `role` (contribution or closure) in a group
// of stage `stage`, in plan order, as a refusal names it: "{contribution|closure} {row} parent {k}";
// "no such read" when there is none.
std::string first_parent_read(const DirectRecurrencePlanParts& parts, DirectExecutorRole role, std::uint32_t stage,
                              std::uint32_t base);

// A helicity dispatch agreeing with `plan`: its digest and dimensions, and one split group (support
// domain 0) spanning each non-source row group.
RecurrenceHelicityDispatch plan_row_group_dispatch(const DirectRecurrencePlan& plan);

// The helicity support of an all-flow-union plan with every row supporting every resolved helicity,
// as the lowering takes it to build a dispatch (`lower_helicity_dispatch`).
LoweredHelicitySupport every_row_helicity_support(const DirectRecurrencePlan& plan);

// The direct-plan payload of a plan, encoded into memory.
std::vector<std::uint8_t> encode_to_bytes(const DirectRecurrencePlan& plan);
std::vector<std::uint8_t> encode_to_bytes(DirectRecurrencePlanParts parts);

// Byte-offset mutators of an encoded payload: `value` stored little-endian at `offset`.
template <typename T>
void put_le_at(std::vector<std::uint8_t>& payload, std::size_t offset, T value) {
  (void)payload.at(offset + sizeof(T) - 1);  // in bounds
  std::memcpy(payload.data() + offset, &value, sizeof(T));
}
// Where the count of table `table` (0-based, payload order) lies, and where the table starts, read
// from the counts of the payload (any table up to the first closure-proof table).
std::size_t direct_plan_count_offset(std::size_t table);
std::size_t direct_plan_table_offset(std::span<const std::uint8_t> payload, std::size_t table);

// Recomputes the persisted candidate-domain certificate and completeness digest from the parts'
// closure-proof tables (after a test changed them).
void reseal_closure_proof(DirectRecurrencePlanParts& parts);

}  // namespace trindle::test
