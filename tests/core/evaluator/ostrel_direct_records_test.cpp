/*
 * Feeds hand-built byte sequences to the readers of JIT parameter bindings, plane projections and
 * scalar projections, and compares the decoded value or the exact error kind and text. The first
 * three tests are tables of bytes, outcome and value that pass through one template helper, which
 * owns the reader and captures the failure. Some rows carry two faults at once, so the error that
 * is reported pins the order of the checks. The last test chains the record types into one buffer
 * and watches how far a shared reader advances.
 */
#include <bit>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/ostrel_direct.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;

using JitBinding = RecurrenceParameterBinding;
using JitPlane = RecurrencePlaneProjection;
using JitScalar = RecurrenceScalarProjection;

// Returning the list converts it through the vector's initializer-list constructor, so an empty
// list gives an empty record, as the truncated-tag case needs.
std::vector<std::uint8_t> jit_record_bytes(std::initializer_list<std::uint8_t> bytes) { return bytes; }

// Bytes of a scalar projection: tag, flag, reserved, index, bits.
std::vector<std::uint8_t> jit_scalar_record(std::uint8_t tag, std::uint8_t flag, std::uint32_t index, std::uint64_t bits,
                                        std::uint16_t reserved = 0) {
  // The width of each appended field follows from its parameter type: 1 + 1 + 2 + 4 + 8 = 16
  // bytes. Changing a parameter type would change the record layout. Reserved comes last in the
  // parameters only so that it can default to zero; in the record it sits third.
  std::vector<std::uint8_t> out{tag, flag};
  append_le(out, reserved);
  append_le(out, index);
  append_le(out, bits);
  return out;
}

// When the read throws, the assignment is skipped and the value stays T{}, so callers look at it
// only after ok().
template <typename T, typename Read>
std::pair<Outcome, T> read_jit_record(const std::vector<std::uint8_t>& bytes, Read read) {
  T value{};
  ByteReader reader(bytes);
  const Outcome outcome = outcome_of([&] { value = read(reader); });
  return {outcome, value};
}

