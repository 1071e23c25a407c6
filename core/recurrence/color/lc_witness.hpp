// LC witnesses: how a vertex builds a child's colour state from the states of its two parent
// currents by wiring their exposed strand ends: which ports are joined, which the child exposes
// and in what order, which parent comes first, which parent is read reversed, and whether the
// vertex joins strands, inherits a parent's colour or closes the last open strands into traces.
//
// Every failure is InvalidArgument with an unprefixed text naming the LC object.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// Template names "concatenate-join" (a join), "concatenate-keep" (passive), "inherit-left" and
// "inherit-right" (inheritances), "empty" (passive), "close" (the closure). Any other value is
// passive.
enum class LCComponentOperation : std::uint8_t {
  ConcatenateJoin = 0,
  ConcatenateKeep = 1,
  InheritLeft = 2,
  InheritRight = 3,
  Empty = 4,
  Close = 5,
};

// One junction of two parent result ports: (parent 0 or 1, index into its result ports), left
// side then right side. Both sides may belong to the same parent.
struct LCPortPairing {
  std::uint8_t left_parent = 0;
  std::uint8_t left_port = 0;
  std::uint8_t right_parent = 0;
  std::uint8_t right_port = 0;

  friend bool operator==(const LCPortPairing&, const LCPortPairing&) = default;
};

// A parent result port that the child exposes.
struct LCPortBinding {
  std::uint8_t parent = 0;
  std::uint8_t port = 0;

  friend bool operator==(const LCPortBinding&, const LCPortBinding&) = default;
};

// The result colour shape of a witness; obtained only from check_lc_parent_port_pairing, so that
// no parent port is named twice.
class LCColorWiring {
 public:
  std::span<const LCPortPairing> input_port_pairings() const noexcept { return input_port_pairings_; }
  std::span<const LCPortBinding> result_port_bindings() const noexcept { return result_port_bindings_; }
  // [0, 1] or [1, 0]: whose components come first in the child.
  std::array<std::uint8_t, 2> input_permutation() const noexcept { return input_permutation_; }

  friend bool operator==(const LCColorWiring&, const LCColorWiring&) = default;

 private:
  friend LCColorWiring check_lc_parent_port_pairing(std::array<std::uint8_t, 2>, std::vector<LCPortPairing>,
                                                    std::vector<LCPortBinding>);
  LCColorWiring() = default;

  std::vector<LCPortPairing> input_port_pairings_;
  std::vector<LCPortBinding> result_port_bindings_;
  std::array<std::uint8_t, 2> input_permutation_{0, 1};
};

struct LCColorWitness {
  ExactComplexRational exact_factor;  // never zero
  Sha256Digest proof_digest{};        // carried, not interpreted
  LCColorWiring wiring;
  std::optional<std::uint32_t> result_shape_kind;
  std::array<std::uint8_t, 2> input_permutation{0, 1};
  std::uint8_t reverse_parent_mask = 0;  // bit 0: read parent 0 reversed; bit 1: parent 1
  LCComponentOperation component_operation = LCComponentOperation::ConcatenateJoin;
  std::optional<LCColorComponentKind> result_component_kind;
  LCComponentRole result_component_role = LCComponentRole::None;
};

// Checks that no parent port is paired with itself ("an LC color port cannot be paired with
// itself"), consumed twice ("an LC color parent port is consumed by more than one pairing") or
// both paired and exposed, or exposed twice ("an LC color parent port is both paired and exposed
// as a result port"). Parents and ports are checked against the actual parents when wired.
LCColorWiring check_lc_parent_port_pairing(std::array<std::uint8_t, 2> input_permutation,
                                           std::vector<LCPortPairing> input_port_pairings,
                                           std::vector<LCPortBinding> result_port_bindings);

// Checks the permutation, the reversal mask, a nonzero factor and the contract of the operation's
// class (join, inheritance, closure or passive), and builds the witness.
LCColorWitness check_lc_witness_contract(std::array<std::uint8_t, 2> input_permutation,
                                         std::uint8_t reverse_parent_mask, LCComponentOperation component_operation,
                                         std::optional<LCColorComponentKind> result_component_kind,
                                         LCComponentRole result_component_role,
                                         std::optional<std::uint32_t> result_shape_kind, LCColorWiring wiring,
                                         const ExactComplexRational& exact_factor, const Sha256Digest& proof_digest);

// The child of two parents under a wiring: the parents' components (the first parent of the
// permutation first), paired strands joined or closed into traces, the bound ports exposed in
// binding order. The parents are not modified.
LCColorState wire_lc_color_ports(const LCColorWiring& wiring, const LCColorState& parent0, const LCColorState& parent1,
                                 std::uint32_t result_shape_kind);

// The closed forest of a "close" witness applied to two parents (each reversed first when the
// witness's mask says so). A closure must leave no port exposed.
std::vector<LCColorComponent> apply_lc_closure_witness(const LCColorWitness& witness, const LCColorState& parent0,
                                                       const LCColorState& parent1);

// The child state of a witness applied to two parents, or none for a "close" witness (whose
// closure is still checked).
std::optional<LCColorState> apply_lc_transition_witness(const LCColorWitness& witness, const LCColorState& parent0,
                                                         const LCColorState& parent1);

}  // namespace trindle
