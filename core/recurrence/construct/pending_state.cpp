/*
 * Provides the bookkeeping values of a construction in progress: validated and ordered parent
 * columns, a map from recurrence keys to IDs, a guarded running count and the initial pending
 * state. The pieces do not depend on one another here; each one enforces its own rules when it is
 * created or changed. Refused input is reported as InvalidArgument, while a missing or already
 * present key is reported through the return value.
 */
#include "recurrence/construct/pending_state.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"

namespace trindle {

namespace {

// Orders term lists by source, then by coefficient, at the first term that differs. As (source,
// coefficient) pairs, (1, 2) precedes (1, 3), which precedes (2, 0); a list that is a prefix of
// another comes before it.
std::strong_ordering pending_compare_terms(const std::vector<RecurrenceMomentumTerm>& a,
                                           const std::vector<RecurrenceMomentumTerm>& b) noexcept {
  return std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](const RecurrenceMomentumTerm& x, const RecurrenceMomentumTerm& y) {
        if (x.source != y.source) return x.source <=> y.source;
        return x.coefficient <=> y.coefficient;
      });
}

}  // namespace

// The three parent vectors are parallel: position i in each describes the same parent, so unequal
// lengths are refused. An individual parent may still have an empty momentum list, as only the
// outer length is tested.
ContributionParentColumns ContributionParentColumns::create(
    std::uint32_t template_transition, std::vector<std::uint32_t> parent_current_ids,
    std::vector<std::uint32_t> parent_state_templates,
    std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms, std::uint32_t result_state_template,
    std::uint32_t quantum_flow, std::uint32_t color_contraction, std::uint32_t lc_witness_ordinal,
    const Sha256Digest& transition_digest, std::uint32_t input_exchange_factor) {
  if (parent_current_ids.empty()) {
    fail(ErrorKind::InvalidArgument, "recurrence contribution requires at least one parent");
  }
  if (parent_state_templates.size() != parent_current_ids.size() ||
      parent_momentum_terms.size() != parent_current_ids.size()) {
    fail(ErrorKind::InvalidArgument, "recurrence contribution parent columns have lengths {}, {}, {}",
         parent_current_ids.size(), parent_state_templates.size(), parent_momentum_terms.size());
  }
  // The lengths are equal by now, so testing one column bounds all three.
  if (parent_current_ids.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "recurrence contribution parent count exceeds u32");
  }
  // Asks for spare capacity to be released before the columns are stored. For the momentum terms
  // this concerns the outer vector only, not the inner lists.
  parent_current_ids.shrink_to_fit();
  parent_state_templates.shrink_to_fit();
  parent_momentum_terms.shrink_to_fit();
  ContributionParentColumns columns;
  columns.template_transition_ = template_transition;
  columns.parent_current_ids_ = std::move(parent_current_ids);
  columns.parent_state_templates_ = std::move(parent_state_templates);
  columns.parent_momentum_terms_ = std::move(parent_momentum_terms);
  columns.result_state_template_ = result_state_template;
  columns.quantum_flow_ = quantum_flow;
  columns.color_contraction_ = color_contraction;
  columns.lc_witness_ordinal_ = lc_witness_ordinal;
  columns.transition_digest_ = transition_digest;
  columns.input_exchange_factor_ = input_exchange_factor;
  return columns;
}

// The first differing field decides, so transition 3 sorts before transition 4 whatever their
// parents are. A field added to the class must be compared here too, or two values differing only
// in it would rank as equivalent.
std::strong_ordering operator<=>(const ContributionParentColumns& a, const ContributionParentColumns& b) noexcept {
  if (const auto c = a.template_transition_ <=> b.template_transition_; c != 0) return c;
  if (const auto c = a.parent_current_ids_ <=> b.parent_current_ids_; c != 0) return c;
  if (const auto c = a.parent_state_templates_ <=> b.parent_state_templates_; c != 0) return c;
  if (const auto c = std::lexicographical_compare_three_way(
          a.parent_momentum_terms_.begin(), a.parent_momentum_terms_.end(), b.parent_momentum_terms_.begin(),
          b.parent_momentum_terms_.end(), pending_compare_terms);
      c != 0) {
    return c;
  }
  if (const auto c = a.result_state_template_ <=> b.result_state_template_; c != 0) return c;
  if (const auto c = a.quantum_flow_ <=> b.quantum_flow_; c != 0) return c;
  if (const auto c = a.color_contraction_ <=> b.color_contraction_; c != 0) return c;
  if (const auto c = a.lc_witness_ordinal_ <=> b.lc_witness_ordinal_; c != 0) return c;
  if (const auto c = a.transition_digest_ <=> b.transition_digest_; c != 0) return c;
  return a.input_exchange_factor_ <=> b.input_exchange_factor_;
}

// Hands back a copy of the ID, so the result stays usable after later inserts and erases.
std::optional<std::uint32_t> RecurrenceKeyTable::find(const RecurrenceKey& key) const {
  const auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

// An existing key keeps its old ID and the call returns false; giving a key a new ID takes an
// erase first.
bool RecurrenceKeyTable::insert(RecurrenceKey key, std::uint32_t id) {
  return index_.try_emplace(std::move(key), id).second;
}

bool RecurrenceKeyTable::erase(const RecurrenceKey& key) { return index_.erase(key) != 0; }

std::optional<std::uint32_t> find_current_by_key(const RecurrenceKeyTable& table, const RecurrenceKey& key) {
  return table.find(key);
}

void ResidentContributionCount::add(std::uint64_t count) {
  std::uint64_t sum = 0;
  // The sum goes into a local, so a refused addition leaves the stored count as it was.
  if (!checked_add(value_, count, sum)) {
    fail(ErrorKind::InvalidArgument, "resident recurrence contribution count exceeds usize");
  }
  value_ = sum;
}

void ResidentContributionCount::remove(std::uint64_t count) {
  // Tested before subtracting because the count is unsigned: removing 3 from 2 would wrap to a
  // huge value. Removing exactly what is left is allowed and gives zero.
  if (count > value_) fail(ErrorKind::InvalidArgument, "resident recurrence contribution count underflowed");
  value_ -= count;
}

PendingConstructionState new_pending_construction_state(std::uint32_t source_slot_count) {
  PendingConstructionState state;
  // Creates one empty entry per source slot, so 5 slots give valid indices 0 to 4 and zero slots
  // give no entries. The other members keep their defaults.
  state.support_size_lists.resize(source_slot_count);
  return state;
}

}  // namespace trindle
