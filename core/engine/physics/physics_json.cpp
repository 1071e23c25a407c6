/*
 * Turns a process physics record or a runtime metadata record into compact JSON by appending to a
 * single string that is passed down by reference. An object writer pushes its opening brace, puts
 * a JsonEntryWriter over that string, asks it for a key before each value, and pushes the closing
 * brace itself. key() hands back the same buffer, so the value has to be appended before the next
 * key is requested. Nested objects get their own entry writer, which keeps the comma state of each
 * level apart. Key order is simply the order of the calls, except inside held JSON objects, whose
 * entries are sorted first.
 */
#include "engine/physics/physics_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "common/error.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// The longest 64-bit decimal, sign included, takes 20 characters, so the 24-byte buffer cannot run
// out and the error code of to_chars needs no check. to_chars writes no terminating zero, hence
// the append by pointer range.
template <typename T>
void write_integer(std::string& out, T value) {
  static_assert(std::is_integral_v<T>);
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The null pointer is never read: its type alone picks the json_enum_spec overload for E. The
// enumerator's value is used as an index into the spec's names, so enumerators and names must stay
// in the same order, starting at zero. A negative value becomes a huge ordinal and fails the range
// check too.
template <typename E>
std::string_view enum_name(E value) {
  const EnumSpec& spec = json_enum_spec(static_cast<const E*>(nullptr));
  const auto ordinal = static_cast<std::size_t>(value);
  TRINDLE_INVARIANT(ordinal < spec.names.size(), "physics enumeration value");
  return spec.names[ordinal];
}

// Writes the comma before each element except the first, so an empty list gives [] and three
// elements give two commas. write_one receives the buffer and the element and must append exactly
// one JSON value.
template <typename T, typename WriteOne>
void write_array(std::string& out, const T& elements, WriteOne write_one) {
  out.push_back('[');
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out.push_back(',');
    first = false;
    write_one(out, element);
  }
  out.push_back(']');
}

void write_string_list(std::string& out, const std::vector<std::string>& texts) {
  write_array(out, texts, [](std::string& o, const std::string& t) { json_write_string(o, t); });
}

// T cannot be deduced when a vector is passed for the span, so callers holding a vector name the
// element type, while callers that already hold a span can leave it out.
template <typename T>
void write_integer_list(std::string& out, std::span<const T> values) {
  write_array(out, values, [](std::string& o, T v) { write_integer(o, v); });
}

void write_coverage(std::string& out, const Coverage& coverage) {
  out.push_back('{');
  JsonEntryWriter w(out);
  json_write_entry_string(w, "helicities", coverage.helicities);
  json_write_entry_string(w, "color", coverage.color);
  json_write_entry_string(w, "color_kind", coverage.color_kind);
  write_integer(w.key("structural_zero_helicity_count"), coverage.structural_zero_helicity_count);
  out.push_back('}');
}

void write_external_particle(std::string& out, const ExternalParticle& particle) {
  out.push_back('{');
  JsonEntryWriter w(out);
  write_integer(w.key("index"), particle.index);
  write_integer(w.key("label"), particle.label);
  json_write_entry_string(w, "particle", particle.particle);
  write_integer(w.key("pdg"), particle.pdg);
  json_write_entry_string(w, "role", enum_name(particle.role));
  write_integer(w.key("momentum_slot"), particle.momentum_slot);
  write_array(w.key("momentum_components"), particle.momentum_components,
              [](std::string& o, const std::string& t) { json_write_string(o, t); });
  out.push_back('}');
}

void write_helicity(std::string& out, const Helicity& helicity) {
  out.push_back('{');
  JsonEntryWriter w(out);
  json_write_entry_string(w, "id", helicity.id);
  write_integer(w.key("index"), helicity.index);
  write_integer_list<std::int32_t>(w.key("values"), helicity.values);
  write_bool(w.key("computed"), helicity.computed);
  write_bool(w.key("structural_zero"), helicity.structural_zero);
  // The representative is written as an id, not a position, so it has to equal the id of some
  // helicity in the same document to be resolvable.
  json_write_entry_string(w, "representative_id", helicity.representative_id);
  json_write_real(w.key("coefficient"), helicity.coefficient);
  out.push_back('}');
}

