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
  if (path.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return std::nullopt;
  }
  return path.size() - root.size();
}

bool lies_within(std::string_view root, std::string_view path) {
  return components_below(path_components(root), path_components(path)).has_value();
}

}  // namespace trindle
