/*
 * Turns a source current whose helicity is picked at run time into one source row plus a dispatch
 * variant for each of its runtime variants, all appended to tables the caller shares between
 * currents. The current is first checked against its runtime-helicity contract; each variant then
 * resolves its source template, executor and crossed-state rows, and those rows are copied with
 * their factors interned in the shared factor table. The slot's dispatch list points at variants
 * by index and is sorted last, once all of them are in. Checks and appends alternate, so the
 * tables are complete only after a normal return.
 */
#include "recurrence/direct_lowering/runtime_dispatch_sources.hpp"

#include <algorithm>
#include <limits>

#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

// Turns a start and count into a half-open range within a table of `length` rows. A refusal by the
// shared checker is rethrown in this lowering's own error form, so callers meet one kind of
// failure.
TableRange dispatch_table_range(std::uint64_t start, std::uint64_t count, std::uint64_t length,
                                std::string_view label) {
  try {
    return checked_table_range(start, count, length, label);
  } catch (const TrindleError& error) {
    throw rewrap_direct_lowering_error(error);
  }
}

// One as an exact complex number, 1/1 and 0/1. The source row carries it because the factors that
// depend on the helicity sit on the dispatch variants and embedding rows.
ExactComplexRational dispatch_exact_one() { return {ExactRational(1, 1), ExactRational(0, 1)}; }

// Compares the rows of two variants position by position, so the same rows in another order count
// as different. The rows' owning variant is left out, since it differs between variants by design.
bool same_embedding_rows(const RecurrenceTemplateView& view, const TemplateRuntimeHelicityVariantView& left,
                         const TemplateRuntimeHelicityVariantView& right) {
  const auto& embeddings = view.runtime_source_embeddings;
  const auto& projections = view.runtime_source_projections;
  const TableRange le = dispatch_table_range(left.embedding_start, left.embedding_count, embeddings.size(),
                                             "left runtime source embeddings");
  const TableRange re = dispatch_table_range(right.embedding_start, right.embedding_count, embeddings.size(),
                                             "right runtime source embeddings");
  const TableRange lp = dispatch_table_range(left.projection_start, left.projection_count, projections.size(),
                                             "left runtime source projections");
  const TableRange rp = dispatch_table_range(right.projection_start, right.projection_count, projections.size(),
                                             "right runtime source projections");
  // Equal counts let one offset walk both ranges: with starts 4 and 10, k = 2 compares rows 6 and
  // 12.
  if (le.size() != re.size() || lp.size() != rp.size()) return false;
  for (std::uint64_t k = 0; k < le.size(); ++k) {
    const TemplateRuntimeSourceEmbeddingView& a = embeddings[le.start + k];
    const TemplateRuntimeSourceEmbeddingView& b = embeddings[re.start + k];
    // Factors are compared by template factor id, not by value; two ids holding equal numbers
    // still make the rows differ.
    if (a.full_component != b.full_component || a.source_component != b.source_component ||
        a.exact_factor != b.exact_factor) {
      return false;
    }
  }
  for (std::uint64_t k = 0; k < lp.size(); ++k) {
    const TemplateRuntimeSourceProjectionView& a = projections[lp.start + k];
    const TemplateRuntimeSourceProjectionView& b = projections[rp.start + k];
    if (a.source_component != b.source_component || a.full_component != b.full_component) return false;
  }
  return true;
}

}  // namespace

std::uint32_t check_provisional_direct_executor_binding(std::span<const TemplateEvaluatorBindingView> bindings,
                                                        std::uint32_t binding, DirectExecutorRole role,
                                                        std::string_view label) {
  // The none marker is tested before the bounds, so a template without a binding gets its own
  // message instead of being reported as an absent index.
  if (binding == kTemplateNone) {
    fail_direct_lowering("{} has no prepared evaluator binding to use as a provisional direct executor", label);
  }
  if (binding >= bindings.size()) fail_direct_lowering("{} references absent evaluator binding {}", label, binding);
  const TemplateEvaluatorBindingView& record = bindings[binding];
  if (record.contract_kind >= 5) fail_direct_lowering("unsupported evaluator contract kind {}", record.contract_kind);
  // The role's numeric value is compared directly with the contract kind, so the values of
  // DirectExecutorRole have to stay in step with the kinds 0 to 4 accepted above.
  if (record.id != binding || record.contract_kind != static_cast<std::uint8_t>(role)) {
    fail_direct_lowering("{} evaluator binding {} has the wrong direct role", label, binding);
  }
  return binding;
}

