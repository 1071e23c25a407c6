/*
 * Reads model-parameter values from JSON and applies them to a loaded process and its nested
 * executions as one update that either holds everywhere or is undone. On each level the overrides
 * go into a copy of the value table, derived values are computed from it, and the particle masses
 * and the normalization factor follow from the result. The state of all levels is copied
 * beforehand and put back when any level fails. The factor is scaled from the one recorded at
 * load, so `record_load_normalization` has to run while the loaded values are still in place.
 */
#include "engine/model_parameters/model_parameters.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "json/json_error.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

constexpr std::string_view kDerivedComponentKind = "derived_parameter_component";
constexpr std::string_view kParticleMassKind = "particle_mass";
constexpr std::string_view kStrongCouplingName = "normalization.alpha_s_me_check";
constexpr std::string_view kElectroweakCouplingName = "normalization.alpha_ew";
// Both scales cancel, up to rounding, in the ratio an update forms, because the product at load
// and the new one use the same powers.
constexpr double kFourPi = 12.566370614359172;
constexpr double kEightPi = 25.132741228718345;

// ---------------------------------------------------------------------------------------------
// The file.

std::string read_parameter_file_text(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail(ErrorKind::ModelParameter, "could not read model-parameter JSON {}: {}", display_path(path), os_error_text(errno));
  std::string text;
  if (const auto error = read_to_end(fd.get(), 0, text)) {
    fail(ErrorKind::ModelParameter, "could not read model-parameter JSON {}: {}", display_path(path), *error);
  }
  return text;
}

// A bare number gets a zero imaginary part: 0.5 becomes (0.5, 0), while [1.5, -0.2] becomes (1.5,
// -0.2). An array of any other length is refused, even one with a single number.
std::complex<double> parameter_entry_value(const std::string& name, const JsonValue& value) {
  double real = 0.0;
  double imag = 0.0;
  if (value.is_number()) {
    real = value.number_as_double();
  } else if (value.is_array()) {
    const JsonArray& parts = value.as_array();
    if (parts.size() != 2) fail(ErrorKind::ModelParameter, "model-parameter JSON entry {} must have exactly two components", name);
    if (!parts[0].is_number()) fail(ErrorKind::ModelParameter, "model-parameter JSON entry {} has a non-numeric real component", name);
    if (!parts[1].is_number()) {
      fail(ErrorKind::ModelParameter, "model-parameter JSON entry {} has a non-numeric imaginary component", name);
    }
    real = parts[0].number_as_double();
    imag = parts[1].number_as_double();
  } else {
    fail(ErrorKind::ModelParameter, "model-parameter JSON entry {} must be a real number or [real, imaginary]", name);
  }
  // `write_overrides` tests this again, since its values need not come from a file.
  if (!std::isfinite(real) || !std::isfinite(imag)) {
    fail(ErrorKind::ModelParameter, "model-parameter JSON entry {} must contain finite values", name);
  }
  return {real, imag};
}

// ---------------------------------------------------------------------------------------------
// Updates.

// What an update may change in one level and its nested levels, matched by position and key.
struct ModelStateSnapshot {
  std::vector<double> table;
  std::map<std::int32_t, double> particle_masses;
  double normalization_factor = 0;
  std::vector<ModelStateSnapshot> nested;  // in walk order
};

// Children are stored in the order `for_each_nested_execution` visits them. The restore walks the
// same way, so an update must not add, remove or reorder nested executions.
ModelStateSnapshot snapshot_model_state(const CompiledExecution& execution) {
  ModelStateSnapshot snapshot{execution.model_parameter_values, execution.particle_masses,
                              execution.normalization.overall_factor, {}};
  for_each_nested_execution(execution, [&](const CompiledExecution& nested) {
    snapshot.nested.push_back(snapshot_model_state(nested));
  });
  return snapshot;
}

// Swaps instead of copying, because a swap allocates nothing and so cannot fail while an error is
// being handled. The snapshot is left with the rejected values and serves for one restore only.
void restore_model_state(CompiledExecution& execution, ModelStateSnapshot& snapshot) noexcept {
  execution.model_parameter_values.swap(snapshot.table);
  execution.particle_masses.swap(snapshot.particle_masses);
  execution.normalization.overall_factor = snapshot.normalization_factor;
  std::size_t position = 0;
  for_each_nested_execution(execution, [&](CompiledExecution& nested) {
    restore_model_state(nested, snapshot.nested[position++]);
  });
}

