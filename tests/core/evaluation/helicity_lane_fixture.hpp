// The in-memory level of compiled_level_fixture.hpp with a helicity recurrence: four helicities
// over the four legs (leg 1, the scalar source, always 0), one complete selector domain per
// helicity, and a materialization whose schedules are
//   d0: every chunk, every root with factor 1;
//   d1: a structural zero;
//   d2: roots 0 (factor i, routed with replay domain 3) and 3 (factor 2);
//   d3: replayed by d2 (its own schedule names root 0 only).
// The metadata's groups: group 0 = {A0, A1} at every helicity (colour c0), group 1 = {A2} at h0
// (colour c1), group 2 = {A3} at h0, h2 and h3 (c0 and c1, 0.5 each).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/compiled/lane/helicity_lane.hpp"
#include "evaluation/compiled_level_fixture.hpp"

namespace trindle::test {

inline const std::array<std::vector<std::int32_t>, 4> kLaneHelicities = {
    std::vector<std::int32_t>{0, 1, 1, 1}, std::vector<std::int32_t>{0, 1, -1, 1}, std::vector<std::int32_t>{0, -1, 1, 1},
    std::vector<std::int32_t>{0, -1, -1, 1}};

// "h:" and the values joined by ",": byte order differs from position order.
inline std::string lane_helicity_id(std::uint64_t position) {
  std::string id = "h:";
  for (std::size_t i = 0; i < kLaneHelicities[position].size(); ++i) {
    id += (i == 0 ? "" : ",") + std::to_string(kLaneHelicities[position][i]);
  }
  return id;
}

inline std::shared_ptr<ResolvedPhysicsMetadata> lane_metadata() {
  auto m = std::make_shared<ResolvedPhysicsMetadata>();
  for (std::uint64_t h = 0; h < kLaneHelicities.size(); ++h) {
    Helicity row;
    row.id = lane_helicity_id(h);
    row.index = h;
    row.values = kLaneHelicities[h];
    m->physics.helicities.push_back(row);
    m->helicity_index_by_id[row.id] = h;
  }
  m->color_index_by_id = {{"c0", 0}, {"c1", 1}};
  m->physics.color_components = {LcColorFlow{"c0", 0, {}, true, "c0", 1.0}, LcColorFlow{"c1", 1, {}, true, "c1", 1.0}};
  ResolvedReductionGroup g0, g1, g2;
  g0.helicity_mask = {true, true, true, true};
  g0.color_weights = {{0, 1.0}};
  g1.helicity_mask = {true, false, false, false};
  g1.color_weights = {{1, 1.0}};
  g2.helicity_mask = {true, false, true, true};
  g2.color_weights = {{0, 0.5}, {1, 0.5}};
  for (std::uint64_t h = 0; h < 4; ++h) g0.members.push_back({h, 0, 1.0});
  g1.members = {{0, 1, 1.0}};
  for (const std::uint64_t h : {0u, 2u, 3u}) g2.members.insert(g2.members.end(), {{h, 0, 0.5}, {h, 1, 0.5}});
  m->resolved_groups_by_evaluator_id = {{0, g0}, {1, g1}, {2, g2}};
  return m;
}

inline HelicityMaterializedAmplitudeRoute lane_root_route(std::vector<std::uint64_t> domains, std::uint64_t root,
                                                          ComplexFactor factor) {
  HelicityMaterializedAmplitudeRoute route;
  route.selector_domain_ids = std::move(domains);
  route.materialized_root_id = root;
  route.factor = factor;
  return route;
}

inline HelicityMaterializedSelectorSchedule lane_selector_schedule(std::uint64_t domain, IdList roots, bool zero = false) {
  HelicityMaterializedSelectorSchedule s;
  s.selector_domain_id = domain;
  s.structural_zero = zero;
  s.active_root_ids = std::move(roots);
  if (!zero) {
    s.active_current_ids = {0};
    s.stage_chunks = {{0}};
    s.amplitude_chunks = {0, 1};
  } else {
    s.stage_chunks = {{}};
  }
  return s;
}

inline CompiledHelicityRecurrence lane_recurrence() {
  CompiledHelicityRecurrence r;
  for (const std::vector<std::int32_t>& values : kLaneHelicities) {
    CompiledSelectorDomain domain;
    domain.complete = true;
    for (std::uint64_t label = 0; label < values.size(); ++label) domain.source_states.emplace_back(label, values[label]);
    r.selector_domains.push_back(domain);
  }
  HelicityRecurrenceMaterialization m;
  for (std::uint64_t root = 0; root < kLevelAmplitudes; ++root) m.amplitude_routes.push_back(lane_root_route({0}, root, {1.0, 0.0}));
  m.amplitude_routes.push_back(lane_root_route({2, 3}, 0, {0.0, 1.0}));
  m.amplitude_routes.push_back(lane_root_route({2}, 3, {2.0, 0.0}));
  m.selector_schedules = {lane_selector_schedule(0, {0, 1, 2, 3}), lane_selector_schedule(1, {}, true),
                          lane_selector_schedule(2, {0, 3}), lane_selector_schedule(3, {0})};
  r.materialization = std::move(m);
  return r;
}

// The level (with its generic DAG when `with_dag`), its metadata and its recurrence, not yet
// materialized.
inline std::unique_ptr<CompiledExecution> lane_level(bool with_dag, double g = 0.75) {
  std::unique_ptr<CompiledExecution> level = level_execution_shell(g);
  level->key = "h h > h h";
  if (with_dag) add_level_generic_dag(*level);
  level->resolved_physics = lane_metadata();
  level->helicity_recurrence = lane_recurrence();
  return level;
}

// The level with its generic DAG, normalization 1.5 and its helicity lane materialized.
inline std::unique_ptr<CompiledExecution> materialized_lane_level() {
  std::unique_ptr<CompiledExecution> level = lane_level(true);
  level->normalization.overall_factor = 1.5;
  materialize_helicity_schedules(*level, std::nullopt);
  return level;
}

// One-helicity selections, kept for the length of a test.
class LaneSelections {
 public:
  const CheckedSelection& one(std::uint64_t h) {
    kept_.push_back(std::make_unique<CheckedSelection>(CheckedSelection{lane_helicity_id(h)}));
    return *kept_.back();
  }

