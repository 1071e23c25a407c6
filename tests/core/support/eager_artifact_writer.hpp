// Whole "eager" artifacts of one process, written with the module's own build road: the process's
// lowering input lowered and published as "eager-runtime.kolvex" (`lower_and_publish_eager`),
// its execution manifest (support/eager_manifest_writer.hpp), its physics, the model's prepared
// kernel pack and "artifact.json" declaring every file with its size and digest.
//
// Layout, under the artifact root:
//   artifact.json                               the process, its two eager capabilities (also the
//                                               runtime's), "processes/{id}/execution.json" as
//                                               the evaluator manifest
//   config/requested.toml, config/effective.toml
//   model/eager-kernel-pack.json                the pack of the kernel specs (evaluator manifest)
//   model/eager-kernels/...                     its payloads (evaluator state, unbound)
//   processes/{id}/physics.json                 runtime physics, the process's
//   processes/{id}/execution.json               evaluator manifest, the process's
//   processes/{id}/eager-runtime.kolvex         evaluator state, the process's
//
// The lowering input's process key is set to the process id before lowering, so that the plan,
// the inspection summary and the manifest name the process alike.
//
// Physics: the artifact's `physics` record, written by `write_physics_json`; the process entry and
// the manifest take the process id, expression, colour accuracy and PDG codes from that record.
//
// Kernel pack: one kernel per prepared kernel record, with its ID, contract kind ("vertex", "propagator" or
// "closure"), input contracts in order (roles as the pack names them, the model-parameter inputs
// with the parameter's name and index), output arity and no proof class, written by the
// prepared-pack writer for `kernel_backend` ("jit" by default; "cpp" compiles a C library); these
// kernels compute the pack writer's chain formula, not the process's Feynman rules. A spec that
// brings its own `pack` (e.g. the pack of the real kernels of support/eager_process_kernels.hpp)
// has that pack written instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "records/process_physics.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/prepared_kernel_pack.hpp"

namespace trindle::test {

struct EagerArtifactSpec {
  std::string process_id;
  std::string expression;
  std::string color_accuracy = "lc";
  std::vector<std::int32_t> external_pdgs;
  ProcessPhysics physics;  // written as "physics.json"
  std::string kernel_backend = "jit";
  // The model's kernel pack as written (manifest and payloads), in place of the pack of the
  // kernel records; `kernel_backend` then goes unused.
  std::optional<PreparedPackFiles> pack;

  // Tampering, for the loaders' refusal tests (artifact.json declares the files as written):
  // the two capabilities in the other order in the manifest's own list (not the plan summary's),
  // and in the process entry's list (the runtime's stays sorted);
  bool reversed_manifest_capabilities = false;
  bool reversed_process_capabilities = false;
  // the container declared as owned by this process id instead of its own.
  std::optional<std::string> container_owner;
};

// The φ³ and e+ e- -> mu+ mu- processes of support/eager_process_inputs.hpp: "phi3_pp_pp"
// ("phi phi > phi phi", PDG 25 on every leg) and "epem_mupmum" ("e+ e- > mu+ mu-", -11 11 -13 13),
// both "lc", each with its physics record (support/eager_process_physics.hpp) and the identity
// fields taken from it.
EagerArtifactSpec phi3_eager_artifact_spec();
EagerArtifactSpec ee_mumu_eager_artifact_spec();

struct WrittenEagerArtifact {
  std::filesystem::path root;               // the artifact directory (as given)
  std::filesystem::path process_directory;  // root / "processes" / id
  ArtifactProcess process;                  // the artifact's entry of the process
  EagerLoweringOutcome lowered;             // plan, selector work and publication record
  std::string lowering_input_sha256;
  EagerV3ExecutionManifest manifest;        // as written
  std::string execution_json;
  std::string physics_json;
};

// Writes the artifact of `input` (its process key set to the process id of `spec`) and `kernels`
// under `root` (created when missing; a resolved path) and returns what it wrote. The lowering's
// and the publication's errors pass on.
WrittenEagerArtifact write_eager_artifact(const std::filesystem::path& root, EagerLoweringInputBuilder input,
                                          std::span<const EagerPreparedKernel> kernels, const EagerArtifactSpec& spec);

}  // namespace trindle::test
