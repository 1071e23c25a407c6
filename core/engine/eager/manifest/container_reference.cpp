// The eager runtime container reference on its own: kind, schema, storage, path, member count,
// sizes and digest texts, before anything is opened.
#include <algorithm>

#include "common/text.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"

namespace trindle {

namespace {

// Anything outside 0-9 and a-f, uppercase included, gives -1, so the sign alone tells the caller
// whether the character is valid.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Sha256Digest decode_sha256_hex(std::string_view text, std::string_view label) {
  // Length and alphabet are settled before decoding, so the loop can read up to text[63] and never
  // shifts a -1.
  const bool valid = text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit(c) >= 0; });
  if (!valid) fail(ErrorKind::Artifact, "{} SHA-256 must be 64 lowercase hexadecimal characters", label);
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The first character is the high half of the byte: "a7" gives 10 << 4 | 7 = 167.
    digest[i] = static_cast<std::uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  }
  return digest;
}

void check_eager_container_reference(const EagerV3RuntimeContainer& container) {
  if (container.kind != "velmorra-eager-runtime-container") {
    fail(ErrorKind::Compatibility, "unsupported eager runtime container kind {}", container.kind);
  }
  if (container.schema_version != 1) {
    fail(ErrorKind::Compatibility, "unsupported eager runtime container schema {}", container.schema_version);
  }
  if (container.storage_abi != kEagerRuntimeStorageAbi) {
    throw unsupported_abi_error("eager runtime storage", container.storage_abi);
  }
  if (container.path != kEagerRuntimeContainerPath) {
    throw TrindleError::security("eager runtime container path must be exactly eager-runtime.kolvex");
  }
  if (container.member_count != kEagerRuntimeMemberCount) {
    fail(ErrorKind::Integrity, "eager runtime container must declare exactly {} members", kEagerRuntimeMemberCount);
  }
  // Zero gets its own message here; the next comparison would otherwise refuse it as a wrong
  // unpacked size, since no value passes when size_bytes is 0.
  if (container.size_bytes == 0) throw TrindleError::artifact("eager runtime container must not be empty");
  // Nonzero and at most the container size, in one wrapping comparison.
  if (container.unpacked_size_bytes - 1 >= container.size_bytes) {
    // With size_bytes 100, an unpacked size of 100 passes (99 >= 100 is false), 101 fails, and 0
    // fails because 0 - 1 wraps to the largest u64.
    throw TrindleError::artifact("eager runtime unpacked size must be nonzero and not exceed the container size");
  }
  // Called only for the throw on a malformed text; the decoded bytes are dropped.
  decode_sha256_hex(container.sha256, "eager runtime container");
  decode_sha256_hex(container.index_sha256, "eager runtime index");
}

std::optional<std::string_view> find_missing_required_member(std::span<const std::string_view> required,
                                                             std::span<const std::string_view> present) {
  for (const std::string_view path : required) {
    // The returned view points at the characters behind `required`, which must outlive it. Extra
    // or repeated entries in `present` make no difference.
    if (std::find(present.begin(), present.end(), path) == present.end()) return path;
  }
  return std::nullopt;
}

TrindleError err_eager_container_unpacked_size_overflow() {
  return TrindleError::integrity("eager runtime KOLVEX unpacked size exceeds u64");
}

TrindleError unsupported_abi_error(std::string_view label, std::string_view value) {
  return make_error(ErrorKind::Compatibility, "unsupported {} ABI {}", label, quoted(value));
}

}  // namespace trindle
