/*
 * Checks read_color_contractions, which validates the color contractions of a template along with
 * their transition witnesses and Nc terms. A small template that passes as built is the base; each
 * case applies one edit to a fresh copy, runs the reader and compares the outcome, either success
 * or an invalid argument with its exact message. Records refer to strings, digests, factors and
 * integer sequences by index, so the ids in the edits make sense only against the tables filled by
 * the fixture's constructor. Where an edit breaks more than one rule, the expected message also
 * fixes which check comes first.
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

// Packs lists back to back and records an id, offset and length for each. The offset is read
// before the values are appended; an empty list still gets a range, of length 0. The lists (8, 8),
// (3, -3), (8, 6), (8) get offsets 0, 2, 4, 6 and lengths 2, 2, 2, 1.
template <typename Value>
void append_color_sequences(std::vector<TemplateIdentifiedRange>& ranges, std::vector<Value>& values,
                            const std::vector<std::vector<Value>>& lists) {
  for (const auto& list : lists) {
    ranges.push_back({static_cast<std::uint32_t>(ranges.size()), values.size(), list.size()});
    values.insert(values.end(), list.begin(), list.end());
  }
}

// One contraction (8, 8) -> 8 with a join witness and the Nc term 1. Strings 0-3 the LC shapes,
// 4 the contraction's identity, 5 its rule, 6 and 7 a provenance pair (7 sorts before 6); factors
// 0 = 1, 1 = 0; i32 sequences (8, 8), (3, -3), (8, 6), (8); u32 sequences as named below.
struct ColorSectionTemplate {
  RecurrenceTemplateInput input;
  TemplateCatalogs catalogs;
  // Sized to match the catalogs below: nine strings and four digests. Adding a string or digest
  // there means changing these numbers too.
  TemplateRegisters registers{9, 4};

  // Indices into the u32 sequences. The enumerators must stay in the same order as the lists
  // passed in the constructor, since nothing but position links them. Pairings are read in fours
  // as parent, port, parent, port, and bindings in twos as parent, port.
  enum : std::uint32_t {
    kNoValues,
    kAdjointPairing,    // (0, 1, 1, 0)
    kAdjointBindings,   // (0, 0, 1, 1)
    kOpenPairing,       // (0, 0, 1, 0)
    kOpenPairingTwice,  // (0, 0, 1, 0, 0, 0, 1, 0)
    kFirstPortKept,     // (0, 0)
    kProvenance,        // (6, 7, 7, 6): keys "origin", then "b-rule"
    kThreeValues,       // (0, 1, 1)
    kAbsentParent,      // (2, 0)
    kSecondPortOfOpen,  // (0, 1, 1, 0), port 1 of an open string
  };
  // Indices into the i32 sequences, tied by position in the same way.
  enum : std::uint32_t { kAdjointPair, kOpenPair, kAdjointAndSix, kOneAdjoint };

  ColorSectionTemplate() {
    catalogs.strings = {"adjoint-segment", "fundamental-open-string", "antifundamental-open-string", "singlet-forest",
                        "color:a", "lc-ordered-vertex", "origin", "b-rule", "color:b"};
    catalogs.digests.assign(4, Sha256Digest{1});
    // Factor 0 is one and factor 1 is zero, so a record whose factor id is left at 0 has a nonzero
    // coefficient, and a case selects an exact zero by setting the id to 1.
    catalogs.exact_factors = {{ExactRational(1, 1), ExactRational(0, 1)}, {}};
    append_color_sequences(input.i32_sequence_ranges, input.i32_sequence_values, {{8, 8}, {3, -3}, {8, 6}, {8}});
    append_color_sequences(input.u32_sequence_ranges, input.u32_sequence_values,
                           {{}, {0, 1, 1, 0}, {0, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 1, 0, 0, 0, 1, 0}, {0, 0}, {6, 7, 7, 6},
                            {0, 1, 1}, {2, 0}, {0, 1, 1, 0}});
    // Fields not assigned here keep the defaults of the record.
    TemplateColorContractionRecord contraction;
    contraction.template_string_id = 4;
    contraction.rule_kind_string_id = 5;
    contraction.input_representation_sequence_id = kAdjointPair;
    contraction.has_output_representation = 1;
    contraction.output_representation = 8;
    contraction.witness_count = 1;
    contraction.nc_term_count = 1;
    contraction.semantic_digest_id = 1;
    input.color_contractions = {contraction};
    TemplateLcColorTransitionWitnessRecord witness;
    witness.result_component_kind = 1;  // adjoint segment
    witness.result_component_role = 0;  // active
    witness.proof_digest_id = 2;
    // An adjoint input has two ports. The pairing joins port 1 of parent 0 to port 0 of parent 1,
    // and the bindings pass on port 0 of parent 0 and port 1 of parent 1, so all four ports are
    // used once.
    witness.input_port_pairing_sequence_id = kAdjointPairing;
    witness.result_port_binding_sequence_id = kAdjointBindings;
    witness.provenance_sequence_id = kNoValues;
    input.lc_color_transition_witnesses = {witness};
    // A term is a contraction id, an exponent of Nc and a factor id, so this row is the constant 1
    // for contraction 0.
    input.color_nc_terms = {{0, 0, 0}};
  }

  TemplateColorContractionRecord& contraction() { return input.color_contractions[0]; }
  TemplateLcColorTransitionWitnessRecord& witness() { return input.lc_color_transition_witnesses[0]; }

  // The contraction as (3, -3) without output, closed over an open string.
  void close_open_pair(std::uint32_t arity) {
    contraction().input_representation_sequence_id = kOpenPair;
    contraction().has_output_representation = 0;
    // The payload has to be cleared along with the presence flag, since a nonzero value without an
    // output is refused.
    contraction().output_representation = 0;
    contraction().ordered_open_string_arity = arity;
    witness().left_shape_string_id = 1;
    witness().right_shape_string_id = 2;
    witness().component_operation = 5;
    witness().result_component_kind = 0;
    witness().result_component_role = 2;
    // A closure has no result, so it names no result shape and its role is 2, none.
    witness().result_shape_string_id = kTemplateNone;
    witness().input_port_pairing_sequence_id = kOpenPairing;
    witness().result_port_binding_sequence_id = kNoValues;
  }

  // Turns the reader's success or failure into a value that can be compared; the result of a
  // successful read is dropped.
  test::Outcome run() {
    return outcome_of([&] { read_color_contractions(input, catalogs, registers); });
  }
};

using ColorEdit = std::function<void(ColorSectionTemplate&)>;
// One edit of the valid template and the outcome it must lead to.
struct ColorCase {
  std::string name;
  ColorEdit edit;
  test::Outcome expected;
};

void expect_color_cases(std::span<const ColorCase> cases) {
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new template for each case keeps an edit from leaking into the next one.
    ColorSectionTemplate t;
    c.edit(t);
    EXPECT_EQ(t.run(), c.expected);
  }
}

TEST(TemplateColorContractions, SectionRangesAndEndpoints) {
  // An id equal to the length of its table is already outside it, as with string 9 of 9 or factor
  // 2 of 2. For the arity, each ordered open string needs two endpoints: (3, -3) without output
  // has two slots, enough for arity 1 but not for 2, while (8, 8) -> 8 has three slots and no
  // fundamental endpoint among them.
  const ColorCase cases[] = {
      {"as built", [](auto&) {}, test::ok()},
      {"no contractions and no rows",
       [](auto& t) {
         // All three tables are emptied together, because rows that no contraction covers are an
         // error by themselves.
         t.input.color_contractions.clear();
         t.input.lc_color_transition_witnesses.clear();
         t.input.color_nc_terms.clear();
       },
       test::ok()},
      {"a stray witness",
       [](auto& t) {
         // The witness row stays while its owner is gone, so the ranges cover 0 rows of a table
         // that holds 1.
         t.input.color_contractions.clear();
         t.input.color_nc_terms.clear();
       },
       test::invalid_argument("LC color transition witnesses packed ranges cover 0 values, table contains 1")},
      {"a stray Nc term", [](auto& t) { t.contraction().nc_term_count = 0; },
       test::invalid_argument("color Nc polynomial packed ranges cover 0 values, table contains 1")},
      {"no witness, ranges packed",
       [](auto& t) {
         // Count and table shrink together, so the packing check passes and the rule that a
         // contraction needs a witness is reached.
         t.contraction().witness_count = 0;
         t.input.lc_color_transition_witnesses.clear();
       },
       test::invalid_argument("color contraction 0 has no executable LC transition witness")},
      {"noncanonical id", [](auto& t) { t.contraction().id = 1; },
       test::invalid_argument("color contraction row 0 has noncanonical id 1")},
      {"reused semantic digest", [](auto& t) { (void)t.registers.claim_digest(1); },
       test::invalid_argument("color contraction reuses semantic digest id 1")},
      {"rule kind outside the strings", [](auto& t) { t.contraction().rule_kind_string_id = 9; },
       test::invalid_argument("color rule kind id 9 exceeds target length 9")},
      {"presence byte 2", [](auto& t) { t.contraction().has_output_representation = 2; },
       test::invalid_argument("color output-representation presence must be encoded as 0 or 1, found 2")},
      {"payload without output", [](auto& t) { t.contraction().has_output_representation = 0; },
       test::invalid_argument("color contraction 0 has no output representation but carries nonzero payload 8")},
      {"(3, -3) at arity 1", [](auto& t) { t.close_open_pair(1); }, test::ok()},
      {"(3, -3) at arity 2", [](auto& t) { t.close_open_pair(2); },
       test::invalid_argument("color contraction 0 declares 2 ordered open strings but has only 2 endpoint slots")},
      {"(8, 8) -> 8 at arity 1", [](auto& t) { t.contraction().ordered_open_string_arity = 1; },
       test::invalid_argument("color contraction 0 declares 1 ordered open strings but its standard representations "
                              "provide only 0 fundamental endpoints")},
      {"(8, 6) -> 8 at arity 1: the endpoint rule is skipped",
       [](auto& t) {
         // Representation 6 is not one of the standard ones, so the count of fundamental endpoints
         // does not apply and the failure comes later, from the witness input.
         t.contraction().ordered_open_string_arity = 1;
         t.contraction().input_representation_sequence_id = ColorSectionTemplate::kAdjointAndSix;
       },
       test::invalid_argument("LC color witness input uses unsupported LC representation 6")},
      {"one input representation",
       [](auto& t) { t.contraction().input_representation_sequence_id = ColorSectionTemplate::kOneAdjoint; },
       test::invalid_argument("LC color witness for contraction 0 requires exactly two input representations")},
      {"zero coefficient accepted", [](auto& t) { t.contraction().exact_coefficient_factor_id = 1; }, test::ok()},
      {"coefficient outside the factors", [](auto& t) { t.contraction().exact_coefficient_factor_id = 2; },
       test::invalid_argument("color exact coefficient id 2 exceeds target length 2")},
      {"expression outside the digests", [](auto& t) { t.contraction().expression_digest_id = 4; },
       test::invalid_argument("color expression id 4 exceeds target length 4")},
  };
  expect_color_cases(cases);
}

TEST(TemplateColorContractions, WitnessRules) {
  // Adds a copy of the first witness with a chosen ordinal. The copy keeps the same proof digest
  // id, and the case with ordinals 0 and 1 passes, so unlike semantic digests these ids may
  // repeat.
  const auto second_witness = [](ColorSectionTemplate& t, std::uint32_t ordinal) {
    // The count has to grow with the table; otherwise the packing check would fail before the
    // ordinals are looked at.
    t.contraction().witness_count = 2;
    auto witness = t.witness();
    witness.ordinal = ordinal;
    t.input.lc_color_transition_witnesses.push_back(witness);
  };
  // The cases use these operation codes: 0 join, the one in the base template, 1 keep, 2
  // inherit-left, 4 empty and 5 close. Kind 255 stands for no component kind, and the roles are 0
  // active, 1 passive and 2 none. A join must declare a kind and a role, and the role must fit the
  // output: active for 8, passive for the singlet.
  const ColorCase cases[] = {
      {"ordinals 0, 1", [&](auto& t) { second_witness(t, 1); }, test::ok()},
      {"ordinals 0, 2", [&](auto& t) { second_witness(t, 2); },
       test::invalid_argument("LC color witness for contraction 0 has ordinal 2, expected 1")},
      {"another contraction's witness", [](auto& t) { t.witness().color_contraction_id = 1; },
       test::invalid_argument("LC color witness names contraction 1, expected 0")},
      {"left shape not a shape", [](auto& t) { t.witness().left_shape_string_id = 5; },
       test::invalid_argument("LC color witness left shape has unsupported LC color shape \"lc-ordered-vertex\"")},
      {"right shape of another representation", [](auto& t) { t.witness().right_shape_string_id = 1; },
       test::invalid_argument("LC color witness input maps LC representation 8 to \"fundamental-open-string\", "
                              "expected \"adjoint-segment\"")},
      {"permutation 2", [](auto& t) { t.witness().input_permutation = 2; },
       test::invalid_argument("LC color witness input permutation must be 0 or 1, found 2")},
      {"reverse mask 4", [](auto& t) { t.witness().reverse_parent_mask = 4; },
       test::invalid_argument("LC color witness reverse-parent mask 4 exceeds two inputs")},
      {"operation 6", [](auto& t) { t.witness().component_operation = 6; },
       test::invalid_argument("LC color witness operation 6 is not supported")},
      {"component kind 3", [](auto& t) { t.witness().result_component_kind = 3; },
       test::invalid_argument("unsupported LC color component kind 3")},
      {"component role 3", [](auto& t) { t.witness().result_component_role = 3; },
       test::invalid_argument("unsupported LC color component role 3")},
      {"join without a kind", [](auto& t) { t.witness().result_component_kind = 255; },
       test::invalid_argument("LC color join witness requires component kind and role")},
      {"join into 8, passive", [](auto& t) { t.witness().result_component_role = 1; },
       test::invalid_argument("LC color join role does not match its output representation")},
      {"join into 1, active", [](auto& t) { t.contraction().output_representation = 1; },
       test::invalid_argument("LC color join role does not match its output representation")},
      {"join into 1, passive: the result shape must be the singlet's",
       [](auto& t) {
         // With output and role both switched to the singlet the role check passes, and the result
         // shape, still the adjoint one, is the next thing to disagree.
         t.contraction().output_representation = 1;
         t.witness().result_component_role = 1;
       },
       test::invalid_argument("LC color witness result maps LC representation 1 to \"adjoint-segment\", expected "
                              "\"singlet-forest\"")},
      {"join into -1, passive", [](auto& t) {
         // The passive role gets past the role check here, so the failure comes from mapping
         // representation -1 to a result shape.
         t.contraction().output_representation = -1;
         t.witness().result_component_role = 1;
       },
       test::invalid_argument("LC color witness result uses unsupported LC representation -1")},
      {"keep with a kind", [](auto& t) { t.witness().component_operation = 1; },
       test::invalid_argument("only LC color join/closure witnesses may declare a component kind")},
      {"inherit-left, role none",
       [](auto& t) {
         // The kind is cleared as well, since a kind on an operation other than join or closure
         // would be reported instead of the role.
         t.witness().component_operation = 2;
         t.witness().result_component_kind = 255;
         t.witness().result_component_role = 2;
       },
       test::invalid_argument("LC color witness result role does not match its operation")},
      {"empty, role active",
       [](auto& t) {
         // The role stays active from the base template, which does not fit an empty result.
         t.witness().component_operation = 4;
         t.witness().result_component_kind = 255;
       },
       test::invalid_argument("LC color witness result role does not match its operation")},
      {"close with an output", [](auto& t) {
         // Kind and role are set for a closure, so what remains wrong is the output representation
         // 8 inherited from the base template.
         t.witness().component_operation = 5;
         t.witness().result_component_kind = 2;
         t.witness().result_component_role = 2;
       },
       test::invalid_argument("LC color closure witness must have neither an output representation nor a result shape")},
      {"close, role active", [](auto& t) {
         t.close_open_pair(1);
         t.witness().result_component_role = 0;
       },
       test::invalid_argument("LC color closure result role must be none")},
      {"close (3, -3) as a trace", [](auto& t) {
         // Kind 2 is the trace, but closing a fundamental with an antifundamental yields an open
         // string, kind 0.
         t.close_open_pair(1);
         t.witness().result_component_kind = 2;
       },
       test::invalid_argument("LC color closure component kind does not match its inputs")},
      {"close (8, 6)", [](auto& t) {
         // Arity 0 declares no open strings. Both shapes are set to the adjoint one, so the first
         // input, 8, matches and the second, 6, is the one refused.
         t.close_open_pair(0);
         t.contraction().input_representation_sequence_id = ColorSectionTemplate::kAdjointAndSix;
         t.witness().left_shape_string_id = 0;
         t.witness().right_shape_string_id = 0;
       },
       test::invalid_argument("LC color witness input uses unsupported LC representation 6")},
      {"non-closure without output",
       [](auto& t) {
         // The payload is cleared too; left at 8 it would fail the presence check before the
         // witness is examined.
         t.contraction().has_output_representation = 0;
         t.contraction().output_representation = 0;
       },
       test::invalid_argument("non-closure LC color witness requires an output representation")},
      {"zero witness factor", [](auto& t) { t.witness().exact_factor_id = 1; },
       test::invalid_argument("LC color witness factor must be nonzero")},
      {"proof outside the digests", [](auto& t) { t.witness().proof_digest_id = 4; },
       test::invalid_argument("LC color witness proof id 4 exceeds target length 4")},
      {"provenance keys out of order",
       [](auto& t) { t.witness().provenance_sequence_id = ColorSectionTemplate::kProvenance; },
       test::invalid_argument("LC color witness provenance keys must be sorted and unique")},
  };
  expect_color_cases(cases);
}

TEST(TemplateColorContractions, PortConsumption) {
  using T = ColorSectionTemplate;
  // Pairings and bindings draw on the same set of parent ports, and together they must use each
  // port exactly once: a second use, a port that does not exist and a port left over are separate
  // errors.
  const ColorCase cases[] = {
      {"close (3, -3) pairing listed twice",
       [](auto& t) {
         // Eight values are two complete groups of four, so the length is acceptable and the
         // repeated port is what fails.
         t.close_open_pair(1);
         t.witness().input_port_pairing_sequence_id = T::kOpenPairingTwice;
       },
       test::invalid_argument("LC color witness consumes one parent port more than once")},
      {"close (3, -3) with binding (0, 0) as well",
       [](auto& t) {
         // The pairing has already used port 0 of parent 0, so binding it again counts as a second
         // use even though it comes from the other list.
         t.close_open_pair(1);
         t.witness().result_port_binding_sequence_id = T::kFirstPortKept;
       },
       test::invalid_argument("LC color witness consumes one parent port more than once")},
      {"pairings of three", [](auto& t) { t.witness().input_port_pairing_sequence_id = T::kThreeValues; },
       test::invalid_argument("LC color witness input-port pairings are not divisible by four")},
      {"bindings of three", [](auto& t) { t.witness().result_port_binding_sequence_id = T::kThreeValues; },
       test::invalid_argument("LC color witness result-port bindings are not divisible by two")},
      {"parent 2", [](auto& t) { t.witness().result_port_binding_sequence_id = T::kAbsentParent; },
       test::invalid_argument("LC color witness port references an absent parent")},
      {"port 1 of an open string",
       [](auto& t) {
         // The pairing starts with port 1 of parent 0, but an open string has port 0 alone. The
         // same sequence is valid for adjoint inputs.
         t.close_open_pair(1);
         t.witness().input_port_pairing_sequence_id = T::kSecondPortOfOpen;
       },
       test::invalid_argument("LC color witness port references an absent local port")},
      {"ports left over", [](auto& t) { t.witness().result_port_binding_sequence_id = T::kNoValues; },
       test::invalid_argument("LC color witness does not consume every parent port exactly once")},
  };
  expect_color_cases(cases);
}

TEST(TemplateColorContractions, NcPolynomial) {
  // Replaces the whole polynomial. The count is taken before the rows are moved, because the
  // moved-from vector no longer has a dependable size.
  const auto terms = [](ColorSectionTemplate& t, std::vector<TemplateColorNcTermRecord> rows) {
    t.contraction().nc_term_count = rows.size();
    t.input.color_nc_terms = std::move(rows);
  };
  // Exponents must rise strictly and may not be negative, and zero coefficients must be dropped
  // rather than stored. An empty polynomial is accepted. The pair (2, -1) breaks both the order
  // and the sign rule, and the sign is what gets reported.
  const ColorCase cases[] = {
      {"no terms", [&](auto& t) { terms(t, {}); }, test::ok()},
      {"exponents (0, 2)", [&](auto& t) { terms(t, {{0, 0, 0}, {0, 2, 0}}); }, test::ok()},
      {"exponents (2, 0)", [&](auto& t) { terms(t, {{0, 2, 0}, {0, 0, 0}}); },
       test::invalid_argument("color contraction 0 Nc powers are not strictly ordered")},
      {"exponents (2, -1)", [&](auto& t) { terms(t, {{0, 2, 0}, {0, -1, 0}}); },
       test::invalid_argument("color contraction 0 has a negative Nc exponent")},
      {"a zero coefficient", [&](auto& t) { terms(t, {{0, 0, 1}}); },
       test::invalid_argument("color contraction 0 retains an exact-zero Nc term")},
      {"another contraction's term", [&](auto& t) { terms(t, {{1, 0, 0}}); },
       test::invalid_argument("color Nc term names contraction 1, expected 0")},
  };
  expect_color_cases(cases);
}

TEST(TemplateColorContractions, PortCountsOfRepresentations) {
  // The singlet has no ports, 3 and -3 have one each and 8 has two, so the total is 0 + 1 + 1 + 2
  // = 4.
  const std::int32_t all[] = {1, 3, -3, 8};
  EXPECT_EQ(lc_representation_port_count(all), 4u);
  // The leading 3 is supported, so a valid entry does not hide the unsupported 6 after it.
  const std::int32_t other[] = {3, 6};
  EXPECT_EQ(outcome_of([&] { (void)lc_representation_port_count(other); }),
            test::invalid_argument("LC color witness uses an unsupported representation"));
}

}  // namespace
}  // namespace trindle
