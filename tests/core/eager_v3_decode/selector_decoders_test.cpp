// The selector and reduction members of a published eager container read back: the rows as they
// were written, each decoder's row refusals, and the reduction catalog's cross-check over the
// decoded rows, each fault patched into the stored members.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "engine/eager/decode/selector_decoders.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

// The paths are string literals, so a patch lambda can keep the bare pointer: a literal lives
// until the program ends. The expected refusals spell the same paths out, so a renamed member has
// to change in both places.
constexpr const char* kSelectorDomains = "selectors/domains.bin";
constexpr const char* kSelectorHelicities = "selectors/helicities.bin";
constexpr const char* kSelectorColors = "selectors/colors.bin";
constexpr const char* kReductionGroups = "reductions/groups.bin";
constexpr const char* kReductionEntries = "reductions/entries.bin";
// This member and the next hold no selector rows. They declare the numbers the reduction check is
// held against, the contraction run and the exact-factor count, and both are patched in row 0.
constexpr const char* kSelectorMetadata = "metadata/core.bin";
constexpr const char* kSelectorInspection = "inspection/summary.bin";
// As the start of a run this value leaves no room for an end: with a count of 1 the sum would wrap
// to 0. The cases use it to reach the overflow refusal, which is a different error from a run that
// merely ends past the entries.
constexpr std::uint64_t kU64Max = UINT64_MAX;

using SelectorPatch = std::function<void(EagerMemberEdit&)>;

