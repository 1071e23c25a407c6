// Fixtures of the evaluator payload suites: artifact directories with declared evaluator-state
// files and an evaluator payload container, tiny native libraries compiled by the system C
// compiler, and scoped environment variables.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/payloads.hpp"
#include "native/native_library.hpp"
#include "kolvex/writer.hpp"

namespace trindle::test {

// Sets (or, with nothing, unsets) an environment variable for the scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The bytes of a shared library built from `c_source` with "cc -shared -fPIC" and the
// optimisation flag `optimization` (compile_c_shared_library), once per source, flag and process;
// nothing when the system has no C compiler (a failed compile fails the test).
std::optional<std::string> compiled_library(std::string_view c_source, std::string_view optimization = "-O1");

// The library built from `c_source`, loaded through a private snapshot under `display_name`;
// null when the system has no C compiler.
std::shared_ptr<const PinnedNativeLibrary> load_compiled_library(std::string_view c_source, std::string display_name);

// A tiny library exporting `int trindle_test_value(void)`, which returns `value`.
std::optional<std::string> value_library(int value);

// The number of distinct files under `directory` that the process has mapped.
std::size_t mapped_files_under(const std::filesystem::path& directory);

// An artifact directory whose payloads a test writes and declares one by one.
class EvaluatorArtifact {
 public:
  // Creates `root` (a resolved path) when missing.
  explicit EvaluatorArtifact(std::filesystem::path root);

  const std::filesystem::path& root() const noexcept { return root_; }

  // Writes `bytes` at `path` under the root and declares them: "application/octet-stream", not
  // executable, with the host target when the role is evaluator-state.
  Payload put(const std::string& path, std::string_view bytes, PayloadRole role = PayloadRole::EvaluatorState);

  // Publishes a container of `members` at `path`, declares it as an evaluator-state payload and
  // returns the extension record that describes it.
  EvaluatorPayloadContainerExtension pack(const std::string& path, std::vector<KolvexMember> members);

  DeclaredPayloadTable table() const;

  // The artifact with its declared payloads and, given a record, the container it names.
  VerifiedArtifact open(const std::optional<EvaluatorPayloadContainerExtension>& container = std::nullopt) const;

  std::vector<Payload> payloads;

 private:
  std::filesystem::path root_;
};

}  // namespace trindle::test
