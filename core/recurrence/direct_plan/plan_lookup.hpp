// Open-addressing tables sized once for the rows they will hold: the lookups of plan validation
// (current by base, current by stage and base, source-state pairs) without a node allocation per
// row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace trindle {

// The home slot of a 64-bit key in a table of mask + 1 slots.
inline std::size_t direct_plan_key_home(std::uint64_t key, std::size_t mask) noexcept {
  key ^= key >> 29;
  key *= 0xbf58476d1ce4e5b9ULL;
  key ^= key >> 32;
  return static_cast<std::size_t>(key) & mask;
}

class DirectPlanKeyMap {
 public:
  static constexpr std::uint32_t kMissing = 0xFFFFFFFF;

  // Room for `capacity` keys.
  explicit DirectPlanKeyMap(std::size_t capacity) {
    std::size_t slots = 16;
    while (slots < 2 * capacity) slots *= 2;
    mask_ = slots - 1;
    slots_.assign(slots, Slot{});
  }

  // Inserts key -> value unless the key is there; returns the value the key now maps to.
  std::uint32_t insert(std::uint64_t key, std::uint32_t value) {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == kMissing) {
        slot = {key, value};
        return value;
      }
      if (slot.key == key) return slot.value;
    }
  }

  // Starts loading the slot where a lookup of `key` begins (for keys taken in a known order).
  void prefetch(std::uint64_t key) const noexcept { __builtin_prefetch(&slots_[home(key)]); }

  // The value of `key`, or kMissing.
  std::uint32_t find(std::uint64_t key) const noexcept {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == kMissing || slot.key == key) return slot.value;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = kMissing;
  };

  std::size_t home(std::uint64_t key) const noexcept { return direct_plan_key_home(key, mask_); }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// The key of (stage, component base).
inline std::uint64_t direct_stage_base_key(std::uint16_t stage, std::uint32_t base) noexcept {
  return (std::uint64_t{stage} << 32) | base;
}

// The first current of each (stage, component base) pair. A slot holds only a current's index (the
// key is read back from the current, which every lookup reads anyway), so the table stays a
// quarter of a general map's size.
class DirectStageBaseIndex {
 public:
  static constexpr std::uint32_t kMissing = 0xFFFFFFFF;

  template <typename Current>
  explicit DirectStageBaseIndex(std::span<const Current> currents, std::size_t look_ahead)
      : stages_(currents.size()), bases_(currents.size()) {
    std::size_t slots = 16;
    while (slots < 2 * currents.size()) slots *= 2;
    mask_ = slots - 1;
    slots_.assign(slots, kMissing);
    for (std::size_t i = 0; i < currents.size(); ++i) {
      stages_[i] = currents[i].stage;
      bases_[i] = currents[i].component_base;
    }
    for (std::size_t i = 0; i < currents.size(); ++i) {
      if (i + look_ahead < currents.size()) prefetch(stages_[i + look_ahead], bases_[i + look_ahead]);
      insert(static_cast<std::uint32_t>(i));
    }
  }

  void prefetch(std::uint16_t stage, std::uint32_t base) const noexcept {
    __builtin_prefetch(&slots_[home(stage, base)]);
  }

  // The first current with this stage and base, or kMissing.
  std::uint32_t find(std::uint16_t stage, std::uint32_t base) const noexcept {
    for (std::size_t i = home(stage, base);; i = (i + 1) & mask_) {
      const std::uint32_t current = slots_[i];
      if (current == kMissing || (bases_[current] == base && stages_[current] == stage)) return current;
    }
  }

 private:
  void insert(std::uint32_t current) noexcept {
    const std::uint16_t stage = stages_[current];
    const std::uint32_t base = bases_[current];
    for (std::size_t i = home(stage, base);; i = (i + 1) & mask_) {
      const std::uint32_t present = slots_[i];
      if (present == kMissing) {
        slots_[i] = current;
        return;
      }
      if (bases_[present] == base && stages_[present] == stage) return;
    }
  }

  std::size_t home(std::uint16_t stage, std::uint32_t base) const noexcept {
    return direct_plan_key_home(direct_stage_base_key(stage, base), mask_);
  }

  std::vector<std::uint16_t> stages_;
  std::vector<std::uint32_t> bases_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace trindle
