// Crossing of inputs and sources: a caller's legs may be a crossing of the legs a process was
// built for (incoming and outgoing exchanged, legs reordered, momenta negated).
//
// - The input crossing packs a flat batch into points and carries them into the runtime's leg
//   order through the runtime's input crossing map, timing both steps for profiled evaluations.
// - The source crossing multiplies a source's declared helicity, chirality and spin state by the
//   factors of its applied crossing.
// - The crossing phase reader reads the phase of a recurrence source's crossing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "records/helicity_proofs.hpp"  // GenericSourceSpinStateManifest
#include "momentum/momenta.hpp"

namespace trindle {

class JsonTextReader;
class JsonValue;
struct GenericCrossingIrManifest;
struct GenericSourceRecordManifest;
struct GenericSourceStateIrManifest;

// ---------------------------------------------------------------------------------------------
// Input crossing.

// The points of a batch in the runtime's leg order, with the time spent packing the flat values
// into points and the time spent crossing them (zero without a crossing map).
struct CrossedInputMomenta {
  std::vector<PointLegs> points;
  std::chrono::nanoseconds pack_time{0};
  std::chrono::nanoseconds crossing_time{0};
};

// Splits `momenta` (point-major, `leg_count` legs of four values per point) into `point_count`
// points and, when the runtime has an input crossing map, gives leg `target` of every point the
// momentum of leg `source` times `factor`. The map is checked once per call, before any point is
// crossed. Every failure is InvalidArgument: the shape messages of the momentum batch, then
// "input crossing map has {} entries, expected {}", "input crossing map references an
// out-of-range external leg", "input crossing map contains a duplicate target index", "input
// crossing map does not cover every target index". The map is only read.
CrossedInputMomenta apply_input_crossing(std::span<const double> momenta, std::uint64_t point_count,
                                         std::uint64_t leg_count, OptionalCrossingMap crossing_map);

// ---------------------------------------------------------------------------------------------
// Source crossing.

// A declared state multiplied by a crossing's factors.
struct CrossedSpinState {
  GenericSourceSpinStateManifest spin_state;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
};

// The crossed state, or the failure text (one of "source crossing overflows the helicity state",
// "source crossing overflows the chirality state", "crossing cannot multiply a structured source
// spin state", "source crossing overflows the spin state"), which the caller wraps in its own
// message. `failure` is empty on success.
struct SpinStateCrossing {
  CrossedSpinState state;
  std::string_view failure;

  bool ok() const noexcept { return failure.empty(); }
};

// Helicity × `helicity_factor`, chirality × `chirality_factor` (signed 32-bit, overflow
// refused), and the spin state copied when `spin_state_factor` is 1, else a single value
// multiplied by it (a structured state cannot be multiplied).
SpinStateCrossing cross_source_spin_state(const GenericSourceStateIrManifest& state,
                                          const GenericCrossingIrManifest& crossing);

// The crossed state of one source of the plan.
struct CrossedSourceState {
  GenericSourceSpinStateManifest spin_state;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  std::array<double, 2> phase{};  // real, imaginary

  bool operator==(const CrossedSourceState&) const = default;
};

// Declared state `state_index` of the source's IR crossed with the factors of its applied
// crossing, carrying `phase` unchanged. InvalidArgument "generic source {} has no declared state
// {}" or "generic source {} runtime state is invalid: {}" (the crossing's failure text).
CrossedSourceState cross_generic_source_states(const GenericSourceRecordManifest& source, std::uint64_t state_index,
                                               std::array<double, 2> phase);

// ---------------------------------------------------------------------------------------------
// Crossing phase of a recurrence source.

// Reads the phase at the reader's position: [real, imaginary] (two numbers), or an object of
// exact numerator and denominator texts ("real_numerator", "real_denominator",
// "imag_numerator", "imag_denominator"; other keys ignored). Anything else is the reading error
// "recurrence crossing phase must be a complex-f64 pair"; errors carry the reader's position.
std::array<double, 2> deserialize_crossing_phase(JsonTextReader& reader);
// The same from a value already read; errors carry no position.
std::array<double, 2> crossing_phase_from_value(const JsonValue& value);

// One component of an exact phase: "{name}_numerator" / "{name}_denominator", both decimal texts.
// Reading errors (without position): "invalid exact recurrence phase" (a key missing or not a
// string), "invalid exact recurrence phase numerator" / "... denominator" (not a decimal number),
// "exact recurrence phase is not finite" (zero denominator or a quotient that is not finite).
double lookup_exact_recurrence_phase(const JsonValue& object, std::string_view name);

}  // namespace trindle
