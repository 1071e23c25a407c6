/*
 * Exercises the loaders that take recurrence payloads out of an artifact: the physics coverage
 * check, the helicity dispatch, the colour contraction and the prepared kernel pack. The three
 * fixture structs write a payload into a temporary directory, declare it through `files.put`, and
 * (for dispatch and colour) build a reference that agrees with it. A test then spoils one detail,
 * opens the artifact and runs the loader inside `outcome_of`, which turns success or an exception
 * into an `Outcome` to compare. Edits must come before `files.open()`, because the loaders work on
 * the artifact it returns. Expected outcomes carry the message text, so rewording an error in a
 * loader breaks these tests.
 */
#include "engine/recurrence/load/recurrence_payloads.hpp"

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "records/process_physics.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_fixture.hpp"
#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/recurrence_load_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::integrity;
using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::security;

// Copies byte for byte, zeros included, since the string is built from a range and not from a C
// string. The file written from it therefore has the size and digest computed from the vector.
std::string payload_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string bytes_sha256_text(const std::vector<std::uint8_t>& bytes) {
  return digest_to_text(sha256(std::span<const std::uint8_t>(bytes)));
}

// Every case starts from physics that passes and changes one thing, so the expected message can
// only come from that change. Coverage faults and coefficient faults have separate messages.
TEST(RecurrenceCompanionCoverage, AdmitsOnlyCompleteContractedUnitHelicities) {
  struct CoverageCase {
    std::string name;
    std::function<void(ProcessPhysics&)> edit;
    Outcome outcome;
  };
  const Outcome coverage =
      integrity("recurrence helicity-selector companion requires complete helicity and contracted-color coverage");
  const Outcome coefficients = integrity(
      "recurrence helicity-selector companion requires unit physical-helicity coefficients and zero structural-zero "
      "coefficients");
  // Coefficients are expected to match exactly, with no tolerance. -0.0 passes for a structural
  // zero because it compares equal to 0.0, while 0.9999999999999999, the nearest double below 1,
  // is refused. NaN needs its own case: it is unequal to everything, but a test of the form
  // "differs from 1 by more than a limit" would be false for it and let it through. The
  // "structural zero of 1" case sets only the flag and leaves the coefficient at its former unit
  // value.
  const std::vector<CoverageCase> cases = {
      {"unit coefficients", [](ProcessPhysics&) {}, ok()},
      {"structural zero of -0.0",
       [](ProcessPhysics& p) {
         p.helicities[1].structural_zero = true;
         p.helicities[1].coefficient = -0.0;
       },
       ok()},
      {"structural zero of 1", [](ProcessPhysics& p) { p.helicities[1].structural_zero = true; }, coefficients},
      {"0.9999999999999999", [](ProcessPhysics& p) { p.helicities[0].coefficient = 0.9999999999999999; }, coefficients},
      {"NaN", [](ProcessPhysics& p) { p.helicities[0].coefficient = std::numeric_limits<double>::quiet_NaN(); },
       coefficients},
      {"summed helicities", [](ProcessPhysics& p) { p.coverage.helicities = "summed"; }, coverage},
      {"LC colour", [](ProcessPhysics& p) { p.coverage.color = "lc"; }, coverage},
  };
  for (const CoverageCase& c : cases) {
    ProcessPhysics physics = test::three_gluon_physics();
    physics.coverage.helicities = "complete";
    physics.coverage.color = "contracted";
    // Runs after the coverage fields are filled in, so the "summed" and "lc" cases can overwrite
    // them.
    c.edit(physics);
    EXPECT_EQ(outcome_of([&] { check_companion_physics_coverage(physics); }), c.outcome) << c.name;
  }
}

