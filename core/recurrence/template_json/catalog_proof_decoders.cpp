/*
 * Turns typed rows of evaluator bindings, symmetry proofs and contact orbits into flat records
 * whose texts, digests, factors and lists are replaced by IDs from the shared catalog tables. The
 * tables and name maps are only looked up here, so they must be filled before any row is decoded.
 * Each collect function hands its section to a common helper, which calls the row decoder with the
 * row's position. Rows with lists of texts or digests go in two stages: a pre-pass maps the
 * elements to IDs, then each resulting ID list is itself looked up as a sequence. Statement order
 * decides which error a faulty row reports first.
 */
#include "recurrence/template_json/catalog_proof_decoders.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace trindle {

namespace proof_decoders {

// An evaluator binding's lists mapped in the pre-pass, in pre-pass order.
struct BindingLists {
  // Holds IDs from the string table, one per element and in the row's order.
  std::vector<std::uint32_t> input_layout;
  std::vector<std::uint32_t> output_layout;
  // These come from the digest table, unlike the other three lists, so the numbers must not be
  // mixed with string IDs.
  std::vector<std::uint32_t> expression_digests;
  // String IDs of the template names, not record IDs: no name map is consulted for them.
  std::vector<std::uint32_t> semantic_templates;
};

// A symmetry proof's lists mapped in the pre-pass, in pre-pass order.
struct ProofLists {
  // String IDs of the subject names; as with a binding's semantic templates, they are not resolved
  // to records.
  std::vector<std::uint32_t> subjects;
  std::vector<std::uint32_t> expression_digests;
};

// Looks up a whole list as one entry, so order and repeats matter: [3, 5] and [5, 3] are different
// sequences. It serves both ID lists from a pre-pass and lists that were numbers in the row
// already.
std::uint32_t u32_sequence_id(const CatalogRowDecodingContext& context, const std::vector<std::uint32_t>& sequence,
                              std::string_view label) {
  return canonical_catalog_id(context.catalogs.u32_sequences, sequence, label);
}

}  // namespace proof_decoders

// Works through the shared row helper: the first lambda maps the lists, the second receives the
// row's ID with those lists and fills the record. Both capture by reference and use `row` and
// `catalogs` directly, so they must not outlive this call.
TemplateEvaluatorBindingRecord decode_evaluator_binding_row(const CatalogRowDecodingContext& context,
                                                            const EvaluatorBindingJson& row, std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  return decode_catalog_row(
      position, "evaluator-binding row",
      [&] {
        // Braced initialisation keeps the pre-pass order.
        return proof_decoders::BindingLists{map_catalog_string_ids(catalogs.strings, row.input_layout),
                                            map_catalog_string_ids(catalogs.strings, row.output_layout),
                                            map_catalog_digest_ids(catalogs.digests, row.exact_expression_digests),
                                            map_catalog_string_ids(catalogs.strings, row.semantic_template_ids)};
      },
      [&](std::uint32_t id, const proof_decoders::BindingLists& lists) {
        TemplateEvaluatorBindingRecord record;
        record.id = id;
        record.resolver_key_string_id = canonical_string_id(catalogs.strings, row.resolver_key);
        // The kernel number is not looked up in any table; the helper only encodes whether the row
        // has one.
        record.prepared_kernel_id = optional_catalog_number(row.prepared_kernel_id);
        record.contract_kind = parse_catalog_enum(row.contract_kind, kEvaluatorContractKinds, "evaluator contract kind");
        record.callable_signature_digest_id = canonical_digest_id(catalogs.digests, row.callable_signature);
        // This list is not part of the pre-pass: its names are resolved to current-state record
        // IDs and the resulting list is looked up in one step. The two labels tell a bad element
        // from a bad list.
        record.input_state_sequence_id =
            catalog_reference_list_id(catalogs.u32_sequences, context.names.current_states, row.input_state_template_ids,
                                      "evaluator input state", "evaluator input states");
        // A row may leave out its output state. A name that is present goes through the same
        // current-state map as the inputs, so both sides use the same numbering.
        record.output_state_template_id = optional_named_record_id(row.output_state_template_id,
                                                                   context.names.current_states, "evaluator output state");
        // From here the pre-pass lists are turned into single sequence IDs. For example, if two
        // layout texts have string IDs 4 and 9, the pre-pass gives [4, 9], and the record stores
        // only the ID of that sequence.
        record.input_layout_sequence_id = proof_decoders::u32_sequence_id(context, lists.input_layout, "evaluator input layout");
        record.output_layout_sequence_id =
            proof_decoders::u32_sequence_id(context, lists.output_layout, "evaluator output layout");
        record.exact_expression_digest_sequence_id =
            proof_decoders::u32_sequence_id(context, lists.expression_digests, "evaluator expressions");
        record.semantic_template_sequence_id =
            proof_decoders::u32_sequence_id(context, lists.semantic_templates, "evaluator semantic templates");
        record.callable_kind = parse_catalog_enum(row.callable_kind, kEvaluatorCallableKinds, "evaluator callable kind");
        record.runtime_template_string_id = optional_canonical_string_id(catalogs.strings, row.runtime_template);
        record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
        return record;
      });
}

