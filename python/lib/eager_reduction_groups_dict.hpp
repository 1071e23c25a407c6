// The dictionary "velmorra-eager-reduction-groups-v1": the public reduction groups of an eager
// process as plain Python values.
#pragma once

#include "engine/eager/load/reduction_groups_loader.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// A new dict of four keys in this order: "abi" ("velmorra-eager-reduction-groups-v1"),
// "runtime_layout_abi" ("velmorra-eager-runtime-layout-v1"), "process_id" (the id as the caller
// passed it) and "reduction_groups" (the groups' JSON through `json_value_to_python`); nullptr
// with the Python exception pending on failure, the partly filled dict released. Holds the
// interpreter lock.
PyObject* eager_reduction_groups_to_dict(const EagerReductionGroups& groups);

}  // namespace trindle::py
