/*
 * Tests the section readers one at a time on a template that is valid throughout.
 * sections_template fills the input tables and, without going through the catalog reader, the
 * resolved catalogs; each case then edits a fresh copy and runs one reader on it. Readers also
 * record template strings and semantic digests in shared registers, which is how a clash between
 * sections is found, and a case can fill these in advance. The subject check of symmetry proofs
 * has to run after the other readers, since it looks for the strings they claimed. Several cases
 * contain more than one fault to fix which check comes first.
 */
#include "recurrence/template/template_sections.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle::test {
namespace {

// The string catalog of the fixture, by ID.
enum SectionsString : std::uint32_t {
  // Each enumerator is the row of its text in kSectionsStrings, so the two lists must be changed
  // together. A new entry shifts the IDs of those after it.
  kSecAdjoint,
  kSecAntifundamental,
  kSecFundamental,
  kSecSinglet,
  // In the catalog but not a supported shape, so a case can get past the bounds check and fail on
  // the name.
  kSecOctet,
  kSecBasis,
  kSecSpeciesG,
  kSecSpeciesU,
  kSecLabel0,
  kSecLabel1,
  kSecLabel2,
  kSecLabel3,
  kSecAuxiliary,
  kSecIncoming,
  kSecVector,
  kSecFermion,
  kSecSpin2,
  kSecTensor,
  // "a" and "ab" serve as attribute keys and must stay in this order, since keys have to ascend.
  kSecKeyA,
  kSecKeyAb,
  kSecValueX,
  kSecGauge,
  // Stands for a string that exists in the catalog without being the template string of a record
  // in the fixture.
  kSecParameterName,
  kSecCrossingProof,
  // This entry and the next differ from the accepted algorithm name by one capital letter and by a
  // trailing blank, to show that names are compared exactly.
  kSecCrossingProofCased,
  kSecCrossingProofBlank,
  kSecStateG,  // template strings from here on, ascending within each section
  kSecStateGPlus,
  kSecStateU,
  kSecSourceGPlus,
  kSecSourceU,
  kSecContractG,
  kSecContractU,
  kSecProofA,
  kSecProofB,
  kSecPropagatorG,
  kSecPropagatorGPlus,
  kSecPropagatorU,
  // Also the first ID past the catalog, which the violation cases use as their string out of
  // range.
  kSecStringCount,
};

// The texts are not sorted as a whole. That does no harm here, because the readers under test
// receive the catalog ready made and do not check its order. A missing entry at the end would
// compile and leave an empty string.
constexpr std::array<std::string_view, kSecStringCount> kSectionsStrings = {
    "adjoint-segment",
    "antifundamental-open-string",
    "fundamental-open-string",
    "singlet-forest",
    "octet",
    "helicity-basis",
    "g",
    "u",
    "c0",
    "c1",
    "c2",
    "c3",
    "ghost-partner",
    "incoming",
    "vector",
    "fermion",
    "spin2",
    "tensor",
    "a",
    "ab",
    "x",
    "feynman",
    "mass-name",
    "canonical-crossing-bijection-v1",
    "Canonical-crossing-bijection-v1",
    "canonical-crossing-bijection-v1 ",
    "state:g",
    "state:g+",
    "state:u",
    "source:g+",
    "source:u",
    "contract:g",
    "contract:u",
    "proof:a",
    "proof:b",
    "propagator:g",
    "propagator:g+",
    "propagator:u",
};

// Valid digest IDs run from 0 to 39, so the cases below use 40 as the first one outside.
constexpr std::uint32_t kSecDigestCount = 40;
// Exact factors by ID.
constexpr std::uint32_t kSecZero = 0, kSecOne = 1, kSecMinusOne = 2, kSecI = 3, kSecFactorCount = 4;
// The u32 sequences of the fixture, before an edit adds any.
constexpr std::uint32_t kSecSequenceCount = 8;
// Parameters and evaluator bindings.
constexpr std::uint32_t kSecParameterCount = 2, kSecBindingCount = 1;

// The three arguments of a section reader kept together, so that an edit can reach each of them.
struct SectionsTemplate {
  RecurrenceTemplateInput input;
  // Holds strings, digests and exact factors in resolved form. Integer sequences are not set here;
  // they stay in the packed tables of the input.
  TemplateCatalogs catalogs;
  // Empty at first. An edit may claim an ID in advance to play the part of a section read earlier.
  TemplateRegisters registers;

