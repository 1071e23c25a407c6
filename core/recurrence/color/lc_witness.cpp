/*
 * Combines the colour states of two parent currents into a child's state by following a checked
 * list of port pairings and bindings. Two check functions run first, without any parents, and
 * settle what the lists alone can show; port ranges and port totals are tested later, when actual
 * parents are wired. Applying a witness reverses the parents its mask selects, then loads both
 * into storage shared by all wirings on the thread, performs the pairings, reads off the exposed
 * ports and compacts the surviving components. A closure takes the same path but may expose
 * nothing.
 */
#include "recurrence/color/lc_witness.hpp"

#include <algorithm>
#include <bitset>
#include <memory>
#include <utility>

#include "common/error.hpp"

namespace trindle {
namespace {

// Comparing whole pairs also rejects [0, 0] and [1, 1]; the wiring relies on this to load each
// parent once.
bool lc_permutation_is_valid(std::array<std::uint8_t, 2> permutation) noexcept {
  return (permutation[0] == 0 && permutation[1] == 1) || (permutation[0] == 1 && permutation[1] == 0);
}

// Parent ports seen by the pairing check, one flag per (parent, port) byte pair.
class LcPortSet {
 public:
  LcPortSet() : seen_(std::make_unique<std::bitset<65536>>()) {}
  // False when the port was already in the set.
  bool insert(std::uint8_t parent, std::uint8_t port) {
    // Parent 1, port 2 gives 1 * 256 + 2 = 258, so no two byte pairs share a key. Parents above 1
    // are accepted here and refused by take().
    const std::size_t key = std::size_t{parent} << 8 | port;
    if (seen_->test(key)) return false;
    seen_->set(key);
    return true;
  }

 private:
  std::unique_ptr<std::bitset<65536>> seen_;
};

// A parent port during wiring: where it stands now, and whether a pairing or binding took it.
struct LcWirePort {
  // A position in the scratch component list, not in the parent's own list; pair() moves it when
  // the strand is joined into another.
  std::uint32_t component = 0;
  std::uint8_t end = 0;
  bool consumed = false;
};

// The working storage of one wiring, kept per thread and reused from call to call so that a
// wiring allocates only what its child state keeps.
struct LcWiringScratch {
  // The child's components before renumbering, by position: a parent's component, borrowed, or
  // one the wiring built (then also pointed to by `owned`).
  std::vector<const LCColorComponent*> components;
  // Null marks a component borrowed from a parent, which must be copied into the child; non-null
  // marks one that may be moved out.
  std::vector<LCColorComponent*> owned;
  std::vector<LCColorComponent> built;  // storage of the built components, reserved up front
  // One flag per component position, set when a join absorbs that strand; separate from the flag
  // on each port.
  std::vector<bool> consumed;
  std::array<std::vector<LcWirePort>, 2> ports;  // by parent
  std::vector<std::uint32_t> renumbered;
};

// One wiring at a time may use this on a thread: constructing a second LcPortWiring clears what
// the first one loaded.
LcWiringScratch& lc_wiring_scratch() {
  thread_local LcWiringScratch scratch;
  return scratch;
}

// Serves a single wire() call, since that call uses up the ports and moves components out. It
// borrows the wiring and the parents' components, so these must outlive it.
class LcPortWiring {
 public:
  LcPortWiring(const LCColorWiring& wiring, const LCColorState& parent0, const LCColorState& parent1)
      : wiring_(wiring), scratch_(lc_wiring_scratch()) {
    scratch_.components.clear();
    scratch_.owned.clear();
    scratch_.built.clear();
    scratch_.ports[0].clear();
    scratch_.ports[1].clear();
    const std::array<const LCColorState*, 2> parents{&parent0, &parent1};
    const std::uint8_t first = wiring.input_permutation()[0];
    const std::uint8_t second = wiring.input_permutation()[1];
    // Components are laid out in permutation order, while ports stay indexed by parent number.
    // With permutation [1, 0] and two components in parent 1, the offset is 2, so a parent 0 port
    // on component 1 now stands on position 3.
    const auto offset = static_cast<std::uint32_t>(parents[first]->components().size());
    for (const std::uint8_t parent : {first, second}) {
      for (const LCColorComponent& component : parents[parent]->components()) {
        scratch_.components.push_back(&component);
      }
      for (const LCColorPort& port : parents[parent]->result_ports()) {
        const std::uint32_t component = parent == second ? port.component + offset : port.component;
        scratch_.ports[parent].push_back({component, port.end, false});
      }
    }
    scratch_.owned.assign(scratch_.components.size(), nullptr);
    scratch_.consumed.assign(scratch_.components.size(), false);
  }

