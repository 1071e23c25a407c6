// A published eager plan read back member by member through the section reader and the record
// decoders: every stored table, catalog and count comes back as it was written.
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "eager/container/retained.hpp"
#include "eager/container/sequences.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

// These patterns are compared as integers further down, because a NaN is unequal to itself under
// the double comparison and its sign and payload would go unnoticed.
constexpr std::uint64_t kNegativeNanBits = 0xFFF8'0000'0000'0042ull;  // a quiet NaN with a payload
constexpr std::uint64_t kNanBits = 0x7FF0'0000'0000'0001ull;           // a signalling NaN
// Only the sign bit is set. As doubles, -0.0 == 0.0 holds, so a lost sign shows only in the bits.
constexpr std::uint64_t kNegativeZeroBits = 0x8000'0000'0000'0000ull;

// Linear search by exact path. The result refers into the list that eager_container_members()
// gives, and an unknown path throws, so a mistyped path fails the test at once.
const EagerContainerMemberSpec& spec_of(std::string_view path) {
  for (const EagerContainerMemberSpec& spec : eager_container_members()) {
    if (spec.path == path) return spec;
  }
  throw std::logic_error("no such member");
}

// Takes the expected kind and record size from the member list, so a caller gives only the path. A
// stored shape that differs from the list ends in an error from eager_container_section.
EagerSectionView section(const KolvexContainer& container, std::string_view path) {
  const EagerContainerMemberSpec& spec = spec_of(path);
  return eager_container_section(container, path, spec.section_kind, spec.record_size);
}

// Decodes record i from the bytes starting at i * record_size. The step is the stored record size
// and not sizeof(Row), because records are packed: a closure record is 64 bytes with u64 fields at
// offsets 44 and 52, where a struct would normally have padding.
template <typename Row>
std::vector<Row> rows_of(const KolvexContainer& container, std::string_view path) {
  const EagerSectionView s = section(container, path);
  std::vector<Row> rows(s.record_count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    decode_eager_record(s.payload.subspan(i * s.record_size, s.record_size), rows[i]);
  }
  return rows;
}

// For members whose record is one bare number. The size check does not stop the function, so a
// wrong Scalar is reported as a failure and the values after it mean nothing.
template <typename Scalar>
std::vector<Scalar> scalars_of(const KolvexContainer& container, std::string_view path) {
  const EagerSectionView s = section(container, path);
  EXPECT_EQ(s.record_size, sizeof(Scalar));
  std::vector<Scalar> values(s.record_count);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = load_le<Scalar>(s.payload.data() + i * sizeof(Scalar));
  return values;
}

// Rebuilds a list of texts from two members, one with ranges and one with the joined bytes. The
// prefix is glued to "ranges.bin" and "bytes.bin" as it is, so it has to end in its own separator:
// "catalogs/strings/" or "metadata/identity-".
std::vector<std::string> texts_of(const KolvexContainer& container, std::string_view prefix) {
  const std::string path(prefix);
  const std::vector<EagerRange> ranges = rows_of<EagerRange>(container, path + "ranges.bin");
  const EagerSectionView bytes = section(container, path + "bytes.bin");
  std::vector<std::string> texts;
  std::uint64_t next = 0;
  for (const EagerRange& range : ranges) {
    EXPECT_EQ(range.start, next);  // the ranges tile the bytes
    // For the texts "no loops" and "" the ranges are {0, 8} and {8, 0}: next goes from 0 to 8 and
    // stays there, so an empty text still has its own range.
    next = range.start + range.count;
    texts.emplace_back(reinterpret_cast<const char*>(bytes.payload.data() + range.start), range.count);
  }
  // Without this check, bytes after the last range would go unnoticed, since no text refers to
  // them.
  EXPECT_EQ(next, bytes.payload.size());
  return texts;
}

