// The members that declare the plan's sizes ("metadata/core.bin", "inspection/summary.bin"), the
// identity catalog, and the agreement of the decoded tables with both members and the execution
// manifest.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "engine/eager/decode/metadata_decoders.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_manifest_writer.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace metadata_decoders_test {

// The tests publish a reference plan, change single fields or records of its members, and check
// what the metadata decoders return or refuse. Decoding is tested first, with the layout of the
// two declaring members fixed by byte offsets; the identity catalog is then compared with a
// hand-filled manifest. Last, the decoded counts are held against the plan's row counts and the
// manifest. Many cases carry two faults at once, so that the expected message also fixes which
// check comes first.
constexpr std::string_view kCore = "metadata/core.bin";
constexpr std::string_view kSummary = "inspection/summary.bin";
// The 224 bytes are version and schema with two reserved bytes (0 to 7), seven u32 mapping entries
// (8 to 35), the entry count (36 to 39), twenty-one u64 counts (40 to 207) and sixteen trailing
// reserved bytes.
constexpr std::uint32_t kCoreWidth = 224;
// Twenty u64 counts without any padding: 20 * 8 = 160.
constexpr std::uint32_t kSummaryWidth = 160;

// The reference plan published as a container, its execution manifest, and containers made of
// its members with one change.
class EagerDeclaringMembers : public ::testing::Test {
 protected:
  // The manifest is made from the same plan and publication as the container, so the three agree
  // until a test changes one of them.
  EagerDeclaringMembers()
      : fixture_(reference_eager_plan()),
        published_(publish_eager_runtime_container(fixture_.plan, dir_ / "eager-runtime.kolvex")),
        manifest_(eager_execution_manifest(EagerLoweringOutcome{fixture_.plan, {}, published_}, std::string(64, '0'),
                                           fixture_.plan.attachments.size(),
                                           {fixture_.plan.process_key, "a b > c d", "lc", {1, 2, 3, 4}})) {}

  const EagerPlanV3& plan() const { return fixture_.plan; }

  // Opens the file anew on every call, under the hash recorded at publication, so a caller gets a
  // container untouched by earlier edits.
  KolvexContainer published() const {
    return open_kolvex_container(open_read(dir_ / "eager-runtime.kolvex"), dir_ / "eager-runtime.kolvex",
                                 published_.file_sha256);
  }

  // Starts from the published members, applies the change and writes the result as a file of its
  // own. Changes therefore never add up between calls, and the counter gives every container of a
  // test a different name.
  KolvexContainer edited(const std::function<void(EagerMemberEdit&)>& change) {
    EagerMemberEdit edit(published());
    change(edit);
    return write_and_open(edit, dir_ / fmt::format("edited-{}.kolvex", ++edits_));
  }

  // The declaration order matters, because members are initialised in it: publishing needs the
  // directory and the plan, and the manifest needs the plan and the publication. Moving one of
  // these above what it uses would read an unconstructed member.
  TempDir dir_;
  EagerPlanFixture fixture_;
  PublishedEagerContainer published_;
  EagerV3ExecutionManifest manifest_;
  int edits_ = 0;
};

// The records of a member after its section header.
std::string records_of(EagerMemberEdit& edit, std::string_view path) { return edit.bytes(path).substr(kEagerSectionHeaderSize); }

TEST_F(EagerDeclaringMembers, DecodesWhatThePublicationDeclares) {
  const KolvexContainer container = published();
  const EagerMetadataCore metadata = decode_eager_metadata_core(container);
  EXPECT_EQ(metadata.current_count, plan().currents.size());
  EXPECT_EQ(metadata.exact_factor_count, plan().exact_factors.size());
  EXPECT_EQ(metadata.string_count, plan().strings.size());
  // The metadata stores the range as two separate counts, start and length, which are put together
  // here to compare with the plan's range.
  EXPECT_EQ((EagerRange{metadata.color_contraction_entry_start, metadata.color_contraction_entry_count}),
            plan().color_contraction_entries);
  EXPECT_EQ(eager_inspection_fields(decode_eager_inspection_counts(container)), eager_inspection_row_counts(plan()));
}

