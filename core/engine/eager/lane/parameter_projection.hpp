// How the eager lane fills its complex parameter workspace from the runtime parameter values.
#pragma once

#include <cstdint>
#include <optional>

namespace trindle {

// How a runtime parameter value (and, for a complex one, its imaginary part) fills one slot of the
// complex parameter workspace.
struct EagerParameterProjection {
  std::uint64_t real_value_index = 0;
  std::optional<std::uint64_t> imaginary_value_index;
  std::uint64_t workspace_slot = 0;
  bool operator==(const EagerParameterProjection&) const = default;
};

}  // namespace trindle
