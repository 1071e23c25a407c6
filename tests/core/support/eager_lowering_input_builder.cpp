/*
 * Builds an eager lowering input from named columns that a test can resize and overwrite. The
 * constructor creates every table of the schema file with zero rows, and tests then set row counts
 * and values. Building the view gathers slices of the columns into the typed fields, marks each
 * column it reads, and passes the unmarked ones along as retained columns. The view points into
 * the builder's storage, so it has to be built again after a change. A ready-made minimal process
 * at the end gives tests a small consistent starting point.
 */
#include "support/eager_lowering_input_builder.hpp"

#include <filesystem>
#include <type_traits>
#include <utility>

#include "eager/plan/plan_v3.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

// The path is fixed when the tests are compiled, so the source tree must still be there when they
// run.
std::filesystem::path source_root() { return TRINDLE_SOURCE_ROOT; }

namespace {

// The schema is read and parsed on first use and kept for the whole process, so all builders share
// one copy and the returned reference stays valid.
const std::vector<EagerLoweringSchemaTable>& schema_file() {
  static const std::vector<EagerLoweringSchemaTable> tables =
      parse_eager_lowering_schema(read_file(source_root() / kEagerLoweringSchemaPath));
  return tables;
}

// Indexed by the variant alternative a column holds, so the order must match the alternatives of
// RetainedColumnValues. A column of doubles has index 4 and gives "<f8".
constexpr std::string_view kDtypes[] = {"|u1", "<u4", "<u8", "<i4", "<f8"};

// The dtype fixes the column's element type here, while it is still empty. Later resizing keeps
// that alternative, and an unknown dtype throws instead of falling back to another type.
RetainedColumnValues empty_values(std::string_view dtype) {
  if (dtype == "|u1") return std::vector<std::uint8_t>{};
  if (dtype == "<u4") return std::vector<std::uint32_t>{};
  if (dtype == "<u8") return std::vector<std::uint64_t>{};
  if (dtype == "<i4") return std::vector<std::int32_t>{};
  if (dtype == "<f8") return std::vector<double>{};
  throw std::logic_error("unknown dtype " + std::string(dtype));
}

// The slice is a span over the column's vector and owns nothing, so resizing or reassigning the
// column afterwards can leave it dangling.
RetainedColumnSlice slice_of(const RetainedColumnValues& values) {
  return std::visit(
      [](const auto& v) {
        using Value = typename std::decay_t<decltype(v)>::value_type;
        return RetainedColumnSlice(std::span<const Value>(v));
      },
      values);
}

// Reads a scalar kept as row 0 of color_contraction_metadata. An empty column throws, because
// front() on an empty span is undefined.
template <typename Value>
Value first_of(std::span<const Value> values, std::string_view column) {
  if (values.empty()) throw std::logic_error("color_contraction_metadata." + std::string(column) + " has no row");
  return values.front();
}

}  // namespace

// Trailing dimensions are flattened into one factor: none gives 1 element per row, {2} gives 2 and
// {2, 3} gives 6. Tables and columns keep the schema's order, which layout() reproduces.
EagerLoweringInputBuilder::EagerLoweringInputBuilder() : abi(kEagerLoweringInputAbi) {
  for (const EagerLoweringSchemaTable& schema : schema_file()) {
    Table& table = tables_.emplace_back(Table{schema.name, 0, {}});
    for (const EagerLoweringSchemaColumn& column : schema.columns) {
      std::uint32_t elements_per_row = 1;
      for (const std::uint64_t dim : column.trailing_dims) elements_per_row *= static_cast<std::uint32_t>(dim);
      table.columns.push_back(Column{column.name, empty_values(column.dtype), elements_per_row, false});
    }
  }
}

// A misspelt table name throws at the call that uses it, so a test cannot silently fill nothing.
EagerLoweringInputBuilder::Table& EagerLoweringInputBuilder::find_table(std::string_view table) {
  for (Table& t : tables_) {
    if (t.name == table) return t;
  }
  throw std::logic_error("no eager lowering table " + std::string(table));
}

