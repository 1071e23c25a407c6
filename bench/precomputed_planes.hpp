// The precomputed amplitude planes of the totals benchmarks: 64 planes of one tile of 512 points,
// 64-byte aligned and filled once, held by a fake compiled Direct-Arena engine whose workspace they
// are; and the grouped stage over them, 16 coherent groups of four planes (plane r × 16 + g in
// group g) with a colour contraction over the groups (the upper triangle, 136 entries).
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "direct_arena/compiled_engine.hpp"
#include "momentum/momenta.hpp"
#include "engine/compiled/load/compiled_stage_services.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

namespace trindle::bench {

inline constexpr std::uint64_t kPrecomputedPlanes = 64;
inline constexpr std::uint64_t kPrecomputedGroups = 16;
inline constexpr std::uint32_t kPrecomputedTile = 512;

inline double precomputed_plane_value(std::uint64_t i) { return std::sin(0.37 * static_cast<double>(i) + 0.11); }

// The engine's common part; a benchmark adds what a sector's execution does.
class PrecomputedPlaneEngineBase : public CompiledDirectArenaSources, public CompiledDirectArenaEngine {
 public:
  PrecomputedPlaneEngineBase() : storage_(2 * kPrecomputedPlanes * kPrecomputedTile + 16) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    real_ = storage_.data() + ((64 - address % 64) % 64) / sizeof(double);
    imag_ = real_ + kPrecomputedPlanes * kPrecomputedTile;
    for (std::uint64_t i = 0; i < kPrecomputedPlanes * kPrecomputedTile; ++i) {
      real_[i] = precomputed_plane_value(7 * i + 5);
      imag_[i] = precomputed_plane_value(11 * i + 2);
    }
  }
  void fill_compiled_direct_arena_inputs(const ValidatedMomentumView& tile, const CompiledDirectArenaInputs&) override {
    active_ = static_cast<std::uint32_t>(tile.point_count());
  }
  void check_no_forbidden_direct_traffic(std::uint32_t) override {}
  DirectArenaWorkspaceState workspace() const override {
    return {{real_, kPrecomputedPlanes * kPrecomputedTile}, {imag_, kPrecomputedPlanes * kPrecomputedTile},
            kPrecomputedTile, active_, kPrecomputedTile};
  }
  std::uint64_t point_tile_size() const override { return kPrecomputedTile; }
  DirectArenaEngineFigures figures() const override { return {kPrecomputedTile, 0, 0, 0, 0}; }
  const DirectArenaProfile& production_profile() const override { return profile_; }

  const double* real() const { return real_; }
  const double* imag() const { return imag_; }

 private:
  std::vector<double> storage_;
  double* real_ = nullptr;
  double* imag_ = nullptr;
  std::uint32_t active_ = 0;
  DirectArenaProfile profile_;
};

// The grouped stage over the planes, every group with the given all-sector raw-sum weight.
inline GenericAmplitudeStage precomputed_plane_stage(double all_sector_raw_sum_weight) {
  GenericAmplitudeStage stage;
  stage.grouped = true;
  stage.output_count = kPrecomputedPlanes;
  for (std::uint64_t g = 0; g < kPrecomputedGroups; ++g) {
    CoherentAmplitudeGroup group;
    group.group_id = static_cast<std::int64_t>(g);
    group.all_sector_raw_sum_weight = all_sector_raw_sum_weight;
    for (std::uint64_t r = 0; r < kPrecomputedPlanes / kPrecomputedGroups; ++r) {
      group.root_positions.push_back(r * kPrecomputedGroups + g);
    }
    stage.coherent_groups.push_back(std::move(group));
  }
  AmplitudeReducer::ContractionEntries entries;
  entries.contraction.coherent_group_count = kPrecomputedGroups;
  std::uint64_t k = 0;
  for (std::uint64_t l = 0; l < kPrecomputedGroups; ++l) {
    for (std::uint64_t r = l; r < kPrecomputedGroups; ++r, ++k) {
      entries.contraction.expanded_entries.push_back({l, r, precomputed_plane_value(3 * k),
                                                      l == r ? 0.0 : precomputed_plane_value(3 * k + 1),
                                                      l == r ? 1.0 : 2.0});
    }
  }
  stage.reducer.value = std::move(entries);
  return stage;
}

}  // namespace trindle::bench
