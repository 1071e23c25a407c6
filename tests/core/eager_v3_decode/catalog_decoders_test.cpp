// The catalogs and retained tables of a published eager runtime container decoded with every check:
// the reference plan's catalogs and a small set of retained tables come back, and each damaged
// member is refused with its own message and kind.
#include "engine/eager/decode/catalog_decoders.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/retained_decoder.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "eager/container/retained.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace catalog_decoders_test {
namespace {

// A NaN compares unequal even to itself, so the tests that carry this value compare bit patterns
// instead of doubles.
constexpr std::uint64_t kNanBits = 0x7FF0'0000'0000'0001ull;  // a signalling NaN
// The record size shared by retained/tables.bin and retained/columns.bin, with which the damage
// cases address a field by row and offset.
constexpr std::uint32_t kDescriptorSize = 40;

// Retained tables, by column (global column index: table.column, primitive, materialized or not):
//   0 currents.particle_id u32 yes   1 currents.chirality i32 yes   2 currents.mass f64 no
//   3 lc_replay_metadata.x u8 (width 3) yes   4 .y f64 (width 2) yes   5 .z u64 yes
//   (table "empty": no rows, no columns)
//   6 model_parameters.pdg i32 yes   7 model_parameters.name_id u32 no
//   8 metadata.normalization_ir_id u32 yes   9 metadata.pdg u32 no
//   10 no_rows.wide u32 (width 2, no rows) no   11 sources.weights f64 no (the last f64 values)
// Names: one per table followed by its columns' names, 19 in all.
std::vector<RetainedTable> retained_fixture_tables() {
  // The order fixes every index the damage cases use. Names run table by table: currents is 0 and
  // its columns 1 to 3, lc_replay_metadata is 4, model_parameters is 9, and sources.weights is 18,
  // the last. Adding, removing or moving a column shifts these numbers and the expected messages
  // with them. "pdg" appears in two tables because only one of them is materialized, and -0.0 is
  // there to show that the sign bit survives.
  return {
      {"currents", 2,
       {{"particle_id", std::vector<std::uint32_t>{11, 13}, 1},
        {"chirality", std::vector<std::int32_t>{-1, 1}, 1},
        {"mass", std::vector<double>{0.5, 0.25}, 1}}},
      {"lc_replay_metadata", 1,
       {{"x", std::vector<std::uint8_t>{1, 2, 3}, 3},
        {"y", std::vector<double>{-0.0, 1.5}, 2},
        {"z", std::vector<std::uint64_t>{0x0102'0304'0506'0708ull}, 1}}},
      {"empty", 0, {}},
      {"model_parameters", 2,
       {{"pdg", std::vector<std::int32_t>{25, -11}, 1}, {"name_id", std::vector<std::uint32_t>{0, 1}, 1}}},
      {"metadata", 1,
       {{"normalization_ir_id", std::vector<std::uint32_t>{4}, 1}, {"pdg", std::vector<std::uint32_t>{9}, 1}}},
      {"no_rows", 0, {{"wide", std::vector<std::uint32_t>{}, 2}}},
      {"sources", 2, {{"weights", std::vector<double>{2.0, 3.0}, 1}}},
  };
}

// The reference plan with two semantic limitations (one empty), a multi-byte exact-IR text, a NaN
// exact factor and the retained tables above, one materialized f64 value a NaN.
EagerPlanV3 catalog_fixture_plan() {
  EagerPlanV3 plan = reference_eager_plan().plan;
  plan.semantic_limitations = {"no loops", ""};
  // Two characters of two bytes each, so byte lengths and character counts differ in this catalog.
  plan.exact_ir.push_back("unicode: \xce\xb1\xce\xb2");
  plan.exact_factors[1].real = std::bit_cast<double>(kNanBits);
  plan.retained = eager_retained_layout(retained_fixture_tables());
  // currents.mass takes indices 0 and 1, so lc_replay_metadata.y starts at 2. The write has to
  // follow the layout call, which fills this list.
  plan.retained.values_f64_bits[3] = kNanBits;  // the second value of lc_replay_metadata.y
  return plan;
}

// Packs the ranges into 16-byte records, range i at byte 16 * i, in the form a ranges member
// stores. An empty list gives an empty string.
std::string encoded_ranges(const std::vector<EagerRange>& ranges) {
  std::string records(ranges.size() * 16, '\0');
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    encode_eager_record(ranges[i], std::span(reinterpret_cast<std::uint8_t*>(records.data()) + i * 16, 16));
  }
  return records;
}

// Stores `texts` as the text catalog of the two members `prefix` + "ranges.bin" and "bytes.bin".
void put_text_catalog(EagerMemberEdit& edit, const std::string& prefix, const std::vector<std::string>& texts) {
  std::vector<EagerRange> ranges;
  std::string bytes;
  for (const std::string& text : texts) {
    // The start is the byte count before the text is appended, which keeps the ranges contiguous:
    // "ab" and "c" give {0, 2} and {2, 1}. Appending first would shift every start by the text's
    // own length.
    ranges.push_back({bytes.size(), text.size()});
    bytes += text;
  }
  // The prefix brings its own separator: "retained/name-" leads to retained/name-ranges.bin, and
  // "catalogs/strings/" to catalogs/strings/ranges.bin.
  edit.set_records(prefix + "ranges.bin", 16, encoded_ranges(ranges));
  edit.set_records(prefix + "bytes.bin", 1, bytes);
}

// Replaces the records of a text catalog by raw ranges over raw bytes.
void put_raw_text_catalog(EagerMemberEdit& edit, const std::string& prefix, const std::vector<EagerRange>& ranges,
                          std::string_view bytes) {
  // Ranges and bytes are stored as given, with no agreement between them required, so a case can
  // write gaps, short ends and broken characters.
  edit.set_records(prefix + "ranges.bin", 16, encoded_ranges(ranges));
  edit.set_records(prefix + "bytes.bin", 1, bytes);
}

// The names are returned by value because the plan they come from is a temporary that ends with
// this expression.
std::vector<std::string> fixture_retained_names() { return catalog_fixture_plan().retained.names; }

// The values of a column record of `tables`, each widened to u64 (i32 sign-extended, f64 as bits).
std::vector<std::uint64_t> column_values(const EagerRetainedTables& tables, const EagerRetainedColumn& column) {
  const auto slice = [&](const auto& list) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < column.value_count; ++i) {
      // Widening gives all five lists one comparable type; -11 becomes 2^64 - 11. A range outside
      // the list makes at() throw instead of reading past the end.
      out.push_back(static_cast<std::uint64_t>(list.at(column.value_start + i)));
    }
    return out;
  };
  // The codes are those of the column record's primitive field. Code 5 is f64 and lands in the
  // default branch, as would an unknown code, so this helper suits columns already known to be
  // valid.
  switch (column.element_type) {
    case 1: return slice(tables.values_u8);
    case 2: return slice(tables.values_u32);
    case 3: return slice(tables.values_u64);
    case 4: return slice(tables.values_i32);
    default: return slice(tables.values_f64_bits);
  }
}

// Each test publishes the fixture plan into a temporary directory of its own and then opens it
// through open(). plan_ stays as the expected side of the comparisons, so a test that needs
// another plan changes a copy.
class EagerCatalogDecode : public ::testing::Test {
 protected:
  // The publishing result is kept for its file digest, which open() has to pass on.
  void SetUp() override { published_ = publish_eager_runtime_container(plan_, path_); }

  // Opens the file anew on each call and hands the reader the digest recorded at publishing, so
  // the file at path_ must stay as SetUp wrote it.
  KolvexContainer open() const { return open_kolvex_container(open_read(path_), path_, published_.file_sha256); }

  // Members are initialized in declaration order, and path_ is built from dir_, so dir_ has to
  // stay first.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "eager-runtime.kolvex";
  EagerPlanV3 plan_ = catalog_fixture_plan();
  PublishedEagerContainer published_;
};

// The decoder takes a base name without a separator. The identity texts and retained names live in
// members joined with "-", the catalogs in members joined with "/", and both must be found from
// that base name.
TEST_F(EagerCatalogDecode, TextCatalogsComeBackFromBothMemberNamings) {
  const KolvexContainer container = open();
  // The identity catalog is positional: five ABI, route and kind constants, then the process and
  // the model.
  EXPECT_EQ(decode_eager_text_catalog(container, "metadata/identity"),
            (std::vector<std::string>{kEagerLoweringInputAbi, kEagerPlanAbi, kEagerRuntimeLayoutAbi,
                                      kEagerRuntimeLayoutRoute, kEagerRuntimeContainerKind, "reference-process",
                                      "reference-model"}));
  EXPECT_EQ(decode_eager_text_catalog(container, "catalogs/strings"), plan_.strings);
  EXPECT_EQ(decode_eager_text_catalog(container, "catalogs/exact-ir"), plan_.exact_ir);
  // The empty limitation must come back as an entry of its own, since dropping it would change the
  // count checked below.
  EXPECT_EQ(decode_eager_text_catalog(container, "catalogs/semantic-limitations"),
            (std::vector<std::string>{"no loops", ""}));
  EXPECT_EQ(decode_eager_text_catalog(container, "retained/name"), plan_.retained.names);

  // The declared counts come from the container's own metadata record, so this compares what was
  // stored with the texts that were written.
  const EagerPlanMetadata metadata = decode_eager_plan_metadata(
      eager_container_section(container, "metadata/core.bin", EagerSectionKind::Metadata, 224));
  EXPECT_NO_THROW(check_eager_text_catalog_counts(metadata, plan_.strings, plan_.exact_ir, plan_.semantic_limitations));
}

TEST_F(EagerCatalogDecode, ExactFactorsKeepTheirBitsAndValueCatalogsComeBack) {
  const KolvexContainer container = open();
  const std::vector<EagerExactFactorRow> factors = decode_eager_exact_factors(container);
  // This has to stop the test on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(factors.size(), plan_.exact_factors.size());
  for (std::size_t i = 0; i < factors.size(); ++i) {
    SCOPED_TRACE(i);
    // Comparing doubles would fail for the NaN in row 1 and would let -0.0 pass for 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(factors[i].real), std::bit_cast<std::uint64_t>(plan_.exact_factors[i].real));
    EagerExactFactorRow back = factors[i];
    EagerExactFactorRow written = plan_.exact_factors[i];
    // With the real part cleared on both sides, the row's own equality can check the remaining
    // fields; left in, the NaN would make identical rows unequal.
    back.real = written.real = 0.0;
    EXPECT_EQ(back, written);
  }
  // Pins the absolute bit pattern, so the test still fails if the fixture itself stops carrying
  // the NaN.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(factors[1].real), kNanBits);

  const EagerBitsetCatalog bitsets = decode_eager_bitset_catalog(container);
  const EagerSequenceCatalog<std::uint32_t> u32 = decode_eager_u32_sequence_catalog(container);
  const EagerSequenceCatalog<std::int32_t> i32 = decode_eager_i32_sequence_catalog(container);
  EXPECT_EQ(bitsets, plan_.bitsets);
  EXPECT_EQ(u32, plan_.u32_sequences);
  EXPECT_EQ(i32, plan_.i32_sequences);
  // Coverage is a separate pass over the decoded catalogs, which needs all three of them at once.
  EXPECT_NO_THROW(check_eager_catalog_coverage(bitsets, u32, i32));
}

TEST_F(EagerCatalogDecode, RetainedTablesKeepMaterializedValuesAndOtherCounts) {
  // Decoding keeps each descriptor but only the values of materialized columns. The value lists
  // are thus shorter than the written ones and the starts are renumbered, while the shapes and
  // counts must stay equal.
  const EagerRetainedTables retained = decode_eager_retained_catalog(open());
  const EagerRetainedTables& written = plan_.retained;
  EXPECT_EQ(retained.tables, written.tables);
  EXPECT_EQ(retained.names, written.names);
  ASSERT_EQ(retained.columns.size(), written.columns.size());
  for (std::size_t i = 0; i < retained.columns.size(); ++i) {
    const EagerRetainedColumn& back = retained.columns[i];
    const EagerRetainedColumn& column = written.columns[i];
    // A column record holds indices only: its table index leads to the table record, whose name
    // index leads to the name.
    const std::string& table = written.names[written.tables[column.table_index].name_index];
    SCOPED_TRACE(table + "." + written.names[column.name_index]);
    EagerRetainedColumn shape = back;
    // The start is the one field allowed to differ, so it is taken from the written column before
    // the whole records are compared. Any other difference, the value count included, still fails.
    shape.value_start = column.value_start;
    EXPECT_EQ(shape, column);
    if (is_materialized_retained_column(table, written.names[column.name_index])) {
      // Each side is read through its own start, as the same values may sit at different positions
      // in the two lists.
      EXPECT_EQ(column_values(retained, back), column_values(written, column));
    } else {
      // A column without values carries this marker in place of a start, so its start must not be
      // used as an index.
      EXPECT_EQ(back.value_start, kEagerRetainedValuesNotMaterialized);
    }
  }
  // Only the materialized columns' values, in column order.
  EXPECT_EQ(retained.values_u8, (std::vector<std::uint8_t>{1, 2, 3}));
  // The written u32 list is 11, 13, 0, 1, 4, 9. Dropping model_parameters.name_id and metadata.pdg
  // leaves three values and moves normalization_ir_id from start 4 to start 2.
  EXPECT_EQ(retained.values_u32, (std::vector<std::uint32_t>{11, 13, 4}));
  EXPECT_EQ(retained.values_u64, (std::vector<std::uint64_t>{0x0102'0304'0506'0708ull}));
  EXPECT_EQ(retained.values_i32, (std::vector<std::int32_t>{-1, 1, 25, -11}));
  // The two values of currents.mass and the two of sources.weights are gone, which leaves
  // lc_replay_metadata.y alone.
  EXPECT_EQ(retained.values_f64_bits, (std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(-0.0), kNanBits}));
  EXPECT_EQ(retained.columns[6].value_start, 2u);  // model_parameters.pdg after currents.chirality
}

TEST_F(EagerCatalogDecode, EmptyRetainedCatalogDecodesToNoTables) {
  // The changed copy goes to a file of its own and is opened with its own digest, so the fixture's
  // container stays as published.
  EagerPlanV3 plan = plan_;
  plan.retained = {};
  const std::filesystem::path path = dir_ / "empty.kolvex";
  const PublishedEagerContainer published = publish_eager_runtime_container(plan, path);
  EXPECT_EQ(decode_eager_retained_catalog(open_kolvex_container(open_read(path), path, published.file_sha256)),
            EagerRetainedTables{});
}

// One damage case: patch edits the members of a copy of the container, decode runs the decoder
// under test on the result, and expected holds the error kind and message together.
struct PatchCase {
  std::string name;
  std::function<void(EagerMemberEdit&)> patch;
  std::function<void(const KolvexContainer&)> decode;
  Outcome expected;
};

// These wrappers fix the member name and drop the result, so decoders with different return types
// fit the single signature of PatchCase::decode.
void decode_strings(const KolvexContainer& container) { decode_eager_text_catalog(container, "catalogs/strings"); }
void decode_identity(const KolvexContainer& container) { decode_eager_text_catalog(container, "metadata/identity"); }
void decode_exact_ir(const KolvexContainer& container) { decode_eager_text_catalog(container, "catalogs/exact-ir"); }
void decode_factors(const KolvexContainer& container) { decode_eager_exact_factors(container); }
void decode_u32_sequences(const KolvexContainer& container) { decode_eager_u32_sequence_catalog(container); }
void decode_retained(const KolvexContainer& container) { decode_eager_retained_catalog(container); }

TEST_F(EagerCatalogDecode, DamagedMembersAreRefused) {
  // The returned closure copies its arguments, because it runs long after this call has ended. The
  // value's type goes on to put_field, so the cases spell it out to match the field's width.
  // Examples: the count of column 0 becomes 3 where 2 rows of width 1 need 2, and column 8 starts
  // at 5 where the u32 column before it ends at 4. Width 0 in column 10 would still multiply out
  // to its count of 0, so the width has to be refused by itself.
  const auto column_field = [](std::uint64_t row, std::uint64_t offset, auto value) {
    return [=](EagerMemberEdit& e) { e.put_field("retained/columns.bin", kDescriptorSize, row, offset, value); };
  };
  // Offset 24 is the column count: sources starts at column 11, so a count of 2 gives the range
  // 11..13 over 12 columns, and a count of 0 leaves column 11 without an owner. Offset 8 is the
  // row count: 2^63 rows of lc_replay_metadata.x, of width 3, no longer fit in u64.
  const auto table_field = [](std::uint64_t row, std::uint64_t offset, auto value) {
    return [=](EagerMemberEdit& e) { e.put_field("retained/tables.bin", kDescriptorSize, row, offset, value); };
  };
  // Edits a single byte of exact-factor row 3. The cases use byte 28 for the source and bytes 5
  // and 31 for padding.
  const auto factor_field = [](std::uint64_t offset, std::uint8_t value) {
    return [=](EagerMemberEdit& e) { e.put_field("catalogs/exact-factors.bin", 40, 3, offset, value); };
  };
  // Both lists must outlive the loop at the end, since the patches capture them by reference. The
  // last name belongs to sources.weights, so removing it leaves 18 names and makes index 18 the
  // first invalid one.
  std::vector<std::string> extra_name = fixture_retained_names();
  extra_name.push_back("extra");
  std::vector<std::string> missing_name = fixture_retained_names();
  missing_name.pop_back();

  // Each text case breaks one rule: {0, 3}, {4, 2} skips byte 3, and {0, 3}, {3, 2} ends at 5 of 6
  // bytes. The index in a UTF-8 message counts from the start of the failing text, not of the
  // catalog: byte 0xFF is at 4 overall but at 1 within the text that starts at 3. The literals are
  // split after the hex escape because a following "f" or "b" would otherwise be read as part of
  // it.
  const std::vector<PatchCase> cases = {
      // Text catalogs.
      {"ranges with a gap",
       [](EagerMemberEdit& e) { put_raw_text_catalog(e, "catalogs/strings/", {{0, 3}, {4, 2}}, "abcdef"); },
       decode_strings, integrity("catalogs/strings ranges are not contiguous")},
      {"ranges ending short",
       [](EagerMemberEdit& e) { put_raw_text_catalog(e, "catalogs/strings/", {{0, 3}, {3, 2}}, "abcdef"); },
       decode_strings, integrity("catalogs/strings ranges do not cover their value catalog")},
      {"no ranges over bytes",
       [](EagerMemberEdit& e) { put_raw_text_catalog(e, "catalogs/strings/", {}, "abc"); }, decode_strings,
       integrity("catalogs/strings ranges do not cover their value catalog")},
      {"byte 0xFF",
       [](EagerMemberEdit& e) { put_raw_text_catalog(e, "catalogs/strings/", {{0, 3}, {3, 3}}, "abcd\xFF" "f"); },
       decode_strings,
       integrity("catalogs/strings contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1")},
      {"identity text cut inside a character",
       [](EagerMemberEdit& e) { put_raw_text_catalog(e, "metadata/identity-", {{0, 2}, {2, 1}}, "a\xCE" "b"); },
       decode_identity,
       integrity("metadata/identity contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1")},
      {"retained name not UTF-8", [](EagerMemberEdit& e) { e.bytes("retained/name-bytes.bin").at(64) = '\xC0'; },
       decode_retained,
       integrity("retained/name contains invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0")},
      {"ranges of 8-byte records",
       [](EagerMemberEdit& e) { e.set_records("catalogs/exact-ir/ranges.bin", 8, std::string(16, '\0')); },
       decode_exact_ir,
       compatibility(
           "eager KOLVEX member catalogs/exact-ir/ranges.bin has shape (Metadata, 8), expected (Metadata, 16)")},
      // Exact factors.
      {"exact source 2", factor_field(28, 2), decode_factors, compatibility("unknown exact-factor source 2")},
      {"exact source 2 after non-zero padding",
       [&](EagerMemberEdit& e) {
         // Row 3 now has two faults. The expected padding message fixes the order: padding is
         // checked before the source value.
         factor_field(28, 2)(e);
         factor_field(5, 1)(e);
       },
       decode_factors, integrity("exact factor padding must be zero")},
      {"padding byte 31", factor_field(31, 1), decode_factors, integrity("exact factor padding must be zero")},
      {"exact factors of kind Metadata",
       [](EagerMemberEdit& e) { e.set_section_kind("catalogs/exact-factors.bin", EagerSectionKind::Metadata); },
       decode_factors,
       compatibility(
           "eager KOLVEX member catalogs/exact-factors.bin has shape (Metadata, 40), expected (ExactFactors, 40)")},
      // Sequences: the values are read with kind Metadata.
      {"u32 sequence values of kind SelectorMemberships",
       [](EagerMemberEdit& e) {
         // Only the kind changes and the record size stays 4, so the refusal rests on the kind
         // alone.
         e.set_section_kind("catalogs/u32-sequences/values.bin", EagerSectionKind::SelectorMemberships);
       },
       decode_u32_sequences,
       compatibility(
           "eager KOLVEX member catalogs/u32-sequences/values.bin has shape (SelectorMemberships, 4), expected "
           "(Metadata, 4)")},
      // Retained descriptors.
      {"table padding", table_field(2, 39, std::uint8_t{1}), decode_retained,
       integrity("retained table padding must be zero")},
      {"column padding byte 13", column_field(4, 13, std::uint8_t{1}), decode_retained,
       integrity("retained column padding must be zero")},
      {"column padding byte 23", column_field(4, 23, std::uint8_t{1}), decode_retained,
       integrity("retained column padding must be zero")},
      {"table name out of order", table_field(3, 4, std::uint32_t{10}), decode_retained,
       integrity("retained table descriptors are not canonical and contiguous")},
      {"table columns past the column rows", table_field(6, 24, std::uint64_t{2}), decode_retained,
       integrity("retained table columns range 11..13 exceeds length 12")},
      {"column id out of order", column_field(7, 4, std::uint32_t{0}), decode_retained,
       integrity("retained column descriptor is not canonical")},
      {"width 0 with no rows", column_field(10, 16, std::uint32_t{0}), decode_retained,
       integrity("retained column descriptor is not canonical")},
      {"value count off the shape", column_field(0, 32, std::uint64_t{3}), decode_retained,
       integrity("retained column shape does not match its value count")},
      {"shape overflowing", table_field(1, 8, std::uint64_t{1} << 63), decode_retained,
       artifact("retained column shape exceeds u64")},
      {"primitive 6 of a column whose name is missing too",
       [&](EagerMemberEdit& e) {
         // Column 11 gets an unknown primitive and also loses its name. The expected message shows
         // that the primitive is judged before the name is looked up.
         column_field(11, 12, std::uint8_t{6})(e);
         put_text_catalog(e, "retained/name-", missing_name);
       },
       decode_retained, compatibility("unknown retained primitive kind 6")},
      {"column name missing", [&](EagerMemberEdit& e) { put_text_catalog(e, "retained/name-", missing_name); },
       decode_retained, integrity("retained column name 18 is outside a catalog of length 18")},
      {"gap between two u32 columns", column_field(8, 24, std::uint64_t{5}), decode_retained,
       integrity("retained primitive ranges are not contiguous")},
      {"non-materialized range past its member",
       [](EagerMemberEdit& e) {
         // The member's bytes begin with its section header, which is skipped because set_records
         // takes bare records. Five of the six f64 values are kept, so sources.weights, at 4..6,
         // runs past the end. That column is not materialized, which shows that ranges are checked
         // even where no values are read.
         const std::string values = e.bytes("retained/values-f64-bits.bin").substr(kEagerSectionHeaderSize, 5 * 8);
         e.set_records("retained/values-f64-bits.bin", 8, values);
       },
       decode_retained, integrity("retained f64 bits range exceeds its primitive catalog")},
      // Unreachable trailing data.
      {"extra trailing name", [&](EagerMemberEdit& e) { put_text_catalog(e, "retained/name-", extra_name); },
       decode_retained, integrity("retained catalogs contain unreachable trailing data")},
      {"column row no table owns", table_field(6, 24, std::uint64_t{0}), decode_retained,
       integrity("retained catalogs contain unreachable trailing data")},
      {"trailing u8 value",
       [](EagerMemberEdit& e) { e.set_records("retained/values-u8.bin", 1, std::string("\x01\x02\x03\x04", 4)); },
       decode_retained, integrity("retained catalogs contain unreachable trailing data")},
  };

  // Opened once and used as the starting point of each edit.
  const KolvexContainer source = open();
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh edit per case keeps the damage of one case out of the next.
    EagerMemberEdit edit(source);
    c.patch(edit);
    // This stays outside outcome_of, so an error while writing or opening fails the test instead
    // of passing for the decoder's refusal.
    const KolvexContainer container = write_and_open(edit, dir_ / "edited.kolvex");
    EXPECT_EQ(outcome_of([&] { c.decode(container); }), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The checks over decoded catalogs.

struct CheckCase {
  // The counterpart of PatchCase for checks that work on values in memory, with all inputs bound
  // into the closure.
  std::string name;
  std::function<void()> check;
  Outcome expected;
};

// The trace names the failing case, and EXPECT lets the remaining cases run after a failure.
void run_check_cases(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(c.check), c.expected);
  }
}

TEST(EagerCatalogChecks, RangesCoverTheirValueCatalog) {
  using Ranges = std::vector<EagerRange>;
  // Copies the ranges and the length into the closure, since the check runs only once the whole
  // case list has been built.
  const auto cover = [](Ranges ranges, std::uint64_t length) {
    return [=] { check_catalog_ranges_cover("label", ranges, length); };
  };
  // In the overflow case the second range starts exactly where the first ends, so contiguity holds
  // and the end, 2^64, is what fails; the artifact error is expected although the catalog length
  // is 0. In the check_eager_range cases the arguments are length, start and count: 2 + (2^64 - 2)
  // wraps to 0, and 2 + 3 ends at 5 of 4. A text id equal to the catalog's length is already
  // outside it.
  run_check_cases({
      {"no ranges, no values", cover({}, 0), ok()},
      {"an empty range among others", cover({{0, 0}, {0, 2}, {2, 0}}, 2), ok()},
      {"no ranges over values", cover({}, 1), integrity("label ranges do not cover their value catalog")},
      {"not starting at 0", cover({{1, 1}}, 2), integrity("label ranges are not contiguous")},
      {"overlapping", cover({{0, 2}, {1, 1}}, 2), integrity("label ranges are not contiguous")},
      {"past the values", cover({{0, 3}}, 2), integrity("label ranges do not cover their value catalog")},
      {"end overflowing", cover({{0, UINT64_MAX}, {UINT64_MAX, 1}}, 0), artifact("label range exceeds u64")},
      {"range end overflowing", [] { check_eager_range(4, 2, UINT64_MAX - 1, "bitset words"); },
       artifact("bitset words range exceeds usize")},
      {"range past its catalog", [] { check_eager_range(4, 2, 3, "bitset words"); },
       integrity("bitset words range 2..5 exceeds length 4")},
      {"text id past its catalog",
       [] { catalog_text(std::vector<std::string>{"a", "b", "c"}, 3, "retained table name"); },
       integrity("retained table name 3 is outside a catalog of length 3")},
  });
}

TEST(EagerCatalogChecks, BitsetPopulationsCountTheirWords) {
  using Words = std::vector<std::uint64_t>;
  const auto bitsets = [](std::vector<EagerRange> ranges, Words populations, Words words) {
    return [=] { check_eager_bitset_catalog(ranges, populations, words); };
  };
  // 0x3 has two set bits and 0x1 has one, so a bitset over both words has population 3. The last
  // case has uncovered words as well as a missing population, and the expected message shows that
  // coverage is checked before the lengths are compared.
  run_check_cases({
      {"words 0x3, 0x1 with population 3", bitsets({{0, 2}}, {3}, {0x3, 0x1}), ok()},
      {"words 0x3, 0x1 with population 2", bitsets({{0, 2}}, {2}, {0x3, 0x1}),
       integrity("bitset 0 population 2 does not match its 3 set bits")},
      {"the second bitset one too high", bitsets({{0, 1}, {1, 1}}, {2, 2}, {0x3, 0x1}),
       integrity("bitset 1 population 2 does not match its 1 set bits")},
      {"three populations for two ranges", bitsets({{0, 1}, {1, 1}}, {2, 1, 0}, {0x3, 0x1}),
       integrity("bitset range and population catalogs have different lengths")},
      {"ranges short of the words, populations short too", bitsets({{0, 1}}, {}, {0x3, 0x1}),
       integrity("bitset ranges do not cover their value catalog")},
  });
}

TEST(EagerCatalogChecks, CoverageRunsBitsetsThenU32ThenI32) {
  // The initializers give ranges, then populations, then words. Each broken variant fails in its
  // own way: a population of 1 for two set bits, a range covering one of two values, and a first
  // range that starts at 1. The messages therefore tell which catalog was refused.
  const EagerBitsetCatalog bitsets{{{0, 1}}, {2}, {0x3}};
  const EagerBitsetCatalog bad_bitsets{{{0, 1}}, {1}, {0x3}};
  const EagerSequenceCatalog<std::uint32_t> u32{{{0, 2}}, {1, 2}};
  const EagerSequenceCatalog<std::uint32_t> bad_u32{{{0, 1}}, {1, 2}};
  const EagerSequenceCatalog<std::int32_t> i32{{{0, 1}, {1, 0}}, {-1}};
  const EagerSequenceCatalog<std::int32_t> bad_i32{{{1, 0}}, {-1}};
  // Each case repairs the catalog refused in the one before, so the next fault in the order comes
  // to light.
  run_check_cases({
      {"all well-formed", [&] { check_eager_catalog_coverage(bitsets, u32, i32); }, ok()},
      {"all three broken", [&] { check_eager_catalog_coverage(bad_bitsets, bad_u32, bad_i32); },
       integrity("bitset 0 population 1 does not match its 2 set bits")},
      {"both sequences broken", [&] { check_eager_catalog_coverage(bitsets, bad_u32, bad_i32); },
       integrity("u32 sequence ranges do not cover their value catalog")},
      {"i32 broken", [&] { check_eager_catalog_coverage(bitsets, u32, bad_i32); },
       integrity("i32 sequence ranges are not contiguous")},
  });
}

TEST(EagerCatalogChecks, TextCountsFollowTheMetadataInOrder) {
  EagerPlanMetadata metadata;
  metadata.string_count = 2;
  metadata.exact_ir_count = 3;
  metadata.semantic_limitation_count = 0;
  // Only the sizes matter here, so the vectors hold empty strings.
  const std::vector<std::string> one(1), two(2), three(3), four(4);
  // The counts are checked as strings, exact IR, then semantic limitations. Each case corrects the
  // first mismatch of the one before until none is left.
  run_check_cases({
      {"all three off", [&] { check_eager_text_catalog_counts(metadata, one, four, one); },
       integrity("string catalog count 1 does not match declared count 2")},
      {"exact IR and semantic limitations off", [&] { check_eager_text_catalog_counts(metadata, two, four, one); },
       integrity("exact IR catalog count 4 does not match declared count 3")},
      {"semantic limitations off", [&] { check_eager_text_catalog_counts(metadata, two, three, one); },
       integrity("semantic limitation catalog count 1 does not match declared count 0")},
      {"all as declared", [&] { check_eager_text_catalog_counts(metadata, two, three, {}); }, ok()},
  });
}

// ---------------------------------------------------------------------------------------------
// Retained values and the materialization rule.

TEST(EagerRetainedColumnValues, MaterializedColumnsAreTheOnesTheRuntimeReads) {
  struct Row {
    std::string_view table;
    std::string_view column;
    bool materialized;
  };
  // The near misses mark the edges of the rule. "lc_replay_" has to begin the table name,
  // underscore included, but nothing needs to follow it. Other entries depend on table and column
  // together: "pdg" counts in model_parameters but not in currents. Names are compared whole and
  // with case, so "Metadata" and "helicity_ancestry_bitset" do not match.
  const std::vector<Row> rows = {
      {"lc_replay_members", "anything", true},
      {"lc_replay_", "x", true},
      {"color_replay_routes", "route", true},
      {"lc_replay", "x", false},
      {"xlc_replay_members", "x", false},
      {"coherent_groups", "color_sector_id", true},
      {"coherent_groups", "group_id", false},
      {"metadata", "normalization_ir_id", true},
      {"Metadata", "normalization_ir_id", false},
      {"currents", "normalization_ir_id", false},
      {"model_parameters", "pdg", true},
      {"currents", "pdg", false},
      {"currents", "chirality", true},
      {"currents", "particle_id", true},
      {"currents", "source_helicity", true},
      {"currents", "source_leg_label", true},
      {"currents", "spin_state_sequence_id", true},
      {"currents", "helicity_ancestry_bitset_id", true},
      {"currents", "helicity_ancestry_bitset", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_materialized_retained_column(row.table, row.column), row.materialized)
        << row.table << "." << row.column;
  }
}

// A value member as the section reader hands it out; `record_count` may claim more values than
// `payload` holds, which only a damaged header could do.
EagerSectionView retained_member(std::uint64_t record_count, std::uint32_t record_size, ByteSpan payload) {
  // The payload size is taken from the actual bytes while the record count is the caller's claim,
  // so the two can disagree.
  return {record_count, payload.size(), record_size, EagerSectionKind::Metadata, payload};
}

EagerRetainedColumn retained_column(std::uint8_t primitive, std::uint64_t start, std::uint64_t count) {
  // Width 1 makes the value count equal the row count. Only the fields that describe the values
  // are set, and the refusals expected below name the primitive and not the column.
  EagerRetainedColumn column;
  column.element_type = primitive;
  column.elements_per_row = 1;
  column.value_start = start;
  column.value_count = count;
  return column;
}

TEST(EagerRetainedColumnValues, ValuesComeFromTheirPrimitivesMember) {
  const std::string u8_bytes = "\x07\x08\x09";
  std::string f64_bytes(16, '\0');
  // The values are stored as integer bit patterns, so the NaN is never handled as a double on its
  // way into the payload.
  store_le(reinterpret_cast<std::uint8_t*>(f64_bytes.data()), std::bit_cast<std::uint64_t>(1.5));
  store_le(reinterpret_cast<std::uint8_t*>(f64_bytes.data()) + 8, kNanBits);
  EagerRetainedValueMembers members;
  // Members are indexed by primitive code minus one: u8 is code 1 and sits at 0, f64 is code 5 and
  // sits at 4.
  members[0] = retained_member(3, 1, as_bytes(u8_bytes));
  members[4] = retained_member(2, 8, as_bytes(f64_bytes));

  // Start 1 and count 2 skip the 7 and give 8 and 9.
  EXPECT_EQ(decode_retained_column_values(members, retained_column(1, 1, 2), true),
            EagerRetainedValues(std::vector<std::uint8_t>{8, 9}));
  // The same range without materialization yields its count alone.
  EXPECT_EQ(decode_retained_column_values(members, retained_column(1, 1, 2), false),
            EagerRetainedValues(EagerRetainedNotMaterialized{2}));
  const EagerRetainedValues f64 = decode_retained_column_values(members, retained_column(5, 0, 2), true);
  // Must hold before std::get<4>, which throws when another alternative is active.
  ASSERT_EQ(f64.index(), 4u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<4>(f64).at(0)), std::bit_cast<std::uint64_t>(1.5));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<4>(f64).at(1)), kNanBits);
}

TEST(EagerRetainedColumnValues, RangesOutsideTheirMemberAreRefused) {
  const std::string payload(32, '\0');  // four u64 values
  EagerRetainedValueMembers members;
  members[2] = retained_member(4, 8, as_bytes(payload));
  EagerRetainedValueMembers overclaimed;
  // A claim of 2^62 records lets large ranges pass the check against the record count, so the byte
  // arithmetic behind it is reached.
  overclaimed[2] = retained_member(std::uint64_t{1} << 62, 8, as_bytes(payload));
  // The members are captured by copy; their payload views point into the string above, which lives
  // until the cases have run.
  const auto values = [](const EagerRetainedValueMembers& m, EagerRetainedColumn column, bool materialized) {
    return [=] { decode_retained_column_values(m, column, materialized); };
  };
  // Unknown primitives and bad ranges are refused even with materialization off. The byte cases
  // turn it on, at 8 bytes per value: start 2^61 gives offset 2^64, and count 2^61 gives as many
  // bytes. Start and count of 2^60 are 2^63 bytes each, which fit alone but not added. Start 3
  // with count 2 covers bytes 24 to 40 of a 32-byte payload.
  run_check_cases({
      {"primitive 0", values(members, retained_column(0, 0, 1), false),
       compatibility("unknown retained primitive kind 0")},
      {"range end overflowing", values(members, retained_column(3, UINT64_MAX, 1), false),
       artifact("retained u64 range exceeds u64")},
      {"not materialized, past the member", values(members, retained_column(3, 2, 3), false),
       integrity("retained u64 range exceeds its primitive catalog")},
      {"byte offset overflowing", values(overclaimed, retained_column(3, std::uint64_t{1} << 61, 1), true),
       artifact("retained u64 byte offset exceeds usize")},
      {"byte count overflowing", values(overclaimed, retained_column(3, 0, std::uint64_t{1} << 61), true),
       artifact("retained u64 byte count exceeds usize")},
      {"byte end overflowing",
       values(overclaimed, retained_column(3, std::uint64_t{1} << 60, std::uint64_t{1} << 60), true),
       artifact("retained u64 byte range exceeds usize")},
      {"bytes past the payload", values(overclaimed, retained_column(3, 3, 2), true),
       integrity("retained u64 byte range exceeds its primitive payload")},
  });
}

}  // namespace
}  // namespace catalog_decoders_test
}  // namespace trindle::test
