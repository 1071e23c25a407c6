// The engine's one error type: a kind and an owned message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace trindle {

// One byte; the values are part of the module's contract with Python.
enum class ErrorKind : std::uint8_t {
  InvalidArgument = 0,
  Artifact = 1,
  Security = 2,
  Integrity = 3,
  Compatibility = 4,
  Serialization = 5,
  Evaluation = 6,
  Selector = 7,
  ModelParameter = 8,
  UnsupportedPrecision = 9,
  UnsupportedRuntimeCapability = 10,
  Internal = 11,
};

inline constexpr int kErrorKindCount = 12;

// The CamelCase name of a kind ("InvalidArgument", ...).
std::string_view error_kind_name(ErrorKind kind) noexcept;

class TrindleError : public std::exception {
 public:
  TrindleError(ErrorKind kind, std::string message) noexcept
      : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // "context: message", keeping the kind unless another is given.
  TrindleError with_context(std::string_view context) const;
  TrindleError with_context(std::string_view context, ErrorKind kind) const;

  static TrindleError invalid_argument(std::string m) { return {ErrorKind::InvalidArgument, std::move(m)}; }
  static TrindleError artifact(std::string m) { return {ErrorKind::Artifact, std::move(m)}; }
  static TrindleError security(std::string m) { return {ErrorKind::Security, std::move(m)}; }
  static TrindleError integrity(std::string m) { return {ErrorKind::Integrity, std::move(m)}; }
  static TrindleError compatibility(std::string m) { return {ErrorKind::Compatibility, std::move(m)}; }
  static TrindleError serialization(std::string m) { return {ErrorKind::Serialization, std::move(m)}; }
  static TrindleError evaluation(std::string m) { return {ErrorKind::Evaluation, std::move(m)}; }
  static TrindleError selector(std::string m) { return {ErrorKind::Selector, std::move(m)}; }
  static TrindleError model_parameter(std::string m) { return {ErrorKind::ModelParameter, std::move(m)}; }
  static TrindleError unsupported_precision(std::string m) { return {ErrorKind::UnsupportedPrecision, std::move(m)}; }
  static TrindleError unsupported_runtime_capability(std::string m) {
    return {ErrorKind::UnsupportedRuntimeCapability, std::move(m)};
  }
  static TrindleError internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

 private:
  ErrorKind kind_;
  std::string message_;
};

// Builds an error from a fmt template.
template <typename... Args>
TrindleError make_error(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return TrindleError(kind, fmt::format(format, std::forward<Args>(args)...));
}

// Throws an error built from a fmt template.
template <typename... Args>
[[noreturn]] void fail(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  throw TrindleError(kind, fmt::format(format, std::forward<Args>(args)...));
}

// Internal "{what}: internal invariant violated". Used for every condition that a caller is
// supposed to guarantee: it is still checked, never assumed.
[[noreturn]] void fail_invariant(std::string_view what);

#define TRINDLE_INVARIANT(condition, what)              \
  do {                                                  \
    if (!(condition)) ::trindle::fail_invariant(what);  \
  } while (false)

// Overflow-checked arithmetic on unsigned 64-bit values; false on overflow.
inline bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
  return !__builtin_mul_overflow(a, b, &out);
}
inline bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept {
  return !__builtin_add_overflow(a, b, &out);
}
// The same, stopping at 2^64 - 1 instead of overflowing.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return checked_add(a, b, out) ? out : UINT64_MAX;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  return checked_mul(a, b, out) ? out : UINT64_MAX;
}

}  // namespace trindle
