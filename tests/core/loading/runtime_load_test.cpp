/*
 * Loads toy artifacts from temporary directories and pins the path a load takes: the bootstrap
 * attempt, the schema gate, process selection, the payload table, the capability and physics
 * checks, and the hand-over to the compiled loader. Most tests use recording loaders, so they can
 * count calls and look at what the loader received. Changes made to the artifact before it is
 * written get matching sizes and digests, while changes made on disk afterwards do not. Which of
 * the two a test uses decides which check it reaches.
 */
#include "engine/loading/runtime_load.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/payloads.hpp"
#include "artifact/process_selection.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::Outcome;

// A toy artifact written into a fresh directory and loaded with recording kind loaders.
class ToyLoad {
 public:
  // Builds the artifact in memory without writing it, so that a test can edit it before calling
  // write().
  ToyLoad() : artifact(test::toy::toy_artifact()) {}

  const fs::path& root() const { return dir.path(); }
  void write() const { artifact.write(root()); }
  // Without a request the choice of process is left to the loader, which works here because the
  // toy artifact has a single process.
  std::unique_ptr<NativeRuntime> load(std::optional<std::string_view> request = std::nullopt) {
    return load_native_runtime(root(), request, loaders.all());
  }
  // Drops the loaded runtime and keeps just success or the error's kind and message.
  Outcome outcome(std::optional<std::string_view> request = std::nullopt) {
    return test::outcome_of([&] { load(request); });
  }
  // Call this after write(): it edits the file on disk. "artifact.json" is not among the declared
  // payloads, so no payload digest has to follow the change.
  void replace_in_manifest(std::string_view from, std::string_view to) const {
    const fs::path file = root() / "artifact.json";
    test::write_file(file, test::edited(test::read_file(file), from, to));
  }

  // Each instance has its own directory, which is why the table-driven tests construct a new
  // ToyLoad for each case.
  test::TempDir dir;
  test::toy::ToyArtifact artifact;
  test::RecordingLoaders loaders;
};

TEST(RuntimeLoad, ReachesTheCompiledLoaderWithTheValidatedManifestAndResolvedPhysics) {
  ToyLoad toy;
  toy.write();
  const std::unique_ptr<NativeRuntime> runtime = toy.load();

  // The bootstrap path is tried once even though it does not apply; the load then goes on to the
  // compiled loader.
  EXPECT_EQ(toy.loaders.recurrence.bootstrap_tries, 1);
  EXPECT_EQ(toy.loaders.compiled.record.loads, 1);
  EXPECT_EQ(toy.loaders.compiled.record.manifest_key, "hh_hh");
  // The loader gets the process directory, not the artifact root. The toy manifest names its
  // evaluator files relative to it, such as "stage1.app".
  EXPECT_EQ(toy.loaders.compiled.record.directory, toy.root() / "processes/hh_hh");
  EXPECT_EQ(toy.loaders.compiled.record.physics_process_id, "hh_hh");

  // The load ends in the assembled runtime of the compiled execution the loader built.
  EXPECT_EQ(runtime->kind(), ExecutionKind::Compiled);
  EXPECT_EQ(runtime->loader_text(), toy.root().string());
  // This is the constant id that the toy's "artifact.json" carries, so the two have to change
  // together.
  EXPECT_EQ(runtime->artifact_id(), "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e");
  EXPECT_EQ(runtime->process_key(), "hh_hh");
  EXPECT_EQ(runtime->representative_process_id(), "hh_hh");
  EXPECT_EQ(runtime->process_physics()->process, "h h > h h");
  EXPECT_EQ(runtime->execution().key, "hh_hh");
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(runtime->execution().resolved_physics, nullptr);
  EXPECT_EQ(runtime->execution().resolved_physics->physics.process_id, "hh_hh");
}

TEST(RuntimeLoad, TakesTheBootstrapFastPathWhenItApplies) {
  ToyLoad toy;  // nothing written: the general body is never reached
  // Set before the load, because load() asks the recurrence loader first. With an empty directory,
  // falling through to the general body could not succeed.
  toy.loaders.recurrence.bootstrap_applies = true;
  EXPECT_EQ(toy.load()->loader_text(), "bootstrap");
  EXPECT_EQ(toy.loaders.compiled.record.loads, 0);
}

TEST(RuntimeLoad, BuiltLoadersReachTheCompiledRuntimeLoad) {
  // The toy's compiled manifest carries no plane-arena stages: the built compiled loader refuses it.
  ToyLoad toy;
  toy.write();
  // This overload takes no loaders, so the built ones run. The refusal comes from the compiled
  // runtime load, which shows that the earlier checks passed.
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(toy.root(), std::nullopt); }),
            test::compatibility("this compiled f64 artifact predates compiled-plane-arena-v1; regenerate it with "
                                "`velmorra generate` using the current VelMorra build"));
}

