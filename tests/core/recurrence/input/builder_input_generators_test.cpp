// The generated builder inputs every later recurrence test starts from: each is read by the reader
// with the counts it was built for, and each pairing catalog holds the rules derived here.
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/process/recurrence_process.hpp"
#include "support/builder_input_writer.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

// Runs the input generators over sizes and strategies, passes the results through the reader, and
// compares the process summary with counts worked out here. read_generated holds the checks common
// to the size sweeps, while each test supplies the expected counts. Other tests look into the
// tables themselves: the small gluon sample, the closure proof digest, the pairing rules and the
// writer's sorting. The helpers resolve ids to text or values and redo the combinatorics locally,
// so the expectations do not depend on the generators' own arithmetic.
constexpr RecurrenceStrategy kGeneratorStrategies[] = {
    RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion, RecurrenceStrategy::ContractedColorUnion};

// Arguments 0 and 1 skip the loop and give 1. The largest argument used here is 8, giving 40320;
// 13 would no longer fit in 32 bits.
std::uint32_t generated_factorial(std::uint32_t n) {
  std::uint32_t result = 1;
  for (std::uint32_t k = 2; k <= n; ++k) result *= k;
  return result;
}

// The result points into the input's byte column, so the input must outlive it. An unknown id
// throws from at().
std::string_view generated_string(const RecurrenceBuilderInput& input, std::uint32_t id) {
  const ColumnRange range = input.string_ranges.at(id);
  return {reinterpret_cast<const char*>(input.string_bytes.data()) + range.start, range.count};
}

// Returns a copy, so it may outlive the input. A range with count 0 gives an empty vector.
std::vector<std::uint32_t> generated_sequence(const RecurrenceBuilderInput& input, std::uint32_t id) {
  const ColumnRange range = input.u32_sequence_ranges.at(id);
  const auto first = input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
  return {first, first + static_cast<std::ptrdiff_t>(range.count)};
}

// Fields left out of an initializer stay 0, and zero carries meaning: no partitions means no
// replay targets are expected, and no rules means no fermion pairing is expected.
struct GeneratedCounts {
  std::uint32_t legs = 0;
  std::uint32_t sectors = 0;
  std::uint32_t flows = 0;
  std::uint32_t partitions = 0;
  std::uint32_t endpoints = 0;
  std::uint32_t classes = 0;
  std::uint32_t rules = 0;
};

// Reads `input` and compares the summary with the counts it was generated for.
std::optional<RecurrenceProcess> read_generated(RecurrenceBuilderInput input, const GeneratedCounts& expected,
                                                RecurrenceStrategy strategy) {
  // Taken before the input is moved into the reader, so that the input kept by the process can be
  // compared with what was passed in.
  const RecurrenceBuilderInput copy = input;
  // Filled inside the lambda, so it stays empty when the reader does not return a process.
  std::optional<RecurrenceProcess> read;
  const test::Outcome outcome = test::outcome_of([&] { read = parse_recurrence_builder_input(std::move(input)); });
  EXPECT_EQ(outcome, test::ok());
  // The expectation above does not stop the function, so this return keeps the code below from
  // dereferencing an empty optional.
  if (!read) return read;
  const RecurrenceProcess& process = *read;
  EXPECT_EQ(process.input, copy);
  EXPECT_EQ(process.strategy, strategy);
  EXPECT_EQ(process.external_leg_count, expected.legs);
  // Two source states per leg, so three legs give 6.
  EXPECT_EQ(process.source_state_count, 2 * expected.legs);
  EXPECT_EQ(process.physical_sector_count, expected.sectors);
  EXPECT_EQ(process.public_flow_count, expected.flows);
  EXPECT_EQ(process.replay_partition_count, expected.partitions);
  // With partitions present, the expected number of targets is the number of sectors. Four gluons
  // under topology replay have 2 partitions but 3 targets.
  EXPECT_EQ(process.replay_target_count, expected.partitions == 0 ? 0 : expected.sectors);
  // The inputs checked here select no flow or source; the writer test at the end covers
  // selections.
  EXPECT_FALSE(process.selected_flow_mode);
  EXPECT_FALSE(process.selected_source_mode);
  EXPECT_EQ(process.fermion_pairing.has_value(), expected.rules != 0);
  if (process.fermion_pairing) {
    EXPECT_EQ(process.fermion_pairing->source_count, expected.legs);
    EXPECT_EQ(process.fermion_pairing->endpoint_count, expected.endpoints);
    EXPECT_EQ(process.fermion_pairing->pairing_class_count, expected.classes);
    EXPECT_EQ(process.fermion_pairing->rule_count, expected.rules);
  }
  return read;
}

