// Current-word reversal proofs of template transitions: a template symmetry proof of algorithm
// "canonical-current-word-reversal-v1" shows that reversing the colour word of the current a
// transition builds exchanges its two inputs and multiplies the result by an exact phase. The rows
// proving one transition are checked and folded into its TransitionReflectionProof. Every failure
// is InvalidArgument, unprefixed.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct TransitionReflectionProof {
  std::vector<Sha256Digest> semantic_lineage;  // the rows' semantic digests, byte order, no repeats
  std::vector<Sha256Digest> witness_lineage;   // their witness digests, the same way
  ExactComplexRational phase;                  // never zero
  Sha256Digest digest{};                       // current_word_reversal_digest of the three above

  friend bool operator==(const TransitionReflectionProof&, const TransitionReflectionProof&) = default;
};

// By transition ID; transitions without a proof have no entry.
using TransitionReflectionTable = std::map<std::uint32_t, TransitionReflectionProof>;

// SHA-256 over the proof's tag, the phase, then each lineage with its length first; "semantic
// digest must not be all zero".
Sha256Digest current_word_reversal_digest(const ExactComplexRational& phase,
                                          std::span<const Sha256Digest> semantic_lineage,
                                          std::span<const Sha256Digest> witness_lineage);

// The proofs of every transition that a "canonical-current-word-reversal-v1" symmetry-proof row
// of the template proves, rows taken in template order; rows of other algorithms are skipped. The
// subject is looked up among the transitions' template strings (the last transition of a string
// wins). The first failure ends it: "current-word reversal proof must reference one transition",
// "current-word reversal proof subject is not a transition", "current-word reversal proof must
// exchange two transition inputs", "transition reflection proof has zero phase", "transition has
// conflicting current-word reversal phases", and the lookups' messages under the labels "symmetry
// proof algorithm", "current-word reversal proof subjects", "current-word reversal proof
// permutation", "current-word reversal proof", "current-word reversal semantic proof" and
// "current-word reversal witness proof".
TransitionReflectionTable verify_current_word_reversal_proofs(const RecurrenceTemplateView& view,
                                                              const TemplateCatalogView& catalog);

// A new sequence: `first`, then `second`.
std::vector<Sha256Digest> concat_digest_lists(std::span<const Sha256Digest> first, std::span<const Sha256Digest> second);

}  // namespace trindle
