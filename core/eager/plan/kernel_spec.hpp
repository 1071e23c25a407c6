// A prepared kernel as an eager plan sees it: its role, its ordered inputs, its output arity and
// its block contract. The records are built from a prepared kernel pack at load and read by the
// plan's validation, the invocation arena and the eager lane.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trindle {

// The role of an eager kernel: `Vertex` kernels serve invocations, `Propagator` kernels
// finalizations (the role messages call "Finalization"), `Closure` kernels closures.
enum class EagerKernelContract : std::uint8_t { Vertex = 0, Propagator = 1, Closure = 2 };

// What one kernel input reads; the codes are those of the stored plan.
enum class PreparedKernelInputRole : std::uint32_t {
  LeftCurrent = 0,     // FirstCurrentComponent(component)
  RightCurrent = 1,    // SecondCurrentComponent(component)
  LeftMomentum = 2,    // FirstMomentumComponent(component)
  RightMomentum = 3,   // SecondMomentumComponent(component)
  CouplingReal = 4,    // the real part of the row's coupling (operand 0)
  CouplingImag = 5,    // its imaginary part (operand 0)
  ModelParameter = 6,  // ModelParameter(runtime parameter index)
};

// A prepared kernel as the eager runtime binds it.
struct EagerPreparedKernel {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;  // (role code, operand) per input contract
  std::uint32_t kernel_id = 0;
  std::uint32_t output_arity = 0;  // the declared arity: the number of output components
  std::uint32_t block_size = 1;    // 1, or 4 with a four-lane independent block variant
  bool homogeneous_current = false;  // the homogeneous complex-linear current contract
  EagerKernelContract contract = EagerKernelContract::Vertex;

  bool operator==(const EagerPreparedKernel&) const = default;
};

// "Vertex", "Finalization" or "Closure".
const char* eager_kernel_role_name(EagerKernelContract role) noexcept;

// An input as messages print it: "FirstCurrentComponent(3)", "CouplingReal", ...; an unknown role
// code as "InputRole{code}({operand})".
std::string eager_kernel_input_name(std::pair<std::uint32_t, std::uint32_t> input);

// Whether the role code carries an index (all but the two coupling parts).
constexpr bool eager_kernel_input_has_index(std::uint32_t role) noexcept {
  return role != static_cast<std::uint32_t>(PreparedKernelInputRole::CouplingReal) &&
         role != static_cast<std::uint32_t>(PreparedKernelInputRole::CouplingImag);
}

}  // namespace trindle
