// Runtime capabilities: the ids of the features this build executes, the checks of the lists
// artifacts and execution manifests declare, and the consistency of a compiled manifest's lists
// with what its evaluators and its structure call for.
//
// Capability ids are exact texts. In messages a set is written in braces in ascending byte order,
// a declared list in square brackets in its own order, each id quoted.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trindle {

struct EvaluatorManifest;
struct ExecutionManifest;

using CapabilitySet = std::set<std::string, std::less<>>;

// The 21 ids this build executes, in ascending byte order.
std::vector<std::string> supported_runtime_capabilities();

// True when `id` is one of them, byte for byte.
bool is_supported_runtime_capability(std::string_view id) noexcept;

// UnsupportedRuntimeCapability "unsupported runtime capability {id}: this Trindle build supports
// [...]", the id quoted, the supported ids listed in ascending byte order.
[[noreturn]] void fail_unsupported_runtime_capability(std::string_view id);

// Refuses a required list that names a legacy eager-dag id anywhere (Compatibility), then one that
// names an unsupported id (UnsupportedRuntimeCapability "unsupported runtime capability {id}:
// this Trindle build supports [...]", the first such id). An empty list passes.
void check_required_runtime_capabilities(std::span<const std::string> required);

// Integrity "{label} capabilities [...] do not match evaluator capabilities {...}" unless the
// declared list names no id twice and, as a set, equals `expected`.
void check_declared_capabilities(std::span<const std::string> declared, const CapabilitySet& expected,
                                 std::string_view label);

bool requires_runtime_selectors(std::span<const std::string> declared) noexcept;
bool requires_compiled_plane_arena(std::span<const std::string> declared) noexcept;

// The capabilities an evaluator tree needs: each leaf's `runtime_capability`, which must be one
// its variant may declare (Compatibility "evaluator declares runtime capability {}, expected one of
// [...]"); a chunked evaluator's own list must equal its children's set (Integrity "chunked
// evaluator capabilities [...] do not match child capabilities {...}").
CapabilitySet required_evaluator_capabilities(const EvaluatorManifest& evaluator);

// Fails with the first id of `required_evaluator_capabilities` this build does not support
// (UnsupportedRuntimeCapability, as `check_required_runtime_capabilities`).
void check_evaluator_runtime_capabilities(const EvaluatorManifest& evaluator);

// Checks that every capability list of a compiled manifest is exactly what its evaluators and its
// structure call for, nested executions first (each completely), then the model-parameter
// evaluator, the stage evaluator set and the manifest's own list. All mismatches are Integrity.
void check_compiled_runtime_capabilities(const ExecutionManifest& manifest);

// Matches an inner list against an outer one as sets: lists equal element by element and strictly
// ascending match at once; otherwise Integrity "{label} contains duplicate runtime capabilities"
// for a repeated inner id, then `match_runtime_capabilities`.
void unique_runtime_capabilities(std::span<const std::string> outer, std::span<const std::string> inner,
                                 std::string_view label);

// Integrity "{label} runtime capabilities [...outer] do not match {...inner}" unless the outer
// list names no id twice and, as a set, equals `inner`.
void match_runtime_capabilities(std::span<const std::string> outer, const CapabilitySet& inner,
                                std::string_view label);

}  // namespace trindle
