// The compiled Direct-Arena tile by tile: a generated prototype of 6 stages of 4 native
// DirectApplication leaves and 16 amplitude leaves (one amplitude plane each) over two massless
// vector sources, filled and run over 65,536 points, against a hand-written loop that makes the
// same wavefunction calls and momentum sums and calls the same leaf entry points on plain arrays of
// one tile. Then the single-sector amplitude clear against memset of the same bytes. Single
// threaded, as the prototype runs.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/compiled/arena/sources.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/input_fills.hpp"
#include "momentum/momenta.hpp"
#include "native/native_library.hpp"
#include "support/c_shared_library.hpp"
#include "allocation_counter.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Each point carries kArenaBenchLegs four-momenta, so the momentum buffer holds 65,536 x 4 x 4
// doubles. The leg count must stay in step with the rows the fixture writes and with its side
// flags.
constexpr std::uint64_t kArenaBenchPoints = 65'536;
constexpr std::uint64_t kArenaBenchLegs = 4;
constexpr std::uint32_t kArenaBenchStages = 6;
// One width serves as both the number of leaves in a stage and the number of components it writes,
// because each leaf writes exactly one component. The hard-coded 4s for vector components
// elsewhere are separate from it.
constexpr std::uint32_t kArenaBenchWidth = 4;  // leaves per stage, components per stage
constexpr std::uint32_t kArenaBenchAmplitudes = 16;
// Canonical numbering puts the two sources' components at 0..7 and the components of stage s at 8
// + 4s .. 11 + 4s. That makes 8 + 6 x 4 = 32 currents, the last stage owning 28..31.
constexpr std::uint32_t kArenaBenchCurrents = 8 + kArenaBenchStages * kArenaBenchWidth;

// "mix": out = a x b x s + a for complex a, b (planes a_re, a_im, b_re, b_im) and a real scalar s.
constexpr const char* kArenaBenchLeafSource = R"(
#include <stdint.h>
typedef struct { uint32_t abi, size, semantics, inputs, scalars, outputs, lanes, reserved; } metadata_t;
metadata_t mix_direct_application_v1_metadata(void) { metadata_t m = {1, 32, 63, 4, 1, 2, 1, 0}; return m; }
int32_t mix_direct_application_v1(const double* const* in, uint32_t n_in, const double* const* sc, uint32_t n_sc,
                                  double* const* out, uint32_t n_out, uint32_t first, uint32_t end) {
  const double s = sc[0][0];
  const double* restrict ar = in[0]; const double* restrict ai = in[1];
  const double* restrict br = in[2]; const double* restrict bi = in[3];
  double* restrict orr = out[0]; double* restrict oi = out[1];
  for (uint32_t p = first; p < end; ++p) {
    const double re = ar[p] * br[p] - ai[p] * bi[p], im = ar[p] * bi[p] + ai[p] * br[p];
    orr[p] = re * s + ar[p];
    oi[p] = im * s + ai[p];
  }
  return 0;
}
)";

// Leaf k of a stage reads components (a, b) and writes one component.
struct ArenaBenchLeaf {
  // `a` and `b` are canonical current components. `out` is a current component for a stage leaf
  // but an amplitude index for an amplitude leaf, so it must be read together with `amplitude`.
  std::uint32_t a = 0, b = 0, out = 0;
  bool amplitude = false;
};

// Returns the six current stages in order, followed by the amplitude leaves as a seventh entry.
// The fixture and the hand-written loop both walk this one table, which keeps the two benchmarks
// on the same leaf graph.
std::vector<std::vector<ArenaBenchLeaf>> arena_bench_layout() {
  std::vector<std::vector<ArenaBenchLeaf>> stages;
  // Stage 1 reads the two sources' components (0..3 and 4..7), later stages the stage before.
  for (std::uint32_t s = 0; s < kArenaBenchStages; ++s) {
    std::vector<ArenaBenchLeaf> leaves;
    // The first stage needs its own case because s is unsigned and s - 1 would wrap at zero.
    const std::uint32_t base = s == 0 ? 0 : 8 + (s - 1) * kArenaBenchWidth;
    for (std::uint32_t k = 0; k < kArenaBenchWidth; ++k) {
      const std::uint32_t a = s == 0 ? k : base + k;
      // Later stages pair each component with its cyclic neighbour. In stage s = 1 the base is 8,
      // so leaf k = 3 reads components 11 and 8 and writes 15. No leaf reads a component written
      // in its own stage.
      const std::uint32_t b = s == 0 ? 4 + k : base + (k + 1) % kArenaBenchWidth;
      leaves.push_back({a, b, 8 + s * kArenaBenchWidth + k, false});
    }
    stages.push_back(std::move(leaves));
  }
  std::vector<ArenaBenchLeaf> amplitude;
  const std::uint32_t last = 8 + (kArenaBenchStages - 1) * kArenaBenchWidth;
  for (std::uint32_t j = 0; j < kArenaBenchAmplitudes; ++j) {
    // Every block of four amplitudes shifts b by one more step, so the 16 leaves cover each
    // ordered pair of the last stage's components once. With last = 28, j = 4 reads 28 and 30,
    // while j = 12 reads 28 twice.
    amplitude.push_back({last + j % kArenaBenchWidth, last + (j / kArenaBenchWidth + j + 1) % kArenaBenchWidth, j, true});
  }
  // The amplitude leaves must stay at the end: the fixture recognises the amplitude stage by its
  // last position.
  stages.push_back(std::move(amplitude));
  return stages;
}