// The view points into `record` and is valid only as long as that record lives unchanged.
std::string_view effective_name(const GenericRuntimeModelParameterManifest& record) {
  return record.runtime_name ? std::string_view(*record.runtime_name) : std::string_view(record.name);
}

std::uint64_t real_slot_of(const RuntimeModelParameterSlots& slots) {
  const auto* complex_slots = std::get_if<ComplexModelParameterSlots>(&slots);
  return complex_slots != nullptr ? complex_slots->real : std::get<RealModelParameterSlot>(slots).slot;
}

// An exact test: -0.0 counts as massless, while a mass as small as 1e-30 counts as massive.
bool is_massless(double mass) { return mass == 0.0; }
std::string_view mass_class_name(double mass) { return is_massless(mass) ? "massless" : "massive"; }

// Multiplies by repeated squaring over the bits of the exponent. For power 3, binary 11, the first
// round sets the result to v and the base to v², and the second gives v³. Power 0 skips the loop
// and gives 1.
double coupling_power(double value, std::int32_t power) {
  // Widened before the sign change, because the lowest 32-bit value has no positive counterpart in
  // 32 bits.
  std::uint64_t n = power < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(power)) : static_cast<std::uint64_t>(power);
  double result = 1.0;
  double base = value;
  while (n != 0) {
    if ((n & 1u) != 0) result *= base;
    n >>= 1;
    // Skipped after the last bit, where the square would go unused and could overflow for nothing.
    if (n != 0) base *= base;
  }
  // A negative power is the reciprocal of the positive one: value 4 with power -2 gives 1/16.
  return power < 0 ? 1.0 / result : result;
}

// Writes the overrides into a copy of the table.
void write_overrides(const CompiledExecution& execution, const ModelParameterValues& values, std::vector<double>& table) {
  // Collected first so that an override of a derived value gets its own message, whether or not
  // the name also has a slot. The views point into the records, which do not change here.
  std::set<std::string_view> derived;
  for (const GenericRuntimeModelParameterManifest& record : execution.model_parameters) {
    if (record.kind == kDerivedComponentKind) derived.insert(effective_name(record));
  }
  for (const auto& [name, value] : values) {
    if (derived.contains(name)) fail(ErrorKind::InvalidArgument, "derived model parameter {} is immutable", name);
    const auto slots = execution.runtime_model_parameters.find(name);
    if (slots == execution.runtime_model_parameters.end()) {
      fail(ErrorKind::InvalidArgument, "model-parameter override {} is not used by process {}", name, execution.process);
    }
    const auto* complex_slots = std::get_if<ComplexModelParameterSlots>(&slots->second);
    const std::uint64_t real_slot = real_slot_of(slots->second);
    if (real_slot >= table.size() || !std::isfinite(value.real()) || !std::isfinite(value.imag())) {
      fail(ErrorKind::InvalidArgument, "model-parameter override {} has invalid value [{}, {}]", name,
           message_real_text(value.real()), message_real_text(value.imag()));
    }
    // Written before the imaginary part is checked. That does no harm, as `table` is the caller's
    // working copy and is dropped when a check throws.
    table[real_slot] = value.real();
    if (complex_slots != nullptr) {
      if (complex_slots->imag >= table.size()) {
        fail(ErrorKind::InvalidArgument, "model-parameter override {} has an invalid imaginary slot", name);
      }
      table[complex_slots->imag] = value.imag();
    } else if (value.imag() != 0.0) {
      fail(ErrorKind::InvalidArgument, "real model parameter {} cannot receive a nonzero imaginary component", name);
    }
  }
}

// A particle mass from parameter `name`: a negative one is refused, as the load refuses it in an
// artifact (either zero is fine).
void set_particle_mass(std::map<std::int32_t, double>& masses, std::int32_t pdg, double mass, std::string_view name) {
  if (mass < 0.0) {
    fail(ErrorKind::InvalidArgument, "model parameter {} gives particle {} the negative mass {}", name, pdg,
         message_real_text(mass));
  }
  // Also adds a particle that had no mass entry before.
  masses[pdg] = mass;
}

