/*
 * Reduces keys, transitions, closures and their owners to fixed-size digests, built bottom up.
 * Current key digests stand in for current IDs in the contribution and closure rows; closure rows
 * also pass through pairing-owner rows into the owner digest. The multisets and the owner meet in
 * the structural proof digest, which the structural trace digest takes in last. Nothing is kept
 * between calls, so a caller computes the lower layers first and hands their results up. The order
 * and width of the absorbed fields are the format: moving or widening one changes the digests
 * built on it.
 */
#include "recurrence/on_the_fly/trace_digests.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"

namespace trindle {
namespace trace_digest_rules {

constexpr std::uint32_t kAbsentId = 0xFFFFFFFF;

[[noreturn]] void inconsistent(std::string_view message) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", message);
}

// An optional u32 as its value, absence as 0xFFFFFFFF. A present 0xFFFFFFFF would hash exactly like
// absence, so two different records would share a digest: it is refused.
void absorb_optional_id(SemanticDigestStream& stream, const std::optional<std::uint32_t>& id, std::string_view label) {
  // An empty optional never equals a plain value, so this is true only for a present 0xFFFFFFFF:
  // absence passes and is absorbed below as the marker, a present 7 as 7.
  if (id == kAbsentId) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} uses the reserved absent id", label);
  }
  stream.u32(id.value_or(kAbsentId));
}

void absorb_momentum_terms(SemanticDigestStream& stream, std::span<const RecurrenceMomentumTerm> terms) {
  // The count goes first so that a list's end is fixed: without it, the last term of a longer list
  // could be read as the fields that follow a shorter one. Terms are taken in the key's order, not
  // sorted.
  stream.u64(terms.size());
  for (const RecurrenceMomentumTerm& term : terms) {
    stream.u32(term.source);
    stream.i32(term.coefficient);
  }
}

void absorb_color_state(SemanticDigestStream& stream, const LCColorState& state) {
  stream.u32(state.shape_kind());
  // Both lists carry their own count, as does each component's slot list, so no two different
  // nestings feed the same bytes. Order counts: the same components listed differently give
  // another digest.
  stream.u64(state.components().size());
  for (const LCColorComponent& component : state.components()) {
    stream.u8(static_cast<std::uint8_t>(component.kind()));
    stream.u32_list(component.source_slots());
  }
  stream.u64(state.result_ports().size());
  for (const LCColorPort& port : state.result_ports()) {
    stream.u32(port.component);
    stream.u8(port.end);
  }
}

// Each digest computed here ends in this call, so the refusal of an all-zero result applies to all
// of them.
Sha256Digest finish(SemanticDigestStream& stream) { return stream.finish_semantic().bytes(); }

}  // namespace trace_digest_rules

Sha256Digest current_key_digest(const RecurrenceKey& key, std::span<const LCColorState> color_states) {
  SemanticDigestStream stream(schema::kOnTheFlyCurrentKeyDigestTag);
  stream.digest(key.context_digest());
  stream.u8(key.is_composite() ? 1 : 0);
  stream.u32(key.current_state_template());
  stream.u32_list(key.support_source_slots());
  trace_digest_rules::absorb_momentum_terms(stream, key.momentum_terms());

  const HelicityAncestry& ancestry = key.helicity_ancestry();
  stream.i32(ancestry.spin_state);
  // An all-flow-union ancestry carries no pairs and absorbs the same zero count as any other
  // ancestry without pairs.
  std::span<const RecurrenceSourceState> pairs = ancestry.pairs;
  if (ancestry.layout == RecurrenceStrategy::AllFlowUnion) pairs = {};
  stream.u64(pairs.size());
  for (const RecurrenceSourceState& pair : pairs) {
    stream.u32(pair.slot);
    stream.u32(pair.state);
  }

  stream.u32_list(key.flavour_flow());
  stream.u32(key.quantum_number_flow());
  stream.u32_list(key.coupling_orders());

  const SourceBinding& binding = key.source_binding();
  // Refused here because the test below knows only the fixed binding: a runtime dispatch would
  // fall into its else branch and share byte 0 with a different binding.
  if (std::holds_alternative<RuntimeSourceDispatchDomain>(binding)) {
    trace_digest_rules::inconsistent("selected on-the-fly current unexpectedly uses runtime source dispatch");
  }
  // The leading byte says whether an ID follows, so source template 0 (byte 1, then 0) stays
  // distinct from no template (byte 0 alone) and no ID value has to be reserved.
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&binding)) {
    stream.u8(1);
    stream.u32(fixed->source_template);
  } else {
    stream.u8(0);
  }
  trace_digest_rules::absorb_optional_id(stream, key.template_tag(), "propagator template");

  // The colour state ID is only a position in the caller's table, so the state's contents are
  // absorbed instead of the ID. Keys whose tables number the same state differently, say 0 and 3,
  // still agree. The bound is checked before the table is read.
  if (key.color_state() >= color_states.size()) trace_digest_rules::inconsistent("proof current color state is absent");
  trace_digest_rules::absorb_color_state(stream, color_states[key.color_state()]);
  return trace_digest_rules::finish(stream);
}

