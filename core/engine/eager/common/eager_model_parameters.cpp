/*
 * Turns parameter-table rows into records, proves them against the process physics and derives the
 * lookup maps used later. Two views of the records run through the code: one entry per record
 * (defaults, index by name) and one per logical parameter, where the components of a complex
 * parameter are merged under one name. The physics check works on the merged view with bit-exact
 * defaults. The functions keep no shared state; each reads the record span it is given, so
 * decoding has to come first and the maps can then be built in any order.
 */
#include "engine/eager/common/eager_model_parameters.hpp"

#include <bit>
#include <cmath>
#include <complex>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "recurrence/eager_steps/eager_kernel_steps.hpp"

namespace trindle {
namespace {

struct EagerKindText {
  std::string_view text;
  ParameterKind kind;
};

// Seven texts map onto six kinds: both external texts give `External`, so records with either text
// may share one logical parameter without a kind conflict.
constexpr EagerKindText kEagerKindTexts[] = {
    {"normalization", ParameterKind::Normalization},
    {"particle_mass", ParameterKind::Mass},
    {"particle_width", ParameterKind::Width},
    {"coupling_component", ParameterKind::Coupling},
    {"external_parameter", ParameterKind::External},
    {"external_parameter_component", ParameterKind::External},
    {"derived_parameter_component", ParameterKind::Derived},
};

// Exact, case-sensitive search of the table. A text that is not listed fails here, so no record
// goes on with a guessed kind.
ParameterKind eager_parameter_kind(std::string_view text) {
  for (const EagerKindText& entry : kEagerKindTexts) {
    if (entry.text == text) return entry.kind;
  }
  fail(ErrorKind::Compatibility, "unsupported eager model-parameter kind {}", quoted(text));
}

// Serves the mismatch message of the physics check. A new enumerator needs a case here, otherwise
// reporting it ends in the invariant failure below the switch.
std::string_view parameter_kind_name(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::Normalization: return "Normalization";
    case ParameterKind::Mass: return "Mass";
    case ParameterKind::Width: return "Width";
    case ParameterKind::Coupling: return "Coupling";
    case ParameterKind::External: return "External";
    case ParameterKind::Derived: return "Derived";
  }
  fail_invariant("eager parameter kind");
}

// "0x" and the 16 lowercase hexadecimal digits of the value's bit pattern.
std::string bit_pattern_text(double value) {
  // The width of 18 counts the "0x" prefix, which leaves 16 zero-padded digits: 1.0 gives
  // 0x3ff0000000000000 and 0.0 gives 0x0000000000000000.
  return fmt::format("{:#018x}", std::bit_cast<std::uint64_t>(value));
}

// Stricter than `==` for zeros, since 0.0 and -0.0 differ here, and looser for NaN, since two NaNs
// with the same bits count as equal.
bool same_bits(double left, double right) {
  return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
}

// Both defaults start at +0.0, so a parameter without an "imag" record keeps an imaginary part of
// +0.0, and the physics side must hold exactly that bit pattern to match.
struct EagerLogicalParameter {
  ParameterKind kind = ParameterKind::Normalization;
  double default_real = 0.0;
  double default_imaginary = 0.0;
};

// Returns a reference into the record, so the result must not outlive it.
const std::string& logical_name(const GenericRuntimeModelParameterManifest& parameter) {
  return parameter.runtime_name ? *parameter.runtime_name : parameter.name;
}

// The slots of a complex parameter while its components are gathered.
struct EagerComplexSlots {
  // Optional, because 0 is a valid slot index and could not stand for "not seen yet".
  std::optional<std::uint64_t> real;
  std::optional<std::uint64_t> imaginary;
};

// The logical parameters of the records by name, with their kinds and defaults.
std::map<std::string, EagerLogicalParameter, std::less<>> eager_logical_parameters(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters) {
  std::map<std::string, EagerLogicalParameter, std::less<>> logical;
  for (const GenericRuntimeModelParameterManifest& parameter : model_parameters) {
    const ParameterKind kind = eager_parameter_kind(parameter.kind);
    // `try_emplace` leaves an existing entry alone, so the first record of a name fixes the kind
    // and later ones are compared with it.
    const auto [entry, inserted] = logical.try_emplace(logical_name(parameter), EagerLogicalParameter{kind});
    if (!inserted && entry->second.kind != kind) {
      fail(ErrorKind::Integrity, "eager logical parameter has inconsistent kinds");
    }
    // Anything other than "imag" sets the real default, including a record with no component.
    // Components may come in either order because each writes its own half.
    if (parameter.complex_component == "imag") {
      entry->second.default_imaginary = parameter.default_value;
    } else {
      entry->second.default_real = parameter.default_value;
    }
  }
  return logical;
}

}  // namespace

