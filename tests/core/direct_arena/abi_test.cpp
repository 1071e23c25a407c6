/*
 * Checks the validation done on raw plane views before an executor is called, and the call itself.
 * One aligned storage object supplies valid views; the cases change a copy and compare the outcome
 * with the exact refusal text, which also fixes the order of the checks when an edit breaks
 * several rules. Single views come first, then the rules between views, then the address and index
 * arithmetic beneath them. The last test drives an executor whose call count and failure mode live
 * in globals, so it has to set and restore them.
 */
#include "arena_plan/abi.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;

Outcome abi_refused(std::string message) { return failure(ErrorKind::InvalidArgument, std::move(message)); }

// 64-byte aligned storage for every plane of the views below: current planes of 2 x 8, amplitude
// planes of 1 x 8, momenta of 2 x 4 x 8, and parameter and factor pairs of 2.
struct alignas(64) DirectAbiStorage {
  // The array sizes are all multiples of 64 bytes, so each array starts on a 64-byte boundary and
  // directly follows the one before it. Tests depend on both: current_im + 16 is the same address
  // as amplitude_re. Keep this in mind when changing a size or the order.
  double current_re[16];
  double current_im[16];
  double amplitude_re[8];
  double amplitude_im[8];
  double momenta[64];
  double parameters[16];
  double factors[16];

  DirectWorkspaceView workspace() { return {current_re, current_im, 16, amplitude_re, amplitude_im, 8, 8}; }
  // The scalar count has to equal the product of the dimensions, 2 * 4 * 8 = 64.
  DirectMomentumView momentum_view() { return {momenta, 64, 2, 4, 8}; }
  // The imaginary half starts 8 doubles in, and only 2 of each 8 are exposed, so the two planes
  // stay well apart.
  DirectSplitPlanes parameter_planes() { return {parameters, parameters + 8, 2}; }
  DirectSplitPlanes factor_planes() { return {factors, factors + 8, 2}; }
};

