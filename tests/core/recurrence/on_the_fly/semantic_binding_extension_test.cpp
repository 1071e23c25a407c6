// Binding keys of four-gluon traces resolved against the colour-ordered model template, and the
// arena's pending semantic bindings extended chunk by chunk.
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/semantic_binding_extension.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::semantic_binding_extension_test {

// The function-local static is built on the first call and shared by the tests of this program, so
// it is handed out as const. The process below is constructed from it and therefore finishes
// construction later and is destroyed earlier.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

const test::LcFamilyProcess& gluons() {
  static const test::LcFamilyProcess process(model(), model().gluon_seed(4));
  return process;
}

TemplateBindingContext context() { return {gluons().mapping(), model().view()}; }

// Collects the executor key of each operation in trace order, duplicates included. The generic
// visitor compiles only while each alternative of TraceOperation has an executor_key of one common
// type.
std::vector<PreparedOperationKey> keys_of(const QueryLocalTrace& trace) {
  std::vector<PreparedOperationKey> keys;
  for (const TraceOperation& operation : trace.operations) {
    keys.push_back(std::visit([](const auto& op) { return op.executor_key; }, operation));
  }
  return keys;
}

// Drops the binding and keeps just whether resolution succeeded or with which error, which is what
// the table of refusals compares.
test::Outcome resolved(const PreparedOperationKey& key) {
  return test::outcome_of([&] { resolve_identity_finalizer_binding(context(), key); });
}

// Two independent routes must agree on each key: resolution through the context, which also has
// the template view, and direct resolution against the mapping. The role count shows that the
// trace exercised four different executor roles, so the loop cannot pass on an empty or one-sided
// trace.
TEST(SemanticBindingExtension, ResolvesEveryKeyOfATraceToItsMappedExecutor) {
  const ConstructedQuery query = gluons().construct(9, 0);
  std::set<DirectExecutorRole> roles;
  for (const PreparedOperationKey& key : keys_of(*query.trace)) {
    EXPECT_EQ(resolve_identity_finalizer_binding(context(), key), resolve_prepared_operation(gluons().mapping(), key));
    roles.insert(key.role);
  }
  EXPECT_EQ(roles.size(), 4u);
  // The generic finalizer key is built by hand, with the catalog digest, role and operation filled
  // in and the other fields left at their defaults. It resolves to the mapping's generic executor
  // with an empty second member.
  PreparedOperationKey generic;
  generic.catalog_digest = gluons().mapping().catalog_digest;
  generic.role = kGenericIdentityFinalizerRole;
  generic.operation = 9;
  EXPECT_EQ(resolve_identity_finalizer_binding(context(), generic),
            (ResolvedPreparedOperation{generic_identity_finalizer_executor(gluons().mapping()), {}}));
}

TEST(SemanticBindingExtension, RefusesKeysTheTemplateDoesNotAuthenticate) {
  const ConstructedQuery query = gluons().construct(9, 0);
  PreparedOperationKey transition;
  for (const PreparedOperationKey& key : keys_of(*query.trace)) {
    // Keeps the last contribution key of the trace. That valid key is the base which each case
    // below copies and then spoils with one edit.
    if (key.role == DirectExecutorRole::Contribution) transition = key;
  }
  const auto integrity = [](const std::string& text) { return test::integrity("on-the-fly recurrence: " + text); };
  struct Case {
    const char* name;
    std::function<void(PreparedOperationKey&)> edit;
    test::Outcome expected;
  };
  const Case cases[] = {
      {"a generic key of another catalog",
       [](PreparedOperationKey& k) {
         // The generic role alone would be accepted, as the previous test shows, so flipping a
         // digest bit is what makes this key fail.
         k.role = kGenericIdentityFinalizerRole;
         k.catalog_digest[0] ^= 1;
       },
       integrity("operation key belongs to a different direct-template catalog")},
      {"row kind 4", [](PreparedOperationKey& k) { k.operation = 4; },
       integrity("identity finalizer is not a prepared-operation key")},
      {"a row past the table", [](PreparedOperationKey& k) { k.template_id = 1u << 20; },
       integrity("transition operation row is absent")},
      {"the role of another row kind", [](PreparedOperationKey& k) { k.role = DirectExecutorRole::Finalization; },
       integrity("transition operation catalog or executor role is not canonical")},
      {"another row digest", [](PreparedOperationKey& k) { k.template_digest[0] ^= 1; },
       integrity("transition operation key disagrees with authenticated template semantics")},
      {"another evaluator binding", [](PreparedOperationKey& k) { k.evaluator_binding += 1; },
       integrity("transition operation key disagrees with authenticated template semantics")},
      {"another evaluator digest", [](PreparedOperationKey& k) { k.evaluator_digest[0] ^= 1; },
       integrity("transition operation key disagrees with authenticated template semantics")},
  };
  // Each case edits its own copy, so no change carries over to the next. The last three cases
  // share one message because their row is found and a field of the key then differs from that
  // row.
  for (const Case& c : cases) {
    PreparedOperationKey key = transition;
    c.edit(key);
    EXPECT_EQ(resolved(key), c.expected) << c.name;
  }
}

// An arena over the process's pack, its transaction open.
std::unique_ptr<QueryFamilyArena> open_arena() {
  // The aliasing constructor with an empty owner yields a pointer that owns nothing and deletes
  // nothing. This holds because the sources belong to the static process, which outlives the
  // arenas of the tests.
  const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), gluons().sources());
  auto arena = std::make_unique<QueryFamilyArena>(QueryFamilyExecutorPool{gluons().catalog(), {}, sources});
  check_seed_template_identity(arena->binding_transaction, model().identity(), gluons().mapping(),
                               *gluons().catalog());
  return arena;
}

