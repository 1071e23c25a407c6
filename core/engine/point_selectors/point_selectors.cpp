/*
 * Groups the points of a batch by their selector pair and moves data between batch order and group
 * order. `parse_point_selectors` validates the arrays, packs each point's pair into one 64-bit
 * key, and tries the cheapest plan first: one pair for the whole batch, then contiguous runs, then
 * a stable regrouping with postings. The groups and postings live in the `PointSelectors` state,
 * so they must be used before the next parse or clear. For gathered groups, `selector_range` gives
 * the points whose momenta are gathered, and `copy_selector_entries` later writes the group's
 * outputs back to those points.
 */
#include "engine/point_selectors/point_selectors.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {
namespace {

// Within one call each array is either given for every point or for none, so a pair is keyed by
// its two values alone: helicity in the high half, colour in the low half, an absent part as 0.
std::uint64_t pair_key(std::optional<std::span<const std::uint32_t>> helicities,
                       std::optional<std::span<const std::uint32_t>> colors, std::uint64_t point) noexcept {
  // Both parts are widened to 64 bits before the shift, which would be undefined on a 32-bit
  // value. Helicity 3 with colour 5 gives 3 * 2^32 + 5 = 12884901893.
  const std::uint64_t h = helicities ? (*helicities)[point] : 0;
  const std::uint64_t c = colors ? (*colors)[point] : 0;
  return (h << 32) | c;
}

// The flags are needed because a 0 half of the key can mean either position 0 or an array that was
// not given.
SelectorPair pair_of_key(std::uint64_t key, bool has_helicity, bool has_color) noexcept {
  SelectorPair pair;
  if (has_helicity) pair.helicity = static_cast<std::uint32_t>(key >> 32);
  if (has_color) pair.color = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
  return pair;
}

// The table index uses only the low bits, where the raw key holds just the colour. Folding the
// high bits down keeps pairs that differ only in helicity from all starting at the same slot.
std::uint64_t slot_hash(std::uint64_t key) noexcept {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return key;
}

void check_selector_array(std::string_view name, std::span<const std::uint32_t> values, std::uint64_t point_count,
                          std::uint64_t axis_size) {
  if (values.size() != point_count) {
    fail(ErrorKind::Selector, "{} contains {} entries, expected one selector for each of {} points", name,
         values.size(), point_count);
  }
  for (std::uint64_t i = 0; i < values.size(); ++i) {
    if (values[i] >= axis_size) {
      fail(ErrorKind::Selector, "{}[{}]={} is out of range; the artifact exposes {} selectors on this axis", name, i,
           values[i], axis_size);
    }
  }
}

[[noreturn]] void fail_gather_out_of_range() {
  fail(ErrorKind::Integrity, "point-selector gather references an out-of-range input row");
}

}  // namespace

