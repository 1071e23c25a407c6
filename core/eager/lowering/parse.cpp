/*
 * Converts the caller's column-wise view of the tables into the row-wise input that the lowering
 * consumes. Each table goes through the same path: one row count is established for its columns,
 * the rows are reserved in one go, and a small builder assembles each row and applies the tests
 * that need nothing but that row. The scalar texts and flat value lists are copied separately.
 * Validation across tables runs once everything is in place, so the readers pass IDs on without
 * following them.
 */
#include "eager/lowering/parse.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "eager/container/retained.hpp"
#include "eager/lowering/rules.hpp"
#include "eager/lowering/validate.hpp"
#include "eager/plan/plan_v3.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle {

namespace {

using eager_lowering::check_table_row_count;
using eager_lowering::read_flag_cell;
using eager_lowering::reserve_rows;

// One table's rows: reserved once at `count` (so a reservation failure comes before any row's
// error), grown in place and written in row order by `build(row)`, which applies the row's tests.
template <typename Row, typename Build>
std::vector<Row> read_rows(std::string_view label, std::uint32_t count, Build&& build) {
  // After the reservation, resize creates the rows within the reserved capacity, and the loop then
  // overwrites each of them. Writing by index keeps row order, so the lowest failing row is the
  // one reported.
  std::vector<Row> rows = reserve_rows<Row>(label, count);
  rows.resize(count);
  Row* out = rows.data();
  for (std::uint32_t row = 0; row < count; ++row) out[row] = build(row);
  return rows;
}

// The rows of a flattened two-byte-per-row column.
std::uint64_t pair_rows(std::span<const std::uint8_t> pairs) {
  // An odd byte count would leave half a pair, which the halving below would silently drop. It is
  // treated as a broken internal guarantee and not as a user error.
  TRINDLE_INVARIANT(pairs.size() % 2 == 0, "eager lowering canonical input order holds two bytes per row");
  return pairs.size() / 2;
}

// Row 3 reads bytes 6 and 7. The row is widened to size_t before doubling, since in 32 bits row
// 2147483648 would wrap to byte 0.
CanonicalInputOrder pair_at(std::span<const std::uint8_t> pairs, std::uint32_t row) {
  return {pairs[2 * std::size_t{row}], pairs[2 * std::size_t{row} + 1]};
}

// The key and the name are copied like a catalog's single row.
std::string copy_scalar_text(std::string_view text, std::string_view label) {
  std::string out;
  // The reservation runs inside the wrapper so that running out of memory comes back as text and
  // can be reported as InvalidArgument with the size asked for. An empty text means that the
  // reservation succeeded.
  const std::string_view failure = allocation_failure([&] { out.reserve(text.size()); });
  if (!failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve {} row {} ({} bytes): {}", label, 0, text.size(), failure);
  }
  // The capacity is already there, so this copy does not need to allocate again.
  out.assign(text);
  return out;
}

// Reads the currents with their IDs and references as given. Later steps index per-current tables
// by `id`, sized by the number of rows, so the IDs have to lie below that number; that is not
// tested here.
std::vector<InputCurrent> read_currents(const InputCurrentColumns& c) {
  // The builder below indexes each column by the same row number, so the size of every column it
  // reads has to be listed here. When a column is added, it needs an entry in this list as well as
  // in the builder.
  const std::uint32_t count = check_table_row_count(
      "currents", {{"id", c.id.size()},
                   {"dimension", c.dimension.size()},
                   {"is_source", c.is_source.size()},
                   {"momentum_mask_bitset_id", c.momentum_mask_bitset_id.size()},
                   {"propagator_ir_id", c.propagator_ir_id.size()},
                   {"propagator_kernel_id", c.propagator_kernel_id.size()}});
  return read_rows<InputCurrent>("currents", count, [&](std::uint32_t i) {
    // The braced values are matched to the row's fields by position, so their order has to follow
    // the struct. Two neighbouring u32 fields that trade places would still compile.
    return InputCurrent{c.id[i],
                        c.dimension[i],
                        read_flag_cell(c.is_source[i], "currents.is_source", i),
                        c.momentum_mask_bitset_id[i],
                        c.propagator_ir_id[i],
                        c.propagator_kernel_id[i]};
  });
}

// No cell of this table has a test of its own, so any row-level problem, such as an unknown
// current, is left to later checks. fill_sources still refuses a row whose current has no source
// slot.
std::vector<InputSource> read_sources(const InputSourceColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "sources", {{"source_id", c.source_id.size()},
                  {"current_id", c.current_id.size()},
                  {"external_label", c.external_label.size()},
                  {"input_momentum_slot", c.input_momentum_slot.size()},
                  {"source_ir_id", c.source_ir_id.size()},
                  {"crossing_ir_id", c.crossing_ir_id.size()},
                  {"crossing_factor_id", c.crossing_factor_id.size()},
                  {"declared_state_index", c.declared_state_index.size()}});
  return read_rows<InputSource>("sources", count, [&](std::uint32_t i) {
    return InputSource{c.source_id[i],           c.current_id[i],         c.external_label[i],
                       c.input_momentum_slot[i], c.source_ir_id[i],       c.crossing_ir_id[i],
                       c.crossing_factor_id[i],  c.declared_state_index[i]};
  });
}

