/*
 * Builds and queries the table that leads from a role and evaluator binding to a prepared
 * executor. The builder checks entries one by one while it collects the role of each executor,
 * then checks that the executor IDs leave no gaps and lays the roles out as a vector indexed by
 * ID. The lookups afterwards only read the finished mapping, and a miss ends in an error rather
 * than a default executor.
 */
#include "arena_plan/prepared_template_mapping.hpp"

#include <string>

#include <fmt/core.h>

#include "common/error.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {
namespace {

// The detail is formatted first and passed on as an argument, so braces inside it, as in the
// evaluator key text, are not parsed as a format string.
template <typename... Args>
[[noreturn]] void fail_template_mapping(fmt::format_string<Args...> format, Args&&... args) {
  fail(ErrorKind::InvalidArgument, "recurrence direct lowering: {}",
       fmt::format(format, std::forward<Args>(args)...));
}

std::string_view mapping_role_name(std::uint16_t role) {
  return direct_executor_role_name(static_cast<DirectExecutorRole>(role));
}

std::string mapping_key_text(const PreparedDirectTemplateKey& key) {
  if (key.identity_finalizer) return "IdentityFinalizer";
  // The doubled braces print as single ones, giving for example "Evaluator { role: Contribution,
  // evaluator_binding_id: 7 }".
  return fmt::format("Evaluator {{ role: {}, evaluator_binding_id: {} }}", mapping_role_name(key.role),
                     key.evaluator_binding);
}

}  // namespace

PreparedDirectTemplateMapping build_prepared_direct_template_mapping(const Sha256Digest& catalog_digest,
                                                                     std::span<const PreparedDirectTemplateEntry> entries) {
  using Entry = PreparedDirectTemplateEntry;
  PreparedDirectTemplateMapping mapping;
  mapping.catalog_digest = catalog_digest;
  // Ordered by executor ID; the density check after the loop depends on that order.
  std::map<std::uint32_t, std::uint16_t> roles;
  for (const Entry& entry : entries) {
    // Whatever follows the end mark is ignored, even if it would not pass the checks below.
    if (entry.kind == Entry::kEnd) break;
    TRINDLE_INVARIANT(entry.kind == Entry::kEvaluator || entry.kind == Entry::kIdentityFinalizer,
                      "prepared direct-template entry kind");
    const bool evaluator = entry.kind == Entry::kEvaluator;
    // Identity-finalizer entries are exempt, since their binding is not used and the sentinel is
    // its default.
    if (evaluator && entry.evaluator_binding == kMissingEvaluatorBinding) {
      fail_template_mapping("prepared direct-template mapping uses the missing evaluator-binding sentinel");
    }
    const std::uint8_t first = entry.parent_permutation[0], second = entry.parent_permutation[1];
    const bool in_order = first == 0 && second == 1;
    // A swap needs both conditions, so (1, 0) on an identity finalizer or on another role is
    // refused, as are (0, 0) and (1, 1) everywhere.
    const bool swapped = first == 1 && second == 0 && evaluator &&
                         entry.role == static_cast<std::uint16_t>(DirectExecutorRole::Contribution);
    if (!in_order && !swapped) fail_template_mapping("prepared direct-template mapping has an invalid parent permutation");
    // The identity key leaves out the entry's role and binding, so a second identity entry counts
    // as a repeat whatever those fields hold.
    const PreparedDirectTemplateKey key =
        evaluator ? PreparedDirectTemplateKey{false, entry.role, entry.evaluator_binding} : PreparedDirectTemplateKey{true};
    // `emplace` keeps the earlier entry on a clash, so without this test a repeated key would be
    // dropped silently.
    if (!mapping.entries.emplace(key, entry).second) {
      fail_template_mapping("prepared direct-template mapping repeats key {}", mapping_key_text(key));
    }
    const std::uint16_t role =
        evaluator ? entry.role : static_cast<std::uint16_t>(DirectExecutorRole::Finalization);
    // Several bindings may share one executor as long as the role agrees. The identity finalizer
    // counts as Finalization here, so it can share an executor with evaluator entries of that
    // role.
    const auto [it, inserted] = roles.emplace(entry.executor, role);
    if (!inserted && it->second != role) {
      fail_template_mapping("prepared direct executor {} is assigned both {} and {} roles", entry.executor,
                            mapping_role_name(it->second), mapping_role_name(role));
    }
  }
  if (mapping.entries.empty()) fail_template_mapping("prepared direct-template executor catalog must not be empty");
  std::uint64_t position = 0;
  mapping.executor_roles.reserve(roles.size());
  for (const auto& [executor, role] : roles) {
    if (position > 0xFFFFFFFFu) fail_template_mapping("prepared direct executor count exceeds u32");
    // IDs come in ascending order, so the first gap shows as a mismatch: for 0, 1, 3 the position
    // is 2 when executor 3 arrives, and the error names 3.
    if (executor != position) fail_template_mapping("prepared direct executor IDs are not dense zero-based at {}", executor);
    mapping.executor_roles.push_back(role);
    ++position;
  }
  return mapping;
}

std::uint32_t prepared_template_mapping_for_binding(const PreparedDirectTemplateMapping& mapping,
                                                   DirectExecutorRole role, std::uint32_t evaluator_binding) {
  const auto role_value = static_cast<std::uint16_t>(role);
  const auto it = mapping.entries.find({false, role_value, evaluator_binding});
  if (it != mapping.entries.end()) return it->second.executor;
  // Reached only on a miss; this linear scan merely decides which of the two errors to report.
  for (const auto& [key, entry] : mapping.entries) {
    if (!key.identity_finalizer && key.evaluator_binding == evaluator_binding && key.role != role_value) {
      fail_template_mapping("prepared direct-template mapping for evaluator binding {} has a role mismatch; expected {}",
                            evaluator_binding, direct_executor_role_name(role));
    }
  }
  fail_template_mapping("prepared direct-template catalog has no {} mapping for evaluator binding {}",
                        direct_executor_role_name(role), evaluator_binding);
}

std::pair<std::uint32_t, std::array<std::uint8_t, 2>> err_no_contribution_mapping_for_binding(
    const PreparedDirectTemplateMapping& mapping, std::uint32_t evaluator_binding) {
  // Unlike `prepared_template_mapping_for_binding`, a miss gives the same message even when the
  // binding exists under another role.
  const auto it = mapping.entries.find(
      {false, static_cast<std::uint16_t>(DirectExecutorRole::Contribution), evaluator_binding});
  if (it == mapping.entries.end()) {
    fail_template_mapping("prepared direct-template catalog has no Contribution mapping for evaluator binding {}",
                          evaluator_binding);
  }
  return {it->second.executor, {it->second.parent_permutation[0], it->second.parent_permutation[1]}};
}

std::uint32_t generic_identity_finalizer_executor(const PreparedDirectTemplateMapping& mapping) {
  // Role and binding stay at their zero defaults, exactly as in the key the builder stores, so the
  // lookup matches.
  const auto it = mapping.entries.find(PreparedDirectTemplateKey{true});
  if (it == mapping.entries.end()) {
    fail_template_mapping("prepared direct-template catalog has no generic identity-finalizer binding");
  }
  return it->second.executor;
}

}  // namespace trindle
