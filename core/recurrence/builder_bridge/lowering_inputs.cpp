/*
 * Defines the fixed lists that the builder, fermion-pairing and template tables are checked
 * against at intake. For the first two sets, a table name is tied to a span over one of the column
 * arrays in the inventory namespace, which gives the column names, element types and tail extents.
 * Template tables list only a name and a column count, so template_dtype_code derives a column's
 * element type from its dtype text instead. The spans copy nothing and rely on the arrays having
 * static storage. Several tables share one column array, so an edit to such an array changes each
 * of them.
 */
#include "recurrence/builder_bridge/lowering_inputs.hpp"

namespace trindle::builder_bridge {
namespace inventory {

// Short names for the four element types, which keep the schemas below readable;
// template_dtype_code also walks through these four.
constexpr ColumnElementType U8 = ColumnElementType::u8;
constexpr ColumnElementType U32 = ColumnElementType::u32;
constexpr ColumnElementType U64 = ColumnElementType::u64;
constexpr ColumnElementType I32 = ColumnElementType::i32;
// Tail extent of a digest column: each row holds 32 U8 elements, so a column of three rows has 96
// elements and not three.
constexpr std::size_t kDigestRow = 32;

// The builder tables.
constexpr ColumnSchema kBitsetRanges[] = {{"id", U32}, {"start", U64}, {"count", U64}, {"bit_count", U64}};
// A flat list with no id column, so its rows can be named only by position, as the U64 start and
// count in kBitsetRanges do.
constexpr ColumnSchema kBitsetWords[] = {{"value", U64}};
constexpr ColumnSchema kCouplingLimits[] = {{"name_string_id", U32}, {"minimum", U32}, {"maximum", U32}};
// The one builder table with a tail dimension. The other builder tables refer to a digest by a U32
// id and do not carry the 32 bytes themselves.
constexpr ColumnSchema kDigestCatalog[] = {{"id", U32}, {"value", U8, kDigestRow}};
// The four parts of a complex fraction are string ids, not numbers, so the U32 width limits how
// many strings can be named and not how large a numerator or denominator may be.
constexpr ColumnSchema kExactFactors[] = {{"id", U32},
                                          {"real_numerator_string_id", U32},
                                          {"real_denominator_string_id", U32},
                                          {"imag_numerator_string_id", U32},
                                          {"imag_denominator_string_id", U32}};
// The two PDG columns are I32 because PDG codes are signed, with negative codes for antiparticles.
// The flags is_initial and is_fermionic are U8, as there is no boolean element type.
constexpr ColumnSchema kExternalLegs[] = {
    {"source_slot", U32},        {"public_label", U32},       {"physical_pdg", I32},
    {"outgoing_pdg", I32},       {"is_initial", U8},          {"is_fermionic", U8},
    {"source_state_start", U64}, {"source_state_count", U64}, {"momentum_mask_id", U32},
    {"support_mask_id", U32}};
// Layout and the two mode columns are U8 codes, while the ids and counts are U32. The counts are
// therefore narrower than the U64 start and count columns used for slices in other tables.
constexpr ColumnSchema kHeader[] = {
    {"schema_version", U32},         {"abi_string_id", U32},          {"process_id_string_id", U32},
    {"layout", U8},                  {"selected_flow_mode", U8},      {"selected_source_mode", U8},
    {"external_leg_count", U32},     {"physical_sector_count", U32},  {"public_flow_count", U32},
    {"replay_partition_count", U32}, {"coupling_limit_count", U32},   {"parameter_projection_count", U32},
    {"process_support_mask_id", U32}};
constexpr ColumnSchema kHeaderDigests[] = {{"role_string_id", U32}, {"digest_id", U32}};
constexpr ColumnSchema kLcOpenStrings[] = {{"sector_id", U32},
                                           {"ordinal", U32},
                                           {"fundamental_source_slot", U32},
                                           {"antifundamental_source_slot", U32},
                                           {"adjoint_sequence_id", U32},
                                           {"singlet_sequence_id", U32}};
// Three references and no value: the factor, the convention text and the digest are each given by
// a U32 id.
constexpr ColumnSchema kNormalization[] = {{"factor_id", U32}, {"convention_string_id", U32}, {"semantic_digest_id", U32}};
constexpr ColumnSchema kParameterProjection[] = {{"runtime_slot", U32},
                                                 {"runtime_name_string_id", U32},
                                                 {"parameter_template_id", U32},
                                                 {"prepared_parameter_id", U32},
                                                 {"component", U32}};
// Ids are U32, but the slice of open strings is given by a U64 start and count. The closure proof
// is likewise held as two ids, one for the algorithm's name and one for its digest.
constexpr ColumnSchema kPhysicalLcSectors[] = {
    {"sector_id", U32},          {"public_id_string_id", U32}, {"kind", U8},
    {"closure_source_slot", U32}, {"closure_proof_algorithm_string_id", U32}, {"closure_proof_digest_id", U32},
    {"open_string_start", U64},  {"open_string_count", U64},   {"trace_sequence_id", U32},
    {"singlet_sequence_id", U32}, {"word_sequence_id", U32},   {"support_mask_id", U32}};
constexpr ColumnSchema kPublicLcFlows[] = {{"flow_id", U32},
                                           {"public_id_string_id", U32},
                                           {"construction_sector_id", U32},
                                           {"word_sequence_id", U32},
                                           {"source_slot_permutation_sequence_id", U32},
                                           {"reduction_weight_factor_id", U32}};
// The targets of a partition are given as a slice by target_start and target_count, while the rows
// of kReplayTargets also carry a partition_id. The link between the two tables is thus recorded
// from both sides, and an edit to one schema should keep the other in view.
constexpr ColumnSchema kReplayPartitions[] = {{"partition_id", U32},
                                              {"representative_sector_id", U32},
                                              {"materialized_sector_id", U32},
                                              {"target_start", U64},
                                              {"target_count", U64},
                                              {"proof_algorithm_string_id", U32},
                                              {"proof_digest_id", U32}};
constexpr ColumnSchema kReplayTargets[] = {{"partition_id", U32},
                                           {"sector_id", U32},
                                           {"external_permutation_sequence_id", U32},
                                           {"source_slot_permutation_sequence_id", U32},
                                           {"amplitude_phase_factor_id", U32},
                                           {"fermion_sign", I32}};
constexpr ColumnSchema kSelectedPublicFlowCoverage[] = {{"flow_id", U32}};
constexpr ColumnSchema kSelectedSourceCoverage[] = {{"source_slot", U32}, {"source_state_index", U32}};
constexpr ColumnSchema kSemanticTemplateReferences[] = {
    {"kind_string_id", U32}, {"template_id", U32}, {"semantic_digest_id", U32}, {"prepared_kernel_id", U32}};
// Helicity, chirality, spin state and momentum sign are I32 because they can be negative; reading
// them as U32 would turn -1 into 4294967295.
constexpr ColumnSchema kSourceStates[] = {
    {"source_slot", U32},          {"state_index", U32},        {"public_helicity", I32},
    {"chirality", I32},            {"spin_state", I32},         {"current_state_template_id", U32},
    {"source_template_id", U32},   {"momentum_sign", I32},      {"crossing_phase_factor_id", U32}};
constexpr ColumnSchema kStringBytes[] = {{"value", U8}};
// Has no id column, so a range is identified by its row position alone. Both string_ranges and
// u32_sequence_ranges of the builder set use this array, and a column added for one appears in the
// other.
constexpr ColumnSchema kStartCount[] = {{"start", U64}, {"count", U64}};
constexpr ColumnSchema kU32SequenceValues[] = {{"value", U32}};

// The fermion-pairing tables.
constexpr ColumnSchema kPairingHeader[] = {
    {"schema_version", U32},
    {"abi_string_id", U32},
    {"process_key_string_id", U32},
    {"proof_algorithm_string_id", U32},
    {"source_count", U32},
    {"endpoint_count", U32},
    {"pairing_class_count", U32},
    {"rule_count", U32},
    {"endpoint_state_template_count", U64},
    {"endpoint_anti_state_template_count", U64},
    {"endpoint_basis_count", U64},
    {"endpoint_color_representation_count", U64},
    {"class_fundamental_slot_count", U64},
    {"class_antifundamental_slot_count", U64},
    {"class_reference_pairing_count", U64},
    {"rule_class_pairing_index_count", U64},
    {"rule_endpoint_pairing_count", U64},
    {"rule_source_permutation_count", U64},
    {"rule_lineage_count", U64},
    {"exact_integer_count", U32},
    {"exact_integer_limb_count", U64},
    {"string_count", U32},
    {"string_byte_count", U64},
    {"no_fermion_line", U32},
    {"topology_digest", U8, kDigestRow},
    {"semantic_digest", U8, kDigestRow}};
// Four lists of varying length hang off each endpoint, each as a U64 start and count into a table
// of its own: state templates, anti-state templates, basis ids and colour representations. The
// digest is stored in the row itself, since the pairing set has no digest catalog to point into.
constexpr ColumnSchema kPairingEndpoints[] = {
    {"endpoint_id", U32},
    {"source_slot", U32},
    {"public_label", U32},
    {"species_class_id", U32},
    {"species_string_id", U32},
    {"particle_orientation", U8},
    {"color_orientation", U8},
    {"state_template_start", U64},
    {"state_template_count", U64},
    {"anti_state_template_start", U64},
    {"anti_state_template_count", U64},
    {"basis_start", U64},
    {"basis_count", U64},
    {"color_representation_start", U64},
    {"color_representation_count", U64},
    {"contract_digest", U8, kDigestRow}};
// Shared by the three endpoint tables that list string ids: state templates, anti-state templates
// and basis ids.
constexpr ColumnSchema kPairingStringIds[] = {{"string_id", U32}};
constexpr ColumnSchema kPairingColorRepresentations[] = {{"value", I32}};
// Three start and count pairs describe slices, whereas pairing_count has no start beside it and is
// a bare number. It is U64, the same width as pairing_index in kPairingRuleClassPairingIndices.
constexpr ColumnSchema kPairingClasses[] = {{"class_id", U32},
                                            {"species_class_id", U32},
                                            {"species_string_id", U32},
                                            {"fundamental_slot_start", U64},
                                            {"fundamental_slot_count", U64},
                                            {"antifundamental_slot_start", U64},
                                            {"antifundamental_slot_count", U64},
                                            {"reference_pairing_start", U64},
                                            {"reference_pairing_count", U64},
                                            {"pairing_count", U64},
                                            {"proof_digest", U8, kDigestRow}};
// Shared by the fundamental and antifundamental slot lists of the classes and by the source
// permutations of the rules, so the three tables must keep the same single column.
constexpr ColumnSchema kPairingSourceSlots[] = {{"source_slot", U32}};
// Keeps the fundamental slot first and the antifundamental second, for the reference pairings of
// the classes and the endpoint pairings of the rules alike.
constexpr ColumnSchema kPairingSlotPairs[] = {{"fundamental_source_slot", U32}, {"antifundamental_source_slot", U32}};
// Four start and count pairs lead to the lists of a rule. The complex factor is held as four
// integer ids, unlike kExactFactors, which uses string ids, so the two kinds of id must not be
// mixed up.
constexpr ColumnSchema kPairingRules[] = {{"rule_id", U32},
                                          {"class_pairing_index_start", U64},
                                          {"class_pairing_index_count", U64},
                                          {"endpoint_pairing_start", U64},
                                          {"endpoint_pairing_count", U64},
                                          {"source_permutation_start", U64},
                                          {"source_permutation_count", U64},
                                          {"lineage_start", U64},
                                          {"lineage_count", U64},
                                          {"fermion_parity", I32},
                                          {"real_numerator_integer_id", U32},
                                          {"real_denominator_integer_id", U32},
                                          {"imag_numerator_integer_id", U32},
                                          {"imag_denominator_integer_id", U32},
                                          {"multiplicity", U64},
                                          {"proof_algorithm_string_id", U32},
                                          {"proof_digest", U8, kDigestRow}};
constexpr ColumnSchema kPairingRuleClassPairingIndices[] = {{"class_id", U32}, {"pairing_index", U64}};
constexpr ColumnSchema kPairingLineages[] = {{"line_id", U32}};
// An integer is a separate sign and a slice of U64 limbs, which leaves its size unbounded by any
// column type: 2^64 does not fit one limb and needs at least two. The limb order is not expressed
// by the schema.
constexpr ColumnSchema kPairingExactIntegers[] = {
    {"integer_id", U32}, {"sign", I32}, {"limb_start", U64}, {"limb_count", U64}};
constexpr ColumnSchema kPairingExactIntegerLimbs[] = {{"value", U64}};
// Unlike the builder set's string_ranges, this one starts with an explicit string_id, so the two
// tables have the same name but three columns against two.
constexpr ColumnSchema kPairingStringRanges[] = {{"string_id", U32}, {"start", U64}, {"count", U64}};

}  // namespace inventory

// Entries stay in byte order of their names, where a prefix comes first: header stands before
// header_digests. Too many entries for the array size do not compile, but too few do, and leave
// trailing tables with an empty name and no columns. Adding or removing a table therefore means
// changing the size here and in the header as well.
const std::array<TableSchema, 23> BUILDER_TABLE_INVENTORY = {{
    {"bitset_ranges", inventory::kBitsetRanges},
    {"bitset_words", inventory::kBitsetWords},
    {"coupling_limits", inventory::kCouplingLimits},
    {"digest_catalog", inventory::kDigestCatalog},
    {"exact_factors", inventory::kExactFactors},
    {"external_legs", inventory::kExternalLegs},
    {"header", inventory::kHeader},
    {"header_digests", inventory::kHeaderDigests},
    {"lc_open_strings", inventory::kLcOpenStrings},
    {"normalization", inventory::kNormalization},
    {"parameter_projection", inventory::kParameterProjection},
    {"physical_lc_sectors", inventory::kPhysicalLcSectors},
    {"public_lc_flows", inventory::kPublicLcFlows},
    {"replay_partitions", inventory::kReplayPartitions},
    {"replay_targets", inventory::kReplayTargets},
    {"selected_public_flow_coverage", inventory::kSelectedPublicFlowCoverage},
    {"selected_source_coverage", inventory::kSelectedSourceCoverage},
    {"semantic_template_references", inventory::kSemanticTemplateReferences},
    {"source_states", inventory::kSourceStates},
    {"string_bytes", inventory::kStringBytes},
    {"string_ranges", inventory::kStartCount},
    {"u32_sequence_ranges", inventory::kStartCount},
    {"u32_sequence_values", inventory::kU32SequenceValues},
}};

// The order is not sorted, so a binary search by name would miss entries. The names header,
// string_ranges and string_bytes also occur in the builder inventory, and the first two have other
// columns there, which is why the sets cannot share one name index.
const std::array<TableSchema, 19> FERMION_PAIRING_TABLE_INVENTORY = {{
    {"header", inventory::kPairingHeader},
    {"endpoints", inventory::kPairingEndpoints},
    {"endpoint_state_template_ids", inventory::kPairingStringIds},
    {"endpoint_anti_state_template_ids", inventory::kPairingStringIds},
    {"endpoint_basis_ids", inventory::kPairingStringIds},
    {"endpoint_color_representations", inventory::kPairingColorRepresentations},
    {"pairing_classes", inventory::kPairingClasses},
    {"class_fundamental_slots", inventory::kPairingSourceSlots},
    {"class_antifundamental_slots", inventory::kPairingSourceSlots},
    {"class_reference_pairings", inventory::kPairingSlotPairs},
    {"rules", inventory::kPairingRules},
    {"rule_class_pairing_indices", inventory::kPairingRuleClassPairingIndices},
    {"rule_endpoint_pairings", inventory::kPairingSlotPairs},
    {"rule_source_slot_permutations", inventory::kPairingSourceSlots},
    {"rule_lineages", inventory::kPairingLineages},
    {"exact_integers", inventory::kPairingExactIntegers},
    {"exact_integer_limbs", inventory::kPairingExactIntegerLimbs},
    {"string_ranges", inventory::kPairingStringRanges},
    {"string_bytes", inventory::kStringBytes},
}};

// Kept in byte order like the builder list. An equal name does not mean an equal shape:
// u32_sequence_ranges has 3 columns here and 2 in the builder set, while string_ranges has 2 in
// both.
const std::array<TemplateTableCount, 33> TEMPLATE_TABLE_INVENTORY = {{
    {"catalog_header", 20},
    {"closures", 20},
    {"color_contractions", 14},
    {"color_nc_terms", 3},
    {"contact_orbit_certificates", 11},
    {"contact_orbit_steps", 10},
    {"coupling_order_ranges", 3},
    {"coupling_order_terms", 3},
    {"current_states", 17},
    {"digest_catalog", 2},
    {"evaluator_bindings", 14},
    {"exact_factors", 5},
    {"flavour_flow_ranges", 3},
    {"flavour_flow_values", 1},
    {"i32_sequence_ranges", 3},
    {"i32_sequence_values", 1},
    {"lc_color_transition_witnesses", 15},
    {"parameters", 11},
    {"propagators", 12},
    {"quantum_flows", 16},
    {"quantum_number_flow_ranges", 3},
    {"quantum_number_flow_terms", 3},
    {"runtime_helicity_contracts", 8},
    {"runtime_helicity_embeddings", 4},
    {"runtime_helicity_projections", 3},
    {"runtime_helicity_variants", 9},
    {"sources", 20},
    {"string_bytes", 1},
    {"string_ranges", 2},
    {"symmetry_proofs", 9},
    {"transitions", 20},
    {"u32_sequence_ranges", 3},
    {"u32_sequence_values", 1},
}};

// Builds the error and returns it without raising it, so the caller decides how it is delivered.
TrindleError err_fermion_pairing_digest_offset_exceeds_usize() {
  return TrindleError::invalid_argument("fermion-pairing digest offset exceeds usize");
}

std::optional<ColumnElementType> template_dtype_code(std::string_view dtype) noexcept {
  // Compares against column_dtype_text, so the texts are spelled in one place only. "<u4" misses
  // on U8 and matches on U32, while the big-endian ">u4" matches none and gives nullopt. A new
  // element type must be added to this list to be recognised.
  for (const ColumnElementType type : {inventory::U8, inventory::U32, inventory::U64, inventory::I32}) {
    if (dtype == column_dtype_text(type)) return type;
  }
  return std::nullopt;
}

}  // namespace trindle::builder_bridge
