/*
 * Checks the memory side of a direct arena and the arithmetic that sizes it. Aligned, zeroed
 * buffers make up a workspace, which hands out a view only after a tile has been activated;
 * clearing then touches just the active points of the chosen components. The second half covers
 * tiling: values whose lifetimes do not meet share offsets through a set of free ranges, and a
 * tile size is derived from the point count and two byte limits.
 */
#include "direct_arena/storage.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/tiling.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;

bool starts_on_64_bytes(const double* plane) { return reinterpret_cast<std::uintptr_t>(plane) % 64 == 0; }

TEST(DirectArenaBuffer, AllocatesAlignedZerosOrNothing) {
  const DirectArenaBuffer empty = allocate_direct_arena_buffer(0, "momentum");
  EXPECT_EQ(empty.as_slice().size(), 0u);
  EXPECT_EQ(empty.allocated(), 0u);
  for (const std::uint64_t length : {1u, 7u, 8u, 13u, 100u}) {
    SCOPED_TRACE(length);
    DirectArenaBuffer buffer = allocate_direct_arena_buffer(length, "current real");
    // Seven spare doubles are enough to reach a 64-byte boundary from any address aligned for a
    // double, so the offset is at most 7 and the slice still fits.
    EXPECT_EQ(buffer.allocated(), length + 7);
    EXPECT_LE(buffer.offset() + length, buffer.allocated());
    EXPECT_TRUE(starts_on_64_bytes(buffer.data()));
    for (const double value : buffer.as_slice()) EXPECT_EQ(value, 0.0);
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // With the 7 spare doubles, max - 6 comes to max + 1 and wraps. The max - 7 of the next check
  // adds up to exactly max, so the length is accepted and it is the allocation that fails, with
  // another kind of error.
  EXPECT_EQ(failure_of([&] { allocate_direct_arena_buffer(max - 6, "factor real"); }),
            (Failure{"InvalidArgument", "factor real arena length overflows usize"}));
  EXPECT_EQ(failure_of([&] { allocate_direct_arena_buffer(max - 7, "factor real"); }).kind, "Internal");
}

TEST(DirectArenaWorkspace, PitchAndPlanes) {
  // The pitch is the tile size rounded up to a multiple of 8, so 9 points take 16 slots per plane.
  for (const auto& [tile, pitch] : {std::pair{1u, 8u}, {7u, 8u}, {8u, 8u}, {9u, 16u}}) {
    SCOPED_TRACE(tile);
    DirectArenaWorkspace workspace = DirectArenaWorkspace::create(3, 2, tile);
    EXPECT_EQ(workspace.point_pitch(), pitch);
    EXPECT_EQ(workspace.active_point_count(), 0u);
    EXPECT_EQ(workspace.allocation_request_count(), 4u);
    // Each of the four buffers carries its own 7 spare doubles. For tile 9 this is 2 * (48 + 7) *
    // 8 + 2 * (32 + 7) * 8 = 1504 bytes.
    EXPECT_EQ(workspace.requested_byte_count(), 2 * (3 * pitch + 7) * 8 + 2 * (2 * pitch + 7) * 8);
    const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
    for (const auto& plane : {planes.current_real, planes.current_imag, planes.amplitude_real, planes.amplitude_imag}) {
      EXPECT_TRUE(starts_on_64_bytes(plane.data()));
    }
    EXPECT_EQ(planes.current_real.size(), 3u * pitch);
  }
  // Rounding this tile up to a multiple of 8 gives 4294967296, one more than a 32-bit pitch can
  // hold.
  EXPECT_EQ(failure_of([] { DirectArenaWorkspace::create(1, 1, 4'294'967'295u); }),
            (Failure{"InvalidArgument", "aligned Direct-Arena point stride exceeds u32"}));
  EXPECT_EQ(failure_of([] { DirectArenaWorkspace::create(1, 1, 0); }),
            (Failure{"InvalidArgument", "Direct-Arena workspace tile capacity must be positive"}));
  // Zero current components: empty planes, not counted, and a view that still passes.
  DirectArenaWorkspace amplitudes_only = DirectArenaWorkspace::create(0, 2, 4);
  EXPECT_EQ(amplitudes_only.allocation_request_count(), 2u);
  amplitudes_only.activate(4);
  EXPECT_EQ(amplitudes_only.view().current_len, 0u);
}

TEST(DirectArenaWorkspace, ActivationAndView) {
  DirectArenaWorkspace workspace = DirectArenaWorkspace::create(2, 1, 5);
  EXPECT_EQ(failure_of([&] { workspace.view(); }),
            (Failure{"InvalidArgument", "Direct-Arena workspace view requires an active tile"}));
  // Six points would fit the pitch of 8 but are more than the capacity of 5, and it is the
  // capacity that limits activation.
  for (const std::uint32_t points : {0u, 6u}) {
    EXPECT_EQ(failure_of([&] { workspace.activate(points); }),
              (Failure{"InvalidArgument", fmt::format("Direct-Arena workspace point count {} is outside 1..=5", points)}));
  }
  workspace.activate(5);
  EXPECT_EQ(failure_of([&] { workspace.activate(6); }).kind, "InvalidArgument");
  // The refused activation leaves the earlier count of 5 in place.
  EXPECT_EQ(workspace.active_point_count(), 5u);
  const DirectWorkspaceView view = workspace.view();
  // The view spans whole planes, padding included: 2 * 8 scalars, not 2 * 5.
  EXPECT_EQ(view.current_len, 16u);
  EXPECT_EQ(view.amplitude_len, 8u);
  EXPECT_EQ(view.point_pitch, 8u);
}

TEST(DirectArenaWorkspace, EnsureTile) {
  const DirectSplitPlanes none{};
  // The packed form holds one point at pitch 1 and takes no notice of the tile size, so 0 is
  // accepted here, while the unpacked form refuses it. The tile comes back already activated.
  DirectArenaTileStorage packed = DirectArenaWorkspace::ensure_tile(2, 1, 8, 2, 4, 0, true, none, none);
  EXPECT_EQ(packed.workspace.tile_capacity(), 1u);
  EXPECT_EQ(packed.workspace.point_pitch(), 1u);
  EXPECT_EQ(packed.workspace.active_point_count(), 1u);
  EXPECT_EQ(packed.momentum.length(), 8u);
  DirectArenaTileStorage tiled = DirectArenaWorkspace::ensure_tile(2, 1, 8, 2, 4, 9, false, none, none);
  EXPECT_EQ(tiled.workspace.point_pitch(), 16u);
  EXPECT_EQ(tiled.momentum.length(), 128u);
  // Seven momentum components at pitch 8 make 56 scalars, but 2 momenta of 4 components need 64.
  EXPECT_EQ(failure_of([&] { DirectArenaWorkspace::ensure_tile(2, 1, 7, 2, 4, 8, false, none, none); }),
            (Failure{"InvalidArgument", "direct momentum view requires exactly 64 scalars but exposes 56"}));
  EXPECT_EQ(failure_of([&] { DirectArenaWorkspace::ensure_tile(2, 1, 8, 2, 4, 0, false, none, none); }).message,
            "Direct-Arena workspace tile capacity must be positive");
}

TEST(DirectPlaneClear, ClearsTheActiveSlotsOfARange) {
  constexpr std::uint32_t kPitch = 8;
  std::vector<double> re(6 * kPitch, 1.0), im(6 * kPitch, -1.0);
  // Components 2 to 4 lose their first 5 slots, which are indices 16..20, 24..28 and 32..36. The 3
  // padding slots of each plane keep their values.
  clear_direct_plane_range(re, im, 6, kPitch, 5, 2, 3, "amplitude arena");
  for (std::uint32_t k = 0; k < 6; ++k) {
    for (std::uint32_t p = 0; p < kPitch; ++p) {
      const bool cleared = k >= 2 && k < 5 && p < 5;
      EXPECT_EQ(re[k * kPitch + p], cleared ? 0.0 : 1.0) << k << "," << p;
      EXPECT_EQ(im[k * kPitch + p], cleared ? 0.0 : -1.0) << k << "," << p;
    }
  }
  clear_direct_plane_range(re, im, 6, kPitch, kPitch, 5, 1, "amplitude arena");
  EXPECT_EQ(re[5 * kPitch + 7], 0.0);
  // The last two cases share one message: 4 + 3 passes the end at 6, and 0xFFFFFFFF + 2 would wrap
  // to 1 in 32 bits and look valid. Only the real plane takes the length given here, so 40 makes
  // the two halves disagree.
  const struct {
    std::uint32_t active, first, count;
    std::uint64_t length;
    const char* message;
  } cases[] = {
      {0, 0, 1, 48, "direct amplitude arena clear requires an active count within its physical pitch"},
      {9, 0, 1, 48, "direct amplitude arena clear requires an active count within its physical pitch"},
      {1, 0, 0, 48, "direct amplitude arena clear range must contain a component"},
      {1, 0, 1, 40, "direct amplitude arena split storage has an inconsistent length"},
      {1, 4, 3, 48, "direct amplitude arena clear range is out of bounds"},
      {1, 0xFFFFFFFF, 2, 48, "direct amplitude arena clear range is out of bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<double> real(c.length), imag(48);
    EXPECT_EQ(failure_of([&] { clear_direct_plane_range(real, imag, 6, kPitch, c.active, c.first, c.count, "amplitude arena"); }),
              (Failure{"InvalidArgument", c.message}));
  }
}

// ---------------------------------------------------------------------------------------------
// Tiling.

std::vector<std::uint32_t> packed_offsets(const std::vector<DirectArenaValueInterval>& values, DirectArenaValueLayout& layout) {
  layout = assign_direct_arena_value_intervals(values);
  std::vector<std::uint32_t> offsets;
  for (const DirectArenaValueAssignment& assignment : layout.assignments) offsets.push_back(assignment.physical_offset);
  return offsets;
}

TEST(DirectArenaIntervals, PacksDisjointLifetimes) {
  DirectArenaValueLayout layout;
  // An interval is first step, last step, value ID and width. The first value ends at step 2 and
  // the second starts at 3, so they share offset 0, and 4 of the 8 components are reused.
  EXPECT_EQ(packed_offsets({{0, 2, 0, 4}, {3, 5, 1, 4}}, layout), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(layout.physical_component_count, 4u);
  EXPECT_EQ(layout.semantic_component_count, 8u);
  EXPECT_EQ(layout.reused_component_count, 4u);
  // The last step is inclusive: both values are live at step 2 and cannot share storage.
  EXPECT_EQ(packed_offsets({{0, 2, 0, 4}, {2, 5, 1, 4}}, layout), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(layout.physical_component_count, 8u);
  // Released ranges merge; best fit takes the lowest start and frees the remainder.
  EXPECT_EQ(packed_offsets({{0, 1, 0, 2}, {0, 1, 1, 3}, {2, 3, 2, 2}, {2, 3, 3, 1}}, layout),
            (std::vector<std::uint32_t>{0, 2, 0, 2}));
  // Widths 2 and 3 fill offsets 0 to 4. Once both are released, the later values take 0..2 and
  // then 2..3 from the merged range, so the total stays at 5.
  EXPECT_EQ(layout.physical_component_count, 5u);
  EXPECT_TRUE(assign_direct_arena_value_intervals({}).assignments.empty());
  const struct {
    std::vector<DirectArenaValueInterval> values;
    const char* message;
  } cases[] = {
      {{{0, 1, 0, 0}}, "direct-arena value 0 has invalid width or liveness"},
      {{{2, 1, 0, 1}}, "direct-arena value 0 has invalid width or liveness"},
      {{{0, 1, 0, 1}, {0, 1, 2, 1}}, "direct-arena semantic value IDs must be dense and unique"},
      {{{0, 1, 0, 1}, {0, 1, 0, 1}}, "direct-arena semantic value IDs must be dense and unique"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { assign_direct_arena_value_intervals(c.values); }), (Failure{"InvalidArgument", c.message}));
  }
}

TEST(DirectArenaFreeRanges, RefusesOverlapsAndEmptyRanges) {
  DirectArenaFreeRanges ranges;
  ranges.release(4, 2);
  ranges.release(0, 4);  // merges with [4, 6)
  EXPECT_EQ(ranges.by_start(), (std::map<std::uint32_t, std::uint32_t>{{0, 6}}));
  // The range from 5 to 7 shares offset 5 with the free range from 0 to 6, as happens when
  // something is released twice.
  EXPECT_EQ(failure_of([&] { ranges.release(5, 2); }).message, "released direct-arena ranges overlap");
  EXPECT_EQ(failure_of([&] { ranges.release(9, 0); }).message, "cannot release an empty direct-arena range");
  // A take has to name a range exactly as it is stored; there is one at 0, but it has 6
  // components, not 5.
  EXPECT_EQ(failure_of([&] { ranges.take(0, 5); }).message, "direct-arena free-range indexes disagree");
}

TEST(DirectArenaTile, DerivesTheTile) {
  // The tile is the smallest of three terms: the points, 1048576 / (4 * 8) = 32768 and 32768 / (2
  // * 8) = 2048. So 1000 points fit in one tile and the 5000 of the next check are cut to 2048.
  EXPECT_EQ(derive_direct_arena_tile(1000, 1'048'576, 32'768, 4, 2), 1000u);
  EXPECT_EQ(derive_direct_arena_tile(5000, 1'048'576, 32'768, 4, 2), 2048u);
  // A cache term of 1: one point, checked as a pitch of 8.
  EXPECT_EQ(derive_direct_arena_tile(1000, 1'048'576, 8, 4, 2), 1u);
  EXPECT_EQ(direct_arena_pitch(1), 8u);
  // No limit and no budget: only the point count bounds the tile.
  EXPECT_EQ(derive_direct_arena_tile(77, kNoDirectArenaByteLimit, kNoDirectArenaByteLimit, 4, 2), 77u);
  // The smallest pitch of 8 needs 8 * 4 * 8 = 256 bytes, one more than the limit allows, so no
  // tile is possible.
  EXPECT_EQ(failure_of([] { derive_direct_arena_tile(8, 4 * 64 - 1, 32'768, 4, 2); }),
            (Failure{"InvalidArgument", "minimum aligned Direct-Arena pitch requires 256 bytes, exceeding workspace limit 255"}));
  EXPECT_EQ(failure_of([] { derive_direct_arena_tile(0, 1024, 1024, 4, 2); }).message,
            "Direct-Arena tiling requires positive points and physical/cache per-point shapes");
  // Wrapping replaces the kind, Internal becoming InvalidArgument, and keeps the inner text at the
  // end of the message.
  const TrindleError wrapped = wrap_hard_budget_tile_error(TrindleError::internal("inner"));
  EXPECT_EQ(wrapped.kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(wrapped.message(),
            "direct recurrence execution runtime: could not derive a hard-budget Direct-Arena tile: inner");
}

}  // namespace
}  // namespace trindle
