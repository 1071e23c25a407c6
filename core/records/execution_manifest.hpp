// The typed root of a compiled process's "execution.json" (kind "velmorra-runtime-execution").
//
// A manifest may hold auxiliary executions, each a complete manifest of its own: one helicity-sum
// execution and lists of helicity-selector and colour-selector executions. Nested manifests are
// held through owning pointers, so a manifest's size does not grow with its nesting, and nothing
// refers back to its parent. The reader checks shape only; which kinds, schemas and nestings are
// admitted is decided by runtime loading. The JSON reader's nesting budget bounds the recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/compiled_route.hpp"
#include "records/execution_manifest_fwd.hpp"
#include "records/execution_plan.hpp"
#include "records/execution_summary.hpp"
#include "records/plan_census.hpp"
#include "records/selector_executions.hpp"
#include "records/process_physics.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// Where the process's compiled colour-contraction payload is.
struct CompiledColorContractionPayloadManifest {
  std::string path;

  bool operator==(const CompiledColorContractionPayloadManifest&) const = default;

  // The value at the reader's position: null is absent.
  static std::optional<CompiledColorContractionPayloadManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const CompiledColorContractionPayloadManifest*);

// Sixteen fields; the first eleven but `required_runtime_capabilities` are required, the others
// take their defaults when left out. Null is accepted only by `color_contraction_payload`,
// `physics_reduction` and `helicity_sum_execution`.
struct ExecutionManifest {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::vector<std::string> required_runtime_capabilities;
  std::string process;
  std::string key;
  std::string color_accuracy;  // any text; judged by runtime loading
  std::vector<std::int32_t> external_pdg_order;
  EvaluatorSetManifestWire compiled;
  ExecutionSummary dag_summary;
  ExecutionMaterializationCensus materialization_census;
  ExecutionPlan runtime_schema;
  std::optional<CompiledColorContractionPayloadManifest> color_contraction_payload;
  std::optional<Reduction> physics_reduction;
  std::unique_ptr<ExecutionManifest> helicity_sum_execution;  // empty: none
  std::vector<HelicitySelectorExecutionManifest> helicity_selector_executions;
  std::vector<ColorSelectorExecutionManifest> color_selector_executions;

  // Reads one manifest at the reader's position and leaves the reader after it; the reader may
  // stand anywhere in a larger document. Failures are the reader's errors.
  static ExecutionManifest deserialize(JsonTextReader& reader);
};

}  // namespace trindle