  LCColorState wire(std::uint32_t result_shape_kind) {
    const std::size_t pairings = wiring_.input_port_pairings().size();
    const std::size_t bindings = wiring_.result_port_bindings().size();
    // A pairing uses two ports and a binding one: parents with two ports each fit one pairing and
    // two bindings, 4 = 2 * 1 + 2. As the wiring names no port twice and take() refuses absent
    // ones, equal totals mean that every port is used exactly once.
    if (scratch_.ports[0].size() + scratch_.ports[1].size() != 2 * pairings + bindings) {
      fail(ErrorKind::InvalidArgument, "LC color wiring does not consume every parent result port exactly once");
    }
    // Each pairing builds at most one component: the storage never moves while pointed to.
    scratch_.built.reserve(pairings);
    // All pairings run before any binding is read, because a join can change both the position and
    // the end of a port still to be exposed.
    for (const LCPortPairing& pairing : wiring_.input_port_pairings()) pair(pairing);
    std::vector<LCColorPort> child_ports;
    child_ports.reserve(bindings);
    for (const LCPortBinding& binding : wiring_.result_port_bindings()) {
      LcWirePort& port = take(binding.parent, binding.port);
      child_ports.push_back({port.component, port.end});
    }
    // Drop the consumed components and renumber the child's ports.
    const std::size_t count = scratch_.components.size();
    std::vector<std::uint32_t>& renumbered = scratch_.renumbered;
    // Each position receives the number of components kept before it. If only position 1 of three
    // is consumed, the numbers are 0, 1, 1, and a port on position 2 moves to component 1. The
    // number at a consumed position is meaningless, hence the invariant on the child's ports
    // below.
    renumbered.assign(count, 0);
    std::vector<LCColorComponent> kept;
    kept.reserve(static_cast<std::size_t>(std::count(scratch_.consumed.begin(), scratch_.consumed.end(), false)));
    for (std::size_t c = 0; c < count; ++c) {
      renumbered[c] = static_cast<std::uint32_t>(kept.size());
      if (scratch_.consumed[c]) continue;
      if (scratch_.owned[c] != nullptr) {
        kept.push_back(std::move(*scratch_.owned[c]));
      } else {
        kept.push_back(*scratch_.components[c]);
      }
    }
    for (LCColorPort& port : child_ports) {
      TRINDLE_INVARIANT(!scratch_.consumed[port.component], "LC color wiring child port");
      port.component = renumbered[port.component];
    }
    // The state's constructor checks the whole forest again, which catches a source slot present
    // in both parents even when their strands were never joined.
    return LCColorState(result_shape_kind, std::move(child_ports), std::move(kept));
  }

 private:
  // Marks the port as used and returns a reference into the scratch list. The reference stays
  // valid because no port is added after construction.
  LcWirePort& take(std::uint8_t parent, std::uint8_t index) {
    if (parent > 1 || index >= scratch_.ports[parent].size()) {
      fail(ErrorKind::InvalidArgument, "LC color wiring references an absent parent result port");
    }
    LcWirePort& port = scratch_.ports[parent][index];
    TRINDLE_INVARIANT(!port.consumed && !scratch_.consumed[port.component], "LC color wiring port use");
    port.consumed = true;
    return port;
  }

  // Component `c` becomes `component`.
  void replace(std::uint32_t c, LCColorComponent component) {
    // A position can be replaced repeatedly as a strand grows; superseded components stay in
    // storage, so spans into them remain readable until the next wiring clears it.
    LCColorComponent& stored = scratch_.built.emplace_back(std::move(component));
    scratch_.components[c] = &stored;
    scratch_.owned[c] = &stored;
  }

