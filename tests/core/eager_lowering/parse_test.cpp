// The intake of the eager lowering input: the view of the minimal input becomes its owned record,
// and every rule of the intake, in the order the intake applies them, refuses its mutation of that
// input with its own message.
#include "eager/lowering/parse.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "eager/lowering/schema.hpp"
#include "evaluator/allocation_failure.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::EagerLoweringInputBuilder;
using test::invalid_argument;
using test::minimal_eager_lowering_input;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Marks an absent reference in the expected records, such as the propagator that none of the
// minimal currents has.
constexpr std::uint32_t kMissing = kEagerMissingId;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns null if no table has the name, so callers assert on the result before using it. The
// pointer leads into the input's own vector and is valid only as long as that input is alive and
// unchanged.
const RetainedTable* retained(const EagerLoweringInput& input, std::string_view name) {
  for (const RetainedTable& table : input.retained_tables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

TEST(EagerLoweringParse, MinimalInputBecomesItsRecord) {
  EagerLoweringInputBuilder builder = minimal_eager_lowering_input();
  const EagerLoweringInput input = parse_eager_lowering_input(builder.view());

  EXPECT_EQ(input.process_key, "u u~ > e- e+");
  EXPECT_EQ(input.model_name, "sm");
  EXPECT_EQ(input.string_catalog, (std::vector<std::string>{"1", "gscale", "real"}));
  EXPECT_EQ(input.string_catalog_count, 3u);
  EXPECT_EQ(input.canonical_ir_catalog_count, 1u);
  EXPECT_EQ(input.semantic_limitations.size(), 1u);

  // The flag bytes of the input have become bools here: the first three currents are sources and
  // current 3, the result of the interaction, is not.
  EXPECT_EQ(input.currents, (std::vector<InputCurrent>{{0, 4, true, 0, 0, kMissing},
                                                       {1, 4, true, 1, 0, kMissing},
                                                       {2, 4, true, 2, 0, kMissing},
                                                       {3, 4, false, 3, 0, kMissing}}));
  EXPECT_EQ(input.sources.size(), 3u);
  EXPECT_EQ(input.sources[2], (InputSource{2, 2, 2, 2, 0, 0, 0, 2}));
  EXPECT_EQ(input.interactions, (std::vector<InputInteraction>{{0, 2, 0, 1, 3, 0, 0, 0, 0, 0, 0, {0, 1}, 0, 0}}));
  EXPECT_EQ(input.roots, (std::vector<InputRoot>{{0, 3, 2, 0, 0, 0, 0, 0, 0, 1, {0, 1}, 0, 0}}));
  EXPECT_EQ(input.bitset_words, (std::vector<std::uint64_t>{1, 2, 4, 3}));
  // Bitset 3 starts at word 3, takes one word and counts two set bits, in line with the word value
  // 3, which is 0b11.
  EXPECT_EQ(input.bitset_ranges[3], (InputBitsetRange{3, 1, 2}));
  EXPECT_EQ(input.i32_sequence_values, (std::vector<std::int32_t>{-1, 1, 1}));
  EXPECT_EQ(input.model_parameters, (std::vector<InputModelParameter>{{1, 2, 1.0, 0, kMissing, -1, false}}));
  EXPECT_EQ(input.helicity_selectors, (std::vector<InputHelicitySelector>{{0, 0, 0, true, false}}));
  // Without a colour contraction in the input the record keeps the default value, and the entry
  // list is empty.
  EXPECT_EQ(input.color_contraction, InputColorContraction{});
  EXPECT_TRUE(input.color_contraction_entries.empty());

  // Every table travels as retained, its consumed columns left out; a table with only consumed
  // columns stays, with no column and its row count.
  ASSERT_EQ(input.retained_tables.size(), kRetainedTableCount);
  const RetainedTable* bitset_ranges = retained(input, "bitset_ranges");
  ASSERT_NE(bitset_ranges, nullptr);
  EXPECT_TRUE(bitset_ranges->columns.empty());
  // With no column left there is nothing to measure, so the row count has to be stored in the
  // table itself.
  EXPECT_EQ(bitset_ranges->row_count, 4u);
  const RetainedTable* coherent_groups = retained(input, "coherent_groups");
  ASSERT_NE(coherent_groups, nullptr);
  // The intake consumes the other columns of this table into the coherent groups and leaves this
  // one. The size is asserted first because the next line indexes column 0.
  ASSERT_EQ(coherent_groups->columns.size(), 1u);
  EXPECT_EQ(coherent_groups->columns[0].name, "color_sector_id");
}

// The builder's tables against the schema file read on its own, and the digest over them.
TEST(EagerLoweringParse, BuilderHoldsTheSchemaLayout) {
  // The file is read from the source tree, so the test needs the sources at hand when it runs. The
  // layout check ties the builder to that file, and the digest check ties both to the compiled
  // constant. A schema change therefore has to reach all three.
  const std::filesystem::path root = test::source_root();
  const std::vector<EagerLoweringSchemaTable> file =
      parse_eager_lowering_schema(test::read_file(root / kEagerLoweringSchemaPath));
  EagerLoweringInputBuilder builder = minimal_eager_lowering_input();
  const std::vector<EagerLoweringSchemaTable> layout = builder.layout();
  EXPECT_EQ(layout, file);
  EXPECT_EQ(eager_lowering_schema_digest(layout), schema::kEagerLoweringInputSchemaDigest);
}

// One refusal: the mutation is applied to a fresh minimal input and the outcome compared in full,
// both kind and message. A mutation that breaks two rules expects the message of the one applied
// first, which is how the order of the rules is pinned down.
struct MutationCase {
  const char* rule;
  std::function<void(EagerLoweringInputBuilder&)> mutate;
  Outcome expected;
  std::size_t heap_limit = 0;  // nonzero: the parse runs with larger heap requests failing
};

// The refusal ends in a fixed text for a failed allocation, appended here so that the cases spell
// out only the table and its row count.
std::string allocator_failed(std::string head) { return head + std::string(kAllocatorFailedText); }

// Each rule of the intake in the order it is applied, on the minimal input.
TEST(EagerLoweringParseRules, RefuseTheirMutationInOrder) {
  // Keep new cases in the order of the intake. The length expected of a column is that of its
  // table's first column: clearing i32_sequence_ranges.start makes the untouched count column the
  // refused one, with 1 row where 0 are expected. A flat or paired column follows the same rule,
  // so an empty canonical_input_order is reported as 0 rows and not as 0 bytes.
  const std::vector<MutationCase> cases = {
      {"ABI with one byte changed, before the process key",
       [](auto& b) {
         b.abi = "velmorra-eager-lowering-input-v2";
         b.process_key.clear();
       },
       invalid_argument("unsupported eager lowering input ABI velmorra-eager-lowering-input-v2")},
      {"ABI a correct prefix, before the process key",
       [](auto& b) {
         // A correct beginning is not enough; the ABI string has to match in full.
         b.abi = "velmorra-eager-lowering-input";
         b.process_key.clear();
       },
       invalid_argument("unsupported eager lowering input ABI velmorra-eager-lowering-input")},
      {"process key and model name empty",
       [](auto& b) {
         b.process_key.clear();
         b.model_name.clear();
       },
       invalid_argument("eager lowering process key must not be empty")},
      {"model name empty", [](auto& b) { b.model_name.clear(); },
       invalid_argument("eager lowering model name must not be empty")},
      {"no limitations, before the catalogs",
       [](auto& b) {
         b.semantic_limitations.clear();
         // This repeats a catalog value, but the missing limitations are reported first. An empty
         // text inside the list is a separate rule that runs only after both catalogs, as two
         // cases below show.
         b.string_catalog.push_back("1");
       },
       invalid_argument("eager lowering exact-factor limitations must not be empty")},
      {"unsupported tables", [](auto& b) { b.unsupported_tables = {"extra_a", "extra_b"}; },
       invalid_argument("eager lowering input contains unsupported tables: extra_a, extra_b")},
      {"string catalog repeats", [](auto& b) { b.string_catalog.push_back("gscale"); },
       invalid_argument("string catalog contains duplicate value at row 3")},
      {"IR catalog repeats, before the limitations",
       [](auto& b) {
         b.canonical_ir_catalog.push_back("ir:unit");
         b.semantic_limitations.push_back("");
       },
       invalid_argument("canonical IR catalog contains duplicate value at row 1")},
      {"empty limitation, before the retained tables",
       [](auto& b) {
         b.semantic_limitations.push_back("");
         b.i32("currents", "particle_id").push_back(0);
       },
       invalid_argument("semantic limitations row 1 must not be empty")},
      {"retained column, before the parsed tables",
       [](auto& b) {
         // The minimal input has 4 currents, so the extra value makes 5. Retained columns are
         // measured before the parsed tables, which hides the short dimension column made on the
         // next line.
         b.i32("currents", "particle_id").push_back(0);
         b.u32("currents", "dimension").pop_back();
       },
       invalid_argument("retained column currents.particle_id has 5 elements, expected 4")},
      {"second column short, before any row",
       [](auto& b) {
         // The lengths of a table's columns are checked before its rows are read, so the bad flag
         // in row 0 does not come up.
         b.u32("currents", "dimension").pop_back();
         b.u8("currents", "is_source")[0] = 2;
       },
       invalid_argument("currents.dimension has 3 rows, expected 4")},
      {"current flag", [](auto& b) { b.u8("currents", "is_source")[3] = 2; },
       invalid_argument("currents.is_source[3] must be zero or one")},
      {"earlier table hides a later one",
       [](auto& b) {
         b.u8("currents", "is_source")[3] = 2;
         // Tables are finished one at a time: a bad row in currents is reported before the column
         // lengths of sources are looked at.
         b.u32("sources", "current_id").pop_back();
       },
       invalid_argument("currents.is_source[3] must be zero or one")},
      {"sources short", [](auto& b) { b.u32("sources", "declared_state_index").pop_back(); },
       invalid_argument("sources.declared_state_index has 2 rows, expected 3")},
      {"interactions beyond the heap", [](auto& b) { b.set_rows("interactions", 100000); },
       invalid_argument(allocator_failed("could not reserve interactions (100000 rows): ")), std::size_t{1} << 20},
      {"interaction input orders counted in pairs", [](auto& b) { b.u8("interactions", "canonical_input_order") = {}; },
       invalid_argument("interactions.canonical_input_order has 0 rows, expected 1")},
      {"interaction not ready in row 5",
       [](auto& b) {
         b.set_rows("interactions", 6);
         // Zero is a valid flag but means that the interaction cannot be lowered, so it has a
         // message of its own. The next case puts 2 in the same place and fails as a flag instead.
         // Row 5 of 6 shows that the rows after the first are checked too.
         b.u8("interactions", "full_tensor_network_ready") = {1, 1, 1, 1, 1, 0};
       },
       invalid_argument("interaction 5 is not ready for tensor-network lowering")},
      {"interaction readiness byte 2 in row 5",
       [](auto& b) {
         b.set_rows("interactions", 6);
         b.u8("interactions", "full_tensor_network_ready") = {1, 1, 1, 1, 1, 2};
       },
       invalid_argument("interactions.full_tensor_network_ready[5] must be zero or one")},
      {"roots short", [](auto& b) { b.u8("roots", "output_factor_source").clear(); },
       invalid_argument("roots.output_factor_source has 0 rows, expected 1")},
      {"interaction groups short", [](auto& b) { b.u64("interaction_groups", "member_count").clear(); },
       invalid_argument("interaction_groups.member_count has 0 rows, expected 1")},
      {"momentum masks short", [](auto& b) { b.u32("momentum_masks", "bitset_id").pop_back(); },
       invalid_argument("momentum_masks.bitset_id has 3 rows, expected 4")},
      {"bitset ranges long", [](auto& b) { b.u64("bitset_ranges", "bit_count").push_back(0); },
       invalid_argument("bitset_ranges.bit_count has 5 rows, expected 4")},
      {"u32 sequence ranges short", [](auto& b) { b.u64("u32_sequence_ranges", "count").pop_back(); },
       invalid_argument("u32_sequence_ranges.count has 1 rows, expected 2")},
      {"i32 sequence ranges counted by their first column",
       [](auto& b) { b.u64("i32_sequence_ranges", "start").clear(); },
       invalid_argument("i32_sequence_ranges.count has 1 rows, expected 0")},
      {"NaN imaginary factor", [](auto& b) { b.f64("exact_factors", "imaginary")[0] = kNaN; },
       invalid_argument("exact factor 0 is not finite")},
      {"negative infinite real factor", [](auto& b) { b.f64("exact_factors", "real")[0] = -kInfinity; },
       invalid_argument("exact factor 0 is not finite")},
      {"largest and subnormal factor parts",
       [](auto& b) {
         b.set_rows("exact_factors", 2);
         // These are the extremes of what counts as finite: the largest magnitude, here negative,
         // and the smallest subnormal. Both must pass, so the rule tests for finiteness and not
         // for a normal range.
         b.f64("exact_factors", "real")[1] = -std::numeric_limits<double>::max();
         b.f64("exact_factors", "imaginary")[1] = std::numeric_limits<double>::denorm_min();
       },
       ok()},
      {"couplings short", [](auto& b) { b.u32("couplings", "parameter_name_ids_sequence_id").clear(); },
       invalid_argument("couplings.parameter_name_ids_sequence_id has 0 rows, expected 1")},
      {"infinite default with derived 2",
       [](auto& b) {
         // Within a row the default value is checked before the derived flag, so the 2 set below
         // goes unreported here and gets its own case next.
         b.f64("model_parameters", "default_value")[0] = kInfinity;
         b.u8("model_parameters", "derived")[0] = 2;
       },
       invalid_argument("model parameter 0 has a non-finite default")},
      {"derived 2", [](auto& b) { b.u8("model_parameters", "derived")[0] = 2; },
       invalid_argument("model_parameters.derived[0] must be zero or one")},
      {"contraction coefficients short", [](auto& b) { b.u32("contraction_coefficients", "factor_id").clear(); },
       invalid_argument("contraction_coefficients.factor_id has 0 rows, expected 1")},
      {"coherent groups short", [](auto& b) { b.u32("coherent_groups", "all_sector_weight_factor_id").clear(); },
       invalid_argument("coherent_groups.all_sector_weight_factor_id has 0 rows, expected 1")},
      {"helicity selector computed 2 and structural zero 2",
       [](auto& b) {
         b.u8("helicity_selectors", "computed")[0] = 2;
         b.u8("helicity_selectors", "structural_zero")[0] = 2;
       },
       invalid_argument("helicity_selectors.computed[0] must be zero or one")},
      {"helicity selector structural zero 2", [](auto& b) { b.u8("helicity_selectors", "structural_zero")[0] = 2; },
       invalid_argument("helicity_selectors.structural_zero[0] must be zero or one")},
      {"color selector computed 2", [](auto& b) { b.u8("color_selectors", "computed")[0] = 2; },
       invalid_argument("color_selectors.computed[0] must be zero or one")},
      {"reduction members short", [](auto& b) { b.u32("reduction_members", "color_selector_id").clear(); },
       invalid_argument("reduction_members.color_selector_id has 0 rows, expected 1")},
      {"color contraction entries short",
       [](auto& b) {
         // The minimal input has no contraction entries, so one row is added first; otherwise
         // clearing the column would change nothing.
         b.set_rows("color_contraction_entries", 1);
         b.u32("color_contraction_entries", "symmetry_factor_id").clear();
       },
       invalid_argument("color_contraction_entries.symmetry_factor_id has 0 rows, expected 1")},
      {"bitset words beyond the heap",
       [](auto& b) { b.set_rows("bitset_words", 200000); },
       invalid_argument(allocator_failed("could not reserve bitset words (200000 rows): ")), std::size_t{1} << 20},
      {"parsed tables before the flat value tables",
       [](auto& b) {
         // The words alone need 200000 times 8, or 1600000 bytes, above the limit of 1048576. The
         // allocation would fail, yet the bad selector flag is reported, so the flat value tables
         // are reserved only after the parsed ones are read.
         b.set_rows("bitset_words", 200000);
         b.u8("color_selectors", "computed")[0] = 2;
       },
       invalid_argument("color_selectors.computed[0] must be zero or one"), std::size_t{1} << 20},
      {"validation runs on the complete record", [](auto& b) { b.set_rows("currents", 0); },
       invalid_argument("eager lowering input has no currents")},
      {"validation after every intake rule",
       [](auto& b) {
         // An input without currents is refused only by the validation of the finished record, so
         // the selector flag, an intake rule, is reported first.
         b.set_rows("currents", 0);
         b.u8("color_selectors", "computed")[0] = 2;
       },
       invalid_argument("color_selectors.computed[0] must be zero or one")},
  };
  for (const MutationCase& c : cases) {
    EagerLoweringInputBuilder builder = minimal_eager_lowering_input();
    c.mutate(builder);
    // The view is taken before the limit applies, so only the parse and the capture of its outcome
    // run under it. The view depends on the builder, which has to live until the parse is done.
    const EagerLoweringInputView& view = builder.view();
    Outcome outcome;
    // The outcome is handed out through the captured variable, which lets the same callable run
    // with or without the allocation limit.
    const auto parse = [&] { outcome = outcome_of([&] { parse_eager_lowering_input(view); }); };
    if (c.heap_limit != 0) {
      test::with_allocation_limit(c.heap_limit, parse);
    } else {
      parse();
    }
    EXPECT_EQ(outcome, c.expected) << c.rule;
  }
}

}  // namespace
}  // namespace trindle
