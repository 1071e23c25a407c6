/*
 * Validates a source template together with the source description nested in it, throwing at the
 * first broken rule. The description is checked first: identity, sizes, crossing, statistics, then
 * its states one by one. After that the template's own dimension, crossing and state are compared
 * with it. The order matters, since later steps rely on bounds set earlier and it decides which
 * error is reported. The position argument serves just to name the source in messages.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <tuple>

#include "common/error.hpp"
#include "recurrence/manifest/execution_checks.hpp"

namespace trindle {
namespace {

// Besides both dimensions, this caps the number of states and the length of a structured spin
// list.
constexpr std::uint64_t kSourceDimensionMax = std::numeric_limits<std::uint32_t>::max();

// Declared states ordered by value: helicity, chirality, then the spin state.
struct SourceStateOrder {
  bool operator()(const RecurrenceGenericSourceStateIr* a, const RecurrenceGenericSourceStateIr* b) const {
    // Comparing the spin variant orders first by which alternative is held and then by content, so
    // a single 1 and a structured [1] count as different states.
    return std::tie(a->helicity, a->chirality, a->spin_state.value) <
           std::tie(b->helicity, b->chirality, b->spin_state.value);
  }
};

// The helicity bound of a supported family and component dimension, or 0 for an unsupported
// pair; a self-conjugate fermion is refused on its own.
int source_helicity_bound(const RecurrenceGenericSourceIr& ir, std::size_t position) {
  const std::uint64_t d = ir.component_dimension;
  switch (ir.wavefunction_family) {
    case WavefunctionFamily::Scalar: return d == 1 ? 1 : 0;
    case WavefunctionFamily::Fermion:
      // The dimension is tested before self-conjugacy, so a self-conjugate fermion of dimension 3
      // is reported as an unsupported pair, not as an unsupported self-conjugate source.
      if (d != 2 && d != 4) return 0;
      if (ir.identity.self_conjugate) {
        fail(ErrorKind::Artifact, "recurrence source {} is an unsupported self-conjugate fermion source", position);
      }
      return 1;
    case WavefunctionFamily::Vector: return d == 4 ? 1 : 0;
    case WavefunctionFamily::Spin2: return d == 16 ? 2 : 0;
    // Both families have a matching entry in family_statistics and can pass the statistics test,
    // yet the 0 returned here makes the caller refuse them.
    case WavefunctionFamily::Ghost:
    case WavefunctionFamily::Auxiliary: return 0;
  }
  // Reached just by a value outside the listed enumerators, which is then treated as unsupported.
  return 0;
}

ParticleStatistics family_statistics(WavefunctionFamily family) noexcept {
  switch (family) {
    case WavefunctionFamily::Fermion: return ParticleStatistics::Fermion;
    case WavefunctionFamily::Ghost: return ParticleStatistics::Ghost;
    case WavefunctionFamily::Auxiliary: return ParticleStatistics::Auxiliary;
    case WavefunctionFamily::Scalar:
    case WavefunctionFamily::Vector:
    case WavefunctionFamily::Spin2: return ParticleStatistics::Boson;
  }
  return ParticleStatistics::Boson;
}

}  // namespace

void check_recurrence_source_template(const RecurrenceSourceTemplate& source_template, std::size_t position) {
  const std::size_t n = position;
  if (source_template.dimension == 0 || source_template.dimension > kSourceDimensionMax) {
    fail(ErrorKind::Artifact, "recurrence source template {} has an unsupported dimension", n);
  }
  const RecurrenceGenericSourceIr& ir = source_template.source_ir;
  const RecurrenceGenericParticleIdentityIr& identity = ir.identity;
  // The pairs point at the strings instead of copying them, and their order decides which empty
  // text is reported first.
  const std::pair<const std::string*, std::string_view> texts[] = {
      {&identity.canonical_id, "canonical id"},   {&identity.species_id, "species id"},
      {&identity.anti_canonical_id, "anti-canonical id"}, {&identity.display_name, "display name"},
      {&identity.anti_display_name, "anti-display name"},
  };
  for (const auto& [text, label] : texts) {
    if (text->empty()) fail(ErrorKind::Artifact, "recurrence source {} {} is empty", n, label);
  }
  if (identity.anti_pdg_label == 0) fail(ErrorKind::Artifact, "recurrence source {} has an invalid antiparticle relation", n);
  const bool self_conjugate = identity.self_conjugate;
  // All three signs of self-conjugacy must agree with the flag. A photon has label 22 on both
  // sides, equal canonical ids and the SelfConjugate orientation; an electron with 11 and -11
  // needs differing ids and another orientation.
  if (self_conjugate != (identity.canonical_id == identity.anti_canonical_id) ||
      self_conjugate != (identity.pdg_label == identity.anti_pdg_label) ||
      self_conjugate != (identity.orientation == ParticleOrientation::SelfConjugate)) {
    fail(ErrorKind::Artifact, "recurrence source {} orientation is inconsistent with its antiparticle relation", n);
  }
  if (ir.basis.empty()) fail(ErrorKind::Artifact, "recurrence source {} basis is empty", n);
  // An absent mass parameter is accepted; one that is present but empty is refused. The width
  // follows the same rule.
  if (ir.mass_parameter && ir.mass_parameter->empty()) {
    fail(ErrorKind::Artifact, "recurrence source {} mass parameter is empty", n);
  }
  if (ir.width_parameter && ir.width_parameter->empty()) {
    fail(ErrorKind::Artifact, "recurrence source {} width parameter is empty", n);
  }
  if (ir.component_dimension == 0 || ir.component_dimension > kSourceDimensionMax) {
    fail(ErrorKind::Artifact, "recurrence source {} has an unsupported component dimension", n);
  }
  if (ir.states.size() > kSourceDimensionMax) {
    throw TrindleError::artifact("recurrence SourceIR states count exceeds the u32 identifier domain");
  }
  if (ir.states.empty()) fail(ErrorKind::Artifact, "recurrence source {} has no declared SourceIR states", n);
  check_crossing_ir(ir.crossing, n, "declared");
  if (ir.statistics != family_statistics(ir.wavefunction_family)) {
    fail(ErrorKind::Artifact, "recurrence source {} statistics disagree with its wavefunction family", n);
  }
  const int helicity_bound = source_helicity_bound(ir, n);
  if (helicity_bound == 0) {
    fail(ErrorKind::Artifact, "recurrence source {} has an unsupported wavefunction family/dimension pair", n);
  }

  // The set holds pointers but compares the states they point to. They stay valid because
  // ir.states is not modified during the loop.
  std::set<const RecurrenceGenericSourceStateIr*, SourceStateOrder> seen;
  for (std::size_t k = 0; k < ir.states.size(); ++k) {
    const RecurrenceGenericSourceStateIr& state = ir.states[k];
    // Widening to 64 bits lets abs handle the lowest 32-bit value, whose negation does not fit in
    // 32 bits. For Spin2 the helicity may run from -2 to 2 while chirality stays within -1 to 1.
    if (std::abs(std::int64_t{state.chirality}) > 1 || std::abs(std::int64_t{state.helicity}) > helicity_bound) {
      fail(ErrorKind::Artifact, "recurrence source {} SourceIR state {} is outside the supported helicity/chirality range",
           n, k);
    }
    if (const auto* structured = std::get_if<1>(&state.spin_state.value)) {
      if (structured->size() > kSourceDimensionMax) {
        throw TrindleError::artifact("structured source spin state count exceeds the u32 identifier domain");
      }
      // With a component dimension of 4, a structured list may hold one to four entries.
      if (structured->empty() || structured->size() > ir.component_dimension) {
        fail(ErrorKind::Artifact, "recurrence source {} SourceIR state {} has invalid structured spin metadata", n, k);
      }
    }
    if (!seen.insert(&state).second) fail(ErrorKind::Artifact, "recurrence source {} contains duplicate SourceIR states", n);
  }

  // This must come before the comparison below: a NaN phase is unequal even to itself, so two
  // identical copies would be reported as disagreeing instead of invalid.
  check_crossing_ir(source_template.crossing, n, "source-template");
  if (source_template.dimension != ir.component_dimension || source_template.crossing != ir.crossing) {
    fail(ErrorKind::Integrity, "recurrence source template {} disagrees with its typed SourceIR", n);
  }
  // The is_single test has to precede std::get<0>, which throws when the structured alternative is
  // held. A template therefore matches just a single-valued state, and a source declaring nothing
  // but structured states has no valid template.
  const bool declared = std::any_of(ir.states.begin(), ir.states.end(), [&](const RecurrenceGenericSourceStateIr& state) {
    return state.helicity == source_template.helicity && state.chirality == source_template.chirality &&
           state.spin_state.is_single() && std::get<0>(state.spin_state.value) == source_template.spin_state;
  });
  if (!declared) fail(ErrorKind::Artifact, "recurrence source template {} state is not declared by its typed SourceIR", n);
}

// The phase need not have magnitude one: (0, 2) passes, while (0, 0) and anything infinite or NaN
// fail. The three factors must each be exactly 1 or -1. The momentum transform is not examined.
void check_crossing_ir(const RecurrenceGenericCrossingIr& crossing, std::size_t position, std::string_view label) {
  const auto unit = [](std::int32_t factor) { return factor == 1 || factor == -1; };
  const auto [real, imag] = crossing.phase;
  if (!unit(crossing.helicity_factor) || !unit(crossing.chirality_factor) || !unit(crossing.spin_state_factor) ||
      !std::isfinite(real) || !std::isfinite(imag) || (real == 0 && imag == 0)) {
    fail(ErrorKind::Artifact, "recurrence source {} has invalid {} CrossingIR metadata", position, label);
  }
}

}  // namespace trindle
