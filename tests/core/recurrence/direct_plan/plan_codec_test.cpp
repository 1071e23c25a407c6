/*
 * Encodes small plans from the shared builder, decodes them again and compares the two, then
 * damages encoded bytes and checks which refusal the decoder gives. Parts become a plan through
 * from_parts, the plan goes through the encoder into a sink, and the bytes go back through the
 * decoder or are read at fixed offsets. The layout those offsets assume is a header of 280 bytes,
 * 27 counts of 8 bytes each up to byte 496, then the tables in count order. The damage cases copy
 * one shared payload that is built once and not edited in place. A change to the wire layout has
 * to be carried into the offsets, the record sizes and the byte positions in the expected
 * messages.
 */
#include "recurrence/direct_plan/plan_codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::direct_plan_count_offset;
using test::direct_plan_table_offset;
using test::encode_to_bytes;
using test::failure;
using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::put_le_at;
using test::tiny_direct_plan_parts;

using CodecBytes = std::vector<std::uint8_t>;

// For refusals raised by the codec itself. Faults that decoding meets in plan construction or in
// the closure-proof checks keep the text of those routines, so such cases call invalid_argument
// with the whole message.
Outcome codec_refusal(const std::string& message) { return invalid_argument("recurrence direct-plan codec: " + message); }

// Drops the decoded plan, so a case compares just success or the error's kind and message.
Outcome decode_outcome(const CodecBytes& payload) {
  return outcome_of([&] { (void)DirectPlanCodec::decode(payload); });
}

// The 3-leg plan of a strategy, optionally with a reflection and a three-line certificate.
DirectRecurrencePlanParts codec_plan_parts(RecurrenceStrategy strategy, bool certificates) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts(strategy, 3);
  // The certificates go into the parts before from_parts runs, so the plan is built and checked
  // with them in place.
  if (certificates) test::append_proof_certificates(parts);
  return parts;
}

// Runs each of the three strategies with and without certificates, six plans in all. Equal
// accessors show that decoding restores the content, and encoding the decoded plan again covers
// what the accessors listed here leave out.
TEST(DirectPlanCodec, EveryBuilderPlanRoundTrips) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion,
                                            RecurrenceStrategy::ContractedColorUnion}) {
    for (const bool certificates : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "strategy " << static_cast<int>(strategy) << ", certificates "
                                        << certificates);
      const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(codec_plan_parts(strategy, certificates));
      DirectPlanBufferSink sink;
      const std::uint64_t length = DirectPlanCodec::encode(plan, sink);
      // The returned length has to count the bytes that reached the sink, since callers with other
      // sinks have no buffer to measure.
      EXPECT_EQ(length, sink.bytes.size());

      const DirectRecurrencePlan decoded = DirectPlanCodec::decode(sink.bytes);
      EXPECT_EQ(decoded.runtime_layout_digest(), plan.runtime_layout_digest());
      EXPECT_EQ(decoded.strategy(), plan.strategy());
      EXPECT_EQ(decoded.closure_proof_completeness_digest(), plan.closure_proof_completeness_digest());
      EXPECT_EQ(decoded.closure_candidate_domain_count(), plan.closure_candidate_domain_count());
      // Compares length as well as elements, so a table that lost or gained rows fails too.
      EXPECT_TRUE(std::ranges::equal(decoded.currents(), plan.currents()));
      EXPECT_TRUE(std::ranges::equal(decoded.row_groups(), plan.row_groups()));
      EXPECT_TRUE(std::ranges::equal(decoded.exact_factors(), plan.exact_factors()));
      EXPECT_TRUE(std::ranges::equal(decoded.closure_proof_contributions(), plan.closure_proof_contributions()));
      EXPECT_TRUE(std::ranges::equal(decoded.closure_proof_groups(), plan.closure_proof_groups()));
      EXPECT_TRUE(std::ranges::equal(decoded.reflection_certificates(), plan.reflection_certificates()));
      EXPECT_TRUE(std::ranges::equal(decoded.three_line_certificates(), plan.three_line_certificates()));
      // Guards the comparisons above against passing on two empty lists: the reflection
      // certificate must really be there when it was asked for, and absent otherwise.
      EXPECT_EQ(decoded.reflection_certificates().size(), certificates ? 1u : 0u);
      // Every header value and table entry is on the wire: the decoded plan writes the same bytes.
      EXPECT_EQ(encode_to_bytes(decoded), sink.bytes);
    }
  }
}

