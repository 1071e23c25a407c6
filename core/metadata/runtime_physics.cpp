/*
 * Turns JSON bytes into a process physics record and checks it before handing it back.
 */
#include "metadata/runtime_physics.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "json/record.hpp"

namespace trindle {

ProcessPhysics parse_runtime_physics(ByteSpan payload, std::string_view label) {
  ProcessPhysics physics;
  try {
    // The callback receives its target as a void pointer, so the object passed last must be a
    // ProcessPhysics.
    read_json_document_with(
        as_text(payload),
        [](JsonTextReader& reader, void* out) { *static_cast<ProcessPhysics*>(out) = ProcessPhysics::deserialize(reader); },
        &physics);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse runtime physics payload {}: {}", quoted(label), error.message());
  }
  validate_process_physics(physics);
  return physics;
}

}  // namespace trindle
