/*
 * Tests how a prepared catalog is bound to a plan, through bind_prepared_catalog_to_plan and, on
 * its own, build_direct_executor_set. A BindingFixture starts with row groups, plan fields and a
 * catalog that agree; a case edits the plan, the groups or the flags directly, or the catalog the
 * loader hands over through edit_process, and then binds. The outcome is compared as an error kind
 * with its full message, or as the two flags of the binding. The first test also runs the bound
 * handles on an arena against direct calls of the same row functions.
 */
#include "direct_arena/catalog_binding.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "direct_arena/borrowed_catalog.hpp"
#include "direct_arena/catalog_fixture.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::CatalogArtifact;
using test::CatalogFixture;
using test::Cx;
using test::ExecutorArena;
using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;
using Role = DirectExecutorRole;

// The destination operation is cast from the role, so the helper relies on both enums numbering
// matching pairs alike. A reordering of either enum would give groups whose operation disagrees
// with their role.
DirectRowGroup bound_group(Role role, std::uint32_t executor, std::uint64_t row_start = 0) {
  return {0, role, static_cast<DirectDestinationOperation>(role), executor, row_start, 1};
}

// The fixture's JIT catalog, and a plan lowered against it: a source group (executor 3), a
// contribution (0), the identity finalization (1) and two closures (2 and the compiled 4).
struct BindingFixture {
  // Members are initialised in declaration order, and prepared is built from artifact and fixture,
  // so these two must stay above it.
  CatalogArtifact artifact;
  CatalogFixture fixture = CatalogFixture::make("jit");
  PreparedDirectArenaCatalog prepared;
  // Cases edit this list by position: index 0 is the source group, 1 the contribution and 2 the
  // finalization. Executor 1 is named by index 2 alone, so erasing that entry leaves the executor
  // unreferenced.
  std::vector<DirectRowGroup> groups = {bound_group(Role::Source, 3), bound_group(Role::Contribution, 0),
                                        bound_group(Role::Finalization, 1), bound_group(Role::Closure, 2),
                                        bound_group(Role::Closure, 4)};
  // The row groups of this plan stay empty until bind copies groups into them. A case must
  // therefore edit groups, since a change to plan.row_groups would be overwritten.
  DirectPlanExecutorView plan;
  // The process catalog the fake loader gives: the prepared one's handles, with these flags.
  std::vector<std::uint8_t> single_point = {1, 1, 1, 1, 1};
  // Runs last in the loader, after the flags are set, so an edit can override any field of the
  // process catalog or throw in the loader's place.
  std::function<void(PreparedDirectArenaCatalog&)> edit_process = [](PreparedDirectArenaCatalog&) {};

  BindingFixture()
      : prepared(build_prepared_direct_arena_catalog(fixture.pack, artifact.root(), test::kFixturePackDigest,
                                                     fixture.digest)) {
    // Must equal the number of executors in the catalog. With 5 here the valid executor numbers
    // are 0 to 4, and a group naming 5 is refused.
    plan.direct_executor_count = 5;
    plan.direct_template_catalog_digest = prepared.catalog_digest;
    // A recognisable pattern, which lets the first test see that the binding carries the plan's
    // own layout digest.
    plan.runtime_layout_digest.fill(7);
    // Must not be zero, because binding refuses a plan without source rows.
    plan.source_row_count = 2;
  }

  ProcessExecutorCatalogLoader loader() {
    // The closure captures this and reads single_point and edit_process when it is called, not
    // when it is made. Edits made before the bind thus take effect, and the loader must not
    // outlive the fixture.
    return [this](const DirectPlanExecutorView&, const PreparedDirectArenaCatalog& from) {
      PreparedDirectArenaCatalog process = test::borrowed_process_catalog(from);
      process.single_point = single_point;
      edit_process(process);
      return process;
    };
  }

  // Copies the groups into the plan at the last moment, so that every edit made to the fixture
  // before this call is seen. Passing an empty optional binds without source domains, which is
  // refused once a source executor is referenced.
  BoundDirectExecutors bind(std::optional<SourceDispatchCatalog> domains = source_domains()) {
    plan.row_groups = groups;
    return bind_prepared_catalog_to_plan(plan, prepared, loader(), std::move(domains));
  }
  // Reduces a bind to its outcome: the bound executors are dropped and a thrown error is turned
  // into its kind and message.
  Outcome bind_outcome(std::optional<SourceDispatchCatalog> domains = source_domains()) {
    return outcome_of([&] { bind(std::move(domains)); });
  }

