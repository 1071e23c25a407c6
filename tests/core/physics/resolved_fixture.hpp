// A physics record whose reduction groups resolve, for the resolved-metadata, selection and
// coverage-note suites.
#pragma once

#include "records/process_physics.hpp"
#include "json/record.hpp"
#include "physics/physics_fixture.hpp"

namespace trindle::test {

// The fixture of physics_fixture.hpp with:
// - helicities h0 (computed, 2), h1 (onto h0, 0.5), h2 (structural zero onto h0), h3 (computed, 2);
// - LC flows flow-1 (computed, 1), flow-2 (onto flow-1, 2), flow-3 (computed, 1);
// - groups "group:7" (h0, h3 × flow-1, flow-3, flow-2) and "b:12" (h1 × flow-2).
inline ProcessPhysics resolvable_physics() {
  ProcessPhysics physics = read_json_document<ProcessPhysics>(valid_physics_json());
  physics.helicities[0].coefficient = 2.0;
  physics.helicities[3].coefficient = 2.0;
  physics.color_components.push_back(LcColorFlow{"flow-3", 2, {1, 3, 4, 2}, true, "flow-3", 1.0});
  physics.reduction.groups = {
      {"group:7", "h0", "flow-1", {"h0", "h3"}, {"flow-1", "flow-3", "flow-2"}},
      {"b:12", "h1", "flow-2", {"h1"}, {"flow-2"}},
  };
  return physics;
}

}  // namespace trindle::test
