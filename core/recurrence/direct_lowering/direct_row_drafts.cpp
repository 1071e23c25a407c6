/*
 * Builds the source, contribution, finalization and closure row drafts of a direct plan, brings
 * them into their final order and ties closures to their proof groups. The builders walk the
 * program's lists, compare entries with their templates, and replace semantic IDs by arena
 * offsets, momentum forms, factor IDs and selector domains from the shared inputs. A draft keeps
 * its stage and semantic IDs beside the row, since sorting and later lookups need them. The calls
 * go in the order build, sort, then proof tie and row indices, because the last two record
 * positions in the sorted lists.
 */
#include "recurrence/direct_lowering/direct_row_drafts.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle {
namespace {

// An exclusive limit: a width of 65535 still fits the u16 component count of a finalization row,
// 65536 does not.
constexpr std::uint32_t kRowDraftU16Limit = 65536;

// Compares the parts as they are stored, so 2/2 would not count as one. The imaginary denominator
// does not matter once its numerator is zero.
bool is_exact_one(const ExactComplexRational& value) {
  return value.real.numerator == 1 && value.real.denominator == 1 && value.imag.numerator == 0;
}

// The per-holder tables of the earlier phases cover every holder of the program.
void check_draft_inputs(const DirectRowDraftInputs& in) {
  // The builders index the selector domains by current ID or closure position without further
  // checks, so these sizes must match before the first row is drafted.
  TRINDLE_INVARIANT(in.selectors.current_domains.size() == in.program.currents.size() &&
                        in.selectors.closure_domains.size() == in.program.closure_terms.size() &&
                        in.assignments.size() == in.program.currents.size(),
                    "direct row draft inputs");
}

std::uint32_t draft_executor(const PreparedDirectTemplateMapping& mapping, DirectExecutorRole role,
                             std::uint32_t binding) {
  return prepared_template_mapping_for_binding(mapping, role, binding);
}

// Sets each draft's `copy_depth`. A copy reads its source's arena range as the copy runs; within a
// stage, a live range belongs to one current, so the copy of the same stage that writes that range
// (other than the copy itself: a copy by zero may name its own destination) must run first.
// Linear: every copy is walked once along its chain. A cycle, which no accepted relations form, is
// cut where the walk meets it; the plan's schedule check then refuses it.
void set_copy_depths(std::vector<DirectContributionDraft>& contributions) {
  // The two highest u32 values serve as marks in copy_depth: not yet visited, and on the chain
  // being walked. kNoWriter has the same value as kUnknown but stands for a draft index, never for
  // a depth.
  constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint32_t kWalking = kUnknown - 1;
  constexpr std::uint32_t kNoWriter = std::numeric_limits<std::uint32_t>::max();
  // The copies by (stage, destination), for the lookup of a source's writer.
  std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>> writers;
  for (std::size_t i = 0; i < contributions.size(); ++i) {
    DirectContributionDraft& d = contributions[i];
    d.copy_depth = 0;
    // Rows that are not copies keep depth 0 and stay out of the writer list, so only copies are
    // ordered against one another.
    if ((d.row.flags & kDirectContributionCertifiedReuse) == 0) continue;
    d.copy_depth = kUnknown;
    writers.emplace_back(d.stage, d.row.destination, static_cast<std::uint32_t>(i));
  }
  if (writers.empty()) return;
  // Sorting by stage, destination and index lets the lookup below use a binary search, and makes
  // the lowest index win where several copies write one destination.
  std::sort(writers.begin(), writers.end());
  // Finds the copy that writes what copy i reads: same stage, destination equal to i's parent0.
  // The search key ends in index 0, so the search lands on the first such writer. If that is i
  // itself, or there is none, the source counts as ready and kNoWriter is returned.
  const auto source_writer = [&](std::uint32_t i) {
    const DirectContributionDraft& d = contributions[i];
    const auto found = std::lower_bound(writers.begin(), writers.end(), std::tuple(d.stage, d.row.parent0, 0u));
    if (found == writers.end() || std::get<0>(*found) != d.stage || std::get<1>(*found) != d.row.parent0 ||
        std::get<2>(*found) == i) {
      return kNoWriter;
    }
    return std::get<2>(*found);
  };
  std::vector<std::uint32_t> chain;
  // Take copies A from 10 to 40, B from 40 to 30 and C from 30 to 20, all in one stage. The
  // smallest destination comes first, so the walk starts at C and goes on to B and A. Nothing
  // writes 10, so A gets depth 0, B 1 and C 2.
  for (const auto& entry : writers) {
    const std::uint32_t first = std::get<2>(entry);
    // Already reached by an earlier walk. This skip is what keeps a copy from being walked twice.
    if (contributions[first].copy_depth != kUnknown) continue;
    // Walk to the first copy whose depth is known, or whose source no copy writes.
    chain.clear();
    std::uint32_t depth = 0;
    for (std::uint32_t i = first;;) {
      chain.push_back(i);
      // Marked before its writer is looked up, so that a walk which comes back to this copy is
      // recognised as a cycle and ends.
      contributions[i].copy_depth = kWalking;
      const std::uint32_t writer = source_writer(i);
      // In both cases the last copy of the chain starts at depth 0: either nothing has to run
      // before it, or the cycle is cut here.
      if (writer == kNoWriter || contributions[writer].copy_depth == kWalking) break;
      if (contributions[writer].copy_depth != kUnknown) {
        // The chain joins one that is already numbered: if the writer has depth 2, the last copy
        // of this chain gets 3.
        depth = contributions[writer].copy_depth + 1;
        break;
      }
      i = writer;
    }
    // The chain runs from reader to writer, so it is numbered from its far end: the copy that must
    // run first takes the starting depth and each reader one more.
    for (auto i = chain.rbegin(); i != chain.rend(); ++i) contributions[*i].copy_depth = depth++;
  }
}

}  // namespace

