// The small error constructors the on-the-fly lane, its family construction, traces and sweeps
// share. Each builds the error and returns it; throwing is the caller's.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace trindle {

// InvalidArgument "on-the-fly recurrence: {text}".
TrindleError err_on_the_fly_invalid_argument(std::string_view text);
// Integrity "on-the-fly recurrence: {text}", from a borrowed and from an owned text.
TrindleError err_on_the_fly_integrity(std::string_view text);
TrindleError err_on_the_fly_integrity_owned(std::string text);
// InvalidArgument "on-the-fly recurrence: {label} exceeds u32".
TrindleError err_on_the_fly_exceeds_u32(std::string_view label);
// Integrity "on-the-fly trace-family count exceeds u32".
TrindleError err_trace_family_count_exceeds_u32();
// InvalidArgument "on-the-fly recurrence: query-family current key allocation failed: {reason}".
TrindleError err_current_key_allocation(std::string_view reason);
// InvalidArgument "on-the-fly recurrence: query-family current map allocation failed: {reason}".
TrindleError err_current_map_allocation(std::string_view reason);
// InvalidArgument "on-the-fly recurrence: query-family retained-family allocation failed: {reason}".
TrindleError err_retained_family_allocation(std::string_view reason);
// Integrity "on-the-fly contracted projection slot is absent".
TrindleError err_contracted_projection_slot_absent();
// InvalidArgument "on-the-fly contracted projection exceeds usize".
TrindleError err_contracted_projection_exceeds_usize();

}  // namespace trindle
