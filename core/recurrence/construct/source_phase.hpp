// The source phase of recurrence construction: the source currents of every external source,
// selected by the process's source coverage and checked against the template. Topology replay and
// contracted colour union get one current per selected source state, bound to its fixed source
// template; all-flow union gets one current per runtime-helicity contract that the selected states
// fall into, bound to a runtime dispatch domain over the contract's variants. Also the checked
// constructor of the program's contribution rows.
//
// Every failure is InvalidArgument, unprefixed, or the failure of a called step unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// The retained source-state indexes of source slot `slot`, in order: all of its states, or with
// generation-selected sources those the selected source coverage lists for it. "recurrence source
// slot is absent", "header.selected_source_mode must be zero or one, found {}", "generation-selected
// recurrence coverage has no state for source slot {}", "source-state index exceeds the u32 ID
// domain".
std::vector<std::uint32_t> check_generation_selected_coverage(const RecurrenceProcess& process, std::uint32_t slot);

// The runtime-dispatch binding {domain ID, distinct source templates ascending, variants as given}:
// "runtime source-dispatch domain reserves the u32 sentinel", "runtime source variants length {}
// exceeds u32", "runtime source-dispatch domain requires concrete variants", "runtime source-state
// variants are not strictly ordered at row {}" (source states, the low half of the keys, in the
// given order), "runtime-helicity variant IDs are not strictly ordered at row {}" (the IDs sorted).
SourceBinding build_runtime_source_dispatch_domain(std::uint32_t domain_id,
                                                   std::vector<RecurrenceRuntimeVariant> variants);

// Enters the source currents of every external source of `process`, in process order, into
// `state` (whose keys take `context_digest`, the builder input's digest, and zero coupling orders).
// Per source: "recurrence source-state range" range messages, the retained states (a retained
// index beyond the source-state rows is "retained recurrence source state is absent"), a source
// without any skipped, except under all-flow union ("all-flow-union source has no certified
// runtime-helicity dispatch domain"); "source template is absent" and the current-state check of
// every retained row; then
//  - topology replay, contracted colour union: per row the colour state, the LC seed, the
//    reflection proof, the ancestry (the row's spin state, [(slot, local index)]), the crossing
//    phase ("source crossing phase factor {} is absent") and the current;
//  - all-flow union: per row its one runtime-helicity variant, found by source template in every
//    contract's range ("runtime-helicity variants" range messages): "source template {} belongs to
//    ambiguous runtime-helicity variants", "source template {} has no certified runtime-helicity
//    variant", "runtime-helicity variant {} source-state contract is stale"; the rows grouped by
//    contract, each group resolved in ascending contract order, then one current per group with
//    the dispatch domain of the contract's ID and the contract's spin class, without crossing
//    phase.
// Currents entered before a failure stay; the caller drops the state.
void construct_source_states(RecurrenceStrategy layout, const Sha256Digest& context_digest,
                             const RecurrenceProcess& process, const ProcessCatalogView& process_catalogs,
                             const TemplateCatalogView& template_catalogs, PendingConstructionState& state);

// One row of the program's contribution table.
struct RecurrenceContributionRow {
  std::vector<std::uint32_t> parents;  // 1 to u32::MAX parent current IDs, storage trimmed
  ExactComplexRational factor;         // never zero
  ContributionParentColumns columns;
  std::uint32_t id = 0;
  std::uint32_t result_current = 0;
};

// The row, in this order of checks: "recurrence contribution requires at least one parent
// current", "recurrence contribution parent count exceeds u32", "recurrence contribution factor
// must not be zero".
RecurrenceContributionRow build_recurrence_contribution_row(std::uint32_t id, std::uint32_t result_current,
                                                            std::vector<std::uint32_t> parents,
                                                            ContributionParentColumns columns,
                                                            const ExactComplexRational& factor);

}  // namespace trindle
