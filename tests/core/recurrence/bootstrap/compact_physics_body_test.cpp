/*
 * Exercises the body codec without the header, and the step that turns a decoded record back into
 * process physics. sample_physics is the comparable fixture; record_of converts it, and
 * full_record adds NaNs for the bit-exact checks. Failure cases start from the 19 zero bytes of an
 * empty body, cut at a known field position and continued with bad bytes. Decoding runs against a
 * budget that charges declared elements before they are read, and several tests pin those charges.
 * The last tests restore the extensions, where key order, number kinds, duplicates and non-finite
 * values matter.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "compact/compact_json.hpp"
#include "compact/record.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/compact_physics_records.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace compact_physics_body_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Infinities compare equal to themselves, so they can sit in the comparable sample, unlike NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();
// A quiet NaN with a sign and a payload, to show that doubles travel bit for bit.
const double kPayloadNaN = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'1234});

Failure serialization(std::string message) { return {"Serialization", std::move(message)}; }
Failure integrity(std::string message) { return {"Integrity", std::move(message)}; }

// Expected objects go through key_ordered_object because restored objects come back in key order.
// The sample lists "é", "Z", "ab" and still has to equal its restored form.
JsonValue object(JsonObject members) { return key_ordered_object(std::move(members)); }
JsonValue array(JsonArray elements) { return JsonValue(std::move(elements)); }

// Physics with every record kind, both colour component variants, multi-byte integers, unicode
// texts, signed zeros, infinities and extensions of every JSON class; no NaN, so that it compares.
ProcessPhysics sample_physics() {
  ProcessPhysics physics;
  // Above 65,535, so the 16-bit integer form cannot hold it.
  physics.schema_version = 70'000;
  physics.kind = "process-physics";
  physics.process_id = "p\xC3\xA9";
  physics.process = "e+ e- -> \xCE\xBC+ \xCE\xBC-";
  physics.color_accuracy = ColorAccuracy::Full;
  physics.coverage = {"complete", "contracted", "contracted-color", 300};
  physics.external_particles = {
      {0, 1, "e+", -11, ParticleRole::Initial, 0, {"E", "px", "py", "pz"}},
      {1, 2, "p", 2212, ParticleRole::Final, std::uint64_t{1} << 32, {"", "", "", ""}},
      {2, 3, "\xCE\xB3", std::numeric_limits<std::int32_t>::min(), ParticleRole::Final, 2, {"E", "", "\xE2\x82\xAC", "z"}},
  };
  // The most positive int32 is the far end of the zigzag range, next to the most negative one used
  // as a particle's pdg above. The second helicity has an empty list, so both an empty and a
  // filled one are covered.
  physics.helicities = {
      {"h0", 0, {-1, 1, 0, std::numeric_limits<std::int32_t>::max()}, true, false, "h0", -0.0},
      {"h1", 300, {}, false, true, "h0", -kInf},
  };
  // The plain flow variants surround the contracted one, so a decoder that lost its place after
  // either variant would misread the next. full_record relies on element 2 being an LcColorFlow.
  physics.color_components = {
      LcColorFlow{"flow-1", 0, {1, 2, 300, std::uint64_t{1} << 40}, true, "flow-1", kInf},
      ContractedColor{"c", 1, "\xCE\xB4_ab"},
      LcColorFlow{"flow-2", 2, {}, false, "flow-1", std::numeric_limits<double>::denorm_min()},
  };
  physics.reduction = {ReductionKind::ContractedColor, {{"g0", "h0", "flow-1", {"h0", "h1"}, {"flow-1", ""}}}};
  physics.model_parameters = {
      {"mZ", ParameterKind::Mass, 91.1876, -0.0, true},
      {"gs", ParameterKind::Coupling, kInf, -kInf, false},
      {"w", ParameterKind::Derived, std::numeric_limits<double>::max(), 0.5, true},
  };
  physics.selectors = {true, false, true};
  // Covers null, bool, unsigned, signed, float, text, array and object, including an empty array
  // and an empty object. The 300-byte text needs a length wider than one byte.
  physics.extensions = {
      {"scalars", array({JsonValue(), JsonValue(true), JsonValue(std::uint64_t{1} << 40), JsonValue(std::int64_t{-300}),
                         JsonValue(-0.0), JsonValue(std::string(300, 's'))})},
      {"nested", object({{"\xC3\xA9", array({})}, {"Z", object({})}, {"ab", object({{"b", JsonValue(2.5)}, {"a", JsonValue()}})}})},
      {"\xE2\x82\xAC", JsonValue(std::uint64_t{7})},
  };
  return physics;
}

// Positional initialization again ties this list to the field order of the record. Everything but
// the extensions is taken over unchanged.
CompactPhysicsRecord record_of(const ProcessPhysics& physics) {
  return {physics.schema_version,
          physics.kind,
          physics.process_id,
          physics.process,
          physics.color_accuracy,
          physics.coverage,
          physics.external_particles,
          physics.helicities,
          physics.color_components,
          physics.reduction,
          physics.model_parameters,
          physics.selectors,
          compact_json_from_extensions(physics.extensions)};
}

// The sample as a record, with NaNs (which no longer compare) in a coefficient and a default.
CompactPhysicsRecord full_record() {
  CompactPhysicsRecord record = record_of(sample_physics());
  record.helicities[1].coefficient = kPayloadNaN;
  // std::get throws if element 2 is not an LcColorFlow, so reordering the sample's components
  // breaks this line. The negation flips the sign bit and keeps the payload, which gives a second
  // NaN pattern.
  std::get<LcColorFlow>(record.color_components[2]).coefficient = -kPayloadNaN;
  record.model_parameters[0].default_imaginary = std::numeric_limits<double>::quiet_NaN();
  return record;
}

// Every double of the record's records, in body order.
std::vector<double*> doubles_of(CompactPhysicsRecord& record) {
  // The pointers refer into the caller's record and stay valid only while its lists are not
  // resized. Floats inside the extensions are not collected; the round-trip test covers them by
  // encoding again.
  std::vector<double*> out;
  for (Helicity& helicity : record.helicities) out.push_back(&helicity.coefficient);
  for (ColorComponent& component : record.color_components) {
    // A ContractedColor has no coefficient, so get_if returns null for it and it adds no entry.
    if (auto* flow = std::get_if<LcColorFlow>(&component)) out.push_back(&flow->coefficient);
  }
  for (ModelParameter& parameter : record.model_parameters) {
    out.push_back(&parameter.default_real);
    out.push_back(&parameter.default_imaginary);
  }
  return out;
}

// Compares doubles as integers, because a NaN differs from itself and 0.0 equals -0.0 under
// floating-point comparison. The record is taken by value since doubles_of needs a mutable one.
std::vector<std::uint64_t> double_bits(CompactPhysicsRecord record) {
  std::vector<std::uint64_t> bits;
  for (const double* value : doubles_of(record)) bits.push_back(std::bit_cast<std::uint64_t>(*value));
  return bits;
}

// Zeroes the doubles that could be NaN, so that two records can be compared with ==. Used together
// with double_bits, which checks what is blanked out here.
CompactPhysicsRecord without_doubles(CompactPhysicsRecord record) {
  for (double* value : doubles_of(record)) *value = 0;
  return record;
}

Bytes encoded(const CompactPhysicsRecord& record) {
  Bytes out;
  encode_compact_recurrence_physics_body(record, out);
  return out;
}

// The body of a default record: every integer, enumeration, bool, text and count is zero.
constexpr std::size_t kEmptyBodySize = 19;
// Positions in that body.
constexpr std::size_t kAtColorAccuracy = 4;
// Bytes 0 to 3 are the schema version and three empty texts, byte 4 is the colour accuracy, and
// bytes 5 to 8 are the coverage with its three texts and an integer. The particle count therefore
// stands at 9.
constexpr std::size_t kAtExternalParticles = 9;
constexpr std::size_t kAtHelicities = 10;
constexpr std::size_t kAtColorComponents = 11;
// The reduction takes the two bytes before this one: its kind at 12 and its empty group list at
// 13.
constexpr std::size_t kAtModelParameters = 14;
// Three bools occupy 15 to 17, and the extension count at 18 ends the 19 bytes.
constexpr std::size_t kAtSelectors = 15;

// The empty body up to `at`, then `tail`.
Bytes empty_body_then(std::size_t at, const Bytes& tail) {
  // Zeros are valid for the fields before the cut, so decoding reaches `at` without an error and
  // the failure belongs to the tail.
  Bytes out(at, 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Takes the head by value and appends the count in its variable-length form, leaving the caller's
// bytes unchanged for the next case.
Bytes with_count(Bytes head, std::uint64_t count) {
  write_varint_u64(head, count);
  return head;
}

Failure decode_failure(const Bytes& body) {
  return failure_of([&] { decode_compact_recurrence_physics_body(body); });
}

// ---------------------------------------------------------------------------------------------
// Writing and reading the body.

TEST(CompactPhysicsBody, RoundTripsBitForBitWithItsExactSize) {
  CompactPhysicsRecord wide = full_record();
  // A length of 70,000 does not fit 16 bits, so this text needs the next wider length form.
  wide.kind = std::string(70'000, 'k');
  // 251 is the first length that cannot be a single byte, since that byte value marks a 16-bit
  // integer.
  wide.external_particles[0].momentum_components[3] = std::string(251, 'z');
  // Grows the list to 300 entries by repeating parameter 1, which makes the list count itself a
  // multi-byte integer.
  wide.model_parameters.resize(300, wide.model_parameters[1]);

  const CompactPhysicsRecord records[] = {CompactPhysicsRecord{}, full_record(), wide};
  for (const CompactPhysicsRecord& record : records) {
    // The kind lengths 0, 15 and 70,000 tell the three records apart in a failure report.
    SCOPED_TRACE(record.kind.size());
    Bytes bytes = encoded(record);
    // The size function has to agree with the encoder to the byte, for the empty record as well as
    // for the widened one.
    EXPECT_EQ(compact_recurrence_physics_body_size(record), bytes.size());
    // What follows the body is the caller's to refuse.
    const std::size_t body_size = bytes.size();
    // Appended after body_size is taken. The decoder must stop at the end of the body and report
    // how much it consumed, leaving the 0xFF unread.
    bytes.push_back(0xFF);
    const DecodedCompactPhysicsBody decoded = decode_compact_recurrence_physics_body(bytes);
    EXPECT_EQ(decoded.consumed, body_size);
    // The comparison is split: the rest of the record by value here, then the doubles by their
    // bits.
    EXPECT_EQ(without_doubles(decoded.record), without_doubles(record));
    EXPECT_EQ(double_bits(decoded.record), double_bits(record));
  }
  EXPECT_EQ(encoded(CompactPhysicsRecord{}), Bytes(kEmptyBodySize, 0));
  // Signed zeros in extensions survive too: the floats compare equal either way, the bytes do not.
  const CompactPhysicsRecord record = full_record();
  // Encoding the decoded record again shows differences that == would hide.
  EXPECT_EQ(encoded(decode_compact_recurrence_physics_body(encoded(record)).record), encoded(record));
}

// Checks one record codec in both directions against a literal byte list. T is deduced from the
// two function pointers, which is why a call can pass a plain {} or a braced list as the value.
template <typename T>
void expect_record_bytes(const T& value, void (*write)(const T&, Bytes&), T (*read)(RecordDecoder&),
                         const Bytes& expected) {
  Bytes out;
  write(value, out);
  EXPECT_EQ(out, expected);
  // Reads the literal bytes and not the writer's output, so a mistake shared by writer and reader
  // cannot cancel itself out.
  RecordDecoder decoder(expected, kCompactPhysicsBodyBudget);
  EXPECT_EQ(read(decoder), value);
  // A reader that stopped early could still return an equal value; this requires that it used up
  // the input.
  EXPECT_TRUE(decoder.at_end());
}

TEST(CompactPhysicsBody, BytesOfEachRecord) {
  // 300 is the marker 251 followed by a little-endian 16-bit value: 44 + 1 * 256. The texts each
  // carry a one-byte length.
  expect_record_bytes(Coverage{"c", "s", "k", 300}, physics_encode_coverage, physics_decode_coverage,
                      {1, 'c', 1, 's', 1, 'k', 251, 44, 1});

  // pdg -11 is the zigzag byte 21, 2212 the u32 4424 in its three-byte form; the four momentum
  // components follow without a count, four empty ones as four zero bytes.
  const std::vector<ExternalParticle> particles = {{0, 1, "e", -11, ParticleRole::Final, 2, {"E", "x", "y", "z"}},
                                                   {1, 2, "p", 2212, ParticleRole::Initial, 0, {}}};
  // Zigzag maps -11 to 2 * 11 - 1 = 21 and 2212 to 2 * 2212 = 4424, written as 251, 72, 17 because
  // 72 + 17 * 256 = 4424.
  expect_record_bytes(particles, physics_encode_external_particles, physics_decode_external_particles,
                      {2,                                                    //
                       0, 1, 1, 'e', 21, 1, 2, 1, 'E', 1, 'x', 1, 'y', 1, 'z',  //
                       1, 2, 1, 'p', 251, 72, 17, 0, 0, 0, 0, 0, 0});

  // The list -1, 1 becomes the zigzag bytes 1, 2 after its count of 2. The double takes eight
  // fixed little-endian bytes, so 1.0 ends in 0xF0, 0x3F.
  const std::vector<Helicity> helicities = {{"h", 3, {-1, 1}, true, false, "r", 1.0}};
  expect_record_bytes(helicities, physics_encode_helicities, physics_decode_helicities,
                      {1, 1, 'h', 3, 2, 1, 2, 1, 0, 1, 'r', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});

  // A variant index precedes each component: 0 for LcColorFlow, 1 for ContractedColor. The flow's
  // list 1, 2 is unsigned and appears as it is, and the sign of -0.0 survives as the final 0x80.
  const std::vector<ColorComponent> components = {LcColorFlow{"f", 0, {1, 2}, false, "g", -0.0},
                                                  ContractedColor{"c", 1, ""}};
  expect_record_bytes(components, physics_encode_color_components, physics_decode_color_components,
                      {2,  //
                       0, 1, 'f', 0, 2, 1, 2, 0, 1, 'g', 0, 0, 0, 0, 0, 0, 0, 0x80,  //
                       1, 1, 'c', 1, 0});

  // The kind Width is the single byte 2. Both defaults are eight-byte doubles, and the closing 1
  // is the bool.
  const std::vector<ModelParameter> parameters = {{"m", ParameterKind::Width, 1.0, 0.0, true}};
  expect_record_bytes(parameters, physics_encode_model_parameters, physics_decode_model_parameters,
                      {1, 1, 'm', 2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 1});

  // An empty sequence is its zero count.
  expect_record_bytes({}, physics_encode_external_particles, physics_decode_external_particles, {0});
  expect_record_bytes({}, physics_encode_helicities, physics_decode_helicities, {0});
  expect_record_bytes({}, physics_encode_color_components, physics_decode_color_components, {0});
  expect_record_bytes({}, physics_encode_model_parameters, physics_decode_model_parameters, {0});
}

// ---------------------------------------------------------------------------------------------
// Decoding failures and the budget.

TEST(CompactPhysicsBody, DecodeFailures) {
  Bytes schema_marker = {253};
  // Supplies the eight bytes the marker 253 announces. The input is thus long enough, and the
  // failure must come from the integer's width and not from an early end.
  schema_marker.resize(9, 0);
  // Before the helicity count, the body has charged 72: a u32, three texts, an enumeration, the
  // coverage and an empty particle list. With the count's 8, 699,049 helicities of 96 still fit
  // the 67,108,864 limit and 699,050 do not, although alone they would.
  const Bytes head = empty_body_then(kAtHelicities, {});

  // Each tail puts valid bytes before the bad one. For particle role 2 these are a count of 1, two
  // integers, an empty name and a zero pdg. The case of the third momentum component has a count,
  // six one-byte fields and two empty texts, nine bytes in all, so the next length byte is what
  // the decoder lacks.
  const struct {
    const char* name;
    Bytes body;
    Failure expected;
  } cases[] = {
      {"colour accuracy 3", empty_body_then(kAtColorAccuracy, {3}),
       serialization("unexpected variant 3 of ColorAccuracy, expected 0 to 2")},
      {"particle role 2", empty_body_then(kAtExternalParticles, {1, 0, 0, 0, 0, 2}),
       serialization("unexpected variant 2 of ParticleRole, expected 0 to 1")},
      {"colour component 2", empty_body_then(kAtColorComponents, {1, 2}),
       serialization("unexpected variant 2 of ColorComponent, expected 0 to 1")},
      {"parameter kind 6", empty_body_then(kAtModelParameters, {1, 0, 6}),
       serialization("unexpected variant 6 of ParameterKind, expected 0 to 5")},
      {"selector bool 2", empty_body_then(kAtSelectors, {0, 2}), serialization("invalid boolean byte 2")},
      {"helicity bool 2", empty_body_then(kAtHelicities, {1, 0, 0, 0, 1, 2}), serialization("invalid boolean byte 2")},
      {"schema version marker 253", schema_marker,
       serialization("invalid integer marker 253 for a 32-bit unsigned integer: announces a 64-bit unsigned integer")},
      {"pdg marker 253", empty_body_then(kAtExternalParticles, {1, 0, 0, 0, 253}),
       serialization("invalid integer marker 253 for a 32-bit signed integer: announces a 64-bit signed integer")},
      {"text longer than the input", {0, 5, 'k', 'i'}, serialization("unexpected end of input: 3 more bytes needed")},
      {"invalid UTF-8", {0, 2, 'k', 0xC3}, serialization("invalid UTF-8 after 1 valid bytes (invalid sequence of 1 bytes)")},
      {"missing third momentum component", empty_body_then(kAtExternalParticles, {1, 0, 0, 0, 0, 0, 0, 0, 0}),
       serialization("unexpected end of input: 1 more bytes needed")},
      {"count charged past the budget", with_count(head, std::uint64_t{1} << 40), serialization("decode budget exceeded")},
      {"count whose charge overflows", with_count(empty_body_then(kAtExternalParticles, {}), std::uint64_t{1} << 61),
       serialization("decode budget exceeded")},
      {"count charged up to the budget", with_count(head, 699'049),
       serialization("unexpected end of input: 1 more bytes needed")},
      {"count charged past what the body left", with_count(head, 699'050), serialization("decode budget exceeded")},
  };
  // The count cases show that the charge is taken before elements are read. 2^61 particles of 152
  // would wrap to exactly 0 in 64 bits, so the product must be checked for overflow. From the
  // helicity head, 72 + 8 + 699,049 * 96 = 67,108,784 fits and the input then ends; one more
  // helicity gives 67,108,880 and fails on the budget.
  for (const auto& c : cases) EXPECT_EQ(decode_failure(c.body), c.expected) << c.name;
}

TEST(CompactPhysicsBody, ElementCharges) {
  // With room for the count and exactly ten elements, a count of ten is admitted (and the body then
  // ends) while eleven fail on the budget.
  using Reader = std::function<void(RecordDecoder&)>;
  // The readers return different list types; wrapping them in a std::function that drops the
  // result lets one table hold them.
  const struct {
    const char* name;
    std::uint64_t element_charge;
    Reader read;
  } cases[] = {
      {"external particles", 152, [](RecordDecoder& d) { physics_decode_external_particles(d); }},
      {"helicities", 96, [](RecordDecoder& d) { physics_decode_helicities(d); }},
      {"colour components", 96, [](RecordDecoder& d) { physics_decode_color_components(d); }},
      {"model parameters", 48, [](RecordDecoder& d) { physics_decode_model_parameters(d); }},
  };
  for (const auto& c : cases) {
    // For external particles this is 8 + 10 * 152 = 1,528, while eleven would need 1,680. Ten
    // passing means the real charge is no higher than listed, and eleven failing means it is more
    // than ten elevenths of it.
    const std::uint64_t budget = kChargeU64 + 10 * c.element_charge;
    for (const auto& [count, expected] : {std::pair{10, "unexpected end of input: 1 more bytes needed"},
                                          std::pair{11, "decode budget exceeded"}}) {
      // The count is the whole input, so an admitted count runs out of bytes at the first element.
      const Bytes bytes = {static_cast<std::uint8_t>(count)};
      RecordDecoder decoder(bytes, budget);
      EXPECT_EQ(failure_of([&] { c.read(decoder); }), serialization(expected)) << c.name << " " << count;
    }
  }

  // The four momentum texts take 96 up front: after a particle name of 20 bytes the charge stands
  // at 8 + 40 + 20, and 96 more make 164, above the 160 of the declared particle.
  Bytes particle = {1, 0, 0, 20};
  particle.resize(particle.size() + 20, 'n');
  // Three zeros finish the fields before the momentum, and the other four are its empty texts.
  particle.insert(particle.end(), {0, 0, 0, 0, 0, 0, 0});
  // 163 covers the 160 charged for the count and the declared particle, so the refusal happens
  // later, at the momentum texts.
  RecordDecoder tight(particle, 163);
  EXPECT_EQ(failure_of([&] { physics_decode_external_particles(tight); }), serialization("decode budget exceeded"));
  // One unit more is exactly enough, which shows that the budget may be used up completely.
  RecordDecoder enough(particle, 164);
  EXPECT_EQ(physics_decode_external_particles(enough).size(), 1u);
  EXPECT_TRUE(enough.at_end());
}

TEST(CompactPhysicsBody, EveryPrefixEndsCleanly) {
  // The sanitized build checks that no read passes the end of a prefix held in its own buffer.
  const Bytes bytes = encoded(full_record());
  // Starts at the empty input and stops before the full length, since the complete body decodes.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const Failure failure = decode_failure(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(failure.kind, "Serialization") << length;
    // A cut inside a text, a double or a multi-byte integer must also be reported as an early end,
    // never as invalid UTF-8 or a bad marker.
    EXPECT_TRUE(failure.message.starts_with("unexpected end of input: ")) << length << ": " << failure.message;
  }
}

// ---------------------------------------------------------------------------------------------
// Restoring the extensions.

TEST(CompactPhysicsBodyExtensions, RestoreTakesEveryFieldAndKeepsKeyOrder) {
  // Uses the sample without NaNs, because whole physics values are compared with ==.
  const ProcessPhysics physics = sample_physics();
  const CompactPhysicsRecord record = record_of(physics);
  EXPECT_EQ(restore_compact_physics_extensions(record), physics);
  // Through the bytes as well.
  EXPECT_EQ(restore_compact_physics_extensions(decode_compact_recurrence_physics_body(encoded(record)).record), physics);

  // No extensions is a valid state and restores to an empty set instead of failing.
  CompactPhysicsRecord empty = record;
  empty.extensions.clear();
  EXPECT_TRUE(restore_compact_physics_extensions(empty).extensions.empty());
}

TEST(CompactPhysicsBodyExtensions, ValuesReadBack) {
  using C = CompactJsonValue;
  // Non-negative signed integers come back as unsigned, so a number has one form however it was
  // stored. Objects may be stored in any key order and come back sorted, also inside arrays.
  const struct {
    const char* name;
    CompactJsonValue stored;
    JsonValue expected;
  } cases[] = {
      {"signed 5 is unsigned", C::make_signed(5), JsonValue(std::uint64_t{5})},
      {"signed 0 is unsigned", C::make_signed(0), JsonValue(std::uint64_t{0})},
      {"signed -5 stays signed", C::make_signed(-5), JsonValue(std::int64_t{-5})},
      {"unsigned", C::make_unsigned(std::numeric_limits<std::uint64_t>::max()),
       JsonValue(std::numeric_limits<std::uint64_t>::max())},
      {"nested", C::make_array({C::make_object({{"k", C::make_signed(1)}}), C::make_string("\xC3\xA9")}),
       array({object({{"k", JsonValue(std::uint64_t{1})}}), JsonValue(std::string("\xC3\xA9"))})},
      {"object out of order", C::make_object({{"b", C()}, {"a", C::make_bool(true)}, {"c", C()}}),
       object({{"a", JsonValue(true)}, {"b", JsonValue()}, {"c", JsonValue()}})},
  };
  for (const auto& c : cases) {
    const JsonValue restored = extension_value_from_compact_json(c.stored);
    EXPECT_EQ(restored, c.expected) << c.name;
    // Checked separately, so that the test does not depend on how == treats a signed and an
    // unsigned 5.
    EXPECT_EQ(restored.kind(), c.expected.kind()) << c.name;
  }
  // -0.0 == 0.0 holds, so a lost sign can be seen only through signbit.
  EXPECT_TRUE(std::signbit(extension_value_from_compact_json(C::make_float(-0.0)).as_float()));
}

TEST(CompactPhysicsBodyExtensions, ReadBackFailures) {
  using C = CompactJsonValue;
  const Failure non_finite = integrity("compact recurrence physics extension contains a non-finite JSON number");
  const Failure duplicate = integrity("compact recurrence physics JSON object contains a duplicate key");
  // The values are built by hand and so can break the key order a decoder insists on. The keys
  // "a", "b", "a" show that duplicates are found even when they are not neighbours.
  const struct {
    const char* name;
    CompactJsonValue stored;
    Failure expected;
  } cases[] = {
      {"NaN", C::make_array({C(), C::make_float(std::numeric_limits<double>::quiet_NaN())}), non_finite},
      {"infinity", C::make_object({{"x", C::make_float(-kInf)}}), non_finite},
      {"adjacent duplicate", C::make_object({{"a", C()}, {"a", C()}}), duplicate},
      {"duplicate out of order", C::make_object({{"a", C()}, {"b", C()}, {"a", C()}}), duplicate},
      {"nested duplicate", C::make_array({C::make_object({{"a", C()}, {"b", C()}, {"b", C()}})}), duplicate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { extension_value_from_compact_json(c.stored); }), c.expected) << c.name;
  }

  // The same through the record; a key twice among the top-level entries has its own message.
  const auto restore_with = [](CompactJsonValue::Object extensions) {
    // The remaining fields keep their defaults, so the failure can come only from the extensions.
    CompactPhysicsRecord record;
    record.extensions = std::move(extensions);
    return failure_of([&] { restore_compact_physics_extensions(std::move(record)); });
  };
  EXPECT_EQ(restore_with({{"a", C()}, {"x", C::make_float(kPayloadNaN)}}), non_finite);
  EXPECT_EQ(restore_with({{"a", C::make_object({{"k", C()}, {"k", C()}})}}), duplicate);
  // The two "k" entries are separated by "j", so the top-level check also has to find duplicates
  // that are not adjacent.
  EXPECT_EQ(restore_with({{"k", C()}, {"j", C()}, {"k", C()}}),
            integrity("compact recurrence physics extensions contain a duplicate key"));
}

}  // namespace
}  // namespace compact_physics_body_test
}  // namespace trindle::test
