// The `symmetry_proofs` section: proved relations between template records, each row checked by
// itself first and its subjects once every section has claimed its template strings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kSymmetryProofLabel = "symmetry proof";
// Both passes resolve the subject sequence under this label, so a bad sequence id is described
// alike in either.
constexpr std::string_view kSymmetryProofSubjectsLabel = "proof subjects";

// Names are matched whole, version suffix included, so a new version of an algorithm needs an
// entry of its own. The array length is explicit: it has to change together with the list.
constexpr std::array<std::string_view, 11> kSymmetryProofAlgorithms = {
    "exact-expression-identity-v1",
    "canonical-crossing-bijection-v1",
    "canonical-current-word-reversal-v1",
    "canonical-kernel-input-exchange-v1",
    "canonical-recurrence-union-witness-v1",
    "canonical-trace-amplitude-reversal-v1",
    "canonical-recurrence-replay-witness-v1",
    "prepared-kernel-independent-current-block-v1",
    "canonical-model-contract-label-equivariance-v1",
    "canonical-source-transition-dependency-shape-v1",
    "prepared-kernel-homogeneous-complex-linear-current-v1",
};

}  // namespace

// Checks rows in order and stops at the first violation. Subjects are only bounded here, because a
// subject may be a template string that a later section, such as the transitions, has yet to
// claim; check_symmetry_proof_subjects settles ownership afterwards.
void read_symmetry_proofs(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                          TemplateRegisters& registers) {
  const std::span<const TemplateSymmetryProofRecord> proofs(input.symmetry_proofs);
  const std::span<const std::string_view> strings(catalogs.strings);
  const std::span<const Sha256Digest> digests(catalogs.digests);
  check_record_section_order(kSymmetryProofLabel, proofs);
  for (std::size_t r = 0; r < proofs.size(); ++r) {
    const TemplateSymmetryProofRecord& proof = proofs[r];
    // This claim is what owner_of finds later, so a proof's own template string also counts as a
    // known subject.
    claim_template_string(registers, proof.template_string_id, TemplateStringOwner::SymmetryProof, kSymmetryProofLabel);
    claim_semantic_digest(registers, proof.semantic_digest_id, kSymmetryProofLabel);

    // Called for its check alone; the text is not used.
    template_string_get(strings, proof.template_string_id, "proof template");
    const std::string_view algorithm = template_string_get(strings, proof.proof_algorithm_string_id, "proof algorithm");
    if (std::ranges::find(kSymmetryProofAlgorithms, algorithm) == kSymmetryProofAlgorithms.end()) {
      fail(ErrorKind::InvalidArgument, "symmetry proof {} uses unsupported algorithm {}", r, quoted(algorithm));
    }

    // Subjects are string catalog ids, not row numbers of some section, hence the bound of
    // strings.size() below.
    const std::span<const std::uint32_t> subjects =
        template_sequence_get(input, proof.subject_template_sequence_id, kSymmetryProofSubjectsLabel);
    if (subjects.empty()) fail(ErrorKind::InvalidArgument, "symmetry proof {} has no subjects", r);
    check_column_references("proof subject template", subjects, strings.size());

    // No arity is at hand here, so the list's own length sets the range: three entries must be 0,
    // 1 and 2 in some order.
    const std::span<const std::uint32_t> permutation =
        template_sequence_get(input, proof.input_permutation_sequence_id, "proof input permutation");
    // A longer list than u32 can count fails on its length.
    check_permutation(permutation, static_cast<std::uint32_t>(permutation.size()), "proof input permutation");

    const ExactComplexRational& phase =
        template_factor_get(catalogs.exact_factors, proof.exact_phase_factor_id, "proof exact phase");
    if (phase.is_zero()) fail(ErrorKind::InvalidArgument, "symmetry proof {} has zero phase", r);

    // These entries are ids into the digest catalog, so they are bounded by its size and not by
    // the string count.
    const std::span<const std::uint32_t> expressions =
        template_sequence_get(input, proof.expression_digest_sequence_id, "proof expression digests");
    if (expressions.empty()) fail(ErrorKind::InvalidArgument, "symmetry proof {} has no expression digests", r);
    check_column_references("proof expression digests", expressions, digests.size());

    template_digest_get(digests, proof.witness_digest_id, "proof witness");
    template_digest_get(digests, proof.semantic_digest_id, "proof semantic digest");
  }
}

// Call this only after the sections have made their claims; run earlier, it would report a subject
// owned by a later section as unknown. Which kind of record owns the subject does not matter, only
// that one does.
void check_symmetry_proof_subjects(const RecurrenceTemplateInput& input, const TemplateRegisters& registers) {
  for (std::size_t r = 0; r < input.symmetry_proofs.size(); ++r) {
    // read_symmetry_proofs keeps no resolved spans, so the sequence is looked up again from the
    // same id.
    const std::span<const std::uint32_t> subjects = template_sequence_get(
        input, input.symmetry_proofs[r].subject_template_sequence_id, kSymmetryProofSubjectsLabel);
    for (const std::uint32_t subject : subjects) {
      if (!registers.owner_of(subject).has_value()) {
        fail(ErrorKind::InvalidArgument, "symmetry proof {} references unknown template string id {}", r, subject);
      }
    }
  }
}

}  // namespace trindle
