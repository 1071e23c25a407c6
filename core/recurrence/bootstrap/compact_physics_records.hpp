// Pieces of a process's physics in the compact physics binary of the bootstrap image.
//
// `Reduction` (its codec is declared with the record, engine/physics/process_physics.hpp, and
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

#include <cstdint>

#include "compact/compact_json.hpp"
#include "engine/physics/process_physics.hpp"
#include "json/json_value.hpp"

namespace trindle {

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

}  // namespace trindle