TEST(BuilderInputGenerators, GluonSampleIsTheDocumentedThreeGluonProcess) {
  const RecurrenceBuilderInput input = test::gluon_sample_builder_input();
  EXPECT_EQ(input.string_ranges.size(), 15U);
  // A fatal check, because the lookups below use ids 0 to 2.
  ASSERT_EQ(input.u32_sequence_ranges.size(), 3U);
  EXPECT_EQ(generated_sequence(input, 0), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(generated_sequence(input, 1), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(generated_sequence(input, 2), (std::vector<std::uint32_t>{0, 2, 1}));
  ASSERT_EQ(input.physical_lc_sectors.size(), 1U);
  const BuilderPhysicalSectorRow& sector = input.physical_lc_sectors[0];
  EXPECT_EQ(sector.kind, test::kSingleTraceSector);
  EXPECT_EQ(sector.closure_source_slot, 2U);
  EXPECT_EQ(generated_string(input, sector.closure_proof_algorithm_string_id), test::kClosureAnchorV2);
  // Word and trace share id 1, the sequence 0 1 2, which also serves as the flows' identity
  // permutation.
  EXPECT_EQ(sector.word_sequence_id, 1U);
  EXPECT_EQ(sector.trace_sequence_id, 1U);
  ASSERT_EQ(input.public_lc_flows.size(), 2U);
  EXPECT_EQ(input.public_lc_flows[0].word_sequence_id, 1U);
  EXPECT_EQ(input.public_lc_flows[1].word_sequence_id, 2U);
  for (const BuilderPublicFlowRow& flow : input.public_lc_flows) {
    EXPECT_EQ(flow.source_slot_permutation_sequence_id, 1U);  // the identity
  }
  // Stored by kind text in the input.
  std::vector<std::pair<std::string_view, std::uint32_t>> stored;
  // The input orders references by kind text and then template id, so closure precedes
  // current-state. The process orders the same six by kind in another sequence, with parameters
  // first and the closure last, as checked below.
  for (const BuilderTemplateReferenceRow& row : input.semantic_template_references) {
    stored.emplace_back(generated_string(input, row.kind_string_id), row.template_id);
  }
  EXPECT_EQ(stored, (std::vector<std::pair<std::string_view, std::uint32_t>>{
                        {"closure", 4}, {"current-state", 1}, {"parameter", 1}, {"parameter", 2}, {"source", 1},
                        {"source", 2}}));

  const auto read = read_generated(input, {.legs = 3, .sectors = 1, .flows = 2}, RecurrenceStrategy::AllFlowUnion);
  ASSERT_TRUE(read.has_value());
  const RecurrenceProcess& process = *read;
  EXPECT_EQ(process.process_id, "g g > g");
  EXPECT_EQ(process.semantic_template_reference_count, 6U);
  std::vector<std::pair<SemanticTemplateKind, std::uint32_t>> kept;
  for (const SemanticTemplateReference& reference : process.semantic_template_references) {
    kept.emplace_back(reference.kind, reference.template_id);
  }
  EXPECT_EQ(kept, (std::vector<std::pair<SemanticTemplateKind, std::uint32_t>>{
                      {SemanticTemplateKind::Parameter, 1},
                      {SemanticTemplateKind::Parameter, 2},
                      {SemanticTemplateKind::CurrentState, 1},
                      {SemanticTemplateKind::Source, 1},
                      {SemanticTemplateKind::Source, 2},
                      {SemanticTemplateKind::Closure, 4}}));
  // Indexes follow the process order, so these are parameters 1 and 2. Kernel id 0 is a real
  // value, which is why the absent one is tested through the optional.
  EXPECT_EQ(process.semantic_template_references[0].prepared_kernel_id, 0U);
  EXPECT_FALSE(process.semantic_template_references[1].prepared_kernel_id.has_value());
  EXPECT_TRUE(process.semantic_digests.additional_roles.empty());
}

TEST(BuilderInputGenerators, GluonInputsAreReadInEveryStrategy) {
  for (std::uint32_t n = 3; n <= 9; ++n) {
    for (RecurrenceStrategy strategy : kGeneratorStrategies) {
      SCOPED_TRACE(testing::Message() << "n " << n << " strategy " << static_cast<int>(strategy));
      // Words are counted with slot 0 fixed in front, and a sector stands for a word and its
      // reflection. For n = 4 there are 6 flows and 3 sectors: 0123 with 0321, 0132 with 0231, and
      // 0213 with 0312. Taking the first of each pair, slot 1 sits at position 1 or 2, hence 2
      // partitions.
      const std::uint32_t flows = generated_factorial(n - 1);
      // One partition per position of slot 1 in a word from slot 0 up to reflection: 1 .. n - 2.
      const std::uint32_t partitions = strategy == RecurrenceStrategy::TopologyReplay ? n - 2 : 0;
      read_generated(test::gluon_builder_input(n, strategy),
                     {.legs = n, .sectors = flows / 2, .flows = flows, .partitions = partitions}, strategy);
    }
  }
}

TEST(BuilderInputGenerators, GluonSectorLimitKeepsTheFirstSectorsReadable) {
  // Six gluons have 60 sectors, and the limit keeps 30 of them with two flows each. In
  // lexicographic order the first 30 words are 24 with slot 1 at position 1 and 6 starting 0 2 1,
  // so slot 1 takes only two positions and 2 partitions remain instead of 4.
  const RecurrenceBuilderInput input = test::gluon_builder_input(6, RecurrenceStrategy::TopologyReplay, 30);
  read_generated(input, {.legs = 6, .sectors = 30, .flows = 60, .partitions = 2}, RecurrenceStrategy::TopologyReplay);
}

TEST(BuilderInputGenerators, QuarkInputsAreReadInEveryStrategy) {
  for (RecurrenceStrategy strategy : kGeneratorStrategies) {
    // Used as a factor, so the expected partitions drop to 0 outside topology replay.
    const std::uint32_t replay = strategy == RecurrenceStrategy::TopologyReplay ? 1 : 0;
    for (std::uint32_t m = 0; m <= 4; ++m) {
      SCOPED_TRACE(testing::Message() << "q q~ + " << m << "g strategy " << static_cast<int>(strategy));
      // One sector per ordering of the m gluons, and one flow per sector, since no reflection is
      // divided out. With m = 0 there is still one sector.
      const std::uint32_t sectors = generated_factorial(m);
      read_generated(test::quark_gluon_builder_input(m, strategy),
                     {.legs = m + 2, .sectors = sectors, .flows = sectors, .partitions = replay, .endpoints = 2,
                      .classes = 1, .rules = 1},
                     strategy);
    }
    for (std::uint32_t m = 0; m <= 3; ++m) {
      for (bool same : {false, true}) {
        SCOPED_TRACE(testing::Message() << "q q~ q' q'~ + " << m << "g same " << same << " strategy "
                                        << static_cast<int>(strategy));
        // The gluon orders times the ways to cut an order into two strings: m = 2 gives 2 orders
        // and 3 cuts, so 6 sectors. The expected partitions, m + 1, equal the number of cuts.
        const std::uint32_t sectors = generated_factorial(m + 1);
        // With the same flavour, both pairs share a class that can be joined in two ways, giving 2
        // rules. With different flavours there are two classes with one pairing each, so only 1
        // rule.
        read_generated(test::quark_pair_builder_input(m, same, strategy),
                       {.legs = m + 4, .sectors = sectors, .flows = sectors, .partitions = replay * (m + 1),
                        .endpoints = 4, .classes = same ? 1U : 2U, .rules = same ? 2U : 1U},
                       strategy);
      }
    }
  }
}

// The quark generators anchor sectors with the v3 proof: pointing one at another digest is refused.
TEST(BuilderInputGenerators, QuarkSectorsCarryCheckedV3ClosureProofs) {
  // The loop variable is a copy, since each input is altered and then moved into the reader.
  for (RecurrenceBuilderInput input : {test::quark_gluon_builder_input(2, RecurrenceStrategy::AllFlowUnion),
                                       test::quark_pair_builder_input(1, true, RecurrenceStrategy::TopologyReplay)}) {
    BuilderPhysicalSectorRow& sector = input.physical_lc_sectors.at(0);
    ASSERT_EQ(generated_string(input, sector.closure_proof_algorithm_string_id), test::kClosureAnchorV3);
    // The modulo wraps the last id to 0, so the changed id still names a catalog entry. The
    // refusal then concerns the digest's content and not an id out of range.
    sector.closure_proof_digest_id = (sector.closure_proof_digest_id + 1) % input.digest_catalog.size();
    EXPECT_EQ(test::outcome_of([&] { parse_recurrence_builder_input(std::move(input)); }),
              test::invalid_argument("physical LC sector 0 v3 closure proof digest does not match the independently "
                                     "reconstructed minimum-coloured-source block rotation"));
  }
}

// The slot joined with each fundamental for pairing `index` of a class: the index-th arrangement of
// the antifundamentals in lexicographic order.
std::vector<std::uint32_t> generated_arrangement(std::vector<std::uint32_t> antifundamentals, std::uint64_t index) {
  // Sorting first makes index 0 the ascending arrangement, from which next_permutation steps in
  // lexicographic order. Slots 3 and 1 at index 1 give 3 1. An index at or beyond the number of
  // arrangements would wrap round to the start.
  std::sort(antifundamentals.begin(), antifundamentals.end());
  for (std::uint64_t k = 0; k < index; ++k) std::next_permutation(antifundamentals.begin(), antifundamentals.end());
  return antifundamentals;
}

// Counts the pairs that stand in descending order; whether the count is even or odd gives the sign
// of the permutation. The arrangement 3 1 has one inversion and is odd.
std::uint32_t generated_inversions(const std::vector<std::uint32_t>& values) {
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = i + 1; j < values.size(); ++j) count += values[i] > values[j] ? 1 : 0;
  }
  return count;
}

