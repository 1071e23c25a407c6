/*
 * Turns a set of named, typed input tables into the view that the lowering reads, borrowing the
 * column elements where they lie. Table and column names resolve through name-to-index maps, then
 * a column goes from raw bytes to a typed slice and last to a span of the one element type its
 * reader asks for. The builder first gathers, for each table, the columns missing from a fixed
 * list of names, then reads the listed ones by name and fills the view by position. That list and
 * the builder's reads must name the same columns. The result points into the table set, the texts
 * and its own vectors, so the first two must stay alive and unchanged while it is in use.
 */
#include "eager/lowering/input_view.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {
// The helpers under a name of their own: the folder is compiled in unity batches.
namespace eager_input_view {
namespace {

// Bytes per element, indexed by the numeric value of RetainedColumnType. The order must follow the
// enumerators: U8, U32, U64, I32, F64.
constexpr std::array<std::size_t, 5> kElementSizes = {1, 4, 8, 4, 8};
// Same index as kElementSizes; these spellings appear in the error for a column of the wrong type.
constexpr std::array<std::string_view, 5> kTypeNames = {"u8", "u32", "u64", "i32", "f64"};

// Both parts are needed to identify a column, since a name such as "id" occurs in four of the
// listed tables.
struct ConsumedColumn {
  std::string_view table;
  std::string_view column;
};

// The columns the lowering reads by name, in its reading order.
constexpr ConsumedColumn kConsumedColumns[] = {
    {"currents", "id"},
    {"currents", "dimension"},
    {"currents", "is_source"},
    {"currents", "momentum_mask_bitset_id"},
    {"currents", "propagator_ir_id"},
    {"currents", "propagator_kernel_id"},
    {"sources", "source_id"},
    {"sources", "current_id"},
    {"sources", "external_label"},
    {"sources", "input_momentum_slot"},
    {"sources", "source_ir_id"},
    {"sources", "crossing_ir_id"},
    {"sources", "crossing_factor_id"},
    {"sources", "declared_state_index"},
    {"interactions", "id"},
    {"interactions", "stage_subset_size"},
    {"interactions", "left_current_id"},
    {"interactions", "right_current_id"},
    {"interactions", "result_current_id"},
    {"interactions", "coupling_id"},
    {"interactions", "coupling_factor_id"},
    {"interactions", "color_factor_id"},
    {"interactions", "evaluation_factor_id"},
    {"interactions", "evaluation_group_id"},
    {"interactions", "full_tensor_network_ready"},
    {"interactions", "kernel_id"},
    {"interactions", "canonical_input_order"},
    {"interactions", "kernel_normalization_factor_id"},
    {"interactions", "output_factor_source"},
    {"roots", "id"},
    {"roots", "left_current_id"},
    {"roots", "right_current_id"},
    {"roots", "color_factor_id"},
    {"roots", "contraction_ir_id"},
    {"roots", "coupling_id"},
    {"roots", "coupling_factor_id"},
    {"roots", "helicity_weight_factor_id"},
    {"roots", "coherent_group_id"},
    {"roots", "kernel_id"},
    {"roots", "canonical_input_order"},
    {"roots", "kernel_normalization_factor_id"},
    {"roots", "output_factor_source"},
    {"interaction_groups", "representative_interaction_id"},
    {"interaction_groups", "member_start"},
    {"interaction_groups", "member_count"},
    {"interaction_group_members", "interaction_id"},
    {"momentum_masks", "slot_id"},
    {"momentum_masks", "bitset_id"},
    {"bitset_ranges", "start"},
    {"bitset_ranges", "count"},
    {"bitset_ranges", "bit_count"},
    {"bitset_words", "value"},
    {"u32_sequence_ranges", "start"},
    {"u32_sequence_ranges", "count"},
    {"u32_sequence_values", "value"},
    {"i32_sequence_ranges", "start"},
    {"i32_sequence_ranges", "count"},
    {"i32_sequence_values", "value"},
    {"exact_factors", "real"},
    {"exact_factors", "imaginary"},
    {"exact_factors", "canonical_string_id"},
    {"exact_factors", "exact_source"},
    {"exact_factors", "exact_ir_id"},
    {"exact_factors", "source_ir_id"},
    {"couplings", "constant_factor_id"},
    {"couplings", "parameter_name_ids_sequence_id"},
    {"model_parameters", "name_string_id"},
    {"model_parameters", "kind_string_id"},
    {"model_parameters", "default_value"},
    {"model_parameters", "default_factor_id"},
    {"model_parameters", "runtime_name_string_id"},
    {"model_parameters", "complex_component"},
    {"model_parameters", "derived"},
    {"contraction_coefficients", "contraction_ir_id"},
    {"contraction_coefficients", "component_index"},
    {"contraction_coefficients", "factor_id"},
    {"coherent_groups", "id"},
    {"coherent_groups", "helicity_weight_factor_id"},
    {"coherent_groups", "all_sector_weight_factor_id"},
    {"helicity_selectors", "values_sequence_id"},
    {"helicity_selectors", "representative_sequence_id"},
    {"helicity_selectors", "coefficient_factor_id"},
    {"helicity_selectors", "computed"},
    {"helicity_selectors", "structural_zero"},
    {"color_selectors", "word_sequence_id"},
    {"color_selectors", "representative_word_sequence_id"},
    {"color_selectors", "coefficient_factor_id"},
    {"color_selectors", "computed"},
    {"reduction_members", "coherent_group_id"},
    {"reduction_members", "helicity_selector_id"},
    {"reduction_members", "color_selector_id"},
    {"color_contraction_metadata", "present"},
    {"color_contraction_metadata", "supported"},
    {"color_contraction_metadata", "group_count"},
    {"color_contraction_metadata", "includes_color_factor"},
    {"color_contraction_entries", "left_group_id"},
    {"color_contraction_entries", "right_group_id"},
    {"color_contraction_entries", "weight_factor_id"},
    {"color_contraction_entries", "symmetry_factor_id"},
};
// 95 columns that go into the view as slices plus the four color_contraction_metadata scalars. The
// assertion guards the length of the list only. A column read by the builder but not listed would
// also turn up as a retained column, and one listed but not read would reach the view in neither
// form, so change the list, the builder and this number together.
static_assert(std::size(kConsumedColumns) == 99);

// A plain scan of the list, run once for each column of each table. A listed column name in a
// table that is not listed with it does not match, so that column is retained.
bool is_consumed(std::string_view table, std::string_view column) {
  return std::any_of(std::begin(kConsumedColumns), std::end(kConsumedColumns),
                     [&](const ConsumedColumn& c) { return c.table == table && c.column == column; });
}

// Maps a C++ element type to its column code at compile time. Only these five types have a code,
// so a new element type needs a branch here, an entry in both arrays above and a case in
// eager_column_slice.
template <typename Value>
constexpr RetainedColumnType column_type_of() {
  if constexpr (std::is_same_v<Value, std::uint8_t>) return RetainedColumnType::U8;
  if constexpr (std::is_same_v<Value, std::uint32_t>) return RetainedColumnType::U32;
  if constexpr (std::is_same_v<Value, std::uint64_t>) return RetainedColumnType::U64;
  if constexpr (std::is_same_v<Value, std::int32_t>) return RetainedColumnType::I32;
  if constexpr (std::is_same_v<Value, double>) return RetainedColumnType::F64;
}

// Looks the column up, slices it, then insists on the requested element type. Errors therefore
// come in that order: unknown table, unknown column, elements not in one run, wrong type.
template <typename Value>
std::span<const Value> typed_column(const EagerInputTableSet& tables, std::string_view table, std::string_view column) {
  const RetainedColumnSlice slice = eager_column_slice(eager_input_column(tables, table, column));
  // The test is on the variant's alternative and not on the element width, so an i32 column read
  // as u32 is refused although both have 4-byte elements. A column without elements is held to its
  // type as well.
  const auto* values = std::get_if<std::span<const Value>>(&slice);
  if (values == nullptr) {
    fail(ErrorKind::InvalidArgument, "{}.{} is not a {} column", table, column,
         kTypeNames[static_cast<std::size_t>(column_type_of<Value>())]);
  }
  // The span is copied out of the local variant and points at the column's own elements, so it
  // stays valid after the variant is gone.
  return *values;
}

// The first element of a colour-contraction column.
template <typename Value>
Value first_element(std::span<const Value> values, std::string_view column) {
  // The builder's one-row check looks at the table's recorded row count, not at the shape of its
  // columns. A column of shape {1, 0} passes that check and arrives here empty, where front()
  // would be undefined.
  if (values.empty()) fail(ErrorKind::InvalidArgument, "color_contraction_metadata.{} has no element", column);
  return values.front();
}

// The views point at the characters of `texts`, so those strings must neither change nor be
// destroyed while the result is in use.
std::vector<std::string_view> text_views(const std::vector<std::string>& texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

}  // namespace
}  // namespace eager_input_view

// A column with no dimensions counts as one element, because the product starts at 1.
std::uint64_t EagerInputColumn::element_count() const {
  std::uint64_t count = 1;
  for (const std::uint64_t dimension : shape) {
    // Zeros are looked for before anything is multiplied. With the shape {2^40, 2^40, 0} the
    // running product would overflow at the second dimension and trip the invariant, although the
    // column has no elements.
    if (dimension == 0) return 0;
  }
  for (const std::uint64_t dimension : shape) {
    // Elements in memory: their count cannot exceed the addressable bytes.
    TRINDLE_INVARIANT(checked_mul(count, dimension, count), "eager input column element count fits u64");
  }
  return count;
}

EagerInputTable::EagerInputTable(std::string name, std::uint64_t row_count)
    : name_(std::move(name)), row_count_(row_count) {}

// Returns null for an unknown name. The pointer goes into the column vector, so a later add_column
// that makes the vector grow invalidates it.
const EagerInputColumn* EagerInputTable::find_column(std::string_view name) const {
  const auto found = positions_.find(std::string(name));
  return found == positions_.end() ? nullptr : &columns_[found->second];
}

bool EagerInputTable::add_column(EagerInputColumn column) {
  // One emplace both tests for a duplicate and records the position. The position is the size
  // before the append, so the third column gets index 2. The name must be copied into the map
  // here, before the move below empties the column. Indexes, unlike pointers, stay right when the
  // vector grows.
  if (!positions_.emplace(column.name, columns_.size()).second) return false;
  columns_.push_back(std::move(column));
  return true;
}

// Null for an unknown name. As with columns, the pointer holds only until an add_table makes the
// vector grow.
const EagerInputTable* EagerInputTableSet::find_table(std::string_view name) const {
  const auto found = positions_.find(std::string(name));
  return found == positions_.end() ? nullptr : &tables_[found->second];
}

bool EagerInputTableSet::add_table(EagerInputTable table) {
  // Same scheme as EagerInputTable::add_column: the name is taken before the table is moved from,
  // and a duplicate leaves both the map and the vector as they were.
  if (!positions_.emplace(table.name(), tables_.size()).second) return false;
  tables_.push_back(std::move(table));
  return true;
}

std::span<const std::uint8_t> eager_column_bytes(const EagerInputColumn& column) {
  using namespace eager_input_view;
  const std::uint64_t count = column.element_count();
  // Comes before the layout checks on purpose: a column without elements may have a null address
  // or be marked as not contiguous and still yields an empty span.
  if (count == 0) return {};
  if (!column.contiguous || column.data == nullptr) {
    fail(ErrorKind::InvalidArgument, "NumPy column is not contiguous: {}",
         "The given array is not contiguous or is misaligned.");
  }
  // The byte length is elements times width: an F64 column of shape {3, 2} has 6 elements and
  // gives 48 bytes. The bytes keep their memory order, so a Fortran-order column is not
  // rearranged.
  const std::size_t width = kElementSizes[static_cast<std::size_t>(column.type)];
  return {static_cast<const std::uint8_t*>(column.data), static_cast<std::size_t>(count) * width};
}

const EagerInputTable& eager_input_table(const EagerInputTableSet& tables, std::string_view table) {
  const EagerInputTable* found = tables.find_table(table);
  // The dereference below relies on fail not returning.
  if (found == nullptr) fail(ErrorKind::InvalidArgument, "eager lowering input has no table {}", quoted(table));
  return *found;
}

// A missing table is reported by eager_input_table before the column name is looked at. The
// reference points into the table, so adding columns or tables afterwards can invalidate it.
const EagerInputColumn& eager_input_column(const EagerInputTableSet& tables, std::string_view table,
                                           std::string_view column) {
  const EagerInputColumn* found = eager_input_table(tables, table).find_column(column);
  if (found == nullptr) {
    fail(ErrorKind::InvalidArgument, "eager lowering table {} has no column {}", quoted(table), quoted(column));
  }
  return *found;
}

// Wraps the bytes in the variant alternative that matches the column's type code, without copying
// elements.
RetainedColumnSlice eager_column_slice(const EagerInputColumn& column) {
  const std::span<const std::uint8_t> bytes = eager_column_bytes(column);
  // The pointer parameter is only a tag from which Value is deduced; it is null and never read.
  // The cast to Value needs aligned elements, which the column's `contiguous` flag vouches for.
  // The division is exact, because the byte length was built from the same width: 48 bytes of F64
  // give 6 elements.
  const auto typed = [&]<typename Value>(Value*) {
    return RetainedColumnSlice(
        std::span<const Value>(reinterpret_cast<const Value*>(bytes.data()), bytes.size() / sizeof(Value)));
  };
  // The case picks the alternative even when there are no bytes, which is what lets typed_column
  // check the type of an empty column.
  switch (column.type) {
    case RetainedColumnType::U8: return typed(static_cast<std::uint8_t*>(nullptr));
    case RetainedColumnType::U32: return typed(static_cast<std::uint32_t*>(nullptr));
    case RetainedColumnType::U64: return typed(static_cast<std::uint64_t*>(nullptr));
    case RetainedColumnType::I32: return typed(static_cast<std::int32_t*>(nullptr));
    case RetainedColumnType::F64: return typed(static_cast<double*>(nullptr));
  }
  fail_invariant("eager input column type");
}

// The five typed readers differ only in the element type they pass on. They exist because
// typed_column is local to this translation unit, so callers elsewhere need plain functions.
std::span<const std::uint8_t> eager_u8_column(const EagerInputTableSet& tables, std::string_view table,
                                              std::string_view column) {
  return eager_input_view::typed_column<std::uint8_t>(tables, table, column);
}

std::span<const std::uint32_t> eager_u32_column(const EagerInputTableSet& tables, std::string_view table,
                                                std::string_view column) {
  return eager_input_view::typed_column<std::uint32_t>(tables, table, column);
}

std::span<const std::uint64_t> eager_u64_column(const EagerInputTableSet& tables, std::string_view table,
                                                std::string_view column) {
  return eager_input_view::typed_column<std::uint64_t>(tables, table, column);
}

std::span<const std::int32_t> eager_i32_column(const EagerInputTableSet& tables, std::string_view table,
                                               std::string_view column) {
  return eager_input_view::typed_column<std::int32_t>(tables, table, column);
}

std::span<const double> eager_f64_column(const EagerInputTableSet& tables, std::string_view table,
                                         std::string_view column) {
  return eager_input_view::typed_column<double>(tables, table, column);
}

std::span<const std::uint8_t> eager_u8_pair_column(const EagerInputTableSet& tables, std::string_view table) {
  const std::span<const std::uint8_t> bytes = eager_u8_column(tables, table, "canonical_input_order");
  // Only the total is tested, not the shape: {3, 2} and {6} both pass as three pairs, 5 bytes
  // fail, and an empty column passes as no pairs.
  if (bytes.size() % 2 != 0) {
    fail(ErrorKind::InvalidArgument, "{}.{} has an invalid flattened shape", table, "canonical_input_order");
  }
  return bytes;
}

std::vector<RetainedColumnView> collect_retained_columns(const EagerInputTable& table) {
  std::vector<RetainedColumnView> out;
  for (const EagerInputColumn& column : table.columns()) {
    // Skipped columns are not sliced here, so their layout errors surface later, when the builder
    // reads them by name.
    if (eager_input_view::is_consumed(table.name(), column.name)) continue;
    // Stays 1 for a column with at most one dimension, which means one element per row.
    std::uint64_t elements_per_row = 1;
    // Axis 0 is the row dimension and takes no part in the product.
    for (std::size_t axis = 1; axis < column.shape.size(); ++axis) {
      const std::uint64_t dimension = column.shape[axis];
      // Bounding the dimension before multiplying keeps the u64 product from wrapping: both
      // operands are at most 2^32 - 1, so the result stays below 2^64.
      if (dimension > std::numeric_limits<std::uint32_t>::max()) {
        fail(ErrorKind::InvalidArgument, "{}.{} trailing shape exceeds u32", table.name(), column.name);
      }
      elements_per_row *= dimension;
      // Tested after each axis, so a later zero does not rescue an oversized product. Trailing
      // dimensions 70000, 70000, 0 fail at 4,900,000,000, while 0, 70000, 70000 pass with 0
      // elements per row.
      if (elements_per_row > std::numeric_limits<std::uint32_t>::max()) {
        fail(ErrorKind::InvalidArgument, "{}.{} elements per row exceed u32", table.name(), column.name);
      }
    }
    // The checks above make the narrowing to u32 lossless. Slicing can still fail here, so a
    // column that is merely retained must also be contiguous if it has elements.
    out.push_back({column.name, eager_column_slice(column), static_cast<std::uint32_t>(elements_per_row)});
  }
  return out;
}

EagerInputViewStorage build_eager_lowering_input_view(const EagerInputTableSet& tables, const EagerInputTexts& texts) {
  using namespace eager_input_view;
  EagerInputViewStorage out;
  // Each table adds exactly one entry to both vectors, so after these reserves neither reallocates
  // in the loop while table views are being made from retained_columns.back().
  out.retained_columns.reserve(tables.tables().size());
  out.retained_tables.reserve(tables.tables().size());
  for (const EagerInputTable& table : tables.tables()) {
    out.retained_columns.push_back(collect_retained_columns(table));
    // A table whose columns are all consumed still gets an entry, with an empty column list, so
    // the retained tables match the input tables one for one and in order.
    out.retained_tables.push_back({table.name(), table.row_count(), out.retained_columns.back()});
  }
  // Runs after the retained pass and before any read by name. Moving it would change which error
  // is reported for an input with several faults. A missing metadata table is also reported here.
  if (eager_input_table(tables, "color_contraction_metadata").row_count() != 1) {
    fail(ErrorKind::InvalidArgument, "color_contraction_metadata must contain exactly one row");
  }

  // Refers to the view inside `out`, so everything assigned through it is part of the result.
  EagerLoweringInputView& v = out.view;
  // These shorthands fix the table set. The one chosen for a column states the element type the
  // input must have, and a mismatch ends the build with an error.
  const auto u8 = [&](std::string_view t, std::string_view c) { return eager_u8_column(tables, t, c); };
  const auto u32 = [&](std::string_view t, std::string_view c) { return eager_u32_column(tables, t, c); };
  const auto u64 = [&](std::string_view t, std::string_view c) { return eager_u64_column(tables, t, c); };
  const auto i32 = [&](std::string_view t, std::string_view c) { return eager_i32_column(tables, t, c); };
  const auto f64 = [&](std::string_view t, std::string_view c) { return eager_f64_column(tables, t, c); };
  const auto pairs = [&](std::string_view t) { return eager_u8_pair_column(tables, t); };

  // Braced lists evaluate their elements in order: the columns are read in the order listed.
  v.currents = {u32("currents", "id"),
                u32("currents", "dimension"),
                u8("currents", "is_source"),
                u32("currents", "momentum_mask_bitset_id"),
                u32("currents", "propagator_ir_id"),
                u32("currents", "propagator_kernel_id")};
  // Values land by position. All eight are u32 spans, so two swapped entries would still compile
  // and pass the type checks; keep the order in step with the fields of the view.
  v.sources = {u32("sources", "source_id"),          u32("sources", "current_id"),
               u32("sources", "external_label"),     u32("sources", "input_momentum_slot"),
               u32("sources", "source_ir_id"),       u32("sources", "crossing_ir_id"),
               u32("sources", "crossing_factor_id"), u32("sources", "declared_state_index")};
  // The `pairs` entry is flattened, so pair i starts at byte 2 * i and not at i as in the columns
  // beside it.
  v.interactions = {u32("interactions", "id"),
                    u32("interactions", "stage_subset_size"),
                    u32("interactions", "left_current_id"),
                    u32("interactions", "right_current_id"),
                    u32("interactions", "result_current_id"),
                    u32("interactions", "coupling_id"),
                    u32("interactions", "coupling_factor_id"),
                    u32("interactions", "color_factor_id"),
                    u32("interactions", "evaluation_factor_id"),
                    u32("interactions", "evaluation_group_id"),
                    u8("interactions", "full_tensor_network_ready"),
                    u32("interactions", "kernel_id"),
                    pairs("interactions"),
                    u32("interactions", "kernel_normalization_factor_id"),
                    u8("interactions", "output_factor_source")};
  v.roots = {u32("roots", "id"),
             u32("roots", "left_current_id"),
             u32("roots", "right_current_id"),
             u32("roots", "color_factor_id"),
             u32("roots", "contraction_ir_id"),
             u32("roots", "coupling_id"),
             u32("roots", "coupling_factor_id"),
             u32("roots", "helicity_weight_factor_id"),
             u32("roots", "coherent_group_id"),
             u32("roots", "kernel_id"),
             pairs("roots"),
             u32("roots", "kernel_normalization_factor_id"),
             u8("roots", "output_factor_source")};
  v.interaction_groups = {u32("interaction_groups", "representative_interaction_id"),
                          u64("interaction_groups", "member_start"), u64("interaction_groups", "member_count")};
  v.interaction_group_members = u32("interaction_group_members", "interaction_id");
  v.momentum_masks = {u32("momentum_masks", "slot_id"), u32("momentum_masks", "bitset_id")};
  // Starts and counts are passed on as read. Nothing in this function compares them with the
  // length of the matching value column, so code using the view must not assume that they were
  // bounded here.
  v.bitset_ranges = {u64("bitset_ranges", "start"), u64("bitset_ranges", "count"), u64("bitset_ranges", "bit_count")};
  v.bitset_words = u64("bitset_words", "value");
  v.u32_sequence_ranges = {u64("u32_sequence_ranges", "start"), u64("u32_sequence_ranges", "count")};
  v.u32_sequence_values = u32("u32_sequence_values", "value");
  v.i32_sequence_ranges = {u64("i32_sequence_ranges", "start"), u64("i32_sequence_ranges", "count")};
  v.i32_sequence_values = i32("i32_sequence_values", "value");
  v.exact_factors = {f64("exact_factors", "real"),         f64("exact_factors", "imaginary"),
                     u32("exact_factors", "canonical_string_id"), u8("exact_factors", "exact_source"),
                     u32("exact_factors", "exact_ir_id"),  u32("exact_factors", "source_ir_id")};
  v.couplings = {u32("couplings", "constant_factor_id"), u32("couplings", "parameter_name_ids_sequence_id")};
  v.model_parameters = {u32("model_parameters", "name_string_id"),
                        u32("model_parameters", "kind_string_id"),
                        f64("model_parameters", "default_value"),
                        u32("model_parameters", "default_factor_id"),
                        u32("model_parameters", "runtime_name_string_id"),
                        i32("model_parameters", "complex_component"),
                        u8("model_parameters", "derived")};
  v.contraction_coefficients = {u32("contraction_coefficients", "contraction_ir_id"),
                                u32("contraction_coefficients", "component_index"),
                                u32("contraction_coefficients", "factor_id")};
  v.coherent_groups = {u32("coherent_groups", "id"), u32("coherent_groups", "helicity_weight_factor_id"),
                       u32("coherent_groups", "all_sector_weight_factor_id")};
  v.helicity_selectors = {u32("helicity_selectors", "values_sequence_id"),
                          u32("helicity_selectors", "representative_sequence_id"),
                          u32("helicity_selectors", "coefficient_factor_id"), u8("helicity_selectors", "computed"),
                          u8("helicity_selectors", "structural_zero")};
  v.color_selectors = {u32("color_selectors", "word_sequence_id"),
                       u32("color_selectors", "representative_word_sequence_id"),
                       u32("color_selectors", "coefficient_factor_id"), u8("color_selectors", "computed")};
  v.reduction_members = {u32("reduction_members", "coherent_group_id"),
                         u32("reduction_members", "helicity_selector_id"),
                         u32("reduction_members", "color_selector_id")};
  // Unlike the spans around them, these four are single values copied out of the input. Elements
  // after the first are ignored.
  v.color_contraction = {
      first_element(u8("color_contraction_metadata", "present"), "present"),
      first_element(u8("color_contraction_metadata", "supported"), "supported"),
      first_element(u64("color_contraction_metadata", "group_count"), "group_count"),
      first_element(u8("color_contraction_metadata", "includes_color_factor"), "includes_color_factor")};
  v.color_contraction_entries = {
      u32("color_contraction_entries", "left_group_id"), u32("color_contraction_entries", "right_group_id"),
      u32("color_contraction_entries", "weight_factor_id"), u32("color_contraction_entries", "symmetry_factor_id")};

  // The lists of views are filled before the view is pointed at them below; assigning to them
  // afterwards could replace their buffers and leave the view dangling.
  out.string_catalog = text_views(texts.string_catalog);
  out.canonical_ir_catalog = text_views(texts.canonical_ir_catalog);
  out.semantic_limitations = text_views(texts.semantic_limitations);
  v.abi = texts.abi;
  v.process_key = texts.process_key;
  v.model_name = texts.model_name;
  v.string_catalog = out.string_catalog;
  v.canonical_ir_catalog = out.canonical_ir_catalog;
  v.semantic_limitations = out.semantic_limitations;
  // Set once the loop has added every table, so that the view covers the complete list.
  v.retained_tables = out.retained_tables;
  // Moving the storage keeps the vectors' heap buffers, so what the view points at stays in place.
  // A copy would get new buffers while its view still pointed at the old ones, which is why the
  // type cannot be copied.
  return out;
}

}  // namespace trindle