// Replaces parent current IDs by the two things a row needs, the arena offset and the momentum
// form. With a single parent, parent1 and momentum1 keep the defaults of DirectRowParents. The
// result is in the order of the given IDs; reordering for an executor is left to the caller.
DirectRowParents direct_row_parents(std::span<const RecurrenceCurrent> currents,
                                    std::span<const std::uint32_t> parents,
                                    std::span<const DirectArenaAssignment> assignments,
                                    const MomentumFormTable& momentum_forms, std::uint32_t row_id) {
  // Has to come first, since parents[0] is read below without a test for an empty list.
  check_parent_arity("direct row", row_id, parents.size());
  DirectRowParents out;
  if (parents[0] >= currents.size()) fail_direct_lowering("direct parent 0 current is absent");
  out.parent0 = arena_assignment_for_current(assignments, parents[0]).physical_offset;
  out.momentum0 = momentum_form_id(momentum_forms, currents[parents[0]].momentum_terms);
  if (parents.size() == 2) {
    if (parents[1] >= currents.size()) fail_direct_lowering("direct parent 1 current is absent");
    out.parent1 = arena_assignment_for_current(assignments, parents[1]).physical_offset;
    out.momentum1 = momentum_form_id(momentum_forms, currents[parents[1]].momentum_terms);
  }
  return out;
}

// Takes the largest stage over all currents and adds one: if the largest is 4, closures get 5, and
// a program without currents gives 1.
std::uint16_t direct_closure_stage(const RecurrenceProgram& program) {
  std::uint16_t largest = 0;
  for (const RecurrenceCurrent& current : program.currents) {
    largest = std::max(largest, current_stage(current.support_source_slots.size(), current.id));
  }
  // Adding one to 65535 would wrap to stage 0 and put the closures ahead of the currents they
  // read.
  if (largest == 65535) fail_direct_lowering("closure stage exceeds u16");
  return static_cast<std::uint16_t>(largest + 1);
}

