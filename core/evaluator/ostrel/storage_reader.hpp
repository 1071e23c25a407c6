// The bounds-checked reads of the compiler's stored forms (the application image and its
// instruction stream): the engine's byte reader, with the compiler's own failure for a short read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.hpp"
#include "evaluator/ostrel/compiler.hpp"

namespace trindle::ostrel {

class StorageReader {
 public:
  explicit StorageReader(ByteSpan bytes) noexcept : reader_(bytes) {}

  std::size_t remaining() const noexcept { return reader_.remaining(); }
  bool at_end() const noexcept { return reader_.at_end(); }
  ByteSpan rest() const noexcept { return reader_.rest(); }

  // Refused with "failed to fill whole buffer" when fewer than `count` bytes remain.
  ByteSpan take(std::size_t count) {
    if (count > reader_.remaining()) throw CompilerError("failed to fill whole buffer");
    return reader_.take(count, "stored application");
  }
  std::uint8_t byte() { return take(1)[0]; }
  std::uint64_t word() { return load_u64_le(take(8).data()); }
  // A count of words that must all be present before anything is reserved for them.
  std::uint64_t word_count() {
    const std::uint64_t count = word();
    if (count > reader_.remaining() / 8) throw CompilerError("failed to fill whole buffer");
    return count;
  }

 private:
  ByteReader reader_;
};

}  // namespace trindle::ostrel
