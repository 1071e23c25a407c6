#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "arena_plan/direct_template.hpp"
#include "common/error.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/intrinsic_shapes.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/direct_plan/fanout_analysis.hpp"
#include "recurrence/direct_plan/live_currents.hpp"

namespace trindle {
namespace {

// A row's shape: its parents' widths in the order its executor takes them, its destination's.
struct RowShape {
  std::array<std::uint32_t, 2> parents{};
  std::size_t parent_count = 0;
  std::uint32_t destination = 0;

  std::span<const std::uint32_t> parent_span() const noexcept { return {parents.data(), parent_count}; }
};

// The width of the current live at a stage that starts at a base, remembered for the last base
// asked at each of a row's three places (consecutive rows often name the same destination or
// parent).
class LiveCurrentWidths {
 public:
  LiveCurrentWidths(std::span<const DirectCurrentRow> currents, const DirectLiveCurrentIndex& live)
      : currents_(currents), live_(live) {}

  std::uint32_t width(std::size_t place, std::uint32_t stage, std::uint32_t base) {
    Last& last = last_[place];
    if (last.stage != stage || last.base != base) {
      const std::uint32_t current = live_.find(stage, base);
      TRINDLE_INVARIANT(current != DirectLiveCurrentIndex::kMissing, "a validated plan's row names a live current");
      last = {stage, base, currents_[current].component_count};
    }
    return last.width;
  }

 private:
  struct Last {
    std::uint32_t stage = DirectLiveCurrentIndex::kMissing;
    std::uint32_t base = DirectLiveCurrentIndex::kMissing;
    std::uint32_t width = 0;
  };
  std::span<const DirectCurrentRow> currents_;
  const DirectLiveCurrentIndex& live_;
  std::array<Last, 3> last_{};
};

// A contribution row of a group of `stage`: each base it names holds the current live at that
// stage that starts there (a parent it reads, the destination it writes), one by the plan's
// validation.
RowShape contribution_row_shape(const DirectContributionRow& row, std::uint32_t stage, LiveCurrentWidths& widths) {
  RowShape shape;
  shape.parents[shape.parent_count++] = widths.width(0, stage, row.parent0);
  if (row.parent1 != kDirectRowAbsent) shape.parents[shape.parent_count++] = widths.width(1, stage, row.parent1);
  shape.destination = widths.width(2, stage, row.destination);
  return shape;
}

RowShape finalization_row_shape(const DirectFinalizationRow& row) noexcept {
  return {{row.component_count, 0}, 1, row.component_count};
}

// Whether a record's executor reads a prepared parameter for its scale.
bool reads_scale_parameter(const DirectExecutorShapeRecord& record) noexcept {
  return record.role == DirectExecutorRole::Contribution && record.scale_parameter != kDirectRowAbsent;
}

// Whether a record's executor is the closure reduction, which contracts two parents of any width.
bool reduces_closures(const DirectExecutorShapeRecord& record) noexcept {
  return record.role == DirectExecutorRole::Closure && record.runtime_template.starts_with(kClosureReducePrefix);
}

// The shape a record gives its executor's kernel, if any.
std::optional<DirectExecutorShape> record_shape(const DirectExecutorShapeRecord& record) {
  if (record.role != DirectExecutorRole::Contribution && record.role != DirectExecutorRole::Finalization) {
    return std::nullopt;
  }
  if (!record.runtime_template.empty()) return direct_intrinsic_executor_shape(record.role, record.runtime_template);
  return record.prepared;
}

}  // namespace

void check_plan_executor_shapes(const DirectRecurrencePlan& plan,
                                std::span<const std::optional<DirectExecutorShapeRecord>> records) {
  const std::span<const DirectContributionRow> contributions = plan.contributions();
  const std::span<const DirectFinalizationRow> finalizations = plan.finalizations();
  const std::span<const DirectClosureRow> closures = plan.closures();
  const std::span<const DirectRowGroup> groups = plan.row_groups();
  std::vector<std::optional<DirectExecutorShape>> shapes(records.size());
  for (std::size_t e = 0; e < records.size(); ++e) {
    if (records[e]) shapes[e] = record_shape(*records[e]);
  }
  // The row groups each executor of a shape, a parameter scale or the closure reduction runs,
  // executor by executor (a counting sort), so that the first executor refused is the lowest one, as
  // a check of the catalog's templates finds it.
  const auto checked = [&](const DirectRowGroup& group) {
    if (group.executor >= records.size() || !records[group.executor]) return false;
    const DirectExecutorShapeRecord& record = *records[group.executor];
    return record.role == group.role &&
           (shapes[group.executor] || reads_scale_parameter(record) || reduces_closures(record));
  };
  std::vector<std::uint32_t> first(records.size() + 1, 0);
  for (const DirectRowGroup& group : groups) {
    if (checked(group)) ++first[group.executor + 1];
  }
  for (std::size_t e = 0; e < records.size(); ++e) first[e + 1] += first[e];
  std::vector<std::uint32_t> by_executor(first.back());
  std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (checked(groups[g])) by_executor[next[groups[g].executor]++] = static_cast<std::uint32_t>(g);
  }
  if (by_executor.empty()) return;

