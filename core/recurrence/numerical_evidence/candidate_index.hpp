// The candidate index of one contract: from the candidate capture, the one observed scalar column
// (a component's real or imaginary part over the probe points) that best tells the contract's
// currents apart, and every member's exact value in it, sorted. Screening a current's possible
// representatives then looks up a tolerance window in the sorted values instead of testing every
// earlier current of the contract.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/relation_observations.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

enum class SelectedPart : std::uint8_t { Real, Imaginary };

// One member's selected component, exactly.
struct SelectedObservation {
  std::uint32_t current_id = 0;
  UnboundedComplex value;
};

struct SortedCandidateValue {
  UnboundedRational value;
  std::uint32_t current_id = 0;
};

struct CandidateIndexEntry {
  // Per member, the selected part of its selected component, ascending by value, equal values by
  // ascending current ID.
  std::vector<SortedCandidateValue> sorted_values;
  // Per member, in member order (ascending current ID).
  std::vector<SelectedObservation> selected_observations;
  SelectedPart selected_part = SelectedPart::Real;
};

// Contract key (the canonical contract text) to the IDs of its currents, ascending; the keys are
// views of the source currents' texts.
using ContractGroups = std::map<std::string_view, std::vector<std::uint32_t>>;

// Over the contract groups in key order.
struct ContractGroupIterator {
  ContractGroups::const_iterator next{};
  ContractGroups::const_iterator end{};
  std::optional<TrindleError>* error_slot = nullptr;  // the caller's; holds at most the first error
};

// The next group's key and entry, or none at the end or on error (stored in the slot, which ends the
// iteration). InvalidArgument, under the label "raw numerical candidate index": "{} has no members",
// "{} dimension is absent", "{} width overflows usize", "raw numerical candidate scalar width
// overflows usize", "{} has inconsistent widths", "{} row is absent", "{} is outside the raw
// evidence", "{} is malformed or not canonical", "{} offset overflows usize", "{} has trailing or
// extra observation values", the decimal texts' under "{} component {c} real part" / "imaginary
// part", "raw numerical selected column overflows usize", "raw numerical selected observation column
// is incomplete", and those of `selected_observation_next`.
std::optional<std::pair<std::string_view, CandidateIndexEntry>> next_candidate_index_entry(
    ContractGroupIterator& groups, const ValidatedNumericalCapture& capture);

// Zips member IDs with the selected component's real and imaginary texts (views of the raw evidence).
struct SelectedObservationIterator {
  std::span<const std::uint32_t> members{};        // still to visit
  std::span<const std::string_view> real_texts{};  // one per member still to visit
  std::span<const std::string_view> imaginary_texts{};
  std::optional<TrindleError>* error_slot = nullptr;
};

// The next member's exact selected component: the decimal text's error under "raw numerical
// candidate index selected real part" / "selected imaginary part".
std::optional<SelectedObservation> selected_observation_next(SelectedObservationIterator& iterator);

// The member's selected observation, by binary search: InvalidArgument "raw numerical candidate
// index current selected observation is absent".
const SelectedObservation& find_selected_observation(const CandidateIndexEntry& entry, std::uint32_t current_id);

}  // namespace trindle
