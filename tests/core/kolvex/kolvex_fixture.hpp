// Shared helpers of the kolvex suites: byte patching, index resealing and error capture.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "kolvex/format.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"
#include "support/outcome.hpp"

namespace trindle::test {

inline ByteSpan span_of(std::string_view bytes) { return as_bytes(bytes); }

// `count` bytes of a fixed, position-dependent pattern with no zero bytes.
std::string pattern(std::size_t count, std::uint8_t seed = 1);

template <typename T>
void put_le(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Recomputes the footer's index digest for the header's index offset and the current size.
void reseal_index(std::string& bytes);

// Opens `path` read-only.
UniqueFd open_read(const std::filesystem::path& path);

// Writes `bytes` to `path` and opens it as a container against `expected` (by default the
// digest of `bytes`).
KolvexContainer open_bytes(const std::filesystem::path& path, std::string_view bytes);
KolvexContainer open_bytes(const std::filesystem::path& path, std::string_view bytes, const Sha256Digest& expected);

// Publishes `members` at `destination` with default options and returns the file's bytes.
std::string publish_bytes(const std::filesystem::path& destination, std::vector<KolvexMember> members);

// A reader that hands out its data in steps of at most `step` bytes.
class StepReader : public KolvexReader {
 public:
  StepReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  std::size_t read(std::span<std::uint8_t> buffer) override;
  std::size_t calls() const { return calls_; }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t at_ = 0;
  std::size_t calls_ = 0;
};

}  // namespace trindle::test
