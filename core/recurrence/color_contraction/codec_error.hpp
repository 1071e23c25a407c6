// Failures of the colour-contraction codec and of the runtime forms built from its payloads: kind
// Artifact, behind one prefix.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "common/error.hpp"

namespace trindle {

inline constexpr std::string_view kColorContractionCodecPrefix = "recurrence color-contraction codec: ";

// Throws Artifact "recurrence color-contraction codec: " followed by the formatted text.
template <typename... Args>
[[noreturn]] void fail_color_codec(fmt::format_string<Args...> format, Args&&... args) {
  throw TrindleError(ErrorKind::Artifact, std::string(kColorContractionCodecPrefix) +
                                              fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace trindle
