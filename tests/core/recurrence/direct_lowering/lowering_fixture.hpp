// Small recurrence programs and templates built by hand for the direct lowering's phases, and the
// phases run in the lowering's order over them.
//
// The template: one state template (4 components), one source template, one transition of two
// state-0 parents, one active propagator, one closure template whose four coefficients are factor
// 1 (= 2), and the evaluator bindings 0 source, 1 contribution, 2 finalization, 3 closure, mapped
// to executors 0 to 3; executor 4 is the identity finalizer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/direct_lowering/arena_liveness.hpp"
#include "recurrence/direct_lowering/closure_coefficients.hpp"
#include "recurrence/direct_lowering/direct_row_drafts.hpp"
#include "recurrence/direct_lowering/exact_factors.hpp"
#include "recurrence/direct_lowering/resolved_helicities.hpp"
#include "recurrence/direct_lowering/selector_domains.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle::test {

// Both parts get denominator 1, so lowering_exact(2) is exactly 2 + 0i.
inline ExactComplexRational lowering_exact(ExactInteger real, ExactInteger imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// Fills every byte with the seed, so equal seeds give equal digests. Places that must agree use
// the same seed: 1 for the template catalog and 7 for the runtime coupling. Use a nonzero seed,
// since the coupling check refuses an all-zero digest.
inline Sha256Digest lowering_digest(std::uint8_t seed) {
  Sha256Digest digest{};
  digest.fill(seed);
  return digest;
}

// Holds the tables of the template as plain vectors whose entries refer to each other by position.
// Tests change a single entry and call view() again to check how the lowering reacts, so adding or
// reordering entries means updating the indices that point at them.
struct LoweringTemplate {
  std::vector<TemplateStateView> states{{4}};
  std::vector<TemplateSourceView> sources{{0, 0, 0}};
  std::vector<TemplateParameterView> parameters;
  std::vector<TemplatePropagatorView> propagators{{0, 2, true}};
  std::vector<TemplateClosureView> closures{{0, 0, 1, 3, 2, 3}};
  std::vector<TemplateColorContractionView> contractions{{1}};
  std::vector<TemplateEvaluatorBindingView> bindings{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  std::vector<SupportTransitionView> transitions{{0, 0, 0, 1, kNoInputExchangeFactor, 0, 1, 0, 0}};
  std::vector<SupportQuantumFlowView> flows{{0, 0, 0, 0}};
  // 0: input states (0, 0); 1: order (0, 1); 2: no eligible flow; 3: four coefficients of factor 1.
  std::vector<SupportSequenceView> sequences{{0, 0, 2}, {1, 2, 2}, {2, 4, 0}, {3, 4, 4}};
  // Shared storage for the sequences above, each given as ID, start and count. Sequence 1 reads
  // values[2] and values[3], which are 0 and 1; sequence 3 reads the last four, all 1; sequence 2
  // has count 0 and reads nothing. Changing the length of 8 also changes the range error expected
  // by the lookup test.
  std::vector<std::uint32_t> values{0, 0, 0, 1, 1, 1, 1, 1};
  std::vector<ExactComplexRational> factors{lowering_exact(1), lowering_exact(2)};
  // Must equal the runtime_coupling_digest that propagated() writes, or the quantum-flow check
  // refuses the contributions.
  std::vector<Sha256Digest> digests{lowering_digest(7)};

  RecurrenceTemplateView view() const {
    RecurrenceTemplateView v;
    // Same seed as the template_catalog_digest set on each current by add_current().
    v.catalog_digest = lowering_digest(1);
    v.prepared_pack_digest = lowering_digest(2);
    v.support.transitions = transitions;
    v.support.quantum_flows = flows;
    v.support.state_sequences = sequences;
    v.support.state_sequence_values = values;
    v.state_templates = states;
    v.source_templates = sources;
    v.parameter_templates = parameters;
    v.propagators = propagators;
    v.closure_templates = closures;
    v.color_contractions = contractions;
    v.evaluator_bindings = bindings;
    v.exact_factors = factors;
    v.digests = digests;
    return v;
  }
};

inline PreparedDirectTemplateMapping lowering_mapping() {
  std::vector<PreparedDirectTemplateEntry> entries;
  // Role, evaluator binding and executor share one number, so a wrong executor in a lowered row
  // points straight to the wrong role.
  for (std::uint16_t role = 0; role < 4; ++role) {
    PreparedDirectTemplateEntry entry;
    entry.role = role;
    entry.evaluator_binding = role;
    entry.executor = role;
    entries.push_back(entry);
  }
  // A second entry for the finalization role, told apart by its kind. It has no evaluator of its
  // own, so evaluator_binding keeps its default.
  PreparedDirectTemplateEntry identity;
  identity.kind = PreparedDirectTemplateEntry::kIdentityFinalizer;
  identity.role = static_cast<std::uint16_t>(DirectExecutorRole::Finalization);
  identity.executor = 4;
  entries.push_back(identity);
  return build_prepared_direct_template_mapping(lowering_digest(3), entries);
}

// The helicity identity of a current built under `strategy`: its local ancestry for the fixed
// strategies, none under all-flow-union.
inline RecurrenceHelicityIdentity lowering_identity(RecurrenceStrategy strategy, std::uint32_t owner,
                                                    std::vector<RecurrenceSourceState> ancestry) {
  // TopologyReplay leaves the switch for the final return, so every path returns a value. Under
  // all-flow-union the ancestry argument is dropped and only the owner identifies the current.
  switch (strategy) {
    case RecurrenceStrategy::AllFlowUnion:
      return all_flow_helicity_identity(owner);
    case RecurrenceStrategy::ContractedColorUnion:
      return closure_ancestry_domain_tag2(owner, std::move(ancestry));
    case RecurrenceStrategy::TopologyReplay:
      break;
  }
  return closure_ancestry_domain_tag0(owner, std::move(ancestry));
}

// Builds a program current by current; every row carries its position as ID. Every current is in
// the one dynamic colour state.
class LoweringProgramBuilder {
 public:
  // The strategy is fixed here because source() and propagated() read it for each helicity
  // identity; changing program.strategy later would leave earlier currents with identities of the
  // old kind.
  explicit LoweringProgramBuilder(RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay,
                                  std::uint32_t sectors = 1) {
    program.strategy = strategy;
    program.physical_sector_count = sectors;
    program.dynamic_color_states = {LCColorState(0, {}, {})};
  }

  // A fixed-template source current of state 0 in `slot`.
  std::uint32_t source(std::uint32_t slot) {
    // The reference points into program.currents and holds only until the next current is added.
    RecurrenceCurrent& current = add_current();
    current.kind = 0;
    current.source_kind = kRecurrenceFixedSourceTemplate;
    current.source_factor = lowering_exact(1);
    current.support_source_slots = {slot};
    current.momentum_terms = {{slot, 1}};
    // The ancestry is this one leg in state 0; propagated() joins these lists when currents are
    // combined.
    current.helicity_identity = lowering_identity(program.strategy, current.id, {{slot, 0}});
    return current.id;
  }

  // A propagated current of state 0, one contribution per parent list, finalized by the propagator.
  std::uint32_t propagated(const std::vector<std::vector<std::uint32_t>>& parent_lists,
                           const ExactComplexRational& factor = lowering_exact(1)) {
    std::vector<std::uint32_t> support;
    std::vector<RecurrenceMomentumTerm> terms;
    std::vector<RecurrenceSourceState> ancestry;
    // Support, momentum and ancestry are taken from the first parent list only, so parent_lists
    // must not be empty and each list must cover the same legs. Entries are appended without
    // merging, so the parents in a list must not share a leg. For parents 0 and 1 the support is
    // {0, 1} and the terms are {{0, 1}, {1, 1}}.
    for (const std::uint32_t parent : parent_lists.front()) {
      const RecurrenceCurrent& p = program.currents[parent];
      support.insert(support.end(), p.support_source_slots.begin(), p.support_source_slots.end());
      terms.insert(terms.end(), p.momentum_terms.begin(), p.momentum_terms.end());
      ancestry.insert(ancestry.end(), p.helicity_identity.ancestry.begin(), p.helicity_identity.ancestry.end());
    }
    // Sorting makes the result independent of parent order: {1, 0} gives the same support,
    // ancestry and momentum as {0, 1}.
    std::sort(support.begin(), support.end());
    std::sort(ancestry.begin(), ancestry.end());
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    // The contributions need the ID of their result before the current exists. The current is
    // appended below with nothing added in between, so the present size is the ID that
    // add_current() will give it.
    const auto id = static_cast<std::uint32_t>(program.currents.size());
    // Read before the loop appends anything, so the contributions of this current are the unbroken
    // range from start, one per parent list.
    const std::uint64_t start = program.contributions.size();
    for (const std::vector<std::uint32_t>& parents : parent_lists) {
      RecurrenceContribution contribution;
      contribution.id = static_cast<std::uint32_t>(program.contributions.size());
      contribution.result_current = id;
      contribution.parent_current_ids = parents;
      // Every current the builder makes is of state 0, so each parent gets state template 0.
      contribution.semantic_parent_state_templates.assign(parents.size(), 0);
      contribution.factor = factor;
      for (const std::uint32_t parent : parents) {
        // Copied in parent order, because check_parent_momenta compares list i with the momentum
        // of parent i term for term.
        contribution.parent_momenta.push_back(program.currents[parent].momentum_terms);
      }
      contribution.runtime_coupling_digest = lowering_digest(7);
      program.contributions.push_back(std::move(contribution));
    }
    // Added only after the last read of the parents: emplace_back may move the vector's elements
    // and would leave earlier references to them dangling.
    RecurrenceCurrent& current = add_current();
    current.kind = 1;
    current.helicity_identity = lowering_identity(program.strategy, id, std::move(ancestry));
    current.support_source_slots = std::move(support);
    current.momentum_terms = std::move(terms);
    current.contribution_start = start;
    current.contribution_count = parent_lists.size();
    // Must be read before the push below, while the size is still the index of the new
    // finalization.
    current.finalization = static_cast<std::uint32_t>(program.finalizations.size());
    current.propagator_template = 0;
    program.finalizations.push_back(
        {static_cast<std::uint32_t>(program.finalizations.size()), id, std::uint32_t{0}, lowering_exact(1)});
    return id;
  }

  std::uint32_t destination(std::uint32_t sector) {
    const auto id = static_cast<std::uint32_t>(program.amplitude_destinations.size());
    // Records where the closure run begins, with count 0. Open a destination before adding its
    // closures, and add all of them before opening the next.
    program.amplitude_destinations.push_back({id, sector, std::nullopt, program.closure_terms.size(), 0});
    return id;
  }

  // A closure of `parents` into `destination` (the latest destination's run), with its proof group.
  std::uint32_t closure(std::vector<std::uint32_t> parents, std::uint32_t destination) {
    const auto id = static_cast<std::uint32_t>(program.closure_terms.size());
    program.closure_terms.push_back({id, destination, std::move(parents), 0, std::nullopt, lowering_exact(1), {}});
    // Only the count grows; the start stays. A closure added to an earlier destination would
    // therefore stretch that run over rows belonging to a later one.
    ++program.amplitude_destinations[destination].closure_count;
    ClosureProofGroup group;
    group.id = static_cast<std::uint32_t>(groups.size());
    group.runtime_term = id;
    // Each group has just one term, so the sum is the closure's own factor of 1.
    group.summed_factor = lowering_exact(1);
    groups.push_back(group);
    return id;
  }

  // The ID is the position in the list; states pairs each source slot with its state.
  void resolved_helicity(std::vector<RecurrenceSourceState> states, std::vector<std::int32_t> public_values) {
    program.resolved_helicities.push_back(
        {static_cast<std::uint32_t>(program.resolved_helicities.size()), std::move(states), std::move(public_values)});
  }

  // Works on a copy, so the builder can go on being used and each call gives an independent
  // program. The proof bundle and the helicity count are set only here, so values written to those
  // two fields of program beforehand are lost.
  RecurrenceProgram build() {
    RecurrenceProgram built = program;
    const SemanticDigest digest = SemanticDigest::create(lowering_digest(9));
    built.closure_proofs = ClosureProofBundle{{}, groups, {}, {}, digest, 0, digest};
    // Follows the number of resolved helicities added; a program built without any has an empty
    // helicity axis.
    built.public_helicity_count = built.resolved_helicities.size();
    return built;
  }

  RecurrenceProgram program;
  // Kept beside the program until build() moves a copy into closure_proofs; closure() adds one per
  // term.
  std::vector<ClosureProofGroup> groups;

 private:
  RecurrenceCurrent& add_current() {
    RecurrenceCurrent& current = program.currents.emplace_back();
    // The ID is the current's position, which parent lists and index lookups rely on.
    current.id = static_cast<std::uint32_t>(program.currents.size() - 1);
    current.template_catalog_digest = lowering_digest(1);
    return current;
  }
};

// Three legs: sources 0, 1, 2; current 3 joins legs 0 and 1; closure 0 of (3, 2) into destination
// 0 (sector 0); one resolved helicity.
inline RecurrenceProgram three_leg_lowering_program(RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay) {
  LoweringProgramBuilder builder(strategy);
  // The sources come first and so get IDs 0, 1 and 2, equal to their slots; the joined current
  // becomes 3.
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  const std::uint32_t joined = builder.propagated({{0, 1}});
  // The destination is made while the arguments are evaluated, before closure() appends its term,
  // so its run starts at 0 and then counts 1.
  builder.closure({joined, 2}, builder.destination(0));
  // State 0 on each leg, the same states as in the source ancestries.
  builder.resolved_helicity({{0, 0}, {1, 0}, {2, 0}}, {1, 1, 1});
  return builder.build();
}

// What the phases produce, in the lowering's order.
struct LoweredPhases {
  // Keeps the result of each phase apart, so a test can look at one table or hand it to a later
  // phase on its own.
  DirectArenaComponentCatalog arena;
  SelectorDomainAssignment selectors;
  MomentumFormTable forms;
  ExactFactorTable factors;
  ComponentFactorBlockMap blocks;
  std::vector<DirectSourceDraft> sources;
  std::vector<DirectContributionDraft> contributions;
  std::vector<DirectFinalizationDraft> finalizations;
  std::vector<DirectClosureDraft> closures;
  std::vector<ClosureProofGroup> proof_groups;
  std::vector<DirectCurrentRow> currents;
  std::vector<DirectRowGroup> row_groups;
  std::vector<DirectAmplitudeDestination> destinations;
  ResolvedHelicityTables helicities;
  TopologyReplayTables replay;
};

// Runs the phases one after another, each reading what earlier ones left in out. Every phase runs
// whatever the program's strategy is. The steps depend on each other, so keep their order when
// adding one.
inline LoweredPhases run_lowering_phases(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                         const PreparedDirectTemplateMapping& mapping) {
  LoweredPhases out;
  const std::uint32_t sources = external_source_count(program);
  out.arena = build_direct_arena_component_catalog(program, direct_arena_component_counts(program, view));
  out.selectors = build_selector_domains(program);
  out.forms = intern_momentum_forms(program, sources);
  // Seeded from the program before any drafts; the four draft builders then receive this same
  // table, so their factor indices refer to one list.
  out.factors = seed_exact_factor_table(program);
  // Put together only after the arena, selectors and momentum forms are filled, since the draft
  // builders look these up through it.
  const DirectRowDraftInputs inputs{program, view, mapping, out.arena.assignments, out.forms, out.selectors};
  out.sources = build_direct_source_drafts(inputs, out.factors);
  out.contributions = build_direct_contribution_drafts(inputs, out.factors);
  out.finalizations = build_direct_finalization_drafts(inputs, out.factors);
  // Closure template 0 names sequence 3, whose four entries are factor 1, so each of its
  // coefficients is 2.
  const auto coefficients = collect_closure_component_coefficients(view);
  out.closures = build_direct_closure_drafts(inputs, coefficients, direct_closure_stage(program), out.factors, out.blocks);
  // Must come before anything that takes positions in the draft lists: the proof groups, the
  // source and finalization row indices, the row groups and the destinations. Sorting later would
  // leave those positions pointing at other rows.
  sort_direct_row_drafts(out.sources, out.contributions, out.finalizations, out.closures);
  out.proof_groups = tie_direct_closure_proof_groups(program, out.closures, out.factors.values, out.selectors.table);
  out.currents = build_direct_current_rows(program, out.arena.assignments, out.forms, out.selectors.current_domains,
                                           direct_source_row_indices(program.currents.size(), out.sources),
                                           direct_finalization_row_indices(program.currents.size(), out.finalizations));
  // The four calls append to the same list, one role at a time, which is why the list is sorted as
  // a whole afterwards.
  build_direct_row_groups<DirectSourceDraft>(out.sources, DirectExecutorRole::Source, out.row_groups);
  build_direct_row_groups<DirectContributionDraft>(out.contributions, DirectExecutorRole::Contribution, out.row_groups);
  build_direct_row_groups<DirectFinalizationDraft>(out.finalizations, DirectExecutorRole::Finalization, out.row_groups);
  build_direct_row_groups<DirectClosureDraft>(out.closures, DirectExecutorRole::Closure, out.row_groups);
  sort_direct_row_groups(out.row_groups);
  out.destinations =
      lower_amplitude_destinations(program.amplitude_destinations, out.closures, out.selectors.destination_domains);
  out.helicities = lower_fixed_resolved_helicities(program.resolved_helicities);
  out.replay = lower_topology_replay(program, out.factors, out.selectors.sector_domains);
  return out;
}

}  // namespace trindle::test