// Writes `value` at byte `offset` of row `row` of the member at `path` (`size`-byte records).
template <typename Value>
SelectorPatch selector_put(const char* path, std::uint32_t size, std::uint64_t row, std::uint64_t offset,
                           Value value) {
  // The patch runs after this function has returned, so it captures its arguments by copy. The
  // type of `value` selects the `put_field` instantiation, so callers must pass the field's exact
  // integer type: a plain `0` would be an int, not the eight-byte word of a range start.
  return [=](EagerMemberEdit& e) { e.put_field(path, size, row, offset, value); };
}
// Writes a four-byte word of a 24-byte helicity row. The cases use offset 0 for the ID, 4 for the
// values sequence, 8 for the representative sequence and 12 for the coefficient factor.
SelectorPatch helicity_put(std::uint64_t row, std::uint64_t offset, std::uint32_t value) {
  return selector_put(kSelectorHelicities, 24, row, offset, value);
}
// The single bytes of a helicity row start at 16: the computed flag there, the structural-zero
// flag at 17, then padding up to byte 23. Writing one byte keeps the neighbouring flag and padding
// as published, so a case has just the fault it names.
SelectorPatch helicity_byte(std::uint64_t row, std::uint64_t offset, std::uint8_t value) {
  return selector_put(kSelectorHelicities, 24, row, offset, value);
}
// Colour rows have the same width and the same four leading words as helicity rows, with the word
// sequence at offset 4.
SelectorPatch color_put(std::uint64_t row, std::uint64_t offset, std::uint32_t value) {
  return selector_put(kSelectorColors, 24, row, offset, value);
}
// A colour row has one flag, at byte 16, so its padding already begins at byte 17, where a
// helicity row keeps its second flag.
SelectorPatch color_byte(std::uint64_t row, std::uint64_t offset, std::uint8_t value) {
  return selector_put(kSelectorColors, 24, row, offset, value);
}
// Offset 0 of a 48-byte group row is the coherent-group ID; offsets 40 and 44 are the helicity
// weight and the all-sector weight, which index the exact factors.
SelectorPatch group_u32(std::uint64_t row, std::uint64_t offset, std::uint32_t value) {
  return selector_put(kReductionGroups, 48, row, offset, value);
}
// The eight-byte words are the two runs of a group: amplitude start and count at 8 and 16,
// selector start and count at 24 and 32. Bytes 4 to 7 before them are padding.
SelectorPatch group_u64(std::uint64_t row, std::uint64_t offset, std::uint64_t value) {
  return selector_put(kReductionGroups, 48, row, offset, value);
}
SelectorPatch group_byte(std::uint64_t row, std::uint64_t offset, std::uint8_t value) {
  return selector_put(kReductionGroups, 48, row, offset, value);
}
// The words of an entry are the owner group at offset 4 and four payload words at 8, 12, 16 and
// 20. What a payload word refers to depends on the kind: offset 8 is an amplitude index, a
// helicity selector or the left group of a contraction.
SelectorPatch entry_put(std::uint64_t row, std::uint64_t offset, std::uint32_t value) {
  return selector_put(kReductionEntries, 24, row, offset, value);
}
// Reaches the kind at byte 0 and the padding in bytes 1 to 3, which a four-byte write could not
// change separately.
SelectorPatch entry_byte(std::uint64_t row, std::uint64_t offset, std::uint8_t value) {
  return selector_put(kReductionEntries, 24, row, offset, value);
}
// The colour-contraction run that "metadata/core.bin" declares.
SelectorPatch contraction_run(std::uint64_t start, std::uint64_t count) {
  return [=](EagerMemberEdit& e) {
    // The start and the count are neighbouring eight-byte words of the 224-byte record, at 72 and
    // 80. Both are always written, so a case has to restate the one it does not mean to change.
    e.put_field(kSelectorMetadata, 224, 0, 72, start);
    e.put_field(kSelectorMetadata, 224, 0, 80, count);
  };
}
// The exact-factor count that "inspection/summary.bin" declares.
SelectorPatch factor_count(std::uint64_t count) { return selector_put(kSelectorInspection, 160, 0, 144, count); }
// Changes the stored kind and leaves the record width alone, which is why the expected messages
// still show the member's own width beside the wrong kind.
SelectorPatch section_kind(const char* path, EagerSectionKind kind) {
  return [=](EagerMemberEdit& e) { e.set_section_kind(path, kind); };
}
// Applies the patches in the order given, so a `keep_records` must come before writes to the rows
// it keeps. An empty list yields an untouched copy, which the "reference" cases use to show that
// rewriting the container causes no refusal by itself.
SelectorPatch selector_patches(std::vector<SelectorPatch> patches) {
  return [=](EagerMemberEdit& e) {
    for (const SelectorPatch& patch : patches) patch(e);
  };
}
// The first `count` records of the member at `path` kept, the rest dropped.
SelectorPatch keep_records(const char* path, std::uint32_t size, std::uint64_t count) {
  return [=](EagerMemberEdit& e) {
    // The stored bytes begin with the section header, so the records are cut out after it. With
    // 24-byte rows and a count of 4 this takes 96 bytes; a count of 0 gives an empty string.
    // `substr` stops at the end of the data, so a count that is too large keeps all rows.
    const std::string kept = e.bytes(path).substr(kEagerSectionHeaderSize, count * size);
    e.set_records(path, size, kept);
  };
}

// Turns a catalog of ranges over one shared value array into a map from sequence ID to its values.
// The ID is the position of the range: ranges {0, 2} and {2, 1} over the values 5, 6, 7 give 0 ->
// {5, 6} and 1 -> {7}. An ID past the last range has no key, which is how a reference to it shows
// up as absent.
template <typename Value>
std::map<std::uint32_t, std::vector<Value>> sequence_projection(const EagerSequenceCatalog<Value>& catalog) {
  std::map<std::uint32_t, std::vector<Value>> projection;
  for (std::uint32_t id = 0; id < catalog.ranges.size(); ++id) {
    // No bounds are checked here, so the ranges must lie within `values`. That suits the reference
    // plan; a projection of patched data would need a check first.
    const auto first = catalog.values.begin() + static_cast<std::ptrdiff_t>(catalog.ranges[id].start);
    projection.emplace(id, std::vector<Value>(first, first + static_cast<std::ptrdiff_t>(catalog.ranges[id].count)));
  }
  return projection;
}

// What a case reads from the patched container.
enum class SelectorRead { Domains, Helicities, Colors, Groups, Entries, ReductionCatalog, AmplitudeIndices };

// One fault and the outcome it must give. `read` decides how far the container is taken, since a
// fault that a row decoder accepts may be refused only by the cross-check.
struct SelectorCase {
  const char* name;
  SelectorPatch patch;
  SelectorRead read;
  Outcome expected;
};

