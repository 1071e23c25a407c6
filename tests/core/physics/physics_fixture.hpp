// A valid process physics record for tests.
#pragma once

#include <string>

#include "common/error.hpp"
#include "records/process_physics.hpp"
#include "support/outcome.hpp"

namespace trindle::test {

// The "physics.json" of "u u~ > d d~" at leading colour: four particles, four helicities (two
// computed, one reduced onto a computed one, one structural zero), two LC flows (one computed,
// one reduced), two reduction groups, three model parameters and nested extensions. One flow
// carries its "kind" key last.
std::string valid_physics_json();

// `physics` turned into contracted colour at accuracy "nlc": one contracted component "contracted",
// the reduction, coverage and selectors to match.
ProcessPhysics contracted_physics(ProcessPhysics physics);

}  // namespace trindle::test
