/*
 * Pins the byte form of an on-the-fly process seed by round trips, by single damaged fields and by
 * a sweep over the whole payload. The sample seed is encoded once into a shared buffer; tests that
 * damage it edit a copy and compare the decoder's outcome, kind and message, with the expected
 * one. Field positions come from a chain of offsets in which each constant builds on the one
 * before, so a change to the sample seed or the format has to be carried through that chain first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/seed_payload_fixture.hpp"

namespace trindle::seed_codec_test {

using Bytes = std::vector<std::uint8_t>;
using namespace test;
using namespace test::seed_payload;

// Where the sample seed's fields lie in its payload: the head and the convention "raw" take 219
// bytes; anchors 0 to 3 carry a contract digest (52-byte head), anchor 4 does not (20); a state
// is 211 bytes, 215 with a mass slot (anchor 1's second state); then the permutation of five,
// the policy byte, two coupling rows (5 and 9 bytes) and two classes of 129 bytes.
constexpr std::size_t kConventionLength = 208;
// The convention's u64 length sits at 208, its text starts at 216, and the three bytes of "raw"
// end at 219.
constexpr std::size_t kAnchorCount = 219;
constexpr std::size_t kAnchor0 = 227;
// Within an anchor head the initial-state flag is at 8, the color role at 9 and the digest's
// presence byte at 11. The 32 bytes between the two head sizes, 52 and 20, are the digest itself.
constexpr std::size_t kAnchor0State = kAnchor0 + 52;
constexpr std::size_t kAnchor1 = kAnchor0State + 211;
constexpr std::size_t kAnchor1State0 = kAnchor1 + 52;
constexpr std::size_t kAnchor1State1 = kAnchor1State0 + 211;
// Anchor 1's second state starts at 753 and ends at 968. Anchors 2 and 3 add 263 bytes each and
// anchor 4 adds 231, which puts the permutation count at 1725.
constexpr std::size_t kPermutationCount = kAnchor1State1 + 215 + 2 * (52 + 211) + 20 + 211;
// Skips the u64 count and five u32 entries: 1725 + 8 + 20 = 1753.
constexpr std::size_t kPolicy = kPermutationCount + 8 + 5 * 4;
constexpr std::size_t kCouplingRows = kPolicy + 1;
constexpr std::size_t kClassCount = kCouplingRows + 8 + 5 + 9;
constexpr std::size_t kClassA = kClassCount + 8;
// A class is 8 bytes of species length, 1 of species text, 32 of digest, then two endpoint lists
// of 8 + 36 bytes, 129 in total. A longer species name in the sample would shift what follows it.
constexpr std::size_t kClassB = kClassA + 129;
// Comes to 2042 bytes; the first test holds both the planned and the actual length to it.
constexpr std::size_t kPayloadLength = kClassB + 129;

// Offsets within a state.
constexpr std::size_t kStateMomentumSign = 84;
// The phase is a run of 16-byte integers: the real numerator at 88, its denominator at 104, and
// the imaginary denominator at 136.
constexpr std::size_t kStatePhase = 88;
constexpr std::size_t kStateFamily = 208;
constexpr std::size_t kStateOrientation = 209;
// The last byte of a 211-byte state. When it is set, a four-byte slot follows and the state grows
// to 215.
constexpr std::size_t kStateMassPresence = 210;

// The reference is to a function-local static that all callers share, so a test must copy the
// bytes before changing them.
const Bytes& sample_payload() {
  static const Bytes payload = encode_on_the_fly_process_seed(sample_inputs().assemble());
  return payload;
}

// Overwrites sizeof(T) bytes in place without changing the payload's length. The bytes are copied
// in host order, so the edits mean what they say on a little-endian host. The explicit T at the
// call sites sets the field width: a plain literal would otherwise write an int.
template <typename T>
void put_le(Bytes& bytes, std::size_t offset, T value) {
  // A failed assertion returns from this helper alone; the test that called it goes on, already
  // marked as failed.
  ASSERT_LE(offset + sizeof(T), bytes.size());
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Drops the decoded seed, because callers are interested in how the decode ended.
test::Outcome decode_outcome(const Bytes& payload) {
  return test::outcome_of([&] { decode_on_the_fly_process_seed(payload); });
}

// Adds the prefix common to the codec's own refusals. Verdicts of the seed's constructors carry a
// different prefix, so those cases spell out their outcome instead.
test::Outcome codec(std::string text) { return test::invalid_argument("on-the-fly process-seed codec: " + text); }

TEST(ProcessSeedCodec, EncodesThePlannedLengthAndDecodesToAnEqualSeed) {
  const OnTheFlyProcessSeed seed = sample_inputs().assemble();
  const Bytes& payload = sample_payload();
  // The planned length is computed without encoding, so it is checked separately from the size of
  // the real payload.
  EXPECT_EQ(encoded_process_seed_length(seed), kPayloadLength);
  EXPECT_EQ(payload.size(), kPayloadLength);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), Bytes(as_bytes(std::string_view("KOLOTFSD")).begin(),
                                                                as_bytes(std::string_view("KOLOTFSD")).end()));
  EXPECT_EQ(decode_on_the_fly_process_seed(payload), seed);

  // Classes whose species is a proper prefix of the next, and a seed without classes.
  ProcessSeedInputs prefixed = sample_inputs();
  prefixed.pairing_classes[1].species = "ab";
  const OnTheFlyProcessSeed prefixed_seed = prefixed.assemble();
  EXPECT_EQ(decode_on_the_fly_process_seed(encode_on_the_fly_process_seed(prefixed_seed)), prefixed_seed);

  const OnTheFlyProcessSeed bare = two_gluon_inputs().assemble();
  const Bytes bare_payload = encode_on_the_fly_process_seed(bare);
  EXPECT_EQ(bare_payload.size(), encoded_process_seed_length(bare));
  EXPECT_EQ(decode_on_the_fly_process_seed(bare_payload), bare);
}

// A case damages one place in an otherwise valid payload, so the message shows which check met the
// damage first. The expected texts include byte positions and remaining counts: a length of 2^62
// at 208 is reported at byte 216 with 2042 - 216 = 1826 bytes left.
TEST(ProcessSeedCodec, RefusesEachMalformedFieldWithItsMessage) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> edit;
    test::Outcome outcome;
  };
  const auto state_field = [](std::size_t state, std::size_t field) { return state + field; };
  // Two kinds of bad length are kept apart. 2^62 still gives a representable end and is refused as
  // truncated, whereas UINT64_MAX added to offset 216 leaves the u64 range. A count is multiplied
  // by the minimum record length, so for anchors 2^62 already overflows.
  const std::vector<Case> cases = {
      {"empty payload", [](Bytes& b) { b.clear(); }, codec("truncated magic at byte 0: need 8, have 0")},
      {"magic alone", [](Bytes& b) { b.resize(8); }, codec("truncated schema version at byte 8: need 4, have 0")},
      {"other magic", [](Bytes& b) { b[7] = 'E'; },
       codec("unsupported payload magic; expected on-the-fly process-seed schema v1")},
      {"schema 2", [](Bytes& b) { put_le<std::uint32_t>(b, 8, 2); },
       codec("unsupported on-the-fly process-seed schema version 2; expected 1")},
      {"revision 1", [](Bytes& b) { put_le<std::uint32_t>(b, 12, 1); },
       codec("unsupported on-the-fly process-seed semantic hash revision 1; expected 2")},
      {"zero model digest", [](Bytes& b) { std::memset(b.data() + 48, 0, 32); },
       codec("semantic digest must not be all zero")},
      {"convention length past the end", [](Bytes& b) { put_le<std::uint64_t>(b, kConventionLength, 1ULL << 62); },
       codec("truncated normalization convention at byte 216: need 4611686018427387904, have " +
             std::to_string(kPayloadLength - 216))},
      {"convention length overflowing", [](Bytes& b) { put_le<std::uint64_t>(b, kConventionLength, UINT64_MAX); },
       codec("normalization convention byte range overflows u64")},
      {"convention not UTF-8", [](Bytes& b) { b[216] = 0xFF; },
       codec("normalization convention is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0")},
      {"anchor count 2^62", [](Bytes& b) { put_le<std::uint64_t>(b, kAnchorCount, 1ULL << 62); },
       codec("source anchors minimum byte length overflows u64")},
      {"one anchor, 230 bytes left",
       [](Bytes& b) {
         // The smallest anchor is a 20-byte head and one 211-byte state, 231 bytes, so 230 is one
         // short. The count must drop to 1 as well, or the original count would be measured
         // against the shortened payload.
         put_le<std::uint64_t>(b, kAnchorCount, 1);
         b.resize(kAnchor0 + 230);
       },
       codec("source anchors count cannot fit in the remaining payload")},
      {"anchor slots 0, 2", [](Bytes& b) { put_le<std::uint32_t>(b, kAnchor1, 2); },
       codec("source anchor keys are not in canonical dense order")},
      {"initial flag 2", [](Bytes& b) { b[kAnchor0 + 8] = 2; },
       codec("source anchor initial-state flag has malformed boolean discriminant 2")},
      {"colour role 4", [](Bytes& b) { b[kAnchor0 + 9] = 4; },
       codec("malformed source anchor color-role discriminant 4")},
      {"contract presence 2", [](Bytes& b) { b[kAnchor0 + 11] = 2; },
       codec("source anchor pairing-source contract digest has malformed optional discriminant 2")},
      {"state indices 3, 3", [](Bytes& b) { put_le<std::uint32_t>(b, kAnchor1State0, 3); },
       codec("source state keys are not in canonical strict order")},
      {"state indices 4, 3", [](Bytes& b) { put_le<std::uint32_t>(b, kAnchor1State0, 4); },
       codec("source state keys are not in canonical strict order")},
      {"phase 2/4",
       [&](Bytes& b) {
         // 2/4 equals 1/2, but accepting both spellings would give one seed two payloads.
         put_le<ExactInteger>(b, state_field(kAnchor0State, kStatePhase), 2);
         put_le<ExactInteger>(b, state_field(kAnchor0State, kStatePhase + 16), 4);
       },
       codec("source state crossing phase real is not canonically reduced")},
      {"imaginary 0/5", [&](Bytes& b) { put_le<ExactInteger>(b, state_field(kAnchor0State, kStatePhase + 48), 5); },
       codec("source state crossing phase imaginary is not canonically reduced")},
      {"denominator 0", [&](Bytes& b) { put_le<ExactInteger>(b, state_field(kAnchor0State, kStatePhase + 16), 0); },
       codec("exact rational denominator must be positive")},
      {"denominator -1", [&](Bytes& b) { put_le<ExactInteger>(b, state_field(kAnchor0State, kStatePhase + 16), -1); },
       codec("exact rational denominator must be positive")},
      {"numerator -2^127",
       [&](Bytes& b) {
         // Shifting the unsigned 1 by 127 and casting gives the lowest signed 128-bit value. Its
         // negation does not fit the type, which is why the symmetric domain leaves it out.
         put_le<ExactInteger>(b, state_field(kAnchor0State, kStatePhase), static_cast<ExactInteger>(
                                                                               static_cast<unsigned __int128>(1) << 127));
       },
       codec("exact rational numerator exceeds the symmetric dependency-free i128 domain")},
      {"family 5", [&](Bytes& b) { b[state_field(kAnchor0State, kStateFamily)] = 5; },
       codec("malformed source wavefunction-family discriminant 5")},
      {"orientation 3", [&](Bytes& b) { b[state_field(kAnchor0State, kStateOrientation)] = 3; },
       codec("malformed source-orientation discriminant 3")},
      {"mass presence 2", [&](Bytes& b) { b[state_field(kAnchor0State, kStateMassPresence)] = 2; },
       codec("source state prepared-mass parameter slot has malformed optional discriminant 2")},
      {"policy 2", [](Bytes& b) { b[kPolicy] = 2; }, codec("malformed coupling-order policy discriminant 2")},
      {"species b, a", [](Bytes& b) { b[kClassA + 8] = 'c'; },
       codec("pairing class species keys are not in canonical strict order")},
      {"species a, a", [](Bytes& b) { b[kClassB + 8] = 'a'; },
       codec("pairing class species keys are not in canonical strict order")},
      {"one trailing byte", [](Bytes& b) { b.push_back(0); }, codec("payload contains 1 trailing bytes")},
      // The constructors' verdicts pass through with their own kinds.
      {"momentum sign 0", [&](Bytes& b) { put_le<std::int32_t>(b, state_field(kAnchor0State, kStateMomentumSign), 0); },
       test::invalid_argument("on-the-fly recurrence: source momentum sign must be -1 or +1")},
      {"endpoint contract differs", [](Bytes& b) { b[kClassA + 8 + 1 + 32 + 8 + 4] ^= 0x01; },
       test::integrity("on-the-fly recurrence: pairing endpoint role or source-contract identity is inconsistent")},
      {"no anchors",
       [](Bytes& b) {
         // Builds a payload that is well formed but has no anchors: 219 bytes of head, two zero
         // counts, 23 bytes of policy and coupling rows, and a zero class count. Zeroing the
         // anchor count in place would leave the old anchor bytes to be read as later fields, and
         // the constructor's check would not be reached.
         Bytes spliced(b.begin(), b.begin() + kAnchorCount);
         spliced.resize(spliced.size() + 16, 0);  // no anchors, an empty permutation
         spliced.insert(spliced.end(), b.begin() + kPolicy, b.begin() + kClassCount);
         spliced.resize(spliced.size() + 8, 0);  // no classes
         b = spliced;
       },
       test::invalid_argument("on-the-fly recurrence: source anchors must form a dense domain with at least two slots")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, since some edits clear, shorten or replace the whole buffer.
    Bytes payload = sample_payload();
    c.edit(payload);
    EXPECT_EQ(decode_outcome(payload), c.outcome);
  }
}

// The sample's classes have one endpoint per list, which cannot be out of order. This seed has a
// single class with two endpoints in both lists.
TEST(ProcessSeedCodec, EndpointSlotsMustStrictlyIncrease) {
  ProcessSeedInputs inputs = sample_inputs();
  inputs.pairing_classes = {{"a",
                             filled_digest(0x61),
                             {{0, filled_digest(0x40)}, {2, filled_digest(0x42)}},
                             {{1, filled_digest(0x41)}, {3, filled_digest(0x43)}}}};
  const OnTheFlyProcessSeed seed = inputs.assemble();
  const Bytes payload = encode_on_the_fly_process_seed(seed);
  EXPECT_EQ(decode_on_the_fly_process_seed(payload), seed);
  // The class: the species text, its digest, then the fundamental count and endpoints.
  const std::size_t fundamental = payload.size() - (8 + 1 + 32 + 2 * (8 + 2 * 36)) + 8 + 1 + 32 + 8;
  // Steps over two endpoints of 36 bytes, a u32 slot and a 32-byte digest, and the antifundamental
  // count.
  const std::size_t antifundamental = fundamental + 2 * 36 + 8;
  // Offset + 36 is the slot of a list's second endpoint. Writing 0 makes the fundamental slots 0,
  // 0 and writing 1 makes the antifundamental ones 1, 1, so equal neighbours are refused too.
  for (const auto& [offset, slot, label] :
       {std::tuple{fundamental + 36, 0u, "fundamental"}, std::tuple{antifundamental + 36, 1u, "antifundamental"}}) {
    Bytes edited = payload;
    put_le<std::uint32_t>(edited, offset, slot);
    EXPECT_EQ(decode_outcome(edited),
              codec(std::string(label) + " pairing endpoints keys are not in canonical strict order"));
  }
}

TEST(ProcessSeedCodec, ADamagedTextLengthFailsBeforeAnyAllocation) {
  Bytes payload = sample_payload();
  put_le<std::uint64_t>(payload, kConventionLength, 1ULL << 62);
  test::Outcome outcome;
  // The payload is copied before the measurement starts. The error text and the outcome are built
  // inside it, so the limit below leaves room for them instead of demanding zero.
  const std::size_t peak = test::heap_peak_of([&] { outcome = decode_outcome(payload); });
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test that ignores the byte counts at the end of the message.
  EXPECT_EQ(outcome.message.rfind("on-the-fly process-seed codec: truncated normalization convention at byte 216", 0),
            0u)
      << outcome.message;
  EXPECT_LT(peak, 4096u);
}

TEST(ProcessSeedCodec, EveryPrefixFailsAndEveryByteChangeFailsOrReencodesUnchanged) {
  const Bytes& payload = sample_payload();
  // Stops one short of the full length, because the complete payload is valid.
  for (std::size_t length = 0; length < payload.size(); ++length) {
    const Bytes prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
    const test::Outcome outcome = decode_outcome(prefix);
    ASSERT_EQ(outcome.kind, "InvalidArgument") << "prefix of " << length;
  }
  // A change the decoder accepts is a seed the constructors passed, and canonical: it encodes to
  // exactly the bytes it came from.
  std::size_t accepted = 0;
  for (std::size_t offset = 0; offset < payload.size(); ++offset) {
    // Flips the lowest bit, the highest bit and all eight. No mask is zero, so the byte really
    // changes; over 2042 offsets this makes 6126 decodes.
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes changed = payload;
      changed[offset] ^= flip;
      // A TrindleError counts as a proper refusal. An exception of another type leaves the loop
      // and fails the test.
      try {
        const OnTheFlyProcessSeed seed = decode_on_the_fly_process_seed(changed);
        ASSERT_EQ(encode_on_the_fly_process_seed(seed), changed) << "offset " << offset;
        ++accepted;
      } catch (const TrindleError&) {
      }
    }
  }
  // Without one accepted change the re-encoding comparison would not have run at all, and the loop
  // would pass having proved half of its claim.
  EXPECT_GT(accepted, 0u);  // digests, labels and helicities are free
}

}  // namespace trindle::seed_codec_test
