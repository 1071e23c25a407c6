/*
 * Fills a lane's value workspace and momentum input from a batch of points, given either as a
 * validated view or as one leg list per point. Both entry points size the planes first and then
 * run the same two loop templates, differing only in how a point's legs are read and which
 * wavefunction routine is called. The source schedule comes from the sources of the first fill and
 * is reused without being compared again, so a lane must stay with the same process records.
 * Particle masses are passed on at every fill and may change between calls.
 */
#include "engine/eager/lane/input_fill.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <compare>
#include <string_view>

#include "common/error.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/compiled/lane/compiled_route.hpp"  // generic_source_default_state, fill_external_leg_wavefunctions
#include "momentum/input_fills.hpp"

namespace trindle {
namespace {

using FillClock = std::chrono::steady_clock;

// What makes two sources equivalent.
struct SourceClassKey {
  // Borrows the record's text. Keys live only in the map local to the schedule build, during which
  // the source records stay in place.
  std::string_view source_kind;
  std::uint64_t input_momentum_slot = 0;
  WavefunctionFamily wavefunction_family = WavefunctionFamily::Scalar;
  std::uint64_t component_dimension = 0;
  std::int32_t pdg_label = 0;
  std::int32_t anti_pdg_label = 0;
  ParticleOrientation orientation = ParticleOrientation::Particle;
  MomentumTransform momentum_transform = MomentumTransform::Identity;
  // The phase is held as bit patterns so that the ordering is total: a NaN double would compare
  // unordered and break the map. As a consequence 0.0 and -0.0 fall into different classes.
  std::uint64_t phase_real_bits = 0;
  std::uint64_t phase_imag_bits = 0;
  std::int32_t source_helicity = 0;
  std::int32_t chirality = 0;

  // Compares the members in declared order, which gives std::map its key order. A new member joins
  // the comparison by itself but must also be set in source_class_key.
  auto operator<=>(const SourceClassKey&) const = default;
};

// The record's own `dimension` is not part of the key, which is why the schedule build compares it
// separately when a source joins an existing class.
SourceClassKey source_class_key(const GenericSourceRecordManifest& source) noexcept {
  const GenericSourceIrManifest& ir = source.source_ir;
  const GenericCrossingIrManifest& crossing = source.applied_crossing;
  // The values are matched to the key's members by position, so this list and the struct must keep
  // the same order.
  return {source.source_kind,
          source.input_momentum_slot,
          ir.wavefunction_family,
          ir.component_dimension,
          ir.identity.pdg_label,
          ir.identity.anti_pdg_label,
          ir.identity.orientation,
          crossing.momentum_transform,
          std::bit_cast<std::uint64_t>(crossing.phase[0]),
          std::bit_cast<std::uint64_t>(crossing.phase[1]),
          source.source_helicity,
          source.chirality};
}

// The planes sized for `points` points; the schedule built when absent; the scratch sized.
void prepare_input_planes(EagerLaneInputs& inputs, const EagerRuntimeInputView& runtime, std::uint64_t points) {
  std::uint64_t value_entries = 0;
  std::uint64_t momentum_entries = 0;
  // Both products are checked before either plane is resized, so an overflow leaves the planes as
  // they were and a wrapped product cannot yield a plane too small for the strided writes.
  if (!checked_mul(points, runtime.value_component_count, value_entries)) {
    throw TrindleError::invalid_argument("eager value input overflows");
  }
  if (!checked_mul(points, runtime.momentum_component_count, momentum_entries)) {
    throw TrindleError::invalid_argument("eager momentum input overflows");
  }
  inputs.value_workspace.resize(value_entries);
  inputs.momentum_input.resize(momentum_entries);
  if (!inputs.source_schedule) {
    inputs.source_schedule = build_eager_source_schedule(runtime.sources, runtime.value_component_count);
  }
  inputs.source_scratch.resize(inputs.source_schedule->scratch_length);
}

// The legs of one point of a per-point list, read as `PointMomenta` reads a view.
class ListedPointLegs {
 public:
  // Keeps a reference only, so the caller's leg list must outlive this object.
  explicit ListedPointLegs(const PointLegs& legs) noexcept : legs_(legs) {}
  bool holds(std::uint64_t leg) const noexcept { return leg < legs_.size(); }
  // Does no bounds check; the momentum loop asks holds() first.
  FourMomentum operator[](std::uint64_t leg) const noexcept { return legs_[leg]; }
  const PointLegs& legs() const noexcept { return legs_; }