// Pins the absolute position of fields, which a round trip cannot do: an encoder and a decoder
// that moved a field together would still agree with each other.
TEST(DirectPlanCodec, HeaderAndCountsLayout) {
  DirectRecurrencePlanParts parts = codec_plan_parts(RecurrenceStrategy::TopologyReplay, true);
  // Eight different bytes, so the read at offset 36 fails if the value is cut to 32 bits or
  // written in another byte order.
  parts.retained_helicities = 0x0102030405060708;
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  const CodecBytes bytes = encode_to_bytes(plan);
  // An assertion and not an expectation, because the reads below use raw offsets and would run
  // past the end of a shorter payload.
  ASSERT_GT(bytes.size(), kDirectPlanHeaderSize + kDirectPlanCountsSize);
  EXPECT_EQ(as_text(ByteSpan(bytes).first(8)), "KOLRDAP2");
  EXPECT_EQ(load_u32_le(bytes.data() + 8), 2u);
  EXPECT_EQ(load_u64_le(bytes.data() + 36), 0x0102030405060708u);
  EXPECT_EQ(load_u32_le(bytes.data() + 44), plan.amplitude_destination_count());
  EXPECT_EQ(load_u32_le(bytes.data() + 76), plan.direct_executor_count());
  EXPECT_EQ(std::memcmp(bytes.data() + 176, plan.runtime_layout_digest().data(), 32), 0);
  EXPECT_EQ(load_u64_le(bytes.data() + 240), plan.closure_candidate_domain_count());
  EXPECT_EQ(load_u64_le(bytes.data() + 280), plan.currents().size());
  // Count 26 is the last of the 27: it starts at 280 + 208 = 488 and ends at 496, where the first
  // table begins.
  EXPECT_EQ(load_u64_le(bytes.data() + 280 + 8 * 26), plan.three_line_certificates().size());
  // The currents follow the counts directly; the sources follow the currents.
  EXPECT_EQ(direct_plan_table_offset(bytes, 0), 496u);
  const std::size_t sources = direct_plan_table_offset(bytes, 1);
  // A current takes 44 bytes on the wire, so the sources start 44 bytes further on for each
  // current in the plan.
  EXPECT_EQ(sources, 496 + 44 * plan.currents().size());
  // A source row takes 28 bytes and holds its destination 4 bytes in. Reading row 1 instead of row
  // 0 checks the row size along with the field's position.
  EXPECT_EQ(load_u32_le(bytes.data() + sources + 28 + 4), plan.sources()[1].destination);
}

// A compacted plan no longer has the closure-proof rows the payload needs. The refusal has to come
// before the first byte is written, or a sink would be left holding part of a payload.
TEST(DirectPlanCodec, RuntimeCompactedPlanIsRefusedBeforeWriting) {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts());
  plan.compact_for_runtime();
  DirectPlanBufferSink sink;
  EXPECT_EQ(outcome_of([&] { DirectPlanCodec::encode(plan, sink); }),
            invalid_argument(
                "recurrence direct plan: runtime-compacted plan cannot be serialized without closure-proof rows"));
  EXPECT_TRUE(sink.bytes.empty());
}

// One plan goes through a buffer, a stream, a hashing sink and a file, and each must see the same
// bytes and report the same length. The error path of the file sink comes last, as it depends on a
// device that may not exist.
TEST(DirectPlanCodec, SinksReceiveTheSamePayload) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(codec_plan_parts(RecurrenceStrategy::AllFlowUnion, true));
  const CodecBytes bytes = encode_to_bytes(plan);

  // Into a stream, the last bytes stay staged until the caller flushes it.
  DirectPlanBufferSink staged;
  DirectPlanStream stream(staged);
  // The full length comes back although nothing has reached the sink yet: for a stream the result
  // counts bytes encoded, not bytes delivered. A caller that skips the flush loses the staged
  // ones.
  EXPECT_EQ(DirectPlanCodec::encode(plan, stream), bytes.size());
  EXPECT_TRUE(staged.bytes.empty());
  // Zero means the flush succeeded; the comparison of the staged bytes is meaningful just after
  // that.
  EXPECT_EQ(stream.flush(), 0);
  EXPECT_EQ(staged.bytes, bytes);

  DirectPlanHashingSink hashing;
  EXPECT_EQ(DirectPlanCodec::encode(plan, hashing), bytes.size());
  EXPECT_EQ(hashing.length(), bytes.size());
  // Hashing while encoding must give the digest of the finished payload, so a caller can learn the
  // digest without holding the bytes.
  EXPECT_EQ(hashing.finish_digest(), sha256(bytes));

  test::TempDir dir;
  const std::string path = (dir.path() / "recurrence-direct-schedule-v2.bin").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The sink writes through a descriptor that the test opened and closes itself.
  DirectPlanFileSink file(fd);
  EXPECT_EQ(DirectPlanCodec::encode(plan, file), bytes.size());
  ::close(fd);
  EXPECT_EQ(test::read_file(path), as_text(bytes));

  // A device that takes no bytes.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  // By now the other sinks have been checked, so a platform without the device loses just the
  // failure case, though the test as a whole is reported as skipped.
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  // Writes to this device fail with ENOSPC. The expected kind is Serialization and not
  // InvalidArgument, because the plan is sound and the output failed.
  DirectPlanFileSink failing(full);
  EXPECT_EQ(outcome_of([&] { DirectPlanCodec::encode(plan, failing); }),
            failure(ErrorKind::Serialization,
                    "could not stream recurrence direct-plan payload: " + os_error_text(ENOSPC)));
  ::close(full);
}

