// The row decoders of the semantic template catalog for evaluator bindings, symmetry proofs,
// contact-orbit certificates and contact-orbit steps: each JSON row becomes its template record, every
// shared value replaced by its catalog ID and every reference by the position of the row it names.
//
// Each row follows the shared order of catalog_row_decoding.hpp: the pre-pass over the lists looked
// up element by element (an evaluator binding's input layout, output layout, expression digests and
// semantic templates; a symmetry proof's subjects and expression digests; a certificate's
// particles; a step has none), then the row's ID, then the fields in record order. Semantic templates
// and proof subjects are texts of the string catalog, not references. Every error is
// InvalidArgument, the lookups' messages unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/template/template_records.hpp"
#include "recurrence/template_json/canonical_catalog.hpp"
#include "recurrence/template_json/catalog_binding_rows.hpp"
#include "recurrence/template_json/catalog_orbit_rows.hpp"
#include "recurrence/template_json/catalog_row_decoding.hpp"

namespace trindle {

// An evaluator binding's `contract_kind` ("evaluator contract kind"); its `callable_kind` is read
// with `kEvaluatorCallableKinds`.
inline constexpr CatalogEnumEntry kEvaluatorContractKinds[] = {
    {"source", 0}, {"vertex", 1}, {"propagator", 2}, {"closure", 3}, {"model-parameter", 4}};
// A contact-orbit step's `stage` ("contact-orbit stage").
inline constexpr CatalogEnumEntry kContactOrbitStages[] = {{"partial", 0}, {"final", 1}};

// An evaluator binding ("evaluator-binding row"). Reads the string, digest and u32 sequence
// catalogs and the current-state names. Absent `prepared_kernel_id`, `output_state_template_id` and
// `runtime_template` give 4294967295.
TemplateEvaluatorBindingRecord decode_evaluator_binding_row(const CatalogRowDecodingContext& context,
                                                            const EvaluatorBindingJson& row, std::uint64_t position);
std::vector<TemplateEvaluatorBindingRecord> collect_evaluator_binding_rows(const CatalogRowDecodingContext& context,
                                                                           std::span<const EvaluatorBindingJson> rows);

// A symmetry proof ("symmetry-proof row"). Reads the string, digest, factor and u32 sequence
// catalogs.
TemplateSymmetryProofRecord decode_symmetry_proof_row(const CatalogRowDecodingContext& context,
                                                      const SymmetryProofJson& row, std::uint64_t position);
std::vector<TemplateSymmetryProofRecord> collect_symmetry_proof_rows(const CatalogRowDecodingContext& context,
                                                                     std::span<const SymmetryProofJson> rows);

// A contact-orbit certificate ("contact-orbit certificate row"). Reads the string, digest, factor
// and u32 sequence catalogs.
TemplateContactOrbitCertificateRecord decode_contact_orbit_certificate_row(const CatalogRowDecodingContext& context,
                                                                          const ContactOrbitCertificateJson& row,
                                                                          std::uint64_t position);
std::vector<TemplateContactOrbitCertificateRecord> collect_contact_orbit_certificate_rows(
    const CatalogRowDecodingContext& context, std::span<const ContactOrbitCertificateJson> rows);

// A contact-orbit step ("contact-orbit step row"). Reads the string, digest, factor, u32 and i32
// sequence catalogs and the certificate names; the three source legs, negative ones included, are
// looked up as one i32 sequence.
TemplateContactOrbitStepRecord decode_contact_orbit_step_row(const CatalogRowDecodingContext& context,
                                                             const ContactOrbitStepJson& row, std::uint64_t position);
std::vector<TemplateContactOrbitStepRecord> collect_contact_orbit_step_rows(const CatalogRowDecodingContext& context,
                                                                            std::span<const ContactOrbitStepJson> rows);

}  // namespace trindle
