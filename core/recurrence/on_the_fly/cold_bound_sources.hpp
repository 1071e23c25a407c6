// The cold-bound union source table of a persisted helicity family: every source slot's selected
// dispatch variant resolved once, when the family is prepared, into the destination, momentum
// form, runtime source template and binary64 embedding factors that the family's source fill
// reads per tile without a lookup.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "direct_arena/source_executors.hpp"
#include "arena_plan/direct_rows.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// What one family's sources are bound from, all borrowed: the direct plan's source rows, dispatch
// variants, source embeddings and exact factors; the family's selections (one per source slot,
// in slot order); and the shape of the arena its tiles run in.
struct ColdBoundUnionSourceInputs {
  std::span<const DirectSourceRow> source_rows;
  std::span<const DirectSourceDispatchVariant> variants;
  std::span<const DirectSourceEmbedding> embeddings;
  std::span<const ExactComplexRational> exact_factors;
  std::span<const DirectResolvedSourceSelection> selections;
  std::uint32_t current_components = 0;
  std::uint32_t momentum_forms = 0;
  std::uint32_t mass_parameters = 0;
};

// The bound table: one source per selection, in slot order, and their embeddings, in the order of
// the sources and then of their components; each list holds exactly its content. An embedding's
// factor is the variant's crossing factor times the embedding's factor, or 0 without a source
// component.
struct ColdBoundUnionSources {
  std::vector<ColdBoundSourceEntry> sources;
  std::vector<ColdBoundSourceEmbedding> embeddings;
  std::uint32_t current_components = 0;
  std::uint32_t momentum_forms = 0;
  std::uint32_t mass_parameters = 0;
};

// Resolves the table. `source_dispatcher` is the recurrence backend's source dispatcher (its
// dispatch domains by number); none gives Integrity "all-flow-union recurrence backend has no
// SourceIR dispatcher". Then Integrity "cold-bound recurrence union source: {}", the first of, in
// order: "selected source tables or execution shape are empty or inconsistent"; per selection
// "source selections are not in canonical source-slot order", "dispatch variant is out of
// bounds", "source row is out of bounds", "source row, dispatch domain, or momentum form is
// inconsistent", "source row factor is out of bounds", "union source row has a non-unit
// structural factor", "crossing factor is out of bounds", "exact factor is not finite in
// binary64", "dispatch domain is out of bounds", "runtime source template is absent from its
// domain", "runtime source template disagrees with its variant descriptor" (an unknown component
// kind included), "runtime source mass parameter is out of bounds", "embedding range overflows
// usize", "embedding range is out of bounds", "embedding range is empty", "destination range
// overflows u32", "destination range is outside the current arena", "bound embedding start
// exceeds u32"; per embedding "embedding components are not in canonical order", "embedding
// factor is out of bounds", "exact factor is not finite in binary64", "embedding source component
// is out of bounds". A template whose mass tag is neither massless nor a mass parameter is
// Internal "cold-bound union source template: internal invariant violated".
ColdBoundUnionSources resolve_cold_bound_union_sources(const OnTheFlySourceDomainBinding* source_dispatcher,
                                                       const ColdBoundUnionSourceInputs& inputs);

// The table above as the evaluator that owns it and fills a family's sources per tile; the errors
// of `resolve_cold_bound_union_sources`. Called once per preparation of a family.
ColdBoundUnionSourceEvaluator build_cold_bound_union_sources(const OnTheFlySourceDomainBinding* source_dispatcher,
                                                             const ColdBoundUnionSourceInputs& inputs);

}  // namespace trindle
