/*
 * Validates a relabelling of sources, flows, sectors and templates, and applies it to a direct
 * plan. The two halves depend on each other: check_process_ready_remap establishes the
 * permutations, unit signs, state offsets and sparse bijections, and apply_process_remap then
 * indexes through them, checking mainly the plan's own values and the domain sizes. An identity
 * remap hands the plan back as it came. Any other takes the plan apart, rewrites its tables in
 * place and rebuilds it, so a failure midway leaves no half-relabelled plan behind.
 */
#include "engine/recurrence/load/process_remap.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "engine/recurrence/load/recurrence_sha256.hpp"

namespace trindle {
namespace {

// Signs act as factors, and remap_signed_product needs them to be units: with any other factor its
// single overflow test would not be enough.
bool remap_unit_sign(std::int32_t sign) noexcept { return sign == 1 || sign == -1; }

// Only values that move are listed; the rest of the domain maps to itself. With count 5, the
// changes 1→3 and 3→1 pass. The change 1→3 alone fails the second loop, because 3 is not a source
// and would stay in place, so both 1 and 3 would end at 3.
void check_remap_sparse_bijection(const RecurrenceSparseBijection& bijection) {
  const auto& changes = bijection.changes;
  std::unordered_set<std::uint32_t> targets;
  targets.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto [from, to] = changes[i];
    // Strictly ascending sources make the binary searches here and in apply_sparse_bijection
    // valid. Refusing fixed points means an empty change list is the only form of the identity,
    // which remap_is_identity relies on. The insertion comes last, so it runs only for a pair that
    // passed the other tests.
    const bool malformed = from >= bijection.count || to >= bijection.count || from == to ||
                           (i > 0 && from <= changes[i - 1].first) || !targets.insert(to).second;
    if (malformed) fail(ErrorKind::Integrity, "process-ready sparse recurrence bijection is malformed");
  }
  // The sources ascend and are unique, so both sets are equal exactly when every target is a source.
  for (const std::uint32_t to : targets) {
    const auto it = std::lower_bound(changes.begin(), changes.end(), to,
                                     [](const auto& change, std::uint32_t value) { return change.first < value; });
    if (it == changes.end() || it->first != to) {
      fail(ErrorKind::Integrity, "process-ready sparse recurrence changes do not form a bijection");
    }
  }
}

// An empty list counts as the identity; the caller has to compare lengths separately.
bool identity_list(std::span<const std::uint32_t> values) noexcept {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] != i) return false;
  }
  return true;
}

bool all_positive(std::span<const std::int32_t> signs) noexcept {
  return std::all_of(signs.begin(), signs.end(), [](std::int32_t sign) { return sign == 1; });
}

// Lengths are not tested here, so apply_process_remap compares the domains first. The sparse parts
// need no scan: a validated bijection without changes moves nothing.
bool remap_is_identity(const RecurrenceProcessRemap& remap) noexcept {
  return identity_list(remap.source_slots) && all_positive(remap.source_momentum_signs) &&
         all_positive(remap.source_helicity_signs) && source_state_remap_is_identity(remap) &&
         identity_list(remap.public_flow_ids) && identity_list(remap.physical_sector_ids) &&
         remap.state_templates.changes.empty() && remap.source_templates.changes.empty() &&
         remap.direct_executors.changes.empty() && remap.parameter_slots.changes.empty();
}

// start + count inside a table of `length` entries; the overflow is Artifact, the rest Integrity.
std::uint64_t remap_range_end(std::uint64_t start, std::uint64_t count, std::uint64_t length,
                              std::string_view overflow_message, std::string_view outside_message) {
  // The test is written as a subtraction because start + count could wrap before it was compared.
  // With start at the greatest 64-bit value, a count of 1 is refused and a count of 0 passes.
  if (start > std::numeric_limits<std::uint64_t>::max() - count) {
    throw TrindleError(ErrorKind::Artifact, std::string(overflow_message));
  }
  const std::uint64_t end = start + count;
  // An end equal to the length is accepted, so an empty range may sit at the very end of the
  // table.
  if (end > length) throw TrindleError(ErrorKind::Integrity, std::string(outside_message));
  return end;
}

