// Recurrence builder inputs in the columnar form that the module's intake keeps: the row records
// written out as the 23 builder tables (and the 19 fermion-pairing tables when the input has its
// section), in their inventories' order, with the declared digests of the tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle::test {

// The tables of `rows` (their ABI text; the pairing section's own ABI is not a table). The declared
// digest is `builder_input_digest_text` of the tables, the pairing digest (with the section only)
// the tables' `fermion_pairing_tables_digest`; the rows' own digests are not used.
builder_bridge::RecurrenceBuilderInput columnar_builder_input(const RecurrenceBuilderInput& rows);

// The tables of the fermion-pairing section alone.
builder_bridge::NamedTableSet fermion_pairing_columns(const FermionPairingTables& section);

// The SHA-256, as lowercase hexadecimal text, of the input's length-prefixed ABI text followed by
// the table-set stream of its 23 builder tables.
std::string builder_input_digest_text(const builder_bridge::RecurrenceBuilderInput& input);

// A copy of `set` in which `edit(table name, columns)` may change, replace or drop the columns of
// each table; a table left without columns is left out.
builder_bridge::NamedTableSet edited_table_set(
    const builder_bridge::NamedTableSet& set,
    const std::function<void(std::string_view, std::vector<builder_bridge::BuilderColumn>&)>& edit);

}  // namespace trindle::test