  // Joining 1 2 at its finish with 3 4 at its finish reverses the right strand and gives 1 2 4 3.
  // A remaining port at the start of 3 4 then becomes the finish of the joined strand. The
  // references to both ports stay unchanged throughout, since the update loop skips consumed
  // ports.
  void pair(const LCPortPairing& pairing) {
    const LcWirePort& left = take(pairing.left_parent, pairing.left_port);
    const LcWirePort& right = take(pairing.right_parent, pairing.right_port);
    const std::uint32_t l = left.component;
    const std::uint32_t r = right.component;
    if (l == r) {
      // Both ends of one strand: it closes into a trace.
      const std::span<const std::uint32_t> slots = scratch_.components[l]->source_slots();
      replace(l, LCColorComponent({slots.begin(), slots.end()}, LCColorComponentKind::Trace));
      return;
    }
    // Join: orient the strands so that the paired ends meet, left finish to right start.
    const bool reverse_left = left.end == 0;
    const bool reverse_right = right.end == 1;
    const LCColorComponent& left_component = *scratch_.components[l];
    const LCColorComponent& right_component = *scratch_.components[r];
    const std::span<const std::uint32_t> left_slots = left_component.source_slots();
    const std::span<const std::uint32_t> right_slots = right_component.source_slots();
    std::vector<std::uint32_t> joined;
    joined.reserve(left_slots.size() + right_slots.size());
    if (reverse_left) {
      joined.insert(joined.end(), left_slots.rbegin(), left_slots.rend());
    } else {
      joined.insert(joined.end(), left_slots.begin(), left_slots.end());
    }
    if (reverse_right) {
      joined.insert(joined.end(), right_slots.rbegin(), right_slots.rend());
    } else {
      joined.insert(joined.end(), right_slots.begin(), right_slots.end());
    }
    // The result remains an adjoint segment only if both strands are; one open string is enough to
    // make the whole an open string.
    const bool adjoint = left_component.kind() == LCColorComponentKind::AdjointSegment &&
                         right_component.kind() == LCColorComponentKind::AdjointSegment;
    // The joined strand takes the earlier of the two positions, so the other components keep their
    // relative order.
    const std::uint32_t m = std::min(l, r);
    const LCColorComponentKind kind = adjoint ? LCColorComponentKind::AdjointSegment : LCColorComponentKind::OpenString;
    replace(m, LCColorComponent(std::move(joined), kind));
    // m equals l or r, so both flags are set first and the survivor's is cleared last.
    scratch_.consumed[l] = true;
    scratch_.consumed[r] = true;
    scratch_.consumed[m] = false;
    // Both parents' lists are searched, because after earlier joins one strand can carry ports
    // that came from either parent.
    for (std::vector<LcWirePort>& ports : scratch_.ports) {
      for (LcWirePort& port : ports) {
        if (port.consumed || (port.component != l && port.component != r)) continue;
        const bool reversed = port.component == l ? reverse_left : reverse_right;
        port.component = m;
        if (reversed) port.end ^= 1u;
      }
    }
  }

  const LCColorWiring& wiring_;
  LcWiringScratch& scratch_;
};

// The parents as the witness reads them: each reversed when its bit of the mask is set.
struct LcWitnessParents {
  std::optional<LCColorState> reversed0;
  std::optional<LCColorState> reversed1;
  const LCColorState* parent0 = nullptr;
  const LCColorState* parent1 = nullptr;

