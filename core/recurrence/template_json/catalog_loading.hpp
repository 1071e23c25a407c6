// Loading a semantic template catalog whose digests were proven: the typed document, its header's
// ABI texts and digests, the two cross-field rules of its rows, and the conversion into the
// recurrence template input (validated once by the gate on the way; a caller that needs the
// template validates the record again).
#pragma once

#include "recurrence/template/template_input.hpp"
#include "recurrence/template_json/catalog_digests.hpp"

namespace trindle {

// In order, the first failure ending the call, all InvalidArgument: "invalid recurrence-template
// semantic JSON shape: {reader message}"; "unsupported recurrence-template ABI {quoted}",
// "... canonicalization ABI {quoted}", "... exact-scalar ABI {quoted}"; the three header digests
// ("compiled-model digest", "prepared-kernel-pack digest", "catalog digest"); the LC witness port
// fields and the runtime-helicity variants; then the conversion's own errors, unchanged.
RecurrenceTemplateInput load_semantic_template_catalog(VerifiedCatalogValue catalog);

}  // namespace trindle
