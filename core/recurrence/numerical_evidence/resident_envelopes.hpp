// The resident-memory envelopes of evidence validation. Everything it holds must fit 1 GiB, of
// which a fixed reserve of 32 MiB is never available; instead of measuring memory, each check
// estimates it from sizes already known and refuses the evidence before the work the estimate
// covers. Every product and sum is checked for overflow, each with its own message. All failures
// are InvalidArgument; each check returns the estimate it compared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle {

inline constexpr std::uint64_t kEvidenceResidentEnvelopeBytes = 1'073'741'824;  // G
inline constexpr std::uint64_t kEvidenceResidentReserveBytes = 33'554'432;      // R
inline constexpr std::uint64_t kEvidenceMinimumWireReserveBytes = 2'097'152;
inline constexpr std::uint64_t kEvidencePlainGenerationBoundaryBytes = 157'853'696;
inline constexpr std::uint64_t kEvidenceTokenResidentBytes = 80;
inline constexpr std::uint64_t kEvidenceScalarResidentBytes = 640;
inline constexpr std::uint64_t kEvidenceRowResidentBytes = 512;
inline constexpr std::uint64_t kEvidenceSpoolFixedBytes = 41'943'040;
inline constexpr std::uint64_t kEvidenceSpoolCurrentBytes = 1'024;
inline constexpr std::uint64_t kEvidenceStreamingCurrentBytes = 32;
inline constexpr std::uint64_t kEvidenceStreamingCandidateScalarBytes = 32;
inline constexpr std::uint64_t kEvidenceStreamingCurrentRowBytes = 512;
inline constexpr std::uint64_t kEvidenceStreamingComponentProbeBytes = 1'280;
inline constexpr std::uint64_t kEvidenceStreamingParameterScalarBytes = 1'280;

// Plain evidence of `evidence_length` bytes and `token_count` tokens, before its metadata is built:
// 80 x tokens + 2 x length, plus R, within G. "raw numerical evidence exceeds the explicit
// pre-metadata 1 GiB resident memory envelope"; "raw numerical pre-metadata resident bound overflows
// usize".
std::uint64_t check_pre_metadata_envelope(std::uint64_t evidence_length, std::uint64_t token_count);

// Compressed evidence, before and after its metadata is parsed (token count 0, then the
// metadata's): length + 2 x (transport length + metadata length) + 80 x tokens, plus R, within G,
// the metadata length below 2^63. "compressed numerical evidence exceeds the explicit pre-shape 1
// GiB resident memory envelope"; "compressed numerical pre-shape resident bound overflows usize".
std::uint64_t check_pre_shape_envelope(std::uint64_t evidence_length, std::uint64_t transport_length,
                                       std::uint64_t metadata_length, std::uint64_t token_count);

struct RawCaptureGeometry {
  std::uint64_t current_count = 0;       // n
  std::uint64_t component_count = 0;     // C, the sum of the current dimensions
  std::uint64_t total_scalar_count = 0;  // 2 x C x (pc + pv) + P x (pc + pv)
  std::uint64_t row_count = 0;           // 2 x n + P
};

// The shape of both captures: the currents, the candidate and verification probe counts and the
// runtime parameter count P. "raw numerical row count overflows usize", "raw numerical component
// count overflows usize", "raw numerical scalar count overflows usize" (C x (pc + pv) from 2^63 on),
// "raw parameter scalar count overflows usize", "raw total scalar count overflows usize".
RawCaptureGeometry raw_capture_geometry(std::span<const NumericalSourceCurrent> currents, std::uint32_t probe_count,
                                        std::uint32_t verification_probe_count, std::uint64_t parameter_count);

// Q = 640 x scalars + 512 x rows, with room to add R: "raw numerical producer resident bound
// overflows usize".
std::uint64_t producer_resident_bound(const RawCaptureGeometry& geometry);
// B = the smaller of half of what G - R leaves beside Q and the plain generation boundary; Q + R
// plus the 2 MiB wire reserve must fit G: "raw numerical producer wire reserve overflows usize",
// "raw numerical capture geometry leaves no minimum canonical wire reserve inside the 1 GiB resident
// memory envelope". B is never below 1 MiB.
std::uint64_t wire_boundary_for_producer_bound(std::uint64_t producer_bound);
// Plain evidence: B of the shape's Q (the geometry's failures first); longer evidence is refused.
std::uint64_t shape_dependent_wire_boundary(std::span<const NumericalSourceCurrent> currents,
                                            std::uint32_t probe_count, std::uint32_t verification_probe_count,
                                            std::uint64_t parameter_count);

// Compressed evidence, after the geometry: with p the larger probe count, the spool bound 640 x
// (2 x C x p + P x p) + 512 x (n + P) + 41,943,040 + 1,024 x n within G. "raw numerical
// sequential-spool probe count must be positive", "raw numerical sequential-spool capture geometry
// exceeds the explicit 1 GiB resident memory envelope"; "raw numerical sequential-spool scalar count
// overflows usize", "raw numerical sequential-spool row count overflows usize", "raw numerical
// sequential-spool resident bound overflows usize".
std::uint64_t sequential_spool_geometry(std::span<const NumericalSourceCurrent> currents, std::uint32_t probe_count,
                                        std::uint32_t verification_probe_count, std::uint64_t parameter_count);

// Both forms, before the captures are checked: 80 x metadata tokens + 2 x metadata length + 32 x n +
// 32 x C x pc + 512 x n + 1,280 x p x Dmax + 1,280 x P x (pc + pv) + R, plus the evidence (length +
// 2 x transport length when compressed, 2 x length when plain), within G. "raw numerical evidence
// exceeds the streaming 1 GiB resident memory envelope"; "raw streaming component count overflows
// usize", "raw streaming candidate scalar count overflows usize" (from 2^63 on), "raw streaming
// parameter scalar count overflows usize" (from 2^62 on), "raw numerical streaming resident bound
// overflows usize".
std::uint64_t check_streaming_envelope(std::uint64_t evidence_length, std::optional<std::uint64_t> transport_length,
                                       std::uint64_t metadata_length, std::uint64_t metadata_token_count,
                                       std::span<const NumericalSourceCurrent> currents, std::uint32_t probe_count,
                                       std::uint32_t verification_probe_count, std::uint64_t parameter_count);

}  // namespace trindle
