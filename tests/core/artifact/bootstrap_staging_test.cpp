/*
 * Checks the steps around staging a recurrence bootstrap and finding it again: the identity text
 * and digest of a payload inventory, the producer, runtime and process checks, the one-process
 * manifest, and the directory lookups. The metadata tests start from a valid manifest fixture and
 * change little at a time, so the expected message belongs to that change. Refusals are compared
 * by kind and full text: Security for paths and symlinks, Compatibility for versions, Integrity
 * for ordering and ambiguity, Artifact for malformed metadata and unusable staging roots. The
 * discovery test builds on the files left by its earlier steps, so their order matters.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/bootstrap_staging.hpp"
#include "artifact/manifest.hpp"
#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using namespace test;
using test::edited;
using test::TempDir;


// Sixty-four lowercase hex digits, the length of a SHA-256. The payload paths in these tests name
// no real files, so the value need not match any content.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ArtifactManifest fixture_manifest() { return ArtifactManifest::from_json_bytes(test::valid_manifest_json()); }

Payload payload(std::string path, PayloadRole role) {
  Payload p;
  p.path = std::move(path);
  p.role = role;
  p.media_type = "application/octet-stream";
  p.size_bytes = 12;
  p.sha256 = kDigest;
  return p;
}

TEST(BootstrapStaging, IdentityTextAndDigest) {
  Payload physics = payload("processes/uu_ddx/physics.json", PayloadRole::RuntimePhysics);
  physics.media_type = "application/json";
  physics.process_id = "uu_ddx";
  Payload library = payload("evaluators/\"lib\".so", PayloadRole::EvaluatorState);
  library.executable = true;
  library.target = Target{"x86_64-unknown-linux-gnu", {"avx", "sse2"}};
  // The order is by path: evaluators, momenta.bin, processes. The momenta payload sits in the
  // middle, so leaving it out must not disturb its neighbours.
  const std::vector<Payload> inventory = {library, payload("momenta.bin", PayloadRole::ValidationMomenta), physics};
  // Keys come out in alphabetical order and quotes in the path are escaped. An unset process_id or
  // target is left out, while executable is written even when false. The validation momenta do not
  // appear at all, so changing them leaves the identity as it is.
  EXPECT_EQ(recurrence_artifact_identity_text(inventory),
            R"({"kind":"velmorra-runtime-payload-identity","payloads":[)"
            R"({"executable":true,"media_type":"application/octet-stream","path":"evaluators/\"lib\".so","role":"evaluator-state",)"
            R"("sha256":")" + kDigest + R"(","size_bytes":12,"target":{"cpu_features":["avx","sse2"],"triple":"x86_64-unknown-linux-gnu"}},)"
            R"({"executable":false,"media_type":"application/json","path":"processes/uu_ddx/physics.json","process_id":"uu_ddx",)"
            R"("role":"runtime-physics","sha256":")" + kDigest + R"(","size_bytes":12}],"schema_version":1})" "\n");
  // An inventory of nothing but excluded payloads is accepted and gives an empty list rather than
  // an error.
  const std::vector<Payload> excluded_only = {payload("momenta.bin", PayloadRole::ValidationMomenta)};
  EXPECT_EQ(recurrence_artifact_identity_text(excluded_only),
            "{\"kind\":\"velmorra-runtime-payload-identity\",\"payloads\":[],\"schema_version\":1}\n");
  EXPECT_EQ(recurrence_artifact_identity_digest(excluded_only), "d356b3ab897f2f0b0cdecea1dad9b495f17d187e4546bbbdffa8e9e3185effa1");

  const Outcome unsorted = integrity("recurrence bootstrap payload inventory must be strictly path-sorted");
  const std::vector<Payload> out_of_order = {payload("b", PayloadRole::CompiledModel), payload("a", PayloadRole::SdkMetadata),
                                             payload("a", PayloadRole::RuntimePhysics)};
  EXPECT_EQ(outcome_of([&] { recurrence_artifact_identity_digest(out_of_order); }), unsorted);
  // Equal paths are refused even with different roles, since the order has to be strict.
  const std::vector<Payload> repeated = {payload("a", PayloadRole::CompiledModel), payload("a", PayloadRole::EvaluatorState)};
  EXPECT_EQ(outcome_of([&] { recurrence_artifact_identity_digest(repeated); }), unsorted);
}

TEST(BootstrapStaging, ProducerAndRuntimeChecks) {
  const ArtifactManifest m = fixture_manifest();
  EXPECT_EQ(outcome_of([&] { check_bootstrap_producer_runtime(m.producer, m.runtime); }), ok());
  ArtifactRuntime runtime = m.runtime;
  // The pre-release suffix alone is enough for a refusal.
  runtime.engine_version = "0.2.0-dev.1";
  EXPECT_EQ(outcome_of([&] { check_bootstrap_producer_runtime(m.producer, runtime); }),
            failure(ErrorKind::Compatibility, "recurrence bootstrap producer/runtime velmorra/0.2.0/0.2.0-dev.1 is incompatible with Trindle 0.2.0"));
  Producer producer = m.producer;
  producer.versions.toml = 2;
  EXPECT_EQ(outcome_of([&] { check_bootstrap_producer_runtime(producer, m.runtime); }),
            failure(ErrorKind::Compatibility, "recurrence bootstrap TOML version 2 is incompatible with 1"));
  producer = m.producer;
  // The length of 40 hex digits is right; the uppercase letters are what make the revision
  // non-canonical.
  producer.git_revision = "ABCDEF0123456789abcdef0123456789abcdef01";
  EXPECT_EQ(outcome_of([&] { check_bootstrap_producer_runtime(producer, m.runtime); }),
            failure(ErrorKind::Artifact, "recurrence bootstrap producer git revision is not canonical"));
  runtime = m.runtime;
  runtime.required_runtime_capabilities.clear();
  EXPECT_EQ(outcome_of([&] { check_bootstrap_producer_runtime(m.producer, runtime); }),
            failure(ErrorKind::Artifact, "recurrence bootstrap runtime capabilities must contain at least one capability"));
}

TEST(BootstrapStaging, ProcessChecks) {
  const ArtifactProcess good = fixture_manifest().processes[0];  // uu_ddx, alias uxu_ddx
  auto check = [](const ArtifactProcess& p) { return outcome_of([&] { check_bootstrap_process(p); }); };
  EXPECT_EQ(check(good), ok());

  ArtifactProcess p = good;
  // Names the same file once normalized, yet is refused: the path has to match the expected text
  // exactly.
  p.physics_path = "./processes/uu_ddx/physics.json";
  EXPECT_EQ(check(p), failure(ErrorKind::Security, "recurrence bootstrap process \"uu_ddx\" physics path must be \"processes/uu_ddx/physics.json\""));
  p = good;
  p.color_accuracy = "exact";
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap process \"uu_ddx\" has invalid public metadata"));

  // Without aliases an expression without ">" passes; with one it does not.
  p = good;
  p.expression = "u u~ d d~";
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap process expression \"u u~ d d~\" is invalid"));
  p.aliases.clear();
  EXPECT_EQ(check(p), ok());

  p = good;
  p.aliases[0].external_permutation = {2, 1, 0, 3};
  // Legs 0 and 2 trade places, one incoming and one outgoing. The codes are permuted to match, so
  // the crossing is the one thing wrong.
  p.aliases[0].external_pdgs = {1, -2, 2, -1};
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap alias \"uxu_ddx\" crosses process sides"));
  p = good;
  p.aliases.push_back(good.aliases[0]);
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap alias \"uxu_ddx\" is invalid"));
  p = good;
  // Aliases share one set of names with their process: an alias may neither repeat another, as in
  // the case above, nor take the process ID.
  p.aliases[0].id = "uu_ddx";
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap alias \"uu_ddx\" is invalid"));

  // What selection relies on: the expression names every leg, and an alias's codes follow its
  // permutation.
  p = good;
  p.expression = "u u~ > d";
  // The expression has three names against four codes. The aliases are cleared so that an alias
  // check cannot answer instead.
  p.aliases.clear();
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap process \"uu_ddx\" expression particle count does not match external_pdgs"));
  p = good;
  // The permutation stays as it was, so the codes no longer follow from it.
  p.aliases[0].external_pdgs = {2, -2, 1, -1};
  EXPECT_EQ(check(p), failure(ErrorKind::Artifact, "recurrence bootstrap alias \"uxu_ddx\" external_pdgs do not match its permutation"));
}

TEST(BootstrapStaging, SynthesizedManifestValidates) {
  const ArtifactManifest source = fixture_manifest();
  ArtifactProcess process = source.processes[0];
  // The single process takes over the runtime's full capability list, so that the two agree in the
  // manifest built below.
  process.required_runtime_capabilities = source.runtime.required_runtime_capabilities;
  const ArtifactManifest m = build_bootstrap_artifact_manifest(std::string(64, 'a'), source.producer, source.runtime,
                                                              process, source.payloads);
  EXPECT_EQ(m.kind, ArtifactKind::Process);
  // A constant instead of the clock, so equal inputs do not differ by build time.
  EXPECT_EQ(m.created_utc, "1970-01-01T00:00:00Z");
  EXPECT_EQ(m.model.name, "recurrence-bootstrap");
  EXPECT_EQ(m.model.source_kind, ModelSourceKind::CompiledModel);
  EXPECT_EQ(m.default_process_id, "uu_ddx");
  EXPECT_TRUE(m.extensions.empty());
  EXPECT_TRUE(m.dependencies.empty());
  // Apart from the identity contract, the one-process manifest passes the manifest checks.
  ArtifactManifest with_identity = m;
  with_identity.extensions = source.extensions;
  EXPECT_EQ(outcome_of([&] { validate_artifact_manifest(with_identity); }), ok());
}

TEST(BootstrapStaging, StagingRoot) {
  TempDir dir;
  fs::create_directories(dir / "stage");
  fs::create_directory_symlink(dir / "stage", dir / "stage-link");
  test::write_file(dir / "file", "x");

  // A symlink to a directory is followed to its target here, unlike in discovery, where links are
  // refused.
  EXPECT_EQ(resolve_bootstrap_staging_directory((dir / "stage-link").string()), dir / "stage");
  EXPECT_EQ(outcome_of([&] { resolve_bootstrap_staging_directory((dir / "file").string()); }),
            failure(ErrorKind::Artifact, "recurrence bootstrap staging root " + (dir / "file").string() + " is not a directory"));
  EXPECT_EQ(outcome_of([&] { resolve_bootstrap_staging_directory((dir / "none").string()); }),
            failure(ErrorKind::Artifact, "could not resolve recurrence bootstrap staging root " + (dir / "none").string() +
                         ": No such file or directory (os error 2)"));
}

TEST(BootstrapStaging, DefaultDiscovery) {
  TempDir dir;
  const fs::path root = dir / "artifact";
  test::write_artifact(root, test::valid_manifest_json());  // default process uu_ddx
  auto discover = [&] { return discover_default_recurrence_bootstrap(root); };
  // Writes arbitrary bytes under the image's file name; discovery does not look at the content, so
  // they need not form a valid image.
  auto image = [&](const std::string& process) {
    fs::create_directories(root / "processes" / process);
    test::write_file(root / "processes" / process / "recurrence-bootstrap.bin", "image");
  };
  // A missing directory means there is no default, which is a normal answer and not an error.
  EXPECT_EQ(discover(), std::nullopt);  // no "processes" directory

  // An empty process directory, a directory whose name is not an identifier and a plain file: none
  // is a candidate, and none causes an error.
  fs::create_directories(root / "processes" / "uu_ddx");
  fs::create_directories(root / "processes" / "not an id");
  test::write_file(root / "processes" / "plain", "x");
  EXPECT_EQ(discover(), std::nullopt);  // no image anywhere
  image("not an id");                   // ignored: not an identifier
  image("uu_ddx");
  EXPECT_EQ(discover(), "uu_ddx");

  // The one directory with an image, whatever "artifact.json" holds (it is not read): the image
  // proves that it belongs to the artifact when it is opened.
  fs::remove(root / "processes" / "uu_ddx" / "recurrence-bootstrap.bin");
  // The directory uu_ddx stays behind without its image, so it no longer counts and gg_ttx is the
  // single candidate.
  image("gg_ttx");
  EXPECT_EQ(discover(), "gg_ttx");
  test::write_file(root / "artifact.json", "not JSON");
  EXPECT_EQ(discover(), "gg_ttx");

  image("uu_ddx");
  // Both gg_ttx and uu_ddx now have an image, and no preference breaks the tie.
  EXPECT_EQ(outcome_of(discover), failure(ErrorKind::Integrity, "default recurrence bootstrap selection is ambiguous"));

  fs::remove(root / "processes" / "uu_ddx" / "recurrence-bootstrap.bin");
  // The link points at a regular image, but the link itself is refused. That is reported ahead of
  // the ambiguity, although two directories again hold an entry with the image name.
  fs::create_symlink(root / "processes" / "gg_ttx" / "recurrence-bootstrap.bin",
                     root / "processes" / "uu_ddx" / "recurrence-bootstrap.bin");
  EXPECT_EQ(outcome_of(discover),
            failure(ErrorKind::Security, "recurrence bootstrap " + (root / "processes" / "uu_ddx" / "recurrence-bootstrap.bin").string() +
                         " must be a regular non-symlink file"));

  const fs::path linked = dir / "linked";
  test::write_artifact(linked, test::valid_manifest_json());
  fs::create_directory_symlink(root / "processes", linked / "processes");
  // The linked tree still holds the two entries from above; the error names the process root, so
  // that is checked before anything inside it.
  EXPECT_EQ(outcome_of([&] { discover_default_recurrence_bootstrap(linked); }),
            failure(ErrorKind::Security, "recurrence process root " + (linked / "processes").string() +
                         " must be a regular non-symlink directory"));
}

}  // namespace
}  // namespace trindle
