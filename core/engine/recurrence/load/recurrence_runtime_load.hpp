// The loaders of a recurrence process from its checked execution.json: the whole runtime (the
// process-wide external domain beside the assembled lane) and the helicity-selector companion of a
// contracted-colour process; with the companion loader of the process-ready route, which takes
// the companion's container already read and the values a bootstrap recipe carries.
//
// Every loader is all or nothing: the first failure is thrown unchanged and everything built so
// far is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "artifact/payloads.hpp"
#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "engine/recurrence/load/executor_pool.hpp"
#include "engine/recurrence/load/external_domain.hpp"
#include "engine/recurrence/load/process_ready_recipe.hpp"
#include "engine/recurrence/load/runtime_container.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

struct Helicity;
struct ProcessPhysics;

struct LoadedRecurrenceRuntime {
  CommonRuntimeExternalDomain domain;
  DirectRecurrenceLane lane;
};

// What the bootstrap image build keeps of its run of the load: the values the manifest route
// computes on the way that the process-ready recipe records. The primary plan's source domains,
// public colour-flow mapping and resolved-helicity mapping; with a companion, its source domains
// and resolved-helicity mapping.
struct RecurrenceRecipeValues {
  SourceDispatchCatalog source_domains;
  std::vector<std::uint32_t> public_flow_mapping;
  std::vector<std::uint64_t> helicity_mapping;
  SourceDispatchCatalog companion_source_domains;
  std::vector<std::uint64_t> companion_helicity_mapping;
};

// In order: the runtime container of the manifest's plan; Integrity "recurrence runtime options
// disagree with the direct plan" (point tile size and workspace MiB against the plan header); the
// common external domain with the source domains, prepared defaults and projections; the kernel
// payload root (Security "recurrence prepared kernel payload root {} is not a confined relative
// path", then its resolution under the artifact root); with a companion, its physics rule; with a
// "derived_parameter_component" parameter only, the prepared kernel pack (Integrity "recurrence
// parameter fallback resolved a different prepared payload root") and the derived-parameter
// binding; the derived parameters evaluated over the defaults; the companion; the executor pool
// bound to the plan; the public colour-flow and resolved-helicity mappings; the colour
// contraction; the lane. `process_directory` is the absolute process directory inside the
// artifact root.
//
// The bootstrap image build runs this load over the staged files with `image_build` set, where it
// keeps the recipe's values. It runs no payload: the JIT and native executors of both pools are
// checked by their records and bound to handles that run nothing, the derivation's evaluator is
// checked by its manifest and neither loaded nor run (the parameters keep their defaults).
// Everything else is the load's, the lane it assembles included, with the same errors.
LoadedRecurrenceRuntime load_recurrence_runtime(const VerifiedArtifact& artifact,
                                                const std::filesystem::path& process_directory,
                                                const RecurrenceExecutionManifest& manifest,
                                                const ProcessPhysics& physics,
                                                RecurrenceRecipeValues* image_build = nullptr);

// Where a caller keeps the values the manifest route computes of a companion on the way: its
// source domains and its resolved-helicity mapping (the bootstrap recipe records them).
struct ManifestCompanionValues {
  SourceDispatchCatalog* source_domains = nullptr;
  std::vector<std::uint64_t>* helicity_mapping = nullptr;
};

// Integrity "recurrence companion loader was called without a companion descriptor"; the
// companion's runtime container; then `check_helicity_selector_companion` of that container with
// the manifest's plan summary of the companion, serving `primary_plan` (its colour domain as the
// manifest's colour summary gives it), over the manifest route: its sources against the SourceIR
// (its source domains), its resolved helicities against the physics, and its executor pool
// (`bind_process_executor_pool` under `payload_root`, null for the bootstrap image build).
PersistedHelicityCompanion load_recurrence_helicity_selector_companion(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
    const RecurrenceExecutionManifest& manifest, const ProcessPhysics& physics, const EvaluatorPayloadRoot* payload_root,
    const RecurrenceParameterNameTable& names, const DirectRecurrencePlan& primary_plan,
    const ManifestCompanionValues& values = {});

// Whether some record has kind "derived_parameter_component": only then does a load read the
// prepared kernel pack for the parameter fallback.
bool has_derived_runtime_parameter(std::span<const RecurrenceRuntimeParameter> records);

// The derived runtime parameters evaluated over the domain's parameter values, in place, with the
// domain's derived-parameter binding; nothing without one.
void evaluate_recurrence_derived_parameters(CommonRuntimeExternalDomain& domain);

// The plan's executor pool (`bind_process_executor_pool` under `root`, null for the bootstrap image
// build) and its row groups bound through it to the prepared Direct-Arena catalog
// (`bind_prepared_catalog_to_plan`), consuming the source domains.
RecurrenceBoundBackend bind_recurrence_backend(const ProcessExecutorCatalog& catalog, const EvaluatorPayloadRoot* root,
                                               const DirectRecurrencePlan& plan, SourceDispatchCatalog source_domains);

// The process-ready route's companion from its container (`companion_state`, read with the
// companion plan's references): `check_helicity_selector_companion` with the recipe's primary
// process, colour summary and four digests, serving `primary_plan`, over the recipe route:
// the recipe's companion source domains against its plan, the companion's helicity mapping
// against the physics helicities, and its executor pool loaded under `payload_root`.
PersistedHelicityCompanion load_recipe_helicity_selector_companion(const VerifiedArtifact& artifact,
                                                                   RecurrenceRuntimeContainerContents companion_state,
                                                                   const RecurrenceProcessReadyCompanion& companion,
                                                                   const RecurrenceProcessReadyRecipe& recipe,
                                                                   std::span<const Helicity> helicities,
                                                                   const EvaluatorPayloadRoot& payload_root,
                                                                   const DirectRecurrencePlan& primary_plan);

}  // namespace trindle
