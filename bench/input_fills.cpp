// Generic input fills over a batch of 4096 points of a 6-leg process (u u~ > e+ e- g g): per
// point, the 41 momentum slots of every one-, two- and three-leg sum, then the six external
// sources (massless quarks, massive leptons, massless gluons; incoming legs crossed by negation).
// Reported as points per second, reading the batch directly and through an input crossing map.
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "records/plan_particles.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/input_fills.hpp"

namespace {

using namespace trindle;

constexpr std::uint64_t kPoints = 4096;
constexpr std::uint64_t kLegs = 6;
// Slot components start at this index of the row, so the buffer size and the fill call must use
// the same offset. With 41 slots the row holds 3 + 4 * 41 = 167 values.
constexpr std::uint64_t kRowOffset = 3;

struct Fixture {
  std::vector<double> momenta;
  std::vector<InputCrossingEntry> crossing;
  std::vector<GenericMomentumSlotManifest> slots;
  // Indexed by leg in the process's order. A nonzero flag marks an incoming leg, and the source
  // records below derive their momentum transform from it, so the slot fill and the source fill
  // agree on which legs are crossed.
  std::vector<std::uint8_t> initial = {1, 1, 0, 0, 0, 0};
  std::vector<GenericSourceRecordManifest> sources;
  std::vector<std::int32_t> helicities = {1, -1, 1, -1, 1, -1};
  std::vector<std::int32_t> chiralities = {1, -1, -1, 1, 0, 0};
  std::map<std::int32_t, double> masses = {{11, 0.000511}, {2, 0.0}, {23, 91.1876}};

