// An execution level with the model parameters every kind of parameter update meets, built by
// hand (no manifest):
//
//   slot 0  "MH"                              mass of particle 25, 125
//   slot 1  "aS"                              coupling, 0.118
//   slot 2  "normalization.alpha_s_me_check"  derived (the evaluator's output 0: aS + 0.5)
//   slot 3  "GC" real part                    complex coupling "GC", 1
//   slot 4  "GC" imaginary part               0
//   slot 5  "ME"                              mass of particle 11, 0 (massless)
//   slot 6  imaginary part of the derived output 0 (-1)
//
// Particles 25 (mass 125, parameter "MH") and 11 (mass 0, parameter "ME"). Normalization: QCD
// power 2, colour factor 3, average factor 4, identical factor 2, global coupling factor 0.5; the
// load factor and coupling product are recorded.
#pragma once

#include <memory>
#include <string>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/model_parameters/model_parameters.hpp"
#include "loading/compiled_fakes.hpp"

namespace trindle::test {

inline GenericRuntimeModelParameterManifest parameter_record(std::string name, std::string kind, std::uint64_t index,
                                                             double value) {
  GenericRuntimeModelParameterManifest record;
  record.name = std::move(name);
  record.kind = std::move(kind);
  record.parameter_index = index;
  record.default_value = value;
  return record;
}

inline constexpr double kFixtureLoadFactor = 0.5 * 3.0 / (4.0 * 2.0);

// The fixture level; `process` names it in messages.
inline std::unique_ptr<CompiledExecution> parameter_execution(std::string process = "g g > h") {
  auto e = std::make_unique<CompiledExecution>();
  e->process = std::move(process);
  e->key = "gg_h";
  e->color_accuracy = "lc";
  e->model_parameters = {parameter_record("MH", "particle_mass", 0, 125.0), parameter_record("aS", "coupling", 1, 0.118),
                         parameter_record("normalization.alpha_s_me_check", "derived_parameter_component", 2, 0.0),
                         parameter_record("GC_real", "coupling", 3, 1.0), parameter_record("GC_imag", "coupling", 4, 0.0),
                         parameter_record("ME", "particle_mass", 5, 0.0),
                         parameter_record("alpha_s_imag", "derived_parameter_component", 6, 0.0)};
  e->model_parameters[0].pdg = 25;
  e->model_parameters[5].pdg = 11;
  for (const int k : {3, 4}) e->model_parameters[k].runtime_name = "GC";
  e->model_parameters[3].complex_component = "real";
  e->model_parameters[4].complex_component = "imag";
  for (const GenericRuntimeModelParameterManifest& r : e->model_parameters) {
    e->model_parameter_values.push_back(r.default_value);
    e->runtime_parameter_index.emplace(r.name, r.parameter_index);
  }
  e->runtime_model_parameters = build_runtime_model_parameters(e->model_parameters);
  auto leaf = std::make_unique<FakeEvaluatorLeaf>();
  leaf->outputs = 1;
  e->model_parameter_evaluator = CompiledModelParameterEvaluator{std::move(leaf), {1}, {{"alpha_s", 0, 2, 6}}};
  evaluate_derived_model_parameters(&*e->model_parameter_evaluator, e->model_parameter_values);
  e->particle_masses = {{11, 0.0}, {25, 125.0}};
  e->particle_mass_parameters = {{11, "ME"}, {25, "MH"}};
  e->normalization = {kFixtureLoadFactor, 3.0, 4.0, 2.0, 2, 0};
  record_load_normalization(*e);
  return e;
}

inline FakeEvaluatorLeaf& parameter_leaf(CompiledExecution& e) {
  return static_cast<FakeEvaluatorLeaf&>(*e.model_parameter_evaluator->evaluator);
}

}  // namespace trindle::test
