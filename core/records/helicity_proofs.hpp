// The proof carried by every helicity recurrence and amplitude replay class, the strategy of a
// helicity materialization, and the spin state of a source state.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonValue;
struct JsonValueContext;

// Four required fields, object or array form. The values are taken as given; runtime loading
// checks the status, algorithm, digest spelling and contract order.
struct HelicityRecurrenceProofManifest {
  std::string status;
  std::string algorithm;
  std::string digest;
  std::vector<std::string> transition_contract_ids;

  bool operator==(const HelicityRecurrenceProofManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityRecurrenceProofManifest*);

// "quotient", "retained-proof-graph".
enum class MaterializationStrategy : std::uint8_t { Quotient, RetainedProofGraph };
const EnumSpec& json_enum_spec(const MaterializationStrategy*);

// A spin state without a tag: one signed 32-bit integer (`Single`), or an ordered list of them
// (`Structured`, possibly empty). The whole value is read and tried as `Single`, then as
// `Structured`; a value that fits neither fails with "data did not match any variant of untagged
// enum GenericSourceSpinStateManifest". Numbers written with a fraction or exponent never fit.
struct GenericSourceSpinStateManifest {
  using Single = std::int32_t;
  using Structured = std::vector<std::int32_t>;

  std::variant<Single, Structured> value;

  bool is_single() const noexcept { return value.index() == 0; }
  bool operator==(const GenericSourceSpinStateManifest&) const = default;
};
void json_from_value(const JsonValue& value, JsonValueContext& context, GenericSourceSpinStateManifest& out);

// The untagged reading of a spin state: `out` takes the first form the value fits, one signed
// 32-bit integer, then a list of them; false when it fits neither (the caller names its type).
bool match_untagged_spin_state(const JsonValue& value, std::variant<std::int32_t, std::vector<std::int32_t>>& out);

}  // namespace trindle
