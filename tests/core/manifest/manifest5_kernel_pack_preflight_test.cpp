// The build-time preflight of a prepared kernel pack: every evaluator loaded from a bare payload
// directory and counted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/loading/kernel_pack_preflight.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"
#include "support/sanitized.hpp"

namespace trindle {
namespace {

// Writes `files` as "pack.json" beside the payload directory "kernels" and preflights them.
class PreflightDirectory {
 public:
  explicit PreflightDirectory(const test::PreparedPackFiles& files) {
    test::write_pack_files(files, manifest(), payloads());
  }

  std::filesystem::path manifest() const { return directory_ / "pack.json"; }
  std::filesystem::path payloads() const { return directory_ / "kernels"; }
  std::uint64_t run() const { return preflight_eager_kernel_pack(manifest(), payloads()); }

 private:
  test::TempDir directory_;
};

TEST(KernelPackPreflight, CountsEveryLoadedEvaluator) {
  // Two vertices, one with a block variant, and a derivation kernel: 3 + 1.
  const PreflightDirectory jit(test::write_prepared_kernel_pack(
      "jit", {test::current_vertex_spec(1, 2, 2, true), test::current_vertex_spec(2, 3, 1),
              test::model_parameter_spec(3, {"mt"}, {"ymt"})}));
  EXPECT_EQ(jit.run(), 4u);
  // Only derivation kernels: their number, nothing registered.
  const PreflightDirectory parameters(
      test::write_prepared_kernel_pack("jit", {test::model_parameter_spec(5, {"mt", "mw"}, {"ymt", "ymw"})}));
  EXPECT_EQ(parameters.run(), 1u);
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  const PreflightDirectory cpp(test::write_prepared_kernel_pack(
      "cpp", {test::current_vertex_spec(1, 2, 1), test::current_vertex_spec(2, 3, 2),
              test::model_parameter_spec(3, {"mt"}, {"ymt"})}));
  EXPECT_EQ(cpp.run(), 3u);
}

TEST(KernelPackPreflight, Failures) {
  test::PreparedPackFiles files = test::write_prepared_kernel_pack("jit", {test::current_vertex_spec(1, 2, 2, true)});
  const PreflightDirectory valid(files);

  const std::filesystem::path missing = valid.payloads() / "absent.json";
  EXPECT_EQ(test::outcome_of([&] { preflight_eager_kernel_pack(missing, valid.payloads()); }),
            test::artifact("could not read prepared kernel pack " + missing.string() + ": No such file or directory (os error 2)"));

  test::PreparedPackFiles trailing = files;
  trailing.manifest_json += " {}";
  const PreflightDirectory second_value(trailing);
  const test::Failure parse = test::failure_of([&] { second_value.run(); });
  EXPECT_EQ(parse.kind, "Serialization");
  EXPECT_TRUE(parse.message.starts_with("could not parse prepared kernel pack " + second_value.manifest().string() +
                                        ": trailing characters at line 1 column "))
      << parse.message;

  // An evaluator taking one input more than its kernel.
  test::PreparedPackFiles wider = files;
  const std::string declared = "\"input_len\":2";
  wider.manifest_json.replace(wider.manifest_json.find(declared), declared.size(), "\"input_len\":3");
  EXPECT_EQ(test::outcome_of([&] { PreflightDirectory(wider).run(); }),
            test::integrity("prepared kernel 1 evaluator I/O (3, 2) does not match (2, 2)"));

  // A payload root without the kernel's application fails with the loader's error.
  std::filesystem::remove(valid.payloads() / "apps/k1.osb");
  const test::Failure unloaded = test::failure_of([&] { valid.run(); });
  EXPECT_EQ(unloaded.kind, "Artifact");
  EXPECT_TRUE(unloaded.message.starts_with("could not read evaluator payload ")) << unloaded.message;
}

// A FIFO or a device given as the pack is refused before anything is read from it: /dev/zero
// would be read until memory runs out, and the open does not wait for a FIFO's writer.
TEST(KernelPackPreflight, RefusesPacksThatAreNotRegularFiles) {
  const test::TempDir dir;
  const std::filesystem::path fifo = dir / "pack.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refusal = [](const std::filesystem::path& path) {
    return test::artifact("could not read prepared kernel pack " + path.string() + ": not a regular file");
  };
  EXPECT_EQ(test::outcome_of([&] { preflight_eager_kernel_pack(fifo, dir.path()); }), refusal(fifo));
  if (test::sanitized()) GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
  // In a child process whose address space is limited to 1 GiB, so that an endless read ends.
  const auto limited_preflight = [&] {
    const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const test::Outcome got = test::outcome_of([&] { preflight_eager_kernel_pack("/dev/zero", dir.path()); });
    if (!(got == refusal("/dev/zero"))) {
      std::fprintf(stderr, "%s: %s\n", got.kind.c_str(), got.message.c_str());
      std::_Exit(1);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(limited_preflight(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace trindle
