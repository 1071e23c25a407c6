// Opening "eager-runtime.kolvex" against the reference its execution manifest pins: the file must
// be the one the manifest describes, and its member inventory exactly the fixed inventory of the
// eager runtime container, path by path, with the right member kinds and section kinds.
#pragma once

#include <filesystem>

#include "common/fd.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

struct EagerV3ExecutionManifest;

// Takes ownership of `file` (closed whatever the outcome) and runs, in this order, stopping at the
// first failure: `check_eager_container_reference` on `manifest.plan.runtime_container`; the
// decoding of its `sha256`; the verified open of the whole file against that digest (its errors
// pass through, `path` shows in them); the container length against `size_bytes`; the decoding of
// `index_sha256` and the index digest against it; the member count; then every index entry in
// index order: its path in the member table (Security for an unknown path), its kolvex member
// kind, its section header and section kind, and the running sum of the payload lengths; then
// completeness and the sum against `unpacked_size_bytes`. Only section headers are read.
KolvexContainer open_eager_container_with_reference(UniqueFd file, const std::filesystem::path& path,
                                                    const EagerV3ExecutionManifest& manifest);

}  // namespace trindle
