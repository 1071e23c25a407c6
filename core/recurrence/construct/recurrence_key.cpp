/*
 * Builds the identity of a recurrence current, hashes it for the construction tables and numbers
 * the colour states it can refer to. Hash keys come from a per-thread generator, and the
 * hash_append overloads feed values to a ConstructionHasher word by word. RecurrenceKey::create is
 * the one place where a filled key is assembled: it runs its checks first and moves the lists into
 * the key last, and derive goes back through it. The ancestry factories check their pairs before a
 * key is built, while create checks that those pairs fit the support slots. The interner functions
 * keep a vector and a hash index in step, so that a state's ID is its position in the vector.
 */
#include "recurrence/construct/recurrence_key.hpp"

#include <chrono>
#include <limits>
#include <random>
#include <utility>

#include "common/error.hpp"

namespace trindle {

namespace {

// Advances the caller's state by an odd constant, so the state takes every 64-bit value before it
// repeats. The shifts and odd multiplications that follow are each reversible, so different states
// give different outputs.
std::uint64_t recurrence_key_splitmix(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Joins two 32-bit draws into one 64-bit seed. Opening or reading the random device can throw, and
// the function is noexcept, so the catch below is what keeps such a failure from terminating the
// program.
std::uint64_t recurrence_key_random_seed() noexcept {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No system source: the clock still differs between runs.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// Lets a list of exactly 0xFFFFFFFF entries pass and fails from 2^32 entries on; the label names
// the list in the message.
void recurrence_key_check_length(std::size_t length, const char* label) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} length {} exceeds u32", label, length);
  }
}

// Tells create which layouts must carry one helicity pair per support slot; AllFlowUnion is
// exempt.
bool recurrence_key_has_pairs(RecurrenceStrategy layout) noexcept {
  return layout == RecurrenceStrategy::TopologyReplay || layout == RecurrenceStrategy::ContractedColorUnion;
}

}  // namespace

ConstructionHashKeys ConstructionHashKeys::draw() noexcept {
  // The state is thread-local, so drawing needs no lock, and each thread seeds its own on its
  // first draw. Later draws on that thread continue the same sequence, which gives each table
  // different keys.
  thread_local std::uint64_t state = recurrence_key_random_seed();
  ConstructionHashKeys keys;
  keys.k0 = recurrence_key_splitmix(state);
  keys.k1 = recurrence_key_splitmix(state);
  return keys;
}

void hash_append(ConstructionHasher& hasher, std::span<const std::uint32_t> values) noexcept {
  // The length goes first so that padding cannot blur two lists: {7} and {7, 0} both end in the
  // word 7, but start with 1 and 2.
  hasher.word(values.size());
  std::size_t i = 0;
  // Testing i + 1 rather than size() - 1 keeps the empty list from wrapping around. For {5, 6, 7}
  // the loop packs 5 and 6 into one word, and the line after it adds 7 alone.
  for (; i + 1 < values.size(); i += 2) hasher.word(values[i] | (static_cast<std::uint64_t>(values[i + 1]) << 32));
  if (i < values.size()) hasher.word(values[i]);
}

// The pairs are checked by the closure ancestry function, which takes the spin state as unsigned
// bits, so -1 goes in as 0xFFFFFFFF. Only the checked pairs are taken from its result; the signed
// spin state is stored as given.
HelicityAncestry HelicityAncestry::topology_replay(std::int32_t spin_state, std::vector<RecurrenceSourceState> pairs) {
  RecurrenceHelicityIdentity checked =
      closure_ancestry_domain_tag0(static_cast<std::uint32_t>(spin_state), std::move(pairs));
  return {RecurrenceStrategy::TopologyReplay, spin_state, std::move(checked.ancestry)};
}

// Works as topology_replay does, but under the tag 2 domain, so the layout and the domain function
// must be changed together.
HelicityAncestry HelicityAncestry::contracted_color_union(std::int32_t spin_state,
                                                          std::vector<RecurrenceSourceState> pairs) {
  RecurrenceHelicityIdentity checked =
      closure_ancestry_domain_tag2(static_cast<std::uint32_t>(spin_state), std::move(pairs));
  return {RecurrenceStrategy::ContractedColorUnion, spin_state, std::move(checked.ancestry)};
}

// There are no pairs to check here, so this cannot fail on its input.
HelicityAncestry HelicityAncestry::all_flow_union(std::int32_t spin_state) {
  return {RecurrenceStrategy::AllFlowUnion, spin_state, {}};
}

