// Version texts and identifiers that stored artifacts and the module's callers rely on.
// Each is fixed once; changing one breaks artifacts written before.
#pragma once

#include <cstdint>
#include <string_view>

namespace trindle::schema {

// The version of the package this engine belongs to.
inline constexpr std::string_view kPackageVersion = "0.2.0";

// The module's ABI version.
inline constexpr std::int64_t kAbiVersion = 1;

}  // namespace trindle::schema
