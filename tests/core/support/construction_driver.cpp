/*
 * Drives the construction phases one at a time on a single PreparedConstruction, so that a caller
 * can look at or change what one phase leaves before the next runs. Preparation fills catalogs and
 * lanes, the source phase creates the pending state, the stages append currents to it and the
 * closure phase reads them. Each step uses fields written by the earlier ones, so the order is
 * fixed. Lanes share one current table, but each starts from the keys the source phase left.
 */
#include "support/construction_driver.hpp"

#include "support/template_builder.hpp"

namespace trindle::test {

PreparedConstruction prepare_construction(RecurrenceBuilderInput input, ModelOptions options) {
  PreparedConstruction c;
  c.recurrence_template = std::make_unique<const RecurrenceTemplate>(
      validate_recurrence_template_input(template_input_of(colour_ordered_model_template(options))));
  c.process = std::make_unique<const RecurrenceProcess>(parse_recurrence_builder_input(std::move(input)));
  c.layout = c.process->strategy;
  c.context_digest = c.process->input.input_digest;
  c.template_catalogs = decode_template_catalogs(c.recurrence_template->view());
  c.process_catalogs = decode_process_catalogs(*c.process);
  // Replay targets come first because the materialized sectors are collected from them, the lanes
  // are built from both, and the closure sectors need the lanes.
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
  // A fresh state drops the currents of any earlier run. The slot count comes from the external
  // legs.
  c.state = new_pending_construction_state(slots);
  construct_source_states(c.layout, c.context_digest, *c.process, c.process_catalogs, c.template_catalogs, c.state);
  c.forward = analyze_forward_feasibility(slots, c.transitions.transition_signatures, c.state.currents);
  c.demands.clear();
  // Without demand the list stays empty, and `run_stages` then throws at its lookup by lane.
  if (!demand) return;
  for (const ConstructionLane& lane : c.lanes) {
    c.demands.push_back(structural_demand_analysis(*c.process, c.recurrence_template->view(),
                                                   c.transitions.transition_signatures, c.forward, lane));
  }
}

std::vector<StageConstructionDiagnostics> run_stages(PreparedConstruction& c, StageRun run) {
  const auto slots = static_cast<std::uint32_t>(c.process->input.external_legs.size());
  // Rebuilt on each call from the whole table, so for a later lane it also covers the currents
  // earlier lanes appended.
  c.supports = build_transient_current_supports(slots, c.state.currents);
  c.transition_reflections = verify_current_word_reversal_proofs(c.recurrence_template->view(), c.template_catalogs);
  // One empty limit per coupling order: the list has the full length, but nothing is bounded.
  c.coupling_limits.assign(c.template_catalogs.coupling_order_names.size(), std::nullopt);
  ColorFragmentIndex targets = build_color_fragment_index(c.lanes.at(run.lane), c.sectors, run.telemetry);
  // Static because the context keeps only a pointer to it.
  static const ExternalFermionOrdering inactive;
  StageConstructionContext context;
  context.context_digest = c.context_digest;
  context.source_slot_count = slots;
  context.fermion_pairing = c.process->input.fermion_pairing ? &*c.process->input.fermion_pairing : nullptr;
  context.fermion_ordering = &inactive;
  context.states = c.recurrence_template->view().state_templates;
  context.transitions = &c.transitions;
  context.transition_reflections = &c.transition_reflections;
  context.coupling_limits = c.coupling_limits;
  context.template_tags = &c.template_tags;
  context.demand = &c.demands.at(run.lane);
  context.telemetry = run.telemetry;
  context.observer = run.observer;
  // These members are handed over for the stages to update in place. The reflection certificates
  // and telemetry are not cleared here, so they carry over from lane to lane.
  StageConstructionState state{c.state, c.supports, targets, c.reflection_certificates, c.telemetry};
  return construct_recurrence_stages(context, state);
}

ClosurePhaseResult run_closure_phase(PreparedConstruction& c, ClosureRun run) {
  static const ExternalFermionOrdering inactive;
  ClosurePhaseContext context;
  context.layout = c.layout;
  context.process = c.process.get();
  context.process_strings = c.process_catalogs.strings;
  context.states = c.recurrence_template->view().state_templates;
  context.fermion_ordering = &inactive;
  context.fermion_pairing = c.process->input.fermion_pairing ? &*c.process->input.fermion_pairing : nullptr;
  // The same list was given to the stages, so the lane's stages have to run before this phase.
  context.reflection_certificates = c.reflection_certificates;
  context.closures = &c.closures;
  context.sectors = &c.sectors;
  context.color_states = c.state.color_states.states();
  context.currents = c.state.currents;
  context.lane_sectors = &c.lanes.at(run.lane);
  context.stage_diagnostics = run.stages;
  context.lane_domain = run.domain;
  context.telemetry = run.telemetry;
  return construct_closure_phase(context, c.telemetry);
}

std::vector<LaneRun> run_lanes(PreparedConstruction& c, bool telemetry) {
  // Copies of what the source phase left, taken before the first lane's stages can change either
  // one.
  const RecurrenceKeyTable source_keys = c.state.keys;
  const std::vector<std::vector<std::uint32_t>> source_lists = c.state.support_size_lists;
  const std::uint64_t shared_end = c.state.currents.size();
  const bool several = c.lanes.size() > 1;
  std::vector<LaneRun> runs;
  for (std::size_t lane = 0; lane < c.lanes.size(); ++lane) {
    // Restoring the keys and size lists keeps a lane from finding currents of the lanes before it.
    // The current table is not rolled back, so IDs go on rising: with 8 source currents and 20
    // added by lane 0, `shared_end` is 8, lane 0 covers 8 to 28 and lane 1 starts at 28.
    c.state.keys = source_keys;
    c.state.support_size_lists = source_lists;
    LaneRun run;
    run.domain.shared_end = shared_end;
    run.domain.lane_start = c.state.currents.size();
    run.stages = run_stages(c, StageRun{telemetry, lane, nullptr});
    run.domain.lane_end = c.state.currents.size();
    // A domain is passed only when there are several lanes; a single lane gets none, though its
    // bounds are still recorded in the run. The stages are moved away only after this call has
    // read them.
    run.closures = run_closure_phase(
        c, ClosureRun{telemetry, lane, several ? std::optional<ConstructionLaneDomain>(run.domain) : std::nullopt,
                      run.stages});
    runs.push_back(std::move(run));
  }
  return runs;
}

PendingClosureMap double_closure_complements(PreparedConstruction& c, const PendingClosureMap& closures,
                                             std::map<std::uint32_t, std::uint32_t>& twins) {
  const ExactComplexRational three{ExactRational(3, 1), ExactRational(0, 1)};
  // Each parent gets one twin, remembered in `twins`, so closures that share a parent also share
  // its twin.
  const auto twin_of = [&](std::uint32_t parent) {
    const auto found = twins.find(parent);
    if (found != twins.end()) return found->second;
    const PendingCurrent& current = c.state.currents[parent];
    // Shifting by a constant keeps parents with different colour states apart among the twins as
    // well.
    const LCColorState shifted(current.key.color_state() + 1000, {}, {});
    const std::uint32_t color = intern_dynamic_lc_color_state(c.state.color_states, shifted);
    std::map<ContributionKey, ExactComplexRational> scaled;
    for (const auto& [contribution, factor] : current.contributions) {
      // Contribution keys stay as they are and only the factors change: 1/2 becomes 3/2.
      scaled.emplace(contribution, ExactComplexRational::checked_mul(factor, three));
    }
    PendingCurrent twin{std::nullopt, std::nullopt, current.key.derive(color), std::nullopt, std::move(scaled),
                        current.fermion_pairing_support};
    // Appending can move the table's elements, so `current` must not be used from here on; the
    // twin was completed beforehand.
    c.state.currents.push_back(std::move(twin));
    const auto id = static_cast<std::uint32_t>(c.state.currents.size() - 1);
    twins.emplace(parent, id);
    return id;
  };
  // The loop walks the original map and adds to the copy, so new closures are not doubled again.
  PendingClosureMap doubled = closures;
  for (const auto& [key, closure] : closures) {
    std::map<std::uint32_t, std::uint32_t> renamed;
    PendingClosureKey twin_key = key;
    for (std::uint32_t& parent : twin_key.parents) {
      // Source parents stay shared. A closure over composite 12 and source 3, with twin 40, is
      // filed again under 40 and 3; one with source parents only keeps its key.
      if (!c.state.currents[parent].key.is_composite()) continue;
      const std::uint32_t twin = twin_of(parent);
      renamed.emplace(parent, twin);
      parent = twin;
    }
    PendingClosure twin = closure;
    // The candidates name their parents separately from the key, so the same renaming is applied
    // to them; parents without an entry are left alone.
    for (ClosureCandidate& candidate : twin.terms) {
      for (std::uint32_t& parent : candidate.state_parents) {
        if (renamed.contains(parent)) parent = renamed.at(parent);
      }
    }
    doubled.emplace(std::move(twin_key), std::move(twin));
  }
  return doubled;
}

}  // namespace trindle::test