  // Template 0: a massless vector keyed by helicity +1.
  static SourceDispatchCatalog source_domains() {
    return {{{DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}}}};
  }
};

TEST(CatalogBinding, BindsAndEveryHandleRunsItsRowGroup) {
  BindingFixture f;
  const BoundDirectExecutors bound = f.bind();
  const DirectExecutorBinding& binding = bound.binding;
  EXPECT_TRUE(binding.ready);
  EXPECT_TRUE(binding.single_point_layout);
  EXPECT_EQ(binding.catalog_digest, f.prepared.catalog_digest);
  EXPECT_EQ(binding.runtime_layout_digest, f.plan.runtime_layout_digest);
  ASSERT_EQ(binding.handles.size(), 5u);
  // The source handle runs the shared source row function, and its context is the source binding
  // kept in bound. That binding must stay alive for as long as the handle is called.
  EXPECT_EQ(binding.handles[3].entry, &execute_source_rows);
  EXPECT_EQ(binding.handles[3].context, bound.source_binding.get());
  EXPECT_EQ(binding.contribution_metadata[0].destination_components, 4u);
  EXPECT_EQ(binding.contribution_metadata[0].kind, 0u);
  // Executor 1 is a finalization, so its metadata slot exists but keeps the none kind. Metadata is
  // indexed by executor, not packed over contributions only.
  EXPECT_EQ(binding.contribution_metadata[1].kind, DirectContributionMetadata::kNone);
  EXPECT_EQ(binding.fused_descriptors[0].kind, FusedContributionDescriptor::kColorOrdered);
  // Comparing addresses shows that the lookup returns a reference into the binding and not a copy
  // of the handle.
  EXPECT_EQ(&direct_executor_with_role(binding, 2, Role::Closure), &binding.handles[2]);

  // Each handle against the direct call of what it runs, on the same arena.
  ExecutorArena initial(8, 16, 2, 2, 2, 4);
  // Filled once and then copied for each call, so that both sides of a comparison start from the
  // same values.
  initial.randomize(91);
  for (std::uint32_t j = 0; j < 8; ++j) initial.set_momentum(0, j, {3.0, 1.0, -0.5, 0.25 * j});
  // Runs one row over five points twice, through the bound handle and by the direct call, on
  // separate copies of the arena. A failed ASSERT inside the lambda leaves only the lambda, so the
  // remaining executors are still tried.
  const auto run = [&](std::uint32_t executor, DirectExecutorFn direct, void* context, const void* rows) {
    ExecutorArena through = initial, called = initial;
    const DirectKernelHandle& handle = binding.handles[executor];
    ASSERT_EQ(handle.entry(handle.context, rows, 1, 5, through.workspace(), through.momentum_view(),
                           through.parameters(), through.factors()),
              0);
    ASSERT_EQ(direct(context, rows, 1, 5, called.workspace(), called.momentum_view(), called.parameters(),
                     called.factors()),
              0);
    EXPECT_EQ(through.current_re, called.current_re) << executor;
    EXPECT_EQ(through.current_im, called.current_im) << executor;
    EXPECT_EQ(through.amplitude_re, called.amplitude_re) << executor;
    // Two calls that both did nothing would also compare equal. This line demands a change in the
    // currents or the amplitudes, whichever the role writes.
    EXPECT_FALSE(through.current_re == initial.current_re && through.amplitude_re == initial.amplitude_re) << executor;
  };
  const DirectSourceRow source{0, 12, 0, 0, 1, 1, 0};
  const DirectContributionRow contribution{0, 4, 0, 1, 8, 2, 0, 0};
  // Read in the order of row_t in the fixture's C source, this scales the four current rows 4 to 7
  // by factor 3.
  const DirectFinalizationRow finalization{4, 4, 0, 0, 3, 0, 0};
  // The parents start at current rows 0 and 4, the amplitude is 1 and the factor is 2. Component 1
  // of the second parent is therefore current row 4 + 1 = 5, as in the expected value below.
  const DirectClosureRow closure{0, 4, 0, 0, 1, 2, 0, 4, 0, 0, 0};
  // The context parameter is a plain void pointer, so the const of the source binding has to be
  // cast away for the direct call.
  run(3, execute_source_rows, const_cast<OnTheFlySourceDomainBinding*>(bound.source_binding.get()), &source);
  // The context of a contribution is the scale held by the prepared catalog, so the direct call is
  // given that same object.
  run(0, execute_color_ordered_three_vector_rows, &f.prepared.intrinsics[0]->scale, &contribution);
  run(1, execute_identity_finalize_in_place_rows, nullptr, &finalization);
  run(2, execute_closure_reduce_rows, nullptr, &closure);

  // The compiled closure: amplitude 1 += f x parent 0 component 0 x parent 1 component 1.
  ExecutorArena compiled = initial;
  const DirectKernelHandle& handle = binding.handles[4];
  ASSERT_EQ(handle.entry(handle.context, &closure, 1, 5, compiled.workspace(), compiled.momentum_view(),
                         compiled.parameters(), compiled.factors()),
            0);
  // The call covers five points, so points 0 to 4 gain the product and points 5 to 7 must keep
  // their initial amplitude. That catches a kernel running past its point count.
  for (std::uint32_t j = 0; j < 8; ++j) {
    const Cx expected = j < 5 ? initial.amplitude(1, j) + initial.factor(2) * initial.current(0, j) * initial.current(5, j)
                              : initial.amplitude(1, j);
    EXPECT_TRUE(test::near_complex(compiled.amplitude(1, j), expected)) << j;
  }
}

