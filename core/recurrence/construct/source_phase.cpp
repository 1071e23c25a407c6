/*
 * Builds the source currents of a whole process. For each external leg the selected state rows are
 * gathered and checked against the template, then sent down one of two paths: fixed sources ask
 * for one current per row, while all-flow-union groups the rows by runtime-helicity contract and
 * asks for one current per contract. Both paths intern the colour state first, because its ID is
 * part of the current's key, and both end in insert_source_current, which changes the shared
 * pending state. The contribution-row helper at the end takes no part in this walk.
 */
#include "recurrence/construct/source_phase.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"
#include "recurrence/construct/source_currents.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

namespace {

// What the phase reads besides the source being built.
struct SourcePhaseContext {
  RecurrenceStrategy layout;
  // The reference and span members borrow from construct_source_states and its arguments, so a
  // context must not outlive that call.
  const Sha256Digest& context_digest;
  const ProcessCatalogView& process_catalogs;
  const TemplateCatalogView& template_catalogs;
  const RecurrenceTemplateView& view;
  // Null when the process carries no pairing tables.
  const FermionPairingTables* fermion_pairing;
  // One zero per coupling-order name of the template: a source current has not passed through a
  // coupling yet.
  std::span<const std::uint32_t> zero_coupling_orders;
  // Being a reference to a mutable object, this can be changed even through a const context.
  PendingConstructionState& state;
};

// The runtime-helicity variants of one source template: the first found, in contract order, and
// how many there are.
struct SourcePhaseVariantMatch {
  // Both pointers refer to records of the template view and stay null while the count is 0.
  const TemplateRuntimeHelicityContractRecord* contract = nullptr;
  const TemplateRuntimeHelicityVariantRecord* variant = nullptr;
  // A count above 1 is no failure in itself; it becomes one only when a selected row names the
  // source template.
  std::uint64_t count = 0;
};

// Every contract's variants filed by source template (templates beyond the template's sources are
// left out: no checked row names one), so that each selected row finds its variant in one lookup
// instead of a walk over all contracts.
std::vector<SourcePhaseVariantMatch> source_phase_variant_matches(const RecurrenceTemplateView& view) {
  // Indexed by source template ID, with one entry per template source, matched or not.
  std::vector<SourcePhaseVariantMatch> matches(view.source_records.size());
  const std::span<const TemplateRuntimeHelicityVariantRecord> variants = view.runtime_helicity_variant_records;
  for (const TemplateRuntimeHelicityContractRecord& contract : view.runtime_helicity_contract_records) {
    const TableRange range =
        checked_table_range(contract.variant_offset, contract.variant_count, variants.size(), "runtime-helicity variants");
    for (std::uint64_t v = range.start; v < range.end; ++v) {
      const TemplateRuntimeHelicityVariantRecord& variant = variants[v];
      if (variant.source_template_id >= matches.size()) continue;
      SourcePhaseVariantMatch& match = matches[variant.source_template_id];
      // The first variant found sets the pointers and raises the count to 1; a second only raises
      // it to 2, leaving the pointers on the first.
      if (match.count++ == 0) {
        match.contract = &contract;
        match.variant = &variant;
      }
    }
  }
  return matches;
}

// The colour state, seed and reflection proof of the source in `slot` filled by `source`.
struct SourcePhaseColor {
  std::uint32_t color_state = 0;
  std::optional<CurrentReflectionProof> reflection_proof;
};

// The state must be interned before the proof is built, since the proof reads the interner's
// states and looks at the new ID.
SourcePhaseColor source_phase_color(const SourcePhaseContext& context, std::uint32_t slot,
                                    const TemplateSourceRecord& source) {
  const std::span<const Sha256Digest> digests = context.template_catalogs.digests;
  SourcePhaseColor color;
  color.color_state = intern_source_color_state(slot, source, context.view.current_state_records, digests,
                                                context.state.color_states);
  // The interning step decodes the seed for itself and returns only an ID, so it is decoded again
  // here for its proof digest.
  const LcColorSourceSeed seed = decode_lc_color_source_records(digests, source);
  color.reflection_proof =
      build_source_reflection_proof(context.state.color_states.states(), color.color_state, slot, seed.proof_digest);
  return color;
}

// One current per selected row, bound to the row's source template.
void source_phase_fixed_sources(const SourcePhaseContext& context, std::uint32_t slot,
                                std::span<const BuilderSourceStateRow* const> selected) {
  // The source template IDs were range-checked by construct_source_states before this call, so
  // they index the records directly.
  for (const BuilderSourceStateRow* row : selected) {
    const TemplateSourceRecord& source = context.view.source_records[row->source_template_id];
    SourcePhaseColor color = source_phase_color(context, slot, source);
    // The ancestry of a source is a single pair, its own slot and local state index; for slot 2
    // and state 1 it is {(2, 1)}.
    std::vector<RecurrenceSourceState> pairs{{slot, row->state_index}};
    // Only two layouts reach this function, as all-flow-union is routed to the runtime path;
    // whatever is not topology replay is therefore a contracted colour union.
    HelicityAncestry ancestry = context.layout == RecurrenceStrategy::TopologyReplay
                                    ? HelicityAncestry::topology_replay(row->spin_state, std::move(pairs))
                                    : HelicityAncestry::contracted_color_union(row->spin_state, std::move(pairs));
    ExactComplexRational crossing_phase = exact_factor_catalog_get(context.process_catalogs.exact_factors,
                                                                   "source crossing phase", row->crossing_phase_factor_id);
    // The current takes the row's effective state template, while its flavour and quantum-number
    // flows come from the source template. The braces fill SourceCurrentInput by position, so
    // their order must follow its fields.
    insert_source_current(context.context_digest,
                          {row->current_state_template_id, color.color_state, slot, row->momentum_sign,
                           std::move(ancestry), source.flavour_flow_id, source.quantum_number_flow_id,
                           std::move(color.reflection_proof), FixedSourceTemplate{row->source_template_id},
                           std::move(crossing_phase)},
                          context.zero_coupling_orders, context.fermion_pairing, context.view, context.state);
  }
}

// One current per runtime-helicity contract that the selected rows fall into.
void source_phase_runtime_sources(const SourcePhaseContext& context, std::uint32_t slot,
                                  std::span<const BuilderSourceStateRow* const> selected,
                                  std::optional<std::vector<SourcePhaseVariantMatch>>& matches) {
  // Built at the first all-flow-union leg and kept by the caller, so later legs reuse it.
  if (!matches) matches = source_phase_variant_matches(context.view);
  // Ordered by contract ID, which makes the order in which currents are entered independent of the
  // order of the rows. Rows matching contracts 5, 2, 5 give group 2 with one variant, then group 5
  // with two.
  std::map<std::uint32_t, RuntimeHelicityContract> groups;
  for (const BuilderSourceStateRow* row : selected) {
    const SourcePhaseVariantMatch& match = (*matches)[row->source_template_id];
    // Two variants for one source template are ambiguous even when they belong to the same
    // contract.
    if (match.count > 1) {
      fail(ErrorKind::InvalidArgument, "source template {} belongs to ambiguous runtime-helicity variants",
           row->source_template_id);
    }
    if (match.count == 0) {
      fail(ErrorKind::InvalidArgument, "source template {} has no certified runtime-helicity variant",
           row->source_template_id);
    }
    const TemplateRuntimeHelicityVariantRecord& variant = *match.variant;
    // The variant is held against the source template's canonical state, not the row's effective
    // state, which crossing may have changed.
    if (variant.source_state_template_id != context.view.source_records[row->source_template_id].state_template_id) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} source-state contract is stale", variant.id);
    }
    const TemplateRuntimeHelicityContractRecord& contract = *match.contract;
    auto group = groups.try_emplace(contract.id).first;
    group->second.contract_id = contract.id;
    group->second.full_state_template = contract.full_state_template_id;
    // Filled by position, with many neighbouring fields of the same integer type: a swapped pair
    // would still compile. The row's own values come first, then those of the variant.
    group->second.variants.push_back({row->state_index, row->source_template_id, row->current_state_template_id,
                                      row->spin_state, row->momentum_sign, row->crossing_phase_factor_id,
                                      row->public_helicity, variant.id, variant.contract_id,
                                      variant.source_template_id, variant.source_state_template_id});
  }
  // Every contract of the slot is resolved before the first colour state or current is entered, so
  // a contract that fails to resolve leaves nothing of this slot in the pending state.
  std::vector<ResolvedRuntimeHelicityContract> runtime_sources;
  runtime_sources.reserve(groups.size());
  for (auto& [contract_id, group] : groups) {
    runtime_sources.push_back(
        resolve_runtime_helicity_contracts(std::move(group), context.view, context.process_catalogs.exact_factors));
  }
  for (ResolvedRuntimeHelicityContract& runtime : runtime_sources) {
    SourcePhaseColor color = source_phase_color(context, slot, runtime.source);
    // Only the variants are moved out; the source, spin class and momentum sign of the resolved
    // contract are still read below.
    SourceBinding binding = build_runtime_source_dispatch_domain(runtime.contract_id, std::move(runtime.variants));
    // The current stands for the contract's full state. It has no crossing phase of its own
    // because each variant in the binding carries its own factor.
    insert_source_current(context.context_digest,
                          {runtime.full_state_template, color.color_state, slot, runtime.momentum_sign,
                           HelicityAncestry::all_flow_union(runtime.spin_class), runtime.source.flavour_flow_id,
                           runtime.source.quantum_number_flow_id, std::move(color.reflection_proof),
                           std::move(binding), std::nullopt},
                          context.zero_coupling_orders, context.fermion_pairing, context.view, context.state);
  }
}

}  // namespace

