// The checks of a prepared kernel pack as a whole, run before any of its kernels is bound or
// loaded: its ABI, backend, value-tree fields, target (against this host for native code, the
// portable OstRel target for JIT code), kernels and block variants; then, for a pack that belongs
// to an artifact, the artifact's portable target. Also the evaluator payload root of a bare
// directory, from which the build-time preflight loads a pack's evaluators.
#pragma once

#include <filesystem>
#include <string_view>

#include "artifact/payloads.hpp"

namespace trindle {

struct PreparedKernelPackManifest;
struct Target;

// Validates the pack; the first failing check is thrown (Compatibility, Artifact or Integrity),
// the kernel and variant checks' own errors unchanged.
void validate_prepared_kernel_pack(const PreparedKernelPackManifest& pack);

// For an artifact of the portable triple: the pack must be a portable level-2 JIT pack and the
// artifact declare no CPU features, else Compatibility "portable-64le {kind} artifacts require an
// authenticated portable O2 OstRel prepared kernel pack; C++ and ASM packs remain
// target-specific". Any other artifact triple passes. Called after `validate_prepared_kernel_pack`.
void check_portable_kernel_pack(const PreparedKernelPackManifest& pack, const Target& artifact_target,
                                std::string_view kind);

// The root of a bare payload directory: root and payload root both `directory`, a new empty
// library cache, no declared payload table and no payload container.
EvaluatorPayloadRoot standalone_evaluator_payload_root(const std::filesystem::path& directory);

}  // namespace trindle
