// The executable form of an application's instruction stream, and the block interpreter that
// runs it. Internal to the compiler layer.
//
// Operands are vector sources or constants. Vector source s below `registers` is a register, a
// block of the work slots (its real parts, then its imaginary parts); source `registers` + u is
// the complex input `inputs[u]`, read where the caller's data lies. A destination is always a
// register, and never one of its operands. Stores come after every operation and read registers
// or constants only, so each point reads all of its inputs before any output is written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "evaluator/ostrel/compiler.hpp"

namespace trindle::ostrel {

enum class KernelCode : std::uint8_t {
  AddVV,      // d = a + b
  AddVC,      // d = a + constant b
  MulVV,      // d = a x b
  MulVC,      // d = a x constant b
  Recip,      // d = 1 / a
  Call,       // d = function(a)
  Select,     // d = c != 0 ? a : b
  Copy,       // d = a
  Broadcast,  // d = constant a
  // A product added to a third value, each rounded as the two operations apart would be; the
  // sum is taken in the stream's operand order (`function` 1: the product is the first addend).
  MulAddVV,  // d = a x b + c
  MulAddVC,  // d = a x constant b + c
  MulAddCV,  // d = a x b + constant c
};

struct KernelOp {
  KernelCode code = KernelCode::Copy;
  std::uint8_t function = 0;  // MirFunction, for Call
  std::uint32_t d = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
};

struct KernelStore {
  std::uint64_t output = 0;  // complex output index
  std::uint32_t source = 0;  // register, or constant index
  bool constant = false;
};

struct Kernel {
  std::vector<KernelOp> ops;
  std::vector<KernelStore> stores;
  std::vector<double> constant_re;
  std::vector<double> constant_im;
  std::uint32_t registers = 0;
  std::vector<std::uint64_t> inputs;  // the complex input behind each input source
  std::uint64_t input_count = 0;      // complex inputs of the application
  std::uint64_t output_count = 0;     // complex outputs
};

// What a sealed application's kernels are handed as their parameter block.
struct SealedCode {
  std::shared_ptr<const Kernel> kernel;
  std::uint32_t lanes = 0;
};

// Compiles an instruction stream for the interpreter; refused with the compiler's message. None
// for an application that is not complex.
std::shared_ptr<const Kernel> compile_kernel(const Program& program, const MirCode& mir);

// Points [first, first + count) of a plane table.
void run_kernel_planes(const Kernel& kernel, const PlaneDescriptor* planes, std::uint64_t first, std::uint64_t count);
// One AoSoA chunk of `lanes` points.
void run_kernel_lanes(const Kernel& kernel, std::uint32_t lanes, double* outputs, const double* parameters);
// `rows` rows of complex values.
void run_kernel_rows(const Kernel& kernel, std::uint64_t rows, const double* parameters, double* outputs);

}  // namespace trindle::ostrel