// sign × factor for factors ±1; only the negation of the least value overflows.
std::int32_t remap_signed_product(std::int32_t value, std::int32_t factor, std::string_view overflow_message) {
  if (factor == -1 && value == std::numeric_limits<std::int32_t>::min()) {
    throw TrindleError(ErrorKind::Integrity, std::string(overflow_message));
  }
  return value * factor;
}

// Relabels each target's public flow and then the slice of the source permutation it names,
// together with the momentum signs at the same positions. Both tables are rewritten in place, once
// for each target whose slice covers an entry.
void remap_replay_targets(DirectRecurrencePlanParts& parts, const RecurrenceProcessRemap& remap) {
  const std::uint64_t n = remap.source_slots.size();
  for (DirectReplayTarget& target : parts.replay_targets) {
    if (target.public_flow >= remap.public_flow_ids.size()) {
      fail(ErrorKind::Integrity, "recurrence replay target is outside the public-flow remap");
    }
    target.public_flow = remap.public_flow_ids[target.public_flow];
    const std::uint64_t end =
        remap_range_end(target.permutation_start, target.permutation_count, parts.source_permutations.size(),
                        "recurrence replay permutation range overflows",
                        "recurrence replay permutation is outside the root schedule");
    // The signs run parallel to the permutation but form a table with its own length, so the end
    // has to be checked against both before the loop writes.
    if (end > parts.replay_momentum_signs.size()) {
      fail(ErrorKind::Integrity, "recurrence replay momentum signs are outside the root schedule");
    }
    for (std::uint64_t j = target.permutation_start; j < end; ++j) {
      // The old source label is kept in a local because it selects both the new slot and the sign,
      // and the entry is overwritten in between. With source slots {1, 0, 2} and momentum signs
      // {1, -1, 1}, an entry of source 1 with sign 1 becomes source 0 with sign -1.
      const std::uint32_t source = parts.source_permutations[j];
      if (source >= n) fail(ErrorKind::Integrity, "recurrence replay source is outside the process remap");
      parts.source_permutations[j] = remap.source_slots[source];
      parts.replay_momentum_signs[j] = remap_signed_product(
          parts.replay_momentum_signs[j], remap.source_momentum_signs[source], "recurrence replay momentum sign overflows");
    }
  }
}

// Two passes over the resolved helicities: the first moves the public values to their new slots,
// the second moves and renumbers the source-state assignments. The scratch vectors are reused
// between rows.
void remap_resolved_helicities(DirectRecurrencePlanParts& parts, const RecurrenceProcessRemap& remap) {
  const std::uint64_t n = remap.source_slots.size();
  std::vector<std::int32_t> values;
  std::vector<DirectSourceStateAssignment> assignments;
  for (const DirectResolvedHelicity& helicity : parts.resolved_helicities) {
    // Called for its checks alone; the end it returns is not needed, since the width must equal n
    // below.
    remap_range_end(helicity.public_value_start, helicity.public_value_count, parts.public_helicities.size(),
                    "recurrence public-helicity range overflows",
                    "recurrence public-helicity vector is outside the root schedule");
    if (helicity.public_value_count != n) {
      fail(ErrorKind::Integrity, "recurrence public-helicity width disagrees with the process remap");
    }
    const auto vector = std::span(parts.public_helicities).subspan(helicity.public_value_start, n);
    // The row is copied first because writing a permutation in place would overwrite values still
    // to be read. With values {1, -1, 1}, slots {1, 2, 0} and signs {1, 1, -1}, the row becomes
    // {-1, 1, -1}. As the slots are a permutation of width n, every position is written once.
    values.assign(vector.begin(), vector.end());
    for (std::uint64_t i = 0; i < n; ++i) {
      vector[remap.source_slots[i]] =
          remap_signed_product(values[i], remap.source_helicity_signs[i], "recurrence public helicity overflows");
    }
  }
  for (const DirectResolvedHelicity& helicity : parts.resolved_helicities) {
    remap_range_end(helicity.source_state_start, helicity.source_state_count, parts.source_state_assignments.size(),
                    "recurrence source-state assignment range overflows",
                    "recurrence source-state assignment range is outside the root schedule");
    if (helicity.source_state_count != n) {
      fail(ErrorKind::Integrity, "recurrence source-state assignment width disagrees with the process remap");
    }
    const auto range = std::span(parts.source_state_assignments).subspan(helicity.source_state_start, n);
    assignments.assign(range.begin(), range.end());
    for (const DirectSourceStateAssignment& pair : assignments) {
      if (pair.source_slot >= n) fail(ErrorKind::Integrity, "recurrence source-state assignment is outside the process remap");
      // A state index counts within its source's slice, so it is bounded by the slice length and
      // not by the whole table. Reading the offset at slot + 1 needs the n + 1 offsets that
      // check_process_ready_remap demands.
      const std::uint32_t first = remap.source_state_offsets[pair.source_slot];
      const std::uint32_t slice_length = remap.source_state_offsets[pair.source_slot + 1] - first;
      if (pair.state_index >= slice_length) {
        fail(ErrorKind::Integrity, "recurrence source-state assignment is outside its state remap");
      }
      const std::uint32_t slot = remap.source_slots[pair.source_slot];
      // The pair is stored at its new slot, whatever position it was read from. With slots {1, 0},
      // offsets {0, 2, 5} and indices {0, 1, 2, 0, 1}, the pair (source 1, state 2) reads index 4,
      // gets state 1 and lands at position 0 as (0, 1).
      range[slot] = {slot, remap.source_state_indices[first + pair.state_index]};
    }
  }
}

}  // namespace

