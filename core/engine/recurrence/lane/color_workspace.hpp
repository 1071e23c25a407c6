// The colour workspace kernels of a contracted-colour recurrence lane: the amplitudes of one point
// tile, read per Direct-Arena amplitude destination, are contracted with the process's colour
// matrix (a walk over its dense logical entries, a factorized Walsh reduction or a
// symmetric-group Fourier reduction), gated and weighted by the public helicity their
// destinations belong to, and added to the caller's output for every physical helicity that
// public helicity represents, restricted to the caller's helicity selection.
//
// One routine serves every combination of amplitude source (plain destination-major planes such
// as the lane's contracted replay planes, point p of destination d at d × stride + p for the
// first `tile` points, or a direct run's amplitude view) and output sink (one total per point, or resolved columns per
// physical helicity). The profiled callers pass no selection.
//
// Complex products use fused multiply-adds in one fixed grouping, so that results are
// reproducible bit for bit whatever the machine:
//   entry walk:  t1 = fma(a, c, b·d), t2 = fma(b, c, (−a)·d), v = fma(wr·σ, t1, t2·(−(wi·σ)))
//   Walsh pairs: t1 = fma(Ar, Br, Ai·Bi), t2 = fma(Ai, Br, (−Ar)·Bi), v = fma(wr, t1, (−wi)·t2)
// and each value v reaches the output as ((coefficient × g) × v) with one addition per helicity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/physics/resolved_metadata.hpp"
#include "recurrence/color_contraction/contract_lane_kernels.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// A helicity selection of the lane: absent (every helicity), or helicity ids in ascending byte
// order, each once (an empty list selects nothing).
using RecurrenceHelicitySelection = std::optional<std::span<const std::string>>;

// The amplitude planes of a direct run with their destination records; with a sector filter,
// only the destinations of that sector are readable.
struct ColorAmplitudeView {
  std::span<const double> real;
  std::span<const double> imaginary;
  std::span<const DirectAmplitudeDestination> records;
  std::size_t point_count = 0;
  std::size_t pitch = 0;
  std::size_t destination_count = 0;
  std::optional<std::uint32_t> sector;
};

// One total per point: tile point p goes to output[start + p].
struct ColorTotalsSink {
  std::span<double> output;
  std::size_t start = 0;
};

// Resolved values: physical helicity id's value of tile point p goes to
// output[(start + p) × stride + columns[id]]; every selected helicity has a column.
struct ColorResolvedSink {
  std::span<double> output;
  std::size_t start = 0;
  std::size_t stride = 0;
  std::span<const std::optional<std::uint64_t>> columns;  // by physical helicity index
};

// The dense entry walk of a point alone, kept by a lane between calls: each entry as the offsets of
// its two amplitudes in the real and the imaginary planes and its weights, in runs of one public
// helicity each, walked from the planes as they are then laid out. It is built on the first
// point alone and kept while the contraction, the destination map and the layout of the planes
// stay as they were built for; an entry that the walk's checks refuse leaves it unusable for that
// layout, and the point then takes the checked walk, which refuses it. Where `kSideBySideRuns` runs
// in a row have the first one's entries, each run's amplitudes one place further along (a layout
// that puts the helicities of a destination's colour next to each other), their terms are computed
// side by side, then added run after run in entry order, as one run at a time adds them.
class ColorOnePointWalk {
 public:
  struct Run {
    std::uint64_t helicity = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct Key {
    const RecurrenceColorContraction* contraction = nullptr;
    const std::uint64_t* map = nullptr;
    std::size_t map_size = 0;
    const DirectAmplitudeDestination* records = nullptr;
    std::size_t record_count = 0;
    std::size_t pitch = 0;
    std::size_t destination_count = 0;
    std::size_t real_length = 0;
    std::size_t imaginary_length = 0;
    std::size_t helicity_count = 0;

    bool operator==(const Key&) const = default;
  };

  Key key;
  bool usable = false;
  std::vector<ColorEntryOffsets> entries;
  std::vector<Run> runs;
  // Per run, its output row and factor for the call under way.
  std::vector<double*> outputs;
  std::vector<double> factors;
  // Per run, whether it starts `kSideBySideRuns` runs computed side by side; their terms for the
  // call under way.
  std::vector<std::uint8_t> side_by_side;
  std::vector<double> terms;
};

// What every kernel member reads besides its source and sink. The scratch planes hold at least
// L × n values each for the factorized reducer; the symmetric-group workspace is absent (null)
// when the lane has none. Both are borrowed exclusively for the call.
struct ColorWorkspaceInputs {
  const RecurrenceColorContraction& contraction;
  std::span<const std::uint64_t> destination_helicities;  // public helicity of each destination
  const ResolvedPhysicsMetadata& metadata;
  double global_factor = 1.0;
  RecurrenceHelicitySelection selection;
  std::span<double> scratch_real;
  std::span<double> scratch_imaginary;
  SymmetricGroupWorkspace* workspace = nullptr;
  // The lane's kept walk of a point alone over a direct run's amplitudes (expanded storage), or
  // absent (null): a point alone then takes the checked walk.
  ColorOnePointWalk* one_point_walk = nullptr;
};

// Adds the colour-summed, helicity-weighted values of the tile to the sink; the output is only
// added to, and on failure (Integrity, or the reducers' own errors) it holds a partial sum that
// the caller discards.
void contract_color_workspace(const AmplitudeDestinationPlanes& source, const ColorWorkspaceInputs& inputs,
                              const ColorTotalsSink& sink);
void contract_color_workspace(const ColorAmplitudeView& source, const ColorWorkspaceInputs& inputs,
                              const ColorTotalsSink& sink);
void contract_color_workspace(const AmplitudeDestinationPlanes& source, const ColorWorkspaceInputs& inputs,
                              const ColorResolvedSink& sink);
void contract_color_workspace(const ColorAmplitudeView& source, const ColorWorkspaceInputs& inputs,
                              const ColorResolvedSink& sink);

// Transforms one coset of a Walsh reduction in place over the local groups' values, group q's
// `points` values at base + q × points, separately for each value: for order 4 the scaled
// rank-two transform (Integrity `malformed` unless the coset lists four groups), for another
// order of at least 2 the unscaled fast Walsh-Hadamard transform of the coset's first `order`
// groups; nothing below order 2.
void walsh_transform_coset(std::span<const std::uint32_t> coset, const WalshColorReduction& reduction,
                           std::uint64_t local_groups, double* base, std::size_t points, std::string_view malformed);

// The summed `coefficient` of the physical helicities that public helicity h represents, counting
// only selected ones; −0.0 when none counts.
double selected_represented_weight(const ResolvedPhysicsMetadata& metadata, std::uint64_t h,
                                   RecurrenceHelicitySelection selection);

}  // namespace trindle
