// The prepared direct-template executor mapping: for every evaluator binding of the recurrence
// templates, the prepared Direct-Arena executor that implements it in a role, and the executor
// that finalizes a current generically (identity). It also fixes the executor ID space: IDs dense
// from zero, each executor with exactly one role.
//
// Every error is InvalidArgument "recurrence direct lowering: {}".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"

namespace trindle {

// The evaluator-binding sentinel: no binding.
inline constexpr std::uint32_t kMissingEvaluatorBinding = 0xFFFFFFFF;

// One entry of the list the mapping is built from. `kind`: 0 an evaluator entry, 1 the identity
// finalizer, 2 the end of the list. The permutation (0, 1) keeps the parents in order, (1, 0)
// swaps them (contribution evaluator entries only). `reserved` is carried unchanged.
struct PreparedDirectTemplateEntry {
  static constexpr std::uint16_t kEvaluator = 0;
  static constexpr std::uint16_t kIdentityFinalizer = 1;
  static constexpr std::uint16_t kEnd = 2;

  std::uint16_t kind = kEvaluator;
  std::uint16_t role = 0;
  std::uint32_t evaluator_binding = kMissingEvaluatorBinding;
  std::uint32_t executor = 0;
  std::uint8_t parent_permutation[2] = {0, 1};
  std::uint16_t reserved = 0;
};

// The key of an entry: (role, evaluator binding) for evaluator entries; one key for the identity
// finalizer, which orders after every evaluator key.
struct PreparedDirectTemplateKey {
  bool identity_finalizer = false;
  std::uint16_t role = 0;
  std::uint32_t evaluator_binding = 0;

  friend auto operator<=>(const PreparedDirectTemplateKey&, const PreparedDirectTemplateKey&) = default;
};

struct PreparedDirectTemplateMapping {
  std::vector<std::uint16_t> executor_roles;  // by executor ID
  Sha256Digest catalog_digest{};
  std::map<PreparedDirectTemplateKey, PreparedDirectTemplateEntry> entries;
};

// Builds the mapping from the entries before the end mark: "prepared direct-template executor
// catalog must not be empty", "prepared direct-template mapping uses the missing evaluator-binding
// sentinel", "prepared direct-template mapping has an invalid parent permutation", "prepared
// direct-template mapping repeats key {}" (IdentityFinalizer, or Evaluator { role: R,
// evaluator_binding_id: B }), "prepared direct executor {} is assigned both {} and {} roles",
// "prepared direct executor count exceeds u32", "prepared direct executor IDs are not dense
// zero-based at {}".
PreparedDirectTemplateMapping build_prepared_direct_template_mapping(const Sha256Digest& catalog_digest,
                                                                     std::span<const PreparedDirectTemplateEntry> entries);

// The executor of (role, binding): "prepared direct-template mapping for evaluator binding {} has a
// role mismatch; expected {}" when the binding is mapped under another role only, "prepared
// direct-template catalog has no {} mapping for evaluator binding {}" otherwise.
std::uint32_t prepared_template_mapping_for_binding(const PreparedDirectTemplateMapping& mapping,
                                                   DirectExecutorRole role, std::uint32_t evaluator_binding);

// The executor and parent permutation of (Contribution, binding): "prepared direct-template
// catalog has no Contribution mapping for evaluator binding {}".
std::pair<std::uint32_t, std::array<std::uint8_t, 2>> err_no_contribution_mapping_for_binding(
    const PreparedDirectTemplateMapping& mapping, std::uint32_t evaluator_binding);

// The identity finalizer's executor: "prepared direct-template catalog has no generic
// identity-finalizer binding".
std::uint32_t generic_identity_finalizer_executor(const PreparedDirectTemplateMapping& mapping);

}  // namespace trindle
