/*
 * Follows an execution manifest from the toy artifact to the loader of its kind. Most tests edit
 * an in-memory artifact, write it to a temporary directory, open it as verified, select a process
 * and compare the whole outcome with an expected one. They cover an evaluator manifest that
 * describes its process directly and an execution set that lists one manifest per process. The
 * remaining tests check the optimization levels allowed for portable artifacts and which loader a
 * whole runtime load reaches.
 */
#include "engine/loading/execution_manifest_loading.hpp"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/loading/manifest_parsing.hpp"
#include "engine/loading/runtime_load.hpp"
#include "loading/loading_support.hpp"
#include "common/platform.hpp"
#include "loading/toy_artifact.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::toy::ToyArtifact;

// The edit runs on the artifact in memory, before anything is written. In the execution-set test a
// failure with an empty message means that only the start of the message is compared.
struct LoadingCase {
  const char* name;
  std::function<void(ToyArtifact&)> edit;
  test::Outcome expected;
};

// Loads the execution manifest of process `selected` of the artifact written from `artifact`.
test::Outcome load_outcome(const ToyArtifact& artifact, std::string_view selected = "hh_hh",
                           const KindLoaders& loaders = {}) {
  // The directory is declared outside the measured lambda, so it lives through the load. Writing
  // also happens outside it, so a fixture that cannot be written is not mistaken for a refusal by
  // the loader; opening and selecting are inside, so their refusals do count.
  test::TempDir dir;
  artifact.write(dir.path());
  return test::outcome_of([&] {
    const VerifiedArtifact verified = test::open_verified_artifact(dir.path());
    load_execution_manifest(verified, select_artifact_process(verified.manifest, selected), loaders);
  });
}

// Gives a reference into the artifact, so assigning to the result replaces what the next write
// puts on disk. The process must already have its execution payload.
std::string& execution_bytes(ToyArtifact& a, std::string_view id = "hh_hh") {
  return a.payload(fmt::format("processes/{}/execution.json", id)).bytes;
}

// Each case but the first breaks one link between the artifact manifest and a direct execution
// manifest: process key, capabilities, number of processes, payload role or schema version.
TEST(ExecutionManifestLoading, ProvesADirectManifestBelongsToItsProcess) {
  const LoadingCase cases[] = {
      {"valid", [](ToyArtifact&) {}, test::ok()},
      {"another key",
       [](ToyArtifact& a) { execution_bytes(a) = test::edited(execution_bytes(a), R"("key": "hh_hh")", R"("key": "hx")"); },
       test::integrity("execution manifest \"processes/hh_hh/execution.json\" does not match outer process \"hh_hh\"")},
      {"more capabilities than the runtime",
       [](ToyArtifact& a) {
         // The search text includes the line break and the following "process" key, so it depends
         // on the exact layout of the toy JSON. The edit gives the execution manifest two
         // capabilities against one in the outer runtime. In the expected text the brackets hold
         // the outer list and the braces the manifest's set, sorted rather than in written order.
         execution_bytes(a) = test::edited(execution_bytes(a), R"(["ostrel.application.complex-f64.v1"],
  "process")", R"(["ostrel.application.complex-f64.v1", "compiled-plane-arena-v1"],
  "process")");
       },
       test::integrity("outer runtime and direct execution manifest runtime capabilities "
                       "[\"ostrel.application.complex-f64.v1\"] do not match {\"compiled-plane-arena-v1\", "
                       "\"ostrel.application.complex-f64.v1\"}")},
      {"a second process",
       [](ToyArtifact& a) {
         // Only the artifact becomes a process set; its evaluator manifest path still leads to the
         // direct manifest of "hh_hh", which cannot speak for the second process.
         a.kind = "velmorra-process-set";
         test::toy::add_toy_process(a, "hh_hh_b");
       },
       test::integrity("a direct execution manifest cannot represent multiple outer processes")},
      {"an evaluator manifest of another role",
       [](ToyArtifact& a) { a.payload("processes/hh_hh/execution.json").role = "validation-momenta"; },
       test::security("runtime evaluator path \"processes/hh_hh/execution.json\" is not an evaluator-manifest payload")},
      {"schema 1",
       [](ToyArtifact& a) { execution_bytes(a) = R"({"schema_version": 1, "kind": "velmorra-runtime-execution-set"})"; },
       test::compatibility("internal evaluator schema v1 is unsupported and unsafe to migrate; regenerate the "
                           "artifact with `velmorra generate`")},
  };
  // Starts each case from a new toy artifact, so no edit reaches the next one.
  for (const LoadingCase& c : cases) {
    ToyArtifact artifact = test::toy::toy_artifact();
    c.edit(artifact);
    EXPECT_EQ(load_outcome(artifact), c.expected) << c.name;
  }
}