// The colour variant is flattened into one object whose "kind" entry tells the two layouts apart.
// Only a flow carries word, computed, representative_id and coefficient. std::get throws if the
// component is not a ContractedColor either, so a further alternative needs a branch of its own
// here.
void write_color_component(std::string& out, const ColorComponent& component) {
  out.push_back('{');
  JsonEntryWriter w(out);
  if (const auto* flow = std::get_if<LcColorFlow>(&component)) {
    json_write_entry_string(w, "kind", "lc-flow");
    json_write_entry_string(w, "id", flow->id);
    write_integer(w.key("index"), flow->index);
    json_write_entry_id_list(w, "word", flow->word);
    write_bool(w.key("computed"), flow->computed);
    json_write_entry_string(w, "representative_id", flow->representative_id);
    json_write_real(w.key("coefficient"), flow->coefficient);
  } else {
    const auto& contracted = std::get<ContractedColor>(component);
    json_write_entry_string(w, "kind", "contracted-color");
    json_write_entry_string(w, "id", contracted.id);
    write_integer(w.key("index"), contracted.index);
    json_write_entry_string(w, "description", contracted.description);
  }
  out.push_back('}');
}

void write_reduction_group(std::string& out, const ReductionGroup& group) {
  out.push_back('{');
  JsonEntryWriter w(out);
  json_write_entry_string(w, "id", group.id);
  json_write_entry_string(w, "representative_helicity_id", group.representative_helicity_id);
  json_write_entry_string(w, "representative_color_id", group.representative_color_id);
  write_string_list(w.key("physical_helicity_ids"), group.physical_helicity_ids);
  write_string_list(w.key("physical_color_ids"), group.physical_color_ids);
  out.push_back('}');
}

void write_model_parameter(std::string& out, const ModelParameter& parameter) {
  out.push_back('{');
  JsonEntryWriter w(out);
  json_write_entry_string(w, "name", parameter.name);
  json_write_entry_string(w, "kind", enum_name(parameter.kind));
  json_write_real(w.key("default_real"), parameter.default_real);
  json_write_real(w.key("default_imaginary"), parameter.default_imaginary);
  // The key "mutable" is a C++ keyword, so the field behind it has to carry another name.
  write_bool(w.key("mutable"), parameter.is_mutable);
  out.push_back('}');
}

// An object's entries in ascending byte order of their keys.
template <typename Entries>
void write_sorted_object(std::string& out, const Entries& entries) {
  // Sorting pointers leaves the const entries in place and avoids copying whole JSON subtrees.
  std::vector<const JsonMember*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(&entry);
  // Standard string comparison treats char as unsigned, so UTF-8 bytes from 0x80 up sort after
  // ASCII. The stable sort keeps entries with equal keys in their stored order, and both are
  // written.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const JsonMember* a, const JsonMember* b) { return a->first < b->first; });
  out.push_back('{');
  JsonEntryWriter w(out);
  for (const JsonMember* entry : sorted) json_write_value(w.key(entry->first), entry->second);
  out.push_back('}');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values.

void json_write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the "below 0x20" test and
    // index kHex out of bounds. The unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    // Inside the switch, continue moves on to the next character of the loop, while the break of
    // the default case leaves only the switch and reaches the code below.
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Takes the digits and the decimal exponent from to_chars and lays them out again by hand, since
// the layout wanted here matches none of the library's formats. With digits d1d2d3... and exponent
// x, the value is d1.d2d3... times ten to the x, and the branches only decide where the point and
// the padding zeros go.
void json_write_real(std::string& out, double value) {
  // JSON has no literal for infinities or NaN, and this test must come first because the digit
  // parsing below expects a finite number.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0 is
  // written as "-0.0". From here on only the magnitude is handled.
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0.0) {
    out += "0.0";
    return;
  }

  // The shortest round-trip digits and the decimal exponent, from "d[.ddd]e±XX".
  char buffer[32];
  // A shortest double has at most 17 digits, and with the point and an exponent such as e-308 that
  // makes 23 characters, so 32 bytes are enough.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  // Dropping the point leaves the bare digits: 1234.5 arrives as 1.2345e+03 and becomes digits
  // "12345" with exponent 3.
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so a plus is stepped over. Otherwise the
  // parse would fail and leave the exponent at 0.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  const auto count = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15) {
    // Values below one: 0.00123 has digits "123" and exponent -3, so two zeros follow "0." and the
    // result is 0.00123.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count <= exponent + 1) {
      // All digits lie left of the point: 1500 has digits "15" and exponent 3, so two zeros are
      // added and ".0" keeps it recognizable as a real, giving 1500.0.
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: with "12345" and exponent 3, the first four go before
      // it and the rest after, giving 1234.5. The two-argument append copies from that position to
      // the end.
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // Scientific form for exponents outside the positional range. A single digit gets no point, so
  // 1e+16 stays without ".0", while digits "15" with exponent -10 give 1.5e-10.
  out.push_back(digits.front());
  if (count > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // to_chars pads the exponent to at least two digits. Writing it again as an integer drops that
  // padding, so e-07 becomes e-7.
  write_integer(out, std::abs(exponent));
}

// Arrays and objects call back into this function for their children, so the recursion goes as
// deep as the value is nested.
void json_write_value(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: write_bool(out, value.as_bool()); return;
    case JsonValue::Kind::Unsigned: write_integer(out, value.as_unsigned()); return;
    case JsonValue::Kind::Signed: write_integer(out, value.as_signed()); return;
    case JsonValue::Kind::Float: json_write_real(out, value.as_float()); return;
    case JsonValue::Kind::String: json_write_string(out, value.as_string()); return;
    case JsonValue::Kind::Array:
      write_array(out, value.as_array(), [](std::string& o, const JsonValue& v) { json_write_value(o, v); });
      return;
    case JsonValue::Kind::Object: write_sorted_object(out, value.as_object()); return;
  }
}

