// The row decoders of transitions, propagators and closures: every field of a row to its ID with the
// right catalog, map and label, the order of a row's failures (pre-pass, position, fields), the
// sections, and the committed fixture's rows through the catalogs built from it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_tables.hpp"
#include "recurrence/template_json/catalog_vertex_decoders.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace catalog_vertex_decoders_test {
namespace {

using U32s = std::vector<std::uint32_t>;

// The smallest position that no longer fits a 32-bit record ID, 2^32. The cases pair it with
// 4294967295, one less, which still decodes and becomes the ID, so the two pin the limit from both
// sides.
constexpr std::uint64_t kFirstOversized = 4294967296u;

// Takes the complete message text, so the cases below pin the wording as well as the failure. A
// reworded decoder message has to be changed here in step.
test::Outcome invalid(std::string message) { return test::invalid_argument(std::move(message)); }

// Repeats one character to the 64 digits of a hex SHA-256. The character picks the failure: 'a' to
// 'd' are in the test catalog, 'e' is well formed but absent from it, and an upper-case letter
// fails the lowercase check before any lookup.
std::string digest_text(char c) { return std::string(64, c); }

// The four texts are numerator and denominator of the real part, then of the imaginary part, so
// this one is 0/1 + (1/1)i. Fractions must be reduced: the cases use "2", "4" to trigger the
// canonical-form error, where kHalf's "1", "2" is accepted.
const ExactFactorJson kI{"0", "1", "1", "1"};
const ExactFactorJson kOne{"1", "1", "0", "1"};
const ExactFactorJson kHalf{"1", "2", "0", "1"};

// One edited row and what decoding it at `position` gives: the error, or the good row's record (its
// ID the position) as `adjust` changes it.
template <typename Row, typename Record>
struct RowCase {
  // The cases are brace-initialised by position, so the order of these members matters: name,
  // edit, position, outcome, adjust. A case that needs a later member must spell out the ones
  // before it, which is why many write a plain 0 for the position.
  std::string name;
  // Has no default and is called for each case, so an unchanged row still needs an empty lambda;
  // an empty std::function would throw std::bad_function_call.
  std::function<void(Row&)> edit;
  std::uint64_t position = 0;
  // Defaults to success. With an error here the case ends after the outcome check, so an adjust
  // given alongside it would never run.
  test::Outcome outcome = test::ok();
  // Changes the expected record, not the decoded one. The default leaves it alone, which fits
  // cases whose edit must not alter the record.
  std::function<void(Record&)> adjust = [](Record&) {};
};

// Runs each case against a fresh copy of the good row and compares whole records, so a field that
// changes unexpectedly fails the case just as a wrong target field does. EXPECT rather than ASSERT
// lets the remaining cases run after a failure, and the case name is streamed into the message
// because all cases share these two checks.
template <typename Row, typename Record, typename Decode>
void expect_row_cases(const Row& good, const Record& good_record, std::span<const RowCase<Row, Record>> cases,
                      Decode&& decode) {
  // Edits never accumulate: the row is copied from the good one on each turn, so cases can be
  // added, dropped or reordered independently.
  for (const RowCase<Row, Record>& c : cases) {
    Row row = good;
    c.edit(row);
    // Declared outside the lambda so that the decoded value outlives the outcome check. When
    // decode throws, the assignment does not happen and the record holds nothing worth comparing.
    Record record;
    EXPECT_EQ(test::outcome_of([&] { record = decode(row, c.position); }), c.outcome) << c.name;
    // An expected failure has no record to check. This also keeps positions beyond 32 bits away
    // from the narrowing cast below, since those cases expect an error.
    if (c.outcome != test::ok()) continue;
    Record expected = good_record;
    // The good records carry ID 0, so the position is put in here. For the case at 4294967295 the
    // expected ID is that same number, without wrapping.
    expected.id = static_cast<std::uint32_t>(c.position);
    // Runs after the ID is set, so adjust sees the record in its final form and has to touch only
    // the fields that its edit affects.
    c.adjust(expected);
    EXPECT_EQ(record, expected) << c.name;
  }
}

// Small catalogs in which every field of the good rows below lands on an ID of its own, and maps whose
// positions differ from section to section, so that a field read from the wrong place shows.
class CatalogVertexDecoders : public ::testing::Test {
 protected:
  // Fills the catalogs and the name maps by hand instead of deriving them from a document, so each
  // expected ID can be read off the lists below. An entry inserted in the middle of a list moves
  // the IDs of those after it, and the three expected records and the adjust lambdas must then
  // follow.
  CatalogVertexDecoders() {
    // "any" 0, "closure" 1, "feynman" 2, "g" 3, "gg" 4, "identity" 5, "incoming" 6, "metric" 7,
    // "mostly-minus" 8, "outgoing" 9, "propagator" 10, "vertex" 11.
    catalogs.strings = build_canonical_catalog<std::string>(
        {"any", "closure", "feynman", "g", "gg", "identity", "incoming", "metric", "mostly-minus", "outgoing",
         "propagator", "vertex"},
        "string catalog");
    // aa..a 0, bb..b 1, cc..c 2, dd..d 3.
    catalogs.digests = build_canonical_catalog<Sha256Digest>(
        {*sha256_from_lower_hex(digest_text('a')), *sha256_from_lower_hex(digest_text('b')),
         *sha256_from_lower_hex(digest_text('c')), *sha256_from_lower_hex(digest_text('d'))},
        "digest catalog");
    // i 0, 1 1, 1/2 2.
    catalogs.factors = build_canonical_catalog<CatalogFactorKey>(
        {catalog_factor_key(kI), catalog_factor_key(kOne), catalog_factor_key(kHalf)}, "factor catalog");
    // The empty set takes ID 0 and {QCD: 1} takes ID 1. The closure uses the first and the
    // transition the second; QCD at 2 and QED at 1 are left out because cases rely on their
    // absence.
    catalogs.coupling_orders = build_canonical_catalog<CouplingOrderSet>({{}, {{"QCD", 1}}}, "coupling-order catalog");
    // One table serves all list fields, whatever the numbers in a list stand for: name-map
    // positions, string, digest or factor IDs, or plain input indices. The lists stand in
    // ascending lexicographic order. Several cases depend on a list being missing, such as {0, 2},
    // {9, 6}, {10, 11}, {21}, {40}, {2, 1} and {31, 30}; adding one of these would turn an
    // expected error into a success.
    catalogs.u32_sequences = build_canonical_catalog<U32s>({{},          // 0
                                                            {0, 1},      // 1 transition input order
                                                            {1, 0},      // 2 closure input order
                                                            {1, 2},      // 3 closure coefficients 1, 1/2
                                                            {2, 0},      // 4 transition step digests c, a
                                                            {6, 9},      // 5 incoming, outgoing
                                                            {10, 10},    // 6 closure inputs
                                                            {11, 10},    // 7 transition inputs
                                                            {20},        // 8 transition coupling
                                                            {30, 31},    // 9 eligible flows
                                                            {41}},       // 10 transition step
                                                           "u32 sequence catalog");
    // Each map gets its own block of ten, so an ID taken from the wrong map cannot match the
    // expected one. The keys do not overlap either, which lets a case put "s.g" where a quantum
    // flow or a parameter belongs and expect an unknown-name error. The numbers that occur in
    // lists must agree with the sequences above.
    names.current_states = {{"s.g", 10}, {"s.q", 11}};
    names.parameters = {{"p.gs", 20}, {"p.m", 21}, {"p.w", 22}};
    names.quantum_flows = {{"f.ggg", 30}, {"f.qqg", 31}};
    names.contact_orbit_steps = {{"step0", 40}, {"step1", 41}};
    names.color_contractions = {{"c.88", 50}, {"c.888", 51}};
    names.evaluator_bindings = {{"e.closure", 60}, {"e.prop", 61}, {"e.vertex", 62}};
    names.symmetry_proofs = {{"proof.lin", 70}};
  }