  const auto rows_of = [&](const DirectRowGroup& group, std::size_t table) {
    const std::size_t start = std::min<std::uint64_t>(group.row_start, table);
    return std::pair{start, static_cast<std::size_t>(std::min<std::uint64_t>(start + std::uint64_t{group.row_count},
                                                                              table))};
  };
  const DirectLiveCurrentIndex live(plan.currents());
  LiveCurrentWidths widths(plan.currents(), live);

  for (std::uint32_t executor = 0; executor < records.size(); ++executor) {
    if (first[executor] == first[executor + 1]) continue;
    const DirectExecutorShapeRecord& record = *records[executor];
    const bool contribution = record.role == DirectExecutorRole::Contribution;
    if (contribution) {
      check_contribution_scale_parameter(executor, record.scale_parameter, plan.parameter_value_count());
    }
    if (reduces_closures(record)) {
      for (std::uint32_t k = first[executor]; k < first[executor + 1]; ++k) {
        const auto [start, end] = rows_of(groups[by_executor[k]], closures.size());
        for (std::size_t r = start; r < end; ++r) {
          if (closures[r].parent1 != kDirectRowAbsent) continue;
          fail(ErrorKind::Integrity, "Direct-Arena template {} has closure row {} of one parent, but its intrinsic {} "
               "contracts two", executor, r, record.runtime_template);
        }
      }
      continue;
    }
    if (!shapes[executor]) continue;
    const DirectExecutorShape& shape = *shapes[executor];
    bool declared = false;
    for (std::uint32_t k = first[executor]; k < first[executor + 1]; ++k) {
      const DirectRowGroup& group = groups[by_executor[k]];
      const auto [start, end] = rows_of(group, contribution ? contributions.size() : finalizations.size());
      for (std::size_t r = start; r < end; ++r) {
        const RowShape row = contribution
                                 ? contribution_row_shape(contributions[r], group.stage, widths)
                                 : finalization_row_shape(finalizations[r]);
        if (!declared && !record.prepared) {
          // An intrinsic record's own count first: what the executor says it writes. (A prepared
          // call's shape is its record's.)
          check_direct_executor_shape(executor, shape, row.parent_span(), record.destination_components);
          declared = true;
        }
        check_direct_executor_shape(executor, shape, row.parent_span(), row.destination);
      }
    }
  }
}

void check_plan_catalog_executors(const DirectRecurrencePlan& plan,
                                  const RecurrenceDirectTemplateCatalogManifest& catalog) {
  const std::size_t count = catalog.templates.size();
  const std::vector<std::uint8_t> bound = plan_bound_executors(plan.executor_view(), count);
  check_bound_template_intrinsic_shapes(catalog, bound);
  // What a load of records copied from the templates refuses, in its order: the intrinsics' rows,
  // the binding's fused fanouts, the backend's fanout program.
  std::vector<std::optional<DirectExecutorShapeRecord>> intrinsics(count);
  std::vector<std::optional<DirectExecutorShapeRecord>> prepared(count);
  for (std::size_t j = 0; j < count; ++j) {
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[j];
    const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
    if (bound[j] == 0) continue;
    DirectExecutorShapeRecord record{parse_direct_arena_role(entry.role), {}, entry.destination_component_count, {}};
    if (binding.kind == kIntrinsicPayloadKind && binding.runtime_template) {
      record.runtime_template = *binding.runtime_template;
      if (record.role == DirectExecutorRole::Contribution) {
        record.scale_parameter = contribution_intrinsic_scale(&entry).scale.parameter_index;
      }
      intrinsics[j] = record;
    } else if (binding.kind == kPreparedCallPayloadKind) {
      record.prepared = direct_executor_shape(entry);
      prepared[j] = std::move(record);
    }
  }
  check_plan_executor_shapes(plan, intrinsics);
  const ContributionRecordBinding contributions =
      check_contribution_fused_fanouts(count, bound_contribution_records(catalog, bound));
  // The groups of contribution executors: one the catalog gives another role is refused by the
  // binding's role check, before any fanout.
  std::vector<DirectRowGroup> groups;
  for (const DirectRowGroup& group : plan.row_groups()) {
    if (group.role == DirectExecutorRole::Contribution && group.executor < count &&
        contributions.metadata[group.executor].kind != DirectContributionMetadata::kNone) {
      groups.push_back(group);
    }
  }
  DirectFanoutAnalysisInput fanout;
  fanout.currents = plan.currents();
  fanout.contributions = plan.contributions();
  fanout.row_groups = groups;
  fanout.contribution_metadata = contributions.metadata;
  fanout.fused_descriptors = contributions.fused;
  fanout.current_arena_components = plan.current_arena_components();
  fanout.momentum_form_count = static_cast<std::uint32_t>(plan.momentum_forms().size());
  fanout.exact_factor_count = static_cast<std::uint32_t>(plan.exact_factors().size());
  analyze_direct_fanout(fanout);
  // What only the catalog tells: a prepared call's parents.
  check_plan_executor_shapes(plan, prepared);
}

}  // namespace trindle
