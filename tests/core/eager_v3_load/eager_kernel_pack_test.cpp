// The prepared kernel pack of an eager process: read as an authenticated payload, parsed,
// validated, and every payload it names proved confined, declared and intact.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/manifest/kernel_pack_reference.hpp"
#include "json/json_value.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::Outcome;

// The helper class writes every test pack under these two paths, and `load` uses them as its
// default reference, so a test overrides only the half it wants refused.
constexpr std::string_view kPackManifestPath = "model/eager-kernel-pack.json";
constexpr std::string_view kPackPayloadRoot = "model/eager-kernels";

// Built once on first use and shared by the tests here, hence const: a test that needs damage
// edits a parsed copy of the manifest or the files of its own artifact. The first spec becomes
// kernel 1, which the expected messages and paths such as "state/k1.bin" name.
const test::PreparedPackFiles& loaded_jit_pack() {
  static const test::PreparedPackFiles files = test::write_prepared_kernel_pack(
      "jit", {test::current_vertex_spec(1, 2, 1, true), test::model_parameter_spec(2, {"mt"}, {"ymt"})});
  return files;
}

// An artifact declaring the pack's payloads under "model/eager-kernels" and its manifest.
class EagerKernelPackArtifact {
 public:
  // The suffix joins the manifest text before `put`, so it is part of the declared payload and
  // reaches the JSON parser instead of failing as a digest mismatch.
  explicit EagerKernelPackArtifact(const test::PreparedPackFiles& files,
                                   PayloadRole manifest_role = PayloadRole::EvaluatorManifest,
                                   std::string_view manifest_suffix = "")
      : artifact_(directory_ / "artifact") {
    for (const auto& [path, bytes] : files.payloads) artifact_.put(std::string(kPackPayloadRoot) + "/" + path, bytes);
    artifact_.put(std::string(kPackManifestPath), files.manifest_json + std::string(manifest_suffix), manifest_role);
  }

  VerifiedArtifact open() const { return artifact_.open(); }
  const std::filesystem::path& root() const { return artifact_.root(); }

  // The artifact is opened outside `outcome_of`, so only a failure of the pack load becomes an
  // Outcome; an exception from `open` would escape to the test.
  Outcome load(EagerV3KernelPackReference reference = {std::string(kPackManifestPath), std::string(kPackPayloadRoot)}) const {
    const VerifiedArtifact opened = open();
    return test::outcome_of([&] { load_eager_kernel_pack(opened, reference); });
  }

 private:
  // Must stay declared before `artifact_`, whose constructor argument is a path inside this
  // directory; the reverse destruction order also keeps the directory alive until the artifact is
  // gone.
  test::TempDir directory_;
  test::EvaluatorArtifact artifact_;
};

TEST(EagerKernelPackLoad, LoadsAValidPack) {
  // Space, tab, carriage return and newline are JSON whitespace, so a manifest followed by them
  // must still parse.
  const EagerKernelPackArtifact artifact(loaded_jit_pack(), PayloadRole::EvaluatorManifest, "\n \t\r\n");
  const EagerKernelPack pack = load_eager_kernel_pack(
      artifact.open(), EagerV3KernelPackReference{std::string(kPackManifestPath), std::string(kPackPayloadRoot)});
  EXPECT_EQ(pack.manifest, test::parsed_pack(loaded_jit_pack()));
  EXPECT_EQ(pack.payload_root, artifact.root() / kPackPayloadRoot);

  // A plain `if` and not a skip, because the jit checks above count even on a machine without a C
  // compiler.
  if (test::have_c_compiler()) {
    const EagerKernelPackArtifact native(test::write_prepared_kernel_pack(
        "cpp", {test::current_vertex_spec(1, 2, 1), test::model_parameter_spec(2, {"mt"}, {"ymt"})}));
    EXPECT_EQ(native.load(), test::ok());
  }
}

TEST(EagerKernelPackLoad, RefusesManifestsAndRoots) {
  const EagerKernelPackArtifact declared(loaded_jit_pack());
  EXPECT_EQ(declared.load({"model/other.json", std::string(kPackPayloadRoot)}),
            test::security("artifact path \"model/other.json\" is not a declared payload"));
  // The error is about confinement and not about a missing declaration, which shows that the
  // path's form is judged before it is looked up.
  EXPECT_EQ(declared.load({"../model/eager-kernel-pack.json", std::string(kPackPayloadRoot)}),
            test::security("eager plan-v3 prepared kernel-pack manifest path \"../model/eager-kernel-pack.json\" is not "
                           "a confined relative path"));
  EXPECT_EQ(declared.load({std::string(kPackManifestPath), "/model/eager-kernels"}),
            test::security("eager plan-v3 prepared kernel payload root \"/model/eager-kernels\" is not a confined "
                           "relative path"));
  // A root that holds none of the payloads fails on the first kernel path, not before.
  EXPECT_EQ(declared.load({std::string(kPackManifestPath), "model"}),
            test::security("evaluator reference \"model/state/k1.bin\" is not a declared loose or packed evaluator "
                           "payload"));

  // The manifest bytes and path are the valid ones; only the declared role differs, so the role
  // alone causes the refusal.
  EXPECT_EQ(EagerKernelPackArtifact(loaded_jit_pack(), PayloadRole::EvaluatorState).load(),
            test::security("prepared kernel-pack path \"model/eager-kernel-pack.json\" is not an evaluator-manifest "
                           "payload"));
  const Outcome trailing =
      EagerKernelPackArtifact(loaded_jit_pack(), PayloadRole::EvaluatorManifest, "\n{}").load();
  EXPECT_EQ(trailing.kind, "Serialization");
  EXPECT_TRUE(trailing.message.starts_with(
      "could not parse prepared kernel pack \"model/eager-kernel-pack.json\": trailing characters at line 2 column"))
      << trailing.message;
}

