#include "kolvex/kolvex_fixture.hpp"

#include <algorithm>

#include <fcntl.h>

#include "support/temp_dir.hpp"

namespace trindle::test {

std::string pattern(std::size_t count, std::uint8_t seed) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(1 + (i * 31 + seed) % 251);
  return out;
}

void reseal_index(std::string& bytes) {
  const std::uint64_t index_offset = load_u64_le(span_of(bytes).data() + kolvex::kHeaderIndexOffsetAt);
  const std::size_t footer = bytes.size() - kolvex::kFooterSize;
  const Sha256Digest digest = sha256(std::string_view(bytes).substr(index_offset, footer - index_offset));
  std::memcpy(bytes.data() + footer + kolvex::kFooterIndexSha256At, digest.data(), digest.size());
}

UniqueFd open_read(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) ADD_FAILURE() << "could not open " << path;
  return fd;
}

KolvexContainer open_bytes(const std::filesystem::path& path, std::string_view bytes) {
  return open_bytes(path, bytes, sha256(bytes));
}

KolvexContainer open_bytes(const std::filesystem::path& path, std::string_view bytes, const Sha256Digest& expected) {
  write_file(path, bytes);
  return open_kolvex_container(open_read(path), path, expected);
}

std::string publish_bytes(const std::filesystem::path& destination, std::vector<KolvexMember> members) {
  kolvex_publish_container(destination, std::move(members));
  return read_file(destination);
}

std::size_t StepReader::read(std::span<std::uint8_t> buffer) {
  ++calls_;
  const std::size_t n = std::min({step_, buffer.size(), data_.size() - at_});
  std::memcpy(buffer.data(), data_.data() + at_, n);
  at_ += n;
  return n;
}

}  // namespace trindle::test
