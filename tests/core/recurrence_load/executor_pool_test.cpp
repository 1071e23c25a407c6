/*
 * Turns process executor packs into pools of callable executors and checks what is bound, what is
 * refused and what the bound executors compute. PoolPackFixture joins a pack, a plan view and an
 * artifact directory that agree with each other; a test fills in descriptors, or spoils one value,
 * and loads. Intrinsics are checked by entry point and scale, while JIT and native executors run
 * beside a separately built reference catalog. Later tests bind pools to full plans, with and
 * without a payload root, and check the helicity mapping of a persisted selector.
 */
#include "engine/recurrence/load/executor_pool.hpp"
#include "engine/recurrence/load/selector_companion.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/text_rules.hpp"
#include "direct_arena/catalog_fixture.hpp"
#include "direct_arena/executor_fixture.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::compatibility;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;
using PoolRole = DirectExecutorRole;

constexpr std::string_view kPoolColorOrdered = "trindle.recurrence-intrinsic.color-ordered-three-vector.v1";

// The default of 4 destination components is the width the color-ordered three-vector intrinsic
// writes, whose shape is [4, 4] -> 4.
ProcessExecutorDescriptor pool_descriptor(std::uint32_t id, PoolRole role, ProcessExecutorBinding binding,
                                          std::uint32_t destination_components = 4) {
  return {id, role, true, destination_components, std::move(binding)};
}

// The default parameter 0xFFFFFFFF is the none index: the scale is then the constant re + i im and
// loads as kind 0. A real index, such as 1, loads as kind 1 and keeps the constant beside it.
ProcessIntrinsicBinding pool_scale(double re, double im, std::uint32_t parameter = 0xFFFFFFFF) {
  return {true, re, im, parameter, std::string(kPoolColorOrdered)};
}

// The fixture's JIT closure (amplitude += f x parent 0 component 0 x parent 1 component 1) as a
// process executor record.
ProcessJitBinding pool_jit_closure() {
  using Kind = RecurrencePlaneProjection::Kind;
  using Scalar = RecurrenceScalarProjection::Kind;
  ProcessJitBinding jit;
  jit.prepared_kernel_id = 7;
  jit.optimization_level = 2;
  // Must be the digest of the bytes stored at the source path below, since the load compares the
  // two. Flipping one bit of it is enough for a refusal.
  jit.source_digest = *sha256_from_lower_hex(test::closure_application_digest());
  jit.source_path = "k/closure.bin";
  jit.source_abi = "velmorra-ostrel-plane-application-v2";
  // The four parameters bind planes 0 to 3, which are the first four projections below: the real
  // and imaginary planes of the two parent components.
  for (std::uint32_t k = 0; k < 4; ++k) jit.lists.parameter_bindings.push_back({RecurrenceParameterBinding::Kind::Plane, k});
  jit.lists.plane_projections = {{Kind::ParentCurrent, 0, 0, false},     {Kind::ParentCurrent, 0, 0, true},
                                 {Kind::ParentCurrent, 1, 1, false},     {Kind::ParentCurrent, 1, 1, true},
                                 {Kind::DestinationAmplitude, 0, 0, false}, {Kind::DestinationAmplitude, 0, 0, true}};
  jit.lists.scalar_projections = {{Scalar::ExactFactor, false, 0, 0.0}, {Scalar::ExactFactor, true, 0, 0.0}};
  // These index the plane projections: entries 4 and 5 are the real and imaginary planes of the
  // destination amplitude. A closure whose entry 4 points at a current instead is refused.
  jit.lists.output_aliases = {4, 5};
  return jit;
}

// The fixture's native finalization (x <- coupling x f x), coupling 0.5 - 0.25i.
ProcessNativeBinding pool_native_finalization() {
  // The symbol has to spell the record's role and kernel ID: 255 is ff in hexadecimal, hence
  // k000000ff. Changing the ID or the role without the symbol makes the record fail
  // authentication.
  return {255, true, 0.5, -0.25, "lib/direct.so", "velmorra_recurrence_direct_finalization_k000000ff_v1"};
}

// A pack of `count` executors for a plan with the fixture's catalog digest.
struct PoolPackFixture {
  test::CatalogArtifact artifact;
  ProcessExecutorCatalog pack;
  DirectPlanExecutorView plan;

