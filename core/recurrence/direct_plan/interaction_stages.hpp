// Interaction stages of a direct backend: within one stage of a plan, the colour-ordered
// three-vector group, the antisymmetric tensor-vector group and (in large contracted-colour plans)
// the vector-wedge-vector group of a colour-ordered vector interaction are replaced by one call of
// the interaction stage kernel, which evaluates each class's parent products once and applies the
// vertices together; a terminal stage also closes its results into amplitudes in place of the
// closure group that follows it. The row-group dispatch tells the backend which row group runs a
// stage in its place and which ones a stage absorbs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arena_plan/abi.hpp"
#include "direct_arena/fused_fanout.hpp"
#include "direct_arena/interaction_program.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/singleton_fanout.hpp"

namespace trindle {

// The fused capability of a contribution executor, as its stage and fanout paths read it.
// Intrinsic kinds: 0 colour-ordered three-vector, 1 vector-wedge-vector, 2 antisymmetric
// tensor-vector. Flag bit 0 keeps the executor out of interaction stages.
struct DirectFusedCapability {
  static constexpr std::uint8_t kColorOrdered = 0;
  static constexpr std::uint8_t kVectorWedge = 1;
  static constexpr std::uint8_t kTensorVector = 2;

  const DirectIntrinsicScale* scale = nullptr;
  std::uint32_t left_width = 0;
  std::uint32_t right_width = 0;
  InteractionProgramKernel interaction_program = nullptr;  // the colour-ordered vertex only
  FusedFanoutKernel kernel = nullptr;
  std::uint32_t destination_components = 0;
  std::uint32_t parameter_reference = 0;  // parameter index + 1, 0 for a constant scale
  std::uint8_t intrinsic_kind = 0;
  bool reads_momenta = false;
  std::uint8_t flags = 0;
};

// What the stage builder knows of one plan row group: the handle it holds (the contribution
// handle, another one, or none), its rows (contribution or closure rows by its role), the raw
// executor handle, the executor ID (kDirectRowAbsent for none), role, stage and fused capability.
struct DirectExecutorCapabilityRecord {
  SingletonHandleKind handle_kind = SingletonHandleKind::Absent;
  std::span<const DirectContributionRow> contribution_rows;
  std::span<const DirectClosureRow> closure_rows;
  std::optional<DirectExecutorRole> raw_role;  // none: no raw handle
  void* context = nullptr;
  DirectExecutorFn entry = nullptr;
  std::uint32_t executor = kDirectRowAbsent;
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  std::uint16_t stage = 0;
  std::optional<DirectFusedCapability> fused;
};

// Per row group: kind 0 runs the group itself, 1 runs interaction stage `index` in its place, 2
// runs nothing (a stage standing at another row group executes it).
struct DirectRowGroupDispatch {
  static constexpr std::uint32_t kRunGroup = 0;
  static constexpr std::uint32_t kRunStage = 1;
  static constexpr std::uint32_t kAbsorbed = 2;

  std::uint32_t kind = kRunGroup;
  std::uint32_t index = 0;

  friend bool operator==(const DirectRowGroupDispatch&, const DirectRowGroupDispatch&) = default;
};

// The terminal closures of a stage and the amplitude count they reach; the closing vector is the
// program's.
struct DirectTerminalClosureBinding {
  std::vector<TerminalInteractionClosure> entries;
  std::uint32_t amplitude_components = 0;
};

struct DirectInteractionStage {
  std::uint32_t terminal_closure_present = 0;
  std::uint32_t terminal_closure_group = 0;
  std::vector<std::uint32_t> members;  // row-group indices, ascending
  InteractionProgramKernel kernel = nullptr;
  InteractionProgram program;  // with the required coverage, the closing vector and the reversed-order flag
  InteractionBundle bundle;
  std::optional<DirectTerminalClosureBinding> terminal;
  std::uint64_t total_rows = 0;
};

struct DirectInteractionStages {
  std::vector<DirectRowGroupDispatch> dispatch;  // one per record
  std::vector<DirectInteractionStage> stages;    // in creation order
};

// The dispatch and the stages of a plan's row groups. Candidates that do not line up are dropped
// silently (their groups run by themselves, with the same result). `currents` are read only by the
// terminal-closure rule, `contribution_count` only by the large-plan rule (contracted-colour plans
// of at least 1000000 contribution rows take the wedge group into their stages). Integrity "direct
// interaction stage count exceeds u32", "direct interaction group index exceeds u32", "direct
// terminal closure group index exceeds u32".
DirectInteractionStages build_interaction_stages(std::span<const DirectExecutorCapabilityRecord> records,
                                                 std::span<const DirectCurrentRow> currents,
                                                 std::uint64_t contribution_count, RecurrenceStrategy strategy);

// Runs stage `index` at point 0: its kernel over the views, then its terminal closures. Integrity
// "direct interaction stage index is out of bounds"; the kernels' errors unchanged.
void run_direct_interaction_stage(std::span<const DirectInteractionStage> stages, std::uint64_t index,
                                  const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                  const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors);

}  // namespace trindle
