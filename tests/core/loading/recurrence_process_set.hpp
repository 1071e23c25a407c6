// A process-set artifact of generated recurrence processes, ready for the bootstrap fast path: the
// artifacts of the processes, written apart by the generator, merged under one root. Their files
// lie side by side (the model payloads they share are byte-identical), "artifact.json" lists every
// process (kind "velmorra-process-set", the default process when one is given) and its runtime
// record names the execution-set manifest "execution-set.json", which names each process's
// execution.json and is declared as an evaluator-manifest payload of no process. Header-only, so
// that the generator program writes such artifacts too.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "artifact/open_manifest.hpp"
#include "artifact/payloads.hpp"
#include "common/sha256.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "support/json_edit.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

inline constexpr std::string_view kExecutionSetPath = "execution-set.json";

inline std::string json_string_list(const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  for (const std::string& name : names) entries.push_back(json_string(name));
  return fmt::format("[{}]", fmt::join(entries, ","));
}

// Writes the processes of `specs` (distinct keys) as one bootstrap-ready process-set artifact
// under `root`, `default_process` its default process when given, and returns their keys in order.
// An execution-set entry per process, in that order, with the process's capabilities; the set's
// capabilities and the runtime record's are their union. std::runtime_error when two processes
// declare one path differently.
inline std::vector<std::string> write_recurrence_process_set(const std::filesystem::path& root,
                                                             std::span<const RecurrenceArtifactSpec> specs,
                                                             const std::optional<std::string>& default_process) {
  std::filesystem::create_directories(root);
  std::map<std::string, Payload> payloads;
  std::vector<std::string> keys, processes, entries;
  std::set<std::string> capabilities;
  std::string first_manifest;
  for (const RecurrenceArtifactSpec& spec : specs) {
    TempDir apart;
    const GeneratedRecurrenceArtifact written = write_recurrence_artifact(apart.path(), spec);
    const std::string manifest = read_file(apart.path() / "artifact.json");
    if (first_manifest.empty()) first_manifest = manifest;
    for (const Payload& payload : open_artifact_manifest(apart.path()).manifest.payloads) {
      const auto [at, added] = payloads.emplace(payload.path, payload);
      if (!added && !(at->second == payload)) {
        throw std::runtime_error(fmt::format("the processes of a set declare {} differently", payload.path));
      }
      if (!added) continue;
      const std::filesystem::path target = root / payload.path;
      std::filesystem::create_directories(target.parent_path());
      std::filesystem::copy_file(apart.path() / payload.path, target);
    }
    keys.push_back(written.process_key);
    processes.push_back(json_at(manifest, "processes.0"));
    const std::vector<std::string>& own = written.process.required_runtime_capabilities;
    capabilities.insert(own.begin(), own.end());
    entries.push_back(fmt::format(R"({{"process_id":{},"manifest_path":{},"required_runtime_capabilities":{}}})",
                                  json_string(written.process_key),
                                  json_string(fmt::format("processes/{}/execution.json", written.process_key)),
                                  json_string_list(own)));
  }
  const std::vector<std::string> all(capabilities.begin(), capabilities.end());
  const std::string set = fmt::format(
      R"({{"schema_version":3,"kind":"velmorra-runtime-execution-set","required_runtime_capabilities":{},)"
      R"("processes":[{}]}})",
      json_string_list(all), fmt::join(entries, ","));
  write_file(root / kExecutionSetPath, set);
  Payload declared;
  declared.path = std::string(kExecutionSetPath);
  declared.role = PayloadRole::EvaluatorManifest;
  declared.media_type = "application/json";
  declared.size_bytes = set.size();
  declared.sha256 = digest_to_text(sha256(set));
  payloads.emplace(declared.path, declared);

  std::vector<JsonEdit> edits = {{"kind", json_string("velmorra-process-set")},
                                 {"processes", fmt::format("[{}]", fmt::join(processes, ","))},
                                 {"runtime.evaluator_manifest_path", json_string(kExecutionSetPath)},
                                 {"runtime.required_runtime_capabilities", json_string_list(all)}};
  if (default_process) edits.push_back({"default_process_id", json_string(*default_process)});
  write_file(root / "artifact.json", first_manifest);
  std::vector<Payload> inventory;
  for (auto& [path, payload] : payloads) inventory.push_back(payload);
  rewrite_bootstrap_artifact_manifest(root, std::move(inventory), std::move(edits));
  make_recurrence_artifact_bootstrap_ready(root);
  return keys;
}

}  // namespace trindle::test
