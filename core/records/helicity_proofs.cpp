/*
 * Reads the proof record, the materialization strategy and the untagged spin state. The first two
 * are described by static tables, but a spin state has no tag to say which form it takes, so it is
 * matched by trial: a single integer first, then a list. Both forms pass through one range check,
 * so they accept the same numbers.
 */
#include "records/helicity_proofs.hpp"

#include <limits>
#include <optional>

#include "json/record.hpp"

namespace trindle {
namespace {

// The value as a signed 32-bit integer, if it is a JSON integer of that range.
std::optional<std::int32_t> spin_value(const JsonValue& value) {
  // The limits are held in 64 bits so that the comparison comes before the narrowing: 4294967295
  // is refused instead of turning into -1.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (value.is_unsigned() && value.as_unsigned() <= static_cast<std::uint64_t>(kMax)) {
    return static_cast<std::int32_t>(value.as_unsigned());
  }
  if (value.is_signed() && value.as_signed() >= kMin && value.as_signed() <= kMax) {
    return static_cast<std::int32_t>(value.as_signed());
  }
  return std::nullopt;
}

}  // namespace

const RecordSpec& json_record_spec(const HelicityRecurrenceProofManifest*) {
  using R = HelicityRecurrenceProofManifest;
  static const RecordSpec spec = make_record_spec<R>("HelicityRecurrenceProofManifest", kManifestRecords, {
      field<&R::status>("status"),
      field<&R::algorithm>("algorithm"),
      field<&R::digest>("digest"),
      field<&R::transition_contract_ids>("transition_contract_ids"),
  });
  return spec;
}

const EnumSpec& json_enum_spec(const MaterializationStrategy*) {
  // The names carry no enumerator values, so their order must follow the enum: "quotient" is 0,
  // "retained-proof-graph" is 1.
  static const EnumSpec spec = make_enum_spec("MaterializationStrategy", {"quotient", "retained-proof-graph"});
  return spec;
}

bool match_untagged_spin_state(const JsonValue& value, std::variant<std::int32_t, std::vector<std::int32_t>>& out) {
  if (const std::optional<std::int32_t> single = spin_value(value)) {
    out.emplace<0>(*single);
    return true;
  }
  if (!value.is_array()) return false;
  // The list is built aside, so a bad element, as in [1, 0.5], returns false with `out` untouched.
  // An empty array gives an empty list.
  std::vector<std::int32_t> values;
  values.reserve(value.as_array().size());
  for (const JsonValue& element : value.as_array()) {
    const std::optional<std::int32_t> spin = spin_value(element);
    if (!spin) return false;
    values.push_back(*spin);
  }
  out = std::move(values);
  return true;
}

void json_from_value(const JsonValue& value, JsonValueContext&, GenericSourceSpinStateManifest& out) {
  if (!match_untagged_spin_state(value, out.value)) {
    throw JsonReadError("data did not match any variant of untagged enum GenericSourceSpinStateManifest");
  }
}

}  // namespace trindle
