#include "artifact/native_direct_arena.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::Outcome;

// The contribution executor of kernel 42 adds, for each row (destination current, momentum,
// parameter k), parameter_re[k] x component 0 of the momentum to the destination's real plane
// and factor_im[k] x parameter_im[k] to its imaginary plane. To show that every field of the
// views arrives, it writes the sum of the counts to the amplitude's real plane and the context's
// value plus factor_re[0] to its imaginary plane. No rows is status 5.
constexpr std::string_view kDirectArenaExecutorSource = R"(
#include <stdint.h>

typedef struct {
  double* current_re; double* current_im; uint64_t current_len;
  double* amplitude_re; double* amplitude_im; uint64_t amplitude_len;
  uint32_t pitch;
} workspace_t;
typedef struct {
  const double* momenta; uint64_t scalar_count; uint32_t planes; uint16_t lorentz; uint32_t pitch;
} momenta_t;
typedef struct { const double* re; const double* im; uint32_t count; } split_t;

int32_t velmorra_recurrence_direct_contribution_k0000002a_v1(void* context, const void* rows, uint64_t row_count,
                                                             uint64_t point_count, workspace_t w, momenta_t m,
                                                             split_t parameters, split_t factors) {
  const uint32_t* row = (const uint32_t*)rows;
  if (row_count == 0) return 5;
  for (uint64_t r = 0; r < row_count; ++r, row += 3) {
    double* re = w.current_re + (uint64_t)row[0] * w.pitch;
    double* im = w.current_im + (uint64_t)row[0] * w.pitch;
    const double* p = m.momenta + (uint64_t)row[1] * m.lorentz * m.pitch;
    for (uint64_t i = 0; i < point_count; ++i) {
      re[i] += parameters.re[row[2]] * p[i];
      im[i] += factors.im[row[2]] * parameters.im[row[2]];
    }
  }
  for (uint64_t i = 0; i < point_count; ++i) {
    w.amplitude_re[i] = (double)(w.current_len + w.amplitude_len + m.scalar_count + m.planes + parameters.count +
                                 factors.count);
    w.amplitude_im[i] = *(const double*)context + factors.re[0];
  }
  return 0;
}

/* The same kernel under a name with upper-case digits, and a finalization whose value is null. */
int32_t velmorra_recurrence_direct_contribution_k0000002A_v1(void) { return 0; }
__asm__(".globl velmorra_recurrence_direct_finalization_k00000008_v1\n"
        ".set velmorra_recurrence_direct_finalization_k00000008_v1, 0\n");
)";

constexpr std::string_view kContribution42 = "velmorra_recurrence_direct_contribution_k0000002a_v1";

TEST(NativeDirectArenaSymbolName, RoleWordAndEightLowerCaseHexDigits) {
  EXPECT_EQ(native_direct_arena_symbol_name(DirectExecutorRole::Contribution, 42), kContribution42);
  EXPECT_EQ(native_direct_arena_symbol_name(DirectExecutorRole::Finalization, 0),
            "velmorra_recurrence_direct_finalization_k00000000_v1");
  EXPECT_EQ(native_direct_arena_symbol_name(DirectExecutorRole::Closure, 171),
            "velmorra_recurrence_direct_closure_k000000ab_v1");
  EXPECT_EQ(native_direct_arena_symbol_name(DirectExecutorRole::Closure, 0xFFFFFFFE),
            "velmorra_recurrence_direct_closure_kfffffffe_v1");
  EXPECT_EQ(test::outcome_of([] { native_direct_arena_symbol_name(DirectExecutorRole::Source, 1); }),
            failure(ErrorKind::InvalidArgument,
                    "native Direct-Arena symbol names are not defined for Trindle-owned source executors"));
}

// A native executor's record and what resolving it in the test library gives. The record alone
// passes its checks where `looked_up`: only the lookup refuses it.
struct NativeRecordCase {
  const char* what;
  DirectExecutorRole role;
  std::uint32_t id;
  std::string symbol;
  std::optional<std::complex<double>> coupling;
  Outcome outcome;
  bool looked_up = false;
};

