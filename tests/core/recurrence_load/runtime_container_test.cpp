/*
 * Loads recurrence runtime containers from a temporary artifact directory and checks when the
 * loader accepts or refuses them. A writer puts a container and its binding on disk and returns
 * records describing them; the loader then has to find records, payload declarations and file
 * contents in agreement. Some cases configure the writer, so the mismatch is part of what gets
 * written, while others edit records, declarations or bytes afterwards. An artifact is therefore
 * opened only once its payload list is final. Refusals are compared as whole outcomes, so both the
 * kind of error and its message count.
 */
#include "engine/recurrence/load/runtime_container.hpp"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "engine/recurrence/load/process_remap.hpp"
// The manifest's own RecurrenceRuntimeOptions, seen before the writer's options are named below.
#include "recurrence/manifest/execution_manifest.hpp"
#include "artifact/evaluator_test_support.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::RecurrenceRuntimeOptions;
using test::RecurrenceRuntimeRecords;
using test::security;

// A tiny topology-replay plan's runtime container and binding in an artifact directory.
struct ContainerFixture {
  // Declared first because members are built in declaration order: files needs this directory's
  // path. Destruction runs the other way, so the directory goes last.
  test::TempDir dir;
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  test::EvaluatorArtifact files{dir.path()};
  RecurrenceRuntimeRecords records;

  // The hook runs before anything is written, so it shapes the output itself. The default argument
  // is an empty function, which would throw if called, hence the test before the call.
  explicit ContainerFixture(const std::function<void(RecurrenceRuntimeOptions&)>& configure = {}) {
    RecurrenceRuntimeOptions options;
    if (configure) configure(options);
    // The writer also fills files.payloads, the declarations that open() later works from. The
    // returned records are the references handed to the loader, and tests may edit them without
    // touching the files.
    records = test::write_recurrence_runtime(files.root(), files.payloads, plan, test::encode_to_bytes(plan), options);
  }

  // Uses the records as they are at the time of the call, so edits made after construction decide
  // what the loader is asked to match.
  RecurrenceRuntimeContainerContents load(const VerifiedArtifact& artifact) const {
    return load_recurrence_runtime_container(artifact, records.process_directory, records.context());
  }
  Outcome outcome() const {
    // Opening stays outside outcome_of, so a failure to open escapes and fails the test instead of
    // passing for a loader refusal. It happens anew on each call, after any edit to
    // files.payloads.
    const VerifiedArtifact artifact = files.open();
    return outcome_of([&] { load(artifact); });
  }
};

// An artifact that declares nothing: a reference check that got as far as reading a file would
// fail with the undeclared container.
Outcome references_outcome(const RecurrenceRuntimeRecords& records) {
  VerifiedArtifact nothing = make_verified_artifact(std::filesystem::temp_directory_path(), {},
                                                    std::make_shared<const DeclaredPayloadTable>(), nullptr);
  return outcome_of([&] { load_recurrence_runtime_container(nothing, records.process_directory, records.context()); });
}

TEST(RecurrenceRuntimeContainer, LoadsTheCompactedPlanAndItsCatalog) {
  // With a certificate the container holds a second member, so this success also covers the
  // loading of that member.
  ContainerFixture f([](RecurrenceRuntimeOptions& o) { o.certificate = true; });
  const VerifiedArtifact artifact = f.files.open();
  const RecurrenceRuntimeContainerContents contents = f.load(artifact);
  EXPECT_TRUE(contents.plan.is_runtime_compacted());
  // The loaded plan has been compacted, yet it must still have the layout digest of the plan that
  // the fixture built in memory.
  EXPECT_EQ(contents.plan.runtime_layout_digest(), f.plan.runtime_layout_digest());
  EXPECT_EQ(contents.catalog.descriptors.size(), 4u);
  EXPECT_EQ(contents.catalog.domain, 4u);
}