std::map<std::int32_t, double> rebuilt_particle_masses(const CompiledExecution& execution, const std::vector<double>& table) {
  // Starting from the current masses keeps the value of each particle that no parameter below
  // sets.
  std::map<std::int32_t, double> masses = execution.particle_masses;
  for (const GenericRuntimeModelParameterManifest& record : execution.model_parameters) {
    if (record.kind == kParticleMassKind && record.pdg && record.parameter_index < table.size()) {
      set_particle_mass(masses, *record.pdg, table[record.parameter_index], effective_name(record));
    }
  }
  // Runs second, so for a particle that both loops reach, the parameter named here decides. A name
  // without a slot leaves the mass as it is.
  for (const auto& [pdg, name] : execution.particle_mass_parameters) {
    const auto slots = execution.runtime_model_parameters.find(name);
    if (slots == execution.runtime_model_parameters.end()) continue;
    const std::uint64_t real_slot = real_slot_of(slots->second);
    if (real_slot < table.size()) set_particle_mass(masses, pdg, table[real_slot], name);
  }
  return masses;
}

// Only a crossing between zero and nonzero is refused: 173 to 170 passes, 173 to 0 does not.
// Particles that appear only in `after` have no earlier class and are not examined.
void check_mass_classes(const std::map<std::int32_t, double>& before, const std::map<std::int32_t, double>& after) {
  for (const auto& [pdg, old_mass] : before) {
    const auto now = after.find(pdg);
    if (now == after.end() || is_massless(old_mass) == is_massless(now->second)) continue;
    fail(ErrorKind::InvalidArgument,
         "model-parameter update changes particle {} from a {} to a {} mass class; regenerate the process artifact for "
         "that mass class",
         pdg, mass_class_name(old_mass), mass_class_name(now->second));
  }
}

void update_runtime_model_state(CompiledExecution& execution, const ModelParameterValues& values) {
  std::vector<double> table = execution.model_parameter_values;
  write_overrides(execution, values, table);
  // Needs the overrides in place, as they may be its inputs, and has to precede the masses, which
  // may be read from slots it writes.
  if (execution.model_parameter_evaluator) evaluate_derived_model_parameters(&*execution.model_parameter_evaluator, table);
  std::map<std::int32_t, double> masses = rebuilt_particle_masses(execution, table);
  check_mass_classes(execution.particle_masses, masses);

  // From here on this level changes. Its own checks are done, but a nested level can still fail,
  // and then the snapshot taken by `apply_model_parameter_overrides` undoes these writes.
  execution.model_parameter_values = std::move(table);
  execution.particle_masses = std::move(masses);
  // The factor as loaded, scaled by how far the couplings moved since; unchanged when a coupling
  // is missing or the product at load was 0.
  const std::optional<double> product = normalization_coupling_product(execution, execution.model_parameter_values);
  // Scaling from the loaded factor and not from the current one keeps repeated updates from piling
  // up. With a loaded factor of 2, a strong power of 2 and a coupling moved from 0.1 to 0.2, the
  // ratio is 4 and the factor 8, however many updates came before.
  const LoadNormalization& loaded = execution.load_normalization;
  if (product && loaded.coupling_product && *loaded.coupling_product != 0.0) {
    execution.normalization.overall_factor = loaded.overall_factor * (*product / *loaded.coupling_product);
  }

  // Nested levels go through the same steps with the same overrides, so a name that one of them
  // has no slot for fails the whole update.
  for_each_nested_execution(execution, [&](CompiledExecution& nested) { update_runtime_model_state(nested, values); });
}

}  // namespace

ModelParameterValues read_model_parameter_file(const std::filesystem::path& path) {
  const std::string text = read_parameter_file_text(path);
  JsonValue document;
  // The parser's error is turned into the kind used for unreadable files and bad entries, so a
  // caller has one kind to handle.
  try {
    document = parse_json_document(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::ModelParameter, "could not parse model-parameter JSON {}: {}", display_path(path), error.message());
  }
  if (!document.is_object()) fail(ErrorKind::ModelParameter, "model-parameter JSON {} must contain an object", display_path(path));
  ModelParameterValues values;
  // An empty object yields an empty map, which `apply_model_parameter_overrides` takes as nothing
  // to do.
  for (const auto& [name, value] : document.as_object()) values.emplace(name, parameter_entry_value(name, value));
  return values;
}

// Gives none both for an unknown name and for a slot outside the table, so a caller cannot tell
// the two apart. A real parameter comes back with a zero imaginary part.
std::optional<std::complex<double>> runtime_model_parameter(const CompiledExecution& execution, std::string_view name) {
  const auto slots = execution.runtime_model_parameters.find(name);
  if (slots == execution.runtime_model_parameters.end()) return std::nullopt;
  const std::vector<double>& table = execution.model_parameter_values;
  if (const auto* complex_slots = std::get_if<ComplexModelParameterSlots>(&slots->second)) {
    if (complex_slots->real >= table.size() || complex_slots->imag >= table.size()) return std::nullopt;
    return std::complex<double>(table[complex_slots->real], table[complex_slots->imag]);
  }
  const std::uint64_t slot = std::get<RealModelParameterSlot>(slots->second).slot;
  if (slot >= table.size()) return std::nullopt;
  return std::complex<double>(table[slot], 0.0);
}

