// Reservations that report failure instead of ending the call with an exception.
#pragma once

#include <new>
#include <stdexcept>
#include <string_view>

namespace trindle {

// Runs a reservation; returns an empty text on success, else why it failed.
template <typename Reserve>
std::string_view try_reserve(Reserve&& reserve) {
  try {
    reserve();
    return {};
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::length_error&) {
    return "the requested size exceeds the container's maximum";
  }
}

}  // namespace trindle
