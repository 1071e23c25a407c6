// The physical leading-colour sectors of a recurrence process and their open colour lines, with
// every sector's closure anchor derived again by the algorithm the sector names.
#pragma once

#include "recurrence/input/process_catalogs.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

inline constexpr std::string_view kClosureAnchorV2 = "canonical-lc-closure-anchor-v2";
inline constexpr std::string_view kClosureAnchorV3 = "canonical-lc-closure-anchor-v3";
inline constexpr std::string_view kClosureAnchorV4 = "canonical-lc-closure-anchor-v4";

// Unique identifiers, kinds and their shapes, open strings numbered per sector, and the closure
// anchor of each sector: the word's last slot (v2), the endpoint of the open-line block rotation
// at the minimum coloured slot with its proof digest (v3), or the minimum slot of a complete
// cyclic trace over one non-fermionic current state (v4).
void validate_physical_lc_sectors(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs);

}  // namespace trindle
