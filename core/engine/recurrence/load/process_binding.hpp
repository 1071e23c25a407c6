// The process-binding payload ("recurrence-binding.bin", or "helicity-selector-binding.bin" for a
// helicity-selector plan) of a recurrence process: schema "velmorra-recurrence-process-binding-v4",
// the binary face of the binding record of execution.json. It repeats the record's identities and
// remap so that each is checked against the other, and adds the target of the process's own
// Direct-Arena executors and their descriptor records.
//
// Little-endian, unpadded. A 344-byte header:
//   0 magic "KOLRDBN4" | 8 u32 version 4 | 12 u32 header size 344 | 16 u32 process-key length |
//   20 u32 support word count | 24 u32 executor target length | 28 u32 CPU feature count |
//   32 u32 descriptor count | 36 u32 catalog domain | 40 u8 backend tag | 41 u8 portable |
//   42 u8 pointer width 64 | 43 u8 endianness 0 | 44 eleven u32 remap counts | 88 root schedule,
//   120 process semantic, 152 compiled model, 184 recurrence-template catalog, 216 prepared-kernel
//   pack, 248 direct-template catalog, 280 runtime layout, 312 process digests (32 bytes each).
// The remap counts: source count n, public flows, physical sectors, the state-template,
// source-template, direct-executor and parameter-slot domains, then the change-pair counts of
// those four bijections. Then: the process key, the executor target, the CPU features (u32 length
// + UTF-8 each), the support words (u64), the source slots (n u32), momentum and helicity signs
// (n i32 each), state offsets (n + 1 u32) and indices, the public-flow and physical-sector remaps
// (u32), the four bijections' change pairs (two u32 each), the executor records; nothing after.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "artifact/payloads.hpp"
#include "common/bytes.hpp"
#include "engine/recurrence/load/container_context.hpp"
#include "engine/recurrence/load/executor_records.hpp"

namespace trindle {

namespace process_binding_layout {
inline constexpr std::array<std::uint8_t, 8> kMagic = {'K', 'O', 'L', 'R', 'D', 'B', 'N', '4'};
inline constexpr std::uint32_t kVersion = 4;
inline constexpr std::size_t kHeaderSize = 344;
inline constexpr std::size_t kRemapCountsAt = 44;
inline constexpr std::size_t kRemapCountCount = 11;
inline constexpr std::size_t kDigestsAt = 88;
inline constexpr std::size_t kDigestCount = 8;
}  // namespace process_binding_layout

struct ProcessBindingPayload {
  RecurrenceProcessRemap remap;
  ProcessExecutorCatalog catalog;
};

// The payload of the context's binding, authenticated and decoded; first failure wins:
// Security "recurrence process root escapes the artifact", "recurrence process-binding path is
// not UTF-8", "artifact path {} is not a declared payload", "recurrence process-binding payload
// must be a non-executable octet stream"; Integrity "recurrence process-binding payload disagrees
// with execution.json"; then the errors of the header, target, identities, support words, remap
// and records in that order. `process_directory` is absolute, inside the artifact root.
ProcessBindingPayload load_recurrence_process_binding(const VerifiedArtifact& artifact,
                                                      const std::filesystem::path& process_directory,
                                                      const RecurrenceContainerContext& context);

// The decoding of payload bytes already authenticated, with the target declared beside them
// (steps after the read): what `load_recurrence_process_binding` runs on the bytes it read.
ProcessBindingPayload decode_recurrence_process_binding(ByteSpan payload, const RecurrenceContainerContext& context,
                                                        const Target& declared_target);

}  // namespace trindle