// Describes a four-component vector source whose source, current and value slot share one id. The
// id also places its components, so id 1 owns the half-open range 4..8, which is what the first
// stage of the layout reads as b.
GenericSourceRecordManifest arena_bench_vector_source(std::uint64_t id, std::uint64_t leg, bool incoming) {
  GenericSourceRecordManifest source;
  source.source_id = id;
  source.current_id = id;
  source.current_component_start = 4 * id;
  source.current_component_stop = 4 * id + 4;
  source.value_slot = {id, id, "source", 4 * id, 4 * id + 4, 4};
  source.leg_label = leg;
  source.source_kind = "external-wavefunction";
  source.source_ir.wavefunction_family = WavefunctionFamily::Vector;
  source.source_ir.component_dimension = 4;
  source.source_ir.identity.pdg_label = 21;
  source.source_ir.identity.anti_pdg_label = -21;
  source.source_ir.identity.orientation = ParticleOrientation::SelfConjugate;
  source.source_ir.states = {GenericSourceStateIrManifest{}};
  // The single state and source_helicity below both carry helicity 1, so they must be changed
  // together.
  source.source_ir.states[0].helicity = 1;
  source.source_helicity = 1;
  // An incoming leg has its four-momentum negated for the wavefunction. This choice has to agree
  // with the fixture's side flag for the same leg.
  source.applied_crossing.momentum_transform = incoming ? MomentumTransform::NegateFourMomentum : MomentumTransform::Identity;
  source.applied_crossing.helicity_factor = 1;
  source.applied_crossing.chirality_factor = 1;
  source.applied_crossing.spin_state_factor = 1;
  source.applied_crossing.phase = {1.0, 0.0};
  source.dimension = 4;
  return source;
}

// Holds everything the benchmarks share. The layout and sources have default initializers, so they
// are ready before the constructor body turns them into leaves and assembles the prototype.
struct ArenaBenchFixture {
  std::shared_ptr<const PinnedNativeLibrary> library;
  std::vector<std::vector<ArenaBenchLeaf>> layout = arena_bench_layout();
  // Leg labels count from 1: source 0 sits on leg 1, an incoming leg, and source 1 on leg 3, an
  // outgoing one.
  std::vector<GenericSourceRecordManifest> sources = {arena_bench_vector_source(0, 1, true),
                                                      arena_bench_vector_source(1, 3, false)};
  std::vector<GenericMomentumSlotManifest> slots;
  // One flag per leg in label order. Nonzero marks a leg whose momentum enters the slot sums with
  // a minus sign.
  std::vector<std::uint8_t> sides = {1, 1, 0, 0};
  std::map<std::int32_t, double> masses;
  std::vector<double> momenta;
  std::unique_ptr<CompiledDirectArenaPrototype> prototype;
  std::vector<CrossedSpinState> states;

