/*
 * Converts a process's physics between records in memory and the byte body of the compact physics
 * binary, and its JSON extensions to and from compact JSON values. For writing, extension values
 * are first checked and sorted into compact entries, then one set of `put_` templates runs over a
 * size sink to measure the body or over a byte sink to append it. For reading, a single decode
 * session supplies the cursor and the memory budget for the whole body, and a separate step turns
 * the decoded record into `ProcessPhysics`. The format holds no field names or markers, so each
 * reader must take its fields in exactly the order its writer puts them. A change to one side
 * without the other makes later bytes be read as the wrong field.
 */
#include "recurrence/bootstrap/compact_physics_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "compact/record.hpp"
#include "compact/record_sink.hpp"
#include "compact/bootstrap_codec.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Reduction.

namespace {
// The provisional charge of one declared reduction group.
constexpr std::uint64_t kReductionGroupCharge = 120;
// The highest index the decoder accepts for the reduction kind. A new enumerator needs this raised
// too, or bodies that carry it can be written but not read back.
constexpr std::uint32_t kLastReductionKind = 1;

// Shared by the byte sink and the size sink, so the measured size and the appended bytes cannot
// drift apart when a field is added here.
template <typename Sink>
void put_physics_reduction(Sink& sink, const Reduction& reduction) {
  // The kind goes out through the variable-length integer writer; with the indices 0 and 1 that is
  // a single byte, which is what the enum reader takes back.
  sink.u64(static_cast<std::uint32_t>(reduction.kind));
  sink.u64(reduction.groups.size());
  for (const ReductionGroup& group : reduction.groups) {
    sink.text(group.id);
    sink.text(group.representative_helicity_id);
    sink.text(group.representative_color_id);
    put_text_sequence(sink, group.physical_helicity_ids);
    put_text_sequence(sink, group.physical_color_ids);
  }
}

}  // namespace

// Appends to `out` and leaves what it already holds in place, so it can be called in the middle of
// a larger body.
void Reduction::encode(const Reduction& reduction, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_reduction(sink, reduction);
}

