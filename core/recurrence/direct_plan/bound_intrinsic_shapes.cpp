#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "arena_plan/direct_template.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_shapes.hpp"
#include "direct_arena/template_catalog.hpp"

namespace trindle {
namespace {

// Which current holds an arena base at a stage. Currents whose live intervals overlap never share
// a component, so at most one current starting at a base is live at any stage.
class LiveCurrentWidths {
 public:
  explicit LiveCurrentWidths(std::span<const DirectCurrentRow> currents) {
    occupants_.reserve(currents.size());
    for (const DirectCurrentRow& current : currents) {
      occupants_.push_back({current.component_base, current.first_use, current.last_use, current.component_count});
    }
    std::sort(occupants_.begin(), occupants_.end(), [](const Occupant& a, const Occupant& b) {
      return a.base != b.base ? a.base < b.base : a.first_use < b.first_use;
    });
  }

  // The width of the current at `base` live at `stage`, or 0 when none is.
  std::uint32_t at(std::uint32_t base, std::uint32_t stage) const noexcept {
    const auto after = std::upper_bound(occupants_.begin(), occupants_.end(), std::pair{base, stage},
                                        [](const std::pair<std::uint32_t, std::uint32_t>& key, const Occupant& o) {
                                          return key.first != o.base ? key.first < o.base : key.second < o.first_use;
                                        });
    if (after == occupants_.begin()) return 0;
    const Occupant& candidate = *(after - 1);
    return candidate.base == base && candidate.last_use >= stage ? candidate.width : 0;
  }

 private:
  struct Occupant {
    std::uint32_t base;
    std::uint32_t first_use;
    std::uint32_t last_use;
    std::uint32_t width;
  };
  std::vector<Occupant> occupants_;
};

// A row's shape: its parents' widths in the order its executor takes them, its destination's.
struct RowShape {
  std::array<std::uint32_t, 2> parents{};
  std::size_t parent_count = 0;
  std::uint32_t destination = 0;

  std::span<const std::uint32_t> parent_span() const noexcept { return {parents.data(), parent_count}; }
};

RowShape contribution_row_shape(const DirectContributionRow& row, std::uint32_t stage,
                                const LiveCurrentWidths& widths) noexcept {
  RowShape shape;
  shape.parents[shape.parent_count++] = widths.at(row.parent0, stage);
  if (row.parent1 != kDirectRowAbsent) shape.parents[shape.parent_count++] = widths.at(row.parent1, stage);
  shape.destination = widths.at(row.destination, stage);
  return shape;
}

RowShape finalization_row_shape(const DirectFinalizationRow& row) noexcept {
  return {{row.component_count, 0}, 1, row.component_count};
}

}  // namespace

void check_plan_intrinsic_shapes(const DirectRecurrencePlan& plan,
                                 std::span<const std::optional<DirectExecutorShapeRecord>> records) {
  const std::span<const DirectContributionRow> contributions = plan.contributions();
  const std::span<const DirectFinalizationRow> finalizations = plan.finalizations();
  const std::span<const DirectRowGroup> groups = plan.row_groups();
  // The row groups each executor of a fixed shape runs, executor by executor (a counting sort), so
  // that the first executor refused is the lowest one, as a check of the catalog's templates finds it.
  const auto checked = [&](const DirectRowGroup& group) {
    if (group.executor >= records.size() || !records[group.executor]) return false;
    const DirectExecutorShapeRecord& record = *records[group.executor];
    return record.role == group.role &&
           (group.role == DirectExecutorRole::Contribution || group.role == DirectExecutorRole::Finalization) &&
           direct_intrinsic_shape(record.role, record.runtime_template).has_value();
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

  std::optional<LiveCurrentWidths> widths;  // built once a contribution intrinsic needs it
  for (std::uint32_t executor = 0; executor < records.size(); ++executor) {
    if (first[executor] == first[executor + 1]) continue;
    const DirectExecutorShapeRecord& record = *records[executor];
    const bool contribution = record.role == DirectExecutorRole::Contribution;
    if (contribution && !widths) widths.emplace(plan.currents());
    bool declared = false;
    for (std::uint32_t k = first[executor]; k < first[executor + 1]; ++k) {
      const DirectRowGroup& group = groups[by_executor[k]];
      const std::size_t table = contribution ? contributions.size() : finalizations.size();
      const std::size_t start = std::min<std::uint64_t>(group.row_start, table);
      const std::size_t end = std::min<std::uint64_t>(start + std::uint64_t{group.row_count}, table);
      for (std::size_t r = start; r < end; ++r) {
        const RowShape shape = contribution ? contribution_row_shape(contributions[r], group.stage, *widths)
                                            : finalization_row_shape(finalizations[r]);
        if (!declared) {
          // The record's own count first: what the executor says it writes.
          check_direct_intrinsic_shape(executor, record.role, record.runtime_template, shape.parent_span(),
                                       record.destination_components);
          declared = true;
        }
        check_direct_intrinsic_shape(executor, record.role, record.runtime_template, shape.parent_span(),
                                     shape.destination);
      }
    }
  }
}

void check_plan_catalog_executors(const DirectRecurrencePlan& plan,
                                  const RecurrenceDirectTemplateCatalogManifest& catalog) {
  const std::vector<std::uint8_t> bound = plan_bound_executors(plan.executor_view(), catalog.templates.size());
  check_bound_template_intrinsic_shapes(catalog, bound);
  std::vector<std::optional<DirectExecutorShapeRecord>> records(catalog.templates.size());
  for (std::size_t j = 0; j < records.size(); ++j) {
    const RecurrenceDirectTemplateManifest& entry = catalog.templates[j];
    const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
    if (bound[j] == 0 || binding.kind != kIntrinsicPayloadKind || !binding.runtime_template) continue;
    records[j] = DirectExecutorShapeRecord{parse_direct_arena_role(entry.role), *binding.runtime_template,
                                           entry.destination_component_count};
  }
  check_plan_intrinsic_shapes(plan, records);
  check_bound_contribution_executors(catalog, bound);
}

}  // namespace trindle
