// The fanout program of a direct backend: contribution rows of one group that share both parents
// and both momenta form a class, evaluated once into a scratch row of a private current arena and
// scattered into every member's destination times the member's exact factor. Rows of no class stay
// direct steps run by the executor on the plan's own rows. Certified-reuse rows copy a scaled
// current without any executor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arena_plan/abi.hpp"
#include "direct_arena/fused_fanout.hpp"
#include "arena_plan/direct_rows.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

// One contribution row group with an executor, as the fanout program covers it.
struct DirectFanoutGroup {
  std::uint64_t row_start = 0;
  std::uint64_t step_start = 0;
  std::uint32_t executor = 0;
  std::uint32_t row_count = 0;
  std::uint32_t step_count = 0;
  std::uint16_t stage = 0;

  friend bool operator==(const DirectFanoutGroup&, const DirectFanoutGroup&) = default;
};

enum class DirectFanoutStepKind : std::uint8_t { Direct = 0, Fanout = 1 };

// A direct step covers plan rows the executor runs as they stand; a fanout step covers the members
// of its classes, evaluated through fanout rows `fanout_row_start` .. + `class_count` and
// scattered by runs `run_start` .. + `run_count`.
struct DirectFanoutStep {
  DirectFanoutStepKind kind = DirectFanoutStepKind::Direct;
  std::uint32_t covered_row_count = 0;
  std::uint32_t class_count = 0;
  std::uint32_t run_count = 0;
  std::uint32_t component_count = 0;
  std::uint64_t covered_row_start = 0;
  std::uint64_t fanout_row_start = 0;
  std::uint64_t run_start = 0;

  friend bool operator==(const DirectFanoutStep&, const DirectFanoutStep&) = default;
};

struct DirectFanoutProgram {
  std::vector<DirectFanoutGroup> groups;  // sorted by row start
  std::vector<DirectFanoutStep> steps;
  std::vector<DirectContributionRow> fanout_rows;
  std::vector<FusedFanoutRun> runs;
  std::vector<FusedFanoutBundle> bundles;
  // The private current arena follows the plan's current components.
  std::uint32_t private_first_row = 0;
  std::uint32_t private_row_count = 0;
  // The factor index holding exactly 1 + 0i, when some class uses it.
  std::optional<std::uint32_t> private_exact_factor;
};

// A class waiting for its batch: its representative's offset from the group's first row and its
// member count.
struct PendingFanoutClass {
  std::uint64_t offset = 0;
  std::uint64_t member_count = 0;
};

// What a batch flush raises: the largest scratch size of any batch and whether some class uses the
// private exact factor.
struct FanoutBatchTotals {
  std::uint32_t largest_scratch = 0;
  bool private_factor_used = false;
};

// Turns the pending classes into one fanout step (nothing for none) and empties the list.
// Integrity errors "direct fanout ..." for rows out of the table and counts beyond u32.
void flush_fanout_batch(std::vector<PendingFanoutClass>& pending, std::uint64_t group_first_row,
                        std::span<const DirectContributionRow> rows, std::uint32_t component_count,
                        bool keep_representative_factor, std::uint32_t scratch_base,
                        std::uint32_t private_exact_factor, DirectFanoutProgram& program,
                        FanoutBatchTotals& totals);

// The run of one class whose members carry their own factors: a bundle per stretch of equal
// exact-factor index.
void push_fanout_class_bundles(std::span<const DirectContributionRow> rows, std::uint64_t class_first_row,
                               std::uint32_t member_count, std::uint32_t scratch_component,
                               std::vector<FusedFanoutRun>& runs, std::vector<FusedFanoutBundle>& bundles);

// The steps that cover a contribution row group exactly, or Integrity "direct fanout requested for
// a non-callable contribution group", "direct contribution row group is absent from its fanout
// program", "selected direct fanout range does not begin|end on a step boundary", ...
std::span<const DirectFanoutStep> select_fanout_steps(const DirectFanoutProgram& program, const DirectRowGroup& group);

// An executor's fused fanout kernel and its context, used for single-point runs.
struct DirectFanoutCapability {
  FusedFanoutKernel kernel = nullptr;
  const DirectIntrinsicScale* scale = nullptr;
};

// Runs one contribution row group through its fanout program: direct steps call the executor on
// the plan's rows, fanout steps call it on their representatives (writing scratch rows of the
// private arena) and scatter each class into its members. A single point with a capability runs
// fanout steps through the fused kernel instead. Returns the scatter traffic in bytes (saturating;
// 0 on the fused path). Executor statuses are checked as role `Contribution`; the first error ends
// the run with what was already written kept.
std::uint64_t run_direct_fanout_bundle(std::span<const DirectContributionRow> contributions,
                                       std::uint32_t current_arena_components, const DirectRowGroup& group,
                                       const DirectFanoutProgram& program, DirectExecutorFn entry, void* context,
                                       const DirectFanoutCapability* capability,
                                       const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                       const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors,
                                       std::uint32_t point_count);

// Applies certified-reuse rows: destination components = factor x source components for the first
// `point_count` points (only zeroed for a zero factor). Integrity "certified-reuse ..." errors.
void apply_certified_reuse_rows(const DirectContributionRow* rows, std::uint64_t row_count,
                                const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                                std::uint32_t point_count);

}  // namespace trindle
