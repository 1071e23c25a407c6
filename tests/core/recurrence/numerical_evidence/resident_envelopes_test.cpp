// The resident-memory envelopes of evidence validation, each on its own sizes: their edges, which
// probe count enters which term, the evidence counted by its form, and every overflow message.
#include "recurrence/numerical_evidence/resident_envelopes.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace resident_envelopes_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

constexpr std::uint32_t kMaxProbes = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A 64-bit one: shifting a plain int by 55 or more places, as the overflow cases need, would be
// undefined.
constexpr std::uint64_t kOne = 1;

std::vector<NumericalSourceCurrent> currents_of(std::size_t count, std::uint16_t dimension) {
  std::vector<NumericalSourceCurrent> currents(count);
  // The IDs follow the positions and every current gets the same dimension, so the component count
  // is simply count times dimension. The flag in the second field is set for the first current
  // alone.
  for (std::size_t j = 0; j < count; ++j) currents[j] = {static_cast<std::uint32_t>(j), j == 0, dimension, 0, {}};
  return currents;
}

const test::Outcome kNoWireReserve = invalid_argument(
    "raw numerical capture geometry leaves no minimum canonical wire reserve inside the 1 GiB resident memory envelope");

// With G = 1 GiB, R = 33,554,432 and Q the producer bound, the wire boundary is (G - R - Q) / 2,
// capped at 157,853,696 and refused below 1 MiB. The tests walk from the cap through the middle
// down to that last accepted size.
TEST(ResidentEnvelopes, TheWireBoundaryShrinksWithTheProducerBound) {
  // No currents, no parameters, two probes each: nothing to produce, the generation boundary alone.
  const RawCaptureGeometry empty = raw_capture_geometry({}, 2, 2, 0);
  EXPECT_EQ(empty.total_scalar_count + empty.row_count + empty.component_count + empty.current_count, 0u);
  EXPECT_EQ(producer_resident_bound(empty), 0u);
  // Half of G - R would be 520,093,696, so with Q = 0 it is the cap that decides.
  EXPECT_EQ(shape_dependent_wire_boundary({}, 2, 2, 0), 157'853'696u);
  // Here the formula decides: (1,040,187,392 - 840,187,392) / 2 = 100,000,000, below the cap.
  EXPECT_EQ(wire_boundary_for_producer_bound(840'187'392), 100'000'000u);

  // Ten currents of 20,275 components, two probes each: Q = G - R - 2 MiB exactly.
  const auto currents = currents_of(10, 20'275);
  const RawCaptureGeometry geometry = raw_capture_geometry(currents, 2, 2, 0);
  EXPECT_EQ(geometry.current_count, 10u);
  EXPECT_EQ(geometry.component_count, 202'750u);
  // 202,750 components, times 2 + 2 probes, times the real and imaginary part.
  EXPECT_EQ(geometry.total_scalar_count, 1'622'000u);
  EXPECT_EQ(geometry.row_count, 20u);
  // At 640 bytes a scalar the 1,622,000 scalars take 1,038,080,000 bytes, and the remaining 10,240
  // come from the smaller terms of the bound.
  EXPECT_EQ(producer_resident_bound(geometry), 1'038'090'240u);
  // What is left is 2 MiB, and half of it is exactly 1 MiB, the smallest boundary accepted.
  EXPECT_EQ(shape_dependent_wire_boundary(currents, 2, 2, 0), 1'048'576u);
  // One more byte in the bound leaves 2,097,151, whose half falls short of 1 MiB.
  EXPECT_EQ(outcome_of([] { wire_boundary_for_producer_bound(1'038'090'241); }), kNoWireReserve);
  // One parameter over four probes adds four scalars, at least 2,560 bytes, which is enough to
  // cross the edge.
  EXPECT_EQ(outcome_of([&] { shape_dependent_wire_boundary(currents, 2, 2, 1); }), kNoWireReserve);
  // Plain evidence with no probes at all is judged by the other checks only.
  EXPECT_EQ(shape_dependent_wire_boundary(currents_of(3, 1), 0, 0, 1), 157'853'696u);
}

TEST(ResidentEnvelopes, ThePreMetadataAndPreShapeEnvelopesEndAtGLessR) {
  const test::Outcome plain =
      invalid_argument("raw numerical evidence exceeds the explicit pre-metadata 1 GiB resident memory envelope");
  // Plain text counts twice and each unit of the second argument adds 80 bytes: 2 x 520,093,696
  // fills G - R exactly, and so does 2 x 520,093,656 + 80.
  EXPECT_EQ(check_pre_metadata_envelope(520'093'696, 0), 1'040'187'392u);
  EXPECT_EQ(check_pre_metadata_envelope(520'093'656, 1), 1'040'187'392u);
  // The smallest step in either argument, 2 bytes for the length or 80 for the count, already
  // exceeds the envelope.
  EXPECT_EQ(outcome_of([] { check_pre_metadata_envelope(520'093'697, 0); }), plain);
  EXPECT_EQ(outcome_of([] { check_pre_metadata_envelope(520'093'656, 2); }), plain);

  // Solved backwards from the limit: the first argument counts once, the next two twice and the
  // last 80 bytes a unit, so the sum is exactly G - R. One more byte must then be refused.
  const std::uint64_t length = 1'040'187'392 - 2 * (1'000 + 500) - 80 * 10;
  EXPECT_EQ(check_pre_shape_envelope(length, 1'000, 500, 10), 1'040'187'392u);
  EXPECT_EQ(outcome_of([&] { check_pre_shape_envelope(length + 1, 1'000, 500, 10); }),
            invalid_argument("compressed numerical evidence exceeds the explicit pre-shape 1 GiB resident memory envelope"));
}

TEST(ResidentEnvelopes, TheSpoolTakesTheLargerProbeCountAndStreamingTheCandidatesForScalars) {
  std::vector<NumericalSourceCurrent> currents = currents_of(2, 1);
  currents[0].dimension = 3;  // C = 4, Dmax = 3, n = 2
  // With p = 7, the larger probe count, there are 2 x 4 x 7 = 56 component scalars and 7 for the
  // one parameter, 63 together. The other terms depend on Dmax and n but not on the probes.
  EXPECT_EQ(sequential_spool_geometry(currents, 2, 7, 1), 640u * 63 + 512 * 3 + 41'943'040 + 1'024 * 2);
  EXPECT_EQ(sequential_spool_geometry(currents, 2, 7, 1), sequential_spool_geometry(currents, 7, 7, 1));
  EXPECT_EQ(sequential_spool_geometry(currents, 2, 7, 1), sequential_spool_geometry(currents, 7, 2, 1));
  // Each probe costs 2 x 4 + 1 = 9 scalars, so the five probes between 2 and 7 make 45.
  EXPECT_EQ(sequential_spool_geometry(currents, 2, 7, 1) - sequential_spool_geometry(currents, 2, 2, 1), 640u * 45);
  EXPECT_EQ(outcome_of([&] { sequential_spool_geometry(currents, 0, 0, 1); }),
            invalid_argument("raw numerical sequential-spool probe count must be positive"));
  // The product is huge but still fits in 64 bits, so the envelope message must appear here and
  // not the overflow message.
  EXPECT_EQ(outcome_of([] { sequential_spool_geometry(currents_of(1, 65'535), kMaxProbes, 0, 0); }),
            invalid_argument(
                "raw numerical sequential-spool capture geometry exceeds the explicit 1 GiB resident memory envelope"));

  const auto streaming = [&](std::uint32_t pc, std::uint32_t pv) {
    return check_streaming_envelope(1'000, std::nullopt, 100, 10, currents, pc, pv, 1);
  };
  // A larger verification count adds to p x Dmax and to the parameter scalars, not to the candidate scalars.
  EXPECT_EQ(streaming(2, 7) - streaming(2, 2), 1'280u * 5 * 3 + 1'280 * 5);
  // Swapping the counts leaves p at 7, so only the candidate term moves: 32 bytes for each of the
  // 4 components and 5 extra candidate probes.
  EXPECT_EQ(streaming(7, 2) - streaming(2, 7), 32u * 4 * 5);
  // Unlike the spool, streaming accepts zero probes. What remains is the part that no probe
  // enters, including R and the plain text counted twice.
  EXPECT_EQ(streaming(0, 0), 80u * 10 + 2 * 100 + 32 * 2 + 512 * 2 + 33'554'432 + 2 * 1'000);
}

TEST(ResidentEnvelopes, StreamingCountsTheTransportTwiceWhenCompressedAndTheTextTwiceWhenPlain) {
  const auto currents = currents_of(2, 1);
  const auto check = [&](std::optional<std::uint64_t> transport) {
    return outcome_of([&] { check_streaming_envelope(600'000'000, transport, 1'000, 100, currents, 2, 2, 1); });
  };
  // Compressed evidence counts the text once and the transport twice: 600,000,000 + 2,000,000
  // stays well inside the envelope.
  EXPECT_EQ(check(1'000'000), ok());
  // Without a transport the same text counts twice, and 1,200,000,000 alone is more than 1 GiB.
  EXPECT_EQ(check(std::nullopt), invalid_argument("raw numerical evidence exceeds the streaming 1 GiB resident memory envelope"));
  // The text and twice the transport make 1,042,000,000, which is below 1 GiB but above the
  // 1,040,187,392 left once R is set aside.
  EXPECT_EQ(check(221'000'000), invalid_argument("raw numerical evidence exceeds the streaming 1 GiB resident memory envelope"));
}

TEST(ResidentEnvelopes, EachOverflowHasItsOwnMessage) {
  // With no currents the component terms vanish, so a case using this list reaches the parameter
  // or fixed terms without an earlier component overflow.
  const std::vector<NumericalSourceCurrent> none;
  const auto one = currents_of(1, 1);
  // The inputs are chosen so that the named step is the first to overflow. With one current, probe
  // counts 1 and 1 and 2^63 - 1 parameters, the parameter scalars are 2^64 - 2 and still fit; only
  // adding the current's 4 scalars overflows the total.
  const struct {
    const char* message;
    // A std::function lets lambdas of different types share one table. Some hold references to the
    // two lists above, which outlive the loop.
    std::function<void()> check;
  } cases[] = {
      {"raw numerical pre-metadata resident bound overflows usize", [] { check_pre_metadata_envelope(1, kOne << 62); }},
      {"raw numerical pre-metadata resident bound overflows usize", [] { check_pre_metadata_envelope(kMax / 2, 0); }},
      {"compressed numerical pre-shape resident bound overflows usize", [] { check_pre_shape_envelope(1, 0, kOne << 63, 0); }},
      {"compressed numerical pre-shape resident bound overflows usize", [] { check_pre_shape_envelope(1, kMax / 2, 1, 0); }},
      {"raw numerical row count overflows usize", [&] { raw_capture_geometry(one, 1, 1, kMax - 1); }},
      {"raw numerical scalar count overflows usize",
       [] { raw_capture_geometry(currents_of(16'385, 65'535), kMaxProbes, kMaxProbes, 0); }},
      {"raw parameter scalar count overflows usize", [&] { raw_capture_geometry(none, kMaxProbes, kMaxProbes, kOne << 40); }},
      {"raw total scalar count overflows usize", [&] { raw_capture_geometry(one, 1, 1, (kOne << 63) - 1); }},
      {"raw numerical producer resident bound overflows usize", [&] { shape_dependent_wire_boundary(none, 1, 0, kOne << 55); }},
      {"raw numerical producer resident bound overflows usize",
       [] { producer_resident_bound({.total_scalar_count = kOne << 60}); }},
      {"raw numerical producer resident bound overflows usize",  // Q itself fits; Q + R does not
       [] { producer_resident_bound({.total_scalar_count = kMax / 640}); }},
      {"raw numerical producer wire reserve overflows usize", [] { wire_boundary_for_producer_bound(kMax - 34'000'000); }},
      {"raw numerical sequential-spool resident bound overflows usize",
       [&] { sequential_spool_geometry(none, 1, 0, kOne << 55); }},
      {"raw streaming candidate scalar count overflows usize",
       [] { check_streaming_envelope(1, std::nullopt, 0, 0, currents_of(32'769, 65'535), kMaxProbes, 0, 0); }},
      {"raw streaming parameter scalar count overflows usize",
       [&] { check_streaming_envelope(1, std::nullopt, 0, 0, none, 1, 1, kOne << 61); }},
      {"raw numerical streaming resident bound overflows usize",
       [&] { check_streaming_envelope(1, std::nullopt, 0, kOne << 62, none, 1, 1, 0); }},
      {"raw numerical streaming resident bound overflows usize",  // 32 x candidate scalars from 2^59 on
       [] { check_streaming_envelope(1, std::nullopt, 0, 0, currents_of(2'049, 65'535), kMaxProbes, 0, 0); }},
      {"raw numerical streaming resident bound overflows usize",
       [&] { check_streaming_envelope(kOne << 63, std::nullopt, 0, 0, none, 1, 1, 0); }},
      {"raw numerical streaming resident bound overflows usize",
       [&] { check_streaming_envelope(1, kOne << 63, 0, 0, none, 1, 1, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(outcome_of(c.check), invalid_argument(c.message));
  }
  // Just below a term's own bound, the sum of the terms is what overflows.
  EXPECT_EQ(outcome_of([&] { check_streaming_envelope(1, std::nullopt, 0, 0, none, 1, 1, (kOne << 61) - 1); }),
            invalid_argument("raw numerical streaming resident bound overflows usize"));
  // 16,384 x 65,535 is just below 2^30 components; times 2 parts and fewer than 2^33 probes the
  // count still fits. The table's 16,385 currents cross 2^30 and overflow.
  EXPECT_EQ(outcome_of([] { raw_capture_geometry(currents_of(16'384, 65'535), kMaxProbes, kMaxProbes, 0); }), ok());
}

}  // namespace
}  // namespace resident_envelopes_test
}  // namespace trindle
