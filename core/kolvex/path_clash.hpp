// Detection of clashing member paths, shared by publication and opening.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trindle::kolvex {

// Finds the paths of one container that clash: an exact repeat of an earlier path, or a path equal
// to an earlier one after ASCII lower-casing. The viewed paths must outlive the tracker.
class PathClashTracker {
 public:
  enum class Clash { None, Duplicate, CaseCollision };

  void reserve(std::size_t count) { seen_.reserve(count); }
  // Records the path unless it clashes with one recorded before.
  Clash add(std::string_view path);

 private:
  std::unordered_map<std::string, std::string_view> seen_;  // lower-cased form -> path
};

}  // namespace trindle::kolvex
