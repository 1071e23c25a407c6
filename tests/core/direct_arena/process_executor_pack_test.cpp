/*
 * Checks the consistency rules between a process-executor pack and a plan, and the rules by which
 * an executor's target is accepted. For the pack, one consistent pair of pack and plan is built,
 * each table row breaks it with one edit, and the resulting Outcome is compared by kind and
 * message. Where an edit breaks more than one rule, the expected message also fixes which rule is
 * tested first. The target cases run under a fixed set of host CPU features, so they do not depend
 * on the features of the machine.
 */
#include "direct_arena/process_executor_pack.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/target.hpp"
#include "common/platform.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;
using Role = DirectExecutorRole;

Sha256Digest pack_digest_of(std::uint8_t value) {
  // Every byte takes the value, so digests made from different values never compare equal.
  Sha256Digest digest{};
  digest.fill(value);
  return digest;
}

DirectRowGroup pack_group(Role role, std::uint32_t executor) {
  // The role's number is reused as the operation, so the cases vary just the role and the
  // executor.
  return {0, role, static_cast<DirectDestinationOperation>(role), executor, 0, 1};
}

// A plan of four executors whose row groups use 0 (source), 1 (contribution, twice), 3 (closure)
// and one internal group, with a pack describing exactly those.
struct PackCase {
  // Executor 1 appears twice in the same role, which is allowed and needs one descriptor. The
  // group with kDirectRowAbsent names no executor and needs none. Executor 2 is used by no group
  // and must stay out of the pack, although it lies below the count of 4.
  std::vector<DirectRowGroup> groups = {pack_group(Role::Source, 0), pack_group(Role::Contribution, 1),
                                        pack_group(Role::Contribution, kDirectRowAbsent),
                                        pack_group(Role::Contribution, 1), pack_group(Role::Closure, 3)};
  // The digests 1, 2 and 3 stand in the plan, in the pack and in the arguments that check()
  // passes, so changing one copy is enough to make the identities disagree.
  DirectPlanExecutorView plan{4, pack_digest_of(1), pack_digest_of(2), pack_digest_of(3),
                              RecurrenceStrategy::TopologyReplay, 1, {}};
  RecurrenceProcessExecutorPack pack;

  PackCase() {
    plan.row_groups = groups;
    // The IDs are not in ascending order and the valid case still passes, so the check must not
    // rely on order. Some cases depend on the positions: descriptors[0] is executor 3, and
    // pop_back() drops executor 1.
    pack.descriptors = {{3, Role::Closure}, {0, Role::Source}, {1, Role::Contribution}};
    pack.prepared_kernel_pack_digest = pack_digest_of(1);
    pack.direct_template_catalog_digest = pack_digest_of(2);
    pack.runtime_layout_digest = pack_digest_of(3);
    pack.executor_count = 4;
  }
  Outcome check() {
    // Attached again because an edit may have appended to groups since the constructor ran; the
    // row groups taken then would lack the new one or refer to storage the vector has left.
    plan.row_groups = groups;
    return outcome_of([&] {
      check_process_executor_pack_identities(pack, plan, pack_digest_of(1), pack_digest_of(2), pack_digest_of(3));
    });
  }
};

