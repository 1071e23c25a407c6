#include "artifact/artifact_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

struct Ancestor {
  std::string_view shown;
  // The text inspected: the ancestor up to the end of its last component. A trailing "/" or
  // "/." would make the inspection follow a link in the last component and so miss it.
  std::string_view inspected;
};

// The path itself, then each parent in turn: the text up to the end of the component before
// the last, "/" for the root, and the empty path for a relative path's first component.
std::vector<Ancestor> ancestors_longest_first(std::string_view path) {
  std::vector<std::size_t> ends;
  for (const PathComponent& component : path_component_ranges(path)) ends.push_back(component.end);
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<Ancestor> ancestors{{path, ends.empty() ? path : path.substr(0, ends.back())}};
  for (std::size_t i = ends.size(); i > 1; --i) {
    const std::string_view parent = path.substr(0, ends[i - 2]);
    ancestors.push_back({parent, parent});
  }
  if (!ends.empty() && !absolute) ancestors.push_back({std::string_view(), std::string_view()});
  return ancestors;
}

bool is_symlink(std::string_view name) {
  // A name with a NUL byte cannot be inspected; cutting it at the NUL would inspect another.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::string text(name);
  struct stat info {};
  return ::lstat(text.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

void reject_symlinked_path(const std::filesystem::path& path) {
  const std::vector<Ancestor> ancestors = ancestors_longest_first(path.native());
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    // Each shown ancestor is a prefix of the path.
    if (is_symlink(it->inspected)) fail_symlinked_path(path, it->shown.size());
  }
}

WalkedDirectory walk_to_directory(const std::filesystem::path& path, std::size_t length) {
  const std::string_view text = std::string_view(path.native()).substr(0, length);
  const PathWalk walked = open_directory_no_follow_walk(std::string(text.empty() ? "." : text));
  if (!walked.file) return {{}, walked.error, walked.reached};
  // Built without a trailing "/": the root is the empty text until the end.
  std::string canonical;
  if (text.empty() || text.front() != '/') {
    char* working = ::getcwd(nullptr, 0);
    if (working == nullptr) return {{}, errno, 0};
    canonical = working;
    std::free(working);
    if (canonical == "/") canonical.clear();
  }
  for (const std::string_view name : path_components(text)) {
    if (name == "/" || name == ".") continue;
    if (name == "..") {
      canonical.resize(canonical.empty() ? 0 : canonical.rfind('/'));
    } else {
      canonical += '/';
      canonical += name;
    }
  }
  if (canonical.empty()) canonical = "/";
  return {std::filesystem::path(std::move(canonical)), 0, 0};
}

void fail_symlinked_path(const std::filesystem::path& path, std::size_t ancestor_length) {
  fail(ErrorKind::Security, "artifact path {} contains a symlink at {}", display_path(path),
       display_path(std::filesystem::path(path.native().substr(0, ancestor_length))));
}

}  // namespace trindle
