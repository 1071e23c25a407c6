// The helicity dispatch table of an all-flow-union direct plan: the plan's non-source row groups
// split into runs that are active for a set of resolved helicities (their support domain), and
// for every resolved helicity the split groups to run when it is evaluated. Source groups always
// run and are never dispatched.
//
// A helicity mask is a run of little-endian u64 words: helicity h is bit h mod 64 of word h / 64.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

// The prefix of every failure of the table's checks, codec and stream (InvalidArgument).
inline constexpr std::string_view kHelicityDispatchPrefix = "recurrence helicity dispatch: ";

// One interned support mask: `word_count` words of `support_words` from `word_start`.
struct HelicitySupportDomain {
  std::uint64_t word_start = 0;
  std::uint32_t word_count = 0;

  friend bool operator==(const HelicitySupportDomain&, const HelicitySupportDomain&) = default;
};

// A run of rows of one role's table, in one stage, run by one executor (4294967295: none, only
// for contribution groups) for the helicities of its support domain.
struct SplitRowGroup {
  std::uint16_t stage = 0;
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  std::uint32_t executor = 0;
  std::uint64_t row_start = 0;
  std::uint32_t row_count = 0;
  std::uint32_t support_domain = 0;

  friend bool operator==(const SplitRowGroup&, const SplitRowGroup&) = default;
};

// The split groups to run for one resolved helicity: `group_count` IDs of `group_ids` from
// `group_start`.
struct ResolvedHelicityDispatch {
  std::uint32_t helicity_id = 0;
  std::uint64_t group_start = 0;
  std::uint32_t group_count = 0;

  friend bool operator==(const ResolvedHelicityDispatch&, const ResolvedHelicityDispatch&) = default;
};

struct RecurrenceHelicityDispatch {
  std::vector<HelicitySupportDomain> support_domains;
  std::vector<std::uint64_t> support_words;
  std::vector<SplitRowGroup> split_row_groups;  // schedule order
  std::vector<ResolvedHelicityDispatch> dispatches;  // one per resolved helicity, in helicity order
  std::vector<std::uint32_t> group_ids;
  Sha256Digest runtime_layout_digest{};  // of the base plan; never all zero
  std::uint64_t source_row_count = 0;
  std::uint64_t contribution_row_count = 0;
  std::uint64_t finalization_row_count = 0;
  std::uint64_t closure_row_count = 0;
  std::uint32_t amplitude_destination_count = 0;
  std::uint32_t direct_executor_count = 0;
  std::uint32_t resolved_helicity_count = 0;

  // Returns the table when it is internally consistent: every count fits the u32 ID domain, the
  // masks are canonical and interned once, the split groups tile the non-source rows in schedule
  // order, and the dispatch lists are exactly the transpose of the masks. Otherwise the first
  // violation, InvalidArgument behind kHelicityDispatchPrefix; the table is dropped.
  static RecurrenceHelicityDispatch validate(RecurrenceHelicityDispatch dispatch);

  friend bool operator==(const RecurrenceHelicityDispatch&, const RecurrenceHelicityDispatch&) = default;
};

// The words of support domain `domain`. InvalidArgument behind the dispatch prefix: "support-domain
// ID is out of bounds", "support-domain word range overflows usize", "support-domain word range is
// out of bounds".
std::span<const std::uint64_t> helicity_support_domain_words(const RecurrenceHelicityDispatch& dispatch,
                                                             std::uint64_t domain);

// Checks that the split groups refine the base plan's row groups (schedule order): every
// non-source base group with rows is covered, from its first row to its end, by consecutive split
// groups of its stage, role and executor. Mismatches are Integrity, unprefixed; overflows
// InvalidArgument behind the dispatch prefix.
void validate_helicity_dispatch_split_groups(std::span<const DirectRowGroup> base_groups,
                                             std::span<const SplitRowGroup> split_groups);

}  // namespace trindle
