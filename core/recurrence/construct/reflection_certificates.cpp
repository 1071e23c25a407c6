/*
 * Proves that two currents are reflections of each other and records the proof as a certificate.
 * The builder checks that the members are distinct and their phases reciprocal, derives the source
 * permutation from the two colour words, and seals the result with a digest. The row check repeats
 * the identity and phase tests and recomputes that digest with the same function, so both sides
 * must agree on its fields and their order. The conversions then turn pending rows into final
 * certificates, each passing through check_reflection_orbit.
 */
#include "recurrence/construct/reflection_certificates.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

// The id is not an input, so renumbering a row leaves its digest valid. The order of the calls is
// part of the result: moving or adding a field changes the digest, and rows sealed earlier then
// fail the check.
Sha256Digest pending_reflection_certificate_digest(std::uint32_t first_member, std::uint32_t second_member,
                                                   const Sha256Digest& orbit_identity,
                                                   const Sha256Digest& reciprocal_identity,
                                                   const ExactComplexRational& phase,
                                                   const ExactComplexRational& reciprocal_phase,
                                                   const Sha256Digest& first_member_digest,
                                                   const Sha256Digest& second_member_digest,
                                                   std::span<const std::uint32_t> source_permutation) {
  SemanticDigestStream stream(schema::kPendingReflectionCertificateDigestTag);
  stream.u32(first_member);
  stream.u32(second_member);
  stream.digest(orbit_identity);
  stream.digest(reciprocal_identity);
  stream.exact(phase);
  stream.exact(reciprocal_phase);
  stream.digest(first_member_digest);
  stream.digest(second_member_digest);
  stream.u32_list(source_permutation);
  // These two values are constants, not read from the row. A wrong fixed_point or orbit_size
  // therefore does not show up in the digest, and check_pending_reflection_certificates tests both
  // separately.
  stream.u8(0);   // not a fixed point
  stream.u32(2);  // a two-member orbit
  return stream.finish_semantic().bytes();
}

PendingReflectionCertificate build_folded_reflection_certificate(
    std::uint32_t id, std::uint32_t canonical_member, std::uint32_t reflected_member,
    const CurrentReflectionProof& canonical_proof, const CurrentReflectionProof& reflected_proof,
    const LCColorState& canonical_color, const LCColorState& reflected_color, std::uint64_t source_count) {
  // Both the member numbers and the colour identities must differ; two members with the same
  // colour identity do not form a two-member orbit.
  if (canonical_member == reflected_member ||
      canonical_proof.color_identity_digest == reflected_proof.color_identity_digest) {
    fail(ErrorKind::InvalidArgument, "folded reflection certificate requires two distinct orbit members");
  }
  // The product is exact, so no tolerance is involved. Phases i and -i multiply to 1 and pass,
  // while i and i give -1 and fail.
  const ExactComplexRational product = ExactComplexRational::checked_mul(canonical_proof.phase, reflected_proof.phase);
  if (!product.is_one()) {
    fail(ErrorKind::InvalidArgument, "folded reflection certificate phases are not reciprocal");
  }
  // Both colours must pass as adjoint words before their first component is read below.
  if (!is_lc_adjoint_word(canonical_color)) fail(ErrorKind::InvalidArgument, "canonical reflection color has no adjoint word");
  if (!is_lc_adjoint_word(reflected_color)) fail(ErrorKind::InvalidArgument, "reflected reflection color has no adjoint word");
  const std::span<const std::uint32_t> canonical_word = canonical_color.components()[0].source_slots();
  const std::span<const std::uint32_t> reflected_word = reflected_color.components()[0].source_slots();
  // Equal lengths keep reflected_word[p] in range in the loop over the canonical word.
  if (canonical_word.size() != reflected_word.size()) {
    fail(ErrorKind::InvalidArgument, "reflection color words have inconsistent source counts");
  }
  // This must come before the allocation and the loop below: a 32-bit slot counter would wrap
  // around and never reach a larger count.
  if (source_count > UINT32_MAX) fail(ErrorKind::InvalidArgument, "reflection source count exceeds u32");
  std::vector<std::uint32_t> permutation(source_count);
  // Starting from the identity leaves every slot outside the canonical word mapped to itself.
  for (std::uint32_t slot = 0; slot < permutation.size(); ++slot) permutation[slot] = slot;
  // Maps the slot at each position of the canonical word to the slot at the same position of the
  // reflected one. With four sources, words {1, 2, 3} and {3, 2, 1} turn 0, 1, 2, 3 into 0, 3, 2,
  // 1.
  for (std::size_t p = 0; p < canonical_word.size(); ++p) {
    const std::uint32_t slot = canonical_word[p];
    if (slot >= source_count) fail(ErrorKind::InvalidArgument, "reflection word references an absent source slot");
    permutation[slot] = reflected_word[p];
  }
  // Sorting a copy keeps the mapping itself in slot order. A complete permutation sorts to 0, 1, 2
  // and so on, so this catches repeated targets as well as reflected slots out of range, which the
  // loop above does not test. With three sources, words {0, 1} and {0, 2} give 0, 2, 2, which
  // fails at slot 1.
  std::vector<std::uint32_t> sorted = permutation;
  std::sort(sorted.begin(), sorted.end());
  for (std::uint32_t slot = 0; slot < sorted.size(); ++slot) {
    if (sorted[slot] != slot) fail(ErrorKind::InvalidArgument, "reflection source mapping is not a complete permutation");
  }
  PendingReflectionCertificate certificate;
  certificate.id = id;
  certificate.first_member = canonical_member;
  certificate.second_member = reflected_member;
  certificate.orbit_identity = canonical_proof.color_identity_digest;
  certificate.reciprocal_identity = reflected_proof.color_identity_digest;
  certificate.phase = canonical_proof.phase;
  certificate.reciprocal_phase = reflected_proof.phase;
  certificate.first_member_digest = canonical_proof.digest;
  certificate.second_member_digest = reflected_proof.digest;
  certificate.source_permutation = std::move(permutation);
  // Computed last, from the stored fields, because the row check later recomputes it from those
  // same fields.
  certificate.proof_digest = pending_reflection_certificate_digest(
      certificate.first_member, certificate.second_member, certificate.orbit_identity, certificate.reciprocal_identity,
      certificate.phase, certificate.reciprocal_phase, certificate.first_member_digest, certificate.second_member_digest,
      certificate.source_permutation);
  return certificate;
}

