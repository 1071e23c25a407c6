// The dictionary "velmorra-eager-exact-sections-v1": an eager process's plan tables with every
// factor as exact text, its exact schema and its public reduction groups, as plain Python values.
#pragma once

#include "engine/eager/load/exact_sections.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// A new dict of 13 keys in fixed order: "abi", "runtime_layout_abi", "process_id", the two JSON
// documents "exact_schema" and "reduction_groups" (`json_value_to_python`), "selector_group_ids",
// "selector_domains", then one list of row tuples per section: "couplings" (4), "stages" (7),
// "invocations" (10), "attachments" (4), "finalizations" (7), "closures" (11). An exact factor is
// a 2-tuple of its texts; a closure's position 8 is None, its position 9 the direct coefficients
// (None for a kernel closure). nullptr with the Python exception pending on failure. Holds the
// interpreter lock.
PyObject* eager_exact_sections_to_dict(const EagerExactSections& sections);

#ifdef TRINDLE_PYTHON_TEST_SEAMS
// Test seam `_testing.eager_exact_sections(name)`: the dictionary of a sample record
// (python/testing/eager_exact_sections_seam.cpp).
PyObject* eager_exact_sections_seam_entry(PyObject* self, PyObject* name);
#endif

}  // namespace trindle::py