// The ID is kept beside each digest because live IDs may have gaps: for IDs 0, 2, 5 the entry at
// position 1 belongs to current 2. Strictly ascending IDs let the result be searched by ID.
std::vector<std::pair<std::uint32_t, Sha256Digest>> current_key_digests(
    std::span<const std::uint32_t> live_current_ids, std::span<const QueryLocalCurrent> currents,
    std::span<const LCColorState> color_states) {
  std::vector<std::pair<std::uint32_t, Sha256Digest>> digests;
  digests.reserve(live_current_ids.size());
  for (std::size_t i = 0; i < live_current_ids.size(); ++i) {
    const std::uint32_t id = live_current_ids[i];
    TRINDLE_INVARIANT(id < currents.size(), "live query-local current ID");
    // The comparison is strict, so a repeated ID breaks the rule as well as a descending one; the
    // first entry has no predecessor to read.
    TRINDLE_INVARIANT(i == 0 || live_current_ids[i - 1] < id, "ascending live query-local current IDs");
    digests.emplace_back(id, current_key_digest(currents[id].key, color_states));
  }
  return digests;
}

// Takes the list by value, so sorting leaves the caller's order alone. {B, A, A} and {A, B, A}
// both absorb 3, A, A, B, while {A, B} absorbs 2, A, B. An empty list still yields a digest, of
// the tag and a zero count.
Sha256Digest multiset_digest(std::string_view tag, std::vector<Sha256Digest> items) {
  std::ranges::sort(items);
  SemanticDigestStream stream(tag);
  stream.digest_list(items);
  return trace_digest_rules::finish(stream);
}

// Left and right are not sorted, so exchanging two different parents gives another row.
Sha256Digest contribution_row_digest(const Sha256Digest& destination, const Sha256Digest& left_parent,
                                     const Sha256Digest& right_parent, const ContributionParentColumns& contribution,
                                     const ExactComplexRational& coefficient) {
  SemanticDigestStream stream(schema::kOnTheFlyContributionRowDigestTag);
  stream.digest(destination);
  stream.digest(left_parent);
  stream.digest(right_parent);
  stream.u32(contribution.template_transition());
  stream.u32(contribution.result_state_template());
  stream.u32(contribution.quantum_flow());
  stream.u32(contribution.color_contraction());
  stream.u32(contribution.lc_witness_ordinal());
  stream.digest(contribution.transition_digest());
  stream.u32(contribution.input_exchange_factor());
  stream.exact(coefficient);
  return trace_digest_rules::finish(stream);
}

Sha256Digest closure_row_digest(const Sha256Digest& left_parent, const Sha256Digest& right_parent,
                                const QueryLocalClosure& closure) {
  SemanticDigestStream stream(schema::kOnTheFlyClosureRowDigestTag);
  stream.digest(left_parent);
  stream.digest(right_parent);
  stream.u32(closure.identity.template_first_id);
  trace_digest_rules::absorb_optional_id(stream, closure.identity.binding_tag, "closure word");
  stream.u32(closure.identity.template_second_id);
  stream.u32(closure.identity.witness_id);
  stream.exact(closure.coefficient);
  // The count is absorbed even when there are no component coefficients, and their order matters:
  // (1, 2) and (2, 1) give different rows.
  stream.u64(closure.component_coefficients.size());
  for (const ExactComplexRational& coefficient : closure.component_coefficients) stream.exact(coefficient);
  return trace_digest_rules::finish(stream);
}

// Hashing the owner together with its closure row ties the two: exchanging the different owners of
// two different closures changes the multiset, which separate multisets of rows and owners would
// not show.
Sha256Digest pairing_owner_row_digest(const Sha256Digest& closure_row, const DiscoveredPairingOwner& owner) {
  SemanticDigestStream stream(schema::kOnTheFlyPairingOwnerRowDigestTag);
  stream.digest(closure_row);
  // A presence byte, then the digest when present.
  stream.u8(owner.digest ? 1 : 0);
  if (owner.digest) stream.digest(owner.digest->bytes());
  return trace_digest_rules::finish(stream);
}

