/*
 * Feeds a decoded query, or its colour selector alone, field by field into a tagged
 * SemanticDigestStream and returns the resulting digest. Both digests absorb their colour
 * components through one shared routine, so the component encoding cannot drift between them,
 * while their different tags keep the two hash domains apart.
 */
#include "recurrence/on_the_fly/decoded_query.hpp"

#include "common/schema.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {
namespace decoded_query_rules {

void absorb_components(SemanticDigestStream& stream, std::span<const LCColorComponent> components) {
  // Writing the count first marks where the list ends, so an empty list still contributes a zero
  // count.
  stream.u64(components.size());
  for (const LCColorComponent& component : components) {
    stream.u8(static_cast<std::uint8_t>(component.kind()));
    stream.u32_list(component.source_slots());
  }
}

}  // namespace decoded_query_rules

// The stored structural_selector_digest is hashed as it stands, so it must be filled in before
// this call.
Sha256Digest decoded_query_digest(const DecodedQuery& query) {
  SemanticDigestStream stream(schema::kOnTheFlyDecodedQueryDigestTag);
  stream.digest(query.seed_semantic_digest);
  stream.digest(query.structural_selector_digest);
  stream.u32_list(query.external_permutation);
  stream.u32(query.closure_anchor);
  stream.u64(query.source_states.size());
  for (const SourceStateSelection& state : query.source_states) {
    stream.u32(state.source_slot);
    stream.u32(state.state_index);
    stream.i32(state.public_helicity);
  }
  decoded_query_rules::absorb_components(stream, query.color_components);
  return stream.finish_semantic().bytes();
}

Sha256Digest structural_selector_digest(std::span<const LCColorComponent> components) {
  SemanticDigestStream stream(schema::kOnTheFlyStructuralSelectorDigestTag);
  decoded_query_rules::absorb_components(stream, components);
  return stream.finish_semantic().bytes();
}

}  // namespace trindle
