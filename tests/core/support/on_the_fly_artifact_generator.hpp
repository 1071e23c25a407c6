// Whole "on-the-fly" artifacts over the colour-ordered model template of the recurrence tests
// (`colour_ordered_model_template` with resolved spins, read from its semantic catalog text with
// canonical digests, as the semantic-catalog tests write it), written with the module's own
// encoders: artifact.json with every payload's digest, the process's compact public metadata, its
// execution.json (the process-seed identity from the inspection of the seed as written), the
// runtime container holding the process seed, and the model's prepared kernel pack ("jit") with
// the Direct-Arena catalog of in-process intrinsics (`OnTheFlyTablesFixture`) and the semantic
// template catalog.
//
// Processes: "gg > gg", "gg > ggg" and "gg > gggg" ("g g > g g", "g g > g g g", "g g > g g g g";
// legs 0 and 1 initial), and "u u~ > g g" and "u u~ > g g g" (the quark and antiquark initial); colour accuracy "lc", or for the gluon processes
// "full" or "nlc" with the colour-contraction companion "on-the-fly-color.bin" (one owner per
// structural colour, expanded or symmetric-group storage; see `gluon_owner_payload`). The seeds are those of
// `OnTheFlyTablesFixture` (states of helicity -1 and +1 per leg, the identity gather permutation),
// u u~ > g g (g) as the outgoing u~ u g g (g); the quark-pair process is written over the model with
// `conjugate_antiquark_chirality` and its catalog, the gluon processes over the plain model.
// Runtime parameters none; prepared defaults zero, one per prepared parameter of the template;
// normalization 1 with couplings in the stage evaluators; the selector census the seed's domain's.
//
// Shared by the C++ tests (linked) and the Python tests (the recurrence artifact generator program,
// "--on-the-fly").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "json/json_value.hpp"
#include "kolvex/format.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "support/json_edit.hpp"

namespace trindle::test {

// Every process enters its two initial legs crossed, so its values are the physical ones: g g > g g
// (g g g), and u u~ > g g with the incoming u filled by the u~ sources, the incoming u~ by the u
// sources, each public helicity the helicity of the incoming leg.
enum class OnTheFlyArtifactProcess : std::uint8_t {
  FourGluons,
  FiveGluons,
  SixGluons,
  QuarkPairGluons,
  QuarkPairThreeGluons
};

struct OnTheFlyArtifactSpec {
  OnTheFlyArtifactProcess process = OnTheFlyArtifactProcess::FourGluons;
  // Default: "gg_gg", "gg_ggg", "gg_gggg", "uux_gg" or "uux_ggg".
  std::optional<std::string> process_key;
  std::uint32_t query_construction_threads = 2;
  // Aliases of the process, listed in artifact.json.
  std::vector<ProcessAlias> aliases;
  // "lc", "full" or "nlc" (gluon processes only); the companion's storage under "full" and "nlc".
  std::string color_accuracy = "lc";
  bool symmetric_group_color = false;

  // Tampering, for the loader's refusal tests; every declaration describes the bytes as written.
  // The seed before it is encoded (its semantic digest is recomputed); the identity recorded in
  // execution.json is that of the seed as generated unless `identity_of_edited_seed`.
  std::function<void(OnTheFlyProcessSeed&)> edit_seed;
  bool identity_of_edited_seed = false;
  // The seed member's path and kind, and a second member beside it.
  std::string seed_member_path = "on-the-fly/process-seed-v1.bin";
  KolvexMemberKind seed_member_kind = KolvexMemberKind::OnTheFlyProcessSeed;
  bool extra_container_member = false;
  // The parsed kernel-pack manifest before it is written.
  std::function<void(JsonValue&)> edit_pack;
  // Applied to execution.json and to the public metadata as generated.
  std::vector<JsonEdit> execution_edits;
  std::vector<JsonEdit> public_metadata_edits;
  // Applied to the payload declarations just before artifact.json is written.
  std::function<void(std::vector<Payload>&)> edit_payloads;
};

struct GeneratedOnTheFlyArtifact {
  std::filesystem::path root;
  std::string process_key;
  std::string expression;
  std::string execution_json;
  std::string public_metadata_json;
  std::string color_accuracy;
  std::string pack_manifest_json;
  OnTheFlyProcessSeed seed;  // as encoded
  std::uint64_t helicity_count = 0;  // the selector census
  std::uint64_t color_flow_count = 0;
};

// Logical paths of the generated payloads.
inline constexpr std::string_view kOnTheFlyPackManifestPath = "model/eager-kernel-pack.json";
std::string on_the_fly_container_path(std::string_view process_key);
std::string on_the_fly_public_metadata_path(std::string_view process_key);
std::string on_the_fly_color_payload_path(std::string_view process_key);

// Writes the artifact of `spec` under `root` (created when missing) and returns what it wrote.
GeneratedOnTheFlyArtifact write_on_the_fly_artifact(const std::filesystem::path& root,
                                                    const OnTheFlyArtifactSpec& spec = {});

// The generator program's on-the-fly mode:
//   recurrence-artifact-generator --on-the-fly gg-gg|gg-ggg|uux-gg [--threads N]
//                                 [--color-accuracy lc|full|nlc] [--symmetric-group-color] DIRECTORY
// writes the artifact and prints {"process_key": ..., "expression": ..., "helicity_count": ...,
// "color_flow_count": ..., "query_construction_threads": ..., "color_accuracy": ...}. Returns the exit status.
int on_the_fly_generator_main(int argc, char** argv);

}  // namespace trindle::test