// The reference plan published as an eager runtime container.
class EagerSelectorDecode : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test publishes its own container into
  // its own directory. `plan_` is kept because it is also the expected value of the decoded
  // tables.
  void SetUp() override {
    plan_ = reference_eager_plan().plan;
    publish_eager_runtime_container(plan_, dir_ / "eager-runtime.kolvex");
  }

  // Opens the file anew on each call. The digest is computed from the same file, so it matches by
  // construction and the tests exercise the members, not the container's hash.
  KolvexContainer published() const {
    const std::filesystem::path path = dir_ / "eager-runtime.kolvex";
    return open_kolvex_container(open_read(path), path, sha256(read_file(path)));
  }

  // Starts from the published file each time, so patches of earlier cases do not add up. The
  // counter gives every patched container its own file, which lets a test hold several at once, as
  // the empty and gapped containers are.
  KolvexContainer patched(const SelectorPatch& patch) {
    EagerMemberEdit edit(published());
    patch(edit);
    return write_and_open(edit, dir_ / ("patched-" + std::to_string(++patches_) + ".kolvex"));
  }

  // The selector and reduction tables read the way a load of the reduction groups alone reads
  // them, checked against the declared contraction run and factor count and the plan's sequences.
  void check_reduction_catalog(const KolvexContainer& container) const {
    // The contraction run comes from the container's own metadata, not from `plan_`, so that
    // `contraction_run` patches reach the check. The same holds for the factor count below.
    const EagerPlanMetadata metadata = decode_eager_plan_metadata(
        eager_container_section(container, kSelectorMetadata, EagerSectionKind::Metadata, 224));
    const EagerInspectionCounts counts = decode_eager_inspection_counts(
        eager_container_section(container, kSelectorInspection, EagerSectionKind::InspectionSummary, 160));
    // All four tables are decoded before the cross-check starts. A malformed row therefore ends
    // the read with its decoder's error, and the catalog cases must use patches that every row
    // decoder accepts.
    const auto helicities = decode_eager_helicity_selectors(container);
    const auto colors = decode_eager_color_selectors(container);
    const auto groups = decode_eager_reduction_groups(container);
    const auto entries = decode_eager_reduction_entries(container);
    // The sequences are projected from `plan_`, so they stay those of the reference whatever the
    // patch did. An absent sequence is produced by changing the reference in a selector row, not
    // by removing the sequence.
    check_eager_reduction_catalog(metadata.color_contraction_entry_start, metadata.color_contraction_entry_count,
                                  counts.exact_factor_count, helicities, colors, groups, entries,
                                  sequence_projection(plan_.i32_sequences), sequence_projection(plan_.u32_sequences));
  }

  // The decoded rows are dropped: a case is judged by whether the read throws, and with what. A
  // new enumerator needs its own branch here, or its cases would read nothing and pass as
  // successful.
  void read(const KolvexContainer& container, SelectorRead what) const {
    switch (what) {
      case SelectorRead::Domains: decode_eager_selector_domains(container); return;
      case SelectorRead::Helicities: decode_eager_helicity_selectors(container); return;
      case SelectorRead::Colors: decode_eager_color_selectors(container); return;
      case SelectorRead::Groups: decode_eager_reduction_groups(container); return;
      case SelectorRead::Entries: decode_eager_reduction_entries(container); return;
      case SelectorRead::ReductionCatalog: check_reduction_catalog(container); return;
      case SelectorRead::AmplitudeIndices:
        for (const EagerReductionEntryRow& entry : decode_eager_reduction_entries(container)) {
          // Only amplitude entries carry an amplitude index in `first`. Without this filter a
          // helicity selector or a group number would be held to the amplitude count. The kind is
          // stored as a raw byte, hence the cast of the enumerator.
          if (entry.entry_kind == static_cast<std::uint8_t>(EagerReductionEntryKind::Amplitude)) {
            check_reduction_amplitude_index(entry.first, plan_.amplitude_count);
          }
        }
        return;
    }
  }

  void expect_cases(const std::vector<SelectorCase>& cases) {
    for (const SelectorCase& c : cases) {
      // The container is patched and opened outside `outcome_of`, so an exception from the
      // rewriting itself ends the test instead of being compared with the expected refusal.
      const KolvexContainer container = patched(c.patch);
      // A mismatch does not stop the loop; the case name in the message tells which one failed.
      EXPECT_EQ(outcome_of([&] { read(container, c.read); }), c.expected) << c.name;
    }
  }

  TempDir dir_;
  EagerPlanV3 plan_;
  // Number of the last patched file; it is raised before use, so the first one is
  // "patched-1.kolvex".
  int patches_ = 0;
};

