// A compiled execution level built in memory for the compiled-route suites and benchmarks: the
// amplitude stage, the generic DAG of native test-library leaves over one momentum slot and a
// scalar source, and a fake compiled Direct-Arena engine whose tile run writes the amplitude
// planes from closed formulas.
//
// The level (four external legs, legs 1 and 2 incoming):
//   q = p3 - p1 (the momentum slot of labels 1 and 3), E = q0, X = q1, g the parameter "g";
//   c0 = the scalar source's crossing phase (0.6, 0.8); c1 = E X + g; c2 = E - g (the stage leaf
//   "mix" over (E, X, g));
//   amplitudes A0 = c1 c2 + c0, A1 = c1 - c0 (leaf "mix" over (c1, c2, c0)), A2 = c1², A3 = c1 + 1
//   (leaf "lift" over c1);
//   coherent groups 0 = {A0, A1}, 1 = {A2}, 2 = {A3} with all-sector weights 0.5, 2, 0.25.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "direct_arena/compiled_engine.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/momenta.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "amplitude/amplitude_fixtures.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"
#include "evaluator/backend/index_runs.hpp"
#include "evaluator/evaluator_leaf_fixture.hpp"

namespace trindle::test {

using LevelComplex = std::complex<double>;

// 64-byte aligned zeroed storage of `count` doubles.
class AlignedDoubles {
 public:
  explicit AlignedDoubles(std::size_t count = 0) { resize(count); }
  void resize(std::size_t count) {
    storage_.assign(count + 8, 0.0);
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    offset_ = ((64 - address % 64) % 64) / sizeof(double);
    size_ = count;
  }
  double* data() noexcept { return storage_.data() + offset_; }
  const double* data() const noexcept { return storage_.data() + offset_; }
  std::span<double> span() noexcept { return {data(), size_}; }
  std::span<const double> span() const noexcept { return {data(), size_}; }

 private:
  std::vector<double> storage_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

inline constexpr std::uint64_t kLevelLegs = 4;
inline constexpr std::uint64_t kLevelAmplitudes = 4;
inline constexpr LevelComplex kLevelSourcePhase{0.6, 0.8};

// The four amplitudes of one point (legs as `leg(l)` gives them) and the parameter g.
template <typename Leg>
std::array<LevelComplex, kLevelAmplitudes> level_amplitudes(Leg&& leg, double g) {
  const FourMomentum p1 = leg(0), p3 = leg(2);
  const double e = -p1[0] + p3[0];
  const double x = -p1[1] + p3[1];
  const LevelComplex c0 = kLevelSourcePhase;
  const LevelComplex c1 = LevelComplex(e, 0) * LevelComplex(x, 0) + LevelComplex(g, 0);
  const LevelComplex c2 = LevelComplex(e, 0) - LevelComplex(g, 0);
  return {c1 * c2 + c0, c1 - c0, c1 * c1, c1 + 1.0};
}

// Deterministic momenta of `points` points of four legs, components in [-3, 3].
inline std::vector<double> level_momenta(std::uint64_t points, std::uint64_t seed = 7) {
  std::vector<double> values(points * kLevelLegs * 4);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (double& v : values) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<double>(state >> 11) / static_cast<double>(1ull << 53) * 6.0 - 3.0;
  }
  return values;
}

// A fake compiled Direct-Arena engine: the fill keeps the tile and the model scalars, the tile run
// writes `amplitudes(tile, k, scalars)` into the planes of every active point k. It records what
// it saw; `fail_runs` makes the tile run fail.
class FormulaDirectArenaEngine final : public CompiledDirectArenaSources, public CompiledDirectArenaEngine {
 public:
  using Amplitudes = std::function<std::array<LevelComplex, kLevelAmplitudes>(const ValidatedMomentumView&, std::uint64_t,
                                                                              std::span<const double>)>;

  FormulaDirectArenaEngine(std::uint32_t tile_capacity, std::uint64_t point_tile_size, std::uint64_t planes = kLevelAmplitudes)
      : tile_capacity_(tile_capacity), point_tile_size_(point_tile_size), plane_count_(planes) {
    pitch_ = (std::max(tile_capacity, static_cast<std::uint32_t>(point_tile_size)) + 7u) / 8u * 8u;
    real_.resize(pitch_ * planes);
    imag_.resize(pitch_ * planes);
    const DirectArenaEngineFigures f = figures();
    counters.schedule.effective_tile_capacity = f.effective_tile_capacity;
    counters.schedule.full_tile_capacity = point_tile_size;
    counters.schedule.physical_scalar_values_per_point = f.physical_scalar_values_per_point;
    counters.schedule.hot_scalar_values_per_point = f.hot_scalar_values_per_point;
    counters.schedule.source_scalar_values_per_point = f.source_scalar_values_per_point;
    counters.schedule.reduction_scalar_values_per_point = f.reduction_scalar_values_per_point;
  }

