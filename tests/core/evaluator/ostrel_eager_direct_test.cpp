/*
 * Checks the reservation step, which validates a kernel's rows against a workspace before buffers
 * are set aside, and the helpers that read row fields, find workspace planes and accept native
 * strings. A fixture builds one valid call over an eight-plane tile, and the failure cases damage
 * a fresh fixture or ask for a bad point count, then compare the exact error. Because the
 * undamaged fixture is accepted, an error can be traced to its edit. One test looks at the buffers
 * that a successful reservation grows and keeps. The last three tests call the helpers directly,
 * without the fixture.
 */
#include "evaluator/ostrel_eager_direct.hpp"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;

// A tile of eight planes of pitch 8 and one kernel run of a (1 complex in, 1 complex out) kernel:
// one invocation reading planes 0 and 1 with two attachments, writing planes 2, 3 (overwrite,
// factor 0) and 4, 5 (accumulate, factor 1).
struct EagerTableFixture {
  // Plane `id` starts at double 8 * id, so the planes lie back to back, 64 bytes each. The plane
  // table keeps raw pointers into this vector: it must not be resized, and a copy of the fixture
  // would still point at the original's storage.
  std::vector<double> storage = std::vector<double>(8 * 8, 0.0);
  EagerDirectTableWorkspace workspace;
  EagerDirectCallable kernel;
  EagerDirectCall rows;

  explicit EagerTableFixture(bool ostrel = true) {
    workspace.workspace = DirectArenaWorkspace::create(1, 1, 8);
    // All eight points are made active. This is the limit that the nine-point case runs into.
    workspace.workspace.activate(8);
    for (std::size_t id = 0; id < 8; ++id) workspace.plane_table.push_back({storage.data() + 8 * id, 8});
    // Two factors, 1 + 0i and 0.5 - 0.5i, split into real and imaginary arrays that must be
    // nonempty and of equal length.
    workspace.factor_re = {1.0, 0.5};
    workspace.factor_im = {0.0, -0.5};
    kernel.spec = check_eager_direct_table_widths(1, 1);
    kernel.name = "k";
    // The kind of callable decides whether a reservation touches the descriptor and scratch
    // buffers. Default-constructed callables are enough, since these tests reserve and do not run
    // the kernel.
    if (ostrel) {
      kernel.kernel = EagerOstrelPlaneCallable{};
    } else {
      kernel.kernel = EagerNativeTableCallable{};
    }
    // One row whose input ids start at 0 and which owns two attachments.
    rows.rows = {{0, 0, 2}};
    rows.input_plane_ids = {0, 1};
    // The first number of a group is its start in output_plane_ids: 0 selects planes 2 and 3, and
    // 2 selects planes 4 and 5.
    rows.groups = {{0, 0, 0}, {2, 1, 1}};
    rows.output_plane_ids = {2, 3, 4, 5};
    rows.input_planes_per_row = 2;
    rows.output_planes_per_group = 2;
  }

  // Changes made to the workspace stay in the fixture, so a second call shows what is reused.
  Outcome reserve(std::uint32_t points = 8) {
    return outcome_of([&] { reserve_eager_p_kernel_descriptors(kernel, rows, workspace, points); });
  }
  // A plane that starts `offset` bytes into plane `id` (only its address is compared).
  EagerDirectPlaneDescriptor shifted(std::size_t id, std::ptrdiff_t offset) {
    return {reinterpret_cast<double*>(reinterpret_cast<std::uint8_t*>(storage.data() + 8 * id) + offset), 8};
  }
};

