// What runtime assembly takes from the on-the-fly runtime's loading: the check of a runtime's
// input crossing map, and the lane width of the host's JIT applications.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "momentum/momenta.hpp"

namespace trindle {

// A runtime's input crossing map as a target lookup: none stays none; otherwise the entries sorted
// by target leg, which must be exactly `leg_count` (InvalidArgument "input crossing map has {}
// entries, expected {}"), entry k with target k and a source below `leg_count` (InvalidArgument
// "input crossing map is not a complete in-range target lookup").
std::optional<std::vector<InputCrossingEntry>> validate_input_crossing(std::uint64_t leg_count,
                                                                       std::optional<std::vector<InputCrossingEntry>> entries);

// Points per lane batch of the host's JIT applications: 8 when the processor offers AVX-512F, 4
// with AVX2, otherwise 2 (from the host's detected CPU features).
std::uint64_t host_jit_lane_width();

}  // namespace trindle
