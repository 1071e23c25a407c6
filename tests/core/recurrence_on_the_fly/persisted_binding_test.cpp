/*
 * Checks how persisted row groups are tied to executors and turned into a runnable backend.
 * Control follows two steps: a binding context over a hand-made catalog resolves one executor per
 * group, then the groups, their resolved executors, a layout and a shape are bound into a family
 * backend. The two lists are matched by position, and the groups hold bare pointers into rows
 * owned elsewhere, so those rows must outlive the bound backend. Stub kernels are recognised by
 * address alone. The last test swaps the hand-made catalog for a gluon plan's and compares the
 * stages with the plan's own backend.
 */
#include "recurrence/on_the_fly/persisted_binding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/direct_plan/direct_backend.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"

namespace trindle::persisted_binding_test {
namespace {

using test::integrity;
using test::ok;
using test::outcome_of;

constexpr auto kSource = DirectExecutorRole::Source;
constexpr auto kContribution = DirectExecutorRole::Contribution;
constexpr auto kFinalization = DirectExecutorRole::Finalization;
constexpr auto kClosure = DirectExecutorRole::Closure;
// The role table stores raw 16-bit numbers, so a missing role is a reserved number and not an
// empty optional.
constexpr std::uint16_t kNoRole = kAbsentExecutorRole;

// Touches none of its arguments, because the tests compare only its address with the entry that a
// resolved executor or a bound group carries.
extern "C" std::int32_t binding_test_executor(void*, const void*, std::uint64_t, std::uint64_t, DirectWorkspaceView,
                                              DirectMomentumView, DirectSplitPlanes, DirectSplitPlanes) {
  return 0;
}

// Does nothing, like the stub above; it stands for the second entry point, the one that a fused
// descriptor names in addition to the executor's plain entry.
void binding_test_fanout_kernel(const DirectIntrinsicScale&, const DirectWorkspaceView&, const DirectMomentumView&,
                                const DirectSplitPlanes&, const DirectSplitPlanes&, const FusedFanoutView&) {}

// The fused descriptor keeps a pointer to this scale, so it has static storage and outlives each
// catalog built below.
const DirectIntrinsicScale binding_test_scale{};
// Only the address matters: it marks handles that came from the catalog, as opposed to the source
// executor, whose context is the source-domain binding.
int binding_test_context = 0;

// Executors by ID:
//   0 source (no kernel of its own)          5 no authenticated role
//   1 contribution, single-point             6 contribution without execution metadata
//   2 finalization                           7 authenticated contribution, loaded as a closure
//   3 closure                                8 contribution with a colour-ordered fused fanout
//   4 contribution, not loaded                 kernel (widths 4, 4 -> 4, parameter 0)
PreparedDirectArenaCatalog binding_test_catalog() {
  // The catalog is a set of parallel tables indexed by executor ID. All have nine entries, for IDs
  // 0 to 8, which makes 9 the first ID out of range.
  PreparedDirectArenaCatalog catalog;
  const auto loaded = [](DirectExecutorRole role) {
    return DirectKernelHandle{role, &binding_test_context, binding_test_executor};
  };
  // Raw role numbers, here 0 source, 1 contribution, 2 finalization and 3 closure. This is the
  // authenticated role; the role inside a handle is stored separately and can disagree with it, as
  // it does for executor 7.
  catalog.roles = {0, 1, 2, 3, 1, kNoRole, 1, 1, 1};
  // Empty handles at 0, 4 and 5 mean no loaded kernel. That stops executor 4 from resolving but
  // not executor 0, since source rows get their entry from elsewhere.
  catalog.handles = {{}, loaded(kContribution), loaded(kFinalization), loaded(kClosure), {}, {},
                     loaded(kContribution), loaded(kClosure), loaded(kContribution)};
  catalog.single_point = {0, 1, 0, 1, 1, 0, 1, 1, 1};
  // Resizing leaves each shape absent until it is set. Executor 6 is deliberately left out of the
  // loop below, so it has a contribution role and a loaded handle but no metadata.
  catalog.contribution_shapes.resize(9);
  for (const std::size_t id : {1, 4, 7, 8}) catalog.contribution_shapes[id] = ContributionShape{4, false};
  catalog.fused_descriptors.resize(9);
  // The reference points into the vector, so the vector must have its final size before this line.
  FusedContributionDescriptor& fused = catalog.fused_descriptors[8];
  fused.intrinsic = &binding_test_scale;
  fused.left_width = 4;
  fused.right_width = 4;
  fused.fused = binding_test_fanout_kernel;
  fused.result_width = 4;
  // The slot is one more than the parameter index: 1 names parameter 0, so a family with one
  // parameter is enough and one with none is not.
  fused.parameter_slot = 1;
  fused.kind = FusedContributionDescriptor::kColorOrdered;
  return catalog;
}

// Builds a row whose certified-reuse flag is set. Groups without an executor may hold only such
// rows.
DirectContributionRow reuse_row(std::uint32_t destination) {
  DirectContributionRow row;
  row.destination = destination;
  row.flags = kDirectContributionCertifiedReuse;
  return row;
}

// Wraps rows without copying them. The pointer is untyped, so the storage tag is what tells the
// binder which row type it points to, and the two must agree. Role and storage are passed
// separately so that a test can make them contradict each other.
PersistedRowGroup row_group(DirectExecutorRole role, PersistedRowStorage storage, const void* rows,
                            std::uint64_t row_count, std::uint32_t executor, std::uint32_t stage = 1) {
  return {{static_cast<std::uint16_t>(role), storage, rows, row_count, executor}, stage};
}

// Offers two contexts over one catalog that differ only in whether a source-domain binding is
// present. The catalog and the sources are declared first because members are initialised in
// declaration order and both contexts are built from them.
class PersistedFamilyBinding : public ::testing::Test {
 protected:
  PreparedDirectArenaCatalog catalog = binding_test_catalog();
  // Holds no domains; resolving a source executor needs the binding's address, not its contents.
  OnTheFlySourceDomainBinding sources{std::vector<std::vector<DirectSourceStateRecord>>{}};
  PersistedBindingContext bound{catalog, &sources};
  PersistedBindingContext unbound{catalog, nullptr};
};

TEST_F(PersistedFamilyBinding, ResolvesAnExecutorOnlyWithItsAuthenticatedRoleAndKernel) {
  struct Case {
    std::uint32_t executor;
    DirectExecutorRole expected;
    bool with_binding;
    test::Outcome outcome;
  };
  // Each case passes the checks that come before the one it targets. Executor 5 has an entry but
  // no role, while 9 lies past the tables, and both give the same message. Executor 7 has
  // authenticated role 1, which matches the request, so it gets as far as the handle, where the
  // loaded role is Closure. The last case shows that a contribution resolves without a source
  // binding.
  const std::vector<Case> cases = {
      {5, kContribution, true, integrity("persisted direct executor 5 has no authenticated role")},
      {9, kContribution, true, integrity("persisted direct executor 9 has no authenticated role")},
      {3, kContribution, true, integrity("persisted direct executor 3 has role Closure, expected Contribution")},
      {0, kSource, false, integrity("on-the-fly source-domain binding is absent")},
      {4, kContribution, true, integrity("persisted direct executor 4 is not loaded")},
      // The catalog's own checks, passed on unchanged.
      {7, kContribution, true, integrity("prepared executor 7 has role Contribution, expected Closure")},
      {6, kContribution, true, integrity("prepared contribution executor 6 has no authenticated execution metadata")},
      {1, kContribution, false, ok()},
  };
  for (const Case& c : cases) {
    const PersistedBindingContext& context = c.with_binding ? bound : unbound;
    EXPECT_EQ(outcome_of([&] { resolve_persisted_direct_executor(context, c.executor, c.expected); }), c.outcome)
        << "executor " << c.executor;
  }
}

TEST_F(PersistedFamilyBinding, ResolvedExecutorsCarryKernelFlagAndCapability) {
  // The catalog holds an empty handle for executor 0. The context and entry come from the source
  // binding and the built-in source executor instead.
  const ResolvedPersistedExecutor source = resolve_persisted_direct_executor(bound, 0, kSource);
  EXPECT_EQ(source.loaded.role, kSource);
  EXPECT_EQ(source.loaded.context, &sources);
  EXPECT_EQ(source.loaded.entry, &execute_source_rows);
  // The source executor reports the flag although its single-point entry in the catalog is 0.
  EXPECT_EQ(source.flags, 1);
  EXPECT_FALSE(source.capability);

  const ResolvedPersistedExecutor contribution = resolve_persisted_direct_executor(unbound, 1, kContribution);
  EXPECT_EQ(contribution.loaded.context, &binding_test_context);
  EXPECT_EQ(contribution.loaded.entry, &binding_test_executor);
  EXPECT_EQ(contribution.executor, 1u);
  EXPECT_EQ(contribution.flags, 1);  // runs on the single-point layout
  EXPECT_FALSE(contribution.capability);
  // Executor 2 has 0 in the single-point table, so the flag is clear.
  EXPECT_EQ(resolve_persisted_direct_executor(unbound, 2, kFinalization).flags, 0);

  const ResolvedPersistedExecutor fused = resolve_persisted_direct_executor(unbound, 8, kContribution);
  // Must stop the test on failure, because the next lines dereference the capability.
  ASSERT_TRUE(fused.capability);
  EXPECT_EQ(fused.capability->kernel, &binding_test_fanout_kernel);
  EXPECT_TRUE(fused.capability->reads_momenta);
}

TEST_F(PersistedFamilyBinding, ResolvesEachGroupOrRefusesIt) {
  const std::vector<DirectContributionRow> reused = {reuse_row(4), reuse_row(8)};
  std::vector<DirectContributionRow> one_computed = reused;
  // One uncertified row among certified ones is enough to refuse the whole group, so the rows
  // themselves are inspected and not just the group header.
  one_computed[1].flags = 0;
  const std::vector<DirectFinalizationRow> finalizations(1);
  const std::vector<DirectClosureRow> closures(1);
  struct Case {
    std::string name;
    PersistedRowGroup group;
    test::Outcome outcome;
    std::optional<std::uint32_t> executor;  // the resolved one; none: no executor
  };
  // The no-executor value is 2^32 - 1. For a contribution group it asks for certified reuse, which
  // then requires contribution storage and certified rows; zero rows with a null pointer pass. For
  // a finalization group it has no special meaning and is looked up as an ordinary ID, which is
  // why 4294967295 appears in that message.
  const std::vector<Case> cases = {
      {"certified reuse",
       row_group(kContribution, PersistedRowStorage::contribution, reused.data(), 2, kPersistedNoExecutor), ok(),
       std::nullopt},
      {"empty certified reuse",
       row_group(kContribution, PersistedRowStorage::contribution, nullptr, 0, kPersistedNoExecutor), ok(),
       std::nullopt},
      {"reuse with a computed row",
       row_group(kContribution, PersistedRowStorage::contribution, one_computed.data(), 2, kPersistedNoExecutor),
       integrity("on-the-fly recurrence: missing-executor persisted group is not certified reuse"), std::nullopt},
      {"reuse of finalization rows",
       row_group(kContribution, PersistedRowStorage::finalization, finalizations.data(), 1, kPersistedNoExecutor),
       integrity("on-the-fly recurrence: certified-reuse persisted group has non-contribution storage"),
       std::nullopt},
      {"reuse of closure rows",
       row_group(kContribution, PersistedRowStorage::closure, closures.data(), 1, kPersistedNoExecutor),
       integrity("on-the-fly recurrence: certified-reuse persisted group has non-contribution storage"),
       std::nullopt},
      {"finalization without executor",
       row_group(kFinalization, PersistedRowStorage::finalization, finalizations.data(), 1, kPersistedNoExecutor),
       integrity("persisted direct executor 4294967295 has no authenticated role"), std::nullopt},
      {"contribution naming a closure executor",
       row_group(kContribution, PersistedRowStorage::contribution, reused.data(), 2, 3),
       integrity("persisted direct executor 3 has role Closure, expected Contribution"), std::nullopt},
      {"contribution", row_group(kContribution, PersistedRowStorage::contribution, reused.data(), 2, 1), ok(), 1},
      {"finalization", row_group(kFinalization, PersistedRowStorage::finalization, finalizations.data(), 1, 2), ok(),
       2},
      {"closure", row_group(kClosure, PersistedRowStorage::closure, closures.data(), 1, 3), ok(), 3},
  };
  for (const Case& c : cases) {
    std::optional<ResolvedPersistedExecutor> resolved;
    EXPECT_EQ(outcome_of([&] { resolved = resolve_persisted_group_executor(bound, c.group); }), c.outcome) << c.name;
    if (c.outcome != ok()) continue;
    // Success alone does not mean there is an executor: certified reuse succeeds with an empty
    // result, so presence is checked before the value is read.
    ASSERT_EQ(resolved.has_value(), c.executor.has_value()) << c.name;
    if (resolved) {
      EXPECT_EQ(resolved->executor, *c.executor) << c.name;
      // The group stores its role as a raw number, so the loaded role is converted before the
      // comparison.
      EXPECT_EQ(static_cast<std::uint16_t>(*resolved->loaded.role), c.group.group.role) << c.name;
    }
  }
}

// A family of one certified-reuse group, one contribution group, one finalization group and one
// closure group at stages 1, 1, 2 and 3, bound to executors resolved from the catalog.
struct BindingFamily {
  // These vectors own the rows that the groups point into. Copying the struct would leave the
  // copy's groups pointing at the original's rows, and resizing a vector could leave them
  // dangling.
  std::vector<DirectContributionRow> reused = {reuse_row(4), reuse_row(8), reuse_row(12)};
  // Combines parents at components 0 and 4 into the destination at component 8, all within the 16
  // components of the shape used below.
  std::vector<DirectContributionRow> computed = {DirectContributionRow{0, 4, 0, 1, 8, 0, 0, 1}};
  std::vector<DirectFinalizationRow> finalizations = std::vector<DirectFinalizationRow>(1);
  std::vector<DirectClosureRow> closures = std::vector<DirectClosureRow>(2);
  std::vector<PersistedRowGroup> groups;
  // Entry i belongs to group i. The reuse group keeps an empty entry so that the positions stay
  // aligned.
  std::vector<std::optional<ResolvedPersistedExecutor>> resolved;

