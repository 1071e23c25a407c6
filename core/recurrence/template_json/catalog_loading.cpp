/*
 * Takes a proven catalog value to the recurrence template input through a series of gates: typed
 * shape, header ABI texts, header digests, row rules, conversion. Proven digests show that the
 * content agrees with itself, not that this code understands its format, so the ABI texts are
 * compared before any rows are converted.
 */
#include "recurrence/template_json/catalog_loading.hpp"

#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "json/json_error.hpp"
#include "recurrence/template_json/catalog_binding_rows.hpp"
#include "recurrence/template_json/catalog_conversion.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"

namespace trindle {
namespace {

constexpr std::string_view kCatalogAbi = "velmorra-recurrence-template-v1";
constexpr std::string_view kCanonicalizationAbi = "velmorra-canonical-json-v1";
constexpr std::string_view kExactScalarAbi = "velmorra-exact-complex-rational-v1";

}  // namespace

RecurrenceTemplateInput load_semantic_template_catalog(VerifiedCatalogValue catalog) {
  SemanticCatalogJson document;
  // Only reading failures are reworded here; any other exception passes through as thrown.
  try {
    document = SemanticCatalogJson::deserialize(catalog.value());
  } catch (const JsonReadError& error) {
    fail(ErrorKind::InvalidArgument, "invalid recurrence-template semantic JSON shape: {}", error.message());
  }
  const CatalogHeaderJson& header = document.header;
  // The whole text must match, version suffix included, so a text ending in "v2" is refused.
  if (header.abi != kCatalogAbi) {
    fail(ErrorKind::InvalidArgument, "unsupported recurrence-template ABI {}", quoted(header.abi));
  }
  if (header.canonicalization_abi != kCanonicalizationAbi) {
    fail(ErrorKind::InvalidArgument, "unsupported recurrence-template canonicalization ABI {}",
         quoted(header.canonicalization_abi));
  }
  if (header.exact_scalar_abi != kExactScalarAbi) {
    fail(ErrorKind::InvalidArgument, "unsupported recurrence-template exact-scalar ABI {}",
         quoted(header.exact_scalar_abi));
  }
  // The decoded bytes are dropped: these calls only check, and the conversion works from
  // `document`.
  parse_lowercase_sha256_digest(header.compiled_model_digest, "compiled-model digest");
  parse_lowercase_sha256_digest(header.prepared_kernel_pack_digest, "prepared-kernel-pack digest");
  parse_lowercase_sha256_digest(header.catalog_digest, "catalog digest");
  // Placed before the conversion so that a breach of these rules is reported ahead of any
  // conversion error.
  check_catalog_binding_rows(document.color_contractions, document.runtime_helicity_contracts);
  return convert_catalog_to_template_input(document);
}

}  // namespace trindle
