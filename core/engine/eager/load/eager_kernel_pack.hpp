// The prepared kernel pack of an eager process as its load reaches it: the pack manifest read as
// an authenticated evaluator-manifest payload, parsed, validated for this host and route, and
// every payload path its kernels and block variants name proved confined, declared and intact
// under the pack's payload root.
#pragma once

#include <filesystem>
#include <string_view>

#include "artifact/payloads.hpp"
#include "records/kernel_pack.hpp"

namespace trindle {

struct EagerV3KernelPackReference;

struct EagerKernelPack {
  PreparedKernelPackManifest manifest;
  std::filesystem::path payload_root;  // the artifact root joined with the confined payload root
};

// The strict reading of a kernel-pack manifest text (nesting up to 128 levels, only blanks, tabs,
// line feeds and carriage returns after the value); the reader's JsonReadError otherwise.
PreparedKernelPackManifest parse_prepared_kernel_pack_json(std::string_view bytes);

// Loads the pack `reference` names. Security "{label} {quoted path} is not a confined relative
// path" (labels "eager plan-v3 prepared kernel-pack manifest path" and "eager plan-v3 prepared
// kernel payload root"), "prepared kernel-pack manifest path is not valid UTF-8", "artifact path
// {} is not a declared payload", "prepared kernel-pack path {} is not an evaluator-manifest
// payload"; Serialization "could not parse prepared kernel pack {}: {}"; the validation, portable
// target, payload read and payload path errors pass on.
EagerKernelPack load_eager_kernel_pack(const VerifiedArtifact& artifact, const EagerV3KernelPackReference& reference);

// Proves that `payload_root` lies inside the artifact (Security "prepared kernel payload root
// escapes the verified artifact") and that every evaluator-state path, evaluator payload and
// DirectTable payload of the pack's kernels and variants is a confined path of a declared payload
// under it whose bytes match their declaration.
void check_prepared_kernel_payload_paths(const VerifiedArtifact& artifact, const std::filesystem::path& payload_root,
                                         const PreparedKernelPackManifest& pack);

}  // namespace trindle
