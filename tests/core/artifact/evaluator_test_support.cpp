/*
 * Builds what the evaluator payload suites run on: artifact directories, small compiled libraries
 * and temporary environment settings. `EvaluatorArtifact` writes files and records them in
 * `payloads`; `open` later turns that list into a manifest and a table, so files must be put or
 * packed before opening. Compiled libraries are kept in a table shared by the whole process,
 * guarded by a mutex.
 */
#include "artifact/evaluator_test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "support/c_shared_library.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

namespace fs = std::filesystem;

// The old value is copied at once, because the pointer from `getenv` may not survive the change
// that follows. An empty `saved_` means the variable was unset, which differs from set to "". The
// name is kept as a pointer and must outlive this object.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* current = std::getenv(name)) saved_ = current;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_, saved_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::optional<std::string> compiled_library(std::string_view c_source, std::string_view optimization) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::string> built;  // by (flag, source)
  static std::unique_ptr<TempDir> directory;

  // Held through the compile, so two threads asking for the same source build it once.
  std::lock_guard lock(mutex);
  if (!have_c_compiler()) return std::nullopt;
  std::pair<std::string, std::string> key(optimization, c_source);
  if (const auto found = built.find(key); found != built.end()) return found->second;

  if (!directory) directory = std::make_unique<TempDir>();
  // Numbered by the successful builds so far: "lib0", then "lib1". A failed compile adds no entry,
  // so the next attempt uses the same name again.
  const std::string stem = fmt::format("lib{}", built.size());
  const fs::path source = *directory / (stem + ".c");
  const fs::path library = *directory / (stem + ".so");
  const fs::path log = *directory / (stem + ".log");
  write_file(source, c_source);
  if (!compile_c_shared_library(source, library, log, optimization)) {
    ADD_FAILURE() << "could not compile a test library:\n" << read_file(log);
    return std::nullopt;
  }
  return built.emplace(std::move(key), read_file(library)).first->second;
}

// Null also stands for a failed compile, which has by then been recorded as a test failure.
std::shared_ptr<const PinnedNativeLibrary> load_compiled_library(std::string_view c_source, std::string display_name) {
  const std::optional<std::string> bytes = compiled_library(c_source);
  if (!bytes) return nullptr;
  return load_native_library_snapshot(as_bytes(*bytes), std::move(display_name));
}

std::optional<std::string> value_library(int value) {
  return compiled_library(fmt::format("int trindle_test_value(void) {{ return {}; }}\n", value));
}

// A library has a line per mapped segment, so paths go into a set. The text is taken to the line's
// end, including the mark the kernel adds for a removed file. The slash in the prefix keeps
// "snapshots2" from matching "snapshots".
std::size_t mapped_files_under(const fs::path& directory) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  const std::string prefix = directory.native() + "/";
  for (std::string line; std::getline(maps, line);) {
    const std::size_t at = line.find(prefix);
    if (at != std::string::npos) files.insert(line.substr(at));
  }
  return files.size();
}

EvaluatorArtifact::EvaluatorArtifact(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

Payload EvaluatorArtifact::put(const std::string& path, std::string_view bytes, PayloadRole role) {
  const fs::path file = root_ / path;
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
  // Set explicitly so that the mode, 0644, does not depend on the umask.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  Payload payload;
  payload.path = path;
  payload.role = role;
  payload.media_type = "application/octet-stream";
  payload.size_bytes = bytes.size();
  payload.sha256 = digest_to_text(sha256(bytes));
  if (role == PayloadRole::EvaluatorState) payload.target = Target{std::string(kHostTriple), {}};
  payloads.push_back(payload);
  return payload;
}

EvaluatorPayloadContainerExtension EvaluatorArtifact::pack(const std::string& path, std::vector<KolvexMember> members) {
  fs::create_directories((root_ / path).parent_path());
  const KolvexLayout layout = kolvex_publish_container(root_ / path, std::move(members));
  // Reads the published file back and writes the same bytes again through `put`, which records
  // their size and digest.
  const Payload declared = put(path, read_file(root_ / path));
  std::uint64_t unpacked = 0;
  for (const KolvexIndexEntry& entry : layout.entries) unpacked += entry.length;
  return EvaluatorPayloadContainerExtension{std::string(kEvaluatorPayloadContainerKind),
                                            kEvaluatorPayloadContainerSchemaVersion,
                                            std::string(kEvaluatorPayloadContainerStorageAbi),
                                            declared.path,
                                            layout.entries.size(),
                                            unpacked,
                                            digest_to_text(layout.index_sha256)};
}

DeclaredPayloadTable EvaluatorArtifact::table() const {
  ArtifactManifest manifest;
  manifest.payloads = payloads;
  return build_declared_payload_table(manifest);
}

// The manifest and table are copies of the list as it stands, so later changes to files or
// `payloads` leave an open artifact's declarations alone. The container is checked against the
// table before the table is moved away.
VerifiedArtifact EvaluatorArtifact::open(const std::optional<EvaluatorPayloadContainerExtension>& container) const {
  auto declared = std::make_shared<const DeclaredPayloadTable>(table());
  std::shared_ptr<const KolvexContainer> opened;
  if (container) opened = open_evaluator_payload_container(root_, *container, *declared);
  ArtifactManifest manifest;
  manifest.payloads = payloads;
  return make_verified_artifact(root_, std::move(manifest), std::move(declared), std::move(opened));
}

}  // namespace trindle::test
