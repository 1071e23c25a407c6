// Colour and coupling structure of the template decoded into typed, checked values: the LC
// colour-transition witnesses of a colour contraction, the LC colour seed of a source and the
// coupling orders of a coupling-order set.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/color/lc_witness.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/template/template_records.hpp"

namespace trindle {

// A decoded witness: the checked witness and the row it was decoded from.
struct LCColorTransitionWitness {
  TemplateLcColorTransitionWitnessRecord row;
  LCColorWitness witness;
};

// The witness rows of colour contraction `id`: "color-contraction template is absent", then the
// range messages under "LC witnesses".
std::span<const TemplateLcColorTransitionWitnessRecord> color_contraction_witness_rows(const RecurrenceTemplateView& view,
                                                                                      std::uint32_t id);

LCColorTransitionWitness decode_lc_color_witness(const TemplateCatalogView& catalogs,
                                                 const TemplateLcColorTransitionWitnessRecord& row);

// The seed columns of a source row.
LcColorSourceSeed decode_lc_color_source_records(std::span<const Sha256Digest> digests, const TemplateSourceRecord& row);

// One order per coupling-order name of the catalogs (0 where the set has no term for it).
std::vector<std::uint32_t> decode_coupling_order_set(const TemplateCatalogView& catalogs, std::uint32_t set_id);

}  // namespace trindle