 private:
  std::vector<std::unique_ptr<CheckedSelection>> kept_;
};

// The entries of the contracted variant, between coherent group positions.
inline const std::vector<GenericContractionEntry> kLaneContraction = {
    {0, 0, 1.0, 0.0, 1.0}, {0, 2, 0.5, 0.5, 2.0}, {2, 2, 1.0, 0.0, 1.0}, {1, 1, 1.0, 0.0, 3.0}};

// The level's colour contracted: its stage contracts the three groups by `kLaneContraction` and
// its metadata has the one contracted colour "color:contracted".
inline void make_lane_contracted(CompiledExecution& level) {
  AmplitudeReducer::ContractionEntries reducer;
  reducer.contraction.expanded_entries = kLaneContraction;
  reducer.contraction.coherent_group_count = 3;
  level_stages(level).stage.reducer.value = reducer;
  auto m = std::make_shared<ResolvedPhysicsMetadata>(*level.resolved_physics);
  m->color_index_by_id = {{"color:contracted", 0}};
  m->physics.color_components = {ContractedColor{"color:contracted", 0, "full colour"}};
  for (auto& [id, group] : m->resolved_groups_by_evaluator_id) {
    group.color_weights = {{0, 1.0}};
    for (ReductionMember& member : group.members) member.color = 0;
  }
  level.resolved_physics = m;
}

// The expected contracted value of helicity position `h` (schedules as above).
inline double lane_contracted_expected(const std::array<LevelComplex, kLevelAmplitudes>& a, std::uint64_t h,
                                       double normalization = 1.0) {
  const LevelComplex i(0.0, 1.0);
  std::array<LevelComplex, 3> g{};
  if (h == 0) g = {a[0] + a[1], a[2], a[3]};
  if (h >= 2) g = {i * a[0], 0.0, 2.0 * a[3]};
  double total = 0.0;
  for (const GenericContractionEntry& e : kLaneContraction) {
    total += normalization * e.symmetry_factor * std::real(LevelComplex(e.weight_real, e.weight_imag) * g[e.left] * std::conj(g[e.right]));
  }
  return total;
}

// The expected resolved values (c0, c1) of helicity position `h` at one point's amplitudes.
inline std::array<double, 2> lane_expected(const std::array<LevelComplex, kLevelAmplitudes>& a, std::uint64_t h,
                                           double normalization = 1.0) {
  const LevelComplex i(0.0, 1.0);
  std::array<double, 2> v{0.0, 0.0};
  if (h == 0) {
    const double g2 = 0.25 * level_squared(a[3]);
    v = {0.5 * level_squared(a[0] + a[1]) + 0.5 * g2, 2.0 * level_squared(a[2]) + 0.5 * g2};
  } else if (h >= 2) {
    const double g2 = 0.25 * level_squared(2.0 * a[3]);
    v = {0.5 * level_squared(i * a[0]) + 0.5 * g2, 0.5 * g2};
  }
  return {v[0] * normalization, v[1] * normalization};
}

}  // namespace trindle::test