// The position passed on becomes the record's ID, so the order of `rows` fixes the numbering and
// must match the order used by whatever refers to these records.
std::vector<TemplateEvaluatorBindingRecord> collect_evaluator_binding_rows(const CatalogRowDecodingContext& context,
                                                                           std::span<const EvaluatorBindingJson> rows) {
  return decode_catalog_section(rows, [&](const EvaluatorBindingJson& row, std::uint64_t position) {
    return decode_evaluator_binding_row(context, row, position);
  });
}

// Follows the same two stages as the binding decoder, with two lists in the pre-pass. Braced
// initialisation evaluates left to right, so subjects are mapped before expression digests.
TemplateSymmetryProofRecord decode_symmetry_proof_row(const CatalogRowDecodingContext& context,
                                                      const SymmetryProofJson& row, std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  return decode_catalog_row(
      position, "symmetry-proof row",
      [&] {
        return proof_decoders::ProofLists{map_catalog_string_ids(catalogs.strings, row.subject_template_ids),
                                          map_catalog_digest_ids(catalogs.digests, row.expression_digests)};
      },
      [&](std::uint32_t id, const proof_decoders::ProofLists& lists) {
        TemplateSymmetryProofRecord record;
        record.id = id;
        record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
        record.proof_algorithm_string_id = canonical_string_id(catalogs.strings, row.proof_algorithm);
        record.subject_template_sequence_id =
            proof_decoders::u32_sequence_id(context, lists.subjects, "symmetry-proof subjects");
        // The permutation holds plain numbers, so it skips the pre-pass and is looked up as it
        // stands.
        record.input_permutation_sequence_id =
            proof_decoders::u32_sequence_id(context, row.input_permutation, "symmetry-proof input permutation");
        // The phase is replaced by the ID of an exact factor, so no rounding enters the record.
        record.exact_phase_factor_id = canonical_exact_factor_id(catalogs.factors, row.exact_phase);
        record.expression_digest_sequence_id =
            proof_decoders::u32_sequence_id(context, lists.expression_digests, "symmetry-proof expressions");
        // The witness digest and the row's own semantic digest share one table but are separate
        // fields; swapping them would still yield valid-looking IDs.
        record.witness_digest_id = canonical_digest_id(catalogs.digests, row.witness_digest);
        record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
        return record;
      });
}

std::vector<TemplateSymmetryProofRecord> collect_symmetry_proof_rows(const CatalogRowDecodingContext& context,
                                                                     std::span<const SymmetryProofJson> rows) {
  return decode_catalog_section(rows, [&](const SymmetryProofJson& row, std::uint64_t position) {
    return decode_symmetry_proof_row(context, row, position);
  });
}

