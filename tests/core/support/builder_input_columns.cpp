/*
 * Converts row-based builder input, vectors of structs, into the named, typed columns that the
 * builder bridge takes. TableWriter builds one table, builder_tables and pairing_tables list the
 * tables in inventory order, and table_set checks each against its inventory entry before adding
 * it to a set. columnar_builder_input joins these steps and computes the digests last, since they
 * hash the finished tables. edited_table_set rebuilds a set with changes so that tests can produce
 * faulty input.
 */
#include "support/builder_input_columns.hpp"

#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/fermion_pairing_decoder.hpp"

namespace trindle::test {
namespace builder_input_columns {

using builder_bridge::BuilderColumn;
using builder_bridge::BuilderTable;
using builder_bridge::ColumnElements;
using builder_bridge::ColumnElementType;
using builder_bridge::NamedTableSet;
using builder_bridge::TableSchema;
using builder_bridge::TableWording;

// Maps the C++ type of a row field to the element type of its column. The field's declared type
// thus decides the column type, and table_set compares it with the inventory. A field of a further
// type needs a branch here.
template <typename T>
constexpr ColumnElementType element_type_of() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return ColumnElementType::u8;
  if constexpr (std::is_same_v<T, std::uint32_t>) return ColumnElementType::u32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return ColumnElementType::u64;
  if constexpr (std::is_same_v<T, std::int32_t>) return ColumnElementType::i32;
}

// Copies the values into storage owned by the column. The shape is given by the caller and its
// product must equal the number of values: two digests are 64 bytes with shape {2, 32}.
template <typename T>
BuilderColumn column_of(std::string_view name, std::span<const T> values, std::vector<std::size_t> shape) {
  BuilderColumn column{std::string(name), std::move(shape),
                       ColumnElements::allocate(element_type_of<T>(), values.size())};
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(column.elements.writable_bytes().data(), values.data(), values.size_bytes());
  return column;
}

// One table of `row_count` rows, its columns added in order.
class TableWriter {
 public:
  // The row count is also kept outside the table, because it becomes the first dimension of each
  // column's shape.
  TableWriter(std::string_view name, std::size_t row_count)
      : table_(std::string(name), row_count, TableWording::Builder), rows_(row_count) {}

  // A column of one value per row.
  template <typename T>
  TableWriter& values(std::string_view name, const std::vector<T>& values) {
    // The shape is taken from the table's row count and not from the vector, so the two must
    // agree; callers size the writer from the same vector.
    add(column_of<T>(name, values, {rows_}));
    return *this;
  }

  // A column of `get(row)` per row: a 32-byte digest becomes 32 bytes per row.
  template <typename Row, typename Get>
  TableWriter& column(std::string_view name, const std::vector<Row>& rows, Get get) {
    using Value = std::decay_t<std::invoke_result_t<Get, const Row&>>;
    // The type returned by the getter selects the layout at compile time: digests are flattened
    // into bytes, other values give one element per row.
    if constexpr (std::is_same_v<Value, Sha256Digest>) {
      std::vector<std::uint8_t> bytes;
      for (const Row& row : rows) {
        const Sha256Digest digest = get(row);
        bytes.insert(bytes.end(), digest.begin(), digest.end());
      }
      // The second dimension of 32 lets a reader cut the bytes back into rows, and it has to equal
      // the tail of the inventory's column.
      add(column_of<std::uint8_t>(name, bytes, {rows_, 32}));
    } else {
      std::vector<Value> values;
      values.reserve(rows.size());
      for (const Row& row : rows) values.push_back(get(row));
      // The local vector hides the method of the same name, so the call needs this->.
      this->values(name, values);
    }
    return *this;
  }

  // The columns "{prefix}_start" and "{prefix}_count" of a range per row.
  template <typename Row, typename Get>
  TableWriter& range(std::string_view prefix, const std::vector<Row>& rows, Get get) {
    // The prefix is the member's name, so a range member limb yields limb_start and limb_count, in
    // that order. The order matters because columns are later compared by position.
    column(std::string(prefix) + "_start", rows, [&](const Row& row) { return get(row).start; });
    return column(std::string(prefix) + "_count", rows, [&](const Row& row) { return get(row).count; });
  }