// ---------------------------------------------------------------------------------------------
// Entries.

std::string& JsonEntryWriter::key(std::string_view key) {
  // The flag changes on the first call and is never reset, so one writer serves exactly one
  // object. Requesting a key without appending its value would put the next comma straight after
  // the colon.
  if (!first_) out_.push_back(',');
  first_ = false;
  json_write_string(out_, key);
  out_.push_back(':');
  return out_;
}

void json_write_entry_string(JsonEntryWriter& writer, std::string_view key, std::string_view value) {
  json_write_string(writer.key(key), value);
}

// A present but empty string is written as "", which keeps it distinct from an absent one.
void json_write_entry_optional_string(JsonEntryWriter& writer, std::string_view key,
                                      const std::optional<std::string>& value) {
  std::string& out = writer.key(key);
  if (value) {
    json_write_string(out, *value);
  } else {
    out += "null";
  }
}

// A present zero is written as 0 and stays distinct from an absent value.
void json_write_entry_optional_u64(JsonEntryWriter& writer, std::string_view key, std::optional<std::uint64_t> value) {
  std::string& out = writer.key(key);
  if (value) {
    write_integer(out, *value);
  } else {
    out += "null";
  }
}

void json_write_entry_id_list(JsonEntryWriter& writer, std::string_view key, std::span<const std::uint64_t> ids) {
  write_integer_list(writer.key(key), ids);
}

// Takes the entry writer of an already open object and adds one entry to it, as do the four
// functions below, so a caller can place these entries in an object of its own.
void write_physics_color_components_json(JsonEntryWriter& writer, const ProcessPhysics& physics) {
  write_array(writer.key("color_components"), physics.color_components, write_color_component);
}

void write_physics_reduction_json(JsonEntryWriter& writer, const ProcessPhysics& physics) {
  std::string& out = writer.key("reduction");
  out.push_back('{');
  // The inner writer starts with its own first-entry flag, so "kind" gets no comma although the
  // outer object already has entries.
  JsonEntryWriter w(out);
  json_write_entry_string(w, "kind", enum_name(physics.reduction.kind));
  write_array(w.key("groups"), physics.reduction.groups, write_reduction_group);
  out.push_back('}');
}

void write_physics_model_parameters_json(JsonEntryWriter& writer, const ProcessPhysics& physics) {
  write_array(writer.key("model_parameters"), physics.model_parameters, write_model_parameter);
}

void write_physics_selectors_json(JsonEntryWriter& writer, const ProcessPhysics& physics) {
  std::string& out = writer.key("selectors");
  out.push_back('{');
  JsonEntryWriter w(out);
  write_bool(w.key("helicity"), physics.selectors.helicity);
  write_bool(w.key("color_flow"), physics.selectors.color_flow);
  write_bool(w.key("contracted_color"), physics.selectors.contracted_color);
  out.push_back('}');
}

// Only the top level relies on the map's order. Objects nested inside an extension value are
// sorted by json_write_value. With no extensions the key is still written, with {} as its value.
void write_physics_extensions_json(JsonEntryWriter& writer, const ProcessPhysics& physics) {
  // The map already iterates in ascending byte order of its keys.
  std::string& out = writer.key("extensions");
  out.push_back('{');
  JsonEntryWriter w(out);
  for (const auto& [key, value] : physics.extensions) json_write_value(w.key(key), value);
  out.push_back('}');
}

// ---------------------------------------------------------------------------------------------
// Documents.

