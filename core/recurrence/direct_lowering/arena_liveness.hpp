// Where every current lives in the Direct-Arena: its width (its state template's dimension), the
// events during which it is alive, its component base, and the current table of the plan.
//
// Events count direct stages plus one: a current is produced at its support size, read by a
// contribution at its result's production event, read by a closure at the closure event (the
// largest support size plus one). Currents whose event ranges do not overlap may share components.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "direct_arena/tiling.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct MomentumFormTable;

// A current's arena assignment: its events (first_live_step, last_live_step), its semantic ID
// (value_id), component base (physical_offset) and component count (width).
using DirectArenaAssignment = DirectArenaValueAssignment;

struct DirectArenaComponentCatalog {
  std::vector<DirectArenaAssignment> assignments;  // by semantic current ID
  std::uint32_t current_arena_components = 0;
};

// The state-template dimension of every current, in program order: "state template {} is absent
// from the validated catalog", "current {} state dimension {} exceeds the direct-row u16 component
// domain" (prefixed).
std::vector<std::uint32_t> direct_arena_component_counts(const RecurrenceProgram& program,
                                                         const RecurrenceTemplateView& view);

// Events, liveness and the interval packing. Unprefixed: "direct-arena component-count catalog has
// {} rows for {} currents", "direct-arena closure event overflows u64", "direct-arena contribution
// result current is absent", "direct-arena contribution parent current is absent", "direct-arena
// closure parent current is absent", the interval messages of direct_arena_current_intervals and of
// the interval assignment.
DirectArenaComponentCatalog build_direct_arena_component_catalog(const RecurrenceProgram& program,
                                                                 std::span<const std::uint32_t> component_counts);

// "arena assignment for semantic current {} is absent" (prefixed).
const DirectArenaAssignment& arena_assignment_for_current(std::span<const DirectArenaAssignment> assignments,
                                                          std::uint32_t semantic_id);

// u16 stage of a current of support size `support_size`: "current {} has empty source support",
// "current {} stage exceeds u16".
std::uint16_t current_stage(std::uint64_t support_size, std::uint32_t semantic_id);

// The plan's current table, in program order; source_rows and finalization_rows are indexed by
// semantic ID (kDirectRowAbsent where none).
std::vector<DirectCurrentRow> build_direct_current_rows(const RecurrenceProgram& program,
                                                        std::span<const DirectArenaAssignment> assignments,
                                                        const MomentumFormTable& momentum_forms,
                                                        std::span<const std::uint32_t> current_selector_domains,
                                                        std::span<const std::uint32_t> source_rows,
                                                        std::span<const std::uint32_t> finalization_rows);

}  // namespace trindle
