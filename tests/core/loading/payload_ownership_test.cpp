/*
 * Checks which files an execution manifest may refer to: a reference must resolve to a declared
 * payload of the right role and, for per-process containers and bindings, of the right owner. The
 * lowest layer resolves single paths against a payload table and an optional packed container.
 * Above it, toy artifacts are edited in memory, written to a temporary directory, opened as
 * verified artifacts and loaded, and the resulting outcome is compared by error kind and message.
 * The last test calls the ownership check directly with a process directory outside the artifact.
 * Edits have to come before the write, since opening and loading read what is on disk.
 */
#include "engine/loading/payload_ownership.hpp"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "common/bytes.hpp"
#include "engine/loading/execution_manifest_loading.hpp"
#include "engine/loading/manifest_parsing.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

TEST(PayloadOwnership, ResolvesEvaluatorFilesAsLooseOrPackedState) {
  test::TempDir dir;
  test::EvaluatorArtifact art(dir.path());
  art.put("p/loose.app", "loose");
  art.put("p/manifest.json", "{}", PayloadRole::EvaluatorManifest);
  // The pack call returns the extension through which open() finds the container. Opening the same
  // directory with and without it gives two views that differ in whether p/packed.app can be
  // resolved.
  const EvaluatorPayloadContainerExtension extension = art.pack(
      "evaluators.kolvex", {KolvexMember("p/packed.app", KolvexMemberKind::OstrelApplication, KolvexBytesSource{as_bytes("x")})});
  const VerifiedArtifact packed = art.open(extension);
  const VerifiedArtifact loose = art.open();
  // Drops the resolved path and keeps only success or the error, so it suits the refusals; the
  // successful cases call the resolver directly to compare the path it returns.
  auto resolve = [](const VerifiedArtifact& a, std::string_view root, std::string_view path) {
    return test::outcome_of([&] { resolve_evaluator_state_path(*a.payload_table, a.payload_container.get(), root, path); });
  };
  // Takes the path after joining: root "p" and reference "packed.app" are reported as
  // "p/packed.app".
  auto unowned = [](std::string_view path) {
    return test::security("evaluator reference \"" + std::string(path) + "\" is not a declared loose or packed evaluator payload");
  };

  // A root is put in front of the reference, while the empty root in the next check leaves
  // "p/packed.app" as it is. A loose file needs no container, hence the null pointer.
  EXPECT_EQ(resolve_evaluator_state_path(*loose.payload_table, nullptr, "p", "loose.app"), "p/loose.app");
  EXPECT_EQ(resolve_evaluator_state_path(*packed.payload_table, packed.payload_container.get(), "", "p/packed.app"),
            "p/packed.app");
  EXPECT_EQ(resolve(loose, "p", "packed.app"), unowned("p/packed.app"));
  EXPECT_EQ(resolve(packed, "p", "manifest.json"), unowned("p/manifest.json"));  // declared with another role
  // The message quotes the reference as written, not joined to "p": confinement is judged on the
  // reference itself, before any lookup in the table or container.
  EXPECT_EQ(resolve(packed, "p", "../loose.app"),
            test::security("evaluator-state path \"../loose.app\" is not a confined relative path"));
  // The byte 0xff cannot occur in UTF-8, and the message leaves the path out instead of echoing
  // the malformed bytes.
  EXPECT_EQ(resolve(packed, "p", "a\xff"), test::security("evaluator-state path is not valid UTF-8"));
}

// A toy artifact whose execution manifest is a fake manifest of another kind.
class KindOwnership : public ::testing::Test {
 protected:
  // `extra` is raw JSON member text placed in the fake manifest, which is how each test supplies
  // its kind's path fields.
  test::toy::ToyArtifact toy_of(std::string_view kind, std::string_view extra) {
    test::toy::ToyArtifact a = test::toy::toy_artifact();
    a.payload("processes/hh_hh/execution.json").bytes = test::fake_kind_manifest_json(kind, kCapability, extra);
    // The process and runtime lists must name the same capabilities as the manifest written above;
    // a mismatch would be refused for that reason and hide the ownership result.
    a.processes[0].capabilities = {"eager-direct-arena-v1"};
    a.runtime_capabilities = {"eager-direct-arena-v1"};
    return a;
  }
  // Writing happens outside outcome_of, so a failed write is not mistaken for a refusal, while an
  // error from either opening or loading counts as the outcome. Repeated calls within one test
  // write to the same directory.
  test::Outcome load(const test::toy::ToyArtifact& a) {
    a.write(dir_.path());
    return test::outcome_of([&] {
      const VerifiedArtifact artifact = test::open_verified_artifact(dir_.path());
      load_execution_manifest(artifact, selection_from_process(artifact.manifest.processes[0]), loaders_.all());
    });
  }
  // An owner of nullopt declares a payload bound to no process, which is distinct from one bound
  // to another process.
  static void state(test::toy::ToyArtifact& a, std::string path, std::optional<std::string> owner,
                    std::string role = "evaluator-state") {
    a.payloads.push_back({std::move(path), std::move(role), "state", std::move(owner), "application/octet-stream",
                          false, true});
  }

