// Failures of the helicity dispatch table's checks and codec: InvalidArgument behind the dispatch
// prefix.
#pragma once

#include <string>
#include <utility>

#include <fmt/core.h>

#include "common/error.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"

namespace trindle {

template <typename... Args>
[[noreturn]] void fail_helicity_dispatch(fmt::format_string<Args...> format, Args&&... args) {
  throw TrindleError(ErrorKind::InvalidArgument,
                     std::string(kHelicityDispatchPrefix) + fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace trindle
