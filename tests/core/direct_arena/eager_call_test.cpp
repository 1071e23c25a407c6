// The call record of one eager kernel run: its row tables decoded into index arrays, the shapes a
// table must have, and the callable it shares with the arena.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "direct_arena/eager/eager_schedule.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// Packs each word as four little-endian bytes with nothing between rows. Row boundaries come only
// from the stride in the callable's spec: eight words are two 16-byte rows for a callable with one
// complex input, but four rows when the stride is 8 bytes.
std::vector<std::uint8_t> call_table(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> table;
  for (const std::uint32_t word : words) append_le(table, word);
  return table;
}

// Sets only the spec and the name, which is enough to build a call but not to run one. Each use
// makes a new object, so once the map is filled the map is its sole owner; the use count check in
// Refusals depends on that.
std::shared_ptr<const EagerDirectCallable> call_callable(const EagerDirectTableSpec& spec) {
  auto callable = std::make_shared<EagerDirectCallable>();
  callable->spec = spec;
  callable->name = "test kernel";
  return callable;
}

using CallRowFields = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;

// Tuples let a whole row list be compared in one expectation. The order is input start, first
// group, group count.
std::vector<CallRowFields> call_row_fields(const EagerDirectCall& call) {
  std::vector<CallRowFields> rows;
  for (const EagerDirectRow& row : call.rows) rows.emplace_back(row.input_start, row.first_group, row.group_count);
  return rows;
}

// Reuses the row tuple type with another meaning: output start, factor index, accumulate flag.
std::vector<CallRowFields> call_group_fields(const EagerDirectCall& call) {
  std::vector<CallRowFields> groups;
  for (const EagerDirectOutputGroup& group : call.groups) {
    groups.emplace_back(group.output_start, group.factor_index, group.accumulate);
  }
  return groups;
}