  void fill_compiled_direct_arena_inputs(const ValidatedMomentumView& tile, const CompiledDirectArenaInputs& inputs) override {
    if (tile.point_count() == 0 || tile.point_count() > tile_capacity_) {
      fail(ErrorKind::InvalidArgument, "compiled Direct-Arena input tile has {} points, expected 1..={}", tile.point_count(),
           tile_capacity_);
    }
    tile_.emplace(tile);
    scalars_.assign(inputs.model_scalars.begin(), inputs.model_scalars.end());
    active_ = static_cast<std::uint32_t>(tile.point_count());
    fills.push_back(tile.point_count());
    if (!inputs.model_scalars.empty()) last_scalars = scalars_;
    last_source_weights.assign(inputs.source_weights.begin(), inputs.source_weights.end());
    const std::uint64_t n = tile.point_count();
    counters.source_fill_bytes += 16 * n * inputs.sources.size();
    counters.momentum_fill_bytes += 8 * n * 4 * inputs.momentum_slots.size();
    counters.model_scalar_fill_bytes += 16 * inputs.model_scalars.size();
  }

  void check_no_forbidden_direct_traffic(std::uint32_t active) override {
    runs.push_back(active);
    counters.call_count += 1;
    counters.amplitude_clear_bytes += 16 * plane_count_ * active;
    if (fail_runs) throw TrindleError::evaluation("fake Direct-Arena tile failure");
    write_planes(active);
  }

  void execute_compiled_direct_arena_sector(const std::set<std::int64_t>* sectors, std::uint64_t point_count) override {
    sector_calls.push_back(sectors == nullptr ? std::optional<std::set<std::int64_t>>() : *sectors);
    run_compiled_direct_arena_tile(*this, point_count);
  }

  // A helicity selector domain's schedule keeps its amplitude chunks; its run writes the planes of
  // those chunks (chunk c: planes 2c and 2c + 1, as the generic DAG's two leaves) and zeroes the
  // others.
  void bind_cold_helicity_schedule(std::uint64_t domain, std::span<const std::vector<std::uint64_t>>,
                                   std::span<const std::uint64_t> amplitude_chunks) override {
    helicity_chunks.try_emplace(domain, amplitude_chunks.begin(), amplitude_chunks.end());
  }
  void run_cold_helicity_schedule(std::uint64_t domain, std::uint64_t point_count) override {
    const auto found = helicity_chunks.find(domain);
    if (found == helicity_chunks.end()) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena has no cold-bound helicity schedule for selector domain {}", domain);
    }
    if (point_count == 0 || point_count != active_) {
      throw TrindleError::invalid_argument("compiled Direct-Arena point count does not match the active tile");
    }
    helicity_runs.push_back(domain);
    write_planes(active_);
    for (std::uint64_t j = 0; j < plane_count_; ++j) {
      if (std::find(found->second.begin(), found->second.end(), j / 2) != found->second.end()) continue;
      std::fill_n(real_.data() + j * pitch_, pitch_, 0.0);
      std::fill_n(imag_.data() + j * pitch_, pitch_, 0.0);
    }
  }

  DirectArenaWorkspaceState workspace() const override {
    return {real_.span(), imag_.span(), pitch_, active_, tile_capacity_};
  }
  std::uint64_t point_tile_size() const override { return point_tile_size_; }
  DirectArenaEngineFigures figures() const override { return {tile_capacity_, 40, 30, 8, 2 * plane_count_}; }
  const DirectArenaProfile& production_profile() const override { return counters; }

  // The planes, for tests that write them directly.
  double* real_planes() noexcept { return real_.data(); }
  double* imag_planes() noexcept { return imag_.data(); }
  std::uint32_t pitch() const noexcept { return pitch_; }
  void set_active(std::uint32_t active) noexcept { active_ = active; }

  Amplitudes amplitudes;  // none: the planes are left as they are
  bool fail_runs = false;
  std::vector<std::uint64_t> fills;
  std::vector<std::uint32_t> runs;
  std::vector<std::optional<std::set<std::int64_t>>> sector_calls;
  std::vector<double> last_scalars;
  std::vector<std::complex<double>> last_source_weights;  // the weights of the last fill's source states
  std::map<std::uint64_t, std::vector<std::uint64_t>> helicity_chunks;  // by helicity selector domain
  std::vector<std::uint64_t> helicity_runs;                              // the domain of every run
  // The fill and run counters: 16 bytes per source and point, 32 per momentum slot and point, 16
  // per model scalar, one call and 16 cleared bytes per plane and point of every tile run; the
  // schedule figures those of `figures()`. Tests set the traffic counters directly.
  DirectArenaProfile counters;