std::string_view PointSelectorPlan::mode_name() const noexcept {
  switch (kind) {
    case Kind::None: return "none";
    case Kind::Homogeneous: return "homogeneous";
    case Kind::Contiguous: return "contiguous";
    case Kind::StableGrouped: return "stable-grouped";
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The state.

void PointSelectors::clear() noexcept {
  groups_.clear();
  counts_.clear();
  cursors_.clear();
  postings_.clear();
  live_slots_ = 0;
  // When the 32-bit stamp wraps to 0, old slots could look live again, and so would unused ones,
  // whose stamp is 0. Resetting the slots and restarting at 1 keeps 0 as the mark of a free slot.
  if (++stamp_ == 0) {
    for (Slot& slot : slots_) slot.stamp = 0;
    stamp_ = 1;
  }
}

std::optional<std::uint64_t> PointSelectors::find_group(std::uint64_t key) const noexcept {
  // Without slots the mask below would wrap to all ones and the probe would read outside the
  // table.
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t mask = slots_.size() - 1;
  // The loop has no bound of its own: it relies on the table being at most half full. Stopping at
  // the first free slot is correct because keys are never removed singly, only all at once by
  // `clear`.
  for (std::uint64_t i = slot_hash(key) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.stamp != stamp_) return std::nullopt;
    if (slot.key == key) return slot.group;
  }
}

void PointSelectors::grow_slots() {
  std::vector<Slot> old = std::move(slots_);
  // Sizes go 16, 32, 64 and so on; they must stay powers of two because the probes wrap with a
  // mask.
  slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
  const std::uint64_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    // Slots left from before the last clear are dropped. Live ones are placed anew, since the
    // larger mask changes their start, and `live_slots_` stays as it was.
    if (slot.stamp != stamp_) continue;
    std::uint64_t i = slot_hash(slot.key) & mask;
    while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// The key must be absent, which is not checked here. With 16 slots the ninth key makes (8 + 1) * 2
// = 18 exceed 16, so the table grows to 32 first, and the mask has to be taken after that.
void PointSelectors::insert_group(std::uint64_t key, std::uint64_t group) {
  // At most half full, so every probe ends at a free slot.
  if ((live_slots_ + 1) * 2 > slots_.size()) grow_slots();
  const std::uint64_t mask = slots_.size() - 1;
  std::uint64_t i = slot_hash(key) & mask;
  while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
  slots_[i] = {key, group, stamp_};
  ++live_slots_;
}

// A counting sort in two passes over the points. Keys A, B, A give counts 2 and 1, ranges [0, 2)
// and [2, 3), and postings 0, 2, 1. The opening `clear` discards runs the caller has already
// recorded.
template <typename KeyOf>
void PointSelectors::regroup_stably(std::uint64_t point_count, const KeyOf& key_of, bool has_helicity,
                                    bool has_color) {
  clear();
  for (std::uint64_t p = 0; p < point_count; ++p) {
    const std::uint64_t key = key_of(p);
    std::optional<std::uint64_t> group = find_group(key);
    if (!group) {
      group = groups_.size();
      insert_group(key, *group);
      groups_.push_back({pair_of_key(key, has_helicity, has_color), PointSelectorGroup::Placement::Gathered, 0, 0});
      counts_.push_back(0);
    }
    ++counts_[*group];
  }

  cursors_.resize(groups_.size());
  std::uint64_t offset = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    groups_[g].start = offset;
    groups_[g].end = offset + counts_[g];
    cursors_[g] = offset;
    offset = groups_[g].end;
  }

  // Old contents need no reset: the counts add up to `point_count`, so the pass below overwrites
  // each entry. Walking the points upwards makes the postings ascend within a group.
  postings_.resize(point_count);
  for (std::uint64_t p = 0; p < point_count; ++p) {
    const std::optional<std::uint64_t> group = find_group(key_of(p));
    TRINDLE_INVARIANT(group.has_value(), "point-selector stable grouping");
    postings_[cursors_[*group]++] = p;
  }
}

PointSelectorPlan parse_point_selectors(PointSelectors& state, std::uint64_t point_count,
                                        std::optional<std::span<const std::uint32_t>> helicity_by_point,
                                        std::optional<std::span<const std::uint32_t>> color_flow_by_point,
                                        std::uint64_t helicity_axis_size, std::uint64_t color_axis_size) {
  using Kind = PointSelectorPlan::Kind;
  state.clear();
  if (!helicity_by_point && !color_flow_by_point) return {Kind::None, {}};
  if (helicity_by_point) check_selector_array("helicity_by_point", *helicity_by_point, point_count, helicity_axis_size);
  if (color_flow_by_point) {
    check_selector_array("color_flow_by_point", *color_flow_by_point, point_count, color_axis_size);
  }
  // The arrays have been checked by now, so a non-empty array for 0 points has already failed. The
  // return is needed because the code below reads point 0.
  if (point_count == 0) return {Kind::Contiguous, {}};

  const bool has_helicity = helicity_by_point.has_value();
  const bool has_color = color_flow_by_point.has_value();
  const auto key_of = [&](std::uint64_t point) { return pair_key(helicity_by_point, color_flow_by_point, point); };

  const std::uint64_t first = key_of(0);
  std::uint64_t point = 1;
  while (point < point_count && key_of(point) == first) ++point;
  if (point == point_count) return {Kind::Homogeneous, pair_of_key(first, has_helicity, has_color)};

  // Each run is extended as far as it goes, so finding its key already in the map means the pair
  // came back after another one. A, A, B, B stays contiguous as [0, 2) and [2, 4); A, B, A is
  // regrouped from the start at its third run.
  for (std::uint64_t start = 0; start < point_count;) {
    const std::uint64_t key = key_of(start);
    std::uint64_t end = start + 1;
    while (end < point_count && key_of(end) == key) ++end;
    if (state.find_group(key)) {
      state.regroup_stably(point_count, key_of, has_helicity, has_color);
      return {Kind::StableGrouped, {}};
    }
    // The key is inserted before the group is appended, so the current size is the new group's
    // position.
    state.insert_group(key, state.groups_.size());
    state.groups_.push_back(
        {pair_of_key(key, has_helicity, has_color), PointSelectorGroup::Placement::ContiguousRun, start, end});
    start = end;
  }
  return {Kind::Contiguous, {}};
}

// ---------------------------------------------------------------------------------------------
// Gather and scatter.

std::span<const std::uint64_t> selector_range(std::span<const std::uint64_t> postings, const PointSelectorGroup& group) {
  if (group.placement != PointSelectorGroup::Placement::Gathered) return {};
  TRINDLE_INVARIANT(group.start <= group.end && group.end <= postings.size(), "point-selector group postings");
  return postings.subspan(group.start, group.end - group.start);
}

void gather_group_momenta(std::vector<PointLegs>& out, const ValidatedMomentumView& view,
                          std::span<const std::uint64_t> points) {
  const std::uint64_t legs = view.leg_count();
  out.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::uint64_t point = points[i];
    if (point >= view.point_count()) fail_gather_out_of_range();
    const PointMomenta momenta(view, point);
    PointLegs& entry = out[i];
    entry.resize(legs);
    for (std::uint64_t leg = 0; leg < legs; ++leg) {
      if (!momenta.holds(leg)) {
        fail(ErrorKind::Integrity, "validated momentum view is missing an external leg during selector gather");
      }
      entry[leg] = momenta[leg];
    }
  }
}

