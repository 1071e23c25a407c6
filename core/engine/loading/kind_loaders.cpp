/*
 * Ties the four execution kinds to their names, capabilities and loaders, and gives one view of
 * identity over manifests of different types. The number of a kind is also the index of its
 * manifest in the parsed variant, so the two orders must change together.
 */
#include "engine/loading/kind_loaders.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/compiled/arena/compiled_loader.hpp"
#include "engine/compiled/lane/compiled_route.hpp"
#include "engine/eager/load/eager_kind_loader.hpp"
#include "engine/on_the_fly/load/on_the_fly_kind_loader.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "records/execution_manifest.hpp"

namespace trindle {

std::string_view execution_kind_name(ExecutionKind kind) noexcept {
  switch (kind) {
    case ExecutionKind::Compiled: return "compiled";
    case ExecutionKind::Eager: return "eager";
    case ExecutionKind::Recurrence: return "recurrence";
    case ExecutionKind::OnTheFly: return "on-the-fly";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new kind lacks a case.
  return "compiled";
}

std::string_view execution_kind_capability(ExecutionKind kind) noexcept {
  switch (kind) {
    case ExecutionKind::Compiled: return "compiled-plane-arena-v1";
    case ExecutionKind::Eager: return "trindle.eager-runtime-layout.complex-f64.v1";
    case ExecutionKind::Recurrence: return "trindle.recurrence-direct-arena.complex-f64.v1";
    case ExecutionKind::OnTheFly: return "trindle.on-the-fly.complex-f64.v1";
  }
  return "compiled-plane-arena-v1";
}

void refuse_unbuilt_capability(std::string_view capability) {
  fail(ErrorKind::UnsupportedRuntimeCapability, "unsupported runtime capability {}: {}", trindle::quoted(capability),
       "not part of this build yet");
}

void refuse_unbuilt_kind(ExecutionKind kind) { refuse_unbuilt_capability(execution_kind_capability(kind)); }

// The cast holds because the variant lists its alternatives in enum order: the recurrence manifest
// is at index 2 and ExecutionKind::Recurrence is 2. Reordering either one would still compile and
// mislabel manifests.
ExecutionKind execution_kind_of(const ParsedExecutionManifest& manifest) noexcept {
  return static_cast<ExecutionKind>(manifest.index());
}

// Nothing is copied for the views and spans, so the manifest must outlive the result.
ExecutionManifestIdentity execution_manifest_identity(const ExecutionManifest& manifest) noexcept {
  return {manifest.key, manifest.process, manifest.color_accuracy, manifest.external_pdg_order,
          manifest.required_runtime_capabilities};
}

ExecutionManifestIdentity execution_manifest_identity(const ParsedExecutionManifest& manifest) {
  return std::visit(
      [](const auto& held) -> ExecutionManifestIdentity {
        TRINDLE_INVARIANT(held != nullptr, "parsed execution manifest");
        // The compiled manifest is a plain record read by the overload above; the other three
        // answer through the virtual identity() of their common base.
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::unique_ptr<ExecutionManifest>>) {
          return execution_manifest_identity(*held);
        } else {
          return held->identity();
        }
      },
      manifest);
}

// The struct owns nothing: it holds the addresses of objects that the kinds hand out by reference.
KindLoaders built_kind_loaders() noexcept {
  KindLoaders loaders;
  loaders.compiled = &compiled_direct_arena_loader();
  loaders.eager = &eager_execution_loader();
  loaders.recurrence = &recurrence_execution_loader();
  loaders.on_the_fly = &on_the_fly_execution_loader();
  loaders.compiled_routes = &compiled_evaluation_routes();
  return loaders;
}

}  // namespace trindle