EagerLoweringInputBuilder::Column& EagerLoweringInputBuilder::find(std::string_view table, std::string_view column) {
  for (Column& c : find_table(table).columns) {
    if (c.name == column) return c;
  }
  throw std::logic_error("no eager lowering column " + std::string(table) + "." + std::string(column));
}

// Resizes every column of the table together so that they agree on the row count. Existing values
// up to the new size survive and added ones are zero. One row of a column with 2 elements per row
// holds 2 values. A vector assigned to a column afterwards replaces its contents, so its length
// must again be rows times elements per row.
EagerLoweringInputBuilder& EagerLoweringInputBuilder::set_rows(std::string_view table, std::uint64_t rows) {
  Table& t = find_table(table);
  t.row_count = rows;
  for (Column& c : t.columns) {
    std::visit([&](auto& v) { v.resize(static_cast<std::size_t>(rows * c.elements_per_row)); }, c.values);
  }
  return *this;
}

// Reading through this method is what marks a column as consumed. Any column fetched for the view
// another way would also be sent as a retained column.
template <typename Value>
std::span<const Value> EagerLoweringInputBuilder::slice(std::string_view table, std::string_view name) {
  Column& c = find(table, name);
  c.read_by_view = true;
  return column<Value>(table, name);
}

// Works in a fixed order: clear the marks, collect the texts, slice the columns the typed view
// uses, then retain whatever is still unmarked. Retaining earlier would duplicate columns that the
// view reads. The returned reference is to a member that the next call overwrites.
const EagerLoweringInputView& EagerLoweringInputBuilder::view() {
  for (Table& t : tables_) {
    // Marks from an earlier call are dropped so that each view decides afresh which columns are
    // retained.
    for (Column& c : t.columns) c.read_by_view = false;
  }
  // The string views are stored in a member vector because the returned span needs an array that
  // outlives this call. Changing the owned strings later can invalidate them.
  const auto texts = [](const std::vector<std::string>& owned, std::vector<std::string_view>& views) {
    views.assign(owned.begin(), owned.end());
    return std::span<const std::string_view>(views);
  };
  EagerLoweringInputView v;
  v.abi = abi;
  v.process_key = process_key;
  v.model_name = model_name;
  v.string_catalog = texts(string_catalog, string_views_);
  v.canonical_ir_catalog = texts(canonical_ir_catalog, ir_views_);
  v.semantic_limitations = texts(semantic_limitations, limitation_views_);
  v.unsupported_tables = texts(unsupported_tables, unsupported_views_);

  const auto u8 = [&](std::string_view t, std::string_view c) { return slice<std::uint8_t>(t, c); };
  const auto u32 = [&](std::string_view t, std::string_view c) { return slice<std::uint32_t>(t, c); };
  const auto u64 = [&](std::string_view t, std::string_view c) { return slice<std::uint64_t>(t, c); };
  const auto f64 = [&](std::string_view t, std::string_view c) { return slice<double>(t, c); };

  // These initialisers are positional, here and for the tables below. Swapping two columns of the
  // same type still compiles, so the order must follow the fields of the view's struct.
  v.currents = {u32("currents", "id"),
                u32("currents", "dimension"),
                u8("currents", "is_source"),
                u32("currents", "momentum_mask_bitset_id"),
                u32("currents", "propagator_ir_id"),
                u32("currents", "propagator_kernel_id")};
  v.sources = {u32("sources", "source_id"),          u32("sources", "current_id"),
               u32("sources", "external_label"),     u32("sources", "input_momentum_slot"),
               u32("sources", "source_ir_id"),       u32("sources", "crossing_ir_id"),
               u32("sources", "crossing_factor_id"), u32("sources", "declared_state_index")};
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
                    u8("interactions", "canonical_input_order"),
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
             u8("roots", "canonical_input_order"),
             u32("roots", "kernel_normalization_factor_id"),
             u8("roots", "output_factor_source")};
  v.interaction_groups = {u32("interaction_groups", "representative_interaction_id"),
                          u64("interaction_groups", "member_start"), u64("interaction_groups", "member_count")};
  v.interaction_group_members = u32("interaction_group_members", "interaction_id");
  v.momentum_masks = {u32("momentum_masks", "slot_id"), u32("momentum_masks", "bitset_id")};
  v.bitset_ranges = {u64("bitset_ranges", "start"), u64("bitset_ranges", "count"), u64("bitset_ranges", "bit_count")};
  v.bitset_words = u64("bitset_words", "value");
  v.u32_sequence_ranges = {u64("u32_sequence_ranges", "start"), u64("u32_sequence_ranges", "count")};
  v.u32_sequence_values = u32("u32_sequence_values", "value");
  v.i32_sequence_ranges = {u64("i32_sequence_ranges", "start"), u64("i32_sequence_ranges", "count")};
  // Signed columns are rare here, so they call slice directly and have no shorthand.
  v.i32_sequence_values = slice<std::int32_t>("i32_sequence_values", "value");
  v.exact_factors = {f64("exact_factors", "real"),         f64("exact_factors", "imaginary"),
                     u32("exact_factors", "canonical_string_id"), u8("exact_factors", "exact_source"),
                     u32("exact_factors", "exact_ir_id"),  u32("exact_factors", "source_ir_id")};
  v.couplings = {u32("couplings", "constant_factor_id"), u32("couplings", "parameter_name_ids_sequence_id")};
  v.model_parameters = {u32("model_parameters", "name_string_id"),
                        u32("model_parameters", "kind_string_id"),
                        f64("model_parameters", "default_value"),
                        u32("model_parameters", "default_factor_id"),
                        u32("model_parameters", "runtime_name_string_id"),
                        slice<std::int32_t>("model_parameters", "complex_component"),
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
  // These four are copied out as values, not slices, so this table needs at least one row before
  // view() is called. A builder fresh from the constructor has none and throws here.
  v.color_contraction = {first_of(u8("color_contraction_metadata", "present"), "present"),
                         first_of(u8("color_contraction_metadata", "supported"), "supported"),
                         first_of(u64("color_contraction_metadata", "group_count"), "group_count"),
                         first_of(u8("color_contraction_metadata", "includes_color_factor"), "includes_color_factor")};
  v.color_contraction_entries = {
      u32("color_contraction_entries", "left_group_id"), u32("color_contraction_entries", "right_group_id"),
      u32("color_contraction_entries", "weight_factor_id"), u32("color_contraction_entries", "symmetry_factor_id")};

  // Every column the view does not read travels as a retained column.
  retained_columns_.assign(tables_.size(), {});
  // The outer list of columns already has one slot per table, and each slot is filled before its
  // table is added below, so the column lists do not move while tables are being collected.
  retained_tables_.clear();
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    for (const Column& c : tables_[t].columns) {
      if (!c.read_by_view) retained_columns_[t].push_back({c.name, slice_of(c.values), c.elements_per_row});
    }
    // A table whose columns were all read still gets an entry, with its row count and an empty
    // column list.
    retained_tables_.push_back({tables_[t].name, tables_[t].row_count, retained_columns_[t]});
  }
  v.retained_tables = retained_tables_;
  // The member is replaced only after all columns have been gathered, so an exception above leaves
  // the earlier value in place.
  view_ = v;
  return view_;
}

