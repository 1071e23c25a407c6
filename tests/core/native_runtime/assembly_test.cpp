/*
 * Builds small runtimes from hand-made physics and execution data and checks what assembly settles
 * before the first evaluation. An alias permutation is carried into the physics, the execution
 * metadata, the input crossing and the compiled routes' schedules; a failure on that path must
 * report its cause and still free the lane it was given. The JIT lane width follows from the
 * host's CPU features and the kind of backend, and a value from a model parameter file ends up in
 * the execution.
 */
#include "engine/native_runtime/native_runtime.hpp"

#include <gtest/gtest.h>

#include "artifact/target.hpp"
#include "engine/on_the_fly/load/input_crossing_map.hpp"
#include "model_parameters/parameter_fixture.hpp"
#include "native_runtime/runtime_fakes.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::toy_runtime;

// An alias counts as final-state-only when legs 0 and 1 keep their places, so {0, 1, 3, 2} and the
// identity qualify and {1, 0, 2, 3} does not.
TEST(RuntimeAssembly, AliasTextsAndCrossingByPermutation) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> permutation;  // empty: not an alias
    bool alias;
    bool final_state_only;
    // Pairs each position i with permutation[i], as in {2, 3, 1.0} for {0, 1, 3, 2}; it is nullopt
    // when no leg moves, which includes the identity alias.
    std::optional<std::vector<InputCrossingEntry>> crossing;
  } cases[] = {
      {"not an alias", {}, false, false, std::nullopt},
      {"identity alias", {0, 1, 2, 3}, true, true, std::nullopt},
      {"alias moving an initial leg", {1, 0, 2, 3}, true, false,
       std::vector<InputCrossingEntry>{{0, 1, 1.0}, {1, 0, 1.0}, {2, 2, 1.0}, {3, 3, 1.0}}},
      {"final-state-only alias", {0, 1, 3, 2}, true, true,
       std::vector<InputCrossingEntry>{{0, 0, 1.0}, {1, 1, 1.0}, {2, 3, 1.0}, {3, 2, 1.0}}},
  };
  for (const auto& c : cases) {
    test::ToyRuntimeOptions options;
    options.alias_permutation = c.permutation;
    const auto runtime = toy_runtime(std::move(options));
    const std::optional<std::string> representative =
        c.alias ? std::optional<std::string>("hh_hh") : std::optional<std::string>();
    const std::optional<std::string> final_state = c.final_state_only ? representative : std::nullopt;
    EXPECT_EQ(runtime->permutation_alias_of(), representative) << c.name;
    EXPECT_EQ(runtime->final_state_permutation_alias_of(), final_state) << c.name;
    EXPECT_EQ(runtime->input_crossing(), c.crossing) << c.name;
    // A runtime that is no alias still exposes a full identity permutation, not an empty one.
    const std::vector<std::uint64_t> expected_permutation =
        c.permutation.empty() ? std::vector<std::uint64_t>{0, 1, 2, 3} : c.permutation;
    EXPECT_EQ(std::vector<std::uint64_t>(runtime->external_permutation().begin(), runtime->external_permutation().end()),
              expected_permutation)
        << c.name;
    // The physics and the metadata of every level are the alias's.
    const ResolvedPhysicsMetadata& metadata = *runtime->execution().resolved_physics;
    // Helicity 1 gets an "h:" id for an alias, even under the identity, and has another form
    // otherwise.
    EXPECT_EQ(metadata.physics.helicities[1].id.starts_with("h:"), c.alias) << c.name;
    EXPECT_EQ(runtime->process_physics()->helicities[1].id, metadata.physics.helicities[1].id) << c.name;
  }

  // The alias's helicity 1 has its value on the leg the permutation moves it to.
  test::ToyRuntimeOptions moved;
  moved.alias_permutation = {1, 0, 2, 3};
  EXPECT_EQ(toy_runtime(std::move(moved))->process_physics()->helicities[1].values, (std::vector<std::int32_t>{0, 1, 0, 0}));
}

// Each row breaks a different step of the remapping: {2, 1, 0, 3} swaps an incoming with an
// outgoing leg, the second applies a permutation of four legs to an execution that claims three,
// and the third names a helicity the physics does not have.
TEST(RuntimeAssembly, RemapFailuresKeepTheirCauseAndReleaseEverything) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> permutation;
    std::function<void(test::ToyRuntimeOptions&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"a physics leg crossing the boundary", {2, 1, 0, 3}, [](test::ToyRuntimeOptions&) {},
       test::compatibility("could not remap process physics metadata: process selection \"h h > h h\" moves a particle "
                           "across the incoming/outgoing boundary")},
      {"an execution of another leg count", {1, 0, 2, 3},
       [](test::ToyRuntimeOptions& o) {
         o.execution = test::toy_root_execution("hh_hh");
         o.execution->external_leg_count = 3;
       },
       test::artifact("could not remap process execution metadata: process alias has an invalid public-label permutation for "
                      "LC topology replay")},
      {"a reduction override naming an unknown helicity", {1, 0, 2, 3},
       [](test::ToyRuntimeOptions& o) {
         o.execution = test::toy_root_execution("hh_hh");
         o.execution->physics_reduction = test::toy_physics().reduction;
         o.execution->physics_reduction->groups[0].representative_helicity_id = "hx";
       },
       test::integrity("reduction override representative helicity hx is absent from alias remapping")},
  };
  for (const auto& c : cases) {
    // Declared before the options and the lane so that it outlives the object that writes to it
    // through the destroyed pointer.
    bool released = false;
    test::ToyRuntimeOptions options;
    options.kind = ExecutionKind::Eager;
    auto lane = std::make_unique<test::FakeEagerLane>();
    lane->destroyed = &released;
    options.lane = std::move(lane);
    options.alias_permutation = c.permutation;
    c.edit(options);
    EXPECT_EQ(test::outcome_of([&] { toy_runtime(std::move(options)); }), c.expected) << c.name;
    // options is still in scope here, so the flag can be set only if the lane was moved out of it
    // and destroyed while the failed assembly unwound.
    EXPECT_TRUE(released) << c.name;
  }
}

