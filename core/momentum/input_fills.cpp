#include "momentum/input_fills.hpp"

#include <algorithm>
#include <string_view>

#include "common/error.hpp"
#include "records/plan_particles.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_storage.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace trindle {

namespace {

constexpr std::string_view kExternalWavefunction = "external-wavefunction";

std::string_view family_name(WavefunctionFamily family) noexcept {
  switch (family) {
    case WavefunctionFamily::Scalar: return "scalar";
    case WavefunctionFamily::Fermion: return "fermion";
    case WavefunctionFamily::Vector: return "vector";
    case WavefunctionFamily::Spin2: return "spin2";
    case WavefunctionFamily::Ghost: return "ghost";
    case WavefunctionFamily::Auxiliary: return "auxiliary";
  }
  return "unknown";
}

void check_slot_length(const GenericSourceRecordManifest& source, std::span<const std::complex<double>> slot,
                       std::size_t dimension) {
  if (slot.size() != dimension) {
    fail(ErrorKind::InvalidArgument, "generic source {} expected dimension {} but slot has length {}",
         source.source_id, dimension, slot.size());
  }
}

template <std::size_t N>
std::span<std::complex<double>, N> fixed(std::span<std::complex<double>> slot) noexcept {
  return std::span<std::complex<double>, N>(slot.data(), N);
}

}  // namespace

std::vector<std::uint8_t> generic_initial_state_flags(std::span<const GenericExternalParticleManifest> particles) {
  std::vector<std::uint8_t> flags;
  flags.reserve(particles.size());
  for (const GenericExternalParticleManifest& particle : particles) flags.push_back(particle.role == "initial");
  return flags;
}

