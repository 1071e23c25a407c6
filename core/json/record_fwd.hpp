// Forward declarations for headers that declare readable records without reading them.
#pragma once

namespace trindle {

struct RecordSpec;
struct EnumSpec;
struct UnionSpec;

}  // namespace trindle