// Only the particle names need element-wise mapping, so the pre-pass returns a bare vector instead
// of a struct. The names are mapped before the record is filled.
TemplateContactOrbitCertificateRecord decode_contact_orbit_certificate_row(const CatalogRowDecodingContext& context,
                                                                          const ContactOrbitCertificateJson& row,
                                                                          std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  return decode_catalog_row(
      position, "contact-orbit certificate row", [&] { return map_catalog_string_ids(catalogs.strings, row.particles); },
      [&](std::uint32_t id, const std::vector<std::uint32_t>& particles) {
        TemplateContactOrbitCertificateRecord record;
        record.id = id;
        record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
        record.algorithm_string_id = canonical_string_id(catalogs.strings, row.algorithm);
        // The version and the term ID are copied as numbers; neither refers to a catalog table.
        record.algorithm_version = row.algorithm_version;
        record.term_id = row.term_id;
        record.vertex_string_id = canonical_string_id(catalogs.strings, row.vertex);
        // Repeated particles stay repeated: names a, b, a with string IDs 4, 9, 4 are looked up as
        // the sequence [4, 9, 4], which keeps one entry per listed particle.
        record.particle_string_sequence_id =
            proof_decoders::u32_sequence_id(context, particles, "contact-orbit particle sequence");
        record.evaluator_class_string_id = canonical_string_id(catalogs.strings, row.evaluator_class);
        // The classes are numbers already, so the row's list is looked up directly, in the same
        // table that holds the particle sequences.
        record.physical_leg_equivalence_sequence_id = proof_decoders::u32_sequence_id(
            context, row.physical_leg_equivalence_classes, "contact-orbit equivalence sequence");
        record.reconstruction_factor_id = canonical_exact_factor_id(catalogs.factors, row.reconstruction_factor);
        record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
        return record;
      });
}

std::vector<TemplateContactOrbitCertificateRecord> collect_contact_orbit_certificate_rows(
    const CatalogRowDecodingContext& context, std::span<const ContactOrbitCertificateJson> rows) {
  return decode_catalog_section(rows, [&](const ContactOrbitCertificateJson& row, std::uint64_t position) {
    return decode_contact_orbit_certificate_row(context, row, position);
  });
}

// Builds the record in a single pass, without the two-stage helper, so the position is converted
// to an ID before any lookup can fail.
TemplateContactOrbitStepRecord decode_contact_orbit_step_row(const CatalogRowDecodingContext& context,
                                                             const ContactOrbitStepJson& row, std::uint64_t position) {
  const TemplateCatalogTables& catalogs = context.catalogs;
  // A step has no element-wise list: its ID comes first.
  TemplateContactOrbitStepRecord record;
  record.id = catalog_row_id(position, "contact-orbit step row");
  record.template_string_id = canonical_string_id(catalogs.strings, row.template_id);
  // Resolves the name to the certificate's record ID, whereas `template_string_id` above is only
  // the ID of a text. The certificate name map must therefore exist before steps are decoded.
  record.certificate_id =
      named_record_id(context.names.contact_orbit_certificates, row.certificate_template_id, "contact-orbit certificate");
  record.stage = parse_catalog_enum(row.stage, kContactOrbitStages, "contact-orbit stage");
  record.result_leg = row.result_leg;
  // Left and right legs are looked up separately; nothing here checks that the two sides are
  // disjoint or that they agree with `result_leg`.
  record.left_covered_leg_sequence_id =
      proof_decoders::u32_sequence_id(context, row.left_covered_legs, "contact-orbit left legs");
  record.right_covered_leg_sequence_id =
      proof_decoders::u32_sequence_id(context, row.right_covered_legs, "contact-orbit right legs");
  // The i32 table is searched by vector, so the fixed array is copied into one. The signed table
  // is needed because -1 stands for no leg: {2, -1, 0} could not be held in a u32 sequence without
  // changing its value.
  const std::vector<std::int32_t> source_legs(row.source_particle_legs.begin(), row.source_particle_legs.end());
  record.source_particle_leg_sequence_id =
      canonical_catalog_id(catalogs.i32_sequences, source_legs, "contact-orbit source legs");
  record.reconstruction_factor_id = canonical_exact_factor_id(catalogs.factors, row.reconstruction_factor);
  record.semantic_digest_id = canonical_digest_id(catalogs.digests, row.semantic_digest);
  return record;
}

// Decodes steps in the given order, each on its own; how the steps of one certificate fit together
// is not examined here.
std::vector<TemplateContactOrbitStepRecord> collect_contact_orbit_step_rows(const CatalogRowDecodingContext& context,
                                                                            std::span<const ContactOrbitStepJson> rows) {
  return decode_catalog_section(rows, [&](const ContactOrbitStepJson& row, std::uint64_t position) {
    return decode_contact_orbit_step_row(context, row, position);
  });
}

}  // namespace trindle
