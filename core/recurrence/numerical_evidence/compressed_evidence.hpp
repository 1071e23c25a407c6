// The single entry for the bytes of numerical relation evidence: either the canonical evidence
// document itself, or that document compressed inside a "KOLNCEZ1" envelope. An envelope is a
// 48-byte header (the magic, the inflated length D as an unsigned 64-bit big-endian value, and the
// raw SHA-256 of the inflated document) followed by one zlib stream and nothing else. The envelope
// is bounded, inflated into one buffer of exactly D bytes and authenticated before the evidence
// driver reads the document.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "recurrence/numerical_evidence/evidence_context.hpp"
#include "recurrence/numerical_evidence/numerical_relation_evidence.hpp"

namespace trindle {

inline constexpr std::string_view kCompressedEvidenceMagic = "KOLNCEZ1";
inline constexpr std::uint64_t kCompressedEvidenceHeaderBytes = 48;
inline constexpr std::uint64_t kCompressedEvidenceTransportBoundaryBytes = 268'435'456;      // 256 MiB
inline constexpr std::uint64_t kCompressedEvidenceDecompressionBoundaryBytes = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t kCompressedEvidenceResidentBytes = 872'415'232;               // 832 MiB

// The limits of an envelope of `transport_length` bytes declaring `declared_length` inflated bytes,
// in order, each InvalidArgument: "compressed numerical relation evidence header is truncated"
// (below 48 bytes; the declared length is then not looked at), "... exceeds the explicit
// 268435456-byte transport boundary", "... declares a payload outside the explicit 536870912-byte
// decompression boundary" (0 or above it), "... exceeds the explicit native 1 GiB resident memory
// envelope" (D + 2 x T above 832 MiB), "... payload is empty" (the header alone).
void check_compressed_evidence_limits(std::uint64_t transport_length, std::uint64_t declared_length);

// The evidence of `bytes`: an envelope's inflated document, or the bytes themselves when they do
// not begin with the magic, validated by `validate_numerical_relation_evidence` against `context`
// with fresh counters. Besides the limits, InvalidArgument: "numerical relation evidence must not be
// empty", "could not reserve bounded decompressed numerical evidence", "compressed numerical
// relation evidence could not be decompressed: {zlib's description}", "compressed numerical
// relation evidence decompressed length disagrees with its declaration (declared={D}, actual={n})"
// (n is D + 1 for a stream that inflates past D: no more is read), "compressed numerical relation
// evidence has trailing or unconsumed transport bytes"; Integrity "compressed numerical relation
// evidence digest mismatch". The driver's errors pass through unchanged. An inflated document is
// never unwrapped again.
NumericalRelationEvidence decode_compressed_relation_evidence(std::span<const std::uint8_t> bytes,
                                                              const NativeTemplateEvidenceContext& context);

}  // namespace trindle