RecurrenceKey RecurrenceKey::create(const Sha256Digest& context_digest, bool is_composite,
                                    std::uint32_t current_state_template, std::uint32_t color_state,
                                    std::vector<std::uint32_t> support_source_slots,
                                    std::vector<RecurrenceMomentumTerm> momentum_terms,
                                    HelicityAncestry helicity_ancestry, std::vector<std::uint32_t> flavour_flow,
                                    std::uint32_t quantum_number_flow, std::vector<std::uint32_t> coupling_orders,
                                    SourceBinding source_binding, std::optional<std::uint32_t> template_tag) {
  recurrence_key_check_length(support_source_slots.size(), "support source slots");
  recurrence_key_check_length(flavour_flow.size(), "flavour flow");
  recurrence_key_check_length(coupling_orders.size(), "coupling orders");
  // Starting at row 1 lets empty and single-entry lists pass. Equal neighbours fail too: {2, 5, 5}
  // is refused at row 2.
  for (std::size_t row = 1; row < support_source_slots.size(); ++row) {
    if (support_source_slots[row] <= support_source_slots[row - 1]) {
      fail(ErrorKind::InvalidArgument, "{} are not strictly ordered at row {}", "support source slots", row);
    }
  }
  const RecurrenceStrategy layout = helicity_ancestry.layout;
  if (recurrence_key_has_pairs(layout)) {
    const std::vector<RecurrenceSourceState>& pairs = helicity_ancestry.pairs;
    // Sizes are compared first, which keeps the index into the support slots in range. Support {1,
    // 4} needs pairs for slots 1 and 4 in that order; the state in each pair is not looked at.
    bool covers = pairs.size() == support_source_slots.size();
    for (std::size_t i = 0; covers && i < pairs.size(); ++i) covers = pairs[i].slot == support_source_slots[i];
    if (!covers) {
      fail(ErrorKind::InvalidArgument, "topology-replay helicity ancestry must cover every local source slot");
    }
  }
  // A composite may have any layout and any number of support slots, but no binding. A source must
  // have the binding kind that its layout calls for.
  if (is_composite) {
    if (!std::holds_alternative<NoSourceBinding>(source_binding)) {
      fail(ErrorKind::InvalidArgument, "non-source recurrence key must not carry source binding state");
    }
  } else {
    switch (layout) {
      case RecurrenceStrategy::TopologyReplay:
        if (!std::holds_alternative<FixedSourceTemplate>(source_binding)) {
          fail(ErrorKind::InvalidArgument, "topology-replay source requires one fixed source template");
        }
        break;
      case RecurrenceStrategy::ContractedColorUnion:
        if (!std::holds_alternative<FixedSourceTemplate>(source_binding)) {
          fail(ErrorKind::InvalidArgument, "contracted-color-union source requires one fixed source template");
        }
        break;
      case RecurrenceStrategy::AllFlowUnion:
        if (!std::holds_alternative<RuntimeSourceDispatchDomain>(source_binding)) {
          fail(ErrorKind::InvalidArgument, "all-flow-union source requires a runtime dispatch domain");
        }
        break;
    }
    // Tested after the binding, so a source that breaks both rules reports the binding error.
    if (support_source_slots.size() != 1) {
      fail(ErrorKind::InvalidArgument, "source recurrence key must cover exactly one external source slot");
    }
  }
  // Trimming comes before the moves below, which hand these same buffers over to the key.
  support_source_slots.shrink_to_fit();
  momentum_terms.shrink_to_fit();
  flavour_flow.shrink_to_fit();
  coupling_orders.shrink_to_fit();
  RecurrenceKey key;
  key.context_digest_ = context_digest;
  key.is_composite_ = is_composite;
  key.current_state_template_ = current_state_template;
  key.color_state_ = color_state;
  key.quantum_number_flow_ = quantum_number_flow;
  key.template_tag_ = template_tag;
  key.helicity_ancestry_ = std::move(helicity_ancestry);
  key.source_binding_ = std::move(source_binding);
  key.support_source_slots_ = std::move(support_source_slots);
  key.momentum_terms_ = std::move(momentum_terms);
  key.flavour_flow_ = std::move(flavour_flow);
  key.coupling_orders_ = std::move(coupling_orders);
  return key;
}

// The members are copied into create's by-value parameters, so this key stays unchanged. The
// template tag and the source binding carry over as they are.
RecurrenceKey RecurrenceKey::derive(std::uint32_t color_state) const {
  return create(context_digest_, is_composite_, current_state_template_, color_state, support_source_slots_,
                momentum_terms_, helicity_ancestry_, flavour_flow_, quantum_number_flow_, coupling_orders_,
                source_binding_, template_tag_);
}

