// Compact query construction: one canonical decoded query of an on-the-fly process turned into its
// query-local trace. The query's source currents are built, the support-size sweep grows every
// current the query can reach, the anchor current is closed against every complement current
// through the closure templates (a folded single trace also through its reflection), one Wick
// lineage is kept per physical closure, and the live part of the graph is projected onto
// colour-free classes when that grouping is exact and recorded as the live trace with a proof of
// the projection. A query without a physical closure is structurally zero.
//
// The source currents, the sweep and the ways of closing the anchor depend on the query only
// through its selected source states, its closure anchor and whether it is built in reflection
// mode; its colour only picks among the closures. The queries of one helicity therefore share
// them: the context's optional sweep cache makes them once per such key and lends them, read-only,
// to every construction of the key. A construction owns its closures and trace and the context is
// otherwise only read, so the queries of one batch may be constructed on any number of threads at
// once.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below; the errors of the
// operations construction applies pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/coupling_policy.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"
#include "recurrence/on_the_fly/query_sweep_cache.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {


// What every construction of a batch shares, all borrowed and only read but for the sweep cache,
// which guards itself.
struct CompactQueryContext {
  const RecurrenceTemplateView& template_catalog;           // its current-state templates
  const PreparedDirectTemplateMapping& direct_templates;    // the lane's prepared direct-template catalog
  const OnTheFlyProcessSeed& seed;
  const ResolvedCouplingPolicy& coupling_policy;            // of the global topology
  const OnTheFlyTemplateTables& template_tables;            // of the global topology
  bool folded_single_trace = false;  // the lane folds a single trace with its reflection
  QuerySweepCache* sweeps = nullptr;  // none: every construction makes its own sweep
};

// The construction of `query`, which must already be canonical. In order: Integrity "compact
// query direct-template catalog differs from its prepared catalog" (the seed's direct-catalog
// digest against the prepared catalog's), "resolved coupling policy belongs to a different compact
// seed" (its seed digest, or its number of limits against the seed's coupling orders); the
// canonical form's errors; Integrity "decoded query was not canonicalized at its prepared-grammar
// boundary" when canonicalisation would change the query; then build_query_local_trace's. A query
// without a physical closure comes back structurally zero with neither trace nor proof.
ConstructedQuery construct_compact_query(const CompactQueryContext& context, DecodedQuery query);

// The key of the canonical `query`'s sweep: its selected source states, its closure anchor and
// whether it is built in reflection mode. The errors of the reflection-mode test pass through.
QuerySweepKey query_sweep_key(const CompactQueryContext& context, const DecodedQuery& query);

// Makes the sweep of the canonical `query` in the context's sweep cache ahead of the query's own
// construction, so that the constructions of its key find it made or being made. Nothing without
// a cache or for a query its construction refuses before the sweep; a failure of the sweep stays
// in the cache, where the constructions of its key meet it and report it as their own.
void prepare_query_sweep(const CompactQueryContext& context, const DecodedQuery& query);

// The trace of one query, the proof of its projection (always set on a built trace; construction
// refuses one without it) and whether the projection was applied.
struct ProvenQueryLocalTrace {
  QueryLocalTrace trace;
  std::optional<ProjectionProof> projection_proof;
  bool projected = false;
};