TEST(DirectWorkspaceView, ValidationInItsOrder) {
  DirectAbiStorage s;
  using Edit = std::function<void(DirectWorkspaceView&)>;
  // Both lengths change along with the pitch, to two current planes and one amplitude plane, so
  // the whole-plane check passes and the alignment rule alone decides the case.
  const auto pitch = [](std::uint32_t value) {
    return Edit([=](DirectWorkspaceView& v) {
      v.point_pitch = value, v.current_len = 2 * std::uint64_t{value}, v.amplitude_len = value;
    });
  };
  // A pitch of 8 doubles is 64 bytes, so later planes keep the alignment of the base. A pitch of
  // 12 is 96 bytes and would put the second plane 32 bytes past a boundary. Pitch 1 is accepted as
  // an exception, and an odd pitch passes when both arenas are empty, but pitch 0 is refused even
  // then.
  const struct {
    const char* what;
    Edit edit;
    Outcome outcome;
  } cases[] = {
      {"valid", [](auto&) {}, ok()},
      {"empty, any pitch and pointers", [](auto& v) { v = {nullptr, nullptr, 0, nullptr, nullptr, 0, 3}; }, ok()},
      {"empty without pitch", [](auto& v) { v = {}; },
       abi_refused("direct current arena point stride must be positive")},
      {"ragged current", [](auto& v) { v.current_len = 12; },
       abi_refused("direct current arena scalar length 12 is not a whole number of point-contiguous planes with "
                   "stride 8")},
      {"ragged amplitude", [](auto& v) { v.amplitude_len = 9; },
       abi_refused("direct amplitude arena scalar length 9 is not a whole number of point-contiguous planes with "
                   "stride 8")},
      {"pitch 1", pitch(1), ok()},
      {"pitch 16", [&](auto& v) { v = {s.current_re, s.current_im, 16, s.amplitude_re, s.amplitude_im, 0, 16}; }, ok()},
      {"pitch 2", pitch(2), abi_refused("direct arena point stride does not preserve 64-byte plane alignment")},
      {"pitch 4", pitch(4), abi_refused("direct arena point stride does not preserve 64-byte plane alignment")},
      {"pitch 12", [](auto& v) { v.point_pitch = 12, v.current_len = 12, v.amplitude_len = 0; },
       abi_refused("direct arena point stride does not preserve 64-byte plane alignment")},
      {"null current", [](auto& v) { v.current_im = nullptr; },
       abi_refused("nonempty direct current view has a null split base")},
      {"null amplitude", [](auto& v) { v.amplitude_re = nullptr; },
       abi_refused("nonempty direct amplitude view has a null split base")},
      {"null but empty", [](auto& v) { v.amplitude_re = v.amplitude_im = nullptr, v.amplitude_len = 0; }, ok()},
      {"misaligned", [](auto& v) { v.amplitude_im += 1; },
       abi_refused("direct amplitude imaginary base is not 64-byte aligned")},
      {"overlap", [](auto& v) { v.current_im = v.current_re + 8; },
       abi_refused("direct current real and current imaginary ranges overlap")},
      {"overlap across arenas", [](auto& v) { v.amplitude_im = v.current_im + 8; },
       abi_refused("direct current imaginary and amplitude imaginary ranges overlap")},
      {"touching", [](auto& v) { v.amplitude_re = v.current_im + 16; }, ok()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh valid view, so no change carries over. The overlap cases shift a
    // base by 8 doubles, which keeps it on a 64-byte boundary and lets the overlap check be the
    // one that answers.
    DirectWorkspaceView view = s.workspace();
    c.edit(view);
    EXPECT_EQ(test::outcome_of([&] { view.validate(); }), c.outcome);
  }
}

TEST(DirectMomentumView, ValidationInItsOrder) {
  DirectAbiStorage s;
  using Edit = std::function<void(DirectMomentumView&)>;
  // The edits are chosen to get past the earlier checks. A count of 60 is not a whole number of
  // planes of 8, while 56 is seven whole planes and fails only the exact count of 64. Pitch 4
  // comes with 32 scalars, which matches 2 * 4 * 4, so only the alignment is wrong. In the
  // dimensions case the product is close to 2^80, too large for 64 bits.
  const struct {
    const char* what;
    Edit edit;
    Outcome outcome;
  } cases[] = {
      {"valid", [](auto&) {}, ok()},
      {"no momenta", [](auto& v) { v.momentum_plane_count = 0; },
       abi_refused("direct momentum view has an empty dimension")},
      {"no components", [](auto& v) { v.lorentz_component_count = 0; },
       abi_refused("direct momentum view has an empty dimension")},
      {"dimensions", [](auto& v) { v.momentum_plane_count = 0xFFFFFFFF, v.lorentz_component_count = 0xFFFF,
                                   v.point_pitch = 0xFFFFFFFF; },
       abi_refused("direct momentum view dimensions overflow u64")},
      {"no pitch", [](auto& v) { v.point_pitch = 0; }, abi_refused("direct momentum point stride must be positive")},
      {"ragged", [](auto& v) { v.scalar_count = 60; },
       abi_refused("direct momentum scalar length 60 is not a whole number of point-contiguous planes with stride 8")},
      {"pitch 4", [](auto& v) { v.point_pitch = 4, v.scalar_count = 32; },
       abi_refused("direct momentum point stride does not preserve 64-byte plane alignment")},
      {"short", [](auto& v) { v.scalar_count = 56; },
       abi_refused("direct momentum view requires exactly 64 scalars but exposes 56")},
      {"null", [](auto& v) { v.momenta = nullptr; }, abi_refused("direct momentum view has a null base")},
      {"misaligned", [](auto& v) { v.momenta += 1; }, abi_refused("direct momentum base is not 64-byte aligned")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DirectMomentumView view = s.momentum_view();
    c.edit(view);
    EXPECT_EQ(test::outcome_of([&] { view.validate(); }), c.outcome);
  }
}

TEST(DirectSplitPlanes, ValidationNamesItsLabel) {
  DirectAbiStorage s;
  // These planes need only the alignment of a double: factors + 2 is 16 bytes in and passes, as it
  // just touches the real plane. With factors + 1, both planes contain element 1. The 4-byte shift
  // breaks two rules, since bytes 0..8 and 4..12 also overlap, and the expected text shows that
  // alignment is checked first.
  const struct {
    const char* label;
    DirectSplitPlanes planes;
    Outcome outcome;
  } cases[] = {
      {"parameter", s.parameter_planes(), ok()},
      {"parameter", {nullptr, nullptr, 0}, ok()},
      {"parameter", {s.parameters, nullptr, 2}, abi_refused("nonempty direct parameter view has a null split base")},
      {"factor", {s.factors, s.factors + 1, 2}, abi_refused("direct factor real and factor imaginary ranges overlap")},
      {"factor", {s.factors, s.factors + 2, 2}, ok()},
      {"parameter", {s.parameters, reinterpret_cast<const double*>(reinterpret_cast<const char*>(s.parameters) + 4), 1},
       abi_refused("direct parameter imaginary base is not binary64 aligned")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { c.planes.validate(c.label); }), c.outcome);
  }
}

TEST(DirectExecutorViews, MutablePlanesStayClearOfReadOnlyOnes) {
  DirectAbiStorage s;
  EXPECT_EQ(test::outcome_of([&] {
              validate_direct_executor_views(s.workspace(), s.momentum_view(), s.parameter_planes(), s.factor_planes());
            }),
            ok());

  DirectWorkspaceView wide = s.workspace();
  // One current plane of 16 scalars is valid by itself, so what is left to refuse is the
  // disagreement with the momentum pitch of 8.
  wide.point_pitch = 16, wide.current_len = 16, wide.amplitude_len = 0;
  EXPECT_EQ(test::outcome_of([&] {
              validate_direct_executor_views(wide, s.momentum_view(), s.parameter_planes(), s.factor_planes());
            }),
            abi_refused("direct arena pitch 16 does not match momentum pitch 8"));

  // A parameter plane inside the current imaginary plane; touching is not overlapping.
  const DirectSplitPlanes inside{s.current_im + 4, s.parameters, 2};
  // The parameter plane covers elements 4 and 5 of the 16 in the current imaginary plane, which
  // the executor may write.
  EXPECT_EQ(test::outcome_of([&] {
              validate_direct_executor_views(s.workspace(), s.momentum_view(), inside, s.factor_planes());
            }),
            abi_refused("mutable direct current imaginary range overlaps read-only direct parameter real range"));
  DirectWorkspaceView currents_only = s.workspace();
  // The amplitudes have to be emptied here because current_im + 16 is where amplitude_re begins;
  // with its 8 scalars still exposed, the parameter plane would overlap it.
  currents_only.amplitude_len = 0;
  const DirectSplitPlanes touching{s.current_im + 16, s.parameters, 2};
  EXPECT_EQ(test::outcome_of([&] {
              validate_direct_executor_views(currents_only, s.momentum_view(), touching, s.factor_planes());
            }),
            ok());
  // Two scalars from element 6 cover the last two of the 8 amplitude values, so the overlap lies
  // at the very end of the range.
  const DirectSplitPlanes factors{s.factors, s.amplitude_im + 6, 2};
  EXPECT_EQ(test::outcome_of([&] {
              validate_direct_executor_views(s.workspace(), s.momentum_view(), s.parameter_planes(), factors);
            }),
            abi_refused("mutable direct amplitude imaginary range overlaps read-only direct factor imaginary range"));
}

TEST(DirectAddressing, RangesIndicesAndComponentRanges) {
  // An address 16 bytes below the top of the address space. One double from here ends 8 bytes
  // short of the top, whereas two would end exactly at 2^64 on a 64-bit platform, which wraps to
  // 0.
  const auto top = reinterpret_cast<const double*>(std::uintptr_t{0} - 16);
  const auto range = [](const double* base, std::uint64_t count) {
    return test::outcome_of([&] { direct_address_range(base, count, "plane"); });
  };
  alignas(64) double plane[4] = {};
  EXPECT_FALSE(direct_address_range(nullptr, 0, "plane"));
  const auto found = direct_address_range(plane, 4, "plane");
  ASSERT_TRUE(found);
  // The range is measured in bytes, so 4 doubles give 32.
  EXPECT_EQ(found->end - found->start, 32u);
  EXPECT_EQ(range(nullptr, 1), abi_refused("nonempty direct plane range has a null base"));
  // 2^61 doubles are 2^64 bytes, which no 64-bit size can hold. The 2^60 of the next check are
  // 2^63 bytes: that fits unsigned, but is one more than the signed maximum.
  EXPECT_EQ(range(plane, std::uint64_t{1} << 61), abi_refused("direct plane byte length overflows usize"));
  EXPECT_EQ(range(plane, std::uint64_t{1} << 60), abi_refused("direct plane byte length exceeds isize::MAX"));
  EXPECT_EQ(range(reinterpret_cast<const double*>(reinterpret_cast<const char*>(plane) + 1), 1),
            abi_refused("direct plane base is not binary64 aligned"));
  EXPECT_EQ(range(top, 1), ok());
  EXPECT_EQ(range(top, 2), abi_refused("direct plane address range overflows usize"));

  // 4 components of pitch 8.
  EXPECT_EQ(direct_plane_count(32, 8), 4u);
  // 2^32 planes of pitch 1 are one more than a 32-bit count can hold.
  EXPECT_EQ(test::outcome_of([] { direct_plane_count(std::uint64_t{1} << 32, 1); }),
            abi_refused("direct plane component count exceeds u32"));
  // The index is component * pitch + point, here 3 * 8 + 7 = 31, the last of the 32 scalars.
  EXPECT_EQ(direct_element_index(32, 8, 3, 7, "current"), 31u);
  // Without a separate limit on the point, point 8 of component 0 would give index 8, which is the
  // first slot of component 1 and still inside the plane storage.
  EXPECT_EQ(test::outcome_of([] { direct_element_index(32, 8, 0, 8, "current"); }),
            abi_refused("direct current point 8 exceeds stride 8"));
  EXPECT_EQ(test::outcome_of([] { direct_element_index(32, 8, 4, 0, "current"); }),
            abi_refused("direct current component 4 is out of bounds"));
  // The result is a half-open scalar range: components 1 to 3 start at 1 * 8 = 8 and end before 4
  // * 8 = 32.
  EXPECT_EQ(direct_component_range(32, 8, 1, 3, "amplitude"), (std::pair<std::uint64_t, std::uint64_t>{8, 32}));
  EXPECT_EQ(test::outcome_of([] { direct_component_range(32, 8, 2, 3, "amplitude"); }),
            abi_refused("direct amplitude component range 2..5 is out of bounds"));
  // In 32 bits 0xFFFFFFFF + 1 wraps to 0, which would pass a plain comparison with the component
  // count, so the overflow has its own refusal.
  EXPECT_EQ(test::outcome_of([] { direct_component_range(32, 8, 0xFFFFFFFF, 1, "amplitude"); }),
            abi_refused("direct amplitude component range overflows u32"));
}

// An executor of this test: counts its calls and fails as the test asks.
int g_direct_abi_calls = 0;
int g_direct_abi_throw = 0;  // 1: a standard exception, 2: something else

// Returning the sum of the two counts lets the test see that both arrived and that the status
// comes back unchanged. The call is counted before anything is thrown.
extern "C" std::int32_t direct_abi_test_executor(void*, const void*, std::uint64_t row_count, std::uint64_t point_count,
                                                 DirectWorkspaceView, DirectMomentumView, DirectSplitPlanes,
                                                 DirectSplitPlanes) {
  ++g_direct_abi_calls;
  if (g_direct_abi_throw == 1) throw std::runtime_error("boom");
  if (g_direct_abi_throw == 2) throw 42;
  return static_cast<std::int32_t>(row_count + point_count);
}

TEST(DirectExecutorCall, CountsAreCheckedAndNothingThrownGetsPast) {
  DirectAbiStorage s;
  const auto call = [&](std::uint64_t rows, std::uint64_t points) {
    return call_direct_executor(direct_abi_test_executor, nullptr, nullptr, rows, points, s.workspace(),
                                s.momentum_view(), s.parameter_planes(), s.factor_planes());
  };
  constexpr std::uint64_t kBeyond = std::uint64_t{1} << 32;
  // The count is set to 0 here so that the total checked below covers this test's calls alone.
  g_direct_abi_calls = 0;
  EXPECT_EQ(call(3, 4), 7);
  // The largest row count that is accepted, together with zero points. The executor's 64-bit sum
  // is 0xFFFFFFFF, which becomes -1 when cast to a signed 32-bit value.
  EXPECT_EQ(call(0xFFFFFFFF, 0), -1);
  EXPECT_EQ(test::outcome_of([&] { call(kBeyond, 1); }),
            abi_refused("direct executor row count 4294967296 exceeds u32"));
  EXPECT_EQ(test::outcome_of([&] { call(1, kBeyond); }),
            abi_refused("direct executor point count 4294967296 exceeds u32"));
  // Only the two accepted calls got through; both oversized counts were refused before the
  // executor ran.
  EXPECT_EQ(g_direct_abi_calls, 2);

  g_direct_abi_throw = 1;
  EXPECT_EQ(test::outcome_of([&] { call(1, 1); }),
            failure(ErrorKind::Evaluation, "Direct-Arena executor panicked: boom"));
  // The thrown int is not a std::exception and has no text to pass on, so the failure carries a
  // fixed phrase in its place.
  g_direct_abi_throw = 2;
  EXPECT_EQ(test::outcome_of([&] { call(1, 1); }),
            failure(ErrorKind::Evaluation, "Direct-Arena executor panicked: non-string panic payload"));
  // The mode stays set until it is changed, and any later use of this executor in the same process
  // would throw.
  g_direct_abi_throw = 0;
}

}  // namespace
}  // namespace trindle
