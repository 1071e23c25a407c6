// Eager artifacts as the eager build road writes them: their manifests read back by the eager
// reader, a mutation of each check over a written manifest, and whole artifacts through the load
// spine, loaded or refused at the first failing check.
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/fd.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/manifest/container_open.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/load/eager_kind_loader.hpp"
#include "engine/loading/runtime_load.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_manifest_writer.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::eager_artifact_load_test {
namespace {

namespace fs = std::filesystem;

// Ties together the input, kernels and artifact spec of one process. They are functions and not
// stored values, so each call gives a test its own copy to edit. The three must belong to the same
// process. The name is also the directory and the map key in written(), so two fixtures must not
// share one.
struct EagerFixture {
  const char* name;
  test::EagerLoweringInputBuilder (*input)();
  std::vector<EagerPreparedKernel> (*kernels)();
  test::EagerArtifactSpec (*spec)();
};
const EagerFixture kPhi3{"phi3", test::phi3_eager_lowering_input, test::phi3_eager_kernel_specs,
                         test::phi3_eager_artifact_spec};
// The larger of the two: 20 currents with 80 components, against 8 with 8 for phi3, so here a
// current count put in place of a component count shows.
const EagerFixture kEeMumu{"ee_mumu", test::ee_mumu_eager_lowering_input, test::ee_mumu_eager_kernel_specs,
                           test::ee_mumu_eager_artifact_spec};

// Writes a new artifact below root. The edit changes the spec before anything is written, so a
// fault is built into the artifact and not patched into finished files.
test::WrittenEagerArtifact write_fixture(const fs::path& root, const EagerFixture& fixture,
                                         const std::function<void(test::EagerArtifactSpec&)>& edit = {}) {
  test::EagerArtifactSpec spec = fixture.spec();
  // An empty function means no edit. Calling it without this test would throw
  // std::bad_function_call.
  if (edit) edit(spec);
  const std::vector<EagerPreparedKernel> kernels = fixture.kernels();
  return test::write_eager_artifact(root, fixture.input(), kernels, spec);
}

// The fixture's artifact, written once for the tests that only read it.
const test::WrittenEagerArtifact& written(const EagerFixture& fixture) {
  // Both statics are created on the first call and last until the program ends. The directory is
  // declared first, so it is destroyed after the map. Tests share these files and records and must
  // not change them; a test that needs a fault writes its own artifact with write_fixture or edits
  // a copy of the manifest.
  static test::TempDir dir;
  static std::map<std::string, test::WrittenEagerArtifact> artifacts;
  auto found = artifacts.find(fixture.name);
  // Writes the artifact only on the first request for this name. References into a std::map stay
  // valid when other entries are added, so a test may hold the phi3 artifact while ee_mumu is
  // written. Nothing locks the map between the lookup and the insertion, so the calls must come
  // from one thread.
  if (found == artifacts.end()) found = artifacts.emplace(fixture.name, write_fixture(dir / fixture.name, fixture)).first;
  return found->second;
}

test::Outcome parse_outcome(const EagerV3ExecutionManifest& manifest, const ArtifactProcess& outer) {
  // The text is built outside outcome_of, so an exception from the writer fails the test instead
  // of passing for a refusal by the reader.
  const std::string text = test::eager_execution_manifest_json(manifest);
  return test::outcome_of([&] { parse_eager_v3_execution_manifest(text, outer); });
}

// Changes the case but not the length, so a digest treated this way still has 64 characters and
// can only fail on its letters.
std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The writer's manifests.

TEST(EagerManifestWriter, WritesManifestsTheReaderReadsBackWhole) {
  // The process's counts as its input describes them: currents (with their components), sources,
  // interactions (each its own evaluation) and roots.
  const struct {
    const EagerFixture* fixture;
    // The counts are written out by hand. Each phi3 current has one component (8 and 8), and each
    // ee_mumu current has four on average (20 and 80).
    std::uint64_t currents, components, sources, interactions, roots;
  } cases[] = {{&kPhi3, 8, 8, 4, 6, 1}, {&kEeMumu, 20, 80, 8, 12, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture->name);
    const test::WrittenEagerArtifact& w = written(*c.fixture);
    const EagerV3ExecutionManifest read = parse_eager_v3_execution_manifest(w.execution_json, w.process);
    // Equality of the whole record shows that nothing is lost between writing and reading. It
    // would also hold if the writer had put in a wrong count, which is why the counts are compared
    // with independent numbers below.
    EXPECT_EQ(read, w.manifest);

    const EagerV3InspectionSummary& inspection = read.plan.inspection_summary;
    EXPECT_EQ(inspection.current_count, c.currents);
    EXPECT_EQ(inspection.current_component_count, c.components);
    EXPECT_EQ(inspection.source_count, c.sources);
    EXPECT_EQ(inspection.invocation_count, c.interactions);
    EXPECT_EQ(inspection.closure_count, c.roots);
    // The same number for both processes: it does not grow with the currents or interactions.
    EXPECT_EQ(inspection.retained_table_count, 64u);
    EXPECT_EQ(inspection.process_id, w.process.id);
    // RefuseEachMutationOfAWrittenManifest dereferences this optional for phi3, so it relies on
    // the writer filling it in.
    EXPECT_TRUE(inspection.selector_work.has_value());
    // The interaction count stands twice because each interaction is its own evaluation. The
    // fields are positional, so swapping two counts would compile.
    EXPECT_EQ(read.dag_summary, (EagerV3DagSummary{c.currents, c.sources, c.interactions, c.interactions, c.roots, false}));

    // The reference pins the container as published.
    const fs::path container = w.process_directory / kEagerRuntimeContainerPath;
    // The descriptor belongs to the UniqueFd. A failed open gives an invalid one, which the
    // assertion catches before it reaches the container check and gets reported as a refusal
    // there.
    UniqueFd file(::open(container.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    // The descriptor is moved away, so file must not be used afterwards. The manifest passed is
    // the one parsed from the text, so the pinned size and digests are shown to survive the JSON
    // as well.
    EXPECT_EQ(test::outcome_of([&] { open_eager_container_with_reference(std::move(file), container, read); }),
              test::ok());
  }
}

// Two inputs built separately must give the same digest, so nothing that varies between builds,
// such as an address, may enter it. Then one small change at a time must alter it.
TEST(EagerManifestWriter, DigestsTheLoweringInputWholeAndAlike) {
  test::EagerLoweringInputBuilder input = test::phi3_eager_lowering_input();
  test::EagerLoweringInputBuilder again = test::phi3_eager_lowering_input();
  const std::string digest = test::eager_lowering_input_sha256(input);
  EXPECT_EQ(test::eager_lowering_input_sha256(again), digest);
  // The last element is changed because a digest that stopped short of the end of a column would
  // miss it.
  again.f64("exact_factors", "real").back() += 1.0;
  EXPECT_NE(test::eager_lowering_input_sha256(again), digest);
  // Starts again from an unchanged input. Otherwise the number changed above would already make
  // the digests differ, and the string would go untested.
  again = test::phi3_eager_lowering_input();
  again.string_catalog.back() += " ";
  EXPECT_NE(test::eager_lowering_input_sha256(again), digest);
}

// Follows the kernels through the file: the written pack is parsed, validated as a whole, and each
// entry is turned back into a prepared kernel to compare with the fixture's list.
TEST(EagerArtifactWriter, WritesThePackOfTheKernelSpecs) {
  for (const EagerFixture* fixture : {&kPhi3, &kEeMumu}) {
    SCOPED_TRACE(fixture->name);
    const test::WrittenEagerArtifact& w = written(*fixture);
    const PreparedKernelPackManifest pack =
        parse_prepared_kernel_pack_json(test::read_file(w.root / "model/eager-kernel-pack.json"));
    EXPECT_EQ(test::outcome_of([&] { validate_prepared_kernel_pack(pack); }), test::ok());
    std::vector<EagerPreparedKernel> kernels;
    for (const PreparedKernelManifest& kernel : pack.kernels) {
      // A kernel without a recognized contract gives no value, and value() then throws, so the
      // test fails at that kernel instead of comparing a shorter list.
      kernels.push_back(parse_prepared_kernel_contract_kind(kernel, {}).value());
    }
    // Comparing the vectors requires the same kernels in the same order, not merely the same set.
    EXPECT_EQ(kernels, fixture->kernels());
  }
}

TEST(EagerKindLoader, HoldsTheManifestItRead) {
  const test::WrittenEagerArtifact& w = written(kPhi3);
  const std::unique_ptr<EagerKindManifest> parsed =
      built_kind_loaders().eager->parse(as_bytes(w.execution_json), w.process);
  // Stops the test here if nothing was returned, because the next line dereferences the pointer.
  ASSERT_NE(parsed, nullptr);
  const EagerV3ExecutionManifest& held = eager_v3_execution_manifest(*parsed);
  EXPECT_EQ(held, w.manifest);
  const ExecutionManifestIdentity identity = parsed->identity();
  EXPECT_EQ(identity.key, "phi3_pp_pp");
  EXPECT_EQ(identity.process, "phi phi > phi phi");
  EXPECT_EQ(identity.color_accuracy, "lc");
  // Addresses are compared, not contents: the identity must refer to the list inside the held
  // manifest and not to a copy. It therefore depends on that manifest, and parsed has to outlive
  // each use of these lists.
  EXPECT_EQ(identity.external_pdg_order.data(), held.external_pdg_order.data());
  EXPECT_EQ(identity.required_runtime_capabilities.data(), held.required_runtime_capabilities.data());
  EXPECT_EQ(parsed->runtime_container_path(), "eager-runtime.kolvex");
  // The reader's own refusals pass through.
  const std::string two_keys = R"({"schema_version": 3, "kind": "velmorra-runtime-eager-execution"})";
  const test::Outcome refused = test::outcome_of([&] { built_kind_loaders().eager->parse(as_bytes(two_keys), w.process); });
  EXPECT_EQ(refused.kind, "Serialization");
  // Only the start of the message is fixed. The detail after the colon may change without breaking
  // this test.
  EXPECT_TRUE(refused.message.starts_with("could not parse bounded eager plan-v3 execution manifest: ")) << refused.message;
}

// ---------------------------------------------------------------------------------------------
// The checks, on a written manifest edited one record at a time.

TEST(EagerManifestChecks, RefuseEachMutationOfAWrittenManifest) {
  const test::WrittenEagerArtifact& w = written(kPhi3);
  using Edit = std::function<void(EagerV3ExecutionManifest&)>;
  // Turns an edit of the container record into an edit of the whole manifest. The inner lambda
  // copies the edit, because the parameter is gone once the helper returns and a captured
  // reference would dangle.
  const auto container = [](std::function<void(EagerV3RuntimeContainer&)> edit) -> Edit {
    return [edit](EagerV3ExecutionManifest& m) { edit(m.plan.runtime_container); };
  };
  // Also passes the inspection summary of the same manifest, so that a case can set a count
  // relative to the plan's own. It needs the selector work to be present, as it is in the written
  // phi3 manifest.
  const auto work = [](std::function<void(EagerV3SelectorWork&, const EagerV3InspectionSummary&)> edit) -> Edit {
    return [edit](EagerV3ExecutionManifest& m) {
      edit(*m.plan.inspection_summary.selector_work, m.plan.inspection_summary);
    };
  };
  const auto census = [](std::function<void(EagerV3MaterializationCensus&)> edit) -> Edit {
    return [edit](EagerV3ExecutionManifest& m) { edit(m.plan.materialization_census); };
  };
  const test::Outcome path = test::security("eager runtime container path must be exactly eager-runtime.kolvex");
  const test::Outcome members = test::integrity("eager runtime container must declare exactly 45 members");
  const test::Outcome file_digest =
      test::artifact("eager runtime container SHA-256 must be 64 lowercase hexadecimal characters");
  const test::Outcome index_digest =
      test::artifact("eager runtime index SHA-256 must be 64 lowercase hexadecimal characters");
  const test::Outcome selector_work =
      test::integrity("eager selector-work counts exceed or disagree with the persisted plan");
  const test::Outcome disagreeing_census =
      test::integrity("eager materialization census disagrees with the persisted plan");

  // The first three cases must be accepted and keep the table from passing with a reader that
  // refuses everything. No container is opened here, so the unpacked size may equal the size
  // without matching the file. Setting the size to 0 also leaves the unpacked size above it, which
  // is why that case shows the emptiness check coming first.
  const struct {
    const char* name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"as written", [](EagerV3ExecutionManifest&) {}, test::ok()},
      {"the unpacked size equal to the size",
       container([](EagerV3RuntimeContainer& c) { c.unpacked_size_bytes = c.size_bytes; }), test::ok()},
      {"no selector work", [](EagerV3ExecutionManifest& m) { m.plan.inspection_summary.selector_work.reset(); },
       test::ok()},

      {"the container below a directory",
       container([](EagerV3RuntimeContainer& c) { c.path = "processes/phi3_pp_pp/eager-runtime.kolvex"; }), path},
      {"the container path in upper case", container([](EagerV3RuntimeContainer& c) { c.path = "EAGER-RUNTIME.KOLVEX"; }),
       path},
      {"44 members", container([](EagerV3RuntimeContainer& c) { c.member_count = 44; }), members},
      {"46 members", container([](EagerV3RuntimeContainer& c) { c.member_count = 46; }), members},
      {"an empty container, before its unpacked size",
       container([](EagerV3RuntimeContainer& c) { c.size_bytes = 0; }),
       test::artifact("eager runtime container must not be empty")},
      {"the file digest in upper case", container([](EagerV3RuntimeContainer& c) { c.sha256 = upper_case(c.sha256); }),
       file_digest},
      {"a file digest of 63 characters", container([](EagerV3RuntimeContainer& c) { c.sha256.pop_back(); }),
       file_digest},
      {"a file digest of 65 characters", container([](EagerV3RuntimeContainer& c) { c.sha256 += "0"; }), file_digest},
      {"the index digest in upper case",
       container([](EagerV3RuntimeContainer& c) { c.index_sha256 = upper_case(c.index_sha256); }), index_digest},
      {"an index digest of 63 characters", container([](EagerV3RuntimeContainer& c) { c.index_sha256.pop_back(); }),
       index_digest},
      {"an index digest of 65 characters", container([](EagerV3RuntimeContainer& c) { c.index_sha256 += "a"; }),
       index_digest},
      {"a wrong kind before a wrong path", container([](EagerV3RuntimeContainer& c) {
         // Both fields are wrong, and the kind is what gets reported, so it is checked before the
         // path.
         c.kind = "velmorra-eager-runtime-container-v2";
         c.path = "model/eager-runtime.kolvex";
       }),
       test::compatibility("unsupported eager runtime container kind velmorra-eager-runtime-container-v2")},

      {"a contracted current count one off",
       work([](EagerV3SelectorWork& s, const EagerV3InspectionSummary&) { ++s.contracted_current_count; }),
       selector_work},
      {"an all-flow current count one above the plan's",
       work([](EagerV3SelectorWork& s, const EagerV3InspectionSummary& plan) {
         // Just past the limit: phi3 has 8 currents, so the count becomes 9.
         s.all_flow_current_count = plan.current_count + 1;
       }),
       selector_work},

      {"a census without a key", census([](EagerV3MaterializationCensus& c) {
         // The key goes from both maps. Were it erased from one, the refusal could come from the
         // two differing and would not show that the key is required.
         c.final.erase("source_count");
         c.peak.erase("source_count");
       }),
       disagreeing_census},
      {"a census with a wrong value", census([](EagerV3MaterializationCensus& c) {
         // Both maps get the same wrong value, so they still agree with each other and only the
         // plan can contradict them. The last case does the opposite and changes the peak alone.
         // at() throws for a key that is absent, where operator[] would quietly add one.
         ++c.final.at("closure_count");
         ++c.peak.at("closure_count");
       }),
       disagreeing_census},
      {"a peak other than the final census",
       census([](EagerV3MaterializationCensus& c) { ++c.peak.at("attachment_count"); }), disagreeing_census},
  };
  for (const auto& c : cases) {
    EagerV3ExecutionManifest manifest = w.manifest;
    c.edit(manifest);
    // The process entry stays as written, so a refusal comes from the edited manifest. EXPECT lets
    // the remaining cases run after a failure, and the name tells which one failed.
    EXPECT_EQ(parse_outcome(manifest, w.process), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole artifacts through the load spine.

TEST(EagerArtifactLoad, LoadsOrGivesTheFirstRefusal) {
  const struct {
    const char* name;
    const EagerFixture* fixture;
    // Left empty for the two artifacts that must load; write_fixture then skips the edit.
    std::function<void(test::EagerArtifactSpec&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"phi3", &kPhi3, {}, test::ok()},
      {"e+ e- > mu+ mu-", &kEeMumu, {}, test::ok()},
      // The manifest's own list is checked by the reader...
      {"the manifest's capabilities reversed", &kPhi3,
       [](test::EagerArtifactSpec& s) { s.reversed_manifest_capabilities = true; },
       test::compatibility("eager execution manifest must require exactly [\"eager-direct-arena-v1\", "
                           "\"trindle.eager-runtime-layout.complex-f64.v1\"]")},
      // ...while an unsorted process entry never passes the artifact's validation.
      {"both lists reversed", &kPhi3,
       [](test::EagerArtifactSpec& s) {
         // With only this list reversed, the case above is refused by the manifest reader. With
         // both reversed, the refusal names the process entry instead, so the artifact's
         // validation comes before its execution manifest is read.
         s.reversed_manifest_capabilities = true;
         s.reversed_process_capabilities = true;
       },
       test::artifact("process \"phi3_pp_pp\".required_runtime_capabilities must be sorted")},
      {"the container of another process", &kPhi3,
       [](test::EagerArtifactSpec& s) { s.container_owner = "epem_mupmum"; },
       test::security("eager runtime container is not owned by its process")},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, so files of an earlier artifact cannot be picked up by the
    // next load. The shared artifacts of written() are left out here because some cases write
    // faulty ones.
    test::TempDir dir;
    write_fixture(dir.path(), *c.fixture, c.edit);
    // The loader receives only the root directory and has to find the manifests, kernel pack and
    // container from there. The loaded runtime is dropped at once, as only the outcome is
    // compared.
    EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), std::nullopt); }), c.expected) << c.name;
  }
}

}  // namespace trindle::eager_artifact_load_test
