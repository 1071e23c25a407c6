/*
 * Gives the two schedule modes their JSON names, listed in the order of the enumerators.
 */
#include "records/selector_schedule_mode.hpp"

#include "json/record.hpp"

namespace trindle {

const EnumSpec& json_enum_spec(const SelectorScheduleMode*) {
  static const EnumSpec spec = make_enum_spec("SelectorScheduleMode", {"parent-closure", "nested-runtime"});
  return spec;
}

}  // namespace trindle
