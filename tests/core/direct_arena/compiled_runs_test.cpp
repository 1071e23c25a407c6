/*
 * Checks how compiled kernels are bound to a small plane workspace and then run over its points.
 * The fixture compiles two C leaves, fills the current, amplitude and parameter storage with known
 * numbers and builds a binding context over that storage. Each test makes leaves, binds them
 * through the context and runs the bound kernels either as a plain list or through a sector
 * schedule. Results are read back from the workspace planes and the profile counters, while
 * refusals are compared by error text, so the order of checks, clears and launches matters as much
 * as the values.
 */
#include "direct_arena/runs.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;

// "scale": (out_re, out_im) = (in_re, in_im) x s. "fails" returns 7.
constexpr std::string_view kRunsLeafSource = R"(
#include <stdint.h>
typedef struct { uint32_t abi, size, semantics, inputs, scalars, outputs, lanes, reserved; } metadata_t;
metadata_t scale_direct_application_v1_metadata(void) { metadata_t m = {1, 32, 63, 2, 1, 2, 1, 0}; return m; }
int32_t scale_direct_application_v1(const double* const* in, uint32_t n_in, const double* const* sc, uint32_t n_sc,
                                    double* const* out, uint32_t n_out, uint32_t first, uint32_t end) {
  for (uint32_t p = first; p < end; ++p) { out[0][p] = in[0][p] * sc[0][0]; out[1][p] = in[1][p] * sc[0][0]; }
  return 0;
}
metadata_t fails_direct_application_v1_metadata(void) { metadata_t m = {1, 32, 63, 2, 1, 2, 1, 0}; return m; }
int32_t fails_direct_application_v1(const double* const* in, uint32_t n_in, const double* const* sc, uint32_t n_sc,
                                    double* const* out, uint32_t n_out, uint32_t first, uint32_t end) { return 7; }
)";

// Takes the plane index before the part, whereas the aggregate is filled as arena, part, plane.
constexpr DirectPlaneRef runs_plane(DirectArenaKind arena, std::uint32_t plane, DirectPlanePart part) {
  return {arena, part, plane};
}

