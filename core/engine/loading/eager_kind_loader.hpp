// The eager kind's loader: reads an eager execution manifest for its outer process
// (`parse_eager_v3_execution_manifest`) and keeps the parsed record for the eager load.
#pragma once

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

struct EagerV3ExecutionManifest;

// The loader of this build's eager kind. `parse` reads the manifest and returns it held whole
// (its identity as views into it, the container path as its plan's `runtime_container.path`);
// `load` is `load_eager_runtime`.
EagerKindLoader& eager_execution_loader() noexcept;

// The record held by a manifest of this loader's `parse`; an internal error for any other.
const EagerV3ExecutionManifest& eager_v3_execution_manifest(const EagerKindManifest& manifest);

}  // namespace trindle
