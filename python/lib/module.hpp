// The function definitions the module's execution step registers, in registration order.
#pragma once

#include <span>

#include "lib/python.hpp"

namespace trindle::py {

// Module information functions.
extern PyMethodDef abi_version_def;
extern PyMethodDef package_version_def;
extern PyMethodDef native_build_inputs_sha256_def;
extern PyMethodDef target_info_def;

// Build-time functions.
extern PyMethodDef preflight_eager_kernel_pack_def;
extern PyMethodDef compile_ostrel_plane_application_v2_def;
extern PyMethodDef build_recurrence_bootstrap_v1_def;
extern PyMethodDef eager_direct_descriptor_v1_def;

// Exact-section readers.
extern PyMethodDef load_eager_reduction_groups_v1_def;
extern PyMethodDef load_eager_exact_sections_v1_def;
extern PyMethodDef load_recurrence_exact_sections_v1_def;

// Build-time lowering.
extern PyMethodDef lower_eager_runtime_v1_def;
extern PyMethodDef lower_recurrence_direct_v2_def;

// Build-time validation.
extern PyMethodDef validate_recurrence_template_input_v1_def;

// On-the-fly process seeds.
extern PyMethodDef build_on_the_fly_process_seeds_v1_def;
extern PyMethodDef build_on_the_fly_process_seed_v1_def;
extern PyMethodDef inspect_on_the_fly_process_seed_v1_def;

}  // namespace trindle::py

#ifdef TRINDLE_PYTHON_TEST_SEAMS
namespace trindle::py {
// Adds the test seams as the module attribute `_testing` (test builds only).
bool add_test_seams(PyObject* module);
}  // namespace trindle::py
#endif
