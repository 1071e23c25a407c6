// Binding a prepared eager direct kernel: the entry the eager runtime loader resolves from the
// kernel pack, checked against the plan's kernel spec, its own metadata and its descriptor, and
// turned into the callable the arena's calls run.
//
// A native DirectTable is a C function "velmorra_eager_direct_table_k{id:08x}_v1" of a pinned
// library; the function named by the symbol and "_metadata_v1" returns its 64-byte ABI metadata
// record (native byte order): record size 64, ABI version 1, flags 31, invocation and attachment
// row strides, input and output counts, the declared word, and pointers to four NUL-terminated
// UTF-8 texts: the application ABI "velmorra-eager-native-direct-table-v1", the function name,
// the target triple and the evaluator-state digest. An OstRel plane application is a storage-v3
// image with its "KOLETD01" descriptor, compiled and sealed at bind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "direct_arena/eager/eager_table.hpp"
#include "eager/plan/kernel_spec.hpp"

namespace trindle {

inline constexpr std::string_view kNativeEagerDirectTableAbi = "velmorra-eager-native-direct-table-v1";

// The 64-byte ABI metadata record of a native DirectTable.
struct NativeEagerDirectTableMetadata {
  std::uint32_t record_size;
  std::uint32_t abi_version;
  std::uint32_t flags;
  std::uint32_t invocation_row_stride;
  std::uint32_t attachment_row_stride;
  std::uint32_t input_count;
  std::uint32_t output_count;
  std::uint32_t declared_word;
  const char* application_abi;
  const char* function_name;
  const char* target_triple;
  const char* evaluator_state_digest;
};
static_assert(sizeof(NativeEagerDirectTableMetadata) == 64);

extern "C" {
typedef const NativeEagerDirectTableMetadata* NativeEagerDirectTableMetadataFn();
}

struct NativeEagerDirectKernelFields {
  std::uint32_t invocation_row_stride = 0;  // declared, bytes
  std::uint32_t attachment_row_stride = 0;
  std::uint32_t declared_word = 0;  // what the metadata's eighth word must repeat
  std::shared_ptr<const PinnedNativeLibrary> library;
  std::string symbol;
  std::string application_abi;
  std::string target_triple;
  std::string evaluator_state_digest;
};

struct OstrelEagerDirectKernelFields {
  bool compression = false;
  std::uint32_t optimization_level = 0;
  std::vector<std::uint8_t> application;  // the storage-v3 image
  std::vector<std::uint8_t> descriptor;   // its eager direct descriptor
};

// A kernel as the eager runtime loader prepared it.
struct PreparedEagerDirectKernelEntry {
  std::string name;  // for messages; a plane application's path
  std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;  // (kind, index), in input order
  std::uint32_t kernel_id = 0;
  std::uint32_t output_width = 0;
  EagerKernelContract role = EagerKernelContract::Vertex;
  std::variant<NativeEagerDirectKernelFields, OstrelEagerDirectKernelFields> backend;
};

// The callable of `entry` once it matches the plan's `spec` and its own metadata or descriptor.
// Errors as documented with each step in the implementation.
std::shared_ptr<const EagerDirectCallable> bind_eager_direct_kernel(const PreparedEagerDirectKernelEntry& entry,
                                                                    const EagerPreparedKernel& spec);

}  // namespace trindle
