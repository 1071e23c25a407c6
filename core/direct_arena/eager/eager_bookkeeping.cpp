/*
 * Keeps the records from which an eager arena build derives how long each semantic value must stay
 * alive. A walk over the plan stamps definitions and uses into EagerSlotEvents with rising event
 * numbers, and direct_arena_value_spans then turns those stamps into one interval per slot. Stage
 * rows name their currents by workspace range, so EagerStageCurrentIndex translates a range back
 * into the current id. Once a layout exists, eager_semantic_component maps a slot's component to
 * its physical place. The remaining helpers validate selector groups, counts and component ranges,
 * and failures surface as typed errors.
 */
#include "direct_arena/eager/eager_bookkeeping.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

void record_eager_semantic_use(EagerSlotEvents& events, std::uint32_t slot, std::uint64_t event) {
  TRINDLE_INVARIANT(slot < events.definition.size() && slot < events.last_use.size(), "eager slot within its tables");
  if (!events.definition[slot]) {
    fail(ErrorKind::Integrity, "eager direct semantic value {} is used before definition", slot);
  }
  // The event overwrites the old one without a comparison, so uses must be recorded in ascending
  // event order. A late call with an earlier event would shorten the slot's lifetime.
  events.last_use[slot] = event;
}

void record_eager_semantic_definition(EagerSlotEvents& events, std::uint32_t slot, std::uint64_t event) {
  TRINDLE_INVARIANT(slot < events.definition.size() && slot < events.last_use.size(), "eager slot within its tables");
  if (events.definition[slot]) {
    fail(ErrorKind::Integrity, "eager direct semantic value {} is defined more than once", slot);
  }
  events.definition[slot] = event;
  // A definition counts as a first use. A value defined at event 7 and never read therefore lives
  // over 7..7 instead of being extended to the last event.
  events.last_use[slot] = event;
}

std::uint32_t eager_semantic_component(std::span<const DirectArenaValueAssignment> layout, std::uint32_t slot,
                                       std::uint32_t component) {
  // The layout is indexed directly by slot, which holds only if it is ordered by value id without
  // gaps. The second test detects a layout that is not.
  if (slot >= layout.size() || layout[slot].value_id != slot) {
    fail(ErrorKind::Integrity, "eager direct layout lost semantic value {}", slot);
  }
  const DirectArenaValueAssignment& assignment = layout[slot];
  if (component >= assignment.width) {
    fail(ErrorKind::Integrity, "eager direct semantic value {} component {} is out of bounds", slot, component);
  }
  std::uint32_t physical = 0;
  // With a physical offset of 12 and a width of 4, component 3 lands at 15. The check stops a sum
  // beyond 32 bits from wrapping onto another value's components.
  if (__builtin_add_overflow(assignment.physical_offset, component, &physical)) {
    fail(ErrorKind::InvalidArgument, "eager direct component assignment overflows");
  }
  return physical;
}

void check_eager_selector_specialization(std::span<const std::uint32_t> active,
                                         std::optional<std::span<const std::uint32_t>> known_groups) {
  // Searches for a neighbour pair where the left is not smaller, so 1, 3, 3 fails on the duplicate
  // and 3, 1 on the order. Empty and single-element lists pass.
  if (std::adjacent_find(active.begin(), active.end(), std::greater_equal<>()) != active.end()) {
    fail(ErrorKind::InvalidArgument, "eager direct active groups must be sorted and unique");
  }
  // Missing domains are an error even when no group is active, whereas a present but empty list
  // fails only once a group is looked up.
  if (!known_groups) {
    fail(ErrorKind::Compatibility, "eager direct selector specialization requires selector domains");
  }
  const std::span<const std::uint32_t> known = *known_groups;
  for (const std::uint32_t group : active) {
    // The binary search needs the known ids in ascending order. A single id is compared directly
    // with the same result.
    const bool found = known.size() == 1 ? known.front() == group
                                         : std::binary_search(known.begin(), known.end(), group);
    if (!found) fail(ErrorKind::InvalidArgument, "eager direct selector references unknown group {}", group);
  }
}

void record_eager_parameter_uses(const EagerPreparedKernel* kernel, std::uint32_t base, std::uint32_t end,
                                 EagerSlotEvents& events, std::uint64_t event) {
  if (kernel == nullptr) return;
  for (const auto& [kind, index] : kernel->inputs) {
    if (kind != static_cast<std::uint32_t>(PreparedKernelInputRole::ModelParameter)) continue;
    std::uint32_t slot = 0;
    // The wrap test comes first, because a wrapped sum could fall below the end and name an
    // unrelated slot. With base 10 and end 14, index 3 gives slot 13, while index 4 gives 14 and
    // fails.
    if (__builtin_add_overflow(base, index, &slot) || slot >= end) {
      fail(ErrorKind::InvalidArgument, "eager direct {} id {} is out of bounds", "parameter", index);
    }
    record_eager_semantic_use(events, slot, event);
  }
}