// Reads the interactions, whose left and right currents later mark those currents as consumed. The
// table mixes plain columns with one flattened pair column, which is counted and read through its
// own helpers.
std::vector<InputInteraction> read_interactions(const InputInteractionColumns& c) {
  // canonical_input_order is listed by its pair count, not its byte count: 10 bytes stand for 5
  // rows, which is the number to compare with the other columns.
  const std::uint32_t count = check_table_row_count(
      "interactions", {{"id", c.id.size()},
                       {"stage_subset_size", c.stage_subset_size.size()},
                       {"left_current_id", c.left_current_id.size()},
                       {"right_current_id", c.right_current_id.size()},
                       {"result_current_id", c.result_current_id.size()},
                       {"coupling_id", c.coupling_id.size()},
                       {"coupling_factor_id", c.coupling_factor_id.size()},
                       {"color_factor_id", c.color_factor_id.size()},
                       {"evaluation_factor_id", c.evaluation_factor_id.size()},
                       {"evaluation_group_id", c.evaluation_group_id.size()},
                       {"full_tensor_network_ready", c.full_tensor_network_ready.size()},
                       {"kernel_id", c.kernel_id.size()},
                       {"canonical_input_order", pair_rows(c.canonical_input_order)},
                       {"kernel_normalization_factor_id", c.kernel_normalization_factor_id.size()},
                       {"output_factor_source", c.output_factor_source.size()}});
  return read_rows<InputInteraction>("interactions", count, [&](std::uint32_t i) {
    // The flag is a condition for entry and not data: a row that is not ready ends the parse, so
    // the flag has no field in the built row. The message gives the row index, which is not
    // necessarily the interaction's `id`.
    if (!read_flag_cell(c.full_tensor_network_ready[i], "interactions.full_tensor_network_ready", i)) {
      fail(ErrorKind::InvalidArgument, "interaction {} is not ready for tensor-network lowering", i);
    }
    return InputInteraction{c.id[i],
                            c.stage_subset_size[i],
                            c.left_current_id[i],
                            c.right_current_id[i],
                            c.result_current_id[i],
                            c.coupling_id[i],
                            c.coupling_factor_id[i],
                            c.color_factor_id[i],
                            c.evaluation_factor_id[i],
                            c.evaluation_group_id[i],
                            c.kernel_id[i],
                            pair_at(c.canonical_input_order, i),
                            c.kernel_normalization_factor_id[i],
                            c.output_factor_source[i]};
  });
}

