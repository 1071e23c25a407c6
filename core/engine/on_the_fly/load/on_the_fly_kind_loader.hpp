// The on-the-fly kind's loader: reads an on-the-fly execution manifest for its outer process
// (`read_on_the_fly_execution_manifest`) and hands the record to the on-the-fly load.
#pragma once

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

// The loader of this build's on-the-fly kind. `parse` reads the manifest and returns it held whole
// (its identity and paths as views into it); `load` is `load_on_the_fly_runtime`.
OnTheFlyKindLoader& on_the_fly_execution_loader() noexcept;

}  // namespace trindle
