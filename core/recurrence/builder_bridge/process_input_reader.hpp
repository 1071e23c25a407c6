// The columnar recurrence builder input turned into the recurrence process input: one owned
// sequence of row records per builder table, the optional fermion-pairing section, the ABI text
// and the 32-byte input digest, ready for `parse_recurrence_builder_input`. Reading copies values
// unchanged and checks none of them (recurrence-process validation does); nothing of the result
// borrows from the builder input. Failures are InvalidArgument.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "recurrence/builder_bridge/builder_table_rows.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle::builder_bridge {

// The row records of the recurrence builder input: the record that recurrence-process validation
// reads through its view.
using RecurrenceProcessInput = ::trindle::RecurrenceBuilderInput;
// A (start, count) range of another table's rows.
using PackedRange = ColumnRange;

// The rows of the builder table `table` (`builder_table`'s error when there is none), read as
// `read_table_rows` reads them.
template <typename Bind>
auto read_builder_table_rows(const RecurrenceBuilderInput& input, std::string_view table, Bind&& bind) {
  return read_table_rows(builder_table(input.tables, table), std::forward<Bind>(bind));
}

// The (`start`, `count`) rows of `string_ranges` or `u32_sequence_ranges`.
std::vector<PackedRange> read_packed_ranges_table(const RecurrenceBuilderInput& input, std::string_view table);

// In this order, the first error ending the call: the fermion-pairing section
// (`decode_fermion_pairing_tables`), `bitset_ranges`, `coupling_limits`, the `digest_catalog` rows
// over its whole `value` column ("process digest catalog offset exceeds usize", "process digest
// catalog row is truncated"), the other row tables in name order, then the ABI copy and the
// declared digest ("recurrence process input digest must be a lowercase SHA-256 digest", "semantic
// digest must not be all zero"), then the value tables and the two range tables. Missing tables
// and columns and columns of another type fail with the accessors' messages.
RecurrenceProcessInput read_recurrence_process_input(const RecurrenceBuilderInput& input);

}  // namespace trindle::builder_bridge