// The tiny all-flow-union plan and its helicity dispatch (every row serves the one helicity),
// declared at the companion's dispatch path of an artifact.
struct DispatchFixture {
  // Members are initialised in declaration order and destroyed in reverse. `files` is built from
  // `dir.path()`, so `dir` has to stay above it.
  test::TempDir dir;
  test::EvaluatorArtifact files{dir.path()};
  DirectRecurrencePlan plan =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion));
  RecurrenceHelicityDispatchReference reference;
  std::vector<std::uint8_t> bytes;

  // Lowers the plan to dispatch bytes first, then takes size, digest and layout digest from those
  // same bytes and that plan. The untouched fixture is thus consistent, and a test has to break it
  // on purpose.
  DispatchFixture() {
    LoweredHelicitySupport support;
    support.resolved_helicity_count = 1;
    support.mask_words = 1;
    // Each row gets a mask of one word, matching `mask_words`, with bit 0 set for the single
    // helicity. The row counts come from the plan, so the masks still fit if the tiny plan
    // changes.
    support.contribution_masks.assign(plan.contributions().size(), {1});
    support.finalization_masks.assign(plan.finalizations().size(), {1});
    support.closure_masks.assign(plan.closures().size(), {1});
    bytes = test::dispatch_payload_bytes(lower_helicity_dispatch(plan, support));
    reference.abi = "velmorra-recurrence-helicity-dispatch-v1";
    reference.path = "recurrence/schedules/" + std::string(64, '5') + "/recurrence-helicity-dispatch-v1.bin";
    reference.size_bytes = bytes.size();
    reference.sha256 = bytes_sha256_text(bytes);
    reference.base_runtime_layout_digest = digest_to_text(plan.runtime_layout_digest());
    reference.resolved_helicity_count = 1;
    files.put(reference.path, payload_text(bytes));
  }
};

// The reference is passed as a pointer because a plan may have none. A null one is reported as an
// integrity error and does not yield an empty dispatch.
TEST(RecurrenceSelectorDispatch, LoadsTheAuthenticatedDispatchOfItsPlan) {
  DispatchFixture f;
  const VerifiedArtifact artifact = f.files.open();
  const RecurrenceHelicityDispatch dispatch = load_selector_helicity_dispatch(artifact, f.plan, &f.reference);
  EXPECT_EQ(dispatch.runtime_layout_digest, f.plan.runtime_layout_digest());
  EXPECT_EQ(dispatch.resolved_helicity_count, 1u);
  EXPECT_EQ(outcome_of([&] { load_selector_helicity_dispatch(artifact, f.plan, nullptr); }),
            integrity("recurrence helicity-selector plan has no exact helicity dispatch"));
}

TEST(RecurrenceSelectorDispatch, RefusesDeclarationsAndSummariesThatDisagree) {
  struct DispatchCase {
    std::string name;
    std::function<void(DispatchFixture&)> edit;
    Outcome outcome;
  };
  const Outcome unauthenticated = integrity("recurrence helicity dispatch disagrees with its authenticated payload");
  const Outcome summary = integrity("decoded recurrence helicity dispatch disagrees with its bounded summary");
  // The declaration cases remove the file: they must fail before anything is read.
  const auto declared = [](std::function<void(Payload&)> edit) {
    // `edit` is captured by value because the returned closure runs long after `declared` has
    // returned. `payloads.back()` is the dispatch's own record, since the fixture's constructor
    // puts it last.
    return [edit](DispatchFixture& f) {
      edit(f.files.payloads.back());
      std::filesystem::remove(f.files.root() / f.reference.path);
    };
  };
  // The cases fall into stages. A wrong declaration, size or digest is "unauthenticated"; an
  // undeclared path is a security error from the artifact lookup; a count or base digest that
  // differs from the decoded payload is a "summary" error. The count is tried on both sides of the
  // true value 1, with 2 and 0, so a check in one direction only would be caught. The last case
  // swaps the plan after the payload was made and expects an invalid-argument error about the
  // plan's strategy.
  const std::vector<DispatchCase> cases = {
      {"role evaluator-manifest", declared([](Payload& p) { p.role = PayloadRole::EvaluatorManifest; }), unauthenticated},
      {"owned by a process", declared([](Payload& p) { p.process_id = "p1"; }), unauthenticated},
      {"executable", declared([](Payload& p) { p.executable = true; }), unauthenticated},
      {"other media type", declared([](Payload& p) { p.media_type = "application/json"; }), unauthenticated},
      {"other size", [](DispatchFixture& f) { f.reference.size_bytes += 1; }, unauthenticated},
      {"other digest", [](DispatchFixture& f) { f.reference.sha256 = std::string(64, 'a'); }, unauthenticated},
      {"undeclared", [](DispatchFixture& f) { f.reference.path += ".old"; },
       security("artifact path \"recurrence/schedules/" + std::string(64, '5') +
                "/recurrence-helicity-dispatch-v1.bin.old\" is not a declared payload")},
      {"count one more", [](DispatchFixture& f) { f.reference.resolved_helicity_count = 2; }, summary},
      {"count one less", [](DispatchFixture& f) { f.reference.resolved_helicity_count = 0; }, summary},
      {"other base digest", [](DispatchFixture& f) { f.reference.base_runtime_layout_digest = std::string(64, '1'); },
       summary},
      {"fixed-source plan",
       [](DispatchFixture& f) { f.plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts()); },
       invalid_argument("recurrence helicity dispatch: helicity dispatch requires an all-flow-union direct plan")},
  };
  for (const DispatchCase& c : cases) {
    // A fresh fixture for each case, because edits change the reference or plan and may delete the
    // file.
    DispatchFixture f;
    c.edit(f);
    // Opened outside `outcome_of`: the artifact must open even when the payload file has been
    // removed, and only the loader's own error counts as the result.
    const VerifiedArtifact artifact = f.files.open();
    EXPECT_EQ(outcome_of([&] { load_selector_helicity_dispatch(artifact, f.plan, &f.reference); }), c.outcome)
        << c.name;
  }
}

