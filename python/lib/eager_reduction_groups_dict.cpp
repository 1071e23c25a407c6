/*
 * Wraps an eager process's reduction groups in a four-key Python dictionary, adding the two format
 * tags and the process id. The JSON groups are converted last, only once the three text entries
 * are in place.
 */
#include "lib/eager_reduction_groups_dict.hpp"

#include "eager/plan/plan_v3.hpp"  // kEagerRuntimeLayoutAbi
#include "lib/json_to_python.hpp"
#include "lib/result_dict.hpp"

namespace trindle::py {

PyObject* eager_reduction_groups_to_dict(const EagerReductionGroups& groups) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const bool filled = dict_set_str(dict.get(), "abi", "velmorra-eager-reduction-groups-v1") &&
                      dict_set_str(dict.get(), "runtime_layout_abi", kEagerRuntimeLayoutAbi) &&
                      dict_set_str(dict.get(), "process_id", groups.process_id) &&
                      dict_set_object(dict.get(), "reduction_groups", json_value_to_python(groups.reduction_groups));
  // Exactly one path passes the reference on; after a failure it stays with `dict`.
  return filled ? dict.release() : nullptr;
}

}  // namespace trindle::py