// Drafts one row per source current of a fixed-source program. For an all-flow-union program it
// only checks that the source currents use runtime dispatch and returns nothing; their rows are
// added by the dispatch lowering.
std::vector<DirectSourceDraft> build_direct_source_drafts(const DirectRowDraftInputs& in,
                                                          const ExactFactorTable& factors) {
  check_draft_inputs(in);
  const RecurrenceProgram& program = in.program;
  const bool union_program = program.strategy == RecurrenceStrategy::AllFlowUnion;
  const std::string_view strategy = recurrence_strategy_name(program.strategy);
  std::vector<DirectSourceDraft> drafts;
  for (const RecurrenceCurrent& current : program.currents) {
    if (current.kind != 0) continue;
    const DirectArenaAssignment& assignment = arena_assignment_for_current(in.assignments, current.id);
    // The row has room for one external slot and takes support_source_slots[0], so a source must
    // cover exactly that one.
    if (current.support_source_slots.size() != 1) {
      fail_direct_lowering("source current {} does not cover exactly one source slot", current.id);
    }
    if (union_program) {
      // Leaves the loop before the fixed-template checks, which do not apply to a dispatched
      // source.
      if (current.source_kind == kRecurrenceRuntimeDispatchSource) continue;
      fail_direct_lowering("all-flow-union source current {} does not use runtime dispatch", current.id);
    }
    if (current.source_kind != kRecurrenceFixedSourceTemplate) {
      fail_direct_lowering("{} source current {} does not use one fixed source template", strategy, current.id);
    }
    if (!current.source_factor) {
      fail_direct_lowering("{} source current {} has no exact source factor", strategy, current.id);
    }
    if (current.source_template >= in.view.source_templates.size()) {
      fail_direct_lowering("source current {} references absent source template {}", current.id,
                           current.source_template);
    }
    const TemplateSourceView& source = in.view.source_templates[current.source_template];
    // Compares dimensions, not state IDs: the two state templates may differ, as long as the
    // source has as many components as the arena range reserved for the current.
    if (validated_state_template(in.view.state_templates, current.state_template).dimension !=
        validated_state_template(in.view.state_templates, source.state_template).dimension) {
      fail_direct_lowering("source current {} and source template {} have different component dimensions",
                           current.id, current.source_template);
    }
    DirectSourceDraft draft;
    draft.executor = draft_executor(in.mapping, DirectExecutorRole::Source, source.evaluator_binding);
    draft.semantic_current = current.id;
    draft.stage = current_stage(current.support_source_slots.size(), current.id);
    draft.row.external_slot = current.support_source_slots[0];
    draft.row.destination = assignment.physical_offset;
    draft.row.momentum_form = momentum_form_id(in.momentum_forms, current.momentum_terms);
    draft.row.template_index = current.source_template;
    draft.row.spin_state = current.spin_state;
    // The dereference is covered by the missing-factor refusal above.
    draft.row.exact_factor = exact_factor_id(factors, *current.source_factor);
    draft.row.selector_domain = in.selectors.current_domains[current.id];
    drafts.push_back(draft);
  }
  return drafts;
}

// Checks each contribution against its transition template and then drafts one row. Parents start
// in program order and are swapped if the executor takes them the other way round. No contribution
// is left out here, so the result has as many drafts as the program has contributions.
std::vector<DirectContributionDraft> build_direct_contribution_drafts(const DirectRowDraftInputs& in,
                                                                      const ExactFactorTable& factors) {
  check_draft_inputs(in);
  const RecurrenceProgram& program = in.program;
  const RecurrenceTemplateView& view = in.view;
  std::vector<DirectContributionDraft> drafts;
  drafts.reserve(program.contributions.size());
  for (const RecurrenceContribution& contribution : program.contributions) {
    const std::uint32_t id = contribution.id;
    check_parent_arity("contribution", id, contribution.parent_current_ids.size());
    // The returned states are not used: the match below takes the parent states recorded in the
    // contribution itself. The closure builder, in contrast, matches the states returned by this
    // call.
    collect_parent_states(contribution.parent_current_ids, program.currents);
    if (contribution.result_current >= program.currents.size()) {
      fail_direct_lowering("contribution result current is absent");
    }
    const RecurrenceCurrent& result = program.currents[contribution.result_current];
    if (contribution.transition_template >= view.support.transitions.size()) {
      fail_direct_lowering("contribution {} references absent transition template {}", id,
                           contribution.transition_template);
    }
    const std::uint32_t t = contribution.transition_template;
    const SupportTransitionView& transition = view.support.transitions[t];
    const auto inputs = template_u32_sequence(view, transition.input_state_sequence, "transition input states");
    const auto order =
        template_u32_sequence(view, transition.canonical_input_order_sequence, "transition canonical input order");
    if (!match_binary_parent_states(inputs, order, false, contribution.semantic_parent_state_templates)) {
      fail_direct_lowering("contribution {} parent-state contract does not match transition {}", id, t);
    }
    // Three records of the result state must agree: that of the transition, of the result current
    // and of the contribution.
    if (transition.result_state != result.state_template ||
        transition.result_state != contribution.result_state_template) {
      fail_direct_lowering("contribution {} result-state contract does not match transition {}", id, t);
    }
    if (transition.quantum_flow != contribution.quantum_flow) {
      fail_direct_lowering("contribution {} quantum-flow witness does not match transition {}", id, t);
    }
    check_quantum_flow_coupling(contribution, view);
    if (transition.output_projection != contribution.output_projection) {
      fail_direct_lowering("contribution {} output projection does not match transition {}", id, t);
    }
    if (transition.color_contraction != contribution.color_contraction) {
      fail_direct_lowering("contribution {} color witness does not belong to transition {}", id, t);
    }
    // Tested before the index is used for witness_count on the next check.
    if (transition.color_contraction >= view.color_contractions.size()) {
      fail_direct_lowering("transition color contraction is absent");
    }
    // Ordinals count from zero: with a witness count of 2, ordinals 0 and 1 pass and 2 is refused.
    if (contribution.color_witness_ordinal >= view.color_contractions[transition.color_contraction].witness_count) {
      fail_direct_lowering("contribution {} color-witness ordinal is out of bounds", id);
    }
    check_parent_momenta(contribution, program.currents);

    DirectRowParents parents = direct_row_parents(program.currents, contribution.parent_current_ids,
                                                  in.assignments, in.momentum_forms, id);
    // Yields the executor together with the order in which it takes its parents.
    const auto [executor, permutation] = err_no_contribution_mapping_for_binding(in.mapping, transition.evaluator_binding);
    const bool two = contribution.parent_current_ids.size() == 2;
    const bool swapped = permutation[0] == 1 && permutation[1] == 0;
    // The identity order fits one or two parents, the swap only two. Others, such as {0, 0}, would
    // feed one parent twice and drop the other.
    if (!(permutation[0] == 0 && permutation[1] == 1) && !(swapped && two)) {
      fail_direct_lowering("direct contribution has an invalid parent permutation");
    }
    DirectContributionDraft draft;
    // Offsets and momentum forms move together, so each momentum stays with its parent.
    if (swapped) {
      std::swap(parents.parent0, parents.parent1);
      std::swap(parents.momentum0, parents.momentum1);
    }
    draft.parent_currents = {contribution.parent_current_ids[0],
                             two ? contribution.parent_current_ids[1] : kDirectRowAbsent};
    // The semantic IDs follow the same swap, so parent_currents[0] keeps naming the current behind
    // row.parent0. Parents 7 and 3 with permutation {1, 0} become 3 and 7.
    if (swapped) std::swap(draft.parent_currents[0], draft.parent_currents[1]);
    draft.executor = executor;
    draft.contribution_id = id;
    draft.result_current = contribution.result_current;
    // The stage is that of the result, not of the parents, so contributions to one current share a
    // stage.
    draft.stage = current_stage(result.support_source_slots.size(), result.id);
    draft.parent_count = static_cast<std::uint8_t>(contribution.parent_current_ids.size());
    draft.row.parent0 = parents.parent0;
    draft.row.parent1 = parents.parent1;
    draft.row.momentum0 = parents.momentum0;
    draft.row.momentum1 = parents.momentum1;
    draft.row.destination = arena_assignment_for_current(in.assignments, result.id).physical_offset;
    draft.row.exact_factor = exact_factor_id(factors, contribution.factor);
    // The row runs under the selector domain of its result current, not under those of its
    // parents.
    draft.row.selector_domain = in.selectors.current_domains[result.id];
    // The overwrite flag cannot be set yet: which row writes a result first is known only after
    // the sort.
    draft.row.flags = 0;
    drafts.push_back(draft);
  }
  return drafts;
}

