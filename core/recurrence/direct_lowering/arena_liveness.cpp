/*
 * Works out how long each current's components must stay in the arena and turns the result into
 * direct current rows. Time is counted in events: a current appears at the event equal to its
 * number of source slots, is needed until its last consumer, and closures share one event after
 * all others. The component counts feed build_direct_arena_component_catalog, whose assignments
 * then feed build_direct_current_rows. Rows use stages, which are events less one.
 */
#include "recurrence/direct_lowering/arena_liveness.hpp"

#include <algorithm>
#include <limits>

#include "recurrence/direct_lowering/lowering_checks.hpp"
#include "recurrence/direct_lowering/selector_domains.hpp"

namespace trindle {
namespace {

// The first value that no longer fits a u16, so the checks use >= and 65535 still passes.
constexpr std::uint32_t kArenaU16Limit = 65536;

// Turns an event, counted from one, into a use, counted from zero: event 1 becomes 0. Zero is
// refused first because the subtraction would wrap, and the largest event accepted is 4294967296.
std::uint32_t arena_use_of_event(std::uint64_t event, std::string_view label) {
  if (event == 0) fail_direct_lowering("{} precedes direct stage zero", label);
  if (event - 1 > std::numeric_limits<std::uint32_t>::max()) fail_direct_lowering("{} exceeds u32", label);
  return static_cast<std::uint32_t>(event - 1);
}

}  // namespace

// Yields one count per current, in the order of program.currents, which is the order the catalog
// builder pairs them in.
std::vector<std::uint32_t> direct_arena_component_counts(const RecurrenceProgram& program,
                                                         const RecurrenceTemplateView& view) {
  std::vector<std::uint32_t> counts;
  counts.reserve(program.currents.size());
  for (const RecurrenceCurrent& current : program.currents) {
    const std::uint32_t dimension = validated_state_template(view.state_templates, current.state_template).dimension;
    if (dimension >= kArenaU16Limit) {
      fail_direct_lowering("current {} state dimension {} exceeds the direct-row u16 component domain", current.id,
                           dimension);
    }
    counts.push_back(dimension);
  }
  return counts;
}

// Derives a first and last event for each current and lets the interval assignment place them. For
// example, a current with one source slot whose results have two and four slots lives from event 1
// to 4; if a closure also reads it, it lives until the closure event.
DirectArenaComponentCatalog build_direct_arena_component_catalog(const RecurrenceProgram& program,
                                                                 std::span<const std::uint32_t> component_counts) {
  const std::size_t count = program.currents.size();
  if (component_counts.size() != count) {
    fail(ErrorKind::InvalidArgument, "direct-arena component-count catalog has {} rows for {} currents",
         component_counts.size(), count);
  }
  std::vector<std::uint64_t> first(count);
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    first[i] = program.currents[i].support_source_slots.size();
    largest = std::max(largest, first[i]);
  }
  // Without this check the closure event below would wrap to 0 and precede every current.
  if (largest == std::numeric_limits<std::uint64_t>::max()) {
    fail(ErrorKind::InvalidArgument, "direct-arena closure event overflows u64");
  }
  const std::uint64_t closure_event = largest + 1;
  // Starting from the first event gives a current that nothing reads an interval of one event
  // instead of none.
  std::vector<std::uint64_t> last = first;
  for (const RecurrenceContribution& contribution : program.contributions) {
    if (contribution.result_current >= count) {
      fail(ErrorKind::InvalidArgument, "direct-arena contribution result current is absent");
    }
    for (const std::uint32_t parent : contribution.parent_current_ids) {
      if (parent >= count) fail(ErrorKind::InvalidArgument, "direct-arena contribution parent current is absent");
      // The maximum makes the order of contributions irrelevant: a later entry with an earlier
      // result cannot shorten the interval.
      last[parent] = std::max(last[parent], first[contribution.result_current]);
    }
  }
  for (const RecurrenceClosureTerm& closure : program.closure_terms) {
    for (const std::uint32_t parent : closure.parent_current_ids) {
      if (parent >= count) fail(ErrorKind::InvalidArgument, "direct-arena closure parent current is absent");
      // A plain assignment is enough, as the closure event is larger than any event set by the
      // loop above. If the largest support is 4, it is 5.
      last[parent] = closure_event;
    }
  }
  const std::vector<DirectArenaCurrentInterval> intervals =
      direct_arena_current_intervals(program.currents, component_counts, first, last);
  std::vector<DirectArenaValueInterval> values;
  values.reserve(intervals.size());
  for (const DirectArenaCurrentInterval& interval : intervals) {
    // The current ID serves as the value ID, which arena_assignment_for_current later relies on to
    // find the assignment.
    values.push_back({interval.first_use, interval.last_use, interval.current_id, interval.component_count});
  }
  DirectArenaValueLayout layout = assign_direct_arena_value_intervals(values);
  DirectArenaComponentCatalog catalog;
  catalog.assignments = std::move(layout.assignments);
  catalog.current_arena_components = layout.physical_component_count;
  return catalog;
}

