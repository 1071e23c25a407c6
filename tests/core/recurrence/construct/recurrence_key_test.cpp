/*
 * Builds recurrence keys from one set of valid default arguments, edits some of them per case, and
 * compares what RecurrenceKey::create does with an expected outcome. Some cases break more than
 * one rule, so the expected message also fixes which check answers first. Two further tests check
 * that derive equals a fresh create with another colour state, and that the colour-state interner
 * numbers states by first insertion, with default as well as drawn hash keys.
 */
#include "recurrence/construct/recurrence_key.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

// The arguments of RecurrenceKey::create; by default a topology-replay source key for slot 3.
struct RecurrenceKeyTestParts {
  Sha256Digest context{};
  bool composite = false;
  std::uint32_t state_template = 11;
  std::uint32_t color_state = 2;
  // Slots, momentum and ancestry name the same slot 3. The ancestry has to cover the slots, so a
  // case that changes the slots replaces the ancestry as well.
  std::vector<std::uint32_t> slots = {3};
  std::vector<RecurrenceMomentumTerm> momentum = {{3, 1}};
  HelicityAncestry ancestry = HelicityAncestry::topology_replay(-1, {{3, 0}});
  std::vector<std::uint32_t> flavour = {5};
  std::uint32_t quantum_flow = 4;
  std::vector<std::uint32_t> coupling_orders = {0, 0};
  // The binding has to suit the ancestry: on a source key, topology replay and contracted colour
  // need a fixed template and all-flow union needs a dispatch domain, while a composite key must
  // carry no binding.
  SourceBinding binding = FixedSourceTemplate{6};
  std::optional<std::uint32_t> tag;

  RecurrenceKeyTestParts() { context.fill(0xC1); }
  RecurrenceKey create() const {
    return RecurrenceKey::create(context, composite, state_template, color_state, slots, momentum, ancestry, flavour,
                                 quantum_flow, coupling_orders, binding, tag);
  }
};

RuntimeSourceDispatchDomain key_test_dispatch_domain() {
  RuntimeSourceDispatchDomain domain;
  domain.domain_id = 1;
  domain.source_templates = {6, 8};
  return domain;
}

