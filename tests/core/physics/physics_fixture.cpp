/*
 * Supplies the valid record that the physics tests start from, as JSON text and as an edit of the
 * parsed form. The text has to pass through the JSON reader before it becomes a ProcessPhysics, so
 * it serves as reader input as well, while contracted_physics works on the parsed value. Tests
 * edit this text by exact substrings and the record by position, so a change of spacing, order or
 * value here alters what they find.
 */
#include "physics/physics_fixture.hpp"

namespace trindle::test {

// The momentum slots run 0, 1, 3, 2: a permutation, but not the index order. Coefficients are
// spelled both as integers and as reals, and "note" occurs twice, where the reader keeps "last".
// The text ends with a newline after the closing brace, which the test of the reader's stopping
// position relies on.
std::string valid_physics_json() {
  return R"({
  "schema_version": 1,
  "kind": "velmorra-resolved-physics",
  "process_id": "uu_ddx",
  "process": "u u~ > d d~",
  "color_accuracy": "lc",
  "coverage": {"helicities": "complete", "color": "complete", "color_kind": "physical-lc-flows",
               "structural_zero_helicity_count": 1},
  "external_particles": [
    {"index": 0, "label": 1, "particle": "u", "pdg": 2, "role": "initial", "momentum_slot": 0,
     "momentum_components": ["E", "px", "py", "pz"]},
    {"index": 1, "label": 2, "particle": "u~", "pdg": -2, "role": "initial", "momentum_slot": 1,
     "momentum_components": ["E", "px", "py", "pz"]},
    {"index": 2, "label": 3, "particle": "d", "pdg": 1, "role": "final", "momentum_slot": 3,
     "momentum_components": ["E", "px", "py", "pz"]},
    {"index": 3, "label": 4, "particle": "d~", "pdg": -1, "role": {"final": null}, "momentum_slot": 2,
     "momentum_components": ["E", "px", "py", "pz"]}
  ],
  "helicities": [
    {"id": "h0", "index": 0, "values": [1, -1, 1, -1], "computed": true, "structural_zero": false,
     "representative_id": "h0", "coefficient": 1},
    {"id": "h1", "index": 1, "values": [-1, 1, -1, 1], "computed": false, "structural_zero": false,
     "representative_id": "h0", "coefficient": 0.5},
    {"id": "h2", "index": 2, "values": [1, 1, 1, 1], "computed": false, "structural_zero": true,
     "representative_id": "h0", "coefficient": -0.0},
    {"id": "h3", "index": 3, "values": [1, -1, -1, 1], "computed": true, "structural_zero": false,
     "representative_id": "h3", "coefficient": 1.0}
  ],
  "color_components": [
    {"kind": "lc-flow", "id": "flow-1", "index": 0, "word": [1, 4, 3, 2], "computed": true,
     "representative_id": "flow-1", "coefficient": 1.0},
    {"id": "flow-2", "index": 1, "word": [1, 2, 3, 4], "computed": false, "representative_id": "flow-1",
     "coefficient": 2, "kind": "lc-flow"}
  ],
  "reduction": {"kind": "lc-diagonal", "groups": [
    {"id": "g0", "representative_helicity_id": "h0", "representative_color_id": "flow-1",
     "physical_helicity_ids": ["h0", "h1"], "physical_color_ids": ["flow-1", "flow-2"]},
    {"id": "g1", "representative_helicity_id": "h3", "representative_color_id": "flow-1",
     "physical_helicity_ids": ["h3"], "physical_color_ids": ["flow-1"]}
  ]},
  "model_parameters": [
    {"name": "MZ", "kind": "mass", "default_real": 91.1876, "default_imaginary": 0, "mutable": true},
    {"name": "aS", "kind": "coupling", "default_real": 0.118, "default_imaginary": 0.0, "mutable": true},
    {"name": "gs", "kind": "derived", "default_real": 1.2177, "default_imaginary": 0, "mutable": false}
  ],
  "selectors": {"helicity": true, "color_flow": true, "contracted_color": false},
  "extensions": {"producer": {"name": "velmorra", "b": [1, -2, 2.5, null, true]}, "note": "x", "note": "last"}
}
)";
}

// Taken by value, so the caller's record stays as it was.
ProcessPhysics contracted_physics(ProcessPhysics physics) {
  physics.color_accuracy = ColorAccuracy::Nlc;
  // Replaces both flows, because validation accepts exactly one contracted component at this
  // accuracy.
  physics.color_components = {ContractedColor{"contracted", 0, "sum over colours"}};
  physics.coverage.color = "contracted";
  physics.coverage.color_kind = "contracted-color";
  physics.reduction.kind = ReductionKind::ContractedColor;
  // The flow ids are gone now, so a group still naming "flow-1" would refer to an unknown colour.
  for (ReductionGroup& group : physics.reduction.groups) {
    group.representative_color_id = "contracted";
    group.physical_color_ids = {"contracted"};
  }
  physics.selectors.color_flow = false;
  return physics;
}

}  // namespace trindle::test
