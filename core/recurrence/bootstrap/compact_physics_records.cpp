#include "recurrence/bootstrap/compact_physics_records.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "compact/record.hpp"
#include "recurrence/bootstrap/bootstrap_codec.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Reduction.

namespace {
// The provisional charge of one declared reduction group.
constexpr std::uint64_t kReductionGroupCharge = 120;
constexpr std::uint32_t kLastReductionKind = 1;
}  // namespace

void Reduction::encode(const Reduction& reduction, std::vector<std::uint8_t>& out) {
  write_varint_u32(out, static_cast<std::uint32_t>(reduction.kind));
  write_varint_u64(out, reduction.groups.size());
  for (const ReductionGroup& group : reduction.groups) {
    bootstrap_encode_bytes(out, group.id);
    bootstrap_encode_bytes(out, group.representative_helicity_id);
    bootstrap_encode_bytes(out, group.representative_color_id);
    bootstrap_encode_string_vec(out, group.physical_helicity_ids);
    bootstrap_encode_string_vec(out, group.physical_color_ids);
  }
}

Reduction Reduction::decode(CompactDecodeSession& session) {
  RecordDecoder& decoder = session.decoder();
  Reduction out;
  out.kind = static_cast<ReductionKind>(read_enum_index(decoder, "ReductionKind", kLastReductionKind));
  out.groups = read_sequence<ReductionGroup>(decoder, kReductionGroupCharge, [](RecordDecoder& d) {
    ReductionGroup group;
    group.id = physics_decode_string(d);
    group.representative_helicity_id = physics_decode_string(d);
    group.representative_color_id = physics_decode_string(d);
    group.physical_helicity_ids = physics_decode_string_vec(d);
    group.physical_color_ids = physics_decode_string_vec(d);
    return group;
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Extension values.

namespace {

template <typename... Args>
[[noreturn]] void fail_bounds(fmt::format_string<Args...> reason, Args&&... args) {
  fail(ErrorKind::Artifact, "compact recurrence physics extension exceeds its bounds: {}",
       fmt::format(reason, std::forward<Args>(args)...));
}

void check_text_length(std::string_view label, std::size_t length) {
  if (length > kCompactJsonMaxTextBytes) {
    fail_bounds("{} contains {} bytes, exceeding the {}-byte limit", label, length, kCompactJsonMaxTextBytes);
  }
}

void check_entry_count(std::string_view label, std::size_t count) {
  if (count > kCompactJsonMaxEntries) {
    fail_bounds("{} contains {} entries, exceeding the {}-entry limit", label, count, kCompactJsonMaxEntries);
  }
}

// Reserves room for exactly `count` elements; a failure is reported, never fatal.
template <typename Vector>
void reserve_exactly(Vector& out, std::size_t count, std::string_view label) {
  if (const std::string_view reason = try_reserve([&] { out.reserve(count); }); !reason.empty()) {
    fail_bounds("could not allocate compact JSON {}: {}", label, reason);
  }
}

// The object rule, for nested objects and for the `extensions` object alike.
template <typename Entries>
CompactJsonValue::Object convert_entries(const Entries& entries, std::uint64_t value_level, std::uint64_t& allowance) {
  check_entry_count("object", entries.size());
  CompactJsonValue::Object out;
  reserve_exactly(out, entries.size(), "object");
  // Entries are visited in ascending byte order of their keys (equal keys keep their order), so
  // the first entry to fail, and the order in which values use the node allowance, follow the keys
  // even for an object held out of order.
  using Member = typename Entries::value_type;
  std::vector<const Member*> by_key;
  by_key.reserve(entries.size());
  for (const Member& entry : entries) by_key.push_back(&entry);
  std::stable_sort(by_key.begin(), by_key.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  for (const Member* entry : by_key) {
    check_text_length("object key", entry->first.size());
    out.emplace_back(entry->first, compact_json_from_json_value(entry->second, value_level, allowance));
  }
  // Objects of the JSON document model hold each key once; a repeated key would be written in a
  // form the decoder refuses.
  TRINDLE_INVARIANT(std::adjacent_find(out.begin(), out.end(), [](const auto& a, const auto& b) {
                      return a.first == b.first;
                    }) == out.end(),
                    "compact physics extension object keys are unique");
  return out;
}

}  // namespace

CompactJsonValue compact_json_from_json_value(const JsonValue& value, std::uint64_t level, std::uint64_t& allowance) {
  if (level > kCompactJsonMaxDepth) fail_bounds("nesting exceeds the {}-level limit", kCompactJsonMaxDepth);
  if (allowance == 0) fail_bounds("node count exceeds the {}-node limit", kCompactJsonNodeAllowance);
  --allowance;

  switch (value.kind()) {
    case JsonValue::Kind::Null: return CompactJsonValue();
    case JsonValue::Kind::Bool: return CompactJsonValue::make_bool(value.as_bool());
    case JsonValue::Kind::Unsigned: return CompactJsonValue::make_unsigned(value.as_unsigned());
    case JsonValue::Kind::Signed: return CompactJsonValue::make_signed(value.as_signed());
    case JsonValue::Kind::Float:
      if (!std::isfinite(value.as_float())) {
        throw TrindleError::artifact("compact recurrence physics extension has a non-finite JSON number");
      }
      return CompactJsonValue::make_float(value.as_float());
    case JsonValue::Kind::String:
      check_text_length("string", value.as_string().size());
      return CompactJsonValue::make_string(value.as_string());
    case JsonValue::Kind::Array: {
      const JsonArray& elements = value.as_array();
      check_entry_count("array", elements.size());
      CompactJsonValue::Array out;
      reserve_exactly(out, elements.size(), "array");
      for (const JsonValue& element : elements) out.push_back(compact_json_from_json_value(element, level + 1, allowance));
      return CompactJsonValue::make_array(std::move(out));
    }
    case JsonValue::Kind::Object:
      return CompactJsonValue::make_object(convert_entries(value.as_object(), level + 1, allowance));
  }
  fail_invariant("JSON value kind");
}

CompactJsonValue::Object compact_json_from_extensions(const PhysicsExtensions& extensions) {
  std::uint64_t allowance = kCompactJsonNodeAllowance;
  return convert_entries(extensions, 0, allowance);
}

}  // namespace trindle