  ArenaBenchFixture() {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / "trindle-bench-compiled-arena";
    std::filesystem::create_directories(directory);
    {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the compiler reads the source.
      std::ofstream(directory / "mix.c") << kArenaBenchLeafSource;
    }
    // Without the compiled leaf there is nothing to measure, so the process ends here with status
    // 1.
    if (!test::compile_c_shared_library(directory / "mix.c", directory / "mix.so", directory / "mix.log")) {
      std::fprintf(stderr, "no C compiler: the compiled Direct-Arena benchmark needs cc\n");
      std::exit(1);
    }
    std::ifstream in(directory / "mix.so", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The loader receives the library's bytes rather than its path, and the working directory is
    // removed right afterwards.
    library = load_native_library_snapshot(bytes, "mix.so");
    std::filesystem::remove_all(directory);

    for (std::uint64_t s = 0; s < 2; ++s) {
      GenericMomentumSlotManifest slot;
      slot.momentum_slot_id = s;
      // Slot 0 sums legs 1 and 2 into components 0..3, and slot 1 sums legs 3 and 4 into
      // components 4..7.
      slot.external_labels = {2 * s + 1, 2 * s + 2};
      slot.component_start = 4 * s;
      slot.component_stop = 4 * s + 4;
      slots.push_back(slot);
    }
    // The fixed seed gives the same points in every run, so timings of different runs refer to the
    // same input.
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const auto uniform = [&seed] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
      // result lies in [0, 1), the largest value being 1 - 2^-53.
      return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    for (std::uint64_t p = 0; p < kArenaBenchPoints; ++p) {
      const double beam = 500.0 + 10.0 * uniform();
      // Each row is energy, x, y, z. The first two legs run head-on along z with equal energy, so
      // their sum is (2 beam, 0, 0, 0).
      momenta.insert(momenta.end(), {beam, 0.0, 0.0, beam, beam, 0.0, 0.0, -beam});
      // Drawing the cosine uniformly from [-1, 1) and the angle from a full turn spreads
      // directions evenly over the sphere. It also keeps 1 - c * c from going negative under the
      // root.
      const double c = 2.0 * uniform() - 1.0, s = std::sqrt(1.0 - c * c), phi = 6.283185307179586 * uniform();
      // Legs 3 and 4 are back to back with the same energy, so the outgoing sum equals the
      // incoming one. Each leg is massless, since s² cos² phi + s² sin² phi + c² = 1.
      momenta.insert(momenta.end(), {beam, beam * s * std::cos(phi), beam * s * std::sin(phi), beam * c});
      momenta.insert(momenta.end(), {beam, -beam * s * std::cos(phi), -beam * s * std::sin(phi), -beam * c});
    }

    std::vector<CompiledStagePrototype> stages;
    CompiledStagePrototype amplitude;
    for (std::size_t s = 0; s < layout.size(); ++s) {
      CompiledStagePrototype stage;
      for (const ArenaBenchLeaf& leaf : layout[s]) {
        const auto current = [](std::uint32_t c, DirectPlanePart part) {
          return DirectPlaneRef{DirectArenaKind::Current, part, c};
        };
        // Inputs are current planes for every leaf; only the output arena differs, so the
        // amplitude leaves can use the same kernel as the stages.
        const DirectArenaKind arena = leaf.amplitude ? DirectArenaKind::Amplitude : DirectArenaKind::Current;
        // The order of the references is the kernel's contract: a real, a imaginary, b real, b
        // imaginary, then the literal 0.5 as its scalar s, then the real and imaginary outputs. It
        // matches the 4 inputs, 1 scalar and 2 outputs in the leaf's metadata.
        stage.leaves.emplace_back(NativeDirectLeaf{load_native_direct_application(
            library, "mix", kNativeDirectApplicationAbi,
            {current(leaf.a, DirectPlanePart::Real), current(leaf.a, DirectPlanePart::Imaginary),
             current(leaf.b, DirectPlanePart::Real), current(leaf.b, DirectPlanePart::Imaginary)},
            {NativeLiteralScalar{0.5}},
            {DirectPlaneRef{arena, DirectPlanePart::Real, leaf.out}, DirectPlaneRef{arena, DirectPlanePart::Imaginary, leaf.out}})});
        CompiledLeafLiveness liveness;
        // Lists the inputs in ascending order, which the layout does not give by itself: the leaf
        // reading 11 and 8 is recorded as {8, 11}.
        liveness.live_inputs = {std::min(leaf.a, leaf.b), std::max(leaf.a, leaf.b)};
        (leaf.amplitude ? liveness.amplitude_outputs : liveness.current_outputs).push_back(leaf.out);
        // Two input components and one output component, each with a real and an imaginary plane,
        // make six.
        liveness.leaf_local_footprint = 2 * (2 + 1);
        stage.liveness.push_back(std::move(liveness));
      }
      if (s + 1 == layout.size()) {
        amplitude = std::move(stage);
      } else {
        stages.push_back(std::move(stage));
      }
    }
    // These counts have to follow the layout: 32 current components and 16 amplitudes.
    const CompiledDirectArenaCounts counts{kArenaBenchCurrents, 8, 0, kArenaBenchAmplitudes, false, 0};
    prototype = assemble_compiled_direct_arena_prototype(std::move(stages), std::move(amplitude), sources, counts);
  }

  // particle_masses points at the fixture's own map, so the returned inputs must not outlive the
  // fixture.
  CompiledTileInputs inputs() const {
    CompiledTileInputs in;
    in.sources = sources;
    in.expected_leg_count = kArenaBenchLegs;
    in.particle_masses = &masses;
    in.momentum_slots = slots;
    in.side_flags = sides;
    return in;
  }
};

// The first call compiles the leaf and builds the points; later calls return the same object. Each
// benchmark calls this before its timed loop, so that cost stays out of the measurements.
ArenaBenchFixture& arena_bench_fixture() {
  static ArenaBenchFixture fixture;
  return fixture;
}

void BM_CompiledDirectArenaTiles(benchmark::State& state) {
  ArenaBenchFixture& f = arena_bench_fixture();
  CompiledDirectArenaPrototype& p = *f.prototype;
  // The whole batch is validated once, outside the timed loop; the tiles then take subviews of it.
  const ValidatedMomentumView view = MomentumBatch::validated_view(f.momenta, kArenaBenchPoints, kArenaBenchLegs, std::nullopt);
  const CompiledTileInputs inputs = f.inputs();
  const std::uint64_t tile = p.arena.tile_capacity();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    for (std::uint64_t start = 0; start < kArenaBenchPoints; start += tile) {
      // The snapshot at the second tile leaves out whatever the first tile allocates. The
      // subtraction after the loop turns it into the count for the remaining tiles, and since each
      // iteration overwrites it, the reported counter belongs to the last iteration.
      if (start == tile) allocations = trindle::bench::allocations();
      // Clips the last tile when the tile size does not divide the point count. Both calls below
      // then work with the shorter length.
      const std::uint64_t end = std::min(start + tile, kArenaBenchPoints);
      const ValidatedMomentumView sub = MomentumBatch::subview(view, start, end);
      fill_compiled_direct_arena_inputs(p, sub, inputs);
      p.check_no_forbidden_direct_traffic(static_cast<std::uint32_t>(end - start));
    }
    allocations = trindle::bench::allocations() - allocations;
    benchmark::DoNotOptimize(p.arena.planes_mut().amplitude_real.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kArenaBenchPoints));
  state.counters["tile"] = static_cast<double>(tile);
  state.counters["allocations_after_first_tile"] = static_cast<double>(allocations);
}

