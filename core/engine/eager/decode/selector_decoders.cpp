/*
 * Decodes the selector and reduction tables and checks how their rows refer to one another. The
 * decoders read one container member each at a fixed record size, testing padding, flag bytes and
 * entry kinds on the raw record where the layout has them. check_eager_reduction_catalog then
 * works on the decoded rows: it settles selector IDs and their references first, collects the
 * coherent-group IDs, and walks the entry ranges of the groups and of the colour contraction. A
 * coverage byte per reduction entry, shared by those walks, finally shows whether each entry was
 * claimed.
 */
#include "engine/eager/decode/selector_decoders.hpp"

#include <unordered_set>

#include "common/error.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/member_access.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers carry names no other unit uses.
namespace {

// Tests the stored byte itself, so a value such as 2 is refused instead of passing as true.
void check_selector_flag_byte(ByteSpan record, std::size_t offset, std::string_view label) {
  if (record[offset] > 1) fail(ErrorKind::Integrity, "{} must be encoded as zero or one", label);
}

// A template because helicity sequences hold i32 values and colour sequences u32 values; both are
// looked up by sequence ID.
template <typename Projection>
void check_sequence_projection_key(const Projection& projection, std::uint32_t id, std::string_view label) {
  if (!projection.contains(id)) {
    fail(ErrorKind::Integrity, "{} {} is absent from the referenced catalog projection", label, id);
  }
}

// The row keeps the kind as its stored byte, so the enumerator is converted for the comparison.
bool has_reduction_entry_kind(const EagerReductionEntryRow& entry, EagerReductionEntryKind kind) {
  return entry.entry_kind == static_cast<std::uint8_t>(kind);
}

}  // namespace

std::vector<EagerSelectorDomainRow> decode_eager_selector_domains(const KolvexContainer& container) {
  // The empty callback means that domain records get no padding or flag test at this stage.
  return decode_eager_member_records<EagerSelectorDomainRow>(
      container, "selectors/domains.bin", EagerSectionKind::SelectorDomains, 16, [](ByteSpan) {});
}

std::vector<EagerHelicitySelectorRow> decode_eager_helicity_selectors(const KolvexContainer& container) {
  return decode_eager_member_records<EagerHelicitySelectorRow>(
      container, "selectors/helicities.bin", EagerSectionKind::SelectorDomains, 24, [](ByteSpan record) {
        // The two flags occupy bytes 16 and 17, and the padding fills the rest of the 24-byte
        // record.
        check_zero_bytes(record, 18, 24, "helicity selector padding");
        check_selector_flag_byte(record, 16, "helicity computed flag");
        check_selector_flag_byte(record, 17, "helicity structural-zero flag");
      });
}

std::vector<EagerColorSelectorRow> decode_eager_color_selectors(const KolvexContainer& container) {
  return decode_eager_member_records<EagerColorSelectorRow>(
      container, "selectors/colors.bin", EagerSectionKind::SelectorDomains, 24, [](ByteSpan record) {
        // A colour record has one flag where a helicity record has two, so its padding starts one
        // byte earlier.
        check_zero_bytes(record, 17, 24, "color selector padding");
        check_selector_flag_byte(record, 16, "color computed flag");
      });
}

std::vector<EagerReductionGroupRow> decode_eager_reduction_groups(const KolvexContainer& container) {
  return decode_eager_member_records<EagerReductionGroupRow>(
      container, "reductions/groups.bin", EagerSectionKind::ReductionGroups, 48,
      [](ByteSpan record) { check_zero_bytes(record, 4, 8, "reduction group padding"); });
}

std::vector<EagerReductionEntryRow> decode_eager_reduction_entries(const KolvexContainer& container) {
  return decode_eager_member_records<EagerReductionEntryRow>(
      container, "reductions/entries.bin", EagerSectionKind::ReductionEntries, 24, [](ByteSpan record) {
        check_zero_bytes(record, 1, 4, "reduction entry padding");
        const unsigned kind = record[0];
        // With other kinds refused here, later code can read an entry's four fields by one of
        // three known meanings.
        if (kind < 1 || kind > 3) fail(ErrorKind::Compatibility, "unknown eager reduction entry kind {}", kind);
      });
}

