/*
 * Keeps at most one error per thread, so that refusing a failed executor's status can report the
 * cause with its own kind and text. Recording and refusing must therefore happen on the same
 * thread, and an error left from earlier work has to be cleared first or it would be reported for
 * a later failure.
 */
#include "arena_plan/executor_status.hpp"

#include <utility>

namespace trindle {
namespace {

// The slot: created empty on a thread's first use, released with the thread.
std::optional<TrindleError>& direct_executor_error_slot() noexcept {
  thread_local std::optional<TrindleError> slot;
  return slot;
}

}  // namespace

void record_direct_executor_error(TrindleError error) noexcept {
  std::optional<TrindleError>& slot = direct_executor_error_slot();
  // The first error wins; later ones are dropped until the slot is taken or cleared.
  if (!slot) slot.emplace(std::move(error));
}

std::optional<TrindleError> take_direct_executor_error() noexcept {
  // Moving out of the optional alone would leave it engaged and block the next record; the
  // exchange also empties it.
  return std::exchange(direct_executor_error_slot(), std::nullopt);
}

void clear_direct_executor_error() noexcept { direct_executor_error_slot().reset(); }

std::string_view direct_executor_role_name(DirectExecutorRole role) noexcept {
  switch (role) {
    case DirectExecutorRole::Source: return "Source";
    case DirectExecutorRole::Contribution: return "Contribution";
    case DirectExecutorRole::Finalization: return "Finalization";
    case DirectExecutorRole::Closure: return "Closure";
  }
  return "Unknown";
}

void refuse_direct_executor_status(DirectExecutorRole role, std::uint32_t executor, std::int32_t status) {
  const std::string_view name = direct_executor_role_name(role);
  if (std::optional<TrindleError> parked = take_direct_executor_error()) {
    fail(parked->kind(), "direct recurrence {} executor {} failed: {}", name, executor, parked->message());
  }
  // With nothing parked only the number remains, as in "direct recurrence Source executor 7
  // returned status 3".
  fail(ErrorKind::Evaluation, "direct recurrence {} executor {} returned status {}", name, executor, status);
}

}  // namespace trindle
