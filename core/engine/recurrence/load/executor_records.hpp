// The process-executor catalog of a recurrence process binding: one descriptor record per
// Direct-Arena executor that the process provides itself, saying which executor it serves, in
// which role, how many destination components it writes and how it is realised (not at all for
// sources, an in-process intrinsic, a JIT plane application or a native library entry point).
//
// Record layout (little-endian, unpadded): u32 record size (at least 16, the whole record),
// u32 executor ID, u8 role, u8 binding tag (0 none, 1 intrinsic, 2 JIT, 3 native), u16 flags
// (bit 0 the descriptor's flag), u32 destination component count, then the binding body.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "direct_arena/process_executor_pack.hpp"
#include "engine/recurrence/load/binding_cursor.hpp"
#include "evaluator/ostrel_direct.hpp"

namespace trindle {

// Tag 1: u8 scale flag, 3 reserved bytes, u64 real bits, u64 imaginary bits, u32 parameter
// index (0xFFFFFFFF none), the runtime template (u32 length + UTF-8). With the flag the scale is
// the constant (no parameter) or the constant times the parameter.
struct ProcessIntrinsicBinding {
  bool scaled = false;
  double scale_re = 0.0;
  double scale_im = 0.0;
  std::uint32_t parameter_index = 0xFFFFFFFF;
  std::string runtime_template;
};

// Tag 2: u32 prepared-kernel ID, u32 optimization level, u8 compression flag, 3 reserved bytes,
// the application's 32-byte SHA-256, its path and ABI (u32 length + UTF-8 each), the four list
// counts (u32 each) and the lists (8, 8, 16 and 4 bytes per element).
struct ProcessJitBinding {
  std::uint32_t prepared_kernel_id = 0;
  std::uint32_t optimization_level = 0;
  bool compression = false;
  Sha256Digest source_digest{};
  std::string source_path;
  std::string source_abi;
  JitBindingLists lists;
};

// Tag 3: u32 prepared-kernel ID, u8 coupling flag, 3 reserved bytes, u64 coupling real and
// imaginary bits, the library path and the entry point (u32 length + UTF-8 each).
struct ProcessNativeBinding {
  std::uint32_t prepared_kernel_id = 0;
  bool coupled = false;
  double coupling_re = 0.0;
  double coupling_im = 0.0;
  std::string library_path;
  std::string entry_point;
};

// Tag 0 (a source executor, built from the plan's source tables), or one of the three bodies.
using ProcessExecutorBinding = std::variant<std::monostate, ProcessIntrinsicBinding, ProcessJitBinding, ProcessNativeBinding>;

struct ProcessExecutorDescriptor {
  std::uint32_t executor_id = 0;
  DirectExecutorRole role = DirectExecutorRole::Source;
  bool flag = false;
  std::uint32_t destination_components = 0;
  ProcessExecutorBinding binding;
};

// The five identity digests of a process binding, in header order.
struct ProcessExecutorIdentities {
  Sha256Digest compiled_model{};
  Sha256Digest recurrence_template_catalog{};
  Sha256Digest prepared_kernel_pack{};
  Sha256Digest direct_template_catalog{};
  Sha256Digest runtime_layout{};
};

struct ProcessExecutorCatalog {
  RecurrenceProcessExecutorTarget target;
  std::vector<ProcessExecutorDescriptor> descriptors;  // ascending executor ID
  ProcessExecutorIdentities identities;
  std::uint32_t domain = 0;  // the plan's direct-executor count
};

// The records at the cursor, first failure wins: Integrity "recurrence process-executor descriptor
// count is outside its catalog domain"; per record the size ("recurrence process-executor record
// is shorter than its fixed header", "truncated process-executor record"), the ID ("recurrence
// process-executor IDs are not sorted, unique, and in range"), role ("unsupported process-executor
// role"), flags ("recurrence process executor has unknown flags"), destination count ("recurrence
// process executor has an empty destination shape"), binding tag ("unsupported process-executor
// binding tag {}"), the body, "recurrence process-executor record has trailing bytes" and
// "recurrence process-executor binding does not match its role/backend". The cursor ends after
// the last record.
ProcessExecutorCatalog decode_process_executor_descriptors(BindingCursor& cursor, std::uint32_t descriptor_count,
                                                           std::uint32_t domain, RecurrenceProcessExecutorTarget target,
                                                           const ProcessExecutorIdentities& identities);

// What the catalog binding's identity check reads of a catalog.
RecurrenceProcessExecutorPack process_executor_pack(const ProcessExecutorCatalog& catalog);

}  // namespace trindle
