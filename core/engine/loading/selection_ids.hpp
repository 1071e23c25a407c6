// The id lists by which a resolved or profiled evaluation restricts its helicity configurations
// ("helicity") and colour components ("color component").
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace trindle {

// The ids as an ordered set, or none when no list is given (no restriction). Selector
// "resolved {label} selection must not be empty" for an empty list and "resolved {label} selection
// contains duplicate ids" when an id repeats. The ids are not looked up in the process.
std::optional<std::set<std::string, std::less<>>> unique_resolved_selection(
    std::optional<std::span<const std::string>> ids, std::string_view label);

}  // namespace trindle
