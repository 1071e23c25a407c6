/*
 * Serializes a colour projection into one deterministic byte string and derives the semantic
 * digests that name its parts. Two kinds of output run side by side: the small put helpers append
 * little-endian bytes to the body, while the absorb helpers feed a tagged digest stream whose
 * result is then stored in the body. The encoder writes a header with counts, then the classes,
 * the contribution groups, the closure groups and the sorted candidate digests, and seals it all
 * with a hash. Class IDs are positions in the projection's class list, and the later sections
 * refer to classes by those positions. Field order is part of the format on both sides, so moving
 * a line changes the bytes or the digests.
 */
#include "recurrence/construct/color_projection_certificate.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "common/bytes.hpp"
#include "common/schema.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/color_identity_digest.hpp"

namespace trindle {

namespace {

// Written in place of an empty optional, so that a record has the same fields and width whether or
// not the value is set.
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

void put_u32(std::vector<std::uint8_t>& body, std::uint32_t value) { append_le(body, value); }
void put_count(std::vector<std::uint8_t>& body, std::size_t n) { append_le(body, static_cast<std::uint64_t>(n)); }
void put_digest(std::vector<std::uint8_t>& body, const Sha256Digest& digest) {
  body.insert(body.end(), digest.begin(), digest.end());
}
void put_u32_list(std::vector<std::uint8_t>& body, std::span<const std::uint32_t> values) {
  put_count(body, values.size());
  for (const std::uint32_t v : values) put_u32(body, v);
}
// The cast to unsigned comes first so that the shift is a plain bit move with no sign involved.
// The low half goes out before the high half, which keeps the sixteen bytes little-endian: -2 is
// written as FE followed by fifteen FF bytes.
void put_i128(std::vector<std::uint8_t>& body, ExactInteger value) {
  const auto bits = static_cast<unsigned __int128>(value);
  append_le(body, static_cast<std::uint64_t>(bits));
  append_le(body, static_cast<std::uint64_t>(bits >> 64));
}
void put_exact(std::vector<std::uint8_t>& body, const ExactComplexRational& z) {
  put_i128(body, z.real.numerator);
  put_i128(body, z.real.denominator);
  put_i128(body, z.imag.numerator);
  put_i128(body, z.imag.denominator);
}

// The length goes in first so that neighbouring lists cannot run together: one term followed by
// two terms hashes differently from two followed by one.
void absorb_terms(SemanticDigestStream& stream, std::span<const RecurrenceMomentumTerm> terms) {
  stream.u64(terms.size());
  for (const RecurrenceMomentumTerm& term : terms) {
    stream.u32(term.source);
    stream.i32(term.coefficient);
  }
}

// The index of the variant alternative is absorbed first and tells the kinds of binding apart, so
// reordering the alternatives of SourceBinding changes the digests. A binding that matches neither
// branch contributes its index alone.
void absorb_source_binding(SemanticDigestStream& stream, const SourceBinding& binding) {
  stream.u32(static_cast<std::uint32_t>(binding.index()));
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&binding)) {
    stream.u32(fixed->source_template);
  } else if (const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&binding)) {
    stream.u32(domain->domain_id);
    stream.u32_list(domain->source_templates);
    stream.u64(domain->variants.size());
    for (const RecurrenceRuntimeVariant& v : domain->variants) {
      stream.u64(v.source_state_key);
      stream.u32(v.variant_id);
      stream.u32(v.source_template);
      stream.u32(v.state);
      stream.u32(v.crossed_state);
      stream.i32(v.crossed_spin_state);
      stream.exact(v.crossing_factor);
    }
  }
}

}  // namespace

void absorb_u32_pairs(SemanticDigestStream& stream, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  stream.u64(pairs.size());
  for (const auto& [first, second] : pairs) {
    stream.u32(first);
    stream.u32(second);
  }
}

// Gives the same stream as the overload for plain pairs when slot and state hold the same numbers
// as first and second.
void absorb_u32_pairs(SemanticDigestStream& stream, std::span<const RecurrenceSourceState> pairs) {
  stream.u64(pairs.size());
  for (const RecurrenceSourceState& pair : pairs) {
    stream.u32(pair.slot);
    stream.u32(pair.state);
  }
}