// The payload of the 3-leg topology-replay plan with both certificates.
const CodecBytes& codec_base_payload() {
  // Built on first use and then shared. Cases take a copy before they edit, so one case cannot
  // disturb the next.
  static const CodecBytes payload = encode_to_bytes(codec_plan_parts(RecurrenceStrategy::TopologyReplay, true));
  return payload;
}

// The header and counts of the base payload with every count zero but the currents count.
CodecBytes counts_only_payload(std::uint64_t currents) {
  // Keeps the valid header, so decoding gets past the header checks and the refusal comes from the
  // counts or from what follows them.
  CodecBytes bytes(codec_base_payload().begin(), codec_base_payload().begin() + 496);
  std::fill(bytes.begin() + 280, bytes.end(), 0);
  // The currents count is the first one, at byte 280. After it come 208 bytes of other counts, and
  // the fit check measures against those as well.
  put_le_at(bytes, 280, currents);
  return bytes;
}

// `counts_only_payload` with the table count at `table` (0-based) set as well, cut or zero-padded
// to `length` bytes.
CodecBytes counts_only_payload(std::uint64_t currents, std::size_t table, std::uint64_t count, std::size_t length) {
  CodecBytes bytes = counts_only_payload(currents);
  // With table 0 this overwrites the currents count set just above, which is why the ten-current
  // cases pass the same number twice.
  put_le_at(bytes, direct_plan_count_offset(table), count);
  // Ten currents at length 288 + 440 = 728 just pass the fit check, since 10 x 44 = 440 bytes
  // follow the count. The rows start only at 496, though, so 232 bytes are left: five whole rows
  // up to 716 and 12 bytes of the sixth. Its component base, 12 bytes in, is therefore the
  // truncated field at byte 728.
  bytes.resize(length, 0);
  return bytes;
}

// Where the base payload's one reflection certificate keeps its fixed-point flag, and its one
// three-line traversal certificate its kind: the two certificates close the payload.
struct CertificateFieldOffsets {
  std::size_t fixed_point_flag = 0;
  std::size_t three_line_kind = 0;
};

// Finds both fields by measuring back from the end of the payload, so the tables before the
// certificates need not be sized. The plan is built again from the same parts as the base payload
// to learn the lengths of the certificates' lists.
CertificateFieldOffsets certificate_field_offsets() {
  const DirectRecurrencePlan plan =
      DirectRecurrencePlan::from_parts(codec_plan_parts(RecurrenceStrategy::TopologyReplay, true));
  // The arithmetic below assumes one certificate of each kind; a second one would shift both
  // offsets.
  EXPECT_EQ(plan.reflection_certificates().size(), 1u);
  EXPECT_EQ(plan.three_line_certificates().size(), 1u);
  const ThreeLineTraversalCertificate& line = plan.three_line_certificates()[0];
  // A three-line certificate has 104 bytes of fixed fields plus 4 bytes for each entry of its six
  // lists.
  const std::size_t three_line_size =
      104 + 4 * (line.reference_block_order.size() + line.witness_block_order.size() + line.block_permutation.size() +
                 line.reference_source_order.size() + line.witness_source_order.size() +
                 line.source_position_permutation.size());
  const std::size_t permutation = plan.reflection_certificates()[0].source_permutation.size();
  const std::size_t three_line = codec_base_payload().size() - three_line_size;
  // A reflection certificate has 184 fixed bytes plus 4 for each permutation entry. With n entries
  // the flag lies 4 + 32 + 32 + 8 + 4n + 64 = 140 + 4n bytes in, which is 44 bytes before the
  // three-line certificate starts.
  const std::size_t reflection = three_line - (184 + 4 * permutation);
  // ID, two identities, the permutation's count and entries, the exact phase.
  return {reflection + 4 + 32 + 32 + 8 + 4 * permutation + 64, three_line + 8};
}