// Drafts a row where a finalization has work to do: through its propagator's executor if it names
// one, else through the generic identity executor if its factor is not one. The list can therefore
// be shorter than the program's, and a current may end up without a finalization row.
std::vector<DirectFinalizationDraft> build_direct_finalization_drafts(const DirectRowDraftInputs& in,
                                                                      const ExactFactorTable& factors) {
  check_draft_inputs(in);
  const RecurrenceProgram& program = in.program;
  std::vector<DirectFinalizationDraft> drafts;
  drafts.reserve(program.finalizations.size());
  for (const RecurrenceFinalization& finalization : program.finalizations) {
    if (finalization.current >= program.currents.size()) fail_direct_lowering("finalization current is absent");
    const RecurrenceCurrent& current = program.currents[finalization.current];
    DirectFinalizationDraft draft;
    if (finalization.propagator_template) {
      const std::uint32_t p = *finalization.propagator_template;
      if (p >= in.view.propagators.size()) {
        fail_direct_lowering("finalization {} references absent propagator template {}", finalization.id, p);
      }
      const TemplatePropagatorView& propagator = in.view.propagators[p];
      // The propagator must be active and made for the same state template as the current, since
      // it works on that current's components.
      if (!propagator.active || propagator.state_template != current.state_template) {
        fail_direct_lowering("finalization {} does not match an active propagator for current {}", finalization.id,
                             current.id);
      }
      draft.executor = draft_executor(in.mapping, DirectExecutorRole::Finalization, propagator.evaluator_binding);
    } else if (is_exact_one(finalization.factor)) {
      // No propagator and a factor of exactly one would leave the current unchanged, so no row is
      // drafted.
      continue;
    } else {
      // Without a propagator the factor still has to be applied: a factor of -1, for example, gets
      // an identity row that carries it.
      draft.executor = generic_identity_finalizer_executor(in.mapping);
    }
    const DirectArenaAssignment& assignment = arena_assignment_for_current(in.assignments, current.id);
    draft.semantic_current = current.id;
    draft.stage = current_stage(current.support_source_slots.size(), current.id);
    // Tested before the narrowing cast below, which would turn a width of 65536 into 0.
    if (assignment.width >= kRowDraftU16Limit) {
      fail_direct_lowering("current {} component count exceeds u16", current.id);
    }
    draft.row.component_base = assignment.physical_offset;
    draft.row.component_count = static_cast<std::uint16_t>(assignment.width);
    draft.row.momentum_form = momentum_form_id(in.momentum_forms, current.momentum_terms);
    draft.row.exact_factor = exact_factor_id(factors, finalization.factor);
    draft.row.selector_domain = in.selectors.current_domains[current.id];
    drafts.push_back(draft);
  }
  return drafts;
}

