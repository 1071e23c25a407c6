/*
 * Turns a process's flat list of runtime parameter records into a map from name to slots, then
 * ties the derived names to the outputs of the pack's derivation kernel. The records build the
 * schema, the schema supplies the slots for the kernel's inputs and outputs, and the kernel's
 * evaluator manifest is parsed last. Binding reads the records a second time because the schema
 * does not keep a record's kind, so both arguments must describe the same process.
 */
#include "engine/eager/load/runtime_parameter_schema.hpp"

#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "records/evaluator_manifest.hpp"
#include "records/kernel_pack.hpp"
#include "evaluator/backend/backend_evaluator.hpp"
#include "evaluator/backend/compiled_evaluator_leaf.hpp"
#include "recurrence/eager_steps/eager_kernel_steps.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {
namespace {

// Both halves are optional because the components of one name may arrive in any order; a missing
// real half can be judged only after the last record.
struct ComplexParameterSlots {
  std::optional<std::uint64_t> real;
  std::optional<std::uint64_t> imag;
};

// An optional text as its debug form: None, or Some("text").
std::string optional_component_text(const std::optional<std::string>& component) {
  return component ? fmt::format("Some({})", quoted(*component)) : std::string("None");
}

// Scans the whole pack instead of stopping at the first match, so that a second derivation kernel
// is an error and not silently ignored. Null means there is none, which the caller rejects only if
// something is derived.
const PreparedKernelManifest* derivation_kernel(std::span<const PreparedKernelManifest> kernels) {
  const PreparedKernelManifest* found = nullptr;
  for (const PreparedKernelManifest& kernel : kernels) {
    if (kernel.contract_kind != "model-parameter") continue;
    if (found != nullptr) fail(ErrorKind::Integrity, "prepared kernel pack contains multiple model-parameter kernels");
    found = &kernel;
  }
  return found;
}

}  // namespace

// Scalars enter the schema at once, while complex components wait in a side map until their halves
// are paired. For example, a scalar m at index 0 and a complex g with real at 1 and imag at 2 give
// m the slots (0, none) and g the slots (1, 2).
RuntimeParameterSchema collect_eager_runtime_parameters(std::span<const RecurrenceRuntimeParameter> records) {
  RuntimeParameterSchema schema;
  std::map<std::string, ComplexParameterSlots, std::less<>> complex;
  for (const RecurrenceRuntimeParameter& record : records) {
    if (!record.runtime_name) {
      if (!schema.emplace(record.name, RuntimeParameterSlots{record.parameter_index, std::nullopt}).second) {
        fail(ErrorKind::Integrity, "eager runtime parameter {} is duplicated", record.name);
      }
      continue;
    }
    ComplexParameterSlots& slots = complex[*record.runtime_name];
    const std::optional<std::string>& component = record.complex_component;
    std::optional<std::uint64_t>* slot = nullptr;
    if (component == "real") {
      slot = &slots.real;
    } else if (component == "imag") {
      slot = &slots.imag;
    } else {
      fail(ErrorKind::Integrity, "eager runtime parameter {} has invalid component {}", *record.runtime_name,
           optional_component_text(component));
    }
    // Without this test a repeated component would overwrite the first index, and the schema would
    // point at the later record alone.
    if (slot->has_value()) {
      fail(ErrorKind::Integrity, "eager runtime parameter {} repeats a complex component", *record.runtime_name);
    }
    *slot = record.parameter_index;
  }
  for (const auto& [name, slots] : complex) {
    // A real half alone is accepted and gives an entry without an imaginary slot, the same shape
    // as a scalar; an imaginary half alone fails here.
    if (!slots.real) fail(ErrorKind::Integrity, "eager complex runtime parameter {} lacks a real component", name);
    // Names in the side map are unique, so a refused insertion can only mean that a scalar record
    // already took this name.
    if (!schema.emplace(name, RuntimeParameterSlots{*slots.real, slots.imag}).second) {
      fail(ErrorKind::Integrity, "eager runtime parameter {} has conflicting scalar and complex records", name);
    }
  }
  return schema;
}

