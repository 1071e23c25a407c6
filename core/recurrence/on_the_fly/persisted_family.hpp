// The persisted helicity families of a helicity-selector companion: the layout every family of an
// all-flow-union companion plan shares, extracted once per plan and helicity dispatch, and the
// family of one resolved helicity: the split row groups the dispatch selects for it, merged and
// ordered for execution, bound to the companion's executors, with its workspace, its cold-bound
// union source table and the backend its one-point tiles use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/live_currents.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "recurrence/on_the_fly/persisted_binding.hpp"
#include "recurrence/on_the_fly/persisted_workspace.hpp"

namespace trindle {

// The group IDs of resolved helicity `resolved_helicity`. InvalidArgument "recurrence helicity
// dispatch: resolved helicity {} is absent" (no entry at that index, or one of another ID),
// "... dispatch group-ID range overflows usize", "... dispatch group-ID range is out of bounds".
std::span<const std::uint32_t> helicity_dispatch_group_ids(const RecurrenceHelicityDispatch& dispatch,
                                                           std::uint32_t resolved_helicity);

// The plan's currents, indexed: by (stage, component base), by source row, and by component base
// and liveness (`live`, over the currents given, which must outlive the index). Integrity
// "on-the-fly recurrence: persisted plan repeats a current component base within one stage", "...
// persisted plan repeats a source-row current binding".
struct PersistedCurrentIndex {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> by_stage_base;
  std::map<std::uint32_t, std::uint32_t> by_source_row;
  DirectLiveCurrentIndex live;

  static PersistedCurrentIndex build(std::span<const DirectCurrentRow> currents);
};

// The current live at `stage` that starts at `component_base` (`DirectLiveCurrentIndex::find`). Integrity "on-the-fly
// recurrence: persisted {label} references a missing current component base", "... persisted
// {label} references no current live at its stage", "... persisted current index has a
// noncanonical semantic ID".
std::uint32_t resolve_live_current(const PersistedCurrentIndex& index, std::span<const DirectCurrentRow> currents,
                                   std::uint32_t stage, std::uint32_t component_base, std::string_view label);

// The current defined at (`stage`, `component_base`). Integrity "on-the-fly recurrence: persisted
// {label} references no current defined at its stage".
std::uint32_t resolve_defined_current(const PersistedCurrentIndex& index, std::uint32_t stage,
                                      std::uint32_t component_base, std::string_view label);

// The sum of the component counts of the active currents. Integrity "on-the-fly recurrence:
// persisted active current component count exceeds u32"; an index outside the plan is Internal.
std::uint32_t sum_active_current_components(const std::set<std::uint32_t>& active,
                                            std::span<const DirectCurrentRow> currents);

// One execution group of a family, with its own copy of the rows of its role's table.
struct PersistedFamilyGroup {
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  std::uint32_t stage = 0;
  std::uint32_t executor = kPersistedNoExecutor;
  std::vector<DirectContributionRow> contributions;
  std::vector<DirectFinalizationRow> finalizations;
  std::vector<DirectClosureRow> closures;

  std::uint64_t row_count() const noexcept;
};

// Adds to `active` the currents the rows of `group` touch at its stage: the current each
// finalization row defines ("finalization row"), the live parents of each contribution
// ("contribution parent"; parent 1 only when present) and the current it defines ("contribution
// destination"), the live parents of each closure ("closure parent"); the lookups' errors.
void add_persisted_group_currents(const PersistedCurrentIndex& index, std::span<const DirectCurrentRow> currents,
                                  const PersistedFamilyGroup& group, std::set<std::uint32_t>& active);

// The row groups of one resolved helicity, merged and ordered, with its source selections and
// active-current census (steps that need no executor). The errors of
// `helicity_dispatch_group_ids`; Integrity (prefixed "on-the-fly recurrence: ") "persisted helicity
// group ID is out of bounds", "persisted helicity dispatch contains a static source group",
// "persisted family row range overflows usize", "persisted family {role} range is absent",
// "persisted resolved helicity is absent from its plan", "persisted source-selection range
// overflows usize", "persisted source-selection range is out of bounds", "persisted resolved
// helicity has no source selections", the current index's, "persisted source selection has no
// dispatch variant", "persisted source dispatch has no source row", "persisted source row has no
// semantic source current", "persisted source row differs from its semantic current binding", the
// current lookups' (labels "finalization row", "contribution parent", "contribution destination",
// "closure parent"), "persisted active current count exceeds u32" and the component sum's.
struct PersistedFamilyRows {
  std::vector<PersistedFamilyGroup> groups;
  std::vector<DirectResolvedSourceSelection> source_selections;
  std::uint32_t active_current_count = 0;
  std::uint32_t active_component_count = 0;