// The reference plan with every table non-empty, retained columns of all five element types,
// u64 fields that fill all their bytes at unaligned offsets, and the bits of -0.0 and of NaNs in
// the exact factors and the retained f64 values.
struct RoundTripPlan {
  // Both retained tables have three rows. The u8, u32, u64 and f64 columns hold one value per row,
  // and i32 holds two per row, hence its six values.
  std::vector<std::uint8_t> u8 = {0, 255, 7};
  std::vector<std::uint32_t> u32 = {0xDEADBEEF, 1, 2};
  std::vector<std::uint64_t> u64 = {0x0102'0304'0506'0708ull, 9, 10};
  std::vector<std::int32_t> i32 = {-1, 0, 1, -5, 6, 7};
  std::vector<double> f64 = {-0.0, 4.9e-324, 1.5};
  EagerPlanV3 plan;

  RoundTripPlan() {
    // Starts from a copy of the shared reference plan. The edits below change only this copy, and
    // the expected values in the tests are read from it or repeat what is planted here.
    plan = reference_eager_plan().plan;
    // The empty second text gives a range of length zero at the very end of the bytes.
    plan.semantic_limitations = {"no loops", ""};
    // The two characters after the blank take two bytes each in UTF-8, so the range has to count
    // 13 bytes and not 11 characters.
    plan.exact_ir.push_back("unicode: \xce\xb1\xce\xb2");

    // "words" and "Words" differ only in case and in element type, so a lookup or a sort that
    // ignores case would mix them up.
    const std::vector<RetainedColumnView> first = {{"bytes", std::span<const std::uint8_t>(u8), 1},
                                                   {"words", std::span<const std::uint32_t>(u32), 1},
                                                   {"Words", std::span<const std::uint64_t>(u64), 1}};
    // The last number is the count of values per row: three rows of "pairs" use all six i32
    // values.
    const std::vector<RetainedColumnView> second = {{"pairs", std::span<const std::int32_t>(i32), 2},
                                                    {"values", std::span<const double>(f64), 1}};
    std::vector<RetainedTableView> views;
    // Each retained table name gets an entry, in the order of the name list, with no rows and no
    // columns until two of them are replaced below.
    for (const std::string_view name : kRetainedTableNames) views.push_back({name, 0, {}});
    // The name is taken from the slot being replaced, so the inventory keeps its names and order.
    // The column lists are local vectors that the views point to, so they must stay alive until
    // the layout is built.
    views[3] = {views[3].name, 3, first};
    views[40] = {views[40].name, 3, second};
    plan.retained = eager_retained_layout(check_retained_table_inventory(views));
    // Overwrites the bits of 1.5, the third f64 value. This has to come after the layout call,
    // since the NaN could not pass through the column views.
    plan.retained.values_f64_bits[2] = kNanBits;  // the intake refuses NaNs; the container keeps any bits

    plan.currents[1].component_offset = 0x8877'6655'4433'2211ull;  // offset 4 of its record
    plan.closures[0].direct_coefficient_start = 0xF0E0'D0C0'B0A0'9080ull;  // offset 44
    plan.closures[0].direct_coefficient_count = 0x0F0E'0D0C'0B0A'0908ull;  // offset 52
    // A bit_cast sets sign, quiet bit and payload exactly, which an ordinary NaN constant does not
    // promise.
    plan.exact_factors[1].real = std::bit_cast<double>(kNegativeNanBits);
    plan.exact_factors[1].imag = -0.0;
    plan.exact_factors[2].imag = std::bit_cast<double>(kNanBits);
  }
};

// The two parts of a factor as integers, so that the defaulted comparison is exact: equal NaN
// patterns match, and 0.0 differs from -0.0.
struct Bits {
  std::uint64_t real = 0;
  std::uint64_t imag = 0;
  bool operator==(const Bits&) const = default;
};

// GoogleTest makes a new fixture object for each test, so each one builds its own plan and
// publishes its own file. The plan stays in fixture_ as the expected side, while open() supplies
// the stored side.
class EagerContainerRoundTrip : public ::testing::Test {
 protected:
  // Keeps the publication result, because open() needs the file digest from it.
  void SetUp() override {
    published_ = publish_eager_runtime_container(fixture_.plan, dir_ / "eager-runtime.kolvex");
  }

