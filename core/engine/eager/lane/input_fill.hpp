// The inputs an eager run reads: the wavefunction of every external source in the lane's value
// workspace and the four-momentum of every momentum slot in its momentum input, for one batch of
// points.
//
// Both planes are component-major: component c of point p sits at c × P + p, P being the batch's
// point count, so that the points of one component are contiguous. Equivalent sources (same kind,
// leg, wavefunction, particle, crossing, phase bits, helicity and chirality) form one class of the
// source schedule; a class is evaluated once per point and copied to the value slot of each of its
// sources. The schedule is built by the first fill of a lane and kept; the planes and the scratch
// are resized by every fill and keep their allocations, so a fill of a batch no larger than the
// last one allocates nothing.
//
// Legs. A momentum slot names its legs by one-based external labels. A source reads the leg of its
// `input_momentum_slot`, the zero-based index of its external particle (the eager decode proves it
// equal to the source's own zero-based `leg_label`); the source wavefunction fills, shared with the
// compiled route, read one-based leg labels, so each class evaluates a copy of its first source's
// record whose `leg_label` is that index plus one.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "direct_arena/eager/eager_run.hpp"  // EagerDirectDuration
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "momentum/momenta.hpp"

namespace trindle {

struct EagerPlanIdentity;

// What a fill reads of the runtime, borrowed for the call: the process records, fixed after load,
// and the particle masses the runtime holds at the call, which a model-parameter update changes.
struct EagerRuntimeInputView {
  std::span<const GenericSourceRecordManifest> sources;        // in plan order
  std::span<const GenericMomentumSlotManifest> momentum_slots;  // in plan order
  // One flag per external leg: nonzero when the leg's momentum is subtracted from slot sums.
  std::span<const std::uint8_t> momentum_leg_negated;
  std::uint64_t external_leg_count = 0;
  std::uint64_t value_component_count = 0;     // complex value components of one point
  std::uint64_t momentum_component_count = 0;  // real momentum components of one point
  const std::map<std::int32_t, double>& particle_masses;  // PDG code to current mass
};

// The view of the records an eager plan's identity holds, its particle masses at their defaults.
EagerRuntimeInputView eager_runtime_input_view(const EagerPlanIdentity& identity) noexcept;

// The helicity and chirality of a source's default state.
struct EagerSourceState {
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
};

// One class of equivalent sources.
struct EagerSourceScheduleEntry {
  // The value-slot start of every source of the class, in source order.
  std::vector<std::uint64_t> destinations;
  // The class's first source, whose record is evaluated, and the class's common dimension.
  std::uint64_t source_index = 0;
  std::uint64_t dimension = 0;
  // That record as the source wavefunction fills read it: `leg_label` is its
  // `input_momentum_slot` plus one (2^64 - 1 stays, and is refused as an unknown label).
  GenericSourceRecordManifest evaluated_record;
  // The record's default state, once a fill has looked it up (the lookup depends on the record
  // only, so later points and calls reuse it).
  std::optional<EagerSourceState> default_state;
};

struct EagerSourceSchedule {
  // One entry per class, in the order of each class's first source.
  std::vector<EagerSourceScheduleEntry> entries;
  // The largest source dimension (0 without sources).
  std::uint64_t scratch_length = 0;
};

// The classes of `sources`. Every value-slot range must lie within `value_component_count` and be
// `dimension` long (Artifact "eager source {} has an invalid value-slot range", the source id);
// equivalent sources of different dimensions are Internal "equivalent eager sources have
// inconsistent dimensions". An error yields no schedule.
EagerSourceSchedule build_eager_source_schedule(std::span<const GenericSourceRecordManifest> sources,
                                                std::uint64_t value_component_count);

// The durations of the two loops of a profiled fill.
struct EagerInputFillTimes {
  EagerDirectDuration source_fill_time;
  EagerDirectDuration momentum_input_time;
};

// The input planes of one lane with their schedule and scratch. Calls on one lane never overlap.
struct EagerLaneInputs {
  std::vector<std::complex<double>> value_workspace;  // P × value components, component-major
  std::vector<double> momentum_input;                 // P × momentum components, component-major
  std::optional<EagerSourceSchedule> source_schedule;  // absent until a fill first builds it
  std::vector<std::complex<double>> source_scratch;    // one source's wavefunction at one point

  // Fills both planes for the points of `view`, in this order: InvalidArgument "eager momentum
  // input has {} external legs, expected {}" (the view's legs, the runtime's) before anything
  // else; InvalidArgument "eager value input overflows" / "eager momentum input overflows" when
  // P × components does not fit 64 bits; the planes resized (kept entries keep their contents);
  // the schedule built when absent (its error returned, the schedule left absent); the scratch
  // resized. Then every class of every point, then every momentum slot of every point:
  // InvalidArgument "generic momentum slot {} has an invalid component range" (not four components
  // within the point's), "generic momentum labels are one-based", "generic momentum slot {} refers
  // to unknown external label {}" (beyond the legs or the negation flags), Integrity "validated
  // eager momentum view is missing an external leg". The default-state lookup's and the
  // wavefunction fill's errors pass through. The first error ends the fill; what was written
  // stays written.
  void fill_inputs(const EagerRuntimeInputView& runtime, const ValidatedMomentumView& view);

  // The same over one leg list per point (taken as complete: no leg-count check), timing the
  // source loop and the momentum loop apart; the schedule build and the resizing are in neither.
  // An error is returned without times.
  EagerInputFillTimes fill_sources(const EagerRuntimeInputView& runtime, std::span<const PointLegs> points);
};

}  // namespace trindle
