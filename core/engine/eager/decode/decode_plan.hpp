// The whole decode of the eager runtime container: every member read in one fixed order into an
// `EagerPlanV3`, the counts stated twice compared, the catalogs' coverage and every reference of
// the plan checked, and the load-time figures (component counts, parameter and amplitude counts,
// referenced kernels, tile and workspace) added. Nothing of the plan is returned unless all of it
// decoded; the first failure ends the decode with its error.
#pragma once

#include <span>

#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

class KolvexContainer;
struct EagerV3ExecutionManifest;

// The plan stored in `container` ("eager-runtime.kolvex" of the process `manifest` describes),
// bound to `pack_kernels`, the eager form of every kernel of the process's validated prepared
// pack in pack order (`eager_prepared_kernel_specs`). The plan keeps the kernels it references,
// in pack order. Members are read in this order: metadata, inspection summary, identity catalog
// (checked against the manifest at once), the three text catalogs, the retained tables, the
// twelve plan tables, the selectors and reductions, the exact factors, the bitset and sequence
// catalogs. Then, the first failure thrown: the catalog counts and retained counts (as they are
// read), the declared table counts, the catalogs' coverage, the plan's references, the amplitude
// count (Artifact "eager amplitude count exceeds u32"; Integrity "eager plan-v3 has no amplitude
// closures"), the parameter count (Artifact "parameter count exceeds u32") and the workspace
// (Artifact "eager workspace byte count exceeds usize" for 2^44 MiB or more). Every member
// reader's and check's own errors pass on unchanged.
EagerPlanV3 decode_eager_plan_v3(const KolvexContainer& container, const EagerV3ExecutionManifest& manifest,
                                 std::span<const EagerPreparedKernel> pack_kernels);

}  // namespace trindle
