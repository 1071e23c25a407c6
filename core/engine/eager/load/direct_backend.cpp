/*
 * Binds each kernel a plan uses to its executable form and assembles the bound entries into one
 * invocation arena. The pack's backend chooses the route: "jit" reads an application and its
 * descriptor into memory, while "cpp" and "asm" load a native library and name a symbol in it.
 * Either route compares the declared ABI and digests before it fills an entry, and the plan's
 * input and output widths are compared with the table's afterwards. The first failure ends the
 * whole bind, so no partial arena is returned.
 */
#include "engine/eager/load/direct_backend.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "direct_arena/eager/eager_binding.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "records/kernel_pack.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "json/json_value.hpp"

namespace trindle {
namespace {

// The bytes of a payload named by an evaluator manifest, read through the payload root.
std::vector<std::uint8_t> read_direct_backend_payload(const EvaluatorPayloadRoot& root, std::string_view path) {
  // The payload object lives only in this function, so its bytes are copied into a vector that the
  // kernel fields can own.
  const EvaluatorPayloadBytes bytes = read_evaluator_payload(resolve_evaluator_state_payload(root, path));
  const std::span<const std::uint8_t> view = bytes.bytes();
  return std::vector<std::uint8_t>(view.begin(), view.end());
}

std::string direct_backend_sha256_text(std::span<const std::uint8_t> bytes) { return digest_to_text(sha256(bytes)); }

const PreparedKernelManifest& prepared_kernel_of(const PreparedKernelPackManifest& pack, std::uint32_t kernel_id) {
  // A linear search in pack order: if an id occurs twice, the first manifest is used. Running off
  // the end is an error, not a null result, so callers may use the reference without a check. It
  // points into the pack and is valid as long as the pack is.
  for (const PreparedKernelManifest& kernel : pack.kernels) {
    if (kernel.kernel_id == kernel_id) return kernel;
  }
  fail(ErrorKind::Integrity, "eager Direct-Arena kernel {} has no prepared manifest", kernel_id);
}

// An OstRel plane application with its descriptor, authenticated by the descriptor's declared
// size and digest.
OstrelEagerDirectKernelFields bind_jit_direct_table(const PreparedKernelManifest& kernel,
                                                    const EagerDirectTableManifest& table,
                                                    const EvaluatorPayloadRoot& root, std::string& name) {
  const std::uint32_t id = kernel.kernel_id;
  // The pack's backend picked this function, but the table declares its source ABI on its own; the
  // two must agree before the rest of the metadata is read.
  if (table.source_application_abi != kOstrelPlaneApplicationAbi) {
    fail(ErrorKind::Compatibility, "eager Direct-Arena JIT kernel {} has a native source ABI", id);
  }
  const JsonValue& metadata = kernel.f64_evaluator_manifest;
  // A manifest that is not an object and one without the key both give null here, so a single test
  // below covers them.
  const JsonValue* plane = metadata.is_object() ? metadata.find("plane_application") : nullptr;
  if (plane == nullptr || !plane->is_object()) {
    fail(ErrorKind::Compatibility, "eager Direct-Arena kernel {} has no OstRel plane application", id);
  }
  const JsonValue* path = plane->find("application_path");
  if (path == nullptr || !path->is_string()) {
    fail(ErrorKind::Artifact, "eager Direct-Arena kernel {} has no plane-application path", id);
  }
  const JsonValue* level = plane->find("optimization_level");
  // The tests run left to right: the type is known before as_unsigned is called, and the range is
  // known before the cast to 32 bits below. 4294967295 is accepted and 4294967296 refused.
  if (level == nullptr || !level->is_unsigned() || level->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::Compatibility,
         "eager Direct-Arena kernel {} has no authenticated OstRel optimization level; regenerate the prepared model",
         id);
  }
  const JsonValue* compression = plane->find("compression");
  if (compression == nullptr || !compression->is_bool()) {
    fail(ErrorKind::Compatibility,
         "eager Direct-Arena kernel {} has no authenticated OstRel compression setting; regenerate the prepared model",
         id);
  }
  // This is the ABI stated in the evaluator manifest, separate from the one in the table checked
  // at the top. Both must equal the same constant.
  const JsonValue* abi = plane->find("application_abi");
  if (abi == nullptr || !abi->is_string() || abi->as_string() != kOstrelPlaneApplicationAbi) {
    fail(ErrorKind::Compatibility, "eager Direct-Arena kernel {} has an incompatible plane-application ABI", id);
  }

