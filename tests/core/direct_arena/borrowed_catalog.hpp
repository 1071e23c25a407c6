// A process executor catalog that borrows a prepared catalog's kernels: what a process executor
// loader gives for a process whose executors are the model's own. The prepared catalog must
// outlive it. Header-only, for the tests and the benchmarks.
#pragma once

#include "direct_arena/prepared_catalog.hpp"

namespace trindle::test {

inline PreparedDirectArenaCatalog borrowed_process_catalog(const PreparedDirectArenaCatalog& from) {
  PreparedDirectArenaCatalog process;
  process.executor_count = from.executor_count;
  process.handles = from.handles;
  process.roles = from.roles;
  process.loaded = from.loaded;
  process.contribution_shapes = from.contribution_shapes;
  process.fused_descriptors = from.fused_descriptors;
  process.single_point = from.single_point;
  process.catalog_digest = from.catalog_digest;
  return process;
}

}  // namespace trindle::test
