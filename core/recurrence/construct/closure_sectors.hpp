// The physical LC sectors construction closes amplitudes in: for every materialized sector its
// colour components, the split of the external source slots into the closure source and the rest,
// and, for single-trace sectors proved by the v4 closure-anchor algorithm, the cyclic colour word
// anchored at the closure source, under which the sector is found again. Also the check that a
// program closing its traces by that algorithm has the anchor state and the exact closure it
// relies on. Failures are InvalidArgument; the lookups' messages carry the labels named below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/construction_lanes.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle {

inline constexpr std::string_view kV4ClosureAnchorAlgorithm = "canonical-lc-closure-anchor-v4";

struct PreparedClosureSector {
  std::vector<LCColorComponent> components;       // in the sector's own order
  std::vector<std::uint32_t> closure_source_slots;  // the closure source slot
  std::vector<std::uint32_t> current_source_slots;  // every other slot, ascending
  BuilderPhysicalSectorRow row;
  // Under contracted colour union, whether this open-lines sector has the smallest ID of the
  // sectors of its lane with the same components.
  bool first_of_open_string_set = true;
};

struct PreparedClosureSectorCatalog {
  std::map<std::uint32_t, PreparedClosureSector> sectors;            // by sector ID
  std::map<std::vector<std::uint32_t>, std::uint32_t> v4_sector_words;  // anchored word -> sector ID
};

// The catalog of the sectors of `lanes` (the materialized sectors). Under contracted colour union
// every sector row is checked; under the other layouts the rows of sectors that are not
// materialized are skipped unread.
PreparedClosureSectorCatalog build_physical_lc_sectors(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                       const ProcessCatalogView& catalogs,
                                                       std::span<const ConstructionLane> lanes);

// `word` rotated to begin at `anchor`: "v4 cyclic trace word omits its closure anchor", "v4
// cyclic trace word repeats its closure anchor".
std::vector<std::uint32_t> anchor_cyclic_trace_word(std::span<const std::uint32_t> word, std::uint32_t anchor);

// The sector stored under `word` anchored at `anchor`, if any.
std::optional<std::uint32_t> lookup_anchored_v4_sector_word(
    const std::map<std::vector<std::uint32_t>, std::uint32_t>& v4_sector_words, std::span<const std::uint32_t> word,
    std::uint32_t anchor);

// When some closure proof names the v4 closure-anchor algorithm (by string ID into `strings`):
// the process's first source state is a non-auxiliary bosonic self-conjugate adjoint state of the
// template, and the template has an exact direct binary adjoint closure of it.
void check_cyclic_trace_closure_anchors(std::span<const std::uint32_t> closure_proof_algorithm_string_ids,
                                        std::span<const std::string_view> strings, const RecurrenceProcess& process,
                                        const TemplateCatalogView& template_catalogs);

}  // namespace trindle
