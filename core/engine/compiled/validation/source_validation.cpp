/*
 * Checks the source records of a manifest in order and throws at the first mismatch.
 * validate_generic_sources drives the loop: it ties a record to its current slot and component
 * offsets, hands it to validate_generic_source_ir for agreement within the record and to
 * validate_generic_source_identity for agreement with earlier records, and finally compares it
 * with its external particle. Two things carry over from one record to the next, the running
 * parameter offset and the identity maps, so the result depends on the records being visited in
 * index order.
 */
#include "engine/compiled/validation/source_validation.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/validation/storage_validation.hpp"
#include "evaluator/crossing/crossing.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// The enumerator's value is the index into the JSON names, so the names must stand in enumerator
// order. The null pointer only selects the specification by its type, and `at` throws for a value
// past the end of the list.
std::string_view family_name(WavefunctionFamily family) {
  return json_enum_spec(static_cast<const WavefunctionFamily*>(nullptr)).names.at(static_cast<std::size_t>(family));
}

// Scalar, Vector and Spin2 share the default. A new family that is not bosonic needs its own case,
// because validate_generic_source_ir compares this result with the declared statistics.
ParticleStatistics statistics_of(WavefunctionFamily family) noexcept {
  switch (family) {
    case WavefunctionFamily::Fermion: return ParticleStatistics::Fermion;
    case WavefunctionFamily::Ghost: return ParticleStatistics::Ghost;
    case WavefunctionFamily::Auxiliary: return ParticleStatistics::Auxiliary;
    default: return ParticleStatistics::Boson;
  }
}

// Only a fermion has a choice of size, 2 or 4 components; the other accepted families have exactly
// one. A family added to the enum is refused until it gets a case here.
bool dimension_fits(WavefunctionFamily family, std::uint64_t dimension) noexcept {
  switch (family) {
    case WavefunctionFamily::Scalar: return dimension == 1;
    case WavefunctionFamily::Fermion: return dimension == 2 || dimension == 4;
    case WavefunctionFamily::Vector: return dimension == 4;
    case WavefunctionFamily::Spin2: return dimension == 16;
    default: return false;  // ghost and auxiliary sources are never accepted
  }
}

// A self-conjugate orientation maps to itself, so mirroring twice gives back the start for every
// orientation.
ParticleOrientation mirrored(ParticleOrientation orientation) noexcept {
  switch (orientation) {
    case ParticleOrientation::Particle: return ParticleOrientation::Antiparticle;
    case ParticleOrientation::Antiparticle: return ParticleOrientation::Particle;
    default: return orientation;
  }
}

bool is_unit(std::int32_t factor) noexcept { return factor == 1 || factor == -1; }

// One limit serves both the declared states of the SourceIR and the flattened helicity of the
// record, so the two descriptions cannot drift apart in range.
std::int32_t helicity_bound(WavefunctionFamily family) noexcept { return family == WavefunctionFamily::Spin2 ? 2 : 1; }

// The first flattened field that does not repeat the typed description, or none.
std::optional<std::string_view> disagreeing_flattened_field(const GenericSourceRecordManifest& source) {
  // The order of the comparisons decides which field the error names when several disagree.
  const GenericSourceIrManifest& d = source.source_ir;
  if (source.particle_id != d.identity.pdg_label) return "particle_id";
  if (source.anti_particle_id != d.identity.anti_pdg_label) return "anti_particle_id";
  if (source.source_orientation != d.identity.orientation) return "source_orientation";
  if (source.wavefunction_kind != family_name(d.wavefunction_family)) return "wavefunction_kind";
  if (source.dimension != d.component_dimension) return "dimension";
  if (source.source_basis != d.basis) return "source_basis";
  // The text is derived from the applied crossing, not from the declared one. A final-state source
  // whose SourceIR declares a negated momentum must therefore still read "identity", since its
  // applied crossing has to be the identity.
  const std::string_view crossing =
      source.applied_crossing.momentum_transform == MomentumTransform::Identity ? "identity" : "negate-incoming-momentum";
  if (source.crossing != crossing) return "crossing";
  return std::nullopt;
}

}  // namespace