// Valid IDs are 0 to factor_count - 1, so an empty catalog refuses every ID, kEagerMissingId
// included; an optional reference needs its own test first.
void check_factor_reference(std::uint32_t factor_id, std::uint64_t factor_count, std::string_view label) {
  if (factor_id >= factor_count) {
    fail(ErrorKind::Integrity, "{} {} is outside a catalog of length {}", label, factor_id, factor_count);
  }
}

// The symmetry factor is optional: kEagerMissingId stands for none and passes, and any other value
// must lie inside the catalog.
void check_symmetry_factor_reference(std::uint32_t factor_id, std::uint64_t factor_count) {
  if (factor_id != kEagerMissingId) {
    check_factor_reference(factor_id, factor_count, "color contraction symmetry factor");
  }
}

// For selector entries only: `first` is then a helicity selector ID and `second` a colour selector
// ID. Comparing them with the table sizes is enough because the catalog check has already required
// the selector IDs to be dense.
void check_reduction_selector_references(const EagerReductionEntryRow& entry, std::uint64_t helicity_selector_count,
                                         std::uint64_t color_selector_count) {
  if (entry.first >= helicity_selector_count) {
    fail(ErrorKind::Integrity, "{} {} is outside a catalog of length {}", "reduction helicity selector", entry.first,
         helicity_selector_count);
  }
  if (entry.second >= color_selector_count) {
    fail(ErrorKind::Integrity, "{} {} is outside a catalog of length {}", "reduction color selector", entry.second,
         color_selector_count);
  }
}

// The count is exclusive: with 4 amplitudes the indices 0 to 3 pass, and with none every index
// fails.
void check_reduction_amplitude_index(std::uint32_t amplitude_index, std::uint32_t amplitude_count) {
  if (amplitude_index >= amplitude_count) {
    fail(ErrorKind::Integrity, "eager reduction amplitude index {} is outside 0..{}", amplitude_index, amplitude_count);
  }
}

