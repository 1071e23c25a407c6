/*
 * Turns lengths, token counts and the shape of a capture into byte estimates with checked 64-bit
 * arithmetic, and throws when an estimate is too large. The two earliest checks need only lengths
 * and token counts. The shape functions build on one another: the geometry feeds the producer
 * bound, which feeds the wire boundary, and the spool bound starts from the same geometry. The
 * streaming check makes its own sums from the currents. No state is kept between calls, so the
 * order of the checks is up to the caller.
 */
#include "recurrence/numerical_evidence/resident_envelopes.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace trindle {
namespace resident_envelopes {

constexpr std::uint64_t kAvailableBytes = kEvidenceResidentEnvelopeBytes - kEvidenceResidentReserveBytes;
// 2^54 and 2^55 are the first counts whose products with 1,024 and 512 bytes no longer fit 64
// bits: both products are 2^64.
constexpr std::uint64_t kPow54 = std::uint64_t{1} << 54;
constexpr std::uint64_t kPow55 = std::uint64_t{1} << 55;
constexpr std::uint64_t kPow62 = std::uint64_t{1} << 62;
// The first value whose double no longer fits 64 bits.
constexpr std::uint64_t kPow63 = std::uint64_t{1} << 63;

// Arithmetic on one term of an estimate: any overflow, or a value at or above a bound the term
// keeps, fails with the term's message.
class CheckedTerm {
 public:
  // Only a view is kept, so the message must outlive the term; the callers here pass string
  // literals.
  explicit CheckedTerm(std::string_view overflow_message) noexcept : message_(overflow_message) {}

  std::uint64_t add(std::uint64_t a, std::uint64_t b) const {
    std::uint64_t out = 0;
    if (!checked_add(a, b, out)) overflow();
    return out;
  }
  std::uint64_t mul(std::uint64_t a, std::uint64_t b) const {
    std::uint64_t out = 0;
    if (!checked_mul(a, b, out)) overflow();
    return out;
  }
  // Returns the value unchanged so that the check can wrap a product in place. A value equal to
  // the bound already fails.
  std::uint64_t below(std::uint64_t value, std::uint64_t bound) const {
    if (value >= bound) overflow();
    return value;
  }

 private:
  [[noreturn]] void overflow() const { throw TrindleError::invalid_argument(std::string(message_)); }

  std::string_view message_;
};

[[noreturn]] void fail_envelope(std::string_view message) { throw TrindleError::invalid_argument(std::string(message)); }

}  // namespace resident_envelopes

// With 100,000,000 bytes, 10,000,000 tokens give 1,000,000,000, which is within the available
// 1,040,187,392; 11,000,000 tokens give 1,080,000,000 and are refused.
std::uint64_t check_pre_metadata_envelope(std::uint64_t evidence_length, std::uint64_t token_count) {
  using resident_envelopes::CheckedTerm;
  const CheckedTerm term("raw numerical pre-metadata resident bound overflows usize");
  const std::uint64_t estimate =
      term.add(term.mul(kEvidenceTokenResidentBytes, token_count), term.mul(2, evidence_length));
  // The sum is discarded: the call is there to fail when the estimate leaves no room for the
  // reserve in 64 bits, so such sizes get the overflow message and not the envelope one.
  term.add(estimate, kEvidenceResidentReserveBytes);
  if (estimate > resident_envelopes::kAvailableBytes) {
    resident_envelopes::fail_envelope(
        "raw numerical evidence exceeds the explicit pre-metadata 1 GiB resident memory envelope");
  }
  return estimate;
}

// Evidence of 100,000,000 bytes, transport of 75,000,000 and metadata of 200,000,000 give
// 650,000,000 with no tokens and pass. The same lengths with 5,000,000 tokens give 1,050,000,000
// and fail, so passing with a count of 0 does not settle the later call.
std::uint64_t check_pre_shape_envelope(std::uint64_t evidence_length, std::uint64_t transport_length,
                                       std::uint64_t metadata_length, std::uint64_t token_count) {
  using resident_envelopes::CheckedTerm;
  const CheckedTerm term("compressed numerical pre-shape resident bound overflows usize");
  term.below(metadata_length, resident_envelopes::kPow63);
  const std::uint64_t copies = term.mul(2, term.add(transport_length, metadata_length));
  const std::uint64_t estimate =
      term.add(term.add(evidence_length, copies), term.mul(kEvidenceTokenResidentBytes, token_count));
  term.add(estimate, kEvidenceResidentReserveBytes);
  if (estimate > resident_envelopes::kAvailableBytes) {
    resident_envelopes::fail_envelope(
        "compressed numerical evidence exceeds the explicit pre-shape 1 GiB resident memory envelope");
  }
  return estimate;
}

