// The call record of one eager kernel run: the run's callable, its two row tables as the schedule
// wrote them (the form native DirectTables receive) and their decoding into index arrays for the
// in-process plane path, checked once here.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "direct_arena/eager/eager_schedule.hpp"
#include "evaluator/ostrel_eager_direct.hpp"

namespace trindle {
namespace {

// The rows of a table of `bytes` bytes cut into `stride`-byte rows.
std::uint32_t eager_call_row_count(std::string_view name, std::uint64_t bytes, std::uint32_t stride) {
  if (stride == 0 || bytes % stride != 0) {
    fail(ErrorKind::Integrity, "eager Direct-Arena {} table has {} bytes, not a whole number of {}-byte rows", name,
         bytes, stride);
  }
  const std::uint64_t rows = bytes / stride;
  if (rows > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::Integrity, "eager Direct-Arena {} row count exceeds u32", name);
  }
  return static_cast<std::uint32_t>(rows);
}

// The byte offset of word `word` of a row.
std::uint64_t eager_call_word_offset(std::uint64_t word) {
  std::uint64_t offset = 0;
  if (!checked_mul(word, 4, offset)) fail(ErrorKind::Integrity, "eager row field offset overflows");
  return offset;
}

// The first id of row `row` of `width` ids; the ids of the rows before it were all read.
std::uint64_t eager_call_id_start(std::uint64_t row, std::uint64_t width) {
  std::uint64_t start = 0;
  TRINDLE_INVARIANT(checked_mul(row, width, start), "eager direct call id start");
  return start;
}

// Appends the `width` plane ids that open row `row`, then returns the two words after them. When
// `in_rows`, every field lies within its row and therefore within the table.
std::pair<std::uint32_t, std::uint32_t> eager_call_decode_row(ByteSpan table, std::uint64_t row, std::uint64_t stride,
                                                              std::uint64_t width, bool in_rows,
                                                              std::vector<std::uint32_t>& ids) {
  if (in_rows) {
    const std::uint8_t* const at = table.data() + row * stride;
    if (width != 0) {
      const std::size_t end = ids.size();
      ids.resize(end + width);
      std::memcpy(ids.data() + end, at, 4 * width);  // the host is little-endian
    }
    return {load_u32_le(at + 4 * width), load_u32_le(at + 4 * width + 4)};
  }
  for (std::uint64_t k = 0; k < width; ++k) {
    ids.push_back(read_eager_row_u32(table, row, stride, eager_call_word_offset(k)));
  }
  const std::uint64_t first = eager_call_word_offset(width);
  std::uint64_t second = 0;
  if (!checked_add(first, 4, second)) fail(ErrorKind::Integrity, "eager row field offset overflows");
  return {read_eager_row_u32(table, row, stride, first), read_eager_row_u32(table, row, stride, second)};
}

// Whether rows of `stride` bytes hold `width` ids and two words each.
bool eager_call_fields_in_rows(std::uint64_t width, std::uint32_t stride) noexcept {
  return width <= (std::uint64_t{stride} / 4) && stride / 4 - width >= 2;
}

// Room for `rows` rows of `width` ids, never more than the table's words: the row shape comes
// from the callable, and a table that is too short for it fails while it is read.
void eager_call_reserve_ids(std::vector<std::uint32_t>& ids, std::uint64_t rows, std::uint64_t width,
                            std::uint64_t table_bytes) {
  std::uint64_t wanted = 0;
  if (!checked_mul(rows, width, wanted)) wanted = std::numeric_limits<std::uint64_t>::max();
  ids.reserve(std::min(wanted, table_bytes / 4));
}

}  // namespace

EagerDirectCall build_eager_direct_call(const EagerDirectCallableMap& callables, std::uint32_t kernel_id,
                                        std::vector<std::uint8_t> invocation_table,
                                        std::vector<std::uint8_t> attachment_table) {
  const auto found = callables.find(kernel_id);
  if (found == callables.end() || found->second == nullptr) {
    fail(ErrorKind::Compatibility, "eager direct execution has no prepared table callable for kernel {}", kernel_id);
  }
  EagerDirectCall call;
  call.callable = found->second;
  call.kernel_id = kernel_id;
  const EagerDirectTableSpec& spec = call.callable->spec;
  call.input_planes_per_row = spec.input_planes;
  call.output_planes_per_group = spec.output_planes;

  const std::uint32_t rows =
      eager_call_row_count("invocation", invocation_table.size(), spec.invocation_row_stride);
  if (rows == 0) fail(ErrorKind::Integrity, "eager Direct-Arena {} table must not be empty", "invocation");
  const std::uint32_t groups =
      eager_call_row_count("attachment", attachment_table.size(), spec.attachment_row_stride);

  call.rows.reserve(rows);
  eager_call_reserve_ids(call.input_plane_ids, rows, spec.input_planes, invocation_table.size());
  const bool inputs_in_rows = eager_call_fields_in_rows(spec.input_planes, spec.invocation_row_stride);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto [first, count] = eager_call_decode_row(invocation_table, r, spec.invocation_row_stride,
                                                      spec.input_planes, inputs_in_rows, call.input_plane_ids);
    const std::uint64_t end = std::uint64_t{first} + count;
    if (end > std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::Integrity, "eager invocation attachment range overflows");
    }
    if (end > groups) {
      fail(ErrorKind::Integrity, "eager invocation {} attachment range {}..{} exceeds {}", r, first, end, groups);
    }
    call.rows.push_back({eager_call_id_start(r, spec.input_planes), first, count});
  }

  call.groups.reserve(groups);
  eager_call_reserve_ids(call.output_plane_ids, groups, spec.output_planes, attachment_table.size());
  const bool outputs_in_rows = eager_call_fields_in_rows(spec.output_planes, spec.attachment_row_stride);
  for (std::uint32_t g = 0; g < groups; ++g) {
    const auto [factor, accumulate] = eager_call_decode_row(attachment_table, g, spec.attachment_row_stride,
                                                            spec.output_planes, outputs_in_rows,
                                                            call.output_plane_ids);
    call.groups.push_back({eager_call_id_start(g, spec.output_planes), factor, accumulate});
  }

  call.invocation_table = std::move(invocation_table);
  call.attachment_table = std::move(attachment_table);
  call.invocation_table.shrink_to_fit();
  call.attachment_table.shrink_to_fit();
  call.input_plane_ids.shrink_to_fit();
  call.output_plane_ids.shrink_to_fit();
  return call;
}

}  // namespace trindle