 private:
  const PointLegs& legs_;
};

// Every class of every point into the value workspace. `point_at(p)` gives the legs of point p,
// `fill(record, state, legs, scratch)` one wavefunction.
template <typename PointAt, typename FillSource>
void fill_source_planes(EagerLaneInputs& inputs, std::uint64_t points, PointAt&& point_at, FillSource&& fill) {
  // Taken as mutable because the loop stores each class's default state in its entry, where later
  // points and fills find it.
  EagerSourceSchedule& schedule = *inputs.source_schedule;
  std::complex<double>* const values = inputs.value_workspace.data();
  for (std::uint64_t p = 0; p < points; ++p) {
    const auto legs = point_at(p);
    for (EagerSourceScheduleEntry& entry : schedule.entries) {
      // The lookup waits for the first point, so a batch without points makes none.
      if (!entry.default_state) {
        const CrossedSpinState state = generic_source_default_state(entry.evaluated_record);
        entry.default_state = EagerSourceState{state.helicity, state.chirality};
      }
      // The build made the scratch as long as the longest class.
      const std::span<std::complex<double>> scratch(inputs.source_scratch.data(), entry.dimension);
      fill(entry.evaluated_record, *entry.default_state, legs, scratch);
      // Each destination's range lies within the value components (checked by the build), so
      // (d + i) × P + p stays below P × value components, which does not overflow.
      for (const std::uint64_t destination : entry.destinations) {
        // Consecutive components of one point lie P entries apart. With P = 3, destination 4 and p
        // = 1 the first entry is 4 × 3 + 1 = 13, and the next components go to 16 and 19.
        std::complex<double>* out = values + destination * points + p;
        for (std::uint64_t i = 0; i < entry.dimension; ++i) out[i * points] = scratch[i];
      }
    }
  }
}

// Every momentum slot of every point into the momentum input.
template <typename PointAt>
void fill_momentum_planes(EagerLaneInputs& inputs, const EagerRuntimeInputView& runtime, std::uint64_t points,
                          PointAt&& point_at) {
  // A leg indexes the negation flags as well, so it must be below both counts: with five legs but
  // four flags, label 5 (leg 4) is refused.
  const std::uint64_t known_legs =
      std::min<std::uint64_t>(runtime.external_leg_count, runtime.momentum_leg_negated.size());
  double* const plane = inputs.momentum_input.data();
  for (std::uint64_t p = 0; p < points; ++p) {
    const auto legs = point_at(p);
    for (const GenericMomentumSlotManifest& slot : runtime.momentum_slots) {
      // The order test comes first because the unsigned difference would wrap for a reversed
      // range. A slot from 8 to 12 passes if the point has at least 12 components, which also
      // bounds the writes below. The test sits inside the point loop, so an empty batch does not
      // examine the slots.
      if (slot.component_stop < slot.component_start || slot.component_stop - slot.component_start != 4 ||
          slot.component_stop > runtime.momentum_component_count) {
        fail(ErrorKind::InvalidArgument, "generic momentum slot {} has an invalid component range",
             slot.momentum_slot_id);
      }
      // A slot without labels keeps these zeros, and a label listed twice is counted twice.
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      for (const std::uint64_t label : slot.external_labels) {
        // Tested before the subtraction, since 0 - 1 would wrap to 2^64 - 1 and be reported as an
        // unknown label instead.
        if (label == 0) throw TrindleError::invalid_argument("generic momentum labels are one-based");
        const std::uint64_t leg = label - 1;
        if (leg >= known_legs) {
          fail(ErrorKind::InvalidArgument, "generic momentum slot {} refers to unknown external label {}",
               slot.momentum_slot_id, label);
        }
        // The bound above comes from the runtime, not from this point. A leg list passed to
        // fill_sources may be shorter, and this test keeps the read within it.
        if (!legs.holds(leg)) throw TrindleError::integrity("validated eager momentum view is missing an external leg");
        const FourMomentum momentum = legs[leg];
        // With labels 1 and 3 and only leg 0 flagged, the slot receives the momentum of leg 2
        // minus that of leg 0.
        if (runtime.momentum_leg_negated[leg] != 0) {
          for (int k = 0; k < 4; ++k) sum[k] -= momentum[k];
        } else {
          for (int k = 0; k < 4; ++k) sum[k] += momentum[k];
        }
      }
      double* out = plane + slot.component_start * points + p;
      for (int k = 0; k < 4; ++k) out[k * points] = sum[k];
    }
  }
}

}  // namespace

// Copies no records: the spans and the mass map refer to the identity's storage, so the identity
// must outlive the view.
EagerRuntimeInputView eager_runtime_input_view(const EagerPlanIdentity& identity) noexcept {
  return {.sources = identity.sources,
          .momentum_slots = identity.momentum_slots,
          .momentum_leg_negated = identity.momentum_leg_negated,
          .external_leg_count = identity.external_leg_count,
          .value_component_count = identity.value_component_count,
          .momentum_component_count = identity.momentum_component_count,
          .particle_masses = identity.particle_mass_values};
}

EagerSourceSchedule build_eager_source_schedule(std::span<const GenericSourceRecordManifest> sources,
                                                std::uint64_t value_component_count) {
  EagerSourceSchedule schedule;
  // Maps a key to an index, not to a pointer, because appending to the entries can move them.
  std::map<SourceClassKey, std::size_t> classes;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const GenericSourceRecordManifest& source = sources[i];
    const std::uint64_t start = source.value_slot.component_start;
    const std::uint64_t stop = source.value_slot.component_stop;
    // Testing start > stop before the subtraction keeps the unsigned length from wrapping; a range
    // from 4 to 8 needs dimension 4.
    if (stop > value_component_count || start > stop || stop - start != source.dimension) {
      fail(ErrorKind::Artifact, "eager source {} has an invalid value-slot range", source.source_id);
    }
    // The index offered is the one the entry appended next will have. If sources 0 and 2 are
    // equivalent and start at 0 and 8, and source 1 starts at 4, the entries get destinations {0,
    // 8} and {4}.
    const auto [found, is_new] = classes.try_emplace(source_class_key(source), schedule.entries.size());
    if (is_new) {
      EagerSourceScheduleEntry& entry = schedule.entries.emplace_back();
      entry.destinations.push_back(start);
      entry.source_index = i;
      entry.dimension = source.dimension;
      entry.evaluated_record = source;
      entry.evaluated_record.leg_label = saturating_add(source.input_momentum_slot, 1);
    } else {
      EagerSourceScheduleEntry& entry = schedule.entries[found->second];
      if (entry.dimension != source.dimension) {
        throw TrindleError::internal("equivalent eager sources have inconsistent dimensions");
      }
      entry.destinations.push_back(start);
    }
    schedule.scratch_length = std::max(schedule.scratch_length, source.dimension);
  }
  return schedule;
}

