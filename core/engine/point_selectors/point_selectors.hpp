// Per-point selectors: `helicity_by_point` and `color_flow_by_point` give each point a position
// in the process's helicities or colour components. `parse_point_selectors` checks them and
// groups the points so that each group is evaluated with one selection; the gather and scatter
// helpers move a gathered group's momenta in and its outputs back.
//
// The `PointSelectors` state is reused from call to call: clearing keeps its storage, so repeated
// evaluations allocate nothing once the largest batch has been seen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "momentum/momenta.hpp"

namespace trindle {

// The selection of one point; a part is absent when its array was not given.
struct SelectorPair {
  std::optional<std::uint32_t> helicity;
  std::optional<std::uint32_t> color;

  bool operator==(const SelectorPair&) const = default;
};

struct PointSelectorGroup {
  enum class Placement : std::uint8_t {
    ContiguousRun,  // the points [start, end)
    Gathered,       // the postings [start, end)
  };

  SelectorPair pair;
  Placement placement = Placement::ContiguousRun;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t point_count() const noexcept { return end - start; }
  bool operator==(const PointSelectorGroup&) const = default;
};

// The result of one `parse_point_selectors` call. The groups of a grouped plan (`Contiguous`,
// `StableGrouped`) stay in the `PointSelectors` state.
struct PointSelectorPlan {
  enum class Kind : std::uint8_t {
    None,           // neither array given
    Homogeneous,    // every point has `pair`
    Contiguous,     // grouped, every group a contiguous run
    StableGrouped,  // grouped, every group gathered
  };

  Kind kind = Kind::None;
  SelectorPair pair;  // Homogeneous only

  bool grouped() const noexcept { return kind == Kind::Contiguous || kind == Kind::StableGrouped; }
  // "none", "homogeneous", "contiguous" or "stable-grouped", as profiles report it.
  std::string_view mode_name() const noexcept;
};

class PointSelectors {
 public:
  std::span<const PointSelectorGroup> groups() const noexcept { return groups_; }
  // Point indices grouped by group (gathered groups only), ascending within a group.
  std::span<const std::uint64_t> postings() const noexcept { return postings_; }

  // Empties the groups, the pair map, the counts, the cursors and the postings, keeping storage.
  void clear() noexcept;

 private:
  friend PointSelectorPlan parse_point_selectors(PointSelectors&, std::uint64_t,
                                                 std::optional<std::span<const std::uint32_t>>,
                                                 std::optional<std::span<const std::uint32_t>>, std::uint64_t,
                                                 std::uint64_t);

  // The group position of a pair key, or none; `insert_group` adds a key not yet present.
  std::optional<std::uint64_t> find_group(std::uint64_t key) const noexcept;
  void insert_group(std::uint64_t key, std::uint64_t group);
  void grow_slots();
  // Rebuilds the groups as gathered groups in order of first appearance.
  template <typename KeyOf>
  void regroup_stably(std::uint64_t point_count, const KeyOf& key_of, bool has_helicity, bool has_color);

  // Open-addressing map from pair key to group position; a slot is live when its stamp equals
  // `stamp_`, so clearing is one increment.
  struct Slot {
    std::uint64_t key = 0;
    std::uint64_t group = 0;
    std::uint32_t stamp = 0;
  };

  std::vector<PointSelectorGroup> groups_;
  std::vector<Slot> slots_;
  std::uint64_t live_slots_ = 0;
  std::uint32_t stamp_ = 1;
  std::vector<std::uint64_t> counts_;
  std::vector<std::uint64_t> cursors_;
  std::vector<std::uint64_t> postings_;
};

// Checks `helicity_by_point`, then `color_flow_by_point` (each when given): Selector "{name}
// contains {} entries, expected one selector for each of {} points" for a length other than the
// point count, "{name}[{index}]={value} is out of range; the artifact exposes {axis size} selectors
// on this axis" for the first value not below its axis size. Then plans: none without arrays, a
// grouped plan without groups for 0 points, homogeneous when every point has the pair of point 0,
// contiguous runs when no pair recurs after another pair, stable grouping (groups in order of
// first appearance) otherwise. A failure leaves the state cleared.
PointSelectorPlan parse_point_selectors(PointSelectors& state, std::uint64_t point_count,
                                        std::optional<std::span<const std::uint32_t>> helicity_by_point,
                                        std::optional<std::span<const std::uint32_t>> color_flow_by_point,
                                        std::uint64_t helicity_axis_size, std::uint64_t color_axis_size);

// The postings of a gathered group; empty for a contiguous run.
std::span<const std::uint64_t> selector_range(std::span<const std::uint64_t> postings, const PointSelectorGroup& group);

// Makes `out` hold one entry per index of `points`, each the leg-count legs of that point read
// through `view` (crossing map applied), reusing the entries' storage. Integrity "point-selector
// gather references an out-of-range input row" for a point not below the view's point count,
// "validated momentum view is missing an external leg during selector gather" when the view does
// not hold a leg. The caller wraps `out` with `check_point_leg_count`.
void gather_group_momenta(std::vector<PointLegs>& out, const ValidatedMomentumView& view,
                          std::span<const std::uint64_t> points);

// The same gather from a batch held as per-point leg lists: entry i of `out` becomes a copy of
// `batch[points[i]]`. The out-of-range message is the same.
void gather_selector_groups(std::vector<PointLegs>& out, std::span<const PointLegs> batch,
                            std::span<const std::uint64_t> points);

// Writes a group's outputs (one per point of the group, in the group's point order) to the batch
// positions of its points. Integrity "point-selector group produced {} outputs, expected {}" when
// their number is not the group's point count.
void copy_selector_entries(std::span<double> batch_outputs, std::span<const double> group_outputs,
                           const PointSelectorGroup& group, std::span<const std::uint64_t> postings);

}  // namespace trindle