  // Moves the table out, so a writer is finished after this call.
  BuilderTable take() { return std::move(table_); }

 private:
  void add(BuilderColumn column) {
    // add_column returns false for a name the table already has. That can only be a slip in the
    // lists below, hence an internal error and not a test outcome.
    if (!table_.add_column(std::move(column))) throw TrindleError(ErrorKind::Internal, "repeated fixture column");
  }

  BuilderTable table_;
  std::size_t rows_;
};

// Expands to three arguments, the column name, the row vector and a getter, so one use fills a
// whole call of column or range. It needs a local variable called rows, which is why each block
// below declares one. The member's name becomes the column's name, so renaming a struct member
// changes the table and makes table_set fail.
#define ROW_FIELD(field) #field, rows, [](const auto& row) { return row.field; }

// The tables must come out in the order of BUILDER_TABLE_INVENTORY, and the columns in the order
// of its schemas, because table_set compares both by position. A new table or column therefore
// goes to the same place here as in the inventory.
std::vector<BuilderTable> builder_tables(const RecurrenceBuilderInput& in) {
  std::vector<BuilderTable> tables;
  // The chained calls return a reference to the block's local writer; taking the table moves it
  // out before the writer goes out of scope.
  const auto add = [&](TableWriter& writer) { tables.push_back(writer.take()); };
  {
    const auto& rows = in.bitset_ranges;
    TableWriter t("bitset_ranges", rows.size());
    add(t.column(ROW_FIELD(id)).column(ROW_FIELD(start)).column(ROW_FIELD(count)).column(ROW_FIELD(bit_count)));
  }
  {
    // A plain vector of numbers has no struct to read from, so it becomes a table with a single
    // column.
    TableWriter t("bitset_words", in.bitset_words.size());
    add(t.values("value", in.bitset_words));
  }
  {
    const auto& rows = in.coupling_limits;
    TableWriter t("coupling_limits", rows.size());
    add(t.column(ROW_FIELD(name_string_id)).column(ROW_FIELD(minimum)).column(ROW_FIELD(maximum)));
  }
  {
    const auto& rows = in.digest_catalog;
    TableWriter t("digest_catalog", rows.size());
    add(t.column(ROW_FIELD(id)).column("value", rows, [](const auto& row) { return row.value; }));
  }
  {
    const auto& rows = in.exact_factors;
    TableWriter t("exact_factors", rows.size());
    add(t.column(ROW_FIELD(id))
            .column(ROW_FIELD(real_numerator_string_id))
            .column(ROW_FIELD(real_denominator_string_id))
            .column(ROW_FIELD(imag_numerator_string_id))
            .column(ROW_FIELD(imag_denominator_string_id)));
  }
  {
    // The source states of a leg are stored as a start and a count, written as two ordinary
    // columns because the row struct holds them as separate members.
    const auto& rows = in.external_legs;
    TableWriter t("external_legs", rows.size());
    add(t.column(ROW_FIELD(source_slot))
            .column(ROW_FIELD(public_label))
            .column(ROW_FIELD(physical_pdg))
            .column(ROW_FIELD(outgoing_pdg))
            .column(ROW_FIELD(is_initial))
            .column(ROW_FIELD(is_fermionic))
            .column(ROW_FIELD(source_state_start))
            .column(ROW_FIELD(source_state_count))
            .column(ROW_FIELD(momentum_mask_id))
            .column(ROW_FIELD(support_mask_id)));
  }
  {
    // The header is a vector of rows like the others, so its scalars travel as columns too and the
    // number of header rows is kept as given.
    const auto& rows = in.header;
    TableWriter t("header", rows.size());
    add(t.column(ROW_FIELD(schema_version))
            .column(ROW_FIELD(abi_string_id))
            .column(ROW_FIELD(process_id_string_id))
            .column(ROW_FIELD(layout))
            .column(ROW_FIELD(selected_flow_mode))
            .column(ROW_FIELD(selected_source_mode))
            .column(ROW_FIELD(external_leg_count))
            .column(ROW_FIELD(physical_sector_count))
            .column(ROW_FIELD(public_flow_count))
            .column(ROW_FIELD(replay_partition_count))
            .column(ROW_FIELD(coupling_limit_count))
            .column(ROW_FIELD(parameter_projection_count))
            .column(ROW_FIELD(process_support_mask_id)));
  }
  {
    const auto& rows = in.header_digests;
    TableWriter t("header_digests", rows.size());
    add(t.column(ROW_FIELD(role_string_id)).column(ROW_FIELD(digest_id)));
  }
  {
    const auto& rows = in.lc_open_strings;
    TableWriter t("lc_open_strings", rows.size());
    add(t.column(ROW_FIELD(sector_id))
            .column(ROW_FIELD(ordinal))
            .column(ROW_FIELD(fundamental_source_slot))
            .column(ROW_FIELD(antifundamental_source_slot))
            .column(ROW_FIELD(adjoint_sequence_id))
            .column(ROW_FIELD(singlet_sequence_id)));
  }
  {
    const auto& rows = in.normalization;
    TableWriter t("normalization", rows.size());
    add(t.column(ROW_FIELD(factor_id)).column(ROW_FIELD(convention_string_id)).column(ROW_FIELD(semantic_digest_id)));
  }
  {
    const auto& rows = in.parameter_projection;
    TableWriter t("parameter_projection", rows.size());
    add(t.column(ROW_FIELD(runtime_slot))
            .column(ROW_FIELD(runtime_name_string_id))
            .column(ROW_FIELD(parameter_template_id))
            .column(ROW_FIELD(prepared_parameter_id))
            .column(ROW_FIELD(component)));
  }
  {
    // The open strings of a sector are named by start and count, while its sequences, strings and
    // masks are named by id; the ids are copied as they are and not resolved.
    const auto& rows = in.physical_lc_sectors;
    TableWriter t("physical_lc_sectors", rows.size());
    add(t.column(ROW_FIELD(sector_id))
            .column(ROW_FIELD(public_id_string_id))
            .column(ROW_FIELD(kind))
            .column(ROW_FIELD(closure_source_slot))
            .column(ROW_FIELD(closure_proof_algorithm_string_id))
            .column(ROW_FIELD(closure_proof_digest_id))
            .column(ROW_FIELD(open_string_start))
            .column(ROW_FIELD(open_string_count))
            .column(ROW_FIELD(trace_sequence_id))
            .column(ROW_FIELD(singlet_sequence_id))
            .column(ROW_FIELD(word_sequence_id))
            .column(ROW_FIELD(support_mask_id)));
  }
  {
    const auto& rows = in.public_lc_flows;
    TableWriter t("public_lc_flows", rows.size());
    add(t.column(ROW_FIELD(flow_id))
            .column(ROW_FIELD(public_id_string_id))
            .column(ROW_FIELD(construction_sector_id))
            .column(ROW_FIELD(word_sequence_id))
            .column(ROW_FIELD(source_slot_permutation_sequence_id))
            .column(ROW_FIELD(reduction_weight_factor_id)));
  }
  {
    const auto& rows = in.replay_partitions;
    TableWriter t("replay_partitions", rows.size());
    add(t.column(ROW_FIELD(partition_id))
            .column(ROW_FIELD(representative_sector_id))
            .column(ROW_FIELD(materialized_sector_id))
            .column(ROW_FIELD(target_start))
            .column(ROW_FIELD(target_count))
            .column(ROW_FIELD(proof_algorithm_string_id))
            .column(ROW_FIELD(proof_digest_id)));
  }
  {
    // Targets are stored flat for all partitions. Each row repeats its partition_id, and the
    // partitions table holds the matching target_start and target_count.
    const auto& rows = in.replay_targets;
    TableWriter t("replay_targets", rows.size());
    add(t.column(ROW_FIELD(partition_id))
            .column(ROW_FIELD(sector_id))
            .column(ROW_FIELD(external_permutation_sequence_id))
            .column(ROW_FIELD(source_slot_permutation_sequence_id))
            .column(ROW_FIELD(amplitude_phase_factor_id))
            .column(ROW_FIELD(fermion_sign)));
  }
  {
    // The column is called flow_id, unlike the other single-column tables here, whose column is
    // value.
    TableWriter t("selected_public_flow_coverage", in.selected_public_flow_coverage.size());
    add(t.values("flow_id", in.selected_public_flow_coverage));
  }
  {
    const auto& rows = in.selected_source_coverage;
    TableWriter t("selected_source_coverage", rows.size());
    add(t.column(ROW_FIELD(source_slot)).column(ROW_FIELD(source_state_index)));
  }
  {
    const auto& rows = in.semantic_template_references;
    TableWriter t("semantic_template_references", rows.size());
    add(t.column(ROW_FIELD(kind_string_id))
            .column(ROW_FIELD(template_id))
            .column(ROW_FIELD(semantic_digest_id))
            .column(ROW_FIELD(prepared_kernel_id)));
  }
  {
    const auto& rows = in.source_states;
    TableWriter t("source_states", rows.size());
    add(t.column(ROW_FIELD(source_slot))
            .column(ROW_FIELD(state_index))
            .column(ROW_FIELD(public_helicity))
            .column(ROW_FIELD(chirality))
            .column(ROW_FIELD(spin_state))
            .column(ROW_FIELD(current_state_template_id))
            .column(ROW_FIELD(source_template_id))
            .column(ROW_FIELD(momentum_sign))
            .column(ROW_FIELD(crossing_phase_factor_id)));
  }
  {
    TableWriter t("string_bytes", in.string_bytes.size());
    add(t.values("value", in.string_bytes));
  }
  {
    const auto& rows = in.string_ranges;
    // There is no id column: a string's id is its row number, so the order of rows must be
    // preserved.
    TableWriter t("string_ranges", rows.size());
    add(t.column(ROW_FIELD(start)).column(ROW_FIELD(count)));
  }
  {
    const auto& rows = in.u32_sequence_ranges;
    // As with strings, the row number serves as the sequence id, and start and count cut the
    // sequence out of u32_sequence_values.
    TableWriter t("u32_sequence_ranges", rows.size());
    add(t.column(ROW_FIELD(start)).column(ROW_FIELD(count)));
  }
  {
    TableWriter t("u32_sequence_values", in.u32_sequence_values.size());
    add(t.values("value", in.u32_sequence_values));
  }
  return tables;
}

// Does the same for the fermion pairing section, with its own inventory. Here each table with
// ranges is followed by the flat tables its ranges point into, and this order must match
// FERMION_PAIRING_TABLE_INVENTORY.
std::vector<BuilderTable> pairing_tables(const FermionPairingTables& in) {
  std::vector<BuilderTable> tables;
  const auto add = [&](TableWriter& writer) { tables.push_back(writer.take()); };
  // Two tables share the layout of a slot pair and differ only in name.
  const auto slot_pairs = [&](std::string_view name, const std::vector<SourceSlotPair>& rows) {
    TableWriter t(name, rows.size());
    add(t.column(ROW_FIELD(fundamental_source_slot)).column(ROW_FIELD(antifundamental_source_slot)));
  };
  // Writes a flat list as a table of one column; the column name is passed in since it says what
  // the numbers refer to, such as string_id or source_slot.
  const auto flat = [&](std::string_view name, std::string_view column, const auto& values) {
    TableWriter t(name, values.size());
    add(t.values(column, values));
  };
  {
    const auto& rows = in.header;
    TableWriter t("header", rows.size());
    // Besides ids the header carries the sizes of the other tables. They are copied from the input
    // and not recounted, so a test can give counts that disagree with the tables.
    add(t.column(ROW_FIELD(schema_version))
            .column(ROW_FIELD(abi_string_id))
            .column(ROW_FIELD(process_key_string_id))
            .column(ROW_FIELD(proof_algorithm_string_id))
            .column(ROW_FIELD(source_count))
            .column(ROW_FIELD(endpoint_count))
            .column(ROW_FIELD(pairing_class_count))
            .column(ROW_FIELD(rule_count))
            .column(ROW_FIELD(endpoint_state_template_count))
            .column(ROW_FIELD(endpoint_anti_state_template_count))
            .column(ROW_FIELD(endpoint_basis_count))
            .column(ROW_FIELD(endpoint_color_representation_count))
            .column(ROW_FIELD(class_fundamental_slot_count))
            .column(ROW_FIELD(class_antifundamental_slot_count))
            .column(ROW_FIELD(class_reference_pairing_count))
            .column(ROW_FIELD(rule_class_pairing_index_count))
            .column(ROW_FIELD(rule_endpoint_pairing_count))
            .column(ROW_FIELD(rule_source_permutation_count))
            .column(ROW_FIELD(rule_lineage_count))
            .column(ROW_FIELD(exact_integer_count))
            .column(ROW_FIELD(exact_integer_limb_count))
            .column(ROW_FIELD(string_count))
            .column(ROW_FIELD(string_byte_count))
            .column(ROW_FIELD(no_fermion_line))
            .column(ROW_FIELD(topology_digest))
            .column(ROW_FIELD(semantic_digest)));
  }
  {
    const auto& rows = in.endpoints;
    TableWriter t("endpoints", rows.size());
    // Each range member adds two columns, so state_template becomes state_template_start and
    // state_template_count.
    add(t.column(ROW_FIELD(endpoint_id))
            .column(ROW_FIELD(source_slot))
            .column(ROW_FIELD(public_label))
            .column(ROW_FIELD(species_class_id))
            .column(ROW_FIELD(species_string_id))
            .column(ROW_FIELD(particle_orientation))
            .column(ROW_FIELD(color_orientation))
            .range(ROW_FIELD(state_template))
            .range(ROW_FIELD(anti_state_template))
            .range(ROW_FIELD(basis))
            .range(ROW_FIELD(color_representation))
            .column(ROW_FIELD(contract_digest)));
  }
  // These four lists hold the elements of the endpoint ranges, in the order in which the ranges
  // appear in an endpoint row.
  flat("endpoint_state_template_ids", "string_id", in.endpoint_state_template_ids);
  flat("endpoint_anti_state_template_ids", "string_id", in.endpoint_anti_state_template_ids);
  flat("endpoint_basis_ids", "string_id", in.endpoint_basis_ids);
  flat("endpoint_color_representations", "value", in.endpoint_color_representations);
  {
    const auto& rows = in.pairing_classes;
    TableWriter t("pairing_classes", rows.size());
    // The slot and reference ranges point into the three flat tables written next; pairing_count
    // is a plain number without a table behind it.
    add(t.column(ROW_FIELD(class_id))
            .column(ROW_FIELD(species_class_id))
            .column(ROW_FIELD(species_string_id))
            .range(ROW_FIELD(fundamental_slot))
            .range(ROW_FIELD(antifundamental_slot))
            .range(ROW_FIELD(reference_pairing))
            .column(ROW_FIELD(pairing_count))
            .column(ROW_FIELD(proof_digest)));
  }
  flat("class_fundamental_slots", "source_slot", in.class_fundamental_slots);
  flat("class_antifundamental_slots", "source_slot", in.class_antifundamental_slots);
  slot_pairs("class_reference_pairings", in.class_reference_pairings);
  {
    const auto& rows = in.rules;
    TableWriter t("rules", rows.size());
    // A rule's four ranges come directly after its id, and their element tables follow this one.
    // The factor is given by four ids of exact integers, a numerator and a denominator each for
    // the real and the imaginary part.
    add(t.column(ROW_FIELD(rule_id))
            .range(ROW_FIELD(class_pairing_index))
            .range(ROW_FIELD(endpoint_pairing))
            .range(ROW_FIELD(source_permutation))
            .range(ROW_FIELD(lineage))
            .column(ROW_FIELD(fermion_parity))
            .column(ROW_FIELD(real_numerator_integer_id))
            .column(ROW_FIELD(real_denominator_integer_id))
            .column(ROW_FIELD(imag_numerator_integer_id))
            .column(ROW_FIELD(imag_denominator_integer_id))
            .column(ROW_FIELD(multiplicity))
            .column(ROW_FIELD(proof_algorithm_string_id))
            .column(ROW_FIELD(proof_digest)));
  }
  {
    const auto& rows = in.rule_class_pairing_indices;
    TableWriter t("rule_class_pairing_indices", rows.size());
    // Unlike the flat lists around it, this one has two values per element, so it is written from
    // row structs.
    add(t.column(ROW_FIELD(class_id)).column(ROW_FIELD(pairing_index)));
  }
  slot_pairs("rule_endpoint_pairings", in.rule_endpoint_pairings);
  flat("rule_source_slot_permutations", "source_slot", in.rule_source_slot_permutations);
  flat("rule_lineages", "line_id", in.rule_lineages);
  {
    const auto& rows = in.exact_integers;
    TableWriter t("exact_integers", rows.size());
    // An integer is a sign and a range of limbs, which allows values of different lengths to share
    // the one table exact_integer_limbs.
    add(t.column(ROW_FIELD(integer_id)).column(ROW_FIELD(sign)).range(ROW_FIELD(limb)));
  }
  flat("exact_integer_limbs", "value", in.exact_integer_limbs);
  {
    // The string IDs are the rows.
    std::vector<std::uint32_t> ids(in.string_ranges.size());
    // This inventory wants the ids as a column, whereas the builder's own string_ranges leaves
    // them implied. For three strings the column is 0, 1, 2.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>(i);
    const auto& rows = in.string_ranges;
    TableWriter t("string_ranges", rows.size());
    add(t.values("string_id", ids).column(ROW_FIELD(start)).column(ROW_FIELD(count)));
  }
  flat("string_bytes", "value", in.string_bytes);
  return tables;
}

#undef ROW_FIELD

// The tables in a set, each checked against its inventory entry (a fault of this writer otherwise).
template <std::size_t N>
NamedTableSet table_set(std::vector<BuilderTable> tables, const std::array<TableSchema, N>& inventory) {
  // Checked before the loop, which indexes tables up to N.
  if (tables.size() != N) throw TrindleError(ErrorKind::Internal, "fixture tables differ from their inventory");
  NamedTableSet set(TableWording::Builder);
  for (std::size_t i = 0; i < N; ++i) {
    const BuilderTable& table = tables[i];
    // The number of columns is compared together with the name; the loop below runs only when both
    // agree, so it never reads past the inventory's columns.
    bool same = table.name() == inventory[i].name && table.columns().size() == inventory[i].columns.size();
    for (std::size_t c = 0; same && c < table.columns().size(); ++c) {
      const BuilderColumn& column = table.columns()[c];
      const builder_bridge::ColumnSchema& schema = inventory[i].columns[c];
      // A tail of 0 in the schema means one value per row and a shape of one dimension. Another
      // tail, such as 32 for a digest, needs two dimensions with the second equal to it.
      same = column.name == schema.name && column.type() == schema.type &&
             column.shape.size() == (schema.tail == 0 ? 1 : 2) && (schema.tail == 0 || column.shape[1] == schema.tail);
    }
    if (!same) {
      // A mismatch is a mistake in the lists above, so it stops with an internal error instead of
      // handing a malformed table to the code under test.
      throw TrindleError(ErrorKind::Internal, "fixture table " + table.name() + " differs from its inventory");
    }
    // Moves the table only after all checks; the reference called table must not be used beyond
    // this point.
    set.add_table(std::move(tables[i]));
  }
  return set;
}

// Gives the copy a buffer of its own, so an edit of its bytes leaves the source column as it was.
builder_bridge::BuilderColumn copied_column(const builder_bridge::BuilderColumn& column) {
  // Allocation goes by the number of elements and the element type, while the copy below goes by
  // bytes.
  builder_bridge::BuilderColumn copy{column.name, column.shape,
                                     builder_bridge::ColumnElements::allocate(column.type(), column.elements.size())};
  const std::span<const std::uint8_t> bytes = column.elements.bytes();
  if (!bytes.empty()) std::memcpy(copy.elements.writable_bytes().data(), bytes.data(), bytes.size());
  return copy;
}

}  // namespace builder_input_columns