  // Builds a transition row with all its optional and list fields filled, so that each can be
  // emptied or spoiled on its own by a case.
  static TransitionJson transition() {
    TransitionJson row;
    row.template_id = "vertex";
    // A list of names resolves in two steps: each name to its map position, giving {11, 10}, then
    // that list to its own ID, 7. The two steps have separate errors, one naming the unknown entry
    // and one saying that the list is absent.
    row.input_state_template_ids = {"s.q", "s.g"};
    row.result_state_template_id = "s.q";
    row.quantum_flow_template_id = "f.qqg";
    row.evaluator_resolver_key = "e.vertex";
    row.canonical_input_order = {0, 1};
    // Goes through the string catalog first, as 6 and 9, and then as {6, 9} to sequence 5. Order
    // counts: the reversed pair would be {9, 6}, which has no entry.
    row.momentum_convention = {"incoming", "outgoing"};
    row.coupling_parameter_ids = {"p.gs"};
    row.coupling_orders = {{"QCD", 1}};
    row.color_contraction_template_id = "c.888";
    // The three factor fields of this row hold different values, 1, i and 1/2, with the IDs 1, 0
    // and 2, so a mix-up between them changes the record.
    row.binding_coupling = kOne;
    row.exact_factor = kI;
    // Stored as a small code rather than a catalog ID: "none" is 0, "coupling-real" is 1 and
    // "coupling-imag" is 2. The spelling must match exactly, including the hyphen and the case.
    row.output_factor_source = "coupling-imag";
    row.equivalence_class = "gg";
    row.input_exchange_factor = kHalf;
    row.output_projection = "identity";
    // One step and two digests: the lists are not held against each other.
    row.contact_orbit_step_template_ids = {"step1"};
    // Resolves to the digest IDs {2, 0} and then to sequence 4. The digests are deliberately not
    // in ascending order, so a decoder that sorted them would look for {0, 2} and fail.
    row.contact_orbit_step_semantic_digests = {digest_text('c'), digest_text('a')};
    row.semantic_digest = digest_text('b');
    return row;
  }
  // The expected record in field order, with ID 0 first. For example, "vertex" is string 11, the
  // inputs s.q and s.g are sequence 7, the result s.q is position 11, and the trailing 10, 4, 1
  // are the step list {41}, the digest list {2, 0} and digest b.
  static constexpr TemplateTransitionRecord kTransition{0, 11, 7, 11, 31, 62, 1, 5, 8, 1, 51, 1, 0, 2, 4, 2, 5, 10, 4, 1};

