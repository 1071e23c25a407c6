// The "KOLNCEZ1" envelope: its limits on the pure check, and each way an envelope can be malformed,
// built here with zlib (the exact compressed bytes do not matter to any of these cases). What does
// not begin with the magic, and what an envelope inflates to, goes to the evidence driver as a
// plain document and is judged there.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/sha256.hpp"
#include "recurrence/numerical_evidence/compressed_evidence.hpp"
#include "evidence_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace compressed_evidence_test {
namespace {

using test::Outcome;
using test::outcome_of;

// Builds compressed evidence envelopes piece by piece and checks which error the decoder reports
// for each defect. An envelope is a 48-byte header, made of the 8-byte magic, the declared length
// as 8 big-endian bytes and a 32-byte SHA-256 digest, followed by one zlib stream. Both the length
// and the digest describe the uncompressed document. The helpers stack up: this header and a
// deflated payload form an envelope, whose fields can be overridden one by one, and decode_outcome
// runs the decoder on the bytes.
std::vector<std::uint8_t> header(std::uint64_t declared, const Sha256Digest& digest) {
  std::vector<std::uint8_t> out(48);
  std::memcpy(out.data(), "KOLNCEZ1", 8);
  // The top byte comes first: a length of 1 leaves bytes 8 to 14 zero and puts 1 in byte 15.
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(declared >> (56 - 8 * i));
  std::memcpy(out.data() + 16, digest.data(), digest.size());
  return out;
}

// One zlib stream of `data` (window bits 15), or raw deflate data without header and trailer (-15).
std::vector<std::uint8_t> deflated(std::string_view data, int window_bits = 15) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can reach
  // the end of the stream.
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  // The zlib field takes a non-const pointer in its usual declaration; deflate only reads the
  // input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case. Without this cut the leftover bytes would count as
  // transport data after the stream.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The defaults describe a valid envelope of the document, so a case states only what it falsifies.
struct Envelope {
  std::string document;
  std::optional<std::uint64_t> declared{};   // the document's length when none
  std::optional<std::string> digest_of{};    // the document's digest when none
  std::vector<std::uint8_t> payload{};       // the document's zlib stream when empty
};

std::vector<std::uint8_t> envelope_bytes(const Envelope& e) {
  std::vector<std::uint8_t> out =
      header(e.declared.value_or(e.document.size()), sha256(e.digest_of.value_or(e.document)));
  // An empty payload means the document's own stream, so an envelope without payload cannot be
  // asked for here; that case uses header() directly.
  const std::vector<std::uint8_t> payload = e.payload.empty() ? deflated(e.document) : e.payload;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

Outcome decode_outcome(const std::vector<std::uint8_t>& bytes) {
  // The same context is used for every case, so the outcomes differ only by the bytes.
  const NativeTemplateEvidenceContext context = evidence_fixture::golden_context();
  return outcome_of([&] { decode_compressed_relation_evidence(bytes, context); });
}

TEST(CompressedEvidence, LimitsInOrder) {
  const std::string transport = "compressed numerical relation evidence exceeds the explicit 268435456-byte transport boundary";
  const std::string declared =
      "compressed numerical relation evidence declares a payload outside the explicit 536870912-byte decompression boundary";
  const std::string resident =
      "compressed numerical relation evidence exceeds the explicit native 1 GiB resident memory envelope";
  // t is the length of the whole envelope, header included, and d the declared length of the
  // document.
  struct Case {
    std::uint64_t t, d;
    std::string message;  // empty: accepted
  };
  // The two boundaries of the messages, 2^28 and 2^29 bytes; both are inclusive.
  const std::uint64_t t28 = 268'435'456, d29 = 536'870'912;
  // The first accepted length is 49, the header and one payload byte. The cases at the resident
  // limit fit the rule 2t + d <= 872,415,232: with t = 167,772,160 and d = 536,870,912 the sum is
  // exactly that, and one more byte of either is refused. Where several limits are broken, the
  // earlier check names the error: 47 bytes declaring 0 count as truncated.
  const Case cases[] = {
      {47, 0, "compressed numerical relation evidence header is truncated"},
      {48, 1, "compressed numerical relation evidence payload is empty"},
      {49, 1, ""},
      {t28 - 1, 1, ""},
      {t28, 1, ""},
      {t28 + 1, 1, transport},
      {t28 + 1, 0, transport},  // the transport boundary before the declaration
      {49, 0, declared},
      {49, d29 - 1, ""},
      {49, d29, ""},
      {49, d29 + 1, declared},
      {167'772'160, d29, ""},
      {167'772'161, d29, resident},
      {t28, 872'415'232 - 2 * t28, ""},
      {t28, 872'415'232 - 2 * t28 + 1, resident},
  };
  for (const Case& c : cases) {
    // Every limit reports the same error kind, so the message alone tells them apart.
    const Outcome expected = c.message.empty() ? test::ok() : test::invalid_argument(c.message);
    EXPECT_EQ(outcome_of([&] { check_compressed_evidence_limits(c.t, c.d); }), expected) << c.t << " " << c.d;
  }
}

TEST(CompressedEvidence, MalformedEnvelopes) {
  const std::string document = evidence_fixture::fixture_text("evidence.json");
  const std::string n = std::to_string(document.size());
  const std::string inflate = "compressed numerical relation evidence could not be decompressed: ";

  // A zlib stream ends with its 4-byte Adler-32 checksum, so flipping a bit of the last byte
  // damages the checksum and leaves the compressed data whole.
  std::vector<std::uint8_t> bad_adler = envelope_bytes({document});
  bad_adler.back() ^= 1;
  std::vector<std::uint8_t> truncated = envelope_bytes({document});
  // Six bytes take away the 4-byte checksum and the last two bytes of compressed data.
  truncated.resize(truncated.size() - 6);
  std::vector<std::uint8_t> trailing = envelope_bytes({document});
  trailing.push_back(0);
  // A well-formed header for a one-byte document with nothing after it. Used whole it lacks a
  // payload; without its last byte it is a truncated header of 47 bytes.
  std::vector<std::uint8_t> header_only = header(1, sha256(std::string_view("x")));

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    Outcome expected;
    bool prefix = false;  // the expected message is a prefix: zlib words the fault
  };
  // When the data outgrows the declaration, the reported length is just one above it: declaring
  // size - 10 reports size - 9, so inflating stops at the first byte too many. Data that falls
  // short is reported at its full size. A wrong digest is an integrity error, unlike the other
  // cases, and is seen here with a correct length.
  const std::vector<Case> cases = {
      {"empty", {}, test::invalid_argument("numerical relation evidence must not be empty")},
      {"header-truncated", std::vector<std::uint8_t>(header_only.begin(), header_only.end() - 1),
       test::invalid_argument("compressed numerical relation evidence header is truncated")},
      {"header-only", header_only, test::invalid_argument("compressed numerical relation evidence payload is empty")},
      {"raw-deflate", envelope_bytes({document, {}, {}, deflated(document, -15)}), test::invalid_argument(inflate), true},
      {"bad-adler32", bad_adler, test::invalid_argument(inflate), true},
      {"truncated-stream", truncated, test::invalid_argument(inflate), true},
      {"one-byte-after-the-stream", trailing,
       test::invalid_argument("compressed numerical relation evidence has trailing or unconsumed transport bytes")},
      {"inflates-past-declaration", envelope_bytes({document, document.size() - 10}),
       test::invalid_argument("compressed numerical relation evidence decompressed length disagrees with its "
                              "declaration (declared=" + std::to_string(document.size() - 10) + ", actual=" +
                              std::to_string(document.size() - 9) + ")")},
      {"inflates-short-of-declaration", envelope_bytes({document, document.size() + 1}),
       test::invalid_argument("compressed numerical relation evidence decompressed length disagrees with its "
                              "declaration (declared=" + std::to_string(document.size() + 1) + ", actual=" + n + ")")},
      {"digest-of-another-document", envelope_bytes({document, {}, document + " "}),
       test::integrity("compressed numerical relation evidence digest mismatch")},
  };
  for (const Case& c : cases) {
    const Outcome got = decode_outcome(c.bytes);
    if (c.prefix) {
      EXPECT_EQ(got.kind, c.expected.kind) << c.name;
      // The message must also be longer than the prefix, so that the reason is really appended.
      EXPECT_TRUE(got.message.starts_with(c.expected.message) && got.message.size() > c.expected.message.size())
          << c.name << ": " << got.message;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(CompressedEvidence, WhatIsNotAnEnvelopeGoesToTheDriverOnce) {
  const std::string not_json = "numerical relation evidence is not JSON: ";
  // One to seven bytes, even the magic's own first seven, and text without the magic: plain documents.
  for (const std::string text : {"K", "KOLNCEZ", "kolncez1 and more"}) {
    const Outcome got = decode_outcome(bytes_of(text));
    EXPECT_EQ(got.kind, "InvalidArgument") << text;
    EXPECT_TRUE(got.message.starts_with(not_json)) << text << ": " << got.message;
  }
  // Valid JSON gets past parsing and fails on its first missing field, which shows that
  // uncompressed documents are really judged.
  EXPECT_EQ(decode_outcome(bytes_of("{}")), test::invalid_argument("numerical relation evidence has no candidate_capture"));
  // An envelope inside an envelope: the inflated envelope is judged as a document, not unwrapped.
  const std::vector<std::uint8_t> inner = envelope_bytes({evidence_fixture::fixture_text("evidence.json")});
  // The inner envelope's bytes are taken as the document text, so the outer length and digest are
  // correct and the outer layer decodes without error.
  const std::string inner_text(inner.begin(), inner.end());
  EXPECT_EQ(decode_outcome(envelope_bytes({inner_text})),
            test::invalid_argument("numerical relation evidence must be canonical ASCII JSON"));
}

}  // namespace
}  // namespace compressed_evidence_test
}  // namespace trindle