// The same work on plain arrays of one tile, in canonical numbering.
void BM_HandWrittenTiles(benchmark::State& state) {
  ArenaBenchFixture& f = arena_bench_fixture();
  const ValidatedMomentumView view = MomentumBatch::validated_view(f.momenta, kArenaBenchPoints, kArenaBenchLegs, std::nullopt);
  // Uses the prototype's own tile size, so both benchmarks split the points in the same way.
  const std::uint64_t tile = f.prototype->arena.tile_capacity();
  // Planes lie one after another: component c of the tile's point p is at c * tile + p, which lets
  // a leaf run over contiguous points.
  std::vector<double> current_re(kArenaBenchCurrents * tile), current_im(kArenaBenchCurrents * tile);
  std::vector<double> amplitude_re(kArenaBenchAmplitudes * tile), amplitude_im(kArenaBenchAmplitudes * tile);
  std::vector<double> momentum(8 * tile);
  std::vector<std::complex<double>> scratch(4);
  const double scale = 0.5;
  const double* scalars[1] = {&scale};
  // Every leaf was loaded from the same "mix" kernel, so the entry point of the first amplitude
  // leaf serves all the stages here.
  const NativeDirectApplication& entry =
      std::get<BoundNativeKernel>(f.prototype->kernels.amplitude[0]).application;
  const std::vector<CrossedSpinState>& states = f.prototype->default_states;
  for (auto _ : state) {
    for (std::uint64_t start = 0; start < kArenaBenchPoints; start += tile) {
      const std::uint64_t n = std::min(tile, kArenaBenchPoints - start);
      for (std::uint64_t p = 0; p < n; ++p) {
        // Momenta are addressed by the global point start + p, the tile arrays by the local p.
        const PointMomenta legs(view, start + p);
        for (std::size_t s = 0; s < f.sources.size(); ++s) {
          fill_generic_source_wavefunctions(f.sources[s], states[s].helicity, states[s].chirality, kArenaBenchLegs, f.masses,
                                            legs, scratch);
          for (std::uint64_t k = 0; k < 4; ++k) {
            // Source s fills canonical components 4s .. 4s + 3; component 2 of source 1 lands in
            // plane 6, as the layout expects.
            current_re[(4 * s + k) * tile + p] = scratch[k].real();
            current_im[(4 * s + k) * tile + p] = scratch[k].imag();
          }
        }
        for (const GenericMomentumSlotManifest& slot : f.slots) {
          double sum[4] = {0.0, 0.0, 0.0, 0.0};
          for (const std::uint64_t label : slot.external_labels) {
            const FourMomentum v = legs[label - 1];
            // Labels count from 1, hence label - 1. With beam = 500, slot 0 gets energy -1000 from
            // its two flagged legs and slot 1 gets +1000.
            for (int mu = 0; mu < 4; ++mu) sum[mu] += f.sides[label - 1] != 0 ? -v[mu] : v[mu];
          }
          for (std::uint64_t mu = 0; mu < 4; ++mu) momentum[(slot.component_start + mu) * tile + p] = sum[mu];
        }
      }
      // Stages must run in layout order, since each reads the planes the one before has written.
      // Within a stage the leaves are independent, and no output plane is also an input, as the
      // kernel's restrict pointers require.
      for (const std::vector<ArenaBenchLeaf>& leaves : f.layout) {
        for (const ArenaBenchLeaf& leaf : leaves) {
          const double* in[4] = {&current_re[leaf.a * tile], &current_im[leaf.a * tile], &current_re[leaf.b * tile],
                                 &current_im[leaf.b * tile]};
          double* out[2] = {leaf.amplitude ? &amplitude_re[leaf.out * tile] : &current_re[leaf.out * tile],
                            leaf.amplitude ? &amplitude_im[leaf.out * tile] : &current_im[leaf.out * tile]};
          benchmark::DoNotOptimize(entry.call(in, scalars, out, 0, static_cast<std::uint32_t>(n)));
        }
      }
      // No leaf reads the momentum sums, so without this the compiler could drop the work of
      // computing them.
      benchmark::DoNotOptimize(momentum.data());
    }
    benchmark::DoNotOptimize(amplitude_re.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kArenaBenchPoints));
}