  OstrelEagerDirectKernelFields fields;
  fields.compression = compression->as_bool();
  fields.optimization_level = static_cast<std::uint32_t>(level->as_unsigned());
  // Payloads are read only after the metadata has passed, so a kernel with bad settings fails
  // without file access in this function.
  fields.application = read_direct_backend_payload(root, path->as_string());
  if (!table.descriptor_path) fail(ErrorKind::Artifact, "eager JIT DirectTable has no descriptor path");
  fields.descriptor = read_direct_backend_payload(root, *table.descriptor_path);
  // The size is compared before the digest, so a truncated descriptor is reported with both sizes
  // and is not hashed. A table that declares no size compares unequal and fails here too.
  if (table.descriptor_size_bytes != fields.descriptor.size()) {
    fail(ErrorKind::Integrity, "eager DirectTable descriptor for kernel {} has size {}, expected {}", id,
         fields.descriptor.size(), optional_number_text(table.descriptor_size_bytes));
  }
  if (table.descriptor_sha256 != direct_backend_sha256_text(fields.descriptor)) {
    fail(ErrorKind::Integrity, "eager DirectTable descriptor digest mismatch for kernel {}", id);
  }
  // A JIT entry is named after its application path, whereas a native entry is named after its
  // symbol.
  name = path->as_string();
  return fields;
}

// A native DirectTable: its declared entry point and evaluator state checked before the library
// that serves it is pinned, so no code is loaded for a table that names the wrong kernel.
NativeEagerDirectKernelFields bind_native_direct_table(const PreparedKernelManifest& kernel,
                                                       const EagerDirectTableManifest& table,
                                                       const EvaluatorPayloadRoot& root, std::string& name) {
  const std::uint32_t id = kernel.kernel_id;
  if (table.source_application_abi != kEagerNativeDirectTableAbi) {
    fail(ErrorKind::Compatibility, "eager Direct-Arena native kernel {} has a JIT source ABI", id);
  }
  if (!table.library_path) fail(ErrorKind::Artifact, "eager native DirectTable has no library path");
  if (!table.function_name) fail(ErrorKind::Artifact, "eager native DirectTable has no function name");
  // The symbol name is computed from the kernel id and the table's name must equal it, so a table
  // that belongs to another kernel is refused even if its library exports a valid function.
  const std::string expected = eager_direct_table_function_name(id);
  if (*table.function_name != expected) {
    fail(ErrorKind::Integrity, "eager native DirectTable kernel {} exports {}, expected {}", id, *table.function_name,
         expected);
  }
  if (!table.evaluator_state_sha256) fail(ErrorKind::Artifact, "eager native DirectTable has no evaluator-state digest");
  {
    // The inner scope releases the state bytes once they are hashed, before the library is loaded.
    // Only the digest is carried on in the fields.
    const EvaluatorPayloadBytes state =
        read_evaluator_payload(resolve_evaluator_state_payload(root, kernel.exact_evaluator_state_path));
    if (direct_backend_sha256_text(state.bytes()) != *table.evaluator_state_sha256) {
      fail(ErrorKind::Integrity, "eager native DirectTable evaluator-state digest mismatch for kernel {}", id);
    }
  }

  NativeEagerDirectKernelFields fields;
  // An absent stride is recorded as 0, so an omitted stride and a declared 0 look the same from
  // here on.
  fields.invocation_row_stride = table.invocation_stride.value_or(0);
  fields.attachment_row_stride = table.attachment_stride.value_or(0);
  // Keep this below the name and digest checks, which decide whether the library may be loaded at
  // all.
  fields.library = load_native_evaluator_library(root, *table.library_path);
  fields.symbol = expected;
  fields.application_abi = table.source_application_abi;
  // The triple is the program's own host constant and is not read from the table.
  fields.target_triple = std::string(kHostTriple);
  fields.evaluator_state_digest = *table.evaluator_state_sha256;
  name = expected;
  return fields;
}

PreparedEagerDirectKernelEntry bind_direct_backend_kernel(const PreparedKernelPackManifest& pack,
                                                          const EvaluatorPayloadRoot& root,
                                                          const EagerPreparedKernel& spec) {
  const PreparedKernelManifest& kernel = prepared_kernel_of(pack, spec.kernel_id);
  const EagerDirectTableManifest table = read_eager_direct_table(kernel);
  PreparedEagerDirectKernelEntry entry;
  // The else branch takes whatever is not "jit"; that is sound because bind_eager_direct_backend
  // has already refused backends other than "jit", "cpp" and "asm".
  if (pack.backend == "jit") {
    entry.backend = bind_jit_direct_table(kernel, table, root, entry.name);
  } else {
    entry.backend = bind_native_direct_table(kernel, table, root, entry.name);
  }
  // Placed ahead of the width comparison, so an input list too long for 32 bits is reported as an
  // invalid argument and not as a mismatch with the table.
  if (spec.inputs.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "eager direct {} exceeds u32", "kernel input width");
  }
  // Both widths must agree exactly. A table with 3 inputs and 1 output fails against a plan kernel
  // with 3 inputs and an output arity of 2, as the plan and the compiled kernel would then
  // disagree about how many values are written.
  if (table.input_complex_count != spec.inputs.size() || table.output_complex_count != spec.output_arity) {
    fail(ErrorKind::Integrity, "eager DirectTable descriptor binding width mismatch for kernel {}", spec.kernel_id);
  }
  // Inputs, id, width and role come from the plan; the pack supplied the backend fields and the
  // name.
  entry.inputs = spec.inputs;
  entry.kernel_id = spec.kernel_id;
  entry.output_width = spec.output_arity;
  entry.role = spec.contract;
  return entry;
}

}  // namespace