// A persistent tile of 4 canonical current planes (physically 0..3 unless a test shares them),
// 10 amplitude planes, 2 momenta, 2 model parameters, tile 4 (pitch 8).
class CompiledRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = test::load_compiled_library(kRunsLeafSource, "leaves.so");
    // The skip ends SetUp and keeps the test body from running, so tests that use just the OstRel
    // leaf are skipped as well when the library is missing.
    if (!library_) GTEST_SKIP() << "no C compiler";
    workspace_ = DirectArenaWorkspace::create(4, 10, 4);
    workspace_.activate(4);
    // 2 momenta x 4 components x the pitch of 8 gives 64 doubles.
    momenta_ = allocate_direct_arena_buffer(8 * 8, "compiled prototype momenta");
    parameter_re_ = allocate_direct_arena_buffer(2, "compiled prototype parameter real");
    parameter_im_ = allocate_direct_arena_buffer(2, "compiled prototype parameter imaginary");
    // Nothing is written here during setup: binding accepts the plane because the fresh buffer
    // already reads as zero. Its length is the pitch of 8, not the tile of 4.
    zero_ = allocate_direct_arena_buffer(8, "compiled prototype shared zero plane");
    parameter_re_.as_mut_slice()[0] = 2.0;
    parameter_re_.as_mut_slice()[1] = -3.0;
    // The fill runs over the flat storage, so plane p at point q holds 1 + 8p + q as real part and
    // -(8p + q) / 2 as imaginary part. Plane 1 at point 1, for instance, is 10 - 4.5i. The
    // expected values in the tests follow from this pattern.
    const DirectArenaWorkspace::Planes planes = workspace_.planes_mut();
    for (std::size_t i = 0; i < planes.current_real.size(); ++i) {
      planes.current_real[i] = 1.0 + static_cast<double>(i);
      planes.current_imag[i] = -0.5 * static_cast<double>(i);
    }
    // Starting from one rather than zero lets a test tell a cleared plane (0) from an untouched
    // one (1).
    std::fill(planes.amplitude_real.begin(), planes.amplitude_real.end(), 1.0);
    std::fill(planes.amplitude_imag.begin(), planes.amplitude_imag.end(), 1.0);
  }

  // Built anew on each call, so a test changes the mapping by assigning physical_ before it asks
  // for a context.
  CompiledBindingContext context() {
    CompiledBindingContext c;
    c.workspace = workspace_.view();
    c.momenta = DirectMomentumView{momenta_.data(), momenta_.length(), 2, 4, 8};
    c.parameters = DirectSplitPlanes{parameter_re_.data(), parameter_im_.data(), 2};
    c.shared_zero_plane = zero_.as_slice();
    c.physical_planes = physical_;
    return c;
  }

  // A native leaf reading current component `from` and writing component `to` of `arena`, scaled
  // by `scalar`.
  CompiledArenaLeaf native_leaf(std::uint32_t from, std::uint32_t to, DirectArenaKind arena = DirectArenaKind::Amplitude,
                                NativeScalarInput scalar = NativeLiteralScalar{2.0}, std::string_view name = "scale") {
    // Two input planes, one scalar and two output planes match the counts 2, 1, 2 in the metadata
    // of both C leaves.
    std::vector<NativeInputBinding> inputs = {runs_plane(DirectArenaKind::Current, from, DirectPlanePart::Real),
                                              runs_plane(DirectArenaKind::Current, from, DirectPlanePart::Imaginary)};
    std::vector<DirectPlaneRef> outputs = {runs_plane(arena, to, DirectPlanePart::Real),
                                           runs_plane(arena, to, DirectPlanePart::Imaginary)};
    return NativeDirectLeaf{load_native_direct_application(library_, name, kNativeDirectApplicationAbi, std::move(inputs),
                                                           {scalar}, std::move(outputs))};
  }

  // The square-sum application over current components 0 and 1 into `outputs` (two components),
  // with model parameter 0 as a third, unused scalar input slot of its own.
  CompiledArenaLeaf ostrel_leaf(std::vector<DirectPlaneRef> outputs) {
    // The first number of a slot picks the list (0 for planes, 1 for scalars), the second the
    // entry in it. The four slots are therefore the real and imaginary parts of x0, the real part
    // of x1, and parameter 0, which stands in the place of the imaginary part of x1 and does enter
    // the result.
    std::vector<CompiledPlaneInputSlot> slots = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
    std::vector<NativeInputBinding> planes = {runs_plane(DirectArenaKind::Current, 0, DirectPlanePart::Real),
                                              runs_plane(DirectArenaKind::Current, 0, DirectPlanePart::Imaginary),
                                              runs_plane(DirectArenaKind::Current, 1, DirectPlanePart::Real)};
    std::vector<NativeScalarInput> scalars = {NativeParameterScalar{DirectPlanePart::Real, 0}};
    return OstrelPlaneLeaf{load_compiled_plane_application(compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false),
                                                           "square-sum", kOstrelPlaneApplicationAbi, 0, false, std::move(slots),
                                                           std::move(planes), std::move(scalars), std::move(outputs)),
                           1};
  }

  // The order real, imaginary, real, imaginary is the one in which the square-sum application
  // writes its two complex outputs.
  static std::vector<DirectPlaneRef> current_outputs(std::uint32_t first, std::uint32_t second) {
    return {runs_plane(DirectArenaKind::Current, first, DirectPlanePart::Real),
            runs_plane(DirectArenaKind::Current, first, DirectPlanePart::Imaginary),
            runs_plane(DirectArenaKind::Current, second, DirectPlanePart::Real),
            runs_plane(DirectArenaKind::Current, second, DirectPlanePart::Imaginary)};
  }

  // Planes lie 8 doubles apart (the pitch), although at most 4 points are active. Reads the real
  // part alone.
  double amplitude(std::uint32_t plane, std::uint32_t point) { return workspace_.planes_mut().amplitude_real[plane * 8 + point]; }

  std::shared_ptr<const PinnedNativeLibrary> library_;
  DirectArenaWorkspace workspace_;
  DirectArenaBuffer momenta_, parameter_re_, parameter_im_, zero_;
  std::vector<std::uint32_t> physical_ = {0, 1, 2, 3};
};

