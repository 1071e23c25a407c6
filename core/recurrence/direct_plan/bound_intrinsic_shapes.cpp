#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "arena_plan/direct_template.hpp"
#include "common/error.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_shapes.hpp"
#include "direct_arena/template_catalog.hpp"

namespace trindle {
namespace {

// The currents a row reads and writes, by arena base and the stage each is written at (its own
// stage: a stage's contributions write its currents, after its clear). A row reads at a parent's
// base what the last current written there before its stage left, whatever liveness that current
// declares: evaluation reads the arena. It writes the current of its own stage at its destination's
// base, one by the plan's validation.
class WrittenCurrentWidths {
 public:
  explicit WrittenCurrentWidths(std::span<const DirectCurrentRow> currents) {
    written_.reserve(currents.size());
    for (const DirectCurrentRow& current : currents) {
      written_.push_back({current.component_base, current.stage, current.component_count});
    }
    std::sort(written_.begin(), written_.end(), [](const Written& a, const Written& b) {
      return a.base != b.base ? a.base < b.base : a.stage < b.stage;
    });
  }

  // The width of the last current written at `base` before `stage`, or none.
  std::optional<std::uint32_t> read(std::uint32_t base, std::uint32_t stage) const noexcept {
    const auto at = first_at_or_after(base, stage);
    if (at == written_.begin()) return std::nullopt;
    const Written& before = *(at - 1);
    if (before.base != base) return std::nullopt;
    return before.width;
  }

  // The width of the current written at `base` in `stage`, or 0 when there is none.
  std::uint32_t written(std::uint32_t base, std::uint32_t stage) const noexcept {
    const auto at = first_at_or_after(base, stage);
    return at != written_.end() && at->base == base && at->stage == stage ? at->width : 0;
  }

 private:
  struct Written {
    std::uint32_t base;
    std::uint32_t stage;
    std::uint32_t width;
  };

  std::vector<Written>::const_iterator first_at_or_after(std::uint32_t base, std::uint32_t stage) const noexcept {
    return std::lower_bound(written_.begin(), written_.end(), std::pair{base, stage},
                            [](const Written& w, const std::pair<std::uint32_t, std::uint32_t>& key) {
                              return w.base != key.first ? w.base < key.first : w.stage < key.second;
                            });
  }

  std::vector<Written> written_;
};

// A row's shape: its parents' widths in the order its executor takes them, its destination's.
struct RowShape {
  std::array<std::uint32_t, 2> parents{};
  std::size_t parent_count = 0;
  std::uint32_t destination = 0;

  std::span<const std::uint32_t> parent_span() const noexcept { return {parents.data(), parent_count}; }
};

RowShape contribution_row_shape(const DirectContributionRow& row, std::size_t index, std::uint32_t stage,
                                const WrittenCurrentWidths& widths) {
  RowShape shape;
  const auto read = [&](std::uint32_t base) {
    const std::optional<std::uint32_t> width = widths.read(base, stage);
    if (!width) {
      fail(ErrorKind::Integrity, "recurrence plan contribution {} reads arena base {} at stage {}, where no current "
           "was written before that stage", index, base, stage);
    }
    shape.parents[shape.parent_count++] = *width;
  };
  read(row.parent0);
  if (row.parent1 != kDirectRowAbsent) read(row.parent1);
  shape.destination = widths.written(row.destination, stage);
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

  std::optional<WrittenCurrentWidths> widths;  // built once a contribution intrinsic needs it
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
        const RowShape shape = contribution ? contribution_row_shape(contributions[r], r, group.stage, *widths)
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
