/*
 * Checks how try_recurrence_bootstrap accepts, declines or refuses an artifact directory built in
 * a temporary folder. A fake decoder stands between the image file and the loader, so tests shape
 * the decoded image in memory while the bytes on disk matter only for their digest and size. The
 * order of edit and write() decides what is tested: an edit before write() flows into the
 * manifest's artifact id, while a later one leaves image and manifest in disagreement. Refusals
 * are compared as an Outcome of error kind and, with one exception, full message, so they also pin
 * which check fires first.
 */
#include "engine/recurrence/load/recurrence_bootstrap.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/bootstrap_staging.hpp"
#include "artifact/open_manifest.hpp"
#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "engine/recurrence/load/bootstrap_files.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::FakeBootstrapDecoder;
using test::Outcome;

constexpr std::string_view kImageBytes = "fake image bytes";
constexpr std::string_view kOwnPath = "processes/uu_ddx/recurrence-bootstrap.bin";

// Yields text that starts {"artifact_id":"<id>", with no whitespace, followed by the fixture's
// other members. The stored id line must match the fixture exactly, trailing comma and newline
// included.
std::string canonical_manifest(std::string_view id) {
  const std::string fixture = test::valid_manifest_json();
  const std::string stored_id = "\"artifact_id\": \"5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e\",\n";
  std::string rest = test::edited(fixture, stored_id, "");
  // The returned text brings its own opening brace; with the fixture's brace left in as well, the
  // result would not parse.
  rest = test::edited(rest, "{\n", "");
  return "{\"artifact_id\":\"" + std::string(id) + "\"," + rest;
}

// An artifact directory with a bootstrap image of process "uu_ddx" that the fake decoder hands out.
// `write` puts the image file in place and an "artifact.json" whose id is the identity of the
// image's inventory: the fixture manifest, rewritten to begin with its artifact id.
class BootstrapDirectory {
 public:
  BootstrapDirectory() : decoder(test::fixture_bootstrap_image()) {}

  // The id comes from decoder.image as it is at the moment of the call, so later edits to the
  // image do not reach the manifest on disk.
  void write() const {
    fs::create_directories(dir / "processes" / "uu_ddx");
    test::write_file(dir.path() / kOwnPath, kImageBytes);
    test::write_file(dir / "artifact.json", canonical_manifest(expected_identity()));
  }
  // Recomputed on each call from the current decoder.image and from kImageBytes, not from the file
  // on disk. It therefore follows edits to the image but not a rewritten image file.
  std::string expected_identity() const { return test::fixture_bootstrap_identity(decoder.image, kImageBytes); }

  // Leaving out the argument requests "uu_ddx"; selecting the default process takes an explicit
  // std::nullopt.
  std::optional<VerifiedRecurrenceBootstrap> try_path(std::optional<std::string_view> request = "uu_ddx") const {
    return try_recurrence_bootstrap(dir.path(), request, decoder);
  }
  Outcome outcome(std::optional<std::string_view> request = "uu_ddx") const {
    return test::outcome_of([&] { try_path(request); });
  }

  test::TempDir dir;
  FakeBootstrapDecoder decoder;
};

