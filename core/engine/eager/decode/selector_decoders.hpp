// The selector and reduction members of the eager runtime container, each read from its member into
// its rows in file order, and the cross-check of the reduction catalog that a reduction-only load
// makes in place of the whole plan's validation.
//
// A decoder checks only what one row shows on its own (padding, flag and kind bytes); domain ranges,
// memberships, row IDs and every reference are checked once the tables are decoded. Every decoder
// fails with the errors of `eager_container_section` (the member's lookup, header and shape,
// Compatibility "eager KOLVEX member {} has shape ({}, {}), expected ({}, {})"), Artifact "could not
// reserve {} ({} rows): {}" and Integrity "{} decoded row count changed unexpectedly" (the member's
// path), and with the row checks named at each, padding before flags. The first failing row ends
// the decode. The selector memberships are a u32 column (`read_eager_u32_column`, kind
// SelectorMemberships).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eager/container/sequences.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

class KolvexContainer;

// "selectors/domains.bin" (SelectorDomains, 16 bytes); the ranges are taken as stored.
std::vector<EagerSelectorDomainRow> decode_eager_selector_domains(const KolvexContainer& container);

// "selectors/helicities.bin" (SelectorDomains, 24 bytes): Integrity "helicity selector padding must
// be zero" (bytes 18..24), then "helicity computed flag must be encoded as zero or one" (byte 16)
// and "helicity structural-zero flag must be encoded as zero or one" (byte 17).
std::vector<EagerHelicitySelectorRow> decode_eager_helicity_selectors(const KolvexContainer& container);

// "selectors/colors.bin" (SelectorDomains, 24 bytes): Integrity "color selector padding must be
// zero" (bytes 17..24), then "color computed flag must be encoded as zero or one" (byte 16).
std::vector<EagerColorSelectorRow> decode_eager_color_selectors(const KolvexContainer& container);

// "reductions/groups.bin" (ReductionGroups, 48 bytes): Integrity "reduction group padding must be
// zero" (bytes 4..8).
std::vector<EagerReductionGroupRow> decode_eager_reduction_groups(const KolvexContainer& container);

// "reductions/entries.bin" (ReductionEntries, 24 bytes): Integrity "reduction entry padding must be
// zero" (bytes 1..4), then Compatibility "unknown eager reduction entry kind {}" for a kind byte
// outside 1..3. All five words are carried as stored, whether the kind uses them or not.
std::vector<EagerReductionEntryRow> decode_eager_reduction_entries(const KolvexContainer& container);

// Integrity "{} {} is outside a catalog of length {}" (label, id, count) unless `factor_id` <
// `factor_count`.
void check_factor_reference(std::uint32_t factor_id, std::uint64_t factor_count, std::string_view label);

// As `check_factor_reference` with the label "color contraction symmetry factor", except that
// `kEagerMissingId` (no symmetry factor) passes.
void check_symmetry_factor_reference(std::uint32_t factor_id, std::uint64_t factor_count);

// The selector words of a SelectorMember entry against the selector tables: Integrity "{} {} is
// outside a catalog of length {}" for "reduction helicity selector", then "reduction color
// selector".
void check_reduction_selector_references(const EagerReductionEntryRow& entry, std::uint64_t helicity_selector_count,
                                         std::uint64_t color_selector_count);

// The amplitude slot of an AmplitudeMember entry: Integrity "eager reduction amplitude index {} is
// outside 0..{}" (index, count) unless `amplitude_index` < `amplitude_count`.
void check_reduction_amplitude_index(std::uint32_t amplitude_index, std::uint32_t amplitude_count);

// The reduction catalog checked on its own, the first failure thrown, in this order:
//  1. helicity selector IDs equal their rows (Integrity "helicity selector IDs are not dense",
//     Artifact "helicity selector ID exceeds u32");
//  2. per helicity selector, its values and representative sequences are keys of
//     `helicity_projection` (Integrity "{} {} is absent from the referenced catalog projection",
//     "helicity values sequence", "helicity representative sequence") and its coefficient factor a
//     factor ("helicity coefficient factor");
//  3. and 4. the same for the colour selectors ("color selector", "color word sequence", "color
//     representative sequence", "color coefficient factor", against `color_projection`);
//  5. the groups' coherent-group IDs are distinct (Integrity "reduction groups repeat
//     coherent-group IDs");
//  6. per group, its amplitude run ("amplitude reduction entries") and selector run ("selector
//     reduction entries") lie inside the entries (Artifact "{} range exceeds usize", Integrity "{}
//     range {}..{} exceeds length {}") and hold only entries of their kind owned by the group
//     (Integrity "{} have inconsistent tags/owners"); each selector member's selector words pass
//     `check_reduction_selector_references`; then the group's "reduction helicity weight" and
//     "reduction all-sector weight" factors;
//  7. the colour-contraction run ("color contraction entries") lies inside the entries and holds
//     only ColorContraction entries (Integrity "color contraction range contains another entry
//     kind") whose left and then right groups are coherent groups (Integrity "color contraction
//     references an unknown coherent group"), then its "color contraction factor" and
//     `check_symmetry_factor_reference`;
//  8. every entry lies in some run (Integrity "reduction entry catalog contains unowned rows").
// A factor ID is checked with `check_factor_reference` against `exact_factor_count`. Of the two
// projections only the keys are looked at. Artifact "could not reserve reduction entry coverage ({}
// rows): {}" when the per-entry flags cannot be allocated.
void check_eager_reduction_catalog(std::uint64_t color_contraction_entry_start,
                                   std::uint64_t color_contraction_entry_count, std::uint64_t exact_factor_count,
                                   std::span<const EagerHelicitySelectorRow> helicity_selectors,
                                   std::span<const EagerColorSelectorRow> color_selectors,
                                   std::span<const EagerReductionGroupRow> reduction_groups,
                                   std::span<const EagerReductionEntryRow> reduction_entries,
                                   const EagerI32Sequences& helicity_projection,
                                   const EagerU32Sequences& color_projection);

}  // namespace trindle
