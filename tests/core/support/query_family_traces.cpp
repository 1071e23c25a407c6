/*
 * Builds query traces, merged families and whole process setups for tests of the on-the-fly
 * recurrence. One path makes a trace by hand: the sources of chosen states are swept into
 * currents, closed against an anchor leg and reduced to what is live, and such traces can then be
 * merged into one family. The other path is a process object whose constructor prepares tables,
 * coupling policy, catalog, mapping and source states. Its queries must be constructed before an
 * executor pool or arena is made for them, since binding reads their traces. The hand-made catalog
 * and operation keys belong together through a common digest.
 */
#include "support/query_family_traces.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/query_local_sweep.hpp"
#include "recurrence/on_the_fly/batch_lc_family.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/family_binding_checks.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/query_canonical_form.hpp"

namespace trindle::test {
namespace query_family_trace_parts {

// The integer over 1 with zero imaginary part, so whole(-1) is exactly -1/1 + 0i.
ExactComplexRational whole(ExactInteger value) { return {ExactRational(value, 1), ExactRational()}; }

}  // namespace query_family_trace_parts

// states[slot] is an index into that leg's source states, not a spin value, and an index out of
// range throws from at(). The anchor must be one of these slots, because its source current is
// dereferenced below without a check.
QueryLocalTrace swept_query_trace(const OnTheFlyTablesFixture& model, const OnTheFlyProcessSeed& seed,
                                  const std::vector<std::uint32_t>& states, std::uint32_t anchor) {
  using query_family_trace_parts::whole;
  const OnTheFlyTemplateTables tables = model.tables(seed);
  // Only states whose contract has its first member set get an entry, and the entry may itself be
  // empty. A missing key and an empty value therefore tell the sweep different things.
  std::map<std::uint32_t, std::optional<std::uint32_t>> tags;
  for (const auto& [state, contract] : tables.propagator_contracts_by_state) {
    if (contract.first) tags[state] = contract.second;
  }
  DecodedQuery query;
  query.seed_semantic_digest = seed.semantic_digest;
  query.structural_selector_digest.fill(0x3C);
  // A synthetic digest that tells queries apart by anchor and states: anchor 0 with states {1, 0,
  // 1} begins 00 01 00 01, then 5A to the end. Each state index keeps only its low byte, and 32
  // bytes leave room for 31 slots.
  query.semantic_digest.fill(0x5A);
  query.semantic_digest[0] = static_cast<std::uint8_t>(anchor);
  for (std::size_t slot = 0; slot < states.size(); ++slot) query.semantic_digest[1 + slot] = states[slot] & 0xFF;
  query.closure_anchor = anchor;

  DynamicLcColorStateInterner colors;
  std::vector<QueryLocalCurrent> currents;
  QueryLocalKeyIndex keys;
  // Sources enter in slot order into empty containers, so the current id of each source equals its
  // slot.
  for (std::uint32_t slot = 0; slot < states.size(); ++slot) {
    const SourceAnchor& source = seed.source_anchors.at(slot);
    const SourceState& state = source.states.at(states[slot]);
    const CompactSourceContract& contract =
        tables.source_contracts.at({state.source_template_id, state.current_state_template_id});
    // Interned before the key and the reflection proof are made: the key stores this id, and the
    // proof looks it up in the interner's states.
    const std::uint32_t color = intern_dynamic_lc_color_state(
        colors,
        lc_singleton_source_component(contract.lc_color_seed, contract.current_state.color_representation, slot));
    // A source key supports its own slot alone and starts with order 0 in each coupling hierarchy
    // of the seed.
    RecurrenceKey key = RecurrenceKey::create(
        seed.semantic_digest, false, state.current_state_template_id, color, {slot}, {{slot, state.momentum_sign}},
        HelicityAncestry::topology_replay(state.spin_state, {{slot, state.state_index}}), state.flavour_flow,
        state.quantum_number_flow_id, std::vector<std::uint32_t>(seed.coupling_hierarchies.size(), 0),
        FixedSourceTemplate{state.source_template_id}, std::nullopt);
    // Only the endpoint of an open line records its slot here; the lineage of other sources stays
    // empty.
    PairingLineage lineage;
    if (is_open_line_endpoint(source.color_role)) lineage.open_endpoint = slot;
    const auto id = static_cast<std::uint32_t>(currents.size());
    // The index takes the key before it is moved into the current, under the id the current gets
    // in the next step. Keeping the two in step lets an id found in the index address currents
    // directly.
    if (!keys.insert(key, id)) throw TrindleError(ErrorKind::Internal, "swept query repeats a source");
    currents.push_back({state.crossing_phase, std::move(key), 0, {std::move(lineage)}, {},
                        build_source_reflection_proof(colors.states(), color, slot, state.color_seed_proof_digest),
                        std::nullopt});
    query.source_states.push_back({slot, states[slot], 0});
  }
  const QueryLocalSweepTables topology{tables, model.view().state_templates, tags};
  // Needs all source currents and their keys in place; the closures below are searched in the
  // currents it leaves behind.
  sweep_query_local_currents(seed, topology, {anchor, seed.coupling_limits, false}, colors, currents, keys);

  const auto dimension_of = [&](std::uint32_t id) {
    return model.view().state_templates[currents[id].key.current_state_template()].dimension;
  };
  // The legs a closing partner must cover, ascending: with four legs and anchor 1 these are {0, 2,
  // 3}.
  std::vector<std::uint32_t> complement;
  std::optional<std::uint32_t> anchor_id;
  for (std::uint32_t slot = 0; slot < states.size(); ++slot) {
    if (slot != anchor) complement.push_back(slot);
  }
  for (std::uint32_t id = 0; id < currents.size(); ++id) {
    const auto support = currents[id].key.support_source_slots();
    if (support.size() == 1 && support[0] == anchor) anchor_id = id;
  }
  QueryLocalClosureMap closures;
  for (const std::uint32_t other : closure_complement_current_ids(currents, complement)) {
    const std::uint32_t a = currents[*anchor_id].key.current_state_template();
    const std::uint32_t b = currents[other].key.current_state_template();
    // The pair is looked up in ascending order, so states 5 and 2 are found under {2, 5} whichever
    // of them is the anchor.
    const auto group = tables.closures_by_input_pair.find({std::min(a, b), std::max(a, b)});
    // A partner with no closure template, or of another dimension than the anchor, is passed over
    // silently. If none remains, the trace is built with an empty closure map and no owners.
    if (group == tables.closures_by_input_pair.end() || dimension_of(other) != dimension_of(*anchor_id)) continue;
    QueryLocalClosure closure;
    closure.identity = {group->second.front().row.id, std::nullopt, {*anchor_id, other}, 0, 0};
    // Metric signs: four components give {1, -1, -1, -1}. The first entry is set back to +1 just
    // after the fill, and the overall coefficient stays 1.
    closure.component_coefficients.assign(dimension_of(other), whole(-1));
    closure.component_coefficients.front() = whole(1);
    closure.coefficient = whole(1);
    closures.insert_or_assign(closure.identity, std::move(closure));
  }
  const std::vector<std::uint32_t> live = live_current_ids(currents, closures);
  // The pair is fixed at {0, 1} when the seed has pairing classes, not derived from the lineages
  // of the currents. The loop below makes one owner per closure from it, so owners and closures
  // agree in number.
  PairingLineage lineage;
  if (!seed.pairing_classes.empty()) lineage.pairs = {{0, 1}};
  std::vector<DiscoveredPairingOwner> owners;
  for (std::size_t i = 0; i < closures.size(); ++i) owners.push_back(discovered_pairing_owner(seed, lineage));
  return build_live_trace(model.view(), tables, seed, query, colors.states(), currents, closures, std::move(owners),
                          live, 0);
}

// Wraps each trace as an already constructed query and runs the ordinary batch merge on them. The
// traces are copied, so the caller's stay unchanged, and batch order is the order of the pointers,
// none of which may be null.
MergedQueryFamily merge_query_family_traces(std::span<const QueryLocalTrace* const> traces,
                                            const PreparedDirectTemplateMapping& catalog) {
  std::vector<ConstructedQuery> batch(traces.size());
  for (std::size_t k = 0; k < traces.size(); ++k) {
    const QueryLocalTrace& trace = *traces[k];
    const SelectedGraphSummary summary{trace.live_current_count, trace.live_contribution_count,
                                       trace.live_closure_count};
    batch[k].outcome = ConstructedQueryOutcome::Traced;
    batch[k].trace = trace;
    // Both summaries are the trace's own counts, so the proof describes a projection that changes
    // no count.
    batch[k].projection_proof = ProjectionProof{summary, summary, 1, false};
  }
  BatchLcFamilyUnion merged = merge_batch_lc_queries(catalog, batch);
  return {merged.census, merged.shape, std::move(merged.table), std::move(merged.closures)};
}

// A minimal catalog with roles 0 to 3, without a model behind it. Role 1 has two bindings, 20 and
// 21, and the second takes its parents swapped by the permutation {1, 0}, so both parent orders
// can be exercised.
PreparedDirectTemplateMapping hand_family_catalog(bool identity_finalizer) {
  using Entry = PreparedDirectTemplateEntry;
  std::vector<Entry> entries{
      {Entry::kEvaluator, 0, 10, 0, {0, 1}, 0}, {Entry::kEvaluator, 1, 20, 1, {0, 1}, 0},
      {Entry::kEvaluator, 1, 21, 2, {1, 0}, 0}, {Entry::kEvaluator, 2, 30, 3, {0, 1}, 0},
      {Entry::kEvaluator, 3, 40, 4, {0, 1}, 0},
  };
  // The identity finalizer has no evaluator, hence the missing-binding marker in place of a
  // number.
  if (identity_finalizer) entries.push_back({Entry::kIdentityFinalizer, 0, kMissingEvaluatorBinding, 5, {0, 1}, 0});
  Sha256Digest digest;
  digest.fill(0xCA);
  return build_prepared_direct_template_mapping(digest, entries);
}

PreparedOperationKey hand_family_key(DirectExecutorRole role, std::uint32_t binding, std::uint32_t template_id) {
  PreparedOperationKey key;
  // Must stay equal to the digest that hand_family_catalog fills in, or the key names a different
  // catalog. The other digests are constants, so two keys differ only by role, binding and
  // template id.
  key.catalog_digest.fill(0xCA);
  key.role = role;
  key.operation = static_cast<std::uint8_t>(role);
  key.template_id = template_id;
  key.template_digest.fill(0x71);
  key.evaluator_binding = binding;
  key.evaluator_digest.fill(0x72);
  return key;
}

// The order of steps matters: the mapping is built from the catalog, and the source states are
// gathered from the seed after the topology step has received it.
LcFamilyProcess::LcFamilyProcess(const OnTheFlyTablesFixture& model, OnTheFlyProcessSeed seed, bool built_tables)
    : model_(model), seed_(std::move(seed)) {
  OnTheFlyProcessPreparation preparation;
  // With built_tables the builder is left unset, and the topology step has to provide the tables
  // without it. Either way tables and policy must be filled afterwards, as both are dereferenced
  // unchecked.
  if (!built_tables) preparation.build_template_tables = model_.builder();
  ensure_global_topology(preparation, model_.view(), model_.identity(), seed_);
  tables_ = std::move(*preparation.template_tables);
  policy_ = std::move(*preparation.resolved_coupling_policy);
  // Held by shared pointer because each pool made by bind carries the same catalog.
  catalog_ = std::make_shared<const PreparedDirectArenaCatalog>(model_.prepared_catalog());
  mapping_ = build_catalog_template_mapping(*catalog_);
  domain_ = build_selector_domain(seed_, {});
  // Every source state of the seed under its source template and spin state.
  std::vector<std::vector<DirectSourceStateRecord>> states(model_.view().source_records.size());
  // The outer index is the source template id, so templates that no leg uses keep an empty list
  // rather than being left out.
  for (const SourceAnchor& anchor : seed_.source_anchors) {
    for (const SourceState& state : anchor.states) {
      std::vector<DirectSourceStateRecord>& list = states.at(state.source_template_id);
      const DirectSourceStateKey key = DirectSourceStateKey::spin_state(state.spin_state);
      // The first record under a key wins: four legs sharing one template with spins -1 and +1
      // leave two records, not eight.
      if (std::ranges::any_of(list, [&](const DirectSourceStateRecord& r) { return r.key == key; })) continue;
      DirectSourceStateDescriptor descriptor;
      descriptor.mass_tag = 0;
      descriptor.helicity = state.source_helicity;
      descriptor.chirality = state.chirality;
      descriptor.orientation = static_cast<std::uint8_t>(state.orientation);
      if (state.wavefunction_family == SourceWavefunctionFamily::WeylFermion) {
        // The particle spinor of the crossed leg, as the model's Weyl kernels take it.
        descriptor.chirality = -state.source_helicity;
        // Replaces the orientation copied from the state. A source helicity of +1 thus ends with
        // chirality -1 and orientation 0, the same convention as the sources of the quark kernel
        // pack.
        descriptor.orientation = 0;
      }
      descriptor.wavefunction_kind = static_cast<std::uint8_t>(state.wavefunction_family);
      list.push_back({key, descriptor});
    }
  }
  // Records arrive in leg order, which says nothing about their keys, so each list is put in key
  // order before the binding takes it.
  for (std::vector<DirectSourceStateRecord>& list : states) {
    std::ranges::sort(list, [](const DirectSourceStateRecord& a, const DirectSourceStateRecord& b) {
      return source_state_key_less(a.key, b.key);
    });
  }
  sources_ = std::make_unique<OnTheFlySourceDomainBinding>(std::move(states));
}

CompactQueryContext LcFamilyProcess::context() const { return {model_.view(), mapping_, seed_, policy_, tables_, false}; }

// Decodes the two public indices over the selector domain, then brings the query to canonical form
// around the tables' cyclic anchor before construction. The outcome should be checked before the
// result goes to bind, which needs a trace.
ConstructedQuery LcFamilyProcess::construct(std::uint64_t helicity, std::uint64_t color) const {
  DecodedQuery query = canonicalize_decoded_query(tables_.cyclic_anchor, seed_,
                                                  decode_public_selection_query(domain_, seed_, helicity, color));
  return construct_compact_query(context(), std::move(query));
}

// Every query in the batch must hold a trace, since it is dereferenced unchecked. The families
// point into those traces, so the batch must not be altered while they are checked.
QueryFamilyExecutorPool LcFamilyProcess::bind(std::vector<ConstructedQuery>& batch) const {
  const PreparedDirectTemplateMapping& mapping = mapping_;
  const PreparedPackBindingContext context{*catalog_,
                                           sources_.get(),
                                           mapping_,
                                           model_.identity(),
                                           compact_process_identity(seed_),
                                           [&mapping](const PreparedOperationKey& key) {
                                             return resolve_prepared_operation(mapping, key);
                                           }};
  std::vector<PreparedPackFamily> families;
  for (ConstructedQuery& query : batch) families.push_back({context.process, {&*query.trace, false}});
  PreparedBindingTransaction transaction;
  // Leaves the resolved executors in the transaction's pending set, which is why the pool is
  // filled only afterwards. The pending entries are copied out and the transaction is never
  // committed here.
  check_family_against_prepared_pack(transaction, context, families);
  QueryFamilyExecutorPool pool{catalog_, {}, nullptr};
  for (const auto& [key, binding] : *transaction.pending) pool.executors.emplace(key, binding);
  return pool;
}

// Starts with the given number of parameters, all zero; a caller that needs nonzero couplings has
// to set them on the returned arena.
std::unique_ptr<QueryFamilyArena> LcFamilyProcess::arena(std::vector<ConstructedQuery>& batch,
                                                         std::uint32_t parameters) const {
  auto arena = std::make_unique<QueryFamilyArena>(bind(batch));
  arena->set_parameters(std::vector<std::complex<double>>(parameters));
  return arena;
}

// Turns selected state indices into spin values, placed by source slot whatever the order of the
// selection. A slot the query does not list keeps 0.
std::vector<std::int32_t> LcFamilyProcess::spins(const DecodedQuery& query) const {
  std::vector<std::int32_t> spins(seed_.source_anchors.size());
  for (const auto& selected : query.source_states) {
    spins.at(selected.source_slot) =
        seed_.source_anchors.at(selected.source_slot).states.at(selected.state_index).spin_state;
  }
  return spins;
}

// Lays momenta out with the points of one component contiguous: for 3 points, leg 1, component 2,
// point 0 lands at (1 * 4 + 2) * 3 + 0 = 18. The first point sets the leg count, so all points
// need as many legs; no points give an empty tile.
std::vector<double> family_tile_momenta(const PartonPoints& points) {
  const std::size_t n = points.points.size();
  const std::size_t legs = n == 0 ? 0 : points.points[0].size();
  std::vector<double> tile(legs * 4 * n);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t l = 0; l < legs; ++l) {
      for (std::size_t c = 0; c < 4; ++c) tile[(l * 4 + c) * n + p] = points.points[p][l][c];
    }
  }
  return tile;
}

}  // namespace trindle::test
