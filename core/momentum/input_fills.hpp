// The generic input fills of one point: the momenta of the plan's momentum slots (signed sums of
// external momenta) written into the point's complex parameter row, and the wavefunction of each
// external source written into its source slot.
//
// Both run once per point (and source) in the innermost loop of evaluation: they read the
// momenta in place through the view, allocate nothing on success and compute each wavefunction
// directly into its slot. The point's momenta are resolved once (`PointMomenta`) and shared by
// both fills. External labels count legs from 1. Every failure is InvalidArgument.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "momentum/momenta.hpp"

namespace trindle {

class TrindleError;
struct GenericExternalParticleManifest;
struct GenericMomentumSlotManifest;
struct GenericSourceRecordManifest;

// One flag per external particle of the plan, in its order: 1 when the particle's role is
// "initial" (its momentum enters slot sums with a minus sign), else 0.
std::vector<std::uint8_t> generic_initial_state_flags(std::span<const GenericExternalParticleManifest> particles);

// Writes every slot's four-momentum (E, px, py, pz; imaginary parts 0) into the row entries
// `row_offset + component_start` up to + 3: the momenta of its labels summed, an initial-state
// leg subtracted. Slots are filled in order; the first failure stops the fill and slots already
// written stay written. Failures: "generic momentum slot {} has an invalid component range",
// "generic momentum labels are one-based", "generic momentum slot {} refers to unknown external
// label {}" (a label above the smaller of `leg_count` and the number of flags), "generic momentum
// slot {} refers to absent external label {}" (a leg the view does not hold).
void fill_generic_momentum_slots(std::span<const GenericMomentumSlotManifest> slots, std::uint64_t row_offset,
                                 std::uint64_t leg_count, std::span<const std::uint8_t> initial_state_flags,
                                 std::span<std::complex<double>> parameter_row, const PointMomenta& momenta);

// Writes the wavefunction of one "external-wavefunction" source for the point's momentum of its
// leg (negated by a "negate-four-momentum" crossing), with the caller's (crossed) helicity and
// chirality, into `source_slot`, then multiplies it by the crossing's phase unless that is
// exactly (1, 0). Dispatch by (dimension, family): (1, scalar) the constant 1; (2, fermion) the
// massless spinors; (4, fermion) the massive spinors; (4, vector) the polarization vectors
// (massless for a mass of exactly 0); (16, spin2) the polarization tensor. The slot's length is
// checked first in each case ("generic source {} expected dimension {} but slot has length {}").
// Other failures: "generic source kind {} is not implemented", "generic source leg labels are
// one-based", "generic source {} refers to unknown external label {}", "generic source {} refers
// to absent external label {}", the self-conjugate and not-implemented failures below, and the
// spin-2 tensor's own.
void fill_generic_source_wavefunctions(const GenericSourceRecordManifest& source, std::int32_t helicity,
                                       std::int32_t chirality, std::uint64_t leg_count,
                                       const std::map<std::int32_t, double>& particle_masses,
                                       const PointMomenta& momenta, std::span<std::complex<double>> source_slot);

// The mass of `pdg_label`, else of `anti_pdg_label`, else 0.0.
double source_particle_mass(const std::map<std::int32_t, double>& particle_masses, std::int32_t pdg_label,
                            std::int32_t anti_pdg_label);

// The orientation check of a fermion source's identity: true for "antiparticle" (the
// antiparticle spinor applies), false for "particle"; "self-conjugate" fails with "generic source
// {} uses an unsupported self-conjugate fermion wavefunction".
bool err_self_conjugate_fermion_source(const GenericSourceRecordManifest& source);

// "generic source kind {} with dimension {} is not implemented" with the source IR's family name
// and component dimension.
TrindleError err_generic_source_kind_unimplemented(const GenericSourceRecordManifest& source);

}  // namespace trindle