// Follows the same scheme as the interactions, including the flattened pair column, but without a
// readiness flag. Each row keeps both current IDs, which mark those currents as read by a root and
// so can add an unpropagated value slot.
std::vector<InputRoot> read_roots(const InputRootColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "roots", {{"id", c.id.size()},
                {"left_current_id", c.left_current_id.size()},
                {"right_current_id", c.right_current_id.size()},
                {"color_factor_id", c.color_factor_id.size()},
                {"contraction_ir_id", c.contraction_ir_id.size()},
                {"coupling_id", c.coupling_id.size()},
                {"coupling_factor_id", c.coupling_factor_id.size()},
                {"helicity_weight_factor_id", c.helicity_weight_factor_id.size()},
                {"coherent_group_id", c.coherent_group_id.size()},
                {"kernel_id", c.kernel_id.size()},
                {"canonical_input_order", pair_rows(c.canonical_input_order)},
                {"kernel_normalization_factor_id", c.kernel_normalization_factor_id.size()},
                {"output_factor_source", c.output_factor_source.size()}});
  return read_rows<InputRoot>("roots", count, [&](std::uint32_t i) {
    // pair_at takes the row number and does the doubling itself, so it gets the same index as the
    // plain columns.
    return InputRoot{c.id[i],
                     c.left_current_id[i],
                     c.right_current_id[i],
                     c.color_factor_id[i],
                     c.contraction_ir_id[i],
                     c.coupling_id[i],
                     c.coupling_factor_id[i],
                     c.helicity_weight_factor_id[i],
                     c.coherent_group_id[i],
                     c.kernel_id[i],
                     pair_at(c.canonical_input_order, i),
                     c.kernel_normalization_factor_id[i],
                     c.output_factor_source[i]};
  });
}

// Copies each group's start and count unchanged. The member list is collected only after all the
// tables have been read, so the bounds cannot be tested against it at this point.
std::vector<InputInteractionGroup> read_interaction_groups(const InputInteractionGroupColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "interaction_groups", {{"representative_interaction_id", c.representative_interaction_id.size()},
                             {"member_start", c.member_start.size()},
                             {"member_count", c.member_count.size()}});
  return read_rows<InputInteractionGroup>("interaction groups", count, [&](std::uint32_t i) {
    return InputInteractionGroup{c.representative_interaction_id[i], c.member_start[i], c.member_count[i]};
  });
}

// Each row ties a slot to a bitset. The slot ID is stored and not derived from the row position,
// so the two may differ.
std::vector<InputMomentumMask> read_momentum_masks(const InputMomentumMaskColumns& c) {
  const std::uint32_t count =
      check_table_row_count("momentum_masks", {{"slot_id", c.slot_id.size()}, {"bitset_id", c.bitset_id.size()}});
  return read_rows<InputMomentumMask>("momentum masks", count,
                                      [&](std::uint32_t i) { return InputMomentumMask{c.slot_id[i], c.bitset_id[i]}; });
}

// The bit count travels with the range here and is split off again during lowering, where it
// becomes the plan's population column.
std::vector<InputBitsetRange> read_bitset_ranges(const InputBitsetRangeColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "bitset_ranges", {{"start", c.start.size()}, {"count", c.count.size()}, {"bit_count", c.bit_count.size()}});
  return read_rows<InputBitsetRange>("bitset ranges", count, [&](std::uint32_t i) {
    return InputBitsetRange{c.start[i], c.count[i], c.bit_count[i]};
  });
}

// Serves both the u32 and the i32 sequences, which have the same shape. `table` is the
// column-table name used for the row count, while `label` is the spaced form used when reserving
// the rows, so the caller passes both.
std::vector<InputSequenceRange> read_sequence_ranges(const InputSequenceRangeColumns& c, std::string_view table,
                                                     std::string_view label) {
  const std::uint32_t count = check_table_row_count(table, {{"start", c.start.size()}, {"count", c.count.size()}});
  return read_rows<InputSequenceRange>(label, count,
                                       [&](std::uint32_t i) { return InputSequenceRange{c.start[i], c.count[i]}; });
}

// Finite: a magnitude of at most the largest double; zeros and subnormals pass.
bool finite(double value) noexcept { return std::isfinite(value); }

// Keeps the two parts as the doubles they arrive as, with no rounding or normalising, because the
// plan later carries these values over bit for bit.
std::vector<InputExactFactor> read_exact_factors(const InputExactFactorColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "exact_factors", {{"real", c.real.size()},
                        {"imaginary", c.imaginary.size()},
                        {"canonical_string_id", c.canonical_string_id.size()},
                        {"exact_source", c.exact_source.size()},
                        {"exact_ir_id", c.exact_ir_id.size()},
                        {"source_ir_id", c.source_ir_id.size()}});
  return read_rows<InputExactFactor>("exact factors", count, [&](std::uint32_t i) {
    // One bad part is enough to refuse the factor: a NaN or an infinity in either fails, even if
    // the other part is zero.
    if (!finite(c.real[i]) || !finite(c.imaginary[i])) {
      fail(ErrorKind::InvalidArgument, "exact factor {} is not finite", i);
    }
    return InputExactFactor{c.real[i],         c.imaginary[i],   c.canonical_string_id[i],
                            c.exact_source[i], c.exact_ir_id[i], c.source_ir_id[i]};
  });
}