// A process-set artifact of "hh_hh" and "hh_hh_b" with an execution set at the root.
ToyArtifact set_artifact(std::string_view entries, std::string_view capabilities = R"(["ostrel.application.complex-f64.v1"])") {
  // The entries are spliced in as raw JSON text, so callers join them with ", " themselves and an
  // empty string gives an empty "processes" array.
  ToyArtifact a = test::toy::toy_artifact();
  a.kind = "velmorra-process-set";
  test::toy::add_toy_process(a, "hh_hh_b");
  // Redirects loading from the direct manifest to the set; the per-process manifests stay declared
  // as payloads and are reached through the entries.
  a.evaluator_manifest_path = "execution-set.json";
  // Doubled braces are fmt escapes for literal JSON braces; the two single pairs take the
  // capabilities and the entries.
  a.payloads.push_back({"execution-set.json", "evaluator-manifest",
                        fmt::format(R"({{"schema_version": 3, "kind": "velmorra-runtime-execution-set",
                           "required_runtime_capabilities": {}, "processes": [{}]}})",
                                    capabilities, entries)});
  return a;
}

// The capabilities are JSON text too, so a case can pass a list with a repeated element unchanged.
std::string entry(std::string_view id, std::string_view path, std::string_view capabilities =
                                                                   R"(["ostrel.application.complex-f64.v1"])") {
  return fmt::format(R"({{"process_id": "{}", "manifest_path": "{}", "required_runtime_capabilities": {}}})", id, path,
                     capabilities);
}

TEST(ExecutionManifestLoading, ResolvesTheSelectedEntryOfAnExecutionSet) {
  const std::string a = entry("hh_hh", "processes/hh_hh/execution.json");
  const std::string b = entry("hh_hh_b", "processes/hh_hh_b/execution.json");
  test::TempDir dir;
  set_artifact(a + ", " + b).write(dir.path());
  const VerifiedArtifact verified = test::open_verified_artifact(dir.path());
  // Selects the second entry, so a loader that took the first one would fail the key check below.
  const LoadedExecutionManifest loaded =
      load_execution_manifest(verified, select_artifact_process(verified.manifest, "hh_hh_b"), {});
  EXPECT_EQ(loaded.kind, ExecutionKind::Compiled);
  EXPECT_EQ(execution_manifest_identity(loaded.manifest).key, "hh_hh_b");
  // The directory is that of the selected entry's manifest, not that of the execution set at the
  // root.
  EXPECT_EQ(loaded.manifest_directory, dir.path() / "processes/hh_hh_b");
}

