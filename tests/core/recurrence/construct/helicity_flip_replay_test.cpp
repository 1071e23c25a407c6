/*
 * Tests the step that drops one closure of each pair with opposite helicities, and the filter that
 * keeps supported helicity assignments in gluon processes. Helpers turn public helicities into
 * source-state assignments, wrap these in closure keys and compare the keys that survive. The
 * anchor, the first slot that every replay permutation leaves in place, decides which member of a
 * pair stays: the one with helicity -1 there. Several cases overwrite public helicities in a
 * parsed process; assignments are looked up by helicity, so they have to be taken before such an
 * edit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/helicity_flip_replay.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Returns a newly parsed process each time, so a case can edit its source states without
// disturbing another.
RecurrenceProcess gluons(std::uint32_t n) {
  return parse_recurrence_builder_input(test::gluon_builder_input(n, RecurrenceStrategy::TopologyReplay));
}

// The assignment of one source state per slot with these public helicities.
SourceStateAssignment with_helicities(const RecurrenceProcess& process, const std::vector<std::int32_t>& helicities) {
  // The first row of the leg with the wanted helicity wins. A helicity that no row has leaves its
  // slot out, which the size check at the end reports.
  SourceStateAssignment assignment;
  for (std::uint32_t slot = 0; slot < helicities.size(); ++slot) {
    const BuilderExternalLegRow& leg = process.input.external_legs.at(slot);
    for (std::uint64_t i = 0; i < leg.source_state_count; ++i) {
      const BuilderSourceStateRow& row = process.input.source_states.at(leg.source_state_start + i);
      if (row.public_helicity == helicities[slot]) {
        assignment.push_back({slot, row.state_index});
        break;
      }
    }
  }
  EXPECT_EQ(assignment.size(), helicities.size());
  return assignment;
}

// Only the sector and the assignment vary. The parents are the same in every key, so two keys
// differ just where a test means them to.
PendingClosureKey destination(std::uint32_t sector, SourceStateAssignment assignment) {
  PendingClosureKey key;
  key.sector = sector;
  key.source_state_assignment = std::move(assignment);
  key.parents = {0, 1};
  return key;
}

PendingClosureMap closures_of(const std::vector<PendingClosureKey>& keys) {
  PendingClosureMap closures;
  // operator[] inserts a default closure under a new key. Its content does not matter, since the
  // tests compare keys alone.
  for (const PendingClosureKey& key : keys) closures[key];
  return closures;
}

// Yields map order, not insertion order. That is why an expected list names parametric, with its
// empty assignment, before kept although it was passed last.
std::vector<PendingClosureKey> keys_of(const PendingClosureMap& closures) {
  std::vector<PendingClosureKey> keys;
  for (const auto& [key, closure] : closures) keys.push_back(key);
  return keys;
}

RecurrenceReplayTarget target(std::vector<std::uint32_t> permutation) {
  RecurrenceReplayTarget t;
  t.source_permutation = std::move(permutation);
  return t;
}

// Without targets, slot 0 will do. {1, 0, 2} fixes slot 2 alone; {0, 1, 2} and {0, 2, 1} share
// slot 0; {1, 0, 2} and {0, 2, 1} fix slots 2 and 0 and have none in common.
TEST(HelicityFlipReplay, FlipAnchor) {
  EXPECT_EQ(global_flip_anchor({}, 3), 0u);
  EXPECT_EQ(global_flip_anchor(std::vector<RecurrenceReplayTarget>{target({1, 0, 2})}, 3), 2u);
  EXPECT_EQ(global_flip_anchor(std::vector<RecurrenceReplayTarget>{target({0, 1, 2}), target({0, 2, 1})}, 3), 0u);
  EXPECT_EQ(outcome_of([] {
              (void)global_flip_anchor(std::vector<RecurrenceReplayTarget>{target({1, 0, 2}), target({0, 2, 1})}, 3);
            }),
            test::invalid_argument("global-helicity-flip topology replay has no permutation-fixed source anchor"));
  // With a slot count of 0 there is no candidate for the anchor, even though the permutation {0}
  // fixes its one entry.
  EXPECT_EQ(outcome_of([] { (void)global_flip_anchor(std::vector<RecurrenceReplayTarget>{target({0})}, 0); }),
            test::invalid_argument("global-helicity-flip topology replay has no permutation-fixed source anchor"));
}

// kept and flipped are each other's sign flip. Without targets the anchor is slot 0, where kept
// has -1, so flipped goes. parametric has no source states to flip and passes through.
TEST(HelicityFlipReplay, OneRepresentativeOfEveryFlipPair) {
  const RecurrenceProcess p = gluons(3);
  const PendingClosureKey kept = destination(0, with_helicities(p, {-1, 1, 1}));
  const PendingClosureKey flipped = destination(0, with_helicities(p, {1, -1, -1}));
  const PendingClosureKey parametric = destination(0, {});
  const auto replay = [&p](RecurrenceStrategy layout, const std::vector<PendingClosureKey>& keys,
                           std::vector<RecurrenceReplayTarget> targets = {}) {
    // The last two arguments switch the helicity-support filter and the pairing: the filter is off
    // here and the pairing on.
    return keys_of(build_global_helicity_flip_replay(layout, p, targets, closures_of(keys), false, true));
  };
  EXPECT_EQ(replay(RecurrenceStrategy::TopologyReplay, {kept, flipped, parametric}),
            (std::vector<PendingClosureKey>{parametric, kept}));
  EXPECT_EQ(replay(RecurrenceStrategy::ContractedColorUnion, {kept, flipped}), (std::vector<PendingClosureKey>{kept}));
  // With the anchor at slot 2 the member with helicity -1 there stays.
  EXPECT_EQ(replay(RecurrenceStrategy::TopologyReplay, {kept, flipped}, {target({1, 0, 2})}),
            (std::vector<PendingClosureKey>{flipped}));
  // This closure stands alone. TopologyReplay refuses a closure without a partner, so its survival
  // shows that AllFlowUnion does no pairing.
  EXPECT_EQ(replay(RecurrenceStrategy::AllFlowUnion, {kept}), (std::vector<PendingClosureKey>{kept}));
  // Without the flag nothing is paired.
  EXPECT_EQ(keys_of(build_global_helicity_flip_replay(RecurrenceStrategy::TopologyReplay, p, {}, closures_of({kept}),
                                                      false, false)),
            (std::vector<PendingClosureKey>{kept}));

  const auto refused = [&](const RecurrenceProcess& process, const std::vector<PendingClosureKey>& keys) {
    return outcome_of([&] {
      (void)build_global_helicity_flip_replay(RecurrenceStrategy::TopologyReplay, process, {}, closures_of(keys), false,
                                              true);
    });
  };
  // A partner counts only within its own sector: the flipped assignment is present, but in sector
  // 1.
  EXPECT_EQ(refused(p, {kept, destination(1, flipped.source_state_assignment)}),
            test::invalid_argument("global-helicity-flip proof has no partner for sector 0 helicity [-1, 1, 1]"));

  // Two states of slot 2 with one public helicity.
  RecurrenceProcess twin = gluons(3);
  const SourceStateAssignment a = with_helicities(twin, {-1, 1, 1});
  const SourceStateAssignment b = with_helicities(twin, {-1, 1, -1});
  const BuilderExternalLegRow& leg = twin.input.external_legs[2];
  // The -1 state of slot 2 is relabelled +1, so a and b both read [-1, 1, 1] while naming
  // different states. The state index serves as an offset from the leg's first row.
  twin.input.source_states[leg.source_state_start + b[2].state].public_helicity = 1;
  EXPECT_EQ(refused(twin, {destination(0, a), destination(0, b)}),
            test::invalid_argument("global-helicity-flip proof maps one public helicity to multiple source assignments"));

  // Helicity 0 on every slot, then on the anchor only.
  RecurrenceProcess zero = gluons(3);
  // [0, 0, 0] is its own flip, so it cannot form a pair. The assignment a, taken from the twin
  // process, still fits because it names state indices and not helicities.
  for (BuilderSourceStateRow& row : zero.input.source_states) row.public_helicity = 0;
  EXPECT_EQ(refused(zero, {destination(0, a)}),
            test::invalid_argument("global-helicity-flip proof encountered a fixed public-helicity assignment"));
  RecurrenceProcess anchor_zero = gluons(3);
  const SourceStateAssignment a0 = with_helicities(anchor_zero, {-1, 1, 1});
  const SourceStateAssignment b0 = with_helicities(anchor_zero, {1, -1, -1});
  for (BuilderSourceStateRow& row : anchor_zero.input.source_states) {
    // a0 now reads [0, 1, 1] and b0 reads [0, -1, -1]. They are still partners, but with 0 at the
    // anchor neither has the -1 that would select it.
    if (row.source_slot == 0) row.public_helicity = 0;
  }
  EXPECT_EQ(refused(anchor_zero, {destination(0, a0), destination(0, b0)}),
            test::invalid_argument("global-helicity-flip anchor has a self-conjugate public helicity"));
  // The most negative helicity has no flipped partner.
  RecurrenceProcess lowest = gluons(3);
  // Negating -2147483648 would give 2147483648, one more than an int32 can hold, so this value has
  // to be caught before the flip is computed.
  lowest.input.source_states[lowest.input.external_legs[2].source_state_start + a[2].state].public_helicity =
      std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(refused(lowest, {destination(0, a)}),
            test::invalid_argument(
                "global-helicity-flip proof has no partner for sector 0 helicity [-1, 1, -2147483648]"));
}

TEST(HelicityFlipReplay, PureMasslessAdjointSupport) {
  // Slots 0 and 1 are initial: their helicities count crossed.
  const RecurrenceProcess p = gluons(4);
  ASSERT_NE(p.input.external_legs[0].is_initial, 0);
  ASSERT_EQ(p.input.external_legs[2].is_initial, 0);
  // Crossing reverses the sign on slots 0 and 1. two_each then reads [1, 1, -1, -1], two of each
  // sign, and is kept; three_plus reads [1, 1, 1, -1] and is dropped. parametric has no helicities
  // to count and stays.
  const PendingClosureKey two_each = destination(0, with_helicities(p, {-1, -1, -1, -1}));
  const PendingClosureKey three_plus = destination(0, with_helicities(p, {-1, -1, 1, -1}));
  const PendingClosureKey parametric = destination(1, {});
  EXPECT_EQ(keys_of(keep_supported_closure_group(closures_of({two_each, three_plus, parametric}), true, p)),
            (std::vector<PendingClosureKey>{two_each, parametric}));
  EXPECT_EQ(keys_of(keep_supported_closure_group(closures_of({three_plus}), false, p)),
            (std::vector<PendingClosureKey>{three_plus}));
  // The support filter applies to AllFlowUnion as well, although that layout does no pairing: the
  // two steps are independent.
  EXPECT_EQ(keys_of(build_global_helicity_flip_replay(RecurrenceStrategy::AllFlowUnion, p, {},
                                                      closures_of({two_each, three_plus}), true, true)),
            (std::vector<PendingClosureKey>{two_each}));

  for (const std::int32_t bad : {0, 2, std::numeric_limits<std::int32_t>::min()}) {
    RecurrenceProcess q = gluons(4);
    // Slot 0 is initial: its value is refused after the crossing, the most negative before it.
    const SourceStateAssignment a = with_helicities(q, {-1, -1, -1, -1});
    q.input.source_states[q.input.external_legs[0].source_state_start + a[0].state].public_helicity = bad;
    // The message carries the crossed value, so 2 is named as -2 and 0 stays 0. The minimum is
    // taken as it stands, because negating it here would overflow too.
    const std::int32_t named = bad == std::numeric_limits<std::int32_t>::min() ? bad : -bad;
    EXPECT_EQ(outcome_of([&] { (void)keep_supported_closure_group(closures_of({destination(0, a)}), true, q); }),
              test::invalid_argument(
                  fmt::format("pure-massless-adjoint helicity proof received unsupported helicity {}", named)));
  }
}

}  // namespace
}  // namespace trindle