// Gives the state indexes to build for a slot, counted from the start of that leg's own range
// rather than from the start of the row table. In selected mode they are the coverage rows naming
// the slot, in row order and without removing repeats; otherwise they are all indexes below the
// leg's state count.
std::vector<std::uint32_t> check_generation_selected_coverage(const RecurrenceProcess& process, std::uint32_t slot) {
  const RecurrenceBuilderInput& input = process.input;
  if (slot >= input.external_legs.size()) fail(ErrorKind::InvalidArgument, "recurrence source slot is absent");
  TRINDLE_INVARIANT(!input.header.empty(), "recurrence process header");
  std::vector<std::uint32_t> indexes;
  if (parse_selected_source_mode(input.header.front())) {
    for (const BuilderSelectedSourceRow& row : input.selected_source_coverage) {
      if (row.source_slot == slot) indexes.push_back(row.source_state_index);
    }
    // Selected mode rejects a slot without states, whereas the other mode returns an empty list
    // for a count of 0 and leaves that case to the caller.
    if (indexes.empty()) {
      fail(ErrorKind::InvalidArgument, "generation-selected recurrence coverage has no state for source slot {}", slot);
    }
    return indexes;
  }
  // Every index up to the count must be a u32; the count is the process's claim, so it is checked
  // before anything is allocated for it.
  const std::uint64_t count = input.external_legs[slot].source_state_count;
  // A count of 4294967296 still passes, as its last index is 4294967295; one more fails.
  if (count > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
    fail(ErrorKind::InvalidArgument, "source-state index exceeds the u32 ID domain");
  }
  // The counter is 64 bits wide because a u32 counter could never reach a count of 4294967296 and
  // would loop forever.
  for (std::uint64_t index = 0; index < count; ++index) indexes.push_back(static_cast<std::uint32_t>(index));
  return indexes;
}