// Also usable on its own by tests that need only the pairing tables.
builder_bridge::NamedTableSet fermion_pairing_columns(const FermionPairingTables& section) {
  return builder_input_columns::table_set(builder_input_columns::pairing_tables(section),
                                          builder_bridge::FERMION_PAIRING_TABLE_INVENTORY);
}

// Builds complete and self-consistent input: a test that wants a fault changes the result
// afterwards.
builder_bridge::RecurrenceBuilderInput columnar_builder_input(const RecurrenceBuilderInput& rows) {
  builder_bridge::RecurrenceBuilderInput input;
  input.abi = rows.abi;
  input.tables = builder_input_columns::table_set(builder_input_columns::builder_tables(rows),
                                                  builder_bridge::BUILDER_TABLE_INVENTORY);
  // Must follow the two assignments above, as the digest covers both the ABI string and the
  // tables.
  input.digest = builder_input_digest_text(input);
  // Without a pairing section the pairing tables and their digest keep their default values, and
  // the main digest is the same either way.
  if (rows.fermion_pairing) {
    input.fermion_pairing_tables = fermion_pairing_columns(*rows.fermion_pairing);
    // Hashed from the tables just stored, through the bridge's own function, so the digest belongs
    // to exactly these columns.
    input.fermion_pairing_digest =
        digest_to_text(builder_bridge::fermion_pairing_tables_digest(input.fermion_pairing_tables));
  }
  return input;
}

