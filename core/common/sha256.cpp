/*
 * Computes SHA-256 through OpenSSL's EVP interface and parses digests from hex text. A Sha256
 * object owns one context, which update feeds and finish reads and then initializes again, so one
 * object can hash message after message. The one-shot functions rely on this to reuse a per-thread
 * object. A move leaves the source with a null context, which update and finish refuse.
 */
#include "common/sha256.hpp"

#include <new>
#include <utility>

#include <openssl/evp.h>

#include "common/error.hpp"

namespace trindle {
namespace {

EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

void check(int ok, std::string_view what) {
  if (ok != 1) fail_invariant(what);
}

// The digest fetched once: initializing a context with it looks nothing up again.
const EVP_MD* sha256_method() {
  // A function-local static is initialized once even when threads race here, so they share one
  // method, kept until the process ends.
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  TRINDLE_INVARIANT(method != nullptr, "sha256 fetch");
  return method;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(ctx(context_), sha256_method(), nullptr), "sha256 init");
}

// EVP_MD_CTX_free accepts null, so a moved-from object can be destroyed.
Sha256::~Sha256() { EVP_MD_CTX_free(ctx(context_)); }

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test, self-assignment would free the context and then keep the dangling pointer.
  if (this != &other) {
    EVP_MD_CTX_free(ctx(context_));
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  TRINDLE_INVARIANT(context_ != nullptr, "sha256 use after move");
  if (!bytes.empty()) check(EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size()), "sha256 update");
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  TRINDLE_INVARIANT(context_ != nullptr, "sha256 use after move");
  Sha256Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(ctx(context_), digest.data(), &length), "sha256 final");
  TRINDLE_INVARIANT(length == digest.size(), "sha256 digest length");
  // A finalized context takes no more data until it is initialized again.
  check(EVP_DigestInit_ex(ctx(context_), sha256_method(), nullptr), "sha256 init");
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  // One context per thread, reused: a digest of a few bytes costs little more than its
  // compressions.
  thread_local Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Sha256Digest> sha256_from_lower_hex(std::string_view text) noexcept {
  if (text.size() != 64) return std::nullopt;
  Sha256Digest digest{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      // Uppercase is refused, so each digest has exactly one accepted spelling.
      nibble = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Two characters fill one byte: "a3" first stores 0x0a, then 0x0a << 4 | 3 = 0xa3.
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | nibble);
  }
  return digest;
}

}  // namespace trindle
