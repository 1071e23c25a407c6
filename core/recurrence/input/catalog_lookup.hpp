// Catalog lookups shared by every reader of a recurrence builder input: strings and IDs of a
// catalog, fixed identifiers, strictly increasing ID lists and dense row IDs. Every failure is an
// InvalidArgument error whose message starts with the caller's label, except the Compatibility
// error of `expect_catalog_string`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trindle {

// The text of string `id`; "{label} references id {}, target length is {}" outside the catalog.
std::string_view catalog_string(std::span<const std::string_view> strings, std::uint32_t id, std::string_view label);

// `id` as an index below `target_length`; the reference message otherwise.
std::size_t check_id_reference(std::uint32_t id, std::uint64_t target_length, std::string_view label);

// The text of string `id`, which must read `expected`: the reference message outside the
// catalog, Compatibility "unsupported {label} {found}; expected {expected}" for another text.
std::string_view expect_catalog_string(std::span<const std::string_view> strings, std::uint32_t id,
                                       std::string_view expected, std::string_view label);

// Every ID below `bound` and above the one before it, checked element by element: the reference
// message, then "{label} are not in strict canonical order at row {}".
void check_strict_id_list(std::span<const std::uint32_t> ids, std::uint64_t bound, std::string_view label);

// 0 false, 1 true; "external_legs.is_fermionic must be zero or one, found {}" otherwise.
bool parse_external_leg_is_fermionic(std::uint8_t value);

// "{label} must be zero or one, found {}" unless `value` is 0 or 1.
bool parse_zero_or_one_flag(std::string_view label, std::uint8_t value);

// Row `row` carries `id`, which must equal the row: "{label} row index exceeds u32" for a row past
// u32, "{label} row {} contains id {}, expected {}" for another ID.
void check_dense_row_id(std::string_view label, std::uint64_t row, std::uint32_t id);

// Every row's ID, in row order, through `check_dense_row_id`.
template <typename Rows, typename IdOf>
void check_dense_catalog_ids(std::string_view label, const Rows& rows, IdOf id_of) {
  std::uint64_t row = 0;
  for (const auto& value : rows) check_dense_row_id(label, row++, id_of(value));
}

}  // namespace trindle
