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

}  // namespace trindle