// As many values as the domain has, each in range and none repeated, must cover the domain, so no
// separate coverage test is needed. An empty list passes. The range test has to precede the lookup
// in `seen`.
void check_remap_permutation(std::span<const std::uint32_t> values, std::string_view label) {
  std::vector<bool> seen(values.size());
  for (const std::uint32_t value : values) {
    if (value >= values.size()) fail(ErrorKind::Integrity, "process-ready recurrence {} is not a permutation", label);
    if (seen[value]) fail(ErrorKind::Integrity, "process-ready recurrence {} repeats an index", label);
    seen[value] = true;
  }
}

void check_process_ready_remap(const RecurrenceProcessRemap& remap) {
  // The decoded digest is dropped; the call is there to reject a malformed text.
  decode_recurrence_sha256_hex(remap.bijection_digest);
  check_remap_permutation(remap.source_slots, "source slots");
  check_remap_permutation(remap.public_flow_ids, "public flows");
  check_remap_permutation(remap.physical_sector_ids, "physical sectors");
  const std::size_t n = remap.source_slots.size();
  const auto valid_signs = [n](const std::vector<std::int32_t>& signs) {
    return signs.size() == n && std::all_of(signs.begin(), signs.end(), remap_unit_sign);
  };
  const std::vector<std::uint32_t>& offsets = remap.source_state_offsets;
  // The size test stands before front() and back(): n + 1 entries means at least one, so neither
  // is called on an empty vector.
  const bool sources_valid = valid_signs(remap.source_momentum_signs) && valid_signs(remap.source_helicity_signs) &&
                             offsets.size() == n + 1 && offsets.front() == 0 &&
                             offsets.back() == remap.source_state_indices.size() &&
                             std::is_sorted(offsets.begin(), offsets.end());
  if (!sources_valid) fail(ErrorKind::Integrity, "process-ready recurrence source-state remap is malformed");
  const std::span<const std::uint32_t> indices = remap.source_state_indices;
  for (std::size_t k = 0; k < n; ++k) {
    // Sorted offsets that end at the index count keep every slice inside the table. Each slice is
    // a permutation of its own: offsets {0, 2, 3} with indices {1, 0, 0} pass as {1, 0} and {0}.
    check_remap_permutation(indices.subspan(offsets[k], offsets[k + 1] - offsets[k]), "source states");
  }
  check_remap_sparse_bijection(remap.state_templates);
  check_remap_sparse_bijection(remap.source_templates);
  check_remap_sparse_bijection(remap.direct_executors);
  check_remap_sparse_bijection(remap.parameter_slots);
}

