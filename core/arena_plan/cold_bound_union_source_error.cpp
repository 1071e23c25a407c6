/*
 * Prefixes the inner text with the evaluator's name and returns an Integrity error without raising
 * it.
 */
#include "arena_plan/cold_bound_union_source_error.hpp"

namespace trindle {

TrindleError err_cold_bound_union_source(std::string_view inner) {
  return make_error(ErrorKind::Integrity, "cold-bound recurrence union source: {}", inner);
}

}  // namespace trindle
