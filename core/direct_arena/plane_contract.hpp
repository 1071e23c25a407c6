// The contract of a plane application on the Direct-Arena: the header its stored bytes begin
// with, the one canonical compiler configuration, plane inputs and plain plane outputs, the
// kernels it must have and the lane widths the arena's ABI knows. Every loader of a stored plane
// application applies the header, contract, kernel and lane-width checks in that order; the
// compiler applies the contract and kernel checks to what it compiled and the header check to
// the bytes it stored. `label` names the application first in every message.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"
#include "evaluator/ostrel/compiler.hpp"

namespace trindle {

// The canonical option word of a plane application at level 0 without compression, complex:
// use_simd, cse, fastmath, complex, quillara, compact, parallel_mul, direct_arena and bit 23. A
// real application has the word without the complex bit (0xE0104D).
inline constexpr std::uint32_t kCanonicalPlaneOptions = 0xE0106D;
inline constexpr std::uint32_t kCanonicalRealPlaneOptions = 0xE0104D;

// Succeeds when the bytes begin with the application magic and storage version 3 (two native
// 64-bit words). Otherwise Integrity "OstRel plane application {} is truncated before its
// storage-v3 header" (fewer than 16 bytes), Compatibility "OstRel plane application {} has
// invalid application magic" or "OstRel plane application {} uses storage version {}, expected {}".
void check_ostrel_plane_application_header(ByteSpan bytes, std::string_view label);

// Checks a compiled application (before its vector variant is prepared) against the binding
// layout and returns the optimization level of its option word. In order: SIMD512 code, a
// compiler target other than native, an option word that is not the canonical one for the
// layout's complex flag, its own compression bit and some level 0 to 3 (Compatibility); plane
// counts that overflow (InvalidArgument); stored input and output plane counts other than the
// layout's (Integrity); scalar parameters and differential outputs (Compatibility).
std::uint8_t check_ostrel_plane_application_contract(const ostrel::Application& application, std::string_view label,
                                                     std::uint64_t input_count, std::uint64_t output_count,
                                                     bool complex);

// Compatibility "OstRel plane application {} has no scalar native kernel" without main code, and
// "OstRel plane application {} has an invalid indirect SIMD kernel" for a vector variant narrower
// than two lanes. No vector variant is accepted.
void check_ostrel_plane_application_kernels(const ostrel::Application& application, std::string_view label);

// Prepares a decoded application's code for the host (its vector variant), in place; it cannot
// fail.
void compile_plane_application(ostrel::Application& application) noexcept;

// The executable form; a refusal of the compiler is Evaluation "could not seal OstRel plane
// application {}: {}" with its message.
ostrel::SealedApplication seal_plane_application(const ostrel::Application& application, std::string_view label);

// An application with vector code must report 2 or 4 lanes, one without 1; otherwise
// Compatibility "OstRel plane application {} reports unsupported SIMD lane width {}; expected
// scalar fallback, f64x2, or f64x4".
void err_plane_application_simd_lane_width(bool has_simd, std::uint64_t lanes, std::string_view label);

}  // namespace trindle