void hash_append(ConstructionHasher& hasher, const RecurrenceKey& key) noexcept {
  const Sha256Digest& context = key.context_digest();
  // Reads the 32 digest bytes as four words, lowest byte first. Building them with shifts makes
  // the words independent of the host's byte order.
  for (std::size_t i = 0; i < context.size(); i += 8) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(context[i + b]) << (8 * b);
    hasher.word(word);
  }
  hasher.word(static_cast<std::uint64_t>(key.is_composite()) |
              (static_cast<std::uint64_t>(key.current_state_template()) << 32));
  hasher.word(key.color_state() | (static_cast<std::uint64_t>(key.quantum_number_flow()) << 32));
  // An absent tag is hashed as 2^32, which no 32-bit tag can equal, so it stays distinct from tag
  // 0.
  hasher.word(key.template_tag() ? *key.template_tag() : 0x1'0000'0000ull);
  const HelicityAncestry& ancestry = key.helicity_ancestry();
  // The spin state is cast to 32 bits before it is widened. Widening -1 directly would set all 64
  // bits, and a cast after that would still rely on the shift to drop the upper half.
  hasher.word(static_cast<std::uint64_t>(ancestry.layout) |
              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ancestry.spin_state)) << 32));
  hasher.word(ancestry.pairs.size());
  for (const RecurrenceSourceState& pair : ancestry.pairs) {
    hasher.word(pair.slot | (static_cast<std::uint64_t>(pair.state) << 32));
  }
  const SourceBinding& binding = key.source_binding();
  // The variant index goes in before its contents, so a fixed template 0 and no binding at all
  // feed different words.
  hasher.word(binding.index());
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&binding)) hasher.word(fixed->source_template);
  if (const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&binding)) {
    hasher.word(domain->domain_id);
    hash_append(hasher, std::span<const std::uint32_t>(domain->source_templates));
    // Only the number of variants is hashed. Domains that differ just in the contents of their
    // variants share a hash, and key equality then tells them apart.
    hasher.word(domain->variants.size());
  }
  hash_append(hasher, key.support_source_slots());
  hasher.word(key.momentum_terms().size());
  for (const RecurrenceMomentumTerm& term : key.momentum_terms()) {
    hasher.word(term.source | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(term.coefficient)) << 32));
  }
  hash_append(hasher, key.flavour_flow());
  hash_append(hasher, key.coupling_orders());
}

void hash_append(ConstructionHasher& hasher, const LCColorState& state) noexcept {
  hasher.word(state.shape_kind());
  const std::optional<std::uint32_t> carrier = state.single_carrier();
  // Bit 32 marks a carrier as present: carrier 0 becomes 0x100000000, while no carrier becomes 0.
  hasher.word(carrier ? 0x1'0000'0000ull | *carrier : 0);
  hasher.word(state.result_ports().size());
  for (const LCColorPort& port : state.result_ports()) {
    hasher.word(port.component | (static_cast<std::uint64_t>(port.end) << 32));
  }
  hasher.word(state.components().size());
  for (const LCColorComponent& component : state.components()) {
    hasher.word(static_cast<std::uint64_t>(component.kind()));
    hash_append(hasher, component.source_slots());
  }
}

std::optional<std::uint32_t> find_dynamic_lc_color_state(const DynamicLcColorStateInterner& interner,
                                                         const LCColorState& state) {
  // An empty index can answer without hashing the state.
  if (interner.index_.empty()) return std::nullopt;
  const auto found = interner.index_.find(state);
  if (found == interner.index_.end()) return std::nullopt;
  return found->second;
}

std::uint32_t intern_dynamic_lc_color_state(DynamicLcColorStateInterner& interner, LCColorState state) {
  if (!interner.index_.empty()) {
    const auto found = interner.index_.find(state);
    if (found != interner.index_.end()) return found->second;
  }
  // The next ID equals the current size, so size 0xFFFFFFFF still yields a valid ID and one more
  // state is refused. States already interned are returned above, even when the numbering is full.
  if (interner.states_.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "dynamic LC color-state interner exceeds u32");
  }
  const auto id = static_cast<std::uint32_t>(interner.states_.size());
  // The vector takes a copy because the index takes the original below. If this throws, neither
  // container has changed.
  interner.states_.push_back(state);
  try {
    interner.index_.emplace(std::move(state), id);
  } catch (...) {
    // Without this rollback the vector would hold a state that the index cannot find, and
    // interning it again would give it a second ID.
    interner.states_.pop_back();
    throw;
  }
  return id;
}

}  // namespace trindle
