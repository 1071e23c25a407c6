#include "arena_plan/executor_status.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::outcome_of;

TEST(DirectExecutorStatus, TheFirstParkedErrorWinsAndKeepsItsKind) {
  clear_direct_executor_error();
  // Status 0 leaves a parked error where it is.
  record_direct_executor_error(TrindleError::integrity("first"));
  record_direct_executor_error(TrindleError::evaluation("second"));
  EXPECT_EQ(outcome_of([] { check_direct_executor_status(DirectExecutorRole::Contribution, 3, 0); }), ok());
  EXPECT_EQ(outcome_of([] { check_direct_executor_status(DirectExecutorRole::Contribution, 3, 4); }),
            failure(ErrorKind::Integrity, "direct recurrence Contribution executor 3 failed: first"));
  // The slot was emptied: nothing parked gives the status.
  EXPECT_EQ(outcome_of([] { check_direct_executor_status(DirectExecutorRole::Closure, 0, -1); }),
            failure(ErrorKind::Evaluation, "direct recurrence Closure executor 0 returned status -1"));
  // Each thread has its own slot.
  record_direct_executor_error(TrindleError::internal("here"));
  std::thread([] { EXPECT_FALSE(take_direct_executor_error()); }).join();
  EXPECT_EQ(take_direct_executor_error()->message(), "here");
  clear_direct_executor_error();
  EXPECT_FALSE(take_direct_executor_error());
}

}  // namespace
}  // namespace trindle