// Rebuilds each rule from its class tables: a rule lists one pairing index per class, the index
// selects an arrangement of that class's antifundamental slots, and joining these with the
// fundamentals yields the endpoint pairs, the parity and the lineage to compare with the stored
// ones.
TEST(BuilderInputGenerators, PairingRulesJoinTheirClassPairingsWithTheirParity) {
  std::vector<RecurrenceBuilderInput> inputs;
  for (std::uint32_t m = 0; m <= 2; ++m) {
    inputs.push_back(test::quark_gluon_builder_input(m, RecurrenceStrategy::AllFlowUnion));
    inputs.push_back(test::quark_pair_builder_input(m, false, RecurrenceStrategy::TopologyReplay));
    inputs.push_back(test::quark_pair_builder_input(m, true, RecurrenceStrategy::ContractedColorUnion));
  }
  for (const RecurrenceBuilderInput& input : inputs) {
    ASSERT_TRUE(input.fermion_pairing.has_value());
    const FermionPairingTables& t = *input.fermion_pairing;
    // Cuts one range out of a flat column; it serves the class slots as well as the lineages.
    const auto slots = [](const std::vector<std::uint32_t>& values, ColumnRange range) {
      return std::vector<std::uint32_t>(values.begin() + static_cast<std::ptrdiff_t>(range.start),
                                        values.begin() + static_cast<std::ptrdiff_t>(range.start + range.count));
    };
    // A rule picks one pairing in each class, so the counts multiply: two classes with one pairing
    // give 1 rule, and one class with two pairings gives 2.
    std::uint64_t expected_rules = 1;
    for (const FermionPairingClassRow& row : t.pairing_classes) expected_rules *= row.pairing_count;
    ASSERT_EQ(t.rules.size(), expected_rules);
    std::vector<std::vector<std::uint64_t>> seen;
    for (const FermionPairingRuleRow& rule : t.rules) {
      ASSERT_EQ(rule.class_pairing_index.count, t.pairing_classes.size());
      std::vector<SourceSlotPair> pairs;
      std::uint32_t inversions = 0;
      std::vector<std::uint64_t> indices;
      for (std::uint64_t k = 0; k < rule.class_pairing_index.count; ++k) {
        const RuleClassPairingIndexRow& entry = t.rule_class_pairing_indices.at(rule.class_pairing_index.start + k);
        // The entries must run through the classes in order without gaps, which lets k index the
        // class table below.
        ASSERT_EQ(entry.class_id, k);
        indices.push_back(entry.pairing_index);
        const FermionPairingClassRow& pairing_class = t.pairing_classes.at(k);
        const auto fundamentals = slots(t.class_fundamental_slots, pairing_class.fundamental_slot);
        const auto joined = generated_arrangement(slots(t.class_antifundamental_slots, pairing_class.antifundamental_slot),
                                                  entry.pairing_index);
        // The i-th fundamental is joined with the i-th slot of the arrangement, so only the
        // antifundamentals are permuted.
        for (std::size_t i = 0; i < fundamentals.size(); ++i) pairs.push_back({fundamentals[i], joined[i]});
        // Inversions are counted within a class and summed, so the parity is the product of the
        // classes' signs. Slots of different classes are not compared with each other.
        inversions += generated_inversions(joined);
      }
      seen.push_back(indices);
      // Pairs were gathered class by class, while the stored ones are compared in sorted order.
      // The sort must also come before the lineage check, which uses a pair's sorted position as
      // its line number.
      std::sort(pairs.begin(), pairs.end());
      const auto first = t.rule_endpoint_pairings.begin() + static_cast<std::ptrdiff_t>(rule.endpoint_pairing.start);
      EXPECT_EQ(std::vector<SourceSlotPair>(first, first + static_cast<std::ptrdiff_t>(rule.endpoint_pairing.count)),
                pairs);
      EXPECT_EQ(rule.fermion_parity, inversions % 2 == 0 ? 1 : -1);
      // Indexed by source slot: both ends of pair p must hold p.
      const auto lineage = slots(t.rule_lineages, rule.lineage);
      for (std::uint32_t p = 0; p < pairs.size(); ++p) {
        EXPECT_EQ(lineage.at(pairs[p].fundamental_source_slot), p);
        EXPECT_EQ(lineage.at(pairs[p].antifundamental_source_slot), p);
      }
      // Each pair fills two slots, and the rest must carry the no-line marker. A lineage of 5
      // slots with 2 pairs leaves 1 such slot.
      EXPECT_EQ(static_cast<std::size_t>(std::count(lineage.begin(), lineage.end(), kNoFermionLine)),
                lineage.size() - 2 * pairs.size());
    }
    // Every combination once, class 0 most significant.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Finding equal neighbours is enough to rule out duplicates only because the list was found to
    // be sorted.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

// The parts a test describes by value come out in the reader's canonical orders.
TEST(BuilderInputGenerators, WriterSortsFactorsAndBitsetsCanonically) {
  test::BuilderInputWriter writer("g g > g", RecurrenceStrategy::AllFlowUnion);
  writer.standard_identity("writer");
  writer.template_reference("current-state", 1, sha256("writer:current-state"));
  writer.template_reference("source", 1, sha256("writer:source"));
  for (std::uint32_t slot = 0; slot < 3; ++slot) {
    test::ExternalLegSpec leg;
    // Labels fall as 10, 9, 8 while slots rise, so ordering by label and ordering by slot would
    // give different rows.
    leg.public_label = 10 - slot;
    leg.is_initial = slot < 2;
    leg.states.push_back({.current_state_template_id = 1, .source_template_id = 1});
    // Bits from 64 up lie in the second 64-bit word, so each of these sets needs two words.
    leg.support_bits = std::vector<std::uint32_t>{64 + slot};
    writer.leg(leg);
  }
  const std::vector<std::uint32_t> word{0, 2, 1};
  const std::uint32_t sector = writer.sector({.public_id = "s", .trace = word, .word = word});
  // The factors are handed over out of order, as 1/3, -1, 1/2 and 0, so the sorted result below
  // cannot come from insertion order.
  writer.flow("f2", sector, word, std::vector<std::uint32_t>{0, 1, 2}, test::exact_factor(1, 3));
  writer.flow("f1", sector, std::vector<std::uint32_t>{0, 1, 2}, std::vector<std::uint32_t>{0, 1, 2},
              test::exact_factor(-1));
  writer.factor(test::exact_factor(1, 2));
  writer.factor(test::exact_factor(0));
  // Each leg's only state is selected, again out of slot order.
  writer.select_source(2, 0);
  writer.select_source(0, 0);
  writer.select_source(1, 0);
  writer.select_flow(1);
  const RecurrenceBuilderInput input = writer.finish();

  std::vector<std::string> factors;
  for (const BuilderExactFactorRow& row : input.exact_factors) {
    factors.push_back(fmt::format("{}/{} {}/{}", generated_string(input, row.real_numerator_string_id),
                                  generated_string(input, row.real_denominator_string_id),
                                  generated_string(input, row.imag_numerator_string_id),
                                  generated_string(input, row.imag_denominator_string_id)));
  }
  // The order is that of the texts and not of the values: 1/1 comes before 1/2 and 1/3 although it
  // is the largest. The factor 1/1 appears without a call in this test naming it.
  EXPECT_EQ(factors, (std::vector<std::string>{"-1/1 0/1", "0/1 0/1", "1/1 0/1", "1/2 0/1", "1/3 0/1"}));
  // Single-word sets before the two-word sets of bits 64 .. 66.
  std::vector<std::uint64_t> words_per_set;
  for (const BuilderBitsetRangeRow& row : input.bitset_ranges) words_per_set.push_back(row.count);
  EXPECT_EQ(words_per_set, (std::vector<std::uint64_t>{1, 1, 1, 1, 2, 2, 2}));
  // The leg labelled 8 is still at index 2, so the rows follow the source slots and not the
  // labels.
  EXPECT_EQ(input.external_legs[2].source_slot, 2U);

  std::optional<RecurrenceProcess> process;
  // Fatal on failure, because the process is dereferenced next.
  ASSERT_EQ(test::outcome_of([&] { process = parse_recurrence_builder_input(input); }), test::ok());
  // The select calls above switch both modes on, the opposite of what read_generated expects from
  // the plain generators.
  EXPECT_TRUE(process->selected_flow_mode);
  EXPECT_TRUE(process->selected_source_mode);
  EXPECT_EQ(process->public_flow_count, 2U);
}

}  // namespace
}  // namespace trindle
