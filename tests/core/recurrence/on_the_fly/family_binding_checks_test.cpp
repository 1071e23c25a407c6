// Binding the operations of query-local traces to a prepared pack made by hand: the resolution of
// semantic bindings, the parent orders put into a trace, and the family check with its
// transaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/source_executors.hpp"
#include "recurrence/on_the_fly/family_binding_checks.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::family_binding_checks_test {

using test::hand_family_key;
using test::outcome_of;

// Resolves semantic bindings to executors, rewrites the parents in a trace to the order an
// executor expects, and runs the family check that does both for several traces. A small pack and
// matching traces are built by hand, and each refusal case spoils one part of them. Binding
// changes the trace in place and may happen once per trace. A refused check must leave the traces
// unswapped and the transaction without a pending extension.
constexpr DirectExecutorRole kSource = DirectExecutorRole::Source;
constexpr DirectExecutorRole kContribution = DirectExecutorRole::Contribution;
constexpr DirectExecutorRole kFinalization = DirectExecutorRole::Finalization;
constexpr DirectExecutorRole kClosure = DirectExecutorRole::Closure;

// Gives the handles a non-null entry of the executor signature; the tests here compare and bind
// handles without calling it themselves.
std::int32_t idle_executor(void*, const void*, std::uint64_t, std::uint64_t, DirectWorkspaceView, DirectMomentumView,
                           DirectSplitPlanes, DirectSplitPlanes) {
  return 0;
}

// One repeated byte per digest makes matches easy to follow: digests agree exactly when they were
// filled with the same byte.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// The pack of the hand family catalog: source binding 10 on executor 0 (no kernel), contribution
// bindings 20 and 21 on executors 1 and 2 (the second taking its parents swapped), finalization 30
// on 3, closure 40 on 4, the identity finalizer on 5; contribution binding 22 names the closure
// executor 4 and closure binding 41 an executor 6 that does not exist.
PreparedDirectArenaCatalog hand_pack() {
  PreparedDirectArenaCatalog pack;
  // Indexed by executor number, so the last entry, 5, is the identity finalizer with the
  // Finalization role.
  const DirectExecutorRole roles[] = {kSource, kContribution, kContribution, kFinalization, kClosure, kFinalization};
  // Executor 0 gets an empty handle because a source resolves to execute_source_rows, not to a
  // kernel of the pack. It still has to be present so that the later handles sit at their executor
  // numbers.
  pack.handles.emplace_back();
  for (std::size_t e = 1; e < 6; ++e) pack.handles.push_back({roles[e], nullptr, idle_executor});
  for (const DirectExecutorRole role : roles) pack.roles.push_back(static_cast<std::uint16_t>(role));
  pack.contribution_shapes = {std::nullopt, ContributionShape{4, false}, ContributionShape{4, false}};
  pack.identity_finalizer_present = 1;
  pack.identity_finalizer = 5;
  // Each entry maps a role and binding number to an executor and its parent permutation, where {0,
  // 1} keeps the parents and {1, 0} swaps them.
  pack.semantic_bindings = {{{kSource, 10}, {0, {0, 1}}},       {{kContribution, 20}, {1, {0, 1}}},
                            {{kContribution, 21}, {2, {1, 0}}}, {{kFinalization, 30}, {3, {0, 1}}},
                            {{kClosure, 40}, {4, {0, 1}}},      {{kContribution, 22}, {4, {0, 1}}},
                            {{kClosure, 41}, {6, {0, 1}}}};
  // These four bytes recur in the identities of PackCheck below. Changing one here without its
  // counterpart there makes the family check refuse the pack.
  pack.catalog_digest = filled(0xCA);
  pack.compiled_model_digest = filled(1);
  pack.recurrence_template_catalog_digest = filled(2);
  pack.prepared_kernel_pack_digest = filled(3);
  return pack;
}

PreparedOperationKey generic_key() {
  // Only the role makes this key generic; the finalization binding 0 it starts from plays no part
  // in matching, as the transaction test shows with a changed evaluator binding.
  PreparedOperationKey key = hand_family_key(kFinalization, 0);
  key.role = kGenericIdentityFinalizerRole;
  return key;
}

