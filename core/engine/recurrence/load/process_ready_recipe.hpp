// The build of the process-ready recipe of a recurrence process (the record:
// "recurrence/bootstrap/ready_recipe.hpp") from the checked manifest on the staged artifact, its
// runtime container and the physics, as the recurrence load reads them.
#pragma once

#include <filesystem>

#include "artifact/payloads.hpp"
#include "recurrence/bootstrap/ready_recipe.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

struct ProcessPhysics;

// The recipe of a checked manifest on a staged artifact, made from what the manifest route's load
// produces over the staged files (`load_recurrence_runtime` as the image build runs it: every check
// of the load, the colour payload decoded and the lane assembled, but no JIT application compiled,
// no native library opened and no derived parameter evaluated). Its errors pass through
// unchanged: what that load refuses, the recipe is refused for. `process_directory` is the
// absolute process directory inside the artifact root.
RecurrenceProcessReadyRecipe build_recurrence_process_ready_recipe(const VerifiedArtifact& artifact,
                                                                   const std::filesystem::path& process_directory,
                                                                   const RecurrenceExecutionManifest& manifest,
                                                                   const ProcessPhysics& physics);

}  // namespace trindle
