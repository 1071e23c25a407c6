// The payloads a recurrence process may need besides its runtime container, each read through
// the artifact's declared-payload index, confined to the artifact and checked against the
// identity recorded for it: the model's prepared kernel pack, the colour-contraction payload of
// an NLC or full-colour process, and the helicity dispatch of a helicity-selector companion plan;
// with the physics rule that decides whether a process admits a companion at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "artifact/payloads.hpp"
#include "records/kernel_pack.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/manifest/plan_summary.hpp"

namespace trindle {

struct ProcessPhysics;

// Integrity "recurrence helicity-selector companion requires complete helicity and
// contracted-color coverage", "recurrence helicity-selector companion requires unit
// physical-helicity coefficients and zero structural-zero coefficients" (exact comparison).
void check_companion_physics_coverage(const ProcessPhysics& physics);

// Integrity "recurrence helicity-selector companion is bound to a different primary process" unless
// the primary plan's process digest, the companion's and the companion plan's bound one are equal.
void check_companion_primary_process(std::string_view primary, std::string_view companion, std::string_view bound);

// The companion plan's exact helicity dispatch: Integrity "recurrence helicity-selector plan has no
// exact helicity dispatch" without a reference; Security "artifact path {} is not a declared
// payload"; Integrity "recurrence helicity dispatch disagrees with its authenticated payload" (role,
// media type, owner, executable flag, size, digest); the verified read, the decoding and the
// check against the plan (errors unchanged); Integrity "decoded recurrence helicity dispatch
// disagrees with its bounded summary".
RecurrenceHelicityDispatch load_selector_helicity_dispatch(const VerifiedArtifact& artifact,
                                                           const DirectRecurrencePlan& companion_plan,
                                                           const RecurrenceHelicityDispatchReference* reference);

struct RecurrenceKernelPack {
  PreparedKernelPackManifest manifest;
  std::filesystem::path payload_root;  // the artifact root joined with the confined payload root
};

// Security "recurrence prepared kernel-pack manifest path {} is not a confined relative path",
// "recurrence kernel-pack manifest path is not valid UTF-8", "artifact path {} is not a declared
// payload", "recurrence kernel-pack manifest is not an evaluator-manifest payload"; the verified
// read; Serialization "could not parse recurrence prepared kernel pack: {}"; the pack validation
// and portable-pack rule; Security "recurrence prepared kernel payload root {} is not a confined
// relative path".
RecurrenceKernelPack load_recurrence_kernel_pack(const VerifiedArtifact& artifact, std::string_view manifest_path,
                                                 std::string_view payload_root);

// The artifact root joined with `payload_root`: Security "process-ready recurrence kernel payload
// root {} is not a confined relative path".
std::filesystem::path resolve_recipe_kernel_payload_root(const std::filesystem::path& artifact_root,
                                                         std::string_view payload_root);

// The colour-contraction payload of process `process_id` in `process_directory` (absolute, inside
// the artifact root): Security "recurrence process root escapes the artifact", "recurrence color
// payload path is not UTF-8", "artifact path {} is not a declared payload"; Integrity "recurrence
// color-contraction payload disagrees with execution.json" (declaration); the verified read;
// Integrity "recurrence color-contraction payload has an invalid semantic digest", "recurrence
// color-contraction payload digest is inconsistent"; the decoding; Integrity "recurrence
// color-contraction payload disagrees with its bounded summary", "recurrence color-contraction
// factorization disagrees with its bounded summary".
RecurrenceColorContraction load_recurrence_color_contraction(const VerifiedArtifact& artifact,
                                                             const std::filesystem::path& process_directory,
                                                             std::string_view process_id,
                                                             const RecurrenceColorContractionReference& reference);

// The same for an optional reference; none without one.
std::optional<RecurrenceColorContraction> load_optional_recurrence_color_contraction(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory, std::string_view process_id,
    const std::optional<RecurrenceColorContractionReference>& reference);

}  // namespace trindle