void EagerLaneInputs::fill_inputs(const EagerRuntimeInputView& runtime, const ValidatedMomentumView& view) {
  // Runs before the planes are touched, so a mismatched view leaves the lane unchanged.
  if (view.leg_count() != runtime.external_leg_count) {
    fail(ErrorKind::InvalidArgument, "eager momentum input has {} external legs, expected {}", view.leg_count(),
         runtime.external_leg_count);
  }
  const std::uint64_t points = view.point_count();
  prepare_input_planes(*this, runtime, points);
  // Returns only after the preparation, so even an empty batch builds the schedule and reports a
  // bad source range.
  if (points == 0) return;
  const auto point_at = [&view](std::uint64_t p) { return PointMomenta(view, p); };
  fill_source_planes(*this, points, point_at,
                     [&runtime](const GenericSourceRecordManifest& record, EagerSourceState state,
                                const PointMomenta& legs, std::span<std::complex<double>> scratch) {
                       fill_generic_source_wavefunctions(record, state.helicity, state.chirality,
                                                         runtime.external_leg_count, runtime.particle_masses, legs,
                                                         scratch);
                     });
  // Runs second: if a source fill throws, the momentum input has been resized but not rewritten
  // for this batch.
  fill_momentum_planes(*this, runtime, points, point_at);
}

EagerInputFillTimes EagerLaneInputs::fill_sources(const EagerRuntimeInputView& runtime,
                                                  std::span<const PointLegs> points) {
  const std::uint64_t count = points.size();
  prepare_input_planes(*this, runtime, count);
  // The span is captured by value, but each adaptor refers to the caller's own list.
  const auto point_at = [points](std::uint64_t p) { return ListedPointLegs(points[p]); };
  EagerInputFillTimes times;

  FillClock::time_point start = FillClock::now();
  fill_source_planes(*this, count, point_at,
                     [&runtime](const GenericSourceRecordManifest& record, EagerSourceState state,
                                const ListedPointLegs& legs, std::span<std::complex<double>> scratch) {
                       fill_external_leg_wavefunctions(record, state.helicity, state.chirality,
                                                       runtime.external_leg_count, runtime.particle_masses,
                                                       legs.legs(), scratch);
                     });
  times.source_fill_time.add(start, FillClock::now());

  // Restarted so that recording the first duration is not counted in the second.
  start = FillClock::now();
  fill_momentum_planes(*this, runtime, count, point_at);
  times.momentum_input_time.add(start, FillClock::now());
  return times;
}

}  // namespace trindle
