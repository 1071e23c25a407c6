/*
 * Decides whether a closure into a trace sector has a reflected twin, and where that twin is
 * filed. Both parents are first checked against the certificates they hold; one certified parent
 * lets the work go on, and its source permutation turns the sector's word into the reflected word.
 * That word is sought first among the anchored v4 sectors and then, when no lane sector answers,
 * among the public flows of the closure's own sector. An empty result means there is no twin,
 * while contradictory certificates or ambiguous matches throw.
 */
#include "recurrence/construct/closure_reflections.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/color_identity_digest.hpp"
#include "recurrence/construct/replay_targets.hpp"

namespace trindle {

namespace {

// The certificate a certified parent holds, checked against the parent's proof and colour; none
// for a parent that is no canonical orbit member.
std::optional<std::uint32_t> certified_parent(const ClosureReflectionContext& c, std::uint32_t parent) {
  if (parent >= c.currents.size()) throw invalid_argument_error("closure reflection parent is absent");
  const PendingCurrent& current = c.currents[parent];
  // An uncertified parent leaves here, so the proof and colour checks below apply only to parents
  // that claim a certificate.
  if (!current.reflection_certificate) return std::nullopt;
  const std::uint32_t id = *current.reflection_certificate;
  // Certificates are addressed by position, so the ID must be in range and also equal the ID
  // stored at that index.
  if (id >= c.certificates.size() || c.certificates[id].id != id) {
    throw invalid_argument_error("closure reflection certificate is absent");
  }
  const PendingReflectionCertificate& certificate = c.certificates[id];
  if (!current.reflection_proof) throw invalid_argument_error("certified closure reflection parent has no lineage proof");
  if (current.reflection_proof->digest != certificate.first_member_digest) {
    throw invalid_argument_error("closure reflection parent lineage does not match its certificate");
  }
  if (current.key.color_state() >= c.color_states.size()) {
    throw invalid_argument_error("closure reflection parent color is absent");
  }
  // The digest is recomputed from the parent's current colour state, so a certificate attached to
  // a current of another colour is refused even when its lineage digest matches.
  if (dynamic_lc_color_identity_digest(c.color_states[current.key.color_state()]) != certificate.orbit_identity) {
    throw invalid_argument_error("closure reflection parent color does not match its certificate");
  }
  return id;
}

}  // namespace

std::vector<std::uint32_t> reflect_trace_word(std::span<const std::uint32_t> word,
                                              std::span<const std::uint32_t> permutation) {
  std::vector<std::uint32_t> reflected;
  reflected.reserve(word.size());
  // The permutation acts on the letters and not on the positions: word {2, 0, 1} under permutation
  // {1, 0, 2} becomes {2, 1, 0}.
  for (const std::uint32_t slot : word) {
    if (slot >= permutation.size()) {
      throw invalid_argument_error("closure reflection permutation does not cover its trace word");
    }
    reflected.push_back(permutation[slot]);
  }
  return reflected;
}

bool is_word_rotation(std::span<const std::uint32_t> candidate, std::span<const std::uint32_t> word) noexcept {
  const std::size_t n = word.size();
  if (candidate.size() != n) return false;
  // Without this case the loop below would not run and two empty words would be reported as
  // different.
  if (n == 0) return true;
  // Each r tries one starting point in the candidate. For candidate {3, 1, 2} and word {1, 2, 3},
  // r = 1 reads 1, 2, 3 and matches.
  for (std::size_t r = 0; r < n; ++r) {
    bool equal = true;
    for (std::size_t j = 0; j < n && equal; ++j) equal = candidate[(r + j) % n] == word[j];
    if (equal) return true;
  }
  return false;
}

std::optional<ClosureReflection> build_closure_reflection_certificates(const ClosureReflectionContext& c,
                                                                       const BuilderPhysicalSectorRow& sector,
                                                                       std::span<const LCColorComponent> components,
                                                                       std::uint32_t left, std::uint32_t right) {
  // Both parents are checked before either result is used, so an inconsistent right parent throws
  // even when the left one holds no certificate.
  const std::optional<std::uint32_t> left_id = certified_parent(c, left);
  const std::optional<std::uint32_t> right_id = certified_parent(c, right);
  if (!left_id && !right_id) return std::nullopt;
  // Two certified parents are refused even if they share one certificate, because the single
  // result can carry only one phase and one ID.
  if (left_id && right_id) throw invalid_argument_error("one closure references multiple folded reflection orbits");
  const std::uint32_t id = left_id ? *left_id : *right_id;

  // Unknown kinds are an error, while known kinds other than 2 just have no reflection here. The
  // test follows the parent checks, which fixes which message wins.
  if (sector.kind > 2) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", sector.kind);
  if (sector.kind != 2) return std::nullopt;
  const std::span<const std::uint32_t> word =
      construction_sequence_get(*c.process, "reflection construction word", sector.word_sequence_id);
  // With two distinct slots every rearrangement is already a rotation, so a shorter word could
  // only reach the fixed-point error below.
  if (word.size() < 3 || components.size() != 1 || components[0].kind() != LCColorComponentKind::Trace ||
      components[0].source_slots().size() != word.size()) {
    return std::nullopt;
  }
  const PendingReflectionCertificate& certificate = c.certificates[id];
  // A twin exists only when the orbit has a second, different member, so a fixed point or two
  // equal identities contradict the certificate's use here.
  if (certificate.fixed_point || certificate.orbit_size != 2 ||
      certificate.orbit_identity == certificate.reciprocal_identity) {
    throw invalid_argument_error("closure reflection certificate does not describe a reciprocal two-cycle");
  }
  const std::vector<std::uint32_t> reflected = reflect_trace_word(word, certificate.source_permutation);
  // A rotation spells the same trace, so the closure would be recorded as its own twin.
  if (is_word_rotation(reflected, word)) throw invalid_argument_error("closure reflection maps a trace to a cyclic fixed point");

  const std::string_view algorithm =
      string_catalog_get(c.strings, "reflection closure-anchor algorithm", sector.closure_proof_algorithm_string_id);
  if (algorithm == kV4ClosureAnchorAlgorithm) {
    // The lookup rotates the reflected word to start at this sector's closure source, the form in
    // which the catalog stores its keys. A reflected word that lacks that slot throws instead of
    // counting as a miss.
    const std::optional<std::uint32_t> target =
        lookup_anchored_v4_sector_word(*c.v4_sector_words, reflected, sector.closure_source_slot);
    // A match outside the lane's sectors is not used; control falls through to the public flows.
    if (target && c.lane_sectors->contains(*target)) {
      if (*target == sector.sector_id) throw invalid_argument_error("closure reflection maps a v4 trace sector onto itself");
      return ClosureReflection{certificate.phase, id, *target};
    }
  }

  // Matches are counted to the end instead of stopping at the first, so that an ambiguous
  // reflection is detected. Flow words may start at any slot, since they are compared as
  // rotations.
  std::size_t matches = 0;
  for (const BuilderPublicFlowRow& flow : select_public_lc_flows(*c.process)) {
    if (flow.construction_sector_id != sector.sector_id) continue;
    const std::span<const std::uint32_t> flow_word =
        construction_sequence_get(*c.process, "reflected public LC flow", flow.word_sequence_id);
    if (is_word_rotation(flow_word, reflected)) ++matches;
  }
  if (matches == 0) return std::nullopt;
  if (matches > 1) throw invalid_argument_error("closure reflection maps to multiple retained public LC flows");
  return ClosureReflection{certificate.phase, id, std::nullopt};
}

}  // namespace trindle