  // The quotes belong to the value, because it is inserted as JSON list content; the on-the-fly
  // test passes two quoted names separated by a comma in the same position.
  static constexpr std::string_view kCapability = R"("eager-direct-arena-v1")";
  test::TempDir dir_;
  test::RecordingLoaders loaders_;
};

TEST_F(KindOwnership, EagerContainersBelongToTheirProcess) {
  // The path is relative to the process directory, so "eager.kolvex" has to be declared as
  // "processes/hh_hh/eager.kolvex".
  const std::string container = R"("container_path": "eager.kolvex")";
  const struct {
    const char* name;
    std::optional<std::string> owner;
    std::string role;
    test::Outcome expected;
  } cases[] = {
      {"owned", "hh_hh", "evaluator-state", test::ok()},
      {"of another process", "other", "evaluator-state",
       test::security("eager runtime container is not owned by its process")},
      {"unbound", std::nullopt, "evaluator-state", test::security("eager runtime container is not owned by its process")},
      {"of another role", "hh_hh", "validation-momenta",
       test::security("eager plan-v3 runtime container is not an evaluator-state payload")},
  };
  for (const auto& c : cases) {
    test::toy::ToyArtifact a = toy_of(kEagerManifestKind, container);
    state(a, "processes/hh_hh/eager.kolvex", c.owner, c.role);
    // The host-target flag goes with the evaluator-state role, so it is cleared for the other role
    // to leave the role as the only fault. back() is the payload that state() has just appended.
    if (c.role != "evaluator-state") a.payloads.back().host_target = false;
    EXPECT_EQ(load(a), c.expected) << c.name;
  }
  // Without a state() call the container is named but never declared, so the load stops at the
  // missing declaration and does not reach the ownership message.
  EXPECT_EQ(load(toy_of(kEagerManifestKind, container)),
            test::security("artifact path \"processes/hh_hh/eager.kolvex\" is not a declared payload"));
}

TEST_F(KindOwnership, RecurrenceSchedulesAreUnboundAndBindingsOwned) {
  // The two paths have different bases: the schedule's starts at the artifact root, whereas
  // "binding.bin" lies under processes/hh_hh.
  const std::string paths = R"("root_schedule_path": "model/schedule.bin", "process_binding_path": "binding.bin")";
  // Ownership rules are opposite for the two files: a schedule is refused even when bound to the
  // very process that uses it, and a binding is refused unless it is. Each failing case breaks one
  // of them, so the message shows which check fired.
  const struct {
    const char* name;
    std::optional<std::string> schedule_owner;
    std::optional<std::string> binding_owner;
    test::Outcome expected;
  } cases[] = {
      {"valid", std::nullopt, "hh_hh", test::ok()},
      {"bound schedule", "hh_hh", "hh_hh",
       test::security("recurrence root schedule is not an unbound evaluator-state payload")},
      {"unbound binding", std::nullopt, std::nullopt,
       test::security("recurrence process binding is not owned by its process")},
      {"binding of another process", std::nullopt, "other",
       test::security("recurrence process binding is not owned by its process")},
  };
  for (const auto& c : cases) {
    test::toy::ToyArtifact a = toy_of(kRecurrenceManifestKind, paths);
    state(a, "model/schedule.bin", c.schedule_owner);
    state(a, "processes/hh_hh/binding.bin", c.binding_owner);
    EXPECT_EQ(load(a), c.expected) << c.name;
  }
}