// Takes the session and not a bare decoder, but works on the session's own decoder: the cursor
// moves on for the caller, and the charges count against the same budget as the fields around it.
Reduction Reduction::decode(CompactDecodeSession& session) {
  RecordDecoder& decoder = session.decoder();
  Reduction out;
  out.kind = static_cast<ReductionKind>(read_enum_index(decoder, "ReductionKind", kLastReductionKind));
  // The assignments inside the lambda are the wire order of one group and must match
  // `put_physics_reduction`. All five fields are texts or lists of texts, so two swapped lines
  // could still decode without an error and give wrong ids.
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

// Runs the real writer over a sink that only counts, so no buffer is built to learn the size.
std::uint64_t compact_reduction_size(const Reduction& reduction) noexcept {
  RecordSizeSink sink;
  put_physics_reduction(sink, reduction);
  return sink.total();
}

// ---------------------------------------------------------------------------------------------
// Records of the body.

namespace {

// Provisional charges of one declared element of each record sequence.
constexpr std::uint64_t kExternalParticleCharge = 152;
// A charge is multiplied by the declared count before memory is reserved. For example, a count of
// 700,000 helicities asks for 67,200,000 bytes, more than the 67,108,864 of a whole 64 MiB budget,
// so a short body with a huge count is refused early.
constexpr std::uint64_t kHelicityCharge = 96;
constexpr std::uint64_t kColorComponentCharge = 96;
constexpr std::uint64_t kModelParameterCharge = 48;

// Highest accepted index of each enumeration, inclusive. The readers cast the checked index
// straight to the enum type, so these bounds are what keeps a decoded value within the declared
// enumerators.
constexpr std::uint32_t kLastColorAccuracy = 2;
constexpr std::uint32_t kLastParticleRole = 1;
constexpr std::uint32_t kLastParameterKind = 5;
constexpr std::uint32_t kLastColorComponent = 1;

// Mirrors the loop body of `put_physics_particles`. `index`, `label` and `momentum_slot` are read
// as plain integers; nothing here checks them against each other or against the number of
// particles.
ExternalParticle read_physics_particle(RecordDecoder& decoder) {
  ExternalParticle particle;
  particle.index = read_varint_u64(decoder);
  particle.label = read_varint_u64(decoder);
  particle.particle = physics_decode_string(decoder);
  particle.pdg = read_i32(decoder);
  particle.role = static_cast<ParticleRole>(read_enum_index(decoder, "ParticleRole", kLastParticleRole));
  particle.momentum_slot = read_varint_u64(decoder);
  // A fixed array of four texts: no count, charged up front like a sequence.
  decoder.charge_elements(particle.momentum_components.size(), kElementChargeText);
  // Each pass gives back one component's provisional charge just before that text is read, while
  // the components still to come stay charged. Of the 96 charged up front, 72, 48, 24 and finally
  // 0 remain outstanding as the four texts are reached.
  for (std::string& component : particle.momentum_components) {
    decoder.refund(kElementChargeText);
    component = physics_decode_string(decoder);
  }
  return particle;
}

// Mirrors `put_physics_helicities`. The two booleans are neighbours on the wire, `computed` first,
// so swapping them would go unnoticed by the decoder. `representative_id` is not looked up among
// the helicities here.
Helicity read_physics_helicity(RecordDecoder& decoder) {
  Helicity helicity;
  helicity.id = physics_decode_string(decoder);
  helicity.index = read_varint_u64(decoder);
  helicity.values = bootstrap_decode_i32_vec(decoder);
  helicity.computed = read_bool(decoder);
  helicity.structural_zero = read_bool(decoder);
  helicity.representative_id = physics_decode_string(decoder);
  helicity.coefficient = read_f64(decoder);
  return helicity;
}

ColorComponent read_physics_component(RecordDecoder& decoder) {
  // The index is bounded to 0 or 1, so 0 selects the flow and whatever passes this test can only
  // be 1, the contracted colour. A third alternative would need its own branch as well as a higher
  // bound.
  if (read_enum_index(decoder, "ColorComponent", kLastColorComponent) == 0) {
    LcColorFlow flow;
    flow.id = physics_decode_string(decoder);
    flow.index = read_varint_u64(decoder);
    flow.word = bootstrap_decode_u64_vec(decoder);
    flow.computed = read_bool(decoder);
    flow.representative_id = physics_decode_string(decoder);
    flow.coefficient = read_f64(decoder);
    return flow;
  }
  ContractedColor contracted;
  contracted.id = physics_decode_string(decoder);
  contracted.index = read_varint_u64(decoder);
  contracted.description = physics_decode_string(decoder);
  return contracted;
}

// Both defaults are read for every kind, so the layout does not depend on `kind`. The doubles are
// taken as stored, and a NaN or an infinity gets through this reader.
ModelParameter read_physics_parameter(RecordDecoder& decoder) {
  ModelParameter parameter;
  parameter.name = physics_decode_string(decoder);
  parameter.kind = static_cast<ParameterKind>(read_enum_index(decoder, "ParameterKind", kLastParameterKind));
  parameter.default_real = read_f64(decoder);
  parameter.default_imaginary = read_f64(decoder);
  parameter.is_mutable = read_bool(decoder);
  return parameter;
}

// The writers, once for the byte sink and the size sink. Enumeration indices are below 251, so
// their variable-length form is the one index byte.
template <typename Sink>
void put_physics_coverage(Sink& sink, const Coverage& coverage) {
  sink.text(coverage.helicities);
  sink.text(coverage.color);
  sink.text(coverage.color_kind);
  sink.u64(coverage.structural_zero_helicity_count);
}

template <typename Sink>
void put_physics_particles(Sink& sink, const std::vector<ExternalParticle>& particles) {
  sink.u64(particles.size());
  for (const ExternalParticle& particle : particles) {
    sink.u64(particle.index);
    sink.u64(particle.label);
    sink.text(particle.particle);
    sink.i32(particle.pdg);
    sink.u64(static_cast<std::uint8_t>(particle.role));
    sink.u64(particle.momentum_slot);
    // No count is written because the array's length is part of the type, and the reader loops
    // over the same array. Changing that length changes the format.
    for (const std::string& component : particle.momentum_components) sink.text(component);
  }
}

template <typename Sink>
void put_physics_helicities(Sink& sink, const std::vector<Helicity>& helicities) {
  sink.u64(helicities.size());
  for (const Helicity& helicity : helicities) {
    sink.text(helicity.id);
    sink.u64(helicity.index);
    put_i32_sequence(sink, helicity.values);
    sink.boolean(helicity.computed);
    sink.boolean(helicity.structural_zero);
    sink.text(helicity.representative_id);
    sink.f64(helicity.coefficient);
  }
}

template <typename Sink>
void put_physics_components(Sink& sink, const std::vector<ColorComponent>& components) {
  sink.u64(components.size());
  for (const ColorComponent& component : components) {
    // The variant's own index serves as the tag, so the order of alternatives in `ColorComponent`
    // is part of the format. Reordering them would make the reader, which treats 0 as
    // `LcColorFlow`, misread existing bodies.
    sink.u64(component.index());
    if (const auto* flow = std::get_if<LcColorFlow>(&component)) {
      sink.text(flow->id);
      sink.u64(flow->index);
      put_unsigned_sequence<Sink, std::uint64_t>(sink, flow->word);
      sink.boolean(flow->computed);
      sink.text(flow->representative_id);
      sink.f64(flow->coefficient);
    } else {
      // With two alternatives, not being a flow means being a contracted colour. `std::get` throws
      // for another alternative, and under the `noexcept` size function that would end the
      // program.
      const auto& contracted = std::get<ContractedColor>(component);
      sink.text(contracted.id);
      sink.u64(contracted.index);
      sink.text(contracted.description);
    }
  }
}

template <typename Sink>
void put_physics_parameters(Sink& sink, const std::vector<ModelParameter>& parameters) {
  sink.u64(parameters.size());
  for (const ModelParameter& parameter : parameters) {
    sink.text(parameter.name);
    sink.u64(static_cast<std::uint8_t>(parameter.kind));
    sink.f64(parameter.default_real);
    sink.f64(parameter.default_imaginary);
    sink.boolean(parameter.is_mutable);
  }
}

// The extensions object body, tag omitted.
void put_physics_extensions(RecordByteSink& sink, const CompactJsonValue::Object& extensions) {
  // Hands the sink's underlying buffer to the compact JSON encoder, which appends there directly;
  // the bytes land right after the fields already written.
  CompactJsonValue::encode_object(extensions, sink.buffer());
}
// The counting counterpart, chosen by overload on the sink type. It must agree with what
// `encode_object` appends, or the body size would be wrong although all other fields share one
// writer.
void put_physics_extensions(RecordSizeSink& sink, const CompactJsonValue::Object& extensions) {
  sink.add(CompactJsonValue::encoded_object_size(extensions));
}

// Defines the field order of the body, to be kept in step with
// `decode_compact_recurrence_physics_body`. The extensions come last.
template <typename Sink>
void put_physics_body(Sink& sink, const CompactPhysicsRecord& record) {
  sink.u64(record.schema_version);
  sink.text(record.kind);
  sink.text(record.process_id);
  sink.text(record.process);
  sink.u64(static_cast<std::uint8_t>(record.color_accuracy));
  put_physics_coverage(sink, record.coverage);
  put_physics_particles(sink, record.external_particles);
  put_physics_helicities(sink, record.helicities);
  put_physics_components(sink, record.color_components);
  put_physics_reduction(sink, record.reduction);
  put_physics_parameters(sink, record.model_parameters);
  sink.boolean(record.selectors.helicity);
  sink.boolean(record.selectors.color_flow);
  sink.boolean(record.selectors.contracted_color);
  put_physics_extensions(sink, record.extensions);
}

}  // namespace

ColorAccuracy physics_decode_color_accuracy(RecordDecoder& decoder) {
  return static_cast<ColorAccuracy>(read_enum_index(decoder, "ColorAccuracy", kLastColorAccuracy));
}

// Reads the three texts and the count in the order `put_physics_coverage` writes them. The count
// is not compared with the helicities, which are decoded only later.
Coverage physics_decode_coverage(RecordDecoder& decoder) {
  Coverage coverage;
  coverage.helicities = physics_decode_string(decoder);
  coverage.color = physics_decode_string(decoder);
  coverage.color_kind = physics_decode_string(decoder);
  coverage.structural_zero_helicity_count = read_varint_u64(decoder);
  return coverage;
}

std::vector<ExternalParticle> physics_decode_external_particles(RecordDecoder& decoder) {
  return read_sequence<ExternalParticle>(decoder, kExternalParticleCharge, read_physics_particle);
}

std::vector<Helicity> physics_decode_helicities(RecordDecoder& decoder) {
  return read_sequence<Helicity>(decoder, kHelicityCharge, read_physics_helicity);
}

// `read_sequence` reads the count and calls the element reader for each entry. The provisional
// charge is the same for both alternatives, since the variant takes the same room whichever one it
// holds.
std::vector<ColorComponent> physics_decode_color_components(RecordDecoder& decoder) {
  return read_sequence<ColorComponent>(decoder, kColorComponentCharge, read_physics_component);
}

std::vector<ModelParameter> physics_decode_model_parameters(RecordDecoder& decoder) {
  return read_sequence<ModelParameter>(decoder, kModelParameterCharge, read_physics_parameter);
}

void physics_encode_coverage(const Coverage& coverage, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_coverage(sink, coverage);
}

void physics_encode_external_particles(const std::vector<ExternalParticle>& particles, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_particles(sink, particles);
}

void physics_encode_helicities(const std::vector<Helicity>& helicities, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_helicities(sink, helicities);
}

void physics_encode_color_components(const std::vector<ColorComponent>& components, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_components(sink, components);
}

void physics_encode_model_parameters(const std::vector<ModelParameter>& parameters, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_parameters(sink, parameters);
}

// ---------------------------------------------------------------------------------------------
// The body.

DecodedCompactPhysicsBody decode_compact_recurrence_physics_body(ByteSpan body) {
  // One session covers the whole body, so a large helicity list leaves less budget for the colour
  // components and extensions that follow.
  CompactDecodeSession session(body, kCompactPhysicsBodyBudget);
  RecordDecoder& decoder = session.decoder();
  DecodedCompactPhysicsBody out;
  CompactPhysicsRecord& record = out.record;
  record.schema_version = read_varint_u32(decoder);
  record.kind = physics_decode_string(decoder);
  record.process_id = physics_decode_string(decoder);
  record.process = physics_decode_string(decoder);
  record.color_accuracy = physics_decode_color_accuracy(decoder);
  record.coverage = physics_decode_coverage(decoder);
  record.external_particles = physics_decode_external_particles(decoder);
  record.helicities = physics_decode_helicities(decoder);
  record.color_components = physics_decode_color_components(decoder);
  // This call and the `decoder` reference above work on the same cursor, so the model parameters
  // are read from the byte after the last reduction group.
  record.reduction = Reduction::decode(session);
  record.model_parameters = physics_decode_model_parameters(decoder);
  record.selectors.helicity = read_bool(decoder);
  record.selectors.color_flow = read_bool(decoder);
  record.selectors.contracted_color = read_bool(decoder);
  // Needs the session because nesting depth and the node allowance are tracked there, beside the
  // decoder.
  record.extensions = CompactJsonValue::decode_object(session);
  // Derived from what is left: a 500-byte body with 20 bytes unread gives 480. Leftover bytes are
  // not an error at this level; the caller compares `consumed` with the body's length.
  out.consumed = body.size() - decoder.remaining();
  return out;
}

void encode_compact_recurrence_physics_body(const CompactPhysicsRecord& record, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_physics_body(sink, record);
}

std::uint64_t compact_recurrence_physics_body_size(const CompactPhysicsRecord& record) noexcept {
  RecordSizeSink sink;
  put_physics_body(sink, record);
  return sink.total();
}

// ---------------------------------------------------------------------------------------------
// Extension values.

namespace {

// Formats in two steps, the reason with its own arguments first and then the result into the
// common prefix. Text that holds braces, such as an allocation message, is therefore inserted as
// data and never parsed as a format.
template <typename... Args>
[[noreturn]] void fail_bounds(fmt::format_string<Args...> reason, Args&&... args) {
  fail(ErrorKind::Artifact, "compact recurrence physics extension exceeds its bounds: {}",
       fmt::format(reason, std::forward<Args>(args)...));
}

// The limit is inclusive: a text of exactly `kCompactJsonMaxTextBytes` passes. Length is counted
// in bytes, not characters.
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
  // An empty reason means the reservation succeeded. Otherwise the allocation failure is reported
  // as an ordinary bounds error that names the kind of container.
  if (const std::string_view reason = try_reserve([&] { out.reserve(count); }); !reason.empty()) {
    fail_bounds("could not allocate compact JSON {}: {}", label, reason);
  }
}

// The object rule, for nested objects and for the `extensions` object alike.
template <typename Entries>
CompactJsonValue::Object convert_entries(const Entries& entries, std::uint64_t value_level, std::uint64_t& allowance) {
  // The count is checked before room is reserved, so an oversized object is refused without
  // allocating for it. `value_level` is the level of the members, already raised by the caller for
  // a nested object.
  check_entry_count("object", entries.size());
  CompactJsonValue::Object out;
  reserve_exactly(out, entries.size(), "object");
  // Entries are visited in ascending byte order of their keys (equal keys keep their order), so
  // the first entry to fail, and the order in which values use the node allowance, follow the keys
  // even for an object held out of order.
  using Member = typename Entries::value_type;
  // Sorts pointers, not entries, so the source object stays untouched and its values are not
  // copied merely to be ordered.
  std::vector<const Member*> by_key;
  by_key.reserve(entries.size());
  for (const Member& entry : entries) by_key.push_back(&entry);
  std::stable_sort(by_key.begin(), by_key.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  for (const Member* entry : by_key) {
    // The key is checked before its value is converted, so an overlong key is reported ahead of a
    // fault inside the value. Keys use no node allowance.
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

// Recursive conversion that checks depth first, then the allowance, then the value itself; this
// order decides which failure is reported. A value exactly at `kCompactJsonMaxDepth` is still
// accepted.
CompactJsonValue compact_json_from_json_value(const JsonValue& value, std::uint64_t level, std::uint64_t& allowance) {
  if (level > kCompactJsonMaxDepth) fail_bounds("nesting exceeds the {}-level limit", kCompactJsonMaxDepth);
  // The allowance is held by reference across the whole tree, so siblings draw from the same
  // count. The array [1, 2] takes three nodes: one for itself and one for each element. With three
  // left it converts and leaves 0, and the next value fails here.
  if (allowance == 0) fail_bounds("node count exceeds the {}-node limit", kCompactJsonNodeAllowance);
  --allowance;

  switch (value.kind()) {
    case JsonValue::Kind::Null: return CompactJsonValue();
    case JsonValue::Kind::Bool: return CompactJsonValue::make_bool(value.as_bool());
    case JsonValue::Kind::Unsigned: return CompactJsonValue::make_unsigned(value.as_unsigned());
    case JsonValue::Kind::Signed: return CompactJsonValue::make_signed(value.as_signed());
    case JsonValue::Kind::Float:
      // Tested before the value is built, since JSON has no form for NaN or infinity and the way
      // back refuses them too.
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
      // Elements are converted in array order, which must be kept because position carries
      // meaning. If one fails, the exception leaves and the partly filled array is discarded.
      for (const JsonValue& element : elements) out.push_back(compact_json_from_json_value(element, level + 1, allowance));
      return CompactJsonValue::make_array(std::move(out));
    }
    case JsonValue::Kind::Object:
      return CompactJsonValue::make_object(convert_entries(value.as_object(), level + 1, allowance));
  }
  // Reached only if `kind()` yields something outside the cases above, because each case returns
  // or throws.
  fail_invariant("JSON value kind");
}

// Starts at level 0 with a full allowance on each call, so separate physics do not share a count.
// Entries come back sorted by key, whatever order `extensions` iterates in.
CompactJsonValue::Object compact_json_from_extensions(const PhysicsExtensions& extensions) {
  std::uint64_t allowance = kCompactJsonNodeAllowance;
  return convert_entries(extensions, 0, allowance);
}

// ---------------------------------------------------------------------------------------------
// Reading extension values back.

namespace {

// Walks the compact value recursively and builds its JSON counterpart. It checks for finite
// numbers and duplicate keys; limits on depth, nodes and lengths are not checked again here.
JsonValue json_from_physics_extension(const CompactJsonValue& value) {
  switch (value.kind()) {
    case CompactJsonValue::Kind::Null: return JsonValue();
    case CompactJsonValue::Kind::Bool: return JsonValue(value.as_bool());
    case CompactJsonValue::Kind::Unsigned: return JsonValue(value.as_unsigned());
    case CompactJsonValue::Kind::Signed: {
      // The JSON reader classifies a non-negative integer as unsigned.
      const std::int64_t number = value.as_signed();
      // A stored signed 5 comes back as unsigned 5, while -5 stays signed. Without this, equal
      // numbers could differ in kind depending on whether they came from JSON text or from the
      // binary. The cast keeps the value because the number is not negative.
      return number < 0 ? JsonValue(number) : JsonValue(static_cast<std::uint64_t>(number));
    }
    case CompactJsonValue::Kind::Float:
      if (!std::isfinite(value.as_float())) {
        throw TrindleError::integrity("compact recurrence physics extension contains a non-finite JSON number");
      }
      return JsonValue(value.as_float());
    case CompactJsonValue::Kind::String: return JsonValue(value.as_string());
    case CompactJsonValue::Kind::Array: {
      const CompactJsonValue::Array& elements = value.as_array();
      JsonArray out;
      out.reserve(elements.size());
      for (const CompactJsonValue& element : elements) out.push_back(json_from_physics_extension(element));
      return JsonValue(std::move(out));
    }
    case CompactJsonValue::Kind::Object: {
      const CompactJsonValue::Object& entries = value.as_object();
      JsonObject out;
      out.reserve(entries.size());
      for (const auto& [key, member] : entries) {
        // Converted before the key is compared, so a failure inside the value of a repeated key is
        // reported ahead of the duplicate.
        JsonValue converted = json_from_physics_extension(member);
        // Stored entries ascend, so each one normally goes last; any other is put in its place.
        if (out.empty() || out.back().first < key) {
          out.emplace_back(key, std::move(converted));
          continue;
        }
        // Here the last key held is not less than `key`, so the search always finds an element and
        // `at` can be dereferenced. With a, c, d held, b is inserted before c, while a second c
        // meets its equal and fails.
        const auto at = std::lower_bound(out.begin(), out.end(), key,
                                         [](const JsonMember& m, const std::string& k) { return m.first < k; });
        if (at->first == key) {
          throw TrindleError::integrity("compact recurrence physics JSON object contains a duplicate key");
        }
        out.emplace(at, key, std::move(converted));
      }
      return JsonValue(std::move(out));
    }
  }
  fail_invariant("compact JSON value kind");
}

}  // namespace

JsonValue extension_value_from_compact_json(CompactJsonValue value) { return json_from_physics_extension(value); }

// Takes the record by value so its strings and vectors can be moved into the result; a caller that
// passes an rvalue avoids copying them. No validation of the fields against each other happens
// here.
ProcessPhysics restore_compact_physics_extensions(CompactPhysicsRecord record) {
  ProcessPhysics physics;
  physics.schema_version = record.schema_version;
  physics.kind = std::move(record.kind);
  physics.process_id = std::move(record.process_id);
  physics.process = std::move(record.process);
  physics.color_accuracy = record.color_accuracy;
  physics.coverage = std::move(record.coverage);
  physics.external_particles = std::move(record.external_particles);
  physics.helicities = std::move(record.helicities);
  physics.color_components = std::move(record.color_components);
  physics.reduction = std::move(record.reduction);
  physics.model_parameters = std::move(record.model_parameters);
  physics.selectors = record.selectors;
  // Each value is converted before its key is inserted, and `try_emplace` reports whether the key
  // was new. That catches a repeated key even when the two entries are not neighbours. A failure
  // throws away the whole physics, so a partial set of extensions is never returned.
  for (auto& [key, value] : record.extensions) {
    JsonValue converted = json_from_physics_extension(value);
    if (!physics.extensions.try_emplace(std::move(key), std::move(converted)).second) {
      throw TrindleError::integrity("compact recurrence physics extensions contain a duplicate key");
    }
  }
  return physics;
}

}  // namespace trindle