TEST_F(EagerSelectorDecode, TablesComeBackAsWritten) {
  const KolvexContainer container = published();
  // Without entries the last comparison below would hold for two empty tables and prove nothing.
  ASSERT_FALSE(plan_.reduction_entries.empty());
  EXPECT_EQ(decode_eager_selector_domains(container), plan_.selector_domains);
  // The memberships are a plain column of 32-bit numbers and have no row decoder, so they are read
  // through the generic column reader with their section kind.
  EXPECT_EQ(read_eager_u32_column(container, "selectors/memberships.bin", EagerSectionKind::SelectorMemberships),
            plan_.selector_memberships);
  EXPECT_EQ(decode_eager_helicity_selectors(container), plan_.helicity_selectors);
  EXPECT_EQ(decode_eager_color_selectors(container), plan_.color_selectors);
  EXPECT_EQ(decode_eager_reduction_groups(container), plan_.reduction_groups);
  EXPECT_EQ(decode_eager_reduction_entries(container), plan_.reduction_entries);
}

// Flags set and every word of an entry in use, whatever its kind: all carried as stored.
TEST_F(EagerSelectorDecode, FlagsAndUnreadWordsAreCarried) {
  // The flags take the value opposite to a default-looking one, and the entry words land in rows
  // that do not use them: entry 0 is an amplitude entry, which needs just its index, and entry 4
  // is a contraction, whose owner word the catalog does not consult.
  const KolvexContainer container = patched(selector_patches({
      helicity_byte(1, 17, 1),
      color_byte(0, 16, 0),
      entry_put(0, 12, 0xA1B2C3D4),
      entry_put(0, 20, 7),
      entry_put(4, 4, 0x01020304),
  }));
  // The expected rows are the plan's with the patched fields changed, and whole tables are
  // compared. This ties each offset to its field (12 to `second`, 20 to `fourth`, 4 to
  // `owner_group_id`) and also shows that no neighbouring field moved.
  std::vector<EagerHelicitySelectorRow> helicities = plan_.helicity_selectors;
  helicities[1].structural_zero = 1;
  std::vector<EagerColorSelectorRow> colors = plan_.color_selectors;
  colors[0].computed = 0;
  std::vector<EagerReductionEntryRow> entries = plan_.reduction_entries;
  entries[0].second = 0xA1B2C3D4;
  entries[0].fourth = 7;
  entries[4].owner_group_id = 0x01020304;
  EXPECT_EQ(decode_eager_helicity_selectors(container), helicities);
  EXPECT_EQ(decode_eager_color_selectors(container), colors);
  EXPECT_EQ(decode_eager_reduction_entries(container), entries);
}