TEST_F(KindOwnership, OnTheFlyContainersAreOwnedState) {
  const std::string container = R"("container_path": "on-the-fly-runtime.kolvex")";
  auto on_the_fly = [&](std::optional<std::string> owner) {
    test::toy::ToyArtifact a = toy_of(kOnTheFlyManifestKind, container);
    // Replaces the manifest from toy_of, which carries the single eager capability, with one
    // listing two. The process and runtime lists below are replaced as well to stay in agreement
    // with it.
    a.payload("processes/hh_hh/execution.json").bytes = test::fake_kind_manifest_json(
        kOnTheFlyManifestKind, R"("trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1")", container);
    a.processes[0].capabilities = {"trindle.on-the-fly.complex-f64.v1", "trindle.on-the-fly.lc-color.v1"};
    a.runtime_capabilities = a.processes[0].capabilities;
    state(a, "processes/hh_hh/on-the-fly-runtime.kolvex", std::move(owner));
    return a;
  };
  EXPECT_EQ(load(on_the_fly("hh_hh")), test::ok());
  EXPECT_EQ(load(on_the_fly("other")), test::security("on-the-fly runtime container is not owned evaluator state"));
}

TEST(CompiledOwnership, ChecksEveryEvaluatorFileOfEveryExecution) {
  // Embeds a second toy execution manifest as the helicity sum of the first. Only the nested copy
  // has its "stage1.app" reference replaced, so with "stage2.app" the outer references still
  // resolve and the refusal must come from the nested one. `application` includes its JSON quotes
  // because the quoted token is what gets replaced.
  auto with_nested_sum = [](std::string manifest, std::string_view application) {
    std::string nested = test::edited(test::toy::execution_manifest_json(), "\"stage1.app\"", application);
    return test::edited_json(manifest, [&](JsonValue& v) {
      test::json_member(v, "helicity_sum_execution") = parse_json_document(nested);
    });
  };
  const struct {
    const char* name;
    std::function<void(test::toy::ToyArtifact&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"declared with another role",
       [](test::toy::ToyArtifact& a) { a.payload("processes/hh_hh/stage1.app").role = "validation-momenta"; },
       test::security("evaluator reference \"processes/hh_hh/stage1.app\" is not a declared loose or packed "
                      "evaluator payload")},
      {"a nested execution naming an undeclared file",
       [&](test::toy::ToyArtifact& a) {
         std::string& bytes = a.payload("processes/hh_hh/execution.json").bytes;
         bytes = with_nested_sum(bytes, "\"stage2.app\"");
       },
       test::security("evaluator reference \"processes/hh_hh/stage2.app\" is not a declared loose or packed "
                      "evaluator payload")},
      {"a nested execution naming declared files",
       [&](test::toy::ToyArtifact& a) {
         std::string& bytes = a.payload("processes/hh_hh/execution.json").bytes;
         bytes = with_nested_sum(bytes, "\"stage1.app\"");
       },
       test::ok()},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::toy::ToyArtifact a = test::toy::toy_artifact();
    c.edit(a);
    // Runs after the edit because it depends on the final role: "validation-momenta" in the first
    // case clears the flag, and the other cases keep it set.
    a.payload("processes/hh_hh/stage1.app").host_target = a.payload("processes/hh_hh/stage1.app").role == "evaluator-state";
    a.write(dir.path());
    const VerifiedArtifact artifact = test::open_verified_artifact(dir.path());
    EXPECT_EQ(test::outcome_of([&] {
                // The toy manifest loads with an empty set of kind loaders, unlike the fake kinds
                // above, which are given recording loaders.
                load_execution_manifest(artifact, selection_from_process(artifact.manifest.processes[0]), {});
              }),
              c.expected)
        << c.name;
  }
}

TEST(PayloadOwnership, KeepsEveryKindsProcessDirectoryInsideTheArtifact) {
  test::TempDir dir;
  test::toy::toy_artifact().write(dir.path());
  const VerifiedArtifact artifact = test::open_verified_artifact(dir.path());
  test::FakeManifestData data;
  // The manifests are held by move-only pointers, so the loop must take each case by reference.
  // Each kind words its refusal differently, which shows that its own check ran.
  const struct {
    ParsedExecutionManifest manifest;
    const char* escape;
  } cases[] = {
      {parse_execution_manifest(test::bytes_of(test::toy::execution_manifest_json()), "p", test::toy_outer_process(), {}),
       "evaluator root escapes the verified artifact root"},
      {std::make_unique<test::FakeEagerManifest>(data), "eager plan-v3 root escapes the verified artifact"},
      {std::make_unique<test::FakeOnTheFlyManifest>(data), "on-the-fly process root escapes the verified artifact"},
  };
  for (const auto& c : cases) {
    // The parent of the artifact directory serves as the process directory: it exists but lies
    // outside the verified root, so the refusal is about location and not about a missing
    // directory.
    EXPECT_EQ(test::outcome_of([&] { check_process_payload_ownership(artifact, dir.path().parent_path(), c.manifest); }),
              test::security(c.escape));
  }
}

}  // namespace
}  // namespace trindle
