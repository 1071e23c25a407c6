// Resolved selections: the check of a requested helicity or colour-component selection (by id)
// with its per-axis cache, the mapping of checked selections to positions, the normalized weights
// of a reduction group computed on demand, and the coverage notes of resolved evaluations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/physics/resolved_metadata.hpp"

namespace trindle {

// The axis labels used in messages.
inline constexpr std::string_view kHelicityAxisLabel = "helicity";
inline constexpr std::string_view kColorComponentAxisLabel = "color component";

// A checked selection: the requested ids in ascending byte order, each once.
using CheckedSelection = std::vector<std::string>;

// A requested selection: absent, or ids in the caller's order.
using RequestedSelection = std::optional<std::span<const std::string>>;

// The selections already checked on one axis, oldest first, at most `kCapacity`. Owned by the
// runtime's evaluation context and kept across calls.
class SelectionCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  std::size_t size() const noexcept { return entries_.size(); }

 private:
  friend std::optional<CheckedSelection> check_resolved_selection(SelectionCache&, RequestedSelection,
                                                                  std::string_view);
  struct Entry {
    std::vector<std::string> requested;  // exactly as given
    CheckedSelection checked;
  };
  std::vector<Entry> entries_;
};

// Absent when nothing was requested. A cached request (same ids in the same order) returns its
// checked selection; otherwise the set is built and cached as the newest entry, evicting the
// oldest at capacity. Selector "resolved {axis} selection must not be empty" for an empty list,
// "resolved {axis} selection contains duplicate ids" when an id repeats (nothing cached).
std::optional<CheckedSelection> check_resolved_selection(SelectionCache& cache, RequestedSelection requested,
                                                         std::string_view axis_label);

// Positions of the checked ids of each axis, in the selections' (ascending id) order; absent
// where the selection is absent.
struct SelectionComponents {
  std::optional<std::vector<std::uint64_t>> helicity_positions;
  std::optional<std::vector<std::uint64_t>> color_positions;

  bool operator==(const SelectionComponents&) const = default;
};

// Helicities first; an id the metadata does not hold is Selector "unknown resolved {axis} id {id}".
SelectionComponents resolve_selection_components(const ResolvedPhysicsMetadata& metadata,
                                                 const std::optional<CheckedSelection>& helicities,
                                                 const std::optional<CheckedSelection>& colors);

// The group's helicity weights (position, coefficient / sum), in `physical_helicity_ids` order,
// into `out` (cleared first, its storage reused). Artifact "resolved reduction group {} has no
// positive helicity weight" when the group has no helicity or the sum is not finite and positive;
// InvalidArgument "could not reserve normalized helicity weights: {}" when the list cannot grow.
void normalized_helicity_weights(const ResolvedPhysicsMetadata& metadata, const ReductionGroup& group,
                                 std::vector<PositionWeight>& out);
std::vector<PositionWeight> normalized_helicity_weights_for(const ResolvedPhysicsMetadata& metadata,
                                                            const ReductionGroup& group);

// The group's members (helicities outer, colours inner) with coefficient × raw colour weight
// normalized by their sum, into `out` (cleared first). Artifact "resolved reduction group {} has
// no positive member weight" when the sum is not finite and positive.
void normalized_group_member_weights(const ResolvedPhysicsMetadata& metadata, const ReductionGroup& group,
                                     std::vector<ReductionMember>& out);

// ---------------------------------------------------------------------------------------------
// Coverage notes.

enum class CoverageNote : std::uint8_t {
  IncompleteHelicityCoverage,  // "incomplete-helicity-coverage"
  IncompleteColorCoverage,     // "incomplete-color-coverage"
  ReductionOnlySelection,      // "reduction-only-selection"
};

std::string_view coverage_note_code(CoverageNote note) noexcept;
std::string_view coverage_note_text(CoverageNote note) noexcept;

// The runtime's record of coverage notes: the codes already issued (never cleared for the life of
// the runtime) and the warning texts not yet handed to the Python layer.
class CoverageNotes {
 public:
  bool issued(CoverageNote note) const noexcept { return (issued_ & bit(note)) != 0; }
  const std::vector<std::string>& pending() const noexcept { return pending_; }

  // Queues the note's text unless its code was already issued.
  void issue(CoverageNote note);
  // Hands out the pending texts, leaving none.
  std::vector<std::string> take_pending() noexcept { return std::exchange(pending_, {}); }

 private:
  static constexpr std::uint8_t bit(CoverageNote note) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(note));
  }
  std::uint8_t issued_ = 0;
  std::vector<std::string> pending_;
};

// Queues the notes of one resolved evaluation, each code at most once per runtime: incomplete
// helicity coverage, incomplete colour coverage (LC only), and a requested helicity or LC flow
// that is not computed. Nothing when `mute_warnings` is set or the runtime is on-the-fly; Artifact
// "resolved evaluation requires regenerated physics metadata" when `metadata` is null.
void resolved_coverage_warnings(CoverageNotes& notes, bool mute_warnings, bool on_the_fly,
                                const ResolvedPhysicsMetadata* metadata,
                                std::span<const std::string> requested_helicity_ids,
                                std::span<const std::string> requested_color_ids);

}  // namespace trindle
