// The runtime parameter schema of a process (each settable name with its real slot and, for a
// complex parameter, its imaginary slot) and the binding of its derived parameters to the pack's
// model-parameter derivation kernel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/compiled_route_records.hpp"
#include "engine/compiled/load/compiled_stage_services.hpp"

namespace trindle {

struct EvaluatorPayloadRoot;
struct PreparedKernelManifest;
struct RecurrenceRuntimeParameter;

struct RuntimeParameterSlots {
  std::uint64_t real = 0;
  std::optional<std::uint64_t> imag;

  bool operator==(const RuntimeParameterSlots&) const = default;
};

// Name (bytewise order) to slots.
using RuntimeParameterSchema = std::map<std::string, RuntimeParameterSlots, std::less<>>;

// The derivation of the derived parameters: the real slots of the kernel's inputs in contract
// order, one output per derived name (bytewise order), and the kernel's loaded evaluator.
struct DerivedRuntimeParameterBinding {
  std::vector<std::uint64_t> input_slots;
  std::vector<GenericDerivedParameterOutputManifest> outputs;
  std::unique_ptr<CompiledEvaluatorLeaf> evaluator;
};

// Scalar records by name, then the complex components grouped by runtime name; every failure is
// Integrity ("eager runtime parameter {} is duplicated", "... has invalid component {}", "...
// repeats a complex component", "eager complex runtime parameter {} lacks a real component",
// "eager runtime parameter {} has conflicting scalar and complex records").
RuntimeParameterSchema collect_eager_runtime_parameters(std::span<const RecurrenceRuntimeParameter> records);

// Binds the parameters of kind "derived_parameter_component" to the pack's one "model-parameter"
// kernel and loads its evaluator under `root`; none when nothing is derived. With `root` null (a
// build, which runs no payload) the evaluator's manifest is checked as its load checks it before
// it loads a leaf (`check_canonical_evaluator_layout`), and the binding holds no evaluator.
std::optional<DerivedRuntimeParameterBinding> bind_derived_runtime_parameters(
    std::span<const PreparedKernelManifest> kernels, std::span<const RecurrenceRuntimeParameter> records,
    const RuntimeParameterSchema& schema, const EvaluatorPayloadRoot* root);

// `collect_eager_runtime_parameters`, then `bind_derived_runtime_parameters` with its schema.
std::optional<DerivedRuntimeParameterBinding> resolve_runtime_parameter_schema(
    std::span<const PreparedKernelManifest> kernels, std::span<const RecurrenceRuntimeParameter> records,
    const EvaluatorPayloadRoot* root);

}  // namespace trindle