  explicit BindingFamily(const PersistedBindingContext& context) {
    groups = {row_group(kContribution, PersistedRowStorage::contribution, reused.data(), 3, kPersistedNoExecutor),
              row_group(kContribution, PersistedRowStorage::contribution, computed.data(), 1, 1),
              row_group(kFinalization, PersistedRowStorage::finalization, finalizations.data(), 1, 2, 2),
              row_group(kClosure, PersistedRowStorage::closure, closures.data(), 2, 3, 3)};
    for (const PersistedRowGroup& group : groups) resolved.push_back(resolve_persisted_group_executor(context, group));
  }
};

// Sets just the two counts that the tests vary; the other layout fields keep their defaults.
PersistedHelicityLayout binding_layout(std::uint64_t momentum_forms, std::uint64_t exact_factors) {
  PersistedHelicityLayout layout;
  layout.momentum_form_count = momentum_forms;
  layout.exact_factor_count = exact_factors;
  return layout;
}

// No currents, 16 arena components and one parameter.
const PersistedFamilyShape binding_shape{{}, 16, 1};

TEST_F(PersistedFamilyBinding, BindsEachGroupByItsStorage) {
  const BindingFamily family(bound);
  const PersistedFamilyBackend backend =
      bind_persisted_family_backend(binding_shape, binding_layout(2, 1), family.groups, family.resolved);
  ASSERT_EQ(backend.groups.size(), 4u);

  const DirectExecutorCapabilityRecord& reuse = backend.groups[0];
  // The record's role comes from the group, so it is set even though no executor stands behind it.
  // The raw role and the handle kind describe the executor and stay absent.
  EXPECT_EQ(reuse.role, kContribution);
  EXPECT_EQ(reuse.handle_kind, SingletonHandleKind::Absent);
  EXPECT_FALSE(reuse.raw_role);
  EXPECT_EQ(reuse.entry, nullptr);
  // Equal addresses show that the record views the caller's rows and does not copy them.
  EXPECT_EQ(reuse.contribution_rows.data(), family.reused.data());
  EXPECT_EQ(reuse.contribution_rows.size(), 3u);
  EXPECT_EQ(reuse.executor, kPersistedNoExecutor);

  const DirectExecutorCapabilityRecord& contribution = backend.groups[1];
  EXPECT_EQ(contribution.handle_kind, SingletonHandleKind::Contribution);
  EXPECT_EQ(contribution.raw_role, kContribution);
  EXPECT_EQ(contribution.entry, &binding_test_executor);
  EXPECT_EQ(contribution.context, &binding_test_context);
  EXPECT_EQ(contribution.executor, 1u);
  EXPECT_EQ(contribution.stage, 1);

  const DirectExecutorCapabilityRecord& finalization = backend.groups[2];
  EXPECT_EQ(finalization.role, kFinalization);
  EXPECT_EQ(finalization.handle_kind, SingletonHandleKind::Other);
  // Each record fills only the row view that matches its storage, so a finalization group leaves
  // both of these empty.
  EXPECT_TRUE(finalization.contribution_rows.empty());
  EXPECT_TRUE(finalization.closure_rows.empty());
  EXPECT_EQ(finalization.stage, 2);

  const DirectExecutorCapabilityRecord& closure = backend.groups[3];
  EXPECT_EQ(closure.role, kClosure);
  EXPECT_EQ(closure.handle_kind, SingletonHandleKind::Other);
  EXPECT_EQ(closure.raw_role, kClosure);
  EXPECT_EQ(closure.closure_rows.data(), family.closures.data());
  EXPECT_EQ(closure.closure_rows.size(), 2u);
  EXPECT_EQ(closure.executor, 3u);
  EXPECT_EQ(closure.stage, 3);

  // Nothing here forms an interaction stage or a fanout run: every group runs itself.
  EXPECT_EQ(backend.interaction.dispatch, std::vector<DirectRowGroupDispatch>(4));
  EXPECT_TRUE(backend.interaction.stages.empty());
  // The fanout list keeps one slot per group even when there is nothing to run, so it can be
  // indexed by group number.
  EXPECT_EQ(backend.singleton_fanout.groups.size(), 4u);
  EXPECT_TRUE(backend.singleton_fanout.steps.empty());
}

TEST_F(PersistedFamilyBinding, RefusesAnInconsistentFamilyInOrder) {
  // The first count that no longer fits in 32 bits; one less is the largest accepted.
  constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;
  // Gives the oversized groups below a valid address. They claim far more rows than exist, so the
  // count must be refused before any row beyond the first is read.
  const DirectContributionRow half_of_everything = reuse_row(0);
  // What each case does to the family before it is bound.
  enum Edit : unsigned { kNone = 0, kShort = 1, kNoClosureExecutor = 2, kOverflow = 4 };
  struct Case {
    std::string name;
    unsigned edits;
    std::uint64_t momentum_forms;
    std::uint64_t exact_factors;
    test::Outcome outcome;
  };
  // Several cases break two rules at once to pin down which is reported. The closure case also has
  // 2^32 momentum forms, yet the missing executor is named; the momentum case also has 2^32 exact
  // factors, yet momentum is named.
  const std::vector<Case> cases = {
      {"a resolved list one short", kShort, 2, 1,
       integrity("on-the-fly recurrence: persisted family resolved group count is inconsistent")},
      {"a closure without executor, before the layout", kNoClosureExecutor, kU32Limit, 1,
       integrity("on-the-fly recurrence: persisted closure group has no resolved executor")},
      {"2^64 contribution rows", kOverflow, 2, 1,
       integrity("on-the-fly recurrence: persisted family contribution count exceeds usize")},
      {"2^32 momentum forms", kNone, kU32Limit, kU32Limit,
       integrity("on-the-fly recurrence: persisted momentum-form count exceeds u32")},
      {"2^32 exact factors", kNone, kU32Limit - 1, kU32Limit,
       integrity("on-the-fly recurrence: persisted exact-factor count exceeds u32")},
      {"2^32 - 1 of both", kNone, kU32Limit - 1, kU32Limit - 1, ok()},
  };
  for (const Case& c : cases) {
    // The edits change the family, so each case starts from a new one.
    BindingFamily family(bound);
    // Index 3 is the closure group. Resetting it comes before the shortening below, which would
    // remove that entry.
    if ((c.edits & kNoClosureExecutor) != 0) family.resolved[3].reset();
    if ((c.edits & kShort) != 0) family.resolved.pop_back();
    if ((c.edits & kOverflow) != 0) {
      // The family already has 3 + 1 = 4 contribution rows. Adding 2^63 still fits in 64 bits;
      // adding it again gives 2^64 + 4, which would wrap to 4 if the sum were not checked.
      for (int k = 0; k < 2; ++k) {
        family.groups.push_back(row_group(kContribution, PersistedRowStorage::contribution, &half_of_everything,
                                          std::uint64_t{1} << 63, kPersistedNoExecutor));
        // The empty entry is added by hand, since resolving the group would inspect its claimed
        // rows.
        family.resolved.emplace_back();
      }
    }
    EXPECT_EQ(outcome_of([&] {
                bind_persisted_family_backend(binding_shape, binding_layout(c.momentum_forms, c.exact_factors),
                                              family.groups, family.resolved);
              }),
              c.outcome)
        << c.name;
  }
}

// Two rows of one class (parents 0 and 12, momentum forms 0 and 1, exact factor 1) into
// destinations 4 and 8, run by the fused executor 8 (scale parameter 0), compiled for current
// components C, momentum forms M, parameters P and exact factors F.
TEST_F(PersistedFamilyBinding, CompilesFanoutForTheFamilysShape) {
  const std::vector<DirectContributionRow> rows = {DirectContributionRow{0, 12, 0, 1, 4, 1, 0, 1},
                                                   DirectContributionRow{0, 12, 0, 1, 8, 1, 0, 0}};
  const std::vector<DirectFinalizationRow> finalizations(1);
  // The finalization group comes first so that the fused group sits at index 1, which shows that
  // fanout slots follow family positions.
  const std::vector<PersistedRowGroup> groups = {
      row_group(kFinalization, PersistedRowStorage::finalization, finalizations.data(), 1, 2),
      row_group(kContribution, PersistedRowStorage::contribution, rows.data(), 2, 8)};
  std::vector<std::optional<ResolvedPersistedExecutor>> resolved;
  for (const PersistedRowGroup& group : groups) resolved.push_back(resolve_persisted_group_executor(bound, group));

  struct Case {
    std::uint32_t components, momentum_forms, parameters, exact_factors;
    test::Outcome outcome;
    bool compiled;
  };
  // Rows that do not fit end in one of two ways: an error, or success without fanout. The second
  // parent needs components 12 to 15, so 15 components are an error. The second destination needs
  // 8 to 11, so 11 components merely leave fanout out, even though the parent would not fit
  // either. Momentum form 1 needs two forms, and exact factor 1 needs two factors.
  const std::vector<Case> cases = {
      {16, 2, 1, 2, ok(), true},
      {15, 2, 1, 2, integrity("direct fused fanout parent component span is incompatible with its intrinsic"), false},
      {16, 1, 1, 2, integrity("direct fused fanout momentum forms are incompatible with its intrinsic"), false},
      {16, 2, 0, 2, ok(), false},  // the scale's parameter is not there
      {16, 2, 2, 1, ok(), false},  // nor the rows' exact factor
      {11, 2, 1, 2, ok(), false},  // nor the second destination
  };
  for (const Case& c : cases) {
    const PersistedFamilyShape shape{{}, c.components, c.parameters};
    PersistedFamilyBackend backend;
    EXPECT_EQ(outcome_of([&] {
                backend = bind_persisted_family_backend(shape, binding_layout(c.momentum_forms, c.exact_factors),
                                                        groups, resolved);
              }),
              c.outcome)
        << c.components << " " << c.momentum_forms << " " << c.parameters << " " << c.exact_factors;
    // A refused bind never assigns the backend, so there is nothing to inspect.
    if (c.outcome != ok()) continue;
    ASSERT_EQ(backend.singleton_fanout.groups.size(), 2u);
    EXPECT_FALSE(backend.singleton_fanout.groups[0]);
    ASSERT_EQ(backend.singleton_fanout.groups[1].has_value(), c.compiled) << c.components << " " << c.parameters;
    if (!c.compiled) continue;
    const SingletonFanoutGroup& group = *backend.singleton_fanout.groups[1];
    EXPECT_EQ(group.executor, 8u);
    // The plain entry is kept beside the fused kernel; the fused one does not replace it.
    EXPECT_EQ(group.entry, &binding_test_executor);
    EXPECT_EQ(group.fused.kernel, &binding_test_fanout_kernel);
    EXPECT_EQ(group.row_count, 2u);
  }
}

// The catalog form of a plan's executor binding.
PreparedDirectArenaCatalog binding_test_catalog_of(const DirectExecutorBinding& binding) {
  PreparedDirectArenaCatalog catalog;
  catalog.handles = binding.handles;
  for (std::size_t id = 0; id < binding.handles.size(); ++id) {
    // Handles, metadata and fused descriptors share the executor ID as index, so they are carried
    // over in the same order.
    const DirectKernelHandle& handle = binding.handles[id];
    catalog.roles.push_back(handle.role ? static_cast<std::uint16_t>(*handle.role) : kNoRole);
    const DirectContributionMetadata& metadata = binding.contribution_metadata[id];
    // Only an executor with contribution metadata gets a shape. Metadata of kind 1 sets the
    // shape's second field to true; other kinds set it to false.
    catalog.contribution_shapes.push_back(
        metadata.kind == DirectContributionMetadata::kNone
            ? std::nullopt
            : std::optional<ContributionShape>{{metadata.destination_components, metadata.kind == 1}});
  }
  catalog.fused_descriptors = binding.fused_descriptors;
  return catalog;
}

// A family holding every non-source row group of a 5-gluon all-flow-union plan, rows and all, is
// given the interaction stages that the plan's own backend forms over those groups.
TEST(PersistedFamilyBindingOfAPlan, FormsThePlansInteractionStages) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(5));
  const test::GluonKernelPack pack;
  const DirectExecutorBinding binding = pack.bind(plan);
  const DirectBackend reference = assemble_direct_backend(plan, binding);
  // Without at least one stage in the reference, the comparison at the end would pass while
  // checking nothing.
  ASSERT_FALSE(reference.stages.empty());

