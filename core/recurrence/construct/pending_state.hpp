// The pending construction state that recurrence construction grows from the source phase to
// program assembly: the pending currents with their contributions, the key interning table, the
// support-size lists, the resident contribution count and the dynamic colour-state interner.
//
// Every failure is InvalidArgument, unprefixed.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// The identity of one contribution: its transition, its parent columns (IDs, current-state
// templates, momentum terms; one length m, 1 <= m <= u32::MAX) and its result fields.
class ContributionParentColumns {
 public:
  // The record, columns trimmed to their length: "recurrence contribution requires at least one
  // parent", "recurrence contribution parent columns have lengths {}, {}, {}" (IDs, templates,
  // momentum terms), "recurrence contribution parent count exceeds u32".
  static ContributionParentColumns create(std::uint32_t template_transition,
                                          std::vector<std::uint32_t> parent_current_ids,
                                          std::vector<std::uint32_t> parent_state_templates,
                                          std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms,
                                          std::uint32_t result_state_template, std::uint32_t quantum_flow,
                                          std::uint32_t color_contraction, std::uint32_t lc_witness_ordinal,
                                          const Sha256Digest& transition_digest,
                                          std::uint32_t input_exchange_factor);

  std::uint32_t template_transition() const noexcept { return template_transition_; }
  std::span<const std::uint32_t> parent_current_ids() const noexcept { return parent_current_ids_; }
  std::span<const std::uint32_t> parent_state_templates() const noexcept { return parent_state_templates_; }
  std::span<const std::vector<RecurrenceMomentumTerm>> parent_momentum_terms() const noexcept {
    return parent_momentum_terms_;
  }
  std::uint32_t result_state_template() const noexcept { return result_state_template_; }
  std::uint32_t quantum_flow() const noexcept { return quantum_flow_; }
  std::uint32_t color_contraction() const noexcept { return color_contraction_; }
  std::uint32_t lc_witness_ordinal() const noexcept { return lc_witness_ordinal_; }
  const Sha256Digest& transition_digest() const noexcept { return transition_digest_; }
  // 0xFFFFFFFF when the transition has none.
  std::uint32_t input_exchange_factor() const noexcept { return input_exchange_factor_; }

  // Field by field in the order above; lists element by element, a prefix first; momentum terms
  // by slot (unsigned), then coefficient (signed); the digest byte by byte.
  friend std::strong_ordering operator<=>(const ContributionParentColumns& a,
                                          const ContributionParentColumns& b) noexcept;
  friend bool operator==(const ContributionParentColumns&, const ContributionParentColumns&) = default;

 private:
  ContributionParentColumns() = default;

  std::uint32_t template_transition_ = 0;
  std::vector<std::uint32_t> parent_current_ids_;
  std::vector<std::uint32_t> parent_state_templates_;
  std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms_;
  std::uint32_t result_state_template_ = 0;
  std::uint32_t quantum_flow_ = 0;
  std::uint32_t color_contraction_ = 0;
  std::uint32_t lc_witness_ordinal_ = 0;
  Sha256Digest transition_digest_{};
  std::uint32_t input_exchange_factor_ = 0;
};

// A contribution's key in its current's map: the parent IDs in the contribution's parent order,
// then the columns.
using ContributionKey = std::pair<std::vector<std::uint32_t>, ContributionParentColumns>;

struct PendingCurrent {
  std::optional<ExactComplexRational> crossing_phase;  // source currents only
  std::optional<CurrentReflectionProof> reflection_proof;
  RecurrenceKey key;
  // The reflection certificate of which this current is the canonical member.
  std::optional<std::uint32_t> reflection_certificate;
  // The exact sum of the factors of the contributions with each key; a sum that cancels to zero
  // stays.
  std::map<ContributionKey, ExactComplexRational> contributions;
  std::set<std::uint32_t> fermion_pairing_support;
};

// The key interning table: each key of a live pending current to that current's ID.
class RecurrenceKeyTable {
 public:
  // Hash keys drawn at random.
  RecurrenceKeyTable() = default;
  // Test hook: the table hashing under fixed keys.
  explicit RecurrenceKeyTable(const ConstructionHashKeys& keys)
      : index_(new_construction_hash_map<RecurrenceKey, std::uint32_t>(keys)) {}

  // The ID stored for a key equal to `key`.
  std::optional<std::uint32_t> find(const RecurrenceKey& key) const;
  // Enters `key` for `id`; false (and nothing changed) when an equal key is present.
  bool insert(RecurrenceKey key, std::uint32_t id);
  // Removes an equal key; false when none is present.
  bool erase(const RecurrenceKey& key);
  std::size_t size() const noexcept { return index_.size(); }

 private:
  ConstructionHashMap<RecurrenceKey, std::uint32_t> index_ = new_construction_hash_map<RecurrenceKey, std::uint32_t>();
};

std::optional<std::uint32_t> find_current_by_key(const RecurrenceKeyTable& table, const RecurrenceKey& key);

// The number of contributions held by all pending currents together.
class ResidentContributionCount {
 public:
  std::uint64_t value() const noexcept { return value_; }
  // "resident recurrence contribution count exceeds usize"; unchanged on failure.
  void add(std::uint64_t count);
  // "resident recurrence contribution count underflowed"; unchanged on failure.
  void remove(std::uint64_t count);

 private:
  std::uint64_t value_ = 0;
};

// The construction state shared by every phase.
struct PendingConstructionState {
  std::vector<PendingCurrent> currents;
  RecurrenceKeyTable keys;
  // List s - 1 holds the IDs of support size s, strictly increasing.
  std::vector<std::vector<std::uint32_t>> support_size_lists;
  ResidentContributionCount resident_contributions;
  DynamicLcColorStateInterner color_states;
};

// The empty state of a process of `source_slot_count` external source slots (that many size lists).
PendingConstructionState new_pending_construction_state(std::uint32_t source_slot_count);

}  // namespace trindle
