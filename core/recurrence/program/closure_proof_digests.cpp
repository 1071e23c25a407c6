/*
 * Hashes the closure proof tables and compares the results with persisted digests. Each
 * contribution is hashed together with its group's selector digest and the proof digests of its
 * certificates; the sorted candidate digests and their count then form the domain certificate. The
 * completeness digest covers the rows of all four tables plus that certificate.
 * verify_persisted_closure_proofs runs the whole path, from table validation through both
 * comparisons, and returns a bundle that owns the tables. The order and width of the fields
 * written are part of the digest format, so changing them stops stored digests from matching.
 */
#include "recurrence/program/closure_proof_digests.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

// Written in place of an absent u32, so the field keeps its width in the stream. A validated
// certificate reference can't equal it, because the tables hold at most this many rows and ids
// start at 0.
constexpr std::uint32_t kAbsentProofU32 = 0xFFFFFFFF;

void optional_proof_u32(SemanticDigestStream& stream, const std::optional<std::uint32_t>& value) {
  stream.u32(value.value_or(kAbsentProofU32));
}

// The bundle keeps its tables, so spare capacity left from building them is offered back first;
// shrink_to_fit is a request that the library may ignore.
template <typename T>
std::vector<T> trimmed_proof_table(std::vector<T> table) {
  table.shrink_to_fit();
  return table;
}

}  // namespace

// The count goes first and the words follow in the order given. Nothing is sorted here, so a
// caller that wants equal domains to hash alike must pass them in one agreed order.
SemanticDigest closure_selector_domain_digest(std::span<const std::uint64_t> words) {
  SemanticDigestStream stream(schema::kClosureSelectorDomainDigestTag);
  stream.u64(words.size());
  for (const std::uint64_t word : words) stream.u64(word);
  return stream.finish_semantic();
}

// Factors are position-dependent like the selector words: swapping two different factors changes
// the input to the hash.
SemanticDigest closure_component_factors_digest(std::span<const ExactComplexRational> factors) {
  SemanticDigestStream stream(schema::kClosureComponentFactorsDigestTag);
  stream.u64(factors.size());
  for (const ExactComplexRational& factor : factors) stream.exact(factor);
  return stream.finish_semantic();
}

// Leaves out the row id, the destination, the helicity and the runtime parents, so the digest
// describes the candidate itself and stays the same when rows are renumbered or bound to other
// currents. A null certificate pointer means that the contribution has none.
SemanticDigest closure_candidate_contribution_digest(const Sha256Digest& candidate_selector_digest,
                                                     const ClosureProofContribution& c,
                                                     const Sha256Digest* three_line_proof_digest,
                                                     const Sha256Digest* reflection_proof_digest) {
  // Each parent needs one digest of either kind. The test is made here as well because this
  // function can be called with a contribution that never went through
  // closure_parent_permutations.
  if (c.parent_semantic_digests.size() != c.builder_parent_ids.size() ||
      c.parent_color_digests.size() != c.builder_parent_ids.size()) {
    throw TrindleError::invalid_argument(
        "closure candidate parent IDs and semantic/color digests have inconsistent lengths");
  }
  SemanticDigestStream stream(schema::kClosureCandidateDigestTag);
  stream.digest(candidate_selector_digest);
  stream.u32(c.target_sector);
  stream.u32(c.template_id);
  stream.digest(c.template_semantic_digest);
  optional_proof_u32(stream, c.color_witness_term);
  stream.u32_list(c.builder_parent_ids);
  stream.u32_list(c.construction_parent_permutation);
  stream.u32_list(c.reconstruction_parent_permutation);
  stream.u32_list(c.evaluator_parent_permutation);
  stream.u32_list(c.pairing_certificates);
  stream.digest_list(c.parent_semantic_digests);
  stream.digest_list(c.parent_color_digests);
  stream.u32(c.quantum_flow);
  stream.digest(c.color_witness_proof_digest);
  // The certificates' proof digests are hashed instead of their row numbers, so reordering a
  // certificate table leaves the candidate digest unchanged.
  stream.optional_digest(three_line_proof_digest);
  stream.optional_digest(reflection_proof_digest);
  stream.exact(c.factor);
  stream.u32(c.multiplicity);
  return stream.finish_semantic();
}

// Takes the list by value because it sorts it.
ClosureCandidateDomainCertificate closure_candidate_domain_digest(std::vector<Sha256Digest> digests) {
  // Sorting makes the result independent of the order in which candidates were collected. Repeats
  // are kept: {B, A, B} is hashed as count 3 followed by A, B, B.
  std::stable_sort(digests.begin(), digests.end());
  SemanticDigestStream stream(schema::kClosureCandidateDomainDigestTag);
  stream.u64(digests.size());
  for (const Sha256Digest& digest : digests) stream.digest(digest);
  return {digests.size(), stream.finish_semantic()};
}

