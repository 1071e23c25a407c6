/*
 * Flattens the tables of a recurrence program into vectors of small view records, then points one
 * aggregate view at those vectors. The constructor does all the work in a single pass over each
 * table, and the class offers only that view afterwards. Rows keep the order of the program's
 * tables, so a position in a view vector is the position of the same row in the program. The spans
 * are taken last, or after capacity is reserved, because a vector that reallocates would leave
 * them dangling.
 */
#include "recurrence/program/program_support_view.hpp"

namespace trindle {

ProgramSupportView::ProgramSupportView(const RecurrenceProgram& program) {
  std::uint64_t fixed = 0;
  destination_helicities_.reserve(program.amplitude_destinations.size());
  for (const RecurrenceAmplitudeDestination& destination : program.amplitude_destinations) {
    destination_helicities_.push_back(destination.resolved_helicity);
    if (destination.resolved_helicity) ++fixed;
  }
  std::size_t choice_count = 0;
  // Runtime variants of all currents share one flat vector. Its full size is summed and reserved
  // first, since the rows below take spans into it while it still grows.
  for (const RecurrenceCurrent& current : program.currents) choice_count += current.runtime_variants.size();
  choices_.reserve(choice_count);
  currents_.reserve(program.currents.size());
  for (const RecurrenceCurrent& current : program.currents) {
    const std::size_t first_choice = choices_.size();
    for (const RecurrenceRuntimeVariant& variant : current.runtime_variants) {
      choices_.push_back({static_cast<std::uint32_t>(variant.source_state_key), variant.crossed_spin_state});
    }
    SupportCurrentView row;
    row.id = current.id;
    row.is_source = current.kind == 0;
    row.state = current.state_template;
    row.spin = current.spin_state;
    row.runtime_dispatch_binding = current.source_kind == kRecurrenceRuntimeDispatchSource;
    // With two currents of 2 and 3 variants, the second starts at choice 2 and spans choices 2 to
    // 4.
    row.runtime_source_choices = std::span<const RuntimeSourceChoiceView>(choices_).subspan(
        first_choice, current.runtime_variants.size());
    row.source_slots = current.support_source_slots;
    row.contribution_start = current.contribution_start;
    row.contribution_count = current.contribution_count;
    currents_.push_back(row);
  }
  contributions_.reserve(program.contributions.size());
  for (const RecurrenceContribution& contribution : program.contributions) {
    contributions_.push_back(
        {contribution.id, contribution.parent_current_ids, contribution.transition_template, contribution.quantum_flow});
  }
  finalizations_.reserve(program.finalizations.size());
  for (const RecurrenceFinalization& finalization : program.finalizations) {
    finalizations_.push_back({finalization.id, finalization.current});
  }
  closures_.reserve(program.closure_terms.size());
  for (const RecurrenceClosureTerm& closure : program.closure_terms) {
    closures_.push_back({closure.id, closure.parent_current_ids, closure.quantum_flow_witness});
  }
  // Without closure proofs both proof vectors stay empty, and so do the spans over them.
  if (program.closure_proofs) {
    for (const ClosureProofGroup& group : program.closure_proofs->groups) {
      groups_.push_back({group.runtime_term, group.contribution_start, group.contribution_count});
    }
    for (const ClosureProofContribution& contribution : program.closure_proofs->contributions) {
      proof_contributions_.push_back({contribution.runtime_parent_ids});
    }
  }
  // From here on no vector changes, so the spans stored in the view stay valid.
  view_.layout = recurrence_lc_flow_layout_of(program.strategy);
  view_.topology_replay_target_count = program.replay_targets.size();
  view_.fixed_helicity_destination_count = fixed;
  view_.destination_fixed_helicities = destination_helicities_;
  view_.expected_resolved_helicity_count = program.public_helicity_count;
  view_.currents = currents_;
  view_.contributions = contributions_;
  view_.finalizations = finalizations_;
  view_.closures = closures_;
  view_.closure_proof_groups = groups_;
  view_.proof_contributions = proof_contributions_;
}

}  // namespace trindle