// References that pass their checks end here in the undeclared-payload refusal. An outcome about
// metadata, binding or inventory therefore shows that the check ran ahead of the first file
// lookup.
TEST(RecurrenceRuntimeContainer, RefusesStaleReferencesBeforeAnyFileIsRead) {
  struct ReferenceCase {
    std::string name;
    std::function<void(RecurrenceRuntimeRecords&)> edit;
    Outcome outcome;
  };
  const std::string metadata = "process-ready recurrence schedule metadata is inconsistent";
  const std::string binding = "process-ready recurrence binding metadata is inconsistent";
  const std::string inventory = "process-ready recurrence KOLVEX member inventory is inconsistent";
  // Length and alphabet are told apart: 63 or 65 characters give this message, while 64 characters
  // containing an upper-case A, a g or an x give the next one.
  const std::string length = "recurrence SHA-256 has an invalid encoded length";
  const std::string not_hex = "recurrence SHA-256 is not lowercase hexadecimal";
  // The returned closure holds the words by value, since the parameter is gone by the time a case
  // runs. Among the masks tried, {0} has no bit set, {1, 0} ends in a zero word and {3} has two
  // bits set, and all three are refused; {0, 4} has a single bit, in its last word, and gets as
  // far as the file lookup.
  const auto words = [](std::vector<std::uint64_t> w) {
    return [w](RecurrenceRuntimeRecords& r) { r.binding.process_support_words = w; };
  };
  // Changes the digest and the path derived from it together. When the digest alone changes, the
  // refusal is about metadata; keeping the two in step lets the hexadecimal check be the one that
  // answers.
  const auto schedule = [](std::string digest) {
    return [digest](RecurrenceRuntimeRecords& r) {
      r.binding.schedule_digest = digest;
      r.container.path = recurrence_container::container_path(digest);
    };
  };
  // The path comes from the digest of 64 fives that the default records carry, so the message
  // names the container the loader went looking for.
  const Outcome undeclared = security(fmt::format("artifact path \"{}\" is not a declared payload",
                                                  recurrence_container::container_path(std::string(64, '5'))));
  const std::vector<ReferenceCase> cases = {
      {"as written", [](RecurrenceRuntimeRecords&) {}, undeclared},
      {"contract", [](RecurrenceRuntimeRecords& r) { r.container.storage_abi = "kolvex-v2"; },
       compatibility("unsupported process-ready recurrence schedule contract")},
      {"two members, no certificate", [](RecurrenceRuntimeRecords& r) { r.container.member_count = 2; },
       integrity(inventory)},
      {"certificate size off",
       [](RecurrenceRuntimeRecords& r) {
         // The member count is raised to 2 along with this certificate, so the count is right and
         // the size of 100 is left as the cause. Without the raised count, the same message could
         // come from the count and would show nothing about the size.
         r.certificate = RecurrenceColorProjectionCertificate{"proof/recurrence-color-projection-v1.bin", 1,
                                                              "exact-rectangular-sum-projection", true, 100,
                                                              std::string(64, 'c')};
         r.container.member_count = 2;
       },
       integrity(inventory)},
      {"another schedule digest", [](RecurrenceRuntimeRecords& r) { r.binding.schedule_digest = std::string(64, '6'); },
       integrity(metadata)},
      {"non-hexadecimal schedule digest", schedule(std::string(64, 'g')), integrity(not_hex)},
      {"unpacked above size", [](RecurrenceRuntimeRecords& r) { r.container.unpacked_size_bytes = r.container.size_bytes + 1; },
       integrity(metadata)},
      {"support [0]", words({0}), integrity(binding)},
      {"support [1, 0]", words({1, 0}), integrity(binding)},
      {"support [3]", words({3}), integrity(binding)},
      {"support [0, 4]", words({0, 4}), undeclared},
      {"63 characters", [](RecurrenceRuntimeRecords& r) { r.container.sha256.pop_back(); }, integrity(length)},
      {"65 characters", [](RecurrenceRuntimeRecords& r) { r.container.index_sha256 += "0"; }, integrity(length)},
      {"upper case", [](RecurrenceRuntimeRecords& r) { r.binding.sha256 = std::string(64, 'A'); }, integrity(not_hex)},
      {"non-hexadecimal", [](RecurrenceRuntimeRecords& r) { r.binding.process_digest[10] = 'x'; }, integrity(not_hex)},
      {"member path", [](RecurrenceRuntimeRecords& r) { r.member.path = "schedule/other.bin"; },
       integrity("process-ready recurrence plan-member metadata is inconsistent")},
      {"certificate kind",
       [](RecurrenceRuntimeRecords& r) {
         // The member count stays as written for a container without a certificate, yet the
         // expected refusal is about the certificate's contract and not the inventory, so the
         // contract is judged first.
         r.certificate = RecurrenceColorProjectionCertificate{"proof/recurrence-color-projection-v1.bin", 1,
                                                              "exact-rectangular-sum-projection", false, 1,
                                                              std::string(64, 'c')};
       },
       compatibility("unsupported process-ready recurrence projection certificate")},
      {"selector binding name under a dispatch",
       [](RecurrenceRuntimeRecords& r) {
         // Flag and dispatch are set together, so they agree on the role, and the refusal falls on
         // the binding reference, which was written for a plan without that role. A dispatch
         // without the flag fails the role check instead.
         r.selector_role = true;
         r.dispatch = RecurrenceHelicityDispatchReference{};
       },
       integrity(binding)},
      {"dispatch without the role flag",
       [](RecurrenceRuntimeRecords& r) { r.dispatch = RecurrenceHelicityDispatchReference{}; },
       integrity("process-ready recurrence plan has the wrong helicity-dispatch role")},
      {"remap", [](RecurrenceRuntimeRecords& r) { r.binding.remap.source_slots = {1, 1, 2}; },
       integrity("process-ready recurrence source slots repeats an index")},
  };
  // One fixture serves the whole table, because the edits are made to copies of its records and
  // its files are not read.
  ContainerFixture f;
  for (const ReferenceCase& c : cases) {
    RecurrenceRuntimeRecords records = f.records;
    c.edit(records);
    EXPECT_EQ(references_outcome(records), c.outcome) << c.name;
  }
}

