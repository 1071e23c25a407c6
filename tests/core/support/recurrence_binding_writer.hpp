// Writers of recurrence process-binding payloads ("KOLRDBN4") with their process-executor
// records, for the fixtures of the recurrence loaders. Every field is settable, so that a test
// can write exactly the fault it aims at; the defaults make a valid payload for a target-native
// ("cpp") process on this host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/bootstrap/process_remap.hpp"

namespace trindle::test {

// The identity remap of n sources (one state each), with the given domains.
RecurrenceProcessRemap identity_process_remap(std::uint32_t sources, std::uint32_t public_flows,
                                              std::uint32_t physical_sectors, std::uint32_t state_templates,
                                              std::uint32_t source_templates, std::uint32_t direct_executors,
                                              std::uint32_t parameter_slots);

// The eight header digests in offset order.
struct BindingDigests {
  Sha256Digest root_schedule{};
  Sha256Digest process_semantic{};
  Sha256Digest compiled_model{};
  Sha256Digest template_catalog{};
  Sha256Digest prepared_pack{};
  Sha256Digest direct_catalog{};
  Sha256Digest runtime_layout{};
  Sha256Digest process{};
};

struct BindingPayloadSpec {
  std::string magic = "KOLRDBN4";
  std::uint32_t version = 4;
  std::uint32_t header_size = 344;
  std::string process_key = "p1";
  std::optional<std::uint32_t> process_key_length;  // default: the key's length
  std::vector<std::uint64_t> support_words = {1};
  std::optional<std::uint32_t> support_word_count;   // default: the words' count
  std::string target;                                // default: the host triple
  std::vector<std::string> cpu_features;
  std::optional<std::uint32_t> catalog_domain;       // default: the remap's executor domain
  std::uint8_t backend_tag = 1;
  std::uint8_t portable = 0;
  std::uint8_t pointer_width = 64;
  std::uint8_t endianness = 0;
  RecurrenceProcessRemap remap;
  BindingDigests digests;
  // Encoded records (see `executor_record`), written after the remap.
  std::vector<std::vector<std::uint8_t>> records;
  std::optional<std::uint32_t> descriptor_count;     // default: the records' count

  BindingPayloadSpec();
};

std::vector<std::uint8_t> write_binding_payload(const BindingPayloadSpec& spec);

// Flag bit 0 of an executor record: the executor runs on the single-point layout. This system's
// in-process executors (source fills and intrinsics) address components at any point pitch.
inline constexpr std::uint16_t kSinglePointExecutor = 1;

// One process-executor record: the 16-byte header (size = 16 + body unless given) and the body.
std::vector<std::uint8_t> executor_record(std::uint32_t executor_id, std::uint8_t role, std::uint8_t binding_tag,
                                          std::uint32_t destination_components,
                                          const std::vector<std::uint8_t>& body = {}, std::uint16_t flags = 0,
                                          std::optional<std::uint32_t> size = std::nullopt);

// Binding bodies, field by field.
std::vector<std::uint8_t> intrinsic_record_body(std::uint8_t scale_flag, std::uint64_t real_bits,
                                                std::uint64_t imaginary_bits, std::uint32_t parameter_index,
                                                const std::string& runtime_template);

struct JitRecordBody {
  std::uint32_t prepared_kernel_id = 7;
  std::uint32_t optimization_level = 2;
  std::uint8_t compression = 0;
  Sha256Digest source_digest{};
  std::string source_path = "k/closure.bin";
  std::string source_abi = "ostrel-plane-application-v2";
  // Encoded elements: 8 bytes per parameter binding and plane projection, 16 per scalar
  // projection, 4 per output alias.
  std::vector<std::array<std::uint8_t, 8>> parameter_bindings;
  std::vector<std::array<std::uint8_t, 8>> plane_projections;
  std::vector<std::array<std::uint8_t, 16>> scalar_projections;
  std::vector<std::uint32_t> output_aliases;
};
std::vector<std::uint8_t> jit_record_body(const JitRecordBody& body);

// Elements of the JIT lists.
std::array<std::uint8_t, 8> jit_parameter_binding(std::uint8_t tag, std::uint32_t index);
std::array<std::uint8_t, 8> jit_plane_projection(std::uint8_t tag, std::uint8_t operand, std::uint16_t component,
                                                 std::uint8_t imaginary);
std::array<std::uint8_t, 16> jit_scalar_projection(std::uint8_t tag, std::uint8_t imaginary, std::uint32_t index,
                                                   std::uint64_t bits);

std::vector<std::uint8_t> native_record_body(std::uint32_t prepared_kernel_id, std::uint8_t coupling_flag,
                                             std::uint64_t real_bits, std::uint64_t imaginary_bits,
                                             const std::string& library_path, const std::string& entry_point);

}  // namespace trindle::test
