// Facts of the platform this engine is compiled for.
#pragma once

#include <string_view>

namespace trindle {

// The host's target triple. Every comparison of an artifact's, pack's or payload's target with the
// host uses this constant.
#if defined(__x86_64__) && defined(__APPLE__)
inline constexpr std::string_view kHostTriple = "x86_64-apple-darwin";
#elif defined(__x86_64__) && defined(__linux__)
inline constexpr std::string_view kHostTriple = "x86_64-unknown-linux-gnu";
#else
#error "unsupported host platform"
#endif

}  // namespace trindle