// Expects the assignment of value n at index n. Comparing the stored ID as well catches a list
// that is long enough but sorted differently.
const DirectArenaAssignment& arena_assignment_for_current(std::span<const DirectArenaAssignment> assignments,
                                                          std::uint32_t semantic_id) {
  if (semantic_id >= assignments.size() || assignments[semantic_id].value_id != semantic_id) {
    fail_direct_lowering("arena assignment for semantic current {} is absent", semantic_id);
  }
  return assignments[semantic_id];
}

// A current with three source slots is in stage 2. An empty support is refused before the
// subtraction can wrap, and 65536 slots is the most that fits.
std::uint16_t current_stage(std::uint64_t support_size, std::uint32_t semantic_id) {
  if (support_size == 0) fail_direct_lowering("current {} has empty source support", semantic_id);
  if (support_size - 1 > std::numeric_limits<std::uint16_t>::max()) {
    fail_direct_lowering("current {} stage exceeds u16", semantic_id);
  }
  return static_cast<std::uint16_t>(support_size - 1);
}

std::vector<DirectCurrentRow> build_direct_current_rows(const RecurrenceProgram& program,
                                                        std::span<const DirectArenaAssignment> assignments,
                                                        const MomentumFormTable& momentum_forms,
                                                        std::span<const std::uint32_t> current_selector_domains,
                                                        std::span<const std::uint32_t> source_rows,
                                                        std::span<const std::uint32_t> finalization_rows) {
  const std::size_t count = program.currents.size();
  // The three columns are indexed by current ID below, so each needs an entry for every current.
  TRINDLE_INVARIANT(current_selector_domains.size() == count && source_rows.size() == count &&
                        finalization_rows.size() == count,
                    "direct current rows");
  std::vector<DirectCurrentRow> rows;
  rows.reserve(count);
  for (const RecurrenceCurrent& current : program.currents) {
    const DirectArenaAssignment& assignment = arena_assignment_for_current(assignments, current.id);
    // Must come before the narrowing of the width to u16 further down, which would silently drop
    // the high bits.
    if (assignment.width >= kArenaU16Limit) fail_direct_lowering("current {} component count exceeds u16", current.id);
    DirectCurrentRow row;
    row.semantic_id = current.id;
    row.momentum_form = momentum_form_id(momentum_forms, current.momentum_terms);
    row.stage = current_stage(current.support_source_slots.size(), current.id);
    row.selector_domain = current_selector_domains[current.id];
    row.first_use = arena_use_of_event(assignment.first_live_step, "arena first use");
    // Can lie one past the last stage: with a largest support of 4 the stages end at 3, while a
    // last live step at closure event 5 gives 4.
    row.last_use = arena_use_of_event(assignment.last_live_step, "arena last use");
    row.source_row = source_rows[current.id];
    row.finalization_row = finalization_rows[current.id];
    row.node_kind = current.kind == 0 ? DirectNodeKind::Source : DirectNodeKind::Propagated;
    row.state_template = current.state_template;
    row.component_base = assignment.physical_offset;
    row.component_count = static_cast<std::uint16_t>(assignment.width);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace trindle