// The phase is compared exactly, without a tolerance: 0.9999999 + 0i is not the identity, and
// neither is a phase with a NaN part.
bool crossing_is_identity(const GenericCrossingIrManifest& crossing) noexcept {
  return crossing.momentum_transform == MomentumTransform::Identity && crossing.helicity_factor == 1 &&
         crossing.chirality_factor == 1 && crossing.spin_state_factor == 1 && crossing.phase[0] == 1.0 &&
         crossing.phase[1] == 0.0;
}

// The modulus of the phase is not restricted: 0 + 1i and 2 + 0i both pass, while 0 + 0i, an
// infinity or a NaN fails.
void validate_crossing_ir(std::uint64_t index, std::string_view name, const GenericCrossingIrManifest& crossing) {
  const auto& [re, im] = crossing.phase;
  const bool valid = is_unit(crossing.helicity_factor) && is_unit(crossing.chirality_factor) &&
                     is_unit(crossing.spin_state_factor) && std::isfinite(re) && std::isfinite(im) &&
                     !(re == 0.0 && im == 0.0);
  if (!valid) fail(ErrorKind::Artifact, "generic source {} has invalid {} CrossingIR metadata", index, name);
}

// Runs from the typed description outwards: identity, metadata and crossings first, then the
// flattened fields against them, and last the spin states, which need a crossing already known to
// be valid. The caller must have limited `side` to "initial" or "final", because every value other
// than "initial" is handled as final here.
void validate_generic_source_ir(std::uint64_t index, const GenericSourceRecordManifest& source) {
  const GenericSourceIrManifest& d = source.source_ir;
  const GenericParticleIdentityIrManifest& id = d.identity;
  if (id.canonical_id.empty() || id.species_id.empty() || id.anti_canonical_id.empty() || id.display_name.empty() ||
      id.anti_display_name.empty()) {
    fail(ErrorKind::Artifact, "generic source {} has incomplete typed particle identity", index);
  }
  if (id.anti_pdg_label == 0) fail(ErrorKind::Artifact, "generic source {} has an invalid antiparticle relation", index);
  // Self-conjugacy is stated four ways: by the flag, by equal canonical ids, by equal PDG labels
  // and by the orientation. All must agree. Labels 11 and -11 with differing ids need the flag off
  // and an orientation other than SelfConjugate; labels 22 and 22 need equal ids, the flag set and
  // SelfConjugate.
  if (id.self_conjugate != (id.canonical_id == id.anti_canonical_id) ||
      id.self_conjugate != (id.pdg_label == id.anti_pdg_label) ||
      id.self_conjugate != (id.orientation == ParticleOrientation::SelfConjugate)) {
    fail(ErrorKind::Artifact, "generic source {} orientation is inconsistent with its antiparticle relation", index);
  }
  // A mass or width parameter may be absent, but one that is present must have a name.
  if (d.component_dimension == 0 || d.states.empty() || d.basis.empty() || (d.mass_parameter && d.mass_parameter->empty()) ||
      (d.width_parameter && d.width_parameter->empty())) {
    fail(ErrorKind::Artifact, "generic source {} has invalid typed SourceIR metadata", index);
  }
  validate_crossing_ir(index, "declared", d.crossing);
  validate_crossing_ir(index, "applied", source.applied_crossing);
  if (d.statistics != statistics_of(d.wavefunction_family)) {
    fail(ErrorKind::Artifact, "generic source {} statistics disagree with its wavefunction family", index);
  }
  // Ghost and auxiliary sources end here even when their statistics agree with their family, as no
  // dimension fits them.
  if (!dimension_fits(d.wavefunction_family, d.component_dimension)) {
    fail(ErrorKind::Artifact, "generic source {} has unsupported wavefunction kind {} with dimension {}", index,
         family_name(d.wavefunction_family), d.component_dimension);
  }
  if (d.wavefunction_family == WavefunctionFamily::Fermion && id.self_conjugate) {
    fail(ErrorKind::Artifact, "generic source {} is an unsupported self-conjugate fermion source", index);
  }
  if (const std::optional<std::string_view> field = disagreeing_flattened_field(source)) {
    fail(ErrorKind::Artifact, "generic source {} flattened field {} disagrees with typed metadata", index, *field);
  }
  // An initial-state source applies exactly the crossing it declares. A final-state source applies
  // none, whatever its SourceIR declares for the particle.
  if (source.side == "initial") {
    if (source.applied_crossing != d.crossing) {
      fail(ErrorKind::Artifact, "generic source {} applied crossing does not match its declared SourceIR crossing", index);
    }
  } else if (!crossing_is_identity(source.applied_crossing)) {
    fail(ErrorKind::Artifact, "generic source {} final-state applied crossing is not identity", index);
  }

  GenericSourceSpinStateManifest spin_state;
  // A read failure is turned into an Artifact error that names the source, so callers see one kind
  // of failure for a bad record.
  try {
    spin_state = read_json_value<GenericSourceSpinStateManifest>(source.spin_state);
  } catch (const JsonReadError&) {
    fail(ErrorKind::Artifact, "generic source {} has an invalid flattened spin state", index);
  }
  const std::int32_t bound = helicity_bound(d.wavefunction_family);
  bool declared = false;
  // The states are declared before crossing while the record holds the state after it, so each one
  // is crossed before it is compared. The loop does not stop at a match: a later state that is out
  // of range or cannot be crossed still fails the source.
  for (std::uint64_t k = 0; k < d.states.size(); ++k) {
    const GenericSourceStateIrManifest& state = d.states[k];
    // Widened before taking the absolute value, because the magnitude of the lowest 32-bit integer
    // does not fit in 32 bits.
    if (std::abs(static_cast<std::int64_t>(state.chirality)) > 1 ||
        std::abs(static_cast<std::int64_t>(state.helicity)) > bound) {
      fail(ErrorKind::Artifact, "generic source {} SourceIR state {} is outside the supported helicity/chirality range",
           index, k);
    }
    const SpinStateCrossing crossed = cross_source_spin_state(state, source.applied_crossing);
    if (!crossed.ok()) fail(ErrorKind::Artifact, "generic source {} SourceIR state {} is invalid: {}", index, k, crossed.failure);
    declared = declared || (crossed.state.helicity == source.source_helicity &&
                            crossed.state.chirality == source.chirality && crossed.state.spin_state == spin_state);
  }
  if (!declared) fail(ErrorKind::Artifact, "generic source {} current state is not declared by its typed SourceIR", index);
}

