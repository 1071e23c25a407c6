// The recurrence kind's loader: reads a recurrence execution manifest for its outer process and
// loads the process's recurrence runtime from it, giving the runtime object its root execution
// level (identity, legs, runtime parameters, masses and normalization) and the recurrence lane.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

struct CommonRuntimeExternalDomain;
struct CompiledExecution;
struct RecurrenceExactSections;
struct RecurrenceExecutionManifest;

// The root execution level of a loaded recurrence process: its identity and legs, the runtime
// parameter records (ascending parameter index) with their current values, names and slots, the
// derived-parameter evaluator of the parameter fallback, the particle masses and mass parameters
// and the normalization, which parameter updates leave as loaded. Consumes the domain.
std::unique_ptr<CompiledExecution> build_recurrence_root_execution(CommonRuntimeExternalDomain domain,
                                                                   std::uint64_t external_leg_count);

// The loader of this build's recurrence kind. Its bootstrap probe is the fast path over the image
// reader of the build (`load_from_recurrence_bootstrap`), none without one; the general load
// body parses the manifest (`parse_recurrence_execution_manifest`) and loads the runtime
// (`load_recurrence_runtime`) into the root execution level and the runtime's recurrence lane.
RecurrenceKindLoader& recurrence_execution_loader() noexcept;

// The execution manifest that this loader's `parse` read.
const RecurrenceExecutionManifest& recurrence_execution_manifest_of(const RecurrenceKindManifest& manifest);

// The exact sections of process `process_id` of the artifact at `artifact_root` (its directory or
// its "artifact.json"): the artifact opened for exact-section reading with the recurrence texts,
// the execution kind checked, then `load_recurrence_exact_sections`.
RecurrenceExactSections read_recurrence_exact_sections(const std::filesystem::path& artifact_root,
                                                       std::string_view process_id);

}  // namespace trindle
