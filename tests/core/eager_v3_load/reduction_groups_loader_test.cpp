// The public reduction groups read on their own from a written e+ e- -> mu+ mu- artifact: the
// public groups of a physics record as they are, compact ones expanded, by the artifact reader
// too; the container's, the manifest's and the physics record's counts and selectors held to one
// another, each fault patched into one of them; and the tables the groups do not need left
// undecoded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/eager/decode/table_decoders.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/eager/load/reduction_groups_loader.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/load/eager_kind_loader.hpp"
#include "engine/loading/runtime_load.hpp"
#include "support/compact_reduction_physics.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace reduction_groups_loader_test {
namespace {

namespace fs = std::filesystem;

// The patches address a field in these members by row size, row index and byte offset within the
// row. A row is 24 bytes in the values and helicities members and 224 bytes in the metadata
// member, so a change of record layout must be carried into the literals below.
constexpr const char* kValuesMember = "tables/values.bin";
constexpr const char* kHelicitiesMember = "selectors/helicities.bin";
constexpr const char* kMetadataMember = "metadata/core.bin";

// The e+ e- -> mu+ mu- artifact (sixteen helicities, each its own group in the singlet) of `spec`.
struct GroupsArtifact {
  // The initialisers depend on one another: the spec is moved in first, the artifact is written
  // from the stored spec, and the result is opened from the written root. No process id is passed
  // to the opening call.
  explicit GroupsArtifact(EagerArtifactSpec artifact_spec = ee_mumu_eager_artifact_spec())
      : spec(std::move(artifact_spec)),
        written(write_eager_artifact(dir / "ee", ee_mumu_eager_lowering_input(), ee_mumu_eager_kernel_specs(), spec)),
        opened(open_selected_artifact(written.root, std::nullopt).artifact) {}

  fs::path process_directory() const { return opened.root / "processes" / written.process.id; }
  // Each call opens the container again and returns it by value, so a test can build its edit from
  // it without touching the shared fixture.
  KolvexContainer container() const {
    return open_eager_runtime_container(opened, process_directory(), written.manifest);
  }
  // The physics record is taken by non-const reference because the loader replaces compact groups
  // in it with the expanded ones. Callers therefore pass a copy of the spec's record.
  JsonValue load(const EagerV3ExecutionManifest& manifest, ProcessPhysics& physics) const {
    return load_eager_reduction_groups(opened, process_directory(), manifest, physics);
  }

