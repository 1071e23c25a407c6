// The binding of an eager plan's kernels to the routines of its prepared kernel pack: for every
// kernel spec of the plan, the pack's DirectTable of that kernel, its routine's code read and
// authenticated under the payload root (an OstRel plane application with its descriptor for "jit",
// a pinned native library function for "cpp" and "asm"), its widths checked against the plan's kernel, and
// the eager Direct-Arena built on the bound kernels.
#pragma once

#include <cstdint>
#include <string>

#include "direct_arena/eager/eager_arena.hpp"

namespace trindle {

struct EagerKernelPack;
struct EagerPlanV3;
struct EvaluatorPayloadRoot;

// The entry point a native DirectTable exports for `kernel_id`: "velmorra_eager_direct_table_k",
// the id as eight lowercase hexadecimal digits, "_v1" (kernel 300: "..._k0000012c_v1").
std::string eager_direct_table_function_name(std::uint32_t kernel_id);

// The invocation arena of `plan` on the kernels of `pack`, their payloads read through `root`,
// with `prepared_parameter_count` model parameters and the plan's tile size and workspace bytes.
//
// The pack's backend must be "jit", "cpp" or "asm" (Compatibility "unsupported eager Direct-Arena
// prepared backend {}"). Then, for each kernel spec of the plan in order, the first pack kernel
// with its id (Integrity "eager Direct-Arena kernel {} has no prepared manifest") and its
// DirectTable (read_eager_direct_table, whose errors pass on), and:
// - "jit": the source ABI (Compatibility "eager Direct-Arena JIT kernel {} has a native source
//   ABI"); the evaluator's "plane_application" object (Compatibility "eager Direct-Arena kernel
//   {} has no OstRel plane application"), its text "application_path" (Artifact "... has no
//   plane-application path"), its u32 "optimization_level" and boolean "compression"
//   (Compatibility "... has no authenticated OstRel optimization level; regenerate the prepared
//   model", "... has no authenticated OstRel compression setting; regenerate the prepared model")
//   and its "application_abi" (Compatibility "... has an incompatible plane-application ABI");
//   the application's bytes; the descriptor's path (Artifact "eager JIT DirectTable has no
//   descriptor path"), bytes, size (Integrity "eager DirectTable descriptor for kernel {} has size
//   {}, expected {}", the declared size as "Some(n)" or "None") and digest (Integrity "eager
//   DirectTable descriptor digest mismatch for kernel {}").
// - "cpp", "asm": the source ABI (Compatibility "eager Direct-Arena native kernel {} has a JIT
//   source ABI"); the library path (Artifact "eager native DirectTable has no library path"); the
//   function name (Artifact "eager native DirectTable has no function name"; Integrity "eager
//   native DirectTable kernel {} exports {}, expected {}"); the evaluator-state digest (Artifact
//   "eager native DirectTable has no evaluator-state digest") against the kernel's exact evaluator
//   state (Integrity "eager native DirectTable evaluator-state digest mismatch for kernel {}");
//   only then the library, pinned from bytes that match their declaration.
// - both: the plan kernel's input count (InvalidArgument "eager direct kernel input width exceeds u32")
//   and output arity against the DirectTable's complex counts (Integrity "eager DirectTable
//   descriptor binding width mismatch for kernel {}").
// Payload reads and the library pin fail as they do; the arena builder's errors pass on. Nothing
// bound survives a failure.
EagerDirectInvocationArena bind_eager_direct_backend(const EagerKernelPack& pack, const EvaluatorPayloadRoot& root,
                                                     const EagerPlanV3& plan, std::uint32_t prepared_parameter_count);

}  // namespace trindle