std::optional<DerivedRuntimeParameterBinding> bind_derived_runtime_parameters(
    std::span<const PreparedKernelManifest> kernels, std::span<const RecurrenceRuntimeParameter> records,
    const RuntimeParameterSchema& schema, const EvaluatorPayloadRoot* root) {
  // Looked up before the early return below, so a pack with two derivation kernels fails even for
  // a process that derives nothing.
  const PreparedKernelManifest* kernel = derivation_kernel(kernels);
  // The set folds the real and imaginary records of one name into one entry and fixes the bytewise
  // order of the outputs. It holds views into the records, which must stay alive while it is used.
  std::set<std::string_view> derived;
  for (const RecurrenceRuntimeParameter& record : records) {
    if (record.kind == "derived_parameter_component" && record.runtime_name) derived.insert(*record.runtime_name);
  }
  if (derived.empty()) return std::nullopt;
  if (kernel == nullptr) {
    fail(ErrorKind::Integrity, "eager runtime schema contains derived parameters but its prepared pack has no derivation kernel");
  }

  DerivedRuntimeParameterBinding binding;
  binding.input_slots.reserve(kernel->input_contracts.size());
  for (const PreparedKernelInputManifest& input : kernel->input_contracts) {
    if (!input.model_parameter_name) fail(ErrorKind::Integrity, "prepared derivation input lacks its parameter name");
    const std::string& name = *input.model_parameter_name;
    const auto found = schema.find(name);
    if (found == schema.end()) {
      fail(ErrorKind::Integrity, "prepared derivation input {} is absent from the runtime schema", name);
    }
    // Each kernel input is given a single slot, so a parameter with an imaginary part cannot be
    // passed through it.
    if (found->second.imag) {
      fail(ErrorKind::Compatibility,
           "prepared derivation input {} is complex, but runtime schema v3 derivation inputs are scalar", name);
    }
    binding.input_slots.push_back(found->second.real);
  }

  // Indexes the kernel's outputs by name, so the layout need not follow the order of the derived
  // names. An output that no record derives is left unbound without an error.
  std::map<std::string, std::uint64_t, std::less<>> outputs;
  for (std::size_t k = 0; k < kernel->output_layout.size(); ++k) {
    auto [index, name] = derived_output_name(kernel->output_layout[k], k);
    outputs.insert_or_assign(std::move(name), index);
  }
  binding.outputs.reserve(derived.size());
  for (std::string_view name : derived) {
    const auto slots = schema.find(name);
    if (slots == schema.end()) fail(ErrorKind::Integrity, "derived runtime parameter {} has no logical slots", name);
    if (!slots->second.imag) {
      fail(ErrorKind::Integrity, "derived runtime parameter {} lacks an imaginary component", name);
    }
    const auto output = outputs.find(name);
    if (output == outputs.end()) {
      fail(ErrorKind::Integrity, "prepared derivation kernel does not output runtime parameter {}", name);
    }
    // With g at slots (1, 2) and kernel output 0, the entry is g, 0, 1, 2: the output to read,
    // then the two slots that belong to it.
    binding.outputs.push_back({std::string(name), output->second, slots->second.real, *slots->second.imag});
  }
  const EvaluatorManifest evaluator = parse_kernel_f64_evaluator_manifest(*kernel);
  if (root == nullptr) {
    (void)check_canonical_evaluator_layout(evaluator);
  } else {
    binding.evaluator = load_compiled_evaluator_leaf(evaluator, *root);
  }
  return binding;
}

std::optional<DerivedRuntimeParameterBinding> resolve_runtime_parameter_schema(
    std::span<const PreparedKernelManifest> kernels, std::span<const RecurrenceRuntimeParameter> records,
    const EvaluatorPayloadRoot* root) {
  const RuntimeParameterSchema schema = collect_eager_runtime_parameters(records);
  return bind_derived_runtime_parameters(kernels, records, schema, root);
}

}  // namespace trindle