// Several sources may share a momentum slot or a particle, provided that their SourceIR is equal
// in full. What is recorded is a pointer to the first one, and every later source is compared with
// that.
void validate_generic_source_identity(SourceIdentityMaps& maps, std::uint64_t index,
                                      const GenericSourceRecordManifest& source) {
  const GenericSourceIrManifest& d = source.source_ir;
  const GenericParticleIdentityIrManifest& id = d.identity;
  const auto [by_slot, new_slot] = maps.by_momentum_slot.try_emplace(source.input_momentum_slot, &d);
  if (!new_slot && *by_slot->second != d) {
    fail(ErrorKind::Artifact, "generic source {} disagrees with canonical SourceIR metadata for momentum slot {}", index,
         source.input_momentum_slot);
  }
  const auto canonical = maps.by_canonical_particle.find(id.canonical_id);
  if (canonical != maps.by_canonical_particle.end() && *canonical->second != d) {
    fail(ErrorKind::Artifact, "generic source {} disagrees with canonical SourceIR metadata for oriented particle {}",
         index, trindle::quoted(id.canonical_id));
  }
  // The antiparticle's entry must be this identity with its two sides swapped. If the earlier
  // entry has labels (11, -11) and orientation Particle, this one must have (-11, 11) and
  // Antiparticle, with the display names exchanged and the same species.
  const auto anti = maps.by_canonical_particle.find(id.anti_canonical_id);
  if (anti != maps.by_canonical_particle.end()) {
    const GenericParticleIdentityIrManifest& e = anti->second->identity;
    const bool mirrors = e.anti_canonical_id == id.canonical_id && e.species_id == id.species_id &&
                         e.pdg_label == id.anti_pdg_label && e.anti_pdg_label == id.pdg_label &&
                         e.display_name == id.anti_display_name && e.anti_display_name == id.display_name &&
                         e.orientation == mirrored(id.orientation) && e.self_conjugate == id.self_conjugate;
    if (!mirrors) {
      fail(ErrorKind::Artifact, "generic source {} has a non-involutive particle/antiparticle identity relation for {}",
           index, trindle::quoted(id.canonical_id));
    }
  }
  // Recorded only after the antiparticle lookup, so that the lookup sees earlier sources and never
  // this one.
  if (canonical == maps.by_canonical_particle.end()) maps.by_canonical_particle.emplace(id.canonical_id, &d);
}

