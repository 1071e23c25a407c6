// The profile dictionary: the figures of a profile report as one flat dict, in report order.
#pragma once

#include <cstdint>

#include "engine/native_profile/native_profile.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// A new dict of 111 entries: "points" (`points`), then every figure of `report` under its own name,
// in the order the report lists them; nullptr with the interpreter's error set when an object or an
// insertion is refused.
PyObject* native_profile_to_dict(const NativeProfileReport& report, std::uint64_t points);

}  // namespace trindle::py