 private:
  void write_planes(std::uint32_t active) {
    if (!amplitudes) return;
    for (std::uint32_t k = 0; k < active; ++k) {
      const std::array<LevelComplex, kLevelAmplitudes> a = amplitudes(*tile_, k, scalars_);
      for (std::uint64_t j = 0; j < plane_count_ && j < kLevelAmplitudes; ++j) {
        real_.data()[j * pitch_ + k] = a[j].real();
        imag_.data()[j * pitch_ + k] = a[j].imag();
      }
    }
  }

  std::uint32_t tile_capacity_ = 0;
  std::uint64_t point_tile_size_ = 0;
  std::uint64_t plane_count_ = 0;
  std::uint32_t pitch_ = 8;
  std::uint32_t active_ = 0;
  AlignedDoubles real_;
  AlignedDoubles imag_;
  std::optional<ValidatedMomentumView> tile_;
  std::vector<double> scalars_;
};

// The formula of the level for the engine: legs of tile point k, g the first model scalar.
inline FormulaDirectArenaEngine::Amplitudes level_engine_amplitudes() {
  return [](const ValidatedMomentumView& tile, std::uint64_t k, std::span<const double> scalars) {
    return level_amplitudes([&](std::uint64_t leg) { return leg_momentum(tile, k, leg); }, scalars[0]);
  };
}

// The amplitude stage of the level: leading colour over the three coherent groups.
inline GenericAmplitudeStage level_amplitude_stage() {
  GenericAmplitudeStage stage;
  stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};
  stage.output_count = kLevelAmplitudes;
  stage.raw_sum_weights = {0.5, 0.5, 2.0, 0.25};
  stage.all_sector_raw_sum_weights = {0.5, 0.5, 2.0, 0.25};
  stage.color_sector_ids = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  stage.coherent_groups = {amplitude_group(0, {0, 1}, {}, 0.5), amplitude_group(1, {2}, {}, 2.0),
                           amplitude_group(2, {3}, {}, 0.25)};
  stage.grouped = true;
  stage.dense.output_count = kLevelAmplitudes;
  return stage;
}

// The scalar source of leg 1 at value component 0, with the crossing phase of the level.
inline GenericSourceRecordManifest level_scalar_source() {
  GenericSourceRecordManifest s;
  s.source_id = 11;
  s.value_slot.component_start = 0;
  s.value_slot.component_stop = 1;
  s.value_slot.dimension = 1;
  s.leg_label = 1;
  s.source_kind = "external-wavefunction";
  s.source_ir.wavefunction_family = WavefunctionFamily::Scalar;
  s.source_ir.component_dimension = 1;
  GenericSourceStateIrManifest state;
  state.helicity = 0;
  state.chirality = 0;
  s.source_ir.states = {state};
  s.applied_crossing.helicity_factor = 1;
  s.applied_crossing.chirality_factor = 1;
  s.applied_crossing.spin_state_factor = 1;
  s.applied_crossing.phase = {kLevelSourcePhase.real(), kLevelSourcePhase.imag()};
  s.dimension = 1;
  return s;
}

// The level's execution without evaluators: identity, shape, parameters ("g" = `g`,
// "runtime.lc_sector_id" = 3), the source, the momentum slot and the amplitude stage.
inline std::unique_ptr<CompiledExecution> level_execution_shell(double g = 0.75) {
  auto level = std::make_unique<CompiledExecution>();
  level->process = "h h > h h";
  level->external_leg_count = kLevelLegs;
  level->incoming = {1, 1, 0, 0};
  level->counts.stages = 1;
  level->counts.amplitude_outputs = kLevelAmplitudes;
  level->counts.value_components = 4;
  level->counts.momentum_parameters = 4;
  level->counts.stage_local_parameters = 10;
  level->model_parameter_values = {g, 3.0};
  level->runtime_parameter_index = {{"g", 0}, {"runtime.lc_sector_id", 1}};
  level->sources = {level_scalar_source()};
  GenericMomentumSlotManifest slot;
  slot.momentum_slot_id = 0;
  slot.external_labels = {1, 3};
  slot.component_start = 0;
  slot.component_stop = 4;
  level->momentum_slots = {slot};
  level->normalization.overall_factor = 1.0;
  level->amplitude_evaluators = std::make_unique<CompiledGenericStages>(level_amplitude_stage());
  return level;
}

inline CompiledGenericStages& level_stages(CompiledExecution& level) {
  return *dynamic_cast<CompiledGenericStages*>(level.amplitude_evaluators.get());
}