// The recorded container path is relative to the artifact root, which is the temporary directory.
std::filesystem::path container_file_of(const ContainerFixture& f) { return f.dir.path() / f.records.container.path; }

TEST(RecurrenceRuntimeContainer, RefusesContainersThatDisagreeWithTheManifest) {
  struct ContainerCase {
    std::string name;
    // Runs before writing, so a fault set here is in the files themselves.
    std::function<void(RecurrenceRuntimeOptions&)> configure;
    // Runs after writing and before the artifact is opened, setting records or declarations
    // against files that stay as they were.
    std::function<void(ContainerFixture&)> edit;
    Outcome outcome;
  };
  const auto nothing = [](RecurrenceRuntimeOptions&) {};
  const auto unchanged = [](ContainerFixture&) {};
  const std::string root_schedule = "recurrence root schedule disagrees with its authenticated payload";
  std::vector<std::uint8_t> tampered = test::color_projection_certificate_body();
  // The bit is flipped before the body is written, so the record describes the altered member and
  // the digest of the body is what exposes it. A wrong digest in the record gives a different
  // message, as the certificate digest case shows.
  tampered[40] ^= 1;
  const std::vector<ContainerCase> cases = {
      {"as written", nothing, unchanged, ok()},
      {"member lengths off, hashing right", nothing,
       [](ContainerFixture& f) {
         // Both lengths drop by one so that the two records still agree with each other. The
         // disagreement then appears only against the container's own metadata.
         f.records.member.size_bytes -= 1;
         f.records.container.unpacked_size_bytes -= 1;
       },
       integrity("recurrence runtime KOLVEX metadata disagrees with execution.json")},
      {"index digest", nothing, [](ContainerFixture& f) { f.records.container.index_sha256 = std::string(64, 'd'); },
       integrity("recurrence runtime KOLVEX metadata disagrees with execution.json")},
      {"plan member of kind 8",
       [](RecurrenceRuntimeOptions& o) { o.plan_kind = KolvexMemberKind::RecurrenceColorProjectionCertificate; },
       unchanged, compatibility("recurrence runtime KOLVEX contains an incompatible plan member")},
      {"plan member digest", nothing, [](ContainerFixture& f) { f.records.member.sha256 = std::string(64, 'd'); },
       integrity("recurrence DirectPlan member disagrees with execution.json")},
      {"declared with a process", nothing, [](ContainerFixture& f) { f.files.payloads[0].process_id = "p1"; },
       integrity(root_schedule)},
      {"declared executable", nothing, [](ContainerFixture& f) { f.files.payloads[0].executable = true; },
       integrity(root_schedule)},
      {"tampered certificate body",
       [&](RecurrenceRuntimeOptions& o) {
         o.certificate = true;
         o.certificate_body = tampered;
       },
       unchanged, integrity("recurrence color-projection certificate body digest mismatch")},
      {"certificate digest", [](RecurrenceRuntimeOptions& o) { o.certificate = true; },
       [](ContainerFixture& f) { f.records.certificate->sha256 = std::string(64, 'd'); },
       integrity("recurrence color-projection certificate disagrees with execution.json")},
      {"semantic digest", nothing,
       [](ContainerFixture& f) { f.records.binding.native_schedule_semantic_digest = std::string(64, 'd'); },
       integrity("recurrence native schedule semantic digest disagrees with its process binding")},
      {"binding names another runtime layout", [](RecurrenceRuntimeOptions& o) { o.runtime_layout = test::tiny_plan_digest(9); },
       unchanged, integrity("recurrence process-executor identities disagree with the remapped plan")},
      {"binding omits an executor",
       [](RecurrenceRuntimeOptions& o) {
         // The record is removed from the spec before the binding is encoded. The pack has to
         // match the set of executors the plan requires, with none missing and none extra.
         o.edit_binding = [](test::BindingPayloadSpec& s) { s.records.pop_back(); };
       },
       unchanged, integrity("recurrence process-executor pack has a missing or extra required executor")},
  };
  for (const ContainerCase& c : cases) {
    // A new fixture for each case brings its own directory and payload list, so no written file or
    // edited declaration carries over to the next one.
    ContainerFixture f(c.configure);
    c.edit(f);
    EXPECT_EQ(f.outcome(), c.outcome) << c.name;
  }
}