// A second {3, Closure} also makes four descriptors where three are required, yet the repeat is
// what gets reported. Likewise a group naming executor 4 has no descriptor either, but is reported
// as outside the catalog.
TEST(ProcessExecutorPack, IdentitiesInOrder) {
  const auto integrity = [](const std::string& message) { return failure(ErrorKind::Integrity, message); };
  const Outcome identities = integrity("recurrence process-executor identities disagree with the remapped plan");
  const struct {
    const char* what;
    std::function<void(PackCase&)> edit;
    Outcome outcome;
  } cases[] = {
      {"valid", [](PackCase&) {}, ok()},
      {"another executor count", [](PackCase& c) { c.pack.executor_count = 5; }, identities},
      {"a plan of another pack", [](PackCase& c) { c.plan.prepared_pack_digest = pack_digest_of(9); }, identities},
      {"another layout", [](PackCase& c) { c.pack.runtime_layout_digest = pack_digest_of(9); }, identities},
      {"a repeated ID", [](PackCase& c) { c.pack.descriptors.push_back({3, Role::Closure}); },
       integrity("recurrence process-executor pack repeats an executor ID")},
      {"an ID outside", [](PackCase& c) { c.pack.descriptors.push_back({4, Role::Closure}); },
       integrity("recurrence process-executor pack contains an out-of-range executor ID")},
      {"a group outside", [](PackCase& c) { c.groups.push_back(pack_group(Role::Closure, 4)); },
       integrity("recurrence plan references an executor outside its complete catalog")},
      {"an executor in two roles", [](PackCase& c) { c.groups.push_back(pack_group(Role::Finalization, 1)); },
       integrity("recurrence executor 1 is used with multiple roles")},
      {"one descriptor more", [](PackCase& c) { c.pack.descriptors.push_back({2, Role::Finalization}); },
       integrity("recurrence process-executor pack has a missing or extra required executor")},
      {"one descriptor fewer", [](PackCase& c) { c.pack.descriptors.pop_back(); },
       integrity("recurrence process-executor pack has a missing or extra required executor")},
      {"a descriptor of another role", [](PackCase& c) { c.pack.descriptors[0].role = Role::Finalization; },
       integrity("recurrence executor 3 has the wrong role")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so that no edit carries over into the next case.
    PackCase pack;
    c.edit(pack);
    EXPECT_EQ(pack.check(), c.outcome);
  }
}

TEST(ProcessExecutorPack, BackendTagsAndTargets) {
  EXPECT_EQ(parse_process_executor_backend_tag(2), RecurrenceProcessExecutorBackend::Asm);
  EXPECT_EQ(outcome_of([] { parse_process_executor_backend_tag(3); }),
            failure(ErrorKind::Compatibility, "unsupported recurrence process-executor backend tag 3"));

  // This object has to live until the loop below has finished, since native targets are checked
  // against these features. Leaving out avx2 makes the avx2 case fail even on a machine that has
  // it.
  const ScopedHostCpuFeatures host({"avx", "sse2", "sse4.2"});
  using Backend = RecurrenceProcessExecutorBackend;
  const std::string host_triple(kHostTriple);
  const Outcome jit = failure(ErrorKind::Compatibility, "portable recurrence JIT executors have an incompatible target");
  const Outcome native = failure(ErrorKind::Compatibility, "target-native recurrence executors are incompatible with this host");
  // A native executor has to agree with its declared target as well as with the host: one needing
  // avx is refused under a declaration without features, although the host has avx. Its features
  // may be a subset of the host's, as avx and sse4.2 are. The list sse4.2, avx2 is both unsorted
  // and unsupported here, and the sorting error is the one reported.
  const struct {
    const char* what;
    RecurrenceProcessExecutorTarget executor;
    Target declared;
    Outcome outcome;
  } cases[] = {
      {"portable JIT", {"ostrel-storage-v3-portable", {}, true, Backend::Jit}, {"portable-64le", {}}, ok()},
      {"JIT declared for the host", {"ostrel-storage-v3-portable", {}, true, Backend::Jit}, {host_triple, {}}, jit},
      {"JIT with features", {"ostrel-storage-v3-portable", {"sse2"}, true, Backend::Jit}, {"portable-64le", {}}, jit},
      {"JIT not portable", {"ostrel-storage-v3-portable", {}, false, Backend::Jit}, {"portable-64le", {}}, jit},
      {"native on the host", {host_triple, {"avx", "sse4.2"}, false, Backend::Cpp}, {host_triple, {"avx", "sse4.2"}}, ok()},
      {"native needing avx2", {host_triple, {"avx2"}, false, Backend::Asm}, {host_triple, {"avx2"}}, native},
      {"native features out of order", {host_triple, {"sse4.2", "avx2"}, false, Backend::Cpp},
       {host_triple, {"sse4.2", "avx2"}},
       failure(ErrorKind::Integrity, "recurrence process-executor CPU features are not sorted and unique")},
      {"native declared differently", {host_triple, {"avx"}, false, Backend::Cpp}, {host_triple, {}}, native},
      {"native for another triple", {"aarch64-apple-darwin", {}, false, Backend::Cpp}, {host_triple, {}}, native},
      {"native marked portable", {host_triple, {}, true, Backend::Cpp}, {host_triple, {}}, native},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome_of([&] { check_process_executor_target(c.executor, c.declared); }), c.outcome);
  }
}

}  // namespace
}  // namespace trindle