// Consecutive numbers go into the stored fields, so two fields read in the wrong order, or one
// read from a neighbouring offset, show up as a wrong value. The decoders return the numbers as
// stored; holding them to the tables is left to `check_eager_declared_counts`.
TEST_F(EagerDeclaringMembers, ReadsTheCountsInStoredOrder) {
  const KolvexContainer container = edited([](EagerMemberEdit& edit) {
    // The first count starts at byte 40 and the last, k = 20, at 40 + 160 = 200, so the counts end
    // at byte 208, where the trailing reserved bytes begin.
    for (std::uint64_t k = 0; k < 21; ++k) edit.put_field<std::uint64_t>(kCore, kCoreWidth, 0, 40 + 8 * k, 1000 + k);
    // The last field, i = 19, starts at 152 and fills the record to its end at 160.
    for (std::uint64_t i = 0; i < 20; ++i) edit.put_field<std::uint64_t>(kSummary, kSummaryWidth, 0, 8 * i, 100 + i);
  });
  const EagerMetadataCore expected{
      .retained_column_count = 1000,
      .current_component_count = 1001,
      .value_component_count = 1002,
      .momentum_component_count = 1003,
      .color_contraction_entry_start = 1004,
      .color_contraction_entry_count = 1005,
      .string_count = 1006,
      .exact_ir_count = 1007,
      .semantic_limitation_count = 1008,
      .retained_table_count = 1009,
      .current_count = 1010,
      .value_count = 1011,
      .momentum_count = 1012,
      .source_count = 1013,
      .stage_count = 1014,
      .invocation_count = 1015,
      .closure_count = 1016,
      .direct_coefficient_count = 1017,
      .helicity_selector_count = 1018,
      .color_selector_count = 1019,
      .exact_factor_count = 1020,
  };
  EXPECT_EQ(decode_eager_metadata_core(container), expected);
  const EagerInspectionCounts counts = decode_eager_inspection_counts(container);
  EXPECT_EQ(eager_inspection_fields(counts),
            (EagerInspectionRowCounts{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115,
                                      116, 117, 118, 119}));
  // The named members are checked as well as the array, since the array alone would not show a
  // name tied to the wrong position: field 12 holds 100 + 12.
  EXPECT_EQ(counts.selector_domain_count, 112u);
  EXPECT_EQ(counts.retained_table_count, 119u);
}

// One change to the published members and the outcome that decoding the changed container must
// have; the name labels a failed expectation.
struct MemberCase {
  std::string name;
  std::function<void(EagerMemberEdit&)> change;
  Outcome expected;
};

// The type given as `Value` sets how many bytes are written, so callers spell it out:
// `core_field<std::uint8_t>(7, 1)` touches byte 7 alone, whereas a wider type would run into the
// mapping entries.
template <typename Value>
std::function<void(EagerMemberEdit&)> core_field(std::uint64_t offset, Value value) {
  return [=](EagerMemberEdit& edit) { edit.put_field<Value>(kCore, kCoreWidth, 0, offset, value); };
}

// Puts two faults into one container. The changes are captured by value, so the returned function
// can outlive the arguments it was built from.
std::function<void(EagerMemberEdit&)> both(std::function<void(EagerMemberEdit&)> first,
                                           std::function<void(EagerMemberEdit&)> second) {
  return [=](EagerMemberEdit& edit) {
    first(edit);
    second(edit);
  };
}