// Kernel 2 reads one complex input and writes one complex output: rows of 4 words each.
TEST(EagerCallBuild, DecodesRowsAndGroups) {
  const EagerDirectCallableMap callables{{2, call_callable(check_eager_direct_table_widths(1, 1))}};
  // A row holds its plane ids first, then its first attachment and the number of attachments. The
  // first row takes attachments 0 and 1, the second takes one attachment starting at 2.
  const std::vector<std::uint8_t> invocations = call_table({10, 11, 0, 2, /**/ 12, 13, 2, 1});
  const std::vector<std::uint8_t> attachments = call_table({20, 21, 0, 0, /**/ 22, 23, 1, 1, /**/ 24, 25, 2, 0});
  const EagerDirectCall call = build_eager_direct_call(callables, 2, invocations, attachments);

  // Compares pointers, so the call has to share the map's object; an equal copy would not pass.
  EXPECT_EQ(call.callable, callables.at(2));
  EXPECT_EQ(call.kernel_id, 2u);
  EXPECT_EQ(call.invocation_table, invocations);
  EXPECT_EQ(call.attachment_table, attachments);
  EXPECT_EQ(call.input_planes_per_row, 2u);
  EXPECT_EQ(call.output_planes_per_group, 2u);
  // The first field is a position in the flat id array, not a plane id. The second row starts at 2
  // because the first one put ids 10 and 11 before it.
  EXPECT_EQ(call_row_fields(call), (std::vector<CallRowFields>{{0, 0, 2}, {2, 2, 1}}));
  EXPECT_EQ(call.input_plane_ids, (std::vector<std::uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(call_group_fields(call), (std::vector<CallRowFields>{{0, 0, 0}, {2, 1, 1}, {4, 2, 0}}));
  EXPECT_EQ(call.output_plane_ids, (std::vector<std::uint32_t>{20, 21, 22, 23, 24, 25}));
}

// Without output planes an attachment row is its factor index and flag; every group starts at 0.
TEST(EagerCallBuild, NoOutputPlanes) {
  // The literal gives the plane counts (2 in, 0 out), the complex counts (1 in, 0 out) and the row
  // strides in bytes (16 and 8).
  const EagerDirectCallableMap callables{{2, call_callable({2, 0, 1, 0, 16, 8})}};
  const EagerDirectCall call =
      build_eager_direct_call(callables, 2, call_table({10, 11, 0, 2}), call_table({3, 0, /**/ 4, 1}));
  EXPECT_EQ(call_row_fields(call), (std::vector<CallRowFields>{{0, 0, 2}}));
  EXPECT_EQ(call_group_fields(call), (std::vector<CallRowFields>{{0, 3, 0}, {0, 4, 1}}));
  EXPECT_TRUE(call.output_plane_ids.empty());
}

// An invocation table needs a row; an attachment table may be empty when no row names one.
TEST(EagerCallBuild, EmptyTables) {
  const EagerDirectCallableMap callables{{2, call_callable(check_eager_direct_table_widths(1, 1))}};
  // The range 0..0 ends at the attachment count of zero, so it fits the empty table.
  const EagerDirectCall call = build_eager_direct_call(callables, 2, call_table({10, 11, 0, 0}), {});
  EXPECT_EQ(call_row_fields(call), (std::vector<CallRowFields>{{0, 0, 0}}));
  EXPECT_TRUE(call.groups.empty());
  EXPECT_EQ(outcome_of([&] { build_eager_direct_call(callables, 2, {}, {}); }),
            test::integrity("eager Direct-Arena invocation table must not be empty"));
}

TEST(EagerCallBuild, Refusals) {
  const EagerDirectCallableMap callables{
      {2, call_callable(check_eager_direct_table_widths(1, 1))},  // rows of 16 bytes
      {3, call_callable({0, 2, 0, 1, 8, 16})},                    // invocation rows of 8 bytes
      {4, call_callable({0, 2, 0, 1, 0, 16})},                    // no invocation row stride
      {5, call_callable({4, 2, 2, 1, 8, 16})},                    // four ids in rows of two words
  };
  // Sixteen zero words at four per row make four attachments, which is the 4 in the range
  // messages.
  const std::vector<std::uint8_t> four_attachments = call_table(std::vector<std::uint32_t>(16, 0));
  const struct {
    const char* name;
    std::uint32_t kernel;
    std::vector<std::uint8_t> invocations;
    std::vector<std::uint8_t> attachments;
    Outcome outcome;
  } cases[] = {
      {"no callable", 9, call_table({10, 11, 0, 0}), {},
       test::compatibility("eager direct execution has no prepared table callable for kernel 9")},
      {"invocation bytes", 3, std::vector<std::uint8_t>(10), {},
       test::integrity("eager Direct-Arena invocation table has 10 bytes, not a whole number of 8-byte rows")},
      {"attachment bytes", 2, call_table({10, 11, 0, 0}), std::vector<std::uint8_t>(20),
       test::integrity("eager Direct-Arena attachment table has 20 bytes, not a whole number of 16-byte rows")},
      {"zero stride", 4, call_table({0, 0}), {},
       test::integrity("eager Direct-Arena invocation table has 8 bytes, not a whole number of 0-byte rows")},
      {"range past the attachments", 2, call_table({10, 11, 3, 2}), four_attachments,
       test::integrity("eager invocation 0 attachment range 3..5 exceeds 4")},
      {"second row's range", 2, call_table({10, 11, 0, 1, /**/ 12, 13, 1, 4}), four_attachments,
       test::integrity("eager invocation 1 attachment range 1..5 exceeds 4")},
      {"range wraps", 2, call_table({10, 11, 0xFFFFFFFF, 1}), four_attachments,
       test::integrity("eager invocation attachment range overflows")},
      {"row shorter than its ids", 5, call_table({10, 11}), {}, test::integrity("eager row field is truncated")},
  };
  // The wrapping range needs its own refusal: 0xFFFFFFFF + 1 is 0 in 32 bits, which would pass a
  // plain comparison with 4. In the same way a stride of 0 has to be caught before any remainder
  // is taken by it.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { build_eager_direct_call(callables, c.kernel, c.invocations, c.attachments); }),
              c.outcome)
        << c.name;
  }
  // A failed call keeps no reference to its callable.
  for (const auto& [id, callable] : callables) EXPECT_EQ(callable.use_count(), 1) << id;
}

}  // namespace
}  // namespace trindle