// Expects rows that have been through the decoders above. The order matters: selector density
// precedes the entry checks that compare IDs with table sizes, and the set of group IDs must be
// complete before the contraction entries are resolved against it.
void check_eager_reduction_catalog(std::uint64_t color_contraction_entry_start,
                                   std::uint64_t color_contraction_entry_count, std::uint64_t exact_factor_count,
                                   std::span<const EagerHelicitySelectorRow> helicity_selectors,
                                   std::span<const EagerColorSelectorRow> color_selectors,
                                   std::span<const EagerReductionGroupRow> reduction_groups,
                                   std::span<const EagerReductionEntryRow> reduction_entries,
                                   const EagerI32Sequences& helicity_projection,
                                   const EagerU32Sequences& color_projection) {
  check_eager_dense_ids(helicity_selectors, &EagerHelicitySelectorRow::helicity_selector_id, "helicity selector");
  for (const EagerHelicitySelectorRow& row : helicity_selectors) {
    // The values and their representative are looked up in the same projection, so both must be
    // present there as keys.
    check_sequence_projection_key(helicity_projection, row.values_sequence_id, "helicity values sequence");
    check_sequence_projection_key(helicity_projection, row.representative_sequence_id,
                                  "helicity representative sequence");
    check_factor_reference(row.coefficient_factor_id, exact_factor_count, "helicity coefficient factor");
  }
  check_eager_dense_ids(color_selectors, &EagerColorSelectorRow::color_selector_id, "color selector");
  for (const EagerColorSelectorRow& row : color_selectors) {
    check_sequence_projection_key(color_projection, row.word_sequence_id, "color word sequence");
    check_sequence_projection_key(color_projection, row.representative_word_sequence_id,
                                  "color representative sequence");
    check_factor_reference(row.coefficient_factor_id, exact_factor_count, "color coefficient factor");
  }

  // Serves twice: its size reveals repeated IDs, and the contraction entries are later looked up
  // in it. Groups with IDs 4, 7 and 4 leave two elements for three rows and are refused.
  std::unordered_set<std::uint32_t> coherent_groups;
  coherent_groups.reserve(reduction_groups.size());
  for (const EagerReductionGroupRow& group : reduction_groups) coherent_groups.insert(group.coherent_group_id);
  if (coherent_groups.size() < reduction_groups.size()) {
    throw TrindleError::integrity("reduction groups repeat coherent-group IDs");
  }

  const std::uint64_t entry_count = reduction_entries.size();
  // One byte per reduction entry, 0 until a group's run or the contraction range claims it.
  std::vector<std::uint8_t> covered = reserve_eager_member_rows<std::uint8_t>("reduction entry coverage", entry_count);
  covered.resize(entry_count, 0);

  // Marks the run of one group's entries of `kind` covered; each must be owned by the group.
  const auto cover_group_run = [&](const EagerReductionGroupRow& group, std::uint64_t start, std::uint64_t count,
                                   EagerReductionEntryKind kind, std::string_view label, auto&& check_entry) {
    // `end` is exclusive, so a run with count 0 marks nothing and checks no entry.
    const std::uint64_t end = check_eager_range(entry_count, start, count, label);
    for (std::uint64_t i = start; i < end; ++i) {
      const EagerReductionEntryRow& entry = reduction_entries[i];
      // Matching both kind and owner also keeps runs from overlapping: group IDs are unique, so
      // two groups cannot claim the same entry, and one group's amplitude and selector runs need
      // different kinds. The coverage byte alone would not notice a second claim.
      if (!has_reduction_entry_kind(entry, kind) || entry.owner_group_id != group.coherent_group_id) {
        fail(ErrorKind::Integrity, "{} have inconsistent tags/owners", label);
      }
      check_entry(entry);
      covered[i] = 1;
    }
  };
  for (const EagerReductionGroupRow& group : reduction_groups) {
    // Amplitude indices are not bounded here, since this function receives no amplitude count;
    // check_reduction_amplitude_index is the test for them.
    cover_group_run(group, group.amplitude_entry_start, group.amplitude_entry_count, EagerReductionEntryKind::Amplitude,
                    "amplitude reduction entries", [](const EagerReductionEntryRow&) {});
    cover_group_run(group, group.selector_entry_start, group.selector_entry_count, EagerReductionEntryKind::Selector,
                    "selector reduction entries", [&](const EagerReductionEntryRow& entry) {
                      check_reduction_selector_references(entry, helicity_selectors.size(), color_selectors.size());
                    });
    // Both weights are required references, so unlike the symmetry factor they have no missing
    // value.
    check_factor_reference(group.helicity_weight_factor_id, exact_factor_count, "reduction helicity weight");
    check_factor_reference(group.all_sector_weight_factor_id, exact_factor_count, "reduction all-sector weight");
  }

  // One range serves the whole catalog, given by the caller and not by a group; its entries are
  // tested by kind without comparing an owner.
  const std::uint64_t contraction_end = check_eager_range(
      entry_count, color_contraction_entry_start, color_contraction_entry_count, "color contraction entries");
  for (std::uint64_t i = color_contraction_entry_start; i < contraction_end; ++i) {
    const EagerReductionEntryRow& entry = reduction_entries[i];
    if (!has_reduction_entry_kind(entry, EagerReductionEntryKind::ColorContraction)) {
      throw TrindleError::integrity("color contraction range contains another entry kind");
    }
    covered[i] = 1;
    // In this kind of entry `first` and `second` are coherent-group IDs, not selector IDs, and so
    // are looked up in the set instead of compared with a count.
    if (!coherent_groups.contains(entry.first) || !coherent_groups.contains(entry.second)) {
      throw TrindleError::integrity("color contraction references an unknown coherent group");
    }
    // `third` must name an exact factor, while `fourth` may be the missing ID.
    check_factor_reference(entry.third, exact_factor_count, "color contraction factor");
    check_symmetry_factor_reference(entry.fourth, exact_factor_count);
  }

  // Finds entries that no range reached. With six entries, an amplitude run over 0 and 1, a
  // selector run over 2 and 3 and a contraction range holding only 4, entry 5 is still 0 and the
  // catalog is refused.
  for (const std::uint8_t flag : covered) {
    if (flag == 0) throw TrindleError::integrity("reduction entry catalog contains unowned rows");
  }
}

}  // namespace trindle
