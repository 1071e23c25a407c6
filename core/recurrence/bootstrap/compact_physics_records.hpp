// A process's physics in the compact physics binary of the bootstrap image: the body's records,
// the body itself, and the conversions of its `extensions` field.
//
// The body is the thirteen fields of `ProcessPhysics` in declared order, each in the compact record
// encoding (compact/record.hpp), read under one budget of 64 MiB that starts at the body's first
// byte. Enumeration indices and booleans are one byte; `pdg` and helicity values are zigzag i32;
// doubles are their eight bytes, bit for bit, unchecked. Record sequences charge their elements up
// front (external particle 152, helicity 96, colour component 96, reduction group 120, model
// parameter 48) and reserve only after the charge was admitted; a particle's four momentum
// components are a fixed array of texts (96 up front, 24 back before each text). Writers write
// whatever the record holds. Decode failures are the Serialization errors of the record encoding.
//
// `Reduction` (its codec is declared with the record, records/process_physics.hpp, and
// defined here): the kind as a one-byte variant tag (0 "lc-diagonal", 1 "contracted-color"),
// then the groups as a list; each group is its id, representative helicity id and
// representative colour id as texts, then its physical helicity ids and physical colour ids as
// lists of texts. Decoding charges 4 for the tag, 8 for the group count and a provisional 120
// per declared group, checked against the session's budget before the list is reserved.
//
// `extensions` values become compact JSON values (compact/compact_json.hpp) under the limits of
// the compact JSON decoder, checked before anything is encoded, so that every value produced
// decodes again: nesting, nodes, entries per array or object, bytes per text, and finite numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "compact/compact_json.hpp"
#include "compact/record.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Records of the body.

// The readers, each advancing the body decoder past what it read.
ColorAccuracy physics_decode_color_accuracy(RecordDecoder& decoder);  // "ColorAccuracy", 0 to 2
Coverage physics_decode_coverage(RecordDecoder& decoder);
std::vector<ExternalParticle> physics_decode_external_particles(RecordDecoder& decoder);  // role 0 to 1
std::vector<Helicity> physics_decode_helicities(RecordDecoder& decoder);
// Each component is its variant index ("ColorComponent", 0 `LcFlow` to 1 `ContractedColor`),
// then the variant's fields.
std::vector<ColorComponent> physics_decode_color_components(RecordDecoder& decoder);
std::vector<ModelParameter> physics_decode_model_parameters(RecordDecoder& decoder);  // kind 0 to 5

// The writers; they append and cannot fail.
void physics_encode_coverage(const Coverage& coverage, std::vector<std::uint8_t>& out);
void physics_encode_external_particles(const std::vector<ExternalParticle>& particles, std::vector<std::uint8_t>& out);
void physics_encode_helicities(const std::vector<Helicity>& helicities, std::vector<std::uint8_t>& out);
void physics_encode_color_components(const std::vector<ColorComponent>& components, std::vector<std::uint8_t>& out);
void physics_encode_model_parameters(const std::vector<ModelParameter>& parameters, std::vector<std::uint8_t>& out);

// The exact number of bytes `Reduction::encode` appends.
std::uint64_t compact_reduction_size(const Reduction& reduction) noexcept;

// ---------------------------------------------------------------------------------------------
// The body.

// `ProcessPhysics` as the body holds it: `extensions` as the entries of a compact JSON object, in
// stored order.
struct CompactPhysicsRecord {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::string process_id;
  std::string process;
  ColorAccuracy color_accuracy = ColorAccuracy::Lc;
  Coverage coverage;
  std::vector<ExternalParticle> external_particles;
  std::vector<Helicity> helicities;
  std::vector<ColorComponent> color_components;
  Reduction reduction;
  std::vector<ModelParameter> model_parameters;
  SelectorCapabilities selectors;
  CompactJsonValue::Object extensions;

  bool operator==(const CompactPhysicsRecord&) const = default;
};

struct DecodedCompactPhysicsBody {
  CompactPhysicsRecord record;
  std::size_t consumed = 0;  // bytes of the body read; what follows is the caller's to refuse
};

// Reads the record from the start of `body` under the 64 MiB budget, with one compact JSON
// session (depth 0, a fresh node allowance) for the whole body; `extensions` is an object body
// without its tag. The first failure ends the read.
DecodedCompactPhysicsBody decode_compact_recurrence_physics_body(ByteSpan body);

// Appends the record's body, fields in order; `compact_recurrence_physics_body_size` is the exact
// number of bytes it appends, so a caller can size its buffer once.
void encode_compact_recurrence_physics_body(const CompactPhysicsRecord& record, std::vector<std::uint8_t>& out);
std::uint64_t compact_recurrence_physics_body_size(const CompactPhysicsRecord& record) noexcept;

// ---------------------------------------------------------------------------------------------
// Extensions.

// One JSON value at nesting `level` (the values of the `extensions` object are at level 0, their
// elements and members at level 1, ...), taking one node from `allowance` for itself and one for
// every value inside it. JSON null, booleans, non-negative integers, negative integers, other
// numbers, strings, arrays and objects become the tags 0 to 7; object entries are put in
// ascending byte order of their keys. Failures, kind Artifact: "compact recurrence physics
// extension exceeds its bounds: {reason}" for a value beyond the limits, "compact recurrence
// physics extension has a non-finite JSON number" for an infinity or a NaN.
CompactJsonValue compact_json_from_json_value(const JsonValue& value, std::uint64_t level, std::uint64_t& allowance);

// The `extensions` object as an object body: its entry count is limited like any object's, its
// values are at level 0 and share one fresh allowance of 1,048,576 nodes; the object itself is
// neither a node nor a nesting level. An empty object uses no allowance.
CompactJsonValue::Object compact_json_from_extensions(const PhysicsExtensions& extensions);

// Reading back, failures of kind Integrity. A stored value becomes the JSON value of its class,
// a signed integer at or above zero an unsigned one; a float that is not finite fails with
// "compact recurrence physics extension contains a non-finite JSON number", an object that holds a
// key twice with "compact recurrence physics JSON object contains a duplicate key". Objects come
// back in ascending byte order of their keys, as the JSON reader holds them.
JsonValue extension_value_from_compact_json(CompactJsonValue value);

// The physics of a decoded body: every field taken over, the extension entries converted in stored
// order, a key seen twice failing with "compact recurrence physics extensions contain a duplicate
// key" (Integrity).
ProcessPhysics restore_compact_physics_extensions(CompactPhysicsRecord record);

}  // namespace trindle