// The order in which rows are appended sets the precedence of find: finalizations, then
// attachments, then unattached currents.
EagerStageCurrentIndex::EagerStageCurrentIndex(const EagerDirectStage& stage) {
  entries_.reserve(stage.finalizations.size() + stage.attachments.size() + stage.unattached_currents.size());
  for (const EagerDirectFinalization& row : stage.finalizations) {
    entries_.push_back({row.current.offset, row.current.width, row.current_id});
  }
  for (const EagerDirectAttachment& row : stage.attachments) {
    entries_.push_back({row.current.offset, row.current.width, row.current_id});
  }
  TRINDLE_INVARIANT(stage.unattached_currents.size() == stage.unattached_current_ids.size(),
                    "eager unattached currents with their ids");
  for (std::size_t i = 0; i < stage.unattached_currents.size(); ++i) {
    const ComponentRange& range = stage.unattached_currents[i];
    entries_.push_back({range.offset, range.width, stage.unattached_current_ids[i]});
  }
  // Keeps each entry index distinct from kNone, which marks an offset without an entry.
  TRINDLE_INVARIANT(entries_.size() < kNone, "eager stage rows within u32");
  // Every range lies in the stage's workspace, one current per offset.
  first_entry_.assign(stage.workspace_width, kNone);
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    // Only an empty cell is filled, so the earliest entry at an offset wins. An offset at or past
    // the workspace width gets no cell, and find then scans all entries for it.
    if (entries_[i].offset < first_entry_.size() && first_entry_[entries_[i].offset] == kNone) {
      first_entry_[entries_[i].offset] = i;
    }
  }
}

std::optional<std::uint32_t> EagerStageCurrentIndex::find(const ComponentRange& range) const noexcept {
  std::size_t from = 0;
  if (range.offset < first_entry_.size()) {
    // Each entry with an offset inside the table has marked its cell, so an empty cell proves that
    // no entry starts there and the scan can be skipped.
    if (first_entry_[range.offset] == kNone) return std::nullopt;
    from = first_entry_[range.offset];
  }
  // The first entry at the offset has the width in any plan that validated; the scan covers the rest.
  for (std::size_t i = from; i < entries_.size(); ++i) {
    // Both offset and width must agree, so a range that starts at the right place but is shorter
    // or longer does not match.
    if (entries_[i].offset == range.offset && entries_[i].width == range.width) return entries_[i].current;
  }
  return std::nullopt;
}

std::uint32_t eager_stage_current_slot(const EagerStageCurrentIndex& index, const ComponentRange& range) {
  const std::optional<std::uint32_t> current = index.find(range);
  if (!current) fail(ErrorKind::Internal, "eager direct liveness lost a stage current");
  return *current;
}

std::uint32_t eager_count_u32(std::string_view label, std::uint64_t count) {
  // The largest count that passes is 4294967295, which makes the cast below lossless.
  if (count > UINT32_MAX) fail(ErrorKind::InvalidArgument, "eager direct {} count exceeds u32", label);
  return static_cast<std::uint32_t>(count);
}

std::vector<DirectArenaValueInterval> direct_arena_value_spans(std::span<const std::uint32_t> widths,
                                                               const EagerSlotEvents& events,
                                                               std::uint64_t last_event) {
  TRINDLE_INVARIANT(events.definition.size() == widths.size() && events.last_use.size() == widths.size(),
                    "eager slot tables of one length");
  std::vector<DirectArenaValueInterval> intervals;
  intervals.reserve(widths.size());
  for (std::size_t slot = 0; slot < widths.size(); ++slot) {
    if (widths[slot] == 0) fail(ErrorKind::InvalidArgument, "direct-arena value {} has no components", slot);
    const std::uint64_t first = events.definition[slot].value_or(0);
    // Covers slots the walk never touched: without either event, the interval runs from 0 to the
    // last event, so the slot keeps its storage for the whole run. The maximum keeps an interval
    // from ending before it starts.
    const std::uint64_t last = std::max(first, events.last_use[slot].value_or(last_event));
    intervals.push_back({first, last, static_cast<std::uint32_t>(slot), widths[slot]});
  }
  return intervals;
}

std::uint32_t find_semantic_component_range(std::span<const ComponentRange> ranges, const ComponentRange& key,
                                            std::string_view label) {
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), key.offset,
                                   [](const ComponentRange& range, std::uint64_t offset) { return range.offset < offset; });
  const std::size_t index = static_cast<std::size_t>(it - ranges.begin());
  // The search compares offsets only, so the hit still has to equal the key in full. With ranges
  // (0, 4) and (4, 2) as offset and width, key (4, 2) gives index 1, while (4, 3) finds the same
  // entry and fails. The end test must come first, as it guards the dereference.
  if (it == ranges.end() || *it != key || index > UINT32_MAX) {
    fail(ErrorKind::Internal, "{} has no matching semantic component range", label);
  }
  return static_cast<std::uint32_t>(index);
}

}  // namespace trindle
