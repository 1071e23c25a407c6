// The plane-arena contract of a compiled process: its stages run as fused stage evaluators over
// one arena of complex planes, every evaluator leaf a direct application. An artifact declares it
// with "compiled-plane-arena-v1" and describes each stage's bindings; before any evaluator is
// built the contract must be complete, and every stage's bindings must be those its DAG metadata
// implies. Reads the manifest only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trindle {

struct ExecutionManifest;
struct GenericSerializedStageEvaluatorManifest;

enum class PlaneArenaRoute : std::uint8_t {
  NoFusedStageEvaluators,  // no stage evaluators and no capability: the load continues without them
  PlaneArena,              // a complete contract, every stage checked
};

// Integrity when the capability, the stage evaluators' leaves and the stage bindings do not form
// one complete contract; Compatibility for stage evaluators that predate the contract.
PlaneArenaRoute check_compiled_plane_arena_contract(const ExecutionManifest& manifest);

// Entry `position` of the fused stage list (the stages, then the amplitude stage) against its
// plane-arena bindings.
void check_compiled_plane_arena_stage(const ExecutionManifest& manifest, const GenericSerializedStageEvaluatorManifest& entry,
                                      std::size_t position);

}  // namespace trindle