// Drafts one row per closure term, after matching its parents, quantum flow and component count
// with the closure template. The rows share the stage passed in. The coefficients are indexed by
// template ID, and each block is interned into the factor table, which therefore has to stay the
// same object for the whole lowering.
std::vector<DirectClosureDraft> build_direct_closure_drafts(
    const DirectRowDraftInputs& in, std::span<const std::vector<ExactComplexRational>> coefficients,
    std::uint16_t closure_stage, ExactFactorTable& factors, ComponentFactorBlockMap& blocks) {
  check_draft_inputs(in);
  const RecurrenceProgram& program = in.program;
  const RecurrenceTemplateView& view = in.view;
  std::vector<DirectClosureDraft> drafts;
  drafts.reserve(program.closure_terms.size());
  for (std::size_t c = 0; c < program.closure_terms.size(); ++c) {
    const RecurrenceClosureTerm& closure = program.closure_terms[c];
    const std::uint32_t id = closure.id;
    check_parent_arity("closure", id, closure.parent_current_ids.size());
    const std::vector<std::uint32_t> parent_states = collect_parent_states(closure.parent_current_ids, program.currents);
    if (closure.template_id >= view.closure_templates.size()) {
      fail_direct_lowering("closure {} references absent closure template {}", id, closure.template_id);
    }
    const TemplateClosureView& closure_template = view.closure_templates[closure.template_id];
    const auto inputs = template_u32_sequence(view, closure_template.input_state_sequence, "closure input states");
    const auto order =
        template_u32_sequence(view, closure_template.canonical_input_order_sequence, "closure canonical input order");
    if (!match_binary_parent_states(inputs, order, false, parent_states)) {
      fail_direct_lowering("closure {} parent-state contract does not match template {}", id, closure.template_id);
    }
    const auto eligible = template_u32_sequence(view, closure_template.eligible_quantum_flow_sequence,
                                                "closure eligible quantum flows");
    // A witness must be in the template's eligible list, and a missing witness is accepted only if
    // that list is empty. A witness against an empty list fails as well, since the search finds
    // nothing.
    if (closure.quantum_flow_witness) {
      // The binary search relies on the eligible flows being in ascending order.
      if (!std::binary_search(eligible.begin(), eligible.end(), *closure.quantum_flow_witness)) {
        fail_direct_lowering("closure {} quantum-flow witness {} is not eligible for template {}", id,
                             *closure.quantum_flow_witness, closure.template_id);
      }
    } else if (!eligible.empty()) {
      fail_direct_lowering("closure {} omits the quantum-flow witness required by template {}", id,
                           closure.template_id);
    }
    DirectClosureDraft draft;
    draft.executor = draft_executor(in.mapping, DirectExecutorRole::Closure, closure_template.evaluator_binding);
    const DirectRowParents parents =
        direct_row_parents(program.currents, closure.parent_current_ids, in.assignments, in.momentum_forms, id);
    if (closure.template_id >= coefficients.size()) {
      fail_direct_lowering("closure {} references absent component coefficients for template {}", id,
                           closure.template_id);
    }
    const std::vector<ExactComplexRational>& block = coefficients[closure.template_id];
    // Index 0 is covered by the arity check at the top of the loop.
    const std::uint32_t p0 = closure.parent_current_ids[0];
    if (p0 >= in.assignments.size()) fail_direct_lowering("closure parent 0 component count is absent");
    const std::uint32_t components = in.assignments[p0].width;
    if (closure.parent_current_ids.size() == 2) {
      const std::uint32_t p1 = closure.parent_current_ids[1];
      if (p1 >= in.assignments.size()) fail_direct_lowering("closure parent 1 component count is absent");
      // One coefficient block serves both parents, so they must have the same number of
      // components.
      if (in.assignments[p1].width != components) {
        fail_direct_lowering("closure {} parent component counts differ", id);
      }
    }
    // The block holds one coefficient per component: parents of width 4 need a block of exactly 4.
    if (block.size() != components) {
      fail_direct_lowering("closure {} has {} component coefficients for {} current components", id, block.size(),
                           components);
    }
    // The row keeps only the start and count of the block. The proof tie later reads the same
    // range back from the factor table, so factors placed here must keep their positions.
    const ComponentFactorBlock placed = intern_component_factor_block(block, factors, blocks);
    draft.semantic_term = id;
    draft.amplitude_destination = closure.destination;
    draft.stage = closure_stage;
    draft.row.parent0 = parents.parent0;
    draft.row.parent1 = parents.parent1;
    draft.row.momentum0 = parents.momentum0;
    draft.row.momentum1 = parents.momentum1;
    draft.row.destination = closure.destination;
    draft.row.exact_factor = exact_factor_id(factors, closure.factor);
    draft.row.component_factor_start = placed.start;
    draft.row.component_count = placed.count;
    // Closure domains are indexed by position in the program's list, here c, and not by the
    // closure's ID.
    draft.row.selector_domain = in.selectors.closure_domains[c];
    // Filled in by the proof tie, which stores the proof group ID here.
    draft.row.flags = 0;
    drafts.push_back(draft);
  }
  return drafts;
}