  // Reversal also reverses the port order, so the wiring's indices count in the reversed state:
  // with two ports, index 0 then names the caller's port 1. An unreversed parent is only pointed
  // to and must outlive this object.
  LcWitnessParents(const LCColorWitness& witness, const LCColorState& p0, const LCColorState& p1) {
    if (witness.reverse_parent_mask & 1u) reversed0.emplace(p0.reversed());
    if (witness.reverse_parent_mask & 2u) reversed1.emplace(p1.reversed());
    parent0 = reversed0 ? &*reversed0 : &p0;
    parent1 = reversed1 ? &*reversed1 : &p1;
  }
  // The pointers may refer to this object's own optionals, so a member-wise copy would point into
  // the source object.
  LcWitnessParents(const LcWitnessParents&) = delete;
  LcWitnessParents& operator=(const LcWitnessParents&) = delete;
};

}  // namespace

LCColorWiring check_lc_parent_port_pairing(std::array<std::uint8_t, 2> input_permutation,
                                           std::vector<LCPortPairing> input_port_pairings,
                                           std::vector<LCPortBinding> result_port_bindings) {
  if (!lc_permutation_is_valid(input_permutation)) {
    fail(ErrorKind::InvalidArgument, "LC color component parent order must be [0, 1] or [1, 0]");
  }
  // One set serves pairings and bindings alike, so a port repeated across the two lists is found
  // as well.
  LcPortSet seen;
  for (const LCPortPairing& pairing : input_port_pairings) {
    // Tested before the set is touched; otherwise the second insert would report this case as a
    // port used by several pairings.
    if (pairing.left_parent == pairing.right_parent && pairing.left_port == pairing.right_port) {
      fail(ErrorKind::InvalidArgument, "an LC color port cannot be paired with itself");
    }
    if (!seen.insert(pairing.left_parent, pairing.left_port) ||
        !seen.insert(pairing.right_parent, pairing.right_port)) {
      fail(ErrorKind::InvalidArgument, "an LC color parent port is consumed by more than one pairing");
    }
  }
  for (const LCPortBinding& binding : result_port_bindings) {
    if (!seen.insert(binding.parent, binding.port)) {
      fail(ErrorKind::InvalidArgument, "an LC color parent port is both paired and exposed as a result port");
    }
  }
  input_port_pairings.shrink_to_fit();
  result_port_bindings.shrink_to_fit();
  LCColorWiring wiring;
  wiring.input_port_pairings_ = std::move(input_port_pairings);
  wiring.result_port_bindings_ = std::move(result_port_bindings);
  wiring.input_permutation_ = input_permutation;
  return wiring;
}

LCColorWitness check_lc_witness_contract(std::array<std::uint8_t, 2> input_permutation,
                                         std::uint8_t reverse_parent_mask, LCComponentOperation component_operation,
                                         std::optional<LCColorComponentKind> result_component_kind,
                                         LCComponentRole result_component_role,
                                         std::optional<std::uint32_t> result_shape_kind, LCColorWiring wiring,
                                         const ExactComplexRational& exact_factor, const Sha256Digest& proof_digest) {
  if (!lc_permutation_is_valid(input_permutation)) {
    fail(ErrorKind::InvalidArgument, "LC color witness input permutation must be [0, 1] or [1, 0]");
  }
  if (reverse_parent_mask > 3) fail(ErrorKind::InvalidArgument, "LC color witness has an invalid parent-reversal mask");
  if (exact_factor.is_zero()) {
    fail(ErrorKind::InvalidArgument, "an executable LC color witness cannot have zero factor");
  }
  // Active and passive both count as a role here; inheritance below accepts only active.
  const bool has_role = result_component_role != LCComponentRole::None;
  switch (component_operation) {
    case LCComponentOperation::ConcatenateJoin:
      if (!result_component_kind || !has_role || !result_shape_kind) {
        fail(ErrorKind::InvalidArgument, "an LC join witness requires result component, role, and shape contracts");
      }
      break;
    case LCComponentOperation::InheritLeft:
    case LCComponentOperation::InheritRight:
      if (result_component_kind || result_component_role != LCComponentRole::Active || !result_shape_kind) {
        fail(ErrorKind::InvalidArgument, "an LC inheritance witness requires an active result role and shape");
      }
      break;
    case LCComponentOperation::Close:
      if (has_role || result_shape_kind) {
        fail(ErrorKind::InvalidArgument, "an LC closure witness cannot declare an active result color state");
      }
      break;
    // Takes the keep and empty operations and any value outside the enumeration. Like joins and
    // inheritances, these must carry a result shape, which apply_lc_transition_witness
    // dereferences.
    default:
      if (result_component_kind || has_role || !result_shape_kind) {
        fail(ErrorKind::InvalidArgument, "a passive LC witness requires only a result shape contract");
      }
      break;
  }
  return LCColorWitness{
      .exact_factor = exact_factor,
      .proof_digest = proof_digest,
      .wiring = std::move(wiring),
      .result_shape_kind = result_shape_kind,
      .input_permutation = input_permutation,
      .reverse_parent_mask = reverse_parent_mask,
      .component_operation = component_operation,
      .result_component_kind = result_component_kind,
      .result_component_role = result_component_role,
  };
}

LCColorState wire_lc_color_ports(const LCColorWiring& wiring, const LCColorState& parent0, const LCColorState& parent1,
                                 std::uint32_t result_shape_kind) {
  return LcPortWiring(wiring, parent0, parent1).wire(result_shape_kind);
}

std::vector<LCColorComponent> apply_lc_closure_witness(const LCColorWitness& witness, const LCColorState& parent0,
                                                       const LCColorState& parent1) {
  if (witness.component_operation != LCComponentOperation::Close) {
    fail(ErrorKind::InvalidArgument, "closed-components is available only for an LC closure witness");
  }
  const LcWitnessParents parents(witness, parent0, parent1);
  // The shape 0 is only a placeholder, as the state is dropped and just its components are
  // returned.
  const LCColorState child = wire_lc_color_ports(witness.wiring, *parents.parent0, *parents.parent1, 0);
  if (!child.result_ports().empty()) fail(ErrorKind::InvalidArgument, "an LC closure leaves an exposed color port");
  return {child.components().begin(), child.components().end()};
}

std::optional<LCColorState> apply_lc_transition_witness(const LCColorWitness& witness, const LCColorState& parent0,
                                                         const LCColorState& parent1) {
  if (witness.component_operation == LCComponentOperation::Close) {
    // Run for its checks alone: a bad closure still throws, and the closed components are
    // discarded.
    apply_lc_closure_witness(witness, parent0, parent1);
    return std::nullopt;
  }
  TRINDLE_INVARIANT(witness.result_shape_kind.has_value(), "LC transition witness result shape");
  const LcWitnessParents parents(witness, parent0, parent1);
  return wire_lc_color_ports(witness.wiring, *parents.parent0, *parents.parent1, *witness.result_shape_kind);
}

}  // namespace trindle
