// Recurrence keys: the identity of a construction current (two currents with equal keys are one
// current), with its helicity ancestry and source binding; the keyed hash of the construction's
// hash tables; and the interner that numbers the dynamic LC colour states of one construction.
//
// Every failure is InvalidArgument, unprefixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// The two 64-bit keys of one construction hash table. Tables draw fresh keys when they are created
// or cleared and are only ever looked up by equality, so nothing depends on the hash values.
struct ConstructionHashKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;

  // Fresh keys: a per-thread generator seeded once from the system's random source.
  static ConstructionHashKeys draw() noexcept;
  friend bool operator==(const ConstructionHashKeys&, const ConstructionHashKeys&) = default;
};

// A keyed hash over 64-bit words (folded 64x64->128 multiplications).
class ConstructionHasher {
 public:
  explicit ConstructionHasher(const ConstructionHashKeys& keys) noexcept : state_(keys.k0), multiplier_(keys.k1 | 1) {}

  void word(std::uint64_t value) noexcept { state_ = fold(state_ ^ value, multiplier_); }
  std::uint64_t finish() const noexcept {
    return fold(state_ ^ 0x9E3779B97F4A7C15ull, multiplier_ ^ 0xA0761D6478BD642Full);
  }

 private:
  static std::uint64_t fold(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }
  std::uint64_t state_;
  std::uint64_t multiplier_;
};

inline void hash_append(ConstructionHasher& hasher, std::uint64_t value) noexcept { hasher.word(value); }
// The length, then the values two to a word.
void hash_append(ConstructionHasher& hasher, std::span<const std::uint32_t> values) noexcept;

// The hash functor of construction tables: `hash_append` of the value under the table's keys.
// Deliberately not noexcept: the standard tables then keep each entry's hash, so growing a table
// never hashes a key again and a probe compares hashes before keys.
template <typename T>
struct ConstructionKeyedHash {
  ConstructionHashKeys keys;
  std::size_t operator()(const T& value) const {
    ConstructionHasher hasher(keys);
    hash_append(hasher, value);
    return hasher.finish();
  }
};

template <typename Key, typename Value>
using ConstructionHashMap = std::unordered_map<Key, Value, ConstructionKeyedHash<Key>>;

// An empty table hashing under `keys` (fresh ones by default).
template <typename Key, typename Value>
ConstructionHashMap<Key, Value> new_construction_hash_map(
    const ConstructionHashKeys& keys = ConstructionHashKeys::draw()) {
  return ConstructionHashMap<Key, Value>(0, ConstructionKeyedHash<Key>{keys});
}

// The helicity ancestry of a key. Its variant is the construction's LC flow layout: topology
// replay and contracted colour union carry one (source slot, local source-state index) pair per
// support slot, all-flow union carries none.
struct HelicityAncestry {
  RecurrenceStrategy layout = RecurrenceStrategy::TopologyReplay;
  std::int32_t spin_state = 0;
  std::vector<RecurrenceSourceState> pairs;  // slots strictly increasing

  // Variants 0 and 2; the pairs are checked as a local source-state ancestry: "local source-state
  // ancestry length {} exceeds u32", "local source-state ancestry are not strictly ordered at row {}".
  static HelicityAncestry topology_replay(std::int32_t spin_state, std::vector<RecurrenceSourceState> pairs);
  static HelicityAncestry contracted_color_union(std::int32_t spin_state, std::vector<RecurrenceSourceState> pairs);
  // Variant 1.
  static HelicityAncestry all_flow_union(std::int32_t spin_state);

  friend bool operator==(const HelicityAncestry&, const HelicityAncestry&) = default;
};

// A runtime-helicity dispatch domain of an all-flow-union source: its ID (never 0xFFFFFFFF), its
// distinct source templates in increasing order and its runtime variants.
struct RuntimeSourceDispatchDomain {
  std::uint32_t domain_id = 0;
  std::vector<std::uint32_t> source_templates;
  std::vector<RecurrenceRuntimeVariant> variants;
  friend bool operator==(const RuntimeSourceDispatchDomain&, const RuntimeSourceDispatchDomain&) = default;
};

struct NoSourceBinding {
  friend bool operator==(const NoSourceBinding&, const NoSourceBinding&) = default;
};
struct FixedSourceTemplate {
  std::uint32_t source_template = 0;
  friend bool operator==(const FixedSourceTemplate&, const FixedSourceTemplate&) = default;
};

// The source binding of a key; the index is the variant number: 0 none (composites), 1 a fixed
// source template (topology replay, contracted colour union), 2 a runtime dispatch domain
// (all-flow union).
using SourceBinding = std::variant<NoSourceBinding, FixedSourceTemplate, RuntimeSourceDispatchDomain>;

