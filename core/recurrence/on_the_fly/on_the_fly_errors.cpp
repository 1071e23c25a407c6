/*
 * Builds the error values shared by the on-the-fly code, each pairing a fixed error kind with its
 * message and leaving the throw to the caller.
 */
#include "recurrence/on_the_fly/on_the_fly_errors.hpp"

#include <utility>

namespace trindle {

TrindleError err_on_the_fly_invalid_argument(std::string_view text) {
  return make_error(ErrorKind::InvalidArgument, "on-the-fly recurrence: {}", text);
}

TrindleError err_on_the_fly_integrity(std::string_view text) {
  return make_error(ErrorKind::Integrity, "on-the-fly recurrence: {}", text);
}

// The local keeps the characters alive while the borrowed form, which takes only a view, builds
// the error.
TrindleError err_on_the_fly_integrity_owned(std::string text) {
  const std::string owned = std::move(text);
  return err_on_the_fly_integrity(owned);
}

// Reports InvalidArgument, whereas the trace-family count below reports Integrity for the same u32
// limit, so the two are not interchangeable for a caller that looks at the kind.
TrindleError err_on_the_fly_exceeds_u32(std::string_view label) {
  return make_error(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} exceeds u32", label);
}

TrindleError err_trace_family_count_exceeds_u32() {
  return TrindleError(ErrorKind::Integrity, "on-the-fly trace-family count exceeds u32");
}

// The reason fills the placeholder at the end, after a fixed text that names which allocation
// failed.
TrindleError err_current_key_allocation(std::string_view reason) {
  return make_error(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family current key allocation failed: {}",
                    reason);
}

TrindleError err_current_map_allocation(std::string_view reason) {
  return make_error(ErrorKind::InvalidArgument, "on-the-fly recurrence: query-family current map allocation failed: {}",
                    reason);
}

TrindleError err_retained_family_allocation(std::string_view reason) {
  return make_error(ErrorKind::InvalidArgument,
                    "on-the-fly recurrence: query-family retained-family allocation failed: {}", reason);
}

// An absent slot is an Integrity error, while a projection too large for usize is InvalidArgument.
TrindleError err_contracted_projection_slot_absent() {
  return TrindleError(ErrorKind::Integrity, "on-the-fly contracted projection slot is absent");
}

TrindleError err_contracted_projection_exceeds_usize() {
  return TrindleError(ErrorKind::InvalidArgument, "on-the-fly contracted projection exceeds usize");
}

}  // namespace trindle
