// The semantic catalog document of a template input, for tests that load templates from their
// catalog text: the input's sections as catalog rows in the input's order (which is identity order),
// every ID written as its value (a text, a digest, an exact factor, a sequence) or as the identity of
// the row it names, the colour-contraction witnesses and Nc terms and the runtime-helicity variants
// with their embeddings and projections nested in the rows that own them.
//
// The input must be one the catalog can spell: witness ordinals, embedding full components and
// projection source components equal to their positions in their ranges, input permutation codes 0
// or 1, and every ID in range; anything else fails with InvalidArgument. Catalog entries that no row
// names (and the strings the catalog adds on its own) are not carried: the document has no place for
// them.
#pragma once

#include <string>

#include "recurrence/template/template_input.hpp"

namespace trindle::test {

// Which digests the document carries.
enum class CatalogDigests {
  // Each row's `semantic_digest` computed over the row and the header's `catalog_digest` over the
  // document, so that the text passes `verify_semantic_catalog_digests`. A transition's contact-orbit
  // step digests follow the computed digests of the steps they name.
  Computed,
  // The input's own semantic digests and catalog digest, written unchanged: the document fails the
  // digest verification unless they were computed this way, but its rows convert back to the input's
  // digest IDs.
  Kept,
};

// The catalog text (compact JSON, members in ascending key order).
std::string semantic_catalog_text_of(const RecurrenceTemplateInput& input,
                                     CatalogDigests digests = CatalogDigests::Computed);

}  // namespace trindle::test