TEST(RecurrenceRuntimeContainer, RefusesAContainerFileChangedAfterItsDeclaration) {
  ContainerFixture f;
  {
    // Opening for reading and writing keeps the existing bytes, where output mode alone would
    // truncate the file. One byte is overwritten in place, and the enclosing block closes the
    // stream so that the change is flushed before the load.
    std::fstream file(container_file_of(f), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(70);
    file.put('\x7f');
  }
  // The artifact itself still opens, since an exception from open() would escape outcome(); the
  // changed byte is reported by the load.
  EXPECT_EQ(f.outcome(), integrity(fmt::format("kolvex container {} payload digest mismatch",
                                               container_file_of(f).string())));
}

TEST(RecurrenceRuntimeContainer, HelicitySelectorCompanionLoadsWithItsRole) {
  // This option also makes the writer supply a dispatch, which the dereference of
  // helicity_dispatch further down relies on.
  ContainerFixture f([](RecurrenceRuntimeOptions& o) { o.selector_role = true; });
  const VerifiedArtifact artifact = f.files.open();
  const RecurrenceRuntimeRecords& r = f.records;
  RecurrenceProcessReadyPlan companion{r.container, r.binding, r.member, r.certificate, r.dispatch};
  const RecurrenceContainerIdentities identities{r.process_key, r.compiled_model_digest, r.template_catalog_digest,
                                                 r.prepared_pack_digest, r.direct_catalog_digest};
  // companion is captured by reference, so the next call sees each edit made to it. The digest has
  // to be altered before the reset, while there is still a dispatch to alter.
  const auto load = [&] { return load_helicity_selector_runtime_container(artifact, r.process_directory, identities, companion); };
  EXPECT_TRUE(load().plan.is_runtime_compacted());
  // The root schedule binds the plan and the dispatch of its references.
  companion.helicity_dispatch->sha256 = std::string(64, 'a');
  EXPECT_EQ(outcome_of(load),
            integrity("recurrence helicity-selector root digest does not bind its Direct plan and dispatch"));
  companion.helicity_dispatch.reset();
  EXPECT_EQ(outcome_of(load), integrity("process-ready recurrence plan has the wrong helicity-dispatch role"));
}

// A colour-projection certificate belongs to a topology-replay plan alone, whichever route names it.
TEST(RecurrenceRuntimeContainer, ACertificateBelongsToATopologyReplayPlanAlone) {
  // Set up by hand because ContainerFixture builds its plan from the default parts, and this case
  // needs another strategy.
  test::TempDir dir;
  const DirectRecurrencePlan plan =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion));
  test::EvaluatorArtifact files(dir.path());
  RecurrenceRuntimeOptions options;
  options.certificate = true;
  const RecurrenceRuntimeRecords records =
      test::write_recurrence_runtime(files.root(), files.payloads, plan, test::encode_to_bytes(plan), options);
  const VerifiedArtifact artifact = files.open();
  // The first test loads a certificate under the default strategy, so the changed strategy is what
  // brings the refusal here.
  EXPECT_EQ(outcome_of([&] { load_recurrence_runtime_container(artifact, records.process_directory, records.context()); }),
            compatibility("unsupported recurrence color-projection certificate contract"));
}

