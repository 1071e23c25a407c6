/*
 * Names error kinds, builds context-prefixed copies of a TrindleError and raises the
 * internal-invariant error.
 */
#include "common/error.hpp"

namespace trindle {

std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::InvalidArgument: return "InvalidArgument";
    case ErrorKind::Artifact: return "Artifact";
    case ErrorKind::Security: return "Security";
    case ErrorKind::Integrity: return "Integrity";
    case ErrorKind::Compatibility: return "Compatibility";
    case ErrorKind::Serialization: return "Serialization";
    case ErrorKind::Evaluation: return "Evaluation";
    case ErrorKind::Selector: return "Selector";
    case ErrorKind::ModelParameter: return "ModelParameter";
    case ErrorKind::UnsupportedPrecision: return "UnsupportedPrecision";
    case ErrorKind::UnsupportedRuntimeCapability: return "UnsupportedRuntimeCapability";
    case ErrorKind::Internal: return "Internal";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Without a default
  // label, compilers can warn when a new kind is left out.
  return "Internal";
}

TrindleError TrindleError::with_context(std::string_view context) const {
  return with_context(context, kind_);
}

// Returns a new error and leaves this one unchanged; with repeated calls the latest context comes
// first, as in "outer: inner: message".
TrindleError TrindleError::with_context(std::string_view context, ErrorKind kind) const {
  std::string text;
  text.reserve(context.size() + 2 + message_.size());
  text.append(context).append(": ").append(message_);
  return TrindleError(kind, std::move(text));
}

void fail_invariant(std::string_view what) {
  fail(ErrorKind::Internal, "{}: internal invariant violated", what);
}

}  // namespace trindle
