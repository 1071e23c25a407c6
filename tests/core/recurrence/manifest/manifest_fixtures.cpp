/*
 * Builds the JSON text of two valid manifests and the process entries that go with them. Constant
 * templates hold the shared parts; the builders add capabilities, accuracy, metadata and plan
 * through json_with, and the nlc one also adds a colour-contraction reference, a process digest
 * and a selector companion. The nlc plan is made by editing the lc plan. Several counts and
 * digests occur in more than one of these pieces and must agree, so changing one usually means
 * changing the others.
 */
#include "recurrence/manifest/manifest_fixtures.hpp"

#include <fmt/format.h>

#include "recurrence/manifest/plan_fixtures.hpp"
#include "support/json_edit.hpp"

namespace trindle::test::recurrence {
namespace {

// The runtime metadata of both processes: u u~ > u u~ with a complex coupling g and a mass mz.
constexpr std::string_view kRuntimeMetadata = R"({
  "public_color_flows": [{"public_id": "flow-0", "construction_sector_id": 0, "target_sector_id": 0},
                         ["flow-1", 1, 1]],
  "runtime_parameters": [
    {"name": "g.real", "kind": "coupling", "parameter_index": 0, "default": 0.25, "runtime_name": "g",
     "complex_component": "real"},
    ["g.imag", "coupling", 1, -0.5, "g", "imag"],
    ["mz", "mass", 2, 91.1876]
  ],
  "prepared_parameter_defaults": [[91.1876, 0], [0.25, -0.5], [1, 0], [0, 0]],
  "parameter_projection": [
    {"runtime_slot": 0, "runtime_name": "g", "parameter_template_id": 1, "prepared_parameter_id": 1, "component": 0},
    [1, "g", 1, 1, 1],
    [2, "mz", 0, 0, 0]
  ],
  "source_templates": [
    {"source_template_id": 0, "current_state_template_id": 3, "dimension": 4, "helicity": 1, "chirality": 0,
     "spin_state": 1,
     "source_ir": {
       "identity": {"canonical_id": "u", "species_id": "quark-u", "anti_canonical_id": "u~", "display_name": "u",
                    "anti_display_name": "u~", "pdg_label": 2, "anti_pdg_label": -2, "orientation": "particle",
                    "self_conjugate": false},
       "statistics": "fermion", "wavefunction_family": "fermion", "component_dimension": 4,
       "states": [{"helicity": 1, "chirality": 0, "spin_state": 1}, [-1, 0, [1, -1]]],
       "crossing": {"momentum_transform": "identity", "helicity_factor": 1, "chirality_factor": 1,
                    "spin_state_factor": 1, "phase": [1, 0]},
       "basis": "helicity", "mass_parameter": null, "width_parameter": null
     },
     "crossing": ["identity", 1, 1, 1, [1, 0]]},
    [4, 5, 4, -1, 0, -1,
     [["u~", "quark-u", "u", "u~", "u", -2, 2, {"antiparticle": null}, false],
      "fermion", "fermion", 4, [[1, 0, 1], [-1, 0, -1]],
      ["negate-four-momentum", -1, 1, -1,
       {"real_numerator": "1", "real_denominator": "2", "imag_numerator": "0", "imag_denominator": "1"}],
      "helicity", "MU", null],
     ["negate-four-momentum", -1, 1, -1, [0.5, 0]]]
  ],
  "external_legs": [
    {"source_slot": 0, "public_label": 1, "physical_pdg": 2, "outgoing_pdg": -2, "is_initial": true},
    [1, 2, -2, 2, true], [2, 3, 2, 2, false], [3, 4, -2, -2, false]
  ],
  "particle_masses": [{"outgoing_pdg": -2, "mass": 0}, [2, -0.0]],
  "normalization": {"color_accuracy": "lc", "color_factor": 2, "average_factor": 36, "identical_factor": 1,
                    "global_coupling_factor": 1, "qcd_coupling_power": 2, "electroweak_coupling_power": 0,
                    "couplings_in_stage_evaluators": true, "coupling_policy": "fixed-order"}
})";