// Computes two sort keys, copy depth and the shared-input mark, and then sorts by stage, executor
// and the remaining row fields. The certified-reuse flags must be final before the call, since
// both keys depend on them.
void sort_contribution_drafts(std::vector<DirectContributionDraft>& contributions) {
  set_copy_depths(contributions);
  // Shared-input rows: rows with an executor, not certified reuse, whose (stage, executor, domain,
  // parents, momenta) occur at least twice. Counted by sorting the keys, not by a map per row.
  using SharedInputKey = std::tuple<std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t, std::uint32_t, std::uint32_t>;
  // The draft index comes last in the key: it leads back to the draft and does not take part in
  // the comparison of inputs.
  std::vector<SharedInputKey> keys;
  keys.reserve(contributions.size());
  for (std::size_t i = 0; i < contributions.size(); ++i) {
    DirectContributionDraft& d = contributions[i];
    // The mark is inverted so that shared rows, with 0, sort ahead of the others, with 1.
    d.not_shared_input = 1;
    if (d.executor == kDirectRowAbsent || (d.row.flags & kDirectContributionCertifiedReuse) != 0) continue;
    keys.emplace_back(d.stage, d.executor, d.row.selector_domain, d.row.parent0, d.row.parent1, d.row.momentum0,
                      d.row.momentum1, static_cast<std::uint32_t>(i));
  }
  std::sort(keys.begin(), keys.end());
  // Compares the first seven fields and leaves out the eighth, the draft index, which differs for
  // every key.
  const auto same_input = [](const SharedInputKey& a, const SharedInputKey& b) {
    return std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b) && std::get<2>(a) == std::get<2>(b) &&
           std::get<3>(a) == std::get<3>(b) && std::get<4>(a) == std::get<4>(b) && std::get<5>(a) == std::get<5>(b) &&
           std::get<6>(a) == std::get<6>(b);
  };
  // Walks runs of equal inputs in the sorted keys. For keys X, X, Y the first run has length 2 and
  // both its rows are marked 0; Y stands alone and keeps 1.
  for (std::size_t start = 0; start < keys.size();) {
    std::size_t end = start + 1;
    while (end < keys.size() && same_input(keys[start], keys[end])) ++end;
    if (end - start >= 2) {
      for (std::size_t k = start; k < end; ++k) contributions[std::get<7>(keys[k])].not_shared_input = 0;
    }
    start = end;
  }
  // Within one stage and executor, copy depth outranks the remaining fields, so a copy comes after
  // the one that writes its source. Inside a domain, shared-input rows come first, and the parents
  // and momenta that follow in the key place equal inputs side by side. The contribution ID
  // settles remaining ties, so the order does not depend on how the drafts came in.
  std::stable_sort(contributions.begin(), contributions.end(), [](const auto& a, const auto& b) {
    return std::tie(a.stage, a.executor, a.copy_depth, a.row.selector_domain, a.not_shared_input, a.row.parent0,
                    a.row.parent1, a.row.momentum0, a.row.momentum1, a.row.exact_factor, a.contribution_id) <
           std::tie(b.stage, b.executor, b.copy_depth, b.row.selector_domain, b.not_shared_input, b.row.parent0,
                    b.row.parent1, b.row.momentum0, b.row.momentum1, b.row.exact_factor, b.contribution_id);
  });
}