std::vector<GenericRuntimeModelParameterManifest> decode_eager_model_parameters(const EagerPlanV3& plan,
                                                                                const EagerRetainedTables& retained) {
  const EagerRetainedTableRef table = retained_table(retained, "model_parameters");
  const std::span<const std::int32_t> pdgs = retained_i32_column(table, "pdg");
  // Must precede the loop, which indexes `pdgs` by parameter row without a further bounds check.
  if (pdgs.size() != plan.parameters.size()) {
    fail(ErrorKind::Integrity, "retained model-parameter PDGs have the wrong row count");
  }
  // The exact factors are converted once up front, as every row decodes against the same full
  // list.
  std::vector<std::complex<double>> factors;
  factors.reserve(plan.exact_factors.size());
  for (const EagerExactFactorRow& factor : plan.exact_factors) factors.emplace_back(factor.real, factor.imag);

  std::vector<GenericRuntimeModelParameterManifest> parameters;
  parameters.reserve(plan.parameters.size());
  for (std::size_t row = 0; row < plan.parameters.size(); ++row) {
    parameters.push_back(decode_eager_model_parameter(plan.parameters[row], pdgs[row], factors, plan.strings));
  }
  return parameters;
}

void check_eager_logical_parameter_kinds(std::span<const GenericRuntimeModelParameterManifest> model_parameters) {
  // The map is dropped; the call is made for the failures it raises while building.
  eager_logical_parameters(model_parameters);
}

void check_eager_parameters_against_physics(std::span<const GenericRuntimeModelParameterManifest> model_parameters,
                                            std::span<const ModelParameter> physics_parameters) {
  const std::map<std::string, EagerLogicalParameter, std::less<>> logical = eager_logical_parameters(model_parameters);
  // Compares logical parameters, not records: a complex parameter with two records counts once.
  // With distinct physics names, equal counts and a successful lookup of each name leave no
  // runtime parameter unmatched.
  if (logical.size() != physics_parameters.size()) {
    fail(ErrorKind::Integrity, "eager runtime and resolved physics parameter counts disagree");
  }
  for (const ModelParameter& physics : physics_parameters) {
    const auto found = logical.find(physics.name);
    if (found == logical.end()) fail(ErrorKind::Integrity, "resolved physics parameter is absent from eager runtime");
    const EagerLogicalParameter& runtime = found->second;
    // Defaults must agree to the last bit, so a runtime -0.0 against a physics 0.0 is a mismatch.
    // The message prints bit patterns because such values could look alike in decimal.
    if (runtime.kind != physics.kind || !same_bits(runtime.default_real, physics.default_real) ||
        !same_bits(runtime.default_imaginary, physics.default_imaginary)) {
      fail(ErrorKind::Integrity,
           "eager runtime parameter {} disagrees with resolved physics: runtime kind={} defaults=({},{}), physics "
           "kind={} defaults=({},{})",
           quoted(physics.name), parameter_kind_name(runtime.kind), bit_pattern_text(runtime.default_real),
           bit_pattern_text(runtime.default_imaginary), parameter_kind_name(physics.kind),
           bit_pattern_text(physics.default_real), bit_pattern_text(physics.default_imaginary));
    }
  }
}

