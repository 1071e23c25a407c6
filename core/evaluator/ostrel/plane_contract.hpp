// The contract of a plane application: the configuration, shape and kernels a compiled
// application must have to run over Direct-Arena planes, and the header its stored bytes begin
// with. `label` names the application in every message.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"
#include "evaluator/ostrel/compiler.hpp"

namespace trindle {

// The canonical option word of a plane application at level 0 without compression: use_simd,
// cse, fastmath, complex, quillara, compact, parallel_mul, direct_arena and bit 23.
inline constexpr std::uint32_t kCanonicalPlaneOptions = 0xE0106D;

// Succeeds when the bytes begin with the application magic and storage version 3. Otherwise
// Integrity "OstRel plane application {} is truncated before its storage-v3 header" (fewer than
// 16 bytes), Compatibility "OstRel plane application {} has invalid application magic" or
// "OstRel plane application {} uses storage version {}, expected {}".
void check_ostrel_plane_application_header(ByteSpan bytes, std::string_view label);

// Checks a decoded application (before its vector variant is prepared) against the expected
// layout and returns the optimization level of its option word. In order: SIMD512 code, a
// compiler type other than native, a noncanonical option word, a word that is not an
// identity-overwrite indirect direct-arena P-kernel (Compatibility); a complex mode that differs
// from `complex` (Integrity); plane counts that overflow (InvalidArgument); stored input and
// output plane counts other than expected (Integrity); scalar parameters and differential outputs
// (Compatibility).
std::uint8_t check_ostrel_plane_application_contract(const ostrel::Application& application, std::string_view label,
                                                     std::uint64_t input_count, std::uint64_t output_count,
                                                     bool complex);

// Compatibility "OstRel plane application {} has no scalar native kernel" without main code, and
// "OstRel plane application {} has an invalid indirect SIMD kernel" for a vector variant narrower
// than two lanes.
void check_ostrel_plane_application_kernels(const ostrel::Application& application, std::string_view label);

}  // namespace trindle
