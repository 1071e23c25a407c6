// The eager lowering input ("velmorra-eager-lowering-input-v1"): the build-time description of one
// eager process that the artifact writer hands to the lowering, as named tables of typed columns,
// two text catalogs and the exact factors' semantic limitations.
//
// `EagerLoweringInputView` is the borrowed form the module's intake builds over the interpreter's
// buffers: one typed slice per parsed column, valid for the duration of the call.
// `EagerLoweringInput` is the owned record the intake copies it into: one vector of row records per
// parsed table, each record holding its fields in the order of the table's columns. Flag cells
// become booleans, the canonical input order a pair of bytes; every other cell keeps its column's
// width and signedness. All 64 tables also travel verbatim as retained tables.
//
// IDs are u32 row indexes into another table or catalog; an absent optional ID is
// `kEagerMissingId`. Tables whose rows carry their own ID are dense: row i holds ID i.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eager/container/retained.hpp"

namespace trindle {

// The order in which a prepared kernel receives its two operands: (0, 1) hands the left operand
// first, (1, 0) the right one. Other values are refused by the kernel binding check.
using CanonicalInputOrder = std::array<std::uint8_t, 2>;

// ---------------------------------------------------------------------------------------------
// Row records of the parsed tables.

// "currents".
struct InputCurrent {
  std::uint32_t id = 0;
  std::uint32_t dimension = 0;
  bool is_source = false;
  std::uint32_t momentum_mask_bitset_id = 0;
  std::uint32_t propagator_ir_id = 0;
  std::uint32_t propagator_kernel_id = 0;  // optional
  bool operator==(const InputCurrent&) const = default;
};

// "sources".
struct InputSource {
  std::uint32_t source_id = 0;
  std::uint32_t current_id = 0;
  std::uint32_t external_label = 0;
  std::uint32_t input_momentum_slot = 0;
  std::uint32_t source_ir_id = 0;
  std::uint32_t crossing_ir_id = 0;
  std::uint32_t crossing_factor_id = 0;
  std::uint32_t declared_state_index = 0;
  bool operator==(const InputSource&) const = default;
};

// "interactions". The readiness flag "full_tensor_network_ready" must be set and is not kept.
struct InputInteraction {
  std::uint32_t id = 0;
  std::uint32_t stage_subset_size = 0;
  std::uint32_t left_current_id = 0;
  std::uint32_t right_current_id = 0;
  std::uint32_t result_current_id = 0;
  std::uint32_t coupling_id = 0;
  std::uint32_t coupling_factor_id = 0;
  std::uint32_t color_factor_id = 0;
  std::uint32_t evaluation_factor_id = 0;
  std::uint32_t evaluation_group_id = 0;
  std::uint32_t kernel_id = 0;
  CanonicalInputOrder canonical_input_order{};
  std::uint32_t kernel_normalization_factor_id = 0;
  std::uint8_t output_factor_source = 0;
  bool operator==(const InputInteraction&) const = default;
};

// "roots", the amplitude roots. A root without kernel is a direct root.
struct InputRoot {
  std::uint32_t id = 0;
  std::uint32_t left_current_id = 0;
  std::uint32_t right_current_id = 0;
  std::uint32_t color_factor_id = 0;
  std::uint32_t contraction_ir_id = 0;
  std::uint32_t coupling_id = 0;  // optional
  std::uint32_t coupling_factor_id = 0;
  std::uint32_t helicity_weight_factor_id = 0;
  std::uint32_t coherent_group_id = 0;
  std::uint32_t kernel_id = 0;  // optional
  CanonicalInputOrder canonical_input_order{};
  std::uint32_t kernel_normalization_factor_id = 0;
  std::uint8_t output_factor_source = 0;
  bool operator==(const InputRoot&) const = default;
};

// "interaction_groups": a range of "interaction_group_members"; the group's ID is its row index.
struct InputInteractionGroup {
  std::uint32_t representative_interaction_id = 0;
  std::uint64_t member_start = 0;
  std::uint64_t member_count = 0;
  bool operator==(const InputInteractionGroup&) const = default;
};

// "momentum_masks": momentum slot `slot_id` is bound to bitset `bitset_id`.
struct InputMomentumMask {
  std::uint32_t slot_id = 0;
  std::uint32_t bitset_id = 0;
  bool operator==(const InputMomentumMask&) const = default;
};

// "bitset_ranges": a range of "bitset_words" and the declared population.
struct InputBitsetRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::uint64_t bit_count = 0;
  bool operator==(const InputBitsetRange&) const = default;
};