// A colour-contraction payload of process "p1" declared in its process directory, with the
// reference execution.json gives it.
struct ColorFixture {
  test::TempDir dir;
  test::EvaluatorArtifact files{dir.path()};
  std::filesystem::path process_directory = files.root() / "processes" / "p1";
  RecurrenceColorContractionReference reference;

  // Mirrors the counts of `spec` into the reference, so the same fixture serves both expanded and
  // factorized payloads. All sectors are counted as active.
  explicit ColorFixture(const test::ColorPayloadSpec& spec = test::expanded_payload()) {
    const std::vector<std::uint8_t> bytes = spec.encode();
    // The lambda is called at once, to put the file and bind a reference to the record just
    // appended. Putting another payload afterwards could reallocate the vector and leave
    // `declared` dangling.
    Payload& declared = [&]() -> Payload& {
      files.put("processes/p1/recurrence-color.bin", payload_text(bytes));
      return files.payloads.back();
    }();
    declared.process_id = "p1";
    // Relative to the process directory, whereas the payload is declared relative to the artifact
    // root as "processes/p1/recurrence-color.bin". The loader has to join the two to find the
    // record.
    reference.path = "recurrence-color.bin";
    reference.size_bytes = bytes.size();
    reference.sha256 = bytes_sha256_text(bytes);
    // The semantic digest equals the file digest here. Changing only one of them is what the
    // "other semantic digest" case relies on.
    reference.semantic_digest = reference.sha256;
    reference.color_accuracy = "full";
    reference.storage = spec.storage == 1 ? "expanded" : "repeated";
    reference.group_count = spec.group_count;
    reference.sector_count = spec.sector_count;
    reference.active_sector_count = spec.sector_count;
    reference.component_count = spec.component_count;
    reference.destination_count = spec.destination_count;
    reference.entry_count = spec.entries.size();
  }

  // Reopens the artifact on each call, so changes made to `reference` or `files` between calls
  // take effect. The directory is a parameter so that tests can pass paths other than the
  // fixture's own.
  Outcome outcome(const std::filesystem::path& directory) const {
    const VerifiedArtifact artifact = files.open();
    return outcome_of([&] { load_recurrence_color_contraction(artifact, directory, "p1", reference); });
  }
};