std::vector<NativeRecordCase> native_record_cases() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string upper = "velmorra_recurrence_direct_contribution_k0000002A_v1";
  const auto unauthenticated = [](std::string_view symbol, std::string_view role, std::uint32_t id,
                                  std::string_view expected) {
    return failure(ErrorKind::Integrity,
                   fmt::format("native Direct-Arena symbol {} does not authenticate role {} and prepared kernel {}; "
                               "expected {}",
                               symbol, role, id, expected));
  };
  const auto not_loaded = [](std::string_view symbol, std::string_view text) {
    return failure(ErrorKind::Evaluation,
                   fmt::format("could not load native Direct-Arena symbol {} from kernels/direct.so: {}", symbol,
                               text));
  };
  return {
      {"empty", DirectExecutorRole::Contribution, 42, "", {},
       failure(ErrorKind::InvalidArgument, "native Direct-Arena exported symbol must not be empty")},
      {"leading digit", DirectExecutorRole::Contribution, 42, "9kernel", {},
       failure(ErrorKind::InvalidArgument,
               "native Direct-Arena exported symbol 9kernel is not a portable C identifier")},
      {"dash", DirectExecutorRole::Contribution, 42, "velmorra-kernel", {},
       failure(ErrorKind::InvalidArgument,
               "native Direct-Arena exported symbol velmorra-kernel is not a portable C identifier")},
      {"missing id", DirectExecutorRole::Contribution, 0xFFFFFFFF,
       "velmorra_recurrence_direct_contribution_kffffffff_v1", {},
       failure(ErrorKind::InvalidArgument,
               "native Direct-Arena prepared-kernel ID must not be the missing-ID sentinel")},
      {"source", DirectExecutorRole::Source, 42, std::string(kContribution42), {},
       failure(ErrorKind::InvalidArgument,
               "native Direct-Arena symbol names are not defined for Trindle-owned source executors")},
      // The library exports this name, but it is not the one the rule gives.
      {"upper-case digits", DirectExecutorRole::Contribution, 42, upper, {},
       unauthenticated(upper, "Contribution", 42, kContribution42)},
      {"other id", DirectExecutorRole::Contribution, 43, std::string(kContribution42), {},
       unauthenticated(kContribution42, "Contribution", 43, "velmorra_recurrence_direct_contribution_k0000002b_v1")},
      {"other role", DirectExecutorRole::Closure, 42, std::string(kContribution42), {},
       unauthenticated(kContribution42, "Closure", 42, "velmorra_recurrence_direct_closure_k0000002a_v1")},
      // Neither symbol is exported: the coupling is refused first.
      {"NaN coupling", DirectExecutorRole::Contribution, 7, "velmorra_recurrence_direct_contribution_k00000007_v1",
       std::complex<double>(1.0, kNaN),
       failure(ErrorKind::Integrity, "native Direct-Arena binding coupling must be finite")},
      {"infinite coupling", DirectExecutorRole::Contribution, 7, "velmorra_recurrence_direct_contribution_k00000007_v1",
       std::complex<double>(-kInf, 0.0),
       failure(ErrorKind::Integrity, "native Direct-Arena binding coupling must be finite")},
      {"not exported", DirectExecutorRole::Contribution, 7, "velmorra_recurrence_direct_contribution_k00000007_v1",
       std::complex<double>(1.0, 0.0),
       not_loaded("velmorra_recurrence_direct_contribution_k00000007_v1", "dlsym failed"), true},
      {"null address", DirectExecutorRole::Finalization, 8, "velmorra_recurrence_direct_finalization_k00000008_v1",
       {},
       not_loaded("velmorra_recurrence_direct_finalization_k00000008_v1",
                  "dlsym failed, but system did not report the error"),
       true},
  };
}

// The record's own checks need no library: everything resolving refuses before the lookup.
TEST(NativeDirectArenaRecord, RefusesWhatResolvingRefusesBeforeTheLookup) {
  for (const NativeRecordCase& c : native_record_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::outcome_of([&] { check_native_direct_arena_record(c.role, c.id, c.symbol, c.coupling); }),
              c.looked_up ? test::ok() : c.outcome);
  }
}

class NativeDirectArenaExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = test::load_compiled_library(kDirectArenaExecutorSource, "kernels/direct.so");
    if (!library_) GTEST_SKIP() << "no C compiler";
  }

  std::shared_ptr<const PinnedNativeLibrary> library_;
};

TEST_F(NativeDirectArenaExecutorTest, ChecksTheNameBeforeAnyLookup) {
  for (const NativeRecordCase& c : native_record_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::outcome_of([&] {
                resolve_native_direct_arena_executor(library_, c.role, c.id, c.symbol, c.coupling);
              }),
              c.outcome);
  }
  EXPECT_EQ(library_.use_count(), 1);
}

// The planes the executor works on: pitch 8, three current planes, one amplitude plane, two
// momenta of four components, two parameters and two factors.
struct alignas(64) DirectArenaExecutorPlanes {
  double current_re[24] = {};
  double current_im[24] = {};
  double amplitude_re[8] = {};
  double amplitude_im[8] = {};
  double momenta[64] = {};
  double parameter_re[2] = {1.5, -2.0};
  double parameter_im[2] = {0.25, 3.0};
  double factor_re[2] = {10.0, 20.0};
  double factor_im[2] = {-1.0, 0.5};
};

TEST_F(NativeDirectArenaExecutorTest, ResolvesAndRunsTheAuthenticatedExecutor) {
  const NativeDirectArenaExecutor executor = resolve_native_direct_arena_executor(
      library_, DirectExecutorRole::Contribution, 42, kContribution42, std::complex<double>(0.5, -0.25));
  EXPECT_EQ(executor.role, DirectExecutorRole::Contribution);
  ASSERT_NE(executor.entry, nullptr);
  EXPECT_EQ(executor.library, library_);
  EXPECT_EQ(executor.coupling, std::complex<double>(0.5, -0.25));

  DirectArenaExecutorPlanes s;
  for (int i = 0; i < 64; ++i) s.momenta[i] = 0.5 * i;
  const DirectWorkspaceView workspace{s.current_re, s.current_im, 24, s.amplitude_re, s.amplitude_im, 8, 8};
  const DirectMomentumView momenta{s.momenta, 64, 2, 4, 8};
  const DirectSplitPlanes parameters{s.parameter_re, s.parameter_im, 2};
  const DirectSplitPlanes factors{s.factor_re, s.factor_im, 2};
  validate_direct_executor_views(workspace, momenta, parameters, factors);

  // (destination, momentum, parameter) per row.
  const std::uint32_t rows[2][3] = {{2, 1, 0}, {0, 0, 1}};
  double context = 7.0;
  constexpr std::uint64_t kPoints = 5;
  ASSERT_EQ(call_direct_executor(executor.entry, &context, rows, 2, kPoints, workspace, momenta, parameters, factors),
            0);
  for (std::size_t p = 0; p < 8; ++p) {
    SCOPED_TRACE(p);
    const bool active = p < kPoints;
    EXPECT_EQ(s.current_re[16 + p], active ? 1.5 * s.momenta[32 + p] : 0.0);
    EXPECT_EQ(s.current_im[16 + p], active ? -1.0 * 0.25 : 0.0);
    EXPECT_EQ(s.current_re[p], active ? -2.0 * s.momenta[p] : 0.0);
    EXPECT_EQ(s.current_im[p], active ? 0.5 * 3.0 : 0.0);
    EXPECT_EQ(s.current_re[8 + p], 0.0);
    EXPECT_EQ(s.amplitude_re[p], active ? 24.0 + 8 + 64 + 2 + 2 + 2 : 0.0);
    EXPECT_EQ(s.amplitude_im[p], active ? 17.0 : 0.0);
  }
  EXPECT_EQ(call_direct_executor(executor.entry, &context, rows, 0, kPoints, workspace, momenta, parameters, factors),
            5);
}

}  // namespace
}  // namespace trindle
