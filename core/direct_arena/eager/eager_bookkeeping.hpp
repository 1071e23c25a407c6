// The bookkeeping of an eager invocation arena's build: definitions and last uses of semantic
// slots, the components a slot occupies, the active selector groups, the model parameters a kernel
// reads, the current a stage's row names, 32-bit counts, and the live intervals of the slots.
//
// Events are the steps of the liveness walk: 0 is the initial state, each row of the plan one more.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "direct_arena/tiling.hpp"
#include "eager/plan/direct_plan.hpp"

namespace trindle {

// Definition and last-use events by slot.
struct EagerSlotEvents {
  std::vector<std::optional<std::uint64_t>> definition;
  std::vector<std::optional<std::uint64_t>> last_use;
};

// Integrity "eager direct semantic value {} is used before definition" for a slot without a
// definition; otherwise its last use becomes `event`.
void record_eager_semantic_use(EagerSlotEvents& events, std::uint32_t slot, std::uint64_t event);

// Integrity "eager direct semantic value {} is defined more than once" for a slot with a
// definition; otherwise its definition and last use become `event`.
void record_eager_semantic_definition(EagerSlotEvents& events, std::uint32_t slot, std::uint64_t event);

// The physical component of component `component` of `slot`: Integrity "eager direct layout lost
// semantic value {}" (no assignment for the slot), "eager direct semantic value {} component {} is
// out of bounds"; InvalidArgument "eager direct component assignment overflows".
std::uint32_t eager_semantic_component(std::span<const DirectArenaValueAssignment> layout, std::uint32_t slot,
                                       std::uint32_t component);

// Active groups (strictly ascending, InvalidArgument "eager direct active groups must be sorted and
// unique") against the known group ids, none when the plan has no selector domains (Compatibility
// "eager direct selector specialization requires selector domains"); InvalidArgument "eager direct
// selector references unknown group {}".
void check_eager_selector_specialization(std::span<const std::uint32_t> active,
                                         std::optional<std::span<const std::uint32_t>> known_groups);

// Uses, at `event`, the parameter slot base + index of every model-parameter input of `kernel`
// (none: nothing); InvalidArgument "eager direct parameter id {} is out of bounds" when base +
// index wraps or is not below `end`.
void record_eager_parameter_uses(const EagerPreparedKernel* kernel, std::uint32_t base, std::uint32_t end,
                                 EagerSlotEvents& events, std::uint64_t event);

// The current ids of a stage's finalizations, then attachments, then the finalized currents that
// no attachment writes, by their workspace range.
class EagerStageCurrentIndex {
 public:
  explicit EagerStageCurrentIndex(const EagerDirectStage& stage);
  // The first finalization with the range, else the first attachment, else the unattached current;
  // none.
  std::optional<std::uint32_t> find(const ComponentRange& range) const noexcept;

 private:
  struct Entry {
    std::uint64_t offset = 0;
    std::uint64_t width = 0;
    std::uint32_t current = 0;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<Entry> entries_;              // finalizations, attachments, unattached currents, in row order
  std::vector<std::uint32_t> first_entry_;  // by workspace offset: the first entry there, or kNone
};

// The current the range names; Internal "eager direct liveness lost a stage current".
std::uint32_t eager_stage_current_slot(const EagerStageCurrentIndex& index, const ComponentRange& range);

// InvalidArgument "eager direct {} count exceeds u32" (label) from 2^32 on.
std::uint32_t eager_count_u32(std::string_view label, std::uint64_t count);

// One live interval per slot, in slot order: from the definition (0 without one) to the larger of
// the definition and the last use (the last event without one); InvalidArgument "direct-arena
// value {} has no components" for a width of 0.
std::vector<DirectArenaValueInterval> direct_arena_value_spans(std::span<const std::uint32_t> widths,
                                                               const EagerSlotEvents& events,
                                                               std::uint64_t last_event);

// The index of the range equal to `key` among `ranges`, which ascend by offset with positive
// widths: Internal "{} has no matching semantic component range" (label) when none is, or its
// index does not fit 32 bits.
std::uint32_t find_semantic_component_range(std::span<const ComponentRange> ranges, const ComponentRange& key,
                                            std::string_view label);

}  // namespace trindle
