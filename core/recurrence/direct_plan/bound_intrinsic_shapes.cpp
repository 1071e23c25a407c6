#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "arena_plan/direct_template.hpp"
#include "common/error.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_shapes.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/direct_plan/fanout_analysis.hpp"

namespace trindle {
namespace {

// A current as rows read and write it: it is written at its own stage (a stage's contributions
// write its currents, after its clear) over its components [base, base + width).
struct WrittenCurrent {
  std::uint32_t base;
  std::uint32_t stage;
  std::uint32_t width;
};

std::vector<WrittenCurrent> written_currents(std::span<const DirectCurrentRow> currents) {
  std::vector<WrittenCurrent> written;
  written.reserve(currents.size());
  for (const DirectCurrentRow& current : currents) {
    written.push_back({current.component_base, current.stage, current.component_count});
  }
  return written;
}

// The widths of the currents the rows write: the current of a row's stage at its destination's
// base, one by the plan's validation.
class WrittenDestinations {
 public:
  explicit WrittenDestinations(std::span<const DirectCurrentRow> currents) : written_(written_currents(currents)) {
    std::sort(written_.begin(), written_.end(), by_base_and_stage);
  }

  // The width of the current written at `base` in `stage`, or 0 when there is none.
  std::uint32_t width(std::uint32_t base, std::uint32_t stage) const noexcept {
    const auto at = std::lower_bound(written_.begin(), written_.end(), WrittenCurrent{base, stage, 0}, by_base_and_stage);
    return at != written_.end() && at->base == base && at->stage == stage ? at->width : 0;
  }

 private:
  static bool by_base_and_stage(const WrittenCurrent& a, const WrittenCurrent& b) noexcept {
    return a.base != b.base ? a.base < b.base : a.stage < b.stage;
  }

  std::vector<WrittenCurrent> written_;
};

// What a row finds when it reads a parent base at its stage: the last current written before that
// stage whose components hold the base, whatever liveness it declares (evaluation reads the arena).
// It reads that current only when the base is the current's first component and no current
// written after it (before the row's stage) holds any of its components.
struct ParentRead {
  enum Kind : std::uint8_t { Whole, Unwritten, Inside, Overwritten };
  Kind kind = Unwritten;
  WrittenCurrent current{};              // Whole, Inside, Overwritten: the current found
  std::uint32_t overwritten_at = 0;      // Overwritten: its first component a later current holds
  std::uint32_t overwritten_stage = 0;   // Overwritten: that later current's stage
};

// A parent base read at a stage.
struct ParentQuery {
  std::uint32_t base;
  std::uint32_t stage;
};

// The arena as the currents written so far left it: disjoint pieces, each the components a current
// wrote and none written since has taken. Writing a current takes its components from whatever
// held them. Memory and time grow with the currents written, not their widths.
class PaintedArena {
 public:
  void write(std::uint32_t current, const WrittenCurrent& written) {
    const std::uint64_t begin = written.base;
    const std::uint64_t end = begin + written.width;
    if (begin == end) return;
    split(begin);
    split(end);
    pieces_.erase(pieces_.lower_bound(begin), pieces_.lower_bound(end));
    pieces_.emplace(begin, Piece{end, current});
  }

  struct Piece {
    std::uint64_t end;
    std::uint32_t current;
  };

  // The piece holding `component` (its end and its current), or none when no current holds it.
  std::optional<Piece> at(std::uint64_t component) const {
    auto it = pieces_.upper_bound(component);
    if (it == pieces_.begin()) return std::nullopt;
    --it;
    if (component >= it->second.end) return std::nullopt;
    return it->second;
  }

 private:
  // Makes `component` the first component of the piece holding it, if one does.
  void split(std::uint64_t component) {
    auto it = pieces_.upper_bound(component);
    if (it == pieces_.begin()) return;
    --it;
    if (it->first == component || component >= it->second.end) return;
    const Piece rest{it->second.end, it->second.current};
    it->second.end = component;
    pieces_.emplace(component, rest);
  }

  std::map<std::uint64_t, Piece> pieces_;  // by first component
};

// What each query finds, in the queries' order: one sweep of the currents in stage order.
std::vector<ParentRead> read_parents(std::span<const DirectCurrentRow> currents, std::span<const ParentQuery> queries) {
  const std::vector<WrittenCurrent> written = written_currents(currents);
  std::vector<std::uint32_t> by_stage(written.size());
  for (std::uint32_t i = 0; i < by_stage.size(); ++i) by_stage[i] = i;
  std::stable_sort(by_stage.begin(), by_stage.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return written[a].stage < written[b].stage; });
  std::vector<std::uint32_t> order(queries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return queries[a].stage < queries[b].stage; });