  explicit PoolPackFixture(RecurrenceProcessExecutorBackend backend, std::uint32_t count = 4) {
    pack.target.backend = backend;
    // The domain is the size of the executor ID space, not the number of descriptors. With a count
    // of 4 the IDs 0 to 3 are valid, ID 4 is refused, and an ID nobody describes is marked absent.
    pack.domain = count;
    pack.identities.direct_template_catalog = test::tiny_plan_digest(3);
    pack.identities.prepared_kernel_pack = test::tiny_plan_digest(2);
    // Count and catalog digest repeat the pack's values, because the load refuses a pack that
    // differs from the plan in either one.
    plan.direct_executor_count = count;
    plan.direct_template_catalog_digest = test::tiny_plan_digest(3);
  }
  std::shared_ptr<const ProcessExecutorPool> load() const {
    return load_process_executor_pool(pack, artifact.root(), plan);
  }
  // Runs the load only for its result: the pool is dropped at once, and success or the error with
  // its message is returned for comparison.
  Outcome outcome() const {
    return outcome_of([&] { load(); });
  }
};

TEST(ProcessExecutorPool, BindsIntrinsicsAndClaimsEveryDescribedId) {
  PoolPackFixture f(RecurrenceProcessExecutorBackend::Cpp);
  // ID 2 is left out on purpose, and ID 0 is described without a binding, so one pack shows the
  // three states an ID can have: absent, claimed and loaded.
  f.pack.descriptors = {pool_descriptor(0, PoolRole::Source, std::monostate{}),
                        pool_descriptor(1, PoolRole::Contribution, pool_scale(2.0, -1.0, 1)),
                        pool_descriptor(3, PoolRole::Closure,
                                        ProcessIntrinsicBinding{false, 0, 0, 0xFFFFFFFF, "trindle.closure-reduce.v1:x"})};
  const auto pool = f.load();
  const PreparedDirectArenaCatalog& catalog = pool->catalog;
  // ID 0 has its role here although its loaded flag in the next check is 0. ID 2 has neither.
  EXPECT_EQ(catalog.roles, (std::vector<std::uint16_t>{0, 1, kAbsentExecutorRole, 3}));
  EXPECT_EQ(catalog.loaded, (std::vector<std::uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(catalog.handles[1].entry, &execute_color_ordered_three_vector_rows);
  // For this intrinsic the handle's context points to its scale. The cast is unchecked, so it
  // holds only for a handle whose entry takes such a scale.
  const auto* scale = static_cast<const DirectIntrinsicScale*>(catalog.handles[1].context);
  // Kind 1 marks a scale by a runtime parameter, here parameter 1 as given in the descriptor.
  EXPECT_EQ(scale->kind, 1u);
  EXPECT_EQ(scale->parameter_index, 1u);
  EXPECT_EQ(scale->constant_re, 2.0);
  EXPECT_EQ(catalog.handles[3].entry, &execute_closure_reduce_rows);
  EXPECT_EQ(catalog.contribution_shapes[1]->destination_components, 4u);
  EXPECT_EQ(catalog.fused_descriptors[1].kind, FusedContributionDescriptor::kColorOrdered);
  EXPECT_EQ(catalog.backend, "cpp");
  EXPECT_EQ(catalog.catalog_digest_text, digest_to_text(test::tiny_plan_digest(3)));
  // A constant scale keeps the none index.
  f.pack.descriptors = {pool_descriptor(1, PoolRole::Contribution, pool_scale(1.0, 0.0))};
  // The temporary pool lives until the end of this statement, so the context is read while its
  // pool still exists.
  EXPECT_EQ(static_cast<const DirectIntrinsicScale*>(f.load()->catalog.handles[1].context)->kind, 0u);
}

TEST(ProcessExecutorPool, RefusesPacksThatCannotBeBound) {
  // Each case spoils one thing in an otherwise matching fixture and names the exact error
  // expected.
  struct PoolCase {
    std::string name;
    std::function<void(PoolPackFixture&)> edit;
    Outcome outcome;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<PoolCase> cases = {
      {"another executor count", [](PoolPackFixture& f) { f.plan.direct_executor_count = 5; },
       integrity("process Direct-Arena pack does not belong to the recurrence plan")},
      {"another catalog", [](PoolPackFixture& f) { f.plan.direct_template_catalog_digest[0] ^= 1; },
       integrity("process Direct-Arena pack does not belong to the recurrence plan")},
      {"an ID outside",
       [](PoolPackFixture& f) { f.pack.descriptors = {pool_descriptor(4, PoolRole::Source, std::monostate{})}; },
       integrity("process Direct-Arena executor is outside the complete catalog")},
      {"an absent binding claims its ID",
       [](PoolPackFixture& f) {
         // The first descriptor binds nothing and still takes ID 2, so the second one counts as a
         // repeat.
         f.pack.descriptors = {pool_descriptor(2, PoolRole::Source, std::monostate{}),
                               pool_descriptor(2, PoolRole::Contribution, pool_scale(1, 0))};
       },
       integrity("process Direct-Arena pack repeats an executor")},
      {"a contribution without scale",
       [](PoolPackFixture& f) {
         // The leading false says that the record has no scale, which a contribution needs. The
         // closure intrinsics in these tests load with the same flag.
         f.pack.descriptors = {pool_descriptor(1, PoolRole::Contribution,
                                               ProcessIntrinsicBinding{false, 0, 0, 0xFFFFFFFF, std::string(kPoolColorOrdered)})};
       },
       integrity("process contribution intrinsic has no certified scale")},
      {"an infinite imaginary part",
       [&](PoolPackFixture& f) { f.pack.descriptors = {pool_descriptor(1, PoolRole::Contribution, pool_scale(0, infinity))}; },
       test::invalid_argument("Direct-Arena recurrence intrinsic scale must be finite")},
      {"an unknown intrinsic",
       [](PoolPackFixture& f) {
         // The scale is present and finite, so the unknown name is the only reason left to refuse
         // the record.
         f.pack.descriptors = {pool_descriptor(1, PoolRole::Contribution,
                                               ProcessIntrinsicBinding{true, 1, 0, 0xFFFFFFFF, "trindle.other"})};
       },
       compatibility("unsupported Direct-Arena recurrence contribution intrinsic trindle.other")},
  };
  for (const PoolCase& c : cases) {
    // A new fixture for each case keeps one edit from reaching the next.
    PoolPackFixture f(RecurrenceProcessExecutorBackend::Cpp);
    c.edit(f);
    EXPECT_EQ(f.outcome(), c.outcome) << c.name;
  }
  PoolPackFixture f(RecurrenceProcessExecutorBackend::Jit);
  ProcessJitBinding jit = pool_jit_closure();
  // One flipped bit leaves path, ABI and projections valid, so the load gets as far as comparing
  // the payload's digest.
  jit.source_digest[0] ^= 1;
  f.pack.descriptors = {pool_descriptor(3, PoolRole::Closure, jit)};
  // The error shows the payload by its display name, which is worked out here from the same root
  // and path.
  const std::string shown =
      evaluator_payload_display_name(resolve_evaluator_state_payload(f.artifact.root(), "k/closure.bin"));
  EXPECT_EQ(f.outcome(),
            integrity(fmt::format("process Direct-Arena source application {} has the wrong digest", shown)));
}

// Runs `handle` and `reference` on copies of one arena over one row of `rows` and five points.
void expect_same_rows(const DirectKernelHandle& handle, const DirectKernelHandle& reference, const void* rows) {
  test::ExecutorArena initial(8, 16, 2, 2, 2, 4);
  // Both arenas are copied after this fill, so the two executors start from identical values.
  initial.randomize(17);
  test::ExecutorArena through = initial, expected = initial;
  // An entry returns 0 on success. A failure ends the helper here, before the arenas are compared.
  ASSERT_EQ(handle.entry(handle.context, rows, 1, 5, through.workspace(), through.momentum_view(), through.parameters(),
                         through.factors()),
            0);
  ASSERT_EQ(reference.entry(reference.context, rows, 1, 5, expected.workspace(), expected.momentum_view(),
                            expected.parameters(), expected.factors()),
            0);
  // The comparison is exact, with no tolerance: both handles run the same kernel on the same
  // input.
  EXPECT_EQ(through.current_re, expected.current_re);
  EXPECT_EQ(through.amplitude_re, expected.amplitude_re);
  EXPECT_EQ(through.amplitude_im, expected.amplitude_im);
  // Two executors that did nothing would pass the comparisons above, so at least one output must
  // have moved. A closure changes amplitudes and a finalization changes currents, so either one is
  // enough.
  EXPECT_FALSE(through.current_re == initial.current_re && through.amplitude_re == initial.amplitude_re);
}

TEST(ProcessExecutorPool, JitAndNativeExecutorsRunTheirRows) {
  // Five executors make ID 4 valid, the ID at which the reference catalog holds its matching
  // executor.
  PoolPackFixture jit_pack(RecurrenceProcessExecutorBackend::Jit, 5);
  jit_pack.pack.descriptors = {pool_descriptor(4, PoolRole::Closure, pool_jit_closure())};
  const auto jit_pool = jit_pack.load();
  test::CatalogFixture jit_fixture = test::CatalogFixture::make("jit");
  // The reference comes from the fixture's own prepared pack by another build function, but reads
  // its payloads from the same artifact root.
  const PreparedDirectArenaCatalog jit_reference = build_prepared_direct_arena_catalog(
      jit_fixture.pack, jit_pack.artifact.root(), test::kFixturePackDigest, jit_fixture.digest);
  // The entry receives rows as an untyped pointer, so the row type has to match the executor's
  // role: a closure row here, a finalization row below.
  const DirectClosureRow closure{0, 4, 0, 0, 1, 2, 0, 4, 0, 0, 0};
  expect_same_rows(jit_pool->catalog.handles[4], jit_reference.handles[4], &closure);

  PoolPackFixture native_pack(RecurrenceProcessExecutorBackend::Cpp, 5);
  // The JIT half has already run at this point, so without a C compiler only the native half is
  // skipped.
  if (!native_pack.artifact.has_native_library()) GTEST_SKIP() << "no C compiler";
  native_pack.pack.descriptors = {pool_descriptor(4, PoolRole::Finalization, pool_native_finalization())};
  const auto native_pool = native_pack.load();
  test::CatalogFixture cpp_fixture = test::CatalogFixture::make("cpp");
  const PreparedDirectArenaCatalog native_reference = build_prepared_direct_arena_catalog(
      cpp_fixture.pack, native_pack.artifact.root(), test::kFixturePackDigest, cpp_fixture.digest);
  const DirectFinalizationRow finalization{4, 4, 0, 0, 3, 0, 0};
  expect_same_rows(native_pool->catalog.handles[4], native_reference.handles[4], &finalization);
}

// The image build checks a pool with no payload at all: a JIT or native record is refused by its
// own checks with the load's error; what only its payload shows is left to the load.
TEST(ProcessExecutorPool, ChecksWithoutPayloadsRefuseTheRecordsEveryLoadRefuses) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  PoolPackFixture f(RecurrenceProcessExecutorBackend::Cpp);
  // Starts from the valid finalization, applies one edit and files it under ID 2. The role is a
  // separate argument, so that an unchanged record can be presented under the wrong role.
  const auto native = [](std::function<void(ProcessNativeBinding&)> edit, PoolRole role = PoolRole::Finalization) {
    ProcessNativeBinding binding = pool_native_finalization();
    edit(binding);
    return pool_descriptor(2, role, binding);
  };
  // The JIT counterpart: the valid closure with one edit, always under ID 3 and the closure role.
  const auto jit = [](std::function<void(ProcessJitBinding&)> edit) {
    ProcessJitBinding binding = pool_jit_closure();
    edit(binding);
    return pool_descriptor(3, PoolRole::Closure, binding);
  };
  // The message quotes the symbol found, which stays the same, and the one expected for the given
  // role and kernel. Kernel 254, for example, expects a name ending in k000000fe_v1.
  const auto unauthenticated = [](std::string_view role, std::uint32_t kernel, std::string_view expected) {
    return integrity(fmt::format("native Direct-Arena symbol velmorra_recurrence_direct_finalization_k000000ff_v1 "
                                 "does not authenticate role {} and prepared kernel {}; expected {}",
                                 role, kernel, expected));
  };
  const std::string shown =
      evaluator_payload_display_name(resolve_evaluator_state_payload(f.artifact.root(), "k/closure.bin"));
  struct CheckCase {
    std::string name;
    ProcessExecutorDescriptor descriptor;
    Outcome checked;
    // Empty means that the load gives the same outcome as the check. Only the digest case fills
    // it, because its fault shows only once the payload is read.
    std::optional<Outcome> loaded = std::nullopt;  // when it is not the check's
  };
  const std::vector<CheckCase> cases = {
      {"the native finalization", native([](ProcessNativeBinding&) {}), ok()},
      {"a native symbol of another kernel", native([](ProcessNativeBinding& b) { b.prepared_kernel_id = 254; }),
       unauthenticated("Finalization", 254, "velmorra_recurrence_direct_finalization_k000000fe_v1")},
      {"a native symbol of another role", native([](ProcessNativeBinding&) {}, PoolRole::Closure),
       unauthenticated("Closure", 255, "velmorra_recurrence_direct_closure_k000000ff_v1")},
      {"a native coupling not finite",
       native([](ProcessNativeBinding& b) { b.coupling_im = std::numeric_limits<double>::infinity(); }),
       integrity("native Direct-Arena binding coupling must be finite")},
      {"the JIT closure", jit([](ProcessJitBinding&) {}), ok()},
      {"another JIT ABI", jit([](ProcessJitBinding& b) { b.source_abi = "velmorra-ostrel-plane-application-v3"; }),
       compatibility("unsupported recurrence OstRel plane-application ABI velmorra-ostrel-plane-application-v3; "
                     "regenerate the prepared model with this VelMorra version")},
      {"a JIT closure writing a current",
       jit([](ProcessJitBinding& b) { b.lists.plane_projections[4].kind = RecurrencePlaneProjection::Kind::DestinationCurrent; }),
       integrity("recurrence P-kernel output does not map to the expected split-complex destination")},
      {"a JIT application of another digest", jit([](ProcessJitBinding& b) { b.source_digest[0] ^= 1; }), ok(),
       integrity(fmt::format("process Direct-Arena source application {} has the wrong digest", shown))},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool native_record = std::holds_alternative<ProcessNativeBinding>(c.descriptor.binding);
    // A pack has one backend for all its records, so it is set again from the binding type of each
    // case.
    f.pack.target.backend = native_record ? RecurrenceProcessExecutorBackend::Cpp : RecurrenceProcessExecutorBackend::Jit;
    f.pack.descriptors = {c.descriptor};
    // The null root means that no payload can be read. The record with the wrong digest therefore
    // passes here and fails in the load below.
    EXPECT_EQ(outcome_of([&] { bind_process_executor_pool(f.pack, nullptr, plan); }), c.checked);
    // The check above has already run. Only the load needs the built library, so it alone is left
    // out.
    if (native_record && !f.artifact.has_native_library()) continue;  // no C compiler
    EXPECT_EQ(f.outcome(), c.loaded.value_or(c.checked));
  }
}

// A contribution record's scale parameter reaches the plan's check of the executors it binds: the
// gluon plan's three-vertex (executor 1) scaled by the one parameter the plan prepares, or past it.
TEST(ProcessExecutorPool, ChecksAContributionsScaleAgainstThePlansParameters) {
  std::vector<std::int32_t> helicities(4, 1);
  helicities[0] = helicities[1] = -1;
  DirectRecurrencePlanParts parts = test::gluon_direct_plan_parts(helicities);
  // With one prepared parameter, index 0 is the only valid one.
  parts.parameter_value_count = 1;
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  ProcessExecutorCatalog pack;
  // The pack takes its ID space from the plan, so a refusal below comes from the parameter index
  // and not from a mismatch in size.
  pack.domain = plan.direct_executor_count();
  const auto scaled_by = [&](std::uint32_t parameter) {
    pack.descriptors = {pool_descriptor(1, PoolRole::Contribution, pool_scale(0.0, 1.0, parameter))};
    return outcome_of([&] { check_process_executor_shapes(pack, plan); });
  };
  // Index 0 is below the count of 1 and passes. Index 1 equals the count, the first value past the
  // end, and is refused.
  EXPECT_EQ(scaled_by(0), ok());
  EXPECT_EQ(scaled_by(1), test::invalid_argument("Direct-Arena template 1 scales by prepared parameter 1, but the "
                                                 "plan's prepared parameter count is 1"));
}

TEST(ProcessExecutorPool, LoadsBehindThePlanBinding) {
  PoolPackFixture f(RecurrenceProcessExecutorBackend::Cpp);
  f.pack.descriptors = {pool_descriptor(0, PoolRole::Source, std::monostate{}),
                        pool_descriptor(1, PoolRole::Contribution, pool_scale(1.0, 0.0)),
                        pool_descriptor(3, PoolRole::Closure,
                                        ProcessIntrinsicBinding{false, 0, 0, 0xFFFFFFFF, "trindle.closure-reduce.v1:x"})};
  // The fourth value of each group is its executor ID. The groups use 0, 1 and 3, so the binding
  // becomes ready although the pack does not describe ID 2.
  const std::vector<DirectRowGroup> groups = {{0, PoolRole::Source, DirectDestinationOperation::Initialize, 0, 0, 1},
                                              {1, PoolRole::Contribution, DirectDestinationOperation::Add, 1, 0, 1},
                                              {1, PoolRole::Closure, DirectDestinationOperation::ClosureAdd, 3, 0, 1}};
  f.plan.row_groups = groups;
  f.plan.source_row_count = 1;
  const auto pool = f.load();
  // The pool claims the source ID without loading an executor for it. These domains are what the
  // binding uses for the source rows, and handle 0 is filled only there.
  const SourceDispatchCatalog domains = {{{DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}}}};
  // The catalog passed in is empty, so the handles checked below come from the pool through its
  // loader.
  const BoundDirectExecutors bound =
      bind_prepared_catalog_to_plan(f.plan, PreparedDirectArenaCatalog{}, process_executor_pool_loader(pool), domains);
  EXPECT_TRUE(bound.binding.ready);
  // The pointers are equal, so the bound handle uses the pool's own scale and not a copy. The pool
  // has to outlive any call through that handle.
  EXPECT_EQ(bound.binding.handles[1].context, pool->catalog.handles[1].context);
  EXPECT_EQ(bound.binding.handles[0].entry, &execute_source_rows);
  EXPECT_EQ(bound.binding.contribution_metadata[1].destination_components, 4u);
}

// The three-leg all-flow-union plan with a second resolved helicity like the first.
DirectRecurrencePlan companion_plan() {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion);
  // Copying the first helicity keeps its other fields. Only the ID and the three start offsets
  // need to change.
  DirectResolvedHelicity second = parts.resolved_helicities.front();
  const std::uint32_t n = parts.external_source_count;
  second.id = 1;
  // The starts are the list sizes before anything is appended. Taken after the loop, they would
  // point past the new block: with three legs and three entries, the second block starts at 3, not
  // at 6.
  second.source_state_start = parts.source_state_assignments.size();
  second.source_selection_start = parts.resolved_source_selections.size();
  second.public_value_start = parts.public_helicities.size();
  // Repeats the first helicity's entries, which sit at 0 to n - 1 in each list. The bound was read
  // beforehand, so the growing lists do not lengthen the loop.
  for (std::uint32_t i = 0; i < n; ++i) {
    parts.source_state_assignments.push_back(parts.source_state_assignments[i]);
    parts.resolved_source_selections.push_back(parts.resolved_source_selections[i]);
    parts.public_helicities.push_back(parts.public_helicities[i]);
  }
  parts.resolved_helicities.push_back(second);
  // The count has to follow the list, which now holds two resolved helicities.
  parts.retained_helicities = 2;
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

TEST(PersistedSelectorExecutorPool, BuildsThePublicHelicityIndex) {
  PoolPackFixture f(RecurrenceProcessExecutorBackend::Cpp);
  // The fixture leaves these two identities unset, but the companion check compares them with the
  // manifest's digests, so they are filled in here.
  f.pack.identities.compiled_model = test::tiny_plan_digest(5);
  f.pack.identities.recurrence_template_catalog = test::tiny_plan_digest(6);
  // The tiny plans' currents have one component: no contribution intrinsic reads them, so the
  // contributions have no record (a producer's prepared calls, say).
  f.pack.descriptors = {pool_descriptor(2, PoolRole::Finalization,
                                        ProcessIntrinsicBinding{false, 0, 0, 0xFFFFFFFF, "trindle.identity-finalize-in-place.v1"}),
                        pool_descriptor(3, PoolRole::Closure,
                                        ProcessIntrinsicBinding{false, 0, 0, 0xFFFFFFFF, "trindle.closure-reduce.v1:x"})};
  const std::string texts[] = {digest_to_text(test::tiny_plan_digest(5)), digest_to_text(test::tiny_plan_digest(6)),
                               digest_to_text(test::tiny_plan_digest(2)), digest_to_text(test::tiny_plan_digest(3))};
  const CompanionExpectedDigests expected{texts[0], texts[1], texts[2], texts[3]};
  const SourceDispatchCatalog domains = {{{DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}}}};
  // Binds the pack to a companion plan and checks the mapping: rows[i] is the public row of the
  // plan's helicity i, and `physics` is the length of the public axis. Digests with no compiled
  // model stand for the matching set.
  const auto bind = [&](std::vector<std::uint64_t> rows, std::uint64_t physics,
                        const CompanionExpectedDigests& digests = {},
                        RecurrenceStrategy strategy = RecurrenceStrategy::AllFlowUnion) {
    // The topology-replay plan keeps its single helicity, so its case passes one row and an axis
    // of length 1.
    DirectRecurrencePlan plan = strategy == RecurrenceStrategy::AllFlowUnion
                                    ? companion_plan()
                                    : DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(strategy));
    const EvaluatorPayloadRoot root = f.artifact.root();
    const std::shared_ptr<const ProcessExecutorPool> pool = bind_process_executor_pool(f.pack, &root, plan);
    // The pool is returned with the companion, so that its handles can still be inspected after
    // the lambda ends.
    return std::pair{pool, check_persisted_selector_companion(pool->catalog, plan,
                                                              digests.compiled_model.empty() ? expected : digests,
                                                              domains, rows, physics)};
  };
  // Helicity 0 goes to public row 1 and helicity 1 to row 0. The index is read the other way, from
  // public row to helicity: row 0 gives 1 and row 1 gives 0.
  const auto [pool, companion] = bind({1, 0}, 2);
  EXPECT_EQ(companion.public_helicity_index, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(pool->catalog.handles[3].entry, &execute_closure_reduce_rows);

  // Only the first digest differs: it repeats the template catalog's digest where the compiled
  // model's belongs.
  const CompanionExpectedDigests other{texts[1], texts[1], texts[2], texts[3]};
  struct CompanionCase {
    std::string name;
    std::function<void()> call;
    Outcome outcome;
  };
  // The plan has two helicities. Rows {0, 0} repeat row 0 and also miss row 1, and the repeat is
  // what gets reported. Rows {0, 1} leave row 2 of an axis of 3 uncovered, and {0, 2} name a row
  // past an axis of 2.
  const std::vector<CompanionCase> cases = {
      {"two helicities to one row, one row uncovered", [&] { bind({0, 0}, 2); },
       integrity("persisted selector helicity mapping repeats a public helicity")},
      {"a row uncovered", [&] { bind({0, 1}, 3); },
       integrity("persisted selector does not cover the complete public helicity axis")},
      {"a row outside", [&] { bind({0, 2}, 2); },
       integrity("persisted selector helicity maps outside the public physics axis")},
      {"one entry for two helicities", [&] { bind({0}, 1); },
       integrity("persisted selector helicity mapping does not cover its auxiliary plan")},
      {"other identities", [&] { bind({1, 0}, 2, other); },
       integrity("complete prepared executor pool disagrees with recurrence manifest identities")},
      {"a topology-replay companion", [&] { bind({0}, 1, {}, RecurrenceStrategy::TopologyReplay); },
       integrity("persisted recurrence helicity selector is not all-flow-union")},
      {"the three-vector intrinsic on currents of one component",
       [&] {
         // This changes the pack shared by all cases, and nothing restores it, so the case has to
         // stay last.
         f.pack.descriptors.push_back(pool_descriptor(1, PoolRole::Contribution, pool_scale(1.0, 0.0)));
         // The new record has ID 1 but was appended after 2 and 3. Sorting puts the descriptors
         // back in ascending ID order.
         std::sort(f.pack.descriptors.begin(), f.pack.descriptors.end(),
                   [](const auto& a, const auto& b) { return a.executor_id < b.executor_id; });
         bind({1, 0}, 2);
       },
       integrity("Direct-Arena template 1 has shape [1, 1] -> 4 in its binding's parent order, but its intrinsic "
                 "trindle.recurrence-intrinsic.color-ordered-three-vector.v1 has shape [4, 4] -> 4")},
  };
  // Runs the cases in list order, which the last one depends on.
  for (const CompanionCase& c : cases) EXPECT_EQ(outcome_of(c.call), c.outcome) << c.name;
}

}  // namespace
}  // namespace trindle
