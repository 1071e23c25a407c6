/*
 * Checks how two parent colour states are combined by a wiring, and how a witness wraps that
 * wiring with an operation and its contract. A wiring pairs parent ports, which joins or closes
 * strands, and binds the remaining ones as ports of the child. It names a port by parent number
 * and position in that parent's port list, not by strand end. Wirings are first checked alone,
 * then against actual parents when applied. A witness may reverse parents by its mask before
 * wiring, and gives either a transition state or the components of a closure.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color/lc_witness.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

using WitnessPorts = std::vector<LCColorPort>;
constexpr LCColorComponentKind kWitnessOpen = LCColorComponentKind::OpenString;
constexpr LCColorComponentKind kWitnessAdjoint = LCColorComponentKind::AdjointSegment;
constexpr LCColorComponentKind kWitnessTrace = LCColorComponentKind::Trace;
constexpr std::array<std::uint8_t, 2> kInOrder{0, 1};
constexpr std::array<std::uint8_t, 2> kSwapped{1, 0};

// One as a complex number. A default ExactRational is zero, so an empty factor in the contract
// cases stands for the refused zero factor.
ExactComplexRational unit_factor() { return {ExactRational(1, 1), ExactRational()}; }

LCColorState one_slot(std::uint32_t slot, LCColorComponentKind kind, WitnessPorts ports) {
  return LCColorState(0, std::move(ports), {LCColorComponent({slot}, kind)});
}
// Port 0 is the finish and port 1 the start, the order of an octet source seed. Pairings below
// refer to these positions, so {0, 0, 1, 1} joins the first source's finish to the second's start.
LCColorState adjoint_source(std::uint32_t slot) { return one_slot(slot, kWitnessAdjoint, {{0, 1}, {0, 0}}); }
// Stands in as second parent when a wiring concerns parent 0 alone; it has no ports, so it adds
// nothing to the ports a wiring must use.
LCColorState no_color() { return LCColorState(0, {}, {}); }

LCColorWiring wiring_of(std::vector<LCPortPairing> pairings, std::vector<LCPortBinding> bindings,
                        std::array<std::uint8_t, 2> permutation = kInOrder) {
  return check_lc_parent_port_pairing(permutation, std::move(pairings), std::move(bindings));
}

// A pairing reads parent, port, parent, port, and a binding reads parent, port. These checks look
// at the lists alone, without parent states. A port may occur once across both lists: in the third
// case port 0 of parent 0 appears on the left of one pairing and on the right of the other.
// Binding a port twice gives the same message as pairing and binding it.
TEST(LCColorWiring, PairingsAndBindingsNameEachPortOnce) {
  const struct {
    const char* name;
    std::array<std::uint8_t, 2> permutation;
    std::vector<LCPortPairing> pairings;
    std::vector<LCPortBinding> bindings;
    std::string message;
  } refusals[] = {
      {"permutation", {0, 0}, {}, {}, "LC color component parent order must be [0, 1] or [1, 0]"},
      {"self pairing", kInOrder, {{1, 2, 1, 2}}, {}, "an LC color port cannot be paired with itself"},
      {"port in two pairings", kInOrder, {{0, 0, 1, 0}, {1, 1, 0, 0}}, {},
       "an LC color parent port is consumed by more than one pairing"},
      {"paired and bound", kInOrder, {{0, 0, 1, 0}}, {{1, 0}},
       "an LC color parent port is both paired and exposed as a result port"},
      {"bound twice", kInOrder, {}, {{0, 3}, {0, 3}},
       "an LC color parent port is both paired and exposed as a result port"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(outcome_of([&] { wiring_of(c.pairings, c.bindings, c.permutation); }), test::invalid_argument(c.message))
        << c.name;
  }
  const LCColorWiring wiring = wiring_of({{0, 0, 1, 0}}, {{0, 1}, {1, 1}}, kSwapped);
  EXPECT_EQ(wiring.input_permutation(), kSwapped);
  EXPECT_EQ(wiring.result_port_bindings().size(), 2u);
}

// The defaults make up the plainest row; kind and shape are optional because some operations
// forbid what others demand.
struct ContractCase {
  const char* name;
  std::array<std::uint8_t, 2> permutation = kInOrder;
  std::uint8_t mask = 0;
  LCComponentOperation operation = LCComponentOperation::ConcatenateJoin;
  std::optional<LCColorComponentKind> kind;
  LCComponentRole role = LCComponentRole::None;
  std::optional<std::uint32_t> shape;
  ExactComplexRational factor = unit_factor();
  std::string expected;  // empty: accepted
};

TEST(LCColorWitness, ContractChecksInOrder) {
  using Op = LCComponentOperation;
  using Role = LCComponentRole;
  const std::string join = "an LC join witness requires result component, role, and shape contracts";
  const std::string inherit = "an LC inheritance witness requires an active result role and shape";
  const std::string close = "an LC closure witness cannot declare an active result color state";
  const std::string passive = "a passive LC witness requires only a result shape contract";
  // Several rows break more than one rule to pin down the order: the first has a bad permutation,
  // mask, factor and role, yet reports the permutation. Mask 3, which reverses both parents, is in
  // range and 4 is not. Shape 0 counts as declared, since presence is what matters, and a closure
  // may name a component kind but no role or shape. An operation value outside the known ones
  // falls under the passive contract.
  const ContractCase cases[] = {
      // The permutation, then the mask, then the factor, then the operation's contract.
      {"permutation first", {1, 1}, 9, Op::Close, {}, Role::Active, {}, {},
       "LC color witness input permutation must be [0, 1] or [1, 0]"},
      {"mask before factor", kInOrder, 4, Op::Close, {}, Role::None, {}, {},
       "LC color witness has an invalid parent-reversal mask"},
      {"zero factor", kInOrder, 3, Op::Close, {}, Role::Active, {}, {},
       "an executable LC color witness cannot have zero factor"},
      {"join", kInOrder, 0, Op::ConcatenateJoin, kWitnessOpen, Role::Passive, 2, unit_factor(), ""},
      {"join without kind", kInOrder, 0, Op::ConcatenateJoin, {}, Role::Active, 2, unit_factor(), join},
      {"join without role", kInOrder, 0, Op::ConcatenateJoin, kWitnessOpen, Role::None, 2, unit_factor(), join},
      {"join without shape", kInOrder, 0, Op::ConcatenateJoin, kWitnessOpen, Role::Active, {}, unit_factor(), join},
      {"inherit", kInOrder, 1, Op::InheritRight, {}, Role::Active, 0, unit_factor(), ""},
      {"inherit with kind", kInOrder, 0, Op::InheritLeft, kWitnessOpen, Role::Active, 0, unit_factor(), inherit},
      {"inherit passive", kInOrder, 0, Op::InheritLeft, {}, Role::Passive, 0, unit_factor(), inherit},
      {"close", kSwapped, 3, Op::Close, kWitnessTrace, Role::None, {}, unit_factor(), ""},
      {"close with role", kInOrder, 0, Op::Close, {}, Role::Active, {}, unit_factor(), close},
      {"close with shape", kInOrder, 0, Op::Close, {}, Role::None, 1, unit_factor(), close},
      {"keep", kInOrder, 0, Op::ConcatenateKeep, {}, Role::None, 5, unit_factor(), ""},
      {"empty with kind", kInOrder, 0, Op::Empty, kWitnessOpen, Role::None, 5, unit_factor(), passive},
      {"unknown operation without shape", kInOrder, 0, static_cast<Op>(9), {}, Role::None, {}, unit_factor(), passive},
  };
  for (const ContractCase& c : cases) {
    // For a refused row the call throws before the inner checks, so they run for accepted rows
    // only.
    const auto outcome = outcome_of([&] {
      const LCColorWitness witness = check_lc_witness_contract(c.permutation, c.mask, c.operation, c.kind, c.role,
                                                               c.shape, wiring_of({}, {}), c.factor, {});
      EXPECT_EQ(witness.component_operation, c.operation);
      EXPECT_EQ(witness.result_shape_kind, c.shape);
    });
    EXPECT_EQ(outcome, c.expected.empty() ? test::ok() : test::invalid_argument(c.expected)) << c.name;
  }
}

TEST(LCColorWiring, JoinsAndClosesStrands) {
  // The same wiring serves both joins below, because it names port positions; which strand end
  // each position means comes from the parents.
  const LCColorWiring join_finish_to_start = wiring_of({{0, 0, 1, 0}}, {});
  // A fundamental's finish joined to an antifundamental's start.
  EXPECT_EQ(wire_lc_color_ports(join_finish_to_start, one_slot(1, kWitnessOpen, {{0, 1}}),
                                one_slot(2, kWitnessOpen, {{0, 0}}), 7),
            LCColorState(7, {}, {LCColorComponent({1, 2}, kWitnessOpen)}));
  // The left strand is read from its start: it is reversed (one slot reads the same).
  EXPECT_EQ(wire_lc_color_ports(join_finish_to_start, one_slot(1, kWitnessOpen, {{0, 0}}),
                                one_slot(2, kWitnessOpen, {{0, 0}}), 7),
            LCColorState(7, {}, {LCColorComponent({1, 2}, kWitnessOpen)}));

  // Two adjoints: the first's finish with the second's start; the child exposes the first's start
  // and the second's finish.
  const LCColorState adjoint_pair = wire_lc_color_ports(wiring_of({{0, 0, 1, 1}}, {{0, 1}, {1, 0}}),
                                                         adjoint_source(4), adjoint_source(5), 3);
  // Parent 0's port 1 is the start of 4 and becomes {0, 0}; parent 1's port 0 is the finish of 5
  // and becomes {0, 1}. Two adjoint strands joined stay an adjoint strand.
  EXPECT_EQ(adjoint_pair, LCColorState(3, {{0, 0}, {0, 1}}, {LCColorComponent({4, 5}, kWitnessAdjoint)}));
  EXPECT_EQ(adjoint_pair.single_carrier(), 0u);

  // Joining strands read backwards flips the ends that stay exposed.
  const LCColorState left(0, {{0, 0}, {0, 1}}, {LCColorComponent({1, 2}, kWitnessOpen)});
  const LCColorState right(0, {{0, 1}, {0, 0}}, {LCColorComponent({3, 4}, kWitnessAdjoint)});
  // Port 0 is the start of 1 2 on the left and the finish of 3 4 on the right. Parent 0 stays in
  // front, so both strands are turned, giving 2 1 and 4 3. The left's old finish is now the start
  // of the joined strand and the right's old start its finish. Open joined with adjoint gives
  // open.
  EXPECT_EQ(wire_lc_color_ports(wiring_of({{0, 0, 1, 0}}, {{0, 1}, {1, 1}}), left, right, 1),
            LCColorState(1, {{0, 0}, {0, 1}}, {LCColorComponent({2, 1, 4, 3}, kWitnessOpen)}));

  // Both ends of one adjoint strand: a one-slot trace.
  EXPECT_EQ(wire_lc_color_ports(wiring_of({{0, 0, 0, 1}}, {}), adjoint_source(9), no_color(), 0),
            LCColorState(0, {}, {LCColorComponent({9}, kWitnessTrace)}));
  // A three-slot strand closed at its ends becomes its least rotation.
  EXPECT_EQ(wire_lc_color_ports(wiring_of({{0, 1, 0, 0}}, {}),
                                LCColorState(0, {{0, 0}, {0, 1}}, {LCColorComponent({8, 3, 5}, kWitnessOpen)}),
                                no_color(), 0),
            LCColorState(0, {}, {LCColorComponent({3, 5, 8}, kWitnessTrace)}));

  // Permutation [1, 0]: parent 1's components first, the child's ports renumbered.
  const LCColorState p0(0, {{0, 1}}, {LCColorComponent({1}, kWitnessOpen)});
  // The trace stands in front so that the port's component index, 1, differs from its position in
  // the port list, 0.
  const LCColorState p1(0, {{1, 0}}, {LCColorComponent({7, 8}, kWitnessTrace), LCColorComponent({2}, kWitnessOpen)});
  // Bindings keep the original parent numbers in spite of the permutation. Parent 1 supplies
  // components 0 and 1, so its port stays on component 1, while parent 0's strand moves from index
  // 0 to 2 and its port becomes {2, 1}.
  EXPECT_EQ(wire_lc_color_ports(wiring_of({}, {{1, 0}, {0, 0}}, kSwapped), p0, p1, 6),
            LCColorState(6, {{1, 0}, {2, 1}},
                         {LCColorComponent({7, 8}, kWitnessTrace), LCColorComponent({2}, kWitnessOpen),
                          LCColorComponent({1}, kWitnessOpen)}));
  // The permutation orders the components, not the inside of a joined strand: the finish of 1
  // meets the start of 2, so the strand reads 1 2 even though parent 1 comes first.
  EXPECT_EQ(wire_lc_color_ports(wiring_of({{0, 0, 1, 0}}, {}, kSwapped), p0, p1, 6),
            LCColorState(6, {}, {LCColorComponent({7, 8}, kWitnessTrace), LCColorComponent({1, 2}, kWitnessOpen)}));
}

// Each case is the smallest wiring that passes the earlier checks and fails at the next one.
TEST(LCColorWiring, RefusesWiringsThatDoNotFitTheParents) {
  const std::string count = "LC color wiring does not consume every parent result port exactly once";
  const std::string absent = "LC color wiring references an absent parent result port";
  // The count is checked before any port is touched: an absent port is not reached.
  EXPECT_EQ(outcome_of([] {
              // Two adjoint sources expose four ports and this wiring names two, so the count
              // fails although port 5 does not exist either.
              wire_lc_color_ports(wiring_of({{0, 5, 1, 0}}, {}), adjoint_source(1), adjoint_source(2), 0);
            }),
            test::invalid_argument(count));
  EXPECT_EQ(outcome_of([] {
              // Four ports are named, matching the four exposed, so the count passes and port 7 of
              // parent 1 is found absent.
              wire_lc_color_ports(wiring_of({{0, 0, 1, 0}}, {{0, 1}, {1, 7}}), adjoint_source(1), adjoint_source(2),
                                  0);
            }),
            test::invalid_argument(absent));
  EXPECT_EQ(outcome_of([] {
              // Again the count is right, two named for two exposed, but there is no parent 2.
              wire_lc_color_ports(wiring_of({{0, 0, 2, 0}}, {}), one_slot(1, kWitnessOpen, {{0, 1}}),
                                  one_slot(2, kWitnessOpen, {{0, 0}}), 0);
            }),
            test::invalid_argument(absent));
  // Two parents that share a source slot meet in the joined strand.
  EXPECT_EQ(outcome_of([] {
              // Each parent is valid by itself; the joined word would be 1 1, which the component
              // constructor refuses.
              wire_lc_color_ports(wiring_of({{0, 0, 1, 0}}, {}), one_slot(1, kWitnessOpen, {{0, 1}}),
                                  one_slot(1, kWitnessOpen, {{0, 0}}), 0);
            }),
            test::invalid_argument("an LC color component cannot contain a source slot more than once"));
}

// Fills in the kind and role that the operation's contract asks for. It suits joins, closures and
// passive operations, but not inheritance, which needs an active role.
LCColorWitness witness_of(LCComponentOperation operation, LCColorWiring wiring, std::uint8_t mask,
                          std::optional<std::uint32_t> shape) {
  const bool join = operation == LCComponentOperation::ConcatenateJoin;
  return check_lc_witness_contract(kInOrder, mask, operation, join ? std::optional(kWitnessOpen) : std::nullopt,
                                   join ? LCComponentRole::Active : LCComponentRole::None, shape, std::move(wiring),
                                   unit_factor(), {});
}

// Applies checked witnesses through both entries. The closure entry returns the components and
// takes closure witnesses only, while the transition entry returns a state, or nullopt when the
// witness closes.
TEST(LCColorWitness, ClosuresAndTransitions) {
  const LCColorWitness close_both =
      witness_of(LCComponentOperation::Close, wiring_of({{0, 0, 1, 1}, {0, 1, 1, 0}}, {}), 0, {});
  // Two adjoints closed into one trace.
  EXPECT_EQ(apply_lc_closure_witness(close_both, adjoint_source(4), adjoint_source(2)),
            (std::vector<LCColorComponent>{LCColorComponent({2, 4}, kWitnessTrace)}));
  // A valid closure has no child state, so the transition entry answers nullopt instead of
  // refusing the witness.
  EXPECT_EQ(apply_lc_transition_witness(close_both, adjoint_source(4), adjoint_source(2)), std::nullopt);

  // A strand without exposed ends stays open in the closed forest.
  const LCColorState with_open_strand(0, {{1, 1}, {1, 0}},
                                      {LCColorComponent({6, 7}, kWitnessOpen), LCColorComponent({3}, kWitnessAdjoint)});
  // Both paired ports belong to parent 0, ports 0 and 1, and lie on the strand holding slot 3,
  // which therefore closes on itself.
  const LCColorWitness close_self = witness_of(LCComponentOperation::Close, wiring_of({{0, 0, 0, 1}}, {}), 0, {});
  EXPECT_EQ(apply_lc_closure_witness(close_self, with_open_strand, no_color()),
            (std::vector<LCColorComponent>{LCColorComponent({6, 7}, kWitnessOpen),
                                           LCColorComponent({3}, kWitnessTrace)}));

  // A port left exposed is refused, by both entries alike.
  const LCColorWitness leaves_port = witness_of(LCComponentOperation::Close, wiring_of({}, {{0, 0}}), 1, {});
  // Mask 1 turns the parent round first, but one port stays exposed either way, so both entries
  // give the same refusal. The transition entry checks this before it answers nullopt.
  const auto exposed = test::invalid_argument("an LC closure leaves an exposed color port");
  const LCColorState fundamental = one_slot(1, kWitnessOpen, {{0, 1}});
  EXPECT_EQ(outcome_of([&] { apply_lc_closure_witness(leaves_port, fundamental, no_color()); }), exposed);
  EXPECT_EQ(outcome_of([&] { apply_lc_transition_witness(leaves_port, fundamental, no_color()); }), exposed);

  // Mask 1 reads parent 0 reversed before wiring: its strand [1, 2] joins as [2, 1].
  const LCColorState p0(0, {{0, 0}}, {LCColorComponent({1, 2}, kWitnessOpen)});
  const LCColorState p1(0, {{0, 0}}, {LCColorComponent({3}, kWitnessOpen)});
  // Parent 0 reversed reads 2 1 and its exposed start has become the finish. That finish meets the
  // start of 3 directly, giving 2 1 3.
  const LCColorWitness join = witness_of(LCComponentOperation::ConcatenateJoin, wiring_of({{0, 0, 1, 0}}, {}), 1, 8);
  const LCColorState joined_backwards(8, {}, {LCColorComponent({2, 1, 3}, kWitnessOpen)});
  EXPECT_EQ(apply_lc_transition_witness(join, p0, p1), joined_backwards);
  const LCColorWitness plain = witness_of(LCComponentOperation::ConcatenateJoin, wiring_of({{0, 0, 1, 0}}, {}), 0, 8);
  // Without the mask, the wiring meets two starts and turns the left strand itself, so the result
  // is the same 2 1 3. Ports travel with their slots, and slot 1 is the exposed one in both
  // readings.
  EXPECT_EQ(apply_lc_transition_witness(plain, p0, p1), joined_backwards);
  // Reversed, p0 exposes its other end: read unreversed, the same pairing joins at slot 1.
  const LCColorState p0_finish(0, {{0, 1}}, {LCColorComponent({1, 2}, kWitnessOpen)});
  // Here slot 2 carries the port. The mask turns the strand to 2 1 with its start exposed, and the
  // wiring turns it back so that slot 2 meets slot 3.
  EXPECT_EQ(apply_lc_transition_witness(join, p0_finish, p1),
            LCColorState(8, {}, {LCColorComponent({1, 2, 3}, kWitnessOpen)}));
  // Unreversed, the exposed finish already meets the start of 3, so nothing is turned and the
  // result is again 1 2 3.
  EXPECT_EQ(apply_lc_transition_witness(plain, p0_finish, p1),
            LCColorState(8, {}, {LCColorComponent({1, 2, 3}, kWitnessOpen)}));

  // The closure entry refuses a join witness outright, although the same witness and parents gave
  // a valid transition above.
  EXPECT_EQ(outcome_of([&] { apply_lc_closure_witness(join, p0, p1); }),
            test::invalid_argument("closed-components is available only for an LC closure witness"));
}

}  // namespace
}  // namespace trindle