// Puts the four lists into their final order and then marks the first writer of each result.
// Sources and finalizations go by stage, executor and selector domain, so rows that can run
// together are adjacent. Row positions taken before this call are no longer valid.
void sort_direct_row_drafts(std::vector<DirectSourceDraft>& sources, std::vector<DirectContributionDraft>& contributions,
                            std::vector<DirectFinalizationDraft>& finalizations,
                            std::vector<DirectClosureDraft>& closures) {
  std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return std::tie(a.stage, a.executor, a.row.selector_domain, a.semantic_current) <
           std::tie(b.stage, b.executor, b.row.selector_domain, b.semantic_current);
  });
  std::stable_sort(finalizations.begin(), finalizations.end(), [](const auto& a, const auto& b) {
    return std::tie(a.stage, a.executor, a.row.selector_domain, a.semantic_current) <
           std::tie(b.stage, b.executor, b.row.selector_domain, b.semantic_current);
  });
  // The destination leads here, unlike in the other lists, so the closure rows of one amplitude
  // destination lie next to each other.
  std::stable_sort(closures.begin(), closures.end(), [](const auto& a, const auto& b) {
    return std::tie(a.amplitude_destination, a.stage, a.executor, a.semantic_term) <
           std::tie(b.amplitude_destination, b.stage, b.executor, b.semantic_term);
  });

  // Has to precede the marking below, which depends on the final order of the rows.
  sort_contribution_drafts(contributions);
  std::uint32_t largest_result = 0;
  for (const DirectContributionDraft& draft : contributions) largest_result = std::max(largest_result, draft.result_current);
  // The sum is formed in size_t, so adding one to the largest u32 ID cannot wrap. Without
  // contributions the vector stays empty and the loop does not run.
  std::vector<std::uint8_t> written(contributions.empty() ? 0 : std::size_t{largest_result} + 1, 0);
  for (DirectContributionDraft& draft : contributions) {
    // The first row for a result gets the overwrite flag and later ones do not. For results 5, 8,
    // 5 the first two rows are marked. Currents can share arena components over time, so the first
    // write must replace what an earlier current left there. Reordering the contributions after
    // this would break the rule.
    if (written[draft.result_current] == 0) {
      draft.row.flags |= kDirectContributionOverwrite;
      written[draft.result_current] = 1;
    }
  }
}

