// The dictionary "velmorra-recurrence-exact-sections-v1": a recurrence process's exact plan
// tables, identities, public colour-flow mapping and catalog executors as plain Python values.
#pragma once

#include "engine/recurrence/load/exact_sections.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// Consumes `sections` and returns a new dict of 30 keys in fixed order ("abi",
// "runtime_layout_abi", "process_id", "strategy", the digests, "counts", the tables,
// "public_flow_ids", "executors"); nullptr with the Python exception pending on failure, among
// them ValueError "recurrence source embedding offset exceeds i64" / "recurrence source
// projection offset exceeds i64" for a dispatch-variant offset of 2^63 or more. Holds the
// interpreter lock.
PyObject* recurrence_exact_sections_to_dict(RecurrenceExactSections sections);

#ifdef TRINDLE_PYTHON_TEST_SEAMS
// Test seam `_testing.recurrence_exact_sections(name)`: the dictionary of a sample record
// (recurrence_exact_sections_seam.cpp).
PyObject* recurrence_exact_sections_seam_entry(PyObject* self, PyObject* name);
#endif

}  // namespace trindle::py
