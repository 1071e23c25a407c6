/*
 * Checks how evaluator binding records are read and cross-checked against the records that use
 * them. BindingSectionTemplate builds a small consistent input with its catalogs and owner claims;
 * a test case edits a freshly built one, runs read() or check_users(), and compares the outcome
 * with an exact expected message. read() works on the input, the catalogs and the registers, while
 * check_users() gets the input alone, so neither call needs the other first. The edits rely on
 * fixed ids: the enumerators have to stay equal to the positions at which the constructor stores
 * its strings and sequences.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "recurrence/template/template_sections.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Two distinct signatures, stored as digest ids 0 and 1. Bindings name signature a unless a case
// changes the id, so the text built from b's prefix is the one that must not match.
const Sha256Digest kSignatureA = sha256(std::string_view("signature:a"));
const Sha256Digest kSignatureB = sha256(std::string_view("signature:b"));

// Runtime template texts embed the first 24 characters of the digest's text form, so the fixture
// and the reader have to agree on that length.
std::string signature_prefix(const Sha256Digest& digest) { return digest_to_text(digest).substr(0, 24); }

// States 0 (dimension 4) and 1 (dimension 2); one prepared-kernel vertex binding (kernel 5) of
// the transition (0, 0) -> 0. Strings 4-9 are owned by a closure, a quantum flow, a parameter, a
// propagator, a source and the transition; 1 and 2 by two more transitions.
struct BindingSectionTemplate {
  // Ids into texts and catalogs.strings. Counting starts at 4 because ids 0 to 2 are the resolver
  // keys and id 3 is the component string "c0". kStringCount comes to 15, which makes it both the
  // catalog size and the first id out of range. A new string has to go in at the same place here
  // and in texts.
  enum : std::uint32_t {
    kClosureString = 4,
    kFlowString,
    kParameterString,
    kPropagatorString,
    kSourceString,
    kTransitionString,
    kVectorSource,       // "trindle.source-fill.vector.v1:" + prefix of signature a
    kTensorSource,       // family "tensor"
    kOtherVectorSource,  // the prefix of signature b
    kClosureReduce,      // "trindle.closure-reduce.v1:" + prefix of signature a
    kEmptyFamilySource,  // "trindle.source-fill..v1:" + prefix of signature a
    kStringCount,
  };
  // Ids of the u32 sequences in the order of the constructor's lists, from kNone = 0 to
  // kPastTheDigests = 20. The numbers in a list get their meaning from the column that names it,
  // as string, digest or state ids, so one list can serve several columns.
  enum : std::uint32_t {
    kNone,
    kGluonPair,             // states (0, 0)
    kFourComponents,        // strings (3, 3, 3, 3)
    kFourExpressions,       // digests (2, 3, 4, 5)
    kThreeExpressions,      // digests (2, 3, 4)
    kTransitionTemplates,   // (9)
    kSourceTemplates,       // (8)
    kClosureTemplates,      // (4)
    kFlowTemplates,         // (5)
    kOneComponent,          // strings (3)
    kOneExpression,         // digests (2), also the states (2)
    kMixedPair,             // states (0, 1)
    kSwappedPair,           // states (1, 0)
    kDescendingTemplates,   // (9, 8)
    kOtherFourExpressions,  // digests (2, 3, 4, 6)
    kPropagatorTemplates,   // (7)
    kParameterTemplates,    // (6)
    kFirstTransition,       // (1)
    kSecondTransition,      // (2)
    kUnknownTemplate,       // (3)
    kPastTheDigests,        // digests (2, 3, 4, 12)
  };

  std::vector<std::string> texts;  // what the catalog's strings view
  RecurrenceTemplateInput input;
  TemplateCatalogs catalogs;
  // Sized to the 15 strings and 10 digests. Claims stay in here between calls, so a case that
  // wants a reuse error claims the id before read().
  TemplateRegisters registers{kStringCount, 10};

  // Copying is off because catalogs.strings views the characters held in texts: a copied catalog
  // would still point into the source object's strings.
  BindingSectionTemplate(const BindingSectionTemplate&) = delete;
  BindingSectionTemplate& operator=(const BindingSectionTemplate&) = delete;
  // Ends with one vertex binding and the one transition that uses it, consistent with each other,
  // so that read() and check_users() both succeed until an edit is made.
  BindingSectionTemplate() {
    const std::string a = signature_prefix(kSignatureA);
    // The order has to match the string enumerators. Entries 10 to 14 are runtime template texts:
    // 11 and 14 carry the right prefix and differ from 10 only in the family, while 12 has the
    // right family and the other signature's prefix, so each of them fails for a single reason.
    texts = {"binding:a",
                                "binding:b",
                                "binding:c",
                                "c0",
                                "closure:x",
                                "flow:x",
                                "parameter:x",
                                "propagator:x",
                                "source:x",
                                "transition:x",
                                "trindle.source-fill.vector.v1:" + a,
                                "trindle.source-fill.tensor.v1:" + a,
                                "trindle.source-fill.vector.v1:" + signature_prefix(kSignatureB),
                                "trindle.closure-reduce.v1:" + a,
                                "trindle.source-fill..v1:" + a};
    // The loop variable must be a reference, since a view of a per-iteration copy would dangle.
    // For the same reason texts must not grow after this point.
    for (const std::string& text : texts) catalogs.strings.push_back(text);
    catalogs.digests = {kSignatureA, kSignatureB};
    // With signatures a and b at 0 and 1, the digest built from k lands at id k. The last one is
    // 9, so id 10 is the first past the end.
    for (std::uint8_t k = 2; k < 10; ++k) catalogs.digests.push_back(Sha256Digest{k});
    const std::pair<std::uint32_t, TemplateStringOwner> owners[] = {
        {kClosureString, TemplateStringOwner::Closure},       {kFlowString, TemplateStringOwner::QuantumFlow},
        {kParameterString, TemplateStringOwner::Parameter},   {kPropagatorString, TemplateStringOwner::Propagator},
        {kSourceString, TemplateStringOwner::Source},         {kTransitionString, TemplateStringOwner::Transition},
        {1, TemplateStringOwner::Transition},                 {2, TemplateStringOwner::Transition},
    };
    // A claim records which kind of record owns a template string, and the reader compares that
    // with the binding's contract kind. String 3 gets no owner here, which is what makes
    // kUnknownTemplate unknown.
    for (const auto& [id, owner] : owners) (void)registers.claim_owner(id, owner);
    const std::vector<std::vector<std::uint32_t>> lists = {
        {}, {0, 0}, {3, 3, 3, 3}, {2, 3, 4, 5}, {2, 3, 4}, {9}, {8}, {4}, {5}, {3}, {2},
        {0, 1}, {1, 0}, {9, 8}, {2, 3, 4, 6}, {7}, {6}, {1}, {2}, {3}, {2, 3, 4, 12}};
    for (const auto& list : lists) {
      // The range has to be pushed before its values are inserted, as its start is the value count
      // so far. Lists 0, 1 and 2 become {0, 0, 0}, {1, 0, 2} and {2, 2, 4}; inserting first would
      // make each start point past its own list.
      input.u32_sequence_ranges.push_back(
          {static_cast<std::uint32_t>(input.u32_sequence_ranges.size()), input.u32_sequence_values.size(), list.size()});
      input.u32_sequence_values.insert(input.u32_sequence_values.end(), list.begin(), list.end());
    }
    TemplateCurrentStateRecord gluon;
    // Dimension 4 fits the four output components and four expressions that vertex_binding()
    // names. State 1, with dimension 2, does not, and the mismatch cases use it.
    gluon.dimension = 4;
    TemplateCurrentStateRecord quark;
    quark.id = 1;
    quark.dimension = 2;
    input.current_states = {gluon, quark};
    input.evaluator_bindings = {vertex_binding(0, 5, kTransitionTemplates)};
    TemplateTransitionRecord transition;
    transition.template_string_id = kTransitionString;
    // Inputs (0, 0) and result 0 repeat those of binding 0, and string 9 is in that binding's
    // template list. check_users() compares all three, so a change on one side needs the same
    // change on the other.
    transition.input_state_sequence_id = kGluonPair;
    transition.result_state_template_id = 0;
    transition.evaluator_binding_id = 0;
    input.transitions = {transition};
  }

  // Makes a valid vertex binding whose row number also supplies the id, the resolver key and the
  // semantic digest, so rows appended in order stay canonical and distinct: row 2 gets key 2 and
  // digest 8. Rows above 3 would name digest 10 or more, beyond the catalog.
  static TemplateEvaluatorBindingRecord vertex_binding(std::uint32_t row, std::uint32_t kernel,
                                                       std::uint32_t templates) {
    TemplateEvaluatorBindingRecord b;
    b.id = row;
    b.resolver_key_string_id = row;
    b.prepared_kernel_id = kernel;
    b.contract_kind = 1;
    b.callable_signature_digest_id = 0;
    b.input_state_sequence_id = kGluonPair;
    b.output_state_template_id = 0;
    b.input_layout_sequence_id = kFourComponents;
    b.output_layout_sequence_id = kFourComponents;
    b.exact_expression_digest_sequence_id = kFourExpressions;
    b.semantic_template_sequence_id = templates;
    // Callable kind 0 is a prepared kernel, which names a kernel and no runtime text. Kind 1, set
    // by runtime(), is the reverse.
    b.callable_kind = 0;
    b.runtime_template_string_id = kTemplateNone;
    b.semantic_digest_id = 6 + row;
    return b;
  }

  // The reference may go stale when a row is appended to evaluator_bindings, so call this again
  // after a push_back.
  TemplateEvaluatorBindingRecord& binding() { return input.evaluator_bindings[0]; }

  // The binding as a runtime template of `contract` evaluating `templates`.
  void runtime(std::uint8_t contract, std::uint32_t text, std::uint32_t templates) {
    // Changes row 0 in place; its signature, layouts and expressions stay as vertex_binding() set
    // them.
    binding().contract_kind = contract;
    binding().callable_kind = 1;
    binding().prepared_kernel_id = kTemplateNone;
    binding().runtime_template_string_id = text;
    binding().semantic_template_sequence_id = templates;
    // Contract 0, a source, gets no input states, and contract 3, a closure, no output state.
    // Without the second line the vertex binding's output state 0 would remain and a closure would
    // be refused for it.
    if (contract == 0) binding().input_state_sequence_id = kNone;
    if (contract == 3) binding().output_state_template_id = kTemplateNone;
  }

  test::Outcome read() {
    // kernels is assigned only when the reader returns normally, so it keeps its earlier value on
    // an error.
    return outcome_of([&] { kernels = read_evaluator_bindings(input, catalogs, registers); });
  }
  test::Outcome check_users() {
    return outcome_of([&] { check_evaluator_binding_users(input); });
  }
  // Number of distinct prepared kernels found by the last successful read(): kernels 5, 5 and 9
  // give 2.
  std::uint32_t kernels = 0;
};

using BindingEdit = std::function<void(BindingSectionTemplate&)>;
struct BindingCase {
  std::string name;
  BindingEdit edit;
  test::Outcome expected;
};

using B = BindingSectionTemplate;

TEST(TemplateEvaluatorBindings, ContractsAndStates) {
  // Messages carry the offending id and the limit it ran into: 15 strings, 10 digests or 2 states.
  // Single ids are set equal to the limit, the smallest bad value. For a list, the row in the
  // message is the position in that list, so digest 12 in fourth place is reported at row 3.
  const BindingCase cases[] = {
      {"as built", [](auto&) {}, test::ok()},
      {"noncanonical id", [](auto& t) { t.binding().id = 1; },
       test::invalid_argument("evaluator binding row 0 has noncanonical id 1")},
      {"resolver keys out of order",
       [](auto& t) {
         // Row 1 is otherwise valid and then gets the same key as row 0. Keys 0 and 0 are equal
         // rather than descending, so the case shows that the order is strict.
         t.input.evaluator_bindings.push_back(B::vertex_binding(1, 5, B::kFirstTransition));
         t.input.evaluator_bindings[1].resolver_key_string_id = 0;
       },
       test::invalid_argument("evaluator binding records are not in strict semantic-identity order at row 1")},
      {"reused semantic digest", [](auto& t) { (void)t.registers.claim_digest(6); },
       test::invalid_argument("evaluator binding reuses semantic digest id 6")},
      {"resolver key outside the strings", [](auto& t) { t.binding().resolver_key_string_id = B::kStringCount; },
       test::invalid_argument("evaluator resolver key id 15 exceeds target length 15")},
      {"contract kind 5", [](auto& t) { t.binding().contract_kind = 5; },
       test::invalid_argument("unsupported evaluator contract kind 5")},
      {"callable kind 2", [](auto& t) { t.binding().callable_kind = 2; },
       test::invalid_argument("unsupported evaluator callable kind 2")},
      {"signature outside the digests", [](auto& t) { t.binding().callable_signature_digest_id = 10; },
       test::invalid_argument("evaluator callable signature id 10 exceeds target length 10")},
      {"input state 2", [](auto& t) { t.binding().input_state_sequence_id = B::kOneExpression; },
       test::invalid_argument("evaluator input states row 0 references id 2, target length is 2")},
      {"output state 2", [](auto& t) { t.binding().output_state_template_id = 2; },
       test::invalid_argument("evaluator output state id 2 exceeds target length 2")},
      {"empty input layout", [](auto& t) { t.binding().input_layout_sequence_id = B::kNone; },
       test::invalid_argument("evaluator binding 0 has an empty layout or expression contract")},
      {"an expression past the digests",
       [](auto& t) { t.binding().exact_expression_digest_sequence_id = B::kPastTheDigests; },
       test::invalid_argument("evaluator exact expressions row 3 references id 12, target length is 10")},
      {"4 outputs, 3 expressions, state of dimension 2",
       [](auto& t) {
         // Two rules are broken: four output components face three expressions, and state 1 has
         // dimension 2. The expected message is about the alignment, so that check has to come
         // before the one on the dimension.
         t.binding().exact_expression_digest_sequence_id = B::kThreeExpressions;
         t.binding().output_state_template_id = 1;
       },
       test::invalid_argument("evaluator binding 0 output layout and exact expressions do not align")},
      {"4 outputs for a state of dimension 2", [](auto& t) { t.binding().output_state_template_id = 1; },
       test::invalid_argument("evaluator binding 0 output layout does not match state dimension")},
      {"a closure producing a state",
       [](auto& t) {
         // Output state 0 is left over from the vertex binding. The template list is switched to
         // the closure's, so the contract kind agrees with it and the output state is the only
         // conflict.
         t.binding().contract_kind = 3;
         t.binding().semantic_template_sequence_id = B::kClosureTemplates;
       },
       test::invalid_argument("evaluator binding 0 cannot produce a current state")},
      {"a vertex without output state", [](auto& t) { t.binding().output_state_template_id = kTemplateNone; },
       test::invalid_argument("evaluator binding 0 requires an output state")},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because edits and claims stay in the fixture.
    BindingSectionTemplate t;
    c.edit(t);
    EXPECT_EQ(t.read(), c.expected);
  }
}

// Callable kind 1 needs a text and no kernel, kind 0 a kernel and no text. A missing text is an
// identity error, while text id 15 counts as present and is reported as out of range.
TEST(TemplateEvaluatorBindings, CallableIdentity) {
  // In a source text, the part between "trindle.source-fill." and ".v1:" is the family, and the
  // tail must be the prefix of the binding's own signature. Binding 0 has digest 0, signature a:
  // "vector" with a's prefix is read, "tensor" and the empty family fail on the family, b's prefix
  // fails on the signature. The text must also suit the contract, so a source text is refused for
  // a closure.
  const BindingCase cases[] = {
      {"vector source template", [](auto& t) { t.runtime(0, B::kVectorSource, B::kSourceTemplates); }, test::ok()},
      {"closure reduction", [](auto& t) { t.runtime(3, B::kClosureReduce, B::kClosureTemplates); }, test::ok()},
      {"source family tensor", [](auto& t) { t.runtime(0, B::kTensorSource, B::kSourceTemplates); },
       test::invalid_argument("Trindle source evaluator binding 0 has unsupported family \"tensor\"")},
      {"source family empty", [](auto& t) { t.runtime(0, B::kEmptyFamilySource, B::kSourceTemplates); },
       test::invalid_argument("Trindle source evaluator binding 0 has unsupported family \"\"")},
      {"source with another signature's prefix",
       [](auto& t) { t.runtime(0, B::kOtherVectorSource, B::kSourceTemplates); },
       test::invalid_argument("Trindle source evaluator binding 0 has an unauthenticated runtime template")},
      {"source text too short", [](auto& t) { t.runtime(0, B::kSourceString, B::kSourceTemplates); },
       test::invalid_argument("Trindle source evaluator binding 0 has an unauthenticated runtime template")},
      {"closure with a source text", [](auto& t) { t.runtime(3, B::kVectorSource, B::kClosureTemplates); },
       test::invalid_argument("Trindle closure evaluator binding 0 has an unauthenticated runtime template")},
      {"vertex runtime template", [](auto& t) { t.runtime(1, B::kVectorSource, B::kTransitionTemplates); },
       test::invalid_argument(
           "Trindle runtime templates are not registered for evaluator binding 0 contract Vertex")},
      {"runtime template with a kernel",
       [](auto& t) {
         t.runtime(0, B::kVectorSource, B::kSourceTemplates);
         // Has to follow runtime(), which clears the kernel. The record now names both a kernel
         // and a text.
         t.binding().prepared_kernel_id = 5;
       },
       test::invalid_argument("Trindle-template evaluator binding 0 has invalid callable identity")},
      {"runtime template without its text",
       [](auto& t) { t.runtime(0, kTemplateNone, B::kSourceTemplates); },
       test::invalid_argument("Trindle-template evaluator binding 0 has invalid callable identity")},
      {"runtime text outside the strings", [](auto& t) { t.runtime(0, B::kStringCount, B::kSourceTemplates); },
       test::invalid_argument("evaluator runtime template id 15 exceeds target length 15")},
      {"prepared kernel with a runtime text", [](auto& t) { t.binding().runtime_template_string_id = B::kVectorSource; },
       test::invalid_argument("prepared-kernel evaluator binding 0 has invalid callable identity")},
      {"prepared kernel without its kernel", [](auto& t) { t.binding().prepared_kernel_id = kTemplateNone; },
       test::invalid_argument("prepared-kernel evaluator binding 0 has invalid callable identity")},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    BindingSectionTemplate t;
    c.edit(t);
    EXPECT_EQ(t.read(), c.expected);
  }
}

TEST(TemplateEvaluatorBindings, SemanticTemplates) {
  // A template list must be non-empty, strictly ascending, made of strings with a fitting owner,
  // and share no string with another binding. In the last case row 1 uses kernel 9, so it has no
  // callable in common with row 0 and template 9 is the only conflict.
  const BindingCase cases[] = {
      {"none", [](auto& t) { t.binding().semantic_template_sequence_id = B::kNone; },
       test::invalid_argument("evaluator binding 0 has no semantic templates")},
      {"descending", [](auto& t) { t.binding().semantic_template_sequence_id = B::kDescendingTemplates; },
       test::invalid_argument("evaluator semantic templates is not strictly ordered at item 1")},
      {"unclaimed string", [](auto& t) { t.binding().semantic_template_sequence_id = B::kUnknownTemplate; },
       test::invalid_argument("evaluator binding 0 references unknown semantic template string id 3")},
      {"a source's template for a vertex", [](auto& t) { t.binding().semantic_template_sequence_id = B::kSourceTemplates; },
       test::invalid_argument("evaluator binding 0 contract kind does not match semantic template 8")},
      {"one template, two bindings",
       [](auto& t) { t.input.evaluator_bindings.push_back(B::vertex_binding(1, 9, B::kTransitionTemplates)); },
       test::invalid_argument("semantic template 9 belongs to evaluator bindings 0 and 1")},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    BindingSectionTemplate t;
    c.edit(t);
    EXPECT_EQ(t.read(), c.expected);
  }
  // A quantum flow's template string under every contract kind, each otherwise well formed.
  const std::uint32_t parameter_texts[] = {B::kSourceTemplates, B::kTransitionTemplates, B::kPropagatorTemplates,
                                           B::kClosureTemplates, B::kParameterTemplates};
  // parameter_texts holds sequence ids and is indexed by contract kind, so its order spells out
  // the numbering: 0 source, 1 transition, 2 propagator, 3 closure, 4 parameter. t has the fitting
  // owner and is read; u differs from it only in the template list and is refused on string 5.
  for (std::uint8_t kind = 0; kind <= 4; ++kind) {
    // The cast makes the trace show a number; a std::uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(kind));
    BindingSectionTemplate t;
    t.binding().contract_kind = kind;
    // Kinds 3 and 4 are read without an output state. For a closure, keeping state 0 would be an
    // error of its own and hide the result on templates.
    if (kind >= 3) t.binding().output_state_template_id = kTemplateNone;
    t.binding().semantic_template_sequence_id = parameter_texts[kind];
    EXPECT_EQ(t.read(), test::ok());
    BindingSectionTemplate u;
    u.binding().contract_kind = kind;
    if (kind >= 3) u.binding().output_state_template_id = kTemplateNone;
    u.binding().semantic_template_sequence_id = B::kFlowTemplates;
    EXPECT_EQ(u.read(), test::invalid_argument("evaluator binding 0 contract kind does not match semantic template 5"));
  }
}

TEST(TemplateEvaluatorBindings, SharedCallablesAndTheKernelCount) {
  // Kernels 5, 5 and 9, the two 5s under one contract: two kernels.
  BindingSectionTemplate t;
  // Rows 1 and 2 list strings 1 and 2, claimed for two more transitions, so no template is shared.
  // Rows 0 and 1 agree in signature, layouts, states and expressions, which is what lets both use
  // kernel 5 and count once.
  t.input.evaluator_bindings.push_back(B::vertex_binding(1, 5, B::kFirstTransition));
  t.input.evaluator_bindings.push_back(B::vertex_binding(2, 9, B::kSecondTransition));
  EXPECT_EQ(t.read(), test::ok());
  EXPECT_EQ(t.kernels, 2u);

  // Row 1 starts as a second user of kernel 5, and the first three cases change one part of its
  // callable contract. Moving it to kernel 9 is fine, since it then has no kernel in common with
  // row 0.
  const BindingCase cases[] = {
      {"other expressions",
       [](auto& t) { t.input.evaluator_bindings[1].exact_expression_digest_sequence_id = B::kOtherFourExpressions; },
       test::invalid_argument("prepared kernel ID has inconsistent evaluator callable contracts")},
      {"another signature", [](auto& t) { t.input.evaluator_bindings[1].callable_signature_digest_id = 1; },
       test::invalid_argument("prepared kernel ID has inconsistent evaluator callable contracts")},
      {"another input layout", [](auto& t) { t.input.evaluator_bindings[1].input_layout_sequence_id = B::kOneComponent; },
       test::invalid_argument("prepared kernel ID has inconsistent evaluator callable contracts")},
      {"kernel 9 instead", [](auto& t) { t.input.evaluator_bindings[1].prepared_kernel_id = 9; }, test::ok()},
      {"one runtime template, two contracts",
       [](auto& t) {
         t.runtime(3, B::kClosureReduce, B::kClosureTemplates);
         auto& second = t.input.evaluator_bindings[1];
         // The copy overwrites the whole row, including values that must be unique, so id,
         // resolver key and semantic digest are set again below; otherwise the row would already
         // fail for those.
         second = t.binding();
         second.id = 1;
         second.resolver_key_string_id = 1;
         second.semantic_digest_id = 7;
         second.contract_kind = 3;
         // String 6 is owned by the parameter, so the closure contract of this row is stopped at
         // the semantic templates.
         second.semantic_template_sequence_id = B::kParameterTemplates;
       },
       test::invalid_argument("evaluator binding 1 contract kind does not match semantic template 6")},
      {"one runtime template, two layouts",
       [](auto& t) {
         // Claiming the ownerless string 3 for a closure gives row 1 a valid template list of its
         // own, (3) next to row 0's (4). What still differs is the input layout, (3) against (3,
         // 3, 3, 3), under one shared runtime text.
         t.runtime(3, B::kClosureReduce, B::kClosureTemplates);
         (void)t.registers.claim_owner(3, TemplateStringOwner::Closure);
         auto& second = t.input.evaluator_bindings[1];
         second = t.binding();
         second.id = 1;
         second.resolver_key_string_id = 1;
         second.semantic_digest_id = 7;
         second.input_layout_sequence_id = B::kOneComponent;
         second.semantic_template_sequence_id = B::kUnknownTemplate;
       },
       test::invalid_argument("Trindle runtime template has inconsistent evaluator callable contracts")},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    BindingSectionTemplate u;
    // Appended before the edit runs, because the edits index row 1 and two of them hold a
    // reference to it.
    u.input.evaluator_bindings.push_back(B::vertex_binding(1, 5, B::kFirstTransition));
    c.edit(u);
    EXPECT_EQ(u.read(), c.expected);
  }
}

TEST(TemplateEvaluatorBindings, EveryUserNamesItsOwnBinding) {
  // Each of the three helpers adds one more user of a binding, under the template string that
  // belongs to its kind. Transition 0 stays in the input and is still checked unless the case
  // clears it.
  const auto source = [](BindingSectionTemplate& t, std::uint32_t binding) {
    TemplateSourceRecord s;
    s.template_string_id = B::kSourceString;
    s.state_template_id = 0;
    s.evaluator_binding_id = binding;
    t.input.sources = {s};
  };
  const auto propagator = [](BindingSectionTemplate& t, std::uint32_t binding) {
    TemplatePropagatorRecord p;
    p.template_string_id = B::kPropagatorString;
    p.state_template_id = 0;
    p.evaluator_binding_id = binding;
    t.input.propagators = {p};
  };
  const auto closure = [](BindingSectionTemplate& t, std::uint32_t binding) {
    TemplateClosureRecord c;
    c.template_string_id = B::kClosureString;
    c.input_state_sequence_id = B::kGluonPair;
    c.evaluator_binding_id = binding;
    t.input.closures = {c};
  };
  // No read() comes before these checks, so contract kind 7 and the absent binding 1 have to be
  // caught by check_users() itself. A propagator may have no binding at all, written as
  // kTemplateNone.
  const BindingCase cases[] = {
      {"as built", [](auto&) {}, test::ok()},
      {"a propagator without binding", [&](auto& t) { propagator(t, kTemplateNone); }, test::ok()},
      {"a propagator with the vertex binding", [&](auto& t) { propagator(t, 0); },
       test::invalid_argument("semantic template string id 7 uses the wrong evaluator contract kind")},
      {"a source with the vertex binding", [&](auto& t) { source(t, 0); },
       test::invalid_argument("semantic template string id 8 uses the wrong evaluator contract kind")},
      {"a closure with the vertex binding", [&](auto& t) { closure(t, 0); },
       test::invalid_argument("semantic template string id 4 uses the wrong evaluator contract kind")},
      {"a closure with a closure binding",
       [&](auto& t) {
         closure(t, 0);
         // Binding 0 is about to become a closure binding, which transition 0 could not use;
         // clearing the list leaves the closure as its only user.
         t.input.transitions.clear();
         t.binding().contract_kind = 3;
         t.binding().output_state_template_id = kTemplateNone;
         t.binding().semantic_template_sequence_id = B::kClosureTemplates;
       },
       test::ok()},
      {"a closure binding with an output",
       [&](auto& t) {
         // Like the case before, except that output state 0 is kept, so the binding yields a state
         // that the closure does not expect.
         closure(t, 0);
         t.input.transitions.clear();
         t.binding().contract_kind = 3;
         t.binding().semantic_template_sequence_id = B::kClosureTemplates;
       },
       test::invalid_argument("semantic template string id 4 evaluator output state does not match")},
      {"an absent binding", [](auto& t) { t.input.transitions[0].evaluator_binding_id = 1; },
       test::invalid_argument("unknown evaluator binding 1")},
      {"contract kind 7", [](auto& t) { t.binding().contract_kind = 7; },
       test::invalid_argument("unsupported evaluator contract kind 7")},
      {"inputs in the other order",
       [](auto& t) {
         // Both lists hold states 0 and 1, so the mismatch shows that the order of the inputs
         // counts.
         t.binding().input_state_sequence_id = B::kMixedPair;
         t.input.transitions[0].input_state_sequence_id = B::kSwappedPair;
       },
       test::invalid_argument("semantic template string id 9 evaluator input states do not match")},
      {"another result", [](auto& t) { t.input.transitions[0].result_state_template_id = 1; },
       test::invalid_argument("semantic template string id 9 evaluator output state does not match")},
      {"not among the binding's templates",
       [](auto& t) { t.binding().semantic_template_sequence_id = B::kFirstTransition; },
       test::invalid_argument("semantic template string id 9 is absent from its evaluator binding")},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    BindingSectionTemplate t;
    c.edit(t);
    EXPECT_EQ(t.check_users(), c.expected);
  }
}

}  // namespace
}  // namespace trindle