ClosureCandidateDomainCertificate closure_candidate_domain_certificate(
    std::span<const ClosureProofContribution> contributions, std::span<const ClosureProofGroup> groups,
    std::span<const ReflectionCertificate> reflections, std::span<const ThreeLineTraversalCertificate> three_lines) {
  std::vector<Sha256Digest> candidates;
  // The walk goes by group because the selector digest is stored there. In validated tables each
  // contribution lies in exactly one group, so the final count equals the number of contributions.
  for (const ClosureProofGroup& group : groups) {
    // Range and certificate references are tested again, since this function may be given spans
    // that validate_closure_proof_groups has not seen.
    const TableRange range = checked_table_range(group.contribution_start, group.contribution_count,
                                                 contributions.size(), "closure candidate-domain contribution");
    for (std::uint64_t i = range.start; i < range.end; ++i) {
      const ClosureProofContribution& c = contributions[i];
      // Points into the caller's certificate table, without a copy, and is used only until the
      // digest call below. It stays null when there is no certificate.
      const Sha256Digest* three_line = nullptr;
      if (c.three_line_certificate) {
        if (*c.three_line_certificate >= three_lines.size()) {
          fail(ErrorKind::InvalidArgument, "closure candidate references absent three-line certificate {}",
               *c.three_line_certificate);
        }
        three_line = &three_lines[*c.three_line_certificate].proof_digest;
      }
      const Sha256Digest* reflection = nullptr;
      if (c.reflection_certificate) {
        if (*c.reflection_certificate >= reflections.size()) {
          fail(ErrorKind::InvalidArgument, "closure candidate references absent reflection certificate {}",
               *c.reflection_certificate);
        }
        reflection = &reflections[*c.reflection_certificate].proof_digest;
      }
      candidates.push_back(
          closure_candidate_contribution_digest(group.candidate_selector_digest, c, three_line, reflection).bytes());
    }
  }
  return closure_candidate_domain_digest(std::move(candidates));
}

// For callers without a certificate at hand. The overload below takes one already computed, which
// saves the verifying path from hashing every candidate twice.
SemanticDigest closure_proof_semantic_completeness_digest(std::span<const ClosureProofContribution> contributions,
                                                          std::span<const ClosureProofGroup> groups,
                                                          std::span<const ReflectionCertificate> reflections,
                                                          std::span<const ThreeLineTraversalCertificate> three_lines) {
  return closure_proof_semantic_completeness_digest(
      contributions, groups, reflections, three_lines,
      closure_candidate_domain_certificate(contributions, groups, reflections, three_lines));
}

