// The process-ready route of the recurrence loaders: the whole recurrence state of one process
// built from the process-ready recipe of its bootstrap image, without reading execution.json. The
// recipe carries precomputed what the execution-manifest route derives (particle masses and their
// names, external roles, source domains, the public colour-flow and resolved-helicity mappings);
// every such value, and every identity the recipe claims, is checked against the containers and
// payloads the load opens.
#pragma once

#include <filesystem>

#include "artifact/payload_container.hpp"
#include "artifact/payloads.hpp"
#include "engine/recurrence/load/process_ready_recipe.hpp"
#include "engine/recurrence/load/recurrence_runtime_load.hpp"

namespace trindle {

struct ProcessPhysics;

// In this order, the first failure thrown unchanged and everything built so far released:
//  1 Compatibility "process-ready recurrence has unsupported color accuracy {}", then the colour
//    contraction's FFT-provenance rule;
//  2 Compatibility "process-ready recurrence must require exactly {}" (the capability list the
//    colour accuracy, the colour factorization and the companion call for, in byte order);
//  3 Integrity "process-ready recurrence external roles disagree with authenticated physics";
//  4 the runtime container of the recipe's plan;
//  5 with a companion: its physics rule, Integrity "process-ready recurrence companion belongs to
//    a different process", its own runtime container;
//  6 the evaluator payload container, opened into `artifact` when the companion, a derived
//    parameter or a payload-backed process executor needs it (Internal "declared evaluator payload
//    container resolved to no reader");
//  7 the runtime parameters, their name table, the prepared defaults and projections;
//  8-9 Integrity "process-ready recurrence {} entries are not canonical" ("particle mass",
//    "particle mass name"), "process-ready particle mass references an absent runtime parameter";
//  10 Integrity "process-ready recurrence normalization is inconsistent", the normalization value;
//  11-12 the source domains against the plan, the common runtime external domain;
//  13 the kernel and evaluator payload roots;
//  14 with a derived parameter only: the prepared kernel pack and its Direct-Arena template
//    catalog, Integrity "prepared parameter fallback belongs to a different recurrence model",
//    "process-ready recurrence parameter fallback resolved a different payload root", the
//    derived-parameter binding;
//  15 the derived parameters; 16 the companion (Internal "process-ready recurrence companion load
//    state drifted"); 17 the executors bound to the plan; 18-19 the public colour-flow and
//    resolved-helicity mappings; 20 the colour contraction; 21 the lane.
// `process_directory` is the absolute process directory inside the artifact root; `physics` has
// been authenticated by the caller; `container_declaration` is the artifact's declaration of its
// evaluator payload container.
LoadedRecurrenceRuntime load_recurrence_from_recipe(VerifiedArtifact& artifact,
                                                    const std::filesystem::path& process_directory,
                                                    const RecurrenceProcessReadyRecipe& recipe,
                                                    const ProcessPhysics& physics,
                                                    const EvaluatorPayloadContainerExtension& container_declaration);

}  // namespace trindle
