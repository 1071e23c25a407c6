// Whole lowerings over the hand-built programs of lowering_fixture.hpp: the programs get a closure
// proof that plan construction accepts (one candidate per closure term), and the entries' inputs
// are gathered in one record.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "recurrence/direct_lowering/lowering_fixture.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle::test {

// One candidate per proof group: the closure term's parents into its destination (its sector and
// helicity); then the candidate-domain certificate and the completeness digest over them.
inline RecurrenceProgram with_sealed_closure_proof(RecurrenceProgram program) {
  ClosureProofBundle& bundle = *program.closure_proofs;
  bundle.contributions.clear();
  for (ClosureProofGroup& group : bundle.groups) {
    const RecurrenceClosureTerm& term = program.closure_terms.at(*group.runtime_term);
    const std::size_t parents = term.parent_current_ids.size();
    ClosureProofContribution candidate;
    candidate.id = static_cast<std::uint32_t>(bundle.contributions.size());
    const RecurrenceAmplitudeDestination& destination = program.amplitude_destinations.at(term.destination);
    candidate.target_sector = destination.physical_sector;
    candidate.target_destination = term.destination;
    candidate.target_helicity = destination.resolved_helicity;
    candidate.template_id = term.template_id;
    candidate.template_semantic_digest = lowering_digest(4);
    candidate.color_witness_proof_digest = lowering_digest(5);
    candidate.factor = term.factor;
    candidate.multiplicity = 1;
    candidate.builder_parent_ids = term.parent_current_ids;
    candidate.runtime_parent_ids.assign(term.parent_current_ids.begin(), term.parent_current_ids.end());
    candidate.parent_semantic_digests.assign(parents, lowering_digest(6));
    candidate.parent_color_digests.assign(parents, lowering_digest(8));
    for (std::uint32_t p = 0; p < parents; ++p) {
      candidate.construction_parent_permutation.push_back(p);
      candidate.reconstruction_parent_permutation.push_back(p);
      candidate.evaluator_parent_permutation.push_back(p);
    }
    group.contribution_start = candidate.id;
    group.contribution_count = 1;
    group.summed_factor = term.factor;
    group.candidate_selector_digest = lowering_digest(10);
    bundle.contributions.push_back(closure_parent_permutations(std::move(candidate)));
  }
  const ClosureCandidateDomainCertificate certificate = closure_candidate_domain_certificate(
      bundle.contributions, bundle.groups, bundle.reflection_certificates, bundle.three_line_certificates);
  bundle.candidate_domain_digest = certificate.digest;
  bundle.candidate_domain_count = certificate.count;
  bundle.completeness_digest = closure_proof_semantic_completeness_digest(
      bundle.contributions, bundle.groups, bundle.reflection_certificates, bundle.three_line_certificates, certificate);
  return program;
}

// The program made over these tables by the validating constructor.
inline RecurrenceProgram created_program(RecurrenceProgram tables) {
  return RecurrenceProgram::create(tables.strategy, tables.physical_sector_count, tables.public_helicity_count,
                                   std::move(tables.dynamic_color_states), std::move(tables.currents),
                                   std::move(tables.contributions), std::move(tables.finalizations),
                                   std::move(tables.replay_targets), std::move(tables.resolved_helicities),
                                   std::move(tables.amplitude_destinations), std::move(tables.closure_terms),
                                   std::move(*tables.closure_proofs));
}

// Three legs, and current 4 joining legs 0 and 1 again with factor -1 (so current 4 is the
// opposite of current 3); closures (3, 2) into destination 0 and (4, 2) into destination 1.
inline RecurrenceProgram opposite_pair_lowering_program() {
  LoweringProgramBuilder builder;
  for (std::uint32_t slot = 0; slot < 3; ++slot) builder.source(slot);
  const std::uint32_t joined = builder.propagated({{0, 1}});
  const std::uint32_t opposite = builder.propagated({{0, 1}}, lowering_exact(-1));
  builder.closure({joined, 2}, builder.destination(0));
  builder.closure({opposite, 2}, builder.destination(0));
  builder.resolved_helicity({{0, 0}, {1, 0}, {2, 0}}, {1, 1, 1});
  return with_sealed_closure_proof(builder.build());
}

