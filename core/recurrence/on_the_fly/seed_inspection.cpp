/*
 * Copies the identifying parts of a seed into a plain record, and turns a raw payload into that
 * record's JSON text. Inspection decodes first, builds the record next and serializes last, so a
 * payload that fails to decode never reaches the JSON step. The record owns its texts and lists,
 * which lets it outlive the temporary seed it is built from.
 */
#include "recurrence/on_the_fly/seed_inspection.hpp"

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"

namespace trindle {

OnTheFlyProcessSeedIdentityV1 process_seed_identity(const OnTheFlyProcessSeed& seed) {
  OnTheFlyProcessSeedIdentityV1 identity;
  identity.abi = kOnTheFlyProcessSeedIdentityAbi;
  identity.process_digest = digest_to_text(seed.process_digest);
  identity.compiled_model_digest = digest_to_text(seed.compiled_model_digest);
  identity.recurrence_template_catalog_digest = digest_to_text(seed.recurrence_template_catalog_digest);
  identity.prepared_kernel_pack_digest = digest_to_text(seed.prepared_kernel_pack_digest);
  identity.recurrence_direct_template_catalog_digest = digest_to_text(seed.recurrence_direct_template_catalog_digest);
  identity.semantic_digest = digest_to_text(seed.semantic_digest);
  identity.external_permutation = seed.external_permutation;
  identity.external_sources.reserve(seed.source_anchors.size());
  for (const SourceAnchor& anchor : seed.source_anchors) {
    OnTheFlyProcessSeedSourceIdentityV1& source = identity.external_sources.emplace_back();
    source.source_slot = anchor.source_slot;
    source.public_label = anchor.public_label;
    source.is_initial = anchor.is_initial;
    source.states.reserve(anchor.states.size());
    for (const SourceState& state : anchor.states) {
      // The optional is copied as it is, so a state without a mass slot stays distinct from one
      // that uses slot 0.
      source.states.push_back({state.state_index, state.public_helicity, state.prepared_mass_parameter_slot});
    }
  }
  return identity;
}

std::string inspect_on_the_fly_process_seed(std::span<const std::uint8_t> payload) {
  const OnTheFlyProcessSeedIdentityV1 identity = process_seed_identity(decode_on_the_fly_process_seed(payload));
  // Decoding stands outside the try so that its errors keep their own kind and text; only a
  // TrindleError from serialization is rewrapped.
  try {
    return on_the_fly_process_seed_identity_json_text(identity);
  } catch (const TrindleError& error) {
    fail(ErrorKind::Serialization, "could not serialize on-the-fly process-seed identity: {}", error.message());
  }
}

}  // namespace trindle
