/*
 * Checks the readers of quantum flows, transitions, closures and contact orbits. Each fixture
 * builds a small valid input with catalogs and registers, a case edits it, and the outcome is
 * compared with an exact message. FlowsTemplate, TransitionsTemplate and ClosuresTemplate form a
 * chain in which the derived constructors append to what the base stored, so their ids depend on
 * the base's contents. Each run function calls only its own reader, which takes the other sections
 * as plain input and does not need them read first. OrbitsTemplate stands apart and shares only
 * the sequences() helper.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template/template_sections.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Strings 0 "append-left-result", 1 "append-right-result", 2 "concat-left-right-result", 3
// "constant-result", 4 "particle-static-result", 5 "Constant-result", 6 and 7 identities; states
// 0 (particle 11) and 1 (particle -11); flavour flows [11], [-11], [11, -11], [11, -11, 22]; two
// quantum-number flows; one coupling-order set; u32 sequences [0, 1], [0, 1, 1], [2, 1];
// i32 sequences [1, -1], [1, -1, 1], [1, INT32_MIN].
struct FlowsTemplate {
  RecurrenceTemplateInput input;
  TemplateCatalogs catalogs;
  TemplateRegisters registers;

  FlowsTemplate() {
    catalogs.strings = {"append-left-result", "append-right-result", "concat-left-right-result", "constant-result",
                        "particle-static-result", "Constant-result", "flow:a", "flow:b"};
    // The four digests are equal in value. Reuse is judged by id, as two flows with digest ids 0
    // and 1 are read without complaint.
    catalogs.digests.assign(4, Sha256Digest{1});
    catalogs.exact_factors.assign(1, ExactComplexRational{});
    TemplateCurrentStateRecord quark;
    quark.particle_id = 11;
    TemplateCurrentStateRecord antiquark;
    antiquark.id = 1;
    antiquark.particle_id = -11;
    input.current_states = {quark, antiquark};
    sequences(input.flavour_flow_ranges, input.flavour_flow_values, {{11}, {-11}, {11, -11}, {11, -11, 22}});
    input.quantum_number_flow_ranges = {{0, 0, 0}, {1, 0, 0}};
    input.coupling_order_ranges = {{0, 0, 0}};
    // Sequence 0, [0, 1], is named by three columns of the flow below, as states, as flavour flows
    // and as quantum-number flows, so changing its numbers would change all three at once.
    sequences(input.u32_sequence_ranges, input.u32_sequence_values, {{0, 1}, {0, 1, 1}, {2, 1}});
    sequences(input.i32_sequence_ranges, input.i32_sequence_values, {{1, -1}, {1, -1, 1}, {1, INT32_MIN}});
    TemplateQuantumFlowRecord flow;
    flow.template_string_id = 6;
    flow.input_state_sequence_id = 0;
    flow.input_spin_sequence_id = 0;
    flow.input_flavour_sequence_id = 0;  // flavour flows [11] and [-11]
    flow.input_quantum_sequence_id = 0;
    flow.flavour_flow_operation_string_id = 0;  // append-left: [11] then p
    flow.quantum_number_flow_operation_string_id = 4;
    flow.result_state_template_id = 1;  // p = -11
    flow.result_flavour_flow_id = 2;    // [11, -11]
    flow.semantic_digest_id = 0;
    input.quantum_flows = {flow};
  }

  template <typename Value>
  static void sequences(std::vector<TemplateIdentifiedRange>& ranges, std::vector<Value>& values,
                        const std::vector<std::vector<Value>>& lists) {
    // Numbering goes on from the ranges already present, so derived fixtures continue the ids:
    // FlowsTemplate makes u32 sequences 0 to 2 and TransitionsTemplate 3 to 8.
    for (const auto& list : lists) {
      // The start is the value count before the insert below, so the order of the two steps
      // matters. Among the flavour flows, [11, -11] becomes {2, 2, 2} and [11, -11, 22] becomes
      // {3, 4, 3}.
      ranges.push_back({static_cast<std::uint32_t>(ranges.size()), values.size(), list.size()});
      values.insert(values.end(), list.begin(), list.end());
    }
  }

  test::Outcome run() {
    return outcome_of([&] { read_quantum_flows(input, catalogs, registers); });
  }
};

// A stored result is accepted only if the operation, replayed on the input flavour flows L and R
// and on p, the particle of the result state, gives the same list.
TEST(TemplateQuantumFlows, FlavourOperationsReplayTheirWitness) {
  // The flavour flows [11], [-11], [11, -11] and [11, -11, 22]; results by operation and particle.
  struct Case {
    std::uint32_t operation;
    std::uint32_t result_state;  // particle 11 or -11
    // Id of the flavour flow that the record claims as its result.
    std::uint32_t stored;
    bool reproduces;
  };
  // L is [11] and R is [-11] throughout. Both append operations add p only if their own side does
  // not already end with it; concat joins L, R and p without that test, so here it always has
  // three entries and cannot equal the stored [11, -11].
  const Case cases[] = {
      {3, 0, 0, true},    // constant: [11], ignoring L and R
      {3, 1, 1, true},    // constant: [-11]
      {0, 1, 2, true},    // append-left with L = [11]: [11, -11]
      {0, 0, 0, true},    // append-left, L already ends with 11: [11]
      {1, 1, 1, true},    // append-right, R = [-11] already ends with -11
      {2, 1, 2, false},   // concat always appends: [11, -11, -11]
      {2, 0, 2, false},   // [11, -11, 11]
  };
  for (const Case& c : cases) {
    FlowsTemplate t;
    t.input.quantum_flows[0].flavour_flow_operation_string_id = c.operation;
    t.input.quantum_flows[0].result_state_template_id = c.result_state;
    t.input.quantum_flows[0].result_flavour_flow_id = c.stored;
    EXPECT_EQ(t.run(), c.reproduces ? test::ok()
                                    : test::invalid_argument("quantum flow 0 flavour operation does not reproduce its "
                                                             "stored result witness"))
        << c.operation << " " << c.result_state << " " << c.stored;
  }
  // append-left with L = [11, -11]: p = -11 adds nothing, p = 22 is appended.
  FlowsTemplate t;
  t.input.quantum_flows[0].input_flavour_sequence_id = 2;  // flavour flows 2 and 1: L = [11, -11]
  EXPECT_EQ(t.run(), test::ok());
  FlowsTemplate u;
  u.input.quantum_flows[0].input_flavour_sequence_id = 2;
  // State 1 is both the second input and the result. Its new particle acts as p, while L and R
  // still come from the flavour-flow column, so the result grows to three entries.
  u.input.current_states[1].particle_id = 22;
  u.input.quantum_flows[0].result_flavour_flow_id = 3;  // [11, -11, 22]
  EXPECT_EQ(u.run(), test::ok());
}

TEST(TemplateQuantumFlows, ChecksInOrder) {
  using Edit = std::function<void(FlowsTemplate&)>;
  // The rules shown are exactly two inputs, as many spins as inputs, no spin equal to INT32_MIN,
  // and operation names that match in upper and lower case. "constant-result" is valid as a
  // flavour operation but not as a quantum-number one, so each column accepts its own names.
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"empty section", [](auto& t) { t.input.quantum_flows.clear(); }, test::ok()},
      {"three input states", [](auto& t) { t.input.quantum_flows[0].input_state_sequence_id = 1; },
       test::invalid_argument("quantum flow 0 must have binary input arity")},
      {"three spins", [](auto& t) { t.input.quantum_flows[0].input_spin_sequence_id = 1; },
       test::invalid_argument("quantum flow 0 input contract columns have different arity")},
      {"reserved input spin", [](auto& t) { t.input.quantum_flows[0].input_spin_sequence_id = 2; },
       test::invalid_argument("quantum-flow input spin state uses the reserved dynamic-union source-spin sentinel")},
      {"reserved result spin", [](auto& t) { t.input.quantum_flows[0].result_spin_state = INT32_MIN; },
       test::invalid_argument("quantum-flow result spin state uses the reserved dynamic-union source-spin sentinel")},
      {"spin just above the sentinel", [](auto& t) { t.input.quantum_flows[0].result_spin_state = INT32_MIN + 1; },
       test::ok()},
      {"operation in another case", [](auto& t) { t.input.quantum_flows[0].flavour_flow_operation_string_id = 5; },
       test::invalid_argument("quantum flow 0 has unsupported flavour operation \"Constant-result\"")},
      {"quantum-number operation", [](auto& t) { t.input.quantum_flows[0].quantum_number_flow_operation_string_id = 3; },
       test::invalid_argument("quantum flow 0 has unsupported quantum-number operation \"constant-result\"")},
      {"absent result state", [](auto& t) { t.input.quantum_flows[0].result_state_template_id = 2; },
       test::invalid_argument("quantum-flow result state id 2 exceeds target length 2")},
      {"absent coupling set", [](auto& t) { t.input.quantum_flows[0].coupling_order_set_id = 1; },
       test::invalid_argument("quantum-flow coupling-order set id 1 exceeds target length 1")},
      {"reused semantic digest",
       [](auto& t) { (void)t.registers.claim_digest(0); },
       test::invalid_argument("quantum flow reuses semantic digest id 0")},
      {"noncanonical id", [](auto& t) { t.input.quantum_flows[0].id = 3; },
       test::invalid_argument("quantum flow row 0 has noncanonical id 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowsTemplate t;
    c.edit(t);
    EXPECT_EQ(t.run(), c.expected);
  }
}

TEST(TemplateQuantumFlows, ParticleStaticQuantumNumberFlows) {
  FlowsTemplate t;
  // Taken by value, because the list it comes from is replaced below.
  TemplateQuantumFlowRecord flow = t.input.quantum_flows[0];
  // The constant operation depends on the result state alone, so the flows can change their result
  // while the inputs stay the same.
  flow.flavour_flow_operation_string_id = 3;  // constant: [-11]
  flow.result_flavour_flow_id = 1;
  TemplateQuantumFlowRecord second = flow;
  // The copy needs its own id, template string and semantic digest, or it would be refused for
  // those before the rule under test matters.
  second.id = 1;
  second.template_string_id = 7;
  second.semantic_digest_id = 1;
  // The first flow leads to state 1 with quantum-number flow 0, this one to the same state with
  // flow 1. Under the particle-static operation a result state has one such flow, so the second
  // row is reported.
  second.result_quantum_number_flow_id = 1;
  t.input.quantum_flows = {flow, second};
  EXPECT_EQ(t.run(), test::invalid_argument("quantum flow 1 violates particle-static quantum-number flow"));
  // Another result state may share the flow.
  FlowsTemplate u;
  second.result_state_template_id = 0;
  // For state 0 the constant operation yields [11], so the stored flavour flow has to change along
  // with the state. Both rows now share quantum-number flow 0 for different states, which is
  // allowed: the rule ties a state to one flow, not a flow to one state.
  second.result_flavour_flow_id = 0;
  second.result_quantum_number_flow_id = 0;
  // A second fixture is needed because t has been through the reader and its registers keep their
  // claims.
  u.input.quantum_flows = {flow, second};
  EXPECT_EQ(u.run(), test::ok());
}

// The flows' template with what a transition names: parameters 0 and 1, one evaluator binding, one
// colour contraction, contact-orbit steps 0 and 1 (semantic digests 2 and 3), the factors 0, 0 and
// i/2, and the u32 sequences 3 [], 4 [1, 0], 5 [0, 0], 6 [0, 1, 2], 7 [2, 2], 8 [2, 3]. Transition 0
// realises quantum flow 0.
struct TransitionsTemplate : FlowsTemplate {
  TransitionsTemplate() {
    // Default records are enough in these sections, since the cases mostly need them to exist. One
    // evaluator binding, for example, makes id 1 the first bad one.
    input.parameters.resize(2);
    input.evaluator_bindings.resize(1);
    input.color_contractions.resize(1);
    input.contact_orbit_steps.resize(2);
    // A transition lists its steps and, beside them, their semantic digests; the two lists must
    // agree entry by entry. For steps [0, 1] that means digests [2, 3], which is sequence 8.
    input.contact_orbit_steps[0].semantic_digest_id = 2;
    input.contact_orbit_steps[1].semantic_digest_id = 3;
    // Replaces the base's single factor. Factor 2 has real part 0 and imaginary part 1/2 and is
    // accepted as an exchange factor, so the zero test has to look at both parts.
    catalogs.exact_factors = {ExactComplexRational{}, ExactComplexRational{}, {ExactRational(0, 1), ExactRational(1, 2)}};
    // The cases name these sequences by number, so one more u32 sequence in FlowsTemplate would
    // shift them all.
    sequences(input.u32_sequence_ranges, input.u32_sequence_values, {{}, {1, 0}, {0, 0}, {0, 1, 2}, {2, 2}, {2, 3}});
    TemplateTransitionRecord transition;
    transition.template_string_id = 7;
    // Inputs [0, 1] and result state 1 repeat those of quantum flow 0. The reader refuses a
    // transition that departs from its flow, even if only the order of the inputs differs.
    transition.input_state_sequence_id = 0;
    transition.result_state_template_id = 1;
    transition.canonical_input_order_sequence_id = 0;
    transition.momentum_convention_sequence_id = 0;
    transition.coupling_parameter_sequence_id = 3;
    // kTemplateNone means there is no exchange factor, which is valid; a factor that is present
    // must not be zero.
    transition.input_exchange_factor_id = kTemplateNone;
    transition.contact_orbit_step_sequence_id = 3;
    transition.contact_orbit_step_semantic_digest_sequence_id = 3;
    transition.semantic_digest_id = 1;
    input.transitions = {transition};
  }

  test::Outcome run_transitions() {
    return outcome_of([&] { read_transitions(input, catalogs, registers); });
  }
};

TEST(TemplateTransitions, ChecksInOrder) {
  using Edit = std::function<void(TemplateTransitionRecord&)>;
  // The canonical order must be a permutation as long as the inputs: for two inputs (1, 0) passes,
  // (0, 0) repeats an entry and (0, 1, 2) is too long. Coupling parameters (2, 2) also lie past
  // the two parameters, yet the expected message is about their order, so the order has to be
  // checked first.
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"as built", [](auto&) {}, test::ok()},
      {"order (1, 0)", [](auto& t) { t.canonical_input_order_sequence_id = 4; }, test::ok()},
      {"no inputs", [](auto& t) { t.input_state_sequence_id = 3; }, test::invalid_argument("transition 0 has no inputs")},
      {"order (0, 0)", [](auto& t) { t.canonical_input_order_sequence_id = 5; },
       test::invalid_argument("transition canonical input order is not a permutation of 0..2")},
      {"order (0, 1, 2)", [](auto& t) { t.canonical_input_order_sequence_id = 6; },
       test::invalid_argument("transition canonical input order length 3 does not match arity 2")},
      {"three conventions", [](auto& t) { t.momentum_convention_sequence_id = 6; },
       test::invalid_argument("transition 0 momentum convention does not cover every input")},
      {"coupling parameters (2, 2)", [](auto& t) { t.coupling_parameter_sequence_id = 7; },
       test::invalid_argument("transition coupling parameters is not strictly ordered at item 1")},
      {"output factor source 3", [](auto& t) { t.output_factor_source = 3; },
       test::invalid_argument("unsupported output-factor source 3")},
      {"zero exchange factor", [](auto& t) { t.input_exchange_factor_id = 1; },
       test::invalid_argument("transition 0 has a zero input-exchange factor")},
      {"imaginary exchange factor", [](auto& t) { t.input_exchange_factor_id = 2; }, test::ok()},
      {"steps (1, 0)",
       [](auto& t) {
         // Steps 1 and 0 carry digests 3 and 2, so the list [2, 3] does not fit them either. The
         // expected message is about the step order, which therefore has to be checked before the
         // digests are compared.
         t.contact_orbit_step_sequence_id = 4;
         t.contact_orbit_step_semantic_digest_sequence_id = 8;
       },
       test::invalid_argument("transition 0 contact-orbit steps are not canonical")},
      {"a digest too few",
       [](auto& t) {
         // Two steps, [0, 1], stand against an empty digest list; the lists have to be equally
         // long.
         t.contact_orbit_step_sequence_id = 0;
         t.contact_orbit_step_semantic_digest_sequence_id = 3;
       },
       test::invalid_argument("transition 0 has incomplete contact-orbit step bindings")},
      {"steps with their own digests",
       [](auto& t) {
         t.contact_orbit_step_sequence_id = 0;
         t.contact_orbit_step_semantic_digest_sequence_id = 8;
       },
       test::ok()},
      {"steps with other digests",
       [](auto& t) {
         // Sequence 0 serves as both lists here. Digest ids 0 and 1 exist in the catalog, but the
         // steps carry 2 and 3, so a digest that merely exists is not enough.
         t.contact_orbit_step_sequence_id = 0;
         t.contact_orbit_step_semantic_digest_sequence_id = 0;
       },
       test::invalid_argument("transition 0 contact-orbit step digest does not match its record")},
      {"inputs in the other order", [](auto& t) { t.input_state_sequence_id = 4; },
       test::invalid_argument("transition 0 and quantum-flow state/coupling contracts do not match")},
      {"another result state", [](auto& t) { t.result_state_template_id = 0; },
       test::invalid_argument("transition 0 and quantum-flow state/coupling contracts do not match")},
      {"absent evaluator", [](auto& t) { t.evaluator_binding_id = 1; },
       test::invalid_argument("transition evaluator id 1 exceeds target length 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransitionsTemplate t;
    // The edit receives the transition alone, so the records and sequences it names stay as built.
    c.edit(t.input.transitions[0]);
    EXPECT_EQ(t.run_transitions(), c.expected);
  }
}

// Closure 0 over the flows' inputs, prepared (its binding's callable kind 0) and witnessed by quantum
// flow 0; strings 8 "any", 9 "opposite", 10 "Opposite"; u32 sequences 9 [0] and 10 [4, 4].
struct ClosuresTemplate : TransitionsTemplate {
  ClosuresTemplate() {
    // Appended after string 7, which gives ids 8 to 10 and a catalog of 11 strings. That 11 is the
    // limit quoted when the chirality relation is absent.
    catalogs.strings.insert(catalogs.strings.end(), {"any", "opposite", "Opposite"});
    sequences(input.u32_sequence_ranges, input.u32_sequence_values, {{0}, {4, 4}});
    TemplateClosureRecord closure;
    // String 7 and semantic digest 1 are also the transition's. They do not clash, because
    // run_closures() reads no transitions and the registers start without claims; reading both
    // sections with the same registers would need different ids.
    closure.template_string_id = 7;
    closure.input_state_sequence_id = 0;
    closure.result_state_template_id = 1;
    closure.canonical_input_order_sequence_id = 4;
    closure.coupling_parameter_sequence_id = 3;
    // Sequence 9, [0], names quantum flow 0 as the only witness. The reader compares its inputs
    // [0, 1] and result state 1 with the closure's, so the two have to change together.
    closure.eligible_quantum_flow_sequence_id = 9;
    closure.input_exchange_factor_id = kTemplateNone;
    closure.component_coefficient_sequence_id = 3;
    // The chirality relation has to be a real string, here "opposite" or "any"; kTemplateNone is
    // treated like any other id and runs past the catalog. The metric signature below may be
    // absent.
    closure.chirality_relation_string_id = 9;
    closure.metric_signature_string_id = kTemplateNone;
    closure.semantic_digest_id = 1;
    input.closures = {closure};
  }

  test::Outcome run_closures() {
    return outcome_of([&] { read_closures(input, catalogs, registers); });
  }
};

// Eligible flows (4, 4) lie past the single flow but are reported for their order, so the order is
// checked first. Component coefficients take sequence 8, [2, 3]: factor 2 exists, while 3 equals
// the number of factors and is reported at position 1.
TEST(TemplateClosures, PreparedAndDirectClosures) {
  using Edit = std::function<void(ClosuresTemplate&)>;
  // The callable kind of the closure's evaluator binding picks the rules. Kind 0, prepared, needs
  // at least one witness flow and a result state; kind 1, direct, must have neither. When a direct
  // closure still has both, the witnesses are the ones reported.
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"prepared, as built", [](auto&) {}, test::ok()},
      {"direct without witnesses or result",
       [](auto& t) {
         // Making the binding direct means dropping both things a prepared closure carries:
         // sequence 3 is the empty witness list, and kTemplateNone removes the result state.
         t.input.evaluator_bindings[0].callable_kind = 1;
         t.input.closures[0].eligible_quantum_flow_sequence_id = 3;
         t.input.closures[0].result_state_template_id = kTemplateNone;
       },
       test::ok()},
      {"direct with a result state",
       [](auto& t) {
         // The witnesses are gone but result state 1 remains, which is enough for a refusal.
         t.input.evaluator_bindings[0].callable_kind = 1;
         t.input.closures[0].eligible_quantum_flow_sequence_id = 3;
       },
       test::invalid_argument("direct Trindle closure 0 carries a result-state contract")},
      {"direct with witnesses", [](auto& t) { t.input.evaluator_bindings[0].callable_kind = 1; },
       test::invalid_argument("direct Trindle closure 0 carries prepared quantum-flow witnesses")},
      {"callable kind 2", [](auto& t) { t.input.evaluator_bindings[0].callable_kind = 2; },
       test::invalid_argument("unsupported evaluator callable kind 2")},
      {"prepared without witnesses", [](auto& t) { t.input.closures[0].eligible_quantum_flow_sequence_id = 3; },
       test::invalid_argument("prepared closure 0 has no eligible quantum-flow witness")},
      {"prepared without result state", [](auto& t) { t.input.closures[0].result_state_template_id = kTemplateNone; },
       test::invalid_argument("prepared closure 0 has no result-state contract")},
      {"witness with the inputs in the other order", [](auto& t) { t.input.closures[0].input_state_sequence_id = 4; },
       test::invalid_argument("closure 0 and eligible quantum flow 0 have different input-state contracts")},
      {"witness of another result", [](auto& t) { t.input.closures[0].result_state_template_id = 0; },
       test::invalid_argument("closure 0 and eligible quantum flow 0 have different result-state contracts")},
      {"eligible flows (4, 4)", [](auto& t) { t.input.closures[0].eligible_quantum_flow_sequence_id = 10; },
       test::invalid_argument("closure eligible quantum flows is not strictly ordered at item 1")},
      {"no inputs", [](auto& t) { t.input.closures[0].input_state_sequence_id = 3; },
       test::invalid_argument("closure 0 has no inputs")},
      {"chirality in another case", [](auto& t) { t.input.closures[0].chirality_relation_string_id = 10; },
       test::invalid_argument("closure 0 has unsupported chirality relation \"Opposite\"")},
      {"chirality any", [](auto& t) { t.input.closures[0].chirality_relation_string_id = 8; }, test::ok()},
      {"chirality none", [](auto& t) { t.input.closures[0].chirality_relation_string_id = kTemplateNone; },
       test::invalid_argument("closure chirality relation id 4294967295 exceeds target length 11")},
      {"zero exchange factor", [](auto& t) { t.input.closures[0].input_exchange_factor_id = 0; },
       test::invalid_argument("closure 0 has a zero input-exchange factor")},
      {"coefficient outside the factors", [](auto& t) { t.input.closures[0].component_coefficient_sequence_id = 8; },
       test::invalid_argument("closure component coefficients row 1 references id 3, target length is 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClosuresTemplate t;
    c.edit(t);
    EXPECT_EQ(t.run_closures(), c.expected);
  }
}

// One certificate over the legs (a, b, a, b) with classes (0, 1, 0, 1); step 0 partial (legs 0 and
// 1 into leg 2), step 1 final (legs 0, 1 and 2 into leg 3).
struct OrbitsTemplate {
  RecurrenceTemplateInput input;
  TemplateCatalogs catalogs;
  TemplateRegisters registers;

  OrbitsTemplate() {
    // Two of these are matched by their text: string 2 as the algorithm and string 4 as the
    // evaluator class. Strings 3 and 5 serve as wrong values for those two fields.
    catalogs.strings = {"a", "b", "compiler-certified-contact-orbit", "other-algorithm",
                        "scalar-heft-colored-contact-tree", "vertex", "certificate", "step:0", "step:1"};
    catalogs.digests.assign(3, Sha256Digest{1});
    // Factor 0 is one and factor 1 is two. The certificate leaves its reconstruction factor id at
    // the default, which names the one, the only value accepted.
    catalogs.exact_factors = {{ExactRational(1, 1), ExactRational(0, 1)}, {ExactRational(2, 1), ExactRational(0, 1)}};
    // Sequences 0 and 1 hold the same numbers but are read differently: 0 as string ids, giving
    // the particles a, b, a, b, and 1 as the equivalence classes of the legs.
    FlowsTemplate::sequences(input.u32_sequence_ranges, input.u32_sequence_values,
                             {{0, 1, 0, 1}, {0, 1, 0, 1}, {0}, {1}, {0, 1}, {2}, {0, 1, 1, 0}, {0, 1, 0}, {3}});
    // Signed, because the source-particle lists hold -1 beside leg numbers. Such a list has three
    // entries; the two-entry sequence 2 is refused.
    FlowsTemplate::sequences(input.i32_sequence_ranges, input.i32_sequence_values, {{0, 1, -1}, {-1, 2, 3}, {0, 1}});
    TemplateContactOrbitCertificateRecord certificate;
    certificate.template_string_id = 6;
    certificate.algorithm_string_id = 2;
    certificate.algorithm_version = 2;
    certificate.vertex_string_id = 5;
    certificate.particle_string_sequence_id = 0;
    certificate.evaluator_class_string_id = 4;
    certificate.physical_leg_equivalence_sequence_id = 1;
    input.contact_orbit_certificates = {certificate};
    // Keeps the default stage 0, partial. It covers leg 0 on the left and leg 1 on the right, and
    // its result leg 2 must not be one of them. Its source-particle legs are [0, 1, -1].
    TemplateContactOrbitStepRecord partial;
    partial.template_string_id = 7;
    partial.result_leg = 2;
    partial.left_covered_leg_sequence_id = 2;
    partial.right_covered_leg_sequence_id = 3;
    partial.source_particle_leg_sequence_id = 0;
    partial.semantic_digest_id = 1;
    TemplateContactOrbitStepRecord final_step;
    // Stage 1 is final. The left side covers [0, 1], the legs that step 0 joined, and the right
    // side [2]; with result leg 3, each of the four legs is used once. The source-particle legs
    // are [-1, 2, 3], starting with -1 where the left side has two legs, followed by the right leg
    // and the result leg.
    final_step.id = 1;
    final_step.template_string_id = 8;
    final_step.stage = 1;
    final_step.result_leg = 3;
    final_step.left_covered_leg_sequence_id = 4;
    final_step.right_covered_leg_sequence_id = 5;
    final_step.source_particle_leg_sequence_id = 1;
    final_step.semantic_digest_id = 2;
    input.contact_orbit_steps = {partial, final_step};
  }
};

TEST(TemplateContactOrbits, CertificatesThenSteps) {
  using Edit = std::function<void(OrbitsTemplate&)>;
  // A wrong algorithm or evaluator class gives a compatibility outcome; the other failures, a
  // wrong version included, give invalid_argument. Classes (0, 1, 1, 0) put leg 2, an "a",
  // together with leg 1, a "b". Result leg 4 is the first number past the four legs. In the last
  // case the final step covers leg 3, its own result, and leaves leg 2 out.
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"as built", [](auto&) {}, test::ok()},
      {"another algorithm", [](auto& t) { t.input.contact_orbit_certificates[0].algorithm_string_id = 3; },
       test::compatibility("unsupported contact-orbit certificate algorithm \"other-algorithm\"; expected "
                           "\"compiler-certified-contact-orbit\"")},
      {"version 1", [](auto& t) { t.input.contact_orbit_certificates[0].algorithm_version = 1; },
       test::invalid_argument("contact-orbit certificate 0 has unsupported algorithm version 1")},
      {"evaluator class", [](auto& t) { t.input.contact_orbit_certificates[0].evaluator_class_string_id = 5; },
       test::compatibility("unsupported contact-orbit evaluator class \"vertex\"")},
      {"three legs",
       [](auto& t) {
         // Both lists become [0, 1, 0], so their lengths agree and the number of legs is the only
         // thing wrong.
         t.input.contact_orbit_certificates[0].particle_string_sequence_id = 7;
         t.input.contact_orbit_certificates[0].physical_leg_equivalence_sequence_id = 7;
       },
       test::invalid_argument("contact-orbit certificate 0 must describe four or five physical legs")},
      {"classes (0, 1, 1, 0)", [](auto& t) { t.input.contact_orbit_certificates[0].physical_leg_equivalence_sequence_id = 6; },
       test::invalid_argument("contact-orbit certificate 0 has noncanonical physical-leg equivalence classes")},
      {"reconstruction 2", [](auto& t) { t.input.contact_orbit_certificates[0].reconstruction_factor_id = 1; },
       test::invalid_argument("contact-orbit certificate 0 reconstruction factor is not one")},
      {"stage 2", [](auto& t) { t.input.contact_orbit_steps[0].stage = 2; },
       test::invalid_argument("unsupported contact-orbit stage 2")},
      {"result leg 4", [](auto& t) { t.input.contact_orbit_steps[0].result_leg = 4; },
       test::invalid_argument("contact-orbit step 0 result leg is outside arity")},
      {"leg covered twice", [](auto& t) { t.input.contact_orbit_steps[0].right_covered_leg_sequence_id = 2; },
       test::invalid_argument("contact-orbit step 0 repeats a covered leg")},
      {"two source legs", [](auto& t) { t.input.contact_orbit_steps[0].source_particle_leg_sequence_id = 2; },
       test::invalid_argument("contact-orbit step 0 has invalid source-particle legs")},
      {"partial step onto a covered leg", [](auto& t) { t.input.contact_orbit_steps[0].result_leg = 0; },
       test::invalid_argument("contact-orbit partial step 0 has inconsistent lineage")},
      {"final step with the partial step's lineage",
       [](auto& t) { t.input.contact_orbit_steps[1].source_particle_leg_sequence_id = 0; },
       test::invalid_argument("contact-orbit final step 1 has inconsistent lineage")},
      {"final step covering its result leg", [](auto& t) { t.input.contact_orbit_steps[1].right_covered_leg_sequence_id = 8; },
       test::invalid_argument("contact-orbit final step 1 has inconsistent lineage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitsTemplate t;
    c.edit(t);
    // One call reads the certificates and the steps. The step cases leave the certificate valid,
    // because the steps are judged against its number of legs.
    EXPECT_EQ(outcome_of([&] { read_contact_orbits(t.input, t.catalogs, t.registers); }), c.expected);
  }
}

}  // namespace
}  // namespace trindle