  // A new u32 sequence; returns its ID.
  std::uint32_t sequence(std::vector<std::uint32_t> values) {
    // The ID is the row about to be added, so it must be read before the push. Earlier IDs stay
    // valid, and edits can therefore append lists freely.
    const auto id = static_cast<std::uint32_t>(input.u32_sequence_ranges.size());
    input.u32_sequence_ranges.push_back({id, input.u32_sequence_values.size(), values.size()});
    input.u32_sequence_values.insert(input.u32_sequence_values.end(), values.begin(), values.end());
    return id;
  }
};

// Builds an integer-valued complex factor: both parts have denominator 1.
ExactComplexRational sections_factor(int real, int imag) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// Three states (a gluon of four components, its two-component helicity state, a quark), a source
// for each of the narrower two, a runtime-helicity contract for each source, two symmetry proofs
// and a propagator per state. Every reader passes on it.
SectionsTemplate sections_template() {
  SectionsTemplate t;
  t.catalogs.strings.assign(kSectionsStrings.begin(), kSectionsStrings.end());
  // The first byte is d + 1, from 1 to 40, which keeps the digests distinct and none of them all
  // zero.
  for (std::uint32_t d = 0; d < kSecDigestCount; ++d) {
    Sha256Digest digest{};
    digest[0] = static_cast<std::uint8_t>(d + 1);
    t.catalogs.digests.push_back(digest);
  }
  // The order must match the factor constants: 0, 1, -1 and i as IDs 0 to 3.
  t.catalogs.exact_factors = {sections_factor(0, 0), sections_factor(1, 0), sections_factor(-1, 0),
                              sections_factor(0, 1)};
  RecurrenceTemplateInput& in = t.input;
  // Parameters and evaluator bindings are left as default records; what matters to these readers
  // is how many there are, as the limit for references to them.
  in.parameters.resize(kSecParameterCount);
  in.evaluator_bindings.resize(kSecBindingCount);
  in.flavour_flow_ranges = {{0, 0, 1}};
  in.flavour_flow_values = {21};
  // A single flow without values. It still counts as row 0, so a source can refer to it.
  in.quantum_number_flow_ranges = {{0, 0, 0}};

  // This must remain the first sequence. The cases write ID 0 directly when they need an empty
  // list, for instance for a proof without subjects.
  const std::uint32_t empty = t.sequence({});
  // The number of labels in an ordering has to equal the dimension of the state that uses it:
  // four, two and one here.
  const std::uint32_t four_labels = t.sequence({kSecLabel0, kSecLabel1, kSecLabel2, kSecLabel3});
  const std::uint32_t two_labels = t.sequence({kSecLabel0, kSecLabel1});
  const std::uint32_t one_label = t.sequence({kSecLabel0});
  // States 0 and 1 describe the same particle and differ in their basis size, which the
  // runtime-helicity contract needs. Only state 1 has an auxiliary kind and only state 2 has mass
  // and width, so optional references occur both present and absent. Representation and shape
  // agree in each row: 8 with the adjoint segment, 3 with the fundamental open string.
  in.current_states = {
      {.id = 0, .template_string_id = kSecStateG, .particle_id = 21, .anti_particle_id = 21,
       .species_string_id = kSecSpeciesG, .orientation = 2, .statistics = 0, .color_representation = 8,
       .basis_string_id = kSecBasis, .tensor_ordering_sequence_id = four_labels, .dimension = 4,
       .lc_color_shape_string_id = kSecAdjoint, .auxiliary_kind_string_id = kTemplateNone,
       .mass_parameter_id = kTemplateNone, .width_parameter_id = kTemplateNone, .semantic_digest_id = 0},
      {.id = 1, .template_string_id = kSecStateGPlus, .particle_id = 21, .anti_particle_id = 21,
       .species_string_id = kSecSpeciesG, .orientation = 2, .statistics = 0, .color_representation = 8,
       .basis_string_id = kSecBasis, .tensor_ordering_sequence_id = two_labels, .dimension = 2,
       .lc_color_shape_string_id = kSecAdjoint, .auxiliary_kind_string_id = kSecAuxiliary,
       .mass_parameter_id = kTemplateNone, .width_parameter_id = kTemplateNone, .semantic_digest_id = 1},
      {.id = 2, .template_string_id = kSecStateU, .particle_id = 2, .anti_particle_id = -2,
       .species_string_id = kSecSpeciesU, .orientation = 0, .statistics = 1, .color_representation = 3,
       .basis_string_id = kSecBasis, .tensor_ordering_sequence_id = one_label, .dimension = 1, .chirality = -1,
       .lc_color_shape_string_id = kSecFundamental, .auxiliary_kind_string_id = kTemplateNone,
       .mass_parameter_id = 0, .width_parameter_id = 1, .semantic_digest_id = 2},
  };

  // Two key/value pairs, "a" with "x" and "ab" with "x". The second source uses the empty list
  // instead, which is valid too.
  const std::uint32_t provenance = t.sequence({kSecKeyA, kSecValueX, kSecKeyAb, kSecValueX});
  // The seed of a source depends on the shape of its state: component kind 1 goes with the adjoint
  // segment and kind 0 with the fundamental string, both with operation 1 and role 0. The two
  // sources share proof digest 3, which is allowed because only semantic digests are claimed.
  in.sources = {
      {.id = 0, .template_string_id = kSecSourceGPlus, .state_template_id = 1, .crossing_string_id = kSecIncoming,
       .wavefunction_family_string_id = kSecVector, .helicity = 1, .spin_state = 1, .flavour_flow_id = 0,
       .quantum_number_flow_id = 0, .lc_color_seed_operation = 1, .lc_color_seed_shape_string_id = kSecAdjoint,
       .lc_color_seed_component_kind = 1, .lc_color_seed_component_role = 0, .lc_color_seed_proof_digest_id = 3,
       .lc_color_seed_provenance_sequence_id = provenance, .wavefunction_expression_digest_id = 4,
       .evaluator_binding_id = 0, .mass_parameter_id = kTemplateNone, .width_parameter_id = kTemplateNone,
       .semantic_digest_id = 5},
      {.id = 1, .template_string_id = kSecSourceU, .state_template_id = 2, .crossing_string_id = kSecIncoming,
       .wavefunction_family_string_id = kSecFermion, .helicity = -1, .spin_state = -1, .flavour_flow_id = 0,
       .quantum_number_flow_id = 0, .lc_color_seed_operation = 1, .lc_color_seed_shape_string_id = kSecFundamental,
       .lc_color_seed_component_kind = 0, .lc_color_seed_component_role = 0, .lc_color_seed_proof_digest_id = 3,
       .lc_color_seed_provenance_sequence_id = empty, .wavefunction_expression_digest_id = 6,
       .evaluator_binding_id = 0, .mass_parameter_id = 0, .width_parameter_id = 1, .semantic_digest_id = 7},
  };

  // Contract 0: full state 0 (four components) from source 0 (state 1, two components), full
  // components 1 and 3 absent. Contract 1: state 2 from source 1, one to one.
  in.runtime_helicity_contracts = {
      {.id = 0, .template_string_id = kSecContractG, .full_state_template_id = 0, .variant_offset = 0,
       .variant_count = 1, .proof_algorithm_string_id = kSecTensor, .proof_digest_id = 8, .semantic_digest_id = 9},
      {.id = 1, .template_string_id = kSecContractU, .full_state_template_id = 2, .variant_offset = 1,
       .variant_count = 1, .proof_algorithm_string_id = kSecTensor, .proof_digest_id = 8, .semantic_digest_id = 10},
  };
  // Offsets continue where the previous variant stopped. Variant 0 owns embeddings 0 to 3 and
  // projections 0 and 1; variant 1 owns embedding 4 and projection 2. A variant has one embedding
  // per component of the full state and one projection per component of the source state.
  in.runtime_helicity_variants = {
      {.id = 0, .contract_id = 0, .source_template_id = 0, .source_state_template_id = 1, .embedding_offset = 0,
       .embedding_count = 4, .projection_offset = 0, .projection_count = 2, .proof_digest_id = 11},
      {.id = 1, .contract_id = 1, .source_template_id = 1, .source_state_template_id = 2, .embedding_offset = 4,
       .embedding_count = 1, .projection_offset = 2, .projection_count = 1, .proof_digest_id = 11},
  };
  // The fields are variant, full component, source component and factor. A full component without
  // a source has kTemplateNone and factor zero, and the others need a nonzero factor. Full
  // component 2 of variant 0 comes from source component 1 with factor -1.
  in.runtime_helicity_embeddings = {
      {0, 0, 0, kSecOne}, {0, 1, kTemplateNone, kSecZero}, {0, 2, 1, kSecMinusOne}, {0, 3, kTemplateNone, kSecZero},
      {1, 0, 0, kSecOne},
  };
  // The fields are variant, source component and full component, so these rows run the opposite
  // way to the embeddings. {0, 1, 2} sends source component 1 to full component 2, whose embedding
  // names source component 1 in return.
  in.runtime_helicity_projections = {{0, 0, 0}, {0, 1, 2}, {1, 0, 0}};

  // Subjects are template strings of other records, here of a state and a source. The proof reader
  // only checks that they are in the catalog; check_symmetry_proof_subjects looks for their
  // owners.
  const std::uint32_t subjects = t.sequence({kSecStateG, kSecSourceGPlus});
  const std::uint32_t swap = t.sequence({1, 0});
  const std::uint32_t expressions = t.sequence({4, 6});
  // Proof 0 exchanges two inputs with phase -1. Proof 1 has an empty permutation and phase i,
  // which shows that neither a permutation entry nor a real phase is required. Both share their
  // subjects, expressions and witness.
  in.symmetry_proofs = {
      {.id = 0, .template_string_id = kSecProofA, .proof_algorithm_string_id = kSecCrossingProof,
       .subject_template_sequence_id = subjects, .input_permutation_sequence_id = swap,
       .exact_phase_factor_id = kSecMinusOne, .expression_digest_sequence_id = expressions, .witness_digest_id = 12,
       .semantic_digest_id = 13},
      {.id = 1, .template_string_id = kSecProofB, .proof_algorithm_string_id = kSecCrossingProof,
       .subject_template_sequence_id = subjects, .input_permutation_sequence_id = empty,
       .exact_phase_factor_id = kSecI, .expression_digest_sequence_id = expressions, .witness_digest_id = 12,
       .semantic_digest_id = 14},
  };

  // An active gluon propagator, an identity carrying everything optional, an active quark one.
  in.propagators = {
      {.id = 0, .template_string_id = kSecPropagatorG, .state_template_id = 0, .applies_propagator = 1,
       .evaluator_binding_id = 0, .numerator_expression_digest_id = 15, .denominator_expression_digest_id = 16,
       .mass_parameter_id = kTemplateNone, .width_parameter_id = kTemplateNone, .gauge_string_id = kSecGauge,
       .linearity_proof_template_id = kTemplateNone, .semantic_digest_id = 17},
      {.id = 1, .template_string_id = kSecPropagatorGPlus, .state_template_id = 1, .applies_propagator = 0,
       .evaluator_binding_id = kTemplateNone, .numerator_expression_digest_id = kTemplateNone,
       .denominator_expression_digest_id = kTemplateNone, .mass_parameter_id = 0, .width_parameter_id = 1,
       .gauge_string_id = kSecGauge, .linearity_proof_template_id = 1, .semantic_digest_id = 18},
      {.id = 2, .template_string_id = kSecPropagatorU, .state_template_id = 2, .applies_propagator = 1,
       .evaluator_binding_id = 0, .numerator_expression_digest_id = 15, .denominator_expression_digest_id = 16,
       .mass_parameter_id = 0, .width_parameter_id = 1, .gauge_string_id = kTemplateNone,
       .linearity_proof_template_id = kTemplateNone, .semantic_digest_id = 19},
  };
  return t;
}

using SectionsReader = void (*)(const RecurrenceTemplateInput&, const TemplateCatalogs&, TemplateRegisters&);

// One edit to the valid fixture and the outcome its reader must give. The edit sees the whole
// fixture, so it can also add sequences or claim IDs beforehand.
struct SectionsCase {
  const char* name;
  std::function<void(SectionsTemplate&)> edit;
  Outcome expected;
};

// Each case edits a fresh fixture and runs the one reader on it, with empty registers unless the
// edit fills them.
void expect_sections_cases(SectionsReader reader, std::span<const SectionsCase> cases) {
  for (const SectionsCase& c : cases) {
    // The fixture is rebuilt for each case because readers write to the registers; a second run on
    // the same ones would find its own claims.
    SectionsTemplate t = sections_template();
    c.edit(t);
    // Only the reader runs inside outcome_of, so an error in the edit is not taken for the
    // expected rejection. The case name is printed on a mismatch.
    EXPECT_EQ(outcome_of([&] { reader(t.input, t.catalogs, t.registers); }), c.expected) << c.name;
  }
}

// Message for a single reference out of range. An ID equal to the length is already too large.
std::string sections_exceeds(std::string_view label, std::uint64_t id, std::uint64_t length) {
  return fmt::format("{} id {} exceeds target length {}", label, id, length);
}

// Message for a bad entry inside a list. The row is the position in that list and not the record:
// a second subject out of range in proof 0 is reported as row 1.
std::string sections_references(std::string_view label, std::uint64_t row, std::uint64_t id, std::uint64_t length) {
  return fmt::format("{} row {} references id {}, target length is {}", label, row, id, length);
}

// The readers share one set of registers here, so a template string or semantic digest used by two
// sections of the fixture would make the later reader fail.
TEST(TemplateSections, FixturePassesEveryReaderAndClaimsItsRecords) {
  SectionsTemplate t = sections_template();
  for (const SectionsReader reader : {&read_current_states, &read_sources, &read_runtime_helicity_contracts,
                                      &read_symmetry_proofs, &read_propagators}) {
    reader(t.input, t.catalogs, t.registers);
  }
  // This has to follow the loop: the subjects are a state and a source, and their strings are
  // known only once those sections have been read.
  check_symmetry_proof_subjects(t.input, t.registers);

  // Each record claims its own template string under the owner of its section. Strings that are
  // merely referred to, such as species or shapes, do not appear.
  const std::map<std::uint32_t, TemplateStringOwner> owners = {
      {kSecStateG, TemplateStringOwner::CurrentState},        {kSecStateGPlus, TemplateStringOwner::CurrentState},
      {kSecStateU, TemplateStringOwner::CurrentState},        {kSecSourceGPlus, TemplateStringOwner::Source},
      {kSecSourceU, TemplateStringOwner::Source},             {kSecContractG, TemplateStringOwner::RuntimeHelicity},
      {kSecContractU, TemplateStringOwner::RuntimeHelicity},  {kSecProofA, TemplateStringOwner::SymmetryProof},
      {kSecProofB, TemplateStringOwner::SymmetryProof},       {kSecPropagatorG, TemplateStringOwner::Propagator},
      {kSecPropagatorGPlus, TemplateStringOwner::Propagator}, {kSecPropagatorU, TemplateStringOwner::Propagator},
  };
  EXPECT_EQ(t.registers.owners(), owners);
  // Only semantic digests are registered. Those of proofs, expressions and witnesses, such as 3,
  // 4, 8, 11 and 12, are absent and may therefore be shared.
  EXPECT_EQ(t.registers.digests(), (std::set<std::uint32_t>{0, 1, 2, 5, 7, 9, 10, 13, 14, 17, 18, 19}));
}

// With default-constructed arguments there is no table to read and no catalog to refer to. The
// propagator reader passes as well, because without states none lacks a propagator.
TEST(TemplateSections, EmptySectionsPassAndRegisterNothing) {
  const RecurrenceTemplateInput input;
  const TemplateCatalogs catalogs;
  TemplateRegisters registers;
  for (const SectionsReader reader : {&read_current_states, &read_sources, &read_runtime_helicity_contracts,
                                      &read_symmetry_proofs, &read_propagators}) {
    reader(input, catalogs, registers);
  }
  check_symmetry_proof_subjects(input, registers);
  EXPECT_TRUE(registers.owners().empty());
  EXPECT_TRUE(registers.digests().empty());
}

// The first two cases fix the order of the table-wide checks; most of the others change one field
// and expect the label that belongs to it.
TEST(TemplateSections, CurrentStateViolations) {
  // The smallest string ID outside the catalog. As a template string it is also larger than the
  // others, so putting it in the last row does not disturb the row order.
  const std::uint32_t n = kSecStringCount;
  const std::vector<SectionsCase> cases = {
      {"id before order", [](SectionsTemplate& t) {
         // Row 1 repeats the string of row 0 and row 2 has a wrong ID. The ID is reported although
         // it comes later in the table, so the IDs of the whole section are checked before the
         // order.
         t.input.current_states[1].template_string_id = kSecStateG;
         t.input.current_states[2].id = 7;
       }, invalid_argument("current state row 2 has noncanonical id 7")},
      {"equal identities before any row check", [](SectionsTemplate& t) {
         // Row 0 has an unsupported orientation, but the equal strings of rows 0 and 1 are
         // reported. The order of the whole table is therefore settled before the fields of the
         // first row.
         t.input.current_states[0].orientation = 9;
         t.input.current_states[1].template_string_id = kSecStateG;
       }, invalid_argument("current state records are not in strict semantic-identity order at row 1")},
      {"template string of a parameter", [](SectionsTemplate& t) {
         (void)t.registers.claim_owner(kSecStateGPlus, TemplateStringOwner::Parameter);
       }, invalid_argument(fmt::format("current state reuses global template string id {} already owned by Parameter",
                                       std::uint32_t{kSecStateGPlus}))},
      {"semantic digest of another section", [](SectionsTemplate& t) { (void)t.registers.claim_digest(2); },
       invalid_argument("current state reuses semantic digest id 2")},
      {"template string outside", [n](SectionsTemplate& t) { t.input.current_states[2].template_string_id = n; },
       invalid_argument(sections_exceeds("current-state template", n, n))},
      {"species outside", [n](SectionsTemplate& t) { t.input.current_states[0].species_string_id = n; },
       invalid_argument(sections_exceeds("current-state species", n, n))},
      {"basis outside", [n](SectionsTemplate& t) { t.input.current_states[0].basis_string_id = n; },
       invalid_argument(sections_exceeds("current-state basis", n, n))},
      {"shape outside", [n](SectionsTemplate& t) { t.input.current_states[1].lc_color_shape_string_id = n; },
       invalid_argument(sections_exceeds("current-state LC color shape", n, n))},
      {"unknown shape", [](SectionsTemplate& t) { t.input.current_states[1].lc_color_shape_string_id = kSecOctet; },
       invalid_argument("current state 1 has unsupported LC color shape \"octet\"")},
      {"triplet on an adjoint shape", [](SectionsTemplate& t) { t.input.current_states[1].color_representation = 3; },
       invalid_argument("current state 1 maps LC representation 3 to \"adjoint-segment\", expected "
                        "\"fundamental-open-string\"")},
      {"sextet", [](SectionsTemplate& t) { t.input.current_states[2].color_representation = 6; },
       invalid_argument("current state 2 uses unsupported LC representation 6")},
      {"auxiliary kind outside", [n](SectionsTemplate& t) { t.input.current_states[0].auxiliary_kind_string_id = n; },
       invalid_argument(sections_exceeds("current-state auxiliary kind", n, n))},
      {"orientation 3", [](SectionsTemplate& t) { t.input.current_states[0].orientation = 3; },
       invalid_argument("unsupported current orientation 3")},
      {"statistics 2", [](SectionsTemplate& t) { t.input.current_states[0].statistics = 2; },
       invalid_argument("unsupported particle statistics 2")},
      {"zero dimension with an empty ordering", [](SectionsTemplate& t) {
         // Dimension 0 agrees with the empty sequence, so comparing the two would not catch this.
         // Only the separate test for zero does.
         t.input.current_states[2].dimension = 0;
         t.input.current_states[2].tensor_ordering_sequence_id = 0;
       }, invalid_argument("current state 2 has zero dimension")},
      {"dimension against ordering", [](SectionsTemplate& t) { t.input.current_states[0].dimension = 3; },
       invalid_argument("current state 0 dimension 3 does not match tensor ordering length 4")},
      {"ordering outside", [](SectionsTemplate& t) { t.input.current_states[0].tensor_ordering_sequence_id = 99; },
       invalid_argument(sections_exceeds("current tensor ordering", 99, kSecSequenceCount))},
      {"tensor label outside", [n](SectionsTemplate& t) {
         // The sequence itself exists; its second label is the one outside, which gives the list
         // form of the message with row 1.
         t.input.current_states[1].tensor_ordering_sequence_id = t.sequence({kSecLabel0, n});
       }, invalid_argument(sections_references("current tensor label", 1, n, n))},
      {"mass outside", [](SectionsTemplate& t) { t.input.current_states[2].mass_parameter_id = 2; },
       invalid_argument(sections_exceeds("current mass parameter", 2, 2))},
      {"width outside", [](SectionsTemplate& t) { t.input.current_states[2].width_parameter_id = 2; },
       invalid_argument(sections_exceeds("current width parameter", 2, 2))},
      {"no parameters and no optional references", [](SectionsTemplate& t) {
         // With no parameters, ID 0 would be out of range. The absent marker has to bypass the
         // bounds check for this to pass.
         t.input.parameters.clear();
         t.input.current_states[1].auxiliary_kind_string_id = kTemplateNone;
         t.input.current_states[2].mass_parameter_id = kTemplateNone;
         t.input.current_states[2].width_parameter_id = kTemplateNone;
       }, ok()},
      {"semantic digest outside", [](SectionsTemplate& t) { t.input.current_states[1].semantic_digest_id = 40; },
       invalid_argument(sections_exceeds("current-state semantic digest", 40, 40))},
  };
  expect_sections_cases(&read_current_states, cases);
}

// Shows the order of two steps that the message alone does not reveal: the string is registered
// first and checked against the catalog afterwards.
TEST(TemplateSections, CurrentStateClaimsItsStringBeforeBoundingIt) {
  SectionsTemplate t = sections_template();
  t.input.current_states[2].template_string_id = kSecStringCount;
  EXPECT_EQ(outcome_of([&] { read_current_states(t.input, t.catalogs, t.registers); }),
            invalid_argument(sections_exceeds("current-state template", kSecStringCount, kSecStringCount)));
  // The claim outlives the failed read. Registers are not rolled back, so they should not be used
  // again after an error.
  EXPECT_TRUE(t.registers.owner_of(kSecStringCount).has_value());
}

// These cases also need the current states, since the seed of a source is compared with the shape
// and representation of its state. read_sources does not validate the states again, so edits to
// them show up under a source label.
TEST(TemplateSections, SourceViolations) {
  const std::uint32_t n = kSecStringCount;
  const std::vector<SectionsCase> cases = {
      {"order", [](SectionsTemplate& t) { t.input.sources[1].template_string_id = kSecSourceGPlus; },
       invalid_argument("source records are not in strict semantic-identity order at row 1")},
      {"spin sentinel before the claim", [](SectionsTemplate& t) {
         (void)t.registers.claim_owner(kSecSourceGPlus, TemplateStringOwner::CurrentState);
         // The string of this source is already taken as well. The reserved spin value is
         // reported, so it is tested before the claim.
         t.input.sources[0].spin_state = INT32_MIN;
       }, invalid_argument("source template spin state uses the reserved dynamic-union source-spin sentinel")},
      {"template string of a state", [](SectionsTemplate& t) {
         (void)t.registers.claim_owner(kSecSourceU, TemplateStringOwner::CurrentState);
       }, invalid_argument(fmt::format("source reuses global template string id {} already owned by CurrentState",
                                       std::uint32_t{kSecSourceU}))},
      {"semantic digest reused", [](SectionsTemplate& t) { t.input.sources[1].semantic_digest_id = 5; },
       invalid_argument("source reuses semantic digest id 5")},
      {"state outside", [](SectionsTemplate& t) { t.input.sources[0].state_template_id = 3; },
       invalid_argument(sections_exceeds("source state", 3, 3))},
      {"evaluator outside", [](SectionsTemplate& t) { t.input.sources[0].evaluator_binding_id = 1; },
       invalid_argument(sections_exceeds("source evaluator", 1, 1))},
      {"flavour flow outside", [](SectionsTemplate& t) { t.input.sources[0].flavour_flow_id = 1; },
       invalid_argument(sections_exceeds("source flavour flow", 1, 1))},
      {"quantum-number flow outside", [](SectionsTemplate& t) { t.input.sources[0].quantum_number_flow_id = 1; },
       invalid_argument(sections_exceeds("source quantum-number flow", 1, 1))},
      {"seed shape other than the state's", [](SectionsTemplate& t) {
         // A supported shape, but source 0 belongs to an adjoint state. The comparison with the
         // state rejects it.
         t.input.sources[0].lc_color_seed_shape_string_id = kSecFundamental;
       }, invalid_argument("source LC color seed shape does not match its current state")},
      {"seed shape outside", [n](SectionsTemplate& t) {
         // The state and the source get the same invalid ID. If only the source changed, the
         // comparison between them would fail first and the bounds check would not be reached.
         t.input.current_states[1].lc_color_shape_string_id = n;
         t.input.sources[0].lc_color_seed_shape_string_id = n;
       }, invalid_argument(sections_exceeds("source LC color seed shape", n, n))},
      {"seed shape against the state's representation", [](SectionsTemplate& t) {
         // Shape strings still agree between source and state, but the state now has
         // representation -3, which calls for the antifundamental string.
         t.input.current_states[2].color_representation = -3;
       }, invalid_argument("source LC color seed maps LC representation -3 to \"fundamental-open-string\", expected "
                           "\"antifundamental-open-string\"")},
      {"seed operation 2", [](SectionsTemplate& t) { t.input.sources[0].lc_color_seed_operation = 2; },
       invalid_argument("unsupported LC source seed operation 2")},
      {"component kind 3", [](SectionsTemplate& t) { t.input.sources[0].lc_color_seed_component_kind = 3; },
       invalid_argument("unsupported LC color component kind 3")},
      {"component role 3", [](SectionsTemplate& t) { t.input.sources[0].lc_color_seed_component_role = 3; },
       invalid_argument("unsupported LC color component role 3")},
      {"open string on an adjoint state", [](SectionsTemplate& t) {
         // Kind 0 is a supported value and right for the fundamental source; it is the combination
         // with an adjoint state that fails.
         t.input.sources[0].lc_color_seed_component_kind = 0;
       }, invalid_argument("source LC color seed does not match its certified output shape")},
      {"passive role", [](SectionsTemplate& t) { t.input.sources[1].lc_color_seed_component_role = 1; },
       invalid_argument("source LC color seed does not match its certified output shape")},
      {"trace kind", [](SectionsTemplate& t) { t.input.sources[1].lc_color_seed_component_kind = 2; },
       invalid_argument("source LC color seed does not match its certified output shape")},
      {"singleton seed on a singlet", [](SectionsTemplate& t) {
         // State and seed shape are a consistent singlet here. What remains from the adjoint
         // fixture is operation 1 with component kind 1, and a singlet does not accept that seed.
         t.input.current_states[1].color_representation = 1;
         t.input.current_states[1].lc_color_shape_string_id = kSecSinglet;
         t.input.sources[0].lc_color_seed_shape_string_id = kSecSinglet;
       }, invalid_argument("source LC color seed does not match its certified output shape")},
      {"empty seed on a singlet", [](SectionsTemplate& t) {
         t.input.current_states[1].color_representation = 1;
         t.input.current_states[1].lc_color_shape_string_id = kSecSinglet;
         // The seed a singlet does accept: operation 0, component kind 0xFF and role 2. The three
         // must change together with the shape, as the case before shows.
         TemplateSourceRecord& s = t.input.sources[0];
         s.lc_color_seed_shape_string_id = kSecSinglet;
         s.lc_color_seed_operation = 0;
         s.lc_color_seed_component_kind = 0xFF;
         s.lc_color_seed_component_role = 2;
       }, ok()},
      {"seed proof outside", [](SectionsTemplate& t) { t.input.sources[0].lc_color_seed_proof_digest_id = 40; },
       invalid_argument(sections_exceeds("source LC color seed proof", 40, 40))},
      {"provenance outside", [](SectionsTemplate& t) {
         t.input.sources[0].lc_color_seed_provenance_sequence_id = 99;
       }, invalid_argument(sections_exceeds("source LC color seed provenance", 99, kSecSequenceCount))},
      {"provenance of odd length", [](SectionsTemplate& t) {
         // A key without its value.
         t.input.sources[0].lc_color_seed_provenance_sequence_id = t.sequence({kSecKeyA});
       }, invalid_argument("source LC color seed provenance must contain key/value pairs")},
      {"provenance key repeated", [](SectionsTemplate& t) {
         // Equal keys fail just like descending ones, even when their values are the same.
         t.input.sources[0].lc_color_seed_provenance_sequence_id =
             t.sequence({kSecKeyA, kSecValueX, kSecKeyA, kSecValueX});
       }, invalid_argument("source LC color seed provenance keys must be sorted and unique")},
      {"provenance value outside", [n](SectionsTemplate& t) {
         // The key is valid, so the message carries the label of the value.
         t.input.sources[0].lc_color_seed_provenance_sequence_id = t.sequence({kSecKeyA, n});
       }, invalid_argument(sections_exceeds("source LC color seed provenance value", n, n))},
      {"mass outside", [](SectionsTemplate& t) { t.input.sources[1].mass_parameter_id = 2; },
       invalid_argument(sections_exceeds("source mass parameter", 2, 2))},
      {"width outside", [](SectionsTemplate& t) { t.input.sources[1].width_parameter_id = 2; },
       invalid_argument(sections_exceeds("source width parameter", 2, 2))},
      {"no parameter with none", [](SectionsTemplate& t) {
         // Source 0 has no mass or width in the fixture, so clearing those of source 1 removes the
         // last references to parameters.
         t.input.parameters.clear();
         t.input.sources[1].mass_parameter_id = kTemplateNone;
         t.input.sources[1].width_parameter_id = kTemplateNone;
       }, ok()},
      {"template string outside", [n](SectionsTemplate& t) { t.input.sources[1].template_string_id = n; },
       invalid_argument(sections_exceeds("source template", n, n))},
      {"crossing outside", [n](SectionsTemplate& t) { t.input.sources[0].crossing_string_id = n; },
       invalid_argument(sections_exceeds("source crossing", n, n))},
      {"family outside", [n](SectionsTemplate& t) { t.input.sources[0].wavefunction_family_string_id = n; },
       invalid_argument(sections_exceeds("source wavefunction family", n, n))},
      {"family tensor", [](SectionsTemplate& t) { t.input.sources[0].wavefunction_family_string_id = kSecTensor; },
       invalid_argument("unsupported source wavefunction family \"tensor\"")},
      {"family spin2 and any helicity", [](SectionsTemplate& t) {
         t.input.sources[0].wavefunction_family_string_id = kSecSpin2;
         // The lowest 32-bit value is reserved for the spin state only. As a helicity it passes,
         // since no limit applies to that field.
         t.input.sources[0].helicity = INT32_MIN;
       }, ok()},
      {"expression outside", [](SectionsTemplate& t) { t.input.sources[0].wavefunction_expression_digest_id = 40; },
       invalid_argument(sections_exceeds("source wavefunction expression", 40, 40))},
      {"semantic digest outside", [](SectionsTemplate& t) { t.input.sources[1].semantic_digest_id = 40; },
       invalid_argument(sections_exceeds("source semantic digest", 40, 40))},
  };
  expect_sections_cases(&read_sources, cases);
}

// A contract owns a run of variants, and each variant owns runs of embeddings and projections. The
// cases go from the outside in: ranges of the three tables, then fields of the contract, its
// variants and finally the component rows.
TEST(TemplateSections, RuntimeHelicityViolations) {
  const std::uint32_t n = kSecStringCount;
  const std::vector<SectionsCase> cases = {
      {"contract order", [](SectionsTemplate& t) {
         // Both contracts now have the same template string, which strict order does not allow.
         t.input.runtime_helicity_contracts[1].template_string_id = kSecContractG;
       }, invalid_argument("runtime-helicity contract records are not in strict semantic-identity order at row 1")},
      {"variant id", [](SectionsTemplate& t) { t.input.runtime_helicity_variants[1].id = 4; },
       invalid_argument("runtime-helicity variant row 1 has noncanonical id 4")},
      {"variant ranges", [](SectionsTemplate& t) { t.input.runtime_helicity_contracts[1].variant_count = 0; },
       invalid_argument("runtime-helicity variants packed ranges cover 1 values, table contains 2")},
      {"embedding ranges", [](SectionsTemplate& t) { t.input.runtime_helicity_variants[1].embedding_offset = 3; },
       invalid_argument("runtime-helicity embeddings range 1 starts at 3, expected packed offset 4")},
      {"projection ranges", [](SectionsTemplate& t) { t.input.runtime_helicity_projections.pop_back(); },
       invalid_argument("runtime-helicity projections 1 range 2..3 exceeds table length 2")},
      {"template string of a source", [](SectionsTemplate& t) {
         (void)t.registers.claim_owner(kSecContractU, TemplateStringOwner::Source);
       }, invalid_argument(fmt::format("runtime-helicity contract reuses global template string id {} already owned "
                                       "by Source", std::uint32_t{kSecContractU}))},
      {"semantic digest reused", [](SectionsTemplate& t) { (void)t.registers.claim_digest(9); },
       invalid_argument("runtime-helicity contract reuses semantic digest id 9")},
      {"template string outside", [n](SectionsTemplate& t) {
         t.input.runtime_helicity_contracts[1].template_string_id = n;
       }, invalid_argument(sections_exceeds("runtime-helicity template", n, n))},
      {"proof algorithm outside", [n](SectionsTemplate& t) {
         t.input.runtime_helicity_contracts[0].proof_algorithm_string_id = n;
       }, invalid_argument(sections_exceeds("runtime-helicity proof algorithm", n, n))},
      {"proof outside", [](SectionsTemplate& t) { t.input.runtime_helicity_contracts[0].proof_digest_id = 40; },
       invalid_argument(sections_exceeds("runtime-helicity proof", 40, 40))},
      {"semantic digest outside", [](SectionsTemplate& t) {
         t.input.runtime_helicity_contracts[0].semantic_digest_id = 40;
       }, invalid_argument(sections_exceeds("runtime-helicity semantic digest", 40, 40))},
      {"full state outside", [](SectionsTemplate& t) {
         t.input.runtime_helicity_contracts[0].full_state_template_id = 3;
       }, invalid_argument(sections_exceeds("runtime-helicity full state", 3, 3))},
      {"last contract packed without variants", [](SectionsTemplate& t) {
         RecurrenceTemplateInput& in = t.input;
         // The contract gives up its variant, and the lines below remove that variant with its one
         // embedding and one projection. The three tables are then packed correctly again, so the
         // range checks pass and the empty contract itself is found.
         in.runtime_helicity_contracts[1].variant_count = 0;
         in.runtime_helicity_variants.pop_back();
         in.runtime_helicity_embeddings.pop_back();
         in.runtime_helicity_projections.pop_back();
       }, invalid_argument("runtime-helicity contract 1 has no variants")},
      {"variant of another contract", [](SectionsTemplate& t) { t.input.runtime_helicity_variants[1].contract_id = 0; },
       invalid_argument("runtime-helicity variant 1 names contract 0, expected 1")},
      {"source outside", [](SectionsTemplate& t) { t.input.runtime_helicity_variants[0].source_template_id = 2; },
       invalid_argument(sections_exceeds("runtime-helicity source", 2, 2))},
      {"one source in two contracts", [](SectionsTemplate& t) {
         // Source 0 already belongs to variant 0. A source may occur in one variant only, across
         // contracts too, so the second use is reported before its state is compared.
         t.input.runtime_helicity_variants[1].source_template_id = 0;
       }, invalid_argument("source template 0 belongs to multiple runtime-helicity variants")},
      {"source state outside", [](SectionsTemplate& t) {
         t.input.runtime_helicity_variants[0].source_state_template_id = 3;
       }, invalid_argument(sections_exceeds("runtime-helicity source state", 3, 3))},
      {"source state not the source's", [](SectionsTemplate& t) {
         // State 0 exists, but source 0 was declared for state 1. The variant repeats the state of
         // its source and may not contradict it.
         t.input.runtime_helicity_variants[0].source_state_template_id = 0;
       }, invalid_argument("runtime-helicity variant 0 source-state contract is inconsistent")},
      {"variant proof outside", [](SectionsTemplate& t) { t.input.runtime_helicity_variants[1].proof_digest_id = 40; },
       invalid_argument(sections_exceeds("runtime-helicity variant proof", 40, 40))},
      {"full dimension", [](SectionsTemplate& t) { t.input.current_states[0].dimension = 3; },
       invalid_argument("runtime-helicity variant 0 dimensions do not match its current states")},
      {"source dimension", [](SectionsTemplate& t) { t.input.current_states[1].dimension = 1; },
       invalid_argument("runtime-helicity variant 0 dimensions do not match its current states")},
      {"embedding out of component order", [](SectionsTemplate& t) {
         // Row 1 must describe full component 1. The component is fixed by the position inside the
         // variant, so a jump to 2 is noncanonical even though the component exists.
         t.input.runtime_helicity_embeddings[1].full_component = 2;
       }, invalid_argument("runtime-helicity variant 0 has noncanonical embedding rows")},
      {"embedding of another variant", [](SectionsTemplate& t) {
         // Row 4 lies in the range of variant 1 but names variant 0. The range and the field have
         // to agree.
         t.input.runtime_helicity_embeddings[4].variant_id = 0;
       }, invalid_argument("runtime-helicity variant 1 has noncanonical embedding rows")},
      {"embedding factor outside", [](SectionsTemplate& t) { t.input.runtime_helicity_embeddings[2].factor_id = 4; },
       invalid_argument(sections_exceeds("runtime-helicity embedding factor", 4, kSecFactorCount))},
      {"absent component with factor one", [](SectionsTemplate& t) {
         // Full component 3 has no source component, so a factor other than zero would have
         // nothing to multiply.
         t.input.runtime_helicity_embeddings[3].factor_id = kSecOne;
       }, invalid_argument("an absent runtime-helicity source component has nonzero factor")},
      {"present component with factor zero", [](SectionsTemplate& t) {
         // The reverse: full component 0 does have a source, and a zero factor would make it
         // vanish.
         t.input.runtime_helicity_embeddings[0].factor_id = kSecZero;
       }, invalid_argument("a runtime-helicity source embedding is out of range or zero")},
      {"source component past the source state", [](SectionsTemplate& t) {
         // State 1 has components 0 and 1, so 2 is the first one outside. The message is shared
         // with the zero factor.
         t.input.runtime_helicity_embeddings[2].source_component = 2;
       }, invalid_argument("a runtime-helicity source embedding is out of range or zero")},
      {"imaginary embedding factor", [](SectionsTemplate& t) {
         // Embedding factors only have to be nonzero. They need not be real or of a particular
         // sign.
         t.input.runtime_helicity_embeddings[2].factor_id = kSecI;
       }, ok()},
      {"projection out of component order", [](SectionsTemplate& t) {
         // Both projection rows of variant 0 now describe source component 0. The position in the
         // run decides which component is due, so row 1 must say 1.
         t.input.runtime_helicity_projections[1].source_component = 0;
       }, invalid_argument("runtime-helicity variant 0 has invalid projection rows")},
      {"projection past the full state", [](SectionsTemplate& t) {
         // The full state has four components, so 4 is one past the last.
         t.input.runtime_helicity_projections[1].full_component = 4;
       }, invalid_argument("runtime-helicity variant 0 has invalid projection rows")},
      {"projection of another variant", [](SectionsTemplate& t) {
         // Row 2 is the only projection of variant 1 but now claims to belong to variant 0.
         t.input.runtime_helicity_projections[2].variant_id = 0;
       }, invalid_argument("runtime-helicity variant 1 has invalid projection rows")},
      {"projection to another component's embedding", [](SectionsTemplate& t) {
         // Source component 1 is sent to full component 0, which exists but is embedded from
         // source component 0. Going there and back must return to the same component.
         t.input.runtime_helicity_projections[1].full_component = 0;
       }, invalid_argument("runtime-helicity variant 0 embedding and projection disagree")},
      {"projection to an absent embedding", [](SectionsTemplate& t) {
         // Full component 3 is in range but has no source, so a projection to it cannot match an
         // embedding.
         t.input.runtime_helicity_projections[1].full_component = 3;
       }, invalid_argument("runtime-helicity variant 0 embedding and projection disagree")},
  };
  expect_sections_cases(&read_runtime_helicity_contracts, cases);
}

// Covers the proof reader alone. Whether a subject belongs to a real record is tested further
// down, because that depends on registers filled by the other sections.
TEST(TemplateSections, SymmetryProofViolations) {
  const std::uint32_t n = kSecStringCount;
  const std::vector<SectionsCase> cases = {
      {"order", [](SectionsTemplate& t) { t.input.symmetry_proofs[1].template_string_id = kSecProofA; },
       invalid_argument("symmetry proof records are not in strict semantic-identity order at row 1")},
      {"template string of a propagator", [](SectionsTemplate& t) {
         (void)t.registers.claim_owner(kSecProofB, TemplateStringOwner::Propagator);
       }, invalid_argument(fmt::format("symmetry proof reuses global template string id {} already owned by "
                                       "Propagator", std::uint32_t{kSecProofB}))},
      {"semantic digest reused", [](SectionsTemplate& t) { t.input.symmetry_proofs[1].semantic_digest_id = 13; },
       invalid_argument("symmetry proof reuses semantic digest id 13")},
      {"template string outside", [n](SectionsTemplate& t) { t.input.symmetry_proofs[1].template_string_id = n; },
       invalid_argument(sections_exceeds("proof template", n, n))},
      {"algorithm outside", [n](SectionsTemplate& t) { t.input.symmetry_proofs[0].proof_algorithm_string_id = n; },
       invalid_argument(sections_exceeds("proof algorithm", n, n))},
      {"algorithm in another case", [](SectionsTemplate& t) {
         // The comparison distinguishes upper and lower case, and the message quotes the name as
         // it stands in the catalog.
         t.input.symmetry_proofs[1].proof_algorithm_string_id = kSecCrossingProofCased;
       }, invalid_argument("symmetry proof 1 uses unsupported algorithm \"Canonical-crossing-bijection-v1\"")},
      {"algorithm with a trailing blank", [](SectionsTemplate& t) {
         // The blank is not trimmed, and the quotes in the message make it visible.
         t.input.symmetry_proofs[0].proof_algorithm_string_id = kSecCrossingProofBlank;
       }, invalid_argument("symmetry proof 0 uses unsupported algorithm \"canonical-crossing-bijection-v1 \"")},
      {"subjects outside", [](SectionsTemplate& t) { t.input.symmetry_proofs[0].subject_template_sequence_id = 99; },
       invalid_argument(sections_exceeds("proof subjects", 99, kSecSequenceCount))},
      {"no subjects", [](SectionsTemplate& t) { t.input.symmetry_proofs[1].subject_template_sequence_id = 0; },
       invalid_argument("symmetry proof 1 has no subjects")},
      {"subject outside", [n](SectionsTemplate& t) {
         // The first subject is valid; the error names position 1 of the list.
         t.input.symmetry_proofs[0].subject_template_sequence_id = t.sequence({kSecStateG, n});
       }, invalid_argument(sections_references("proof subject template", 1, n, n))},
      {"permutation outside", [](SectionsTemplate& t) {
         t.input.symmetry_proofs[0].input_permutation_sequence_id = 99;
       }, invalid_argument(sections_exceeds("proof input permutation", 99, kSecSequenceCount))},
      {"permutation of three", [](SectionsTemplate& t) {
         // Three positions with only two subjects. This passes, so the length of the permutation
         // is not tied to the number of subjects.
         t.input.symmetry_proofs[0].input_permutation_sequence_id = t.sequence({2, 0, 1});
       }, ok()},
      {"repeated position", [](SectionsTemplate& t) {
         // 0 appears twice and 1 is absent.
         t.input.symmetry_proofs[0].input_permutation_sequence_id = t.sequence({0, 0});
       }, invalid_argument("proof input permutation is not a permutation of 0..2")},
      {"position past the length", [](SectionsTemplate& t) {
         // The entries are distinct, but for a length of two only 0 and 1 are allowed.
         t.input.symmetry_proofs[0].input_permutation_sequence_id = t.sequence({1, 2});
       }, invalid_argument("proof input permutation is not a permutation of 0..2")},
      {"phase outside", [](SectionsTemplate& t) { t.input.symmetry_proofs[0].exact_phase_factor_id = 4; },
       invalid_argument(sections_exceeds("proof exact phase", 4, kSecFactorCount))},
      {"zero phase", [](SectionsTemplate& t) { t.input.symmetry_proofs[1].exact_phase_factor_id = kSecZero; },
       invalid_argument("symmetry proof 1 has zero phase")},
      {"expressions outside", [](SectionsTemplate& t) {
         t.input.symmetry_proofs[0].expression_digest_sequence_id = 99;
       }, invalid_argument(sections_exceeds("proof expression digests", 99, kSecSequenceCount))},
      {"no expressions", [](SectionsTemplate& t) { t.input.symmetry_proofs[0].expression_digest_sequence_id = 0; },
       invalid_argument("symmetry proof 0 has no expression digests")},
      {"expression outside", [](SectionsTemplate& t) {
         // The list is found and not empty; its only entry is the first digest ID outside the
         // catalog, so it is reported as row 0.
         t.input.symmetry_proofs[0].expression_digest_sequence_id = t.sequence({40});
       }, invalid_argument(sections_references("proof expression digests", 0, 40, 40))},
      {"witness outside", [](SectionsTemplate& t) { t.input.symmetry_proofs[0].witness_digest_id = 40; },
       invalid_argument(sections_exceeds("proof witness", 40, 40))},
      {"semantic digest outside", [](SectionsTemplate& t) { t.input.symmetry_proofs[1].semantic_digest_id = 40; },
       invalid_argument(sections_exceeds("proof semantic digest", 40, 40))},
  };
  expect_sections_cases(&read_symmetry_proofs, cases);
}

// The accepted names are a fixed list, so a new algorithm has to be added to the reader and here.
TEST(TemplateSections, SymmetryProofAcceptsEveryAlgorithmByName) {
  constexpr std::array<std::string_view, 11> algorithms = {
      "exact-expression-identity-v1",
      "canonical-crossing-bijection-v1",
      "canonical-current-word-reversal-v1",
      "canonical-kernel-input-exchange-v1",
      "canonical-recurrence-union-witness-v1",
      "canonical-trace-amplitude-reversal-v1",
      "canonical-recurrence-replay-witness-v1",
      "prepared-kernel-independent-current-block-v1",
      "canonical-model-contract-label-equivariance-v1",
      "canonical-source-transition-dependency-shape-v1",
      "prepared-kernel-homogeneous-complex-linear-current-v1",
  };
  for (const std::string_view algorithm : algorithms) {
    SectionsTemplate t = sections_template();
    // Both proofs refer to this string by ID. Replacing the text changes the algorithm of both
    // without touching the records.
    t.catalogs.strings[kSecCrossingProof] = algorithm;
    EXPECT_EQ(outcome_of([&] { read_symmetry_proofs(t.input, t.catalogs, t.registers); }), ok()) << algorithm;
  }
}

// The subject check is called twice on the same registers, with claims added in between, so the
// first gap it meets moves from proof 0 to proof 1.
TEST(TemplateSections, SymmetryProofSubjectsMustNameClaimedRecords) {
  SectionsTemplate t = sections_template();
  // A parameter's name is a string of the catalog but no record's template string.
  t.input.symmetry_proofs[1].subject_template_sequence_id = t.sequence({kSecStateU, kSecParameterName});
  // Reading succeeds although no record owns the subjects yet, because this step only needs them
  // to be in the catalog. Afterwards the registers hold just the strings of the two proofs.
  read_symmetry_proofs(t.input, t.catalogs, t.registers);
  EXPECT_EQ(outcome_of([&] { check_symmetry_proof_subjects(t.input, t.registers); }),
            invalid_argument(fmt::format("symmetry proof 0 references unknown template string id {}",
                                         std::uint32_t{kSecStateG})));
  // A record of any owner will do.
  (void)t.registers.claim_owner(kSecStateG, TemplateStringOwner::CurrentState);
  (void)t.registers.claim_owner(kSecSourceGPlus, TemplateStringOwner::Source);
  (void)t.registers.claim_owner(kSecStateU, TemplateStringOwner::Parameter);
  // The subjects of proof 0 are now owned, and so is the first one of proof 1. The check gets as
  // far as the parameter name, which no section has claimed.
  EXPECT_EQ(outcome_of([&] { check_symmetry_proof_subjects(t.input, t.registers); }),
            invalid_argument(fmt::format("symmetry proof 1 references unknown template string id {}",
                                         std::uint32_t{kSecParameterName})));
}

// Each current state needs exactly one propagator row, active or identity. An active row must have
// evaluator, numerator and denominator, while an identity may have none of them; mass, width,
// gauge and linearity proof remain optional, as row 1 of the fixture shows.
TEST(TemplateSections, PropagatorViolations) {
  const std::uint32_t n = kSecStringCount;
  const std::vector<SectionsCase> cases = {
      {"id", [](SectionsTemplate& t) { t.input.propagators[0].id = 1; },
       invalid_argument("propagator row 0 has noncanonical id 1")},
      {"order", [](SectionsTemplate& t) { t.input.propagators[2].template_string_id = kSecPropagatorG; },
       invalid_argument("propagator records are not in strict semantic-identity order at row 2")},
      {"template string of a closure", [](SectionsTemplate& t) {
         (void)t.registers.claim_owner(kSecPropagatorG, TemplateStringOwner::Closure);
       }, invalid_argument(fmt::format("propagator reuses global template string id {} already owned by Closure",
                                       std::uint32_t{kSecPropagatorG}))},
      {"semantic digest reused", [](SectionsTemplate& t) { (void)t.registers.claim_digest(19); },
       invalid_argument("propagator reuses semantic digest id 19")},
      {"template string outside", [n](SectionsTemplate& t) { t.input.propagators[2].template_string_id = n; },
       invalid_argument(sections_exceeds("propagator template", n, n))},
      {"state outside", [](SectionsTemplate& t) { t.input.propagators[1].state_template_id = 3; },
       invalid_argument(sections_exceeds("propagator state", 3, 3))},
      {"active and identity for one state", [](SectionsTemplate& t) { t.input.propagators[1].state_template_id = 0; },
       invalid_argument("current state 0 has propagator rows 0 and 1")},
      {"state left without a row", [](SectionsTemplate& t) {
         // Adds a fourth state that no propagator names. The copy keeps the ID and strings of
         // state 2, which would fail in the state reader but goes unnoticed here, where only the
         // number of states matters.
         t.input.current_states.push_back(t.input.current_states[2]);
       }, invalid_argument("current state 3 has no active or identity propagator")},
      {"applies 2", [](SectionsTemplate& t) { t.input.propagators[1].applies_propagator = 2; },
       invalid_argument("applies_propagator must be encoded as 0 or 1, found 2")},
      {"evaluator outside", [](SectionsTemplate& t) { t.input.propagators[0].evaluator_binding_id = 1; },
       invalid_argument(sections_exceeds("propagator evaluator", 1, 1))},
      {"numerator outside", [](SectionsTemplate& t) { t.input.propagators[0].numerator_expression_digest_id = 40; },
       invalid_argument(sections_exceeds("propagator numerator", 40, 40))},
      {"denominator outside", [](SectionsTemplate& t) {
         t.input.propagators[0].denominator_expression_digest_id = 40;
       }, invalid_argument(sections_exceeds("propagator denominator", 40, 40))},
      {"active without denominator", [](SectionsTemplate& t) {
         // One absent part is enough to reject an active row, and the message lists the three
         // requirements without saying which one is lacking.
         t.input.propagators[2].denominator_expression_digest_id = kTemplateNone;
       }, invalid_argument("active propagator 2 requires evaluator, numerator, and denominator")},
      {"active without evaluator", [](SectionsTemplate& t) {
         t.input.propagators[0].evaluator_binding_id = kTemplateNone;
       }, invalid_argument("active propagator 0 requires evaluator, numerator, and denominator")},
      {"identity with a numerator", [](SectionsTemplate& t) {
         // Digest 15 is valid in itself. It is refused because an identity row applies no
         // propagator and so may not carry an expression for one.
         t.input.propagators[1].numerator_expression_digest_id = 15;
       }, invalid_argument("identity propagator 1 carries evaluator or expression metadata")},
      {"identity with an evaluator", [](SectionsTemplate& t) { t.input.propagators[1].evaluator_binding_id = 0; },
       invalid_argument("identity propagator 1 carries evaluator or expression metadata")},
      {"mass outside", [](SectionsTemplate& t) { t.input.propagators[1].mass_parameter_id = 2; },
       invalid_argument(sections_exceeds("propagator mass parameter", 2, 2))},
      {"width outside", [](SectionsTemplate& t) { t.input.propagators[1].width_parameter_id = 2; },
       invalid_argument(sections_exceeds("propagator width parameter", 2, 2))},
      {"gauge outside", [n](SectionsTemplate& t) { t.input.propagators[1].gauge_string_id = n; },
       invalid_argument(sections_exceeds("propagator gauge", n, n))},
      {"linearity proof outside", [](SectionsTemplate& t) { t.input.propagators[1].linearity_proof_template_id = 2; },
       invalid_argument(sections_exceeds("propagator linearity proof", 2, 2))},
      {"semantic digest outside", [](SectionsTemplate& t) { t.input.propagators[2].semantic_digest_id = 40; },
       invalid_argument(sections_exceeds("propagator semantic digest", 40, 40))},
  };
  expect_sections_cases(&read_propagators, cases);
}

}  // namespace
}  // namespace trindle::test
