// The execution manifest as far as records that hold a nested manifest need it: the type, its
// record declaration, and the codecs of a manifest held through an owning pointer. Include this
// instead of execution_manifest.hpp in headers that execution_manifest.hpp includes.
#pragma once

#include <memory>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;
class JsonValue;
struct JsonValueContext;

struct ExecutionManifest;
const RecordSpec& json_record_spec(const ExecutionManifest*);

// A required nested manifest behind an owning pointer.
struct OwnedExecutionManifest {
  using value_type = std::unique_ptr<ExecutionManifest>;
  static void read(JsonTextReader& reader, value_type& out);
  static void read(const JsonValue& value, JsonValueContext& context, value_type& out);
};

// An optional nested manifest behind an owning pointer: null is none (an empty pointer).
struct OptionalOwnedExecutionManifest {
  using value_type = std::unique_ptr<ExecutionManifest>;
  static void read(JsonTextReader& reader, value_type& out);
  static void read(const JsonValue& value, JsonValueContext& context, value_type& out);
};

}  // namespace trindle