// Covers the record from its first byte to its last. Byte 207 is the top byte of the last count
// and may hold anything, while byte 208 is already reserved and must be zero. The record-width
// case stores the same 224 bytes as two rows of 112, and the expected shape error shows that the
// shape is checked before the rows are counted.
TEST_F(EagerDeclaringMembers, RefusesACorruptMetadataRecord) {
  const Outcome not_canonical = integrity("eager metadata identity catalog mapping is not canonical");
  const Outcome schema = compatibility("unsupported eager plan-v3 serialization schema");
  const Outcome reserved = integrity("metadata reserved bytes must be zero");
  const Outcome trailing = integrity("metadata trailing reserved bytes must be zero");
  const std::vector<MemberCase> cases = {
      {"last count byte", core_field<std::uint8_t>(207, 1), ok()},
      // Two records of an unsupported version: the row count is refused first.
      {"two rows",
       [](EagerMemberEdit& edit) {
         // The version is changed before the record is copied, so both rows carry the unsupported
         // version 2.
         edit.put_field<std::uint32_t>(kCore, kCoreWidth, 0, 0, 2);
         const std::string record = records_of(edit, kCore);
         edit.set_records(kCore, kCoreWidth, record + record);
       },
       integrity("eager metadata has 2 records, expected 1")},
      {"no row", [](EagerMemberEdit& edit) { edit.set_records(kCore, kCoreWidth, ""); },
       integrity("eager metadata has 0 records, expected 1")},
      {"version 2", core_field<std::uint32_t>(0, 2), schema},
      {"schema 2", core_field<std::uint16_t>(4, 2), schema},
      {"byte 6", core_field<std::uint8_t>(6, 1), reserved},
      {"byte 7", core_field<std::uint8_t>(7, 0x80), reserved},
      {"entries 5 and 6 swapped", both(core_field<std::uint32_t>(28, 6), core_field<std::uint32_t>(32, 5)),
       not_canonical},
      {"entry 0 at position 7", core_field<std::uint32_t>(8, 7), not_canonical},
      {"entry count 8", core_field<std::uint32_t>(36, 8), not_canonical},
      {"byte 208", core_field<std::uint8_t>(208, 1), trailing},
      {"byte 215", core_field<std::uint8_t>(215, 1), trailing},
      {"byte 223", core_field<std::uint8_t>(223, 1), trailing},
      // The order of the checks.
      {"schema before reserved bytes", both(core_field<std::uint16_t>(4, 2), core_field<std::uint8_t>(7, 1)), schema},
      {"reserved bytes before the mapping", both(core_field<std::uint8_t>(7, 1), core_field<std::uint32_t>(36, 8)),
       reserved},
      {"mapping before trailing bytes", both(core_field<std::uint32_t>(36, 8), core_field<std::uint8_t>(215, 1)),
       not_canonical},
      {"section kind", [](EagerMemberEdit& edit) { edit.set_section_kind(kCore, EagerSectionKind::InspectionSummary); },
       compatibility(
           "eager KOLVEX member metadata/core.bin has shape (InspectionSummary, 224), expected (Metadata, 224)")},
      {"record width",
       [](EagerMemberEdit& edit) { edit.set_records(kCore, 112, records_of(edit, kCore)); },
       compatibility("eager KOLVEX member metadata/core.bin has shape (Metadata, 112), expected (Metadata, 224)")},
  };
  for (const MemberCase& c : cases) {
    const KolvexContainer container = edited(c.change);
    // Comparing the whole outcome keeps apart a schema or shape this reader does not support,
    // which is a compatibility error, and damaged content, which is an integrity error.
    EXPECT_EQ(outcome_of([&] { decode_eager_metadata_core(container); }), c.expected) << c.name;
  }
}

// The summary record is made of counts alone, with no version or reserved bytes to refuse, so only
// its shape and its number of rows are at stake here.
TEST_F(EagerDeclaringMembers, RefusesAnInspectionSummaryOfOtherThanOneRow) {
  const std::vector<MemberCase> cases = {
      {"two rows",
       [](EagerMemberEdit& edit) {
         // The section header is left out of the copy; doubling the member with its header would
         // put header bytes between the two records.
         const std::string record = records_of(edit, kSummary);
         edit.set_records(kSummary, kSummaryWidth, record + record);
       },
       integrity("eager inspection summary has 2 records, expected 1")},
      {"no row", [](EagerMemberEdit& edit) { edit.set_records(kSummary, kSummaryWidth, ""); },
       integrity("eager inspection summary has 0 records, expected 1")},
      {"section kind", [](EagerMemberEdit& edit) { edit.set_section_kind(kSummary, EagerSectionKind::Metadata); },
       compatibility(
           "eager KOLVEX member inspection/summary.bin has shape (Metadata, 160), expected (InspectionSummary, 160)")},
  };
  for (const MemberCase& c : cases) {
    const KolvexContainer container = edited(c.change);
    EXPECT_EQ(outcome_of([&] { decode_eager_inspection_counts(container); }), c.expected) << c.name;
  }
}