// Overwrites the real part of the first exact factor. The integers are written as raw bytes,
// without going through ExactRational, so pairs such as 2/4 or 1/0 reach the decoder as they
// stand.
void put_exact_factor_real(CodecBytes& bytes, ExactInteger numerator, ExactInteger denominator) {
  const std::size_t factor = direct_plan_table_offset(bytes, 22);
  // Numerator and denominator are 16 bytes each, numerator first.
  put_le_at(bytes, factor, numerator);
  put_le_at(bytes, factor + 16, denominator);
}

// Table of damaged payloads and the exact refusal for each. Several payloads break two rules at
// once, and the expected message then fixes which check runs first, so reordering checks in the
// decoder fails here even when the payload is still refused.
TEST(DirectPlanCodec, DecodeRefusalsInOrder) {
  // Without this baseline a refusal could come from the base payload and not from the edit under
  // test.
  ASSERT_EQ(decode_outcome(codec_base_payload()), ok());
  // The one 128-bit value whose negation does not fit, hence outside the symmetric numerator
  // domain.
  const ExactInteger i128_min = std::numeric_limits<ExactInteger>::min();
  struct CodecCase {
    const char* name;
    // A callable, so each payload is made when its case runs and dropped afterwards.
    std::function<CodecBytes()> payload;
    Outcome outcome;
  };
  // Turns an in-place edit into a payload maker. The edit is captured by value because the
  // returned callable outlives this call and its parameter.
  const auto edited = [](std::function<void(CodecBytes&)> edit) {
    return [edit] {
      CodecBytes bytes = codec_base_payload();
      edit(bytes);
      return bytes;
    };
  };
  // Computed before the table because the certificate cases capture it by reference; it must stay
  // alive until the loop below has run them.
  const CertificateFieldOffsets certificates = certificate_field_offsets();
  // Without certificates the closure proof group is the payload's last record.
  const CodecBytes uncertified = encode_to_bytes(tiny_direct_plan_parts());
  const std::vector<CodecCase> cases = {
      {"empty", [] { return CodecBytes{}; }, codec_refusal("truncated magic at byte 0: need 8, have 0")},
      {"seven bytes", [] { return CodecBytes(codec_base_payload().begin(), codec_base_payload().begin() + 7); },
       codec_refusal("truncated magic at byte 0: need 8, have 7")},
      {"magic", edited([](auto& b) { b[7] = '1'; }),
       codec_refusal("unsupported recurrence payload; regenerate with direct-plan v2")},
      {"version before flags", edited([](auto& b) {
         // Version 1 and a nonzero flags word together: the version's message must win.
         put_le_at(b, 8, std::uint32_t{1});
         put_le_at(b, 12, std::uint32_t{1});
       }),
       codec_refusal("unsupported recurrence version; regenerate with direct-plan v2")},
      {"flags before strategy", edited([](auto& b) {
         // The strategy value 3 is refused by itself in the next case, so getting the flags
         // message here proves that the flags are looked at first.
         put_le_at(b, 12, std::uint32_t{1});
         put_le_at(b, 16, std::uint32_t{3});
       }),
       codec_refusal("unsupported nonzero header flags")},
      {"strategy", edited([](auto& b) { put_le_at(b, 16, std::uint32_t{3}); }),
       codec_refusal("unknown recurrence strategy discriminant 3")},
      {"zero prepared-pack digest", edited([](auto& b) { std::fill(b.begin() + 112, b.begin() + 144, 0); }),
       codec_refusal("semantic digest must not be all zero")},
      {"zero candidate-domain digest of an empty domain", edited([](auto& b) {
         // A wrong count alone is refused later, by plan construction, as the candidate-domain
         // case near the end shows. The codec's message here means that the zero digest is caught
         // earlier, and that an empty domain does not excuse it.
         put_le_at(b, 240, std::uint64_t{0});
         std::fill(b.begin() + 248, b.begin() + 280, 0);
       }),
       codec_refusal("semantic digest must not be all zero")},
      {"currents beyond u32", edited([](auto& b) { put_le_at(b, 280, std::uint64_t{1} << 32); }),
       codec_refusal("currents count exceeds the u32 ID domain")},
      // 2^32 - 1 is inside the ID domain: it fails the fit check instead.
      {"currents at the u32 limit", [] { return counts_only_payload(0xFFFFFFFF); },
       codec_refusal("currents count cannot fit in the remaining payload")},
      {"three-line certificates beyond u32", [] { return counts_only_payload(0, 26, std::uint64_t{1} << 32, 496); },
       codec_refusal("three-line traversal certificates count exceeds the u32 ID domain")},
      // Ten currents need 440 bytes after their count (the 26 other counts included).
      {"ten currents, 439 bytes after the count", [] { return counts_only_payload(10, 0, 10, 288 + 439); },
       codec_refusal("currents count cannot fit in the remaining payload")},
      {"ten currents, 440 bytes after the count", [] { return counts_only_payload(10, 0, 10, 288 + 440); },
       codec_refusal("truncated current component base at byte 728: need 4, have 0")},
      // The closure-proof tables have no fit check: a count with no bytes is a truncation.
      {"a proof contribution and no bytes", [] { return counts_only_payload(0, 23, 1, 496); },
       codec_refusal("truncated closure proof contribution ID at byte 496: need 4, have 0")},
      {"a proof group and no bytes", [] { return counts_only_payload(0, 24, 1, 496); },
       codec_refusal("truncated closure proof group ID at byte 496: need 4, have 0")},
      {"a reflection certificate and no bytes", [] { return counts_only_payload(0, 25, 1, 496); },
       codec_refusal("truncated reflection certificate ID at byte 496: need 4, have 0")},
      {"a three-line certificate and no bytes", [] { return counts_only_payload(0, 26, 1, 496); },
       codec_refusal("truncated three-line traversal certificate ID at byte 496: need 4, have 0")},
      // 208 bytes follow the currents count: room for 4 currents, not 5.
      {"five currents after the counts", [] { return counts_only_payload(5); },
       codec_refusal("currents count cannot fit in the remaining payload")},
      {"four currents after the counts", [] { return counts_only_payload(4); },
       codec_refusal("truncated current semantic ID at byte 496: need 4, have 0")},
      {"node kind", edited([](auto& b) { put_le_at(b, direct_plan_table_offset(b, 0) + 4, std::uint16_t{2}); }),
       invalid_argument("recurrence direct plan: unknown node-kind discriminant 2")},
      {"current reserved", edited([](auto& b) { put_le_at(b, direct_plan_table_offset(b, 0) + 18, std::uint16_t{9}); }),
       codec_refusal("current reserved must be zero, found 9")},
      {"row-group role", edited([](auto& b) { put_le_at(b, direct_plan_table_offset(b, 5) + 2, std::uint16_t{4}); }),
       invalid_argument("recurrence direct plan: unknown direct-executor-role discriminant 4")},
      {"row-group reserved",
       edited([](auto& b) { put_le_at(b, direct_plan_table_offset(b, 5) + 6, std::uint16_t{5}); }),
       codec_refusal("row-group reserved must be zero, found 5")},
      {"momentum-form reserved",
       edited([](auto& b) { put_le_at(b, direct_plan_table_offset(b, 6) + 12, std::uint32_t{1}); }),
       codec_refusal("momentum-form reserved must be zero, found 1")},
      {"row-group trailing reserved",
       edited([](auto& b) { put_le_at(b, direct_plan_table_offset(b, 5) + 24, std::uint32_t{7}); }),
       codec_refusal("row-group reserved must be zero, found 7")},
      {"factor 2/4", edited([](auto& b) { put_exact_factor_real(b, 2, 4); }),
       codec_refusal("exact factor real is not canonically reduced")},
      {"factor 0/5", edited([](auto& b) { put_exact_factor_real(b, 0, 5); }),
       codec_refusal("exact factor real is not canonically reduced")},
      {"factor 0/2", edited([](auto& b) { put_exact_factor_real(b, 0, 2); }),
       codec_refusal("exact factor real is not canonically reduced")},
      {"factor 1/0", edited([](auto& b) { put_exact_factor_real(b, 1, 0); }),
       codec_refusal("exact rational denominator must be positive")},
      {"factor 1/-1", edited([](auto& b) { put_exact_factor_real(b, 1, -1); }),
       codec_refusal("exact rational denominator must be positive")},
      {"factor -2^127", edited([&](auto& b) { put_exact_factor_real(b, i128_min, 1); }),
       codec_refusal("exact rational numerator exceeds the symmetric dependency-free i128 domain")},
      {"fixed-point flag 2",
       edited([&](auto& b) { put_le_at(b, certificates.fixed_point_flag, std::uint32_t{2}); }),
       codec_refusal("reflection fixed-point flag must be 0 or 1, found 2")},
      {"three-line kind 2", edited([&](auto& b) { put_le_at(b, certificates.three_line_kind, std::uint32_t{2}); }),
       codec_refusal("three-line traversal kind must be direct (0) or partner (1), found 2")},
      {"proof group cut inside its last digest",
       [&] { return CodecBytes(uncertified.begin(), uncertified.end() - 1); },
       codec_refusal("truncated closure proof group selector-domain digest at byte " +
                     std::to_string(uncertified.size() - 32) + ": need 32, have 31")},
      {"last table cut short", edited([](auto& b) { b.pop_back(); }),
       codec_refusal("truncated three-line traversal proof digest at byte " +
                     std::to_string(codec_base_payload().size() - 32) + ": need 32, have 31")},
      {"a trailing byte", edited([](auto& b) { b.push_back(0); }), codec_refusal("payload contains 1 trailing bytes")},
      // The rows' completeness digest is checked first; plan construction then holds the stored
      // candidate-domain certificate against the rows.
      {"candidate-domain count", edited([](auto& b) { put_le_at(b, 240, load_u64_le(b.data() + 240) + 1); }),
       invalid_argument(
           "recurrence direct plan: closure candidate-domain certificate does not match persisted proof rows")},
      {"completeness digest", edited([](auto& b) { b[208] ^= 1; }),
       invalid_argument("closure proof semantic completeness digest mismatch")},
      {"runtime-layout digest", edited([](auto& b) { b[176] ^= 1; }), codec_refusal("runtime-layout digest mismatch")},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An expectation and not an assertion, so one wrong message does not hide the cases after it.
    EXPECT_EQ(decode_outcome(c.payload()), c.outcome);
  }
}