// Walks through the refusals of a bind, one edit at a time. Some edits break two rules at once,
// and the expected message then fixes which check comes first.
TEST(CatalogBinding, ChecksInOrder) {
  const auto integrity = [](const std::string& message) { return failure(ErrorKind::Integrity, message); };
  // The edit is applied to a fresh fixture before the bind, while domains goes to the bind as an
  // argument; an empty optional means no source domains at all.
  struct BindCase {
    const char* what;
    std::function<void(BindingFixture&)> edit;
    std::optional<SourceDispatchCatalog> domains;
    Outcome outcome;
  };
  const std::optional<SourceDispatchCatalog> domains = BindingFixture::source_domains();
  const std::optional<SourceDispatchCatalog> no_domains;
  SourceDispatchCatalog invalid_domains = BindingFixture::source_domains();
  // Helicity 2 lies outside the accepted -1, 0 and +1. The error appears only when the bind
  // reaches the source domains.
  invalid_domains[0][0].descriptor.helicity = 2;
  const std::vector<BindCase> cases = {
      {"valid", [](BindingFixture&) {}, domains, ok()},
      {"the loader fails",
       [](BindingFixture& f) {
         // An error thrown by the loader must come out of the bind with its kind and message
         // unchanged.
         f.edit_process = [](PreparedDirectArenaCatalog&) {
           throw TrindleError::integrity("process Direct-Arena pack does not belong to the recurrence plan");
         };
       },
       domains, integrity("process Direct-Arena pack does not belong to the recurrence plan")},
      {"a plan without source rows", [](BindingFixture& f) { f.plan.source_row_count = 0; }, domains,
       integrity("process recurrence plan has no source rows")},
      {"another catalog", [](BindingFixture& f) { f.plan.direct_template_catalog_digest[0] ^= 1; }, domains,
       integrity("prepared Direct-Arena catalog digest does not match the recurrence plan")},
      {"one executor fewer", [](BindingFixture& f) { f.edit_process = [](auto& c) { c.executor_count = 4; }; }, domains,
       integrity("prepared Direct-Arena catalog has 4 executors, expected 5")},
      {"a group naming executor 5", [](BindingFixture& f) { f.groups.push_back(bound_group(Role::Closure, 5)); }, domains,
       integrity("recurrence row group references absent prepared executor 5")},
      {"a referenced executor without role",
       [](BindingFixture& f) {
         // Sets up both forms of a missing role: executor 3 holds the absent marker, and executor
         // 4 lies past the end of a role list cut to four entries. The executor count stays 5, so
         // the count check does not answer first.
         f.edit_process = [](auto& c) {
           c.roles[3] = kAbsentExecutorRole;
           c.roles.pop_back();
         };
         f.groups.push_back(bound_group(Role::Closure, 4));
       },
       domains, integrity("prepared executor role is absent")},
      {"a source without source domains", [](BindingFixture&) {}, no_domains,
       integrity("on-the-fly source-domain binding is absent")},
      {"a finalization without kernel", [](BindingFixture& f) { f.edit_process = [](auto& c) { c.handles[1] = {}; }; },
       domains, integrity("referenced prepared non-source executor 1 has no loaded handle")},
      {"an unreferenced executor without kernel",
       [](BindingFixture& f) {
         f.edit_process = [](auto& c) { c.handles[1] = {}; };
         // Removes the one group that names executor 1. A missing handle matters only for a
         // referenced executor, so the bind now succeeds.
         f.groups.erase(f.groups.begin() + 2);
       },
       domains, ok()},
      {"a fused capability on a finalization",
       [](BindingFixture& f) {
         // Executor 1 is a finalization and has no contribution of its own to fuse, so a
         // descriptor copied to it is refused.
         f.edit_process = [](auto& c) { c.fused_descriptors[1] = c.fused_descriptors[0]; };
       },
       domains, integrity("direct fused fanout capability 1 is not a loaded contribution executor")},
      {"a fused capability without metadata",
       [](BindingFixture& f) { f.edit_process = [](auto& c) { c.contribution_shapes[0].reset(); }; }, domains,
       integrity("direct fused fanout capability 0 has no contribution metadata")},
      {"a fused capability of another width",
       [](BindingFixture& f) { f.edit_process = [](auto& c) { c.contribution_shapes[0]->destination_components = 6; }; },
       domains, integrity("direct fused fanout capability 0 is incompatible with its contribution metadata")},
      {"a fused capability applying the factor itself",
       [](BindingFixture& f) { f.edit_process = [](auto& c) { c.contribution_shapes[0]->applies_exact_factor = true; }; },
       domains, integrity("direct fused fanout capability 0 is incompatible with its contribution metadata")},
      {"a contribution without metadata",
       [](BindingFixture& f) {
         // The fused descriptor has to go together with the shape. With the descriptor left in
         // place the fused check answers first, as in the case that clears the shape alone.
         f.edit_process = [](auto& c) {
           c.contribution_shapes[0].reset();
           c.fused_descriptors[0] = {};
         };
       },
       domains, integrity("direct contribution executor 0 has no authenticated execution metadata")},
      {"a group of another role", [](BindingFixture& f) { f.groups[2] = bound_group(Role::Finalization, 2); }, domains,
       integrity("direct recurrence executor 2 has role Closure, expected Finalization")},
      {"a topology-replay source group without executor",
       [](BindingFixture& f) { f.groups[0] = bound_group(Role::Source, kDirectRowAbsent); }, domains,
       failure(ErrorKind::Evaluation, "direct recurrence executor 4294967295 is not loaded")},
      {"an all-flow-union source group without executor",
       [](BindingFixture& f) {
         // The same group is refused just above under the plan's default strategy, where the
         // marker prints as 4294967295, the largest 32-bit value. Under AllFlowUnion a source
         // group may go without an executor.
         f.groups[0] = bound_group(Role::Source, kDirectRowAbsent);
         f.plan.strategy = RecurrenceStrategy::AllFlowUnion;
       },
       domains, ok()},
      {"a contribution group without executor", [](BindingFixture& f) { f.groups[1] = bound_group(Role::Contribution, kDirectRowAbsent); },
       domains, ok()},
      {"invalid source domains", [](BindingFixture&) {}, invalid_domains,
       failure(ErrorKind::InvalidArgument, "direct recurrence vector source helicity must be -1, 0, or +1")},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case keeps one edit from reaching the next.
    BindingFixture f;
    c.edit(f);
    EXPECT_EQ(f.bind_outcome(c.domains), c.outcome);
  }
}