TEST(RecurrenceBootstrap, VerifiesTheImageAgainstTheArtifact) {
  BootstrapDirectory d;
  d.write();
  std::optional<VerifiedRecurrenceBootstrap> verified = d.try_path();
  ASSERT_TRUE(verified.has_value());
  // Checked here because the call at the end of this test uses the same decoder.
  EXPECT_EQ(d.decoder.decodes, 1);

  const VerifiedArtifact& artifact = verified->artifact;
  EXPECT_EQ(artifact.root, d.dir.path());
  EXPECT_EQ(artifact.manifest_path, d.dir / "artifact.json");
  EXPECT_EQ(artifact.manifest.artifact_id, d.expected_identity());
  EXPECT_EQ(artifact.payload_container, nullptr);
  ASSERT_NE(artifact.library_cache, nullptr);
  // The inventory completed with the image's own record, in path order.
  std::vector<std::string> paths;
  for (const Payload& payload : artifact.manifest.payloads) paths.push_back(payload.path);
  // The decoded inventory holds only the first three paths. The image's own record is added by the
  // loader, since a file cannot carry its own digest, and sorts last because "recurrence" follows
  // "physics".
  EXPECT_EQ(paths, (std::vector<std::string>{"evaluators.kolvex", "processes/uu_ddx/execution.json",
                                             "processes/uu_ddx/physics.json", std::string(kOwnPath)}));
  const Payload& own = artifact.payload_table->at(std::string(kOwnPath));
  // Digest and size are taken from the file's bytes, here 16 of them, and not from anything the
  // decoder returns.
  EXPECT_EQ(own.sha256, digest_to_text(sha256(kImageBytes)));
  EXPECT_EQ(own.size_bytes, kImageBytes.size());
  EXPECT_EQ(own.role, PayloadRole::EvaluatorState);
  EXPECT_EQ(own.process_id, std::optional<std::string>("uu_ddx"));

  EXPECT_EQ(verified->selection.selected_id, "uu_ddx");
  EXPECT_FALSE(verified->selection.alias.has_value());
  EXPECT_EQ(verified->selection.external_permutation, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(verified->image.recipe.key, "uu_ddx");

  // Without a request the default process's bootstrap is found; the artifact path may also name
  // "artifact.json".
  EXPECT_TRUE(try_recurrence_bootstrap(d.dir / "artifact.json", std::nullopt, d.decoder).has_value());
}

TEST(RecurrenceBootstrap, DoesNotApplyWithoutAnImageToRead) {
  BootstrapDirectory d;
  // An id that is not an artifact identifier (an expression, say) is resolved by the general body.
  EXPECT_EQ(d.try_path("u u~ > d d~"), std::nullopt);
  // No inventory has this id, yet the calls below return std::nullopt instead of an identity
  // error: without an image the id is not compared.
  test::write_file(d.dir / "artifact.json", canonical_manifest(std::string(64, 'a')));
  EXPECT_EQ(d.try_path(std::nullopt), std::nullopt);  // no "processes"
  fs::create_directories(d.dir / "processes" / "uu_ddx");
  EXPECT_EQ(d.try_path(std::nullopt), std::nullopt);  // no process directory holds an image
  EXPECT_EQ(d.try_path("uu_ddx"), std::nullopt);
  EXPECT_EQ(d.decoder.decodes, 0);

  // Discovery does not read "artifact.json": the one image there is used, here one that does not
  // belong to the process of its directory, whatever the default process is. No fallback.
  fs::create_directories(d.dir / "processes" / "gg_ttx");
  // The uu_ddx directory is still there but empty, so exactly one image is found and the choice is
  // not ambiguous. The decoder still hands out an image whose process is "uu_ddx", which
  // contradicts the gg_ttx directory.
  test::write_file(d.dir / "processes/gg_ttx/recurrence-bootstrap.bin", kImageBytes);
  EXPECT_EQ(d.outcome(std::nullopt), test::integrity("recurrence bootstrap at \"processes/gg_ttx/recurrence-bootstrap.bin\" "
                                                     "belongs to process \"uu_ddx\""));
}

TEST(RecurrenceBootstrap, RefusesAmbiguousAndVanishedDefaults) {
  BootstrapDirectory d;
  d.write();
  fs::create_directories(d.dir / "processes" / "gg_ttx");
  test::write_file(d.dir / "processes/gg_ttx/recurrence-bootstrap.bin", kImageBytes);
  EXPECT_EQ(d.outcome(std::nullopt), test::integrity("default recurrence bootstrap selection is ambiguous"));
  // Leaves a single candidate; with two, the ambiguity error would come before any image is
  // opened.
  fs::remove(d.dir / "processes/gg_ttx/recurrence-bootstrap.bin");

#ifdef TRINDLE_TEST_HOOKS
  // The image found by discovery removed before it is read.
  struct HookReset {
    // The hook outlives the test body unless cleared, and would go on deleting images in later
    // tests. A destructor clears it on an early exit too.
    ~HookReset() { bootstrap_file_testing::set_read_hook(nullptr); }
  } reset;
  bootstrap_file_testing::set_read_hook([](const fs::path& image) { fs::remove(image); });
  // Once discovery has seen an image, its loss is an error, unlike the std::nullopt for a
  // directory that never held one.
  EXPECT_EQ(d.outcome(std::nullopt),
            test::integrity("discovered default recurrence bootstrap \"processes/uu_ddx/recurrence-bootstrap.bin\" "
                            "disappeared before opening"));
#endif
}

TEST(RecurrenceBootstrap, RefusesALinkedArtifactPath) {
  BootstrapDirectory d;
  d.write();
  test::TempDir other;
  const fs::path link = other / "linked";
  // The artifact behind the link is complete, so the link is the only ground for refusal. It is
  // both the path passed in and the offending component, hence twice in the message.
  fs::create_directory_symlink(d.dir.path(), link);
  EXPECT_EQ(test::outcome_of([&] { try_recurrence_bootstrap(link, "uu_ddx", d.decoder); }),
            test::security("artifact path " + link.string() + " contains a symlink at " + link.string()));
}

TEST(RecurrenceBootstrap, RefusesImagesThatDoNotBelongToTheArtifact) {
  const std::string own = "\"processes/uu_ddx/recurrence-bootstrap.bin\"";
  // Index 2 is physics.json in the fixture's path order, after evaluators.kolvex and
  // execution.json.
  auto physics_payload = [](LoadedRecurrenceBootstrap& image) -> Payload& { return image.payloads[2]; };
  const struct {
    std::string_view name;
    std::function<void(LoadedRecurrenceBootstrap&)> edit;
    Outcome expected;
  } cases[] = {
      {"another process", [](auto& image) { image.process.id = "gg_ttx"; },
       test::integrity("recurrence bootstrap at " + own + " belongs to process \"gg_ttx\"")},
      {"unsorted inventory", [](auto& image) { std::swap(image.payloads[0], image.payloads[1]); },
       test::integrity("recurrence bootstrap payload inventory must be strictly path-sorted")},
      {"own record listed",
       [](auto& image) {
         Payload listed = image.payloads[1];
         // Appended under this path the record keeps the inventory sorted, so the sorting check
         // passes and the own-record check is reached.
         listed.path = kOwnPath;
         image.payloads.push_back(listed);
       },
       test::integrity("recurrence bootstrap inventory illegally contains its own record " + own)},
      {"incompatible producer", [](auto& image) { image.producer.versions.toml = 2; },
       test::compatibility("recurrence bootstrap TOML version 2 is incompatible with 1")},
      {"physics path", [](auto& image) { image.process.physics_path = "processes/uu_ddx/physics-2.json"; },
       test::security("recurrence bootstrap process \"uu_ddx\" physics path must be "
                      "\"processes/uu_ddx/physics.json\"")},
      {"physics source elsewhere",
       [&](auto& image) {
         Payload copy = physics_payload(image);
         // Sorts directly after physics.json and keeps its digest, so the source is a properly
         // declared payload and only its path differs from the process's physics path.
         copy.path = "processes/uu_ddx/physics.json.orig";
         image.payloads.push_back(copy);
         image.physics_path = copy.path;
       },
       test::integrity("recurrence bootstrap physics path disagrees with the selected process")},
      {"physics digest", [](auto& image) { image.physics_sha256 = std::string(64, 'e'); },
       test::integrity("recurrence bootstrap source \"processes/uu_ddx/physics.json\" disagrees with its payload "
                       "declaration")},
      {"execution manifest undeclared", [](auto& image) { image.execution_manifest_path = "processes/uu_ddx/e.json"; },
       test::security("recurrence bootstrap source \"processes/uu_ddx/e.json\" is not a declared payload")},
  };
  for (const auto& c : cases) {
    // A fresh directory per case, because edits to the image would otherwise pile up.
    BootstrapDirectory d;
    // Must precede write(): otherwise an edit to the inventory would also make the identity
    // disagree with the manifest.
    c.edit(d.decoder.image);
    d.write();
    EXPECT_EQ(d.outcome(), c.expected) << c.name;
  }
}

TEST(RecurrenceBootstrap, TheIdentityCoversTheInventoryAndTheImage) {
  BootstrapDirectory d;
  d.write();
  const std::string written = d.expected_identity();
  // A changed declaration in the image changes the identity the artifact id must equal.
  d.decoder.image.payloads[2].sha256 = std::string(64, 'f');
  // The manifest keeps the earlier id because write() is not repeated. The edited declaration also
  // no longer matches the image's physics digest, so the expected message shows that identity is
  // compared before the physics source.
  const std::string changed = d.expected_identity();
  EXPECT_EQ(d.outcome(), test::integrity("recurrence bootstrap payload identity " + changed +
                                         " disagrees with artifact manifest identity " + written));
  // So does another image file: its digest enters through the own record.
  d.decoder.image.payloads[2].sha256 = test::fixture_bootstrap_image().payloads[2].sha256;
  test::write_file(d.dir.path() / kOwnPath, "other image bytes");
  // Only the kind is compared, since expected_identity() hashes kImageBytes and cannot supply the
  // identity that the new bytes produce.
  EXPECT_EQ(d.outcome().kind, "Integrity");
}

TEST(RecurrenceBootstrap, ReadsOnlyACanonicalArtifactIdPrefix) {
  BootstrapDirectory d;
  d.write();
  const fs::path manifest = d.dir / "artifact.json";
  const std::string text = test::read_file(manifest);
  const std::string message = "artifact manifest " + manifest.string() + " is not canonical at its artifact-ID prefix";
  // One space after the brace leaves the JSON value unchanged, yet the prefix is matched byte for
  // byte.
  test::write_file(manifest, "{ " + text.substr(1));
  EXPECT_EQ(d.outcome(), test::integrity(message));
  // Moves schema_version ahead of the id, removing it from its old place so that the member is not
  // duplicated. The id must come first, not merely be present.
  test::write_file(manifest, "{\"schema_version\":3," + test::edited(text.substr(1), "\"schema_version\": 3,", ""));
  EXPECT_EQ(d.outcome(), test::integrity(message));
}

}  // namespace
}  // namespace trindle