// The accepting side of the factor refusals above: reduced fractions, negative ones included, come
// back unchanged.
TEST(DirectPlanCodec, CanonicalExactFactorsRoundTrip) {
  // The top of the numerator domain. It must survive the trip, while the minimum, one further from
  // zero, is refused.
  const ExactInteger i128_max = std::numeric_limits<ExactInteger>::max();
  for (const ExactRational& value :
       {ExactRational(), ExactRational(-1, 1), ExactRational(-3, 4), ExactRational(i128_max, 1)}) {
    DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
    // Appending leaves the positions of the builder's own factors as they were. The second part is
    // fixed at 1/2, which differs from the tested fractions, so a decoder that swapped the two
    // parts would be noticed.
    parts.exact_factors.push_back({value, ExactRational(1, 2)});
    const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
    const DirectRecurrencePlan decoded = DirectPlanCodec::decode(encode_to_bytes(plan));
    EXPECT_EQ(decoded.exact_factors().back().real, value);
    EXPECT_EQ(decoded.runtime_layout_digest(), plan.runtime_layout_digest());
  }
}

// Drives the reader directly over eight bytes, for the absent marker and for the way it builds
// field labels in its messages.
TEST(DirectPlanCodec, ReaderReadsOptionalsAndLabelsItsParts) {
  CodecBytes bytes(4, 0xFF);
  append_le(bytes, std::uint32_t{7});
  DirectPlanReader reader(bytes);
  // An all-ones u32 stands for an absent value; any other value, such as the 7 that follows, is
  // returned as it is.
  EXPECT_EQ(reader.read_optional_u32("optional"), std::nullopt);
  EXPECT_EQ(reader.read_optional_u32("optional"), 7u);
  // Accepted because the two reads have used up all eight bytes; left-over bytes are what the
  // trailing-bytes refusal reports.
  reader.finish();
  // The reader adds the name of the part to the caller's label, here the real numerator, which
  // needs 16 bytes.
  EXPECT_EQ(outcome_of([&] { reader.read_exact_complex("closure proof contribution factor"); }),
            codec_refusal("truncated closure proof contribution factor real numerator at byte 8: need 16, have 0"));
  // A list starts with a u64 count, hence the need for 8 bytes. The position is still 8, so the
  // failed read before it did not move the reader.
  EXPECT_EQ(outcome_of([&] { reader.read_u32_list("closure pairing certificates"); }),
            codec_refusal("truncated closure pairing certificates count at byte 8: need 8, have 0"));
}

}  // namespace
}  // namespace trindle
