// The runs of a plan that execute only part of its rows, or fill only part of its sources, checked
// as they run. A topology-replay plan, and a contracted-colour plan through its replay routes, runs
// each replay representative sector alone: the rows whose selector domain holds the sector, each
// contribution stage's propagated currents of that domain zeroed before the stage's first such row. An all-flow-union plan runs all its rows once per
// resolved helicity, after filling the sources that helicity selects. The persisted helicity
// family of a dispatch runs, per resolved helicity, the rows its support holds, after filling that
// helicity's sources; it clears nothing, and the first write of each current initializes it.
//
// Each run is a lane, and the check walks the plan's order once over lane sets: what every current
// holds, lane by lane, at the point the walk has reached. It follows the plan's own walk
// (check_current_schedule), which has placed every row where its operation finds its currents in
// the plan's order; a run executes a subsequence of that order, so what is left to check is
// whether each row finds, in every lane it runs in, the write, clear or finalization it needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recurrence/direct_plan/current_schedule.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

struct RecurrenceHelicityDispatch;

// Where each row, current and source of a plan is active, as lane sets of one width.
class DirectRunLanes {
 public:
  // How a run treats a contribution stage's propagated currents before the stage's first row, and
  // a row that adds into a current.
  enum class StageClear : std::uint8_t {
    InDomain,  // zeroed in the lanes of the current's selector domain that run a row of the stage
    All,       // zeroed in every lane
    None,      // not zeroed; the first write of a current in a lane initializes it
  };

  // The sector runs of a plan with replay targets: a lane per replay representative sector, in
  // ascending order.
  static DirectRunLanes replay_sectors(const DirectRecurrencePlanParts& parts);
  // An all-flow-union plan's runs: a lane per resolved helicity.
  static DirectRunLanes union_helicities(const DirectRecurrencePlanParts& parts);
  // The persisted helicity families of `dispatch` (checked against the plan already): a lane per
  // resolved helicity, a row active in the helicities whose dispatch lists its split group.
  static DirectRunLanes persisted_families(const DirectRecurrencePlanParts& parts,
                                           const RecurrenceHelicityDispatch& dispatch);

  std::uint32_t lane_count() const noexcept { return static_cast<std::uint32_t>(lane_names_.size()); }
  std::uint32_t words() const noexcept { return words_; }
  // The lanes a row of `role` runs in (`words()` words; bit k of word w is lane 64 w + k).
  const std::uint64_t* row_lanes(DirectExecutorRole role, std::uint64_t row) const noexcept;
  // The lanes in which the current's stage clear zeroes it (StageClear::InDomain only).
  const std::uint64_t* current_lanes(std::uint32_t current) const noexcept;
  // The lanes in which a source row is filled before the first row group; null where sources are
  // filled by their row groups.
  const std::uint64_t* source_fill_lanes(std::uint64_t row) const noexcept;
  StageClear stage_clear() const noexcept { return clear_; }
  // Whether every lane runs every row and has every source filled.
  bool runs_whole_plan() const;
  // "sector 3", "resolved helicity 5": lane `lane` for a message.
  std::string lane_text(std::uint32_t lane) const;
  // Prepended to every failure.
  std::string_view prefix() const noexcept { return prefix_; }

 private:
  DirectRunLanes(std::string_view noun, std::vector<std::uint32_t> names, StageClear clear, std::string_view prefix);
  std::uint32_t add_set();  // a new empty set, by index
  // Every source row filled in the lanes of the helicities whose selections choose one of its
  // variants.
  void fill_selected_sources(const DirectRecurrencePlanParts& parts);
  std::uint64_t* set(std::uint32_t index) noexcept { return sets_.data() + std::size_t{index} * words_; }
  const std::uint64_t* set(std::uint32_t index) const noexcept { return sets_.data() + std::size_t{index} * words_; }

  std::string_view noun_;
  std::vector<std::uint32_t> lane_names_;  // the sector or helicity of each lane
  std::uint32_t words_ = 0;
  StageClear clear_ = StageClear::None;
  std::string_view prefix_;
  std::vector<std::uint64_t> sets_;       // every lane set, `words_` words each
  std::vector<std::uint32_t> row_sets_[4];  // per role, the set of each row
  std::vector<std::uint32_t> current_sets_;
  std::vector<std::uint32_t> fill_sets_;  // per source row; empty where source groups fill
};

// The walk over the lanes of `lanes`, on parts whose own walk has passed: in every lane a row runs
// in, a row that adds into its destination finds it initialized or cleared there, a read finds its
// parent written there and finalized where it has a finalization row, a certified reuse finds its
// source written there and finalized where the plan's order has finalized it. The first fault,
// InvalidArgument with the lanes' prefix, names the row, the current, its stage and the lane.
void check_direct_run_lanes(const DirectRecurrencePlanParts& parts, const DirectCurrentBindings& bindings,
                            std::span<const std::uint32_t> targets, const DirectRunLanes& lanes);

// The runs of a validated plan's persisted helicity families: check_direct_run_lanes over
// DirectRunLanes::persisted_families, failing behind the helicity dispatch prefix.
void check_persisted_family_runs(const DirectRecurrencePlanParts& parts, const RecurrenceHelicityDispatch& dispatch);

}  // namespace trindle