// The result refers into the view's factor table and lasts no longer than that storage.
const ExactComplexRational& resolve_template_exact_factor(const RecurrenceTemplateView& view, std::uint32_t factor_id) {
  if (factor_id >= view.exact_factors.size()) fail_direct_lowering("template exact factor {} is absent", factor_id);
  return view.exact_factors[factor_id];
}

// Scans the whole range even after a match, because later variants of the same state must agree
// with the first. With states 2, 7, 2 at variants 5 to 7 and crossed state 2, variant 5 is taken
// and variant 7 is compared with it. The bounds index the table directly, so the caller must have
// checked them.
CrossedStateEmbedding find_crossed_state_embedding(const RecurrenceTemplateView& view, std::uint64_t variant_start,
                                                   std::uint64_t variant_end, std::uint32_t crossed_state) {
  const TemplateRuntimeHelicityVariantView* first = nullptr;
  for (std::uint64_t v = variant_start; v < variant_end; ++v) {
    const TemplateRuntimeHelicityVariantView& variant = view.runtime_helicity_variants[v];
    if (variant.state != crossed_state) continue;
    if (first == nullptr) {
      first = &variant;
    } else if (!same_embedding_rows(view, *first, variant)) {
      fail_direct_lowering("runtime-helicity contract gives crossed state {} incompatible embeddings", crossed_state);
    }
  }
  if (first == nullptr) {
    fail_direct_lowering("runtime-helicity contract has no embedding for crossed state {}", crossed_state);
  }
  // The id goes along because embedding and projection rows name their owning variant, and the
  // caller checks each copied row against it.
  return {first->embedding_start, first->embedding_count, first->projection_start, first->projection_count, first->id};
}