// The query-local trace of the canonical `query`, or none when it has no physical closure.
//
// The query is built in reflection mode when `folded_single_trace` is set, the tables have a
// cyclic anchor s, every source anchor is adjoint, and the query's colour is one trace through
// every source starting at s and closed at s, as its canonical closure anchor confirms.
//
// Failures in the order of the construction: Integrity "decoded query belongs to a different
// compact seed" (before any current is built), "resolved coupling-limit dimension differs from the
// compact seed"; per selected source InvalidArgument "selected source slot is absent from the
// compact seed", "source slot {} has no state {} with public helicity {}", Integrity "selected
// source has no prepared source contract", the key's, InvalidArgument "query-local current count
// exceeds u32", Integrity "selected source construction produced a duplicate current"; the
// sweep's; InvalidArgument "constructed contribution count exceeds usize", "decoded closure anchor
// does not identify exactly one source", "{} exceeds u32" for "closure anchor current ID" and
// "closure complement current ID"; per closure the lineage operations', InvalidArgument "complete
// pairing-lineage allocation failed: {}", Integrity "closure left color state disappeared",
// "closure right color state disappeared" (the template's first and second input), the witness's,
// reflected_closure_factor's, closure_output_factor's, the exact product's, Integrity "equal closure
// identities have different component coefficients" and the exact sum's; Integrity "physical
// closure has no complete Wick-lineage owner"; then those of liveness, summarize_selected_graph,
// project_query_local_trace, all_projected_current_ids, the pairing owners and build_live_trace.
// With `sweeps` the sources, the sweep and the anchor's closures come from the cache, made there
// by the first construction of their key; the result and the first failure are the same.
std::optional<ProvenQueryLocalTrace> build_query_local_trace(const RecurrenceTemplateView& template_catalog,
                                                             const OnTheFlyProcessSeed& seed,
                                                             const OnTheFlyTemplateTables& template_tables,
                                                             const ResolvedCouplingPolicy& coupling_policy,
                                                             const DecodedQuery& query, bool folded_single_trace,
                                                             QuerySweepCache* sweeps = nullptr);

// The factor with which a folded reflection closes a closure of the anchor current `anchor` and
// the complement current `complement` whose sorted closed components `closed` did not match the
// query's `query_components` directly: the certificate's phase when exactly one of the two currents
// is the canonical member of a folded two-member orbit and its reflection turns the closed trace
// into the query's; none when neither is certified or the shapes (one trace of all n >= 3 sources
// on both sides) or the reflected word do not match. `first_input` is the closure's first input
// current in template orientation. Integrity, in order: "query-local closure reflection parent is
// absent", "one query-local closure references multiple folded reflection orbits", "certified
// query-local closure parent has no reflection lineage", "query-local closure reflection lineage
// differs from its certificate", "query-local closure reflection color is absent", "query-local
// closure reflection color differs from its certificate", "query-local closure reflection
// certificate is not a reciprocal two-cycle"; the permutation checks (labels "query-local reflected
// closure word", "query-local closure reflection permutation"); Integrity "query-local closure
// reflection does not fix its certified anchor", reflect_source_slots', "query-local closure
// reflection maps a trace to a cyclic fixed point".
std::optional<ExactComplexRational> reflected_closure_factor(std::span<const QueryLocalCurrent> currents,
                                                             std::span<const LCColorState> color_states,
                                                             std::uint32_t first_input, std::uint32_t anchor,
                                                             std::uint32_t complement,
                                                             std::span<const LCColorComponent> closed,
                                                             std::span<const LCColorComponent> query_components,
                                                             std::uint32_t closure_anchor, std::uint64_t source_count);

// The Wick owner of a physical closure: its lineages sorted, repeats dropped, the least alone
// kept. Integrity "physical closure has no complete Wick-lineage owner" for a closure without one.
void keep_smallest_wick_lineage(QueryLocalClosure& closure);

// The summary of the currents `selected_ids` (ascending) of `currents` with `closure_count`
// closures. Integrity "selected graph current is absent"; InvalidArgument "selected graph
// contribution count exceeds usize"; "{} exceeds u32" for "selected graph current count",
// "selected graph contribution count" and "selected graph closure count".
SelectedGraphSummary summarize_selected_graph(std::span<const QueryLocalCurrent> currents,
                                              std::uint64_t closure_count,
                                              std::span<const std::uint32_t> selected_ids);

// 0, 1, ..., `count` - 1, each narrowed under "projected query-local current ID".
std::vector<std::uint32_t> all_projected_current_ids(std::uint64_t count);

// Each slot replaced by its image under `permutation`, in order. Integrity "closure reflection
// omits a source slot" for a slot at or beyond the permutation's length.
std::vector<std::uint32_t> reflect_source_slots(std::span<const std::uint32_t> slots,
                                                std::span<const std::uint32_t> permutation);

// InvalidArgument "on-the-fly recurrence: complete pairing-lineage allocation failed: {reason}".
TrindleError err_complete_pairing_lineage_allocation(std::string_view reason);

}  // namespace trindle