// Shows that the two flags are independent: a layout can fail while the binding is ready, and an
// unloaded executor clears readiness while the layout still holds.
TEST(CatalogBinding, SinglePointLayoutAndReadiness) {
  struct FlagCase {
    const char* what;
    std::function<void(BindingFixture&)> edit;
    bool with_domains;
    bool single_point;
    bool ready;
  };
  const std::vector<FlagCase> cases = {
      {"every executor single-point, with domains", [](BindingFixture&) {}, true, true, true},
      // With domains a source qualifies outright and the others need flag byte 1 exactly.
      {"a flag byte 3 with domains", [](BindingFixture& f) { f.single_point[2] = 3; }, true, false, true},
      {"the source without its flag", [](BindingFixture& f) { f.single_point[3] = 0; }, true, true, true},
      // Without domains no source may be referenced: an all-flow-union plan without source
      // executors, whose layout then needs domains.
      {"all-flow-union without domains",
       [](BindingFixture& f) {
         f.groups[0] = bound_group(Role::Source, kDirectRowAbsent);
         f.plan.strategy = RecurrenceStrategy::AllFlowUnion;
       },
       false, false, true},
      {"contracted colour without domains, flag bit 0",
       [](BindingFixture& f) {
         // Without domains a referenced source executor would be refused, so the source group is
         // dropped before the bind.
         f.groups.erase(f.groups.begin());
         f.plan.strategy = RecurrenceStrategy::ContractedColorUnion;
         // Without domains the test on the flag byte is bit 0, and 3 & 1 is 1, so the byte passes.
         // With domains the same byte 3 fails, because it is not exactly 1.
         f.single_point[2] = 3;
       },
       false, true, true},
      {"an unloaded executor",
       [](BindingFixture& f) { f.edit_process = [](auto& c) { c.loaded[2] = 0; }; }, true, true, false},
      {"no executor referenced",
       [](BindingFixture& f) {
         // With no executor referenced there is nothing to run. Both flags must then be false, not
         // true for want of a counterexample, even though the flag bytes are all 1.
         f.groups = {bound_group(Role::Source, kDirectRowAbsent), bound_group(Role::Contribution, kDirectRowAbsent)};
         f.plan.strategy = RecurrenceStrategy::AllFlowUnion;
       },
       true, false, false},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.what);
    BindingFixture f;
    c.edit(f);
    const BoundDirectExecutors bound =
        f.bind(c.with_domains ? BindingFixture::source_domains() : std::optional<SourceDispatchCatalog>());
    EXPECT_EQ(bound.binding.single_point_layout, c.single_point);
    EXPECT_EQ(bound.binding.ready, c.ready);
  }
}