// A binding is eight bytes: tag, three reserved bytes, then a little-endian index, so 0x2A, 0, 0,
// 0 gives 42. The three-byte row runs out inside the reserved bytes and reports the same text as a
// nonzero one, while the six-byte row has a good tag and reserved bytes and fails at the index.
TEST(JitBindingRecords, ParameterBindings) {
  const struct {
    std::vector<std::uint8_t> bytes;
    Outcome outcome;
    JitBinding value;
  } cases[] = {
      {jit_record_bytes({0x01, 0, 0, 0, 0x2A, 0, 0, 0}), ok(), {JitBinding::Kind::Scalar, 42}},
      {jit_record_bytes({0x00, 0, 0, 0, 0x07, 0, 0, 0}), ok(), {JitBinding::Kind::Plane, 7}},
      {jit_record_bytes({0x02, 0, 0, 0, 0, 0, 0, 0}), failure(ErrorKind::Compatibility, "unsupported JIT parameter-binding tag"), {}},
      // The reserved bytes are judged before the index is read.
      {jit_record_bytes({0x00, 0, 0x01, 0}),
       failure(ErrorKind::Integrity, "JIT parameter-binding reserved bytes are nonzero or truncated"), {}},
      {jit_record_bytes({0x00, 0, 0}),
       failure(ErrorKind::Integrity, "JIT parameter-binding reserved bytes are nonzero or truncated"), {}},
      {jit_record_bytes({}), failure(ErrorKind::Artifact, "truncated JIT parameter-binding tag"), {}},
      {jit_record_bytes({0x01, 0, 0, 0, 0x2A, 0}), failure(ErrorKind::Artifact, "truncated JIT parameter-binding index"), {}},
  };
  for (const auto& c : cases) {
    const auto [outcome, value] = read_jit_record<JitBinding>(c.bytes, read_jit_parameter_binding);
    EXPECT_EQ(outcome, c.outcome);
    // Failing rows hold a default value as filler, which must not be compared.
    if (outcome == ok()) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Bytes 2 and 3 form a little-endian component, so 0x10, 0x01 reads as 0x110. Byte 4 is the
// imaginary flag and the last three are reserved.
TEST(JitBindingRecords, PlaneProjections) {
  // Three kinds of row share this error: a Momentum with the imaginary flag set, a tag 2 record
  // whose second byte is nonzero, and tag 4, which has no kind here.
  const Outcome noncanonical = failure(ErrorKind::Integrity, "JIT plane-projection record is noncanonical");
  const struct {
    std::vector<std::uint8_t> bytes;
    Outcome outcome;
    JitPlane value;
  } cases[] = {
      {jit_record_bytes({0, 1, 3, 0, 1, 0, 0, 0}), ok(), {JitPlane::Kind::ParentCurrent, 1, 3, true}},
      // The second momentum's Lorentz component 2.
      {jit_record_bytes({1, 1, 2, 0, 0, 0, 0, 0}), ok(), {JitPlane::Kind::Momentum, 1, 2, false}},
      {jit_record_bytes({3, 0, 0x10, 0x01, 1, 0, 0, 0}), ok(), {JitPlane::Kind::DestinationAmplitude, 0, 0x110, true}},
      {jit_record_bytes({1, 0, 2, 0, 1, 0, 0, 0}), noncanonical, {}},
      {jit_record_bytes({2, 1, 0, 0, 0, 0, 0, 0}), noncanonical, {}},
      {jit_record_bytes({4, 0, 0, 0, 0, 0, 0, 0}), noncanonical, {}},
      // The flag is judged before the tag.
      {jit_record_bytes({7, 0, 0, 0, 2, 0, 0, 0}),
       failure(ErrorKind::Artifact, "JIT plane-projection imaginary flag is not a canonical boolean"), {}},
      {jit_record_bytes({0, 0, 0, 0, 0, 0, 9, 0}),
       failure(ErrorKind::Integrity, "JIT plane-projection reserved bytes are nonzero or truncated"), {}},
      {jit_record_bytes({0, 0, 0}), failure(ErrorKind::Artifact, "truncated JIT plane-projection component"), {}},
  };
  for (const auto& c : cases) {
    const auto [outcome, value] = read_jit_record<JitPlane>(c.bytes, read_jit_plane_projection);
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == ok()) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(JitBindingRecords, ScalarProjections) {
  // Expected for a Literal with a nonzero index or a set flag, an ExactFactor with index 7, a
  // Parameter with nonzero bits, and tag 3.
  const Outcome noncanonical = failure(ErrorKind::Integrity, "JIT scalar-projection record is noncanonical");
  const Outcome not_finite = failure(ErrorKind::Artifact, "JIT literal scalar projection is not finite");
  const std::uint64_t one_and_a_half = std::bit_cast<std::uint64_t>(1.5);
  const std::uint64_t infinity = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
  std::vector<std::uint8_t> cut = jit_scalar_record(2, 0, 0, one_and_a_half);
  // Twelve of sixteen bytes keep the tag, flag, reserved and index fields whole and leave four of
  // the eight value bytes, so the failure falls in the last field.
  cut.resize(12);
  const struct {
    std::vector<std::uint8_t> bytes;
    Outcome outcome;
    JitScalar value;
  } cases[] = {
      {jit_scalar_record(2, 0, 0, one_and_a_half), ok(), {JitScalar::Kind::Literal, false, 0, 1.5}},
      {jit_scalar_record(0, 1, 0, 0), ok(), {JitScalar::Kind::ExactFactor, true, 0, 0.0}},
      {jit_scalar_record(1, 1, 9, 0), ok(), {JitScalar::Kind::Parameter, true, 9, 0.0}},
      {jit_scalar_record(2, 0, 0, infinity), not_finite, {}},
      {jit_scalar_record(2, 0, 0, std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())), not_finite, {}},
      // The zero rules are judged before the value.
      {jit_scalar_record(2, 0, 1, infinity), noncanonical, {}},
      {jit_scalar_record(2, 1, 0, one_and_a_half), noncanonical, {}},
      {jit_scalar_record(0, 1, 7, 0), noncanonical, {}},
      {jit_scalar_record(1, 0, 3, 1), noncanonical, {}},
      {jit_scalar_record(3, 0, 0, 0), noncanonical, {}},
      {jit_scalar_record(0, 2, 0, 0),
       failure(ErrorKind::Artifact, "JIT scalar-projection imaginary flag is not a canonical boolean"), {}},
      {jit_scalar_record(0, 0, 0, 0, 1), failure(ErrorKind::Integrity, "JIT scalar-projection reserved bytes are nonzero"), {}},
      {cut, failure(ErrorKind::Artifact, "truncated JIT scalar-projection bits"), {}},
  };
  for (const auto& c : cases) {
    const auto [outcome, value] = read_jit_record<JitScalar>(c.bytes, read_jit_scalar_projection);
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == ok()) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Two 8-byte bindings, one 8-byte plane projection, two 16-byte scalar projections and one 4-byte
// alias make 60 bytes, laid out in the order in which the counts 2, 1, 2, 1 are passed.
TEST(JitBindingRecords, ListsInRecordOrder) {
  std::vector<std::uint8_t> bytes = jit_record_bytes({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  bytes.insert(bytes.end(), {2, 0, 4, 0, 1, 0, 0, 0});
  for (const auto& scalar : {jit_scalar_record(0, 0, 0, 0), jit_scalar_record(0, 1, 0, 0)}) {
    bytes.insert(bytes.end(), scalar.begin(), scalar.end());
  }
  // The explicit type pins the alias at four bytes instead of leaving the width to the literal.
  append_le<std::uint32_t>(bytes, 0);
  bytes.push_back(0xEE);  // after the record
  ByteReader reader(bytes);
  const JitBindingLists lists = read_jit_binding_lists(reader, 2, 1, 2, 1);
  EXPECT_EQ(lists.parameter_bindings, (std::vector<JitBinding>{{JitBinding::Kind::Scalar, 1}, {JitBinding::Kind::Plane, 0}}));
  EXPECT_EQ(lists.plane_projections, (std::vector<JitPlane>{{JitPlane::Kind::DestinationCurrent, 0, 4, true}}));
  EXPECT_EQ(lists.scalar_projections.size(), 2u);
  EXPECT_EQ(lists.output_aliases, std::vector<std::uint32_t>{0});
  // Of 61 bytes 60 are consumed. The extra byte is left for the caller and is not an error at this
  // level.
  EXPECT_EQ(reader.remaining(), 1u);
  // Empty lists read nothing; a count beyond the bytes fails on the first missing field.
  ByteReader empty(bytes);
  read_jit_binding_lists(empty, 0, 0, 0, 0);
  EXPECT_EQ(empty.position(), 0u);
  // Sixteen bytes are exactly two whole bindings, so the third tag is the first missing field. A
  // cut inside a record would name another field.
  ByteReader short_reader(ByteSpan(bytes).first(16));
  EXPECT_EQ(outcome_of([&] { read_jit_binding_lists(short_reader, 0xFFFFFFFF, 0, 0, 0); }),
            failure(ErrorKind::Artifact, "truncated JIT parameter-binding tag"));
}

}  // namespace
}  // namespace trindle
