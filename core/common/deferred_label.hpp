// A message label formatted on demand: checks over many thousands of rows keep the rows that pass
// cheap, and only a failing row pays for its label.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace trindle {

template <typename... Args>
class DeferredLabel {
 public:
  explicit DeferredLabel(fmt::format_string<Args...> format, Args... args) : format_(format), args_(args...) {}
  std::string operator()() const {
    return std::apply([this](const Args&... args) { return fmt::vformat(fmt::string_view(format_), fmt::make_format_args(args...)); },
                      args_);
  }

 private:
  fmt::format_string<Args...> format_;
  std::tuple<Args...> args_;
};

template <typename... Args>
DeferredLabel<std::remove_cvref_t<Args>...> deferred_label(fmt::format_string<std::remove_cvref_t<Args>...> format,
                                                         Args&&... args) {
  return DeferredLabel<std::remove_cvref_t<Args>...>(format, std::forward<Args>(args)...);
}

}  // namespace trindle