TEST_F(CompiledRunsTest, BindingRefusals) {
  // Canonical components 2 and 3 share physical plane 2.
  physical_ = {0, 1, 2, 2};
  // Outputs 0 and 1 are the two parts of component 2. Output 2, the real part of component 3,
  // lands on the same physical plane as output 0, so the message names 2.
  EXPECT_EQ(failure_of([&] { bind_compiled_kernel_storage(context(), ostrel_leaf(current_outputs(2, 3))); }),
            (Failure{"Integrity", "compiled P-kernel mapped output binding 2 aliases an earlier output"}));
  physical_ = {0, 1, 2, kNoPhysicalCurrent};
  // The 3 in this message is the canonical component, not the position in the output list, where
  // component 3 first appears at 2.
  EXPECT_EQ(failure_of([&] { bind_compiled_kernel_storage(context(), ostrel_leaf(current_outputs(2, 3))); }),
            (Failure{"Integrity", "compiled current binding 3 has no physical mapping"}));
  EXPECT_EQ(failure_of([&] { bind_compiled_kernel_storage(context(), native_leaf(0, 3, DirectArenaKind::Current)); }),
            (Failure{"Integrity", "native compiled current binding 3 has no physical mapping"}));
  EXPECT_EQ(failure_of([&] {
              bind_compiled_kernel_storage(
                  context(), native_leaf(0, 1, DirectArenaKind::Amplitude, NativeLiteralScalar{std::numeric_limits<double>::infinity()}));
            }),
            (Failure{"Integrity", "native compiled DirectApplication literal must be finite"}));
  // There are two parameters, so indices 0 and 1 are valid and 2 is the first one past the end.
  EXPECT_EQ(failure_of([&] {
              bind_compiled_kernel_storage(context(), native_leaf(0, 1, DirectArenaKind::Amplitude,
                                                                  NativeParameterScalar{DirectPlanePart::Real, 2}));
            }),
            (Failure{"Integrity", "native compiled parameter binding 2 is out of bounds"}));
}

// The test is by value, not by bits: -0.0 compares equal to zero and passes, while a NaN equals
// nothing and is refused. The check applies although no slot of this leaf names the zero plane.
TEST_F(CompiledRunsTest, SharedZeroPlaneMustReadZero) {
  zero_.as_mut_slice()[3] = -0.0;
  EXPECT_NO_THROW(bind_compiled_kernel_storage(context(), ostrel_leaf(current_outputs(2, 3))));
  zero_.as_mut_slice()[3] = std::nan("");
  EXPECT_EQ(failure_of([&] { bind_compiled_kernel_storage(context(), ostrel_leaf(current_outputs(2, 3))); }),
            (Failure{"Integrity", "compiled shared zero plane contains a nonzero value"}));
}