void BM_SingleSectorClear(benchmark::State& state) {
  CompiledDirectArenaPrototype& p = *arena_bench_fixture().prototype;
  // The tile benchmark may have ended on a shorter tile, so a full tile is activated before the
  // active point count is read below.
  p.arena.activate(p.arena.tile_capacity());
  const DirectArenaWorkspace::Planes planes = p.arena.planes_mut();
  for (auto _ : state) {
    clear_direct_plane_range(planes.amplitude_real, planes.amplitude_imag, kArenaBenchAmplitudes, p.arena.point_pitch(),
                             p.arena.active_point_count(), 0, kArenaBenchAmplitudes, "amplitude arena");
    // Makes the compiler treat the cleared memory as observed, so that repeated clears are not
    // merged or removed.
    benchmark::ClobberMemory();
  }
}

void BM_MemsetClear(benchmark::State& state) {
  CompiledDirectArenaPrototype& p = *arena_bench_fixture().prototype;
  const DirectArenaWorkspace::Planes planes = p.arena.planes_mut();
  // Counts whole pitches, including any padding between planes. The size_t operand comes first so
  // that the product is not formed in 32 bits.
  const std::size_t bytes = std::size_t{kArenaBenchAmplitudes} * p.arena.point_pitch() * sizeof(double);
  for (auto _ : state) {
    // All-zero bytes represent 0.0 in an IEEE double, which is why memset can stand as the
    // reference for the clear.
    std::memset(planes.amplitude_real.data(), 0, bytes);
    std::memset(planes.amplitude_imag.data(), 0, bytes);
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // The names given here are the keys used to look up the times below, so they must match exactly.
  benchmark::RegisterBenchmark("BM_CompiledDirectArenaTiles", BM_CompiledDirectArenaTiles)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_HandWrittenTiles", BM_HandWrittenTiles)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SingleSectorClear", BM_SingleSectorClear);
  benchmark::RegisterBenchmark("BM_MemsetClear", BM_MemsetClear);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto arena = reporter.time_of("BM_CompiledDirectArenaTiles");
  const auto hand = reporter.time_of("BM_HandWrittenTiles");
  if (arena && hand) {
    // Both benchmarks process the same number of points per iteration, so the inverse ratio of
    // times is the ratio of throughputs: 8.5 ms by hand against 10 ms for the prototype gives
    // 0.85.
    std::printf("\nprototype points per second / hand-written loop's: %.2f (goal: at least 0.85)\n", *hand / *arena);
  }
  const auto clear = reporter.time_of("BM_SingleSectorClear");
  const auto memset_time = reporter.time_of("BM_MemsetClear");
  if (clear && memset_time) {
    std::printf("single-sector amplitude clear speed / memset's: %.2f (goal: at least 0.7)\n", *memset_time / *clear);
  }
  benchmark::Shutdown();
  return 0;
}