// Links the sorted closure rows and the proof groups both ways: the row stores its group's ID in
// its flags, and the group receives the row number and the digests of the row's actual factors and
// selector words. Each semantic term must be lowered exactly once and have a group. The closures
// must already be sorted, since their positions become the row numbers.
std::vector<ClosureProofGroup> tie_direct_closure_proof_groups(const RecurrenceProgram& program,
                                                               std::vector<DirectClosureDraft>& closures,
                                                               std::span<const ExactComplexRational> exact_factors,
                                                               const SelectorDomainTable& selector_domains) {
  const std::size_t closure_count = program.closure_terms.size();
  std::vector<ClosureProofGroup> groups;
  // Without proofs the list stays empty, and the first closure then fails for want of a group.
  // Such a program passes only if it has no closures.
  if (program.closure_proofs) groups = program.closure_proofs->groups;
  std::vector<std::uint32_t> group_of_term(closure_count, kDirectRowAbsent);
  for (const ClosureProofGroup& group : groups) {
    // A group without a runtime term has no row to be tied to and is returned as it came.
    if (!group.runtime_term) continue;
    if (*group.runtime_term >= closure_count) {
      fail_direct_lowering("closure proof group references an absent runtime term");
    }
    group_of_term[*group.runtime_term] = group.id;
  }
  // Row by semantic term. It reveals a term that was lowered twice during the loop, and one that
  // was never lowered after it.
  std::vector<std::uint32_t> lowered(closure_count, kDirectRowAbsent);
  std::unordered_map<std::uint64_t, Sha256Digest> block_digests;
  // One optional digest per domain, filled on first use, since many closures can share a domain.
  std::vector<std::optional<Sha256Digest>> domain_digests(selector_domains.domains.size());
  for (std::size_t i = 0; i < closures.size(); ++i) {
    DirectClosureDraft& draft = closures[i];
    const std::uint32_t row = checked_u32_count("closure row", i);
    const std::uint32_t term = draft.semantic_term;
    if (term >= closure_count) fail_direct_lowering("closure draft semantic term ID is out of bounds");
    if (lowered[term] != kDirectRowAbsent) fail_direct_lowering("semantic closure term {} lowered more than once", term);
    lowered[term] = row;
    const std::uint32_t group_id = group_of_term[term];
    if (group_id == kDirectRowAbsent) fail_direct_lowering("semantic closure term {} has no proof group", term);
    // The group ID is used as an index, so the group at position n must carry ID n.
    if (group_id >= groups.size() || groups[group_id].id != group_id) {
      fail_direct_lowering("closure proof group ID is not dense");
    }
    // Here the field holds the plain group ID, not a set of bits as in contribution rows.
    draft.row.flags = group_id;
    // Summed in 64 bits, so a large start plus the count cannot wrap and slip past the bound
    // below.
    const std::uint64_t factor_end = std::uint64_t{draft.row.component_factor_start} + draft.row.component_count;
    if (factor_end > exact_factors.size()) fail_direct_lowering("closure component-factor range is out of bounds");
    const auto component_factors = exact_factors.subspan(draft.row.component_factor_start, draft.row.component_count);
    // A working copy: the group in the list is replaced only after the completed fields have
    // passed the check at the end of the loop.
    ClosureProofGroup fields = groups[group_id];
    // Blocks are interned, so one (start, count) is one list of factors: its digest is taken once.
    const std::uint64_t block_key = (std::uint64_t{draft.row.component_factor_start} << 16) | draft.row.component_count;
    // The key packs the start above the low 16 bits that hold the count: start 3 and count 4 give
    // 3 * 65536 + 4 = 196612. Different ranges get different keys as long as the count stays below
    // 65536.
    auto block_digest = block_digests.find(block_key);
    if (block_digest == block_digests.end()) {
      try {
        block_digest = block_digests.emplace(block_key, closure_component_factors_digest(component_factors).bytes()).first;
      } catch (const TrindleError& error) {
        throw rewrap_direct_lowering_error(error);
      }
    }
    fields.component_factor_digest = block_digest->second;
    if (draft.row.selector_domain >= selector_domains.domains.size()) {
      fail_direct_lowering("lowered closure selector domain is absent");
    }
    const DirectSelectorDomain& domain = selector_domains.domains[draft.row.selector_domain];
    std::uint64_t word_end = 0;
    // The sum is checked for overflow before it is compared with the word count, since a wrapped
    // end could look valid.
    if (!checked_add(domain.word_start, domain.word_count, word_end)) {
      fail_direct_lowering("lowered closure selector range overflows usize");
    }
    if (word_end > selector_domains.words.size()) fail_direct_lowering("lowered closure selector range is out of bounds");
    // A reference into the cache, so a digest computed here is kept for later closures with the
    // same domain.
    std::optional<Sha256Digest>& domain_digest = domain_digests[draft.row.selector_domain];
    if (!domain_digest) {
      try {
        domain_digest = closure_selector_domain_digest(
                            std::span(selector_domains.words).subspan(domain.word_start, domain.word_count))
                            .bytes();
      } catch (const TrindleError& error) {
        throw rewrap_direct_lowering_error(error);
      }
    }
    fields.selector_domain_digest = *domain_digest;
    fields.direct_row = row;
    // Runs after both digests and the row number are set, so the check sees the group in its
    // lowered form.
    groups[group_id] = check_exact_zero_proof_group(std::move(fields));
  }
  // Duplicates were refused above, so a remaining gap means that a semantic term has no row.
  for (const std::uint32_t row : lowered) {
    if (row == kDirectRowAbsent) fail_direct_lowering("not every semantic closure term was lowered to a direct row");
  }
  return groups;
}

// Inverts the sorted source list: entry n holds the row of current n, or kDirectRowAbsent if it
// has none. Sorted sources of currents 2 and 0, with three currents, give 1, absent, 0.
std::vector<std::uint32_t> direct_source_row_indices(std::size_t current_count,
                                                     std::span<const DirectSourceDraft> sources) {
  std::vector<std::uint32_t> rows(current_count, kDirectRowAbsent);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    TRINDLE_INVARIANT(sources[i].semantic_current < current_count, "direct source row index");
    rows[sources[i].semantic_current] = checked_u32_count("source row", i);
  }
  return rows;
}

// Works like the source index. Currents without a finalization row stay absent, among them those
// whose finalization has no propagator and a factor of one.
std::vector<std::uint32_t> direct_finalization_row_indices(std::size_t current_count,
                                                           std::span<const DirectFinalizationDraft> finalizations) {
  std::vector<std::uint32_t> rows(current_count, kDirectRowAbsent);
  for (std::size_t i = 0; i < finalizations.size(); ++i) {
    TRINDLE_INVARIANT(finalizations[i].semantic_current < current_count, "direct finalization row index");
    rows[finalizations[i].semantic_current] = checked_u32_count("finalization row", i);
  }
  return rows;
}

// Orders the groups by stage, then by the numeric value of the role, then by first row. Only the
// groups move: each refers to its rows by their start, so the row lists keep their order and
// recorded row numbers stay valid.
void sort_direct_row_groups(std::vector<DirectRowGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const DirectRowGroup& a, const DirectRowGroup& b) {
    return std::tie(a.stage, a.role, a.row_start) < std::tie(b.stage, b.role, b.row_start);
  });
}

}  // namespace trindle
