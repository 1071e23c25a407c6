/*
 * Decides whether a loaded executor pack fits the plan it is to serve and the machine it is to run
 * on. The identity check compares counts and digests first, then builds two maps ordered by
 * executor ID, one of what the pack describes and one of what the plan's row groups use, and
 * requires them to agree in IDs and roles. The tag check turns a stored byte into the backend
 * value on which the target check branches. No state is kept between calls, and a mismatch ends in
 * `fail`.
 */
#include "direct_arena/process_executor_pack.hpp"

#include <algorithm>
#include <map>

#include "artifact/target.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "direct_arena/template_catalog.hpp"

namespace trindle {

void check_process_executor_pack_identities(const RecurrenceProcessExecutorPack& pack,
                                            const DirectPlanExecutorView& plan,
                                            const Sha256Digest& expected_pack_digest,
                                            const Sha256Digest& expected_catalog_digest,
                                            const Sha256Digest& expected_runtime_layout_digest) {
  if (pack.executor_count != plan.direct_executor_count || pack.prepared_kernel_pack_digest != expected_pack_digest ||
      pack.prepared_kernel_pack_digest != plan.prepared_pack_digest ||
      pack.direct_template_catalog_digest != expected_catalog_digest ||
      pack.direct_template_catalog_digest != plan.direct_template_catalog_digest ||
      pack.runtime_layout_digest != expected_runtime_layout_digest) {
    fail(ErrorKind::Integrity, "recurrence process-executor identities disagree with the remapped plan");
  }
  std::map<std::uint32_t, DirectExecutorRole> described;
  // `emplace` keeps the first entry of a repeated ID, so the map ends up smaller than the list
  // exactly when an ID repeats.
  for (const RecurrenceProcessExecutorDescriptor& descriptor : pack.descriptors) {
    described.emplace(descriptor.executor_id, descriptor.role);
  }
  if (described.size() < pack.descriptors.size()) {
    fail(ErrorKind::Integrity, "recurrence process-executor pack repeats an executor ID");
  }
  // The map is ordered, so testing its largest key bounds all of them. An empty pack must skip
  // this, as `rbegin` has nothing to read there.
  if (!described.empty() && described.rbegin()->first >= pack.executor_count) {
    fail(ErrorKind::Integrity, "recurrence process-executor pack contains an out-of-range executor ID");
  }
  std::map<std::uint32_t, DirectExecutorRole> required;
  for (const DirectRowGroup& group : plan.row_groups) {
    if (group.executor == kDirectRowAbsent) continue;
    if (group.executor >= pack.executor_count) {
      fail(ErrorKind::Integrity, "recurrence plan references an executor outside its complete catalog");
    }
    // Several groups may share an executor as long as they give it the same role; `emplace` hands
    // back the earlier entry for that comparison.
    const auto [it, inserted] = required.emplace(group.executor, group.role);
    if (!inserted && it->second != group.role) {
      fail(ErrorKind::Integrity, "recurrence executor {} is used with multiple roles", group.executor);
    }
  }
  // Both maps run in ascending ID order, so comparing keys pairwise compares the sets: {2, 5}
  // against {2, 7} fails. The size test comes first because `std::equal` is given no end for the
  // second range. Roles are left to the loop below, which names the executor.
  const bool same_set = required.size() == described.size() &&
                        std::equal(required.begin(), required.end(), described.begin(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; });
  if (!same_set) fail(ErrorKind::Integrity, "recurrence process-executor pack has a missing or extra required executor");
  for (const auto& [executor, role] : required) {
    const auto it = described.find(executor);
    if (it == described.end()) fail(ErrorKind::Integrity, "required recurrence executor descriptor is absent");
    if (it->second != role) fail(ErrorKind::Integrity, "recurrence executor {} has the wrong role", executor);
  }
}

RecurrenceProcessExecutorBackend parse_process_executor_backend_tag(std::uint8_t tag) {
  if (tag > 2) fail(ErrorKind::Compatibility, "unsupported recurrence process-executor backend tag {}", tag);
  return static_cast<RecurrenceProcessExecutorBackend>(tag);
}

void check_process_executor_target(const RecurrenceProcessExecutorTarget& executor_target,
                                   const Target& declared_target) {
  const std::vector<std::string>& features = executor_target.cpu_features;
  // Strict ascent rules out duplicates as well as disorder; empty and one-element lists pass.
  for (std::size_t i = 1; i < features.size(); ++i) {
    if (!(features[i - 1] < features[i])) {
      fail(ErrorKind::Integrity, "recurrence process-executor CPU features are not sorted and unique");
    }
  }
  if (executor_target.backend == RecurrenceProcessExecutorBackend::Jit) {
    if (!executor_target.portable || executor_target.triple != kJitStorageTarget || !features.empty() ||
        declared_target.triple != kPortableTriple || !declared_target.cpu_features.empty()) {
      fail(ErrorKind::Compatibility, "portable recurrence JIT executors have an incompatible target");
    }
    return;
  }
  // The host may have more features than the code needs, but the needed list must equal the
  // declared one, order included.
  const std::vector<std::string> host = detect_host_cpu_features();
  const bool on_host = std::all_of(features.begin(), features.end(), [&](const std::string& feature) {
    return std::find(host.begin(), host.end(), feature) != host.end();
  });
  if (executor_target.portable || executor_target.triple != kHostTriple || declared_target.triple != kHostTriple ||
      !on_host || features != declared_target.cpu_features) {
    fail(ErrorKind::Compatibility, "target-native recurrence executors are incompatible with this host");
  }
}

}  // namespace trindle
