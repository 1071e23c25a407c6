/*
 * Checks requested id lists, maps them to axis positions, and works out group weights and coverage
 * notes. A request first passes `check_resolved_selection`, which sorts it and remembers the
 * outcome per axis; `resolve_selection_components` then looks the sorted ids up in the metadata,
 * and only there does an unknown requested id fail. The weight functions look up a reduction
 * group's own ids, gather raw weights while summing them, and divide by the sum in a second pass.
 * An unknown id is a Selector error when it came from a request and an Artifact error when a group
 * names it.
 */
#include "engine/physics/selections.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/error.hpp"

namespace trindle {
namespace {

// The four-iterator form of `std::equal` also compares lengths, so a cached {a, b} does not match
// a request for {a}. Order counts too: {b, a} misses that entry and gets one of its own, with the
// same checked ids.
bool same_request(const std::vector<std::string>& cached, std::span<const std::string> requested) {
  return std::equal(cached.begin(), cached.end(), requested.begin(), requested.end());
}

// The positions of a checked selection's ids through an axis index, in the selection's order.
std::vector<std::uint64_t> selected_positions(const IdPositionIndex& index, const CheckedSelection& selection,
                                              std::string_view axis_label) {
  std::vector<std::uint64_t> positions;
  positions.reserve(selection.size());
  for (const std::string& id : selection) {
    const auto it = index.find(id);
    if (it == index.end()) fail(ErrorKind::Selector, "unknown resolved {} id {}", axis_label, id);
    positions.push_back(it->second);
  }
  return positions;
}

std::uint64_t group_helicity_position(const ResolvedPhysicsMetadata& metadata, const ReductionGroup& group,
                                      const std::string& id) {
  const auto position = metadata.helicity_position(id);
  if (!position) fail(ErrorKind::Artifact, "resolved reduction group {} references unknown helicity {}", group.id, id);
  return *position;
}

std::uint64_t group_color_position(const ResolvedPhysicsMetadata& metadata, const ReductionGroup& group,
                                   const std::string& id) {
  const auto position = metadata.color_position(id);
  if (!position) fail(ErrorKind::Artifact, "resolved reduction group {} references unknown color {}", group.id, id);
  return *position;
}

}  // namespace

std::optional<CheckedSelection> check_resolved_selection(SelectionCache& cache, RequestedSelection requested,
                                                         std::string_view axis_label) {
  if (!requested) return std::nullopt;
  // An empty list is an error, while an absent one means that nothing was requested; callers must
  // not use one for the other.
  if (requested->empty()) fail(ErrorKind::Selector, "resolved {} selection must not be empty", axis_label);

  std::vector<SelectionCache::Entry>& entries = cache.entries_;
  // A hit returns a copy and leaves the entry where it is, so eviction goes by age of insertion,
  // not by last use.
  for (const SelectionCache::Entry& entry : entries) {
    if (same_request(entry.requested, *requested)) return entry.checked;
  }

  // Duplicates show up as a shrunken list: {b, a, b} sorts to {a, b, b}, `unique` leaves 2 ids,
  // and 2 < 3 fails. This comes before the entry is built, so a rejected request never evicts a
  // good one.
  CheckedSelection checked(requested->begin(), requested->end());
  std::sort(checked.begin(), checked.end());
  checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
  if (checked.size() < requested->size()) {
    fail(ErrorKind::Selector, "resolved {} selection contains duplicate ids", axis_label);
  }

  SelectionCache::Entry entry{std::vector<std::string>(requested->begin(), requested->end()), checked};
  if (entries.size() >= SelectionCache::kCapacity) {
    // The rotation carries the oldest entry to the back, where it is overwritten, and keeps the
    // rest in age order: [e0, e1, e2] becomes [e1, e2, e0], then e0 is replaced.
    std::rotate(entries.begin(), entries.begin() + 1, entries.end());
    entries.back() = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
  return checked;
}

SelectionComponents resolve_selection_components(const ResolvedPhysicsMetadata& metadata,
                                                 const std::optional<CheckedSelection>& helicities,
                                                 const std::optional<CheckedSelection>& colors) {
  SelectionComponents out;
  if (helicities) {
    out.helicity_positions = selected_positions(metadata.helicity_index_by_id, *helicities, kHelicityAxisLabel);
  }
  if (colors) out.color_positions = selected_positions(metadata.color_index_by_id, *colors, kColorComponentAxisLabel);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Group weights.

void normalized_helicity_weights(const ResolvedPhysicsMetadata& metadata, const ReductionGroup& group,
                                 std::vector<PositionWeight>& out) {
  out.clear();
  const std::size_t needed = group.physical_helicity_ids.size();
  if (out.capacity() < needed) {
    // Growth at least doubles, so slowly growing groups do not reallocate on each call: capacity 4
    // with 5 needed gives 8, capacity 0 with 3 needed gives 4. The comparison with half of
    // `max_size` keeps the doubling from overflowing.
    const std::size_t doubled = out.capacity() > out.max_size() / 2 ? out.max_size() : out.capacity() * 2;
    try {
      out.reserve(std::max({doubled, needed, std::size_t{4}}));
    } catch (const std::exception& error) {
      fail(ErrorKind::InvalidArgument, "could not reserve normalized helicity weights: {}", error.what());
    }
  }
  if (needed == 0) fail(ErrorKind::Artifact, "resolved reduction group {} has no positive helicity weight", group.id);

  double sum = 0.0;
  for (const std::string& id : group.physical_helicity_ids) {
    const std::uint64_t position = group_helicity_position(metadata, group, id);
    const double raw = metadata.physics.helicities[position].coefficient;
    out.push_back({position, raw});
    sum += raw;
  }
  // The sum must pass this check before the division below. Coefficients 1 and 3 sum to 4 and
  // become 0.25 and 0.75.
  check_reduction_weight_sum(sum, group.id, "helicity");
  for (PositionWeight& w : out) w.weight /= sum;
}

std::vector<PositionWeight> normalized_helicity_weights_for(const ResolvedPhysicsMetadata& metadata,
                                                            const ReductionGroup& group) {
  std::vector<PositionWeight> out;
  normalized_helicity_weights(metadata, group, out);
  return out;
}

// Weights are products normalized over the whole group, not per axis: coefficients 1 and 2 with
// raw colour weights 1 and 3 give 1, 3, 2, 6, whose sum 12 turns them into 1/12, 1/4, 1/6 and 1/2.
// A group without helicities or colours leaves the sum at 0, which the sum check has to reject.
void normalized_group_member_weights(const ResolvedPhysicsMetadata& metadata, const ReductionGroup& group,
                                     std::vector<ReductionMember>& out) {
  out.clear();
  const ProcessPhysics& physics = metadata.physics;
  double sum = 0.0;
  for (const std::string& helicity_id : group.physical_helicity_ids) {
    const std::uint64_t h = group_helicity_position(metadata, group, helicity_id);
    const double coefficient = physics.helicities[h].coefficient;
    for (const std::string& color_id : group.physical_color_ids) {
      const std::uint64_t c = group_color_position(metadata, group, color_id);
      const double raw = coefficient * raw_color_weight(physics.color_components[c]);
      out.push_back({h, c, raw});
      sum += raw;
    }
  }
  check_reduction_weight_sum(sum, group.id, "member");
  for (ReductionMember& m : out) m.weight /= sum;
}

// ---------------------------------------------------------------------------------------------
// Coverage notes.

std::string_view coverage_note_code(CoverageNote note) noexcept {
  switch (note) {
    case CoverageNote::IncompleteHelicityCoverage: return "incomplete-helicity-coverage";
    case CoverageNote::IncompleteColorCoverage: return "incomplete-color-coverage";
    case CoverageNote::ReductionOnlySelection: return "reduction-only-selection";
  }
  return {};
}

std::string_view coverage_note_text(CoverageNote note) noexcept {
  switch (note) {
    case CoverageNote::IncompleteHelicityCoverage:
      return "resolved evaluation contains only the helicities represented by this artifact";
    case CoverageNote::IncompleteColorCoverage:
      return "resolved evaluation contains only the color components represented by this artifact";
    case CoverageNote::ReductionOnlySelection:
      return "the selected resolved component reuses an exact symmetry representative";
  }
  return {};
}

// The text is queued before the bit is set, so if the append throws, the note still counts as not
// issued. Handing out the pending texts does not reset the bit, so a note is not queued again.
void CoverageNotes::issue(CoverageNote note) {
  if (issued(note)) return;
  pending_.emplace_back(coverage_note_text(note));
  issued_ |= bit(note);
}

void resolved_coverage_warnings(CoverageNotes& notes, bool mute_warnings, bool on_the_fly,
                                const ResolvedPhysicsMetadata* metadata,
                                std::span<const std::string> requested_helicity_ids,
                                std::span<const std::string> requested_color_ids) {
  // This return precedes the null check, so a muted or on-the-fly runtime may pass null metadata.
  // It also marks nothing as issued, so a later unmuted evaluation can still queue its notes.
  if (mute_warnings || on_the_fly) return;
  if (metadata == nullptr) fail(ErrorKind::Artifact, "resolved evaluation requires regenerated physics metadata");
  const ProcessPhysics& physics = metadata->physics;

  const bool incomplete_helicities = physics.coverage.helicities != "complete";
  const bool incomplete_colors = physics.color_accuracy == ColorAccuracy::Lc && physics.coverage.color != "complete";

  bool reduction_only = false;
  for (const std::string& id : requested_helicity_ids) {
    const auto position = metadata->helicity_position(id);
    // Ids the metadata does not hold are skipped here instead of failing; reporting them is left
    // to the position lookup.
    if (position && !physics.helicities[*position].computed) reduction_only = true;
  }
  for (const std::string& id : requested_color_ids) {
    const auto position = metadata->color_position(id);
    if (!position) continue;
    // Components that are not LC flows yield null and cannot trigger the reduction-only note.
    const auto* flow = std::get_if<LcColorFlow>(&physics.color_components[*position]);
    if (flow != nullptr && !flow->computed) reduction_only = true;
  }

  if (incomplete_helicities) notes.issue(CoverageNote::IncompleteHelicityCoverage);
  if (incomplete_colors) notes.issue(CoverageNote::IncompleteColorCoverage);
  if (reduction_only) notes.issue(CoverageNote::ReductionOnlySelection);
}

}  // namespace trindle
