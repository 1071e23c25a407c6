// The program's current, contribution and finalization tables: the pending currents that a
// non-zero closure reaches, renumbered densely in pending order, or under a colour projection one
// current per projection class; with the map from pending current IDs to program current IDs that
// the closure terms and proof rows are written through.
//
// Every failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/color_projection.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/source_phase.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The program current `id` of a pending current's key: its range of contribution rows, its
// finalization (composites), its source factor (sources) and the template catalog it was built
// against. "recurrence current contribution range start {} plus count {} exceeds u64", "recurrence
// source factor must not be zero".
RecurrenceCurrent build_recurrence_current_row(std::uint32_t id, const RecurrenceKey& key,
                                               const std::optional<ExactComplexRational>& source_factor,
                                               std::uint64_t contribution_start, std::uint64_t contribution_count,
                                               std::optional<std::uint32_t> finalization,
                                               const Sha256Digest& template_catalog_digest);

// The program's contribution of a checked row, with what the lowering reads of its transition.
RecurrenceContribution recurrence_contribution_of(const RecurrenceContributionRow& row, const RecurrenceTemplateView& view);

// The pending currents a non-zero closure reaches through non-zero contributions.
std::set<std::uint32_t> select_live_currents(std::span<const PendingCurrent> currents, const PendingClosureMap& closures);

struct CurrentTables {
  std::vector<RecurrenceCurrent> currents;
  std::vector<RecurrenceContribution> contributions;
  std::vector<RecurrenceFinalization> finalizations;
  std::map<std::uint32_t, std::uint32_t> current_map;  // pending current ID -> program current ID
};

// The live currents in ascending pending order: "live recurrence current count exceeds u32", "live
// parent is absent", "recurrence contribution count exceeds u32", "recurrence contribution range
// underflows", "recurrence finalization count exceeds u32", and the row constructors' messages.
CurrentTables build_live_current_tables(std::span<const PendingCurrent> currents, const std::set<std::uint32_t>& live,
                                        const RecurrenceTemplateView& view);

// One current per projection class: "projected recurrence current count exceeds u32", "projected
// recurrence current class is empty", "projected recurrence representative is absent", "projected
// contribution destinations cross projection classes", "projected recurrence contribution count
// exceeds u32", "projected recurrence contribution range underflows", "projected recurrence
// finalization count exceeds u32", and the row constructors' messages.
CurrentTables build_projected_current_tables(std::span<const PendingCurrent> currents, const ColorProjection& projection,
                                             const RecurrenceTemplateView& view);

}  // namespace trindle