// The set iterates in lexicographic order, so the bytes do not depend on the order of insertion.
// The set {1,2}, {1,3} takes 40 bytes: 8 for the outer count, then twice 8 for a length and 8 for
// two values.
void write_u32_list_set(std::vector<std::uint8_t>& body, const std::set<std::vector<std::uint32_t>>& lists) {
  put_count(body, lists.size());
  for (const std::vector<std::uint32_t>& list : lists) put_u32_list(body, list);
}

// The colour state of the key is not absorbed here, and neither are the class's members, which the
// encoder writes next to the digest instead.
Sha256Digest projected_current_digest(const RecurrenceKey& key, std::span<const std::uint32_t> domains,
                                      std::optional<std::uint32_t> identity) {
  SemanticDigestStream stream(schema::kProjectedCurrentDigestTag);
  stream.digest(key.context_digest());
  stream.u32(key.is_composite() ? 1 : 0);
  stream.u32(key.current_state_template());
  stream.u32_list(key.support_source_slots());
  absorb_terms(stream, key.momentum_terms());
  const HelicityAncestry& ancestry = key.helicity_ancestry();
  stream.u32(static_cast<std::uint32_t>(ancestry.layout));
  stream.i32(ancestry.spin_state);
  // Under all-flow union the pairs are left out of the identity. A zero count takes their place,
  // exactly what an empty pair list would absorb, so the fields after it keep their position.
  if (ancestry.layout == RecurrenceStrategy::AllFlowUnion) {
    stream.u64(0);
  } else {
    absorb_u32_pairs(stream, ancestry.pairs);
  }
  stream.u32_list(key.flavour_flow());
  stream.u32(key.quantum_number_flow());
  stream.u32_list(key.coupling_orders());
  absorb_source_binding(stream, key.source_binding());
  stream.u32(key.template_tag().value_or(kAbsent));
  stream.u32_list(domains);
  stream.u32(identity.value_or(kAbsent));
  return stream.finish_semantic().bytes();
}

// Takes all the fields of the key in declaration order. A field added to the key has to be
// absorbed here too, or groups that differ only in that field would share a digest.
Sha256Digest projected_contribution_digest(const ProjectedContributionKey& key) {
  SemanticDigestStream stream(schema::kProjectedContributionDigestTag);
  stream.u32(key.result_class);
  stream.u32(key.template_transition);
  stream.u32_list(key.parent_classes);
  stream.u32_list(key.parent_state_templates);
  // The outer count and the count inside each list together fix where one parent's terms end and
  // the next parent's begin.
  stream.u64(key.parent_momentum_terms.size());
  for (const std::vector<RecurrenceMomentumTerm>& terms : key.parent_momentum_terms) absorb_terms(stream, terms);
  stream.u32(key.result_state_template);
  stream.u32(key.quantum_flow);
  stream.digest(key.transition_digest);
  stream.u32(key.input_exchange_factor);
  stream.exact(key.factor);
  return stream.finish_semantic().bytes();
}

Sha256Digest projected_closure_digest(const ProjectedClosureKey& key) {
  SemanticDigestStream stream(schema::kProjectedClosureDigestTag);
  stream.u32(key.sector);
  absorb_u32_pairs(stream, key.source_state_assignment);
  stream.u32(key.closure_template_id);
  stream.u32(key.quantum_flow.value_or(kAbsent));
  stream.u32_list(key.parent_classes);
  stream.exact(key.factor);
  return stream.finish_semantic().bytes();
}

