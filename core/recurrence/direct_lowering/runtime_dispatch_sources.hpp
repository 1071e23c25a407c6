// The source currents of an all-flow-union program, whose wavefunction is chosen at run time by
// the point's resolved helicity: one executor-less source row per current (its template field names
// the runtime-helicity contract), one dispatch variant per runtime variant with its embedding and
// projection rows, and the slot's dispatch list in source-state key order.
#pragma once

#include <cstdint>
#include <vector>

#include "recurrence/direct_lowering/direct_row_drafts.hpp"
#include "recurrence/direct_lowering/resolved_helicities.hpp"

namespace trindle {

// Where the dispatch sources are appended; `slot_dispatch` holds one list per external slot.
struct RuntimeDispatchSourceTables {
  std::vector<DirectSourceDraft> sources;
  std::vector<DirectSourceDispatchVariant> variants;
  std::vector<DirectSourceEmbedding> embeddings;
  std::vector<DirectSourceProjection> projections;
  std::vector<std::vector<SlotDispatchEntry>> slot_dispatch;
};

// Lowers source current `current` (runtime dispatch through its runtime-helicity contract),
// interning its factors in `factors`. `variant` of a dispatch variant is the index of its source
// row in `tables.sources` at append time. Refusals are InvalidArgument "recurrence direct
// lowering: {}".
void lower_runtime_dispatch_source(const DirectRowDraftInputs& in, const RecurrenceCurrent& current,
                                   ExactFactorTable& factors, RuntimeDispatchSourceTables& tables);

struct CrossedStateEmbedding {
  std::uint64_t embedding_start = 0;
  std::uint64_t embedding_count = 0;
  std::uint64_t projection_start = 0;
  std::uint64_t projection_count = 0;
  std::uint32_t variant = 0;  // the first contract variant of the crossed state
};

// The rows of the first variant in [variant_start, variant_end) whose state is `crossed_state`;
// every further such variant must carry the same rows: "runtime-helicity contract has no embedding
// for crossed state {}", "runtime-helicity contract gives crossed state {} incompatible embeddings".
CrossedStateEmbedding find_crossed_state_embedding(const RecurrenceTemplateView& view, std::uint64_t variant_start,
                                                   std::uint64_t variant_end, std::uint32_t crossed_state);

// Binding `binding` as a provisional direct executor of `role`: "{label} has no prepared evaluator
// binding to use as a provisional direct executor", "{label} references absent evaluator binding
// {}", "unsupported evaluator contract kind {}", "{label} evaluator binding {} has the wrong direct
// role".
std::uint32_t check_provisional_direct_executor_binding(std::span<const TemplateEvaluatorBindingView> bindings,
                                                        std::uint32_t binding, DirectExecutorRole role,
                                                        std::string_view label);

// Template exact factor `factor_id`: "template exact factor {} is absent".
const ExactComplexRational& resolve_template_exact_factor(const RecurrenceTemplateView& view, std::uint32_t factor_id);

}  // namespace trindle
