// The helicity dispatch payload ("KOLRHDS1"): its decoder, and the stream through which a writer
// emits it, hashing the bytes in the same pass.
//
// Little-endian, no padding: a 120-byte header, then support domains (16 bytes each), support
// words (8), split row groups (24), dispatch entries (24) and group IDs (4), back to back; nothing
// follows. A payload is 120 + 16 D + 8 K + 24 S + 24 N + 4 G bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"

namespace trindle {

inline constexpr std::size_t kHelicityDispatchHeaderSize = 120;

// Decodes and validates a whole payload. Every failure is InvalidArgument behind the dispatch
// prefix, except an unknown executor role, which carries the direct plan's prefix. Element
// arrays are reserved only after their count is checked against the bytes left.
RecurrenceHelicityDispatch decode_helicity_dispatch_payload(ByteSpan payload);

// A writable descriptor (borrowed) behind a 1 MiB buffer, and the running SHA-256 of the payload
// bytes a stream has handed it.
class HelicityDispatchSink {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  // The error of a write that accepted no bytes.
  static constexpr int kWriteZero = -1;

  // How much of a write was accepted, or why none was: an errno value or kWriteZero.
  struct Accepted {
    std::size_t count = 0;
    int error = 0;
  };

  explicit HelicityDispatchSink(int fd);

  // Accepts a leading part of `bytes`: all of them when they fit the buffer's free part, else,
  // once the buffer is written out, into the buffer or (when at least a buffer long) by one direct
  // write, which may take only some. An interrupted direct write reports EINTR.
  Accepted write(ByteSpan bytes);
  // Writes the buffered bytes out (retrying interrupted writes); 0, an errno value or kWriteZero.
  int flush();
  // The digest of everything hashed so far; starts a fresh one.
  Sha256Digest finish_digest() { return sha_.finish(); }
  Sha256& sha() noexcept { return sha_; }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  Sha256 sha_;
};

// The message text of a sink error: the operating system's, or "failed to write whole buffer".
std::string helicity_dispatch_sink_error_text(int error);

// The writing cursor of one payload: its running length, and the sink that takes and hashes its
// bytes.
class HelicityDispatchStream {
 public:
  explicit HelicityDispatchStream(HelicityDispatchSink& sink) noexcept : sink_(sink) {}

  // Appends `bytes` to the payload. InvalidArgument "recurrence helicity dispatch: payload length
  // overflows u64" past 2^64 - 1 bytes; Serialization "could not stream recurrence helicity
  // dispatch: {}" when the sink fails.
  void write_all(ByteSpan bytes);

  std::uint64_t length() const noexcept { return length_; }

 private:
  HelicityDispatchSink& sink_;
  std::uint64_t length_ = 0;
};

// Writes a validated table as its payload, field by field (one write_all per field) in the byte
// order of the format. The caller flushes the sink and finishes its digest.
void stream_helicity_dispatch_payload(HelicityDispatchStream& stream, const RecurrenceHelicityDispatch& dispatch);

}  // namespace trindle
