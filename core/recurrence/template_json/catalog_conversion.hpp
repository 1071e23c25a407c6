// A semantic template catalog turned into the recurrence template input the artifact writer would
// hand over as tables: the record-name maps, the shared catalogs written into their tables, the
// header row, every row section through its decoder, the colour-contraction and runtime-helicity
// sections with their sub-tables, and the envelope; the result is validated once by the template
// gate and returned (a caller that needs the template validates it again).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/sha256.hpp"
#include "recurrence/template/template_input.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"

namespace trindle {

// `value` as u32; InvalidArgument "{label} exceeds u32" above 4294967295.
std::uint32_t catalog_u32(std::uint64_t value, std::string_view label);

// One header digest text under the digest-text rule, its label in the messages.
Sha256Digest parse_envelope_digest(std::string_view text, std::string_view label);

// The whole conversion; the first error of any step or called operation, unchanged. InvalidArgument
// of its own: "{} exceeds u32", "duplicate {map label} identity {quoted key}", "unsupported LC
// witness input permutation [a, b]".
RecurrenceTemplateInput convert_catalog_to_template_input(const SemanticCatalogJson& catalog);

}  // namespace trindle
