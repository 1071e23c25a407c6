// The eager lane's colour and LC topology replays. Both evaluate the plan on relabelled copies of
// the batch: the colour replay once per replay mapping, gathering the representative amplitudes into
// the physical groups and reducing those; the LC replay chunk by chunk over the mappings of each
// route group of the call's selection, resolving the representative rows and weighting them into a
// target of one value per point, selected helicity and selected colour component.
//
// Scratch that a replay uses while it also passes the lane to the input fill and the Direct-Arena
// (the replay runtime, the relabelled momenta and leg lists, the row values and the target) is lent
// out of the lane for the call and put back on every path.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <utility>

#include "common/error.hpp"
#include "engine/eager/lane/direct_eager_lane.hpp"
#include "engine/eager/lane/profile_accounting.hpp"
#include "engine/eager/lane/replay_momenta.hpp"
#include "engine/compiled/lane/color_replay_gather.hpp"
#include "engine/compiled/lane/compiled_route.hpp"

namespace trindle {

namespace {

using ReplayClock = std::chrono::steady_clock;

// Holds a lane field's value for the length of a call, leaving the field empty, and puts it back
// (dropping whatever the field holds by then) on every path.
template <typename T>
class LaneLoan {
 public:
  // The reset to a fresh T matters because a moved-from std::optional stays engaged and a
  // moved-from vector has no promised contents. With it, code that looks at the lane field during
  // the loan finds it plainly empty.
  explicit LaneLoan(T& home) : home_(home), value_(std::move(home)) { home_ = T{}; }
  // Move-assigning back hands the lane the buffer with whatever capacity it grew to during the
  // call, so the next replay of the same size can reuse it.
  ~LaneLoan() { home_ = std::move(value_); }
  LaneLoan(const LaneLoan&) = delete;
  LaneLoan& operator=(const LaneLoan&) = delete;
  T& get() noexcept { return value_; }

 private:
  // Held by reference, so the lane field must outlive the loan. It is declared before value_ and
  // therefore bound before the value is moved out.
  T& home_;
  T value_;
};

// Lends a colour replay runtime's gather to an amplitude stage of its own, for the gather's checks
// and reduction, and gives it back on every path.
class ColorReplayStageLoan {
 public:
  // The gather and the coherent groups are moved, not copied, so the record is incomplete while
  // this object lives. The amplitude count is a plain number and stays valid in both places.
  explicit ColorReplayStageLoan(ColorTopologyReplayRuntime& record) : record_(record) {
    stage_.replay_gather = std::move(record.reducer.gather);
    stage_.coherent_groups = std::move(record.coherent_groups);
    stage_.output_count = record.amplitude_count;
  }
  ~ColorReplayStageLoan() {
    // This dereference relies on the stage's gather still being engaged, so code that receives
    // stage() may change the gather's contents but must not reset the optional.
    record_.reducer.gather = std::move(*stage_.replay_gather);
    record_.coherent_groups = std::move(stage_.coherent_groups);
  }
  ColorReplayStageLoan(const ColorReplayStageLoan&) = delete;
  ColorReplayStageLoan& operator=(const ColorReplayStageLoan&) = delete;
  GenericAmplitudeStage& stage() noexcept { return stage_; }
  ColorTopologyReplayGather& gather() noexcept { return *stage_.replay_gather; }