  std::vector<ParentRead> reads(queries.size());
  PaintedArena arena;
  std::size_t next = 0;
  for (const std::uint32_t q : order) {
    const ParentQuery& query = queries[q];
    for (; next < by_stage.size() && written[by_stage[next]].stage < query.stage; ++next) {
      arena.write(by_stage[next], written[by_stage[next]]);
    }
    ParentRead& read = reads[q];
    const auto piece = arena.at(query.base);
    if (!piece) continue;
    read.current = written[piece->current];
    if (read.current.base != query.base) {
      read.kind = ParentRead::Inside;
    } else if (piece->end < std::uint64_t{read.current.base} + read.current.width) {
      read.kind = ParentRead::Overwritten;
      read.overwritten_at = static_cast<std::uint32_t>(piece->end);
      // A later current took that component: the arena holds it.
      const std::optional<PaintedArena::Piece> taken = arena.at(piece->end);
      read.overwritten_stage = taken ? written[taken->current].stage : read.current.stage;
    } else {
      read.kind = ParentRead::Whole;
    }
  }
  return reads;
}

// A row's shape: its parents' widths in the order its executor takes them, its destination's.
struct RowShape {
  std::array<std::uint32_t, 2> parents{};
  std::size_t parent_count = 0;
  std::uint32_t destination = 0;

  std::span<const std::uint32_t> parent_span() const noexcept { return {parents.data(), parent_count}; }
};

// Row `index` of a contribution group of `stage`, its parents' reads taken from `reads` in order.
RowShape contribution_row_shape(const DirectContributionRow& row, std::size_t index, std::uint32_t stage,
                                std::span<const ParentRead>& reads, const WrittenDestinations& destinations) {
  RowShape shape;
  const auto read = [&](std::uint32_t base) {
    const ParentRead found = reads.front();
    reads = reads.subspan(1);
    switch (found.kind) {
      case ParentRead::Unwritten:
        fail(ErrorKind::Integrity, "recurrence plan contribution {} reads arena base {} at stage {}, where no current "
             "was written before that stage", index, base, stage);
      case ParentRead::Inside:
        fail(ErrorKind::Integrity, "recurrence plan contribution {} reads arena base {} at stage {}, inside the "
             "current written at base {} at stage {}", index, base, stage, found.current.base, found.current.stage);
      case ParentRead::Overwritten:
        fail(ErrorKind::Integrity, "recurrence plan contribution {} reads arena base {} at stage {}, where the current "
             "written at stage {} was overwritten at component {} at stage {}", index, base, stage,
             found.current.stage, found.overwritten_at, found.overwritten_stage);
      case ParentRead::Whole:
        break;
    }
    shape.parents[shape.parent_count++] = found.current.width;
  };
  read(row.parent0);
  if (row.parent1 != kDirectRowAbsent) read(row.parent1);
  shape.destination = destinations.width(row.destination, stage);
  return shape;
}

RowShape finalization_row_shape(const DirectFinalizationRow& row) noexcept {
  return {{row.component_count, 0}, 1, row.component_count};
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
  const std::span<const DirectRowGroup> groups = plan.row_groups();
  std::vector<std::optional<DirectExecutorShape>> shapes(records.size());
  for (std::size_t e = 0; e < records.size(); ++e) {
    if (records[e]) shapes[e] = record_shape(*records[e]);
  }
  // The row groups each executor of a shape runs, executor by executor (a counting sort), so that
  // the first executor refused is the lowest one, as a check of the catalog's templates finds it.
  const auto checked = [&](const DirectRowGroup& group) {
    return group.executor < records.size() && shapes[group.executor] && records[group.executor]->role == group.role;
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

  // Every parent read of the rows checked, in the order they are checked, answered at once.
  const auto rows_of = [&](const DirectRowGroup& group, std::size_t table) {
    const std::size_t start = std::min<std::uint64_t>(group.row_start, table);
    return std::pair{start, static_cast<std::size_t>(std::min<std::uint64_t>(start + std::uint64_t{group.row_count},
                                                                              table))};
  };
  std::vector<ParentQuery> queries;
  for (const std::uint32_t g : by_executor) {
    const DirectRowGroup& group = groups[g];
    if (group.role != DirectExecutorRole::Contribution) continue;
    const auto [start, end] = rows_of(group, contributions.size());
    for (std::size_t r = start; r < end; ++r) {
      queries.push_back({contributions[r].parent0, group.stage});
      if (contributions[r].parent1 != kDirectRowAbsent) queries.push_back({contributions[r].parent1, group.stage});
    }
  }
  const std::vector<ParentRead> reads = read_parents(plan.currents(), queries);
  std::span<const ParentRead> unread = reads;
  const WrittenDestinations destinations(plan.currents());

  for (std::uint32_t executor = 0; executor < records.size(); ++executor) {
    if (first[executor] == first[executor + 1]) continue;
    const DirectExecutorShapeRecord& record = *records[executor];
    const DirectExecutorShape& shape = *shapes[executor];
    const bool contribution = record.role == DirectExecutorRole::Contribution;
    bool declared = false;
    for (std::uint32_t k = first[executor]; k < first[executor + 1]; ++k) {
      const DirectRowGroup& group = groups[by_executor[k]];
      const auto [start, end] = rows_of(group, contribution ? contributions.size() : finalizations.size());
      for (std::size_t r = start; r < end; ++r) {
        const RowShape row = contribution
                                 ? contribution_row_shape(contributions[r], r, group.stage, unread, destinations)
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
