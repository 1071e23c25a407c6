// The closure proof of a recurrence program: the candidate rows that justify each runtime closure
// term, the groups that sum them, and the reflection and three-line traversal certificates the
// candidates rely on. The direct plan persists the four tables to certify its closure rows.
//
// Every error is InvalidArgument; the exact arithmetic's errors pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

// One closure candidate.
struct ClosureProofContribution {
  std::uint32_t id = 0;
  std::uint32_t target_sector = 0;
  std::optional<std::uint32_t> target_destination;
  std::optional<std::uint32_t> target_helicity;
  std::uint32_t template_id = 0;  // the candidate's closure template
  Sha256Digest template_semantic_digest{};
  std::uint32_t quantum_flow = 0;
  std::optional<std::uint32_t> color_witness_term;
  Sha256Digest color_witness_proof_digest{};
  std::optional<std::uint32_t> three_line_certificate;
  std::optional<std::uint32_t> reflection_certificate;
  ExactComplexRational factor;
  std::uint32_t multiplicity = 0;
  std::vector<std::uint32_t> builder_parent_ids;
  std::vector<std::optional<std::uint32_t>> runtime_parent_ids;
  std::vector<Sha256Digest> parent_semantic_digests;
  std::vector<Sha256Digest> parent_color_digests;
  std::vector<std::uint32_t> construction_parent_permutation;
  std::vector<std::uint32_t> reconstruction_parent_permutation;
  // Positions in `builder_parent_ids` and `runtime_parent_ids`, in the closure evaluator's order.
  std::vector<std::uint32_t> evaluator_parent_permutation;
  std::vector<std::uint32_t> pairing_certificates;

  friend bool operator==(const ClosureProofContribution&, const ClosureProofContribution&) = default;
};

// One summed closure: contributions [contribution_start, + contribution_count).
struct ClosureProofGroup {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> runtime_term;
  std::optional<std::uint32_t> direct_row;
  std::uint64_t contribution_start = 0;
  std::uint64_t contribution_count = 0;
  ExactComplexRational summed_factor;
  Sha256Digest component_factor_digest{};
  Sha256Digest candidate_selector_digest{};
  Sha256Digest selector_domain_digest{};

  friend bool operator==(const ClosureProofGroup&, const ClosureProofGroup&) = default;
};

struct ReflectionCertificate {
  std::uint32_t id = 0;
  Sha256Digest orbit_identity{};
  Sha256Digest reciprocal_identity{};
  std::vector<std::uint32_t> source_permutation;
  ExactComplexRational exact_phase;
  bool fixed_point = false;
  std::uint32_t orbit_size = 0;
  std::uint32_t proof_algorithm = 0;
  Sha256Digest proof_digest{};

  friend bool operator==(const ReflectionCertificate&, const ReflectionCertificate&) = default;
};

// One byte; displayed "Direct" and "Partner".
enum class ThreeLineTraversalKind : std::uint8_t { Direct = 0, Partner = 1 };

std::string_view three_line_traversal_kind_name(ThreeLineTraversalKind kind) noexcept;

// 0 Direct, 1 Partner; else "three-line traversal kind must be direct (0) or partner (1), found {}".
ThreeLineTraversalKind decode_three_line_traversal_kind(std::uint32_t value);

struct ThreeLineTraversalCertificate {
  std::uint32_t id = 0;
  std::uint32_t sector = 0;
  ThreeLineTraversalKind kind = ThreeLineTraversalKind::Direct;
  std::uint32_t sink_block = 0;
  std::vector<std::uint32_t> reference_block_order;
  std::vector<std::uint32_t> witness_block_order;
  std::vector<std::uint32_t> block_permutation;  // witness position to reference position
  std::vector<std::uint32_t> reference_source_order;
  std::vector<std::uint32_t> witness_source_order;
  std::vector<std::uint32_t> source_position_permutation;  // witness position to reference position
  std::uint32_t closure_anchor_source_slot = 0;
  std::uint32_t pairing_rule = 0;
  Sha256Digest proof_digest{};

  friend bool operator==(const ThreeLineTraversalCertificate&, const ThreeLineTraversalCertificate&) = default;
};

// The checking constructor of a contribution, from its fields (the record's own `pairing_certificates`
// are sorted and made unique). In order: "closure proof contribution requires at least one parent",
// "closure proof parent count exceeds u32", "closure proof builder/runtime parent IDs and
// semantic/color digests have inconsistent lengths", the three permutations over the parents
// ("closure construction-parent permutation", "closure reconstruction-parent permutation",
// "closure evaluator-parent permutation"), "closure proof contribution factor must not be zero",
// "closure proof contribution multiplicity must be positive".
ClosureProofContribution closure_parent_permutations(ClosureProofContribution fields);

// The checking constructor of a group: the range end ("closure proof-group contribution" range
// messages), then "exact-zero closure proof group must not reference a runtime closure" or
// "nonzero closure proof group requires a runtime closure term".
ClosureProofGroup check_exact_zero_proof_group(ClosureProofGroup fields);

// "reflection source permutation" must be a permutation, "reflection phase must not be zero",
// "reflection fixed-point flag, orbit size, and reciprocal identities disagree".
ReflectionCertificate check_reflection_orbit(ReflectionCertificate fields);

// The block orders, the source orders and the proof digest of a traversal (messages in the .cpp).
ThreeLineTraversalCertificate three_line_block_orders(ThreeLineTraversalCertificate fields);

// The digest that binds a traversal's fields (its ID and proof digest aside).
Sha256Digest three_line_traversal_proof_digest(const ThreeLineTraversalCertificate& fields);

// Writes those fields, sector to pairing rule, as both the proof digest and the completeness
// digest hash them.
void hash_three_line_traversal_fields(SemanticDigestStream& stream, const ThreeLineTraversalCertificate& fields);

// The four tables taken together: dense IDs, certificate references, packed groups with their
// exact sums and runtime bindings. The first failure.
void validate_closure_proof_groups(const std::vector<ClosureProofContribution>& contributions,
                                   const std::vector<ClosureProofGroup>& groups,
                                   const std::vector<ReflectionCertificate>& reflections,
                                   const std::vector<ThreeLineTraversalCertificate>& three_lines);

// The runtime currents of the parents in evaluator order, or none when one is absent. An evaluator
// entry beyond the runtime parents is refused: "closure proof contribution {} evaluator-parent
// permutation entry {} is out of range".
std::optional<std::vector<std::uint32_t>> runtime_parent_currents(const ClosureProofContribution& contribution);

}  // namespace trindle
