// The model parameters of a loaded process: the values a caller sets by name, the reader of a
// model-parameter file, and the application of overrides to a runtime tree.
//
// Every execution level holds one table of reals that its evaluation reads (a complex parameter
// occupies a real and an imaginary slot), its particle masses and its normalization factor. An
// update writes the named slots of the root level and of every nested level, recomputes the
// derived parameters, rebuilds the particle masses (refusing a change of mass class) and rescales
// the normalization factor by the normalization couplings; it either changes all of that in every
// level or nothing.
#pragma once

#include <complex>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trindle {

struct CompiledExecution;
struct CompiledModelParameterEvaluator;

// Parameter name (compared byte by byte, iterated ascending) to value; a real number has
// imaginary part 0.
using ModelParameterValues = std::map<std::string, std::complex<double>, std::less<>>;

// The values of a model-parameter file: an object from name to a real number or a [real,
// imaginary] pair of numbers, both finite (the last of a repeated name counts). Every failure is
// ModelParameter: "could not read model-parameter JSON {path}: {os error}", "could not parse
// model-parameter JSON {path}: {parser message}", "model-parameter JSON {path} must contain an
// object", then per entry in ascending name order "model-parameter JSON entry {name} must be a real
// number or [real, imaginary]", "... must have exactly two components", "... has a non-numeric
// real component", "... has a non-numeric imaginary component", "... must contain finite values".
ModelParameterValues read_model_parameter_file(const std::filesystem::path& path);

// The current value of the settable parameter `name` of a level (imaginary part 0 for a real
// parameter); none when the level does not expose that name or its slots lie outside the table.
std::optional<std::complex<double>> runtime_model_parameter(const CompiledExecution& execution, std::string_view name);

// Applies `values` to `root` and every nested level (the level itself, then its nested levels in
// walk order, the first failure ending the update), all or nothing. An empty set changes nothing.
// InvalidArgument "derived model parameter {} is immutable", "model-parameter override {} is not
// used by process {}", "model-parameter override {} has invalid value [{}, {}]", "model-parameter
// override {} has an invalid imaginary slot", "real model parameter {} cannot receive a nonzero
// imaginary component", "model-parameter update changes particle {} from a {} to a {} mass class;
// regenerate the process artifact for that mass class"; the derived-parameter evaluation's own
// failures pass on. After a failure every level holds exactly what it held before.
void apply_model_parameter_overrides(CompiledExecution& root, const ModelParameterValues& values);

// Runs the level's model-parameter evaluator, when it has one, on the complex inputs (table value,
// 0) of its input indices for one point and writes each derived output's real and imaginary parts
// into their slots. InvalidArgument "model-parameter evaluator input index {} is out of range",
// "model-parameter evaluator output {} for {} is absent", "derived model-parameter real slot {} is
// out of range", "derived model-parameter imaginary slot {} is out of range"; outputs stored before
// a failure stay stored.
void evaluate_derived_model_parameters(CompiledModelParameterEvaluator* evaluator, std::vector<double>& table);

// The product of the normalization couplings of a level over `table`: (4π × the
// "normalization.alpha_s_me_check" value)^(QCD power) × (8π × the "normalization.alpha_ew"
// value)^(electroweak power), a power of 0 leaving its coupling out. Absent when a coupling with a
// nonzero power has no slot inside the table.
std::optional<double> normalization_coupling_product(const CompiledExecution& execution, const std::vector<double>& table);

// Records the level's overall factor and coupling product as loaded; updates scale from them.
void record_load_normalization(CompiledExecution& execution);

}  // namespace trindle