// Position decides which text is expected. Entries 0 to 4 are fixed constants, entry 5 is the
// manifest's key and entry 6 its model name, so only those two fields of the manifest need to be
// filled in.
TEST(EagerIdentityCatalog, MustBeTheSevenContractTexts) {
  EagerV3ExecutionManifest manifest;
  manifest.key = "ee_mumu";
  manifest.plan.inspection_summary.model_name = "qed";
  const std::vector<std::string> canonical = {
      kEagerLoweringInputAbi,     kEagerPlanAbi, kEagerRuntimeLayoutAbi, kEagerRuntimeLayoutRoute,
      kEagerRuntimeContainerKind, "ee_mumu",     "qed"};
  // Copies the canonical list and replaces one entry, leaving the list itself intact for the cases
  // that follow.
  const auto with = [&](std::size_t entry, std::string text) {
    std::vector<std::string> identity = canonical;
    identity[entry] = std::move(text);
    return identity;
  };
  const Outcome seven = integrity("eager identity catalog must contain exactly seven entries");
  const auto entry = [](int n) {
    return integrity(fmt::format("eager identity entry {} does not match its manifest contract", n));
  };
  struct Case {
    std::string name;
    std::vector<std::string> identity;
    Outcome expected;
  };
  // Too short and wrong in entry 0 as well: the expected message is the one about seven entries,
  // so the size is checked before any text.
  std::vector<std::string> six_with_wrong_first = with(0, "velmorra-eager-lowering-input-v2");
  six_with_wrong_first.pop_back();
  std::vector<std::string> eight = canonical;
  // The first seven entries are all correct, so a check that stopped after the seventh would miss
  // the extra one.
  eight.push_back("qed");
  // Entries 2 and 4 are both wrong, and the lower one must be reported.
  std::vector<std::string> two_wrong = with(2, "velmorra-eager-runtime-layout-v2");
  two_wrong[4] = "";
  // The near misses ask for exact equality: a change of case, a trailing space and a trailing NUL
  // are all refused. The NUL case would pass if the texts were compared as C strings, which end at
  // the first NUL.
  const std::vector<Case> cases = {
      {"canonical", canonical, ok()},
      {"key differing in case", with(5, "EE_mumu"), entry(5)},
      {"model name", with(6, "qed "), entry(6)},
      {"plan ABI prefix", with(1, "velmorra-eager-plan-v"), entry(1)},
      {"route with a trailing NUL", with(3, std::string(kEagerRuntimeLayoutRoute) + '\0'), entry(3)},
      {"first difference", two_wrong, entry(2)},
      {"six entries", six_with_wrong_first, seven},
      {"eight entries", eight, seven},
      {"none", {}, seven},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_eager_identity_catalog(c.identity, manifest); }), c.expected) << c.name;
  }
}

// What `check_eager_declared_counts` compares, each to be changed by a case.
struct DeclaredCounts {
  // The four parts are held by value, so a case can alter its own copy without touching the shared
  // starting point.
  EagerV3ExecutionManifest manifest;
  EagerMetadataCore metadata;
  EagerInspectionCounts inspection;
  EagerInspectionRowCounts rows;
};

