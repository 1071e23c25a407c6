/*
 * Supplies artifact tests with a manifest text that is valid for the host they run on, a way to
 * change one spot of it, and a way to put it on disk. A test usually takes the text, passes it
 * through edited for each fault it wants, and writes the result into a directory.
 */
#include "support/artifact_fixture.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/platform.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

std::string valid_manifest_json() {
  // The text is a fmt format string, so literal braces are doubled and single braces name an
  // argument. The host triple is filled in at run time, because a fixed one would be wrong on
  // other platforms. The payload's size_bytes of 2 and its digest describe the same content and
  // must be changed together.
  return fmt::format(R"({{
  "schema_version": 3,
  "kind": "velmorra-process-set",
  "artifact_id": "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e",
  "created_utc": "2025-03-14T09:26:53Z",
  "producer": {{"distribution": "velmorra", "version": "0.2.0",
    "versions": {{"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3, "runtime_physics": 1, "quillara_serialization": null, "c_abi": 1}},
    "target": {{"triple": "{host}", "cpu_features": []}}}},
  "model": {{"name": "sm", "source_kind": "built-in-sm", "content_sha256": "{digest}", "compiled_schema_version": 9}},
  "configuration": {{"toml_schema_version": 1, "requested_path": "config/requested.toml", "effective_path": "config/effective.toml", "adjustments": []}},
  "processes": [
    {{"id": "uu_ddx", "expression": "u u~ > d d~", "color_accuracy": "lc", "external_pdgs": [2, -2, 1, -1],
     "physics_path": "processes/uu_ddx/physics.json", "required_runtime_capabilities": ["ostrel.application.complex-f64.v1"],
     "aliases": [{{"id": "uxu_ddx", "expression": "u~ u > d d~", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2, 3]}}]}},
    {{"id": "gg_ttx", "expression": "g g > t t~", "color_accuracy": "full", "external_pdgs": [21, 21, 6, -6],
     "physics_path": "processes/gg_ttx/physics.json", "required_runtime_capabilities": ["ostrel.application.complex-f64.v1", "trindle.eager-dag.complex-f64.v1"], "aliases": []}}
  ],
  "default_process_id": "uu_ddx",
  "runtime": {{"engine": "trindle", "engine_version": "0.2.0", "evaluator_manifest_path": "evaluators/manifest.json",
    "required_runtime_capabilities": ["ostrel.application.complex-f64.v1", "trindle.eager-dag.complex-f64.v1"], "api_bundle_path": null}},
  "payloads": [
    {{"path": "processes/uu_ddx/physics.json", "role": "runtime-physics", "media_type": "application/json", "size_bytes": 2, "sha256": "{empty_object}", "executable": false, "process_id": "uu_ddx"}}
  ],
  "dependencies": [],
  "extensions": {{"artifact_identity": {{"kind": "velmorra-runtime-payload-identity", "schema_version": 1}}}}
}}
)",
                     fmt::arg("host", kHostTriple),
                     fmt::arg("digest", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
                     fmt::arg("empty_object", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
}

// Demanding a single occurrence keeps a test from changing the wrong spot unnoticed after the
// manifest text has been altered.
std::string edited(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string_view::npos) << from;
  // EXPECT_NE records the failure but does not stop the function, so it must return before replace
  // is called with npos.
  if (at == std::string_view::npos) return std::string(text);
  // Searching from at + 1 also finds overlapping repeats: "aa" in "aaa" counts as two occurrences.
  // The first one is still replaced after the failure is recorded.
  EXPECT_EQ(text.find(from, at + 1), std::string_view::npos) << from;
  std::string out(text);
  out.replace(at, from.size(), to);
  return out;
}

void write_artifact(const std::filesystem::path& directory, std::string_view manifest) {
  // Creates missing parents as well and accepts a directory that already exists.
  std::filesystem::create_directories(directory);
  write_file(directory / "artifact.json", manifest);
}

}  // namespace trindle::test