  static PersistedFamilyRows build(const DirectRecurrencePlan& plan, const RecurrenceHelicityDispatch& dispatch,
                                   std::uint32_t resolved_helicity);
};

// The family of one resolved helicity as built by `DirectPersistedHelicityFamilyBuilder`.
class DirectPersistedHelicityFamily final : public PersistedHelicityFamily {
 public:
  std::uint32_t resolved_helicity() const noexcept override { return resolved_helicity_; }
  const PersistedHelicitySchedule& schedule() const noexcept override { return schedule_; }
  PersistedHelicityWorkspace& workspace() noexcept override { return *workspace_; }
  void evaluate_sources(const PersistedExecutorViews& views, std::uint32_t points) override;

  const DirectPersistedHelicityWorkspace& direct_workspace() const noexcept { return *workspace_; }
  const std::vector<PersistedFamilyGroup>& groups() const noexcept { return rows_.groups; }
  std::span<const DirectResolvedSourceSelection> source_selections() const noexcept { return rows_.source_selections; }
  std::uint32_t active_current_count() const noexcept { return rows_.active_current_count; }
  std::uint32_t active_component_count() const noexcept { return rows_.active_component_count; }
  // Whether a one-point workspace of this family may use pitch 1.
  bool single_point() const noexcept { return single_point_; }

 private:
  friend class DirectPersistedHelicityFamilyBuilder;
  DirectPersistedHelicityFamily(PersistedFamilyRows rows, ColdBoundUnionSourceEvaluator sources)
      : rows_(std::move(rows)), sources_(std::move(sources)) {}

  PersistedFamilyRows rows_;
  ColdBoundUnionSourceEvaluator sources_;
  std::unique_ptr<DirectPersistedHelicityWorkspace> workspace_;
  PersistedFamilyBackend backend_;
  PersistedHelicitySchedule schedule_;
  std::uint32_t resolved_helicity_ = 0;
  bool single_point_ = false;
};

// Builds layouts and families against the companion's prepared executor catalog and the
// source-domain binding of its plan (none: a family build fails with the source table's "no
// SourceIR dispatcher" error).
class DirectPersistedHelicityFamilyBuilder final : public PersistedHelicityFamilyBuilder {
 public:
  DirectPersistedHelicityFamilyBuilder(std::shared_ptr<const PreparedDirectArenaCatalog> catalog,
                                       std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding);

  // The dispatch check against the plan (its errors unchanged); per momentum form Integrity
  // "on-the-fly recurrence: persisted momentum-form range overflows usize", "... persisted
  // momentum-form term range is out of bounds", then `validate_momentum_terms`' errors unchanged;
  // "... persisted resolved-helicity count exceeds u32".
  PersistedHelicityLayout build_layout(const DirectRecurrencePlan& plan,
                                       const RecurrenceHelicityDispatch& dispatch) override;
  // `PersistedFamilyRows::build`, the executor resolution and backend of every group
  // (`resolve_persisted_group_executor`, `bind_persisted_family_backend`), the workspace
  // (`DirectPersistedHelicityWorkspace::for_layout`) and the cold-bound source table
  // (`build_cold_bound_union_sources`); every error unchanged.
  std::unique_ptr<PersistedHelicityFamily> build_family(const PersistedHelicityLayout& layout,
                                                        const DirectRecurrencePlan& plan,
                                                        const RecurrenceHelicityDispatch& dispatch,
                                                        std::uint32_t resolved_helicity, std::uint32_t points) override;
  // A new workspace of exactly `points` points with the family's single-point flag.
  void grow_workspace(PersistedHelicityFamily& family, const PersistedHelicityLayout& layout,
                      std::uint32_t points) override;

 private:
  std::shared_ptr<const PreparedDirectArenaCatalog> catalog_;
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding_;
};

}  // namespace trindle
