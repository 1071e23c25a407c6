// A valid process physics record for tests.
#pragma once

#include <ostream>
#include <string>

#include "common/error.hpp"
#include "engine/physics/process_physics.hpp"

namespace trindle::test {

// The "physics.json" of "u u~ > d d~" at leading colour: four particles, four helicities (two
// computed, one reduced onto a computed one, one structural zero), two LC flows (one computed,
// one reduced), two reduction groups, three model parameters and nested extensions. One flow
// carries its "kind" key last.
std::string valid_physics_json();

// `physics` turned into contracted colour at accuracy "nlc": one contracted component "contracted",
// the reduction, coverage and selectors to match.
ProcessPhysics contracted_physics(ProcessPhysics physics);

// What a call ends with, as the tests compare it: "ok", or the error's kind name and message.
struct Outcome {
  std::string kind = "ok";
  std::string message;

  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) { *os << o.kind << " \"" << o.message << "\""; }
};

inline Outcome ok() { return {}; }
inline Outcome artifact(std::string message) { return {"Artifact", std::move(message)}; }

template <typename Body>
Outcome outcome_of(Body&& body) {
  try {
    body();
  } catch (const TrindleError& error) {
    return {std::string(error_kind_name(error.kind())), error.message()};
  }
  return ok();
}

}  // namespace trindle::test
