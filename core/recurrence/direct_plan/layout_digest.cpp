// The runtime-layout digest: everything of a plan that the runtime executes, hashed field by field
// in a fixed order (which is not always the payload's), the closure-proof tables aside.
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {
namespace {

// Writes the row count before the rows, so the end of one table and the start of the next can't be
// confused: moving a row between two neighbouring tables with the same field widths changes both
// counts and so the digest. An empty table still contributes its zero count. `write` must feed the
// fields of one row in a fixed order, because the stream sees only a sequence of values.
template <typename Row, typename Write>
void hash_layout_table(SemanticDigestStream& stream, const std::vector<Row>& rows, Write write) {
  stream.u64(rows.size());
  for (const Row& row : rows) write(row);
}

}  // namespace

// Feeds the header, then each table, into one stream and returns the finished bytes. Fields are
// hashed one at a time and not as raw structs, so struct padding never enters the digest. Adding,
// dropping, reordering or resizing a field here changes the digest of an unchanged plan, and
// DirectPlanCodec::decode then refuses payloads that store the earlier value.
Sha256Digest runtime_layout_digest(const DirectRecurrencePlanParts& p) {
  SemanticDigestStream s(recurrence_ids::kRuntimeLayoutAbi);
  s.u32(static_cast<std::uint32_t>(p.strategy));
  s.digest(p.semantic_digest);
  s.digest(p.prepared_pack_digest);
  s.digest(p.direct_template_catalog_digest);
  // A braced list in a range-for needs one element type, so only u32 fields can share such a loop.
  // The u64 retained-helicity count therefore follows on its own, although the payload stores it
  // among these counts.
  for (const std::uint32_t count :
       {p.point_tile_size, p.workspace_mib, p.current_arena_components, p.physical_lc_sectors,
        p.amplitude_destination_count, p.parameter_value_count, p.external_source_count, p.state_template_count,
        p.source_template_count, p.dispatch_domain_count, p.runtime_helicity_contract_count,
        p.runtime_helicity_variant_count, p.direct_executor_count}) {
    s.u32(count);
  }
  s.u64(p.retained_helicities);

  // The order here is part of the digest and differs from the payload: the stage is hashed after
  // the momentum form, while the codec stores it right after the node kind. The reserved u16 of
  // the payload record is not hashed; the codec requires it to be zero.
  hash_layout_table(s, p.currents, [&](const DirectCurrentRow& r) {
    s.u32(r.semantic_id);
    s.u16(static_cast<std::uint16_t>(r.node_kind));
    s.u32(r.state_template);
    s.u32(r.component_base);
    s.u16(r.component_count);
    s.u32(r.momentum_form);
    s.u16(r.stage);
    s.u32(r.selector_domain);
    s.u32(r.first_use);
    s.u32(r.last_use);
    s.u32(r.source_row);
    s.u32(r.finalization_row);
  });
  hash_layout_table(s, p.sources, [&](const DirectSourceRow& r) {
    s.u32(r.external_slot);
    s.u32(r.destination);
    s.u32(r.momentum_form);
    s.u32(r.template_index);
    s.i32(r.spin_state);
    s.u32(r.exact_factor);
    s.u32(r.selector_domain);
  });
  hash_layout_table(s, p.contributions, [&](const DirectContributionRow& r) {
    for (const std::uint32_t field :
         {r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination, r.exact_factor, r.selector_domain, r.flags}) {
      s.u32(field);
    }
  });
  hash_layout_table(s, p.finalizations, [&](const DirectFinalizationRow& r) {
    s.u32(r.component_base);
    s.u16(r.component_count);
    s.u32(r.momentum_form);
    s.u32(r.exact_factor);
    s.u32(r.selector_domain);
    s.u32(r.flags);
  });
  // The u16 component count sits between the u32 fields, so the loop stops before it and the last
  // two fields are written singly. Folding them into the list would change the order and hence the
  // digest.
  hash_layout_table(s, p.closures, [&](const DirectClosureRow& r) {
    for (const std::uint32_t field :
         {r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination, r.exact_factor, r.component_factor_start}) {
      s.u32(field);
    }
    s.u16(r.component_count);
    s.u32(r.selector_domain);
    s.u32(r.flags);
  });
  hash_layout_table(s, p.row_groups, [&](const DirectRowGroup& r) {
    s.u16(r.stage);
    s.u16(static_cast<std::uint16_t>(r.role));
    s.u16(static_cast<std::uint16_t>(r.operation));
    s.u32(r.executor);
    s.u64(r.row_start);
    s.u32(r.row_count);
  });
  hash_layout_table(s, p.momentum_forms, [&](const DirectMomentumForm& r) {
    s.u64(r.term_start);
    s.u32(r.term_count);
  });
  hash_layout_table(s, p.momentum_terms, [&](const DirectMomentumTerm& r) {
    s.u32(r.source);
    s.i32(r.coefficient);
  });
  hash_layout_table(s, p.selector_domains, [&](const DirectSelectorDomain& r) {
    s.u64(r.word_start);
    s.u32(r.word_count);
  });
  hash_layout_table(s, p.selector_words, [&](std::uint64_t word) { s.u64(word); });
  // Both start offsets come before both counts here, whereas the payload puts each count right
  // after its start.
  hash_layout_table(s, p.replay_targets, [&](const DirectReplayTarget& r) {
    s.u32(r.public_flow);
    s.u32(r.representative);
    s.u64(r.permutation_start);
    s.u64(r.helicity_map_start);
    s.u32(r.permutation_count);
    s.u32(r.helicity_map_count);
    s.u32(r.phase_factor);
    s.u32(r.multiplicity);
    s.u32(r.selector_domain);
  });
  hash_layout_table(s, p.source_permutations, [&](std::uint32_t slot) { s.u32(slot); });
  hash_layout_table(s, p.replay_momentum_signs, [&](std::int32_t sign) { s.i32(sign); });
  hash_layout_table(s, p.replay_helicity_map, [&](std::uint32_t index) { s.u32(index); });
  hash_layout_table(s, p.amplitude_destinations, [&](const DirectAmplitudeDestination& r) {
    s.u64(r.closure_start);
    s.u32(r.id);
    s.u32(r.sector);
    s.u32(r.helicity);
    s.u32(r.closure_count);
    s.u32(r.selector_domain);
  });
  hash_layout_table(s, p.resolved_helicities, [&](const DirectResolvedHelicity& r) {
    s.u64(r.source_state_start);
    s.u64(r.source_selection_start);
    s.u64(r.public_value_start);
    s.u32(r.id);
    s.u32(r.source_state_count);
    s.u32(r.source_selection_count);
    s.u32(r.public_value_count);
    s.u32(r.selector_domain);
  });
  hash_layout_table(s, p.source_state_assignments, [&](const DirectSourceStateAssignment& r) {
    s.u32(r.source_slot);
    s.u32(r.state_index);
  });
  // The signed crossed spin state splits the u32 fields into two loops. Its place between the
  // crossed state and the direct executor must stay as it is.
  hash_layout_table(s, p.source_dispatch_variants, [&](const DirectSourceDispatchVariant& r) {
    s.u64(r.embedding_start);
    s.u64(r.projection_start);
    for (const std::uint32_t field : {r.source_row, r.domain, r.runtime_variant, r.source_state_index,
                                      r.source_template, r.source_state, r.crossed_state}) {
      s.u32(field);
    }
    s.i32(r.crossed_spin_state);
    for (const std::uint32_t field : {r.direct_executor, r.crossing_factor, r.embedding_count, r.projection_count}) {
      s.u32(field);
    }
  });
  hash_layout_table(s, p.source_embeddings, [&](const DirectSourceEmbedding& r) {
    s.u32(r.full_component);
    s.u32(r.source_component);
    s.u32(r.factor);
  });
  hash_layout_table(s, p.source_projections, [&](const DirectSourceProjection& r) {
    s.u32(r.source_component);
    s.u32(r.full_component);
  });
  hash_layout_table(s, p.resolved_source_selections, [&](const DirectResolvedSourceSelection& r) {
    s.u32(r.slot);
    s.u32(r.variant);
  });
  hash_layout_table(s, p.public_helicities, [&](std::int32_t value) { s.i32(value); });
  hash_layout_table(s, p.exact_factors, [&](const ExactComplexRational& factor) { s.exact(factor); });
  // Stands in for the closure-proof rows, which are not hashed themselves: a change in them
  // reaches this digest only through their completeness digest. The candidate-domain count and
  // digest are not covered here.
  s.digest(p.closure_proof_completeness_digest);
  return s.finish_semantic().bytes();
}

}  // namespace trindle