// A value without a listed change is its own image. With count 4 and changes 1→2 and 2→1, value 1
// gives 2, value 0 gives 0 and value 4 is refused.
std::uint32_t apply_sparse_bijection(const RecurrenceSparseBijection& bijection, std::uint32_t value) {
  if (value >= bijection.count) fail(ErrorKind::Integrity, "recurrence process remap input is outside its domain");
  const auto& changes = bijection.changes;
  const auto it = std::lower_bound(changes.begin(), changes.end(), value,
                                   [](const auto& change, std::uint32_t wanted) { return change.first < wanted; });
  return it != changes.end() && it->first == value ? it->second : value;
}

bool source_state_remap_is_identity(const RecurrenceProcessRemap& remap) noexcept {
  const std::vector<std::uint32_t>& offsets = remap.source_state_offsets;
  const std::vector<std::uint32_t>& indices = remap.source_state_indices;
  for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
    // The bounds are tested here as well, so offsets that descend or run past the indices give
    // false instead of an out-of-range read. Fewer than two offsets leave no slice to test, and
    // the answer is true.
    if (offsets[k] > offsets[k + 1] || offsets[k + 1] > indices.size()) return false;
    for (std::uint32_t j = offsets[k]; j < offsets[k + 1]; ++j) {
      if (indices[j] != j - offsets[k]) return false;
    }
  }
  return true;
}

DirectRecurrencePlan apply_process_remap(DirectRecurrencePlan plan, const RecurrenceProcessRemap& remap) {
  const std::uint64_t n = plan.external_source_count();
  const bool replay = plan.strategy() == RecurrenceStrategy::TopologyReplay;
  // These comparisons come before the identity shortcut, so that even an identity remap is refused
  // when it was made for a plan of another size.
  const bool domains_agree =
      remap.source_slots.size() == n && remap.source_momentum_signs.size() == n &&
      remap.source_helicity_signs.size() == n &&
      (!replay || remap.public_flow_ids.size() == plan.replay_targets().size()) &&
      remap.physical_sector_ids.size() == plan.physical_lc_sectors() &&
      remap.state_templates.count == plan.state_template_count() &&
      remap.source_templates.count == plan.source_template_count() &&
      remap.direct_executors.count == plan.direct_executor_count() &&
      remap.parameter_slots.count == plan.parameter_value_count();
  if (!domains_agree) fail(ErrorKind::Integrity, "recurrence process remap domain counts disagree with the root schedule");
  if (remap_is_identity(remap)) return plan;
  if (!replay) {
    fail(ErrorKind::Compatibility, "cross-process recurrence sharing currently supports topology-replay schedules only");
  }
  if (!remap.parameter_slots.changes.empty()) {
    fail(ErrorKind::Compatibility, "cross-process recurrence sharing does not support prepared-parameter reordering");
  }

  // The plan is consumed here; `n` and `replay` were read from it beforehand, and later steps work
  // on `parts` alone.
  DirectRecurrencePlanParts parts = std::move(plan).into_parts();
  for (DirectCurrentRow& current : parts.currents) {
    current.state_template = apply_sparse_bijection(remap.state_templates, current.state_template);
  }
  for (DirectSourceRow& source : parts.sources) {
    if (source.external_slot >= n) fail(ErrorKind::Integrity, "recurrence source row is outside the process source remap");
    source.external_slot = remap.source_slots[source.external_slot];
    source.template_index = apply_sparse_bijection(remap.source_templates, source.template_index);
  }
  // Only the executor index of a group changes; the groups keep their order.
  for (DirectRowGroup& group : parts.row_groups) {
    group.executor = apply_sparse_bijection(remap.direct_executors, group.executor);
  }
  // The two helpers write separate tables, so their order decides only which error is reported
  // first.
  remap_replay_targets(parts, remap);
  remap_resolved_helicities(parts, remap);
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

}  // namespace trindle