TEST(RecurrenceKey, ChecksItsPartsInOrder) {
  struct Case {
    const char* what;
    std::function<void(RecurrenceKeyTestParts&)> edit;
    test::Outcome outcome;
  };
  const Case cases[] = {
      {"source key covering its slot", [](RecurrenceKeyTestParts&) {}, ok()},
      {"ancestry of another slot",
       [](RecurrenceKeyTestParts& p) { p.ancestry = HelicityAncestry::topology_replay(-1, {{4, 0}}); },
       invalid_argument("topology-replay helicity ancestry must cover every local source slot")},
      {"contracted-colour ancestry missing a slot",
       [](RecurrenceKeyTestParts& p) {
         // The ancestry names slot 1 and leaves slot 3 uncovered. The expected message speaks of
         // topology replay although the ancestry is contracted colour, so both kinds share this
         // check and its wording.
         p.composite = true;
         p.binding = NoSourceBinding{};
         p.slots = {1, 3};
         p.ancestry = HelicityAncestry::contracted_color_union(1, {{1, 0}});
       },
       invalid_argument("topology-replay helicity ancestry must cover every local source slot")},
      {"repeated support slot",
       [](RecurrenceKeyTestParts& p) {
         // An ancestry listing slot 2 twice cannot be built, as the last assertion of this test
         // shows, so all-flow union is used here. The default fixed template does not suit that
         // ancestry either, yet the slot message is expected: slot order is checked before the
         // binding.
         p.slots = {2, 2};
         p.ancestry = HelicityAncestry::all_flow_union(0);
       },
       invalid_argument("support source slots are not strictly ordered at row 1")},
      {"unordered flavour flow", [](RecurrenceKeyTestParts& p) { p.flavour = {5, 1}; }, ok()},
      {"two-slot source key",
       [](RecurrenceKeyTestParts& p) {
         p.slots = {1, 3};
         p.ancestry = HelicityAncestry::topology_replay(-1, {{1, 0}, {3, 1}});
       },
       invalid_argument("source recurrence key must cover exactly one external source slot")},
      {"two-slot source key with a dispatch binding",
       [](RecurrenceKeyTestParts& p) {
         // Two rules are broken here, the slot count and the kind of binding. The binding message
         // is expected, which puts that check before the one for a single slot.
         p.slots = {1, 3};
         p.ancestry = HelicityAncestry::topology_replay(-1, {{1, 0}, {3, 1}});
         p.binding = key_test_dispatch_domain();
       },
       invalid_argument("topology-replay source requires one fixed source template")},
      {"contracted-colour source without a template",
       [](RecurrenceKeyTestParts& p) {
         p.ancestry = HelicityAncestry::contracted_color_union(-1, {{3, 0}});
         p.binding = NoSourceBinding{};
       },
       invalid_argument("contracted-color-union source requires one fixed source template")},
      {"all-flow source with a template",
       [](RecurrenceKeyTestParts& p) { p.ancestry = HelicityAncestry::all_flow_union(2); },
       invalid_argument("all-flow-union source requires a runtime dispatch domain")},
      {"all-flow source with a dispatch domain",
       [](RecurrenceKeyTestParts& p) {
         p.ancestry = HelicityAncestry::all_flow_union(2);
         p.binding = key_test_dispatch_domain();
       },
       ok()},
      {"composite with a dispatch binding",
       [](RecurrenceKeyTestParts& p) {
         p.composite = true;
         p.slots = {1, 3};
         p.ancestry = HelicityAncestry::all_flow_union(2);
         p.binding = key_test_dispatch_domain();
       },
       invalid_argument("non-source recurrence key must not carry source binding state")},
      {"composite without binding",
       [](RecurrenceKeyTestParts& p) {
         p.composite = true;
         p.slots = {1, 3};
         p.ancestry = HelicityAncestry::topology_replay(-1, {{1, 0}, {3, 1}});
         p.binding = NoSourceBinding{};
         p.tag = 7;
       },
       ok()},
  };
  for (const Case& c : cases) {
    RecurrenceKeyTestParts parts;
    c.edit(parts);
    EXPECT_EQ(outcome_of([&] { parts.create(); }), c.outcome) << c.what;
  }
  // The ancestry refuses a repeated slot while it is being built, before a key is involved.
  EXPECT_EQ(outcome_of([] { HelicityAncestry::topology_replay(0, {{2, 0}, {2, 1}}); }),
            invalid_argument("local source-state ancestry are not strictly ordered at row 1"));
}

TEST(RecurrenceKey, DeriveReplacesOnlyTheColourState) {
  RecurrenceKeyTestParts parts;
  // The flavours are not in ascending order, so the equality below also shows that derive keeps
  // their order.
  parts.flavour = {5, 1};
  const RecurrenceKey key = parts.create();
  const RecurrenceKey derived = key.derive(9);
  parts.color_state = 9;
  EXPECT_EQ(derived, parts.create());
  EXPECT_NE(derived, key);
  // 2 is the default colour state, so deriving back to it must give the first key again.
  EXPECT_EQ(derived.derive(2), key);
}

TEST(DynamicLcColorStateInterner, NumbersDistinctStatesInFirstSeenOrder) {
  const auto state = [](std::uint8_t end) {
    return LCColorState(3, {{0, end}}, {LCColorComponent({4, 5}, LCColorComponentKind::OpenString)});
  };
  for (const ConstructionHashKeys keys : {ConstructionHashKeys{}, ConstructionHashKeys::draw()}) {
    DynamicLcColorStateInterner interner(keys);
    EXPECT_EQ(find_dynamic_lc_color_state(interner, state(1)), std::nullopt);
    EXPECT_EQ(intern_dynamic_lc_color_state(interner, state(1)), 0u);
    // A failed lookup must not insert. State(0) is still unknown here and gets 1, the next free
    // number, from the intern call that follows.
    EXPECT_EQ(find_dynamic_lc_color_state(interner, state(0)), std::nullopt);
    EXPECT_EQ(intern_dynamic_lc_color_state(interner, state(0)), 1u);
    EXPECT_EQ(intern_dynamic_lc_color_state(interner, state(1)), 0u);
    EXPECT_EQ(find_dynamic_lc_color_state(interner, state(0)), 1u);
    EXPECT_EQ(find_dynamic_lc_color_state(interner, state(1)), 0u);
    EXPECT_EQ(interner.size(), 2u);
    EXPECT_EQ(interner.states()[1], state(0));
  }
}

}  // namespace
}  // namespace trindle
