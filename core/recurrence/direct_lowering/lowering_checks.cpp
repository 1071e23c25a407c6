/*
 * Small stateless checks shared by the lowering phases: each one either hands back a usable value
 * or throws. Indices are tested against their table before the table is read, so a caller can use
 * a returned view or list without testing it again. Refusals go through `fail_direct_lowering`,
 * which adds the common prefix, apart from the zero-digest refusal. The binary parent match also
 * has a third outcome: a broken contract throws, while parents that merely do not fit give false.
 */
#include "recurrence/direct_lowering/lowering_checks.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace trindle {

TrindleError err_recurrence_direct_lowering(std::string_view message) {
  return make_error(ErrorKind::InvalidArgument, "recurrence direct lowering: {}", message);
}

// Only the message text is carried over, so wrapping an error that already has the prefix would
// repeat it.
TrindleError rewrap_direct_lowering_error(const TrindleError& error) {
  return err_recurrence_direct_lowering(error.message());
}

std::uint32_t checked_u32_count(std::string_view label, std::uint64_t value) {
  // The comparison is made in 64 bits before narrowing: 4294967295 passes, while 4294967296 would
  // otherwise be cast to 0.
  if (value > std::numeric_limits<std::uint32_t>::max()) fail_direct_lowering("{} count exceeds u32", label);
  return static_cast<std::uint32_t>(value);
}

void check_parent_arity(std::string_view label, std::uint32_t id, std::size_t parent_count) {
  if (parent_count != 1 && parent_count != 2) {
    fail_direct_lowering("{} {} has unsupported parent arity {}; direct plan-v2 supports only one or two parents",
                         label, id, parent_count);
  }
}

std::vector<std::uint64_t> copy_support_mask(std::string_view label, std::span<const std::uint64_t> words,
                                             std::size_t expected) {
  if (words.size() != expected) {
    fail_direct_lowering("{} support mask has {} words, expected {}", label, words.size(), expected);
  }
  return std::vector<std::uint64_t>(words.begin(), words.end());
}

// The result refers into the catalog's own storage and is valid only as long as that storage is.
const TemplateStateView& validated_state_template(std::span<const TemplateStateView> catalog, std::uint32_t id) {
  if (id >= catalog.size()) fail_direct_lowering("state template {} is absent from the validated catalog", id);
  return catalog[id];
}

std::span<const std::uint32_t> template_u32_sequence(const RecurrenceTemplateView& view, std::uint32_t id,
                                                     std::string_view label) {
  // Only a `TrindleError` is given the prefix; other exceptions leave unchanged.
  try {
    return template_sequence_get(view, id, label);
  } catch (const TrindleError& error) {
    throw rewrap_direct_lowering_error(error);
  }
}

std::vector<std::uint32_t> collect_parent_states(std::span<const std::uint32_t> parents,
                                                 std::span<const RecurrenceCurrent> currents) {
  std::vector<std::uint32_t> states;
  states.reserve(parents.size());
  for (const std::uint32_t parent : parents) {
    // A parent is used as a position in `currents`. Order and repeats are kept, so parents {4, 4}
    // give the same state twice.
    if (parent >= currents.size()) fail_direct_lowering("parent current {} is absent", parent);
    states.push_back(currents[parent].state_template);
  }
  return states;
}

void check_quantum_flow_coupling(const RecurrenceContribution& contribution, const RecurrenceTemplateView& view) {
  const std::uint32_t witness = contribution.quantum_flow_witness;
  if (witness >= view.support.quantum_flows.size()) {
    fail_direct_lowering("contribution {} references absent quantum-flow witness {}", contribution.id, witness);
  }
  // The digest is reached in two steps, witness to flow record and record to digest table, and
  // each index is checked before it is followed.
  const std::uint32_t digest_index = view.support.quantum_flows[witness].semantic_digest_index;
  if (digest_index >= view.digests.size()) fail_direct_lowering("quantum-flow semantic digest is absent");
  const Sha256Digest& digest = view.digests[digest_index];
  // This test precedes the comparison below, so two all-zero digests are refused instead of
  // counting as equal.
  if (std::all_of(digest.begin(), digest.end(), [](std::uint8_t byte) { return byte == 0; })) {
    fail(ErrorKind::InvalidArgument, "semantic digest must not be all zero");
  }
  if (digest != contribution.runtime_coupling_digest) {
    fail_direct_lowering("contribution {} runtime coupling digest does not match quantum flow {}", contribution.id,
                         witness);
  }
}

void check_parent_momenta(const RecurrenceContribution& contribution, std::span<const RecurrenceCurrent> currents) {
  // The loop below indexes both lists by parent position, so their sizes have to agree first.
  if (contribution.parent_momenta.size() != contribution.parent_current_ids.size()) {
    fail_direct_lowering("contribution {} parent-momentum arity is inconsistent", contribution.id);
  }
  for (std::size_t i = 0; i < contribution.parent_current_ids.size(); ++i) {
    const std::uint32_t parent = contribution.parent_current_ids[i];
    if (parent >= currents.size()) fail_direct_lowering("parent current {} is absent", parent);
    if (currents[parent].momentum_terms != contribution.parent_momenta[i]) {
      fail_direct_lowering("contribution {} parent {} momentum does not match current {}", contribution.id, i, parent);
    }
  }
}

bool match_binary_parent_states(std::span<const std::uint32_t> input_states, std::span<const std::uint32_t> order,
                                bool allow_swap, std::span<const std::uint32_t> parent_states) {
  if (input_states.size() != 2) fail_direct_lowering("direct parent-state contract is not binary");
  const bool identity = order.size() == 2 && order[0] == 0 && order[1] == 1;
  const bool swap = order.size() == 2 && order[0] == 1 && order[1] == 0;
  if (!identity && !swap) fail_direct_lowering("direct canonical input order is not a binary permutation");
  // With input states {7, 9} and order {1, 0} the expected pair is {9, 7}; parents {7, 9} then
  // match only if `allow_swap` is set.
  const std::array<std::uint32_t, 2> expected =
      swap ? std::array{input_states[1], input_states[0]} : std::array{input_states[0], input_states[1]};
  // A parent count other than two is a plain mismatch, not a refusal, unlike the contract checks
  // above.
  if (parent_states.size() != 2) return false;
  if (parent_states[0] == expected[0] && parent_states[1] == expected[1]) return true;
  return allow_swap && parent_states[0] == expected[1] && parent_states[1] == expected[0];
}

}  // namespace trindle