// The counts follow from each other. 16 groups over 2 components are 8 local groups; rank 3 with
// one coset covers 3! = 6 of them and leaves 2. Pairs with repetition number 36 for 8 groups and
// 21 for 6, so 15 entries are residual. With 6 kernel entries that makes 21, or 42 logical entries
// for 2 components, and the kernel takes 6 x 16 = 96 raw and 6 x 8 = 48 transformed bytes. Both
// digests use the same placeholder because they have to be equal.
constexpr std::string_view kColorReference = R"({
  "abi": "velmorra-recurrence-color-contraction-v3", "path": "recurrence-color.bin", "size_bytes": 2048,
  "sha256": "${color}", "color_accuracy": "nlc", "storage": "convolution-kernels", "includes_color_factor": true,
  "group_count": 16, "sector_count": 8, "active_sector_count": 8, "component_count": 2, "destination_count": 4,
  "entry_count": 21, "logical_entry_count": 42, "semantic_digest": "${color}",
  "factorization": {"kind": "symmetric-group-fourier", "rank": 3, "coset_count": 1},
  "fft_provenance": ["symmetric-group-fourier", 3, 1, 6, 2, 15, 96, 48, "trindle.color-contraction.symmetric-group-fft.v1"]
})";

// Not a complete manifest: capabilities, colour accuracy, runtime metadata and plan are added by
// the builders below. The first entry of recurrence_summary suits the lc plan, and the nlc builder
// replaces it. Process, key and PDG order must match the entry made by recurrence_process.
constexpr std::string_view kManifestHead = R"({
  "schema_version": 3,
  "kind": "velmorra-runtime-recurrence-execution",
  "process": "u u~ > u u~",
  "key": "uu_uu",
  "external_pdg_order": [2, -2, 2, -2],
  "builder_input_abi": "velmorra-recurrence-builder-input-v2",
  "recurrence_plan_abi": "velmorra-recurrence-plan-v2",
  "runtime_layout_abi": "velmorra-recurrence-runtime-layout-v2",
  "direct_template_abi": "velmorra-recurrence-direct-template-v1",
  "direct_backend_abi": "trindle.recurrence-direct-backend.v1",
  "compiled_model_digest": "1111111111111111111111111111111111111111111111111111111111111111",
  "recurrence_template_catalog_digest": "2222222222222222222222222222222222222222222222222222222222222222",
  "prepared_kernel_pack_digest": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "direct_template_catalog_digest": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
  "kernel_pack": {"manifest_path": "model/eager-kernel-pack.json", "payload_root": "model/eager-kernels"},
  "runtime_options": {"point_tile_size": 64, "workspace_mib": 32},
  "recurrence_summary": ["topology-replay", "velmorra-recurrence-builder-input-v2",
                         "velmorra-recurrence-template-input-v1", 20, 30, 8]
})";

// The loader compares capability lists entry by entry, so both lists must stay in byte order. They
// are initialised at program start, so call the functions of this fixture from test bodies and not
// from static initialisers of other source files.
const std::vector<std::string> kLcCapabilities = {"trindle.recurrence-color.lc.v1",
                                                  "trindle.recurrence-direct-arena.complex-f64.v1"};
const std::vector<std::string> kNlcCapabilities = {
    "trindle.color-contraction.symmetric-group-fft.v1", "trindle.recurrence-color.contracted.v1",
    "trindle.recurrence-direct-arena.complex-f64.v1", "trindle.recurrence-helicity-selector-companion.v2"};

// A length above 1 means that an item already follows the bracket, so a comma is due: {a, b} gives
// ["a", "b"] and an empty list gives []. Items are not escaped and must not contain quotes or
// backslashes.
std::string json_strings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
  return out + "]";
}

// The parser compares this entry with the manifest: id with key, expression with process, and also
// the accuracy, PDG order and capabilities. A change here needs the same change in kManifestHead.
ArtifactProcess recurrence_process(std::string color_accuracy, std::vector<std::string> capabilities) {
  ArtifactProcess process;
  process.id = "uu_uu";
  process.expression = "u u~ > u u~";
  process.color_accuracy = std::move(color_accuracy);
  process.external_pdgs = {2, -2, 2, -2};
  process.physics_path = "processes/uu_uu/physics.json";
  process.required_runtime_capabilities = std::move(capabilities);
  return process;
}

}  // namespace

std::string lc_manifest_json() {
  return json_with(kManifestHead, {{"required_runtime_capabilities", json_strings(kLcCapabilities)},
                                   {"color_accuracy", "\"lc\""},
                                   {"runtime_metadata", std::string(kRuntimeMetadata)},
                                   {"plan", primary_plan_json()}});
}

