/*
 * Turns the named column tables of the builder input into the row structs and flat vectors of a
 * RecurrenceProcessInput. For an ordinary table, a bind function fetches the columns by name and
 * type and returns a lambda that assembles row r; read_builder_table_rows takes the table name and
 * that function and yields the rows. The digest catalog has its own loop because each digest spans
 * 32 bytes of a flat column, and single-column data is copied whole. Cells are carried over as
 * stored, and IDs are not resolved. The order of reads decides which error surfaces first when
 * several tables are bad.
 */
#include "recurrence/builder_bridge/process_input_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/fermion_pairing_decoder.hpp"

namespace trindle::builder_bridge {
namespace process_input_reader {

// Copies the viewed elements into a vector of their own, so the result does not depend on the
// lifetime of the table set. An empty column gives an empty vector.
template <typename T>
std::vector<T> whole_column(std::span<const T> values) {
  return {values.begin(), values.end()};
}

// Row r of the digest catalog's flat `value` column: bytes 32 r to 32 r + 31.
Sha256Digest digest_catalog_cell(std::span<const std::uint8_t> bytes, std::uint64_t row) {
  std::uint64_t offset = 0;
  // Without the checked product, row 2^59 would wrap to offset 0 and return the first digest. The
  // second test matters where size_t is narrower than 64 bits.
  if (!checked_mul(row, 32, offset) || offset > std::numeric_limits<std::size_t>::max()) {
    fail(ErrorKind::InvalidArgument, "process digest catalog offset exceeds usize");
  }
  std::uint64_t end = 0;
  // `end` is one past the last byte, so equality with the column size is allowed. Row 2 covers
  // bytes 64 to 95: a column of 96 bytes passes, one of 95 fails.
  if (!checked_add(offset, 32, end) || end > bytes.size()) {
    fail(ErrorKind::InvalidArgument, "process digest catalog row is truncated");
  }
  Sha256Digest digest;
  // Both bounds are proven above, so the copy stays inside the column. The cast is there because
  // span iterators advance by a signed distance.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), digest.size(), digest.begin());
  return digest;
}

// Each row's digest from `bytes`, then its `id`.
std::vector<BuilderDigestRow> read_digest_catalog(const RecurrenceBuilderInput& input,
                                                  std::span<const std::uint8_t> bytes) {
  const BuilderTable& table = builder_table(input.tables, "digest_catalog");
  std::vector<BuilderDigestRow> rows;
  // The reservation is capped by the digests the bytes can really hold, so a huge row count cannot
  // force a huge allocation. With 64 bytes and a million rows it reserves 2, and the loop then
  // fails at row 2.
  rows.reserve(std::min<std::uint64_t>(table.row_count(), bytes.size() / 32));
  std::span<const std::uint32_t> ids;
  for (std::uint64_t r = 0; r < table.row_count(); ++r) {
    BuilderDigestRow row;
    row.value = digest_catalog_cell(bytes, r);
    // The ID column is fetched after the first digest has been read, so a truncated value column
    // is reported before a bad ID column. A table without rows never asks for its IDs.
    if (r == 0) ids = row_cells<std::uint32_t>(table, "id");
    row.id = ids[r];
    rows.push_back(row);
  }
  return rows;
}

// The pattern for the binders below: columns are looked up once, when the binder is called, and
// the lambda then does nothing but index. It captures views, not elements, so the table must
// outlive it. Columns are requested in the order written, which settles which bad column is
// reported first.
auto bind_bitset_ranges(const BuilderTable& t) {
  const auto id = row_cells<std::uint32_t>(t, "id");
  const auto start = row_cells<std::uint64_t>(t, "start");
  const auto count = row_cells<std::uint64_t>(t, "count");
  const auto bit_count = row_cells<std::uint64_t>(t, "bit_count");
  // The braces fill the struct by position, so the cells must follow its member order. `start`,
  // `count` and `bit_count` have the same type, and swapping two of them would still compile.
  return [=](std::uint64_t r) { return BuilderBitsetRangeRow{id[r], start[r], count[r], bit_count[r]}; };
}

// `minimum` and `maximum` are copied as a pair without being compared, so an inverted pair passes
// through here unchanged.
auto bind_coupling_limits(const BuilderTable& t) {
  const auto name_string_id = row_cells<std::uint32_t>(t, "name_string_id");
  const auto minimum = row_cells<std::uint32_t>(t, "minimum");
  const auto maximum = row_cells<std::uint32_t>(t, "maximum");
  return [=](std::uint64_t r) { return BuilderCouplingLimitRow{name_string_id[r], minimum[r], maximum[r]}; };
}

// The four parts are string IDs, not numbers. Nothing is parsed here, so a malformed or zero
// denominator text cannot be noticed at this step.
auto bind_exact_factors(const BuilderTable& t) {
  const auto id = row_cells<std::uint32_t>(t, "id");
  const auto real_numerator = row_cells<std::uint32_t>(t, "real_numerator_string_id");
  const auto real_denominator = row_cells<std::uint32_t>(t, "real_denominator_string_id");
  const auto imag_numerator = row_cells<std::uint32_t>(t, "imag_numerator_string_id");
  const auto imag_denominator = row_cells<std::uint32_t>(t, "imag_denominator_string_id");
  return [=](std::uint64_t r) {
    return BuilderExactFactorRow{id[r], real_numerator[r], real_denominator[r], imag_numerator[r], imag_denominator[r]};
  };
}

// The two PDG columns are signed because antiparticles have negative codes. The two flags arrive
// as bytes and are stored as they are, without a test that they are 0 or 1.
auto bind_external_legs(const BuilderTable& t) {
  const auto source_slot = row_cells<std::uint32_t>(t, "source_slot");
  const auto public_label = row_cells<std::uint32_t>(t, "public_label");
  const auto physical_pdg = row_cells<std::int32_t>(t, "physical_pdg");
  const auto outgoing_pdg = row_cells<std::int32_t>(t, "outgoing_pdg");
  const auto is_initial = row_cells<std::uint8_t>(t, "is_initial");
  const auto is_fermionic = row_cells<std::uint8_t>(t, "is_fermionic");
  const auto source_state_start = row_cells<std::uint64_t>(t, "source_state_start");
  const auto source_state_count = row_cells<std::uint64_t>(t, "source_state_count");
  const auto momentum_mask_id = row_cells<std::uint32_t>(t, "momentum_mask_id");
  const auto support_mask_id = row_cells<std::uint32_t>(t, "support_mask_id");
  // With this many fields the row is filled by member name, so the order of the assignments does
  // not matter. A new column needs both a lookup above and an assignment here; without the
  // assignment the member keeps its initial value.
  return [=](std::uint64_t r) {
    BuilderExternalLegRow row;
    row.source_slot = source_slot[r];
    row.public_label = public_label[r];
    row.physical_pdg = physical_pdg[r];
    row.outgoing_pdg = outgoing_pdg[r];
    row.is_initial = is_initial[r];
    row.is_fermionic = is_fermionic[r];
    row.source_state_start = source_state_start[r];
    row.source_state_count = source_state_count[r];
    row.momentum_mask_id = momentum_mask_id[r];
    row.support_mask_id = support_mask_id[r];
    return row;
  };
}

// The header is read like any other table, so this step does not insist on exactly one row. Its
// counts are copied as declared and are not compared here with the row counts of the tables they
// speak of.
auto bind_header(const BuilderTable& t) {
  const auto schema_version = row_cells<std::uint32_t>(t, "schema_version");
  const auto abi_string_id = row_cells<std::uint32_t>(t, "abi_string_id");
  const auto process_id_string_id = row_cells<std::uint32_t>(t, "process_id_string_id");
  const auto layout = row_cells<std::uint8_t>(t, "layout");
  const auto selected_flow_mode = row_cells<std::uint8_t>(t, "selected_flow_mode");
  const auto selected_source_mode = row_cells<std::uint8_t>(t, "selected_source_mode");
  const auto external_leg_count = row_cells<std::uint32_t>(t, "external_leg_count");
  const auto physical_sector_count = row_cells<std::uint32_t>(t, "physical_sector_count");
  const auto public_flow_count = row_cells<std::uint32_t>(t, "public_flow_count");
  const auto replay_partition_count = row_cells<std::uint32_t>(t, "replay_partition_count");
  const auto coupling_limit_count = row_cells<std::uint32_t>(t, "coupling_limit_count");
  const auto parameter_projection_count = row_cells<std::uint32_t>(t, "parameter_projection_count");
  const auto process_support_mask_id = row_cells<std::uint32_t>(t, "process_support_mask_id");
  return [=](std::uint64_t r) {
    BuilderHeaderRow row;
    row.schema_version = schema_version[r];
    row.abi_string_id = abi_string_id[r];
    row.process_id_string_id = process_id_string_id[r];
    row.layout = layout[r];
    row.selected_flow_mode = selected_flow_mode[r];
    row.selected_source_mode = selected_source_mode[r];
    row.external_leg_count = external_leg_count[r];
    row.physical_sector_count = physical_sector_count[r];
    row.public_flow_count = public_flow_count[r];
    row.replay_partition_count = replay_partition_count[r];
    row.coupling_limit_count = coupling_limit_count[r];
    row.parameter_projection_count = parameter_projection_count[r];
    row.process_support_mask_id = process_support_mask_id[r];
    return row;
  };
}

// Both cells are references, one to a string and one to a digest; they stay numbers here.
auto bind_header_digests(const BuilderTable& t) {
  const auto role_string_id = row_cells<std::uint32_t>(t, "role_string_id");
  const auto digest_id = row_cells<std::uint32_t>(t, "digest_id");
  return [=](std::uint64_t r) { return BuilderHeaderDigestRow{role_string_id[r], digest_id[r]}; };
}

// The two source-slot columns have longer names in the table than the locals that hold them, and
// the quoted names are the ones that must match the input.
auto bind_lc_open_strings(const BuilderTable& t) {
  const auto sector_id = row_cells<std::uint32_t>(t, "sector_id");
  const auto ordinal = row_cells<std::uint32_t>(t, "ordinal");
  const auto fundamental = row_cells<std::uint32_t>(t, "fundamental_source_slot");
  const auto antifundamental = row_cells<std::uint32_t>(t, "antifundamental_source_slot");
  const auto adjoint_sequence_id = row_cells<std::uint32_t>(t, "adjoint_sequence_id");
  const auto singlet_sequence_id = row_cells<std::uint32_t>(t, "singlet_sequence_id");
  return [=](std::uint64_t r) {
    // All six values are u32 and placed by position, so exchanging the fundamental and
    // antifundamental slots would raise no error.
    return BuilderLcOpenStringRow{sector_id[r],           ordinal[r],          fundamental[r], antifundamental[r],
                                  adjoint_sequence_id[r], singlet_sequence_id[r]};
  };
}

// The factor is kept as an ID, so using the normalization value takes a further lookup in the
// factor rows and then in the strings.
auto bind_normalization(const BuilderTable& t) {
  const auto factor_id = row_cells<std::uint32_t>(t, "factor_id");
  const auto convention_string_id = row_cells<std::uint32_t>(t, "convention_string_id");
  const auto semantic_digest_id = row_cells<std::uint32_t>(t, "semantic_digest_id");
  return [=](std::uint64_t r) {
    return BuilderNormalizationRow{factor_id[r], convention_string_id[r], semantic_digest_id[r]};
  };
}

// build_runtime_parameter_probe_schema takes rows of this type and requires each slot to equal its
// position, so table order has to survive the reading. The marker 4294967295 for an absent
// prepared parameter passes through here as a plain number and is turned into an empty optional
// there.
auto bind_parameter_projection(const BuilderTable& t) {
  const auto runtime_slot = row_cells<std::uint32_t>(t, "runtime_slot");
  const auto runtime_name_string_id = row_cells<std::uint32_t>(t, "runtime_name_string_id");
  const auto parameter_template_id = row_cells<std::uint32_t>(t, "parameter_template_id");
  const auto prepared_parameter_id = row_cells<std::uint32_t>(t, "prepared_parameter_id");
  const auto component = row_cells<std::uint32_t>(t, "component");
  return [=](std::uint64_t r) {
    return BuilderParameterProjectionRow{runtime_slot[r], runtime_name_string_id[r], parameter_template_id[r],
                                         prepared_parameter_id[r], component[r]};
  };
}

// Element types are mixed here: `kind` is u8, the open-string range is u64 and the rest are u32.
// Each requested type must match what the table stores, since the typed accessors reject a
// mismatch instead of converting.
auto bind_physical_lc_sectors(const BuilderTable& t) {
  const auto sector_id = row_cells<std::uint32_t>(t, "sector_id");
  const auto public_id_string_id = row_cells<std::uint32_t>(t, "public_id_string_id");
  const auto kind = row_cells<std::uint8_t>(t, "kind");
  const auto closure_source_slot = row_cells<std::uint32_t>(t, "closure_source_slot");
  const auto closure_proof_algorithm_string_id = row_cells<std::uint32_t>(t, "closure_proof_algorithm_string_id");
  const auto closure_proof_digest_id = row_cells<std::uint32_t>(t, "closure_proof_digest_id");
  const auto open_string_start = row_cells<std::uint64_t>(t, "open_string_start");
  const auto open_string_count = row_cells<std::uint64_t>(t, "open_string_count");
  const auto trace_sequence_id = row_cells<std::uint32_t>(t, "trace_sequence_id");
  const auto singlet_sequence_id = row_cells<std::uint32_t>(t, "singlet_sequence_id");
  const auto word_sequence_id = row_cells<std::uint32_t>(t, "word_sequence_id");
  const auto support_mask_id = row_cells<std::uint32_t>(t, "support_mask_id");
  // Plain assignment, unlike brace initialization, narrows integers silently, so a column's
  // requested type should fit the member it is assigned to.
  return [=](std::uint64_t r) {
    BuilderPhysicalSectorRow row;
    row.sector_id = sector_id[r];
    row.public_id_string_id = public_id_string_id[r];
    row.kind = kind[r];
    row.closure_source_slot = closure_source_slot[r];
    row.closure_proof_algorithm_string_id = closure_proof_algorithm_string_id[r];
    row.closure_proof_digest_id = closure_proof_digest_id[r];
    row.open_string_start = open_string_start[r];
    row.open_string_count = open_string_count[r];
    row.trace_sequence_id = trace_sequence_id[r];
    row.singlet_sequence_id = singlet_sequence_id[r];
    row.word_sequence_id = word_sequence_id[r];
    row.support_mask_id = support_mask_id[r];
    return row;
  };
}

auto bind_public_lc_flows(const BuilderTable& t) {
  const auto flow_id = row_cells<std::uint32_t>(t, "flow_id");
  const auto public_id_string_id = row_cells<std::uint32_t>(t, "public_id_string_id");
  const auto construction_sector_id = row_cells<std::uint32_t>(t, "construction_sector_id");
  const auto word_sequence_id = row_cells<std::uint32_t>(t, "word_sequence_id");
  // The local name drops the `source_slot` prefix; the sequence permutes source slots, which
  // matters beside replay targets, where two kinds of permutation occur.
  const auto permutation_sequence_id = row_cells<std::uint32_t>(t, "source_slot_permutation_sequence_id");
  const auto reduction_weight_factor_id = row_cells<std::uint32_t>(t, "reduction_weight_factor_id");
  return [=](std::uint64_t r) {
    return BuilderPublicFlowRow{flow_id[r],          public_id_string_id[r],     construction_sector_id[r],
                                word_sequence_id[r], permutation_sequence_id[r], reduction_weight_factor_id[r]};
  };
}

// The targets are described by a 64-bit start and count. They are copied without checking that the
// range lies within another table.
auto bind_replay_partitions(const BuilderTable& t) {
  const auto partition_id = row_cells<std::uint32_t>(t, "partition_id");
  const auto representative_sector_id = row_cells<std::uint32_t>(t, "representative_sector_id");
  const auto materialized_sector_id = row_cells<std::uint32_t>(t, "materialized_sector_id");
  const auto target_start = row_cells<std::uint64_t>(t, "target_start");
  const auto target_count = row_cells<std::uint64_t>(t, "target_count");
  const auto proof_algorithm_string_id = row_cells<std::uint32_t>(t, "proof_algorithm_string_id");
  const auto proof_digest_id = row_cells<std::uint32_t>(t, "proof_digest_id");
  return [=](std::uint64_t r) {
    return BuilderReplayPartitionRow{partition_id[r], representative_sector_id[r], materialized_sector_id[r],
                                     target_start[r], target_count[r],             proof_algorithm_string_id[r],
                                     proof_digest_id[r]};
  };
}

// A target has two permutation sequences, one external and one over source slots. They sit side by
// side with the same type, so their order in the braces below is the one thing that keeps them
// apart.
auto bind_replay_targets(const BuilderTable& t) {
  const auto partition_id = row_cells<std::uint32_t>(t, "partition_id");
  const auto sector_id = row_cells<std::uint32_t>(t, "sector_id");
  const auto external_permutation = row_cells<std::uint32_t>(t, "external_permutation_sequence_id");
  const auto source_slot_permutation = row_cells<std::uint32_t>(t, "source_slot_permutation_sequence_id");
  const auto amplitude_phase_factor_id = row_cells<std::uint32_t>(t, "amplitude_phase_factor_id");
  // Signed, unlike the other columns of this table, so that a sign of -1 can be stored; the value
  // is not tested here.
  const auto fermion_sign = row_cells<std::int32_t>(t, "fermion_sign");
  return [=](std::uint64_t r) {
    return BuilderReplayTargetRow{partition_id[r],            sector_id[r],
                                  external_permutation[r],    source_slot_permutation[r],
                                  amplitude_phase_factor_id[r], fermion_sign[r]};
  };
}

// A single column needs no struct, so each row is the bare flow ID. The lambda's deduced return
// type drops the reference, so it hands back a value and not a link into the column.
auto bind_selected_public_flow_coverage(const BuilderTable& t) {
  const auto flow_id = row_cells<std::uint32_t>(t, "flow_id");
  return [=](std::uint64_t r) { return flow_id[r]; };
}

// A row is a pair: the state index has meaning only together with its source slot, so the two must
// be read from the same r.
auto bind_selected_source_coverage(const BuilderTable& t) {
  const auto source_slot = row_cells<std::uint32_t>(t, "source_slot");
  const auto source_state_index = row_cells<std::uint32_t>(t, "source_state_index");
  return [=](std::uint64_t r) { return BuilderSelectedSourceRow{source_slot[r], source_state_index[r]}; };
}

// The prepared kernel ID is carried as stored, with no special treatment of any value at this
// point.
auto bind_semantic_template_references(const BuilderTable& t) {
  const auto kind_string_id = row_cells<std::uint32_t>(t, "kind_string_id");
  const auto template_id = row_cells<std::uint32_t>(t, "template_id");
  const auto semantic_digest_id = row_cells<std::uint32_t>(t, "semantic_digest_id");
  const auto prepared_kernel_id = row_cells<std::uint32_t>(t, "prepared_kernel_id");
  return [=](std::uint64_t r) {
    return BuilderTemplateReferenceRow{kind_string_id[r], template_id[r], semantic_digest_id[r], prepared_kernel_id[r]};
  };
}

// Helicity, chirality, spin state and momentum sign can be negative and are therefore requested as
// i32. Asking for them as u32 would be refused as a wrong element type, not reinterpreted.
auto bind_source_states(const BuilderTable& t) {
  const auto source_slot = row_cells<std::uint32_t>(t, "source_slot");
  const auto state_index = row_cells<std::uint32_t>(t, "state_index");
  const auto public_helicity = row_cells<std::int32_t>(t, "public_helicity");
  const auto chirality = row_cells<std::int32_t>(t, "chirality");
  const auto spin_state = row_cells<std::int32_t>(t, "spin_state");
  const auto current_state_template_id = row_cells<std::uint32_t>(t, "current_state_template_id");
  const auto source_template_id = row_cells<std::uint32_t>(t, "source_template_id");
  const auto momentum_sign = row_cells<std::int32_t>(t, "momentum_sign");
  const auto crossing_phase_factor_id = row_cells<std::uint32_t>(t, "crossing_phase_factor_id");
  return [=](std::uint64_t r) {
    BuilderSourceStateRow row;
    row.source_slot = source_slot[r];
    row.state_index = state_index[r];
    row.public_helicity = public_helicity[r];
    row.chirality = chirality[r];
    row.spin_state = spin_state[r];
    row.current_state_template_id = current_state_template_id[r];
    row.source_template_id = source_template_id[r];
    row.momentum_sign = momentum_sign[r];
    row.crossing_phase_factor_id = crossing_phase_factor_id[r];
    return row;
  };
}

// Serves every table that has just a start and a count. There is no ID column, so a row's position
// is its ID: string ID 3 means the fourth row of `string_ranges`.
auto bind_packed_ranges(const BuilderTable& t) {
  const auto start = row_cells<std::uint64_t>(t, "start");
  const auto count = row_cells<std::uint64_t>(t, "count");
  return [=](std::uint64_t r) { return PackedRange{start[r], count[r]}; };
}

}  // namespace process_input_reader

// The ranges come back unchecked against the data they point into. Whoever follows one must test
// it first, as build_runtime_parameter_probe_schema does with checked_table_range.
std::vector<PackedRange> read_packed_ranges_table(const RecurrenceBuilderInput& input, std::string_view table) {
  return read_builder_table_rows(input, table, process_input_reader::bind_packed_ranges);
}

// The result owns copies of the table cells, so it does not lean on the input's column storage
// afterwards. An error in any step leaves by exception, and no half-filled result is returned.
// Moving a step changes which error a doubly broken input reports.
RecurrenceProcessInput read_recurrence_process_input(const RecurrenceBuilderInput& input) {
  using namespace process_input_reader;
  RecurrenceProcessInput out;
  // The fermion pairing comes first, so its errors win over those of the tables below.
  out.fermion_pairing = decode_fermion_pairing_tables(input);
  out.bitset_ranges = read_builder_table_rows(input, "bitset_ranges", bind_bitset_ranges);
  out.coupling_limits = read_builder_table_rows(input, "coupling_limits", bind_coupling_limits);
  // The value column is looked up before the catalog reader runs, so a missing table or a wrong
  // element type is reported here, ahead of truncated digests and ahead of the `id` column.
  out.digest_catalog = read_digest_catalog(input, builder_u8_column(input.tables, "digest_catalog", "value"));
  out.exact_factors = read_builder_table_rows(input, "exact_factors", bind_exact_factors);
  out.external_legs = read_builder_table_rows(input, "external_legs", bind_external_legs);
  out.header = read_builder_table_rows(input, "header", bind_header);
  out.header_digests = read_builder_table_rows(input, "header_digests", bind_header_digests);
  out.lc_open_strings = read_builder_table_rows(input, "lc_open_strings", bind_lc_open_strings);
  out.normalization = read_builder_table_rows(input, "normalization", bind_normalization);
  out.parameter_projection = read_builder_table_rows(input, "parameter_projection", bind_parameter_projection);
  out.physical_lc_sectors = read_builder_table_rows(input, "physical_lc_sectors", bind_physical_lc_sectors);
  out.public_lc_flows = read_builder_table_rows(input, "public_lc_flows", bind_public_lc_flows);
  out.replay_partitions = read_builder_table_rows(input, "replay_partitions", bind_replay_partitions);
  out.replay_targets = read_builder_table_rows(input, "replay_targets", bind_replay_targets);
  out.selected_public_flow_coverage =
      read_builder_table_rows(input, "selected_public_flow_coverage", bind_selected_public_flow_coverage);
  out.selected_source_coverage =
      read_builder_table_rows(input, "selected_source_coverage", bind_selected_source_coverage);
  out.semantic_template_references =
      read_builder_table_rows(input, "semantic_template_references", bind_semantic_template_references);
  out.source_states = read_builder_table_rows(input, "source_states", bind_source_states);

  out.abi = input.abi;
  // The digest arrives as hexadecimal text and is kept in binary. Parsing it after the row tables
  // means a faulty table is reported before a faulty digest; the label is passed along to name the
  // value in an error.
  out.input_digest = parse_nonzero_sha256_hex(input.digest, "recurrence process input digest");

  // These flat columns have one cell per element and no row struct, so they are copied in one go.
  // The accessor still checks the table, the column and the element type.
  out.bitset_words = whole_column(builder_u64_column(input.tables, "bitset_words", "value"));
  out.string_ranges = read_packed_ranges_table(input, "string_ranges");
  // String IDs elsewhere in the result resolve in two steps, first to a row of `string_ranges` and
  // then to these bytes, so the two must come from the same input and keep their order.
  out.string_bytes = whole_column(builder_u8_column(input.tables, "string_bytes", "value"));
  out.u32_sequence_ranges = read_packed_ranges_table(input, "u32_sequence_ranges");
  // The sequences are split in the same way, with ranges in one table and values in another.
  // Neither this line nor the one above tests that the ranges fit the values.
  out.u32_sequence_values = whole_column(builder_u32_column(input.tables, "u32_sequence_values", "value"));
  return out;
}

}  // namespace trindle::builder_bridge
