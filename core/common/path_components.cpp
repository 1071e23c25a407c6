/*
 * Splits path text into component offsets and compares paths by those components. Parsing happens
 * only in path_component_ranges; views cut from its ranges go to components_below for the prefix
 * test. The views point into the caller's text, which must outlive them.
 */
#include "common/path_components.hpp"

namespace trindle {

std::vector<PathComponent> path_component_ranges(std::string_view path) {
  std::vector<PathComponent> components;
  std::size_t position = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back({0, 1});
    position = 1;
  }
  while (position < path.size()) {
    if (path[position] == '/') {
      ++position;
      continue;
    }
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    // A "." is kept only as the first component: "./a/./b" gives {0,1}, {2,3} and {6,7}. A ".." is
    // kept as an ordinary name, never resolved.
    if (components.empty() || path.substr(position, end - position) != ".") components.push_back({position, end});
    position = end;
  }
  return components;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> views;
  for (const PathComponent& c : path_component_ranges(path)) views.push_back(path.substr(c.begin, c.end - c.begin));
  return views;
}

std::optional<std::size_t> components_below(const std::vector<std::string_view>& root,
                                            const std::vector<std::string_view>& path) {
  // This keeps path[i] in range below and the final subtraction from wrapping.
  if (path.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return std::nullopt;
  }
  return path.size() - root.size();
}

bool lies_within(std::string_view root, std::string_view path) {
  return components_below(path_components(root), path_components(path)).has_value();
}

std::optional<std::string_view> path_text_below(std::string_view root, std::string_view path) {
  const std::vector<PathComponent> ranges = path_component_ranges(path);
  std::vector<std::string_view> components;
  components.reserve(ranges.size());
  for (const PathComponent& c : ranges) components.push_back(path.substr(c.begin, c.end - c.begin));
  const std::optional<std::size_t> below = components_below(path_components(root), components);
  if (!below) return std::nullopt;
  // With nothing below, the index used next would be one past the last range.
  if (*below == 0) return std::string_view();
  // For root "/a" and path "/a//b/c/", two components follow, so the text runs from offset 4 to 7:
  // "b/c".
  const std::size_t begin = ranges[ranges.size() - *below].begin;
  return path.substr(begin, ranges.back().end - begin);
}

}  // namespace trindle
