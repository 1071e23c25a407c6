// The direct-template catalog as the build-time bridges receive it from the artifact writer: the
// JSON text listing the Direct-Arena executors a lowered recurrence may call, tied by digest to
// one prepared kernel pack, one recurrence-template catalog and one compiled model. Reading it
// proves the text canonical, authenticates it, checks the header and every entry with its
// payload binding, and maps the entries to the prepared direct-template mapping.
//
// The document is the one the runtime reads again from the kernel pack
// (`RecurrenceDirectTemplateCatalogManifest`, direct_arena/template_catalog.hpp); the template
// rules both readers apply are shared from there, the checks against the pack's kernels stay
// with the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "arena_plan/prepared_template_mapping.hpp"

namespace trindle::builder_bridge {

// One entry of the catalog, as later stages read it.
struct DirectTemplateEntry {
  std::string role;                   // as written
  std::string destination_operation;  // as written
  std::vector<std::uint32_t> parent_component_counts;
  std::optional<std::string> runtime_template;
  std::optional<std::uint32_t> prepared_kernel_id;
  std::uint32_t direct_executor_id = 0;
  std::uint32_t destination_component_count = 0;
  std::uint32_t momentum_operand_count = 0;
  std::uint32_t evaluator_binding_id = 0;  // as written, the identity finalizer's too

  bool operator==(const DirectTemplateEntry&) const = default;
};

// One route per entry, handed to the mapping: kind 0 (`kEvaluator`) routes the entry's role and
// evaluator binding to its executor; kind 1 (`kIdentityFinalizer`) is the generic identity
// finalizer, of which only the executor and the permutation [0, 1] carry meaning.
using DirectTemplateRoute = PreparedDirectTemplateEntry;

struct DirectTemplateCatalog {
  std::vector<DirectTemplateEntry> entries;  // index = executor ID
  PreparedDirectTemplateMapping mapping;
  Sha256Digest catalog_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  std::uint64_t prepared_kernel_count = 0;  // distinct prepared-kernel IDs of the entries
};

// Reads the catalog text against the requested pack digest and the catalog digest and
// compiled-model digest of the authenticated recurrence template. The first failure ends the
// read, in this order: an empty text ("direct-template catalog JSON must not be empty"); the
// parse ("direct-template catalog is not valid JSON: {parser's message}"); the text must be its
// own canonical JSON ("direct-template catalog JSON is not canonical ASCII JSON"); an object of
// exactly the fifteen header fields; the three ABIs; the catalog digest recomputed over the
// catalog without it (Integrity "direct-template catalog digest does not match its canonical
// payload"); the pack, template-catalog and compiled-model digests against the inputs (Integrity
// "... does not match the requested pack", "... the authenticated recurrence template", "... the
// authenticated compiled model"); the other digest texts; the backend, target triple, portable
// flag and optimization level with the code-generation policy; a nonempty `templates` array;
// every entry in order (executor IDs dense from 0, each entry's semantic digest recomputed,
// Integrity "{label} semantic digest does not match its canonical payload"; a
// "pending-direct-call-abi" payload Compatibility "{label} has no executable Direct-Arena
// payload; rebuild the prepared model"); then the mapping, whose errors pass unchanged. Every
// other failure is InvalidArgument.
DirectTemplateCatalog read_bridge_direct_template_catalog(std::string_view text,
                                                          const Sha256Digest& requested_pack_digest,
                                                          const Sha256Digest& template_catalog_digest,
                                                          const Sha256Digest& compiled_model_digest);

// The shape of entry object `entry` labelled `label` ("direct template {i}"): `parent_arity` a
// u32 with as many `parent_component_counts`, each a nonzero u32; `coupling_slot_count`,
// `momentum_operand_count` and `parameter_slot_count` u32; `destination_component_count` a
// nonzero u32; `alignment_bytes` a u32 power of two; `semantic_template_ids` an array of nonempty
// strings. InvalidArgument.
void validate_direct_template_shape(const JsonObject& entry, std::string_view label);

}  // namespace trindle::builder_bridge