TEST(RecurrenceColorPayload, LoadsTheDeclaredPayloadOfItsProcess) {
  ColorFixture f;
  const VerifiedArtifact artifact = f.files.open();
  const RecurrenceColorContraction contraction =
      load_recurrence_color_contraction(artifact, f.process_directory, "p1", f.reference);
  EXPECT_EQ(contraction.group_count, 3u);
  // With no reference the optional loader returns an empty result; a missing colour contraction is
  // not an error on this route.
  EXPECT_FALSE(load_optional_recurrence_color_contraction(artifact, f.process_directory, "p1", std::nullopt));
  // The same root spelled with a trailing separator.
  const std::filesystem::path respelled = std::filesystem::path(f.files.root().string() + "/") / "processes" / "p1";
  EXPECT_EQ(f.outcome(respelled), ok());
  // For a root "/tmp/x" this gives "/tmp/x-sibling/processes/p1", which begins with the root's
  // text but lies outside it. A plain string prefix test would accept it, so containment has to be
  // judged by whole path components.
  const std::filesystem::path sibling = f.files.root().string() + "-sibling/processes/p1";
  EXPECT_EQ(f.outcome(sibling), security("recurrence process root escapes the artifact"));
}

TEST(RecurrenceColorPayload, RefusesPayloadsThatDisagreeWithExecutionJson) {
  struct ColorCase {
    std::string name;
    std::function<void(ColorFixture&)> edit;
    Outcome outcome;
  };
  const Outcome declaration = integrity("recurrence color-contraction payload disagrees with execution.json");
  const Outcome summary = integrity("recurrence color-contraction payload disagrees with its bounded summary");
  const auto declared = [](std::function<void(Payload&)> edit) {
    // Deletes the file after spoiling its record, so these cases also show that the declaration is
    // judged before the payload is read.
    return [edit](ColorFixture& f) {
      edit(f.files.payloads.back());
      std::filesystem::remove(f.process_directory / "recurrence-color.bin");
    };
  };
  // The size is compared with the declaration, but accuracy, storage, counts and the colour-factor
  // flag are compared with the decoded payload, hence the two messages. The last case claims a
  // factorization that an expanded payload lacks; the next test covers the opposite mismatch.
  const std::vector<ColorCase> cases = {
      {"declared by another process", declared([](Payload& p) { p.process_id = "p2"; }), declaration},
      {"declared by no process", declared([](Payload& p) { p.process_id.reset(); }), declaration},
      {"declared as evaluator-manifest", declared([](Payload& p) { p.role = PayloadRole::EvaluatorManifest; }),
       declaration},
      {"other size", [](ColorFixture& f) { f.reference.size_bytes -= 1; }, declaration},
      {"other semantic digest", [](ColorFixture& f) { f.reference.semantic_digest = std::string(64, 'b'); },
       integrity("recurrence color-contraction payload digest is inconsistent")},
      {"nlc", [](ColorFixture& f) { f.reference.color_accuracy = "nlc"; }, summary},
      {"repeated storage", [](ColorFixture& f) { f.reference.storage = "repeated"; }, summary},
      {"active sectors", [](ColorFixture& f) { f.reference.active_sector_count = 2; }, summary},
      {"entries", [](ColorFixture& f) { f.reference.entry_count = 4; }, summary},
      {"colour factor included", [](ColorFixture& f) { f.reference.includes_color_factor = true; }, summary},
      {"factorization not in the payload",
       [](ColorFixture& f) { f.reference.factorization = RecurrenceColorFactorizationReference{"klein-four-walsh", 2, 2}; },
       integrity("recurrence color-contraction factorization disagrees with its bounded summary")},
  };
  for (const ColorCase& c : cases) {
    ColorFixture f;
    c.edit(f);
    EXPECT_EQ(f.outcome(f.process_directory), c.outcome) << c.name;
  }
}

// Takes one factorized payload through three references: none given, a matching one, and one that
// differs only in kind. The first and last must fail with the same message, so leaving out the
// factorization is treated like describing it wrongly.
TEST(RecurrenceColorPayload, ComparesTheFactorizationWithItsSummary) {
  const test::ColorPayloadSpec klein = test::walsh_payload(
      1, 2, {5, 2, 7, 0, 1, 6, 3, 4}, [](std::uint32_t, std::uint32_t, std::uint32_t x) { return x == 0 ? 4 : 0; });
  ColorFixture f(klein);
  f.reference.entry_count = klein.entries.size();
  const Outcome factorization = integrity("recurrence color-contraction factorization disagrees with its bounded summary");
  EXPECT_EQ(f.outcome(f.process_directory), factorization);
  f.reference.factorization = RecurrenceColorFactorizationReference{"klein-four-walsh", 2, 2};
  EXPECT_EQ(f.outcome(f.process_directory), ok());
  // The two numbers stay at 2 and 2, so the kind string alone has to cause the refusal.
  f.reference.factorization->kind = "elementary-abelian-walsh";
  EXPECT_EQ(f.outcome(f.process_directory), factorization);
}