TEST(RecurrenceRuntimeContainer, TwoProcessesShareOneContainerThroughTheirRemaps) {
  test::TempDir dir;
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  const std::vector<std::uint8_t> payload = test::encode_to_bytes(plan);
  test::EvaluatorArtifact files(dir.path());
  // Has to come before the second write, which leaves out the container's declaration and depends
  // on this one.
  const RecurrenceRuntimeRecords first = test::write_recurrence_runtime(files.root(), files.payloads, plan, payload);
  // The second process exchanges legs 0 and 1, the helicity of the second leg flipped.
  RecurrenceProcessRemap swapped = first.binding.remap;
  swapped.source_slots = {1, 0, 2};
  // Signs are indexed by source, not by destination slot. From {1, -1, 1}, source 0 keeps +1 and
  // moves to slot 1, source 1 turns from -1 to +1 and moves to slot 0, and source 2 stays, giving
  // {1, 1, 1}. Indexed by slot, the result would be {-1, -1, 1}.
  swapped.source_helicity_signs = {1, -1, 1};
  // The binding must name the layout of the remapped plan, so the remap is applied here first to
  // obtain that digest. Naming another layout makes the loader refuse the identities.
  const DirectRecurrencePlan expected =
      apply_process_remap(DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts()), swapped);
  RecurrenceRuntimeOptions second_options;
  second_options.process_key = "p2";
  second_options.remap = swapped;
  second_options.runtime_layout = expected.runtime_layout_digest();
  // Plan and payload are the same, so the container has the path already declared by the first
  // write, and a second declaration would list it twice.
  second_options.declare_container = false;
  const RecurrenceRuntimeRecords second =
      test::write_recurrence_runtime(files.root(), files.payloads, plan, payload, second_options);
  // Stops the test on a mismatch, since the loads below show sharing only if both sets of records
  // name the same container.
  ASSERT_EQ(second.container, first.container);

  const VerifiedArtifact artifact = files.open();
  const auto first_plan = load_recurrence_runtime_container(artifact, first.process_directory, first.context()).plan;
  const auto second_plan = load_recurrence_runtime_container(artifact, second.process_directory, second.context()).plan;
  const auto helicities = [](const DirectRecurrencePlan& p) {
    return std::vector<std::int32_t>(p.public_helicities().begin(), p.public_helicities().end());
  };
  EXPECT_EQ(helicities(first_plan), (std::vector<std::int32_t>{1, -1, 1}));
  EXPECT_EQ(helicities(second_plan), (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(second_plan.sources()[0].external_slot, 1u);
  EXPECT_EQ(second_plan.runtime_layout_digest(), expected.runtime_layout_digest());
}

}  // namespace
}  // namespace trindle