// Needs `tables.slot_dispatch` sized to the external slots beforehand, and must run at most once
// per slot. `current.advertised_source_templates` must be in ascending order.
void lower_runtime_dispatch_source(const DirectRowDraftInputs& in, const RecurrenceCurrent& current,
                                   ExactFactorTable& factors, RuntimeDispatchSourceTables& tables) {
  const RecurrenceTemplateView& view = in.view;
  const std::uint32_t id = current.id;
  const std::uint32_t contract_id = current.runtime_helicity_contract;
  // The row built below carries the factor one, so a factor on the current itself would be lost.
  if (current.source_factor) {
    fail_direct_lowering("all-flow-union source current {} must take its factor from runtime dispatch", id);
  }
  if (current.runtime_variants.empty()) {
    fail_direct_lowering("all-flow-union source current {} has no runtime variants", id);
  }
  if (contract_id >= view.runtime_helicity_contracts.size()) {
    fail_direct_lowering("source current {} references absent runtime-helicity contract {}", id, contract_id);
  }
  const TemplateRuntimeHelicityContractView& contract = view.runtime_helicity_contracts[contract_id];
  // The id is written into the source row and into each variant as an index, so the record has to
  // sit at its own id.
  if (contract.id != contract_id) {
    fail_direct_lowering("runtime-helicity contract {} has noncanonical ID {}", contract_id, contract.id);
  }
  if (contract.full_state_template != current.state_template) {
    fail_direct_lowering("source current {} state does not match runtime-helicity contract {}", id, contract_id);
  }
  const TableRange variant_range = dispatch_table_range(contract.variant_start, contract.variant_count,
                                                        view.runtime_helicity_variants.size(),
                                                        "runtime-helicity contract variants");
  const DirectArenaAssignment& assignment = arena_assignment_for_current(in.assignments, id);
  const TemplateStateView& full_state = validated_state_template(view.state_templates, current.state_template);
  if (assignment.width != full_state.dimension) {
    fail_direct_lowering("source current {} arena width does not match runtime-helicity full state", id);
  }
  // Taken before the row is appended, so it is the index that the row gets and that the variants
  // refer back to.
  const std::uint32_t source_row = checked_u32_count("source row", tables.sources.size());
  if (current.support_source_slots.size() != 1) {
    fail_direct_lowering("source current {} does not cover exactly one source slot", id);
  }
  const std::uint32_t slot = current.support_source_slots[0];
  if (slot >= tables.slot_dispatch.size()) fail_direct_lowering("source slot {} is out of range", slot);
  std::vector<SlotDispatchEntry>& dispatch = tables.slot_dispatch[slot];
  // The list is filled below from at least one variant, so a non-empty list means an earlier
  // current already claimed this slot.
  if (!dispatch.empty()) fail_direct_lowering("all-flow-union source slot {} has more than one dispatch current", slot);

  DirectSourceDraft draft;
  // The row has no executor of its own; each dispatch variant names the one for its source
  // template.
  draft.executor = kDirectRowAbsent;
  draft.semantic_current = id;
  draft.stage = current_stage(current.support_source_slots.size(), id);
  draft.row.external_slot = slot;
  draft.row.destination = assignment.physical_offset;
  draft.row.momentum_form = momentum_form_id(in.momentum_forms, current.momentum_terms);
  draft.row.template_index = contract_id;
  draft.row.spin_state = current.spin_state;
  draft.row.exact_factor = intern_exact_factor(dispatch_exact_one(), factors);
  // Domain 0 is the universal domain, which build_selector_domains interns before any other.
  draft.row.selector_domain = 0;
  tables.sources.push_back(draft);

  for (const RecurrenceRuntimeVariant& variant : current.runtime_variants) {
    if (!std::binary_search(current.advertised_source_templates.begin(), current.advertised_source_templates.end(),
                            variant.source_template)) {
      fail_direct_lowering(
          "source current {} runtime variant {} is absent from its advertised source-template catalog", id,
          variant.variant_id);
    }
    // Variant ids count through the whole variant table, not from the contract's start: a contract
    // with start 12 and count 4 accepts 12 to 15.
    if (variant.variant_id < variant_range.start || variant.variant_id >= variant_range.end) {
      fail_direct_lowering("source current {} runtime variant {} is outside contract {}", id, variant.variant_id,
                           contract_id);
    }
    if (variant.variant_id >= view.runtime_helicity_variants.size()) {
      fail_direct_lowering("runtime-helicity variant is absent");
    }
    const TemplateRuntimeHelicityVariantView& prepared = view.runtime_helicity_variants[variant.variant_id];
    // The program repeats fields of the prepared variant; both copies must agree before the
    // program's values are used below.
    if (prepared.id != variant.variant_id || prepared.contract != contract_id ||
        prepared.source_template != variant.source_template || prepared.state != variant.state) {
      fail_direct_lowering("source current {} runtime variant {} disagrees with its prepared contract", id,
                           variant.variant_id);
    }
    if (variant.source_template >= view.source_templates.size()) {
      fail_direct_lowering("runtime source template is absent");
    }
    const TemplateSourceView& source = view.source_templates[variant.source_template];
    if (source.id != variant.source_template || source.state_template != variant.state) {
      fail_direct_lowering("runtime source template {} has a stale state contract", variant.source_template);
    }
    // Called for its check alone; the state it returns is not needed here.
    validated_state_template(view.state_templates, variant.crossed_state);
    const std::uint32_t binding = check_provisional_direct_executor_binding(
        view.evaluator_bindings, source.evaluator_binding, DirectExecutorRole::Source, "runtime source");
    const std::uint32_t executor =
        prepared_template_mapping_for_binding(in.mapping, DirectExecutorRole::Source, binding);
    // The rows belong to the variant whose state is the crossed state, which need not be this
    // variant. One with state 3 and crossed state 5 borrows the rows of the contract's first
    // variant with state 5.
    const CrossedStateEmbedding crossed =
        find_crossed_state_embedding(view, variant_range.start, variant_range.end, variant.crossed_state);

    // The table's size before the copy is the start, and its growth is the count: 10 rows already
    // present and 3 appended give start 10, count 3.
    const std::uint64_t embedding_start = tables.embeddings.size();
    const TableRange embeddings =
        dispatch_table_range(crossed.embedding_start, crossed.embedding_count, view.runtime_source_embeddings.size(),
                             "runtime source embeddings");
    for (std::uint64_t k = embeddings.start; k < embeddings.end; ++k) {
      const TemplateRuntimeSourceEmbeddingView& row = view.runtime_source_embeddings[k];
      if (row.variant != crossed.variant) {
        fail_direct_lowering("runtime variant {} owns a stale embedding row", crossed.variant);
      }
      // The row's factor id counts in the template's table; interning replaces it by an id in the
      // shared table, which lowered rows use.
      const std::uint32_t factor = intern_exact_factor(resolve_template_exact_factor(view, row.exact_factor), factors);
      tables.embeddings.push_back({row.full_component, row.source_component, factor});
    }
    const std::uint64_t projection_start = tables.projections.size();
    const TableRange projections = dispatch_table_range(crossed.projection_start, crossed.projection_count,
                                                        view.runtime_source_projections.size(),
                                                        "runtime source projections");
    for (std::uint64_t k = projections.start; k < projections.end; ++k) {
      const TemplateRuntimeSourceProjectionView& row = view.runtime_source_projections[k];
      if (row.variant != crossed.variant) {
        fail_direct_lowering("runtime variant {} owns a stale projection row", crossed.variant);
      }
      // Projections list the source component first, embeddings the full component first, and
      // projections carry no factor.
      tables.projections.push_back({row.source_component, row.full_component});
    }

    DirectSourceDispatchVariant lowered;
    // Read before the variant is appended, so the dispatch entry below points at this very
    // variant.
    const std::uint32_t index = checked_u32_count("lowered source dispatch variant", tables.variants.size());
    lowered.crossing_factor = intern_exact_factor(variant.crossing_factor, factors);
    lowered.embedding_count =
        checked_u32_count("runtime source embedding", tables.embeddings.size() - embedding_start);
    lowered.projection_count =
        checked_u32_count("runtime source projection", tables.projections.size() - projection_start);
    // A variant without rows would leave its full current unwritten: refused as plan construction
    // refuses it, rather than emitted.
    if (lowered.embedding_count == 0 && lowered.projection_count == 0) {
      fail_direct_lowering("source-dispatch variant {} embedding does not cover its full current", index);
    }
    lowered.embedding_start = embedding_start;
    lowered.projection_start = projection_start;
    lowered.source_row = source_row;
    lowered.domain = contract_id;
    lowered.runtime_variant = variant.variant_id;
    lowered.source_state_index = static_cast<std::uint32_t>(variant.source_state_key & 0xFFFFFFFFu);
    lowered.source_template = variant.source_template;
    lowered.source_state = variant.state;
    lowered.crossed_state = variant.crossed_state;
    lowered.crossed_spin_state = variant.crossed_spin_state;
    lowered.direct_executor = executor;
    tables.variants.push_back(lowered);
    // The upper half of the key is reread as a signed helicity: 0xFFFFFFFF00000003 gives source
    // state 3 and helicity -1.
    dispatch.push_back({static_cast<std::uint32_t>(variant.source_state_key & 0xFFFFFFFFu),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(variant.source_state_key >> 32)), index});
  }

  // Rebuilds the unsigned key from its two halves. Negative helicities therefore sort after the
  // others, as -1 becomes 0xFFFFFFFF in the upper half.
  const auto key_of = [](const SlotDispatchEntry& e) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.public_helicity)) << 32) | e.source_state;
  };
  std::sort(dispatch.begin(), dispatch.end(),
            [&](const SlotDispatchEntry& a, const SlotDispatchEntry& b) { return key_of(a) < key_of(b); });
  // Sorting has made equal keys neighbours, so one pass finds a repeat. With repeats refused, the
  // order no longer depends on the order of the program's variants.
  for (std::size_t k = 1; k < dispatch.size(); ++k) {
    if (key_of(dispatch[k - 1]) == key_of(dispatch[k])) {
      fail_direct_lowering("all-flow-union source slot {} repeats a source-state variant", slot);
    }
  }
}

}  // namespace trindle
