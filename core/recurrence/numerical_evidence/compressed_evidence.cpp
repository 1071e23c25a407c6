/*
 * Turns the bytes of an evidence document, plain or enveloped, into validated evidence. Bytes
 * without the magic go straight to the validator. For an envelope the order of the checks matters:
 * sizes are bounded before memory is reserved, the inflated length and the consumed input are
 * compared before hashing, and the digest must match before the validator sees the document. The
 * inflater itself only reports how much it produced and consumed, and the caller judges both
 * numbers.
 */
#include "recurrence/numerical_evidence/compressed_evidence.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <zlib.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/numerical_evidence/evidence_driver.hpp"
#include "recurrence/numerical_evidence/residual_summaries.hpp"

namespace trindle {
namespace compressed_evidence {

[[noreturn]] void fail_inflate(std::string_view description) {
  fail(ErrorKind::InvalidArgument, "compressed numerical relation evidence could not be decompressed: {}",
       description);
}

// zlib's own description of a failed call, or a fallback naming its code.
[[noreturn]] void fail_zlib(const z_stream& stream, int code) {
  if (stream.msg != nullptr) fail_inflate(stream.msg);
  fail_inflate(fmt::format("zlib error {}", code));
}

// Releases zlib's state on every way out of the inflater, exceptions included. The flag is set
// only after initialization succeeds, so a failed start is not ended.
struct InflateStream {
  z_stream stream{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&stream);
  }
};

struct InflateResult {
  std::uint64_t produced = 0;  // at most D + 1
  std::uint64_t consumed = 0;  // payload bytes the decoder took
};

// Inflates `payload` (one zlib stream, its Adler-32 verified by zlib) into `output` of
// `declared_length` bytes; reading stops once one byte past the declaration has been produced.
InflateResult inflate_bounded(std::span<const std::uint8_t> payload, unsigned char* output,
                              std::uint64_t declared_length) {
  InflateStream inflater;
  z_stream& stream = inflater.stream;
  // The transport boundary keeps the payload inside zlib's 32-bit counts.
  stream.next_in = const_cast<Bytef*>(payload.data());
  stream.avail_in = static_cast<uInt>(payload.size());
  const int init = inflateInit(&stream);
  if (init != Z_OK) fail_zlib(stream, init);
  inflater.open = true;
  stream.next_out = output;
  // The cast is lossless only because the caller has already limited the declared length to
  // 536870912 bytes.
  stream.avail_out = static_cast<uInt>(declared_length);
  unsigned char extra = 0;
  bool in_extra = false;
  InflateResult result;
  for (;;) {
    // Filling the output does not prove that the stream is over. With a declared length of 100, a
    // stream of exactly 100 bytes may still have its end to report, while a longer one writes a
    // 101st byte into the probe, never past the buffer.
    if (stream.avail_out == 0 && !in_extra) {
      // The declaration is filled: one byte more shows a stream that inflates past it.
      in_extra = true;
      stream.next_out = &extra;
      stream.avail_out = 1;
    }
    const int code = inflate(&stream, Z_NO_FLUSH);
    // Tested before the return code, because the call that writes the probe byte may also report
    // the end of the stream, and that must still count as too long.
    if (in_extra && stream.avail_out == 0) {
      result.produced = declared_length + 1;
      break;
    }
    if (code == Z_STREAM_END) {
      // Once the probe is in use, the remaining room describes the probe and not the buffer, so
      // the subtraction would give the wrong length.
      result.produced = in_extra ? declared_length : declared_length - stream.avail_out;
      break;
    }
    // Output room is always given, so a stall means the input ran out inside the stream.
    if (code == Z_BUF_ERROR && stream.avail_in == 0) fail_inflate("the zlib stream is truncated");
    if (code != Z_OK) fail_zlib(stream, code);
  }
  // zlib leaves bytes after the stream's end unread. A 50-byte payload with 3 extra bytes gives 47
  // here, which the caller refuses.
  result.consumed = payload.size() - stream.avail_in;
  return result;
}

// Needs eight readable bytes. The most significant comes first, so six zero bytes followed by 1
// and 2 give 258.
std::uint64_t read_be64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace compressed_evidence

void check_compressed_evidence_limits(std::uint64_t transport_length, std::uint64_t declared_length) {
  if (transport_length < kCompressedEvidenceHeaderBytes) {
    fail(ErrorKind::InvalidArgument, "compressed numerical relation evidence header is truncated");
  }
  if (transport_length > kCompressedEvidenceTransportBoundaryBytes) {
    fail(ErrorKind::InvalidArgument,
         "compressed numerical relation evidence exceeds the explicit {}-byte transport boundary",
         kCompressedEvidenceTransportBoundaryBytes);
  }
  if (declared_length == 0 || declared_length > kCompressedEvidenceDecompressionBoundaryBytes) {
    fail(ErrorKind::InvalidArgument,
         "compressed numerical relation evidence declares a payload outside the explicit {}-byte decompression "
         "boundary",
         kCompressedEvidenceDecompressionBoundaryBytes);
  }
  // Both are bounded above, so the sum cannot overflow.
  if (declared_length + 2 * transport_length > kCompressedEvidenceResidentBytes) {
    fail(ErrorKind::InvalidArgument,
         "compressed numerical relation evidence exceeds the explicit native 1 GiB resident memory envelope");
  }
  if (transport_length == kCompressedEvidenceHeaderBytes) {
    fail(ErrorKind::InvalidArgument, "compressed numerical relation evidence payload is empty");
  }
}

NumericalRelationEvidence decode_compressed_relation_evidence(std::span<const std::uint8_t> bytes,
                                                              const NativeTemplateEvidenceContext& context) {
  using namespace compressed_evidence;
  EvidenceAuthenticationCounters counters;
  const std::uint64_t transport_length = bytes.size();
  if (transport_length == 0) fail(ErrorKind::InvalidArgument, "numerical relation evidence must not be empty");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with(kCompressedEvidenceMagic)) {
    return validate_numerical_relation_evidence(text, std::nullopt, context, counters);
  }
  // This call always throws, since the length is below the header size. It keeps the header reads
  // below within the input.
  if (transport_length < kCompressedEvidenceHeaderBytes) check_compressed_evidence_limits(transport_length, 0);
  const std::uint64_t declared_length = read_be64(bytes.data() + 8);
  check_compressed_evidence_limits(transport_length, declared_length);

