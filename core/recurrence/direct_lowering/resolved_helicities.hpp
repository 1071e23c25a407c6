// The tables that tie rows to external sources and resolved helicities: the external-source
// domain, the resolved-helicity tables (fixed strategies copy the program's; all-flow-union
// enumerates the runtime source choices in mixed radix) and the topology-replay tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/direct_lowering/exact_factors.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// The number n of external sources, the slots of the source currents being exactly 0 .. n-1:
// "source current {} does not cover exactly one source slot", "semantic program contains no source
// currents", "source currents do not cover a contiguous external-source domain".
std::uint32_t external_source_count(const RecurrenceProgram& program);

struct ResolvedHelicityTables {
  std::vector<DirectResolvedHelicity> helicities;
  std::vector<DirectSourceStateAssignment> source_states;
  std::vector<DirectResolvedSourceSelection> source_selections;
  std::vector<std::int32_t> public_helicities;
};

// The program's resolved helicities as they are, without source selections, in selector domain 0.
// A helicity without public values covers no external source: "resolved helicity {} does not cover
// every external source".
ResolvedHelicityTables lower_fixed_resolved_helicities(std::span<const RecurrenceResolvedHelicity> helicities);

// One runtime choice of an external slot, in the order of its source-state key.
struct SlotDispatchEntry {
  std::uint32_t source_state = 0;    // low 32 bits of the key
  std::int32_t public_helicity = 0;  // high 32 bits of the key
  std::uint32_t dispatch_variant = 0;
};

// Every combination of one choice per slot, the last slot varying fastest: "all-flow-union runtime
// source choices do not cover every external source", "resolved-helicity Cartesian product exceeds
// u64", "all-flow-union runtime source choices span {} helicities, expected {}", "resolved
// source-state capacity exceeds usize".
ResolvedHelicityTables lower_union_resolved_helicities(std::span<const std::vector<SlotDispatchEntry>> slot_dispatch_lists,
                                                       std::uint64_t retained_helicities);

struct TopologyReplayTables {
  std::vector<DirectReplayTarget> targets;
  std::vector<std::uint32_t> source_permutations;
  std::vector<std::int32_t> momentum_signs;
  std::vector<std::uint32_t> helicity_map;
};

// The replay tables (empty for all-flow-union, which must carry no replay target). Each target's
// permutation carries every resolved helicity's source states to another resolved helicity, through
// the slot catalog of the source currents; `sector_domains` gives the representative's selector
// domain.
TopologyReplayTables lower_topology_replay(const RecurrenceProgram& program, const ExactFactorTable& factors,
                                           std::span<const std::optional<std::uint32_t>> sector_domains);

}  // namespace trindle
