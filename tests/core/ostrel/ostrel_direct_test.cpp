/*
 * Checks how run_plane_kernel_points splits a range of points between a vector and a scalar
 * kernel, and how it reports kernels that fail or throw. The logging kernels record each call in a
 * KernelLog that reaches them through the driver's first opaque pointer, and drive_kernels returns
 * that record with the run's result. Failure by status and failure by exception are tested apart,
 * because the driver retries a chunk after the former but not after the latter.
 */
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/ostrel_direct.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// What the kernels were called with, and where they fail.
struct KernelLog {
  std::vector<std::string> calls;
  // The largest 64-bit value stands for no failure, as no test reaches that point.
  std::uint64_t vector_fails_at = ~std::uint64_t{0};
  std::uint64_t scalar_fails_at = ~std::uint64_t{0};
};

// Casting const away is valid because the pointer refers to the non-const log parameter of
// drive_kernels. A kernel that calls this must be given a real log.
KernelLog& log_of(const void* first) { return *static_cast<KernelLog*>(const_cast<void*>(first)); }

std::int32_t logging_scalar_kernel(void* reserved, const void* first, std::uint64_t point, const void* second) {
  EXPECT_EQ(reserved, nullptr);
  // The address of log_of is just a recognisable value, used to check that the driver passes the
  // second pointer on unchanged.
  EXPECT_EQ(second, reinterpret_cast<const void*>(&log_of));
  KernelLog& log = log_of(first);
  log.calls.push_back("s" + std::to_string(point));
  // The status differs from the vector kernel's 3, so a test can tell whose status the run
  // reports.
  return point == log.scalar_fails_at ? 7 : 0;
}

std::int32_t logging_vector_kernel(void*, const void* first, std::uint64_t point, const void*) {
  KernelLog& log = log_of(first);
  log.calls.push_back("v" + std::to_string(point));
  return point == log.vector_fails_at ? 3 : 0;
}

using KernelCalls = std::vector<std::string>;

// Takes the log by value, so a caller can set failure points and reuse its own copy; the recorded
// calls come back in the pair.
std::pair<PlaneKernelRun, KernelCalls> drive_kernels(std::uint64_t lanes, std::uint64_t count, KernelLog log = {},
                                       bool with_vector = true) {
  const PlaneKernelRun run = run_plane_kernel_points(logging_scalar_kernel, with_vector ? logging_vector_kernel : nullptr,
                                                     lanes, &log, reinterpret_cast<const void*>(&log_of), count);
  return {run, log.calls};
}

TEST(PlaneKernelDriver, WholeChunksGoToTheVectorKernelAndTheTailToTheScalarOne) {
  // Ten points in lanes of four give chunks at 0 and 4, and points 8 and 9 are left for the scalar
  // kernel. With one lane the vector kernel goes unused even though it is supplied.
  auto [run, calls] = drive_kernels(4, 10);
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(calls, (KernelCalls{"v0", "v4", "s8", "s9"}));
  EXPECT_EQ(drive_kernels(4, 3).second, (KernelCalls{"s0", "s1", "s2"}));
  EXPECT_EQ(drive_kernels(1, 3).second, (KernelCalls{"s0", "s1", "s2"}));
  EXPECT_EQ(drive_kernels(4, 8, {}, false).second, (KernelCalls{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"}));
  EXPECT_EQ(drive_kernels(4, 0).second, KernelCalls{});
}

TEST(PlaneKernelDriver, AFailedChunkIsRerunPointByPoint) {
  KernelLog failing;
  failing.vector_fails_at = 4;
  failing.scalar_fails_at = 6;
  auto [run, calls] = drive_kernels(4, 10, failing);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.point, 6u);
  EXPECT_EQ(run.status, 7);
  // The vector failure at 4 is not reported itself: the chunk is repeated from its first point,
  // and the scalar failure at 6 ends the run, so neither point 7 nor the tail is reached.
  EXPECT_EQ(calls, (KernelCalls{"v0", "v4", "s4", "s5", "s6"}));

  // When every rerun succeeds the run goes on.
  KernelLog recovering;
  recovering.vector_fails_at = 4;
  auto [completed, rerun] = drive_kernels(4, 10, recovering);
  EXPECT_FALSE(completed.failed);
  EXPECT_EQ(rerun, (KernelCalls{"v0", "v4", "s4", "s5", "s6", "s7", "s8", "s9"}));

  KernelLog tail;
  tail.scalar_fails_at = 9;
  auto [failed_in_tail, tail_calls] = drive_kernels(4, 10, tail);
  EXPECT_TRUE(failed_in_tail.failed);
  EXPECT_EQ(failed_in_tail.point, 9u);
}

template <typename Payload>
std::int32_t throwing_kernel(void*, const void*, std::uint64_t, const void* payload) {
  // Payload must be the exact type behind the driver's second pointer. For C strings that is a
  // pointer to the char pointer, hence &c_text below.
  throw *static_cast<const Payload*>(payload);
}

TEST(PlaneKernelDriver, FailuresThrownByKernelsAreCaught) {
  const std::string text = "kernel gave up";
  const char* c_text = "c text";
  const std::runtime_error error("runtime failure");
  const int number = 5;
  const std::pair<test::Failure, test::Failure> cases[] = {
      {test::failure_of([&] { run_plane_kernel_points(throwing_kernel<std::string>, nullptr, 1, nullptr, &text, 2); }),
       {"Evaluation", "OstRel panicked while executing a plane kernel: kernel gave up"}},
      {test::failure_of([&] { run_plane_kernel_points(throwing_kernel<const char*>, nullptr, 1, nullptr, &c_text, 2); }),
       {"Evaluation", "OstRel panicked while executing a plane kernel: c text"}},
      {test::failure_of(
           [&] { run_plane_kernel_points(throwing_kernel<std::runtime_error>, nullptr, 1, nullptr, &error, 2); }),
       {"Evaluation", "OstRel panicked while executing a plane kernel: runtime failure"}},
      {test::failure_of([&] { run_plane_kernel_points(throwing_kernel<int>, nullptr, 1, nullptr, &number, 2); }),
       {"Evaluation", "OstRel panicked while executing a plane kernel: non-string panic payload"}},
      {test::failure_of([&] {
         // The vector kernel throws on the first chunk. The scalar kernel must not run afterwards,
         // since its log pointer is null here; an exception therefore ends the run with no rerun
         // by points.
         run_plane_kernel_points(logging_scalar_kernel, throwing_kernel<int>, 2, nullptr, &number, 4);
       }),
       {"Evaluation", "OstRel panicked while executing a plane kernel: non-string panic payload"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace trindle
