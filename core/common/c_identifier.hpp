// The one rule for names that come from artifacts and become C symbols.
#pragma once

#include <string_view>

namespace trindle {

// True when `name` is a portable C identifier: an ASCII letter or "_" first, then ASCII letters,
// digits or "_". The empty name is not one.
constexpr bool is_portable_c_identifier(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (digit && i > 0))) return false;
  }
  return true;
}

}  // namespace trindle