// A trace of one source, contributions through bindings 21 (parents 4, 8; momenta 1, 2) and 20,
// a finalization, the generic identity finalizer and a closure.
QueryLocalTrace hand_trace() {
  QueryLocalTrace trace;
  // Positions matter: the tests pick operations 1 and 2 by index, and operation 1 is the one whose
  // executor swaps its parents.
  trace.operations = {SourceOperation{.executor_key = hand_family_key(kSource, 10)},
                      TransitionOperation{.parent_0 = 4, .parent_1 = 8, .momentum_0 = 1, .momentum_1 = 2,
                                          .executor_key = hand_family_key(kContribution, 21)},
                      TransitionOperation{.parent_0 = 0, .parent_1 = 4, .executor_key = hand_family_key(kContribution, 20)},
                      PropagatorOperation{.executor_key = hand_family_key(kFinalization, 30)},
                      PropagatorOperation{.executor_key = generic_key()},
                      ClosureOperation{.executor_key = hand_family_key(kClosure, 40)}};
  return trace;
}

// std::get throws if operation 1 stops being a transition, so a reordered trace fails loudly.
const TransitionOperation& swappable(const QueryLocalTrace& trace) { return std::get<TransitionOperation>(trace.operations[1]); }

TEST(FamilyBindingChecks, ResolvesSemanticBindings) {
  const PreparedDirectArenaCatalog pack = hand_pack();
  // An empty domain is enough, since the test only checks that its address becomes the executor's
  // context.
  const OnTheFlySourceDomainBinding sources{{}};
  const ResolvedPreparedExecutor source = resolve_prepared_recurrence_executor(pack, &sources, kSource, 10);
  EXPECT_EQ(source.executor, 0u);
  EXPECT_EQ(source.loaded.entry, &execute_source_rows);
  EXPECT_EQ(source.loaded.context, &sources);
  // No source domain is passed: a contribution resolves without one, while the first refusal below
  // shows that a source does not.
  const ResolvedPreparedExecutor swapped = resolve_prepared_recurrence_executor(pack, nullptr, kContribution, 21);
  EXPECT_EQ(swapped.executor, 2u);
  EXPECT_TRUE(swapped.parent_order.is_swapped());

  struct Case {
    DirectExecutorRole role;
    std::uint32_t binding;
    std::string message;
  };
  // Binding 22 is found, but its executor 4 is a closure. Binding 99 is not in the table at all,
  // and 41 names executor 6 although the handles end at 5.
  const Case cases[] = {
      {kSource, 10, "on-the-fly source-domain binding is absent"},
      {kContribution, 22, "prepared recurrence executor 4 has role Closure, expected Contribution"},
      {kFinalization, 99, "prepared recurrence catalog has no Finalization semantic binding 99"},
      {kClosure, 41, "prepared recurrence executor 6 is not loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { resolve_prepared_recurrence_executor(pack, nullptr, c.role, c.binding); }),
              test::integrity(c.message));
  }
}

PreparedParentOrderMap identity_orders(const QueryLocalTrace& trace) {
  PreparedParentOrderMap orders;
  for (const TraceOperation& operation : trace.operations) {
    // Every operation kind carries an executor key, so one generic visitor serves them all. The
    // default ParentOrder keeps the parents as they are, and emplace ignores a key that is already
    // there.
    std::visit([&](const auto& op) { orders.emplace(op.executor_key, ParentOrder{}); }, operation);
  }
  return orders;
}

TEST(FamilyBindingChecks, BindsParentOrdersOnce) {
  QueryLocalTrace trace = hand_trace();
  // The binding points at the trace, so the rewrite shows up in trace itself; false marks its
  // parent order as not yet bound.
  PreparedTraceBinding binding{&trace, false};
  PreparedParentOrderMap orders = identity_orders(trace);
  orders[hand_family_key(kContribution, 21)] = {1, 0};
  bind_prepared_parent_order(binding, orders);
  EXPECT_TRUE(binding.parent_order_bound);
  // The order {1, 0} turns parents 4, 8 into 8, 4. The momenta must move with them, from 1, 2 to
  // 2, 1, or each parent would be paired with the other's momentum.
  EXPECT_EQ(swappable(trace).parent_0, 8u);
  EXPECT_EQ(swappable(trace).parent_1, 4u);
  EXPECT_EQ(swappable(trace).momentum_0, 2u);
  EXPECT_EQ(swappable(trace).momentum_1, 1u);
  EXPECT_EQ(std::get<TransitionOperation>(trace.operations[2]).parent_0, 0u);
  // A second binding would swap 8, 4 back to 4, 8, so it is refused and the trace keeps the first
  // result.
  EXPECT_EQ(outcome_of([&] { bind_prepared_parent_order(binding, orders); }),
            test::integrity("on-the-fly recurrence: prepared executor parent order is already bound into the trace"));
  EXPECT_EQ(swappable(trace).parent_0, 8u);
}