// Rebuilds a set while letting edit change the columns of each table, which it can recognize by
// name. Only the set is returned: a digest stored beside the old set still describes the old
// tables, so a test that wants to get past the digest check has to compute it again.
builder_bridge::NamedTableSet edited_table_set(
    const builder_bridge::NamedTableSet& set,
    const std::function<void(std::string_view, std::vector<builder_bridge::BuilderColumn>&)>& edit) {
  builder_bridge::NamedTableSet out(set.wording());
  for (const builder_bridge::BuilderTable& table : set.tables()) {
    std::vector<builder_bridge::BuilderColumn> columns;
    for (const builder_bridge::BuilderColumn& column : table.columns()) {
      // The columns of the source set are read-only here, so edit receives copies that it can
      // freely change, remove, reorder or extend.
      columns.push_back(builder_input_columns::copied_column(column));
    }
    edit(table.name(), columns);
    // Clearing the vector is how edit removes a whole table.
    if (columns.empty()) continue;
    // Keeps the original row count whatever edit did, so changing the length of a column creates a
    // disagreement with its table.
    builder_bridge::BuilderTable copy(table.name(), table.row_count(), table.wording());
    for (builder_bridge::BuilderColumn& column : columns) copy.add_column(std::move(column));
    out.add_table(std::move(copy));
  }
  return out;
}

// Hashes the length-prefixed ABI string first and the tables after it; the order is part of the
// digest. The pairing tables are left out because they have a digest of their own.
std::string builder_input_digest_text(const builder_bridge::RecurrenceBuilderInput& input) {
  Sha256 hash;
  builder_bridge::sha256_update_len_prefixed(hash, input.abi);
  builder_bridge::sha256_update_table_set(hash, input.tables.tables());
  return digest_to_text(hash.finish());
}

}  // namespace trindle::test