// A "jit" kernel pack declared at the canonical manifest path.
struct KernelPackFixture {
  test::TempDir dir;
  test::EvaluatorArtifact files{dir.path()};

  // An empty `manifest_text` means "generate a valid pack with one kernel", so this constructor
  // cannot produce an empty manifest file. Only the manifest is put into the artifact, under the
  // given role.
  explicit KernelPackFixture(std::string_view manifest_text = {}, PayloadRole role = PayloadRole::EvaluatorManifest) {
    const std::string text = manifest_text.empty()
                                 ? test::write_prepared_kernel_pack("jit", {test::current_vertex_spec(0, 2, 2)}).manifest_json
                                 : std::string(manifest_text);
    files.put("model/eager-kernel-pack.json", text, role);
  }
  Outcome outcome(std::string_view manifest_path, std::string_view payload_root) const {
    const VerifiedArtifact artifact = files.open();
    return outcome_of([&] { load_recurrence_kernel_pack(artifact, manifest_path, payload_root); });
  }
};

TEST(RecurrenceKernelPack, LoadsTheEvaluatorManifestAndJoinsItsPayloadRoot) {
  const KernelPackFixture f;
  const VerifiedArtifact artifact = f.files.open();
  const RecurrenceKernelPack pack = load_recurrence_kernel_pack(artifact, "model/eager-kernel-pack.json", "model/eager-kernels");
  EXPECT_EQ(pack.manifest.kernels.size(), 1u);
  // The root is returned joined to the artifact root, though this fixture puts no payload beneath
  // it.
  EXPECT_EQ(pack.payload_root, f.files.root() / "model/eager-kernels");
  // The payload root and the manifest path are each checked for confinement, with their own
  // messages: one climbs out with "..", the other is absolute. A confined path that was never
  // declared gets the artifact's message instead.
  EXPECT_EQ(f.outcome("model/eager-kernel-pack.json", "../kernels"),
            security("recurrence prepared kernel payload root \"../kernels\" is not a confined relative path"));
  EXPECT_EQ(f.outcome("/model/eager-kernel-pack.json", "model/eager-kernels"),
            security("recurrence prepared kernel-pack manifest path \"/model/eager-kernel-pack.json\" is not a confined "
                     "relative path"));
  EXPECT_EQ(f.outcome("model/other.json", "model/eager-kernels"),
            security("artifact path \"model/other.json\" is not a declared payload"));
  EXPECT_EQ(resolve_recipe_kernel_payload_root("/a/root", "model/eager-kernels"), "/a/root/model/eager-kernels");
  // "a/../b" would resolve to "b", still inside the root, yet it is refused: a ".." component is
  // enough, wherever the path ends up.
  EXPECT_EQ(outcome_of([] { resolve_recipe_kernel_payload_root("/a/root", "a/../b"); }),
            security("process-ready recurrence kernel payload root \"a/../b\" is not a confined relative path"));
}

TEST(RecurrenceKernelPack, RefusesOtherRolesAndUnreadableManifests) {
  // The manifest text is the same valid one as in the loading test, so the role alone causes the
  // refusal.
  EXPECT_EQ(KernelPackFixture({}, PayloadRole::EvaluatorState).outcome("model/eager-kernel-pack.json", "model/eager-kernels"),
            security("recurrence kernel-pack manifest is not an evaluator-manifest payload"));
  const Outcome garbage = KernelPackFixture("{\"abi\": ").outcome("model/eager-kernel-pack.json", "model/eager-kernels");
  EXPECT_EQ(garbage.kind, "Serialization");
  // `rfind` with position 0 tests for a prefix. Only the loader's own wording is fixed; whatever
  // detail follows it is left open.
  EXPECT_EQ(garbage.message.rfind("could not parse recurrence prepared kernel pack: ", 0), 0u) << garbage.message;
}

}  // namespace
}  // namespace trindle
