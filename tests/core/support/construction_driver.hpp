// The phases construction runs before its first stage, in the construction entry's order, for a
// process on the validated colour-ordered model template: replay targets, materialized sectors,
// construction lanes, prepared transitions and closures, and the closure sector catalog. Every
// recurrence key's context digest is the builder input's `input_digest`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/closure_phase.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/construction_lanes.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/replay_targets.hpp"
#include "recurrence/construct/source_phase.hpp"
#include "recurrence/construct/stage_construction.hpp"
#include "recurrence/construct/structural_demand.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/template_builder.hpp"

namespace trindle::test {

struct PreparedConstruction {
  // The validated template and the process own what the views point into: keep them in place.
  std::unique_ptr<const RecurrenceTemplate> recurrence_template;
  std::unique_ptr<const RecurrenceProcess> process;
  RecurrenceStrategy layout = RecurrenceStrategy::TopologyReplay;
  Sha256Digest context_digest{};
  TemplateCatalogView template_catalogs;
  ProcessCatalogView process_catalogs;
  std::vector<RecurrenceReplayTarget> replay_targets;
  std::set<std::uint32_t> materialized_sector_ids;
  std::vector<ConstructionLane> lanes;
  PreparedTransitionTable transitions;
  PreparedClosureTable closures;
  PreparedClosureSectorCatalog sectors;
  // After `run_source_phase_and_structure`.
  PendingConstructionState state;
  ForwardFeasibility forward;
  std::vector<StructuralDemand> demands;  // by lane
  // After `run_stages`.
  TransientCurrentSupports supports;
  TransitionReflectionTable transition_reflections;
  std::vector<std::optional<std::uint32_t>> coupling_limits;  // none bounded
  std::map<std::uint32_t, std::optional<std::uint32_t>> template_tags;
  std::vector<PendingReflectionCertificate> reflection_certificates;
  ConstructionTelemetry telemetry;
};

// The phases for `input` (read and validated here) on the validated model template grown by
// `options`.
PreparedConstruction prepare_construction(RecurrenceBuilderInput input, ModelOptions options = {});

// Then the source phase, forward feasibility and, with `demand`, every lane's structural demand.
void run_source_phase_and_structure(PreparedConstruction& c, bool demand = true);

// Then the stages of lane `lane` (the lane's colour postings built here), with the template's
// current-word reversal proofs, no coupling limit, no template tag and an inactive fermion
// ordering; events go to `observer` when given.
struct StageRun {
  bool telemetry = true;
  std::size_t lane = 0;
  const LoweringProgressObserver* observer = nullptr;
};
std::vector<StageConstructionDiagnostics> run_stages(PreparedConstruction& c, StageRun run = {});

// Then the closure phase of lane `lane` over `domain` (none: a single lane), with an inactive
// fermion ordering and the process's pairing data; `stages` are the lane's diagnostics.
struct ClosureRun {
  bool telemetry = true;
  std::size_t lane = 0;
  std::optional<ConstructionLaneDomain> domain = std::nullopt;
  std::span<const StageConstructionDiagnostics> stages = {};
};
ClosurePhaseResult run_closure_phase(PreparedConstruction& c, ClosureRun run = {});

// After `run_source_phase_and_structure`, every lane in turn as the construction entry runs them:
// each lane's stages on the key table and size lists the source phase left, appending its
// currents to the shared table, then its closure phase over its lane domain.
struct LaneRun {
  ConstructionLaneDomain domain;
  std::vector<StageConstructionDiagnostics> stages;
  ClosurePhaseResult closures;
};
std::vector<LaneRun> run_lanes(PreparedConstruction& c, bool telemetry = true);

// The closures with every composite parent doubled by a twin current in another dynamic colour
// state (appended to the pending state, its contributions those of its original scaled by 3 so
// that they form contribution groups of their own), each closure filed again over the twins with
// its candidates' parents renamed: the twins and their originals then fall into projection classes
// of two. `twins` receives original -> twin.
PendingClosureMap double_closure_complements(PreparedConstruction& c, const PendingClosureMap& closures,
                                             std::map<std::uint32_t, std::uint32_t>& twins);

}  // namespace trindle::test