// The certificate is hashed as given and not compared with the tables, so the caller must pass the
// one computed from these same rows.
SemanticDigest closure_proof_semantic_completeness_digest(std::span<const ClosureProofContribution> contributions,
                                                          std::span<const ClosureProofGroup> groups,
                                                          std::span<const ReflectionCertificate> reflections,
                                                          std::span<const ThreeLineTraversalCertificate> three_lines,
                                                          const ClosureCandidateDomainCertificate& certificate) {
  SemanticDigestStream stream(schema::kClosureProofDigestTag);
  // Each table is preceded by its row count, which marks where one table ends and the next begins
  // in the stream.
  stream.u64(contributions.size());
  for (const ClosureProofContribution& c : contributions) {
    // Unlike the candidate digest, this one includes ids, destinations and runtime parents, and
    // takes the rows in stored order, so moving or rebinding a row changes it.
    stream.u32(c.id);
    stream.u32(c.target_sector);
    optional_proof_u32(stream, c.target_destination);
    optional_proof_u32(stream, c.target_helicity);
    stream.u32(c.template_id);
    stream.digest(c.template_semantic_digest);
    optional_proof_u32(stream, c.color_witness_term);
    stream.u32_list(c.builder_parent_ids);
    stream.u32_list(c.construction_parent_permutation);
    stream.u32_list(c.reconstruction_parent_permutation);
    stream.u32_list(c.evaluator_parent_permutation);
    // The entries are optional, so the count and the values are written by hand: {4, none} goes in
    // as 2, 4, 0xFFFFFFFF.
    stream.u64(c.runtime_parent_ids.size());
    for (const auto& parent : c.runtime_parent_ids) optional_proof_u32(stream, parent);
    stream.digest_list(c.parent_semantic_digests);
    stream.digest_list(c.parent_color_digests);
    stream.u32(c.quantum_flow);
    stream.digest(c.color_witness_proof_digest);
    // The row number is enough here, because the certificate rows are hashed in full further down.
    optional_proof_u32(stream, c.three_line_certificate);
    stream.u32_list(c.pairing_certificates);
    optional_proof_u32(stream, c.reflection_certificate);
    stream.exact(c.factor);
    stream.u32(c.multiplicity);
  }
  stream.u64(groups.size());
  for (const ClosureProofGroup& g : groups) {
    stream.u32(g.id);
    optional_proof_u32(stream, g.runtime_term);
    optional_proof_u32(stream, g.direct_row);
    stream.u64(g.contribution_start);
    stream.u64(g.contribution_count);
    stream.exact(g.summed_factor);
    stream.digest(g.component_factor_digest);
    stream.digest(g.candidate_selector_digest);
    stream.digest(g.selector_domain_digest);
  }
  stream.u64(reflections.size());
  for (const ReflectionCertificate& r : reflections) {
    stream.u32(r.id);
    stream.digest(r.orbit_identity);
    stream.digest(r.reciprocal_identity);
    stream.u32_list(r.source_permutation);
    stream.exact(r.exact_phase);
    stream.u8(r.fixed_point ? 1 : 0);
    stream.u32(r.orbit_size);
    stream.u32(r.proof_algorithm);
    stream.digest(r.proof_digest);
  }
  stream.u64(three_lines.size());
  for (const ThreeLineTraversalCertificate& t : three_lines) {
    stream.u32(t.id);
    // Uses the same writer as the traversal's own proof digest, so both cover the same fields in
    // the same order; the id and the stored digest are added around it.
    hash_three_line_traversal_fields(stream, t);
    stream.digest(t.proof_digest);
  }
  stream.u64(certificate.count);
  stream.digest(certificate.digest.bytes());
  return stream.finish_semantic();
}

ClosureProofBundle verify_closure_candidate_domain_certificate(std::vector<ClosureProofContribution> contributions,
                                                               std::vector<ClosureProofGroup> groups,
                                                               std::vector<ReflectionCertificate> reflections,
                                                               std::vector<ThreeLineTraversalCertificate> three_lines,
                                                               const SemanticDigest& expected_digest,
                                                               std::uint64_t expected_count) {
  // Runs before any hashing, so that broken references, ranges or sums are reported as such and
  // not as a digest mismatch.
  validate_closure_proof_groups(contributions, groups, reflections, three_lines);
  const ClosureCandidateDomainCertificate certificate =
      closure_candidate_domain_certificate(contributions, groups, reflections, three_lines);
  if (certificate.count != expected_count || !(certificate.digest == expected_digest)) {
    throw TrindleError::invalid_argument("closure candidate-domain certificate does not match persisted proof rows");
  }
  // Must be computed before the return statement moves the tables away. The certificate from above
  // is reused.
  const SemanticDigest completeness =
      closure_proof_semantic_completeness_digest(contributions, groups, reflections, three_lines, certificate);
  // The expected digest and count can be stored as they are, having just been found equal to the
  // computed ones.
  return ClosureProofBundle{trimmed_proof_table(std::move(contributions)), trimmed_proof_table(std::move(groups)),
                            trimmed_proof_table(std::move(reflections)), trimmed_proof_table(std::move(three_lines)),
                            expected_digest, expected_count, completeness};
}

ClosureProofBundle verify_persisted_closure_proofs(std::vector<ClosureProofContribution> contributions,
                                                   std::vector<ClosureProofGroup> groups,
                                                   std::vector<ReflectionCertificate> reflections,
                                                   std::vector<ThreeLineTraversalCertificate> three_lines,
                                                   const SemanticDigest& expected_digest, std::uint64_t expected_count,
                                                   const SemanticDigest& expected_completeness_digest) {
  // The tables are moved in, so after a failure the caller's vectors can't be relied on to hold
  // their rows.
  ClosureProofBundle bundle =
      verify_closure_candidate_domain_certificate(std::move(contributions), std::move(groups), std::move(reflections),
                                                  std::move(three_lines), expected_digest, expected_count);
  // Catches what the candidate certificate can't see. If one runtime parent id is replaced by
  // another present id, validation and the certificate still pass, but the completeness digest
  // differs.
  if (!(bundle.completeness_digest == expected_completeness_digest)) {
    throw TrindleError::invalid_argument("closure proof semantic completeness digest mismatch");
  }
  return bundle;
}

}  // namespace trindle