// The table has no ID column: a coupling is known by its row index, so row order must be kept. The
// names are stored as one sequence ID, which the coupling layout resolves later.
std::vector<InputCoupling> read_couplings(const InputCouplingColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "couplings", {{"constant_factor_id", c.constant_factor_id.size()},
                    {"parameter_name_ids_sequence_id", c.parameter_name_ids_sequence_id.size()}});
  return read_rows<InputCoupling>("couplings", count, [&](std::uint32_t i) {
    return InputCoupling{c.constant_factor_id[i], c.parameter_name_ids_sequence_id[i]};
  });
}

// Like couplings, parameters are identified by their row index. The component number is copied
// untested; the coupling layout refuses values other than 0 and 1 when a coupling reaches the
// parameter by its runtime name.
std::vector<InputModelParameter> read_model_parameters(const InputModelParameterColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "model_parameters", {{"name_string_id", c.name_string_id.size()},
                           {"kind_string_id", c.kind_string_id.size()},
                           {"default_value", c.default_value.size()},
                           {"default_factor_id", c.default_factor_id.size()},
                           {"runtime_name_string_id", c.runtime_name_string_id.size()},
                           {"complex_component", c.complex_component.size()},
                           {"derived", c.derived.size()}});
  return read_rows<InputModelParameter>("model parameters", count, [&](std::uint32_t i) {
    // The default is tested before the derived flag is read, so a row with both faults reports the
    // default. The test applies to derived parameters too.
    if (!finite(c.default_value[i])) fail(ErrorKind::InvalidArgument, "model parameter {} has a non-finite default", i);
    return InputModelParameter{c.name_string_id[i],
                               c.kind_string_id[i],
                               c.default_value[i],
                               c.default_factor_id[i],
                               c.runtime_name_string_id[i],
                               c.complex_component[i],
                               read_flag_cell(c.derived[i], "model_parameters.derived", i)};
  });
}

// One row per coefficient, with the component index kept explicitly, so a component's place does
// not depend on its row position.
std::vector<InputContractionCoefficient> read_contraction_coefficients(const InputContractionCoefficientColumns& c) {
  const std::uint32_t count = check_table_row_count("contraction_coefficients",
                                                    {{"contraction_ir_id", c.contraction_ir_id.size()},
                                                     {"component_index", c.component_index.size()},
                                                     {"factor_id", c.factor_id.size()}});
  return read_rows<InputContractionCoefficient>("contraction coefficients", count, [&](std::uint32_t i) {
    return InputContractionCoefficient{c.contraction_ir_id[i], c.component_index[i], c.factor_id[i]};
  });
}

// Both weights are kept as factor IDs and not as numbers, so the exact factor table remains the
// one place that holds the values. Row order matters, because the reduction groups are later built
// in input order.
std::vector<InputCoherentGroup> read_coherent_groups(const InputCoherentGroupColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "coherent_groups", {{"id", c.id.size()},
                          {"helicity_weight_factor_id", c.helicity_weight_factor_id.size()},
                          {"all_sector_weight_factor_id", c.all_sector_weight_factor_id.size()}});
  return read_rows<InputCoherentGroup>("coherent groups", count, [&](std::uint32_t i) {
    return InputCoherentGroup{c.id[i], c.helicity_weight_factor_id[i], c.all_sector_weight_factor_id[i]};
  });
}

