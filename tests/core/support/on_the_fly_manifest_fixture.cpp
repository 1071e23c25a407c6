/*
 * Supplies fixed JSON text for the on-the-fly execution manifest of g g > g g, a separate
 * colour-contraction object, and the ArtifactProcess that goes with the manifest. Two raw string
 * constants hold the JSON, and the functions build a new std::string from them on each call, so a
 * test can edit its copy without touching another's. The manifest and the process state the same
 * key, expression, colour accuracy and PDG list, so those have to change together.
 */
#include "support/on_the_fly_manifest_fixture.hpp"

#include <string_view>

namespace trindle::test {
namespace on_the_fly_manifest_fixture {

// Some lists mix one row in object form with rows in positional form, whose values follow the
// object's key order: [1, 2, 21, 21, true] is source_slot 1, public_label 2, physical_pdg 21,
// outgoing_pdg 21, is_initial true. The complex coupling g takes two real runtime parameters,
// g.real 1.2 and g.imag 0, which the projection sends to components 0 and 1 of prepared parameter
// 0, hence its default [1.2, 0]. Four legs with two helicity states each give the 16 physical
// helicities.
constexpr std::string_view kManifest = R"({
  "schema_version": 3,
  "kind": "velmorra-runtime-on-the-fly-execution",
  "required_runtime_capabilities": ["trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"],
  "process": "g g > g g",
  "key": "gg_gg",
  "color_accuracy": "lc",
  "external_pdg_order": [21, 21, 21, 21],
  "kernel_pack": {"manifest_path": "model/eager-kernel-pack.json", "payload_root": "model/eager-kernels"},
  "runtime_options": {"point_tile_size": 64, "query_construction_threads": 2},
  "selector_policy": {"color_coverage": "complete", "reference_color_word": [1, 2, 3, 4],
                      "trace_reflections_folded": true,
                      "selector_census": {"physical_helicity_count": 16, "physical_color_flow_count": 6}},
  "runtime_metadata": {
    "runtime_parameters": [
      {"name": "g.real", "kind": "coupling", "parameter_index": 0, "default": 1.2, "runtime_name": "g",
       "complex_component": "real"},
      ["g.imag", "coupling", 1, 0, "g", "imag"]
    ],
    "prepared_parameter_defaults": [[1.2, 0]],
    "parameter_projection": [
      {"runtime_slot": 0, "runtime_name": "g", "parameter_template_id": 0, "prepared_parameter_id": 0, "component": 0},
      [1, "g", 0, 0, 1]
    ],
    "external_legs": [
      {"source_slot": 0, "public_label": 1, "physical_pdg": 21, "outgoing_pdg": 21, "is_initial": true},
      [1, 2, 21, 21, true], [2, 3, 21, 21, false], [3, 4, 21, 21, false]
    ],
    "particle_masses": [{"outgoing_pdg": 21, "mass": 0}],
    "normalization": {"color_accuracy": "lc", "color_factor": 1, "average_factor": 256, "identical_factor": 2,
                      "global_coupling_factor": 1, "qcd_coupling_power": 2, "electroweak_coupling_power": 0,
                      "couplings_in_stage_evaluators": false, "coupling_policy": "fixed-order"},
    "process_seed_identity": {
      "abi": "velmorra-on-the-fly-process-seed-identity-v1",
      "process_digest": "1111111111111111111111111111111111111111111111111111111111111111",
      "compiled_model_digest": "2222222222222222222222222222222222222222222222222222222222222222",
      "recurrence_template_catalog_digest": "3333333333333333333333333333333333333333333333333333333333333333",
      "prepared_kernel_pack_digest": "4444444444444444444444444444444444444444444444444444444444444444",
      "recurrence_direct_template_catalog_digest": "5555555555555555555555555555555555555555555555555555555555555555",
      "semantic_digest": "6666666666666666666666666666666666666666666666666666666666666666",
      "external_permutation": [0, 1, 2, 3],
      "external_sources": [[0, 1, true, [[0, -1, null], [1, 1, null]]], [1, 2, true, [[0, -1, null], [1, 1, null]]],
                           [2, 3, false, [[0, -1, null], [1, 1, null]]], [3, 4, false, [[0, -1, null], [1, 1, null]]]]
    }
  },
  "runtime_container": {"kind": "velmorra-on-the-fly-runtime-container", "schema_version": 1,
                        "storage_abi": "kolvex-v1", "path": "on-the-fly-runtime.kolvex",
                        "seed_member_path": "on-the-fly/process-seed-v1.bin"}
})";

// This object says "nlc", while kManifest says "lc" at its top level and in its normalization, so
// a test that inserts it and wants one accuracy throughout has to edit those two values too.
// kManifest has no color_contraction key, so the object is added there rather than replacing one.
constexpr std::string_view kColorContraction = R"({
  "abi": "velmorra-recurrence-color-contraction-v3", "path": "on-the-fly-color.bin", "size_bytes": 2048,
  "sha256": "7777777777777777777777777777777777777777777777777777777777777777", "color_accuracy": "nlc",
  "storage": "convolution-kernels", "includes_color_factor": true, "group_count": 16, "sector_count": 8,
  "active_sector_count": 8, "component_count": 2, "destination_count": 4, "entry_count": 21,
  "logical_entry_count": 42, "semantic_digest": "8888888888888888888888888888888888888888888888888888888888888888",
  "factorization": {"kind": "symmetric-group-fourier", "rank": 3, "coset_count": 1},
  "fft_provenance": {"method": "symmetric-group-fourier", "degree": 3, "channel_count": 1,
                     "covered_local_group_count": 6, "residual_group_count": 2, "residual_entry_count": 15,
                     "raw_kernel_bytes": 96, "transformed_kernel_bytes": 48,
                     "capability": "trindle.color-contraction.symmetric-group-fft.v1"}
})";

}  // namespace on_the_fly_manifest_fixture

std::string on_the_fly_manifest_json() { return std::string(on_the_fly_manifest_fixture::kManifest); }

// The four members set here repeat the manifest's key, process, color_accuracy and
// external_pdg_order; the others keep the defaults of ArtifactProcess.
ArtifactProcess on_the_fly_outer_process() {
  ArtifactProcess process;
  process.id = "gg_gg";
  process.expression = "g g > g g";
  process.color_accuracy = "lc";
  process.external_pdgs = {21, 21, 21, 21};
  return process;
}

std::string on_the_fly_color_contraction_json() { return std::string(on_the_fly_manifest_fixture::kColorContraction); }

}  // namespace trindle::test
