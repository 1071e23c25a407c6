/*
 * Compares parsed recurrence processes with prepared templates and checks that authentication
 * returns a matching process unchanged and refuses a mismatch with an exact message. A template is
 * derived from the process itself, so the pair agrees until a test alters one side. The usual path
 * is to parse an input, build its template, apply one change, take a view and authenticate.
 * Further tests read the semantic index that is collected from a view, and build small processes
 * whose all-singlet sector closes at a chosen slot.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "recurrence/builder/catalog_authentication.hpp"
#include "support/builder_input_writer.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle::test {
namespace {

// The enum value doubles as the position in the per-kind tables, so kinds must run from 0 to
// kTemplateRecordKindCount - 1 without gaps.
constexpr std::size_t kind_index(TemplateRecordKind kind) { return static_cast<std::size_t>(kind); }

// Bytes 0x00, 0x01, ..., 0x1f: "000102...1f" in messages.
Sha256Digest ascending_digest() {
  Sha256Digest digest{};
  std::iota(digest.begin(), digest.end(), std::uint8_t{0});
  return digest;
}
constexpr std::string_view kAscendingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

Sha256Digest filled_digest(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// A template built to match a process: its catalog digests, one semantic record per row up to the
// highest referenced template ID of each kind (referenced rows carry the reference's digest, the
// others a filler), one evaluator binding per referenced prepared kernel, and current states whose
// statistics follow the fermionic markers of the legs that use them.
struct AuthTemplate {
  Sha256Digest model{};
  Sha256Digest catalog{};
  std::array<std::vector<TemplateSemanticRecordView>, kTemplateRecordKindCount> records;
  std::vector<Sha256Digest> digests{filled_digest(0x5a)};  // 0: the filler
  // Indexed by current-state template ID, so its length decides which IDs exist.
  std::vector<TemplateStateView> states;
  std::vector<TemplateEvaluatorBindingView> bindings;
  // A sequence is an ID, a start and a length; the range it describes lies in `sequence_values`.
  std::vector<SupportSequenceView> sequences;
  std::vector<std::uint32_t> sequence_values;
  // Shared by the record tables of all kinds, because a binding names its records by string ID
  // alone and must not hit a row of another kind.
  std::uint32_t next_string = 0;

  // Appends the values and returns the new sequence's ID. The start is the value count before the
  // insertion, so the row has to be pushed first: {5} then {6, 7} give rows {0, 0, 1} and {1, 1,
  // 2}.
  std::uint32_t sequence(std::vector<std::uint32_t> values) {
    const auto id = static_cast<std::uint32_t>(sequences.size());
    sequences.push_back({id, sequence_values.size(), values.size()});
    sequence_values.insert(sequence_values.end(), values.begin(), values.end());
    return id;
  }
  // Ties a prepared kernel to the records with these string IDs. Passing kTemplateNone as the
  // kernel states explicitly that they have none.
  void bind(std::uint32_t kernel, std::vector<std::uint32_t> template_strings) {
    const auto id = static_cast<std::uint32_t>(bindings.size());
    bindings.push_back({id, 1, kernel, sequence(std::move(template_strings))});
  }
  // Returns the row of a template ID and grows the table up to it, so asking an empty kind for ID
  // 2 also creates rows 0 and 1. New rows point at digest 0, the filler. The reference is good
  // only until a later call grows the same kind's table.
  TemplateSemanticRecordView& record(TemplateRecordKind kind, std::uint32_t template_id) {
    auto& rows = records[kind_index(kind)];
    while (rows.size() <= template_id) rows.push_back({static_cast<std::uint32_t>(rows.size()), next_string++, 0});
    return rows[template_id];
  }

  // Assembles the input that authentication reads. Callers take it after their last change to the
  // template, since the vectors may still grow before that.
  RecurrenceTemplateView view() const {
    RecurrenceTemplateView view;
    view.compiled_model_digest = model;
    view.catalog_digest = catalog;
    for (std::size_t k = 0; k < kTemplateRecordKindCount; ++k) view.semantic_records[k] = records[k];
    view.digests = digests;
    view.state_templates = states;
    view.evaluator_bindings = bindings;
    view.support.state_sequences = sequences;
    view.support.state_sequence_values = sequence_values;
    return view;
  }
};

AuthTemplate matching_template(const RecurrenceProcess& process) {
  AuthTemplate t;
  t.model = process.semantic_digests.model_catalog.bytes();
  t.catalog = process.semantic_digests.prepared_catalog.bytes();
  for (const SemanticTemplateReference& reference : process.semantic_template_references) {
    // The process and the template use different enums for the kind, so the text form carries it
    // from one to the other.
    TemplateSemanticRecordView& record =
        t.record(parse_template_record_kind(semantic_template_kind_text(reference.kind)), reference.template_id);
    // The size before the push is the index the digest is about to get. Index 0 is the filler, so
    // the first reference gets 1, and a case can alter one row's digest without touching
    // another's.
    record.semantic_digest_id = static_cast<std::uint32_t>(t.digests.size());
    t.digests.push_back(reference.semantic_digest.bytes());
    if (reference.prepared_kernel_id) t.bind(*reference.prepared_kernel_id, {record.template_string_id});
  }
  // Runs after the references are read, because only then is the highest current-state ID known.
  t.states.resize(t.records[kind_index(TemplateRecordKind::CurrentState)].size());
  for (const BuilderExternalLegRow& leg : process.input.external_legs) {
    // Source states of all legs lie in one table, and each leg owns the range from its start:
    // start 6 with count 2 covers entries 6 and 7.
    for (std::uint64_t g = leg.source_state_start; g < leg.source_state_start + leg.source_state_count; ++g) {
      // Two legs that share a current state write the same entry and the later one wins, so the
      // template matches only if legs sharing a state agree on the marker.
      t.states[process.input.source_states[g].current_state_template_id].statistics = leg.is_fermionic;
    }
  }
  return t;
}

// The fields authentication could touch, compared with the process it was given.
void expect_same_process(const RecurrenceProcess& actual, const RecurrenceProcess& expected) {
  EXPECT_EQ(actual.input, expected.input);
  EXPECT_EQ(actual.semantic_template_references, expected.semantic_template_references);
  EXPECT_EQ(actual.semantic_digests, expected.semantic_digests);
  EXPECT_EQ(actual.fermion_pairing, expected.fermion_pairing);
  EXPECT_EQ(actual.process_id, expected.process_id);
}

// Returns the process's own entry, so that a case can edit it in place. A missing entry throws,
// which stops a badly set up case from passing without its change.
SemanticTemplateReference& process_reference(RecurrenceProcess& process, SemanticTemplateKind kind,
                                             std::uint32_t template_id) {
  for (SemanticTemplateReference& reference : process.semantic_template_references) {
    if (reference.kind == kind && reference.template_id == template_id) return reference;
  }
  throw std::logic_error("the process lacks the reference");
}

TEST(CatalogAuthentication, RecordKindsReadTheirOwnTextsOnly) {
  for (std::size_t k = 0; k < kTemplateRecordKindCount; ++k) {
    // Casting every index covers kinds that no sample process refers to.
    const auto kind = static_cast<TemplateRecordKind>(k);
    EXPECT_EQ(parse_template_record_kind(template_record_kind_text(kind)), kind);
  }
  EXPECT_EQ(template_record_kind_text(TemplateRecordKind::ContactOrbitCertificate), "contact-orbit-certificate");
  EXPECT_EQ(template_record_kind_text(TemplateRecordKind::SymmetryProof), "symmetry-proof");
  // Matching is exact: the capitalized name is refused although the kind exists.
  EXPECT_EQ(failure_of([] { parse_template_record_kind("Transition"); }),
            (Failure{"InvalidArgument", "unsupported recurrence semantic-template kind Transition"}));
}

TEST(CatalogAuthentication, AMatchingTemplateReturnsTheProcessUnchanged) {
  for (RecurrenceBuilderInput input :
       {gluon_sample_builder_input(), quark_gluon_builder_input(2, RecurrenceStrategy::AllFlowUnion),
        quark_pair_builder_input(1, false, RecurrenceStrategy::TopologyReplay)}) {
    const RecurrenceProcess process = parse_recurrence_builder_input(std::move(input));
    const AuthTemplate t = matching_template(process);
    // The process is const here, so the comparison is with the state it had before the call.
    expect_same_process(authenticate_recurrence_process_catalogs(process, t.view()), process);
  }
}

TEST(CatalogAuthentication, TheIndexCarriesEveryRecordWithItsOwnerAndDigest) {
  RecurrenceProcess process = parse_recurrence_builder_input(gluon_sample_builder_input());
  AuthTemplate t = matching_template(process);
  // Asking for transition 2 creates any missing rows below it. The index can learn of kernel 7
  // only by going from the binding through its sequence to the string ID and then to the record.
  t.bind(7, {t.record(TemplateRecordKind::Transition, 2).template_string_id});
  const TemplateSemanticIndex index = collect_template_semantic_templates(t.view());
  // Parameters 0-2, current states 0-1, sources 0-2, transitions 0-2 and closures 0-4, by kind
  // number; the unreferenced rows are fillers.
  EXPECT_EQ(index.size(), 16u);
  EXPECT_EQ(index.begin()->first, std::pair(TemplateRecordKind::Parameter, 0u));
  // The index is ordered by kind, then ID: 3 parameters, 2 current states and 3 sources come
  // first, so offset 8 is transition 0 and offset 10 is transition 2.
  EXPECT_EQ(std::next(index.begin(), 10)->first, std::pair(TemplateRecordKind::Transition, 2u));
  EXPECT_EQ(index.rbegin()->first, std::pair(TemplateRecordKind::Closure, 4u));
  EXPECT_EQ(index.at({TemplateRecordKind::Parameter, 1}),
            (TemplateSemanticEntry{0, process_reference(process, SemanticTemplateKind::Parameter, 1).semantic_digest.bytes()}));
  // No binding names this row, so its kernel is empty, and its digest is the filler's.
  EXPECT_EQ(index.at({TemplateRecordKind::Parameter, 0}), (TemplateSemanticEntry{std::nullopt, filled_digest(0x5a)}));
  EXPECT_EQ(index.at({TemplateRecordKind::Transition, 2}).prepared_kernel, 7u);
}

// One change to the process or its template, from the quark-gluon process (slots 0 quark, 1
// antiquark, 2 and 3 gluons; current states 1 gluon, 2 quark, 3 antiquark; (closure, 4) without
// kernel, (parameter, 1) and (parameter, 2) with kernels 0 and 1).
struct AuthCase {
  std::string name;
  std::function<void(RecurrenceProcess&, AuthTemplate&)> change;
  Outcome expected;
};

// Each case starts from the same matching pair and makes one change, so the expected message can
// only come from that change. The messages are compared in full, including which side's value is
// named first.
TEST(CatalogAuthentication, EachMismatchIsRefusedWithItsMessage) {
  const RecurrenceProcess base = parse_recurrence_builder_input(quark_gluon_builder_input(2, RecurrenceStrategy::AllFlowUnion));
  // The hex text of filled_digest(0xff).
  const std::string ff_hex(64, 'f');
  // The string ID of a record the process refers to without a kernel, so a binding to it
  // contradicts the process.
  const auto closure_string = [](AuthTemplate& t) { return t.record(TemplateRecordKind::Closure, 4).template_string_id; };
  // The string ID of a record used to test bindings against each other. Giving it one consistent
  // kernel leaves the process valid, as the case "one kernel twice" shows.
  const auto spare_string = [](AuthTemplate& t) { return t.record(TemplateRecordKind::Parameter, 0).template_string_id; };
  const std::vector<AuthCase> cases{
      {"model catalog",
       [](RecurrenceProcess& p, AuthTemplate& t) {
         // Both sides get new, different digests, so swapping them in the message would be
         // noticed.
         p.semantic_digests.model_catalog = SemanticDigest::create(ascending_digest());
         t.model = filled_digest(0xff);
       },
       invalid_argument(fmt::format("recurrence process model-catalog digest {} does not match prepared model {}",
                                    kAscendingHex, ff_hex))},
      {"prepared catalog",
       [](RecurrenceProcess& p, AuthTemplate& t) {
         p.semantic_digests.prepared_catalog = SemanticDigest::create(ascending_digest());
         t.catalog = filled_digest(0xff);
       },
       invalid_argument(fmt::format(
           "recurrence process prepared-catalog digest {} does not match template catalog {}", kAscendingHex, ff_hex))},
      {"absent transition",
       [](RecurrenceProcess& p, AuthTemplate& t) {
         // Rows 0 to 5 exist afterwards, so the refusal concerns ID 7 alone and not an empty
         // transition table.
         for (std::uint32_t id = 0; id < 6; ++id) t.record(TemplateRecordKind::Transition, id);
         // Inserting before the first reference of a later kind keeps the list grouped by kind.
         auto& references = p.semantic_template_references;
         const auto after = std::find_if(references.begin(), references.end(), [](const auto& reference) {
           return reference.kind > SemanticTemplateKind::Transition;
         });
         references.insert(after, {SemanticTemplateKind::Transition, 7, SemanticDigest::create(filled_digest(1)),
                                   std::nullopt});
       },
       invalid_argument("recurrence process references absent prepared transition template 7")},
      {"semantic digest",
       [](RecurrenceProcess& p, AuthTemplate& t) {
         process_reference(p, SemanticTemplateKind::Closure, 4).semantic_digest = SemanticDigest::create(ascending_digest());
         // Changes the digest table entry and leaves the row's digest ID alone. The entry belongs
         // to this row only, because matching_template appends one per reference.
         t.digests[t.record(TemplateRecordKind::Closure, 4).semantic_digest_id] = filled_digest(0xff);
       },
       invalid_argument(fmt::format("recurrence process closure template 4 has semantic digest {}, expected {}",
                                    kAscendingHex, ff_hex))},
      {"kernel none against some",
       [&](RecurrenceProcess&, AuthTemplate& t) { t.bind(3, {closure_string(t)}); },
       invalid_argument("recurrence process closure template 4 has prepared kernel None, expected Some(3)")},
      {"kernel some against none",
       [](RecurrenceProcess& p, AuthTemplate&) {
         // No binding names closure 4, so the template side has no kernel and the process's claim
         // is refused.
         process_reference(p, SemanticTemplateKind::Closure, 4).prepared_kernel_id = 3;
       },
       invalid_argument("recurrence process closure template 4 has prepared kernel Some(3), expected None")},
      {"kernel some against another",
       [](RecurrenceProcess& p, AuthTemplate&) {
         process_reference(p, SemanticTemplateKind::Parameter, 2).prepared_kernel_id = 0;
       },
       invalid_argument("recurrence process parameter template 2 has prepared kernel Some(0), expected Some(16)")},
      {"kernel then none",
       [&](RecurrenceProcess&, AuthTemplate& t) {
         // An explicit "none" counts as a statement of ownership and conflicts with a kernel. This
         // case and the next cover both orders.
         t.bind(2, {spare_string(t)});
         t.bind(kTemplateNone, {spare_string(t)});
       },
       invalid_argument("one semantic template has inconsistent prepared-kernel ownership")},
      {"none then kernel",
       [&](RecurrenceProcess&, AuthTemplate& t) {
         t.bind(kTemplateNone, {spare_string(t)});
         t.bind(2, {spare_string(t)});
       },
       invalid_argument("one semantic template has inconsistent prepared-kernel ownership")},
      {"two kernels",
       [&](RecurrenceProcess&, AuthTemplate& t) {
         t.bind(2, {spare_string(t)});
         // The conflict sits in the second string of the sequence, so each string has to be looked
         // at. Closure 4 also gets a kernel the process lacks, yet the ownership message is
         // expected: bindings are checked against each other before the process is compared.
         t.bind(4, {closure_string(t), spare_string(t)});
       },
       invalid_argument("one semantic template has inconsistent prepared-kernel ownership")},
      {"one kernel twice",
       [&](RecurrenceProcess&, AuthTemplate& t) {
         // Repeating the same kernel is no conflict.
         t.bind(2, {spare_string(t)});
         t.bind(2, {spare_string(t)});
       },
       ok()},
      {"absent binding sequence",
       [](RecurrenceProcess&, AuthTemplate& t) { t.bindings.push_back({9, 1, 2, 40}); },
       invalid_argument("evaluator semantic templates sequence 40 is absent")},
      {"duplicate template ID",
       [](RecurrenceProcess&, AuthTemplate& t) {
         // The string ID is new, so the template ID is the only thing repeated.
         t.records[kind_index(TemplateRecordKind::Source)].push_back({1, t.next_string++, 0});
       },
       invalid_argument("duplicate source recurrence template ID 1")},
      {"digest ID out of range",
       [](RecurrenceProcess&, AuthTemplate& t) {
         // The table's size is one past its last valid index, the smallest ID that must be
         // refused.
         t.record(TemplateRecordKind::SymmetryProof, 0).semantic_digest_id = static_cast<std::uint32_t>(t.digests.size());
       },
       invalid_argument("semantic-template digest ID is out of range")},
      {"absent current state",
       [](RecurrenceProcess&, AuthTemplate& t) { t.states.resize(3); },
       invalid_argument("source slot 0 references absent current-state template 4")},
      {"mixed statistics",
       [](RecurrenceProcess& p, AuthTemplate&) { p.input.source_states[1].current_state_template_id = 1; },
       invalid_argument("source slot 0 mixes particle statistics 1 and 0")},
      {"fermionic leg with bosonic states",
       [](RecurrenceProcess&, AuthTemplate& t) {
         // Both entries change together; clearing one alone would make the slot mix statistics,
         // which has a different message.
         t.states[2].statistics = 0;  // the quark's two states
         t.states[4].statistics = 0;
       },
       invalid_argument("source slot 0 fermionic marker does not match its authenticated current-state templates")},
      {"bosonic leg with fermionic states",
       [](RecurrenceProcess&, AuthTemplate& t) { t.states[1].statistics = 1; },
       invalid_argument("source slot 2 fermionic marker does not match its authenticated current-state templates")},
      {"source state range",
       [](RecurrenceProcess& p, AuthTemplate&) { p.input.external_legs[3].source_state_count = 3; },
       invalid_argument("external source states during closure-anchor authentication range 6..9 exceeds table length 8")},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecurrenceProcess process = base;
    // Built before the change is applied. Afterwards the template would copy the altered process
    // and the two would agree again.
    AuthTemplate t = matching_template(process);
    c.change(process, t);
    EXPECT_EQ(outcome_of([&] { authenticate_recurrence_process_catalogs(std::move(process), t.view()); }), c.expected);
  }
}

// Legs of one state each, fermionic where asked (current state and source template 2, else 1),
// with one all-singlet sector closing at `closure` and, when asked, a single-trace sector over
// slots 0 and 1 that closes at 1.
RecurrenceProcess singlet_anchor_process(std::vector<bool> fermionic, std::uint32_t closure, bool traced_sector) {
  BuilderInputWriter writer("singlet anchors", RecurrenceStrategy::AllFlowUnion);
  writer.standard_identity("singlet anchors");
  // Both IDs are referenced even when no leg is fermionic, so the reference list is the same for
  // each combination of legs.
  for (std::uint32_t id : {1U, 2U}) {
    writer.template_reference("current-state", id, sha256(fmt::format("singlet anchors:current-state:{}", id)));
    writer.template_reference("source", id, sha256(fmt::format("singlet anchors:source:{}", id)));
  }
  for (std::size_t slot = 0; slot < fermionic.size(); ++slot) {
    ExternalLegSpec leg;
    // Public labels count from 1, slots from 0.
    leg.public_label = static_cast<std::uint32_t>(slot + 1);
    leg.physical_pdg = fermionic[slot] ? 11 : 22;
    leg.outgoing_pdg = leg.physical_pdg;
    leg.is_fermionic = fermionic[slot];
    SourceStateSpec state;
    state.public_helicity = 1;
    state.spin_state = 1;
    // Fermionic and other legs never share a current state, so matching_template gives each state
    // one clear statistics value and the marker checks pass. That leaves the closure slot as the
    // only thing under test.
    state.current_state_template_id = fermionic[slot] ? 2 : 1;
    state.source_template_id = state.current_state_template_id;
    leg.states.push_back(state);
    writer.leg(leg);
  }
  SectorSpec singlet;
  singlet.public_id = "singlet";
  singlet.kind = kSingletSector;
  // Taken as given, even when wrong, so that the refusal comes from authentication and not from
  // this builder.
  singlet.closure_source_slot = closure;
  // Written before the traced sector, which makes it sector 0, the number in the expected
  // messages.
  const std::uint32_t singlet_id = writer.sector(singlet);
  const std::vector<std::uint32_t> identity_permutation = [&] {
    std::vector<std::uint32_t> p(fermionic.size());
    std::iota(p.begin(), p.end(), 0U);
    return p;
  }();
  // An all-singlet sector has no color word, hence the empty list.
  writer.flow("singlet", singlet_id, {}, identity_permutation);
  if (traced_sector) {
    SectorSpec traced;
    traced.public_id = "lc:0,1";
    traced.trace = {0, 1};
    traced.word = {0, 1};
    const std::uint32_t traced_id = writer.sector(traced);
    writer.flow("lc:0,1", traced_id, traced.word, identity_permutation);
  }
  return parse_recurrence_builder_input(writer.finish());
}

TEST(CatalogAuthentication, AllSingletSectorsCloseAtTheFirstFermionicSlot) {
  // Two fermionic slots tell "the first one" apart from "any one": closing at 5 is refused in
  // favor of 2.
  const std::vector<bool> fermions_at_2_and_5{false, false, true, false, false, true};
  const std::vector<bool> no_fermions(4, false);
  struct AnchorCase {
    std::vector<bool> fermionic;
    std::uint32_t closure;
    bool traced_sector;
    Outcome expected;
  };
  // The first placeholder is the slot used, the second the slot expected. As a string built at run
  // time it needs fmt::runtime, because fmt otherwise checks format strings during compilation.
  const std::string wrong = "all-singlet LC sector 0 uses closure source slot {}, expected first fermionic source "
                            "slot (or first source) {}";
  const std::vector<AnchorCase> cases{
      {fermions_at_2_and_5, 2, false, ok()},
      {fermions_at_2_and_5, 0, false, invalid_argument(fmt::format(fmt::runtime(wrong), 0, 2))},
      {fermions_at_2_and_5, 5, false, invalid_argument(fmt::format(fmt::runtime(wrong), 5, 2))},
      {no_fermions, 0, false, ok()},
      {no_fermions, 3, false, invalid_argument(fmt::format(fmt::runtime(wrong), 3, 0))},
      // The traced sector closes at 1, which is no anchor, and is not examined.
      {fermions_at_2_and_5, 2, true, ok()},
      {no_fermions, 0, true, ok()},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "closure " << c.closure << (c.traced_sector ? " with a traced sector" : ""));
    // Built outside outcome_of, so an error while parsing the input fails the test and cannot be
    // taken for the expected refusal.
    const RecurrenceProcess process = singlet_anchor_process(c.fermionic, c.closure, c.traced_sector);
    const AuthTemplate t = matching_template(process);
    // On success the returned process is also compared with the original. A refusal throws before
    // that comparison, and its kind and message become the outcome.
    EXPECT_EQ(outcome_of([&] { expect_same_process(authenticate_recurrence_process_catalogs(process, t.view()), process); }),
              c.expected);
  }
}

}  // namespace
}  // namespace trindle::test