// For dimensions 3 and 5, 4 candidate and 2 verification probes and 10 parameters: 14 rows, 8
// components, 2 x 48 component scalars and 60 parameter scalars, 156 in total. The order of the
// steps decides which message is reported when several counts overflow.
RawCaptureGeometry raw_capture_geometry(std::span<const NumericalSourceCurrent> currents, std::uint32_t probe_count,
                                        std::uint32_t verification_probe_count, std::uint64_t parameter_count) {
  using resident_envelopes::CheckedTerm;
  RawCaptureGeometry geometry;
  geometry.current_count = currents.size();
  const CheckedTerm rows("raw numerical row count overflows usize");
  geometry.row_count = rows.add(rows.mul(2, geometry.current_count), parameter_count);
  const CheckedTerm components("raw numerical component count overflows usize");
  for (const NumericalSourceCurrent& current : currents) {
    geometry.component_count = components.add(geometry.component_count, current.dimension);
  }
  // One operand is widened first, since the sum of two 32-bit counts could wrap in 32 bits.
  const std::uint64_t probes = std::uint64_t{probe_count} + verification_probe_count;
  const CheckedTerm scalars("raw numerical scalar count overflows usize");
  const std::uint64_t component_scalars =
      scalars.below(scalars.mul(geometry.component_count, probes), resident_envelopes::kPow63);
  const CheckedTerm parameters("raw parameter scalar count overflows usize");
  const std::uint64_t parameter_scalars = parameters.mul(parameter_count, probes);
  const CheckedTerm total("raw total scalar count overflows usize");
  // The doubling needs no check of its own because the component scalars were held below 2^63.
  geometry.total_scalar_count = total.add(2 * component_scalars, parameter_scalars);
  return geometry;
}

std::uint64_t producer_resident_bound(const RawCaptureGeometry& geometry) {
  using resident_envelopes::CheckedTerm;
  const CheckedTerm term("raw numerical producer resident bound overflows usize");
  const std::uint64_t rows = term.below(geometry.row_count, resident_envelopes::kPow55);
  const std::uint64_t bound = term.add(term.mul(kEvidenceScalarResidentBytes, geometry.total_scalar_count),
                                       term.mul(kEvidenceRowResidentBytes, rows));
  // Checks only that the reserve can still be added; the returned bound leaves it out, and the
  // wire boundary adds it. The geometry of 156 scalars and 14 rows gives 99,840 + 7,168 = 107,008.
  term.add(bound, kEvidenceResidentReserveBytes);
  return bound;
}

std::uint64_t wire_boundary_for_producer_bound(std::uint64_t producer_bound) {
  using resident_envelopes::CheckedTerm;
  const CheckedTerm term("raw numerical producer wire reserve overflows usize");
  const std::uint64_t reserved =
      term.add(producer_bound, kEvidenceResidentReserveBytes + kEvidenceMinimumWireReserveBytes);
  // This passes up to a producer bound of 1,038,090,240, which also keeps the subtraction below
  // from wrapping. At that limit 2,097,152 bytes are left, and half of them is 1,048,576.
  if (reserved > kEvidenceResidentEnvelopeBytes) {
    resident_envelopes::fail_envelope(
        "raw numerical capture geometry leaves no minimum canonical wire reserve inside the 1 GiB resident memory "
        "envelope");
  }
  // Half, in line with the two bytes that the plain checks count for each byte of evidence. The
  // fixed boundary is the smaller one until the producer bound passes 724,480,000.
  return std::min((resident_envelopes::kAvailableBytes - producer_bound) / 2, kEvidencePlainGenerationBoundaryBytes);
}

std::uint64_t shape_dependent_wire_boundary(std::span<const NumericalSourceCurrent> currents,
                                            std::uint32_t probe_count, std::uint32_t verification_probe_count,
                                            std::uint64_t parameter_count) {
  // Only a limit is computed: no evidence length enters, so comparing one with the result is left
  // to the caller.
  return wire_boundary_for_producer_bound(producer_resident_bound(
      raw_capture_geometry(currents, probe_count, verification_probe_count, parameter_count)));
}