ArtifactProcess lc_process() { return recurrence_process("lc", kLcCapabilities); }

// Turns the lc plan into one that fits kColorReference: 8 sectors with 8 physical sector IDs, 2
// resolved helicities for its 2 components, and no replay targets, since the nlc manifest has no
// public colour flows. The colour accuracy and the layout occur both in the summary and in the
// scope of the relation discovery, so they are edited in both.
std::string nlc_primary_plan_json() {
  const std::string I = "inspection_summary.";
  return json_with(
      primary_plan_json(),
      {{"required_runtime_capabilities", json_strings(kNlcCapabilities)},
       {"runtime_schedule.member_count", "1"},
       {"runtime_schedule.unpacked_size_bytes", "1000"},
       {"process_binding.remap.physical_sector_ids", "[0, 1, 2, 3, 4, 5, 6, 7]"},
       {I + "lc_flow_layout", "\"contracted-color-union\""},
       {I + "sector_count", "8"},
       {I + "schedule.replay_target_count", "0"},
       {I + "schedule.retained_helicity_count", "6"},
       {I + "schedule.resolved_helicity_count", "2"},
       {I + "selector_work_certificate", "null"},
       {I + "direct_arena.cache_footprint_policy", "null"},
       {I + "color_projection_certificate", "null"},
       {I + "relation_discovery.scope.color_accuracy", "\"nlc\""},
       {I + "relation_discovery.scope.lc_flow_layout", "\"contracted-color-union\""},
       {I + "structural_zero_physical_sector_certificate",
        fmt::format(R"(["complete-recurrence-closure-target-domain-v1", "{}", 8, 2, 1])", hex64('1'))}});
}

std::string nlc_manifest_json() {
  // Doubled braces are literal ones for fmt. The digest made from '9' has to equal the manifest's
  // own process_digest below and the one inside the selector plan.
  const std::string companion =
      fmt::format(R"({{"schema_version": 2, "kind": "velmorra-recurrence-helicity-selector-companion-v2",)"
                  R"( "process_digest": "{}", "plan": {}, "color_contraction": ["primary", "primary-local-color-view-v1"]}})",
                  hex64('9'), selector_plan_json());
  std::string reference(kColorReference);
  // Each call fills the first placeholder still left, 8 characters long, so two calls fill both.
  // If one were missing, find would return npos and replace would throw.
  reference.replace(reference.find("${color}"), 8, hex64('c'));
  reference.replace(reference.find("${color}"), 8, hex64('c'));
  // kManifestHead has no runtime_metadata, so the whole block is listed before the paths that
  // change values inside it. Edit values are JSON text, hence the inner quotes.
  return json_with(kManifestHead, {{"required_runtime_capabilities", json_strings(kNlcCapabilities)},
                                   {"color_accuracy", "\"nlc\""},
                                   {"process_digest", fmt::format("\"{}\"", hex64('9'))},
                                   {"runtime_metadata", std::string(kRuntimeMetadata)},
                                   {"runtime_metadata.public_color_flows", "[]"},
                                   {"runtime_metadata.normalization.color_accuracy", "\"nlc\""},
                                   {"runtime_metadata.color_contraction", reference},
                                   {"helicity_selector_companion", companion},
                                   {"plan", nlc_primary_plan_json()},
                                   {"recurrence_summary.0", "\"contracted-color-union\""}});
}

ArtifactProcess nlc_process() { return recurrence_process("nlc", kNlcCapabilities); }

// The array form has no names, so this order alone decides which value goes to which field.
// Positions 7 and 20, counted from zero, are process_digest and helicity_selector_companion, the
// two that the lc manifest leaves out.
const std::vector<std::string_view>& manifest_field_names() {
  static const std::vector<std::string_view> names = {
      "schema_version", "kind", "required_runtime_capabilities", "process", "key", "color_accuracy",
      "external_pdg_order", "process_digest", "builder_input_abi", "recurrence_plan_abi", "runtime_layout_abi",
      "direct_template_abi", "direct_backend_abi", "compiled_model_digest", "recurrence_template_catalog_digest",
      "prepared_kernel_pack_digest", "direct_template_catalog_digest", "kernel_pack", "runtime_options",
      "runtime_metadata", "helicity_selector_companion", "plan", "recurrence_summary"};
  return names;
}

}  // namespace trindle::test::recurrence
