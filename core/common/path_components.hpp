// The components of a path as the system compares paths: "/" for the root of an absolute path,
// then the names between separators. Repeated separators, a trailing separator and "." segments
// other than a leading one are not components.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace trindle {

struct PathComponent {
  std::size_t begin;  // offset of the component in the path
  std::size_t end;    // offset just past it
};

std::vector<PathComponent> path_component_ranges(std::string_view path);

// The components as views into `path`.
std::vector<std::string_view> path_components(std::string_view path);

// The number of components of `path` that follow those of `root`, or nothing when `path` does
// not begin with every component of `root`.
std::optional<std::size_t> components_below(const std::vector<std::string_view>& root,
                                            const std::vector<std::string_view>& path);

// True when `path` begins with every component of `root`, compared without the file system.
bool lies_within(std::string_view root, std::string_view path);

// The part of `path` after the components of `root`, from its first further component to the end
// of its last, separators inside kept as written (empty when no component follows); nothing when
// `path` does not begin with every component of `root`.
std::optional<std::string_view> path_text_below(std::string_view root, std::string_view path);

}  // namespace trindle