std::string eager_direct_table_function_name(std::uint32_t kernel_id) {
  // The id is padded to eight lowercase hex digits, enough for any 32-bit value: kernel 26 gives
  // velmorra_eager_direct_table_k0000001a_v1. The native bind compares this text with the table's
  // declared name, so changing the format makes existing native tables fail.
  return fmt::format("velmorra_eager_direct_table_k{:08x}_v1", kernel_id);
}

EagerDirectInvocationArena bind_eager_direct_backend(const EagerKernelPack& pack, const EvaluatorPayloadRoot& root,
                                                     const EagerPlanV3& plan, std::uint32_t prepared_parameter_count) {
  const PreparedKernelPackManifest& manifest = pack.manifest;
  // The match is exact and case-sensitive, and it runs before the loop, so an unknown backend is
  // refused even for a plan without kernels.
  if (manifest.backend != "jit" && manifest.backend != "cpp" && manifest.backend != "asm") {
    fail(ErrorKind::Compatibility, "unsupported eager Direct-Arena prepared backend {}", manifest.backend);
  }
  std::vector<PreparedEagerDirectKernelEntry> kernels;
  kernels.reserve(plan.prepared_kernels.size());
  // Entries are added in plan order, so entry i belongs to plan.prepared_kernels[i]; the arena
  // builder receives both lists. A kernel the pack holds but the plan does not name is never
  // bound.
  for (const EagerPreparedKernel& spec : plan.prepared_kernels) {
    kernels.push_back(bind_direct_backend_kernel(manifest, root, spec));
  }
  // Tile size and workspace bytes are taken from the plan as they stand. The prepared parameter
  // count comes from the caller, as it depends on the coupling projection and not on the plan
  // alone.
  return eager_direct_invocation_arena_build(plan, plan.prepared_kernels, kernels, prepared_parameter_count,
                                             plan.point_tile_size, plan.workspace_bytes);
}

}  // namespace trindle