// The two flags are read independently, and no combination of them is refused in this reader.
std::vector<InputHelicitySelector> read_helicity_selectors(const InputHelicitySelectorColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "helicity_selectors", {{"values_sequence_id", c.values_sequence_id.size()},
                             {"representative_sequence_id", c.representative_sequence_id.size()},
                             {"coefficient_factor_id", c.coefficient_factor_id.size()},
                             {"computed", c.computed.size()},
                             {"structural_zero", c.structural_zero.size()}});
  return read_rows<InputHelicitySelector>("helicity selectors", count, [&](std::uint32_t i) {
    // Braced initialisers are evaluated from left to right, so if both flag cells are bad,
    // `computed` is the one reported.
    return InputHelicitySelector{c.values_sequence_id[i], c.representative_sequence_id[i],
                                 c.coefficient_factor_id[i],
                                 read_flag_cell(c.computed[i], "helicity_selectors.computed", i),
                                 read_flag_cell(c.structural_zero[i], "helicity_selectors.structural_zero", i)};
  });
}

// Has the shape of the helicity selectors but with a single flag; the words are referred to by
// sequence ID and are not copied into the row.
std::vector<InputColorSelector> read_color_selectors(const InputColorSelectorColumns& c) {
  const std::uint32_t count = check_table_row_count(
      "color_selectors", {{"word_sequence_id", c.word_sequence_id.size()},
                          {"representative_word_sequence_id", c.representative_word_sequence_id.size()},
                          {"coefficient_factor_id", c.coefficient_factor_id.size()},
                          {"computed", c.computed.size()}});
  return read_rows<InputColorSelector>("color selectors", count, [&](std::uint32_t i) {
    return InputColorSelector{c.word_sequence_id[i], c.representative_word_sequence_id[i], c.coefficient_factor_id[i],
                              read_flag_cell(c.computed[i], "color_selectors.computed", i)};
  });
}

// Each row links a coherent group to one helicity and one colour selector. Repeated links are kept
// as they come, since the reader neither sorts nor merges rows.
std::vector<InputReductionMember> read_reduction_members(const InputReductionMemberColumns& c) {
  const std::uint32_t count = check_table_row_count("reduction_members",
                                                    {{"coherent_group_id", c.coherent_group_id.size()},
                                                     {"helicity_selector_id", c.helicity_selector_id.size()},
                                                     {"color_selector_id", c.color_selector_id.size()}});
  return read_rows<InputReductionMember>("reduction members", count, [&](std::uint32_t i) {
    return InputReductionMember{c.coherent_group_id[i], c.helicity_selector_id[i], c.color_selector_id[i]};
  });
}

// Reads the table whatever the colour-contraction settings say, because those are copied into the
// input only later. An empty table simply gives an empty vector.
std::vector<InputColorContractionEntry> read_color_contraction_entries(const InputColorContractionEntryColumns& c) {
  const std::uint32_t count = check_table_row_count("color_contraction_entries",
                                                    {{"left_group_id", c.left_group_id.size()},
                                                     {"right_group_id", c.right_group_id.size()},
                                                     {"weight_factor_id", c.weight_factor_id.size()},
                                                     {"symmetry_factor_id", c.symmetry_factor_id.size()}});
  return read_rows<InputColorContractionEntry>("color contraction entries", count, [&](std::uint32_t i) {
    return InputColorContractionEntry{c.left_group_id[i], c.right_group_id[i], c.weight_factor_id[i],
                                      c.symmetry_factor_id[i]};
  });
}

}  // namespace