  // Opens the file afresh on each call, passing the digest that publishing returned as the
  // expected one.
  KolvexContainer open() const {
    return open_kolvex_container(open_read(dir_ / "eager-runtime.kolvex"), dir_ / "eager-runtime.kolvex",
                                 published_.file_sha256);
  }

  TempDir dir_;
  RoundTripPlan fixture_;
  PublishedEagerContainer published_;
};

// Guards the other tests: two empty tables compare equal, so a table without records would let its
// comparison pass without showing anything. Going through section() also holds each listed member
// to its listed kind and record size.
TEST_F(EagerContainerRoundTrip, EveryMemberHasRecords) {
  const KolvexContainer container = open();
  for (const EagerContainerMemberSpec& spec : eager_container_members()) {
    EXPECT_GT(section(container, spec.path).record_count, 0u) << spec.path;
  }
}

// Compares whole tables with the rows' own equality. The exact factors are left to a separate
// test, because they hold NaNs, which that equality would reject.
TEST_F(EagerContainerRoundTrip, TablesComeBackFieldByField) {
  const EagerPlanV3& plan = fixture_.plan;
  const KolvexContainer container = open();
  EXPECT_EQ(rows_of<EagerCurrentRow>(container, "tables/currents.bin"), plan.currents);
  EXPECT_EQ(rows_of<EagerValueSlotRow>(container, "tables/values.bin"), plan.values);
  EXPECT_EQ(rows_of<EagerMomentumSlotRow>(container, "tables/momenta.bin"), plan.momenta);
  EXPECT_EQ(rows_of<EagerSourceRow>(container, "tables/sources.bin"), plan.sources);
  EXPECT_EQ(rows_of<EagerParameterRow>(container, "tables/parameters.bin"), plan.parameters);
  EXPECT_EQ(rows_of<EagerStageRow>(container, "tables/stages.bin"), plan.stages);
  EXPECT_EQ(rows_of<EagerCouplingRow>(container, "tables/couplings.bin"), plan.couplings);
  EXPECT_EQ(rows_of<EagerInvocationRow>(container, "tables/invocations.bin"), plan.invocations);
  EXPECT_EQ(rows_of<EagerAttachmentRow>(container, "tables/attachments.bin"), plan.attachments);
  EXPECT_EQ(rows_of<EagerFinalizationRow>(container, "tables/finalizations.bin"), plan.finalizations);
  EXPECT_EQ(rows_of<EagerClosureRow>(container, "tables/closures.bin"), plan.closures);
  EXPECT_EQ(rows_of<EagerDirectCoefficientRow>(container, "tables/direct-coefficients.bin"),
            plan.direct_coefficients);
  EXPECT_EQ(rows_of<EagerSelectorDomainRow>(container, "selectors/domains.bin"), plan.selector_domains);
  EXPECT_EQ(scalars_of<std::uint32_t>(container, "selectors/memberships.bin"), plan.selector_memberships);
  EXPECT_EQ(rows_of<EagerHelicitySelectorRow>(container, "selectors/helicities.bin"), plan.helicity_selectors);
  EXPECT_EQ(rows_of<EagerColorSelectorRow>(container, "selectors/colors.bin"), plan.color_selectors);
  EXPECT_EQ(rows_of<EagerReductionGroupRow>(container, "reductions/groups.bin"), plan.reduction_groups);
  EXPECT_EQ(rows_of<EagerReductionEntryRow>(container, "reductions/entries.bin"), plan.reduction_entries);
  EXPECT_EQ(rows_of<EagerRange>(container, "catalogs/bitsets/ranges.bin"), plan.bitsets.ranges);
  EXPECT_EQ(scalars_of<std::uint64_t>(container, "catalogs/bitsets/populations.bin"), plan.bitsets.populations);
  EXPECT_EQ(scalars_of<std::uint64_t>(container, "catalogs/bitsets/words.bin"), plan.bitsets.words);
  EXPECT_EQ(rows_of<EagerRange>(container, "catalogs/u32-sequences/ranges.bin"), plan.u32_sequences.ranges);
  EXPECT_EQ(scalars_of<std::uint32_t>(container, "catalogs/u32-sequences/values.bin"), plan.u32_sequences.values);
  EXPECT_EQ(rows_of<EagerRange>(container, "catalogs/i32-sequences/ranges.bin"), plan.i32_sequences.ranges);
  EXPECT_EQ(scalars_of<std::int32_t>(container, "catalogs/i32-sequences/values.bin"), plan.i32_sequences.values);
  // The unaligned u64 fields, whose eight bytes all differ.
  EXPECT_EQ(rows_of<EagerCurrentRow>(container, "tables/currents.bin")[1].component_offset, 0x8877'6655'4433'2211ull);
  // The tables were already compared with the plan. The literals show in addition that the plan
  // still carried the planted values, so the packed u64 fields were really exercised.
  const EagerClosureRow closure = rows_of<EagerClosureRow>(container, "tables/closures.bin")[0];
  EXPECT_EQ(closure.direct_coefficient_start, 0xF0E0'D0C0'B0A0'9080ull);
  EXPECT_EQ(closure.direct_coefficient_count, 0x0F0E'0D0C'0B0A'0908ull);
}

TEST_F(EagerContainerRoundTrip, ExactFactorsKeepTheirBits) {
  // The temporary container lives until the end of this statement, and rows_of returns decoded
  // rows by value, so the rows can be used after it is gone.
  const std::vector<EagerExactFactorRow> back = rows_of<EagerExactFactorRow>(open(), "catalogs/exact-factors.bin");
  const std::vector<EagerExactFactorRow>& written = fixture_.plan.exact_factors;
  // Stops the test on a mismatch, since the loop indexes both vectors with the same i.
  ASSERT_EQ(back.size(), written.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((Bits{std::bit_cast<std::uint64_t>(back[i].real), std::bit_cast<std::uint64_t>(back[i].imag)}),
              (Bits{std::bit_cast<std::uint64_t>(written[i].real), std::bit_cast<std::uint64_t>(written[i].imag)}));
    EagerExactFactorRow a = back[i];
    EagerExactFactorRow b = written[i];
    // The real and imaginary parts were compared as bits just above. They are cleared on both
    // sides so that a NaN cannot make two equal rows differ, and the comparison then covers the
    // remaining fields.
    a.real = a.imag = b.real = b.imag = 0.0;
    EXPECT_EQ(a, b);
  }
  // Checks against the constants too, so the test would notice if the plan had lost the special
  // values before it was published.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back[1].real), kNegativeNanBits);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back[1].imag), kNegativeZeroBits);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back[2].imag), kNanBits);
}

TEST_F(EagerContainerRoundTrip, CatalogsAndRetainedTablesComeBack) {
  const EagerPlanV3& plan = fixture_.plan;
  const KolvexContainer container = open();
  // The identity texts have a fixed order: five constants of the format first, then the process
  // key and the model name of this plan.
  EXPECT_EQ(texts_of(container, "metadata/identity-"),
            (std::vector<std::string>{kEagerLoweringInputAbi, kEagerPlanAbi, kEagerRuntimeLayoutAbi,
                                      kEagerRuntimeLayoutRoute, kEagerRuntimeContainerKind, plan.process_key,
                                      plan.model_name}));
  EXPECT_EQ(texts_of(container, "catalogs/strings/"), plan.strings);
  EXPECT_EQ(texts_of(container, "catalogs/exact-ir/"), plan.exact_ir);
  EXPECT_EQ(texts_of(container, "catalogs/semantic-limitations/"), plan.semantic_limitations);

  const EagerRetainedTables& retained = plan.retained;
  EXPECT_EQ(texts_of(container, "retained/name-"), retained.names);
  EXPECT_EQ(rows_of<EagerRetainedTable>(container, "retained/tables.bin"), retained.tables);
  EXPECT_EQ(rows_of<EagerRetainedColumn>(container, "retained/columns.bin"), retained.columns);
  EXPECT_EQ(scalars_of<std::uint8_t>(container, "retained/values-u8.bin"), retained.values_u8);
  EXPECT_EQ(scalars_of<std::uint32_t>(container, "retained/values-u32.bin"), retained.values_u32);
  EXPECT_EQ(scalars_of<std::uint64_t>(container, "retained/values-u64.bin"), retained.values_u64);
  EXPECT_EQ(scalars_of<std::int32_t>(container, "retained/values-i32.bin"), retained.values_i32);
  // Written out from the constants instead of read from the plan: the inputs were -0.0, the
  // smallest subnormal, whose bits are 1, and 1.5, which the fixture replaced with a NaN. They are
  // compared as u64, the form in which they are stored.
  EXPECT_EQ(scalars_of<std::uint64_t>(container, "retained/values-f64-bits.bin"),
            (std::vector<std::uint64_t>{kNegativeZeroBits, std::bit_cast<std::uint64_t>(4.9e-324), kNanBits}));
}

TEST_F(EagerContainerRoundTrip, CoreAndInspectionCountTheTables) {
  const EagerPlanV3& plan = fixture_.plan;
  const KolvexContainer container = open();
  EagerPlanMetadata core;
  // Three columns in the first retained table and two in the second.
  core.retained_column_count = 5;
  // Components per row times rows: 2 * 3 + 4 * 3 = 18 over six currents, 2 * 3 + 4 * 4 = 22 over
  // seven values, and 4 * 5 = 20 over five momenta. The row numbers agree with the counts set
  // below.
  core.current_component_count = 2 * 3 + 4 * 3;
  core.value_component_count = 2 * 3 + 4 * 4;
  core.momentum_component_count = 4 * 5;
  core.color_contraction_entry_start = plan.color_contraction_entries.start;
  core.color_contraction_entry_count = plan.color_contraction_entries.count;
  core.string_count = plan.strings.size();
  core.exact_ir_count = plan.exact_ir.size();
  core.semantic_limitation_count = 2;
  // Tables without rows count too: only two of the 64 have columns.
  core.retained_table_count = 64;
  core.current_count = 6;
  core.value_count = 7;
  core.momentum_count = 5;
  core.source_count = 3;
  core.stage_count = 2;
  core.invocation_count = 3;
  core.closure_count = 3;
  core.direct_coefficient_count = 4;
  core.helicity_selector_count = 2;
  core.color_selector_count = 1;
  core.exact_factor_count = plan.exact_factors.size();
  EXPECT_EQ(decode_eager_plan_metadata(section(container, "metadata/core.bin")), core);
  // The expected count was copied from the plan, so this pins it to a known number that is not
  // zero.
  EXPECT_EQ(core.color_contraction_entry_count, 3u);

  // The numbers are positional and follow the field order of the struct, so inserting or moving a
  // field shifts them. The two fields assigned afterwards take their sizes from the plan.
  EagerInspectionCounts counts{6, 7, 5, 3, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 2, 1, 2, 7, 7, 64};
  counts.exact_factor_count = plan.exact_factors.size();
  counts.selector_membership_count = plan.selector_memberships.size();
  EXPECT_EQ(decode_eager_inspection_counts(section(container, "inspection/summary.bin")), counts);
}

TEST_F(EagerContainerRoundTrip, MembersOfOneKindAreToldApartByRecordSizeAndPath) {
  const KolvexContainer container = open();
  struct Case {
    const char* path;
    EagerSectionKind kind;
    std::uint32_t record_size;
    Outcome expected;
  };
  // Closures and direct coefficients share a kind and differ in record size, 64 against 16 bytes,
  // so asking for one with the size of the other has to fail. The message names the stored shape
  // first and the requested one second.
  const std::vector<Case> cases = {
      {"tables/closures.bin", EagerSectionKind::Closures, 64, ok()},
      {"tables/closures.bin", EagerSectionKind::Closures, 16,
       compatibility("eager KOLVEX member tables/closures.bin has shape (Closures, 64), expected (Closures, 16)")},
      {"tables/direct-coefficients.bin", EagerSectionKind::Closures, 16, ok()},
      {"tables/direct-coefficients.bin", EagerSectionKind::Closures, 64,
       compatibility(
           "eager KOLVEX member tables/direct-coefficients.bin has shape (Closures, 16), expected (Closures, 64)")},
      {"selectors/domains.bin", EagerSectionKind::SelectorDomains, 24,
       compatibility("eager KOLVEX member selectors/domains.bin has shape (SelectorDomains, 16), expected "
                     "(SelectorDomains, 24)")},
      {"selectors/helicities.bin", EagerSectionKind::SelectorDomains, 24, ok()},
      {"selectors/colors.bin", EagerSectionKind::SelectorDomains, 24, ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome_of([&] { eager_container_section(container, c.path, c.kind, c.record_size); }), c.expected);
  }
  // Helicity and colour selectors share kind and size; only the path tells which is which.
  EXPECT_EQ(rows_of<EagerHelicitySelectorRow>(container, "selectors/helicities.bin"),
            fixture_.plan.helicity_selectors);
  EXPECT_EQ(rows_of<EagerColorSelectorRow>(container, "selectors/colors.bin"), fixture_.plan.color_selectors);
}

TEST_F(EagerContainerRoundTrip, SequenceCatalogsReturnTheRequestedSequences) {
  const EagerPlanV3& plan = fixture_.plan;
  const KolvexContainer container = open();
  // Cuts the expected sequence straight out of the plan. Ranges count elements, not bytes, and an
  // id past the catalog throws from at().
  const auto u32_sequence = [&](std::uint32_t id) {
    const EagerRange range = plan.u32_sequences.ranges.at(id);
    return std::vector<std::uint32_t>(plan.u32_sequences.values.begin() + range.start,
                                      plan.u32_sequences.values.begin() + range.start + range.count);
  };
  const auto i32_sequence = [&](std::uint32_t id) {
    const EagerRange range = plan.i32_sequences.ranges.at(id);
    return std::vector<std::int32_t>(plan.i32_sequences.values.begin() + range.start,
                                     plan.i32_sequences.values.begin() + range.start + range.count);
  };
  const auto last_u32 = static_cast<std::uint32_t>(plan.u32_sequences.ranges.size() - 1);
  const auto last_i32 = static_cast<std::uint32_t>(plan.i32_sequences.ranges.size() - 1);
  // The request below needs two different ids. With a single sequence, 0 and last_i32 would be the
  // same one.
  ASSERT_GE(last_i32, 1u);

  // Asking for the last id alone shows that results are keyed by catalog id and not by their
  // position in the request.
  EXPECT_EQ(load_eager_u32_sequences(container, {last_u32}), (EagerU32Sequences{{last_u32, u32_sequence(last_u32)}}));
  EXPECT_EQ(load_eager_i32_sequences(container, {0, last_i32}),
            (EagerI32Sequences{{0, i32_sequence(0)}, {last_i32, i32_sequence(last_i32)}}));
  EXPECT_EQ(i32_sequence(0), (std::vector<std::int32_t>{-1, 1, 1}));
}

}  // namespace
}  // namespace trindle::test