TEST(EagerKernelPackLoad, PayloadPathsAreConfinedDeclaredAndIntact) {
  const EagerKernelPackArtifact artifact(loaded_jit_pack());
  const VerifiedArtifact opened = artifact.open();
  const std::filesystem::path root = artifact.root() / kPackPayloadRoot;
  const PreparedKernelPackManifest pack = test::parsed_pack(loaded_jit_pack());
  // Calls the path check directly on a manifest in memory, so an edited manifest need not be
  // written back or declared again.
  const auto check = [&](const PreparedKernelPackManifest& edited, const std::filesystem::path& payload_root) {
    return test::outcome_of([&] { check_prepared_kernel_payload_paths(opened, payload_root, edited); });
  };
  EXPECT_EQ(check(pack, root), test::ok());
  // An absolute root outside the artifact is refused before any kernel is read.
  PreparedKernelPackManifest broken = pack;
  // A second defect, planted to prove the order: if kernel paths were examined first, the error
  // would name this one and not the root.
  broken.kernels[0].exact_evaluator_state_path = "../escape.bin";
  EXPECT_EQ(check(broken, artifact.root().parent_path() / "elsewhere"),
            test::security("prepared kernel payload root escapes the verified artifact"));

  // Both DirectTable paths are checked when both are given.
  PreparedKernelPackManifest both = pack;
  // `table` is a copy, so each edit below takes effect only once it is set back into the manifest.
  // The lookup is dereferenced unchecked and relies on the first jit kernel having a
  // "direct_table".
  JsonValue table = *both.kernels[0].f64_evaluator_manifest.find("direct_table");
  test::set_json_member(table, "library_path", JsonValue(std::string("lib/absent.so")));
  test::set_json_member(both.kernels[0].f64_evaluator_manifest, "direct_table", table);
  EXPECT_EQ(check(both, root),
            test::security("evaluator reference \"model/eager-kernels/lib/absent.so\" is not a declared loose or packed "
                           "evaluator payload"));
  // The library path is still the undeclared "lib/absent.so" here, so getting the descriptor error
  // shows that the descriptor path is examined first.
  test::set_json_member(table, "descriptor_path", JsonValue(std::uint64_t{1}));
  test::set_json_member(both.kernels[0].f64_evaluator_manifest, "direct_table", table);
  EXPECT_EQ(check(both, root), test::artifact("prepared kernel 1 DirectTable descriptor path must be text"));
  // With both members gone there is nothing to check, and that is an error of its own, not a pass.
  test::erase_json_member(table, "descriptor_path");
  test::erase_json_member(table, "library_path");
  test::set_json_member(both.kernels[0].f64_evaluator_manifest, "direct_table", table);
  EXPECT_EQ(check(both, root), test::artifact("prepared kernel 1 DirectTable has no payload path"));

}

TEST(EagerKernelPackLoad, EveryNamedPayloadIsHashed) {
  // A DirectTable descriptor and an evaluator application whose bytes no longer match.
  for (const std::string path : {"descriptors/k1.bin", "apps/k1.osb", "planes/k1-block4.osp"}) {
    // A fresh artifact for each path, so exactly one payload is damaged per pass and the failure
    // can only come from it.
    const EagerKernelPackArtifact artifact(loaded_jit_pack());
    const std::filesystem::path file = artifact.root() / kPackPayloadRoot / path;
    std::string bytes = test::read_file(file);
    // Flipping one bit keeps the size, so the digest has to catch the change: in a 10-byte file,
    // byte 5 changes and the length stays 10. The payload must not be empty.
    bytes[bytes.size() / 2] ^= 1;
    test::write_file(file, bytes);
    const Outcome outcome = artifact.load();
    EXPECT_EQ(outcome.kind, "Integrity") << path;
    EXPECT_NE(outcome.message.find("digest mismatch"), std::string::npos) << outcome.message;
  }
}

}  // namespace
}  // namespace trindle