void validate_generic_sources(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  const GenericSourceFillManifest& fill = plan.source_fill;
  const std::uint64_t expected = manifest.dag_summary.source_count;
  if (fill.source_count != expected || fill.sources.size() != expected) {
    throw TrindleError::artifact("generic source count does not match DAG summary");
  }
  const std::vector<GenericCurrentSlotManifest>& currents = plan.current_storage.current_slots;
  const std::vector<GenericExternalParticleManifest>& particles = plan.external_particles;
  SourceIdentityMaps maps;
  // Where the next source's parameters must begin. Sources of dimension 4 and 2 take [0, 4) and
  // [4, 6), leaving 6 for the comparison with the layout's count after the loop. Gaps, overlaps
  // and reordering all break this chain.
  std::uint64_t parameters = 0;
  for (std::uint64_t i = 0; i < fill.sources.size(); ++i) {
    const GenericSourceRecordManifest& source = fill.sources[i];
    if (source.source_id != i) fail(ErrorKind::Artifact, "generic source id mismatch at index {}", i);
    // Must precede the lookup below, which indexes without a check of its own.
    if (source.current_id >= currents.size()) {
      fail(ErrorKind::Artifact, "generic source {} references missing current {}", i, source.current_id);
    }
    const GenericCurrentSlotManifest& c = currents[source.current_id];
    if (!c.is_source || c.dimension != source.dimension || c.particle_id != source.particle_id) {
      fail(ErrorKind::Artifact, "generic source {} does not match its current slot", i);
    }
    // The stop is recomputed from the current slot's dimension. A sum that overflows fails like a
    // wrong stop instead of wrapping to a small value.
    std::uint64_t parameter_end = 0;
    if (source.current_component_start != c.component_start || source.current_component_stop != c.component_stop ||
        source.source_parameter_start != parameters ||
        !checked_add(source.source_parameter_start, c.dimension, parameter_end) ||
        source.source_parameter_stop != parameter_end) {
      fail(ErrorKind::Artifact, "generic source {} has inconsistent component offsets", i);
    }
    validate_value_slot_reference(source.value_slot, source.current_id, "source", plan.value_storage.value_slots);
    if (source.source_kind != "external-wavefunction") {
      fail(ErrorKind::Artifact, "unsupported generic source kind {}", trindle::quoted(source.source_kind));
    }
    // Settled before validate_generic_source_ir, which tells only "initial" from everything else.
    if (source.side != "final" && source.side != "initial") {
      fail(ErrorKind::Artifact, "generic source {} has invalid side {}", i, trindle::quoted(source.side));
    }
    validate_generic_source_ir(i, source);
    validate_generic_source_identity(maps, i, source);
    const std::int32_t bound = helicity_bound(source.source_ir.wavefunction_family);
    // The physical PDG is the external leg's own label and is compared with the particle below;
    // the outgoing PDG must be the one the current carries.
    const bool physics_ok = source.physical_pdg != 0 && source.outgoing_pdg == c.particle_id &&
                            source.chirality >= -1 && source.chirality <= 1 &&
                            std::abs(static_cast<std::int64_t>(source.source_helicity)) <= bound &&
                            !source.spin_state.is_null() && is_nonzero_unsigned_value(source.helicity_ancestry) &&
                            !source.color_state.is_null();
    if (!physics_ok) fail(ErrorKind::Artifact, "generic source {} has invalid physics metadata", i);
    // The identity maps above accept any slot number as a key, so the range matters only from here
    // on, where the slot becomes an index.
    if (source.input_momentum_slot >= particles.size()) {
      fail(ErrorKind::Artifact, "generic source {} references missing momentum slot {}", i, source.input_momentum_slot);
    }
    const GenericExternalParticleManifest& x = particles[source.input_momentum_slot];
    if (x.label != source.leg_label || x.role != source.side || x.pdg != source.physical_pdg ||
        x.outgoing_pdg != c.particle_id) {
      fail(ErrorKind::Artifact, "generic source {} does not match its external particle", i);
    }
    parameters = source.source_parameter_stop;
  }
  if (parameters != plan.parameter_layout.source_component_parameter_count) {
    throw TrindleError::artifact("generic source parameter count does not match source records");
  }
}

}  // namespace trindle
