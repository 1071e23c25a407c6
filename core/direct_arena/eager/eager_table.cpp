/*
 * Turns complex input and output widths into the row shape of a table, refusing zero or too large
 * widths before the byte strides are computed in 32 bits.
 */
#include "direct_arena/eager/eager_table.hpp"

#include "common/error.hpp"

namespace trindle {

EagerDirectTableSpec check_eager_direct_table_widths(std::uint32_t input_count, std::uint32_t output_count) {
  if (input_count == 0 || output_count == 0) {
    fail(ErrorKind::InvalidArgument, "eager direct-table input and output widths must be positive");
  }
  if (input_count >= 0x80000000u) fail(ErrorKind::InvalidArgument, "eager direct-table input width overflows");
  if (output_count >= 0x80000000u) fail(ErrorKind::InvalidArgument, "eager direct-table output width overflows");
  // Two words of a row follow its planes, and 4 x (planes + 2) must fit 32 bits.
  const std::uint64_t input_planes = 2 * std::uint64_t{input_count};
  const std::uint64_t output_planes = 2 * std::uint64_t{output_count};
  // The largest width that passes is 0x1FFFFFFE, with 0x3FFFFFFC planes and a stride of
  // 0xFFFFFFF8, so the 32-bit products below cannot wrap. A width of 3 gives 6 planes and a stride
  // of 32 bytes.
  if (input_planes >= 0x3FFFFFFE) fail(ErrorKind::InvalidArgument, "eager direct-table invocation row overflows");
  if (output_planes >= 0x3FFFFFFE) fail(ErrorKind::InvalidArgument, "eager direct-table attachment row overflows");
  return EagerDirectTableSpec{input_planes,
                              output_planes,
                              input_count,
                              output_count,
                              static_cast<std::uint32_t>(8 * input_count + 8),
                              static_cast<std::uint32_t>(8 * output_count + 8)};
}

}  // namespace trindle
