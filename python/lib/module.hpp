// The definitions the module's execution step registers, in registration order.
#pragma once

#include <span>

#include "lib/python.hpp"

namespace trindle::py {

// Module information functions.
extern PyMethodDef abi_version_def;
extern PyMethodDef package_version_def;
extern PyMethodDef native_build_inputs_sha256_def;

// Build-time functions.
extern PyMethodDef compile_ostrel_plane_application_v2_def;
extern PyMethodDef eager_direct_descriptor_v1_def;

}  // namespace trindle::py