void apply_model_parameter_overrides(CompiledExecution& root, const ModelParameterValues& values) {
  // Returns before the copy, and without recomputing derived values or masses.
  if (values.empty()) return;
  // Taken outside the `try`: if copying runs out of memory, nothing has changed yet and there is
  // nothing to restore.
  ModelStateSnapshot snapshot = snapshot_model_state(root);
  try {
    update_runtime_model_state(root, values);
  } catch (...) {
    restore_model_state(root, snapshot);
    throw;
  }
}

// Works in place on `table`. A failure partway leaves the outputs written so far, so the caller
// should pass a copy it can discard, as the update does.
void evaluate_derived_model_parameters(CompiledModelParameterEvaluator* evaluator, std::vector<double>& table) {
  if (evaluator == nullptr) return;
  TRINDLE_INVARIANT(evaluator->evaluator != nullptr, "model-parameter evaluator leaf");
  std::vector<std::complex<double>> inputs;
  inputs.reserve(evaluator->input_parameter_indices.size());
  // All inputs are read before any output is written, so a slot that is both cannot feed a new
  // value back into the same evaluation.
  for (const std::uint64_t index : evaluator->input_parameter_indices) {
    if (index >= table.size()) fail(ErrorKind::InvalidArgument, "model-parameter evaluator input index {} is out of range", index);
    inputs.emplace_back(table[index], 0.0);
  }
  std::vector<std::complex<double>> outputs(evaluator->evaluator->output_count());
  evaluator->evaluator->evaluate_mapped(1, inputs, outputs);
  // Each record sends one complex result to two slots: output index 2 with real slot 7 and
  // imaginary slot 8 puts the parts of `outputs[2]` into `table[7]` and `table[8]`.
  for (const GenericDerivedParameterOutputManifest& output : evaluator->outputs) {
    if (output.output_index >= outputs.size()) {
      fail(ErrorKind::InvalidArgument, "model-parameter evaluator output {} for {} is absent", output.output_index,
           output.runtime_name);
    }
    const std::complex<double> value = outputs[output.output_index];
    if (output.real_parameter_index >= table.size()) {
      fail(ErrorKind::InvalidArgument, "derived model-parameter real slot {} is out of range", output.real_parameter_index);
    }
    table[output.real_parameter_index] = value.real();
    if (output.imag_parameter_index >= table.size()) {
      fail(ErrorKind::InvalidArgument, "derived model-parameter imaginary slot {} is out of range", output.imag_parameter_index);
    }
    table[output.imag_parameter_index] = value.imag();
  }
}

// Gives none only when a coupling with a nonzero power cannot be read. One with power 0 is not
// looked up, so a process may lack it, and with both powers 0 the product is 1.
std::optional<double> normalization_coupling_product(const CompiledExecution& execution, const std::vector<double>& table) {
  const auto coupling = [&](std::string_view name, double scale) -> std::optional<double> {
    const auto found = execution.runtime_parameter_index.find(name);
    if (found == execution.runtime_parameter_index.end() || found->second >= table.size()) return std::nullopt;
    return table[found->second] * scale;
  };
  double product = 1.0;
  const CompiledNormalization& n = execution.normalization;
  if (n.qcd_coupling_power != 0) {
    const std::optional<double> strong = coupling(kStrongCouplingName, kFourPi);
    if (!strong) return std::nullopt;
    product = coupling_power(*strong, n.qcd_coupling_power);
  }
  if (n.electroweak_coupling_power != 0) {
    const std::optional<double> electroweak = coupling(kElectroweakCouplingName, kEightPi);
    if (!electroweak) return std::nullopt;
    product *= coupling_power(*electroweak, n.electroweak_coupling_power);
  }
  return product;
}

// Covers this level alone. Nested executions need their own call, because an update reads the
// record of each level it visits.
void record_load_normalization(CompiledExecution& execution) {
  execution.load_normalization = {execution.normalization.overall_factor,
                                  normalization_coupling_product(execution, execution.model_parameter_values)};
}

}  // namespace trindle