  // A failed allocation gives a null pointer here and so becomes an ordinary evidence error. The
  // buffer starts uninitialized.
  std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[declared_length]);
  if (output == nullptr) fail(ErrorKind::InvalidArgument, "could not reserve bounded decompressed numerical evidence");
  const std::span<const std::uint8_t> payload = bytes.subspan(kCompressedEvidenceHeaderBytes);
  const InflateResult inflated = inflate_bounded(payload, output.get(), declared_length);
  // Must come before the digest: after a short stream the end of the buffer would still be
  // uninitialized.
  if (inflated.produced != declared_length) {
    fail(ErrorKind::InvalidArgument,
         "compressed numerical relation evidence decompressed length disagrees with its declaration (declared={}, "
         "actual={})",
         declared_length, inflated.produced);
  }
  if (inflated.consumed != payload.size()) {
    fail(ErrorKind::InvalidArgument, "compressed numerical relation evidence has trailing or unconsumed transport bytes");
  }
  const std::span<const std::uint8_t> document(output.get(), declared_length);
  const Sha256Digest digest = sha256(document);
  // The expected digest is in header bytes 16 to 47 and covers the inflated document, not the
  // compressed payload.
  if (!std::equal(digest.begin(), digest.end(), bytes.begin() + 16)) {
    fail(ErrorKind::Integrity, "compressed numerical relation evidence digest mismatch");
  }
  return validate_numerical_relation_evidence(
      std::string_view(reinterpret_cast<const char*>(output.get()), declared_length), transport_length, context,
      counters);
}

}  // namespace trindle
