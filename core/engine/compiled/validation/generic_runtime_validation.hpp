// The generic runtime schema validation of a "compiled" execution manifest: every rule on the
// manifest as a whole (kinds, schema versions, process identity, route, DAG summary,
// materialization census, external particles, parameter layout, model parameters, momentum slots,
// the LC topology replay mapping), the checks of storage, sources, stages, amplitude stage and
// serialized stage evaluators in their fixed order, and every nested execution by the same rules.
// It reads nothing but the manifest and keeps nothing.
#pragma once

namespace trindle {

struct ExecutionManifest;
struct ExecutionPlan;

// The first violated rule of `manifest` or of a nested execution, depth first, fails.
void validate_generic_runtime_schema(const ExecutionManifest& manifest);

// The flattened parameter vector (complex source components, then real momentum components and
// model parameters) and the model parameters' names, indices and runtime components (Artifact).
void validate_generic_parameter_layout(const ExecutionPlan& plan);

// Momentum slot i covers components [4i, 4i + 4) and one-based external labels (Artifact).
void validate_generic_momentum_slots(const ExecutionPlan& plan);

// An enabled LC topology replay loads (its own errors unchanged), maps at least one sector, and
// maps only external legs of the process, each representative leg once per mapping (Artifact).
void validate_lc_topology_replay_mapping(const ExecutionManifest& manifest);

}  // namespace trindle