// Holds one value per record, so a complex parameter contributes a separate entry for each
// component.
std::vector<double> eager_parameter_defaults(std::span<const GenericRuntimeModelParameterManifest> model_parameters) {
  std::vector<double> defaults;
  defaults.reserve(model_parameters.size());
  for (const GenericRuntimeModelParameterManifest& parameter : model_parameters) {
    defaults.push_back(parameter.default_value);
  }
  return defaults;
}

EagerParameterIndexByName parameter_index_by_name(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters) {
  EagerParameterIndexByName indices;
  for (const GenericRuntimeModelParameterManifest& parameter : model_parameters) {
    // `emplace` ignores a name that is already present. The size comparison after the loop reveals
    // it: five records with one repeated name leave four entries.
    indices.emplace(parameter.name, parameter.parameter_index);
  }
  if (indices.size() < model_parameters.size()) {
    fail(ErrorKind::Integrity, "eager model-parameter names are not unique");
  }
  return indices;
}

// Works in two passes: scalars go straight into the result while complex components are gathered
// aside, then the gathered pairs are added once every record has been seen.
EagerLogicalParameterSlots build_logical_parameter_slots(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters) {
  EagerLogicalParameterSlots slots;
  std::map<std::string, EagerComplexSlots, std::less<>> complex;
  for (const GenericRuntimeModelParameterManifest& parameter : model_parameters) {
    if (!parameter.runtime_name) {
      if (!slots.try_emplace(parameter.name, parameter.parameter_index, std::nullopt).second) {
        fail(ErrorKind::Integrity, "duplicate eager scalar parameter");
      }
      continue;
    }
    // The first component of a name creates an empty pair and the second finds the same one,
    // whatever their order in the records.
    EagerComplexSlots& gathered = complex[*parameter.runtime_name];
    std::optional<std::uint64_t>* slot = nullptr;
    if (parameter.complex_component == "real") {
      slot = &gathered.real;
    } else if (parameter.complex_component == "imag") {
      slot = &gathered.imaginary;
    } else {
      fail(ErrorKind::Integrity, "complex eager parameter lacks component metadata");
    }
    if (slot->has_value()) fail(ErrorKind::Integrity, "duplicate eager complex parameter component");
    *slot = parameter.parameter_index;
  }
  // Runs after the whole record loop, since a real component may follow its imaginary one. Only
  // the real slot is required; a missing imaginary slot is passed on as empty. Insertion fails if
  // a scalar already took the name.
  for (const auto& [name, gathered] : complex) {
    if (!gathered.real) fail(ErrorKind::Integrity, "complex eager parameter lacks a real slot");
    if (!slots.try_emplace(name, *gathered.real, gathered.imaginary).second) {
      fail(ErrorKind::Integrity, "conflicting eager logical parameter");
    }
  }
  return slots;
}

EagerParticleMassParameters collect_particle_mass_parameters(
    std::span<const GenericRuntimeModelParameterManifest> model_parameters) {
  EagerParticleMassParameters masses;
  for (const GenericRuntimeModelParameterManifest& parameter : model_parameters) {
    // Compares the raw kind text, so other records are skipped without their kind being checked
    // here.
    if (parameter.kind != "particle_mass") continue;
    if (!parameter.pdg) fail(ErrorKind::Integrity, "particle-mass parameter lacks a retained PDG");
    // -0.0 is not below zero and passes.
    const bool valid = !std::isnan(parameter.default_value) && !(parameter.default_value < 0.0);
    // NaN has its own test above because `NaN < 0.0` is false. Validity and duplicates are settled
    // before either insertion, which keeps the keys of both maps identical.
    if (!valid || masses.particle_mass_values.contains(*parameter.pdg)) {
      fail(ErrorKind::Integrity, "invalid or duplicate particle-mass parameter");
    }
    masses.particle_mass_values.emplace(*parameter.pdg, parameter.default_value);
    masses.particle_mass_names.emplace(*parameter.pdg, parameter.name);
  }
  return masses;
}

}  // namespace trindle
