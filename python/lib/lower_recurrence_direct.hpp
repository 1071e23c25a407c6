// What `_lower_recurrence_direct_v2` reads before it lowers, for the module's test seams.
#pragma once

#include "lib/python.hpp"
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"

namespace trindle::py {

// Parses `args` as `_lower_recurrence_direct_v2` parses its own (argument errors naming `name`)
// and reads the inputs and options into `request`, with the interpreter lock held; the progress
// callback is not kept. False with the Python error set.
bool read_direct_lowering_call(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                               builder_bridge::DirectLoweringRequest& request);

}  // namespace trindle::py