TEST(FamilyBindingChecks, RefusesParentOrdersAndLeavesTheTrace) {
  const auto refusal = [](const std::string& text) { return test::integrity("on-the-fly recurrence: " + text); };
  // In turn: a swap on a finalization, an order {1, 1} that names the second parent twice, a
  // missing key for the last operation, and no keys at all.
  const std::function<void(PreparedParentOrderMap&)> edits[] = {
      [](PreparedParentOrderMap& m) { m[hand_family_key(kFinalization, 30)] = {1, 0}; },
      [](PreparedParentOrderMap& m) { m[hand_family_key(kContribution, 20)] = {1, 1}; },
      [](PreparedParentOrderMap& m) { m.erase(hand_family_key(kClosure, 40)); },
      [](PreparedParentOrderMap& m) { m.clear(); },
  };
  const test::Outcome expected[] = {
      refusal("non-contribution executor unexpectedly permutes parent rows"),
      refusal("prepared contribution executor has a non-binary parent order"),
      refusal("trace operation has no authenticated prepared parent order"),
      refusal("trace operation has no authenticated prepared parent order"),
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    QueryLocalTrace trace = hand_trace();
    PreparedTraceBinding binding{&trace, false};
    PreparedParentOrderMap orders = identity_orders(trace);
    // Operation 1 is given a valid swap in every case, so that a partial rewrite would be visible
    // in its parents.
    orders[hand_family_key(kContribution, 21)] = {1, 0};
    edits[i](orders);
    EXPECT_EQ(outcome_of([&] { bind_prepared_parent_order(binding, orders); }), expected[i]) << i;
    EXPECT_FALSE(binding.parent_order_bound);
    // In the finalization and closure cases the fault lies behind operation 1, so parent 4 still
    // in place shows that nothing is written before the whole trace has been accepted.
    EXPECT_EQ(swappable(trace).parent_0, 4u);
  }
  QueryLocalTrace empty;
  PreparedTraceBinding none{&empty, false};
  // A trace without operations needs no orders and counts as bound even with an empty map.
  bind_prepared_parent_order(none, {});
  EXPECT_TRUE(none.parent_order_bound);
}

// The family check of hand traces against the hand pack.
struct PackCheck {
  PreparedDirectArenaCatalog pack = hand_pack();
  OnTheFlySourceDomainBinding sources{{}};
  PreparedDirectTemplateMapping mapping = test::hand_family_catalog();
  // Bytes 1, 2 and 3 repeat the pack's model, template catalog and kernel pack digests.
  OnTheFlyRuntimeIdentity seed_side{filled(1), filled(2), filled(3)};
  CompactProcessIdentity process{filled(4), filled(1), filled(2), filled(3), filled(0xCA), filled(5)};
  // A separate copy, so that a case can make the families disagree with the process of the
  // context.
  CompactProcessIdentity family_process = process;
  // The lambda captures this and reads mapping when called, so a PackCheck must stay where it was
  // constructed; a copy would still resolve through the original object.
  std::function<ResolvedPreparedOperation(const PreparedOperationKey&)> template_binding =
      [this](const PreparedOperationKey& key) { return resolve_prepared_operation(mapping, key); };
  std::vector<QueryLocalTrace> traces{hand_trace(), hand_trace()};
  PreparedBindingTransaction transaction;