TEST_F(CompiledRunsTest, SingleSectorClearsItsRunsAndRunsOnlyItsLeaves) {
  CompiledBoundStages kernels;
  kernels.stages.emplace_back();
  kernels.stages[0].push_back(bind_compiled_kernel_storage(context(), native_leaf(0, 2, DirectArenaKind::Current)));
  kernels.amplitude.push_back(bind_compiled_kernel_storage(context(), native_leaf(2, 0)));
  kernels.amplitude.push_back(bind_compiled_kernel_storage(context(), native_leaf(1, 1)));
  // A schedule lists kernel indices per stage, then those of the amplitude. The full one runs
  // three kernels; sector 7 leaves out amplitude kernel 1 and names components 3, 4, 5 and 9 to be
  // cleared.
  const CompiledRunSchedule full{{{0}}, {0, 1}};
  CompiledSectorSchedules sectors;
  sectors[7] = CompiledSectorSchedule{CompiledRunSchedule{{{0}}, {0}}, {3, 4, 5, 9}};
  DirectArenaProfile profile;
  workspace_.activate(3);

  // Refused before any kernel: a sector without a schedule, a point count other than the tile's.
  const std::set<std::int64_t> unknown = {7, 8};
  EXPECT_EQ(failure_of([&] {
              execute_compiled_direct_arena_sector(kernels, full, workspace_, profile, sectors, &unknown, 3);
            }),
            (Failure{"Integrity", "compiled Direct-Arena has no cold-bound schedule for materialized sector 8"}));
  // This call clears the components of sector 7 before its point count is refused, over the 3
  // active points and not the 2 passed in. The byte count below includes that work.
  const std::set<std::int64_t> sector = {7};
  EXPECT_EQ(failure_of([&] { execute_compiled_direct_arena_sector(kernels, full, workspace_, profile, sectors, &sector, 2); }),
            (Failure{"InvalidArgument", "compiled Direct-Arena point count does not match the active tile"}));
  EXPECT_EQ(failure_of([&] { execute_compiled_direct_arena_sector(kernels, full, workspace_, profile, sectors, nullptr, 4); }),
            (Failure{"InvalidArgument", "compiled Direct-Arena point count does not match the active tile"}));
  // An empty set is an error, unlike a null pointer, which selects the full schedule.
  const std::set<std::int64_t> none;
  EXPECT_EQ(failure_of([&] { execute_compiled_direct_arena_sector(kernels, full, workspace_, profile, sectors, &none, 3); }),
            (Failure{"InvalidArgument", "compiled Direct-Arena color selection cannot be empty"}));
  EXPECT_EQ(profile.kernel_launch_count, 0u);
  EXPECT_EQ(amplitude(0, 0), 1.0);

  // Clearing before the failed point check has no use for the run: refill what it zeroed.
  const DirectArenaWorkspace::Planes planes = workspace_.planes_mut();
  // With ones restored, the zeros found below must come from the next run itself.
  std::fill(planes.amplitude_real.begin(), planes.amplitude_real.end(), 1.0);
  execute_compiled_direct_arena_sector(kernels, full, workspace_, profile, sectors, &sector, 3);
  for (std::uint32_t plane = 0; plane < 10; ++plane) {
    for (std::uint32_t point = 0; point < 8; ++point) {
      SCOPED_TRACE(testing::Message() << plane << "," << point);
      const bool cleared = (plane >= 3 && plane <= 5) || plane == 9;
      // Points 3 to 7 keep their ones because clears and kernels stop at the 3 active points.
      // Plane 0 reads 4, 8, 12; plane 1 stays at one since its leaf is not in the schedule.
      double expected = cleared && point < 3 ? 0.0 : 1.0;
      // The sector's amplitude leaf: 2 x current plane 2, itself 2 x current plane 0.
      if (plane == 0 && point < 3) expected = 4.0 * (1.0 + point);
      EXPECT_EQ(amplitude(plane, point), expected);
    }
  }
  // One stage kernel and one amplitude kernel, 3 points each.
  EXPECT_EQ(profile.kernel_launch_count, 2u);
  EXPECT_EQ(profile.points_processed, 6u);
  // Both single-sector calls cleared: (3 + 1) components x 3 points x 16 bytes each.
  EXPECT_EQ(profile.amplitude_clear_bytes, 2 * (3 + 1) * 3 * 16u);
  EXPECT_FALSE(profile.has_forbidden_traffic());

  // Forbidden traffic fails the run after its kernels.
  profile.remap_traffic_bytes = 1;
  EXPECT_EQ(failure_of([&] { execute_compiled_direct_arena_sector(kernels, full, workspace_, profile, sectors, nullptr, 3); }),
            (Failure{"Integrity", "Direct-Arena execution recorded forbidden packet/gather/scatter/remap traffic"}));
  // The 2 launches from before plus the 3 of the full schedule, which shows that the traffic check
  // comes after the kernels.
  EXPECT_EQ(profile.kernel_launch_count, 5u);
}

