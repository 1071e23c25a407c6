// Allocation failures as messages report them: an allocation is run, and a failure becomes the
// text that goes into "could not allocate ..." and "could not reserve ..." messages.
#pragma once

#include <new>
#include <stdexcept>
#include <string_view>

namespace trindle {

inline constexpr std::string_view kCapacityOverflowText =
    "memory allocation failed because the computed capacity exceeded the collection's maximum";
inline constexpr std::string_view kAllocatorFailedText =
    "memory allocation failed because the memory allocator returned an error";

// Runs `allocate`; an empty text on success, else why it failed.
template <typename Allocate>
std::string_view allocation_failure(Allocate&& allocate) {
  try {
    allocate();
    return {};
  } catch (const std::bad_alloc&) {
    return kAllocatorFailedText;
  } catch (const std::length_error&) {
    return kCapacityOverflowText;
  }
}

}  // namespace trindle
