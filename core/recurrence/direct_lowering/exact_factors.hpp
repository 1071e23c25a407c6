// The plan's one table of exact coefficients: single factors, interned by exact value, and closure
// component-factor blocks, interned as whole sequences; and the amplitude destinations, each owning
// the run of closure rows that the sorted closure drafts give it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

struct DirectClosureDraft;

// A hash of the four integers of an exact value. Exact values are kept in lowest terms, so equal
// values have equal fields and a hash index compares exact values exactly.
struct ExactComplexHash {
  std::size_t operator()(const ExactComplexRational& value) const noexcept;
};

// The exact-factor table with its single-factor index. Values appended as parts of a block are not
// in the index.
struct ExactFactorTable {
  std::vector<ExactComplexRational> values;  // by factor ID
  std::unordered_map<ExactComplexRational, std::uint32_t, ExactComplexHash> index;
};

// Element by element in the exact order, a proper prefix first.
struct ExactFactorBlockLess {
  using is_transparent = void;
  bool operator()(std::span<const ExactComplexRational> a, std::span<const ExactComplexRational> b) const noexcept;
};

struct ComponentFactorBlock {
  std::uint32_t start = 0;
  std::uint16_t count = 0;
  friend bool operator==(const ComponentFactorBlock&, const ComponentFactorBlock&) = default;
};

using ComponentFactorBlockMap = std::map<std::vector<ExactComplexRational>, ComponentFactorBlock, ExactFactorBlockLess>;

// One (ID 0), then every other factor the program names (source, contribution, finalization, replay
// phase and closure factors) in ascending exact order: "exact factor count exceeds u32".
ExactFactorTable seed_exact_factor_table(const RecurrenceProgram& program);

// The value's ID, appended when new: "exact factor count exceeds u32".
std::uint32_t intern_exact_factor(const ExactComplexRational& value, ExactFactorTable& table);

// The block's (start, count), appended when new: "closure component-factor start count exceeds
// u32", "closure component count exceeds u16", "closure component-factor block is empty".
ComponentFactorBlock intern_component_factor_block(std::span<const ExactComplexRational> block,
                                                   ExactFactorTable& table, ComponentFactorBlockMap& blocks);

// The ID of an interned single factor: "semantic exact factor was not interned".
std::uint32_t exact_factor_id(const ExactFactorTable& table, const ExactComplexRational& value);

// One destination per program destination, owning the next `closure_count` closure drafts (sorted
// by destination): "amplitude destination {} lowered {} closure rows, expected {}",
// "amplitude-destination closure row count exceeds u32", "amplitude destination selector domain is
// absent", "closure rows are not fully owned by amplitude destinations".
std::vector<DirectAmplitudeDestination> lower_amplitude_destinations(
    std::span<const RecurrenceAmplitudeDestination> destinations, std::span<const DirectClosureDraft> closure_drafts,
    std::span<const std::uint32_t> destination_selector_domains);

}  // namespace trindle