// Binding already fills the broadcast plane of parameter 0, so two runs with an unchanged
// parameter refresh nothing. Outputs go to components 2 and 3, which leaves the inputs intact
// between runs.
TEST_F(CompiledRunsTest, BroadcastsRefreshOnlyChangedParameters) {
  std::vector<BoundCompiledKernel> kernels;
  kernels.push_back(bind_compiled_kernel_storage(context(), ostrel_leaf(current_outputs(2, 3))));
  const std::vector<std::uint64_t> all = {0};
  DirectArenaProfile profile;
  run_compiled_kernel_list(kernels, 4, all, profile);
  run_compiled_kernel_list(kernels, 4, all, profile);
  EXPECT_EQ(profile.scalar_broadcast_refresh_bytes, 0u);
  // x0 x x1 + (1/4 - i) at point 1: x0 = 2 - 0.5i (current 0), x1 = 10 + 2i (current 1 real,
  // parameter 0 as its imaginary part).
  const DirectArenaWorkspace::Planes planes = workspace_.planes_mut();
  // (2 - 0.5i)(10 + 2i) = 21 - i, and adding 1/4 - i gives 21.25 - 2i.
  EXPECT_EQ(planes.current_real[2 * 8 + 1], 21.25);
  EXPECT_EQ(planes.current_imag[2 * 8 + 1], -2.0);
  // The bound kernel sees the new value without being bound again.
  parameter_re_.as_mut_slice()[0] = 5.0;
  run_compiled_kernel_list(kernels, 4, all, profile);
  // The whole pitch is rewritten, 8 doubles of 8 bytes, even though the run covers 4 points; hence
  // entry 7 also holds 5.
  EXPECT_EQ(profile.scalar_broadcast_refresh_bytes, 8u * 8u);
  EXPECT_EQ(std::get<BoundOstrelKernel>(kernels[0]).broadcasts.as_slice()[7], 5.0);
  // The limit is the pitch of 8, not the tile of 4, so 9 is the first count refused.
  EXPECT_EQ(failure_of([&] { run_compiled_kernel_list(kernels, 9, all, profile); }),
            (Failure{"InvalidArgument", "compiled Direct-Arena point range 0..9 exceeds physical stride 8"}));
}

TEST_F(CompiledRunsTest, NativeStatusAndPointRange) {
  std::vector<BoundCompiledKernel> kernels;
  kernels.push_back(bind_compiled_kernel_storage(
      context(), native_leaf(0, 0, DirectArenaKind::Amplitude, NativeLiteralScalar{1.0}, "fails")));
  const std::vector<std::uint64_t> all = {0};
  DirectArenaProfile profile;
  EXPECT_EQ(failure_of([&] { run_compiled_kernel_list(kernels, 4, all, profile); }),
            (Failure{"Evaluation", "native compiled DirectApplication leaves.so returned status 7"}));
  // This leaf returns 7 whenever it is called, so getting a different message for 0 and 9 points
  // shows that the range is checked before the call.
  EXPECT_EQ(failure_of([&] { run_compiled_kernel_list(kernels, 0, all, profile); }).message,
            "native compiled DirectApplication point count must be positive");
  EXPECT_EQ(failure_of([&] { run_compiled_kernel_list(kernels, 9, all, profile); }).message,
            "native compiled DirectApplication point range 0..9 exceeds physical stride 8");
}

}  // namespace
}  // namespace trindle