// Runs the cheap tests of the header fields first, then the catalogs, the tables, the scalar
// texts, the flat lists and finally the validation. The first failure ends the parse, so this
// order also decides which error a caller sees when the input has several.
EagerLoweringInput parse_eager_lowering_input(const EagerLoweringInputView& view) {
  using namespace eager_lowering;

  // Tested before anything else, since the meaning of the remaining fields depends on the ABI.
  // Wrapping the constant in a string_view makes this a comparison of the text and not of
  // pointers.
  if (view.abi != std::string_view(kEagerLoweringInputAbi)) {
    fail(ErrorKind::InvalidArgument, "unsupported eager lowering input ABI {}", view.abi);
  }
  if (view.process_key.empty()) fail(ErrorKind::InvalidArgument, "eager lowering process key must not be empty");
  if (view.model_name.empty()) fail(ErrorKind::InvalidArgument, "eager lowering model name must not be empty");
  if (view.semantic_limitations.empty()) {
    fail(ErrorKind::InvalidArgument, "eager lowering exact-factor limitations must not be empty");
  }
  // Tables this parser does not know are refused instead of ignored, so a caller cannot lose data
  // without noticing. The message joins all their names, so one run shows the whole list.
  if (!view.unsupported_tables.empty()) {
    fail(ErrorKind::InvalidArgument, "eager lowering input contains unsupported tables: {}",
         fmt::join(view.unsupported_tables, ", "));
  }

  // Built in place: a failure at any step drops every table read so far.
  EagerLoweringInput input;
  // The catalogs come before the numeric tables, so a problem in a text catalog is reported ahead
  // of any table error.
  input.string_catalog = read_text_catalog(view.string_catalog, "string catalog");
  input.canonical_ir_catalog = read_text_catalog(view.canonical_ir_catalog, "canonical IR catalog");
  input.semantic_limitations = read_semantic_limitations(view.semantic_limitations);
  input.retained_tables = check_retained_table_inventory(view.retained_tables);
  // The counts are taken from the view as u32, the width used for string and IR IDs. They are held
  // in locals here and stored once the tables have been read.
  const std::uint32_t string_count = count_as_u32(view.string_catalog.size(), "string catalog count");
  const std::uint32_t ir_count = count_as_u32(view.canonical_ir_catalog.size(), "canonical IR catalog count");

  // From here the tables are read one after another, and no reader looks at another table. Moving
  // a line therefore changes only which error is met first, not the rows produced.
  input.currents = read_currents(view.currents);
  input.sources = read_sources(view.sources);
  input.interactions = read_interactions(view.interactions);
  input.roots = read_roots(view.roots);
  input.interaction_groups = read_interaction_groups(view.interaction_groups);
  input.momentum_masks = read_momentum_masks(view.momentum_masks);
  input.bitset_ranges = read_bitset_ranges(view.bitset_ranges);
  // The two calls differ only in their columns and names. Each pair of names must match its
  // columns, or an error would point at the wrong table.
  input.u32_sequence_ranges = read_sequence_ranges(view.u32_sequence_ranges, "u32_sequence_ranges", "u32 sequences");
  input.i32_sequence_ranges = read_sequence_ranges(view.i32_sequence_ranges, "i32_sequence_ranges", "i32 sequences");
  input.exact_factors = read_exact_factors(view.exact_factors);
  input.couplings = read_couplings(view.couplings);
  input.model_parameters = read_model_parameters(view.model_parameters);
  input.contraction_coefficients = read_contraction_coefficients(view.contraction_coefficients);
  input.coherent_groups = read_coherent_groups(view.coherent_groups);
  input.helicity_selectors = read_helicity_selectors(view.helicity_selectors);
  input.color_selectors = read_color_selectors(view.color_selectors);
  input.reduction_members = read_reduction_members(view.reduction_members);
  input.color_contraction_entries = read_color_contraction_entries(view.color_contraction_entries);

  // The view only borrows its text, so the key and the name are copied into strings that the input
  // owns and can later move into the plan.
  input.process_key = copy_scalar_text(view.process_key, "process key");
  input.model_name = copy_scalar_text(view.model_name, "model name");

  // These are plain value lists with no sibling columns, so there is no common row count to
  // establish. The ranges read earlier point into them by start and count.
  input.interaction_group_members = collect_u32_values(view.interaction_group_members, "interaction group members");
  input.bitset_words = collect_u64_values(view.bitset_words, "bitset words");
  input.u32_sequence_values = collect_u32_values(view.u32_sequence_values, "u32 sequence values");
  input.i32_sequence_values = collect_i32_values(view.i32_sequence_values, "i32 sequence values");

  // The colour contraction's flag bytes are tested by the validation.
  input.color_contraction = view.color_contraction;
  // The counts must be set before the validation call, which gets nothing but `input` to work
  // from.
  input.string_catalog_count = string_count;
  input.canonical_ir_catalog_count = ir_count;

  // Comes last because references can be checked only when both the referring and the referred
  // table are present. Returning after it is what meets the precondition of lower_eager_plan_v3,
  // which follows references on the strength of this check.
  validate_eager_lowering_input(input);
  return input;
}

}  // namespace trindle
