/*
 * Turns each contract group into an index entry that a current's tolerance search can use. For one
 * group, the members' raw decimal texts are spread into columns, the column with the most distinct
 * texts is chosen, and only that component is parsed into exact rationals. The entry then holds
 * these values twice: in member order for lookup by ID, and sorted by value for window searches.
 * Groups and members are both walked by pull-style iterators that put a thrown TrindleError into
 * the caller's slot and then end. Members must arrive in ascending ID order, because the lookup is
 * a binary search over that order.
 */
#include "recurrence/numerical_evidence/candidate_index.hpp"

#include <algorithm>
#include <string>

#include "recurrence/numerical_evidence/checked_iterators.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"

namespace trindle {
namespace candidate_index {

constexpr std::string_view kLabel = "raw numerical candidate index";

// Distinct texts first, then texts other than "0": the measure a column is selected by.
struct ColumnMeasure {
  std::uint64_t distinct = 0;
  std::uint64_t non_zero = 0;

  // Strict on purpose: equal measures do not replace the current best, so the earliest column wins
  // a tie. For example, {3, 2} beats {2, 5}, since distinct texts are compared first, and {3, 3}
  // beats {3, 2}.
  bool better_than(const ColumnMeasure& other) const {
    return distinct > other.distinct || (distinct == other.distinct && non_zero > other.non_zero);
  }
};

// Counts on the texts alone, so no rational is built for a column that is not selected. `sorted`
// is scratch space whose old content is overwritten, letting the caller reuse one buffer for all
// columns. The texts "0", "1.5", "1.5" measure as distinct 2, non_zero 2.
ColumnMeasure measure_column(std::span<const std::string_view> texts, std::vector<std::string_view>& sorted) {
  sorted.assign(texts.begin(), texts.end());
  std::sort(sorted.begin(), sorted.end());
  ColumnMeasure measure;
  measure.distinct = static_cast<std::uint64_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
  measure.non_zero = static_cast<std::uint64_t>(
      std::count_if(texts.begin(), texts.end(), [](std::string_view text) { return text != "0"; }));
  return measure;
}

CandidateIndexEntry build_entry(const std::vector<std::uint32_t>& members, const ValidatedNumericalCapture& capture) {
  if (members.empty()) fail(ErrorKind::InvalidArgument, "{} has no members", kLabel);
  if (members.front() >= capture.current_dimensions.size()) {
    fail(ErrorKind::InvalidArgument, "{} dimension is absent", kLabel);
  }
  // The first member sets the dimension for the whole group; the loop below holds each member to
  // it.
  const std::uint16_t dimension = capture.current_dimensions[members.front()];
  std::uint64_t width = 0;
  // One component per current component and probe point: dimension 4 at 3 points gives width 12,
  // hence 24 columns once real and imaginary parts are separated.
  if (!checked_mul(dimension, capture.point_count, width)) {
    fail(ErrorKind::InvalidArgument, "{} width overflows usize", kLabel);
  }
  std::uint64_t scalar_width = 0;
  if (!checked_mul(width, 2, scalar_width)) {
    fail(ErrorKind::InvalidArgument, "raw numerical candidate scalar width overflows usize");
  }
  // Column 2c holds the real texts of component c, column 2c + 1 the imaginary ones, one per member.
  std::vector<std::vector<std::string_view>> columns(scalar_width);
  for (std::vector<std::string_view>& column : columns) column.reserve(members.size());
  for (const std::uint32_t id : members) {
    // The range test has to come first, since it guards the subscript after it.
    if (id >= capture.current_dimensions.size() || capture.current_dimensions[id] != dimension) {
      fail(ErrorKind::InvalidArgument, "{} has inconsistent widths", kLabel);
    }
    const std::string_view values = current_observation_values(capture, id, kLabel);
    // The callback indexes `columns` directly, so it relies on component numbers staying below
    // `width`. The stored texts are views, not copies, so the capture must outlive this function's
    // use of the columns.
    read_raw_observation_pairs(values, width, kLabel,
                               [&](std::uint64_t c, std::string_view real, std::string_view imaginary) {
                                 columns[2 * c].push_back(real);
                                 columns[2 * c + 1].push_back(imaginary);
                               });
  }

  // With at least one member, any column has a distinct count of 1 or more and beats the
  // zero-initialised best, so column 0 is the starting choice. If column 0 holds "1", "1", "2" and
  // column 1 holds "0", "1", "2", their measures are {2, 3} and {3, 2}, and column 1 is selected.
  std::size_t selected = 0;
  ColumnMeasure best;
  std::vector<std::string_view> sorted;
  sorted.reserve(members.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ColumnMeasure measure = measure_column(columns[k], sorted);
    if (measure.better_than(best)) {
      selected = k;
      best = measure;
    }
  }
  // The halving drops the part and keeps the component: selected column 5 gives component 2, whose
  // texts are in columns 4 and 5, and the odd number marks the imaginary part.
  const std::uint64_t component = selected / 2;
  std::uint64_t real_column = 0;
  if (!checked_mul(component, 2, real_column)) {
    fail(ErrorKind::InvalidArgument, "raw numerical selected column overflows usize");
  }
  // Also catches a width of zero, where there are no columns and `selected` is still 0.
  if (real_column + 1 >= columns.size() || columns[real_column].size() != members.size() ||
      columns[real_column + 1].size() != members.size()) {
    fail(ErrorKind::InvalidArgument, "raw numerical selected observation column is incomplete");
  }

  CandidateIndexEntry entry;
  entry.selected_part = selected % 2 == 0 ? SelectedPart::Real : SelectedPart::Imaginary;
  std::optional<TrindleError> slot;
  // The iterator only borrows `columns`, `members` and `slot`, so all three must stay alive and
  // unchanged until the list is collected.
  SelectedObservationIterator iterator{.members = members,
                                       .real_texts = columns[real_column],
                                       .imaginary_texts = columns[real_column + 1],
                                       .error_slot = &slot};
  // Both parts are parsed although only one was selected, because each observation keeps the full
  // complex value.
  entry.selected_observations = collect_checked_list(iterator, slot, selected_observation_next);
  entry.sorted_values.reserve(entry.selected_observations.size());
  for (const SelectedObservation& observation : entry.selected_observations) {
    const UnboundedRational& value =
        entry.selected_part == SelectedPart::Real ? observation.value.real : observation.value.imaginary;
    entry.sorted_values.push_back({value, observation.current_id});
  }
  std::sort(entry.sorted_values.begin(), entry.sorted_values.end(),
            [](const SortedCandidateValue& a, const SortedCandidateValue& b) {
              // Breaking ties by ID makes the order total, so the result does not depend on
              // std::sort being unstable. (1/2, 7), (-1, 9), (1/2, 3) becomes (-1, 9), (1/2, 3),
              // (1/2, 7).
              const std::strong_ordering order = a.value <=> b.value;
              return order < 0 || (order == 0 && a.current_id < b.current_id);
            });
  return entry;
}

}  // namespace candidate_index

std::optional<std::pair<std::string_view, CandidateIndexEntry>> next_candidate_index_entry(
    ContractGroupIterator& groups, const ValidatedNumericalCapture& capture) {
  if (groups.next == groups.end) return std::nullopt;
  TRINDLE_INVARIANT(groups.error_slot != nullptr, "candidate index iterator without error slot");
  // The references stay valid after the increment, because advancing a map iterator leaves its
  // element in place.
  const auto& [key, members] = *groups.next;
  ++groups.next;
  try {
    return std::pair(key, candidate_index::build_entry(members, capture));
  } catch (const TrindleError& error) {
    *groups.error_slot = error;
    // Jumping to the end makes every later call return none, so no later group can overwrite the
    // stored error.
    groups.next = groups.end;
    return std::nullopt;
  }
}

std::optional<SelectedObservation> selected_observation_next(SelectedObservationIterator& iterator) {
  if (iterator.members.empty()) return std::nullopt;
  TRINDLE_INVARIANT(iterator.error_slot != nullptr, "selected observation iterator without error slot");
  // The end is decided by `members` alone, so the text spans must hold at least one text for each
  // member left.
  TRINDLE_INVARIANT(!iterator.real_texts.empty() && !iterator.imaginary_texts.empty(),
                    "selected observation column length");
  SelectedObservation observation;
  observation.current_id = iterator.members.front();
  const std::string_view real = iterator.real_texts.front();
  const std::string_view imaginary = iterator.imaginary_texts.front();
  // The three spans advance together, which keeps each ID paired with its own texts.
  iterator.members = iterator.members.subspan(1);
  iterator.real_texts = iterator.real_texts.subspan(1);
  iterator.imaginary_texts = iterator.imaginary_texts.subspan(1);
  try {
    observation.value.real = parse_canonical_decimal_rational(real, "raw numerical candidate index selected real part");
    observation.value.imaginary =
        parse_canonical_decimal_rational(imaginary, "raw numerical candidate index selected imaginary part");
  } catch (const TrindleError& error) {
    *iterator.error_slot = error;
    // Emptying `members` is enough to stop the iteration, as it is the span tested on entry.
    iterator.members = {};
    return std::nullopt;
  }
  return observation;
}

// The returned reference points into `entry` and lasts only as long as its observation list is
// unchanged. With IDs 2, 5, 9, a search for 6 lands on 9 and fails the equality test, while a
// search for 10 lands on the end.
const SelectedObservation& find_selected_observation(const CandidateIndexEntry& entry, std::uint32_t current_id) {
  const auto at = std::lower_bound(
      entry.selected_observations.begin(), entry.selected_observations.end(), current_id,
      [](const SelectedObservation& observation, std::uint32_t id) { return observation.current_id < id; });
  if (at == entry.selected_observations.end() || at->current_id != current_id) {
    fail(ErrorKind::InvalidArgument, "raw numerical candidate index current selected observation is absent");
  }
  return *at;
}

}  // namespace trindle