// The load selects "hh_hh", while the cases that damage a single entry damage "hh_hh_b". Their
// refusals therefore show that the whole set is checked, not just the selected entry.
TEST(ExecutionManifestLoading, ChecksEveryEntryOfAnExecutionSet) {
  const std::string a = entry("hh_hh", "processes/hh_hh/execution.json");
  const std::string b = entry("hh_hh_b", "processes/hh_hh_b/execution.json");
  // Manifest paths are compared without regard to case: "processes/HH_HH/execution.json" counts as
  // a reuse of "processes/hh_hh/execution.json". The set's own capabilities must equal those
  // gathered from its entries, so an empty list is refused while the entries name one.
  const LoadingCase cases[] = {
      {"case-colliding paths",
       [&](ToyArtifact& art) { art = set_artifact(a + ", " + entry("hh_hh_b", "processes/HH_HH/execution.json")); },
       test::integrity("execution-set manifest reuses manifest path \"processes/HH_HH/execution.json\"")},
      {"a broken entry of an unselected process",
       [&](ToyArtifact& art) {
         // The assignment replaces the whole artifact and brings in "hh_hh_b", so it has to come
         // before the edit of that process's manifest.
         art = set_artifact(a + ", " + b);
         execution_bytes(art, "hh_hh_b") = test::edited(execution_bytes(art, "hh_hh_b"), R"("dag_summary")", R"("dag")");
       },
       test::failure(ErrorKind::Serialization, "")},
      {"an entry of another process",
       [&](ToyArtifact& art) {
         // The manifest is valid in itself but carries the key "hh_hh" under the path of
         // "hh_hh_b", so only the comparison with the entry's process can refuse it.
         art = set_artifact(a + ", " + b);
         execution_bytes(art, "hh_hh_b") = test::toy::execution_manifest_json("hh_hh");
       },
       test::integrity("execution manifest \"processes/hh_hh_b/execution.json\" does not match outer process "
                       "\"hh_hh_b\"")},
      {"a process missing", [&](ToyArtifact& art) { art = set_artifact(a); },
       test::integrity("execution-set process ids do not exactly match the outer schema-v3 manifest")},
      {"a process twice", [&](ToyArtifact& art) { art = set_artifact(a + ", " + a); },
       test::integrity("execution-set manifest contains duplicate process id \"hh_hh\"")},
      {"an unconfined entry path",
       [&](ToyArtifact& art) { art = set_artifact(a + ", " + entry("hh_hh_b", "../processes/hh_hh_b/execution.json")); },
       test::security("evaluator process path \"../processes/hh_hh_b/execution.json\" is not a confined relative "
                      "path")},
      {"an entry declaring a capability twice",
       [&](ToyArtifact& art) {
         // A repeated capability is refused, not collapsed into a set, even though the distinct
         // names would match.
         art = set_artifact(a + ", " + entry("hh_hh_b", "processes/hh_hh_b/execution.json",
                                             R"(["ostrel.application.complex-f64.v1", "ostrel.application.complex-f64.v1"])"));
       },
       test::integrity("execution-set entry \"hh_hh_b\" contains duplicate runtime capabilities")},
      {"set capabilities other than the entries'",
       [&](ToyArtifact& art) { art = set_artifact(a + ", " + b, "[]"); },
       test::integrity("execution-set manifest runtime capabilities [] do not match "
                       "{\"ostrel.application.complex-f64.v1\"}")},
      {"an invalid set", [&](ToyArtifact& art) { art = set_artifact(""); },
       test::compatibility("invalid schema-v3 execution-set manifest; regenerate the artifact")},
  };
  for (const LoadingCase& c : cases) {
    // Default-constructed because each edit assigns a complete artifact.
    ToyArtifact artifact;
    c.edit(artifact);
    const test::Outcome outcome = load_outcome(artifact);
    // The parse failure is matched by kind and by the beginning of its message, which leaves
    // whatever the parser adds after the field name out of the comparison.
    if (c.expected.message.empty()) {
      EXPECT_EQ(outcome.kind, c.expected.kind) << c.name;
      EXPECT_TRUE(outcome.message.starts_with(
          "could not parse schema-v3 evaluator manifest \"processes/hh_hh_b/execution.json\": unknown field `dag`"))
          << outcome.message;
      // Skips the whole-outcome comparison, which would fail against the empty expected message.
      continue;
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

// The same O3 manifest is refused for "portable-64le" and accepted for the host triple, so the
// target decides, not the level alone. The accepted case also shows that level 3 parses, which
// leaves the refusal to the portable check.
TEST(ExecutionManifestLoading, HoldsPortableArtifactsToCanonicalOstrelEvaluators) {
  auto at_level = [](std::uint64_t level) {
    const std::string text = test::edited_json(test::toy::execution_manifest_json(), [&](JsonValue& v) {
      // Descends to compiled.stage_evaluators.stages, then changes the level of the first stage's
      // evaluator and leaves the rest of the manifest as it was.
      JsonValue& stages = test::json_member(test::json_member(test::json_member(v, "compiled"), "stage_evaluators"), "stages");
      test::json_member(test::json_member(stages.as_array()[0], "evaluator"), "optimization_level") = JsonValue(level);
    });
    return parse_execution_manifest(test::bytes_of(text), "p", test::toy_outer_process(), {});
  };
  const std::string refusal =
      "portable-64le compiled artifacts require only canonical O1/O2 OstRel evaluators; O0, O3, C++, ASM, and legacy "
      "JIT evaluators remain target-specific";
  EXPECT_EQ(test::outcome_of([&] { check_portable_compiled_manifest("portable-64le", at_level(1)); }), test::ok());
  EXPECT_EQ(test::outcome_of([&] { check_portable_compiled_manifest("portable-64le", at_level(3)); }),
            test::compatibility(refusal));
  EXPECT_EQ(test::outcome_of([&] { check_portable_compiled_manifest(kHostTriple, at_level(3)); }), test::ok());
}

// Loads one artifact twice, first as eager and then rewritten as on-the-fly, with recording
// loaders that show which kind's loader was reached and what it was given.
TEST(ExecutionManifestLoading, HandsKindsReadElsewhereToTheirLoaders) {
  // Eager: the general body reads the physics and hands it over with the manifest.
  test::TempDir dir;
  ToyArtifact a = test::toy::toy_artifact();
  execution_bytes(a) = test::fake_kind_manifest_json(kEagerManifestKind, R"("eager-direct-arena-v1")",
                                                     R"("container_path": "eager.kolvex")");
  // The process and the outer runtime must both name the capabilities of the new manifest, or the
  // load would stop at the capability comparison before reaching a loader.
  a.processes[0].capabilities = {"eager-direct-arena-v1"};
  a.runtime_capabilities = {"eager-direct-arena-v1"};
  // Declares the container file that the fake manifest names in "container_path"; the on-the-fly
  // manifest below names it again.
  a.payloads.push_back({"processes/hh_hh/eager.kolvex", "evaluator-state", "state", "hh_hh", "application/octet-stream",
                        false, true});
  a.write(dir.path());
  test::RecordingLoaders loaders;
  // No process is requested, so the load settles on the artifact's default, here its single
  // process "hh_hh".
  const std::unique_ptr<NativeRuntime> eager = load_runtime_from_artifact(dir.path(), std::nullopt, loaders.all());
  EXPECT_EQ(eager->kind(), ExecutionKind::Eager);
  EXPECT_EQ(loaders.eager.record.parses, 1);
  EXPECT_EQ(loaders.eager.record.directory, dir.path() / "processes/hh_hh");
  EXPECT_EQ(loaders.eager.record.physics_process_id, "hh_hh");
  // The toy artifact was compiled before the edit, so a zero here shows that the manifest's kind
  // decides the route.
  EXPECT_EQ(loaders.compiled.record.loads, 0);

  // On-the-fly: the kind's loader assembles the runtime itself, without the physics payload.
  execution_bytes(a) = test::fake_kind_manifest_json(
      kOnTheFlyManifestKind, R"("trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1")",
      R"("container_path": "eager.kolvex")");
  a.processes[0].capabilities = {"trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"};
  // Copied from the process so that the two lists cannot drift apart.
  a.runtime_capabilities = a.processes[0].capabilities;
  // These bytes are not JSON, so a load that parsed the physics payload would fail.
  a.payload("processes/hh_hh/physics.json").bytes = "not read";
  a.write(dir.path());
  const std::unique_ptr<NativeRuntime> on_the_fly = load_runtime_from_artifact(dir.path(), std::nullopt, loaders.all());
  EXPECT_EQ(on_the_fly->kind(), ExecutionKind::OnTheFly);
  // The runtime was assembled without physics, so asking for it later fails with an internal error
  // instead of giving an empty value.
  EXPECT_EQ(test::outcome_of([&] { on_the_fly->process_physics(); }),
            test::failure(ErrorKind::Internal, "process-physics cell has no value or deferred source"));
  EXPECT_EQ(loaders.on_the_fly.record.loads, 1);
  EXPECT_EQ(on_the_fly->process_key(), "hh_hh");
}

}  // namespace
}  // namespace trindle