// "u32_sequence_ranges" and "i32_sequence_ranges".
struct InputSequenceRange {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  bool operator==(const InputSequenceRange&) const = default;
};

// "exact_factors".
struct InputExactFactor {
  double real = 0.0;
  double imaginary = 0.0;
  std::uint32_t canonical_string_id = 0;
  std::uint8_t exact_source = 0;
  std::uint32_t exact_ir_id = 0;
  std::uint32_t source_ir_id = 0;  // optional
  bool operator==(const InputExactFactor&) const = default;
};

// "couplings".
struct InputCoupling {
  std::uint32_t constant_factor_id = 0;
  std::uint32_t parameter_name_ids_sequence_id = 0;
  bool operator==(const InputCoupling&) const = default;
};

// "model_parameters".
struct InputModelParameter {
  std::uint32_t name_string_id = 0;
  std::uint32_t kind_string_id = 0;
  double default_value = 0.0;
  std::uint32_t default_factor_id = 0;
  std::uint32_t runtime_name_string_id = 0;  // optional
  std::int32_t complex_component = 0;
  bool derived = false;
  bool operator==(const InputModelParameter&) const = default;
};

// "contraction_coefficients".
struct InputContractionCoefficient {
  std::uint32_t contraction_ir_id = 0;
  std::uint32_t component_index = 0;
  std::uint32_t factor_id = 0;
  bool operator==(const InputContractionCoefficient&) const = default;
};

// "coherent_groups".
struct InputCoherentGroup {
  std::uint32_t id = 0;
  std::uint32_t helicity_weight_factor_id = 0;
  std::uint32_t all_sector_weight_factor_id = 0;
  bool operator==(const InputCoherentGroup&) const = default;
};

// "helicity_selectors".
struct InputHelicitySelector {
  std::uint32_t values_sequence_id = 0;
  std::uint32_t representative_sequence_id = 0;
  std::uint32_t coefficient_factor_id = 0;
  bool computed = false;
  bool structural_zero = false;
  bool operator==(const InputHelicitySelector&) const = default;
};

// "color_selectors".
struct InputColorSelector {
  std::uint32_t word_sequence_id = 0;
  std::uint32_t representative_word_sequence_id = 0;
  std::uint32_t coefficient_factor_id = 0;
  bool computed = false;
  bool operator==(const InputColorSelector&) const = default;
};

// "reduction_members".
struct InputReductionMember {
  std::uint32_t coherent_group_id = 0;
  std::uint32_t helicity_selector_id = 0;
  std::uint32_t color_selector_id = 0;
  bool operator==(const InputReductionMember&) const = default;
};

// The single row of "color_contraction_metadata". The three flags stay raw bytes: the cross-table
// validation tests them.
struct InputColorContraction {
  std::uint8_t present = 0;
  std::uint8_t supported = 0;
  std::uint64_t group_count = 0;
  std::uint8_t includes_color_factor = 0;
  bool operator==(const InputColorContraction&) const = default;
};