// Checks the variants of one runtime source and wraps them with the sorted set of source templates
// they use. The variants must arrive in ascending order of process source state; they are checked,
// not sorted, and keep that order in the result.
SourceBinding build_runtime_source_dispatch_domain(std::uint32_t domain_id,
                                                   std::vector<RecurrenceRuntimeVariant> variants) {
  if (domain_id == std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "runtime source-dispatch domain reserves the u32 sentinel");
  }
  if (variants.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} length {} exceeds u32", "runtime source variants", variants.size());
  }
  if (variants.empty()) fail(ErrorKind::InvalidArgument, "runtime source-dispatch domain requires concrete variants");
  // The cast keeps the low half of the key, the local state index, and drops the public helicity
  // in the high half: helicity 1 with state 3 is 0x100000003 and compares as 3. Equal states fail
  // as well as descending ones.
  for (std::size_t row = 1; row < variants.size(); ++row) {
    if (static_cast<std::uint32_t>(variants[row].source_state_key) <=
        static_cast<std::uint32_t>(variants[row - 1].source_state_key)) {
      fail(ErrorKind::InvalidArgument, "{} are not strictly ordered at row {}", "runtime source-state variants", row);
    }
  }
  std::vector<std::uint32_t> variant_ids;
  std::vector<std::uint32_t> source_templates;
  variant_ids.reserve(variants.size());
  source_templates.reserve(variants.size());
  for (const RecurrenceRuntimeVariant& variant : variants) {
    variant_ids.push_back(variant.variant_id);
    source_templates.push_back(variant.source_template);
  }
  // Sorting a separate list brings repeated IDs together without disturbing the variants. IDs 7,
  // 4, 7 become 4, 7, 7 and fail at row 2, a position in the sorted list rather than among the
  // variants.
  std::sort(variant_ids.begin(), variant_ids.end());
  for (std::size_t row = 1; row < variant_ids.size(); ++row) {
    if (variant_ids[row] <= variant_ids[row - 1]) {
      fail(ErrorKind::InvalidArgument, "{} are not strictly ordered at row {}", "runtime-helicity variant IDs", row);
    }
  }
  // Unlike variant IDs, source templates may repeat, and repeats are folded: 9, 3, 9 becomes 3, 9.
  std::sort(source_templates.begin(), source_templates.end());
  source_templates.erase(std::unique(source_templates.begin(), source_templates.end()), source_templates.end());
  source_templates.shrink_to_fit();
  return RuntimeSourceDispatchDomain{domain_id, std::move(source_templates), std::move(variants)};
}