  // Sets every optional field, so the case that resets them all shows each one turning into the
  // absent ID.
  static PropagatorJson propagator() {
    PropagatorJson row;
    row.template_id = "propagator";
    row.state_template_id = "s.g";
    row.applies_propagator = true;
    row.evaluator_resolver_key = "e.prop";
    row.numerator_expression_digest = digest_text('c');
    row.denominator_expression_digest = digest_text('d');
    row.mass_parameter_id = "p.m";
    row.width_parameter_id = "p.w";
    row.gauge = "feynman";
    row.linearity_proof_template_id = "proof.lin";
    row.semantic_digest = digest_text('a');
    return row;
  }
  // String 10 is "propagator" and position 10 is the state s.g; the 1 after them is
  // applies_propagator as a number. Then come evaluator 61, the digests c and d as 2 and 3, mass
  // 21, width 22, gauge string 2, proof 70 and digest a as 0.
  static constexpr TemplatePropagatorRecord kPropagator{0, 10, 10, 1, 61, 2, 3, 21, 22, 2, 70, 0};

  // The coupling parameters are not assigned, so that list is empty and resolves to sequence 0,
  // the entry for {}. An empty list thus has a real ID, unlike an unset optional, which gives
  // kAbsentCatalogId.
  static ClosureJson closure() {
    ClosureJson row;
    row.template_id = "closure";
    row.input_state_template_ids = {"s.g", "s.g"};
    row.result_state_template_id = "s.q";
    row.evaluator_resolver_key = "e.closure";
    row.canonical_input_order = {1, 0};
    // An empty set is still looked up and must be in the catalog; it gives ID 0 there.
    row.coupling_orders = {};
    row.eligible_quantum_flow_template_ids = {"f.ggg", "f.qqg"};
    row.color_contraction_template_id = "c.88";
    row.binding_coupling = kOne;
    row.exact_factor = kHalf;
    row.output_factor_source = "coupling-real";
    row.equivalence_class = "g";
    row.input_exchange_factor = kI;
    row.projection = "metric";
    // Each coefficient becomes a factor ID first, 1 and 2, and the list {1, 2} then becomes
    // sequence 3. In the other order it would be {2, 1}, which is not in the table.
    row.component_coefficients = {kOne, kHalf};
    row.chirality_relation = "any";
    row.metric_signature = "mostly-minus";
    row.semantic_digest = digest_text('d');
    return row;
  }
  // Expected record in field order. The run 2, 0, 0, 9 is the input order {1, 0}, the empty
  // coupling parameters, the empty coupling orders and the flows {30, 31}; the later 1, 2, 1 is
  // the coupling 1, the exact factor 1/2 and the code for "coupling-real".
  static constexpr TemplateClosureRecord kClosure{0, 1, 6, 11, 60, 2, 0, 0, 9, 50, 1, 2, 1, 3, 0, 7, 3, 0, 8, 3};

