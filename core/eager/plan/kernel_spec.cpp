/*
 * Turns kernel roles and (role code, operand) pairs into message text, with a fallback for values
 * outside the enums.
 */
#include "eager/plan/kernel_spec.hpp"

#include <fmt/core.h>

namespace trindle {

const char* eager_kernel_role_name(EagerKernelContract role) noexcept {
  switch (role) {
    case EagerKernelContract::Vertex: return "Vertex";
    case EagerKernelContract::Propagator: return "Finalization";
    case EagerKernelContract::Closure: return "Closure";
  }
  return "Unknown";
}

std::string eager_kernel_input_name(std::pair<std::uint32_t, std::uint32_t> input) {
  // Indexed directly by role code, so the order must follow PreparedKernelInputRole, 0 to 6.
  static constexpr const char* kNames[] = {"FirstCurrentComponent", "SecondCurrentComponent",
                                           "FirstMomentumComponent", "SecondMomentumComponent",
                                           "CouplingReal",          "CouplingImag",
                                           "ModelParameter"};
  const auto [role, operand] = input;
  // Must precede the table lookup: (9, 2) yields InputRole9(2) instead of reading past the seven
  // names.
  if (role >= std::size(kNames)) return fmt::format("InputRole{}({})", role, operand);
  if (!eager_kernel_input_has_index(role)) return kNames[role];
  return fmt::format("{}({})", kNames[role], operand);
}

}  // namespace trindle