// `out` must not be the storage behind `batch`, because resizing it or writing its entries would
// change the input while it is still being read.
void gather_selector_groups(std::vector<PointLegs>& out, std::span<const PointLegs> batch,
                            std::span<const std::uint64_t> points) {
  out.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i] >= batch.size()) fail_gather_out_of_range();
    out[i] = batch[points[i]];
  }
}

void copy_selector_entries(std::span<double> batch_outputs, std::span<const double> group_outputs,
                           const PointSelectorGroup& group, std::span<const std::uint64_t> postings) {
  TRINDLE_INVARIANT(group.start <= group.end, "point-selector group range");
  const std::uint64_t expected = group.point_count();
  // The count is checked before anything is written, and both branches rely on it: the run copies
  // all outputs, and the gathered loop reads one per posting.
  if (group_outputs.size() != expected) {
    fail(ErrorKind::Integrity, "point-selector group produced {} outputs, expected {}", group_outputs.size(), expected);
  }
  if (group.placement == PointSelectorGroup::Placement::ContiguousRun) {
    TRINDLE_INVARIANT(group.end <= batch_outputs.size(), "point-selector contiguous run outputs");
    std::copy(group_outputs.begin(), group_outputs.end(), batch_outputs.begin() + group.start);
    return;
  }
  const std::span<const std::uint64_t> points = selector_range(postings, group);
  for (std::size_t k = 0; k < points.size(); ++k) {
    TRINDLE_INVARIANT(points[k] < batch_outputs.size(), "point-selector gathered outputs");
    // Postings {0, 2} send output 0 to point 0 and output 1 to point 2. Other positions stay
    // untouched, so the groups of one plan can be written in any order.
    batch_outputs[points[k]] = group_outputs[k];
  }
}

}  // namespace trindle