  TemplateCatalogTables catalogs;
  RecordNameMaps names;
  // This initialiser runs before the constructor body, while the catalogs and maps are still
  // empty. The expected IDs can come out only if the context sees what the body stores afterwards,
  // so keep it tied to these two members.
  CatalogRowDecodingContext context{catalogs, names};
};

TEST_F(CatalogVertexDecoders, TransitionRows) {
  using Case = RowCase<TransitionJson, TemplateTransitionRecord>;
  using Row = TransitionJson;
  using Record = TemplateTransitionRecord;
  // Cases come in groups: accepted variations, the position limit, the pre-pass, one faulty field
  // at a time in record order, and pairs of faults. For list fields, an entry unknown by name is
  // kept apart from a list whose entries all resolve but which has no sequence: {"s.g", "s.q"}
  // gives {10, 11}, so the error concerns the list and not a state.
  const Case cases[] = {
      {"as written", [](Row&) {}},
      {"output-factor source none", [](Row& r) { r.output_factor_source = "none"; }, 0, test::ok(),
       [](Record& e) { e.output_factor_source = 0; }},
      {"output-factor source coupling-real", [](Row& r) { r.output_factor_source = "coupling-real"; }, 0, test::ok(),
       [](Record& e) { e.output_factor_source = 1; }},
      {"output-factor source with an underscore", [](Row& r) { r.output_factor_source = "coupling_real"; }, 0,
       invalid("unsupported transition output-factor source \"coupling_real\"")},
      {"output-factor source in another case", [](Row& r) { r.output_factor_source = "None"; }, 0,
       invalid("unsupported transition output-factor source \"None\"")},
      {"no input exchange factor", [](Row& r) { r.input_exchange_factor.reset(); }, 0, test::ok(),
       [](Record& e) { e.input_exchange_factor_id = kAbsentCatalogId; }},
      {"steps without digests", [](Row& r) { r.contact_orbit_step_semantic_digests.clear(); }, 0, test::ok(),
       [](Record& e) { e.contact_orbit_step_semantic_digest_sequence_id = 0; }},
      {"digests without steps", [](Row& r) { r.contact_orbit_step_template_ids.clear(); }, 0, test::ok(),
       [](Record& e) { e.contact_orbit_step_sequence_id = 0; }},
      {"last position", [](Row&) {}, 4294967295u},
      {"first oversized position", [](Row&) {}, kFirstOversized, invalid("transition row exceeds u32")},

      // The pre-pass, momentum texts first, comes before the position and every field.
      {"upper-case step digest before the position",
       [](Row& r) { r.contact_orbit_step_semantic_digests = {digest_text('c'), digest_text('A')}; }, kFirstOversized,
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"momentum text before the step digests",
       [](Row& r) {
         // Three faults at once: an unknown momentum text, an upper-case digest and an oversized
         // position. Only the first is reported, which fixes the order of the pre-pass against
         // what follows it.
         r.momentum_convention = {"incoming", "sideways"};
         r.contact_orbit_step_semantic_digests = {digest_text('A')};
       },
       kFirstOversized, invalid("string \"sideways\" is absent from the canonical catalog")},
      {"step digest absent from the digests before an unknown result state",
       [](Row& r) {
         // Well-formed lowercase hex, so it passes the format check and fails in the lookup. The
         // unknown result state set with it would give a different message if fields were decoded
         // before the step digests.
         r.contact_orbit_step_semantic_digests = {digest_text('e')};
         r.result_state_template_id = "s.x";
       },
       0, invalid("digest is absent from its canonical catalog")},

      {"unknown input state", [](Row& r) { r.input_state_template_ids = {"s.q", "s.x"}; }, 0,
       invalid("unknown transition input state \"s.x\"")},
      {"input states absent as a list", [](Row& r) { r.input_state_template_ids = {"s.g", "s.q"}; }, 0,
       invalid("transition input-state sequence is absent from its canonical catalog")},
      {"unknown result state", [](Row& r) { r.result_state_template_id = "s.x"; }, 0,
       invalid("unknown transition result state \"s.x\"")},
      {"quantum flow named like a current state", [](Row& r) { r.quantum_flow_template_id = "s.g"; }, 0,
       invalid("unknown transition quantum flow \"s.g\"")},
      {"evaluator named like a template", [](Row& r) { r.evaluator_resolver_key = "vertex"; }, 0,
       invalid("unknown transition evaluator \"vertex\"")},
      {"canonical input order absent", [](Row& r) { r.canonical_input_order = {0, 2}; }, 0,
       invalid("transition canonical input order is absent from its canonical catalog")},
      {"momentum convention in another order", [](Row& r) { r.momentum_convention = {"outgoing", "incoming"}; }, 0,
       invalid("transition momentum convention is absent from its canonical catalog")},
      {"unknown coupling parameter", [](Row& r) { r.coupling_parameter_ids = {"p.x"}; }, 0,
       invalid("unknown transition coupling parameter \"p.x\"")},
      {"coupling parameters absent as a list", [](Row& r) { r.coupling_parameter_ids = {"p.m"}; }, 0,
       invalid("transition coupling parameters is absent from its canonical catalog")},
      {"coupling orders absent", [](Row& r) { r.coupling_orders = {{"QCD", 2}}; }, 0,
       invalid("transition coupling orders is absent from its canonical catalog")},
      {"unknown colour contraction", [](Row& r) { r.color_contraction_template_id = "c.8"; }, 0,
       invalid("unknown transition color contraction \"c.8\"")},
      {"non-canonical binding coupling", [](Row& r) { r.binding_coupling = {"2", "2", "0", "1"}; }, 0,
       invalid("exact complex rational components are not canonical reduced decimals")},
      {"exact factor absent", [](Row& r) { r.exact_factor = {"3", "1", "0", "1"}; }, 0,
       invalid("exact factor is absent from its canonical catalog")},
      {"non-canonical input exchange factor", [](Row& r) { r.input_exchange_factor = ExactFactorJson{"2", "4", "0", "1"}; },
       0, invalid("exact complex rational components are not canonical reduced decimals")},
      {"output projection absent from the strings", [](Row& r) { r.output_projection = "Identity"; }, 0,
       invalid("string \"Identity\" is absent from the canonical catalog")},
      {"unknown contact-orbit step", [](Row& r) { r.contact_orbit_step_template_ids = {"step9"}; }, 0,
       invalid("unknown transition contact-orbit step \"step9\"")},
      {"contact-orbit steps absent as a list", [](Row& r) { r.contact_orbit_step_template_ids = {"step0"}; }, 0,
       invalid("transition contact-orbit steps is absent from its canonical catalog")},
      {"step digests in another order",
       [](Row& r) { r.contact_orbit_step_semantic_digests = {digest_text('a'), digest_text('c')}; }, 0,
       invalid("transition contact-orbit digests is absent from its canonical catalog")},
      {"upper-case semantic digest", [](Row& r) { r.semantic_digest = digest_text('B'); }, 0,
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},

      // Two faulty fields: the earlier one in the record's order is reported.
      {"result state before evaluator",
       [](Row& r) {
         // The later field is spoiled first, so the order of the edits cannot be mistaken for the
         // order of decoding.
         r.evaluator_resolver_key = "e.x";
         r.result_state_template_id = "s.x";
       },
       0, invalid("unknown transition result state \"s.x\"")},
      {"step list before the digest list",
       [](Row& r) {
         // Both digests exist one by one, as IDs 0 and 2, so the pre-pass succeeds and only their
         // list {0, 2} is missing. That leaves two errors among the fields, and the step name is
         // reached first.
         r.contact_orbit_step_template_ids = {"step9"};
         r.contact_orbit_step_semantic_digests = {digest_text('a'), digest_text('c')};
       },
       0, invalid("unknown transition contact-orbit step \"step9\"")},
  };
  // The span is written out because template argument deduction does not convert an array to
  // std::span; passing the bare array would not compile.
  expect_row_cases(transition(), kTransition, std::span<const Case>(cases),
                   [&](const Row& row, std::uint64_t position) { return decode_transition_row(context, row, position); });
}

TEST_F(CatalogVertexDecoders, PropagatorRows) {
  using Case = RowCase<PropagatorJson, TemplatePropagatorRecord>;
  using Row = PropagatorJson;
  using Record = TemplatePropagatorRecord;
  // For the optional references the expected messages do not quote the offending name, as in
  // "unknown propagator evaluator", while the required state does quote it. The cases that borrow
  // a key from another map, such as "s.g" for the width or "step0" for the proof, show that each
  // field searches its own map only.
  const Case cases[] = {
      {"as written", [](Row&) {}},
      {"every optional field absent",
       [](Row& r) {
         // Resets all seven optionals together. The row must still decode, since the state, the
         // flag, the template ID and the semantic digest are enough.
         r.evaluator_resolver_key.reset();
         r.numerator_expression_digest.reset();
         r.denominator_expression_digest.reset();
         r.mass_parameter_id.reset();
         r.width_parameter_id.reset();
         r.gauge.reset();
         r.linearity_proof_template_id.reset();
       },
       0, test::ok(),
       [](Record& e) {
         // The chained assignment gives the same absent ID to all seven fields. The remaining
         // fields keep their good values, so the comparison also shows that nothing else moved.
         e.evaluator_binding_id = e.numerator_expression_digest_id = e.denominator_expression_digest_id =
             e.mass_parameter_id = e.width_parameter_id = e.gauge_string_id = e.linearity_proof_template_id =
                 kAbsentCatalogId;
       }},
      {"identity propagator", [](Row& r) { r.applies_propagator = false; }, 0, test::ok(),
       [](Record& e) { e.applies_propagator = 0; }},
      {"last position", [](Row&) {}, 4294967295u},
      // No pre-pass: the position comes first.
      {"oversized position before an absent gauge", [](Row& r) { r.gauge = "landau"; }, kFirstOversized,
       invalid("propagator row exceeds u32")},

      {"unknown state", [](Row& r) { r.state_template_id = "s.x"; }, 0, invalid("unknown propagator state \"s.x\"")},
      {"unknown evaluator", [](Row& r) { r.evaluator_resolver_key = "e.x"; }, 0, invalid("unknown propagator evaluator")},
      {"upper-case numerator digest", [](Row& r) { r.numerator_expression_digest = digest_text('C'); }, 0,
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"denominator digest absent", [](Row& r) { r.denominator_expression_digest = digest_text('e'); }, 0,
       invalid("digest is absent from its canonical catalog")},
      {"unknown mass parameter", [](Row& r) { r.mass_parameter_id = "p.x"; }, 0,
       invalid("unknown propagator mass parameter")},
      {"width parameter named like a current state", [](Row& r) { r.width_parameter_id = "s.g"; }, 0,
       invalid("unknown propagator width parameter")},
      {"gauge absent from the strings", [](Row& r) { r.gauge = "landau"; }, 0,
       invalid("string \"landau\" is absent from the canonical catalog")},
      {"linearity proof named like a contact-orbit step", [](Row& r) { r.linearity_proof_template_id = "step0"; }, 0,
       invalid("unknown propagator linearity proof")},
      {"linearity proof named like a colour contraction", [](Row& r) { r.linearity_proof_template_id = "c.88"; }, 0,
       invalid("unknown propagator linearity proof")},
      {"semantic digest absent", [](Row& r) { r.semantic_digest = digest_text('e'); }, 0,
       invalid("digest is absent from its canonical catalog")},
      {"state before evaluator",
       [](Row& r) {
         // With both names unknown, the message must be the state's, because the state precedes
         // the evaluator in the record.
         r.evaluator_resolver_key = "e.x";
         r.state_template_id = "s.x";
       },
       0, invalid("unknown propagator state \"s.x\"")},
  };
  expect_row_cases(propagator(), kPropagator, std::span<const Case>(cases),
                   [&](const Row& row, std::uint64_t position) { return decode_propagator_row(context, row, position); });
}

TEST_F(CatalogVertexDecoders, ClosureRows) {
  using Case = RowCase<ClosureJson, TemplateClosureRecord>;
  using Row = ClosureJson;
  using Record = TemplateClosureRecord;
  // The closure's pre-pass covers its component coefficients, so a bad coefficient wins over an
  // oversized position. The result state is optional here, and its error accordingly carries no
  // name, unlike that of a transition. An emptied flow list yields sequence 0, whereas an unset
  // metric signature yields the absent ID.
  const Case cases[] = {
      {"as written", [](Row&) {}},
      {"no result state", [](Row& r) { r.result_state_template_id.reset(); }, 0, test::ok(),
       [](Record& e) { e.result_state_template_id = kAbsentCatalogId; }},
      {"no eligible quantum flows", [](Row& r) { r.eligible_quantum_flow_template_ids.clear(); }, 0, test::ok(),
       [](Record& e) { e.eligible_quantum_flow_sequence_id = 0; }},
      {"no metric signature", [](Row& r) { r.metric_signature.reset(); }, 0, test::ok(),
       [](Record& e) { e.metric_signature_string_id = kAbsentCatalogId; }},
      {"no input exchange factor", [](Row& r) { r.input_exchange_factor.reset(); }, 0, test::ok(),
       [](Record& e) { e.input_exchange_factor_id = kAbsentCatalogId; }},
      {"output-factor source none", [](Row& r) { r.output_factor_source = "none"; }, 0, test::ok(),
       [](Record& e) { e.output_factor_source = 0; }},
      {"output-factor source coupling-imag", [](Row& r) { r.output_factor_source = "coupling-imag"; }, 0, test::ok(),
       [](Record& e) { e.output_factor_source = 2; }},
      {"output-factor source with an underscore", [](Row& r) { r.output_factor_source = "coupling_real"; }, 0,
       invalid("unsupported closure output-factor source \"coupling_real\"")},
      {"last position", [](Row&) {}, 4294967295u},
      {"first oversized position", [](Row&) {}, kFirstOversized, invalid("closure row exceeds u32")},

      // The coefficients are looked up one by one before the position and every field.
      {"non-canonical coefficient before the position",
       [](Row& r) { r.component_coefficients = {kOne, {"2", "4", "0", "1"}}; }, kFirstOversized,
       invalid("exact complex rational components are not canonical reduced decimals")},
      {"coefficient absent before an unknown input state",
       [](Row& r) {
         // The factor 3 is in canonical form but not in the catalog, so it fails in the lookup and
         // not in the format check. The unknown input state must stay unreported, since fields are
         // read after the coefficients.
         r.component_coefficients = {{"3", "1", "0", "1"}};
         r.input_state_template_ids = {"s.x"};
       },
       0, invalid("exact factor is absent from its canonical catalog")},
      {"coefficients in another order", [](Row& r) { r.component_coefficients = {kHalf, kOne}; }, 0,
       invalid("closure component coefficients is absent from its canonical catalog")},

      {"unknown input state", [](Row& r) { r.input_state_template_ids = {"s.g", "s.x"}; }, 0,
       invalid("unknown closure input state \"s.x\"")},
      {"input states absent as a list", [](Row& r) { r.input_state_template_ids = {"s.q"}; }, 0,
       invalid("closure input states is absent from its canonical catalog")},
      {"unknown result state", [](Row& r) { r.result_state_template_id = "s.x"; }, 0,
       invalid("unknown closure result state")},
      {"evaluator of another row kind", [](Row& r) { r.evaluator_resolver_key = "closure"; }, 0,
       invalid("unknown closure evaluator \"closure\"")},
      {"canonical input order absent", [](Row& r) { r.canonical_input_order = {0}; }, 0,
       invalid("closure canonical input order is absent from its canonical catalog")},
      {"unknown coupling parameter", [](Row& r) { r.coupling_parameter_ids = {"p.x"}; }, 0,
       invalid("unknown closure coupling parameter \"p.x\"")},
      {"coupling parameters absent as a list", [](Row& r) { r.coupling_parameter_ids = {"p.m"}; }, 0,
       invalid("closure coupling parameters is absent from its canonical catalog")},
      {"coupling orders absent", [](Row& r) { r.coupling_orders = {{"QED", 1}}; }, 0,
       invalid("closure coupling orders is absent from its canonical catalog")},
      {"eligible flow named like a current state", [](Row& r) { r.eligible_quantum_flow_template_ids = {"s.g"}; }, 0,
       invalid("unknown closure quantum flow \"s.g\"")},
      {"eligible flows in another order",
       [](Row& r) { r.eligible_quantum_flow_template_ids = {"f.qqg", "f.ggg"}; }, 0,
       invalid("closure eligible quantum flows is absent from its canonical catalog")},
      {"unknown colour contraction", [](Row& r) { r.color_contraction_template_id = "c.8"; }, 0,
       invalid("unknown closure color contraction \"c.8\"")},
      {"non-canonical exact factor", [](Row& r) { r.exact_factor = {"2", "4", "0", "1"}; }, 0,
       invalid("exact complex rational components are not canonical reduced decimals")},
      {"projection absent from the strings", [](Row& r) { r.projection = "trace"; }, 0,
       invalid("string \"trace\" is absent from the canonical catalog")},
      {"chirality relation absent from the strings", [](Row& r) { r.chirality_relation = "left"; }, 0,
       invalid("string \"left\" is absent from the canonical catalog")},
      {"metric signature absent from the strings", [](Row& r) { r.metric_signature = "mostly-plus"; }, 0,
       invalid("string \"mostly-plus\" is absent from the canonical catalog")},
      {"semantic digest absent", [](Row& r) { r.semantic_digest = digest_text('e'); }, 0,
       invalid("digest is absent from its canonical catalog")},
      {"evaluator before colour contraction",
       [](Row& r) {
         // The contraction comes after the evaluator in the record, so its error must not surface
         // here.
         r.color_contraction_template_id = "c.8";
         r.evaluator_resolver_key = "e.x";
       },
       0, invalid("unknown closure evaluator \"e.x\"")},
  };
  expect_row_cases(closure(), kClosure, std::span<const Case>(cases),
                   [&](const Row& row, std::uint64_t position) { return decode_closure_row(context, row, position); });
}

// Checks the collectors over whole lists: a row's index becomes its position and so its ID, an
// empty section gives an empty vector, and one bad row fails the call.
TEST_F(CatalogVertexDecoders, SectionsKeepRowOrderOrFailWhole) {
  EXPECT_EQ(collect_transition_rows(context, {}), std::vector<TemplateTransitionRecord>{});
  EXPECT_EQ(collect_propagator_rows(context, {}), std::vector<TemplatePropagatorRecord>{});
  EXPECT_EQ(collect_closure_rows(context, {}), std::vector<TemplateClosureRecord>{});

  // Each second row differs from the first in one field and takes the ID 1.
  std::vector<TransitionJson> transitions = {transition(), transition()};
  // The second row differs from the first in content as well as ID, so a collector that decoded
  // the same row twice or swapped the two would be caught.
  transitions[1].output_factor_source = "none";
  TemplateTransitionRecord second_transition = kTransition;
  second_transition.id = 1;
  second_transition.output_factor_source = 0;
  // The outer parentheses keep the macro from splitting the braced list at its comma; the element
  // type is deduced from the records.
  EXPECT_EQ(collect_transition_rows(context, transitions), (std::vector{kTransition, second_transition}));

  std::vector<PropagatorJson> propagators = {propagator(), propagator()};
  propagators[1].applies_propagator = false;
  TemplatePropagatorRecord second_propagator = kPropagator;
  second_propagator.id = 1;
  second_propagator.applies_propagator = 0;
  EXPECT_EQ(collect_propagator_rows(context, propagators), (std::vector{kPropagator, second_propagator}));

  std::vector<ClosureJson> closures = {closure(), closure()};
  closures[1].metric_signature.reset();
  TemplateClosureRecord second_closure = kClosure;
  second_closure.id = 1;
  second_closure.metric_signature_string_id = kAbsentCatalogId;
  EXPECT_EQ(collect_closure_rows(context, closures), (std::vector{kClosure, second_closure}));

  // A faulty middle row of three: its error alone comes out.
  transitions.push_back(transition());
  // The row still has its changed output-factor source from above, which is valid, so the unknown
  // evaluator is its only fault. A good row stands on either side of it.
  transitions[1].evaluator_resolver_key = "e.x";
  EXPECT_EQ(test::outcome_of([&] { collect_transition_rows(context, transitions); }),
            invalid("unknown transition evaluator \"e.x\""));
  propagators.push_back(propagator());
  // The proof is optional, so its message again leaves out the unknown name; the same row's
  // cleared applies_propagator has no part in the failure.
  propagators[1].linearity_proof_template_id = "proof.x";
  EXPECT_EQ(test::outcome_of([&] { collect_propagator_rows(context, propagators); }),
            invalid("unknown propagator linearity proof"));
  closures.push_back(closure());
  // The metric signature of this row is still unset from before, and that decodes without error,
  // so only the result state can be at fault.
  closures[1].result_state_template_id = "s.x";
  EXPECT_EQ(test::outcome_of([&] { collect_closure_rows(context, closures); }), invalid("unknown closure result state"));
}

// The committed fixture's rows through the tables built from the same document: the decoders find
// every list where the catalog build put it.
TEST(CatalogVertexDecodersFixture, FixtureRowsThroughItsOwnTables) {
  const std::string text = test::read_file(std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" /
                                           "recurrence" / "template_json" / "fixtures" / "semantic_catalog.json");
  // The same parsed document supplies both the tables and the rows, so a list that the build
  // stored in one form and a decoder looked up in another would show as an absent entry.
  const SemanticCatalogJson catalog = SemanticCatalogJson::deserialize(parse_semantic_catalog_text(text));
  RecordNameMaps names;
  // Positions overlap here, with a 0 in each map, so this test does not detect a mix-up between
  // maps; the distinct blocks of the hand-made maps do that.
  names.parameters = {{"param.G", 0}};
  names.current_states = {{"state.g", 0}};
  names.quantum_flows = {{"flow.ggg", 0}};
  names.contact_orbit_steps = {{"orbit.gggg.step0", 0}};
  names.color_contractions = {{"color.88", 0}, {"color.888", 1}};
  names.symmetry_proofs = {{"proof.ggg", 0}};
  // The fixture binds the closure's evaluator alone; the other two keys are given places here.
  names.evaluator_bindings = {{"closure:gg", 0}, {"propagator:g", 1}, {"vertex:ggg", 2}};
  // Build and decoding must use the same maps, because the sequences hold map positions and not
  // names. The input pair of the transition, for instance, is stored as {0, 0} under ID 2; with
  // other positions at decoding time the lookup would search for a different list.
  const TemplateCatalogTables tables = build_template_catalog_tables(catalog, names);
  const CatalogRowDecodingContext context{tables, names};

  // Texts: "any" 10, "closure.gg" 13, "feynman" 19, "gg" 22, "ggg" 23, "identity" 25, "metric" 31,
  // "mostly-minus" 32, "propagator.g" 41, "vertex.ggg" 55. Factors: i/2 1, 1 2. Sequences: {} 0,
  // {0} 1, {0, 0} 2, {0, 1} 5, {2, 2, 2, 2} 9, {26, 26} 16. Digests: numerator 0, closure 2,
  // denominator 3, propagator 8, transition 18.
  EXPECT_EQ(collect_transition_rows(context, catalog.transitions),
            (std::vector<TemplateTransitionRecord>{
                {0, 55, 2, 0, 0, 2, 5, 16, 1, 1, 1, 2, 1, 0, 23, kAbsentCatalogId, 25, 0, 0, 18}}));
  // Here the fixture leaves mass, width and linearity proof unset, which gives the three absent
  // IDs, while the gauge is string 19. The evaluator is 1, the place given to "propagator:g"
  // above.
  EXPECT_EQ(collect_propagator_rows(context, catalog.propagators),
            (std::vector<TemplatePropagatorRecord>{
                {0, 41, 0, 1, 1, 0, 3, kAbsentCatalogId, kAbsentCatalogId, 19, kAbsentCatalogId, 8}}));
  // The result state and the input exchange factor are absent, the coupling lists and orders
  // resolve to 0, and the four coefficients of 1 are stored as {2, 2, 2, 2}, sequence 9. The input
  // order {0, 1} is sequence 5, the same entry that the transition uses.
  EXPECT_EQ(collect_closure_rows(context, catalog.closures),
            (std::vector<TemplateClosureRecord>{
                {0, 13, 2, kAbsentCatalogId, 0, 5, 0, 0, 0, 0, 2, 2, 0, 22, kAbsentCatalogId, 31, 9, 10, 32, 2}}));
}

}  // namespace
}  // namespace catalog_vertex_decoders_test
}  // namespace trindle