class RecurrenceKey {
 public:
  // The checked key, its lists trimmed to their length. Checks, the first failure ends it:
  // "{} length {} exceeds u32" ("support source slots", "flavour flow", "coupling orders");
  // "support source slots are not strictly ordered at row {}"; for ancestries with pairs,
  // "topology-replay helicity ancestry must cover every local source slot" unless the pairs' slots
  // are the support slots; the binding: "non-source recurrence key must not carry source binding
  // state" (composite), "topology-replay source requires one fixed source template",
  // "contracted-color-union source requires one fixed source template", "all-flow-union source
  // requires a runtime dispatch domain"; then "source recurrence key must cover exactly one
  // external source slot". Momentum terms are taken as given.
  static RecurrenceKey create(const Sha256Digest& context_digest, bool is_composite,
                              std::uint32_t current_state_template, std::uint32_t color_state,
                              std::vector<std::uint32_t> support_source_slots,
                              std::vector<RecurrenceMomentumTerm> momentum_terms, HelicityAncestry helicity_ancestry,
                              std::vector<std::uint32_t> flavour_flow, std::uint32_t quantum_number_flow,
                              std::vector<std::uint32_t> coupling_orders, SourceBinding source_binding,
                              std::optional<std::uint32_t> template_tag);

  // A copy with another colour state, rebuilt (and so checked) through `create`.
  RecurrenceKey derive(std::uint32_t color_state) const;

  const Sha256Digest& context_digest() const noexcept { return context_digest_; }
  bool is_composite() const noexcept { return is_composite_; }
  std::uint32_t current_state_template() const noexcept { return current_state_template_; }
  std::uint32_t color_state() const noexcept { return color_state_; }
  std::uint32_t quantum_number_flow() const noexcept { return quantum_number_flow_; }
  const std::optional<std::uint32_t>& template_tag() const noexcept { return template_tag_; }
  const HelicityAncestry& helicity_ancestry() const noexcept { return helicity_ancestry_; }
  const SourceBinding& source_binding() const noexcept { return source_binding_; }
  std::span<const std::uint32_t> support_source_slots() const noexcept { return support_source_slots_; }
  std::span<const RecurrenceMomentumTerm> momentum_terms() const noexcept { return momentum_terms_; }
  std::span<const std::uint32_t> flavour_flow() const noexcept { return flavour_flow_; }
  std::span<const std::uint32_t> coupling_orders() const noexcept { return coupling_orders_; }

  friend bool operator==(const RecurrenceKey&, const RecurrenceKey&) = default;

 private:
  RecurrenceKey() = default;

  Sha256Digest context_digest_{};
  bool is_composite_ = false;
  std::uint32_t current_state_template_ = 0;
  std::uint32_t color_state_ = 0;
  std::uint32_t quantum_number_flow_ = 0;
  std::optional<std::uint32_t> template_tag_;
  HelicityAncestry helicity_ancestry_;
  SourceBinding source_binding_;
  std::vector<std::uint32_t> support_source_slots_;
  std::vector<RecurrenceMomentumTerm> momentum_terms_;
  std::vector<std::uint32_t> flavour_flow_;
  std::vector<std::uint32_t> coupling_orders_;
};

void hash_append(ConstructionHasher& hasher, const RecurrenceKey& key) noexcept;
void hash_append(ConstructionHasher& hasher, const LCColorState& state) noexcept;

// The dense numbering of the dynamic LC colour states of one construction: IDs 0, 1, 2, ... in
// the order in which distinct states are first interned; they never change.
class DynamicLcColorStateInterner {
 public:
  DynamicLcColorStateInterner() = default;
  // Test hook: an index hashing under fixed keys.
  explicit DynamicLcColorStateInterner(const ConstructionHashKeys& keys)
      : index_(new_construction_hash_map<LCColorState, std::uint32_t>(keys)) {}

  // The interned states; entry i has ID i.
  std::span<const LCColorState> states() const noexcept { return states_; }
  std::size_t size() const noexcept { return states_.size(); }

 private:
  friend std::uint32_t intern_dynamic_lc_color_state(DynamicLcColorStateInterner& interner, LCColorState state);
  friend std::optional<std::uint32_t> find_dynamic_lc_color_state(const DynamicLcColorStateInterner& interner,
                                                                   const LCColorState& state);

  std::vector<LCColorState> states_;
  ConstructionHashMap<LCColorState, std::uint32_t> index_ = new_construction_hash_map<LCColorState, std::uint32_t>();
};

// The ID of `state`, interned when new; "dynamic LC color-state interner exceeds u32" when a new
// state would need an ID beyond u32 (the interner is then unchanged).
std::uint32_t intern_dynamic_lc_color_state(DynamicLcColorStateInterner& interner, LCColorState state);
// The ID of an interned state equal to `state`, without copying it; absent when it is not interned.
std::optional<std::uint32_t> find_dynamic_lc_color_state(const DynamicLcColorStateInterner& interner,
                                                         const LCColorState& state);

}  // namespace trindle
