/*
 * Resolves a helicity ordinal and a colour ordinal against the selector domain and builds one
 * `DecodedQuery` over the seed's source slots. The domain's gather permutation must equal the
 * seed's, and its inverse lets the colour decoder turn public slots into source slots. The digest
 * comes last, over the filled query. Failures are thrown, so no partly filled query is returned.
 */
#include "recurrence/on_the_fly/public_selection_query.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/color_selector_decoding.hpp"
#include "recurrence/on_the_fly/helicity_codec.hpp"
#include "recurrence/on_the_fly/lc_color_codec.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"

namespace trindle {
namespace public_selection_query_rules {

constexpr std::uint32_t kUnassignedSourceSlot = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void refuse_query(ErrorKind kind, std::string_view text) { fail(kind, "on-the-fly recurrence: {}", text); }

// Entry p: the source slot whose public slot is p.
std::vector<std::uint32_t> public_to_source_slots(std::span<const std::uint32_t> permutation) {
  const std::size_t n = permutation.size();
  // The marker means that no source slot has claimed this public slot yet, which is also how
  // repeats are found below. For the permutation {2, 0, 1} the loop stores 0 at 2, 1 at 0 and 2 at
  // 1, giving {1, 2, 0}.
  std::vector<std::uint32_t> inverse(n, kUnassignedSourceSlot);
  for (std::size_t s = 0; s < n; ++s) {
    const std::uint32_t p = permutation[s];
    // Must come before `inverse[p]` is read, because p is the index into a table of n entries.
    if (p >= n) refuse_query(ErrorKind::InvalidArgument, "external permutation public slot is out of bounds");
    if (inverse[p] != kUnassignedSourceSlot) {
      refuse_query(ErrorKind::InvalidArgument, "external permutation repeats a public slot");
    }
    inverse[p] = on_the_fly_u32(s, "construction source slot");
  }
  for (const std::uint32_t s : inverse) {
    if (s == kUnassignedSourceSlot) refuse_query(ErrorKind::InvalidArgument, "external permutation omits a public slot");
  }
  return inverse;
}

}  // namespace public_selection_query_rules

DecodedQuery decode_public_selection_query(const OnTheFlySelectorDomain& domain, const OnTheFlyProcessSeed& seed,
                                           std::uint64_t helicity_ordinal, std::uint64_t color_ordinal) {
  namespace rules = public_selection_query_rules;
  const std::vector<std::int32_t> helicities =
      public_helicity_from_ordinal(domain.slot_helicities(), domain.public_helicity_count, helicity_ordinal);
  // Ordinals start at 0, so one equal to the count is already refused. The test precedes the
  // unfolding, which therefore sees only ordinals inside the public axis.
  if (color_ordinal >= domain.lc_color_count) throw err_on_the_fly_selector("public LC color ordinal is out of bounds");
  LcColorSelector selector =
      lc_color_word_from_ordinal(domain.lc_color_axis(), unfolded_lc_color_ordinal(domain, color_ordinal)).selector;

  // A copy, because it is moved into the query below while the domain stays untouched.
  std::vector<std::uint32_t> permutation = domain.gather_permutation;
  if (permutation != seed.external_permutation) {
    rules::refuse_query(ErrorKind::Integrity, "query external permutation differs from its compact seed");
  }
  const std::size_t n = seed.source_anchors.size();
  validate_permutation(permutation, n, "query external permutation");
  if (helicities.size() != n) {
    rules::refuse_query(ErrorKind::InvalidArgument,
                        "public-helicity selector does not cover every external slot exactly once");
  }
  const std::vector<std::uint32_t> public_to_source = rules::public_to_source_slots(permutation);

  DecodedQuery query;
  query.source_states = collect_source_helicity_states(seed, helicities);
  DecodedColorSelector color = decode_public_color_selector(seed, public_to_source, std::move(selector));
  query.seed_semantic_digest = seed.semantic_digest;
  query.structural_selector_digest = color.selector_digest;
  query.external_permutation = std::move(permutation);
  query.closure_anchor = color.closure_anchor;
  query.color_components = std::move(color.color_components);
  // Has to follow the assignments above: the digest is computed from the query, so a digested
  // field changed later would leave it stale.
  query.semantic_digest = decoded_query_digest(query);
  return query;
}

}  // namespace trindle
