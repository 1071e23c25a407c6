// Executor failures. A Direct-Arena executor can only return a status; one that has a full error
// parks it in the calling thread's slot before returning non-zero, and the caller that checks the
// status turns slot and status into its error. The first error parked wins.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.hpp"
#include "arena_plan/abi.hpp"

namespace trindle {

// Parks the error in the calling thread's slot when the slot is empty; drops it otherwise.
void record_direct_executor_error(TrindleError error) noexcept;

// Takes the parked error out of the calling thread's slot, leaving it empty.
std::optional<TrindleError> take_direct_executor_error() noexcept;

// Drops whatever the calling thread's slot holds (before the first executor call of a run).
void clear_direct_executor_error() noexcept;

// "Source", "Contribution", "Finalization" or "Closure".
std::string_view direct_executor_role_name(DirectExecutorRole role) noexcept;

// Nothing for status 0 (the slot is not touched). Otherwise the slot is emptied and the error is
// "direct recurrence {} executor {} failed: {}" with the parked error's kind and message, or,
// when nothing was parked, Evaluation "direct recurrence {} executor {} returned status {}".
[[noreturn]] void refuse_direct_executor_status(DirectExecutorRole role, std::uint32_t executor, std::int32_t status);
inline void check_direct_executor_status(DirectExecutorRole role, std::uint32_t executor, std::int32_t status) {
  if (status != 0) [[unlikely]] refuse_direct_executor_status(role, executor, status);
}

}  // namespace trindle