// Members without rows decode to nothing; domain ranges are taken as stored, gaps and all, since
// they are held to the memberships only once the whole plan is decoded.
TEST_F(EagerSelectorDecode, EmptyMembersAndStoredDomains) {
  // The members are still present with their kind and record width; only the rows are gone. A
  // removed member is a different case and is refused.
  const KolvexContainer empty = patched(selector_patches({
      keep_records(kSelectorDomains, 16, 0),
      keep_records(kSelectorHelicities, 24, 0),
      keep_records(kSelectorColors, 24, 0),
      keep_records(kReductionGroups, 48, 0),
      keep_records(kReductionEntries, 24, 0),
  }));
  EXPECT_TRUE(decode_eager_selector_domains(empty).empty());
  EXPECT_TRUE(decode_eager_helicity_selectors(empty).empty());
  EXPECT_TRUE(decode_eager_color_selectors(empty).empty());
  EXPECT_TRUE(decode_eager_reduction_groups(empty).empty());
  EXPECT_TRUE(decode_eager_reduction_entries(empty).empty());

  // Two rows are kept and then overwritten as (0, 2) and (3, 1). The first covers memberships 0
  // and 1, the second membership 3, so 2 belongs to neither, and the decoder must still return
  // both ranges unchanged.
  const KolvexContainer gapped = patched(selector_patches({
      keep_records(kSelectorDomains, 16, 2),
      selector_put(kSelectorDomains, 16, 0, 0, std::uint64_t{0}),
      selector_put(kSelectorDomains, 16, 0, 8, std::uint64_t{2}),
      selector_put(kSelectorDomains, 16, 1, 0, std::uint64_t{3}),
      selector_put(kSelectorDomains, 16, 1, 8, std::uint64_t{1}),
  }));
  EXPECT_EQ(decode_eager_selector_domains(gapped), (std::vector<EagerSelectorDomainRow>{{0, 2}, {3, 1}}));
}

// Wrong shapes and unknown entry kinds are compatibility errors; nonzero padding and bad flags are
// integrity errors. Helicity and colour members share the shape (SelectorDomains, 24), so the
// shape check cannot tell one from the other. Faults in later rows show that decoding does not
// stop checking after row 0.
TEST_F(EagerSelectorDecode, DecodersRefuseMalformedRows) {
  using R = SelectorRead;
  // Cases with two faults in one row fix the order of the checks: padding first, then the computed
  // flag, then structural zero, and for entries padding before the kind. The 48 zero bytes of the
  // 24-byte domains case would also divide into three 16-byte rows, so it is the declared width
  // that is refused, not the length.
  expect_cases({
      {"domains stored with the memberships' kind",
       section_kind(kSelectorDomains, EagerSectionKind::SelectorMemberships), R::Domains,
       compatibility("eager KOLVEX member selectors/domains.bin has shape (SelectorMemberships, 16), expected "
                     "(SelectorDomains, 16)")},
      {"domains of 24-byte rows",
       [](EagerMemberEdit& e) { e.set_records(kSelectorDomains, 24, std::string(48, '\0')); }, R::Domains,
       compatibility("eager KOLVEX member selectors/domains.bin has shape (SelectorDomains, 24), expected "
                     "(SelectorDomains, 16)")},
      {"domains missing", [](EagerMemberEdit& e) { e.remove(kSelectorDomains); }, R::Domains,
       invalid_argument("unknown kolvex member: selectors/domains.bin")},

      {"helicities stored with the memberships' kind",
       section_kind(kSelectorHelicities, EagerSectionKind::SelectorMemberships), R::Helicities,
       compatibility("eager KOLVEX member selectors/helicities.bin has shape (SelectorMemberships, 24), expected "
                     "(SelectorDomains, 24)")},
      {"helicity padding byte 18", helicity_byte(0, 18, 1), R::Helicities,
       integrity("helicity selector padding must be zero")},
      {"helicity padding byte 23 of row 1", helicity_byte(1, 23, 0x80), R::Helicities,
       integrity("helicity selector padding must be zero")},
      {"helicity computed 2", helicity_byte(0, 16, 2), R::Helicities,
       integrity("helicity computed flag must be encoded as zero or one")},
      {"helicity structural zero 2 in row 1", helicity_byte(1, 17, 2), R::Helicities,
       integrity("helicity structural-zero flag must be encoded as zero or one")},
      {"helicity padding before the flags", selector_patches({helicity_byte(0, 16, 2), helicity_byte(0, 20, 1)}),
       R::Helicities, integrity("helicity selector padding must be zero")},
      {"helicity computed before structural zero",
       selector_patches({helicity_byte(0, 16, 2), helicity_byte(0, 17, 2)}), R::Helicities,
       integrity("helicity computed flag must be encoded as zero or one")},

      {"colors stored with the memberships' kind", section_kind(kSelectorColors, EagerSectionKind::SelectorMemberships),
       R::Colors,
       compatibility("eager KOLVEX member selectors/colors.bin has shape (SelectorMemberships, 24), expected "
                     "(SelectorDomains, 24)")},
      {"color padding byte 17", color_byte(0, 17, 1), R::Colors, integrity("color selector padding must be zero")},
      {"color padding byte 23", color_byte(0, 23, 1), R::Colors, integrity("color selector padding must be zero")},
      {"color computed 2", color_byte(0, 16, 2), R::Colors,
       integrity("color computed flag must be encoded as zero or one")},
      {"color padding before the flag", selector_patches({color_byte(0, 16, 2), color_byte(0, 17, 1)}), R::Colors,
       integrity("color selector padding must be zero")},

      {"groups stored with the entries' kind", section_kind(kReductionGroups, EagerSectionKind::ReductionEntries),
       R::Groups,
       compatibility("eager KOLVEX member reductions/groups.bin has shape (ReductionEntries, 48), expected "
                     "(ReductionGroups, 48)")},
      {"group padding byte 4", group_byte(0, 4, 1), R::Groups, integrity("reduction group padding must be zero")},
      {"group padding byte 7 of row 1", group_byte(1, 7, 1), R::Groups,
       integrity("reduction group padding must be zero")},

      {"entries stored with the groups' kind", section_kind(kReductionEntries, EagerSectionKind::ReductionGroups),
       R::Entries,
       compatibility("eager KOLVEX member reductions/entries.bin has shape (ReductionGroups, 24), expected "
                     "(ReductionEntries, 24)")},
      {"entry padding byte 1", entry_byte(0, 1, 1), R::Entries, integrity("reduction entry padding must be zero")},
      {"entry padding byte 3 of the last row", entry_byte(6, 3, 1), R::Entries,
       integrity("reduction entry padding must be zero")},
      {"entry kind 0", entry_byte(0, 0, 0), R::Entries, compatibility("unknown eager reduction entry kind 0")},
      {"entry kind 4 in the last row", entry_byte(6, 0, 4), R::Entries,
       compatibility("unknown eager reduction entry kind 4")},
      {"entry padding before the kind", selector_patches({entry_byte(0, 0, 0), entry_byte(0, 2, 1)}), R::Entries,
       integrity("reduction entry padding must be zero")},
  });
}

