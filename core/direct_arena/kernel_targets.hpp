// The instruction sets of the in-process row and stage kernels. Each kernel is instantiated once per
// lane instruction set from one source, with the same operations in the same order for every point
// and never contracted, so every set gives the same bits; the kernels pick their instantiation once
// per call from `active_lane_isa()`.
#pragma once

#include "arena_plan/lane_isa.hpp"

#define TRINDLE_DIRECT_AVX2 __attribute__((target("avx2")))
#define TRINDLE_DIRECT_AVX512 __attribute__((target("avx512f,prefer-vector-width=512")))
