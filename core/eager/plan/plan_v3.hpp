// The eager plan of one process ("velmorra-eager-plan-v3"): the in-memory record that the eager
// lowering builds, the eager runtime container stores member by member and the decoder rebuilds.
//
// The plan describes a recursion over currents, each a complex vector of `component_count`
// components. Sources fill the source currents from the external legs. Stages run in order: their
// invocations apply a prepared kernel to two value slots (with their momenta and an optional
// coupling) and add the kernel's output, through attachments scaled by exact factors, into the
// stage's result currents; finalizations then store each result current into an unpropagated value
// slot and, through a propagator kernel, into a propagated one. Closures combine two value slots
// into amplitude contributions. Reduction groups sum amplitudes into coherent groups, and colour-
// contraction entries combine the groups. Selector domains record which coherent groups need each
// invocation, attachment, finalization and closure.
//
// The record is plain data with no behaviour: tables of rows whose fields follow the stored record
// order, and a few catalogs. IDs and references are u32, offsets, counts and range bounds u64; an
// absent optional reference is `kEagerMissingId`. A table whose rows carry their own ID is dense
// (row i holds ID i); currents, value slots and momentum slots tile their component spaces from 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eager/plan/kernel_spec.hpp"

namespace trindle {

// The reserved missing ID: an absent optional reference.
inline constexpr std::uint32_t kEagerMissingId = 0xFFFFFFFFu;

// The identity texts every plan carries besides its process key and model name.
inline constexpr const char* kEagerLoweringInputAbi = "velmorra-eager-lowering-input-v1";
inline constexpr const char* kEagerPlanAbi = "velmorra-eager-plan-v3";
inline constexpr const char* kEagerRuntimeLayoutAbi = "velmorra-eager-runtime-layout-v1";
inline constexpr const char* kEagerRuntimeLayoutRoute = "trindle.eager-runtime-layout.complex-f64.v1";
inline constexpr const char* kEagerRuntimeContainerKind = "velmorra-eager-runtime-container";

// Current flags: 0, or the current is filled by a source row.
inline constexpr std::uint32_t kEagerCurrentFlagSource = 1;

enum class EagerValueSlotKind : std::uint8_t { Source = 1, Unpropagated = 2, Propagated = 3 };

enum class EagerReductionEntryKind : std::uint8_t { Amplitude = 1, Selector = 2, ColorContraction = 3 };

// A (start, count) range of rows of another table.
struct EagerRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  bool operator==(const EagerRange&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Layout tables.

struct EagerCurrentRow {
  std::uint32_t current_id = 0;
  std::uint64_t component_offset = 0;
  std::uint32_t component_count = 0;
  std::uint32_t momentum_slot_id = 0;
  std::uint32_t flags = 0;
  bool operator==(const EagerCurrentRow&) const = default;
};

// The raw `kind` byte is kept as stored: the checks refuse values outside `EagerValueSlotKind`.
struct EagerValueSlotRow {
  std::uint32_t slot_id = 0;
  std::uint32_t current_id = 0;
  std::uint64_t component_offset = 0;
  std::uint32_t component_count = 0;
  std::uint8_t kind = 0;
  bool operator==(const EagerValueSlotRow&) const = default;
};

struct EagerMomentumSlotRow {
  std::uint32_t slot_id = 0;
  std::uint32_t bitset_id = 0;
  std::uint64_t component_offset = 0;
  std::uint32_t component_count = 0;
  bool operator==(const EagerMomentumSlotRow&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Fill and parameter tables.

struct EagerSourceRow {
  std::uint32_t source_id = 0;
  std::uint32_t current_id = 0;
  std::uint32_t value_slot_id = 0;
  std::uint32_t external_label = 0;
  std::uint32_t input_momentum_slot = 0;
  std::uint32_t source_ir_id = 0;
  std::uint32_t crossing_ir_id = 0;
  std::uint32_t crossing_factor_id = 0;
  std::uint32_t declared_state_index = 0;
  bool operator==(const EagerSourceRow&) const = default;
};

struct EagerParameterRow {
  std::uint32_t parameter_id = 0;
  std::uint32_t name_string_id = 0;
  std::uint32_t kind_string_id = 0;
  std::uint32_t default_factor_id = 0;
  std::uint32_t runtime_name_string_id = kEagerMissingId;  // optional
  std::uint32_t component = kEagerMissingId;               // the whole value, 0 real part, 1 imaginary part
  std::uint32_t flags = 0;                                 // 1: the parameter is derived
  bool operator==(const EagerParameterRow&) const = default;
};

// A coupling's value is its constant factor combined with the runtime values of its parameters.
struct EagerCouplingRow {
  std::uint32_t coupling_id = 0;
  std::uint32_t real_parameter_id = kEagerMissingId;       // optional
  std::uint32_t imaginary_parameter_id = kEagerMissingId;  // optional
  std::uint32_t constant_factor_id = 0;
  bool operator==(const EagerCouplingRow&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Schedule tables.

struct EagerStageRow {
  std::uint32_t stage_index = 0;  // row index + 1
  std::uint32_t stage_key = 0;    // the subset size of the stage's interactions
  std::uint64_t invocation_start = 0;
  std::uint64_t invocation_count = 0;
  std::uint64_t attachment_start = 0;
  std::uint64_t attachment_count = 0;
  std::uint64_t finalization_start = 0;
  std::uint64_t finalization_count = 0;
  bool operator==(const EagerStageRow&) const = default;
};

struct EagerInvocationRow {
  std::uint32_t evaluation_group_id = 0;
  std::uint32_t kernel_id = 0;
  std::uint32_t left_value_slot_id = 0;
  std::uint32_t right_value_slot_id = 0;
  std::uint32_t left_momentum_slot_id = 0;
  std::uint32_t right_momentum_slot_id = 0;
  std::uint32_t coupling_id = kEagerMissingId;  // optional
  std::uint8_t output_factor_source = 0;        // 0, or 1 and 2 with a coupling
  std::uint64_t attachment_start = 0;
  std::uint64_t attachment_count = 0;
  std::uint32_t selector_domain_id = 0;
  bool operator==(const EagerInvocationRow&) const = default;
};

struct EagerAttachmentRow {
  std::uint32_t interaction_id = 0;
  std::uint32_t result_current_id = 0;
  std::uint32_t color_factor_id = 0;
  std::uint32_t evaluation_factor_id = 0;
  std::uint32_t normalization_factor_id = 0;
  std::uint32_t representative_factor_id = 0;
  std::uint32_t selector_domain_id = 0;
  bool operator==(const EagerAttachmentRow&) const = default;
};

struct EagerFinalizationRow {
  std::uint32_t kernel_id = kEagerMissingId;                   // optional: the current's propagator
  std::uint32_t current_id = 0;
  std::uint32_t unpropagated_value_slot_id = kEagerMissingId;  // optional
  std::uint32_t propagated_value_slot_id = kEagerMissingId;    // optional; requires a kernel
  std::uint32_t momentum_slot_id = 0;
  std::uint32_t unpropagated_selector_domain_id = 0;
  std::uint32_t propagated_selector_domain_id = 0;
  bool operator==(const EagerFinalizationRow&) const = default;
};

// A closure with a kernel has an empty coefficient range; a direct closure a non-empty one.
struct EagerClosureRow {
  std::uint32_t root_id = 0;
  std::uint32_t kernel_id = kEagerMissingId;  // optional
  std::uint32_t left_value_slot_id = 0;
  std::uint32_t right_value_slot_id = 0;
  std::uint32_t amplitude_index = 0;
  std::uint32_t coherent_group_id = 0;
  std::uint32_t coupling_id = kEagerMissingId;  // optional
  std::uint32_t coupling_factor_id = 0;
  std::uint8_t output_factor_source = 0;
  std::uint32_t color_factor_id = 0;
  std::uint32_t normalization_factor_id = 0;
  std::uint64_t direct_coefficient_start = 0;
  std::uint64_t direct_coefficient_count = 0;
  std::uint32_t selector_domain_id = 0;
  bool operator==(const EagerClosureRow&) const = default;
};

struct EagerDirectCoefficientRow {
  std::uint32_t contraction_ir_id = 0;
  std::uint32_t component_index = 0;
  std::uint32_t factor_id = 0;
  bool operator==(const EagerDirectCoefficientRow&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Selector and reduction tables.

struct EagerSelectorDomainRow {
  std::uint64_t member_start = 0;
  std::uint64_t member_count = 0;
  bool operator==(const EagerSelectorDomainRow&) const = default;
};

struct EagerHelicitySelectorRow {
  std::uint32_t helicity_selector_id = 0;
  std::uint32_t values_sequence_id = 0;          // i32 sequence
  std::uint32_t representative_sequence_id = 0;  // i32 sequence
  std::uint32_t coefficient_factor_id = 0;
  std::uint8_t computed = 0;
  std::uint8_t structural_zero = 0;
  bool operator==(const EagerHelicitySelectorRow&) const = default;
};

struct EagerColorSelectorRow {
  std::uint32_t color_selector_id = 0;
  std::uint32_t word_sequence_id = 0;                 // u32 sequence
  std::uint32_t representative_word_sequence_id = 0;  // u32 sequence
  std::uint32_t coefficient_factor_id = 0;
  std::uint8_t computed = 0;
  bool operator==(const EagerColorSelectorRow&) const = default;
};

struct EagerReductionGroupRow {
  std::uint32_t coherent_group_id = 0;
  std::uint64_t amplitude_entry_start = 0;
  std::uint64_t amplitude_entry_count = 0;
  std::uint64_t selector_entry_start = 0;
  std::uint64_t selector_entry_count = 0;
  std::uint32_t helicity_weight_factor_id = 0;
  std::uint32_t all_sector_weight_factor_id = 0;
  bool operator==(const EagerReductionGroupRow&) const = default;
};

// The words by kind: amplitude (1) `first` = amplitude index; selector (2) `first` = helicity
// selector, `second` = colour selector; colour contraction (3) `first`/`second` = left/right
// coherent group, `third` = contraction factor, `fourth` = optional symmetry factor. Unused words,
// and the owner of a colour-contraction entry, hold `kEagerMissingId`. The raw kind byte is kept.
struct EagerReductionEntryRow {
  std::uint8_t entry_kind = 0;
  std::uint32_t owner_group_id = kEagerMissingId;
  std::uint32_t first = kEagerMissingId;
  std::uint32_t second = kEagerMissingId;
  std::uint32_t third = kEagerMissingId;
  std::uint32_t fourth = kEagerMissingId;
  bool operator==(const EagerReductionEntryRow&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Catalogs.

struct EagerExactFactorRow {
  std::uint32_t factor_id = 0;
  double real = 0.0;
  double imag = 0.0;
  std::uint32_t canonical_string_id = 0;
  std::uint8_t source = 0;
  std::uint32_t exact_ir_id = kEagerMissingId;   // optional
  std::uint32_t source_ir_id = kEagerMissingId;  // optional
  bool operator==(const EagerExactFactorRow&) const = default;
};

// Bitsets: bitset b owns words [start, start + count) of `words`; `populations[b]` counts its set bits.
struct EagerBitsetCatalog {
  std::vector<EagerRange> ranges;
  std::vector<std::uint64_t> populations;
  std::vector<std::uint64_t> words;
  bool operator==(const EagerBitsetCatalog&) const = default;
};

// Sequences: sequence s owns values [start, start + count); the ranges tile the values.
template <typename Value>
struct EagerSequenceCatalog {
  std::vector<EagerRange> ranges;
  std::vector<Value> values;
  bool operator==(const EagerSequenceCatalog&) const = default;
};

// The lowering input's tables kept as raw typed columns.
enum class EagerRetainedElementType : std::uint8_t { U8 = 1, U32 = 2, U64 = 3, I32 = 4, F64Bits = 5 };

struct EagerRetainedTable {
  std::uint32_t table_index = 0;
  std::uint32_t name_index = 0;  // into `names`
  std::uint64_t row_count = 0;
  std::uint64_t first_column = 0;  // into `columns`
  std::uint64_t column_count = 0;
  bool operator==(const EagerRetainedTable&) const = default;
};

struct EagerRetainedColumn {
  std::uint32_t table_index = 0;
  std::uint32_t column_index = 0;  // within its table
  std::uint32_t name_index = 0;    // into `names`
  std::uint8_t element_type = 0;   // `EagerRetainedElementType`, kept raw
  std::uint32_t elements_per_row = 0;
  std::uint64_t value_start = 0;  // in elements of the value buffer of its element type
  std::uint64_t value_count = 0;
  bool operator==(const EagerRetainedColumn&) const = default;
};

struct EagerRetainedTables {
  std::vector<EagerRetainedTable> tables;
  std::vector<EagerRetainedColumn> columns;
  std::vector<std::string> names;
  std::vector<std::uint8_t> values_u8;
  std::vector<std::uint32_t> values_u32;
  std::vector<std::uint64_t> values_u64;
  std::vector<std::int32_t> values_i32;
  std::vector<std::uint64_t> values_f64_bits;
  bool operator==(const EagerRetainedTables&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The plan.

struct EagerPlanV3 {
  // Layout tables.
  std::vector<EagerCurrentRow> currents;
  std::vector<EagerValueSlotRow> values;
  std::vector<EagerMomentumSlotRow> momenta;
  // Fill and parameter tables.
  std::vector<EagerSourceRow> sources;
  std::vector<EagerParameterRow> parameters;
  std::vector<EagerCouplingRow> couplings;
  // Schedule tables.
  std::vector<EagerStageRow> stages;
  std::vector<EagerInvocationRow> invocations;
  std::vector<EagerAttachmentRow> attachments;
  std::vector<EagerFinalizationRow> finalizations;
  std::vector<EagerClosureRow> closures;
  std::vector<EagerDirectCoefficientRow> direct_coefficients;
  // Selector and reduction tables.
  std::vector<EagerSelectorDomainRow> selector_domains;
  std::vector<std::uint32_t> selector_memberships;  // one coherent-group ID per row
  std::vector<EagerHelicitySelectorRow> helicity_selectors;
  std::vector<EagerColorSelectorRow> color_selectors;
  std::vector<EagerReductionGroupRow> reduction_groups;
  std::vector<EagerReductionEntryRow> reduction_entries;
  // The colour-contraction entries: one range of `reduction_entries`.
  EagerRange color_contraction_entries;
  // Catalogs.
  std::vector<EagerExactFactorRow> exact_factors;
  std::vector<std::string> strings;
  std::vector<std::string> exact_ir;
  std::vector<std::string> semantic_limitations;
  EagerBitsetCatalog bitsets;
  EagerSequenceCatalog<std::uint32_t> u32_sequences;
  EagerSequenceCatalog<std::int32_t> i32_sequences;
  EagerRetainedTables retained;
  // The two identity texts of the plan's own (the other five are the constants above).
  std::string process_key;
  std::string model_name;

  // What the decoder adds at load (empty or zero when unset): the component count of every value
  // slot, momentum slot and current in table order, the parameter and amplitude counts, the pack's
  // kernels that the plan references (in pack order), and the runtime's tile and workspace.
  std::vector<std::uint32_t> value_component_counts;
  std::vector<std::uint32_t> momentum_component_counts;
  std::vector<std::uint32_t> current_component_counts;
  std::uint32_t parameter_count = 0;
  std::uint32_t amplitude_count = 0;
  std::vector<EagerPreparedKernel> prepared_kernels;
  std::uint64_t point_tile_size = 0;
  std::uint64_t workspace_bytes = 0;

  bool operator==(const EagerPlanV3&) const = default;
};

}  // namespace trindle
