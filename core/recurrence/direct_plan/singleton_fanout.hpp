// Single-point fanout of contribution row groups: compiled once and cold, a group's consecutive
// rows that share parents, momenta and selector domain become runs evaluated by the executor's
// fused fanout kernel in one call; the rows of no run stay direct steps of the row executor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arena_plan/abi.hpp"
#include "direct_arena/fused_fanout.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {

enum class SingletonHandleKind : std::uint8_t { Absent = 0, Contribution = 1, Other = 2 };

// An executor's fused fanout capability: the scale context, the parent widths, the kernel, the
// destination width, the scale's parameter reference (index + 1, 0 for a constant scale).
struct SingletonFusedCapability {
  const DirectIntrinsicScale* scale = nullptr;
  std::uint32_t left_width = 0;
  std::uint32_t right_width = 0;
  FusedFanoutKernel kernel = nullptr;
  std::uint32_t destination_components = 0;
  std::uint32_t parameter_reference = 0;
  bool reads_momenta = false;
  bool present = false;
};

// What the caller knows of one row group.
struct SingletonFanoutRecord {
  SingletonHandleKind handle_kind = SingletonHandleKind::Absent;
  const DirectContributionRow* rows = nullptr;
  std::uint64_t row_count = 0;
  SingletonHandleKind raw_handle_kind = SingletonHandleKind::Absent;
  void* context = nullptr;
  DirectExecutorFn entry = nullptr;
  SingletonFusedCapability fused;
  std::uint32_t executor = 0;
};

struct SingletonFanoutGroup {
  void* context = nullptr;
  DirectExecutorFn entry = nullptr;
  SingletonFusedCapability fused;
  SingletonHandleKind raw_handle_kind = SingletonHandleKind::Contribution;
  std::uint64_t step_start = 0;
  std::uint32_t executor = 0;
  std::uint32_t row_count = 0;
  std::uint32_t step_count = 0;
};

// A direct step (fused false) or a batch of runs; offsets and run rows are within the group.
struct SingletonFanoutStep {
  bool fused = false;
  std::uint32_t row_offset = 0;
  std::uint32_t row_count = 0;
  std::uint32_t run_count = 0;
  std::uint64_t run_start = 0;

  friend bool operator==(const SingletonFanoutStep&, const SingletonFanoutStep&) = default;
};

struct SingletonFanoutProgram {
  std::vector<std::optional<SingletonFanoutGroup>> groups;  // one per record
  std::vector<SingletonFanoutStep> steps;
  std::vector<FusedFanoutRun> runs;
  std::vector<FusedFanoutBundle> bundles;
};

// A run waiting for its batch: first row within the group and row count.
struct PendingSingletonRun {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// Compiles a group for every eligible record (the scan ends at the first record without a handle);
// groups that would hold only direct steps stay absent. Integrity errors.
SingletonFanoutProgram build_singleton_fanout_groups(std::span<const SingletonFanoutRecord> records,
                                                     std::uint32_t current_arena_components,
                                                     std::uint32_t momentum_form_count, std::uint32_t parameter_count,
                                                     std::uint32_t exact_factor_count);

// Turns the pending runs into one fused step and empties the list.
void flush_singleton_fanout_runs(std::span<const DirectContributionRow> rows, std::vector<PendingSingletonRun>& pending,
                                 std::vector<SingletonFanoutStep>& steps, std::vector<FusedFanoutRun>& runs,
                                 std::vector<FusedFanoutBundle>& bundles);

// Runs a row group at one point through its compiled group: false when it has none.
bool run_singleton_fanout_group(const SingletonFanoutProgram& program, std::size_t group_index,
                                const DirectContributionRow* rows, std::uint64_t row_count,
                                const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors);

}  // namespace trindle