void fill_generic_momentum_slots(std::span<const GenericMomentumSlotManifest> slots, std::uint64_t row_offset,
                                 std::uint64_t leg_count, std::span<const std::uint8_t> initial_state_flags,
                                 std::span<std::complex<double>> parameter_row, const PointMomenta& momenta) {
  const std::uint64_t known_labels = std::min<std::uint64_t>(leg_count, initial_state_flags.size());
  for (const GenericMomentumSlotManifest& slot : slots) {
    std::uint64_t stop = 0;
    if (slot.component_stop < slot.component_start || slot.component_stop - slot.component_start != 4 ||
        !checked_add(row_offset, slot.component_stop, stop) || stop > parameter_row.size()) {
      fail(ErrorKind::InvalidArgument, "generic momentum slot {} has an invalid component range", slot.momentum_slot_id);
    }
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (const std::uint64_t label : slot.external_labels) {
      if (label == 0) fail(ErrorKind::InvalidArgument, "generic momentum labels are one-based");
      if (label > known_labels) {
        fail(ErrorKind::InvalidArgument, "generic momentum slot {} refers to unknown external label {}",
             slot.momentum_slot_id, label);
      }
      if (!momenta.holds(label - 1)) {
        fail(ErrorKind::InvalidArgument, "generic momentum slot {} refers to absent external label {}",
             slot.momentum_slot_id, label);
      }
      const FourMomentum p = momenta[label - 1];
      if (initial_state_flags[label - 1] != 0) {
        for (int c = 0; c < 4; ++c) sum[c] -= p[c];
      } else {
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
    }
    std::complex<double>* out = parameter_row.data() + (stop - 4);
    for (int c = 0; c < 4; ++c) out[c] = {sum[c], 0.0};
  }
}

void fill_generic_source_wavefunctions(const GenericSourceRecordManifest& source, std::int32_t helicity,
                                       std::int32_t chirality, std::uint64_t leg_count,
                                       const std::map<std::int32_t, double>& particle_masses,
                                       const PointMomenta& momenta, std::span<std::complex<double>> source_slot) {
  if (source.source_kind != kExternalWavefunction) {
    fail(ErrorKind::InvalidArgument, "generic source kind {} is not implemented", source.source_kind);
  }
  const std::uint64_t label = source.leg_label;
  if (label == 0) fail(ErrorKind::InvalidArgument, "generic source leg labels are one-based");
  if (label > leg_count) {
    fail(ErrorKind::InvalidArgument, "generic source {} refers to unknown external label {}", source.source_id, label);
  }
  if (!momenta.holds(label - 1)) {
    fail(ErrorKind::InvalidArgument, "generic source {} refers to absent external label {}", source.source_id, label);
  }
  FourMomentum momentum = momenta[label - 1];
  if (source.applied_crossing.momentum_transform == MomentumTransform::NegateFourMomentum) {
    for (double& component : momentum) component = -component;
  }

  const GenericSourceIrManifest& ir = source.source_ir;
  const GenericParticleIdentityIrManifest& identity = ir.identity;
  switch (ir.component_dimension) {
    case 1:
      if (ir.wavefunction_family != WavefunctionFamily::Scalar) throw err_generic_source_kind_unimplemented(source);
      check_slot_length(source, source_slot, 1);
      source_slot[0] = {1.0, 0.0};
      break;
    case 2:
      if (ir.wavefunction_family != WavefunctionFamily::Fermion) throw err_generic_source_kind_unimplemented(source);
      check_slot_length(source, source_slot, 2);
      if (err_self_conjugate_fermion_source(source)) {
        massless_antiparticle_spinor(momentum, helicity, chirality, fixed<2>(source_slot));
      } else {
        massless_particle_spinor(momentum, helicity, chirality, fixed<2>(source_slot));
      }
      break;
    case 4: {
      check_slot_length(source, source_slot, 4);
      if (ir.wavefunction_family == WavefunctionFamily::Fermion) {
        const double mass = source_particle_mass(particle_masses, identity.pdg_label, identity.anti_pdg_label);
        if (err_self_conjugate_fermion_source(source)) {
          massive_antiparticle_spinor(momentum, helicity, mass, fixed<4>(source_slot));
        } else {
          massive_particle_spinor(momentum, helicity, mass, fixed<4>(source_slot));
        }
      } else if (ir.wavefunction_family == WavefunctionFamily::Vector) {
        const double mass = source_particle_mass(particle_masses, identity.pdg_label, identity.anti_pdg_label);
        if (mass == 0.0) {
          massless_polarization_vector(momentum, helicity, fixed<4>(source_slot));
        } else {
          massive_polarization_vector(momentum, helicity, mass, fixed<4>(source_slot));
        }
      } else {
        throw err_generic_source_kind_unimplemented(source);
      }
      break;
    }
    case 16: {
      if (ir.wavefunction_family != WavefunctionFamily::Spin2) throw err_generic_source_kind_unimplemented(source);
      check_slot_length(source, source_slot, 16);
      const double mass = source_particle_mass(particle_masses, identity.pdg_label, identity.anti_pdg_label);
      const Spin2Tensor tensor = spin2_polarization_tensor(momentum, helicity, mass);
      std::copy(tensor.begin(), tensor.end(), source_slot.begin());
      break;
    }
    default:
      throw err_generic_source_kind_unimplemented(source);
  }

  const double phase_re = source.applied_crossing.phase[0];
  const double phase_im = source.applied_crossing.phase[1];
  if (phase_re == 1.0 && phase_im == 0.0) return;
  for (std::complex<double>& entry : source_slot) {
    const double re = entry.real();
    const double im = entry.imag();
    entry = {re * phase_re - im * phase_im, re * phase_im + im * phase_re};
  }
}

double source_particle_mass(const std::map<std::int32_t, double>& particle_masses, std::int32_t pdg_label,
                            std::int32_t anti_pdg_label) {
  if (const auto found = particle_masses.find(pdg_label); found != particle_masses.end()) return found->second;
  if (const auto found = particle_masses.find(anti_pdg_label); found != particle_masses.end()) return found->second;
  return 0.0;
}

bool err_self_conjugate_fermion_source(const GenericSourceRecordManifest& source) {
  switch (source.source_ir.identity.orientation) {
    case ParticleOrientation::Particle: return false;
    case ParticleOrientation::Antiparticle: return true;
    case ParticleOrientation::SelfConjugate: break;
  }
  fail(ErrorKind::InvalidArgument, "generic source {} uses an unsupported self-conjugate fermion wavefunction",
       source.source_id);
}

TrindleError err_generic_source_kind_unimplemented(const GenericSourceRecordManifest& source) {
  return make_error(ErrorKind::InvalidArgument, "generic source kind {} with dimension {} is not implemented",
                    family_name(source.source_ir.wavefunction_family), source.source_ir.component_dimension);
}

}  // namespace trindle
