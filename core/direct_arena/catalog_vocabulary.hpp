// The vocabulary shared by the prepared Direct-Arena catalog and the manifests that refer to it:
// executor roles with their manifest names and destination operations, SHA-256 digests written as
// text, canonical-value digests, scalar bindings (literals, intrinsic scales) and the in-process
// intrinsics a catalog may name. Every helper is a pure function of its arguments.
//
//   role            manifest name    display          destination operation
//   Source          "source"         "Source"         "initialize"
//   Contribution    "contribution"   "Contribution"   "add"
//   Finalization    "finalization"   "Finalization"   "finalize-in-place"
//   Closure         "closure"        "Closure"        "closure-add"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

class JsonValue;
struct RecurrenceDirectPayloadBindingManifest;
struct RecurrenceDirectScalarProjectionManifest;
struct RecurrenceDirectTemplateManifest;

// "source", "contribution", "finalization", "closure".
std::string_view direct_executor_role_manifest_name(DirectExecutorRole role) noexcept;
// The operation a role's destination takes: "initialize", "add", "finalize-in-place",
// "closure-add".
std::string_view direct_destination_operation_name(DirectExecutorRole role) noexcept;

// Artifact "{field} must be a lowercase SHA-256 digest" unless `text` is exactly 64 characters
// of 0-9 and a-f.
void parse_sha256_hex_field(std::string_view field, std::string_view text);

// The 32 bytes of a digest text: Artifact "{label} is not a SHA-256 digest" (not 64
// characters), "{label} is not lowercase hexadecimal", "{label} must not be all zero".
Sha256Digest parse_sha256_digest(std::string_view label, std::string_view text);

// The lowercase hexadecimal SHA-256 of the value's canonical JSON text (no domain tag).
std::string canonical_value_sha256_hex(const JsonValue& value);

// From a manifest role name, the role's destination-operation name, or the role; any other name
// (the display forms included): Compatibility "unsupported Direct-Arena executor role {}".
std::string_view parse_direct_arena_executor_role(std::string_view role_name);
DirectExecutorRole parse_direct_arena_role(std::string_view role_name);

// Integrity "Direct-Arena destination operation {} does not match role {}; expected {}" unless
// `operation` is the role's destination operation.
void check_destination_operation(DirectExecutorRole role, std::string_view operation);

// A stored destination operation: 0 to 3, else InvalidArgument "recurrence direct plan: unknown
// destination-operation discriminant {}".
DirectDestinationOperation decode_destination_operation(std::uint16_t value);

// The finite literal bound to scalar input `parameter_binding` of a native prepared call: the
// parameter binding must exist and be a scalar binding of an existing scalar projection (else
// Integrity "native Direct-Arena {label} is not bound to a scalar"), the projection a literal
// ("... is not an immutable literal"), its value finite ("... is non-finite").
double native_literal_scalar(const RecurrenceDirectPayloadBindingManifest& binding, std::uint32_t parameter_binding,
                             std::string_view label);

// The contribution intrinsics by identifier: Compatibility "unsupported Direct-Arena recurrence
// contribution intrinsic {}" for any other text.
RecurrenceContributionIntrinsic parse_contribution_intrinsic(std::string_view identifier);

// The scale record of an intrinsic contribution executor and its intrinsic.
struct ContributionIntrinsicScale {
  DirectIntrinsicScale scale;  // parameter index 0xFFFFFFFF for a constant
  RecurrenceContributionIntrinsic intrinsic = RecurrenceContributionIntrinsic::WeylVectorToWeylA;
};

// From the template of an intrinsic contribution executor, in order: no template (Artifact
// "contribution intrinsic has no template"); not exactly one intrinsic-scale projection (Integrity
// "contribution intrinsic must carry exactly one intrinsic scale"); a non-finite constant
// (InvalidArgument "Direct-Arena recurrence intrinsic scale must be finite"); a parameter index
// 0xFFFFFFFF (InvalidArgument "Direct-Arena recurrence intrinsic parameter index uses the reserved
// sentinel"); then the intrinsic identifier, as `parse_contribution_intrinsic`.
ContributionIntrinsicScale contribution_intrinsic_scale(const RecurrenceDirectTemplateManifest* entry);

// Nothing for a constant scale (parameter index 0xFFFFFFFF) or a scale whose prepared parameter is
// among the `parameter_count` of the plan the executor runs; else InvalidArgument "Direct-Arena
// template {executor} scales by prepared parameter {index}, but the plan's prepared parameter count
// is {count}". The parameter planes of every run hold the plan's count: such a scale fails every
// call of its executor, whatever the point.
void check_contribution_scale_parameter(std::uint32_t executor, std::uint32_t parameter_index,
                                        std::uint32_t parameter_count);

// The in-process row executor of a contribution intrinsic.
DirectExecutorFn contribution_intrinsic_executor(RecurrenceContributionIntrinsic intrinsic) noexcept;
// True for the five contribution intrinsic executors.
bool is_contribution_intrinsic_executor(DirectExecutorFn function) noexcept;

// The in-process executor of a finalization or closure intrinsic: the identity and the three
// propagators for finalizations, the closure reduction for any identifier beginning (as bytes)
// with "trindle.closure-reduce.v1:". Anything else: Compatibility "unsupported process
// Direct-Arena intrinsic {} for {}" (identifier, role display).
DirectExecutorFn resolve_process_intrinsic(DirectExecutorRole role, std::string_view identifier);

// The compact form of a prepared call's scalar binding: Artifact "Direct-Arena literal scalar
// projection is not finite", Integrity "intrinsic scale cannot be used by a prepared OstRel
// callable".
RecurrenceScalarProjection check_literal_scalar_projection(const RecurrenceDirectScalarProjectionManifest& binding);

}  // namespace trindle
