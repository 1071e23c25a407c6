#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/arena/compiled_loader.hpp"
#include "engine/compiled/arena/sources.hpp"
#include "direct_arena/compiled_toy_fixture.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

bool arena_e2e_close(double got, double expected) { return std::abs(got - expected) <= 1e-12 * std::abs(expected); }

// The toy with OstRel leaves only (false) and with the native amplitude root (true).
class CompiledDirectArenaEndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!test::write_compiled_arena_toy(dir_.path(), GetParam())) GTEST_SKIP() << "no C compiler";
    runtime_ = load_native_runtime(dir_.path(), std::nullopt);
  }

  // The toy's amplitude: sources are 1; the current is 1 (unpropagated) and MH x the energy of the
  // incoming pair, subtracted (propagated); the root is their product over 2.
  double formula_total(const std::vector<double>& momenta, std::uint64_t point) const {
    const double mh = runtime_->execution().model_parameter_values[0];
    const double energy = -(momenta[point * 16 + 0] + momenta[point * 16 + 4]);
    const double amplitude = mh * energy / 2;
    return amplitude * amplitude * runtime_->execution().normalization.overall_factor;
  }

  static std::vector<double> toy_momenta(std::uint64_t points) {
    std::vector<double> momenta;
    for (std::uint64_t p = 0; p < points; ++p) {
      const double e = 100.0 + 7.0 * static_cast<double>(p);
      const double k = std::sqrt(e * e - 125.0 * 125.0 / 4.0 > 0 ? e * e - 125.0 * 125.0 / 4.0 : 0.0);
      momenta.insert(momenta.end(), {e, 0, 0, k, e, 0, 0, -k, e, k, 0, 0, e, -k, 0, 0});
    }
    return momenta;
  }

  test::TempDir dir_;
  std::unique_ptr<NativeRuntime> runtime_;
};

TEST_P(CompiledDirectArenaEndToEnd, EvaluatesTheFormulasTileByTile) {
  ASSERT_NE(compiled_direct_arena_prototype(runtime_->execution()), nullptr);
  const std::uint64_t tile = compiled_direct_arena_prototype(runtime_->execution())->arena.tile_capacity();
  // One tile and one point more: two tiles.
  const std::uint64_t points = tile + 1;
  const std::vector<double> momenta = toy_momenta(points);
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  std::vector<double> totals(points);
  runtime_->evaluate(request, totals);
  for (std::uint64_t p = 0; p < points; ++p) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(arena_e2e_close(totals[p], formula_total(momenta, p))) << totals[p] << " vs " << formula_total(momenta, p);
  }
  const CompiledDirectArenaPrototype& prototype = *compiled_direct_arena_prototype(runtime_->execution());
  EXPECT_EQ(prototype.profile.points_processed, points * 2);  // a stage leaf and an amplitude leaf per point

  // The resolved values, whole and for the one helicity by name.
  const ResolvedEvaluationRecord all = runtime_->evaluate_resolved(momenta, points, std::nullopt, std::nullopt);
  const std::vector<std::string> h0 = {"h0"};
  const ResolvedEvaluationRecord selected = runtime_->evaluate_resolved(momenta, points, std::span(h0), std::nullopt);
  EXPECT_EQ(selected.helicity_ids, h0);
  EXPECT_EQ(selected.values, all.values);
  ASSERT_EQ(all.values.size(), points);

  // The level's generic DAG gives the same totals.
  CompiledExecution& execution = runtime_->execution();
  std::unique_ptr<CompiledDirectArenaSources> arena = std::move(execution.direct_arena_sources);
  std::vector<double> generic(points);
  runtime_->evaluate(request, generic);
  execution.direct_arena_sources = std::move(arena);
  for (std::uint64_t p = 0; p < points; ++p) EXPECT_TRUE(arena_e2e_close(totals[p], generic[p])) << p;

  // Production traffic: no forbidden or boundary bytes, one engine.
  const CompiledArenaProfileSummary summary = check_production_profile_traffic(runtime_->execution());
  EXPECT_EQ(summary.engine_count, 1u);
  EXPECT_EQ(summary.boundary_input_bytes + summary.boundary_current_output_bytes + summary.boundary_amplitude_output_bytes, 0u);
  EXPECT_FALSE(prototype.profile.has_forbidden_traffic());
}

INSTANTIATE_TEST_SUITE_P(Leaves, CompiledDirectArenaEndToEnd, ::testing::Bool());

}  // namespace
}  // namespace trindle

namespace trindle {
namespace {

// The generator of the fixture for other suites: with TRINDLE_COMPILED_ARENA_TOY_DIR set to an
// existing directory, the toy artifact is written there (the Python suite runs this test alone),
// with the native amplitude root when TRINDLE_COMPILED_ARENA_TOY_NATIVE is 1; without it, nothing
// is written.
TEST(CompiledArenaToyGenerator, WritesTheFixtureWhereAsked) {
  const char* target = std::getenv("TRINDLE_COMPILED_ARENA_TOY_DIR");
  if (target == nullptr) GTEST_SKIP() << "TRINDLE_COMPILED_ARENA_TOY_DIR is not set";
  const std::filesystem::path root = std::filesystem::canonical(target);
  const char* native = std::getenv("TRINDLE_COMPILED_ARENA_TOY_NATIVE");
  ASSERT_TRUE(test::write_compiled_arena_toy(root, native != nullptr && std::string_view(native) == "1"));
  EXPECT_NE(load_native_runtime(root, std::nullopt), nullptr);
}

}  // namespace
}  // namespace trindle