  // Members are initialised in declaration order, whatever the order of the initialiser list. The
  // directory must come before the artifact written into it, and the spec before the writer that
  // reads it.
  TempDir dir;
  EagerArtifactSpec spec;
  WrittenEagerArtifact written;
  VerifiedArtifact opened;
};

// Written once, on the first call, and shared by the tests of this file. It is const, so tests
// copy the manifest or physics they want to change, and patched containers go to directories of
// their own.
const GroupsArtifact& groups_artifact() {
  static const GroupsArtifact artifact;
  return artifact;
}

// The public groups with their "group:" ids named as the expansion names them.
std::vector<ReductionGroup> expanded_names(std::vector<ReductionGroup> groups) {
  // The text before the colon is replaced and the number kept: in "group:3" the colon is at 5, so
  // five characters give way and "reduction:3" results. An id without a colon would be replaced
  // whole.
  for (ReductionGroup& group : groups) group.id.replace(0, group.id.find(':'), "reduction");
  return groups;
}

TEST(EagerReductionGroupsLoad, ReturnsThePublicGroupsAfterEveryCheck) {
  const GroupsArtifact& a = groups_artifact();
  const std::vector<ReductionGroup> public_groups = a.spec.physics.reduction.groups;
  ASSERT_EQ(public_groups.size(), 16u);
  ProcessPhysics physics = a.spec.physics;
  const JsonValue groups = a.load(a.written.manifest, physics);
  EXPECT_EQ(groups, reduction_groups_to_json(public_groups));
  // Pins the JSON text for one group, including key order. Group 3 holds helicity h3 alone, which
  // is therefore also its representative, as the singlet is for colour.
  EXPECT_EQ(to_json_text(groups.as_array().at(3)),
            R"({"id":"group:3","physical_color_ids":["singlet"],"physical_helicity_ids":["h3"],)"
            R"("representative_color_id":"singlet","representative_helicity_id":"h3"})");
  // Groups that are already written out must leave the record as it was; the compact case below is
  // the one that changes it.
  EXPECT_EQ(physics, a.spec.physics);

  // The reader of the artifact: the process id as passed.
  const EagerReductionGroups read = read_eager_reduction_groups(a.written.root, "epem_mupmum");
  EXPECT_EQ(read.process_id, "epem_mupmum");
  EXPECT_EQ(read.reduction_groups, groups);
}

TEST(EagerReductionGroupsLoad, ExpandsCompactGroupsFromTheContainer) {
  const GroupsArtifact& plain = groups_artifact();
  const std::vector<ReductionGroup> expected = expanded_names(plain.spec.physics.reduction.groups);
  EXPECT_EQ(expected.at(3).id, "reduction:3");

  // Only the record passed in is compact here. The container and manifest are still those of the
  // plain artifact, whose sixteen helicity selectors serve the expansion.
  ProcessPhysics physics = compact_reduction_physics(plain.spec.physics, 16);
  EXPECT_EQ(plain.load(plain.written.manifest, physics), reduction_groups_to_json(expected));
  // The expansion is also stored in the caller's record, not just returned as JSON.
  EXPECT_EQ(physics.reduction.groups, expected);

  // A second artifact is written with the compact record on disk, so that the artifact reader
  // meets it without help from the test.
  EagerArtifactSpec compact_spec = plain.spec;
  compact_spec.physics = compact_reduction_physics(plain.spec.physics, 16);
  const GroupsArtifact compact(std::move(compact_spec));
  // The path given is that of artifact.json itself, while the plain case passes the artifact's
  // root directory; the reader takes either.
  const EagerReductionGroups read = read_eager_reduction_groups(compact.written.root / "artifact.json", "epem_mupmum");
  EXPECT_EQ(read.process_id, "epem_mupmum");
  EXPECT_EQ(read.reduction_groups, reduction_groups_to_json(expected));
}

using ContainerPatch = std::function<void(EagerMemberEdit&)>;

// The groups of the artifact's container patched by `patch`, with the artifact's manifest and
// its physics edited by `edit_physics`.
Outcome patched_container_outcome(const ContainerPatch& patch, void (*edit_physics)(ProcessPhysics&) = nullptr) {
  const GroupsArtifact& a = groups_artifact();
  EagerMemberEdit edit(a.container());
  patch(edit);
  // Declared before the container, so the container is destroyed first and the directory holding
  // its file afterwards.
  TempDir dir;
  const KolvexContainer container = write_and_open(edit, dir / "patched.kolvex");
  ProcessPhysics physics = a.spec.physics;
  if (edit_physics != nullptr) edit_physics(physics);
  // Calls the container-level reader directly, so the patched file need not be put back into the
  // artifact. The JSON is dropped, as callers compare just the outcome.
  return outcome_of([&] { read_container_reduction_groups(container, a.written.manifest, physics); });
}

TEST(EagerReductionGroupsLoad, HoldsTheContainerCountsToOneAnother) {
  const GroupsArtifact& a = groups_artifact();
  // The expected counts come from the lowered plan the artifact was written from, so the messages
  // follow the process instead of fixed numbers.
  const EagerPlanV3& plan = a.written.lowered.plan;
  const std::uint64_t values = plan.values.size();
  const std::uint64_t strings = plan.strings.size();
  const std::uint64_t currents = plan.currents.size();
  // Each case breaks one agreement and names the check that must notice it. In the metadata row,
  // offset 88 holds the string count and offset 120 the current count; each is raised by one while
  // the tables stay as they were. In a helicity row, offset 0 is the id and offset 17 the
  // structural zero flag. Setting the first id to 1 leaves no selector 0, so the ids are no longer
  // dense.
  const struct {
    const char* name;
    ContainerPatch patch;
    Outcome expected;
  } cases[] = {
      {"values.bin one row longer than its inspection count",
       [](EagerMemberEdit& e) {
         // The member's bytes start with a section header, which is cut off because set_records is
         // given the rows alone.
         const std::string records = e.bytes(kValuesMember).substr(kEagerSectionHeaderSize);
         // The first 24-byte row is appended again, so the added row is well formed and the row
         // count is the sole disagreement.
         e.set_records(kValuesMember, 24, records + records.substr(0, 24));
       },
       integrity(fmt::format(
           "reduction-only plan section tables/values.bin has {} rows, inspection field 1 declares {}", values + 1,
           values))},
      {"a string count the ranges do not have",
       [&](EagerMemberEdit& e) { e.put_field(kMetadataMember, 224, 0, 88, std::uint64_t{strings + 1}); },
       integrity(fmt::format("reduction-only string catalog has {} rows, metadata declares {}", strings,
                             strings + 1))},
      {"a current count the inspection summary does not have",
       [&](EagerMemberEdit& e) { e.put_field(kMetadataMember, 224, 0, 120, std::uint64_t{currents + 1}); },
       integrity(fmt::format("reduction-only metadata currents count {} disagrees with inspection count {}",
                             currents + 1, currents))},
      // Refused by the reduction catalog's own check before the helicities are compared.
      {"helicity selectors out of id order",
       [](EagerMemberEdit& e) { e.put_field(kHelicitiesMember, 24, 0, 0, std::uint32_t{1}); },
       integrity("helicity selector IDs are not dense")},
      {"a structural zero the public helicity does not have",
       [](EagerMemberEdit& e) { e.put_field(kHelicitiesMember, 24, 0, 17, std::uint8_t{1}); },
       integrity("compact native helicity selector 0 flags disagree with public helicity h0")},
  };
  // The helper starts a new edit from the shared container for each case, so patches do not add
  // up.
  for (const auto& c : cases) EXPECT_EQ(patched_container_outcome(c.patch), c.expected) << c.name;
}

TEST(EagerReductionGroupsLoad, LeavesTheTablesItDoesNotNeedUndecoded) {
  // Invocation padding: a full decode refuses it, the reduction groups never read it.
  const GroupsArtifact& a = groups_artifact();
  EagerMemberEdit edit(a.container());
  // Sets one padding byte, at offset 52 of the first 56-byte invocation row.
  edit.put_field("tables/invocations.bin", 56, 0, 52, std::uint8_t{1});
  TempDir dir;
  const KolvexContainer container = write_and_open(edit, dir / "patched.kolvex");
  // The control: the full decoder's refusal proves that the patch reached the file, without which
  // the successful read below would show nothing.
  EXPECT_EQ(outcome_of([&] { decode_eager_invocations(container); }),
            integrity("invocation row padding must be zero"));
  ProcessPhysics physics = a.spec.physics;
  EXPECT_EQ(read_container_reduction_groups(container, a.written.manifest, physics),
            reduction_groups_to_json(a.spec.physics.reduction.groups));
}

TEST(EagerReductionGroupsLoad, HoldsTheManifestCountsToTheContainer) {
  const GroupsArtifact& a = groups_artifact();
  // The container stays intact here and the manifest's summary is raised by one. Plain counts are
  // reported with their KOLVEX field number, component counts by a message of their own.
  const struct {
    const char* name;
    void (*edit)(EagerV3InspectionSummary&);
    Outcome expected;
  } cases[] = {
      {"coupling count", [](EagerV3InspectionSummary& s) { ++s.coupling_count; },
       integrity("execution-manifest inspection count disagrees with KOLVEX field 6")},
      {"retained table count", [](EagerV3InspectionSummary& s) { ++s.retained_table_count; },
       integrity("execution-manifest inspection count disagrees with KOLVEX field 19")},
      {"value component count", [](EagerV3InspectionSummary& s) { ++s.value_component_count; },
       integrity("execution-manifest component counts disagree with KOLVEX metadata")},
  };
  for (const auto& c : cases) {
    EagerV3ExecutionManifest manifest = a.written.manifest;
    c.edit(manifest.plan.inspection_summary);
    ProcessPhysics physics = a.spec.physics;
    EXPECT_EQ(outcome_of([&] { a.load(manifest, physics); }), c.expected) << c.name;
  }
}

TEST(EagerReductionGroupsLoad, HoldsTheHelicitySelectorsToThePublicHelicities) {
  const GroupsArtifact& a = groups_artifact();
  // Selectors and public helicities are compared by position, so each edit names the index
  // expected in the message. The id h99 exists nowhere and fails the lookup, while h5 exists but
  // is not what selector 2 refers to. Negating a value is a change only because it is not zero.
  const struct {
    const char* name;
    void (*edit)(std::vector<Helicity>&);
    Outcome expected;
  } cases[] = {
      {"one helicity fewer", [](std::vector<Helicity>& h) { h.pop_back(); },
       integrity("compact native plan contains 16 helicity selectors, public physics contains 15")},
      {"other values", [](std::vector<Helicity>& h) { h[2].values[0] = -h[2].values[0]; },
       integrity("compact native helicity selector 2 values disagree with public helicity h2")},
      {"an unknown representative", [](std::vector<Helicity>& h) { h[3].representative_id = "h99"; },
       integrity("public helicity h3 references unknown representative h99")},
      {"another helicity as representative", [](std::vector<Helicity>& h) { h[2].representative_id = "h5"; },
       integrity("compact native helicity selector 2 representative disagrees with public representative h5")},
      {"not computed", [](std::vector<Helicity>& h) { h[4].computed = false; },
       integrity("compact native helicity selector 4 flags disagree with public helicity h4")},
  };
  for (const auto& c : cases) {
    ProcessPhysics physics = a.spec.physics;
    c.edit(physics.helicities);
    EXPECT_EQ(outcome_of([&] { a.load(a.written.manifest, physics); }), c.expected) << c.name;
  }

  // A representative of its own sequence, read from the container like the values.
  const std::uint32_t h5_values = a.written.lowered.plan.helicity_selectors.at(5).values_sequence_id;
  const ContainerPatch h2_represented_by_h5 = [&](EagerMemberEdit& e) {
    e.put_field(kHelicitiesMember, 24, 2, 8, h5_values);
  };
  // With container and public record both changed to h5 the two agree, so a representative other
  // than the helicity itself is accepted.
  EXPECT_EQ(patched_container_outcome(h2_represented_by_h5,
                                      [](ProcessPhysics& p) { p.helicities[2].representative_id = "h5"; }),
            ok());
  // The same patch without the matching physics edit is refused, now with h2 as the public side.
  EXPECT_EQ(patched_container_outcome(h2_represented_by_h5),
            integrity("compact native helicity selector 2 representative disagrees with public representative h2"));

  // The container's counts come before the physics record is looked at.
  ProcessPhysics physics = a.spec.physics;
  // Two faults at once: fifteen public helicities and a wrong coupling count. The count's message
  // must win, which fixes the order of the checks.
  physics.helicities.pop_back();
  EagerV3ExecutionManifest manifest = a.written.manifest;
  ++manifest.plan.inspection_summary.coupling_count;
  EXPECT_EQ(outcome_of([&] { a.load(manifest, physics); }),
            integrity("execution-manifest inspection count disagrees with KOLVEX field 6"));
}

}  // namespace
}  // namespace reduction_groups_loader_test
}  // namespace trindle::test