// Version 2 has its own message with advice to regenerate. Version 4 is quoted as found, while a
// version written as a string and a missing version are both reported as 0.
TEST(RuntimeLoad, GatesTheArtifactSchemaBeforeReadingIt) {
  const std::string regenerate =
      "process artifact schema v2 is unsupported and unsafe to migrate; regenerate it with `velmorra generate` to "
      "produce schema v3";
  const struct {
    std::string to;
    Outcome expected;
  } cases[] = {
      {R"("schema_version": 2,)", test::compatibility(regenerate)},
      {R"("schema_version": 4,)",
       test::compatibility("unsupported process artifact schema 4; this runtime requires schema v3")},
      {R"("schema_version": "3",)",
       test::compatibility("unsupported process artifact schema 0; this runtime requires schema v3")},
      {"", test::compatibility("unsupported process artifact schema 0; this runtime requires schema v3")},
  };
  for (const auto& c : cases) {
    ToyLoad toy;
    toy.write();
    // The toy writes its version as a constant, so the change is made on disk. The replaced text
    // includes the trailing comma, so an empty replacement removes the member and leaves valid
    // JSON.
    toy.replace_in_manifest(R"("schema_version": 3,)", c.to);
    EXPECT_EQ(toy.outcome(), c.expected) << c.to;
  }
}

// The same artifact is loaded twice. With the unknown request the selector error appears; without
// a request the load gets as far as the empty media type, which proves that the bad declaration
// was there all along.
TEST(RuntimeLoad, AnUnknownRequestFailsBeforeThePayloadTableIsBuilt) {
  ToyLoad toy;
  // A declaration the payload table would refuse: the selection must fail first.
  toy.artifact.payload("config/effective.toml").media_type = "";
  toy.write();
  EXPECT_EQ(toy.outcome("nope"),
            test::failure(ErrorKind::Selector, "unknown process id or alias id \"nope\""));
  EXPECT_EQ(toy.outcome(), test::artifact("payload \"config/effective.toml\" has an empty media type"));
}

TEST(RuntimeLoad, RefusesWhatTheGeneralBodyChecks) {
  const std::string physics_path = "processes/hh_hh/physics.json";
  const struct {
    const char* name;
    std::function<void(test::toy::ToyArtifact&)> edit;
    Outcome expected;
  } cases[] = {
      {"unsupported capability",
       [](test::toy::ToyArtifact& a) {
         a.processes[0].capabilities = {"quillara.legacy-jit-container.complex-f64.v1"};
         // The process and the artifact name the same unsupported id, so the two lists still agree
         // and support is the one thing left to refuse.
         a.runtime_capabilities = a.processes[0].capabilities;
       },
       test::failure(ErrorKind::UnsupportedRuntimeCapability,
                     "unsupported runtime capability \"quillara.legacy-jit-container.complex-f64.v1\": this Trindle "
                     "build supports [\"compiled-plane-arena-v1\", \"eager-direct-arena-v1\", "
                     "\"ostrel.application.complex-f64.v1\", \"quillara.compiled-asm.complex-f64.v1\", "
                     "\"quillara.compiled-cpp.complex-f64.v1\", \"trindle.color-contraction.symmetric-group-fft.v1\", "
                     "\"trindle.compiled.color-contraction-walsh-c2k.v1\", "
                     "\"trindle.compiled.color-contraction-walsh.v1\", \"trindle.compiled.color-topology-lanes.v1\", "
                     "\"trindle.compiled.helicity-dual-lane.v1\", \"trindle.compiled.helicity-primary-recurrence.v1\", "
                     "\"trindle.compiled.helicity-selector-union.v1\", \"trindle.compiled.runtime-selectors.v1\", "
                     "\"trindle.eager-runtime-layout.complex-f64.v1\", \"trindle.on-the-fly.complex-f64.v1\", "
                     "\"trindle.on-the-fly.contracted-color.v1\", \"trindle.on-the-fly.lc-color.v1\", "
                     "\"trindle.recurrence-color.contracted.v1\", \"trindle.recurrence-color.lc.v1\", "
                     "\"trindle.recurrence-direct-arena.complex-f64.v1\", "
                     "\"trindle.recurrence-helicity-selector-companion.v2\"]")},
      {"physics of another process",
       [&](test::toy::ToyArtifact& a) { a.payload(physics_path).bytes = test::toy::physics_json("other"); },
       test::integrity("runtime physics payload \"processes/hh_hh/physics.json\" does not match process \"hh_hh\"")},
      {"particles of other PDG codes",
       [&](test::toy::ToyArtifact& a) {
         // Changes the fourth particle from 25 to 24 while "artifact.json" still declares 25 for
         // all four legs. The payload's process id is right, so this isolates the comparison of
         // the particle codes.
         std::string& bytes = a.payload(physics_path).bytes;
         bytes = test::edited(bytes, R"("pdg": 25, "role": "final", "momentum_slot": 3)",
                              R"("pdg": 24, "role": "final", "momentum_slot": 3)");
       },
       test::integrity("runtime physics payload \"processes/hh_hh/physics.json\" does not match process \"hh_hh\"")},
      {"compact reduction groups on a compiled process",
       [&](test::toy::ToyArtifact& a) {
         // Puts an extension in front of the selectors. The physics still describes the right
         // process, so the refusal is about the compiled kind of execution and not about identity.
         std::string& bytes = a.payload(physics_path).bytes;
         bytes = test::edited(bytes, R"("selectors":)", R"("extensions": {"native_reduction_groups": {}}, "selectors":)");
       },
       test::compatibility(
           "compact KOLVEX-backed reduction groups require eager plan-v3 execution; regenerate this compiled artifact")},
  };
  for (const auto& c : cases) {
    ToyLoad toy;
    // The edit has to precede write(), which takes sizes and digests from the edited bytes.
    // Otherwise these cases would end in a digest mismatch.
    c.edit(toy.artifact);
    toy.write();
    EXPECT_EQ(toy.outcome(), c.expected) << c.name;
  }
}