  const PreparedDirectArenaCatalog catalog = binding_test_catalog_of(binding);
  // A null source binding is enough because source groups are skipped in the loop below.
  const PersistedBindingContext context{catalog, nullptr};
  std::vector<PersistedRowGroup> groups;
  // Skipping source groups shifts the numbering: if plan group 0 were a source and group 1 were
  // not, family group 0 would map to plan group 1. Results must go through this map before they
  // are compared.
  std::vector<std::uint32_t> plan_group;  // by family group
  for (std::uint32_t g = 0; g < plan.row_groups().size(); ++g) {
    const DirectRowGroup& group = plan.row_groups()[g];
    if (group.role == kSource) continue;
    PersistedRowStorage storage = PersistedRowStorage::contribution;
    const void* rows = plan.contributions().data() + group.row_start;
    // A group's row start counts within the table of its own role, so the storage tag and the base
    // pointer change together.
    if (group.role == kFinalization) {
      storage = PersistedRowStorage::finalization;
      rows = plan.finalizations().data() + group.row_start;
    } else if (group.role == kClosure) {
      storage = PersistedRowStorage::closure;
      rows = plan.closures().data() + group.row_start;
    }
    // The group borrows the plan's rows, so the plan has to stay alive while the backend is used.
    groups.push_back(row_group(group.role, storage, rows, group.row_count, group.executor, group.stage));
    plan_group.push_back(g);
  }
  std::vector<std::optional<ResolvedPersistedExecutor>> resolved;
  for (const PersistedRowGroup& group : groups) resolved.push_back(resolve_persisted_group_executor(context, group));
  const PersistedFamilyBackend backend = bind_persisted_family_backend(
      {plan.currents(), plan.current_arena_components(), plan.parameter_value_count()},
      binding_layout(plan.momentum_forms().size(), plan.exact_factors().size()), groups, resolved);

  ASSERT_EQ(backend.interaction.dispatch.size(), groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Only the group's position is translated; the dispatch entry itself must be identical, which
    // requires both sides to number their stages alike.
    EXPECT_EQ(backend.interaction.dispatch[g], reference.dispatch[plan_group[g]]) << "group " << g;
  }
  ASSERT_EQ(backend.interaction.stages.size(), reference.stages.size());
  for (std::size_t k = 0; k < reference.stages.size(); ++k) {
    std::vector<std::uint32_t> members;
    // Stage members are family group numbers, so they are turned into plan group numbers first.
    // The vectors are then compared in order, so a stage with the right members in another order
    // fails.
    for (const std::uint32_t g : backend.interaction.stages[k].members) members.push_back(plan_group[g]);
    EXPECT_EQ(members, reference.stages[k].members) << "stage " << k;
    EXPECT_EQ(backend.interaction.stages[k].total_rows, reference.stages[k].total_rows) << "stage " << k;
  }
}

}  // namespace
}  // namespace trindle::persisted_binding_test
