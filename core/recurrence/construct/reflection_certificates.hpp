// Folded reflection certificates: two currents forming a two-member reflection orbit, the
// canonical member kept and the reflected one obtained from it by reversing its adjoint colour
// word (a permutation of the external source slots) and multiplying by an exact phase; with the
// proof digest that the certificate phase of assembly recomputes.
#pragma once

#include <cstdint>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/closure_proof.hpp"

namespace trindle {

struct PendingReflectionCertificate {
  std::uint32_t id = 0;
  std::uint32_t first_member = 0;   // the canonical member
  std::uint32_t second_member = 0;  // the reflected member
  Sha256Digest orbit_identity{};       // the canonical member's colour identity
  Sha256Digest reciprocal_identity{};  // the reflected member's
  ExactComplexRational phase;
  ExactComplexRational reciprocal_phase;
  Sha256Digest first_member_digest{};   // the members' reflection-proof digests
  Sha256Digest second_member_digest{};
  std::vector<std::uint32_t> source_permutation;
  std::uint32_t orbit_size = 2;
  bool fixed_point = false;
  Sha256Digest proof_digest{};
  friend bool operator==(const PendingReflectionCertificate&, const PendingReflectionCertificate&) = default;
};

// SHA-256 over the tag, the members, identities, phases, member digests, the permutation (its
// length first), the fixed-point flag false and the orbit size 2: "semantic digest must not be all
// zero".
Sha256Digest pending_reflection_certificate_digest(std::uint32_t first_member, std::uint32_t second_member,
                                                   const Sha256Digest& orbit_identity,
                                                   const Sha256Digest& reciprocal_identity,
                                                   const ExactComplexRational& phase,
                                                   const ExactComplexRational& reciprocal_phase,
                                                   const Sha256Digest& first_member_digest,
                                                   const Sha256Digest& second_member_digest,
                                                   std::span<const std::uint32_t> source_permutation);

// The certificate of the orbit {canonical, reflected} over `source_count` external slots: each slot
// of the canonical word goes to the slot at the same position of the reflected word, the others
// stay. InvalidArgument: "folded reflection certificate requires two distinct orbit members",
// "folded reflection certificate phases are not reciprocal", "canonical reflection color has no
// adjoint word", "reflected reflection color has no adjoint word", "reflection color words have
// inconsistent source counts", "reflection source count exceeds u32", "reflection word references
// an absent source slot", "reflection source mapping is not a complete permutation".
PendingReflectionCertificate build_folded_reflection_certificate(
    std::uint32_t id, std::uint32_t canonical_member, std::uint32_t reflected_member,
    const CurrentReflectionProof& canonical_proof, const CurrentReflectionProof& reflected_proof,
    const LCColorState& canonical_color, const LCColorState& reflected_color, std::uint64_t source_count);

// Every row a folded two-member orbit whose stored digest is current, in row order: "pending
// reflection certificate row {} has non-dense id {}", "pending reflection certificate {} does not
// identify two orbit members", "pending folded reflection certificate {} is not a reciprocal
// two-cycle", "pending reflection certificate {} phases are not reciprocal", "pending reflection
// certificate {} proof digest is stale".
void check_pending_reflection_certificates(std::span<const PendingReflectionCertificate> rows);

// The program's certificate of a pending one (proof algorithm 1), checked as a reflection orbit.
ReflectionCertificate reflection_certificate_of(const PendingReflectionCertificate& pending);

// Those of every pending certificate, in order; the first failure.
std::vector<ReflectionCertificate> reflection_certificates_of(std::span<const PendingReflectionCertificate> pending);

}  // namespace trindle