// "color_contraction_entries".
struct InputColorContractionEntry {
  std::uint32_t left_group_id = 0;
  std::uint32_t right_group_id = 0;
  std::uint32_t weight_factor_id = 0;
  std::uint32_t symmetry_factor_id = 0;
  bool operator==(const InputColorContractionEntry&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Borrowed columns of the parsed tables, in the order the intake reads them.

struct InputCurrentColumns {
  std::span<const std::uint32_t> id;
  std::span<const std::uint32_t> dimension;
  std::span<const std::uint8_t> is_source;
  std::span<const std::uint32_t> momentum_mask_bitset_id;
  std::span<const std::uint32_t> propagator_ir_id;
  std::span<const std::uint32_t> propagator_kernel_id;
};

struct InputSourceColumns {
  std::span<const std::uint32_t> source_id;
  std::span<const std::uint32_t> current_id;
  std::span<const std::uint32_t> external_label;
  std::span<const std::uint32_t> input_momentum_slot;
  std::span<const std::uint32_t> source_ir_id;
  std::span<const std::uint32_t> crossing_ir_id;
  std::span<const std::uint32_t> crossing_factor_id;
  std::span<const std::uint32_t> declared_state_index;
};

// `canonical_input_order` holds two bytes per row, flattened.
struct InputInteractionColumns {
  std::span<const std::uint32_t> id;
  std::span<const std::uint32_t> stage_subset_size;
  std::span<const std::uint32_t> left_current_id;
  std::span<const std::uint32_t> right_current_id;
  std::span<const std::uint32_t> result_current_id;
  std::span<const std::uint32_t> coupling_id;
  std::span<const std::uint32_t> coupling_factor_id;
  std::span<const std::uint32_t> color_factor_id;
  std::span<const std::uint32_t> evaluation_factor_id;
  std::span<const std::uint32_t> evaluation_group_id;
  std::span<const std::uint8_t> full_tensor_network_ready;
  std::span<const std::uint32_t> kernel_id;
  std::span<const std::uint8_t> canonical_input_order;
  std::span<const std::uint32_t> kernel_normalization_factor_id;
  std::span<const std::uint8_t> output_factor_source;
};

// `canonical_input_order` holds two bytes per row, flattened.
struct InputRootColumns {
  std::span<const std::uint32_t> id;
  std::span<const std::uint32_t> left_current_id;
  std::span<const std::uint32_t> right_current_id;
  std::span<const std::uint32_t> color_factor_id;
  std::span<const std::uint32_t> contraction_ir_id;
  std::span<const std::uint32_t> coupling_id;
  std::span<const std::uint32_t> coupling_factor_id;
  std::span<const std::uint32_t> helicity_weight_factor_id;
  std::span<const std::uint32_t> coherent_group_id;
  std::span<const std::uint32_t> kernel_id;
  std::span<const std::uint8_t> canonical_input_order;
  std::span<const std::uint32_t> kernel_normalization_factor_id;
  std::span<const std::uint8_t> output_factor_source;
};

struct InputInteractionGroupColumns {
  std::span<const std::uint32_t> representative_interaction_id;
  std::span<const std::uint64_t> member_start;
  std::span<const std::uint64_t> member_count;
};

struct InputMomentumMaskColumns {
  std::span<const std::uint32_t> slot_id;
  std::span<const std::uint32_t> bitset_id;
};

struct InputBitsetRangeColumns {
  std::span<const std::uint64_t> start;
  std::span<const std::uint64_t> count;
  std::span<const std::uint64_t> bit_count;
};

struct InputSequenceRangeColumns {
  std::span<const std::uint64_t> start;
  std::span<const std::uint64_t> count;
};

struct InputExactFactorColumns {
  std::span<const double> real;
  std::span<const double> imaginary;
  std::span<const std::uint32_t> canonical_string_id;
  std::span<const std::uint8_t> exact_source;
  std::span<const std::uint32_t> exact_ir_id;
  std::span<const std::uint32_t> source_ir_id;
};

struct InputCouplingColumns {
  std::span<const std::uint32_t> constant_factor_id;
  std::span<const std::uint32_t> parameter_name_ids_sequence_id;
};

struct InputModelParameterColumns {
  std::span<const std::uint32_t> name_string_id;
  std::span<const std::uint32_t> kind_string_id;
  std::span<const double> default_value;
  std::span<const std::uint32_t> default_factor_id;
  std::span<const std::uint32_t> runtime_name_string_id;
  std::span<const std::int32_t> complex_component;
  std::span<const std::uint8_t> derived;
};

struct InputContractionCoefficientColumns {
  std::span<const std::uint32_t> contraction_ir_id;
  std::span<const std::uint32_t> component_index;
  std::span<const std::uint32_t> factor_id;
};

struct InputCoherentGroupColumns {
  std::span<const std::uint32_t> id;
  std::span<const std::uint32_t> helicity_weight_factor_id;
  std::span<const std::uint32_t> all_sector_weight_factor_id;
};

struct InputHelicitySelectorColumns {
  std::span<const std::uint32_t> values_sequence_id;
  std::span<const std::uint32_t> representative_sequence_id;
  std::span<const std::uint32_t> coefficient_factor_id;
  std::span<const std::uint8_t> computed;
  std::span<const std::uint8_t> structural_zero;
};

struct InputColorSelectorColumns {
  std::span<const std::uint32_t> word_sequence_id;
  std::span<const std::uint32_t> representative_word_sequence_id;
  std::span<const std::uint32_t> coefficient_factor_id;
  std::span<const std::uint8_t> computed;
};

struct InputReductionMemberColumns {
  std::span<const std::uint32_t> coherent_group_id;
  std::span<const std::uint32_t> helicity_selector_id;
  std::span<const std::uint32_t> color_selector_id;
};

struct InputColorContractionEntryColumns {
  std::span<const std::uint32_t> left_group_id;
  std::span<const std::uint32_t> right_group_id;
  std::span<const std::uint32_t> weight_factor_id;
  std::span<const std::uint32_t> symmetry_factor_id;
};

// ---------------------------------------------------------------------------------------------
// The input as the intake hands it over: everything borrowed for the duration of the call.
struct EagerLoweringInputView {
  std::string_view abi;
  std::string_view process_key;
  std::string_view model_name;
  std::span<const std::string_view> string_catalog;
  std::span<const std::string_view> canonical_ir_catalog;
  std::span<const std::string_view> semantic_limitations;
  std::span<const RetainedTableView> retained_tables;
  // Input tables this lowering does not support (the module's intake accepts none).
  std::span<const std::string_view> unsupported_tables;

  InputCurrentColumns currents;
  InputSourceColumns sources;
  InputInteractionColumns interactions;
  InputRootColumns roots;
  InputInteractionGroupColumns interaction_groups;
  std::span<const std::uint32_t> interaction_group_members;  // "interaction_id"
  InputMomentumMaskColumns momentum_masks;
  InputBitsetRangeColumns bitset_ranges;
  std::span<const std::uint64_t> bitset_words;  // "value"
  InputSequenceRangeColumns u32_sequence_ranges;
  std::span<const std::uint32_t> u32_sequence_values;  // "value"
  InputSequenceRangeColumns i32_sequence_ranges;
  std::span<const std::int32_t> i32_sequence_values;  // "value"
  InputExactFactorColumns exact_factors;
  InputCouplingColumns couplings;
  InputModelParameterColumns model_parameters;
  InputContractionCoefficientColumns contraction_coefficients;
  InputCoherentGroupColumns coherent_groups;
  InputHelicitySelectorColumns helicity_selectors;
  InputColorSelectorColumns color_selectors;
  InputReductionMemberColumns reduction_members;
  InputColorContraction color_contraction;
  InputColorContractionEntryColumns color_contraction_entries;
};

// ---------------------------------------------------------------------------------------------
// The owned input record, moved into the lowering.
struct EagerLoweringInput {
  std::string process_key;
  std::string model_name;
  std::vector<std::string> string_catalog;
  std::vector<std::string> canonical_ir_catalog;
  std::vector<std::string> semantic_limitations;
  std::vector<RetainedTable> retained_tables;

  std::vector<InputCurrent> currents;
  std::vector<InputSource> sources;
  std::vector<InputInteraction> interactions;
  std::vector<InputRoot> roots;
  std::vector<InputInteractionGroup> interaction_groups;
  std::vector<std::uint32_t> interaction_group_members;
  std::vector<InputMomentumMask> momentum_masks;
  std::vector<InputBitsetRange> bitset_ranges;
  std::vector<std::uint64_t> bitset_words;
  std::vector<InputSequenceRange> u32_sequence_ranges;
  std::vector<std::uint32_t> u32_sequence_values;
  std::vector<InputSequenceRange> i32_sequence_ranges;
  std::vector<std::int32_t> i32_sequence_values;
  std::vector<InputExactFactor> exact_factors;
  std::vector<InputCoupling> couplings;
  std::vector<InputModelParameter> model_parameters;
  std::vector<InputContractionCoefficient> contraction_coefficients;
  std::vector<InputCoherentGroup> coherent_groups;
  std::vector<InputHelicitySelector> helicity_selectors;
  std::vector<InputColorSelector> color_selectors;
  std::vector<InputReductionMember> reduction_members;
  std::vector<InputColorContractionEntry> color_contraction_entries;
  InputColorContraction color_contraction;

  std::uint32_t string_catalog_count = 0;
  std::uint32_t canonical_ir_catalog_count = 0;
};

}  // namespace trindle