  Fixture() {
    // Beams along z, final legs spread over the sphere (a cheap deterministic sequence).
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    // Shifting by 11 keeps the top 53 bits, which a double holds exactly, and scaling by 2^-53
    // gives a value in [0, 1). The state is captured by reference, so adding or reordering draws
    // changes the data that follows.
    const auto uniform = [&state] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    // Appends 6 legs of 4 components (E, px, py, pz) per point, 24 doubles in a row. Point p
    // therefore starts at 24 * p, and the batch holds 98304 doubles.
    for (std::uint64_t p = 0; p < kPoints; ++p) {
      const double beam = 500.0 + 10.0 * uniform();
      const double in[2][4] = {{beam, 0, 0, beam}, {beam, 0, 0, -beam}};
      for (const auto& leg : in) momenta.insert(momenta.end(), leg, leg + 4);
      // Final legs are drawn independently of the beams and of one another, so their momenta do
      // not sum to the incoming total.
      for (std::uint64_t l = 2; l < kLegs; ++l) {
        const double e = 50.0 + 200.0 * uniform();
        const double cos_theta = 2.0 * uniform() - 1.0;
        const double sin_theta = std::sqrt(1.0 - cos_theta * cos_theta);
        const double phi = 6.283185307179586 * uniform();
        // Legs 2 and 3 are the leptons, whose momentum follows from k^2 = e^2 - m^2. As e is at
        // least 50, the radicand stays positive. The gluons are massless and take k = e.
        const double k = l < 4 ? std::sqrt(e * e - 0.000511 * 0.000511) : e;
        momenta.insert(momenta.end(),
                       {e, k * sin_theta * std::cos(phi), k * sin_theta * std::sin(phi), k * cos_theta});
      }
    }
    // The runtime's lookup: caller order (u~, u, e-, e+, g, g) to the process's.
    crossing = {{0, 1, 1.0}, {1, 0, 1.0}, {2, 3, 1.0}, {3, 2, 1.0}, {4, 4, 1.0}, {5, 5, 1.0}};

    std::uint64_t component = 0;
    // The id is read before the push, so it equals the slot's index. Component ranges are half
    // open and contiguous: slot 2 covers 8 to 12.
    const auto add_slot = [&](std::vector<std::uint64_t> labels) {
      GenericMomentumSlotManifest slot;
      slot.momentum_slot_id = slots.size();
      slot.external_labels = std::move(labels);
      slot.component_start = component;
      slot.component_stop = component + 4;
      component += 4;
      slots.push_back(std::move(slot));
    };
    // Labels count from 1 and rise within a slot, so no leg combination appears twice. The order
    // is nested, {1}, {1,2}, {1,2,3} and so on, and the total is 6 + 15 + 20 = 41.
    for (std::uint64_t a = 1; a <= kLegs; ++a) {
      add_slot({a});
      for (std::uint64_t b = a + 1; b <= kLegs; ++b) {
        add_slot({a, b});
        for (std::uint64_t c = b + 1; c <= kLegs; ++c) add_slot({a, b, c});
      }
    }

    struct Leg {
      WavefunctionFamily family;
      std::int32_t pdg;
      ParticleOrientation orientation;
    };
    const Leg legs[kLegs] = {
        {WavefunctionFamily::Fermion, 2, ParticleOrientation::Particle},
        {WavefunctionFamily::Fermion, 2, ParticleOrientation::Antiparticle},
        {WavefunctionFamily::Fermion, 11, ParticleOrientation::Antiparticle},
        {WavefunctionFamily::Fermion, 11, ParticleOrientation::Particle},
        {WavefunctionFamily::Vector, 21, ParticleOrientation::SelfConjugate},
        {WavefunctionFamily::Vector, 21, ParticleOrientation::SelfConjugate},
    };
    for (std::uint64_t l = 0; l < kLegs; ++l) {
      GenericSourceRecordManifest source;
      source.source_id = l;
      source.source_kind = "external-wavefunction";
      // Leg labels count from 1, as in the momentum slots, while the source id and the array index
      // count from 0.
      source.leg_label = l + 1;
      source.source_ir.wavefunction_family = legs[l].family;
      source.source_ir.component_dimension = 4;
      source.source_ir.identity.pdg_label = legs[l].pdg;
      source.source_ir.identity.anti_pdg_label = -legs[l].pdg;
      source.source_ir.identity.orientation = legs[l].orientation;
      source.applied_crossing.momentum_transform =
          initial[l] != 0 ? MomentumTransform::NegateFourMomentum : MomentumTransform::Identity;
      source.applied_crossing.phase = l == 1 ? std::array<double, 2>{-1.0, 0.0} : std::array<double, 2>{1.0, 0.0};
      sources.push_back(std::move(source));
    }
  }
};

// Built on the first call and shared by both runs, so generating the batch stays outside the timed
// loop.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_InputFills(benchmark::State& state) {
  const Fixture& f = fixture();
  const OptionalCrossingMap map =
      state.range(0) != 0 ? OptionalCrossingMap(std::span<const InputCrossingEntry>(f.crossing)) : std::nullopt;
  // Made once before the loop, so the timing covers reading through the view and not setting it
  // up.
  const ValidatedMomentumView view = MomentumBatch::validated_view(f.momenta, kPoints, kLegs, map);
  std::vector<std::complex<double>> row(kRowOffset + 4 * f.slots.size());
  std::vector<std::complex<double>> source_slots(4 * kLegs);
  for (auto _ : state) {
    for (std::uint64_t p = 0; p < kPoints; ++p) {
      const PointMomenta momenta(view, p);
      fill_generic_momentum_slots(f.slots, kRowOffset, kLegs, f.initial, row, momenta);
      for (std::uint64_t s = 0; s < kLegs; ++s) {
        // Source s writes its four components to 4 * s up to 4 * s + 4, matching the component
        // dimension set in its record.
        fill_generic_source_wavefunctions(f.sources[s], f.helicities[s], f.chiralities[s], kLegs, f.masses, momenta,
                                          std::span(source_slots).subspan(4 * s, 4));
      }
      // The next point overwrites both buffers, so their addresses are handed over per point.
      // Otherwise the compiler could drop the work of earlier points.
      benchmark::DoNotOptimize(row.data());
      benchmark::DoNotOptimize(source_slots.data());
    }
    benchmark::ClobberMemory();
  }
  // One iteration runs the whole batch, so the item count is iterations times 4096 and the
  // reported rate is in points.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
  state.SetLabel(map ? "crossed view" : "plain view");
}
BENCHMARK(BM_InputFills)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
