/*
 * Computes the content digest by feeding one running SHA-256 with the head and then the tables.
 * The head has its own function, which needs just the ABI text and the envelope.
 */
#include "recurrence/builder_bridge/template_input_digest.hpp"

#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle::builder_bridge {

TemplateInputEnvelope template_input_envelope(const RecurrenceTemplateInputTables& input) noexcept {
  return TemplateInputEnvelope{.catalog_digest = input.catalog_digest,
                               .compiled_model_digest = input.compiled_model_digest,
                               .prepared_kernel_pack_digest = input.prepared_kernel_pack_digest};
}

// The ABI text varies in length, so its prefix marks where it ends; the digests have a fixed size
// and need none.
void sha256_update_template_input_head(Sha256& hash, std::string_view abi, const TemplateInputEnvelope& envelope) {
  sha256_update_len_prefixed(hash, abi);
  hash.update(std::span<const std::uint8_t>(envelope.catalog_digest));
  hash.update(std::span<const std::uint8_t>(envelope.compiled_model_digest));
  hash.update(std::span<const std::uint8_t>(envelope.prepared_kernel_pack_digest));
}

std::string recurrence_template_input_digest(const RecurrenceTemplateInputTables& input) {
  Sha256 hash;
  // The head must go in first, since the same bytes hashed in another order give another digest.
  sha256_update_template_input_head(hash, input.abi, template_input_envelope(input));
  sha256_update_table_set(hash, input.tables.tables());
  return digest_hex_string(hash.finish());
}

}  // namespace trindle::builder_bridge
