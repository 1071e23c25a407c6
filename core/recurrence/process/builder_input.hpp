// The recurrence builder input ("velmorra-recurrence-builder-input-v2"): the 23 tables (and the
// optional fermion-pairing section) in which the artifact writer describes one recurrence process,
// as row records. Every row is addressed by its position; IDs are u32 row numbers into a table or
// a catalog; (start, count) pairs are ranges of another table's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"

namespace trindle {

// Locates one bitset in the shared pool of 64-bit words. The length in bits is stored beside the
// word count because the words alone cannot give it: 65 bits and 128 bits both fill two words.
struct BuilderBitsetRangeRow {
  std::uint32_t id = 0;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::uint64_t bit_count = 0;
  friend bool operator==(const BuilderBitsetRangeRow&, const BuilderBitsetRangeRow&) = default;
};

// The coupling is named through the string catalog and the bounds sit in the row itself. The
// number of these rows must equal the header's coupling_limit_count, so adding a limit means
// raising that count too.
struct BuilderCouplingLimitRow {
  std::uint32_t name_string_id = 0;
  std::uint32_t minimum = 0;
  std::uint32_t maximum = 0;
  friend bool operator==(const BuilderCouplingLimitRow&, const BuilderCouplingLimitRow&) = default;
};

// Other rows name a digest by its ID in this catalog, so the 32 bytes are held here and not in
// each row that refers to them.
struct BuilderDigestRow {
  std::uint32_t id = 0;
  Sha256Digest value{};
  friend bool operator==(const BuilderDigestRow&, const BuilderDigestRow&) = default;
};

// Four string IDs spelling an exact complex factor in canonical decimal.
struct BuilderExactFactorRow {
  // Equality compares the IDs, not the numbers they spell. Two rows that reach the same texts
  // through different string IDs are therefore unequal.
  std::uint32_t id = 0;
  std::uint32_t real_numerator_string_id = 0;
  std::uint32_t real_denominator_string_id = 0;
  std::uint32_t imag_numerator_string_id = 0;
  std::uint32_t imag_denominator_string_id = 0;
  friend bool operator==(const BuilderExactFactorRow&, const BuilderExactFactorRow&) = default;
};

// A leg does not hold its source states; it selects them as a range, since the number of states
// differs from leg to leg. The two flags are plain bytes, so the type itself does not confine them
// to 0 and 1.
struct BuilderExternalLegRow {
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  // PDG codes are signed because an antiparticle carries the negative of its particle's number: 11
  // is the electron and -11 the positron.
  std::int32_t physical_pdg = 0;
  std::int32_t outgoing_pdg = 0;
  std::uint8_t is_initial = 0;
  std::uint8_t is_fermionic = 0;
  std::uint64_t source_state_start = 0;
  std::uint64_t source_state_count = 0;
  std::uint32_t momentum_mask_id = 0;
  std::uint32_t support_mask_id = 0;
  friend bool operator==(const BuilderExternalLegRow&, const BuilderExternalLegRow&) = default;
};

// The process reader accepts an input only with exactly one of these rows. The counts repeat the
// sizes of other tables and are compared with them, so a change in the rows of a counted table
// must be matched here.
struct BuilderHeaderRow {
  std::uint32_t schema_version = 0;
  std::uint32_t abi_string_id = 0;
  std::uint32_t process_id_string_id = 0;
  std::uint8_t layout = 0;  // the RecurrenceStrategy
  // Both modes are bytes, not bools, so that a value such as 2 survives until the parser can
  // reject it. A mode of 1 needs at least one row in its coverage table, and 0 needs that table to
  // be empty.
  std::uint8_t selected_flow_mode = 0;
  std::uint8_t selected_source_mode = 0;
  std::uint32_t external_leg_count = 0;
  std::uint32_t physical_sector_count = 0;
  std::uint32_t public_flow_count = 0;
  std::uint32_t replay_partition_count = 0;
  std::uint32_t coupling_limit_count = 0;
  std::uint32_t parameter_projection_count = 0;
  // A row number into bitset_ranges, checked against that table's size when the header is read.
  std::uint32_t process_support_mask_id = 0;
  friend bool operator==(const BuilderHeaderRow&, const BuilderHeaderRow&) = default;
};

// Ties a role text to a digest, both by ID. The reader takes the roles "process", "model-catalog",
// "prepared-catalog" and "color-plan" by name; roles still left at the end of reading are kept in
// the summary's map.
struct BuilderHeaderDigestRow {
  std::uint32_t role_string_id = 0;
  std::uint32_t digest_id = 0;
  friend bool operator==(const BuilderHeaderDigestRow&, const BuilderHeaderDigestRow&) = default;
};

// Sectors select their open strings as a range of this table, while each row also names its
// sector, so the link is stored in both directions and the two must be changed together.
struct BuilderLcOpenStringRow {
  std::uint32_t sector_id = 0;
  std::uint32_t ordinal = 0;
  std::uint32_t fundamental_source_slot = 0;
  std::uint32_t antifundamental_source_slot = 0;
  // Sequences have varying length, so the row stores an ID and the values live in the shared u32
  // sequence pool. This keeps the row itself fixed in size.
  std::uint32_t adjoint_sequence_id = 0;
  std::uint32_t singlet_sequence_id = 0;
  friend bool operator==(const BuilderLcOpenStringRow&, const BuilderLcOpenStringRow&) = default;
};

// The factor is named by its ID, which keeps the exact value in the exact-factor table instead of
// a rounded number here.
struct BuilderNormalizationRow {
  std::uint32_t factor_id = 0;
  std::uint32_t convention_string_id = 0;
  std::uint32_t semantic_digest_id = 0;
  friend bool operator==(const BuilderNormalizationRow&, const BuilderNormalizationRow&) = default;
};

struct BuilderParameterProjectionRow {
  std::uint32_t runtime_slot = 0;
  std::uint32_t runtime_name_string_id = 0;
  std::uint32_t parameter_template_id = 0;
  std::uint32_t prepared_parameter_id = 0;
  std::uint32_t component = 0;
  friend bool operator==(const BuilderParameterProjectionRow&, const BuilderParameterProjectionRow&) = default;
};

// Kind: 0 singlet, 1 open-lines, 2 single-trace.
struct BuilderPhysicalSectorRow {
  std::uint32_t sector_id = 0;
  std::uint32_t public_id_string_id = 0;
  // The row has room for every kind at once, an open-string range as well as a trace sequence ID.
  // Look at the kind before using either: a zero ID is also a valid row number and does not say
  // that the field is unused.
  std::uint8_t kind = 0;
  std::uint32_t closure_source_slot = 0;
  std::uint32_t closure_proof_algorithm_string_id = 0;
  std::uint32_t closure_proof_digest_id = 0;
  std::uint64_t open_string_start = 0;
  std::uint64_t open_string_count = 0;
  std::uint32_t trace_sequence_id = 0;
  std::uint32_t singlet_sequence_id = 0;
  std::uint32_t word_sequence_id = 0;
  std::uint32_t support_mask_id = 0;
  friend bool operator==(const BuilderPhysicalSectorRow&, const BuilderPhysicalSectorRow&) = default;
};

// A flow refers to the sector that constructs it instead of repeating the sector's contents, and
// its weight is an exact factor ID, not a floating-point number.
struct BuilderPublicFlowRow {
  std::uint32_t flow_id = 0;
  std::uint32_t public_id_string_id = 0;
  std::uint32_t construction_sector_id = 0;
  std::uint32_t word_sequence_id = 0;
  std::uint32_t source_slot_permutation_sequence_id = 0;
  std::uint32_t reduction_weight_factor_id = 0;
  friend bool operator==(const BuilderPublicFlowRow&, const BuilderPublicFlowRow&) = default;
};

struct BuilderReplayPartitionRow {
  std::uint32_t partition_id = 0;
  std::uint32_t representative_sector_id = 0;
  std::uint32_t materialized_sector_id = 0;
  // Selects this partition's rows in the replay-target table. For example, start 4 and count 3
  // cover rows 4, 5 and 6, and the next partition's rows could begin at 7.
  std::uint64_t target_start = 0;
  std::uint64_t target_count = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  std::uint32_t proof_digest_id = 0;
  friend bool operator==(const BuilderReplayPartitionRow&, const BuilderReplayPartitionRow&) = default;
};

struct BuilderReplayTargetRow {
  std::uint32_t partition_id = 0;
  std::uint32_t sector_id = 0;
  std::uint32_t external_permutation_sequence_id = 0;
  std::uint32_t source_slot_permutation_sequence_id = 0;
  std::uint32_t amplitude_phase_factor_id = 0;
  // Stored directly, apart from the phase, which is only an ID. The default 0 is neither sign, so
  // a row that was never filled in does not pass for a positive one.
  std::int32_t fermion_sign = 0;
  friend bool operator==(const BuilderReplayTargetRow&, const BuilderReplayTargetRow&) = default;
};

// Names a state by its slot and its index within that slot, not by a row number in the
// source-state table. Both fields are needed, since an index has meaning only together with its
// slot.
struct BuilderSelectedSourceRow {
  std::uint32_t source_slot = 0;
  std::uint32_t source_state_index = 0;
  friend bool operator==(const BuilderSelectedSourceRow&, const BuilderSelectedSourceRow&) = default;
};

// A prepared kernel ID of 4294967295 means none.
struct BuilderTemplateReferenceRow {
  std::uint32_t kind_string_id = 0;
  std::uint32_t template_id = 0;
  std::uint32_t semantic_digest_id = 0;
  // The default 0 is an ordinary kernel ID, not the marker for none, so code that builds a row
  // without a kernel must set 4294967295 itself.
  std::uint32_t prepared_kernel_id = 0;
  friend bool operator==(const BuilderTemplateReferenceRow&, const BuilderTemplateReferenceRow&) = default;
};

// The slot and index are carried in each row, so a state can be identified without going back
// through the leg whose range contains it.
struct BuilderSourceStateRow {
  std::uint32_t source_slot = 0;
  std::uint32_t state_index = 0;
  std::int32_t public_helicity = 0;
  std::int32_t chirality = 0;
  std::int32_t spin_state = 0;
  std::uint32_t current_state_template_id = 0;
  std::uint32_t source_template_id = 0;
  std::int32_t momentum_sign = 0;
  std::uint32_t crossing_phase_factor_id = 0;
  friend bool operator==(const BuilderSourceStateRow&, const BuilderSourceStateRow&) = default;
};

// The input as the bridge hands it over: its declared ABI text, one row sequence per table (names
// in byte order; single-column tables as plain value sequences), the optional fermion-pairing
// section and the input's digest, checked by the bridge against the tables.
struct RecurrenceBuilderInput {
  std::string abi;
  std::vector<BuilderBitsetRangeRow> bitset_ranges;
  std::vector<std::uint64_t> bitset_words;
  std::vector<BuilderCouplingLimitRow> coupling_limits;
  std::vector<BuilderDigestRow> digest_catalog;
  std::vector<BuilderExactFactorRow> exact_factors;
  std::vector<BuilderExternalLegRow> external_legs;
  // A sequence although one row is required, so that an input with none or several can be
  // represented and then rejected with its count.
  std::vector<BuilderHeaderRow> header;
  std::vector<BuilderHeaderDigestRow> header_digests;
  std::vector<BuilderLcOpenStringRow> lc_open_strings;
  std::vector<BuilderNormalizationRow> normalization;
  std::vector<BuilderParameterProjectionRow> parameter_projection;
  std::vector<BuilderPhysicalSectorRow> physical_lc_sectors;
  std::vector<BuilderPublicFlowRow> public_lc_flows;
  std::vector<BuilderReplayPartitionRow> replay_partitions;
  std::vector<BuilderReplayTargetRow> replay_targets;
  std::vector<std::uint32_t> selected_public_flow_coverage;  // flow IDs
  std::vector<BuilderSelectedSourceRow> selected_source_coverage;
  std::vector<BuilderTemplateReferenceRow> semantic_template_references;
  std::vector<BuilderSourceStateRow> source_states;
  std::vector<std::uint8_t> string_bytes;
  // Each entry cuts one text out of string_bytes, and a string ID is the position of its entry
  // here. Reordering the entries would change the meaning of each string ID in the other tables.
  std::vector<ColumnRange> string_ranges;
  std::vector<ColumnRange> u32_sequence_ranges;
  std::vector<std::uint32_t> u32_sequence_values;
  std::optional<FermionPairingTables> fermion_pairing;
  Sha256Digest input_digest{};
  friend bool operator==(const RecurrenceBuilderInput&, const RecurrenceBuilderInput&) = default;
};

// The same content, borrowed.
struct RecurrenceBuilderInputView {
  std::string_view abi;
  std::span<const BuilderBitsetRangeRow> bitset_ranges;
  std::span<const std::uint64_t> bitset_words;
  std::span<const BuilderCouplingLimitRow> coupling_limits;
  std::span<const BuilderDigestRow> digest_catalog;
  std::span<const BuilderExactFactorRow> exact_factors;
  std::span<const BuilderExternalLegRow> external_legs;
  std::span<const BuilderHeaderRow> header;
  std::span<const BuilderHeaderDigestRow> header_digests;
  std::span<const BuilderLcOpenStringRow> lc_open_strings;
  std::span<const BuilderNormalizationRow> normalization;
  std::span<const BuilderParameterProjectionRow> parameter_projection;
  std::span<const BuilderPhysicalSectorRow> physical_lc_sectors;
  std::span<const BuilderPublicFlowRow> public_lc_flows;
  std::span<const BuilderReplayPartitionRow> replay_partitions;
  std::span<const BuilderReplayTargetRow> replay_targets;
  std::span<const std::uint32_t> selected_public_flow_coverage;
  std::span<const BuilderSelectedSourceRow> selected_source_coverage;
  std::span<const BuilderTemplateReferenceRow> semantic_template_references;
  std::span<const BuilderSourceStateRow> source_states;
  std::span<const std::uint8_t> string_bytes;
  std::span<const ColumnRange> string_ranges;
  std::span<const ColumnRange> u32_sequence_ranges;
  std::span<const std::uint32_t> u32_sequence_values;
  const FermionPairingTables* fermion_pairing = nullptr;  // absent when null
  // Held by value, unlike the tables, so reading it does not depend on the owner.
  Sha256Digest input_digest{};
};

// The view over `input`, which must outlive it; copies no rows.
RecurrenceBuilderInputView make_builder_input_view(const RecurrenceBuilderInput& input);

}  // namespace trindle
