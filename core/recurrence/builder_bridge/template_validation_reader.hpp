// The template validation of an admitted recurrence template input: its content digest recomputed
// and compared with the declared one, its tables read into the raw template input, the prepared
// kernels its evaluator bindings refer to proven to be in the authenticated pack's inventory (when
// that inventory is given), and the template gate run over it. It touches no Python object: the
// caller keeps the admitted columns' arrays alive and unchanged throughout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/template_validation_tables.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle::builder_bridge::template_validation {

// The ID of no prepared kernel (the template's absent reference): a binding holding it binds none.
inline constexpr std::uint32_t kMissingPreparedKernelId = kTemplateNone;

// What the validation reports.
struct TemplateValidationSummary {
  std::optional<std::uint64_t> prepared_kernel_inventory_count;  // the ID list's length, when given
  std::uint64_t referenced_prepared_kernels = 0;                 // distinct IDs the bindings refer to
  bool prepared_kernel_inventory_verified = false;               // exactly when an ID list was given
  std::string template_input_sha256;                             // the recomputed content digest
  Sha256Digest catalog_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  // The validated template's counts: parameters, current states, sources, quantum flows,
  // contact-orbit certificates, contact-orbit steps, transitions, propagators, closures, colour
  // contractions, LC colour-transition witnesses, symmetry proofs, runtime helicity contracts,
  // evaluator bindings, prepared kernels.
  std::array<std::uint32_t, 15> counts{};
};

// The content digest as 64 lowercase hexadecimal characters: the ABI length-prefixed, the three
// envelope digests raw, then the table-set stream of the 33 tables and their columns in schema
// order, each column's elements hashed in place. InvalidArgument "recurrence template column count
// exceeds u32", "recurrence template column rank exceeds u8".
std::string recurrence_template_input_digest(const RecurrenceTemplateInputTables& tables);

// The distinct prepared-kernel IDs of the evaluator bindings, ascending, the missing ID left out.
std::vector<std::uint32_t> referenced_prepared_kernel_ids(const RecurrenceTemplateInput& input);

// Proves every referenced ID (ascending, distinct) to be in the authenticated inventory:
// InvalidArgument "authenticated prepared-kernel ID inventory contains duplicates", "...contains
// the missing-ID sentinel", "recurrence template references prepared-kernel IDs absent from the
// authenticated pack inventory: [{}, ...]" (the absent IDs, ascending), checked in this order.
void authenticate_prepared_kernels(std::span<const std::uint32_t> referenced,
                                   std::span<const std::uint32_t> authenticated_ids);

// The whole validation, both arguments consumed: the content digest compared with `digest` and
// `canonical_digest` (InvalidArgument "recurrence template input digest mismatch: declared {digest},
// found {computed}"); the tables read (their errors unchanged); the referenced prepared kernels
// authenticated when an ID list is given; the template gate (its error unchanged) and its
// prepared-kernel count compared with the referenced one (InvalidArgument "core prepared-kernel
// count {} disagrees with decoded inventory count {}").
TemplateValidationSummary read_recurrence_template_input(
    RecurrenceTemplateInputTables tables, std::optional<std::vector<std::uint32_t>> authenticated_prepared_kernel_ids);

}  // namespace trindle::builder_bridge::template_validation