  // The context is assembled here, after a case has edited the members. At most 2 families may be
  // asked for, since the traces are indexed without a check.
  test::Outcome check(std::size_t families = 2) {
    const PreparedPackBindingContext context{pack, &sources, mapping, seed_side, process, template_binding};
    std::vector<PreparedPackFamily> list;
    // Each family points into traces, so a successful check rewrites the members that the tests
    // inspect afterwards.
    for (std::size_t i = 0; i < families; ++i) list.push_back({family_process, {&traces[i], false}});
    return outcome_of([&] { check_family_against_prepared_pack(transaction, context, list); });
  }
};

TEST(FamilyBindingChecks, BindsFamiliesIntoTheTransaction) {
  PackCheck c;
  ASSERT_EQ(c.check(), test::ok());
  ASSERT_TRUE(c.transaction.pending.has_value());
  const PreparedBindingExtension& extension = *c.transaction.pending;
  // Both traces use the same six keys, so their twelve operations share six bindings.
  EXPECT_EQ(extension.size(), 6u);
  const PreparedExecutorBinding& swapped = extension.at(hand_family_key(kContribution, 21));
  EXPECT_EQ(swapped.executor, 2u);
  EXPECT_EQ(swapped.role, kContribution);
  EXPECT_TRUE(swapped.parent_order.is_swapped());
  const PreparedExecutorBinding& generic = extension.at(generic_key());
  EXPECT_EQ(generic.executor, 5u);
  // The key carries the generic role, but the stored binding has the role of executor 5, which is
  // a finalization.
  EXPECT_EQ(generic.role, kFinalization);
  EXPECT_TRUE(extension.at(hand_family_key(kSource, 10)).single_point);  // a source with its binding
  for (const QueryLocalTrace& trace : c.traces) EXPECT_EQ(swappable(trace).parent_0, 8u);
  // Every generic key is the same binding key whatever its other fields.
  PreparedOperationKey other = generic_key();
  other.evaluator_binding = 77;
  EXPECT_EQ(extension.count(other), 1u);
}

TEST(FamilyBindingChecks, RefusesFamiliesThePackDoesNotAuthenticate) {
  const auto integrity = [](const char* text) { return test::integrity(text); };
  struct Case {
    std::function<void(PackCheck&)> edit;
    std::size_t families;
    test::Outcome expected;
  };
  // The catalog digest case passes 0 families yet reports the digest, so the pack is compared
  // before the list is found empty. The permutation case changes only the pack: its binding 21 now
  // keeps the parents while the mapping still swaps them, and the two must agree.
  const Case cases[] = {
      {[](PackCheck& c) { c.seed_side.compiled_model_digest = filled(9); }, 2,
       integrity("on-the-fly recurrence templates do not belong to the loaded prepared pack")},
      {[](PackCheck& c) { c.pack.catalog_digest = filled(9); }, 0,
       integrity("on-the-fly direct-template catalog does not match the loaded prepared pack")},
      {[](PackCheck&) {}, 0, test::invalid_argument("on-the-fly prepared executor family is empty")},
      {[](PackCheck& c) { c.family_process.semantic = filled(9); }, 2,
       integrity("on-the-fly compact process identity does not match the loaded prepared pack")},
      {[](PackCheck& c) { c.pack.semantic_bindings[{kContribution, 21}].parent_permutation = {0, 1}; }, 2,
       integrity("prepared pool and authenticated direct-template mapping disagree")},
      {[](PackCheck& c) { c.pack.identity_finalizer_present = 0; }, 2,
       integrity("prepared recurrence catalog has no identity finalizer")},
      {[](PackCheck& c) { c.pack.handles[5].role.reset(); }, 2, integrity("identity finalizer is not loaded")},
  };
  for (const Case& k : cases) {
    PackCheck c;
    // Seeding an extension makes the check below meaningful, because a fresh transaction has none
    // pending anyway.
    c.transaction.pending.emplace();  // a stale extension is dropped whatever the outcome
    k.edit(c);
    EXPECT_EQ(c.check(k.families), k.expected) << k.expected.message;
    EXPECT_FALSE(c.transaction.pending.has_value());
    // The finalizer is operation 4, behind the swappable operation 1, so a failure there must not
    // leave the first trace already swapped.
    EXPECT_EQ(swappable(c.traces[0]).parent_0, 4u);
  }
}

}  // namespace trindle::family_binding_checks_test