std::uint64_t sequential_spool_geometry(std::span<const NumericalSourceCurrent> currents, std::uint32_t probe_count,
                                        std::uint32_t verification_probe_count, std::uint64_t parameter_count) {
  using resident_envelopes::CheckedTerm;
  // Sizes both captures together first, so a shape whose combined counts overflow fails here even
  // if the larger capture alone would fit.
  const RawCaptureGeometry geometry =
      raw_capture_geometry(currents, probe_count, verification_probe_count, parameter_count);
  // The larger capture stands for both, where the producer bound adds them. With 4 and 2 probes, 8
  // components and 10 parameters this gives 104 scalars, not 156. The result is 0 only when both
  // counts are 0.
  const std::uint64_t probes = std::max(probe_count, verification_probe_count);
  if (probes == 0) resident_envelopes::fail_envelope("raw numerical sequential-spool probe count must be positive");
  const CheckedTerm scalars("raw numerical sequential-spool scalar count overflows usize");
  const std::uint64_t component_scalars =
      scalars.below(scalars.mul(geometry.component_count, probes), resident_envelopes::kPow63);
  const std::uint64_t spool_scalars = scalars.add(2 * component_scalars, scalars.mul(parameter_count, probes));
  const CheckedTerm rows("raw numerical sequential-spool row count overflows usize");
  const std::uint64_t spool_rows = rows.add(geometry.current_count, parameter_count);
  const CheckedTerm term("raw numerical sequential-spool resident bound overflows usize");
  // These two limits keep the row and per-current products below within 64 bits.
  term.below(spool_rows, resident_envelopes::kPow55);
  term.below(geometry.current_count, resident_envelopes::kPow54);
  std::uint64_t bound = term.mul(kEvidenceScalarResidentBytes, spool_scalars);
  bound = term.add(bound, term.mul(kEvidenceRowResidentBytes, spool_rows));
  bound = term.add(bound, kEvidenceSpoolFixedBytes);
  bound = term.add(bound, term.mul(kEvidenceSpoolCurrentBytes, geometry.current_count));
  // Compared with the whole envelope: the bound already holds the fixed spool bytes, and the
  // reserve is not added.
  if (bound > kEvidenceResidentEnvelopeBytes) {
    resident_envelopes::fail_envelope(
        "raw numerical sequential-spool capture geometry exceeds the explicit 1 GiB resident memory envelope");
  }
  return bound;
}

std::uint64_t check_streaming_envelope(std::uint64_t evidence_length, std::optional<std::uint64_t> transport_length,
                                       std::uint64_t metadata_length, std::uint64_t metadata_token_count,
                                       std::span<const NumericalSourceCurrent> currents, std::uint32_t probe_count,
                                       std::uint32_t verification_probe_count, std::uint64_t parameter_count) {
  using resident_envelopes::CheckedTerm;
  const CheckedTerm components("raw streaming component count overflows usize");
  std::uint64_t component_count = 0;
  std::uint64_t largest_dimension = 0;
  for (const NumericalSourceCurrent& current : currents) {
    component_count = components.add(component_count, current.dimension);
    // Stays 0 when there are no currents, and the component-probe term below then vanishes.
    largest_dimension = std::max<std::uint64_t>(largest_dimension, current.dimension);
  }
  const CheckedTerm candidate("raw streaming candidate scalar count overflows usize");
  // Counts the candidate probes alone, while the parameter scalars below cover both captures.
  const std::uint64_t candidate_scalars =
      candidate.below(candidate.mul(component_count, probe_count), resident_envelopes::kPow63);
  const CheckedTerm parameters("raw streaming parameter scalar count overflows usize");
  const std::uint64_t parameter_scalars = parameters.below(
      parameters.mul(parameter_count, std::uint64_t{probe_count} + verification_probe_count), resident_envelopes::kPow62);
  const std::uint64_t probes = std::max(probe_count, verification_probe_count);
  const std::uint64_t n = currents.size();

  const CheckedTerm term("raw numerical streaming resident bound overflows usize");
  std::uint64_t bound = term.mul(kEvidenceTokenResidentBytes, metadata_token_count);
  bound = term.add(bound, term.mul(2, metadata_length));
  bound = term.add(bound, term.mul(kEvidenceStreamingCurrentBytes, n));
  bound = term.add(bound, term.mul(kEvidenceStreamingCandidateScalarBytes, candidate_scalars));
  bound = term.add(bound, term.mul(kEvidenceStreamingCurrentRowBytes, n));
  // The widest current stands for all of them, so this term does not grow with their number: 4
  // probes and dimensions 3 and 5 give 1,280 x 4 x 5 = 25,600.
  bound = term.add(bound, term.mul(term.mul(kEvidenceStreamingComponentProbeBytes, probes), largest_dimension));
  bound = term.add(bound, term.mul(kEvidenceStreamingParameterScalarBytes, parameter_scalars));
  bound = term.add(bound, kEvidenceResidentReserveBytes);
  // Tests whether a transport length is present, not its value, so a length of 0 still selects the
  // compressed form. For 1,000 bytes of evidence, a transport of 700 gives 2,400 and plain
  // evidence 2,000.
  const std::uint64_t evidence = transport_length ? term.add(evidence_length, term.mul(2, *transport_length))
                                                  : term.mul(2, evidence_length);
  bound = term.add(bound, evidence);
  // The reserve is already in the bound, hence the full envelope here; the returned value includes
  // it too, unlike that of the earlier checks.
  if (bound > kEvidenceResidentEnvelopeBytes) {
    resident_envelopes::fail_envelope("raw numerical evidence exceeds the streaming 1 GiB resident memory envelope");
  }
  return bound;
}

}  // namespace trindle