// The read_by_view marks exist only after view() has run, so it is called first and its result
// ignored. It follows that layout() also needs the row of color_contraction_metadata.
std::vector<EagerLoweringSchemaTable> EagerLoweringInputBuilder::layout() {
  view();
  std::vector<EagerLoweringSchemaTable> out;
  for (const Table& t : tables_) {
    EagerLoweringSchemaTable& table = out.emplace_back(EagerLoweringSchemaTable{t.name, {}});
    for (const Column& c : t.columns) {
      std::vector<std::uint64_t> trailing;
      // Only the flattened element count is known here: a schema column with trailing dimensions
      // {2, 3} is reported as {6}, and one with a single element per row has none.
      if (c.elements_per_row != 1) trailing.push_back(c.elements_per_row);
      table.columns.push_back({c.name, std::string(kDtypes[c.values.index()]), std::move(trailing), c.read_by_view});
    }
  }
  return out;
}

// A small consistent process with three source currents, one interaction and one root. set_rows
// fills new cells with zero, so columns not assigned below refer to row 0 of their target or mean
// false. Where zero would be the wrong reference, the value is written out.
EagerLoweringInputBuilder minimal_eager_lowering_input() {
  constexpr std::uint32_t kMissing = kEagerMissingId;
  EagerLoweringInputBuilder b;
  b.process_key = "u u~ > e- e+";
  b.model_name = "sm";
  // Text ids are positions in these lists, so 0 is "1", 1 is "gscale" and 2 is "real". Reordering
  // them changes what the ids below refer to.
  b.string_catalog = {"1", "gscale", "real"};
  b.canonical_ir_catalog = {"ir:unit"};
  b.semantic_limitations = {"exact factors are rational"};

  // Each of these holds one row of zeros. For the colour contraction, that row lets view() read
  // its scalars, with present and supported both 0.
  for (const std::string_view single : {"metadata", "lc_replay_metadata", "helicity_proof_metadata",
                                        "helicity_materialization_metadata", "color_contraction_metadata"}) {
    b.set_rows(single, 1);
  }

  // Currents 0 to 2 are sources and current 3 is the one the interaction produces. No current has
  // a propagator kernel.
  b.set_rows("currents", 4);
  b.u32("currents", "id") = {0, 1, 2, 3};
  b.u32("currents", "dimension") = {4, 4, 4, 4};
  b.u8("currents", "is_source") = {1, 1, 1, 0};
  b.u32("currents", "momentum_mask_bitset_id") = {0, 1, 2, 3};
  b.u32("currents", "propagator_kernel_id") = {kMissing, kMissing, kMissing, kMissing};

  b.set_rows("sources", 3);
  b.u32("sources", "source_id") = {0, 1, 2};
  b.u32("sources", "current_id") = {0, 1, 2};
  b.u32("sources", "external_label") = {0, 1, 2};
  b.u32("sources", "input_momentum_slot") = {0, 1, 2};
  b.u32("sources", "declared_state_index") = {0, 1, 2};

  // Currents 0 and 1 join into current 3 at stage 2 through kernel 0; the coupling, colour,
  // evaluation and normalization factors are all factor 0.
  b.set_rows("interactions", 1);
  b.u32("interactions", "stage_subset_size") = {2};
  b.u32("interactions", "right_current_id") = {1};
  b.u32("interactions", "result_current_id") = {3};
  b.u8("interactions", "full_tensor_network_ready") = {1};
  // One row but two values, because this column has two elements per row.
  b.u8("interactions", "canonical_input_order") = {0, 1};

  // The group's representative and member start stay 0, and its single member row is also 0, so
  // group 0 contains just interaction 0.
  b.set_rows("interaction_groups", 1);
  b.u64("interaction_groups", "member_count") = {1};
  b.set_rows("interaction_group_members", 1);

  // The root closes the result current 3 with the remaining source 2 through kernel 1, since
  // kernel 0 already serves the interaction. Its coherent group stays 0.
  b.set_rows("roots", 1);
  b.u32("roots", "left_current_id") = {3};
  b.u32("roots", "right_current_id") = {2};
  b.u32("roots", "coupling_id") = {0};
  b.u32("roots", "kernel_id") = {1};
  b.u8("roots", "canonical_input_order") = {0, 1};

  // Bitsets {0}, {1}, {2}, {0, 1} on slots 0 to 3, ordered by population, then value.
  b.set_rows("momentum_masks", 4);
  b.u32("momentum_masks", "slot_id") = {0, 1, 2, 3};
  b.u32("momentum_masks", "bitset_id") = {0, 1, 2, 3};
  b.set_rows("bitset_ranges", 4);
  b.u64("bitset_ranges", "start") = {0, 1, 2, 3};
  b.u64("bitset_ranges", "count") = {1, 1, 1, 1};
  // count is the number of 64-bit words and bit_count the number of set bits, not the width: 0b100
  // has 1, while 0b011 has 2.
  b.u64("bitset_ranges", "bit_count") = {1, 1, 1, 2};
  b.set_rows("bitset_words", 4);
  // The last word is the union of the first two, 0b001 | 0b010 = 0b011, matching current 3 being
  // built from currents 0 and 1.
  b.u64("bitset_words", "value") = {0b001, 0b010, 0b100, 0b011};

  // u32 sequence 0 names the coupling's parameter, sequence 1 is the colour selector's word.
  b.set_rows("u32_sequence_ranges", 2);
  b.u64("u32_sequence_ranges", "start") = {0, 1};
  b.u64("u32_sequence_ranges", "count") = {1, 1};
  b.set_rows("u32_sequence_values", 2);
  // Sequence 0 starts at 0 and yields {1}, the string id of "gscale". Sequence 1 starts at 1 and
  // yields {0}.
  b.u32("u32_sequence_values", "value") = {1, 0};
  // i32 sequence 0 is the helicity selector's three helicities.
  b.set_rows("i32_sequence_ranges", 1);
  // The start stays 0, so the sequence covers all three values below.
  b.u64("i32_sequence_ranges", "count") = {3};
  b.set_rows("i32_sequence_values", 3);
  b.i32("i32_sequence_values", "value") = {-1, 1, 1};

  // Factor 0 is exactly one: the imaginary part stays 0 and its canonical string id 0 is the text
  // "1". Every factor id left at zero in this input therefore multiplies by one.
  b.set_rows("exact_factors", 1);
  b.f64("exact_factors", "real") = {1.0};
  b.u32("exact_factors", "source_ir_id") = {kMissing};

  // Left at zero on purpose of reference: the constant is factor 0 and the parameter names are u32
  // sequence 0, which leads to "gscale".
  b.set_rows("couplings", 1);

  b.set_rows("model_parameters", 1);
  // Ids 1 and 2 resolve to "gscale" and "real" in the string catalog, so this parameter is the one
  // the coupling names.
  b.u32("model_parameters", "name_string_id") = {1};
  b.u32("model_parameters", "kind_string_id") = {2};
  b.f64("model_parameters", "default_value") = {1.0};
  b.u32("model_parameters", "runtime_name_string_id") = {kMissing};
  b.i32("model_parameters", "complex_component") = {-1};

  // The coefficient gives component 0 of contraction IR 0 the unit factor, and the single coherent
  // group has id 0 with both weights one.
  b.set_rows("contraction_coefficients", 1);
  b.set_rows("coherent_groups", 1);

  // Values and representative both stay at i32 sequence 0, so the selector represents itself with
  // coefficient one.
  b.set_rows("helicity_selectors", 1);
  b.u8("helicity_selectors", "computed") = {1};
  b.set_rows("color_selectors", 1);
  // Both ids must be set, because the zero default would select u32 sequence 0, which holds the
  // coupling's parameter name and not a colour word.
  b.u32("color_selectors", "word_sequence_id") = {1};
  b.u32("color_selectors", "representative_word_sequence_id") = {1};
  b.u8("color_selectors", "computed") = {1};
  // The zero row ties coherent group 0 to helicity selector 0 and colour selector 0, the only ones
  // there are.
  b.set_rows("reduction_members", 1);
  return b;
}

}  // namespace trindle::test
