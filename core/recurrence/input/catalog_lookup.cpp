/*
 * Turns raw catalog IDs, ID lists and flag bytes into checked values, or stops through `fail`. The
 * string and index lookups share one out-of-range message with the strict list check, and an ID
 * equal to the target length is already out of range. `expect_catalog_string` looks its text up
 * through `catalog_string`, so a bad ID is reported before any text is compared.
 */
#include "recurrence/input/catalog_lookup.hpp"

#include "common/error.hpp"

namespace trindle {

namespace {

[[noreturn]] void fail_reference(std::string_view label, std::uint64_t id, std::uint64_t length) {
  fail(ErrorKind::InvalidArgument, "{} references id {}, target length is {}", label, id, length);
}

}  // namespace

std::string_view catalog_string(std::span<const std::string_view> strings, std::uint32_t id, std::string_view label) {
  if (id >= strings.size()) fail_reference(label, id, strings.size());
  return strings[id];
}

std::size_t check_id_reference(std::uint32_t id, std::uint64_t target_length, std::string_view label) {
  if (id >= target_length) fail_reference(label, id, target_length);
  return id;
}

std::string_view expect_catalog_string(std::span<const std::string_view> strings, std::uint32_t id,
                                       std::string_view expected, std::string_view label) {
  const std::string_view found = catalog_string(strings, id, label);
  if (found != expected) fail(ErrorKind::Compatibility, "unsupported {} {}; expected {}", label, found, expected);
  return found;
}

void check_strict_id_list(std::span<const std::uint32_t> ids, std::uint64_t bound, std::string_view label) {
  for (std::size_t row = 0; row < ids.size(); ++row) {
    if (ids[row] >= bound) fail_reference(label, ids[row], bound);
    // The bound is tested before the order: with a bound of 5 the list 2, 7, 1 fails on the
    // reference to 7. Equal neighbours fail as well, so a list that passes holds no duplicates; an
    // empty list passes.
    if (row > 0 && ids[row] <= ids[row - 1]) {
      fail(ErrorKind::InvalidArgument, "{} are not in strict canonical order at row {}", label, row);
    }
  }
}

bool parse_zero_or_one_flag(std::string_view label, std::uint8_t value) {
  if (value > 1) fail(ErrorKind::InvalidArgument, "{} must be zero or one, found {}", label, value);
  return value == 1;
}

bool parse_external_leg_is_fermionic(std::uint8_t value) {
  return parse_zero_or_one_flag("external_legs.is_fermionic", value);
}

void check_dense_row_id(std::string_view label, std::uint64_t row, std::uint32_t id) {
  // No u32 ID can equal a row past u32, so without this test such a row would be reported as a
  // mismatched ID.
  if (row > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "{} row index exceeds u32", label);
  if (id != row) fail(ErrorKind::InvalidArgument, "{} row {} contains id {}, expected {}", label, row, id, row);
}

}  // namespace trindle
