// What a call ends with, as tests compare it: "ok", or the error's kind name and message; and the
// error a call must fail with.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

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
inline Outcome invalid_argument(std::string message) { return failure(ErrorKind::InvalidArgument, std::move(message)); }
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

// An error as the tests compare it: the kind's name and the message.
struct Failure {
  std::string kind;
  std::string message;

  friend bool operator==(const Failure&, const Failure&) = default;
  friend void PrintTo(const Failure& f, std::ostream* os) { *os << f.kind << " \"" << f.message << "\""; }
};

// Runs `body` and returns the TrindleError it throws; a body that throws nothing fails the test.
template <typename Body>
Failure failure_of(Body&& body) {
  try {
    body();
  } catch (const TrindleError& error) {
    return {std::string(error_kind_name(error.kind())), error.message()};
  }
  ADD_FAILURE() << "expected a TrindleError";
  return {"<none>", "<none>"};
}

// A text read by a test and the message its reading must end with.
struct TextCase {
  std::string text;
  std::string message;
};

}  // namespace trindle::test
