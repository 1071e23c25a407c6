/*
 * Turns a recurrence program and its validated template into the parts of a direct plan, and those
 * into the plan itself. One long function checks the inputs, fixes the arena, selector, momentum
 * and factor tables, drafts rows against them, sorts the drafts and then numbers and moves the
 * results into the parts. Later phases refer to earlier ones by index, so the sort is the turning
 * point: row positions are final only after it. The three entries differ in their options, in
 * whether a helicity support goes in, and in what they build from the result.
 */
#include "recurrence/direct_lowering/direct_lowering.hpp"

#include <utility>
#include <vector>

#include "artifact/text_rules.hpp"
#include "recurrence/direct_lowering/arena_liveness.hpp"
#include "recurrence/direct_lowering/direct_row_drafts.hpp"
#include "recurrence/direct_lowering/exact_factors.hpp"
#include "recurrence/direct_lowering/executor_mapping.hpp"
#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "recurrence/direct_lowering/resolved_helicities.hpp"
#include "recurrence/direct_lowering/runtime_dispatch_sources.hpp"
#include "recurrence/direct_lowering/selector_domains.hpp"
#include "recurrence/direct_plan/helicity_dispatch_agreement.hpp"
#include "recurrence/program/closure_proof_digests.hpp"
#include "recurrence/program/program_support_view.hpp"

