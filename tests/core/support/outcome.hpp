// What a call ends with, as tests compare it: "ok", or the error's kind name and message.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace trindle::test {

struct Outcome {
  std::string kind = "ok";
  std::string message;

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) { *os << o.kind << " \"" << o.message << "\""; }
};

inline Outcome ok() { return {}; }
inline Outcome failure(ErrorKind kind, std::string message) {
  return {std::string(error_kind_name(kind)), std::move(message)};
}
inline Outcome artifact(std::string message) { return failure(ErrorKind::Artifact, std::move(message)); }
inline Outcome compatibility(std::string message) { return failure(ErrorKind::Compatibility, std::move(message)); }
inline Outcome security(std::string message) { return failure(ErrorKind::Security, std::move(message)); }
inline Outcome integrity(std::string message) { return failure(ErrorKind::Integrity, std::move(message)); }

template <typename Body>
Outcome outcome_of(Body&& body) {
  try {
    body();
  } catch (const TrindleError& error) {
    return failure(error.kind(), error.message());
  }
  return ok();
}

}  // namespace trindle::test
