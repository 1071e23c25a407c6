// A native library compiled by the test exports the colour-ordered three-vector executor; called
// through the executor interface it writes the planes the in-process executor writes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/native_direct_arena.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {
namespace {

using test::ExecutorArena;

// C source of the kernel, to be placed after the shared view definitions, which supply
// workspace_t, momenta_t and split_t. row_t and scale_t must keep the field order and widths of
// the C++ row and scale records, because both arrive as untyped pointers. For parents a and b the
// result is (a.b)(k1 - k2) + 2((a.k2) b - (b.k1) a), times scale and exact factor. A scale of kind
// 1 is first multiplied by its parameter. Bit 0 of the flags makes a row overwrite its
// destination; without it the row adds to what is there.
constexpr std::string_view kNativeThreeVectorBody = R"(
typedef struct {
  uint32_t parent0, parent1, momentum0, momentum1, destination, exact_factor, selector_domain, flags;
} row_t;
typedef struct { uint32_t kind, parameter; double re, im; } scale_t;

static double dot_re(const double* ar, const double* ai, const double* br, const double* bi, uint64_t p, uint64_t j) {
  double s = ar[j] * br[j] - ai[j] * bi[j];
  for (int m = 1; m < 4; ++m) s = s - (ar[m * p + j] * br[m * p + j] - ai[m * p + j] * bi[m * p + j]);
  return s;
}
static double dot_im(const double* ar, const double* ai, const double* br, const double* bi, uint64_t p, uint64_t j) {
  double s = ar[j] * bi[j] + ai[j] * br[j];
  for (int m = 1; m < 4; ++m) s = s - (ar[m * p + j] * bi[m * p + j] + ai[m * p + j] * br[m * p + j]);
  return s;
}
static double kdot(const double* e, const double* k, uint64_t p, uint64_t j) {
  return ((e[j] * k[j] - e[p + j] * k[p + j]) - e[2 * p + j] * k[2 * p + j]) - e[3 * p + j] * k[3 * p + j];
}

int32_t velmorra_recurrence_direct_contribution_k00000004_v1(void* context, const void* rows, uint64_t row_count,
                                                             uint64_t point_count, workspace_t w, momenta_t m,
                                                             split_t parameters, split_t factors) {
  const scale_t* scale = (const scale_t*)context;
  double s_re = scale->re, s_im = scale->im;
  if (scale->kind == 1) {
    double p_re = parameters.re[scale->parameter], p_im = parameters.im[scale->parameter];
    s_re = p_re * scale->re - p_im * scale->im;
    s_im = p_re * scale->im + p_im * scale->re;
  }
  const uint64_t p = w.pitch;
  for (uint64_t r = 0; r < row_count; ++r) {
    const row_t* row = (const row_t*)rows + r;
    const double f_re = factors.re[row->exact_factor], f_im = factors.im[row->exact_factor];
    const double k_re = s_re * f_re - s_im * f_im, k_im = s_re * f_im + s_im * f_re;
    const double* ar = w.current_re + row->parent0 * p; const double* ai = w.current_im + row->parent0 * p;
    const double* br = w.current_re + row->parent1 * p; const double* bi = w.current_im + row->parent1 * p;
    const double* k1 = m.momenta + 4 * (uint64_t)row->momentum0 * p;
    const double* k2 = m.momenta + 4 * (uint64_t)row->momentum1 * p;
    double* dr = w.current_re + row->destination * p; double* di = w.current_im + row->destination * p;
    for (uint64_t j = 0; j < point_count; ++j) {
      const double d_re = dot_re(ar, ai, br, bi, p, j), d_im = dot_im(ar, ai, br, bi, p, j);
      const double e_re = kdot(ar, k2, p, j), e_im = kdot(ai, k2, p, j);
      const double g_re = kdot(br, k1, p, j), g_im = kdot(bi, k1, p, j);
      double v_re[4], v_im[4];
      for (int mu = 0; mu < 4; ++mu) {
        const uint64_t at = mu * p + j;
        const double diff = k1[at] - k2[at];
        const double re = (e_re * br[at] - e_im * bi[at]) - (g_re * ar[at] - g_im * ai[at]);
        const double im = (e_re * bi[at] + e_im * br[at]) - (g_re * ai[at] + g_im * ar[at]);
        v_re[mu] = d_re * diff + 2.0 * re;
        v_im[mu] = d_im * diff + 2.0 * im;
      }
      for (int mu = 0; mu < 4; ++mu) {
        const double o_re = k_re * v_re[mu] - k_im * v_im[mu], o_im = k_re * v_im[mu] + k_im * v_re[mu];
        if (row->flags & 1) {
          dr[mu * p + j] = o_re; di[mu * p + j] = o_im;
        } else {
          dr[mu * p + j] += o_re; di[mu * p + j] += o_im;
        }
      }
    }
  }
  return 0;
}
)";

