/*
 * Exercises the framed binary form of process physics: a 16-byte header followed by an encoded
 * body. Valid input starts from one generated artifact, cached by generated_physics; record_of
 * turns it into the record the body encoder takes, and binary_around frames a real or damaged body
 * with a true or false length. Reads go through read_outcome, so that a case compares the error
 * kind and the exact text. The cases follow a read from the header checks through body decoding to
 * the validation of the physics, then turn to what the writer orders and refuses.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "compact/compact_json.hpp"
#include "compact/record.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"
#include "metadata/runtime_physics.hpp"
#include "recurrence/bootstrap/compact_physics_binary.hpp"
#include "recurrence/bootstrap/compact_physics_records.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace compact_physics_binary_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Part of the expected error texts, so it has to match the name the reader and writer report.
constexpr std::string_view kSchema = "velmorra-recurrence-bootstrap-physics-v1";

// The physics of a generated four-gluon artifact, parsed as the bootstrap builder parses it.
const ProcessPhysics& generated_physics() {
  // The static runs the generator once per process and shares the result between tests. Parsing
  // finishes inside the lambda, while the temporary directory still exists, and the returned
  // physics outlives it. Tests that change the physics therefore work on a copy.
  static const ProcessPhysics physics = [] {
    TempDir dir;
    const GeneratedRecurrenceArtifact artifact = write_recurrence_artifact(dir.path());
    return parse_runtime_physics(as_bytes(std::string_view(artifact.physics_json)), artifact.process.physics_path);
  }();
  return physics;
}

// Fills the record by position, so the order here has to follow the record's field order.
// Neighbours such as kind, process_id and process are all texts, and swapping them would still
// compile. The extensions are the one field that is converted rather than copied.
CompactPhysicsRecord record_of(const ProcessPhysics& physics) {
  return {physics.schema_version,     physics.kind,
          physics.process_id,         physics.process,
          physics.color_accuracy,     physics.coverage,
          physics.external_particles, physics.helicities,
          physics.color_components,   physics.reduction,
          physics.model_parameters,   physics.selectors,
          compact_json_from_extensions(physics.extensions)};
}

// A binary of `body` behind the header the format defines, declaring `declared` body bytes.
Bytes binary_around(const Bytes& body, std::uint32_t declared) {
  // The magic takes bytes 0 to 7, the version bytes 8 and 9, the reserved flags bytes 10 and 11,
  // and the body length bytes 12 to 15, with integers in little-endian order. The offsets used by
  // the header cases below depend on this layout.
  Bytes out = {'K', 'O', 'L', 'R', 'P', 'H', 'M', '1'};
  append_le(out, std::uint16_t{1});
  append_le(out, std::uint16_t{0});
  append_le(out, declared);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Declares the true length of the body, so a read gets past the length check and meets whatever is
// wrong inside the body.
Bytes binary_around(const Bytes& body) { return binary_around(body, static_cast<std::uint32_t>(body.size())); }

// Encodes the record directly instead of going through encode_compact_recurrence_physics, which
// refuses an out-of-range enumeration. That lets a test frame bytes the full writer would not
// produce.
Bytes binary_of(const CompactPhysicsRecord& record) {
  Bytes body;
  encode_compact_recurrence_physics_body(record, body);
  return binary_around(body);
}

Outcome read_outcome(const Bytes& binary) {
  return outcome_of([&] { read_compact_recurrence_physics(binary); });
}

// The reader puts the schema name in front of the body decoder's own message; only that inner
// reason differs between cases.
Outcome decode_failure(std::string_view reason) {
  return failure(ErrorKind::Serialization, fmt::format("could not decode {}: {}", kSchema, reason));
}

// ---------------------------------------------------------------------------------------------
// Writing and reading back.

TEST(CompactPhysicsBinary, GeneratedPhysicsRoundTripsBehindItsHeader) {
  ProcessPhysics physics = generated_physics();
  ASSERT_GE(physics.external_particles.size(), 3u);
  // The two-byte UTF-8 key is listed first although "nested" sorts before it by bytes. The members
  // "a" and "b" are already in key order, so the value read back can equal this one as a whole.
  physics.extensions = {{"\xC3\xA9", JsonValue(std::int64_t{-3})},
                        {"nested", JsonValue(JsonObject{{"a", JsonValue(JsonArray{JsonValue(), JsonValue(2.5)})},
                                                        {"b", JsonValue(std::string("text"))}})}};
  const Bytes binary = encode_compact_recurrence_physics(physics);
  // The header, then exactly the body of the record.
  EXPECT_EQ(binary, binary_of(record_of(physics)));
  // Must hold before the next check loads four bytes at offset 12.
  ASSERT_GE(binary.size(), kCompactPhysicsHeaderSize);
  EXPECT_EQ(load_le<std::uint32_t>(binary.data() + 12), binary.size() - kCompactPhysicsHeaderSize);
  EXPECT_EQ(read_compact_recurrence_physics(binary), physics);
  EXPECT_EQ(read_compact_recurrence_physics(encode_compact_recurrence_physics(generated_physics())),
            generated_physics());
}

TEST(CompactPhysicsBinary, HeaderChecksInOrder) {
  const Bytes valid = encode_compact_recurrence_physics(generated_physics());
  const Bytes body(valid.begin() + kCompactPhysicsHeaderSize, valid.end());
  // Overwrites two bytes of an otherwise valid binary: offset 8 is the version, offset 10 the
  // flags.
  const auto with_u16 = [&](std::size_t at, std::uint16_t value) {
    Bytes out = valid;
    store_le(out.data() + at, value);
    return out;
  };
  // Keeps the real body and changes just the declared length, so limits near 64 MiB are tested
  // without a buffer of that size.
  const auto declaring = [&](std::uint32_t declared) { return binary_around(body, declared); };
  // The header will count this extra zero, so the length check passes and the byte is noticed once
  // the body has been decoded with one byte left over.
  Bytes trailing = body;
  trailing.push_back(0);
  Bytes wrong_magic = valid;
  wrong_magic[7] = '2';
  // The body up to its helicity count (an empty physics), then a count whose 96 bytes per helicity
  // pass the budget on their own.
  Bytes over_budget(10, 0);
  // The ten zero bytes have charged 72 and the count adds 8. With 699,050 * 96 = 67,108,800 for
  // the helicities the total is 67,108,880, which is 16 above the budget of 67,108,864.
  write_varint_u64(over_budget, 699'050);

  // The two limit cases fix the order of the length checks. Declaring 67,108,864 is within the
  // limit and fails on the actual size, expected as 67,108,864 + 16 = 67,108,880. One more byte is
  // reported as exceeding the limit, although the size does not match either.
  const struct {
    const char* name;
    Bytes binary;
    Outcome expected;
  } cases[] = {
      {"15 bytes", Bytes(valid.begin(), valid.begin() + 15),
       failure(ErrorKind::Serialization, fmt::format("truncated {} header", kSchema))},
      {"wrong magic", wrong_magic,
       compatibility(fmt::format("unsupported recurrence physics binary magic; expected {}", kSchema))},
      {"version 2", with_u16(8, 2), compatibility("unsupported recurrence physics binary version 2; expected 1")},
      {"flags 1", with_u16(10, 1), compatibility("recurrence physics binary reserved flags must be zero")},
      {"declares the limit", declaring(67'108'864),
       failure(ErrorKind::Serialization,
               fmt::format("{} payload length is {}, expected 67108880", kSchema, valid.size()))},
      {"declares one byte past the limit", declaring(67'108'865),
       artifact(fmt::format("{} declares 67108865 body bytes, exceeding the 67108864-byte limit", kSchema))},
      {"one byte short of its declared length", declaring(static_cast<std::uint32_t>(body.size() + 1)),
       failure(ErrorKind::Serialization,
               fmt::format("{} payload length is {}, expected {}", kSchema, valid.size(), valid.size() + 1))},
      {"one trailing byte counted by the header", binary_around(trailing),
       failure(ErrorKind::Serialization, fmt::format("{} contains 1 trailing bytes", kSchema))},
      {"header alone, body length 0", binary_around({}),
       decode_failure("unexpected end of input: 1 more bytes needed")},
      {"count charged past the decode budget", binary_around(over_budget), decode_failure("decode budget exceeded")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.binary), c.expected) << c.name;
}

TEST(CompactPhysicsBinary, BodyDecodingThenValidation) {
  const CompactPhysicsRecord valid = record_of(generated_physics());
  // The edits below call back() on the parameters and alter the first colour component, so both
  // lists need an element.
  ASSERT_FALSE(valid.model_parameters.empty());
  ASSERT_FALSE(valid.color_components.empty());

  // A colour component's variant index cannot be held by the record: its byte is edited.
  Bytes bad_component = binary_of(valid);
  Bytes components;
  // The component list encodes to the same bytes alone as inside the body, so its encoding serves
  // as the search pattern that locates it.
  physics_encode_color_components(valid.color_components, components);
  const auto at = std::search(bad_component.begin(), bad_component.end(), components.begin(), components.end());
  ASSERT_NE(at, bad_component.end());
  // The list opens with its count, and the first component's variant index follows directly. With
  // a one-byte count that is offset 1 of the match.
  at[static_cast<std::ptrdiff_t>(varint_size(valid.color_components.size()))] = 2;

  // Each case edits its own copy of the valid record, so one edit cannot affect the next.
  const auto edited = [&](auto&& edit) {
    CompactPhysicsRecord record = valid;
    edit(record);
    return binary_of(record);
  };
  using Edit = CompactPhysicsRecord&;
  const struct {
    const char* name;
    Bytes binary;
    Outcome expected;
  } cases[] = {
      {"colour accuracy 3", edited([](Edit r) { r.color_accuracy = static_cast<ColorAccuracy>(3); }),
       decode_failure("unexpected variant 3 of ColorAccuracy, expected 0 to 2")},
      {"particle role 2", edited([](Edit r) { r.external_particles[1].role = static_cast<ParticleRole>(2); }),
       decode_failure("unexpected variant 2 of ParticleRole, expected 0 to 1")},
      {"colour component 2", bad_component, decode_failure("unexpected variant 2 of ColorComponent, expected 0 to 1")},
      {"reduction kind 2", edited([](Edit r) { r.reduction.kind = static_cast<ReductionKind>(2); }),
       decode_failure("unexpected variant 2 of ReductionKind, expected 0 to 1")},
      {"parameter kind 6", edited([](Edit r) { r.model_parameters.back().kind = static_cast<ParameterKind>(6); }),
       decode_failure("unexpected variant 6 of ParameterKind, expected 0 to 5")},
      {"extension keys out of order",
       edited([](Edit r) { r.extensions = {{"b", CompactJsonValue()}, {"a", CompactJsonValue()}}; }),
       decode_failure("compact JSON object keys must be unique and strictly ordered")},
      {"extension key repeated",
       edited([](Edit r) { r.extensions = {{"a", CompactJsonValue()}, {"a", CompactJsonValue()}}; }),
       decode_failure("compact JSON object keys must be unique and strictly ordered")},
      {"nested keys out of order",
       edited([](Edit r) {
         // The top level has a single key here, so the refusal has to come from the order check
         // inside the nested object.
         r.extensions = {{"o", CompactJsonValue::make_object({{"y", CompactJsonValue()}, {"x", CompactJsonValue()}})}};
       }),
       decode_failure("compact JSON object keys must be unique and strictly ordered")},
      // Decoded completely, then refused by the physics validation.
      {"no helicity", edited([](Edit r) { r.helicities.clear(); }),
       artifact("runtime physics requires at least three particles and one helicity")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.binary), c.expected) << c.name;

  // A writer handed such a value refuses it rather than write what its reader refuses.
  ProcessPhysics physics = generated_physics();
  physics.color_accuracy = static_cast<ColorAccuracy>(3);
  EXPECT_EQ(outcome_of([&] { encode_compact_recurrence_physics(physics); }),
            failure(ErrorKind::Serialization, fmt::format("could not encode {}: unexpected variant 3 of ColorAccuracy, "
                                                          "expected 0 to 2",
                                                          kSchema)));
}

TEST(CompactPhysicsBinary, ExtensionsAreWrittenInKeyOrderAndBoundedByTheWriter) {
  ProcessPhysics physics = generated_physics();
  // A nested object held out of order, as a hand-built value may be.
  physics.extensions = {{"ab", JsonValue(JsonObject{{"b", JsonValue(std::uint64_t{7})}, {"a", JsonValue(true)}})},
                        {"Z", JsonValue()}};
  const Bytes binary = encode_compact_recurrence_physics(physics);
  // The object ends the body: two entries, "Z" null, then "ab" an object of "a" true and "b" 7.
  const Bytes tail = {2, 1, 'Z', 0, 2, 'a', 'b', 7, 2, 1, 'a', 1, 1, 1, 'b', 2, 7};
  ASSERT_GE(binary.size(), tail.size());
  // In the bytes, 0 tags a null, 1 a bool, 2 an unsigned integer and 7 an object. The first 7 is
  // thus the tag of "ab", while the last one is the value of "b".
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), binary.end() - static_cast<std::ptrdiff_t>(tail.size())));
  // The members went in as "b", "a" and come back as "a", "b". The test therefore looks at
  // positions instead of comparing with the physics it wrote.
  const ProcessPhysics back = read_compact_recurrence_physics(binary);
  const JsonObject& nested = back.extensions.at("ab").as_object();
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].first, "a");
  EXPECT_EQ(nested[1].first, "b");

  // The conversion's bounds (tested at their limits with the conversion) end the write.
  JsonValue deep;
  // Each pass wraps the value in one more array, which leaves 129 arrays around a null, above the
  // 128 levels the message names.
  for (int level = 0; level < 129; ++level) deep = JsonValue(JsonArray{std::move(deep)});
  physics.extensions = {{"deep", deep}};
  EXPECT_EQ(outcome_of([&] { encode_compact_recurrence_physics(physics); }),
            artifact("compact recurrence physics extension exceeds its bounds: nesting exceeds the 128-level limit"));
}

// ---------------------------------------------------------------------------------------------
// The decode budget of what the writer writes.

TEST(CompactPhysicsBinary, WriterRefusesABodyItsReaderWouldDecodePastTheBudget) {
  // An otherwise empty physics has charged 72 when its helicity count is read; the count charges
  // 8 and each declared helicity 96 up front, so 699,049 helicities reach 67,108,784 of the
  // 67,108,864 budget and 699,050 pass it. Each empty helicity is 14 bytes, some 10 MB in all.
  constexpr std::size_t kMostHelicities = 699'049;
  ProcessPhysics physics;
  // Starts one helicity past the limit: 72 + 8 + 699,050 * 96 = 67,108,880. The encoded body stays
  // near 10 MB, so the refusal comes from the decode charge and not from the size in bytes.
  physics.helicities.resize(kMostHelicities + 1);
  EXPECT_EQ(outcome_of([&] { encode_compact_recurrence_physics(physics); }),
            artifact(fmt::format("{} body exceeds the 67108864-byte decode budget", kSchema)));

  physics.helicities.pop_back();
  // The writer accepts this physics without any particles, but the reader's validation wants at
  // least three, so the test checks the size and does not read back. The expected size is 16 + 19
  // - 1 + 5 + 9,786,686 = 9,786,725 bytes.
  const Bytes binary = encode_compact_recurrence_physics(physics);
  // The empty body (19 bytes) with a five-byte helicity count and the helicities.
  EXPECT_EQ(binary.size(), kCompactPhysicsHeaderSize + 19 - 1 + 5 + 14 * kMostHelicities);
}

}  // namespace
}  // namespace compact_physics_binary_test
}  // namespace trindle::test
