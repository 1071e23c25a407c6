// The error of the cold-bound union source evaluator, when it is built and when it runs.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace trindle {

// Integrity "cold-bound recurrence union source: {inner}".
TrindleError err_cold_bound_union_source(std::string_view inner);

}  // namespace trindle