// Planes 6 and 7 are not used by the row, yet a short or null one is still refused: the whole
// plane catalog is checked, not just the planes that are bound. Ids and factors are refused from
// the first value past the end, plane 8 of 8 and factor 2 of 2. In the last two cases an input
// start of 1 would need a third input id, and a group count of 3 a third attachment.
TEST(EagerDirectReservation, RowChecksInOrder) {
  // Each case gets its own fixture, so no edit leaks into the next one.
  auto with = [](std::function<void(EagerTableFixture&)> edit, std::uint32_t points = 8) {
    EagerTableFixture f;
    edit(f);
    return f.reserve(points);
  };
  const struct {
    Outcome got;
    Outcome expected;
  } cases[] = {
      {with([](EagerTableFixture& f) { f.rows.output_planes_per_group = 4; }),
       failure(ErrorKind::Integrity, "eager rows were loaded for a different P-kernel shape")},
      // No points is refused before any row is looked at.
      {with([](EagerTableFixture& f) { f.rows.input_plane_ids = {0, 99}; }, 0),
       failure(ErrorKind::InvalidArgument, "eager direct-table point count must be positive")},
      {with([](EagerTableFixture&) {}, 9),
       failure(ErrorKind::InvalidArgument, "eager direct-table point range 0..9 exceeds active tile 8")},
      {with([](EagerTableFixture& f) { f.workspace.scalar_catalog = {1}; }),
       failure(ErrorKind::Integrity, "eager P-kernel plane tables do not accept scalar descriptors")},
      {with([](EagerTableFixture& f) { f.workspace.factor_im.pop_back(); }),
       failure(ErrorKind::Integrity, "eager factor catalog is not a nonempty split-complex pair")},
      {with([](EagerTableFixture& f) { f.workspace.factor_re.clear(), f.workspace.factor_im.clear(); }),
       failure(ErrorKind::Integrity, "eager factor catalog is not a nonempty split-complex pair")},
      {with([](EagerTableFixture& f) { f.workspace.plane_table[6].length = 7; }),
       failure(ErrorKind::Integrity, "eager plane 6 does not cover the validated point range")},
      {with([](EagerTableFixture& f) { f.workspace.plane_table[7].data = nullptr; }),
       failure(ErrorKind::Integrity, "eager plane 7 does not cover the validated point range")},
      {with([](EagerTableFixture& f) { f.rows.input_plane_ids = {0, 8}; }),
       failure(ErrorKind::Integrity, "eager invocation 0 input binding 1 references plane 8, catalog has 8")},
      {with([](EagerTableFixture& f) { f.rows.output_plane_ids[3] = 9; }),
       failure(ErrorKind::Integrity, "eager attachment 1 destination component 1 references plane 9, catalog has 8")},
      {with([](EagerTableFixture& f) { f.workspace.zero_plane_enabled = 1, f.workspace.zero_plane_id = 4; }),
       failure(ErrorKind::Integrity, "eager attachment 1 destination component 0 references read-only shared-zero plane 4")},
      {with([](EagerTableFixture& f) { f.rows.groups[1].factor_index = 2; }),
       failure(ErrorKind::Integrity, "eager attachment 1 factor 2 exceeds 2")},
      {with([](EagerTableFixture& f) { f.rows.groups[0].accumulate = 2; }),
       failure(ErrorKind::Integrity, "eager attachment 0 operation 2 is not overwrite(0) or accumulate(1)")},
      // What the row decoder guarantees is still checked before it is used.
      {with([](EagerTableFixture& f) { f.rows.rows[0].input_start = 1; }),
       failure(ErrorKind::Internal, "eager row plane id within its list: internal invariant violated")},
      {with([](EagerTableFixture& f) { f.rows.rows[0].group_count = 3; }),
       failure(ErrorKind::Internal, "eager attachment within its list: internal invariant violated")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // A batch of the whole tile is accepted; the zero plane is only refused as a destination.
  EXPECT_EQ(with([](EagerTableFixture& f) { f.workspace.zero_plane_enabled = 1, f.workspace.zero_plane_id = 1; }), ok());
}

// Overlap is judged by byte address, not by plane id. Plane 2 covers bytes 0 to 63 from its start,
// so a plane shifted by 63 shares exactly one byte with it, while a shift of 64 only touches and
// lands on the neighbour's normal address. A length of 2^61 doubles is 2^64 bytes, one more than a
// 64-bit count can hold.
TEST(EagerDirectReservation, Overlaps) {
  auto overlap_of = [](std::function<void(EagerTableFixture&)> edit) {
    EagerTableFixture f;
    edit(f);
    return f.reserve();
  };
  const struct {
    Outcome got;
    Outcome expected;
  } cases[] = {
      {overlap_of([](EagerTableFixture&) {}), ok()},
      // An input that is a destination.
      {overlap_of([](EagerTableFixture& f) { f.rows.output_plane_ids[1] = 0; }),
       failure(ErrorKind::Integrity, "eager invocation 0 input binding 0 overlaps attachment 0 destination component 1")},
      // Two destination components sharing one byte, within one attachment and across two.
      {overlap_of([](EagerTableFixture& f) { f.workspace.plane_table[3] = f.shifted(2, 63); }),
       failure(ErrorKind::Integrity,
               "eager invocation 0 attachment 0 destination component 0 overlaps attachment 0 destination component 1")},
      {overlap_of([](EagerTableFixture& f) { f.workspace.plane_table[4] = f.shifted(3, 63); }),
       failure(ErrorKind::Integrity,
               "eager invocation 0 attachment 0 destination component 1 overlaps attachment 1 destination component 0")},
      // Planes that only touch.
      {overlap_of([](EagerTableFixture& f) { f.workspace.plane_table[4] = f.shifted(3, 64); }), ok()},
      {overlap_of([](EagerTableFixture& f) { f.workspace.plane_table[0].length = std::uint64_t{1} << 61; }),
       failure(ErrorKind::Integrity, "eager plane byte range overflows")},
      {overlap_of([](EagerTableFixture& f) {
         // This address is 32 bytes below the top of the address space, so a plane of 64 bytes
         // runs past the end. The pointer serves only for range arithmetic.
         f.workspace.plane_table[0].data = reinterpret_cast<double*>(~std::uintptr_t{0} - 31);
       }),
       failure(ErrorKind::Integrity, "eager plane address range overflows")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(EagerDirectReservation, OnlyPlaneApplicationsReserveAndOnlyOnce) {
  EagerTableFixture native(false);
  EXPECT_EQ(native.reserve(), ok());
  // A native table callable passes the same row checks but leaves both buffers as they were.
  EXPECT_EQ(native.workspace.descriptor_buffer.capacity(), 0u);
  EXPECT_TRUE(native.workspace.scratch_output.empty());

  EagerTableFixture ostrel;
  // A value already in the scratch buffer shows whether growing it keeps the old contents.
  ostrel.workspace.scratch_output = {7.0};
  EXPECT_EQ(ostrel.reserve(), ok());
  // Four matches the two input and two output planes of one invocation.
  EXPECT_GE(ostrel.workspace.descriptor_buffer.capacity(), 4u);
  // Sixteen values are two output planes of eight points. The 7.0 survives in front and the added
  // values are zero.
  EXPECT_EQ(ostrel.workspace.scratch_output, (std::vector<double>{7.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A reallocation would normally move the data, so equal addresses after the smaller request show
  // that both buffers were kept.
  const auto* descriptors = ostrel.workspace.descriptor_buffer.data();
  const auto* scratch = ostrel.workspace.scratch_output.data();
  EXPECT_EQ(ostrel.reserve(3), ok());
  EXPECT_EQ(ostrel.workspace.descriptor_buffer.data(), descriptors);
  EXPECT_EQ(ostrel.workspace.scratch_output.data(), scratch);
}

TEST(EagerDirectRows, FieldReader) {
  const std::vector<std::uint8_t> table = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  // The read starts at 1 * 4 + 4 = 8 and takes bytes 8 to 11.
  EXPECT_EQ(read_eager_row_u32(table, 1, 4, 4), 3u);  // its last byte is the table's last
  // Starting at 9, the field would end at byte 13 of a 12-byte table.
  EXPECT_EQ(outcome_of([&] { read_eager_row_u32(table, 1, 4, 5); }),
            failure(ErrorKind::Integrity, "eager row field is truncated"));
  // Here the product overflows: 2^62 * 8 is 2^65.
  EXPECT_EQ(outcome_of([&] { read_eager_row_u32(table, std::uint64_t{1} << 62, 8, 0); }),
            failure(ErrorKind::Integrity, "eager row field offset overflows"));
  // Here the product is only 8, but adding 2^64 - 5 wraps, so the sum needs its own check.
  EXPECT_EQ(outcome_of([&] { read_eager_row_u32(table, 1, 8, ~std::uint64_t{0} - 4); }),
            failure(ErrorKind::Integrity, "eager row field offset overflows"));
}

TEST(EagerDirectRows, PlanesOfTheWorkspace) {
  std::vector<double> current(4 * 8);
  std::vector<double> amplitude(2 * 8);
  // Current has two components of eight points in each part, amplitude has one. The second
  // argument of the calls below picks the part: 0 and 1 are current real and imaginary, 2 and 3
  // amplitude real and imaginary. Thus part 1, component 1 lies at 16 + 8 = 24.
  DirectWorkspaceView view{current.data(),   current.data() + 16, 16, amplitude.data(),
                           amplitude.data() + 8, 8,                8};
  const EagerDirectPlaneDescriptor plane = resolve_eager_direct_table_plane(view, 1, 1);
  EXPECT_EQ(plane.data, current.data() + 24);
  EXPECT_EQ(plane.length, 8u);
  EXPECT_EQ(resolve_eager_direct_table_plane(view, 3, 0).data, amplitude.data() + 8);
  EXPECT_EQ(outcome_of([&] { resolve_eager_direct_table_plane(view, 2, 1); }),
            failure(ErrorKind::InvalidArgument, "direct amplitude real component range 1..2 is out of bounds"));
  // Twelve values are one and a half planes of pitch 8, so even component 0, which would fit, is
  // refused.
  view.current_len = 12;
  EXPECT_EQ(outcome_of([&] { resolve_eager_direct_table_plane(view, 0, 0); }),
            failure(ErrorKind::InvalidArgument,
                    "direct current arena scalar length 12 is not a whole number of point-contiguous planes with "
                    "stride 8"));
  // The current length is still 12, but a request for amplitude reports the stride of its own
  // arena. A zero pitch has to be caught before it is used as a divisor.
  view.point_pitch = 0;
  EXPECT_EQ(outcome_of([&] { resolve_eager_direct_table_plane(view, 3, 0); }),
            failure(ErrorKind::InvalidArgument, "direct amplitude arena point stride must be positive"));
}

TEST(EagerDirectRows, NativeTableTexts) {
  EXPECT_EQ(native_direct_table_string("x86_64-apple-darwin", "target triple", "t"), "x86_64-apple-darwin");
  EXPECT_EQ(outcome_of([] { native_direct_table_string(nullptr, "function name", "t"); }),
            failure(ErrorKind::Integrity, "native eager DirectTable t has a null function name"));
  // 0xC3 opens a two-byte UTF-8 sequence and the parenthesis cannot continue it, so two bytes are
  // valid and one byte at index 2 is not.
  EXPECT_EQ(outcome_of([] { native_direct_table_string("ab\xC3(", "application ABI", "t"); }),
            failure(ErrorKind::Integrity,
                    "native eager DirectTable t has non-UTF-8 application ABI: invalid utf-8 sequence of 1 bytes from "
                    "index 2"));
}

}  // namespace
}  // namespace trindle