namespace trindle {
namespace {

// Every prepared runtime slot names one parameter template, and none twice.
void check_prepared_parameter_slots(const RecurrenceTemplateView& view) {
  const std::size_t count = view.parameter_templates.size();
  // One flag per possible slot. Templates without a slot are skipped, so gaps are allowed: three
  // templates with slots 2, none and 0 pass, while a second 2 or a slot 3 is refused.
  std::vector<std::uint8_t> seen(count, 0);
  for (const TemplateParameterView& parameter : view.parameter_templates) {
    const std::uint32_t slot = parameter.prepared_runtime_slot;
    if (slot == kTemplateNone) continue;
    if (slot >= count) {
      fail_direct_lowering("parameter template {} prepared runtime slot {} is out of bounds {}", parameter.id, slot,
                           count);
    }
    if (seen[slot] != 0) fail_direct_lowering("prepared runtime parameter slot {} is assigned more than once", slot);
    seen[slot] = 1;
  }
}

// The persisted proof rows against a fresh rebuild of the candidate-domain certificate.
ClosureProofBundle verify_lowered_closure_proof(const RecurrenceProgram& program,
                                                std::vector<ClosureProofGroup> groups) {
  // Both verifier calls sit inside the try, so a TrindleError from either one, or from the digest
  // of the empty domain, is rewrapped as a direct-lowering error.
  try {
    if (!program.closure_proofs) {
      // No proof rows at all: the empty domain (the proof groups were tied above, so there are no
      // closures either).
      const ClosureCandidateDomainCertificate none = closure_candidate_domain_digest({});
      // The expected digest and count come from the digest function applied to an empty set, so a
      // program without proofs passes through the same verifier as one that has them.
      return verify_closure_candidate_domain_certificate({}, std::move(groups), {}, {}, none.digest, none.count);
    }
    const ClosureProofBundle& proofs = *program.closure_proofs;
    return verify_closure_candidate_domain_certificate(proofs.contributions, std::move(groups),
                                                       proofs.reflection_certificates, proofs.three_line_certificates,
                                                       proofs.candidate_domain_digest, proofs.candidate_domain_count);
  } catch (const TrindleError& error) {
    throw rewrap_direct_lowering_error(error);
  }
}

}  // namespace

// The phases share mutable state: the factor table, the dispatch tables and the draft lists.
// Drafts are built first, then relation discovery runs, then the sort, then the steps that record
// row positions, and last the moves into the parts. Moving a phase across the sort or the final
// moves would leave it with stale positions or emptied tables.
DirectLoweringResult lower_direct_plan_parts(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                             const PreparedDirectTemplateMapping& template_mapping,
                                             const Sha256Digest& schedule_semantic_digest,
                                             const Sha256Digest& prepared_kernel_pack_digest,
                                             const Sha256Digest& direct_template_catalog_digest,
                                             std::uint32_t point_tile_size, std::uint32_t workspace_mib,
                                             const DirectLoweringOptions& options,
                                             const AllFlowHelicitySupport* helicity_support,
                                             const RecurrenceRelationDiscoverer& discoverer) {
  // The inputs.
  if (point_tile_size == 0 || workspace_mib == 0) {
    fail_direct_lowering("point tile size and workspace MiB must both be positive");
  }
  // The digests given by the caller end up in the plan's header, while the rows are built from the
  // view and the mapping. Both pairs must agree, or the header would name catalogs that the rows
  // were not built from.
  if (prepared_kernel_pack_digest != view.prepared_pack_digest) {
    fail_direct_lowering("prepared-pack digest {} does not match validated template pack {}",
                         digest_to_text(prepared_kernel_pack_digest), digest_to_text(view.prepared_pack_digest));
  }
  if (template_mapping.catalog_digest != direct_template_catalog_digest) {
    fail_direct_lowering("direct-template catalog digest {} does not match resolver catalog {}",
                         digest_to_text(direct_template_catalog_digest), digest_to_text(template_mapping.catalog_digest));
  }
  check_prepared_parameter_slots(view);
  check_executor_mapping(view, template_mapping);
  // The drafts use the template indices of the currents directly as positions in the view's
  // tables, which has a meaning only when both stem from the same catalog.
  for (const RecurrenceCurrent& current : program.currents) {
    if (current.template_catalog_digest != view.catalog_digest) {
      fail_direct_lowering("current {} template-catalog digest does not match the validated catalog", current.id);
    }
  }
  const bool union_program = program.strategy == RecurrenceStrategy::AllFlowUnion;
  const std::size_t current_count = program.currents.size();

  // Sources, arena, selector domains, momentum forms, exact factors.
  const std::uint32_t external_sources = external_source_count(program);
  // Widths come first, then the packing of live ranges. The offsets found here are what the rows
  // carry in place of current IDs.
  const DirectArenaComponentCatalog arena =
      build_direct_arena_component_catalog(program, direct_arena_component_counts(program, view));
  SelectorDomainAssignment selectors = build_selector_domains(program);
  MomentumFormTable forms = intern_momentum_forms(program, external_sources);
  // Source, contribution and finalization drafts take this table as const and only look factors
  // up. The closure drafts take it as mutable, because they also place their component blocks in
  // it.
  ExactFactorTable factors = seed_exact_factor_table(program);

  // Row drafts.
  const DirectRowDraftInputs inputs{program, view, template_mapping, arena.assignments, forms, selectors};
  RuntimeDispatchSourceTables dispatch;
  // For an all-flow-union program this call only checks the source currents and returns an empty
  // list, so the dispatch loop below starts from no rows. For the other strategies it yields the
  // complete source list.
  dispatch.sources = build_direct_source_drafts(inputs, factors);
  if (union_program) {
    // One entry per external source exists before the first source is lowered. These entries are
    // read again when the union's resolved helicities are built.
    dispatch.slot_dispatch.resize(external_sources);
    for (const RecurrenceCurrent& current : program.currents) {
      if (current.kind == 0) lower_runtime_dispatch_source(inputs, current, factors, dispatch);
    }
  }
  // A reference, so that the sort below acts on the very list the dispatch variants point into.
  std::vector<DirectSourceDraft>& sources = dispatch.sources;
  std::vector<DirectContributionDraft> contributions = build_direct_contribution_drafts(inputs, factors);
  std::vector<DirectFinalizationDraft> finalizations = build_direct_finalization_drafts(inputs, factors);
  const std::vector<std::vector<ExactComplexRational>> coefficients = collect_closure_component_coefficients(view);
  // Lies one above the largest current stage, so that closures come after the currents they read.
  const std::uint16_t closure_stage = direct_closure_stage(program);
  ComponentFactorBlockMap blocks;
  std::vector<DirectClosureDraft> closures =
      build_direct_closure_drafts(inputs, coefficients, closure_stage, factors, blocks);

  // Relations, row order, helicity support.
  DirectLoweringResult result;
  // Must run before the sort. Contribution drafts leave their builder with flags 0, and the sort
  // reads the certified-reuse flag to order copies, so copies have to be marked by then.
  result.relation_discovery =
      relation_discovery(program, schedule_semantic_digest, arena.assignments, forms, selectors.current_domains,
                         contributions, finalizations, factors, options, discoverer);
  // Dispatch variants name their source row by position; the sort may move it.
  std::vector<std::uint32_t> variant_currents;
  // Holds the semantic current behind each variant, which the sort leaves unchanged, so the row
  // can be found again afterwards.
  variant_currents.reserve(dispatch.variants.size());
  for (const DirectSourceDispatchVariant& variant : dispatch.variants) {
    TRINDLE_INVARIANT(variant.source_row < sources.size(), "dispatch variant source row");
    variant_currents.push_back(sources[variant.source_row].semantic_current);
  }
  sort_direct_row_drafts(sources, contributions, finalizations, closures);
  // Takes the drafts in their sorted order. Without a support the result's optional stays empty,
  // which callers can test.
  if (helicity_support != nullptr) {
    result.helicity_support =
        lower_helicity_support(program, *helicity_support, contributions, finalizations, closures);
  }

  // The closure proof.
  ClosureProofBundle proof =
      verify_lowered_closure_proof(program, tie_direct_closure_proof_groups(program, closures, factors.values,
                                                                            selectors.table));

  // Current rows and row groups.
  DirectRecurrencePlanParts& parts = result.parts;
  // Both index tables record positions in the sorted lists; built earlier, they would point at the
  // wrong rows.
  const std::vector<std::uint32_t> source_rows = direct_source_row_indices(current_count, sources);
  const std::vector<std::uint32_t> finalization_rows = direct_finalization_row_indices(current_count, finalizations);
  for (std::size_t v = 0; v < dispatch.variants.size(); ++v) {
    // Translates through the current: a variant that named row 2, held by current 7, becomes row 0
    // if the sort put current 7 first. This relies on one source row per current.
    dispatch.variants[v].source_row = source_rows[variant_currents[v]];
  }
  parts.currents = build_direct_current_rows(program, arena.assignments, forms, selectors.current_domains, source_rows,
                                             finalization_rows);
  // The four roles are gathered into one list, each call over a list that is already sorted. The
  // sort that follows interleaves the roles by stage.
  build_direct_row_groups<DirectSourceDraft>(sources, DirectExecutorRole::Source, parts.row_groups);
  build_direct_row_groups<DirectContributionDraft>(contributions, DirectExecutorRole::Contribution, parts.row_groups);
  build_direct_row_groups<DirectFinalizationDraft>(finalizations, DirectExecutorRole::Finalization, parts.row_groups);
  build_direct_row_groups<DirectClosureDraft>(closures, DirectExecutorRole::Closure, parts.row_groups);
  sort_direct_row_groups(parts.row_groups);

  // Destinations, resolved helicities, replay.
  parts.amplitude_destinations =
      lower_amplitude_destinations(program.amplitude_destinations, closures, selectors.destination_domains);
  // A union program gets its helicities from the per-slot dispatch entries filled above, a fixed
  // one from the list stored in the program.
  ResolvedHelicityTables helicities =
      union_program ? lower_union_resolved_helicities(dispatch.slot_dispatch, program.public_helicity_count)
                    : lower_fixed_resolved_helicities(program.resolved_helicities);
  // Reads the factor table and the sector domains, so it has to run before either is moved into
  // the parts.
  TopologyReplayTables replay = lower_topology_replay(program, factors, selectors.sector_domains);

  // Counts and header.
  const std::uint32_t state_templates = checked_u32_count("state template", view.state_templates.size());
  const std::uint32_t source_templates = checked_u32_count("source template", view.source_templates.size());
  if (state_templates == 0 || source_templates == 0 || template_mapping.executor_roles.empty()) {
    fail_direct_lowering("direct lowering requires nonempty state, source, and executor catalogs");
  }
  parts.amplitude_destination_count = checked_u32_count("amplitude destination", program.amplitude_destinations.size());
  // The meaning of a dispatch domain depends on the strategy: a union program counts
  // runtime-helicity contracts, the others count source templates. With 3 contracts and 8 source
  // templates the count is 3 for a union and 8 otherwise, and the two runtime-helicity counts are
  // set only for a union.
  if (union_program) {
    parts.runtime_helicity_variant_count =
        checked_u32_count("runtime-helicity variant", view.runtime_helicity_variants.size());
    parts.runtime_helicity_contract_count =
        checked_u32_count("runtime-helicity contract", view.runtime_helicity_contracts.size());
    parts.dispatch_domain_count = parts.runtime_helicity_contract_count;
  } else {
    parts.dispatch_domain_count = source_templates;
  }
  // Rows are extracted once the drafts are complete: the sort has set the overwrite flags and the
  // proof tie has written group IDs into the closure flags. A change to a draft after this point
  // would not reach the plan.
  parts.sources = final_direct_rows<DirectSourceDraft>(sources);
  parts.contributions = final_direct_rows<DirectContributionDraft>(contributions);
  parts.finalizations = final_direct_rows<DirectFinalizationDraft>(finalizations);
  parts.closures = final_direct_rows<DirectClosureDraft>(closures);

  parts.strategy = program.strategy;
  parts.point_tile_size = point_tile_size;
  parts.workspace_mib = workspace_mib;
  parts.current_arena_components = arena.current_arena_components;
  parts.physical_lc_sectors = program.physical_sector_count;
  parts.retained_helicities = program.public_helicity_count;
  parts.parameter_value_count = view.prepared_parameter_value_count;
  parts.external_source_count = external_sources;
  parts.state_template_count = state_templates;
  parts.source_template_count = source_templates;
  parts.direct_executor_count = checked_u32_count("direct executor", template_mapping.executor_roles.size());
  parts.semantic_digest = schedule_semantic_digest;
  parts.prepared_pack_digest = prepared_kernel_pack_digest;
  parts.direct_template_catalog_digest = direct_template_catalog_digest;
  parts.closure_proof_completeness_digest = proof.completeness_digest.bytes();
  parts.closure_candidate_domain_count = proof.candidate_domain_count;
  parts.closure_candidate_domain_digest = proof.candidate_domain_digest.bytes();

  // From here on the working tables are moved out, so nothing below may read forms, selectors,
  // replay, helicities, dispatch, factors or proof again, apart from members not yet moved.
  parts.momentum_forms = std::move(forms.forms);
  parts.momentum_terms = std::move(forms.terms);
  parts.selector_domains = std::move(selectors.table.domains);
  parts.selector_words = std::move(selectors.table.words);
  parts.replay_targets = std::move(replay.targets);
  parts.source_permutations = std::move(replay.source_permutations);
  parts.replay_momentum_signs = std::move(replay.momentum_signs);
  parts.replay_helicity_map = std::move(replay.helicity_map);
  parts.resolved_helicities = std::move(helicities.helicities);
  parts.source_state_assignments = std::move(helicities.source_states);
  parts.resolved_source_selections = std::move(helicities.source_selections);
  parts.public_helicities = std::move(helicities.public_helicities);
  parts.source_dispatch_variants = std::move(dispatch.variants);
  parts.source_embeddings = std::move(dispatch.embeddings);
  parts.source_projections = std::move(dispatch.projections);
  parts.exact_factors = std::move(factors.values);
  parts.closure_proof_contributions = std::move(proof.contributions);
  parts.closure_proof_groups = std::move(proof.groups);
  parts.reflection_certificates = std::move(proof.reflection_certificates);
  parts.three_line_certificates = std::move(proof.three_line_certificates);
  return result;
}

// Passes no helicity support. The plan and the discovery outcome are moved out of separate members
// of the result, so taking one does not disturb the other.
LoweredDirectPlan lower_direct_plan(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                    const PreparedDirectTemplateMapping& template_mapping,
                                    const Sha256Digest& schedule_semantic_digest,
                                    const Sha256Digest& prepared_kernel_pack_digest,
                                    const Sha256Digest& direct_template_catalog_digest, std::uint32_t point_tile_size,
                                    std::uint32_t workspace_mib, const DirectLoweringOptions& options,
                                    const RecurrenceRelationDiscoverer& discoverer) {
  DirectLoweringResult lowered = lower_direct_plan_parts(
      program, view, template_mapping, schedule_semantic_digest, prepared_kernel_pack_digest,
      direct_template_catalog_digest, point_tile_size, workspace_mib, options, nullptr, discoverer);
  return {DirectRecurrencePlan::from_parts(std::move(lowered.parts)), std::move(lowered.relation_discovery)};
}

// Uses a default options record, whose discovery mode is Off, and leaves the discoverer empty;
// only the parts of the result are used.
DirectRecurrencePlan lower_direct_plan_default(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                               const PreparedDirectTemplateMapping& template_mapping,
                                               const Sha256Digest& schedule_semantic_digest,
                                               const Sha256Digest& prepared_kernel_pack_digest,
                                               const Sha256Digest& direct_template_catalog_digest,
                                               std::uint32_t point_tile_size, std::uint32_t workspace_mib) {
  const DirectLoweringOptions options;
  DirectLoweringResult lowered =
      lower_direct_plan_parts(program, view, template_mapping, schedule_semantic_digest, prepared_kernel_pack_digest,
                              direct_template_catalog_digest, point_tile_size, workspace_mib, options, nullptr);
  return DirectRecurrencePlan::from_parts(std::move(lowered.parts));
}

// Builds the support from the program, lowers it along with the rows, and derives the dispatch
// from the finished plan. The support is a local passed by pointer and outlives the lowering call
// that reads it.
LoweredHelicityDispatchPlan lower_direct_plan_with_helicity_dispatch(
    const RecurrenceProgram& program, const RecurrenceTemplateView& view,
    const PreparedDirectTemplateMapping& template_mapping, const Sha256Digest& schedule_semantic_digest,
    const Sha256Digest& prepared_kernel_pack_digest, const Sha256Digest& direct_template_catalog_digest,
    std::uint32_t point_tile_size, std::uint32_t workspace_mib) {
  // The tile settings are refused before the support is built, as in the other entries.
  if (point_tile_size == 0 || workspace_mib == 0) {
    fail_direct_lowering("point tile size and workspace MiB must both be positive");
  }
  const ProgramSupportView support_view(program);
  const AllFlowHelicitySupport support = build_all_flow_helicity_support(support_view.view(), view.support);
  const DirectLoweringOptions options;
  DirectLoweringResult lowered =
      lower_direct_plan_parts(program, view, template_mapping, schedule_semantic_digest, prepared_kernel_pack_digest,
                              direct_template_catalog_digest, point_tile_size, workspace_mib, options, &support);
  // A non-null support was passed, so the optional is expected to be filled; this guards the
  // dereference below.
  if (!lowered.helicity_support) {
    fail_direct_lowering("all-flow helicity support disappeared during direct lowering");
  }
  // The dispatch is derived from the built plan, not from the parts, which are already consumed
  // here. The plan is moved into the result only after the check has read it.
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(lowered.parts));
  RecurrenceHelicityDispatch dispatch = lower_helicity_dispatch(plan, *lowered.helicity_support);
  check_helicity_dispatch_against_plan(dispatch, plan);
  return {std::move(plan), std::move(dispatch)};
}

}  // namespace trindle
