// The eager kind's loader: reads an eager execution manifest for its outer process
// (`parse_eager_v3_execution_manifest`) and keeps the parsed record for the eager load.
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

struct EagerExactSections;
struct EagerReductionGroups;
struct EagerV3ExecutionManifest;

// The loader of this build's eager kind. `parse` reads the manifest and returns it held whole
// (its identity as views into it, the container path as its plan's `runtime_container.path`);
// `load` is `load_eager_runtime`.
EagerKindLoader& eager_execution_loader() noexcept;

// The record held by a manifest of this loader's `parse`; an internal error for any other.
const EagerV3ExecutionManifest& eager_v3_execution_manifest(const EagerKindManifest& manifest);

// The exact sections of eager process `process_id` of the artifact at `artifact_root` (its
// directory or its "artifact.json"): the artifact opened for exact-section reading with the eager
// texts, the execution kind checked, then `load_eager_exact_sections`.
EagerExactSections read_eager_exact_sections(const std::filesystem::path& artifact_root, std::string_view process_id);

// The public reduction groups of eager process `process_id` of the artifact at `artifact_root`,
// with `process_id` as given: the artifact opened for exact-section reading with the eager
// reduction-group texts, the execution kind checked, then `load_eager_reduction_groups`.
EagerReductionGroups read_eager_reduction_groups(const std::filesystem::path& artifact_root,
                                                 std::string_view process_id);

}  // namespace trindle