TEST(RuntimeAssembly, BindsPhysicsMaterializesSchedulesAndFixesTheLaneWidth) {
  // Pins the features that host_jit_lane_width() sees, so the expected widths do not depend on the
  // machine: 4 with avx2, 2 with only sse and sse2, 8 once avx512f is present.
  const ScopedHostCpuFeatures avx2({"avx", "avx2", "sse", "sse2"});
  test::FakeCompiledRoutes routes;
  routes.ostrel = true;
  test::ToyRuntimeOptions options;
  options.routes = &routes;
  options.alias_permutation = {0, 1, 3, 2};
  const auto runtime = toy_runtime(std::move(options));
  EXPECT_EQ(runtime->jit_lane_width(), 4u);
  ASSERT_EQ(routes.materialized.size(), 1u);
  EXPECT_EQ(routes.materialized[0], (std::vector<std::uint64_t>{0, 1, 3, 2}));

  const struct {
    const char* name;
    ExecutionKind kind;
    std::string backend;
    bool ostrel;
    // The host width of 4 applies to the "jit" backend and to compiled routes with OstRel; the
    // other rows stay at 1.
    std::uint64_t width;
  } cases[] = {
      {"eager on JIT", ExecutionKind::Eager, "jit", false, 4},
      {"eager on native kernels", ExecutionKind::Eager, "jit-aot", false, 1},
      {"recurrence on JIT", ExecutionKind::Recurrence, "jit", false, 4},
      {"compiled without OstRel", ExecutionKind::Compiled, "", false, 1},
      {"compiled with OstRel", ExecutionKind::Compiled, "", true, 4},
  };
  for (const auto& c : cases) {
    test::FakeCompiledRoutes kernels;
    kernels.ostrel = c.ostrel;
    test::ToyRuntimeOptions o;
    o.kind = c.kind;
    o.routes = &kernels;
    if (c.kind == ExecutionKind::Eager) {
      auto lane = std::make_unique<test::FakeEagerLane>();
      lane->backend = c.backend;
      o.lane = std::move(lane);
    } else if (c.kind == ExecutionKind::Recurrence) {
      auto lane = std::make_unique<test::FakeRecurrenceLane>();
      lane->backend = c.backend;
      o.lane = std::move(lane);
    }
    EXPECT_EQ(toy_runtime(std::move(o))->jit_lane_width(), c.width) << c.name;
    // Schedules are materialized once, and only for a compiled runtime, although the routes are
    // passed for each kind.
    EXPECT_EQ(kernels.materialized.size(), c.kind == ExecutionKind::Compiled ? 1u : 0u) << c.name;
  }
  const ScopedHostCpuFeatures plain({"sse", "sse2"});
  EXPECT_EQ(host_jit_lane_width(), 2u);
  const ScopedHostCpuFeatures wide({"avx2", "avx512f", "sse2"});
  EXPECT_EQ(host_jit_lane_width(), 8u);
}

TEST(RuntimeAssembly, AModelParameterFileIsAppliedAfterAssembly) {
  test::TempDir dir;
  test::write_file(dir / "parameters.json", R"({"aS": 0.2})");
  test::ToyRuntimeOptions options;
  // The physics must declare aS for the file to set it. The 0.118 given here differs from the
  // file's 0.2, which is what slot 1 of the execution's values must hold afterwards.
  options.physics.model_parameters.push_back({"aS", ParameterKind::Coupling, 0.118, 0.0, true});
  options.execution = test::parameter_execution();
  NativeRuntimeAssembly assembly;
  assembly.process = test::toy_selection();
  assembly.physics = options.physics;
  assembly.representative_process_id = "hh_hh";
  assembly.execution = std::move(options.execution);
  assembly.model_parameter_file = dir / "parameters.json";
  EXPECT_EQ(assemble_native_runtime(std::move(assembly))->execution().model_parameter_values[1], 0.2);

  // Same file and same execution, but runtime_physics() without the added aS: a name that the
  // process does not declare fails the assembly.
  NativeRuntimeAssembly refused;
  refused.process = test::toy_selection();
  refused.physics = test::runtime_physics();
  refused.representative_process_id = "hh_hh";
  refused.execution = test::parameter_execution();
  refused.model_parameter_file = dir / "parameters.json";
  EXPECT_EQ(test::outcome_of([&] { assemble_native_runtime(std::move(refused)); }),
            test::failure(ErrorKind::ModelParameter, "model parameter aS is not declared by process h h > h h"));
}

}  // namespace
}  // namespace trindle
