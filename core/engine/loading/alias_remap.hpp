// The physics of a process selected as an alias of a representative process, or by a concrete
// expression that matches it through a permutation of the external legs: the representative's
// record with the particles in public leg order, helicity configurations and leading-colour flows
// rewritten into that order under ids derived from their content, and every id reference
// translated through the renaming. Contracted colour components keep their ids.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "artifact/process_selection.hpp"
#include "records/process_physics.hpp"

namespace trindle {

// Old id to new id.
using RemappedIds = std::map<std::string, std::string, std::less<>>;

// The new id of `id`: Integrity "{label} {quoted id} is absent from alias remapping" when it has
// none.
const std::string& translate_remapped_id(const RemappedIds& renaming, std::string_view id, std::string_view label);

// The selected process's physics. The representative is validated before and the result after
// the remap (`validate_process_physics`, its errors unchanged). Refused: a permutation or PDG
// order that does not fit the legs (Integrity), a leg moved across the incoming/outgoing boundary
// (Compatibility), a public PDG order other than the permuted representative's (Integrity), LC
// labels 0 or beyond the legs (Artifact).
ProcessPhysics remap_process_physics_metadata(ProcessPhysics representative, const ProcessSelection& selection);

}  // namespace trindle