// Adds the generic DAG: the stage ("mix" over row columns 4, 5, 8 into columns 1, 2) and the dense
// amplitude evaluator ("mix" and "lift" over the gathered (c1, c2, c0)). Needs a C compiler.
inline void add_level_generic_dag(CompiledExecution& level) {
  CompiledGenericStages& stages = level_stages(level);
  std::vector<EvaluatorLeaf> stage_leaves;
  stage_leaves.push_back(native_leaf("mix", 3, 2));
  const std::vector<std::uint64_t> inputs = {4, 5, 8};
  const std::vector<IndexPair> outputs = {{0, 1}, {1, 2}};
  stages.stage_evaluators.clear();
  stages.stage_evaluators.emplace_back(backend_of(std::move(stage_leaves), {std::nullopt}, 3), inputs,
                                       compress_index_runs(inputs), outputs, compress_pair_runs(outputs),
                                       std::vector<std::vector<IndexPair>>{outputs},
                                       std::vector<std::vector<IndexRun>>{compress_pair_runs(outputs)});
  std::vector<EvaluatorLeaf> amplitude_leaves;
  amplitude_leaves.push_back(native_leaf("mix", 3, 2));
  amplitude_leaves.push_back(native_leaf("lift", 1, 2));
  stages.stage.dense.amplitude_evaluator.emplace(
      backend_of(std::move(amplitude_leaves), {std::nullopt, std::vector<std::uint64_t>{0}}, 3));
  stages.stage.dense.parameter_gather = std::vector<std::uint64_t>{1, 2, 0};
  stages.stage.dense.parameter_copy_runs = compress_index_runs(*stages.stage.dense.parameter_gather);
}

// Adds the fake engine, its tile run writing the level's formulas.
inline FormulaDirectArenaEngine& add_level_engine(CompiledExecution& level, std::uint32_t tile_capacity = 3,
                                                  std::uint64_t point_tile_size = 2) {
  auto engine = std::make_unique<FormulaDirectArenaEngine>(tile_capacity, point_tile_size);
  engine->amplitudes = level_engine_amplitudes();
  FormulaDirectArenaEngine& out = *engine;
  level.direct_arena_sources = std::move(engine);
  return out;
}

// The leading-colour total of one point's amplitudes, reduced as the level's stage reduces them.
inline double level_total(const std::array<LevelComplex, kLevelAmplitudes>& a, double normalization = 1.0) {
  const auto square = [](LevelComplex v) { return v.real() * v.real() + v.imag() * v.imag(); };
  return (0.5 * square(a[0] + a[1]) + 2.0 * square(a[2]) + 0.25 * square(a[3])) * normalization;
}

// The amplitudes of point p of a flat batch (legs in order), g the level's parameter.
inline std::array<LevelComplex, kLevelAmplitudes> level_point_amplitudes(std::span<const double> momenta, std::uint64_t p,
                                                                        double g = 0.75) {
  return level_amplitudes(
      [&](std::uint64_t leg) {
        const double* v = momenta.data() + (p * kLevelLegs + leg) * 4;
        return FourMomentum{v[0], v[1], v[2], v[3]};
      },
      g);
}

// A view of `points` points of `momenta` (four legs, contiguous).
inline ValidatedMomentumView level_view(const std::vector<double>& momenta, std::uint64_t points) {
  return MomentumBatch::validated_view(momenta, points, kLevelLegs, std::nullopt);
}

inline double level_squared(LevelComplex v) { return v.imag() * v.imag() + v.real() * v.real(); }

inline bool level_close(double a, double b) { return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b)); }

// Metadata of two helicities ("h0", "h1") and two LC colours ("c0", "c1"), or the one contracted
// colour "color:contracted", over the level's groups: group 0 at (h0, c0), group 1 at (h0, c1) ×
// 0.25 and (h1, c1) × 0.75, group 2 at (h1, c0).
inline std::shared_ptr<ResolvedPhysicsMetadata> level_metadata(bool contracted = false) {
  auto m = std::make_shared<ResolvedPhysicsMetadata>();
  m->helicity_index_by_id = {{"h0", 0}, {"h1", 1}};
  if (contracted) {
    m->color_index_by_id = {{"color:contracted", 0}};
    m->physics.color_components = {ContractedColor{"color:contracted", 0, "full colour"}};
  } else {
    m->color_index_by_id = {{"c0", 0}, {"c1", 1}};
    m->physics.color_components = {LcColorFlow{"c0", 0, {}, true, "c0", 1.0}, LcColorFlow{"c1", 1, {}, true, "c1", 1.0}};
  }
  ResolvedReductionGroup g0, g1, g2;
  g0.members = {{0, 0, 1.0}};
  g1.members = {{0, 1, 0.25}, {1, 1, 0.75}};
  g2.members = {{1, 0, 1.0}};
  m->resolved_groups_by_evaluator_id = {{0, g0}, {1, g1}, {2, g2}};
  return m;
}

}  // namespace trindle::test
