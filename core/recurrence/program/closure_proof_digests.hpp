// The digests that condense a closure proof: the selector-domain and component-factor digests of
// one closure, the candidate digest, the order-independent candidate-domain certificate, and the
// semantic completeness digest over every proof row; and the bundle that holds a verified proof.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/program/closure_proof.hpp"

namespace trindle {

// The member count and digest of a closure candidate domain.
struct ClosureCandidateDomainCertificate {
  std::uint64_t count = 0;
  SemanticDigest digest;
};

// The closure proof of a program, verified.
struct ClosureProofBundle {
  std::vector<ClosureProofContribution> contributions;
  std::vector<ClosureProofGroup> groups;
  std::vector<ReflectionCertificate> reflection_certificates;
  std::vector<ThreeLineTraversalCertificate> three_line_certificates;
  SemanticDigest candidate_domain_digest;
  std::uint64_t candidate_domain_count = 0;
  SemanticDigest completeness_digest;
};

SemanticDigest closure_selector_domain_digest(std::span<const std::uint64_t> words);
SemanticDigest closure_component_factors_digest(std::span<const ExactComplexRational> factors);

// The digest of one candidate under its group's candidate-selector digest; the proof digests of its
// three-line and reflection certificates, when it names them. "closure candidate parent IDs and
// semantic/color digests have inconsistent lengths".
SemanticDigest closure_candidate_contribution_digest(const Sha256Digest& candidate_selector_digest,
                                                     const ClosureProofContribution& contribution,
                                                     const Sha256Digest* three_line_proof_digest,
                                                     const Sha256Digest* reflection_proof_digest);

// The digests sorted bytewise (in place), counted and hashed; duplicates count.
ClosureCandidateDomainCertificate closure_candidate_domain_digest(std::vector<Sha256Digest> digests);

// Every candidate that the groups cover, hashed and condensed: "closure candidate references absent
// three-line certificate {}", "closure candidate references absent reflection certificate {}", or
// the range error of a group (label "closure candidate-domain contribution").
ClosureCandidateDomainCertificate closure_candidate_domain_certificate(
    std::span<const ClosureProofContribution> contributions, std::span<const ClosureProofGroup> groups,
    std::span<const ReflectionCertificate> reflections, std::span<const ThreeLineTraversalCertificate> three_lines);

SemanticDigest closure_proof_semantic_completeness_digest(std::span<const ClosureProofContribution> contributions,
                                                          std::span<const ClosureProofGroup> groups,
                                                          std::span<const ReflectionCertificate> reflections,
                                                          std::span<const ThreeLineTraversalCertificate> three_lines);
// The same with the candidate-domain certificate already computed over the same tables.
SemanticDigest closure_proof_semantic_completeness_digest(std::span<const ClosureProofContribution> contributions,
                                                          std::span<const ClosureProofGroup> groups,
                                                          std::span<const ReflectionCertificate> reflections,
                                                          std::span<const ThreeLineTraversalCertificate> three_lines,
                                                          const ClosureCandidateDomainCertificate& certificate);

// Validates the tables, recomputes the candidate-domain certificate ("closure candidate-domain
// certificate does not match persisted proof rows") and the completeness digest.
ClosureProofBundle verify_closure_candidate_domain_certificate(std::vector<ClosureProofContribution> contributions,
                                                               std::vector<ClosureProofGroup> groups,
                                                               std::vector<ReflectionCertificate> reflections,
                                                               std::vector<ThreeLineTraversalCertificate> three_lines,
                                                               const SemanticDigest& expected_digest,
                                                               std::uint64_t expected_count);

// The above, then "closure proof semantic completeness digest mismatch".
ClosureProofBundle verify_persisted_closure_proofs(std::vector<ClosureProofContribution> contributions,
                                                   std::vector<ClosureProofGroup> groups,
                                                   std::vector<ReflectionCertificate> reflections,
                                                   std::vector<ThreeLineTraversalCertificate> three_lines,
                                                   const SemanticDigest& expected_digest, std::uint64_t expected_count,
                                                   const SemanticDigest& expected_completeness_digest);

}  // namespace trindle
