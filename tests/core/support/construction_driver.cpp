#include "support/construction_driver.hpp"

#include "support/template_builder.hpp"

namespace trindle::test {

PreparedConstruction prepare_construction(RecurrenceBuilderInput input) {
  PreparedConstruction c;
  c.recurrence_template = std::make_unique<const RecurrenceTemplate>(
      validate_recurrence_template_input(template_input_of(colour_ordered_model_template())));
  c.process = std::make_unique<const RecurrenceProcess>(parse_recurrence_builder_input(std::move(input)));
  c.layout = c.process->strategy;
  c.context_digest = c.process->input.input_digest;
  c.template_catalogs = decode_template_catalogs(c.recurrence_template->view());
  c.process_catalogs = decode_process_catalogs(*c.process);
  c.replay_targets = build_replay_targets(c.layout, *c.process, c.process_catalogs);
  c.materialized_sector_ids = collect_materialized_sector_ids(c.layout, *c.process, c.replay_targets);
  c.lanes = build_construction_lanes(c.layout, c.replay_targets, c.materialized_sector_ids);
  c.transitions = prepare_template_transitions(c.template_catalogs);
  c.closures = prepare_template_closures(c.template_catalogs);
  c.sectors = build_physical_lc_sectors(c.layout, *c.process, c.process_catalogs, c.lanes);
  return c;
}

void run_source_phase_and_structure(PreparedConstruction& c, bool demand) {
  const auto slots = static_cast<std::uint32_t>(c.process->input.external_legs.size());
  c.state = new_pending_construction_state(slots);
  construct_source_states(c.layout, c.context_digest, *c.process, c.process_catalogs, c.template_catalogs, c.state);
  c.forward = analyze_forward_feasibility(slots, c.transitions.transition_signatures, c.state.currents);
  c.demands.clear();
  if (!demand) return;
  for (const ConstructionLane& lane : c.lanes) {
    c.demands.push_back(structural_demand_analysis(*c.process, c.recurrence_template->view(),
                                                   c.transitions.transition_signatures, c.forward, lane));
  }
}

}  // namespace trindle::test