// Legs are handled in table order, so currents of earlier legs get the lower IDs. The pending
// state must already have its size-1 list, or the first new current fails an invariant. A failure
// part way leaves the currents of earlier legs in the state.
void construct_source_states(RecurrenceStrategy layout, const Sha256Digest& context_digest,
                             const RecurrenceProcess& process, const ProcessCatalogView& process_catalogs,
                             const TemplateCatalogView& template_catalogs, PendingConstructionState& state) {
  TRINDLE_INVARIANT(template_catalogs.template_view != nullptr, "source phase template view");
  const RecurrenceTemplateView& view = *template_catalogs.template_view;
  // Owned here because the context holds only a span over it.
  const std::vector<std::uint32_t> zero_coupling_orders(template_catalogs.coupling_order_names.size(), 0);
  const std::optional<FermionPairingTables>& pairing = process.input.fermion_pairing;
  const SourcePhaseContext context{layout, context_digest, process_catalogs, template_catalogs, view,
                                   pairing ? &*pairing : nullptr, zero_coupling_orders, state};
  const std::span<const BuilderSourceStateRow> rows = process.input.source_states;
  // Declared outside the leg loop so that the variant index is built at most once, and not at all
  // for the other layouts.
  std::optional<std::vector<SourcePhaseVariantMatch>> variant_matches;
  std::vector<const BuilderSourceStateRow*> selected;
  for (const BuilderExternalLegRow& source : process.input.external_legs) {
    const TableRange range = checked_table_range(source.source_state_start, source.source_state_count, rows.size(),
                                                 "recurrence source-state range");
    selected.clear();
    for (const std::uint32_t index : check_generation_selected_coverage(process, source.source_slot)) {
      // Local indexes become table rows by adding the leg's start: start 10 and index 2 select row
      // 12.
      const std::uint64_t row = range.start + index;
      if (row >= rows.size()) fail(ErrorKind::InvalidArgument, "retained recurrence source state is absent");
      selected.push_back(&rows[row]);
    }
    // Reached for a leg with no states when coverage is not selected. All-flow-union needs a
    // dispatch domain for each source and fails; the other layouts enter no current for the slot.
    if (selected.empty()) {
      if (layout == RecurrenceStrategy::AllFlowUnion) {
        fail(ErrorKind::InvalidArgument, "all-flow-union source has no certified runtime-helicity dispatch domain");
      }
      continue;
    }
    // All rows of the leg are checked before any of them is built. Both paths below rely on this
    // when they index source records, and the variant index, by source template ID without a
    // further check.
    for (const BuilderSourceStateRow* row : selected) {
      if (row->source_template_id >= view.source_records.size()) {
        fail(ErrorKind::InvalidArgument, "source template is absent");
      }
      process_source_matches_current_state(source.is_initial != 0, *row,
                                           view.source_records[row->source_template_id].state_template_id,
                                           view.current_state_records);
    }
    if (layout == RecurrenceStrategy::AllFlowUnion) {
      source_phase_runtime_sources(context, source.source_slot, selected, variant_matches);
    } else {
      source_phase_fixed_sources(context, source.source_slot, selected);
    }
  }
}

// Builds a row from values already worked out: the parents keep their given order, and neither
// they nor the result current are looked up in a current table here.
RecurrenceContributionRow build_recurrence_contribution_row(std::uint32_t id, std::uint32_t result_current,
                                                            std::vector<std::uint32_t> parents,
                                                            ContributionParentColumns columns,
                                                            const ExactComplexRational& factor) {
  if (parents.empty()) fail(ErrorKind::InvalidArgument, "recurrence contribution requires at least one parent current");
  if (parents.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "recurrence contribution parent count exceeds u32");
  }
  // A zero factor would make a row that adds nothing to its result current, so it is refused
  // rather than stored.
  if (factor.is_zero()) fail(ErrorKind::InvalidArgument, "recurrence contribution factor must not be zero");
  parents.shrink_to_fit();
  return {std::move(parents), factor, std::move(columns), id, result_current};
}

}  // namespace trindle
