/*
 * Drives recurrence program construction from synthetic process inputs and checks the result at
 * two levels. The ProgramConstruction tests parse a builder input, run the full construction
 * against one shared template and check its tables, telemetry, progress events and refusals. The
 * ProgramAssembly tests skip the earlier phases: they build pending currents and closures by hand
 * and pass them to the liveness, table, proof-row and emission steps one at a time. The last test
 * joins the two levels, running the real phases, doubling the closure complements and assembling
 * the projected program. Refusals are compared by error kind and full message text, so rewording a
 * message in the construction code breaks these tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "recurrence/construct/closure_emission.hpp"
#include "recurrence/construct/closure_proof_rows.hpp"
#include "recurrence/construct/construction_telemetry.hpp"
#include "recurrence/construct/current_tables.hpp"
#include "recurrence/construct/helicity_flip_replay.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/program_assembly.hpp"
#include "recurrence/construct/program_construction.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/direct_plan/color_projection_body.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/closure_proof.hpp"
#include "recurrence/program/closure_proof_digests.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/construction_driver.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// The template is validated once, on the first call, and every later caller gets a reference to
// the same object. A function-local static is initialised under a lock, so calls from several
// threads cannot build it twice.
const RecurrenceTemplate& construction_model() {
  static const RecurrenceTemplate model = validate_recurrence_template_input(
      test::template_input_of(test::colour_ordered_model_template({.prepared_closures = true, .resolved_spins = true})));
  return model;
}

// Takes the input by value so that a caller can move a large one in. Tests that need a malformed
// process edit the parsed result afterwards, which puts the fault past the parser and in front of
// the construction checks.
RecurrenceProcess construction_process(RecurrenceBuilderInput input) {
  return parse_recurrence_builder_input(std::move(input));
}

// The program's tables, every one compared.
void expect_same_program(const RecurrenceProgram& a, const RecurrenceProgram& b) {
  EXPECT_EQ(a.dynamic_color_states, b.dynamic_color_states);
  EXPECT_EQ(a.currents, b.currents);
  EXPECT_EQ(a.contributions, b.contributions);
  EXPECT_EQ(a.finalizations, b.finalizations);
  EXPECT_EQ(a.replay_targets, b.replay_targets);
  EXPECT_EQ(a.resolved_helicities, b.resolved_helicities);
  EXPECT_EQ(a.amplitude_destinations, b.amplitude_destinations);
  EXPECT_EQ(a.closure_terms, b.closure_terms);
  // The proofs are dereferenced below, so both must be present. ASSERT leaves only this helper:
  // with a proof missing, the caller carries on and the comparisons below are skipped.
  ASSERT_TRUE(a.closure_proofs && b.closure_proofs);
  EXPECT_EQ(a.closure_proofs->contributions, b.closure_proofs->contributions);
  EXPECT_EQ(a.closure_proofs->groups, b.closure_proofs->groups);
  EXPECT_EQ(a.closure_proofs->completeness_digest, b.closure_proofs->completeness_digest);
  EXPECT_EQ(a.color_projection_certificate, b.color_projection_certificate);
}

TEST(ProgramConstruction, GeneratedProcessesConstructValidPrograms) {
  struct Case {
    std::string name;
    RecurrenceBuilderInput input;
  };
  // The loops below collect 26 cases: five gluon counts in two layouts give 10, four quark-gluon
  // counts in two layouts give 8, and two extra-gluon counts with equal or different flavours in
  // two layouts give another 8.
  std::vector<Case> cases;
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    for (std::uint32_t n = 3; n <= 7; ++n) {
      cases.push_back({fmt::format("g{} {}", n, recurrence_strategy_name(layout)), test::gluon_builder_input(n, layout)});
    }
  }
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::ContractedColorUnion}) {
    for (std::uint32_t m = 1; m <= 4; ++m) {
      cases.push_back({fmt::format("qq+{} {}", m, recurrence_strategy_name(layout)),
                       test::quark_gluon_builder_input(m, layout)});
    }
    for (std::uint32_t m = 0; m <= 1; ++m) {
      for (const bool same_flavour : {false, true}) {
        cases.push_back({fmt::format("qqQQ+{}{} {}", m, same_flavour ? " same flavour" : "", recurrence_strategy_name(layout)),
                         test::quark_pair_builder_input(m, same_flavour, layout)});
      }
    }
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is taken by non-const reference so that its input can really be moved out. The name
    // stays behind for the trace, but the input must not be read again after this line.
    const RecurrenceProcess process = construction_process(std::move(c.input));
    const ConstructionResult result = construct_recurrence_program(process, construction_model(), nullptr, true);
    const RecurrenceProgram& program = result.program;
    EXPECT_EQ(outcome_of([&] { program.validate(); }), test::ok());
    // Destination ranges are adjacent and cover the closure terms; each term sits in its range.
    std::uint64_t next = 0;
    // The variable next holds the end of the range before. With counts 2 and 3 the starts must be
    // 0 and 2, and next ends at 5, which has to equal the number of closure terms. A gap, an
    // overlap or a range out of order shows as a start that differs from next.
    for (const RecurrenceAmplitudeDestination& d : program.amplitude_destinations) {
      EXPECT_EQ(d.closure_start, next);
      for (std::uint64_t t = d.closure_start; t < d.closure_start + d.closure_count; ++t) {
        EXPECT_EQ(program.closure_terms[t].destination, d.id);
      }
      next += d.closure_count;
    }
    EXPECT_EQ(next, program.closure_terms.size());
    // These slots are filled because the last argument of the construction call was true. They are
    // counted apart from the tables, so the comparison catches a row that is emitted but not
    // counted, or counted but not emitted.
    EXPECT_EQ(result.telemetry[ConstructionTelemetrySlot::EmittedCurrentCount], program.currents.size());
    EXPECT_EQ(result.telemetry[ConstructionTelemetrySlot::EmittedClosureCount], program.closure_terms.size());
    EXPECT_EQ(result.telemetry[ConstructionTelemetrySlot::EmittedFinalizationCount], program.finalizations.size());
    EXPECT_EQ(program.strategy, process.strategy);
  }
}

TEST(ProgramConstruction, IdenticalAcrossHashKeysAndThreads) {
  const RecurrenceProcess process =
      construction_process(test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay));
  // The reference result is built before the threads start, so the shared template already exists
  // when they ask for it. The process is then only read by both constructions.
  const ConstructionResult first = construct_recurrence_program(process, construction_model(), nullptr, false);
  // Every table draws fresh hash keys per construction; two threads construct at once.
  std::optional<ConstructionResult> a;
  // Each thread fills its own optional, so nothing is written by both. The values are read only
  // after both joins, which make the writes visible to this thread.
  std::optional<ConstructionResult> b;
  std::thread ta([&] { a.emplace(construct_recurrence_program(process, construction_model(), nullptr, false)); });
  std::thread tb([&] { b.emplace(construct_recurrence_program(process, construction_model(), nullptr, false)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  expect_same_program(first.program, a->program);
  expect_same_program(first.program, b->program);
  // With telemetry off every slot stays zero.
  EXPECT_EQ(first.telemetry, ConstructionTelemetry{});
}

TEST(ProgramConstruction, EventsLanesAndObserverFailures) {
  const RecurrenceProcess process =
      construction_process(test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay));
  std::vector<LoweringProgressEvent> events;
  // The observer is passed by address, so it has to outlive the construction call. It appends by
  // reference to events, which therefore holds the events in the order in which they were
  // reported.
  const LoweringProgressObserver collect = [&](const LoweringProgressEvent& e) { events.push_back(e); };
  const ConstructionResult result = construct_recurrence_program(process, construction_model(), &collect, true);
  // Three sectors with replay targets: three lanes of three stages each.
  ASSERT_GE(events.size(), 3u);
  // Five source slots give 5 - 2 = 3 stages per lane, so three lanes give 9. The source step has
  // phase index 1, the closure step 9 + 2 = 11 and the final step 9 + 3 = 12, which is also the
  // phase total. Indices 2 to 10 are left for the nine stages.
  const std::uint64_t stage_total = 3 * (5 - 2);
  EXPECT_EQ(events.front().step, kSourceConstructionStep);
  EXPECT_EQ(events.front().phase_index, 1u);
  EXPECT_EQ(events.front().subset_size, 1u);
  EXPECT_EQ(events.front().stage_total, stage_total);
  EXPECT_EQ(events.front().phase_total, stage_total + 3);
  // The closure step is the last event but one. The size check above keeps this subtraction from
  // wrapping round on a short list.
  const LoweringProgressEvent& closure = events[events.size() - 2];
  const LoweringProgressEvent& last = events.back();
  EXPECT_EQ(closure.step, kAmplitudeClosureStep);
  EXPECT_EQ(closure.phase_index, stage_total + 2);
  EXPECT_EQ(closure.subset_size, std::nullopt);
  EXPECT_EQ(last.step, kScheduleFinalizationStep);
  EXPECT_EQ(last.phase_index, stage_total + 3);
  EXPECT_EQ(last.contribution_count, closure.contribution_count);
  EXPECT_GT(result.telemetry[ConstructionTelemetrySlot::ClosureGroupCount], 0u);

  // An observer failing at event N ends construction with its error.
  for (const std::size_t n : {std::size_t{0}, std::size_t{3}, events.size() - 1}) {
    // The counter starts afresh for each position. As seen++ compares the old value, n = 3 lets
    // three events pass and throws on the fourth.
    std::size_t seen = 0;
    const LoweringProgressObserver failing = [&](const LoweringProgressEvent&) {
      if (seen++ == n) throw TrindleError(ErrorKind::Evaluation, "stopped by the observer");
    };
    EXPECT_EQ(outcome_of([&] { (void)construct_recurrence_program(process, construction_model(), &failing, true); }),
              test::failure(ErrorKind::Evaluation, "stopped by the observer"));
  }
}

TEST(ProgramConstruction, StageArithmetic) {
  using Totals = ConstructionPhaseTotals;
  // The arguments are the lane count and the source slot count. The result holds stages per lane,
  // stages in all and the phase total, which adds three for the source, closure and final steps: 5
  // - 2 = 3, then 3 * 3 = 9, then 12.
  EXPECT_EQ(construction_phase_totals(3, 5), (Totals{3, 9, 12}));
  // One source slot: no stage, the three events at phase indices 1, 2 and 3.
  EXPECT_EQ(construction_phase_totals(1, 1), (Totals{0, 0, 3}));
  // With fewer than two slots the subtraction of two stops at zero instead of wrapping to a huge
  // unsigned stage count.
  EXPECT_EQ(construction_phase_totals(1, 0), (Totals{0, 0, 3}));
  // One stage in each of UINT64_MAX lanes still fits, and the phase total stays at the maximum
  // when three more are added. Four slots mean two stages per lane, so the product itself
  // overflows and is refused, as the next check shows.
  EXPECT_EQ(construction_phase_totals(UINT64_MAX, 3), (Totals{1, UINT64_MAX, UINT64_MAX}));
  EXPECT_EQ(outcome_of([] { (void)construction_phase_totals(UINT64_MAX, 4); }),
            test::invalid_argument("recurrence construction stage count exceeds usize"));
}

TEST(ProgramConstruction, EntryChecks) {
  {
    // Generation-selected sources: a slot the coverage does not list.
    RecurrenceProcess process =
        parse_recurrence_builder_input(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay));
    // Both edits are made after parsing. Four gluons use source slots 0 to 3 and the coverage
    // lists 0 to 2, so slot 3 is the first one without a state.
    process.input.header[0].selected_source_mode = 1;
    process.input.selected_source_coverage = {{0, 0}, {1, 0}, {2, 0}};
    EXPECT_EQ(outcome_of([&] { (void)construct_recurrence_program(process, construction_model(), nullptr, true); }),
              test::invalid_argument("generation-selected recurrence coverage has no state for source slot 3"));
  }
  {
    // Limits QCD 0..64 and QED 0..0 on a template whose only coupling order is QCD: the QED limit
    // bounds nothing and is skipped; a nonzero minimum is refused on either.
    RecurrenceProcess process = construction_process(test::gluon_builder_input(4, RecurrenceStrategy::AllFlowUnion));
    // Only the coupling limits are changed below, never the string data, so the decoded names stay
    // valid for the rest of this block.
    const auto strings = decode_string_catalog(process.input.string_ranges, process.input.string_bytes, "s");
    ASSERT_EQ(process.input.coupling_limits.size(), 2u);
    ASSERT_EQ(strings[process.input.coupling_limits[1].name_string_id], "QED");
    std::vector<std::string_view> names{"QCD"};
    // The result has one entry for each requested name, in the order of the names, and not one for
    // each limit row. Asking for QCD alone gives {64}, and asking for both names gives {64, 0}.
    EXPECT_EQ(collect_process_coupling_limits(process, strings, names), (std::vector<std::optional<std::uint32_t>>{64}));
    names = {"QCD", "QED"};
    EXPECT_EQ(collect_process_coupling_limits(process, strings, names),
              (std::vector<std::optional<std::uint32_t>>{64, 0}));
    // Names must match in full. QCD2 begins with QCD but has no limit row of its own, so its entry
    // is empty, which differs from a limit of zero.
    names = {"QCD2"};
    EXPECT_EQ(collect_process_coupling_limits(process, strings, names),
              (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
    names = {"QCD"};
    // Only QCD is requested here, yet row 1, the QED limit, is refused too: the minimum is checked
    // before a limit is skipped as irrelevant. Each round puts the minimum back to zero so that
    // the next one has a single row at fault.
    for (const std::size_t row : {0, 1}) {
      process.input.coupling_limits[row].minimum = 1;
      EXPECT_EQ(outcome_of([&] { (void)collect_process_coupling_limits(process, strings, names); }),
                test::invalid_argument("coupling limit " + std::string(row == 0 ? "QCD" : "QED") +
                                       " minimum 1 is not supported"));
      process.input.coupling_limits[row].minimum = 0;
    }
  }
  const std::string support(kPureMasslessAdjointSupportProof);
  const std::string flip(kGlobalFlipEquivalenceProof);
  // The unknown name stands before the known one in one row and after it in another, so neither
  // finding a good proof nor meeting it first may end the scan. A proof that is repeated is
  // refused even though it is a supported one.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
      {{"helicity-support:a-first", support}, "unsupported recurrence helicity-support proof helicity-support:a-first"},
      {{support, "helicity-support:z-last"}, "unsupported recurrence helicity-support proof helicity-support:z-last"},
      {{support, support}, "recurrence process carries more than one helicity-support proof"},
      {{"helicity-equivalence:other"}, "unsupported recurrence helicity-equivalence proof helicity-equivalence:other"},
      {{flip, flip}, "recurrence process carries more than one helicity-equivalence proof"},
  };
  for (const auto& [names, message] : refused) {
    const std::vector<std::string_view> views(names.begin(), names.end());
    EXPECT_EQ(outcome_of([&] { (void)read_helicity_proofs(views); }), test::invalid_argument(message));
  }
  // A name outside the two helicity families is passed over without an error, and both flags are
  // still found beside it.
  const std::vector<std::string_view> both{support, flip, "other:thing"};
  const HelicityProofFlags flags = read_helicity_proofs(both);
  EXPECT_TRUE(flags.support && flags.global_flip);
}

TEST(ProgramConstruction, FermionOrderingAuthentication) {
  const RecurrenceTemplateView& view = construction_model().view();
  const RecurrenceProcess quarks =
      construction_process(test::quark_gluon_builder_input(1, RecurrenceStrategy::TopologyReplay));
  const ExternalFermionOrdering ordering = authenticate_fermion_ordering(quarks, view);
  EXPECT_FALSE(ordering.active);  // coloured quarks own endpoints; no singlet fermion
  // Each refusal starts from its own copy of the good process, so every edit is tested alone.
  RecurrenceProcess unpaired = quarks;
  unpaired.input.fermion_pairing.reset();
  EXPECT_EQ(outcome_of([&] { (void)authenticate_fermion_ordering(unpaired, view); }),
            test::invalid_argument("fermion-ordering fundamental source lacks authenticated endpoint ownership"));
  RecurrenceProcess twice = quarks;
  twice.input.fermion_pairing->endpoints[1].source_slot = twice.input.fermion_pairing->endpoints[0].source_slot;
  EXPECT_EQ(outcome_of([&] { (void)authenticate_fermion_ordering(twice, view); }),
            test::invalid_argument("fermion-ordering endpoint source slot is authenticated twice"));
  RecurrenceProcess bosonic = quarks;
  bosonic.input.fermion_pairing->endpoints.push_back(bosonic.input.fermion_pairing->endpoints[0]);
  // The added endpoint is moved to slot 2, the gluon. Left on the copied slot it would be a
  // duplicate, and the check for bosonic sources would not be what is tested.
  bosonic.input.fermion_pairing->endpoints.back().source_slot = 2;
  EXPECT_EQ(outcome_of([&] { (void)authenticate_fermion_ordering(bosonic, view); }),
            test::invalid_argument("fermion-ordering endpoint authentication selected a bosonic source"));
  // Gluons alone need no pairing data.
  EXPECT_FALSE(authenticate_fermion_ordering(
                   construction_process(test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay)), view)
                   .active);
}

// Both parts share the denominator, so complex(0, 1) is i and complex(0, 0, 5) is a zero written
// over 5.
ExactComplexRational complex(std::int64_t re, std::int64_t im = 0, std::int64_t den = 1) {
  return {ExactRational(re, den), ExactRational(im, den)};
}

TEST(ProgramAssembly, PendingReflectionCertificateChecks) {
  // The digest is computed last, from the fields set above it, so a fresh row agrees with itself
  // even when its phases are wrong. Members, phases, identities and the permutation go into the
  // digest; the id and the orbit size do not.
  const auto row = [](ExactComplexRational a, ExactComplexRational b) {
    PendingReflectionCertificate c;
    c.first_member = 3;
    c.second_member = 4;
    c.orbit_identity[0] = 1;
    c.reciprocal_identity[0] = 2;
    c.phase = a;
    c.reciprocal_phase = b;
    c.source_permutation = {0, 2, 1};
    c.proof_digest = pending_reflection_certificate_digest(3, 4, c.orbit_identity, c.reciprocal_identity, a, b,
                                                           c.first_member_digest, c.second_member_digest,
                                                           c.source_permutation);
    return c;
  };
  const auto check = [](std::vector<PendingReflectionCertificate> rows) {
    return outcome_of([&] { check_pending_reflection_certificates(rows); });
  };
  EXPECT_EQ(check({}), test::ok());
  EXPECT_EQ(check({row(complex(1), complex(1))}), test::ok());
  // The two phases must multiply to exactly one: i times -i is 1, and 2 times 1/2 is 1. The pair
  // -1 and 1 gives -1 and is refused, although each has modulus one.
  EXPECT_EQ(check({row(complex(0, 1), complex(0, -1))}), test::ok());
  EXPECT_EQ(check({row(complex(2), {ExactRational(1, 2), ExactRational(0, 1)})}), test::ok());
  EXPECT_EQ(check({row(complex(-1), complex(1))}),
            test::invalid_argument("pending reflection certificate 0 phases are not reciprocal"));
  // Two faults are set together to fix the order of the checks. The wrong id is reported first;
  // once it is put right, the equal members 3 and 3 are reported, ahead of the digest that this
  // edit also made stale.
  PendingReflectionCertificate c = row(complex(1), complex(1));
  c.id = 1;
  c.second_member = 3;
  EXPECT_EQ(check({c}), test::invalid_argument("pending reflection certificate row 0 has non-dense id 1"));
  c.id = 0;
  EXPECT_EQ(check({c}), test::invalid_argument("pending reflection certificate 0 does not identify two orbit members"));
  c = row(complex(1), complex(1));
  c.orbit_size = 1;
  EXPECT_EQ(check({c}), test::invalid_argument("pending folded reflection certificate 0 is not a reciprocal two-cycle"));
  c = row(complex(1), complex(1));
  // The permutation is changed after row has computed the digest, so the stored digest no longer
  // matches the fields it covers.
  c.source_permutation = {0, 1, 2};
  EXPECT_EQ(check({c}), test::invalid_argument("pending reflection certificate 0 proof digest is stale"));
}

TEST(ProgramAssembly, CurrentRowsAndClosureRecords) {
  const RecurrenceKey composite = RecurrenceKey::create({}, true, 1, 0, {0, 1}, {}, HelicityAncestry::all_flow_union(0),
                                                        {}, 0, {}, NoSourceBinding{}, 5);
  const RecurrenceCurrent row = build_recurrence_current_row(7, composite, std::nullopt, 0, 0, 3, {});
  // The kind comes from the composite flag of the key, the propagator is the key's last argument,
  // 5, and the finalization is the 3 passed in.
  EXPECT_EQ(row.kind, 1u);
  EXPECT_EQ(row.propagator_template, 5u);
  EXPECT_EQ(row.finalization, 3u);
  EXPECT_EQ(row.helicity_identity.kind, 1u);
  EXPECT_EQ(outcome_of([&] { (void)build_recurrence_current_row(0, composite, complex(0, 0, 5), 0, 0, {}, {}); }),
            test::invalid_argument("recurrence source factor must not be zero"));
  // A factor is zero only when both parts are, so i is accepted with its zero real part, while the
  // zero over 5 above is refused.
  EXPECT_EQ(outcome_of([&] { (void)build_recurrence_current_row(0, composite, complex(0, 1), 0, 0, {}, {}); }), test::ok());
  EXPECT_EQ(outcome_of([&] { (void)build_recurrence_current_row(0, composite, {}, UINT64_MAX, 1, {}, {}); }),
            test::invalid_argument(
                "recurrence current contribution range start 18446744073709551615 plus count 1 exceeds u64"));
  // An empty range adds nothing to its start, so even the largest start does not overflow. A
  // current may have no contributions, unlike an amplitude destination, which needs at least one
  // term.
  EXPECT_EQ(outcome_of([&] { (void)build_recurrence_current_row(0, composite, {}, UINT64_MAX, 0, {}, {}); }), test::ok());

  EXPECT_EQ(outcome_of([] { (void)recurrence_closure_term(0, 0, 0, {}, {}, complex(1), {}); }),
            test::invalid_argument("recurrence closure term requires at least one parent current"));
  EXPECT_EQ(outcome_of([] { (void)recurrence_closure_term(0, 0, 0, {}, {1}, complex(0), {}); }),
            test::invalid_argument("recurrence closure term factor must not be zero"));
  EXPECT_EQ(outcome_of([] { (void)recurrence_amplitude_destination(0, 0, {}, 3, 0); }),
            test::invalid_argument("recurrence amplitude destination requires closure terms"));
  EXPECT_EQ(outcome_of([] { (void)recurrence_amplitude_destination(0, 0, {}, UINT64_MAX, 2); }),
            test::invalid_argument(
                "recurrence amplitude destination range start 18446744073709551615 plus count 2 exceeds u64"));
}

// A pending program by hand: sources 0 .. 2 on one slot each, composites over several.
struct AssemblyProgram {
  // A current's position in this vector is its pending id, and contributions and closures refer to
  // it by that number. Rows are only appended, so ids already handed out keep their meaning.
  std::vector<PendingCurrent> currents;
  std::vector<LCColorState> colors{LCColorState(0, {}, {})};

  // Appends a current and returns its id. Slots {0, 4} give the source states (0, 0) and (4, 0)
  // and the momentum terms (0, 1) and (4, 1). Both lists are filled before slots is moved into the
  // key. A source gets factor 1 and a fixed template; a composite gets neither.
  std::uint32_t add(bool composite, std::vector<std::uint32_t> slots) {
    std::vector<RecurrenceSourceState> pairs;
    for (const std::uint32_t s : slots) pairs.push_back({s, 0});
    std::vector<RecurrenceMomentumTerm> terms;
    for (const std::uint32_t s : slots) terms.push_back({s, 1});
    RecurrenceKey key = RecurrenceKey::create(
        {}, composite, 1, 0, std::move(slots), std::move(terms), HelicityAncestry::topology_replay(0, std::move(pairs)),
        {}, 0, {}, composite ? SourceBinding{NoSourceBinding{}} : SourceBinding{FixedSourceTemplate{1}}, std::nullopt);
    currents.push_back(PendingCurrent{composite ? std::nullopt : std::optional(complex(1)), std::nullopt,
                                      std::move(key), std::nullopt, {}, {}});
    return static_cast<std::uint32_t>(currents.size() - 1);
  }
  // The parents must have been added already, because their momentum terms are copied from their
  // keys. A zero factor is stored like any other, which lets a test hand an exact-zero
  // contribution to the later steps.
  void contribute(std::uint32_t result, std::vector<std::uint32_t> parents, std::int64_t factor) {
    std::vector<std::vector<RecurrenceMomentumTerm>> momenta;
    for (const std::uint32_t p : parents) {
      momenta.emplace_back(currents[p].key.momentum_terms().begin(), currents[p].key.momentum_terms().end());
    }
    const std::size_t n = parents.size();
    currents[result].contributions.emplace(
        ContributionKey{parents, ContributionParentColumns::create(0, parents, std::vector<std::uint32_t>(n, 1),
                                                                   std::move(momenta), 1, 0, 0, 0, {}, 0xFFFFFFFF)},
        complex(factor));
  }
};

// Candidates built here share the same semantic digest and the identity permutation, so they
// differ only in parents, factor and pairing rules. The rules are stored as given, unsorted and
// with repeats.
ClosureCandidate assembly_candidate(std::array<std::uint32_t, 2> parents, std::int64_t factor,
                                    std::vector<std::uint32_t> rules = {}) {
  ClosureCandidate c;
  c.factor = complex(factor);
  c.state_parents = parents;
  c.evaluator_permutation = {0, 1};
  c.pairing_rules = std::move(rules);
  c.closure_semantic_digest[0] = 1;
  return c;
}

TEST(ProgramAssembly, LiveTablesKeepPendingOrder) {
  // Pending currents 2, 4 and 9 are live (9 the closure's parent, 4 and 2 its parents'); 4, 9, 2
  // become 1, 2, 0.
  AssemblyProgram p;
  // Ids 0 to 3 are sources on their own slot, and ids 4 to 9 are composites over slot 0 and slot
  // k.
  for (std::uint32_t k = 0; k < 10; ++k) p.add(k >= 4, k >= 4 ? std::vector<std::uint32_t>{0, k} : std::vector<std::uint32_t>{k});
  p.contribute(9, {4, 2}, 1);
  // The factor is zero, so this link does not make source 3 live. The walk goes from the closure
  // to 9 and 2, then from 9 to 4 and 2, and stops at 4.
  p.contribute(4, {3}, 0);
  PendingClosureMap closures;
  PendingClosureKey key;
  key.parents = {9, 2};
  closures[key].push(assembly_candidate({9, 2}, 1));
  const std::set<std::uint32_t> live = select_live_currents(p.currents, closures);
  EXPECT_EQ(live, (std::set<std::uint32_t>{2, 4, 9}));
  RecurrenceTemplateView view;
  // The view is given one default support transition and is otherwise left empty. The vector is a
  // named local so that it lives as long as the view is used.
  const std::vector<SupportTransitionView> transitions{{}};
  view.support.transitions = transitions;
  const CurrentTables tables = build_live_current_tables(p.currents, live, view);
  EXPECT_EQ(tables.current_map, (std::map<std::uint32_t, std::uint32_t>{{2, 0}, {4, 1}, {9, 2}}));
  // Two contributions were pending, but the one with factor zero gets no row. The parents {4, 2}
  // of the other become {1, 0}: the ids are mapped one by one and keep their parent order.
  ASSERT_EQ(tables.contributions.size(), 1u);
  EXPECT_EQ(tables.contributions[0].parent_current_ids, (std::vector<std::uint32_t>{1, 0}));
  // Current 4 is live but its one contribution is zero: a composite without contributions, which
  // the program refuses.
  EXPECT_EQ(tables.currents[1].contribution_count, 0u);
  // The two composites each have a finalization. The source, now current 0, has none.
  EXPECT_EQ(tables.finalizations.size(), 2u);
  EXPECT_FALSE(tables.currents[0].finalization.has_value());
}

TEST(ProgramAssembly, ClosureProofRows) {
  AssemblyProgram p;
  for (std::uint32_t k = 0; k < 3; ++k) p.add(false, {k});
  // Source 2 is left out on purpose, which makes it the dead parent in the cases below.
  const std::map<std::uint32_t, std::uint32_t> live{{0, 0}, {1, 1}};
  const ClosureProofContext context{p.currents, p.colors, &live, nullptr};
  PendingClosureKey key;
  key.parents = {0, 1};
  PendingClosure nonzero;
  nonzero.push(assembly_candidate({0, 1}, 2, {5, 2, 5}));
  ClosureProofTables tables;
  build_closure_proof_rows(context, key, nonzero, 0, std::nullopt, 0, tables);
  ASSERT_EQ(tables.contributions.size(), 1u);
  // The rules went in as {5, 2, 5} and come out sorted and without the repeat.
  EXPECT_EQ(tables.contributions[0].pairing_certificates, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(tables.contributions[0].runtime_parent_ids, (std::vector<std::optional<std::uint32_t>>{0, 1}));
  EXPECT_EQ(tables.groups[0].runtime_term, 0u);

  PendingClosure dead;
  dead.push(assembly_candidate({0, 2}, 2));
  EXPECT_EQ(outcome_of([&] { build_closure_proof_rows(context, key, dead, 0, std::nullopt, 1, tables); }),
            test::invalid_argument("nonzero closure proof contribution has a dead runtime parent"));
  // An exact-zero closure with a dead parent still gets its rows, without runtime parents.
  PendingClosure zero;
  // The factors 2 and -2 cancel exactly. The closure then needs no destination and no runtime
  // term, but both candidates keep their proof rows, and the dead parent is recorded as an empty
  // id in place of an error.
  zero.push(assembly_candidate({0, 2}, 2));
  zero.push(assembly_candidate({0, 2}, -2));
  ClosureProofTables zero_tables;
  build_closure_proof_rows(context, key, zero, std::nullopt, std::nullopt, std::nullopt, zero_tables);
  EXPECT_EQ(zero_tables.contributions.size(), 2u);
  EXPECT_FALSE(zero_tables.groups[0].runtime_term.has_value());
  EXPECT_EQ(zero_tables.contributions[0].runtime_parent_ids[1], std::nullopt);
  EXPECT_EQ(outcome_of([&] { build_closure_proof_rows(context, key, zero, 0, std::nullopt, 3, zero_tables); }),
            test::invalid_argument("closure proof runtime binding does not match its exact aggregate factor"));
  // The closure is alive and has a runtime term, but the empty fourth argument leaves it without a
  // destination, which a nonzero sum must have.
  EXPECT_EQ(outcome_of([&] { build_closure_proof_rows(context, key, nonzero, std::nullopt, std::nullopt, 3, zero_tables); }),
            test::invalid_argument("nonzero closure proof group has no amplitude destination"));
  PendingClosure with_zero;
  with_zero.push(assembly_candidate({0, 1}, 2));
  // The sum is 2 + 0 = 2, so the group as a whole is fine. The refusal is for the single zero row:
  // cancelling candidates are allowed, empty ones are not.
  with_zero.push(assembly_candidate({0, 1}, 0));
  EXPECT_EQ(outcome_of([&] { build_closure_proof_rows(context, key, with_zero, 0, std::nullopt, 3, zero_tables); }),
            test::invalid_argument("closure proof contribution factor must not be zero"));
  // The candidate digest is what the candidate-domain certificate recomputes from the rows.
  const ClosureProofGroup& group = tables.groups[0];
  // One digest is taken from the pending term and the other from the emitted row and its group.
  // The rules were entered as {5, 2, 5} and the row holds {2, 5}, so the two agree only if both
  // sides work on the same list.
  EXPECT_EQ(closure_term_candidate_digest(key, nonzero.terms[0], std::nullopt, p.currents, p.colors, {}),
            closure_candidate_contribution_digest(group.candidate_selector_digest, tables.contributions[0], nullptr, nullptr)
                .bytes());
}

TEST(ProgramAssembly, OrderedEmissionAndExactZeroClosures) {
  AssemblyProgram p;
  for (std::uint32_t k = 0; k < 3; ++k) p.add(false, {k});
  const std::map<std::uint32_t, std::uint32_t> live{{0, 0}, {1, 1}, {2, 2}};
  const ClosureProofContext context{p.currents, p.colors, &live, nullptr};
  const auto key = [](std::uint32_t sector, std::uint32_t template_id, std::vector<std::uint32_t> parents) {
    PendingClosureKey k;
    k.sector = sector;
    k.closure_template_id = template_id;
    k.parents = std::move(parents);
    return k;
  };
  PendingClosureMap closures;
  // Sector 1: two closures of one destination, consecutive terms; sector 2: only an exact zero.
  closures[key(1, 0, {0, 1})].push(assembly_candidate({0, 1}, 2));
  closures[key(1, 1, {0, 2})].push(assembly_candidate({0, 2}, 3));
  closures[key(2, 0, {1, 2})].push(assembly_candidate({1, 2}, 4));
  // The same key is used as on the line before, so both candidates join one closure, whose sum is
  // 4 - 4 = 0.
  closures[key(2, 0, {1, 2})].push(assembly_candidate({1, 2}, -4));
  // A destination is listed once however many closures feed it, and a sector whose closures all
  // cancel is not listed. Sector 1 therefore gives one key and sector 2 none.
  const std::vector<ClosureDestinationKey> keys = closure_destination_keys(closures);
  ASSERT_EQ(keys.size(), 1u);
  const ClosureEmission emission = emit_ordered_closures(keys, {}, closures, nullptr, context);
  ASSERT_EQ(emission.destinations.size(), 1u);
  EXPECT_EQ(emission.destinations[0].closure_start, 0u);
  EXPECT_EQ(emission.destinations[0].closure_count, 2u);
  EXPECT_FALSE(emission.destinations[0].resolved_helicity.has_value());
  ASSERT_EQ(emission.terms.size(), 2u);
  EXPECT_EQ(emission.terms[1].id, 1u);
  EXPECT_EQ(emission.terms[1].template_id, 1u);
  // Every closure has its group; the exact zero's has no runtime term and its rows no destination.
  ASSERT_EQ(emission.proofs.groups.size(), 3u);
  EXPECT_FALSE(emission.proofs.groups[2].runtime_term.has_value());
  // The two nonzero closures give one row each and the cancelled one gives two. Index 3 is thus
  // the second half of the exact zero, with no destination to point to.
  ASSERT_EQ(emission.proofs.contributions.size(), 4u);
  EXPECT_EQ(emission.proofs.contributions[3].target_destination, std::nullopt);

  // A destination the closures do not reach is refused.
  EXPECT_EQ(outcome_of([&] {
              (void)emit_ordered_closures({{0, {}}, {1, {}}}, {}, closures, nullptr, context);
            }),
            test::invalid_argument("recurrence amplitude destination requires closure terms"));
  // Closures and destination keys are walked side by side in the same order. Without keys the
  // closures are left over at the end; with a key for sector 3 alone, those of sector 1 come
  // before it and would be passed by.
  EXPECT_EQ(outcome_of([&] { (void)emit_ordered_closures({}, {}, closures, nullptr, context); }),
            test::invalid_argument("ordered closure emission left a destination prefix unconsumed"));
  EXPECT_EQ(outcome_of([&] { (void)emit_ordered_closures({{3, {}}}, {}, closures, nullptr, context); }),
            test::invalid_argument("ordered closure emission skipped a destination prefix"));
}

TEST(ProgramAssembly, ProjectedProgramCarriesItsColourProjection) {
  // One sector of g^4 in topology replay, every closure complement doubled by a twin in another
  // colour state (its contributions scaled by 3, so that they form groups of their own): the
  // complements of one support and helicity form classes of two and the program projects.
  test::PreparedConstruction c = test::prepare_construction(
      test::gluon_builder_input(4, RecurrenceStrategy::TopologyReplay, 1), {.prepared_closures = true, .resolved_spins = true});
  // The phases must run in this order, as each works on the state the one before left in c:
  // sources and structure, then the stages, then the closures, which also take the stage
  // diagnostics.
  test::run_source_phase_and_structure(c);
  const std::vector<StageConstructionDiagnostics> stages = test::run_stages(c);
  const ClosurePhaseResult phase = test::run_closure_phase(c, {.stages = stages});
  std::map<std::uint32_t, std::uint32_t> twins;
  // The doubling works on c itself and records the added currents in twins. The colour states and
  // currents are therefore taken from c only after this call; taken earlier, they would lack the
  // twins that the new closures refer to.
  const PendingClosureMap closures = test::double_closure_complements(c, phase.closures, twins);
  ProgramAssemblyInputs in;
  in.layout = RecurrenceStrategy::TopologyReplay;
  // The process and the template view are passed as pointers into c, which has to outlive the
  // assembly call.
  in.process = c.process.get();
  in.template_view = &c.recurrence_template->view();
  in.color_states.assign(c.state.color_states.states().begin(), c.state.color_states.states().end());
  in.currents = c.state.currents;
  in.closures = closures;
  in.visited_sectors = phase.visited_sectors;
  in.sector_owners = phase.sector_owners;
  in.replay_targets = c.replay_targets;
  in.retained_public_helicity_count = 16;
  const RecurrenceProgram program = construct_reflection_certificates(std::move(in));
  // Doubling exists to make the projection happen, so a missing certificate ends the test here,
  // before the dereference below.
  ASSERT_TRUE(program.color_projection_certificate.has_value());
  EXPECT_EQ(outcome_of([&] { program.validate(); }), test::ok());
  EXPECT_EQ(outcome_of([&] { check_color_projection_certificate_body(*program.color_projection_certificate); }),
            test::ok());
  // One program current per class: the twins are not counted apart.
  const std::set<std::uint32_t> live = select_live_currents(c.state.currents, closures);
  EXPECT_EQ(program.currents.size(), live.size() - twins.size());
  // Each destination sums a closure and its twin in one term.
  EXPECT_EQ(program.closure_terms.size(), phase.closures.size());
}

}  // namespace
}  // namespace trindle
