// The four row tables of a direct plan (sources, contributions, finalizations, closures): each row
// is first a draft carrying the keys of ordering and grouping besides its final fields; the drafts
// are checked against the template, sorted, tied to the closure proof, cut into row groups (one per
// run of equal stage and executor) and copied into plan rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/direct_lowering/arena_liveness.hpp"
#include "recurrence/direct_lowering/exact_factors.hpp"
#include "recurrence/direct_lowering/lowering_checks.hpp"
#include "recurrence/direct_lowering/selector_domains.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "arena_plan/prepared_template_mapping.hpp"

namespace trindle {

struct DirectSourceDraft {
  DirectSourceRow row;
  std::uint32_t executor = kDirectRowAbsent;
  std::uint32_t semantic_current = 0;
  std::uint16_t stage = 0;
};

struct DirectContributionDraft {
  DirectContributionRow row;
  std::array<std::uint32_t, 2> parent_currents = {kDirectRowAbsent, kDirectRowAbsent};
  std::uint32_t executor = kDirectRowAbsent;
  std::uint32_t contribution_id = 0;
  std::uint32_t result_current = 0;
  std::uint16_t stage = 0;
  std::uint8_t parent_count = 0;
  std::uint8_t not_shared_input = 1;  // 0 for a shared-input row (set by the sort)
  std::uint32_t copy_depth = 0;       // certified reuse: the copies before it on its chain (set by the sort)
};

struct DirectFinalizationDraft {
  DirectFinalizationRow row;
  std::uint32_t executor = kDirectRowAbsent;
  std::uint32_t semantic_current = 0;
  std::uint16_t stage = 0;
};

struct DirectClosureDraft {
  DirectClosureRow row;  // flags: the proof group
  std::uint32_t executor = kDirectRowAbsent;
  std::uint32_t semantic_term = 0;
  std::uint32_t amplitude_destination = 0;
  std::uint16_t stage = 0;
};

// What every draft reads: the program and template, the executor mapping and the tables fixed by
// the earlier phases.
struct DirectRowDraftInputs {
  const RecurrenceProgram& program;
  const RecurrenceTemplateView& view;
  const PreparedDirectTemplateMapping& mapping;
  std::span<const DirectArenaAssignment> assignments;
  const MomentumFormTable& momentum_forms;
  const SelectorDomainAssignment& selectors;
};

struct DirectRowParents {
  std::uint32_t parent0 = kDirectRowAbsent;
  std::uint32_t parent1 = kDirectRowAbsent;
  std::uint32_t momentum0 = kDirectRowAbsent;
  std::uint32_t momentum1 = kDirectRowAbsent;
  friend bool operator==(const DirectRowParents&, const DirectRowParents&) = default;
};

// Component bases and momentum forms of one or two parents (the second all ones when absent):
// "direct row {id} has unsupported parent arity {}; ...", "direct parent 0 current is absent",
// "direct parent 1 current is absent".
DirectRowParents direct_row_parents(std::span<const RecurrenceCurrent> currents,
                                    std::span<const std::uint32_t> parents,
                                    std::span<const DirectArenaAssignment> assignments,
                                    const MomentumFormTable& momentum_forms, std::uint32_t row_id);

// One more than the largest current stage: "closure stage exceeds u16".
std::uint16_t direct_closure_stage(const RecurrenceProgram& program);

// Source currents with a fixed source template, in program order. Runtime-dispatch sources of an
// all-flow-union program are skipped: their rows come from the runtime-dispatch sources.
std::vector<DirectSourceDraft> build_direct_source_drafts(const DirectRowDraftInputs& inputs,
                                                          const ExactFactorTable& factors);
std::vector<DirectContributionDraft> build_direct_contribution_drafts(const DirectRowDraftInputs& inputs,
                                                                      const ExactFactorTable& factors);
// No row for a finalization without propagator whose factor is exactly one.
std::vector<DirectFinalizationDraft> build_direct_finalization_drafts(const DirectRowDraftInputs& inputs,
                                                                      const ExactFactorTable& factors);
// `coefficients`: one list per closure template. Appends the closures' component-factor blocks to
// the factor table; the proof group is left 0.
std::vector<DirectClosureDraft> build_direct_closure_drafts(
    const DirectRowDraftInputs& inputs, std::span<const std::vector<ExactComplexRational>> coefficients,
    std::uint16_t closure_stage, ExactFactorTable& factors, ComponentFactorBlockMap& blocks);

// The stable order of contribution drafts: stage, executor, copy depth, selector domain,
// shared-input rows (an executor row, not certified reuse, whose stage, executor, domain, parents
// and momenta occur more than once) before the others, parents, momenta, exact factor,
// contribution ID. A certified-reuse copy whose source is the destination of another copy of its
// stage (a chain of relations) runs after that copy: its depth is one more than that copy's; every
// other draft has depth 0, so drafts without chains keep the order of the other keys. Sets
// `not_shared_input` and `copy_depth`; leaves the flags alone.
void sort_contribution_drafts(std::vector<DirectContributionDraft>& contributions);

// The stable sorts of the four tables (contributions by sort_contribution_drafts); then bit 0 on
// each contribution that is the first, in final order, to write its result current.
void sort_direct_row_drafts(std::vector<DirectSourceDraft>& sources, std::vector<DirectContributionDraft>& contributions,
                            std::vector<DirectFinalizationDraft>& finalizations,
                            std::vector<DirectClosureDraft>& closures);

// Ties every closure row (final order) to its proof group and persists the touched groups with the
// row's component-factor and selector-domain digests; returns the program's groups with those
// replaced. Every semantic closure term must be lowered exactly once.
std::vector<ClosureProofGroup> tie_direct_closure_proof_groups(const RecurrenceProgram& program,
                                                               std::vector<DirectClosureDraft>& closures,
                                                               std::span<const ExactComplexRational> exact_factors,
                                                               const SelectorDomainTable& selector_domains);

// By semantic current ID, the index of its source row (label "source row") and of its finalization
// row (label "finalization row"); kDirectRowAbsent where it has none.
std::vector<std::uint32_t> direct_source_row_indices(std::size_t current_count,
                                                     std::span<const DirectSourceDraft> sources);
std::vector<std::uint32_t> direct_finalization_row_indices(std::size_t current_count,
                                                           std::span<const DirectFinalizationDraft> finalizations);

// Appends one group per maximal run of equal (stage, executor) of a final-ordered draft table:
// "direct row_group row count exceeds u32" for a run of 2^32 rows.
template <typename Draft>
void build_direct_row_groups(std::span<const Draft> drafts, DirectExecutorRole role,
                             std::vector<DirectRowGroup>& groups) {
  std::size_t start = 0;
  while (start < drafts.size()) {
    std::size_t end = start + 1;
    while (end < drafts.size() && drafts[end].stage == drafts[start].stage &&
           drafts[end].executor == drafts[start].executor) {
      ++end;
    }
    groups.push_back({drafts[start].stage, role, static_cast<DirectDestinationOperation>(role),
                      drafts[start].executor, start, checked_u32_count("direct row_group row", end - start)});
    start = end;
  }
}

// Orders the collected groups by (stage, role, row start).
void sort_direct_row_groups(std::vector<DirectRowGroup>& groups);

// The plan rows of a draft table, in order.
template <typename Draft>
auto final_direct_rows(std::span<const Draft> drafts) {
  std::vector<decltype(Draft::row)> rows;
  rows.reserve(drafts.size());
  for (const Draft& draft : drafts) rows.push_back(draft.row);
  return rows;
}

}  // namespace trindle