TEST(CatalogBinding, TheExecutorSetOnItsOwn) {
  BindingFixture f;
  // These calls go around bind, so the groups have to be copied into the plan by hand.
  f.plan.row_groups = f.groups;
  // Handles without an entry are enough, as each call below is refused on a list size or on the
  // digest.
  const std::vector<DirectKernelHandle> handles(5);
  EXPECT_EQ(outcome_of([&] { build_direct_executor_set(f.plan, f.prepared.catalog_digest, {}, {}, {}); }),
            failure(ErrorKind::InvalidArgument, "direct recurrence executor catalog must not be empty"));
  EXPECT_EQ(outcome_of([&] { build_direct_executor_set(f.plan, f.prepared.catalog_digest, handles, {{}}, {}); }),
            failure(ErrorKind::Integrity, "direct contribution metadata does not cover the executor catalog"));
  EXPECT_EQ(outcome_of([&] {
              build_direct_executor_set(f.plan, f.prepared.catalog_digest, handles, std::vector<DirectContributionMetadata>(5),
                                        {});
            }),
            failure(ErrorKind::Integrity, "direct contribution fanout capabilities do not cover the executor catalog"));
  // One bit flipped in the last byte shows that the comparison reaches the end of the digest. The
  // lists all have five entries, so the size checks pass first.
  Sha256Digest other = f.prepared.catalog_digest;
  other[31] ^= 1;
  EXPECT_EQ(outcome_of([&] {
              build_direct_executor_set(f.plan, other, handles, std::vector<DirectContributionMetadata>(5),
                                        std::vector<FusedContributionDescriptor>(5));
            }),
            failure(ErrorKind::Integrity, "loaded direct-template catalog digest " + digest_to_text(other) +
                                              " does not match plan " + f.fixture.digest));
  EXPECT_EQ(outcome_of([&] {
              // The three lists agree with one another at four entries, which leaves the plan's
              // count of five as the only mismatch.
              build_direct_executor_set(f.plan, f.prepared.catalog_digest, std::vector<DirectKernelHandle>(4),
                                        std::vector<DirectContributionMetadata>(4),
                                        std::vector<FusedContributionDescriptor>(4));
            }),
            failure(ErrorKind::Integrity, "direct recurrence executor catalog has 4 entries, expected 5"));
}

}  // namespace
}  // namespace trindle