// Both executors get the same rows, scale and starting planes through call_direct_executor, so a
// difference in the result comes from the kernel or from the way its arguments are passed across
// the C boundary.
TEST(NativeDirectExecutor, ATestBuiltLibraryWritesThePlanesOfTheInProcessExecutor) {
  // The views come first in the concatenated source because the body uses their types. A null
  // library means that there is no C compiler, and the test is skipped instead of failing.
  const std::shared_ptr<const PinnedNativeLibrary> library =
      test::load_compiled_library(std::string(test::kDirectArenaCViews) + std::string(kNativeThreeVectorBody),
                                  "kernels/three_vector.so");
  if (!library) GTEST_SKIP() << "no C compiler";
  const NativeDirectArenaExecutor native = resolve_native_direct_arena_executor(
      library, DirectExecutorRole::Contribution, 4, "velmorra_recurrence_direct_contribution_k00000004_v1", {});

  ExecutorArena initial(16, 16, 1, 2);
  initial.randomize(61);
  // Kind 1 with index 1: the effective scale is parameter 1 times (-0.4 + 0.9i), so the parameter
  // plane is exercised as well as the constant.
  const DirectIntrinsicScale scale{1, 1, -0.4, 0.9};
  // The first row overwrites components 8 to 11. The second swaps the parents and their momenta
  // and adds into 12 to 15. The third uses one current and one momentum twice, so its contribution
  // cancels and 8 to 11 must keep the first row's result. The parents lie in 0 to 7, clear of both
  // destinations, so no row reads what another has written.
  const DirectContributionRow rows[3] = {{0, 4, 0, 1, 8, 2, 0, 1}, {4, 0, 1, 0, 12, 3, 0, 0}, {0, 0, 1, 1, 8, 5, 0, 0}};
  // Two copies of one randomized arena: the accumulating rows depend on the old contents of their
  // destination, so both runs must start from equal planes.
  ExecutorArena in_process = initial, by_library = initial;
  ASSERT_EQ(call_direct_executor(execute_color_ordered_three_vector_rows, const_cast<DirectIntrinsicScale*>(&scale),
                                 rows, 3, 11, in_process.workspace(), in_process.momentum_view(),
                                 in_process.parameters(), in_process.factors()),
            0);
  ASSERT_EQ(call_direct_executor(native.entry, const_cast<DirectIntrinsicScale*>(&scale), rows, 3, 11,
                                 by_library.workspace(), by_library.momentum_view(), by_library.parameters(),
                                 by_library.factors()),
            0);
  // The comparison covers 16 points although the kernels ran over 11, so a write past the point
  // count by one of them shows up too. A tolerance is used because separately compiled arithmetic
  // may round differently.
  for (std::uint32_t c = 0; c < 16; ++c) {
    for (std::uint32_t j = 0; j < 16; ++j) {
      EXPECT_TRUE(test::near_complex(by_library.current(c, j), in_process.current(c, j), 1e-14)) << c << " " << j;
    }
  }
  // Without this the test would also pass if both executors returned 0 and wrote nothing.
  EXPECT_NE(in_process.current_re, initial.current_re);
}

}  // namespace
}  // namespace trindle