// The reference catalog: helicity selectors 0, 1 and colour selector 0 (coefficient factor 0), 7
// exact factors; group 0 (coherent 0) owns amplitude entry 0 and selector entry 1 (0, 0), group 1
// (coherent 1) entries 2 and 3 (1, 0); entries 4..6 are the colour contraction (0, 0, f5), (0, 1,
// f1, f2), (1, 1, f6, f3).
TEST_F(EagerSelectorDecode, ReductionCatalogIsCrossChecked) {
  using R = SelectorRead;
  // Double faults pin the order: dense IDs come before a row's references, helicity selectors
  // before colour selectors, and group 0 is finished before group 1. Uncovered entries come last,
  // so entry 6 with factor 99 is reported as unowned and its factor is not mentioned.
  constexpr std::uint32_t kAbsent = 1000;  // no sequence of the reference catalogs
  // Ranges are half-open and tested against the 7 entries. Group 1's amplitude run moved to start
  // 7 with its count of 1 gives 7..8; its selector run from 3 with count 5 gives 3..8. A run
  // inside the table can still hold the wrong kind: group 0's amplitude run stretched to 2 takes
  // in selector entry 1, and a contraction run from 3 takes in selector entry 3. An empty run may
  // start at the very end, as (4, 0) of 4 entries does.
  expect_cases({
      {"reference", selector_patches({}), R::ReductionCatalog, ok()},

      {"helicity IDs not dense", helicity_put(1, 0, 0), R::ReductionCatalog,
       integrity("helicity selector IDs are not dense")},
      {"helicity IDs before their references", selector_patches({helicity_put(0, 12, 7), helicity_put(1, 0, 0)}),
       R::ReductionCatalog, integrity("helicity selector IDs are not dense")},
      {"helicity values sequence", helicity_put(1, 4, kAbsent), R::ReductionCatalog,
       integrity("helicity values sequence 1000 is absent from the referenced catalog projection")},
      {"helicity representative sequence", helicity_put(0, 8, kAbsent), R::ReductionCatalog,
       integrity("helicity representative sequence 1000 is absent from the referenced catalog projection")},
      {"helicity coefficient factor", helicity_put(1, 12, 7), R::ReductionCatalog,
       integrity("helicity coefficient factor 7 is outside a catalog of length 7")},
      {"color IDs not dense", color_put(0, 0, 1), R::ReductionCatalog, integrity("color selector IDs are not dense")},
      {"color word sequence", color_put(0, 4, kAbsent), R::ReductionCatalog,
       integrity("color word sequence 1000 is absent from the referenced catalog projection")},
      {"color representative sequence", color_put(0, 8, kAbsent), R::ReductionCatalog,
       integrity("color representative sequence 1000 is absent from the referenced catalog projection")},
      {"color coefficient factor", color_put(0, 12, 7), R::ReductionCatalog,
       integrity("color coefficient factor 7 is outside a catalog of length 7")},
      {"helicity selectors before color selectors", selector_patches({color_put(0, 0, 1), helicity_put(1, 12, 7)}),
       R::ReductionCatalog, integrity("helicity coefficient factor 7 is outside a catalog of length 7")},

      // Group 1 taking coherent group 0 also leaves its entries owned by an unknown group and the
      // contraction naming one: the repeat is reported first.
      {"repeated coherent-group IDs first", group_u32(1, 0, 0), R::ReductionCatalog,
       integrity("reduction groups repeat coherent-group IDs")},
      {"amplitude run overflows", group_u64(0, 8, kU64Max), R::ReductionCatalog,
       artifact("amplitude reduction entries range exceeds usize")},
      {"amplitude run past the entries", group_u64(1, 8, 7), R::ReductionCatalog,
       integrity("amplitude reduction entries range 7..8 exceeds length 7")},
      {"a selector member in an amplitude run", group_u64(0, 16, 2), R::ReductionCatalog,
       integrity("amplitude reduction entries have inconsistent tags/owners")},
      {"an amplitude member of another group", entry_put(2, 4, 0), R::ReductionCatalog,
       integrity("amplitude reduction entries have inconsistent tags/owners")},
      {"an amplitude member in a selector run", group_u64(1, 24, 2), R::ReductionCatalog,
       integrity("selector reduction entries have inconsistent tags/owners")},
      {"a selector member of another group", entry_put(3, 4, 0), R::ReductionCatalog,
       integrity("selector reduction entries have inconsistent tags/owners")},
      {"selector run overflows", group_u64(1, 24, kU64Max), R::ReductionCatalog,
       artifact("selector reduction entries range exceeds usize")},
      {"selector run past the entries", group_u64(1, 32, 5), R::ReductionCatalog,
       integrity("selector reduction entries range 3..8 exceeds length 7")},
      {"helicity selector one past its count", entry_put(3, 8, 2), R::ReductionCatalog,
       integrity("reduction helicity selector 2 is outside a catalog of length 2")},
      {"color selector one past its count", entry_put(1, 12, 1), R::ReductionCatalog,
       integrity("reduction color selector 1 is outside a catalog of length 1")},
      {"helicity selector before color selector", selector_patches({entry_put(1, 12, 1), entry_put(1, 8, 2)}),
       R::ReductionCatalog, integrity("reduction helicity selector 2 is outside a catalog of length 2")},
      {"helicity weight", group_u32(0, 40, 7), R::ReductionCatalog,
       integrity("reduction helicity weight 7 is outside a catalog of length 7")},
      {"all-sector weight", group_u32(1, 44, 7), R::ReductionCatalog,
       integrity("reduction all-sector weight 7 is outside a catalog of length 7")},
      {"group 0 whole before group 1", selector_patches({group_u32(0, 44, 7), group_u64(1, 8, 7)}),
       R::ReductionCatalog, integrity("reduction all-sector weight 7 is outside a catalog of length 7")},

      {"contraction run overflows", contraction_run(kU64Max, 3), R::ReductionCatalog,
       artifact("color contraction entries range exceeds usize")},
      {"contraction run past the entries", contraction_run(4, 4), R::ReductionCatalog,
       integrity("color contraction entries range 4..8 exceeds length 7")},
      {"a selector member in the contraction run", contraction_run(3, 4), R::ReductionCatalog,
       integrity("color contraction range contains another entry kind")},
      {"contraction of an unknown left group", entry_put(5, 8, 2), R::ReductionCatalog,
       integrity("color contraction references an unknown coherent group")},
      {"contraction of an unknown right group", entry_put(6, 12, 2), R::ReductionCatalog,
       integrity("color contraction references an unknown coherent group")},
      {"contraction factor", entry_put(4, 16, 7), R::ReductionCatalog,
       integrity("color contraction factor 7 is outside a catalog of length 7")},
      {"contraction factor before symmetry factor", selector_patches({entry_put(5, 16, 7), entry_put(5, 20, 7)}),
       R::ReductionCatalog, integrity("color contraction factor 7 is outside a catalog of length 7")},
      {"symmetry 0xFFFFFFFF of 10 factors", selector_patches({factor_count(10), entry_put(5, 20, 0xFFFFFFFF)}),
       R::ReductionCatalog, ok()},
      {"symmetry 4294967294 of 10 factors", selector_patches({factor_count(10), entry_put(5, 20, 4294967294)}),
       R::ReductionCatalog,
       integrity("color contraction symmetry factor 4294967294 is outside a catalog of length 10")},
      {"empty contraction run at the entries' end",
       selector_patches({keep_records(kReductionEntries, 24, 4), contraction_run(4, 0)}), R::ReductionCatalog, ok()},

      // The last check: the uncovered entry's own words are never looked at.
      {"an unowned contraction entry, last", selector_patches({contraction_run(4, 2), entry_put(6, 16, 99)}),
       R::ReductionCatalog, integrity("reduction entry catalog contains unowned rows")},
  });
}

