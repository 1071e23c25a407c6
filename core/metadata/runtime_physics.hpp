// The runtime physics payload of a process ("physics.json"): its bytes turned into a checked
// `ProcessPhysics`.
#pragma once

#include <string_view>

#include "common/bytes.hpp"
#include "records/process_physics.hpp"

namespace trindle {

// Reads one `ProcessPhysics` from the payload's bytes, of which only JSON whitespace may follow
// the record, then checks it with `validate_process_physics`. A reading failure is Serialization
// "could not parse runtime physics payload {label quoted}: {the reader's message}"; a broken
// rule is returned unchanged. `label` names the payload: its declared path.
ProcessPhysics parse_runtime_physics(ByteSpan payload, std::string_view label);

}  // namespace trindle