TEST(RuntimeLoad, ReadsEveryPayloadHashed) {
  ToyLoad toy;
  toy.write();
  const fs::path physics = toy.root() / "processes/hh_hh/physics.json";
  std::string bytes = test::read_file(physics);
  // Taken before the byte changes, so it equals the digest that "artifact.json" declares.
  const std::string declared = digest_to_text(sha256(std::string_view(bytes)));
  // Turns 125.0 into 925.0: the file keeps its size and stays valid JSON, so the digest is what
  // gives the change away.
  bytes[bytes.find("125.0")] = '9';
  test::write_file(physics, bytes);
  EXPECT_EQ(toy.outcome(), test::integrity("payload \"processes/hh_hh/physics.json\" digest mismatch: declared " +
                                           declared + ", read " + digest_to_text(sha256(std::string_view(bytes)))));
}

TEST(RuntimeLoad, BindsThePhysicsOfAnAliasToItsSelection) {
  ToyLoad toy;
  // The alias swaps the last two legs. All four are the same scalar, so the particle codes agree
  // before and after the permutation.
  toy.artifact.processes[0].aliases =
      R"([{"id": "hh_swap", "expression": "h h > h h", "external_pdgs": [25, 25, 25, 25], "external_permutation": [0, 1, 3, 2]}])";
  toy.write();
  const VerifiedArtifact artifact = test::open_verified_artifact(toy.root());
  const ProcessSelection alias = select_artifact_process(artifact.manifest, "hh_swap");
  const ProcessIdentity identity = process_identity_of(alias);
  ASSERT_TRUE(identity.alias_permutation.has_value());

  // The cell combines the path of the representative's physics file with the alias's identity.
  const ProcessPhysicsCell cell(PhysicsPayloadSource{alias.process.physics_path, identity},
                                bind_physics_source_services(artifact, alias));
  const std::shared_ptr<const ProcessPhysics> physics = cell.get();
  // The file says "hh_hh", "h0" and "singlet", but the physics read through the cell carries the
  // alias's id and the ids spelled out below.
  EXPECT_EQ(physics->process_id, "hh_swap");
  EXPECT_EQ(physics->helicities[0].id, "h:+0,+0,+0,+0");
  EXPECT_EQ(std::get<LcColorFlow>(physics->color_components[0]).id, "flow:singlet");

  // Just the process id differs from the working identity; path, permutation and services stay the
  // same.
  ProcessIdentity other = identity;
  other.process_id = "hh_other";
  const ProcessPhysicsCell mismatched(PhysicsPayloadSource{alias.process.physics_path, other},
                                      bind_physics_source_services(artifact, alias));
  // The cell was constructed outside outcome_of, so the mismatch surfaces in get() and not in the
  // constructor.
  EXPECT_EQ(test::outcome_of([&] { mismatched.get(); }),
            test::integrity("runtime physics payload \"processes/hh_hh/physics.json\" does not match process \"hh_other\""));
}

}  // namespace
}  // namespace trindle