// The body is built locally and returned only when complete, so a check that throws midway leaves
// nothing half written for the caller.
std::vector<std::uint8_t> encode_color_projection_body(std::span<const PendingCurrent> currents,
                                                       std::span<const LCColorState> color_states,
                                                       const ColorProjection& projection,
                                                       std::span<const Sha256Digest> candidate_digests) {
  std::vector<std::uint8_t> body(schema::kColorProjectionBodyMagic.begin(), schema::kColorProjectionBodyMagic.end());
  put_u32(body, schema::kColorProjectionBodyVersion);
  put_count(body, projection.current_to_class.size());
  put_count(body, projection.classes.size());
  put_count(body, projection.contribution_groups.size());
  put_count(body, projection.closure_groups.size());

  for (std::size_t i = 0; i < projection.classes.size(); ++i) {
    // Tested before the narrowing cast, since index 4294967296 would otherwise be written as class
    // 0.
    if (i > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("projection-certificate current ID exceeds u32");
    }
    put_u32(body, static_cast<std::uint32_t>(i));
    const std::vector<std::uint32_t>& members = projection.classes[i];
    if (members.empty()) throw invalid_argument_error("projection-certificate current class is empty");
    const std::uint32_t representative = members.front();
    if (representative >= currents.size()) {
      throw invalid_argument_error("projection-certificate current representative is absent");
    }
    // Members of a class differ in their colour state, so it is dropped before hashing and the
    // digest describes the class, not the one member that happens to come first.
    const RecurrenceKey stripped = currents[representative].key.derive(0);
    // A class without an entry in the domain table is treated as having no domains. The same span
    // feeds both the digest and the list written after it, so the two agree.
    const std::span<const std::uint32_t> domains =
        i < projection.class_domains.size() ? std::span<const std::uint32_t>(projection.class_domains[i])
                                            : std::span<const std::uint32_t>();
    // A composite class passes no identity and is described by its key and domains alone. A source
    // class adds its representative's ID, which keeps two source classes apart even when their
    // stripped keys and domains are equal.
    put_digest(body, projected_current_digest(
                         stripped, domains,
                         stripped.is_composite() ? std::nullopt : std::optional<std::uint32_t>(representative)));
    put_u32_list(body, domains);
    put_count(body, members.size());
    for (const std::uint32_t member : members) {
      put_u32(body, member);
      if (member >= currents.size()) throw invalid_argument_error("projection-certificate current member is absent");
      // The colour state is an index into this construction's table, so the digest of the state it
      // points to is written instead of the bare number. Both the member and the colour index are
      // checked before they are used as subscripts.
      const std::uint32_t color = currents[member].key.color_state();
      if (color >= color_states.size()) throw invalid_argument_error("projection-certificate color state is absent");
      put_digest(body, dynamic_lc_color_identity_digest(color_states[color]));
    }
  }

  // The map iterates in key order, so groups come out in the same sequence however they were
  // collected.
  for (const auto& [key, group] : projection.contribution_groups) {
    put_digest(body, projected_contribution_digest(key));
    put_u32(body, key.result_class);
    put_u32(body, group.first_current);
    // The contraction and witness ordinal are not part of the key or its digest. They are taken
    // from the group's first contribution, the one that belongs to the current written just
    // before.
    put_u32(body, group.record.color_contraction());
    put_u32(body, group.record.lc_witness_ordinal());
    put_u32_list(body, key.parent_classes);
    put_count(body, group.result_currents.size());
    for (const std::uint32_t current : group.result_currents) put_u32(body, current);
    write_u32_list_set(body, group.parent_tuples);
    put_exact(body, key.factor);
  }

  for (const auto& [key, group] : projection.closure_groups) {
    put_digest(body, projected_closure_digest(key));
    put_u32(body, group.first_key.sector);
    put_u32(body, group.first_key.closure_template_id);
    put_u32(body, group.first_key.quantum_flow.value_or(kAbsent));
    put_u32_list(body, key.parent_classes);
    // These parents are the pending current IDs of the group's first closure, whereas the list
    // before them holds class IDs.
    put_u32_list(body, group.first_key.parents);
    write_u32_list_set(body, group.parent_tuples);
    put_exact(body, key.factor);
  }

  // Sorting works on a copy because the caller's digests are read-only, and it makes the body
  // independent of the order in which they were supplied.
  std::vector<Sha256Digest> sorted(candidate_digests.begin(), candidate_digests.end());
  std::ranges::sort(sorted);
  put_count(body, sorted.size());
  for (const Sha256Digest& digest : sorted) put_digest(body, digest);
  // The hash is computed over the body as it stands before the append, so it covers everything but
  // itself. A reader can check it by hashing all but the last 32 bytes.
  put_digest(body, sha256(std::span<const std::uint8_t>(body)));
  return body;
}

}  // namespace trindle