// The chunk is passed as mutable because a successful extension rewrites the traces in place.
test::Outcome extend(QueryFamilyArena& arena, std::vector<ConstructedQuery>& chunk) {
  return test::outcome_of([&] { extend_pending_semantic_bindings(arena, context(), gluons().seed(), chunk); });
}

TEST(SemanticBindingExtension, BindsEachKeyOnceAndReusesItInLaterChunks) {
  std::unique_ptr<QueryFamilyArena> arena = open_arena();
  std::vector<ConstructedQuery> first{gluons().construct(9, 0), gluons().construct(9, 1)};
  // Keys shared by the two queries collapse under the binding order, so the set size is the number
  // of bindings and executors expected, not the number of operations.
  std::set<PreparedOperationKey, PreparedBindingKeyLess> distinct;
  for (const ConstructedQuery& query : first) {
    for (const PreparedOperationKey& key : keys_of(*query.trace)) distinct.insert(key);
  }
  ASSERT_EQ(extend(*arena, first), test::ok());
  ASSERT_TRUE(arena->binding_transaction.pending.has_value());
  EXPECT_EQ(arena->binding_transaction.pending->size(), distinct.size());
  EXPECT_EQ(arena->executor_pool.executors.size(), distinct.size());
  // The traces now hold each contribution in its executor's parent order, as the batch checks do.
  std::vector<ConstructedQuery> batch{gluons().construct(9, 0), gluons().construct(9, 1)};
  gluons().bind(batch);
  EXPECT_EQ(first, batch);

  // A later chunk whose keys are all bound needs nothing of the prepared catalog.
  std::vector<ConstructedQuery> later{gluons().construct(9, 2)};
  // Precondition of the next step: if the third query brought a new key, the extension would need
  // the catalog that is about to be emptied.
  for (const PreparedOperationKey& key : keys_of(*later[0].trace)) ASSERT_EQ(distinct.count(key), 1u);
  // A private copy is stripped, so the shared fixture stays intact. With no semantic bindings or
  // handles left to look up, success means that the known keys were served from what the arena
  // already holds.
  auto stripped = std::make_shared<PreparedDirectArenaCatalog>(model().prepared_catalog());
  stripped->semantic_bindings.clear();
  stripped->handles.clear();
  arena->executor_pool.catalog = stripped;
  EXPECT_EQ(extend(*arena, later), test::ok());
  EXPECT_EQ(arena->binding_transaction.pending->size(), distinct.size());
}

TEST(SemanticBindingExtension, AFailedExtensionDropsThePendingSet) {
  std::unique_ptr<QueryFamilyArena> arena = open_arena();
  std::vector<ConstructedQuery> chunk{gluons().construct(9, 0)};
  // One flipped bit makes the trace disagree with the seed passed to the extension, while the rest
  // of the query stays valid.
  chunk[0].trace->seed_digest[0] ^= 1;
  EXPECT_EQ(extend(*arena, chunk),
            test::integrity("on-the-fly compact process identity does not match the loaded prepared pack"));
  EXPECT_FALSE(arena->binding_transaction.pending.has_value());
  // The same spoiled chunk now gives another error: the missing transaction is reported before the
  // chunk's identity is looked at.
  EXPECT_EQ(extend(*arena, chunk),
            test::failure(ErrorKind::Internal, "on-the-fly streamed binding extension has no pending transaction"));
}

}  // namespace trindle::semantic_binding_extension_test
