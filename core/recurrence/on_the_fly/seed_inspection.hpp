// The identity of a process seed as the artifact writer records it next to the seed, and the
// inspection that turns a seed payload into that record's JSON text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/seed_identity.hpp"

namespace trindle {

// The seed's identity: the identity ABI, the five head digests other than the normalization's and
// the seed's semantic digest as lowercase hexadecimal, the external permutation, and per source
// its slot, public label, initial-state flag and the index, public helicity and mass slot of each
// state. The loader requires a loaded seed's identity to equal the recorded one.
OnTheFlyProcessSeedIdentityV1 process_seed_identity(const OnTheFlyProcessSeed& seed);

// The payload decoded with every check and its identity as compact JSON; the decoder's failure
// unchanged, Serialization "could not serialize on-the-fly process-seed identity: {reason}" when
// the JSON cannot be written.
std::string inspect_on_the_fly_process_seed(std::span<const std::uint8_t> payload);

}  // namespace trindle
