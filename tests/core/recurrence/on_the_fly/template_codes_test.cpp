/*
 * Checks how numeric template codes become enumerators, how exact complex factors are parsed from
 * strings, and how the cyclic anchor of a process is found. The anchor tests share a minimal
 * template of one adjoint state and two closures, which binds its records into a view and runs the
 * search on a seed of six sources. Their tables start each case from a fresh template or seed,
 * change it, and compare the result. They keep two results apart: a process that merely does not
 * qualify has no anchor, while malformed data raises an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/template_codes.hpp"
#include "support/outcome.hpp"

namespace trindle::template_codes_test {

using test::Outcome;

TEST(TemplateCodes, DecodeEveryCodeOfTheirTableAndNameAnyOtherByte) {
  EXPECT_EQ(decode_particle_statistics(0), TemplateParticleStatistics::Boson);
  EXPECT_EQ(decode_particle_statistics(1), TemplateParticleStatistics::Fermion);
  EXPECT_EQ(decode_evaluator_contract_kind(0), EvaluatorContractKind::Source);
  // Code 4 is the last contract kind, as the cases below refuse 5; likewise 1 is the last code for
  // statistics and for callable kinds.
  EXPECT_EQ(decode_evaluator_contract_kind(4), EvaluatorContractKind::ModelParameter);
  EXPECT_EQ(decode_evaluator_callable_kind(1), EvaluatorCallableKind::RuntimeTemplate);
  EXPECT_EQ(decode_output_factor_source(2), OutputFactorSource::CouplingImag);
  EXPECT_EQ(decode_current_orientation(2), ParticleOrientation::SelfConjugate);

  // Each call is wrapped in a function so that its error is raised inside outcome_of. The message
  // must show the code as a decimal number, as in 255, not as a character.
  struct Case {
    std::function<void()> decode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { decode_current_orientation(5); }, "unsupported current orientation 5"},
      {[] { decode_particle_statistics(2); }, "unsupported particle statistics 2"},
      {[] { decode_evaluator_contract_kind(5); }, "unsupported evaluator contract kind 5"},
      {[] { decode_evaluator_callable_kind(2); }, "unsupported evaluator callable kind 2"},
      {[] { decode_output_factor_source(255); }, "unsupported output-factor source 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::outcome_of(c.decode), test::invalid_argument(c.message));
  }
}

TEST(TemplateCodes, ParseAnExactComplexFactorRealPartFirst) {
  // The strings are numerator and denominator of the real part, then of the imaginary part. Here
  // -3/6 reduces to -1/2, and 004/8 to 1/2 because leading zeros are accepted.
  const ExactComplexRational half_i =
      parse_exact_complex_factor({"-3", "6", "004", "8"}, "on-the-fly normalization factor");
  EXPECT_EQ(half_i, (ExactComplexRational{ExactRational(-1, 2), ExactRational(1, 2)}));

  const std::string denominator = "exact rational denominator must be positive";
  // The real part is 1/0. The label passed by the caller appears in the message, so the same
  // parser can name different factors.
  EXPECT_EQ(test::outcome_of([] { parse_exact_complex_factor({"1", "0", "0", "1"}, "source crossing phase"); }),
            test::invalid_argument("on-the-fly recurrence: source crossing phase is invalid: " + denominator));
  // Both parts bad: the real part's reason.
  EXPECT_EQ(test::outcome_of([] { parse_exact_complex_factor({"1", "-1", "x", "1"}, "source crossing phase"); }),
            test::invalid_argument("on-the-fly recurrence: source crossing phase is invalid: " + denominator));
  // The real part is valid here, so the reason comes from the empty imaginary numerator.
  EXPECT_EQ(test::outcome_of([] {
              parse_exact_complex_factor({"1", "1", "", "1"}, "on-the-fly normalization factor");
            }),
            test::invalid_argument("on-the-fly recurrence: on-the-fly normalization factor is invalid: exact rational "
                                   "numerator must be an unseparated decimal integer"));
}

// A template whose only current state is a self-conjugate adjoint boson (0) closed with itself by
// closure 0: no result, couplings, coupling orders or quantum flows, class "direct-contraction",
// the runtime-template closure evaluator 0 of (0, 0), colour contraction 0 of (8, 8) without
// output. A second closure template, failing its shape tests, comes first.
struct AdjointTemplate {
  // The reference members point into this object's own vectors. A copy would refer to the records
  // of the object it was copied from, so copying is ruled out.
  AdjointTemplate(const AdjointTemplate&) = delete;
  // The member initializers have run by the time the body starts, so the references already name
  // the single records set here.
  AdjointTemplate() {
    state.id = 0;
    // Equal particle and antiparticle labels go with the self-conjugate orientation code 2; a case
    // below makes them differ.
    state.particle_id = state.anti_particle_id = 21;
    state.orientation = 2;
    state.statistics = 0;
    state.color_representation = 8;
    // String 0 is adjoint-segment.
    state.lc_color_shape_string_id = 0;
    state.auxiliary_kind_string_id = kTemplateNone;

    // Sequence 1 holds (0, 0), that is, state 0 closed with itself.
    closure.input_state_sequence_id = 1;
    closure.result_state_template_id = kTemplateNone;
    closure.evaluator_binding_id = 0;
    // Sequence 0 is empty, meaning no couplings; the quantum flows below use the same empty
    // sequence.
    closure.coupling_parameter_sequence_id = 0;
    closure.coupling_order_set_id = 0;
    closure.eligible_quantum_flow_sequence_id = 0;
    closure.color_contraction_template_id = 0;
    closure.output_factor_source = 0;
    // String 1 is direct-contraction.
    closure.equivalence_class_string_id = 1;
    // Copied only once the closure is complete, so the two differ in nothing but the class string,
    // here indirect-contraction.
    other = closure;
    other.equivalence_class_string_id = 2;

    // The ID equals the record's index in its vector; a case below breaks this match and gets no
    // anchor.
    evaluator.id = 0;
    evaluator.contract_kind = 3;
    evaluator.callable_kind = 1;
    evaluator.input_state_sequence_id = 1;
    evaluator.output_state_template_id = kTemplateNone;

    contraction.id = 0;
    // The signed sequence 0 holds (8, 8).
    contraction.input_representation_sequence_id = 0;
    contraction.has_output_representation = 0;
  }

  // Builds the views anew on each call, so it sees whatever a case changed before. The views only
  // borrow the vectors, including the local one, and the returned optional is a plain value that
  // outlives them.
  std::optional<std::uint32_t> find(const OnTheFlyProcessSeed& seed) const {
    // This order is what puts the failing closure first and makes the search go past it.
    const std::vector<TemplateClosureRecord> closures = {other, closure};
    RecurrenceTemplateView view;
    view.current_state_records = states;
    view.closure_records = closures;
    view.evaluator_binding_records = evaluators;
    view.color_contraction_records = contractions;
    view.coupling_order_ranges = coupling_order_sets;
    view.u32_sequence_ranges = u32_ranges;
    view.u32_sequence_values = u32_values;
    view.i32_sequence_ranges = i32_ranges;
    view.i32_sequence_values = i32_values;
    TemplateCatalogView catalogs;
    catalogs.strings = strings;
    catalogs.template_view = &view;
    return find_cyclic_anchor(view, catalogs, seed);
  }

  // One default record, with a reference to it declared next. The vector must stay ahead of its
  // reference, since members are initialized in declaration order; the same holds for the
  // evaluators and contractions.
  std::vector<TemplateCurrentStateRecord> states{1};
  TemplateCurrentStateRecord& state = states[0];
  TemplateClosureRecord closure;
  TemplateClosureRecord other;
  std::vector<TemplateEvaluatorBindingRecord> evaluators{1};
  TemplateEvaluatorBindingRecord& evaluator = evaluators[0];
  std::vector<TemplateColorContractionRecord> contractions{1};
  TemplateColorContractionRecord& contraction = contractions[0];
  // A range is an ID, a start and a count, so set 0 is empty; a case gives it a count of 1.
  std::vector<TemplateIdentifiedRange> coupling_order_sets = {{0, 0, 0}};
  // u32 sequences: 0 empty, 1 (0, 0), 2 (0); i32 sequence 0 (8, 8).
  std::vector<TemplateIdentifiedRange> u32_ranges = {{0, 0, 0}, {1, 0, 2}, {2, 2, 1}};
  // The first two values form sequence 1 and the third forms sequence 2.
  std::vector<std::uint32_t> u32_values = {0, 0, 0};
  std::vector<TemplateIdentifiedRange> i32_ranges = {{0, 0, 2}};
  // A case turns the second value into -8 to get a contraction that does not match.
  std::vector<std::int32_t> i32_values = {8, 8};
  std::vector<std::string_view> strings = {"adjoint-segment", "direct-contraction", "indirect-contraction"};
};

// Adjoint bosons of current state 0 in slots 3, 0, 5, 1, 4, 2 (in this order), one state each.
OnTheFlyProcessSeed adjoint_seed() {
  OnTheFlyProcessSeed seed;
  // The least slot, 0, belongs to the second anchor. A search that simply took the first anchor
  // would answer 3.
  for (const std::uint32_t slot : {3U, 0U, 5U, 1U, 4U, 2U}) {
    SourceAnchor anchor;
    anchor.source_slot = slot;
    anchor.color_role = SourceColorRole::Adjoint;
    anchor.states.emplace_back();
    seed.source_anchors.push_back(anchor);
  }
  return seed;
}

TEST(TemplateCodes, ProcessesThatDoNotQualifyByTheirSeedGetNoAnchorWithoutTheTemplateBeingRead) {
  struct Case {
    std::string name;
    std::function<void(OnTheFlyProcessSeed&)> change;
  };
  // Each change spoils a different seed condition; the last leaves no sources at all.
  const std::vector<Case> cases = {
      {"pairing class", [](OnTheFlyProcessSeed& seed) { seed.pairing_classes.emplace_back(); }},
      {"fermion", [](OnTheFlyProcessSeed& seed) { seed.source_anchors[2].is_fermion = true; }},
      {"singlet source",
       [](OnTheFlyProcessSeed& seed) { seed.source_anchors[4].color_role = SourceColorRole::Singlet; }},
      {"two current states",
       [](OnTheFlyProcessSeed& seed) { seed.source_anchors[1].states[0].current_state_template_id = 1; }},
      {"no states", [](OnTheFlyProcessSeed& seed) { seed.source_anchors.clear(); }},
  };
  // A template that fails as soon as it is read.
  const RecurrenceTemplateView empty;
  const TemplateCatalogView no_catalogs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnTheFlyProcessSeed seed = adjoint_seed();
    c.change(seed);
    // An empty result, not an error, shows that the search gave up before it looked for the state
    // in the empty template.
    EXPECT_EQ(find_cyclic_anchor(empty, no_catalogs, seed), std::nullopt);
  }
  // The unchanged seed does reach the template and fails there, so the empty results above are due
  // to the seeds.
  EXPECT_EQ(test::outcome_of([&] { find_cyclic_anchor(empty, no_catalogs, adjoint_seed()); }),
            test::integrity("on-the-fly recurrence: cyclic-anchor current-state template is absent"));
}

TEST(TemplateCodes, TheCyclicAnchorIsTheLeastSlotOnceOneClosureClosesTheAdjointPairDirectly) {
  EXPECT_EQ(AdjointTemplate().find(adjoint_seed()), 0U);
  // A second state of a source feeding the same template changes nothing.
  OnTheFlyProcessSeed two_states = adjoint_seed();
  // The added state has the same template ID as the first, so the sources still agree on one
  // current state.
  two_states.source_anchors[0].states.emplace_back();
  EXPECT_EQ(AdjointTemplate().find(two_states), 0U);

  constexpr std::string_view kPrefix = "on-the-fly recurrence: ";
  struct Case {
    std::string name;
    std::function<void(AdjointTemplate&)> change;
    // Compared only when the case expects success; for the failing cases the value is a
    // placeholder.
    std::optional<std::uint32_t> anchor;
    // Defaults to success, so only the cases that must raise an error spell one out.
    Outcome failure = test::ok();
  };
  // A known code with the wrong meaning, or a record whose ID does not match, leaves the process
  // without an anchor. An unknown code, or an index past the end of its table, is an error. With
  // one evaluator, for instance, index 1 is already absent.
  const std::vector<Case> cases = {
      {"state under another ID", [](AdjointTemplate& t) { t.state.id = 1; }, std::nullopt},
      {"antiparticle orientation", [](AdjointTemplate& t) { t.state.orientation = 1; }, std::nullopt},
      {"orientation 5", [](AdjointTemplate& t) { t.state.orientation = 5; }, std::nullopt,
       test::invalid_argument("unsupported current orientation 5")},
      {"fermion statistics", [](AdjointTemplate& t) { t.state.statistics = 1; }, std::nullopt},
      {"statistics 2", [](AdjointTemplate& t) { t.state.statistics = 2; }, std::nullopt,
       test::invalid_argument("unsupported particle statistics 2")},
      {"distinct particle labels", [](AdjointTemplate& t) { t.state.anti_particle_id = 22; }, std::nullopt},
      {"not an octet", [](AdjointTemplate& t) { t.state.color_representation = 1; }, std::nullopt},
      {"other colour shape", [](AdjointTemplate& t) { t.state.lc_color_shape_string_id = 1; }, std::nullopt},
      {"auxiliary state", [](AdjointTemplate& t) { t.state.auxiliary_kind_string_id = 2; }, std::nullopt},
      {"closure with a result", [](AdjointTemplate& t) { t.closure.result_state_template_id = 0; }, std::nullopt},
      {"closure of one state", [](AdjointTemplate& t) { t.closure.input_state_sequence_id = 2; }, std::nullopt},
      {"closure with a coupling", [](AdjointTemplate& t) { t.closure.coupling_parameter_sequence_id = 2; },
       std::nullopt},
      {"closure with coupling orders", [](AdjointTemplate& t) { t.coupling_order_sets[0].count = 1; }, std::nullopt},
      {"closure with a quantum flow", [](AdjointTemplate& t) { t.closure.eligible_quantum_flow_sequence_id = 2; },
       std::nullopt},
      {"output factor from the coupling", [](AdjointTemplate& t) { t.closure.output_factor_source = 1; },
       std::nullopt},
      {"prepared-kernel evaluator", [](AdjointTemplate& t) { t.evaluator.callable_kind = 0; }, std::nullopt},
      {"evaluator of another contract", [](AdjointTemplate& t) { t.evaluator.contract_kind = 1; }, std::nullopt},
      {"evaluator contract kind 5", [](AdjointTemplate& t) { t.evaluator.contract_kind = 5; }, std::nullopt,
       test::invalid_argument("unsupported evaluator contract kind 5")},
      {"evaluator under another ID", [](AdjointTemplate& t) { t.evaluator.id = 3; }, std::nullopt},
      {"evaluator with an output", [](AdjointTemplate& t) { t.evaluator.output_state_template_id = 0; },
       std::nullopt},
      {"contraction of (8, -8)", [](AdjointTemplate& t) { t.i32_values[1] = -8; }, std::nullopt},
      {"contraction with an output", [](AdjointTemplate& t) { t.contraction.has_output_representation = 1; },
       std::nullopt},
      {"closure evaluator beyond the catalog", [](AdjointTemplate& t) { t.closure.evaluator_binding_id = 1; },
       std::nullopt, test::integrity(std::string(kPrefix) + "cyclic-anchor closure evaluator is absent")},
      {"colour contraction beyond the catalog", [](AdjointTemplate& t) { t.closure.color_contraction_template_id = 1; },
       std::nullopt, test::integrity(std::string(kPrefix) + "cyclic-anchor color contraction is absent")},
      // The first closure fails a shape test; the error of the second still ends the search.
      {"coupling-order set beyond the catalog", [](AdjointTemplate& t) { t.closure.coupling_order_set_id = 1; },
       std::nullopt, test::integrity(std::string(kPrefix) + "cyclic-anchor coupling-order set is absent")},
      // A closure after the passing one is never looked at.
      {"broken closure after the passing one",
       [](AdjointTemplate& t) {
         // After the swap the passing closure is searched first, and the statement below breaks
         // the other one. The set it names does not exist, so looking at it would raise an error
         // instead of giving 0.
         std::swap(t.closure, t.other);
         t.closure.coupling_order_set_id = 1;
       },
       0U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop so that no change carries over to the next case.
    AdjointTemplate t;
    c.change(t);
    // Neither an empty result nor slot 0, so a value that the search never assigned cannot pass
    // for an answer.
    std::optional<std::uint32_t> anchor = 99;
    EXPECT_EQ(test::outcome_of([&] { anchor = t.find(adjoint_seed()); }), c.failure);
    // After an error the variable still holds 99, so there is no anchor to compare.
    if (c.failure == test::ok()) {
      EXPECT_EQ(anchor, c.anchor);
    }
  }
}

}  // namespace trindle::template_codes_test
