// The phases construction runs before its first stage, in the construction entry's order, for a
// process on the validated colour-ordered model template: replay targets, materialized sectors,
// construction lanes, prepared transitions and closures, and the closure sector catalog. Every
// recurrence key's context digest is the builder input's `input_digest`.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/construction_lanes.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/replay_targets.hpp"
#include "recurrence/construct/source_phase.hpp"
#include "recurrence/construct/structural_demand.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_gate.hpp"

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
};

// The phases for `input` (read and validated here) on the validated model template.
PreparedConstruction prepare_construction(RecurrenceBuilderInput input);

// Then the source phase, forward feasibility and, with `demand`, every lane's structural demand.
void run_source_phase_and_structure(PreparedConstruction& c, bool demand = true);

}  // namespace trindle::test