std::string write_physics_json(const ProcessPhysics& physics) {
  std::string out;
  // Just a starting capacity: the string grows beyond it as needed.
  out.reserve(128);
  out.push_back('{');
  JsonEntryWriter w(out);
  write_integer(w.key("schema_version"), physics.schema_version);
  json_write_entry_string(w, "kind", physics.kind);
  json_write_entry_string(w, "process_id", physics.process_id);
  json_write_entry_string(w, "process", physics.process);
  json_write_entry_string(w, "color_accuracy", enum_name(physics.color_accuracy));
  write_coverage(w.key("coverage"), physics.coverage);
  write_array(w.key("external_particles"), physics.external_particles, write_external_particle);
  write_array(w.key("helicities"), physics.helicities, write_helicity);
  // The remaining entries go through the exported functions with the same writer w, so the comma
  // state carries on and the order of these calls fixes the order of the keys.
  write_physics_color_components_json(w, physics);
  write_physics_reduction_json(w, physics);
  write_physics_model_parameters_json(w, physics);
  write_physics_selectors_json(w, physics);
  write_physics_extensions_json(w, physics);
  out.push_back('}');
  return out;
}

// The shared pointer returned by get() is a temporary that lives until the full expression ends,
// so the record stays alive while it is being written. An exception from get() passes through
// before any text is produced.
std::string process_physics_json(const ProcessPhysicsCell& cell) { return write_physics_json(*cell.get()); }

std::string write_runtime_metadata_json(const RuntimeMetadata& m) {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  JsonEntryWriter w(out);
  write_integer(w.key("abi_version"), m.abi_version);
  write_integer(w.key("schema_version"), m.schema_version);
  json_write_entry_string(w, "execution_mode", m.execution_mode);
  // The optional entries are written whatever the execution mode is. One that was left unset shows
  // up as null, so the set of keys is the same for every record.
  json_write_entry_optional_string(w, "prepared_backend", m.prepared_backend);
  json_write_entry_optional_u64(w, "eager_effective_point_tile_size", m.eager_effective_point_tile_size);
  json_write_entry_optional_u64(w, "eager_workspace_bytes", m.eager_workspace_bytes);
  json_write_entry_optional_u64(w, "on_the_fly_requested_query_construction_threads",
                                m.on_the_fly_requested_query_construction_threads);
  json_write_entry_optional_u64(w, "on_the_fly_effective_query_construction_threads",
                                m.on_the_fly_effective_query_construction_threads);
  json_write_entry_optional_u64(w, "compiled_direct_minimum_effective_tile_capacity",
                                m.compiled_direct_minimum_effective_tile_capacity);
  json_write_entry_optional_u64(w, "compiled_direct_maximum_physical_scalar_values_per_point",
                                m.compiled_direct_maximum_physical_scalar_values_per_point);
  json_write_entry_optional_u64(w, "compiled_direct_maximum_hot_scalar_values_per_point",
                                m.compiled_direct_maximum_hot_scalar_values_per_point);
  json_write_entry_optional_u64(w, "compiled_direct_maximum_source_scalar_values_per_point",
                                m.compiled_direct_maximum_source_scalar_values_per_point);
  json_write_entry_optional_u64(w, "compiled_direct_maximum_reduction_scalar_values_per_point",
                                m.compiled_direct_maximum_reduction_scalar_values_per_point);
  json_write_entry_string(w, "process", m.process);
  json_write_entry_string(w, "process_key", m.process_key);
  json_write_entry_string(w, "representative_process", m.representative_process);
  json_write_entry_string(w, "representative_process_key", m.representative_process_key);
  json_write_entry_id_list(w, "external_permutation", m.external_permutation);
  json_write_entry_optional_string(w, "permutation_alias_of", m.permutation_alias_of);
  json_write_entry_optional_string(w, "final_state_permutation_alias_of", m.final_state_permutation_alias_of);
  // Already text in this record, unlike the physics document, where the accuracy is an enumeration
  // and goes through enum_name.
  json_write_entry_string(w, "color_accuracy", m.color_accuracy);
  // PDG codes are signed, so this list cannot use json_write_entry_id_list, which takes unsigned
  // values.
  write_integer_list<std::int32_t>(w.key("external_pdg_order"), m.external_pdg_order);
  write_integer(w.key("external_count"), m.external_count);
  write_integer(w.key("current_count"), m.current_count);
  write_integer(w.key("source_count"), m.source_count);
  write_integer(w.key("interaction_count"), m.interaction_count);
  write_integer(w.key("stage_count"), m.stage_count);
  write_integer(w.key("amplitude_output_count"), m.amplitude_output_count);
  out.push_back('}');
  return out;
}

}  // namespace trindle