TEST_F(EagerSelectorDecode, AmplitudeIndicesStayBelowTheAmplitudeCount) {
  // The index 2 below is the first invalid one only while the plan has two amplitudes, and the
  // expected text names that bound, so a changed reference plan should stop the test here.
  ASSERT_EQ(plan_.amplitude_count, 2u);
  // Entry 2 is the amplitude entry of group 1. Its decoder accepts the index 2, and the refusal
  // comes from the separate check against the plan's amplitude count.
  expect_cases({
      {"reference", selector_patches({}), SelectorRead::AmplitudeIndices, ok()},
      {"an amplitude index one past the amplitude count", entry_put(2, 8, 2), SelectorRead::AmplitudeIndices,
       integrity("eager reduction amplitude index 2 is outside 0..2")},
  });
}

// Calls the three reference checks directly, without a container, to reach limits such as an empty
// catalog that the reference plan does not have.
TEST(EagerReductionReferences, BoundsAtTheirEdges) {
  // The length is an exclusive bound: 9 is the last factor of 10 and passes, 10 is refused. The
  // text passed in becomes the start of the message.
  EXPECT_EQ(outcome_of([] { check_factor_reference(9, 10, "some factor"); }), ok());
  EXPECT_EQ(outcome_of([] { check_factor_reference(10, 10, "some factor"); }),
            integrity("some factor 10 is outside a catalog of length 10"));
  // The missing ID means that no symmetry factor is given, so it passes even where the catalog is
  // empty. Any real index, including 0 as in the next check, must lie below the length.
  EXPECT_EQ(outcome_of([] { check_symmetry_factor_reference(kEagerMissingId, 0); }), ok());
  EXPECT_EQ(outcome_of([] { check_symmetry_factor_reference(0, 0); }),
            integrity("color contraction symmetry factor 0 is outside a catalog of length 0"));
  // With no amplitudes even index 0 is refused; the message prints the half-open range 0..0.
  EXPECT_EQ(outcome_of([] { check_reduction_amplitude_index(0, 0); }),
            integrity("eager reduction amplitude index 0 is outside 0..0"));
}

}  // namespace
}  // namespace trindle::test