// Stops at the first bad row; an empty list passes. Each id must equal its row's position, so a
// row can be found by its id.
void check_pending_reflection_certificates(std::span<const PendingReflectionCertificate> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PendingReflectionCertificate& row = rows[i];
    if (row.id != i) fail(ErrorKind::InvalidArgument, "pending reflection certificate row {} has non-dense id {}", i, row.id);
    if (row.first_member == row.second_member || row.orbit_identity == row.reciprocal_identity) {
      fail(ErrorKind::InvalidArgument, "pending reflection certificate {} does not identify two orbit members", i);
    }
    if (row.fixed_point || row.orbit_size != 2) {
      fail(ErrorKind::InvalidArgument, "pending folded reflection certificate {} is not a reciprocal two-cycle", i);
    }
    if (!ExactComplexRational::checked_mul(row.phase, row.reciprocal_phase).is_one()) {
      fail(ErrorKind::InvalidArgument, "pending reflection certificate {} phases are not reciprocal", i);
    }
    // Recomputing the digest also covers what the tests above do not look at, such as the source
    // permutation and the member digests: changing either after the build makes the row stale.
    const Sha256Digest digest = pending_reflection_certificate_digest(
        row.first_member, row.second_member, row.orbit_identity, row.reciprocal_identity, row.phase,
        row.reciprocal_phase, row.first_member_digest, row.second_member_digest, row.source_permutation);
    if (digest != row.proof_digest) {
      fail(ErrorKind::InvalidArgument, "pending reflection certificate {} proof digest is stale", i);
    }
  }
}

// The member numbers, their digests and the reciprocal phase are not copied over; the proof
// digest, which was computed over them, is.
ReflectionCertificate reflection_certificate_of(const PendingReflectionCertificate& pending) {
  ReflectionCertificate fields;
  fields.id = pending.id;
  fields.orbit_identity = pending.orbit_identity;
  fields.reciprocal_identity = pending.reciprocal_identity;
  fields.source_permutation = pending.source_permutation;
  fields.exact_phase = pending.phase;
  fields.fixed_point = pending.fixed_point;
  fields.orbit_size = pending.orbit_size;
  fields.proof_algorithm = 1;
  fields.proof_digest = pending.proof_digest;
  return check_reflection_orbit(std::move(fields));
}

// Keeps the order of the pending rows and yields one certificate for each.
std::vector<ReflectionCertificate> reflection_certificates_of(std::span<const PendingReflectionCertificate> pending) {
  std::vector<ReflectionCertificate> certificates;
  certificates.reserve(pending.size());
  for (const PendingReflectionCertificate& p : pending) certificates.push_back(reflection_certificate_of(p));
  return certificates;
}

}  // namespace trindle