// The inputs every entry takes besides the program; the runtime-helicity tables are empty unless a
// test fills them.
struct LoweringEntryInputs {
  LoweringTemplate tmpl;
  std::vector<TemplateRuntimeHelicityContractView> contracts;
  std::vector<TemplateRuntimeHelicityVariantView> variants;
  std::vector<TemplateRuntimeSourceEmbeddingView> embeddings;
  std::vector<TemplateRuntimeSourceProjectionView> projections;
  std::vector<SupportSequenceView> spin_sequences;
  std::vector<std::int32_t> spin_values;
  PreparedDirectTemplateMapping mapping = lowering_mapping();
  Sha256Digest semantic = lowering_digest(9);
  Sha256Digest pack = lowering_digest(2);
  Sha256Digest catalog = lowering_digest(3);
  std::uint32_t tile = 64;
  std::uint32_t workspace = 16;

  RecurrenceTemplateView view() const {
    RecurrenceTemplateView v = tmpl.view();
    v.runtime_helicity_contracts = contracts;
    v.runtime_helicity_variants = variants;
    v.runtime_source_embeddings = embeddings;
    v.runtime_source_projections = projections;
    v.support.spin_sequences = spin_sequences;
    v.support.spin_sequence_values = spin_values;
    return v;
  }

  DirectLoweringResult parts(const RecurrenceProgram& program, const DirectLoweringOptions& options = {},
                             const RecurrenceRelationDiscoverer& discoverer = {}) const {
    return lower_direct_plan_parts(program, view(), mapping, semantic, pack, catalog, tile, workspace, options,
                                   nullptr, discoverer);
  }
  DirectRecurrencePlan plan(const RecurrenceProgram& program) const {
    return lower_direct_plan_default(program, view(), mapping, semantic, pack, catalog, tile, workspace);
  }
  LoweredDirectPlan plan(const RecurrenceProgram& program, const DirectLoweringOptions& options,
                         const RecurrenceRelationDiscoverer& discoverer = {}) const {
    return lower_direct_plan(program, view(), mapping, semantic, pack, catalog, tile, workspace, options,
                             discoverer);
  }
  LoweredHelicityDispatchPlan dispatch_plan(const RecurrenceProgram& program) const {
    return lower_direct_plan_with_helicity_dispatch(program, view(), mapping, semantic, pack, catalog, tile,
                                                    workspace);
  }
};

// The three-leg program under all-flow-union, every source dispatched through contract 0 with two
// choices: variant 0 (source template 0, state index 0, helicity +1, crossed spin 1) and variant 1
// (source template 1, state index 1, helicity -1, crossed spin -1), both crossed into state 0 whose
// one source component fills full component 0 (the other three are zero). The contribution's quantum flow takes spins
// (1, -1), so current 3 lives in two of the eight resolved helicities.
struct UnionLoweringCase {
  LoweringEntryInputs in;
  RecurrenceProgram program;

  UnionLoweringCase() {
    in.tmpl.sources = {{0, 0, 0}, {1, 0, 0}};
    in.contracts = {{0, 2, 0, 0}};
    in.variants = {{0, 4, 0, 1, 0, 0, 0, 0}, {4, 4, 1, 1, 1, 0, 1, 0}};
    in.tmpl.factors.push_back(lowering_exact(0));  // template factor 2
    for (std::uint32_t variant = 0; variant < 2; ++variant) {
      in.embeddings.push_back({variant, 0, 0, 0});
      for (std::uint32_t c = 1; c < 4; ++c) in.embeddings.push_back({variant, c, kTemplateNone, 2});
    }
    in.projections = {{0, 0, 0}, {1, 0, 0}};
    in.spin_sequences = {{0, 0, 2}};
    in.spin_values = {1, -1};
    program = three_leg_lowering_program(RecurrenceStrategy::AllFlowUnion);
    program.resolved_helicities.clear();
    program.public_helicity_count = 8;
    for (std::uint32_t id = 0; id < 3; ++id) {
      RecurrenceCurrent& current = program.currents[id];
      current.source_kind = kRecurrenceRuntimeDispatchSource;
      current.source_factor.reset();
      current.spin_state = kRuntimeChosenSpin;
      current.runtime_helicity_contract = 0;
      current.advertised_source_templates = {0, 1};
      current.runtime_variants = {{lowering_exact(1), union_key(0, 1), 0, 0, 0, 0, 1},
                                  {lowering_exact(1), union_key(1, -1), 1, 1, 0, 0, -1}};
    }
    program = with_sealed_closure_proof(std::move(program));
  }

  static constexpr std::uint64_t union_key(std::uint32_t state, std::int32_t helicity) {
    return (std::uint64_t{static_cast<std::uint32_t>(helicity)} << 32) | state;
  }
};

}  // namespace trindle::test
