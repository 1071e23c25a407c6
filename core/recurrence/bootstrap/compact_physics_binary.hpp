// The compact recurrence physics binary "KOLRPHM1": a process's physics as the bootstrap image
// carries it. A 16-byte header (magic, u16 version 1, u16 flags 0, u32 body length of at most
// 64 MiB, little-endian) and the body of compact_physics_records.hpp; no digest, the image that
// carries it is authenticated.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.hpp"
#include "records/process_physics.hpp"

namespace trindle {

inline constexpr std::size_t kCompactPhysicsHeaderSize = 16;
inline constexpr std::uint16_t kCompactPhysicsVersion = 1;

// The binary of an already validated physics. Failures: the extension bounds (Artifact, see
// `compact_json_from_extensions`); Artifact "{schema} body contains {} bytes, exceeding the
// {}-byte limit"; Artifact "{schema} body exceeds the {}-byte decode budget" for a body the reader
// would refuse for what it decodes to; Artifact "could not allocate {} bytes for {schema}: {}".
std::vector<std::uint8_t> encode_compact_recurrence_physics(const ProcessPhysics& physics);

// The validated physics of one complete binary; every check in order, the first failure thrown:
// the header (Serialization "truncated {schema} header"; Compatibility "unsupported recurrence
// physics binary magic; expected {schema}", "unsupported recurrence physics binary version {};
// expected 1", "recurrence physics binary reserved flags must be zero"), the declared length
// (Artifact "{schema} declares {} body bytes, exceeding the {}-byte limit"), the actual length
// (Serialization "{schema} payload length is {}, expected {}"), the body (Serialization "could not
// decode {schema}: {}", "{schema} contains {} trailing bytes"), the extensions read back and the
// physics validation (their own failures).
ProcessPhysics read_compact_recurrence_physics(ByteSpan binary);

}  // namespace trindle