// The row counts are compared with the inspection counts and with the metadata, and the manifest
// with the fields it also states. A case that must reach a later comparison changes the earlier
// sides alike, so that they still agree.
TEST_F(EagerDeclaringMembers, HoldsTheTablesToEveryDeclaredCount) {
  const KolvexContainer container = published();
  // All four parts come from the one reference plan, which the first case confirms by expecting no
  // error before anything is changed.
  const DeclaredCounts agreed{manifest_, decode_eager_metadata_core(container),
                              decode_eager_inspection_counts(container), eager_inspection_row_counts(plan())};
  const std::uint64_t attachments = plan().attachments.size();
  const std::uint64_t currents = plan().currents.size();
  const std::uint64_t memberships = plan().selector_memberships.size();
  const std::uint64_t factors = plan().exact_factors.size();
  const std::uint64_t retained = plan().retained.tables.size();
  // The message names the table's own row count first and the declared one second; the
  // declared-memberships case raises the second and leaves the first.
  const auto inspection_field = [](int field, std::uint64_t rows, std::uint64_t declared) {
    return integrity(
        fmt::format("inspection field {} count {} does not match declared count {}", field, rows, declared));
  };
  // Unlike the message above, this one gives only the field's index, with no numbers.
  const auto manifest_field = [](int field) {
    return integrity(fmt::format("execution-manifest inspection count disagrees with KOLVEX field {}", field));
  };
  const Outcome components = integrity("execution-manifest component counts disagree with KOLVEX metadata");
  struct Case {
    std::string name;
    std::function<void(DeclaredCounts&)> change;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"agreed", [](DeclaredCounts&) {}, ok()},
      // One attachment row too many: the metadata group, whose currents disagree too, is never reached.
      {"attachments",
       [](DeclaredCounts& d) {
         d.rows[8] += 1;
         d.metadata.current_count += 1;
       },
       inspection_field(8, attachments + 1, attachments)},
      {"currents", [](DeclaredCounts& d) { d.rows[0] += 1; }, inspection_field(0, currents + 1, currents)},
      {"declared memberships", [](DeclaredCounts& d) { d.inspection.selector_membership_count += 1; },
       inspection_field(13, memberships, memberships + 1)},
      {"retained tables", [](DeclaredCounts& d) { d.rows[19] += 1; }, inspection_field(19, retained + 1, retained)},
      {"metadata currents then exact factors",
       [](DeclaredCounts& d) {
         // The exact factors are changed first, yet the currents are expected in the message: the
         // order of the checks decides, not that of the changes.
         d.metadata.exact_factor_count += 1;
         d.metadata.current_count += 1;
       },
       integrity(fmt::format("metadata currents count {} does not match declared count {}", currents, currents + 1))},
      {"metadata exact factors", [](DeclaredCounts& d) { d.metadata.exact_factor_count -= 1; },
       integrity(
           fmt::format("metadata exact factors count {} does not match declared count {}", factors, factors - 1))},
      {"metadata color selectors", [](DeclaredCounts& d) { d.metadata.color_selector_count += 1; },
       integrity(fmt::format("metadata color selectors count {} does not match declared count {}",
                             plan().color_selectors.size(), plan().color_selectors.size() + 1))},
      {"manifest selector domains",
       [](DeclaredCounts& d) { d.manifest.plan.inspection_summary.selector_domain_count += 1; }, manifest_field(12)},
      {"manifest reduction groups",
       [](DeclaredCounts& d) { d.manifest.plan.inspection_summary.reduction_group_count += 1; }, manifest_field(16)},
      {"manifest retained tables",
       [](DeclaredCounts& d) { d.manifest.plan.inspection_summary.retained_table_count += 1; }, manifest_field(19)},
      // Tables and inspection agree, the manifest has the old count.
      {"manifest attachments",
       [](DeclaredCounts& d) {
         // Raising only the rows would already fail against the inspection count, as in the
         // attachments case above, and the manifest would never be compared.
         d.rows[8] += 1;
         d.inspection.attachment_count += 1;
       },
       manifest_field(8)},
      // The manifest states no count for direct coefficients.
      {"direct coefficients",
       [](DeclaredCounts& d) {
         // The rows, the inspection counts and the metadata all hold this count, so the three rise
         // together; with the manifest silent about it, the outcome is still ok.
         d.rows[11] += 1;
         d.inspection.direct_coefficient_count += 1;
         d.metadata.direct_coefficient_count += 1;
       },
       ok()},
      {"manifest current components",
       [](DeclaredCounts& d) { d.manifest.plan.inspection_summary.current_component_count += 1; }, components},
      {"metadata momentum components", [](DeclaredCounts& d) { d.metadata.momentum_component_count += 1; },
       components},
      {"table counts before components",
       [](DeclaredCounts& d) {
         // Either change alone would be refused. The expected error is the one for field 6, the
         // couplings, so the manifest's table counts are compared before its component counts.
         d.manifest.plan.inspection_summary.value_component_count += 1;
         d.manifest.plan.inspection_summary.coupling_count += 1;
       },
       manifest_field(6)},
  };
  for (const Case& c : cases) {
    // A fresh copy for every case, so that one case's change cannot decide the outcome of the
    // next.
    DeclaredCounts d = agreed;
    c.change(d);
    EXPECT_EQ(outcome_of([&] { check_eager_declared_counts(d.manifest, d.metadata, d.inspection, d.rows); }),
              c.expected)
        << c.name;
  }
}

}  // namespace metadata_decoders_test
}  // namespace trindle::test