 private:
  ColorTopologyReplayRuntime& record_;
  GenericAmplitudeStage stage_;
};

// Gathers one mapping's representative amplitudes (amplitude-major: amplitude a of point p at
// a × P + p) into the physical groups it routes them to: physical(p, target) = factor × the sum of
// the source group's amplitudes at p.
void gather_color_replay_amplitudes(GenericAmplitudeStage& stage, std::span<const std::complex<double>> amplitudes,
                                    std::uint64_t points, std::uint64_t mapping) {
  // The length must match exactly, not just suffice, because the point count is also the stride
  // between amplitudes. With 3 points and 4 amplitudes the buffer must hold 12 values.
  std::uint64_t expected = 0;
  if (!checked_mul(points, stage.output_count, expected)) {
    throw TrindleError::invalid_argument("eager amplitude output dimensions overflow");
  }
  if (amplitudes.size() != expected) {
    fail(ErrorKind::InvalidArgument, "eager amplitude output buffer has length {}, expected {}", amplitudes.size(),
         expected);
  }
  ColorTopologyReplayGather& gather = color_replay_gather_of(stage);
  // The mapping number is the caller's index into the label permutations, so that table and the
  // gather's mappings must list the same mappings in the same order.
  if (mapping >= gather.mappings.size()) {
    throw TrindleError::integrity("color topology replay requested an unknown external-label mapping");
  }
  const std::uint64_t r = gather.physical_group_count();
  if (r == 0) throw TrindleError::integrity("color topology replay physical amplitude scratch is invalid");
  std::uint64_t cells = 0;
  // The scratch may be larger than needed, since the first points × r cells are the ones
  // addressed. The product is tested for overflow before it is compared.
  if (!checked_mul(points, r, cells) || gather.physical_amplitudes.size() < cells) {
    throw TrindleError::integrity("color topology replay target row range exceeds its physical scratch");
  }
  TRINDLE_INVARIANT(gather.materialized.size() == r, "color topology replay materialized flags");
  // One pass per route, with every index of the route checked before its point loop, so the inner
  // loops can address both buffers without bounds tests.
  for (const ColorReplayRoute& route : gather.mappings[mapping].routes) {
    TRINDLE_INVARIANT(route.target < r && route.source < stage.coherent_groups.size(), "color topology replay route");
    const std::vector<std::uint64_t>& members = stage.coherent_groups[route.source].root_positions;
    for (const std::uint64_t m : members) TRINDLE_INVARIANT(m < stage.output_count, "color topology replay source row");
    std::uint8_t& flag = gather.materialized[route.target];
    // The flags carry over from one mapping to the next within a replay, so two routes to the same
    // target fail whether they belong to one mapping or to two. The totals reduction later demands
    // that every flag is set.
    if (flag != 0) throw TrindleError::integrity("color topology replay attempted to materialize a physical group twice");
    flag = 1;
    const double fr = route.factor.real(), fi = route.factor.imag();
    // Points at the target's cell for point 0. Adding p × r steps to the same group at later
    // points, because the physical scratch is point-major while the amplitudes are
    // amplitude-major.
    std::complex<double>* out = gather.physical_amplitudes.data() + route.target;
    for (std::uint64_t p = 0; p < points; ++p) {
      double sr = 0.0, si = 0.0;
      for (const std::uint64_t m : members) {
        // With 3 points, member 2 at point 1 is read from index 2 × 3 + 1 = 7. With r = 5 and
        // target 3, the result for that point goes to cell 1 × 5 + 3 = 8.
        const std::complex<double> a = amplitudes[m * points + p];
        sr += a.real();
        si += a.imag();
      }
      // The complex product is written out by hand: a factor of i and a sum of 2 + 3i give -3 +
      // 2i. The cell is assigned, not added to, so values left from an earlier call vanish, and a
      // source group without members yields zero.
      out[p * r] = {fr * sr - fi * si, fr * si + fi * sr};
    }
  }
}

// Marks a helicity position the call did not select. It cannot clash with a real slot, since slots
// are indices below the number of selected helicities.
constexpr std::uint64_t kColorReplayUnselectedSlot = std::numeric_limits<std::uint64_t>::max();


// The sum of each point's `width` values, in order from -0.0, into `output`; zeros when the width
// is zero.
void sum_point_blocks(std::span<const double> values, std::uint64_t width, std::span<double> output) {
  // Handled first because the width is a divisor below.
  if (width == 0) {
    std::fill(output.begin(), output.end(), 0.0);
    return;
  }
  // Stops at the shorter of the output and the complete blocks in the values, so neither span is
  // overrun. For example, width 3 and values 1 to 6 give the two totals 6 and 15.
  const std::uint64_t n = std::min<std::uint64_t>(output.size(), values.size() / width);
  for (std::uint64_t p = 0; p < n; ++p) {
    // Negative zero is the exact identity of floating-point addition: a block made up of -0.0
    // values sums to -0.0, while a start from +0.0 would turn it into +0.0.
    double sum = -0.0;
    for (std::uint64_t t = 0; t < width; ++t) sum += values[p * width + t];
    output[p] = sum;
  }
}

// Goes through the lane's duration type so that these intervals are converted to seconds by the
// same function as the times reported by the input fill.
double elapsed_seconds(ReplayClock::time_point start, ReplayClock::time_point end) {
  EagerDirectDuration duration;
  duration.add(start, end);
  return eager_duration_seconds(duration);
}

// The replay's share of the arena counters: its mapping count as backend calls. The profile has no
// field for the arena's scratch and binding bytes, as for the plain profiled evaluation.
void set_replay_arena_counters(NativeProfile& profile, std::uint64_t mappings) {
  profile.evaluator_backend_call_count = mappings;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Assembly.

void DirectEagerLane::attach_color_topology_replay(
    ColorTopologyReplayRuntime runtime, std::shared_ptr<const std::vector<LcLabelPermutation>> label_permutations) {
  // The replay loops dereference this pointer without testing it, so a null is refused here.
  TRINDLE_INVARIANT(label_permutations != nullptr, "eager colour replay label permutations");
  color_replay_runtime_ = std::move(runtime);
  color_replay_label_permutations_ = std::move(label_permutations);
  // Zero marks the cached reduction tables as not built, so the next totals reduction derives them
  // from the new runtime's gather. This relies on resolved metadata carrying a nonzero identity.
  color_replay_reduction_identity_ = 0;
}

void DirectEagerLane::attach_lc_topology_replay(
    std::shared_ptr<const LcTopologyReplayContract> contract,
    std::shared_ptr<const std::vector<LcLabelPermutation>> label_permutations,
    std::vector<CoherentAmplitudeGroup> amplitude_groups) {
  TRINDLE_INVARIANT(contract != nullptr && label_permutations != nullptr, "eager LC replay contract");
  lc_replay_contract_ = std::move(contract);
  lc_replay_label_permutations_ = std::move(label_permutations);
  lc_replay_amplitude_groups_ = std::move(amplitude_groups);
  // Both caches derive from the contract and groups just replaced. Selections are looked up by
  // their positions alone, so an entry left from the previous contract would match and route
  // values wrongly.
  topology_replay_resolution_.reset();
  topology_replay_selections_.clear();
}

// ---------------------------------------------------------------------------------------------
// Colour topology replay.

void DirectEagerLane::size_replay_amplitudes(std::uint64_t points) {
  // Sizing is kept apart from the run so that a profiled caller can leave any allocation out of
  // the measured time. It has to precede each run, with the same point count the inputs were
  // filled for.
  std::uint64_t length = 0;
  if (!checked_mul(points, amplitude_count_, length)) {
    throw TrindleError::invalid_argument("eager color replay amplitudes overflow");
  }
  state_.amplitudes.resize(length);
  state_.reduced.resize(points);
}

// Expects the inputs, the parameters and the amplitude buffer to be ready for this many points.
// The result stays in state_.amplitudes until the next run overwrites it, so a caller must gather
// it before starting the next mapping.
void DirectEagerLane::run_replay_amplitudes(std::uint64_t points) {
  run_direct_arena([&] { eager_direct_evaluate_amplitudes(state_, points); });
}

// Runs every mapping and then calls `reduce` once, while the gather is still on loan. The return
// type is that of `reduce`, which lets one loop serve both the resolved values and the totals
// written straight to an output.
template <typename Reduce>
auto DirectEagerLane::run_color_replay_mappings(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                                Reduce&& reduce) {
  if (call.metadata == nullptr) {
    throw TrindleError::artifact("eager color topology replay requires resolved physics metadata");
  }
  // Local shared pointers keep the metadata and the permutation table alive until the reduction
  // has finished, independently of the call's and the lane's own pointers.
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = call.metadata;
  const std::shared_ptr<const std::vector<LcLabelPermutation>> permutations = color_replay_label_permutations_;
  LaneLoan<std::optional<ColorTopologyReplayRuntime>> record(color_replay_runtime_);
  // The record is empty when no replay was attached, and also when this lane's replay is entered
  // again while an outer call holds the loan.
  if (!record.get()) throw TrindleError::integrity("eager color topology replay has no amplitude gather runtime");
  LaneLoan<std::vector<double>> momenta(replay_momenta_);
  // Declared after the record's loan so that it is destroyed first: the gather has to be back in
  // the record before the record is moved back to the lane.
  ColorReplayStageLoan gather(*record.get());

  const std::uint64_t points = view.point_count();
  const std::uint64_t legs = records_.external_leg_count;
  check_color_topology_replay_gather(gather.stage(), points);
  // The index i selects both the permutation that relabels the batch and the gather mapping that
  // routes its amplitudes, so the two must not drift apart.
  for (std::uint64_t i = 0; i < permutations->size(); ++i) {
    std::optional<ValidatedMomentumView> permuted;
    // An empty permutation stands for the identity, so that mapping reads the caller's view
    // directly and builds no copy.
    if (!(*permutations)[i].empty()) {
      // The span of one index makes a batch of a single mapping, hence exactly `points` rows in
      // the view built from it. The view refers to the loaned buffer, which stays untouched until
      // the next mapping.
      build_permuted_replay_momenta(momenta.get(), view, legs, std::span(&i, 1), *permutations);
      permuted.emplace(MomentumBatch::validated_view(momenta.get(), points, legs, std::nullopt));
    }
    // Repeated for each mapping because the sources depend on the relabelled momenta.
    prepare_inputs(call, permuted ? *permuted : view);
    size_replay_amplitudes(points);
    run_replay_amplitudes(points);
    gather_color_replay_amplitudes(gather.stage(), state_.amplitudes, points, i);
  }
  // Waits for the last mapping because a contraction entry may pair two physical groups that were
  // filled by different mappings.
  return reduce(gather.stage(), *metadata);
}

ResolvedValues DirectEagerLane::run_color_replay(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                                 RouteSelection helicities, RouteSelection colors) {
  return run_color_replay_mappings(call, view, [&](GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata) {
    return reduce_color_topology_replay(stage, view.point_count(), metadata, helicities, colors,
                                        call.global_scale_factor);
  });
}

void DirectEagerLane::evaluate_color_replay(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                            RouteSelection helicities, RouteSelection colors, std::span<double> output) {
  // Takes the same path as run_color_replay up to the reduction, but writes one total per point
  // and builds no resolved values.
  run_color_replay_mappings(call, view, [&](GenericAmplitudeStage& stage, const ResolvedPhysicsMetadata& metadata) {
    reduce_color_replay_totals(*stage.replay_gather, view.point_count(), metadata, helicities, colors,
                               call.global_scale_factor, output);
  });
}

// The reduction of `reduce_color_topology_replay` with each point's values summed as they are
// formed: the same products added in the same order, so the totals are those of the resolved
// values. What depends only on the metadata and the gather (each physical group's helicity rows and
// the contraction's entries) is kept for the metadata it was built for; the rest lives in lane
// scratch, so that a steady stream of calls allocates nothing.
void DirectEagerLane::reduce_color_replay_totals(ColorTopologyReplayGather& gather, std::uint64_t points,
                                                 const ResolvedPhysicsMetadata& metadata, RouteSelection helicities,
                                                 RouteSelection colors, double global_scale_factor,
                                                 std::span<double> output) {
  const std::uint64_t r = gather.physical_group_count();
  // A zero flag means that no route reached the group, and its scratch cells may then still hold
  // numbers from an earlier call.
  if (gather.materialized.size() != r ||
      std::find(gather.materialized.begin(), gather.materialized.end(), 0) != gather.materialized.end()) {
    throw TrindleError::integrity("color topology replay did not materialize every physical amplitude group");
  }
  const std::vector<ColorComponent>& color_rows = metadata.physics.color_components;
  if (color_rows.size() != 1 || !std::holds_alternative<ContractedColor>(color_rows[0])) {
    throw TrindleError::artifact("color topology replay resolved reduction requires contracted color");
  }
  resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, kHelicityAxisLabel,
                                color_replay_helicity_positions_);
  resolve_selected_color_positions(colors, metadata, color_replay_color_positions_);
  // Contracted colour leaves a single component, so position 0 is the one valid choice.
  for (const std::uint64_t c : color_replay_color_positions_) {
    if (c != 0) throw TrindleError::selector("color topology replay exposes one contracted color component");
  }
  const std::uint64_t h_count = color_replay_helicity_positions_.size(), c_count = color_replay_color_positions_.size();
  std::uint64_t components = 0, length = 0;
  // The total length is not used further. Computing it makes this path reject a selection whose
  // resolved shape would overflow, although it stores one row at a time.
  if (!checked_mul(h_count, c_count, components) || !checked_mul(points, components, length)) {
    throw TrindleError::invalid_argument("resolved shape overflows usize");
  }

  // The tables are rebuilt when the metadata's identity or the number of physical groups differs
  // from what they were built for. The call's selection plays no part here and is applied
  // afterwards.
  if (color_replay_reduction_identity_ != metadata.identity || color_replay_assignments_.size() != r) {
    // Cleared before the rebuild, because any of the checks below can throw. A half-built table
    // then stays marked as stale, and the next call builds it again.
    color_replay_reduction_identity_ = 0;
    TRINDLE_INVARIANT(gather.physical_helicities.size() == r, "color topology replay physical helicities");
    color_replay_assignments_.resize(r);
    for (std::uint64_t g = 0; g < r; ++g) {
      assign_physical_helicities(gather, g, metadata, color_replay_assignments_[g]);
    }
    const GenericColorContraction& contraction = gather.contraction;
    // Without listed entries or a repeated block there is nothing to contract, and the totals
    // would come out as zeros with no sign of an error.
    if (contraction.expanded_entries.empty() && !contraction.repeated_block) {
      throw TrindleError::integrity("color topology replay lost its authenticated color contraction");
    }
    color_replay_entries_.clear();
    GenericColorContractionEntries walk = contraction_entry_walk(contraction);
    while (const std::optional<GenericContractionEntry> entry = walk.next()) {
      TRINDLE_INVARIANT(entry->left < r && entry->right < r, "color topology replay contraction entry");
      // The summing loop sends each product to the destinations of the left group alone. That is
      // correct only if the right group has the same helicity rows and weights, which is enforced
      // here.
      if (color_replay_assignments_[entry->left] != color_replay_assignments_[entry->right]) {
        throw TrindleError::artifact("color contraction mixes distinct replayed physical helicities");
      }
      color_replay_entries_.push_back(*entry);
    }
    // Set last, once every entry has passed its checks.
    color_replay_reduction_identity_ = metadata.identity;
  }

  // Per physical group, its (selected helicity slot, weight) destinations.
  color_replay_helicity_slots_.assign(metadata.helicity_index_by_id.size(), kColorReplayUnselectedSlot);
  for (std::uint64_t i = 0; i < h_count; ++i) {
    TRINDLE_INVARIANT(color_replay_helicity_positions_[i] < color_replay_helicity_slots_.size(),
                      "color topology replay helicity position");
    color_replay_helicity_slots_[color_replay_helicity_positions_[i]] = i;
  }
  color_replay_destinations_.clear();
  color_replay_destination_ends_.resize(r);
  for (std::uint64_t g = 0; g < r; ++g) {
    for (const PositionWeight& w : color_replay_assignments_[g]) {
      // A position beyond the table counts as unselected and is skipped, not reported.
      const std::uint64_t slot =
          w.position < color_replay_helicity_slots_.size() ? color_replay_helicity_slots_[w.position] : kColorReplayUnselectedSlot;
      if (slot != kColorReplayUnselectedSlot) color_replay_destinations_.push_back({slot, w.weight});
    }
    // The destinations of all groups lie in one flat list, and each end is also the next group's
    // start. Groups with 2, 0 and 1 destinations give the ends 2, 2, 3, so the middle group's
    // range is empty.
    color_replay_destination_ends_[g] = color_replay_destinations_.size();
  }

  if (output.size() != points) {
    throw TrindleError::invalid_argument("eager color replay output has an invalid point count");
  }
  // Comes after the checks above, so an incomplete gather or a bad colour selector is still
  // reported when nothing is selected.
  if (components == 0) {
    std::fill(output.begin(), output.end(), 0.0);
    return;
  }
  std::uint64_t cells = 0;
  TRINDLE_INVARIANT(checked_mul(points, r, cells) && gather.physical_amplitudes.size() >= cells,
                    "color topology replay physical amplitudes");
  // One row is reused for every point. Accumulating by component first and summing the row
  // afterwards keeps the additions in the order of the resolved reduction, which a single running
  // total would change.
  color_replay_row_.resize(components);
  for (std::uint64_t p = 0; p < points; ++p) {
    std::fill(color_replay_row_.begin(), color_replay_row_.end(), 0.0);
    const std::complex<double>* row = gather.physical_amplitudes.data() + p * r;
    for (const GenericContractionEntry& e : color_replay_entries_) {
      const std::complex<double> l = row[e.left], rr = row[e.right];
      const double tr = e.weight_real * l.real() - e.weight_imag * l.imag();
      const double ti = e.weight_real * l.imag() + e.weight_imag * l.real();
      // The real part of weight × left × conjugate(right), scaled by the symmetry and global
      // factors. With weight 2, left 1 + 2i and right 3 + i, tr is 2 and ti is 4, so the bracket
      // gives 2 × 3 + 4 × 1 = 10.
      const double v = e.symmetry_factor * (tr * rr.real() + ti * rr.imag()) * global_scale_factor;
      // Group 0 has no predecessor in the table of ends, so its range starts at 0.
      const std::uint64_t begin = e.left == 0 ? 0 : color_replay_destination_ends_[e.left - 1];
      for (std::uint64_t d = begin; d < color_replay_destination_ends_[e.left]; ++d) {
        // Multiplying the slot by the colour count addresses the first colour cell of that
        // helicity.
        color_replay_row_[color_replay_destinations_[d].position * c_count] += color_replay_destinations_[d].weight * v;
      }
    }
    double sum = -0.0;
    for (const double value : color_replay_row_) sum += value;
    output[p] = sum;
  }
}

ProfiledResolvedValues DirectEagerLane::evaluate_color_replay_profiled(const EagerCallInputs& call,
                                                                       std::span<const PointLegs> points,
                                                                       RouteSelection helicities,
                                                                       RouteSelection colors) {
  if (points.empty()) throw TrindleError::invalid_argument("eager color topology replay requires at least one point");
  // The clock starts before the loans and checks, so the wall time includes them, along with the
  // relabelling and the gathers.
  const ReplayClock::time_point start = ReplayClock::now();
  if (call.metadata == nullptr) {
    throw TrindleError::artifact("eager color topology replay requires resolved physics metadata");
  }
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = call.metadata;
  const std::shared_ptr<const std::vector<LcLabelPermutation>> permutations = color_replay_label_permutations_;
  LaneLoan<std::optional<ColorTopologyReplayRuntime>> record(color_replay_runtime_);
  if (!record.get()) throw TrindleError::integrity("eager color topology replay has no amplitude gather runtime");
  // This path receives its points as leg lists, so it relabels those and leaves the flat momentum
  // buffer alone.
  LaneLoan<std::vector<PointLegs>> leg_lists(replay_leg_lists_);
  LaneLoan<std::vector<std::uint8_t>> leg_marks(replay_leg_marks_);
  ColorReplayStageLoan gather(*record.get());

  const std::uint64_t count = points.size();
  const std::uint64_t legs = records_.external_leg_count;
  double source_fill = 0.0, momentum_input = 0.0, evaluation = 0.0;
  check_color_topology_replay_gather(gather.stage(), count);
  for (std::uint64_t i = 0; i < permutations->size(); ++i) {
    std::span<const PointLegs> rows = points;
    if (!(*permutations)[i].empty()) {
      // The returned count says how many rows belong to this mapping, and the span below is cut to
      // it instead of trusting the vector's own size.
      const std::uint64_t n = build_permuted_replay_leg_lists(leg_lists.get(), leg_marks.get(), points, count, legs,
                                                              std::span(&i, 1), *permutations);
      rows = std::span<const PointLegs>(leg_lists.get()).first(n);
    }
    // The source fill and the parameter preparation are called separately here, not through
    // prepare_inputs, because the fill hands back its source and momentum times. Both are summed
    // over the mappings.
    const EagerInputFillTimes times = inputs_.fill_sources(input_view(call), rows);
    source_fill += eager_duration_seconds(times.source_fill_time);
    momentum_input += eager_duration_seconds(times.momentum_input_time);
    prepare_workspace(parameter_projection_, parameter_slot_count_, call.runtime_parameters, state_.parameters);
    size_replay_amplitudes(count);  // outside the evaluation's time
    const ReplayClock::time_point run_start = ReplayClock::now();
    run_replay_amplitudes(count);
    // Covers the amplitude run alone. Gathering and relabelling appear in the wall time but in no
    // phase field, so the phases need not add up to it.
    evaluation += elapsed_seconds(run_start, ReplayClock::now());
    gather_color_replay_amplitudes(gather.stage(), state_.amplitudes, count, i);
  }
  const ReplayClock::time_point reduction_start = ReplayClock::now();
  ProfiledResolvedValues out;
  out.values = reduce_color_topology_replay(gather.stage(), count, *metadata, helicities, colors,
                                            call.global_scale_factor);
  const ReplayClock::time_point end = ReplayClock::now();

  NativeProfile& profile = out.profile;
  profile.source_fill_time_s = source_fill;
  // The same measurement fills both momentum fields, as happens with the evaluator and the
  // reduction pairs below. Adding the two fields of a pair would count the time twice.
  profile.momentum_input_setup_time_s = momentum_input;
  profile.momentum_setup_time_s = momentum_input;
  profile.stage_evaluator_call_time_s = evaluation;
  profile.stage_evaluator_time_s = evaluation;
  profile.reduction_time_s = elapsed_seconds(reduction_start, end);
  profile.eager_reduction_time_s = profile.reduction_time_s;
  profile.wall_time_s = elapsed_seconds(start, end);
  set_replay_arena_counters(profile, permutations->size());
  return out;
}

// ---------------------------------------------------------------------------------------------
// LC topology replay.

namespace {

// Whether a chunk of one mapping whose permutation is empty reads the call's own batch. Integrity
// "LC topology replay references an unknown mapping" for a single id past the table.
bool chunk_is_identity(std::span<const std::uint64_t> ids, std::span<const LcLabelPermutation> permutations) {
  // Several mappings are evaluated as one contiguous batch, so a relabelled copy is needed even if
  // one of them is the identity.
  if (ids.size() != 1) return false;
  if (ids[0] >= permutations.size()) throw TrindleError::integrity("LC topology replay references an unknown mapping");
  return permutations[ids[0]].empty();
}

// H × C of a selection and P × H × C: InvalidArgument "resolved eager shape overflows".
std::pair<std::uint64_t, std::uint64_t> replay_target_shape(const LcTopologyReplaySelection& selection,
                                                            std::uint64_t points) {
  // With 2 helicities, 3 colours and 10 points the width is 6 and the length 60. An empty axis
  // gives a width of 0, which callers treat as nothing to evaluate.
  std::uint64_t width = 0, length = 0;
  if (!checked_mul(selection.selected_helicity_positions.size(), selection.selected_color_positions.size(), width) ||
      !checked_mul(points, width, length)) {
    throw TrindleError::invalid_argument("resolved eager shape overflows");
  }
  return {width, length};
}

// Keeps a null selection distinct from one that is present but empty.
std::optional<CheckedSelection> selection_copy(RouteSelection selection) {
  return selection != nullptr ? std::optional<CheckedSelection>(*selection) : std::nullopt;
}

bool same_key(const std::optional<std::vector<std::uint64_t>>& entry, RouteSelection selection,
              const std::vector<std::uint64_t>& positions) {
  // A null selection matches only an entry that was also stored for null, even if an explicit
  // selection happens to list the whole axis. For null the positions are not compared.
  if (entry.has_value() != (selection != nullptr)) return false;
  return !entry || *entry == positions;
}

}  // namespace

std::shared_ptr<const LcTopologyReplaySelection> DirectEagerLane::topology_replay_selection(
    const ResolvedPhysicsMetadata& metadata, RouteSelection helicities, RouteSelection colors) {
  // Built on first use because it needs the metadata, which arrives with a call and is not known
  // when the contract is attached.
  if (topology_replay_resolution_ == nullptr) {
    TRINDLE_INVARIANT(lc_replay_contract_ != nullptr, "eager LC replay contract");
    const LcTopologyReplayContract& contract = *lc_replay_contract_;
    const ReplaySectorBindings bindings =
        build_topology_replay_coherent_groups(contract, metadata, lc_replay_amplitude_groups_);
    topology_replay_resolution_ = std::make_shared<const ResolvedLcTopologyReplay>(
        resolve_lc_topology_replay(metadata, contract.label_permutations, contract.entries, bindings));
  }
  // The call's selections as sorted positions: a cached selection is found without allocating.
  topology_replay_helicity_key_.clear();
  topology_replay_color_key_.clear();
  if (helicities != nullptr) {
    resolve_selected_id_positions(helicities, metadata.helicity_index_by_id, kHelicityAxisLabel,
                                  topology_replay_helicity_key_);
  }
  if (colors != nullptr) {
    resolve_selected_id_positions(colors, metadata.color_index_by_id, kColorComponentAxisLabel,
                                  topology_replay_color_key_);
  }
  // A linear search over the pairs seen so far. Each new pair of selections adds an entry, and
  // attaching a contract empties the list.
  for (const TopologyReplaySelectionEntry& entry : topology_replay_selections_) {
    if (same_key(entry.helicity_positions, helicities, topology_replay_helicity_key_) &&
        same_key(entry.color_positions, colors, topology_replay_color_key_)) {
      return entry.selection;
    }
  }
  const SelectionComponents components =
      resolve_selection_components(metadata, selection_copy(helicities), selection_copy(colors));
  std::shared_ptr<const LcTopologyReplaySelection> selection = std::make_shared<const LcTopologyReplaySelection>(
      build_topology_replay_selection(metadata, *topology_replay_resolution_, components));
  // Filled after the selection was built, so a failure while building it leaves the cache as it
  // was.
  TopologyReplaySelectionEntry entry;
  if (helicities != nullptr) entry.helicity_positions = topology_replay_helicity_key_;
  if (colors != nullptr) entry.color_positions = topology_replay_color_key_;
  entry.selection = selection;
  topology_replay_selections_.push_back(std::move(entry));
  return selection;
}

void DirectEagerLane::scatter_topology_replay_rows(std::span<double> target, std::uint64_t points, std::uint64_t width,
                                                   std::span<const double> values, std::uint64_t values_per_row,
                                                   std::span<const std::vector<ReplaySelectionEntry>> routes) {
  // The source holds one block per mapping, within it one row per point, and within that the
  // materialized components. Two mappings, 3 points and 4 components make 24 values.
  std::uint64_t rows = 0, expected = 0, target_length = 0;
  if (!checked_mul(routes.size(), points, rows) || !checked_mul(rows, values_per_row, expected)) {
    throw TrindleError::invalid_argument("LC replay source shape overflows");
  }
  if (values.size() != expected) {
    fail(ErrorKind::Integrity, "LC topology replay materialized values have length {}, expected {}", values.size(),
         expected);
  }
  // The caller sized the target: P × W fits.
  TRINDLE_INVARIANT(checked_mul(points, width, target_length), "LC topology replay target shape");
  if (target.size() != target_length) {
    fail(ErrorKind::Integrity, "LC topology replay target has length {}, expected {}", target.size(), target_length);
  }
  for (std::uint64_t j = 0; j < routes.size(); ++j) {
    for (std::uint64_t p = 0; p < points; ++p) {
      // For mapping 1 and point 2 of 3, with 4 components per row, the row starts at (1 × 3 + 2) ×
      // 4 = 20. The target has no mapping axis, so every mapping adds into the same row for a
      // point.
      const double* row = values.data() + (j * points + p) * values_per_row;
      double* out = target.data() + p * width;
      for (const ReplaySelectionEntry& route : routes[j]) {
        // Checked route by route while adding, so a throw can leave the target partly filled, and
        // its contents must then be discarded.
        if (route.compact_source >= values_per_row || route.output_position >= width) {
          throw TrindleError::integrity("LC topology replay selected route is out of bounds");
        }
        // Adds to what is there, since several routes, mappings and source groups can contribute
        // to one output. The caller therefore has to zero the target before the first scatter.
        out[route.output_position] = route.factor * row[route.compact_source] + out[route.output_position];
      }
    }
  }
}

std::shared_ptr<const LcTopologyReplaySelection> DirectEagerLane::run_topology_replay(const EagerCallInputs& call,
                                                                                      const ValidatedMomentumView& view,
                                                                                      RouteSelection helicities,
                                                                                      RouteSelection colors,
                                                                                      std::vector<double>& target) {
  if (call.metadata == nullptr) {
    throw TrindleError::artifact("eager LC topology replay requires resolved physics metadata");
  }
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = call.metadata;
  std::shared_ptr<const LcTopologyReplaySelection> selection = topology_replay_selection(*metadata, helicities, colors);
  const std::uint64_t points = view.point_count();
  const auto [width, length] = replay_target_shape(*selection, points);
  target.resize(length);
  // The target is lane scratch that keeps its old size, and resize does not clear elements that
  // already exist, so the zeros must be written explicitly.
  std::fill(target.begin(), target.end(), 0.0);
  // With no selected component the whole evaluation is skipped; the selection is still returned
  // because the caller reads its component count.
  if (width == 0) return selection;

  const std::shared_ptr<const std::vector<LcLabelPermutation>> label_permutations = lc_replay_label_permutations_;
  const std::span<const LcLabelPermutation> permutations = *label_permutations;
  const std::uint64_t legs = records_.external_leg_count;
  LaneLoan<std::vector<double>> momenta(replay_momenta_);
  LaneLoan<ResolvedValues> values(topology_replay_values_);
  for (const ReplaySourceGroup& group : selection->source_groups) {
    const std::uint64_t n = group.mapping_indices.size();
    // The mapping indices and their routes are parallel lists. Each chunk takes the same (s, c)
    // range of both, which needs equal lengths.
    TRINDLE_INVARIANT(group.entries.size() == n, "LC topology replay group routes");
    for_each_topology_replay_chunk(n, points, [&](std::uint64_t s, std::uint64_t c) {
      const std::span<const std::uint64_t> ids = std::span(group.mapping_indices).subspan(s, c);
      std::optional<ValidatedMomentumView> permuted;
      if (!chunk_is_identity(ids, permutations)) {
        // The chunk becomes one batch of c × points rows, block by block in the order of `ids`.
        // The scatter relies on that order when it turns a mapping and a point into a row.
        build_permuted_replay_momenta(momenta.get(), view, legs, ids, permutations);
        permuted.emplace(MomentumBatch::validated_view(momenta.get(), c * points, legs, std::nullopt));
      }
      // Requests just the helicities and colours of the group's representatives. The number of
      // values per row must then equal the group's materialized component count, which the scatter
      // verifies through the total length.
      resolve_amplitude_buffer(call, permuted ? *permuted : view, &group.source_helicity_ids,
                               &group.source_color_ids, values.get());
      scatter_topology_replay_rows(target, points, width, values.get().values, group.materialized_component_count,
                                   std::span(group.entries).subspan(s, c));
    });
  }
  return selection;
}

void DirectEagerLane::evaluate_topology_replay(const EagerCallInputs& call, const ValidatedMomentumView& view,
                                               RouteSelection helicities, RouteSelection colors,
                                               std::span<double> output) {
  // Tested before the loan and the replay, so a wrong output length costs no evaluation.
  if (output.size() != view.point_count()) {
    fail(ErrorKind::InvalidArgument, "eager topology-replay output has length {}, expected {}", output.size(),
         view.point_count());
  }
  LaneLoan<std::vector<double>> target(topology_replay_target_);
  // The selection is kept because its component count is the width by which the target has to be
  // split into points.
  const std::shared_ptr<const LcTopologyReplaySelection> selection =
      run_topology_replay(call, view, helicities, colors, target.get());
  sum_point_blocks(target.get(), selection->selected_component_count(), output);
}

ProfiledResolvedValues DirectEagerLane::evaluate_topology_replay_profiled(const EagerCallInputs& call,
                                                                          std::span<const PointLegs> points,
                                                                          RouteSelection helicities,
                                                                          RouteSelection colors) {
  if (points.empty()) throw TrindleError::invalid_argument("eager evaluation requires at least one point");
  if (call.metadata == nullptr) {
    throw TrindleError::artifact("eager LC topology replay requires resolved physics metadata");
  }
  const std::shared_ptr<const ResolvedPhysicsMetadata> metadata = call.metadata;
  const std::shared_ptr<const LcTopologyReplaySelection> selection =
      topology_replay_selection(*metadata, helicities, colors);
  // Started after the selection was looked up, so the cost of building one for the first time
  // stays out of the wall time.
  const ReplayClock::time_point start = ReplayClock::now();
  const std::uint64_t count = points.size();
  const auto [width, length] = replay_target_shape(*selection, count);
  ProfiledResolvedValues out;
  // The values go straight into the returned result, not into the lane's target scratch, because
  // the caller keeps them.
  out.values.values.assign(length, 0.0);

  const std::shared_ptr<const std::vector<LcLabelPermutation>> label_permutations = lc_replay_label_permutations_;
  const std::span<const LcLabelPermutation> permutations = *label_permutations;
  const std::uint64_t legs = records_.external_leg_count;
  LaneLoan<std::vector<PointLegs>> leg_lists(replay_leg_lists_);
  LaneLoan<std::vector<std::uint8_t>> leg_marks(replay_leg_marks_);
  // For an empty selection no group runs, and the profile carries nothing but the wall time.
  if (width != 0) {
    for (const ReplaySourceGroup& group : selection->source_groups) {
      const std::uint64_t n = group.mapping_indices.size();
      TRINDLE_INVARIANT(group.entries.size() == n, "LC topology replay group routes");
      for_each_topology_replay_chunk(n, count, [&](std::uint64_t s, std::uint64_t c) {
        const std::span<const std::uint64_t> ids = std::span(group.mapping_indices).subspan(s, c);
        std::span<const PointLegs> rows = points;
        if (!chunk_is_identity(ids, permutations)) {
          const std::uint64_t n_rows =
              build_permuted_replay_leg_lists(leg_lists.get(), leg_marks.get(), points, count, legs, ids, permutations);
          rows = std::span<const PointLegs>(leg_lists.get()).first(n_rows);
        }
        // A full profiled evaluation of the chunk, with the representatives as its selection. It
        // runs on this same lane, which is why the relabelled rows must not sit in a lane field
        // meanwhile.
        const ProfiledResolvedValues batch =
            evaluate_profiled(call, rows, &group.source_helicity_ids, &group.source_color_ids);
        const ReplayClock::time_point scatter_start = ReplayClock::now();
        project_lc_topology_replay_result(out.values.values, count, batch.values,
                                          std::span(group.entries).subspan(s, c),
                                          group.materialized_component_count, width);
        const double scatter = elapsed_seconds(scatter_start, ReplayClock::now());
        NativeProfile& profile = out.profile;
        profile.accumulate(batch.profile);
        // The scatter time is added to the evaluator fields as well as to the reduction fields, so
        // these overlap and must not be summed.
        profile.stage_evaluator_call_time_s += scatter;
        profile.stage_evaluator_time_s += scatter;
        profile.reduction_time_s += scatter;
        profile.eager_reduction_time_s += scatter;
      });
    }
  }
  // Assigned after the loop, replacing whatever the accumulated batch profiles left in this field.
  // The interval also takes in the relabelling between batches.
  out.profile.wall_time_s = elapsed_seconds(start, ReplayClock::now());
  // Copied, since the selection is shared with the lane's cache and must stay unchanged.
  out.values.helicity_positions = selection->selected_helicity_positions;
  out.values.color_positions = selection->selected_color_positions;
  out.values.point_count = count;
  return out;
}

}  // namespace trindle