Sha256Digest closure_pairing_owner_multiset_digest(std::span<const Sha256Digest> closure_rows,
                                                   std::span<const DiscoveredPairingOwner> owners) {
  // Must precede the loop, which reads both lists at the same index.
  if (closure_rows.size() != owners.size()) {
    trace_digest_rules::inconsistent("closure proof and pairing-owner domains have different sizes");
  }
  std::vector<Sha256Digest> items;
  // Reserving the full size up front puts the list's only growth inside the guarded call; the
  // pushes below then never reallocate. An empty reason means success.
  if (const std::string_view reason = allocation_failure([&] { items.reserve(closure_rows.size()); });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: pairing-owner proof allocation failed: {}", reason);
  }
  // Pairing by index happens before the multiset sorts its items, so both inputs must still be in
  // the same closure order here.
  for (std::size_t i = 0; i < closure_rows.size(); ++i) {
    items.push_back(pairing_owner_row_digest(closure_rows[i], owners[i]));
  }
  return multiset_digest(schema::kOnTheFlyClosurePairingOwnerMultisetDigestTag, std::move(items));
}

Sha256Digest trace_owner_digest(const OnTheFlyProcessSeed& seed, const DecodedQuery& query,
                                const Sha256Digest& pairing_owner_multiset) {
  SemanticDigestStream stream = hash_on_the_fly_owner_tag();
  stream.digest(seed.semantic_digest);
  stream.digest(query.semantic_digest);
  stream.u32(query.closure_anchor);
  stream.digest(query.structural_selector_digest);
  stream.digest(pairing_owner_multiset);
  return trace_digest_rules::finish(stream);
}

Sha256Digest structural_proof_digest(const Sha256Digest& current_multiset, const Sha256Digest& contribution_multiset,
                                     const Sha256Digest& closure_multiset, const Sha256Digest& owner,
                                     const StructuralProofCounts& counts) {
  SemanticDigestStream stream = hash_structural_proof_tag();
  stream.digest(current_multiset);
  stream.digest(contribution_multiset);
  stream.digest(closure_multiset);
  stream.digest(owner);
  // The constructed counts matter beside the live ones: two constructions that keep the same live
  // rows but built different numbers of currents get different proofs. The count 4294967295 still
  // fits, 4294967296 fails, and the message is the same for all five.
  for (const std::uint64_t count : {counts.live_current_count, counts.live_contribution_count,
                                    counts.live_closure_count, counts.constructed_current_count,
                                    counts.constructed_contribution_count}) {
    stream.u32(on_the_fly_u32(count, "structural proof count"));
  }
  return trace_digest_rules::finish(stream);
}

Sha256Digest structural_trace_digest(const Sha256Digest& seed_digest, const Sha256Digest& query_digest,
                                     const Sha256Digest& structural_proof, const TraceArenaShape& shape) {
  SemanticDigestStream stream = hash_structural_trace_tag();
  stream.digest(seed_digest);
  stream.digest(query_digest);
  stream.digest(structural_proof);
  // The counts are told apart by position alone: 2 sources with 3 Lorentz components differs from
  // 3 with 2, and exchanging two of these lines would change the digest wherever their values
  // differ.
  stream.u32(shape.source_count);
  stream.u32(shape.lorentz_component_count);
  stream.u32(shape.parameter_count);
  stream.u32(shape.current_component_count);
  stream.u32(shape.amplitude_count);
  stream.u32(shape.momentum_form_count);
  stream.u32(shape.exact_factor_count);
  return trace_digest_rules::finish(stream);
}

Sha256Digest parse_digest_catalog(std::span<const TemplateDigestRecord> catalog, std::uint32_t id,
                                  std::string_view label) {
  if (id >= catalog.size()) fail(ErrorKind::Integrity, "on-the-fly recurrence: {} digest is absent", label);
  const TemplateDigestRecord& row = catalog[id];
  // Only the requested row is checked, not the whole catalog. With rows carrying IDs 0, 2, 1,
  // asking for 0 succeeds, while asking for 1 finds ID 2 and fails rather than searching on.
  if (row.id != id) fail(ErrorKind::Integrity, "on-the-fly recurrence: {} digest catalog is not canonical", label);
  try {
    return SemanticDigest::create(row.value).bytes();
  } catch (const TrindleError& error) {
    // Rethrown as an Integrity error with the label, since the bad value comes from a stored
    // record; exceptions of other types pass through unchanged.
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} digest is invalid: {}", label, error.message());
  }
}

}  // namespace trindle
