// The compact source contracts and propagator executor templates of the on-the-fly template
// tables. Every compact source state of the seed is checked against the template it claims to be
// written for, so that a seed of another or an older template is refused before any query is built,
// and each distinct (source, current state) pair gets one contract. Every applying propagator gets
// the pair of semantic digests naming its prepared executor. Prefixed messages ("on-the-fly
// recurrence: ...") are Integrity; lookups and called services fail with their own messages.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// One contract per distinct (source, current-state) pair of the anchors' states, anchors and states
// in order. Per state: "compact source template is absent", "compact current-state template is
// absent", "compact source-state contract is stale" (row IDs, the source's flavour flow, its
// quantum-number flow, the state's chirality), "compact source-state semantic evidence differs
// from the template catalog" (flavour ancestry, source and current-state digests, LC colour seed
// proof), the crossing check against the source's canonical current state, the source's evaluator
// binding in the source role; then `insert_compact_source_contract`.
std::map<CompactSourceKey, CompactSourceContract> build_compact_source_contracts(const RecurrenceTemplateView& view,
                                                                                const TemplateCatalogView& catalogs,
                                                                                std::span<const SourceAnchor> anchors);

// Files `contract` under `key`; a present equal contract leaves the one entry, a different one
// fails with "equal compact source identities have different prepared contracts".
void insert_compact_source_contract(std::map<CompactSourceKey, CompactSourceContract>& contracts,
                                    const CompactSourceKey& key, CompactSourceContract contract);

// The executor template of every applying contract, keyed by propagator ID, filled in ascending
// current-state order: "propagator executor template is absent", "propagator executor binding is
// absent", the digest lookups (unprefixed InvalidArgument), "equal propagator identities have
// different prepared contracts". Contracts that do not apply are not looked at.
std::map<std::uint32_t, PropagatorExecutorTemplate> build_propagator_executor_templates(
    const RecurrenceTemplateView& view, std::span<const Sha256Digest> digests,
    const std::map<std::uint32_t, std::pair<bool, std::uint32_t>>& propagator_contracts_by_state);

}  // namespace trindle
