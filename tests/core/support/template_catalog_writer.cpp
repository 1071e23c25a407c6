/*
 * Turns the tables of a recurrence template input back into the canonical JSON text of its
 * catalog, with IDs replaced by the texts, digests and factors they stand for. A Writer walks the
 * record sections in a fixed order and builds one digest-bearing row per record, while running
 * counters check that nested rows follow their owners without gaps. Contact-orbit steps must be
 * written before transitions, because transitions quote the digests the step rows received.
 * Digests are either copied from the tables or computed afresh from the rows just built, and the
 * catalog digest comes last since it covers everything else. A table that breaks a checked rule
 * ends the run with an InvalidArgument failure rather than a partial text.
 */
#include "support/template_catalog_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "json/json_value.hpp"
#include "recurrence/template_json/canonical_catalog.hpp"
#include "records/canonical_json.hpp"

namespace trindle::test {
namespace template_catalog_writer {

// The enumerations the rows spell as texts and the tables hold as codes (the others are shared with
// the catalog's reader).
constexpr CatalogEnumEntry kParameterKinds[] = {{"external", 0}, {"derived", 1}, {"constant", 2}};
constexpr CatalogEnumEntry kParameterValueTypes[] = {{"real", 0}, {"complex", 1}};
// Lookup goes by the code stored beside each text, not by the entry's place in the array, so
// entries can be reordered freely, but changing a code changes which table value the text stands
// for.
constexpr CatalogEnumEntry kOrientations[] = {{"particle", 0}, {"antiparticle", 1}, {"self-conjugate", 2}};
constexpr CatalogEnumEntry kStatistics[] = {{"boson", 0}, {"fermion", 1}};
constexpr CatalogEnumEntry kSeedOperations[] = {{"empty", 0}, {"singleton", 1}};
constexpr CatalogEnumEntry kStages[] = {{"partial", 0}, {"final", 1}};
// An evaluator binding's contract_kind column holds these codes: 2 is written as "propagator",
// while 5 matches no entry and makes enum_text fail.
constexpr CatalogEnumEntry kContractKinds[] = {
    {"source", 0}, {"vertex", 1}, {"propagator", 2}, {"closure", 3}, {"model-parameter", 4}};
// Marks an absent component kind in source seeds and LC witnesses. It is tested before the enum
// lookup, so that absence becomes an empty JSON value instead of being looked up as a code.
constexpr std::uint8_t kNoComponentKind = 0xFF;

JsonValue unsigned_json(std::uint64_t value) { return JsonValue(value); }
// Non-negative values as the parser reads them back (unsigned), negative ones signed.
JsonValue signed_json(std::int64_t value) {
  // The cast selects the unsigned constructor, so 3 is held as unsigned 3 while -1 stays signed.
  // Without it, a value built here could differ in kind from the same number read back from text.
  return value < 0 ? JsonValue(value) : JsonValue(static_cast<std::uint64_t>(value));
}
// Copies the characters, so the JSON value does not depend on the string bytes that the view
// points into.
JsonValue text_json(std::string_view text) { return JsonValue(std::string(text)); }
// The order of the arguments is the order in the JSON array, so swapping them changes the text and
// any digest computed over it.
JsonValue pair_json(JsonValue first, JsonValue second) {
  JsonArray pair;
  pair.push_back(std::move(first));
  pair.push_back(std::move(second));
  return JsonValue(std::move(pair));
}

// Writes the high half of each byte first, so the byte 0xA7 gives "a7" and the 32 bytes of a
// digest give the 64 characters reserved below.
std::string lower_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const std::uint8_t byte : digest) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

// Scans the table for the code and returns the text beside it. A code that no entry carries fails
// with the label in the message, so a bad column cannot end up in the catalog under a wrong text.
JsonValue enum_text(std::uint8_t code, std::span<const CatalogEnumEntry> table, std::string_view label) {
  for (const CatalogEnumEntry& entry : table) {
    if (entry.code == code) return text_json(entry.text);
  }
  fail(ErrorKind::InvalidArgument, "{} code {} has no catalog text", label, code);
}

// Every structural rule of the writer goes through here. The condition is evaluated by the caller
// first, so conditions joined with && rely on short-circuiting: a range's start is checked before
// it is used in a subtraction.
void expect(bool holds, std::string_view what) {
  if (!holds) fail(ErrorKind::InvalidArgument, "the catalog cannot spell this template: {}", what);
}

// Holds the input by reference, so the input must outlive the writer. The counters and the step
// digests are never reset, so an instance serves one call of text(); on a second call the
// contiguity checks would fail as soon as a contraction owned a witness, because the counter would
// no longer be 0.
class Writer {
 public:
  Writer(const RecurrenceTemplateInput& input, CatalogDigests digests) : in_(input), digests_(digests) {}

  std::string text() {
    expect(in_.abi == kTemplateInputAbi, "foreign input ABI");
    expect(in_.catalog_header.size() == 1, "not exactly one header row");
    const TemplateCatalogHeaderRecord& h = in_.catalog_header.front();
    expect(h.schema_version == 2, "header schema version other than 2");
    // Runs before any row is written, so a header that disagrees with its sections is reported
    // ahead of problems inside the rows.
    check_counts(h);
    // The header stores digest IDs and the envelope stores digest values, so the IDs are resolved
    // first and the values compared. Both digests are checked in either mode, since neither is
    // computed here.
    expect(in_.envelope.compiled_model_digest == digest_value(h.compiled_model_digest_id, "compiled-model digest") &&
               in_.envelope.prepared_kernel_pack_digest ==
                   digest_value(h.prepared_kernel_pack_digest_id, "prepared-kernel-pack digest"),
           "envelope digests differ from the header's");
    // Only a kept catalog digest has to agree with the envelope. In the other mode the stored one
    // is not read at all, because a new one is computed from the rows below.
    if (digests_ == CatalogDigests::Kept) {
      expect(in_.envelope.catalog_digest == digest_value(h.catalog_digest_id, "catalog digest"),
             "envelope catalog digest differs from the header's");
    }

    // The catalog digest is left out at this point because it is computed over a catalog whose
    // header does not contain it. It is added once the body is complete.
    JsonObject header{{"abi", string_json(h.abi_string_id)},
                      {"canonicalization_abi", string_json(h.canonicalization_abi_string_id)},
                      {"compiled_model_digest", digest_json(h.compiled_model_digest_id)},
                      {"exact_scalar_abi", string_json(h.exact_scalar_abi_string_id)},
                      {"prepared_kernel_pack_digest", digest_json(h.prepared_kernel_pack_digest_id)}};
    JsonObject root;
    root.emplace_back("parameters", rows(in_.parameters, &Writer::parameter));
    root.emplace_back("current_states", rows(in_.current_states, &Writer::current_state));
    root.emplace_back("sources", rows(in_.sources, &Writer::source));
    root.emplace_back("quantum_flows", rows(in_.quantum_flows, &Writer::quantum_flow));
    root.emplace_back("contact_orbit_certificates", rows(in_.contact_orbit_certificates, &Writer::certificate));
    // Must stay ahead of the transitions: step() appends to step_digests_, and transition() reads
    // that list by step ID. With the two swapped, the list would still be empty and the at() call
    // would throw for a transition that names a step's own digest.
    root.emplace_back("contact_orbit_steps", rows(in_.contact_orbit_steps, &Writer::step));
    root.emplace_back("transitions", rows(in_.transitions, &Writer::transition));
    root.emplace_back("propagators", rows(in_.propagators, &Writer::propagator));
    root.emplace_back("closures", rows(in_.closures, &Writer::closure));
    root.emplace_back("color_contractions", rows(in_.color_contractions, &Writer::color_contraction));
    root.emplace_back("symmetry_proofs", rows(in_.symmetry_proofs, &Writer::symmetry_proof));
    root.emplace_back("runtime_helicity_contracts", rows(in_.runtime_helicity_contracts, &Writer::helicity_contract));
    root.emplace_back("evaluator_bindings", rows(in_.evaluator_bindings, &Writer::evaluator_binding));

    // Nested rows are reached only through the contraction that owns them, so rows after the last
    // owned one would be left out of the text unnoticed. With contractions owning 2 and 1
    // witnesses and a table of 4, the counter stands at 3 and the check fails.
    expect(witnesses_written_ == in_.lc_color_transition_witnesses.size() &&
               nc_terms_written_ == in_.color_nc_terms.size(),
           "witness or Nc-term rows outside every contraction");
    // The same completeness test for the three helicity tables, whose rows are reached through
    // contracts and then variants. It has to come after the contract section has been written,
    // when the counters hold their final totals.
    expect(variants_written_ == in_.runtime_helicity_variants.size() &&
               embeddings_written_ == in_.runtime_helicity_embeddings.size() &&
               projections_written_ == in_.runtime_helicity_projections.size(),
           "runtime-helicity rows outside every contract");

    std::string catalog_digest;
    if (digests_ == CatalogDigests::Kept) {
      catalog_digest = digest_text(h.catalog_digest_id);
    } else {
      // Works on copies of the body and the header, because both are still needed for the final
      // text. The digest therefore covers all sections plus the five header members, but not
      // itself.
      JsonObject unsealed = root;
      unsealed.emplace_back("header", key_ordered_object(header));
      catalog_digest = catalog_json_sha256_hex(key_ordered_object(std::move(unsealed)));
    }
    // Only now does the header receive its digest, in both modes. The unsealed copy above was
    // hashed without this member, so adding it earlier would change the digest.
    header.emplace_back("catalog_digest", JsonValue(std::move(catalog_digest)));
    root.emplace_back("header", key_ordered_object(std::move(header)));
    return to_json_text(key_ordered_object(std::move(root)));
  }

 private:
  void check_counts(const TemplateCatalogHeaderRecord& h) const {
    // Pairs each header count with the size of its section. Witnesses, Nc terms and the helicity
    // sub-tables have no count here; the running counters in text() cover those.
    const std::pair<std::uint32_t, std::size_t> counts[] = {
        {h.parameter_count, in_.parameters.size()},
        {h.current_state_count, in_.current_states.size()},
        {h.source_count, in_.sources.size()},
        {h.quantum_flow_count, in_.quantum_flows.size()},
        {h.contact_orbit_certificate_count, in_.contact_orbit_certificates.size()},
        {h.contact_orbit_step_count, in_.contact_orbit_steps.size()},
        {h.transition_count, in_.transitions.size()},
        {h.propagator_count, in_.propagators.size()},
        {h.closure_count, in_.closures.size()},
        {h.color_contraction_count, in_.color_contractions.size()},
        {h.symmetry_proof_count, in_.symmetry_proofs.size()},
        {h.runtime_helicity_contract_count, in_.runtime_helicity_contracts.size()},
        {h.evaluator_binding_count, in_.evaluator_bindings.size()}};
    // The 32-bit count is widened for the comparison, so a section size is never cut down to fit.
    // The message does not say which section differs.
    for (const auto& [count, size] : counts) expect(count == size, "header count differs from its section");
  }

  // One row per record, in the section's order.
  template <typename Record>
  JsonValue rows(const std::vector<Record>& records, JsonValue (Writer::*row)(const Record&, std::uint32_t)) {
    // Calls the given row method for each record in ascending order. The color-contraction,
    // helicity-contract and step rows depend on that order, because they advance counters or
    // append to a list indexed by record ID.
    JsonArray out;
    out.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      // References are resolved by indexing the section with an ID, so a record whose ID is not
      // its position would make other rows quote the identity of the wrong record.
      expect(records[i].id == i, "record ID other than its position");
      out.push_back((this->*row)(records[i], static_cast<std::uint32_t>(i)));
    }
    return JsonValue(std::move(out));
  }

  // The row with its record kind and its semantic digest.
  JsonValue sealed(std::string_view record_kind, JsonObject members, std::uint32_t semantic_digest_id) {
    // The record kind is added before hashing, so it is part of what the semantic digest covers.
    // Two rows with equal members but different kinds thus have different content to hash.
    members.emplace_back("record_kind", text_json(record_kind));
    std::string digest;
    if (digests_ == CatalogDigests::Kept) {
      digest = digest_text(semantic_digest_id);
    } else {
      digest_value(semantic_digest_id, "semantic digest");  // in range even when not written
      // Hashes a copy of the members taken before semantic_digest is appended, so the digest does
      // not include itself. Anything added to a row ahead of this point changes its digest, and
      // with it the recomputed catalog digest.
      digest = catalog_json_sha256_hex(key_ordered_object(members));
    }
    members.emplace_back("semantic_digest", JsonValue(std::move(digest)));
    return key_ordered_object(std::move(members));
  }

  // Catalog values.
  std::string_view string_at(std::uint32_t id) const {
    // The result is a view into string_bytes, valid only while the input lives and its bytes are
    // not reallocated.
    expect(id < in_.string_ranges.size(), "string ID out of range");
    const TemplateStringRange& range = in_.string_ranges[id];
    // Written as a subtraction so that start + count cannot overflow; the first half ensures that
    // the subtraction does not wrap. With 10 bytes, start 8 and count 3 the test is 3 <= 2, which
    // fails, while start 10 with count 0 passes as an empty text.
    expect(range.start <= in_.string_bytes.size() && range.count <= in_.string_bytes.size() - range.start,
           "string range out of bounds");
    return {reinterpret_cast<const char*>(in_.string_bytes.data()) + range.start, range.count};
  }
  JsonValue string_json(std::uint32_t id) const { return text_json(string_at(id)); }
  // Only the kTemplateNone marker gives an empty JSON value. Any other ID goes through the normal
  // bounds check, so a bad reference is not mistaken for an absent one.
  JsonValue optional_string_json(std::uint32_t id) const { return id == kTemplateNone ? JsonValue() : string_json(id); }

  const Sha256Digest& digest_value(std::uint32_t id, std::string_view what) const {
    // The caller's text serves as the whole message for an ID out of range, which is why header
    // lookups pass the name of the digest they want.
    expect(id < in_.digest_catalog.size(), what);
    // Digest rows carry their own ID, and it must match the index, because references use that
    // index and would otherwise pick up another row's value.
    expect(in_.digest_catalog[id].id == id, "digest row ID other than its position");
    return in_.digest_catalog[id].value;
  }
  std::string digest_text(std::uint32_t id) const { return lower_hex(digest_value(id, "digest ID out of range")); }
  JsonValue digest_json(std::uint32_t id) const { return JsonValue(digest_text(id)); }
  JsonValue optional_digest_json(std::uint32_t id) const { return id == kTemplateNone ? JsonValue() : digest_json(id); }

  JsonValue factor_json(std::uint32_t id) const {
    expect(id < in_.exact_factors.size(), "exact-factor ID out of range");
    const TemplateExactFactorRecord& f = in_.exact_factors[id];
    expect(f.id == id, "exact-factor row ID other than its position");
    // Numerators and denominators are written as the texts the string catalog holds, with no
    // arithmetic, reduction or sign handling. A factor of 1/2 stored as "1", "2", "0", "1" comes
    // out as exactly those four texts, so the result is only as canonical as the input.
    return key_ordered_object({{"real_numerator", string_json(f.real_numerator_string_id)},
                               {"real_denominator", string_json(f.real_denominator_string_id)},
                               {"imag_numerator", string_json(f.imag_numerator_string_id)},
                               {"imag_denominator", string_json(f.imag_denominator_string_id)}});
  }
  JsonValue optional_factor_json(std::uint32_t id) const { return id == kTemplateNone ? JsonValue() : factor_json(id); }

  // The elements [start, start + count) of `values` named by range `id`.
  template <typename T>
  static std::span<const T> ranged(const std::vector<TemplateIdentifiedRange>& ranges, const std::vector<T>& values,
                                   std::uint32_t id, std::string_view what) {
    // Shared by the sequence, flow and coupling-order catalogs, each of which pairs a range table
    // with a flat value table. The ID must be both in range and equal to the row's own.
    expect(id < ranges.size(), what);
    const TemplateIdentifiedRange& range = ranges[id];
    // Start is bounded first, then count is compared with what remains. With 6 values, start 4 and
    // count 3 the test is 3 <= 2 and fails; a range of count 0 starting at 6 is accepted and gives
    // an empty span.
    expect(range.id == id && range.start <= values.size() && range.count <= values.size() - range.start, what);
    return std::span<const T>(values).subspan(range.start, range.count);
  }
  std::span<const std::uint32_t> u32s(std::uint32_t id) const {
    return ranged(in_.u32_sequence_ranges, in_.u32_sequence_values, id, "bad u32 sequence");
  }
  std::span<const std::int32_t> i32s(std::uint32_t id) const {
    return ranged(in_.i32_sequence_ranges, in_.i32_sequence_values, id, "bad i32 sequence");
  }

  JsonValue u32_array(std::uint32_t sequence) const {
    JsonArray out;
    for (const std::uint32_t v : u32s(sequence)) out.push_back(unsigned_json(v));
    return JsonValue(std::move(out));
  }
  // Takes a span rather than a sequence ID because flavour flows live in a value table of their
  // own, separate from the i32 sequences, and both are written through here.
  static JsonValue i32_array(std::span<const std::int32_t> values) {
    JsonArray out;
    for (const std::int32_t v : values) out.push_back(signed_json(v));
    return JsonValue(std::move(out));
  }
  // A u32 sequence whose elements are IDs, each written by `element`.
  template <typename Element>
  JsonValue mapped_array(std::uint32_t sequence, Element element) const {
    // Keeps the stored order and any repeats, so a sequence [3, 3] gives the element for ID 3
    // twice. An empty sequence gives an empty array, not an empty value.
    JsonArray out;
    for (const std::uint32_t v : u32s(sequence)) out.push_back(element(v));
    return JsonValue(std::move(out));
  }
  JsonValue strings_json(std::uint32_t sequence) const {
    return mapped_array(sequence, [this](std::uint32_t id) { return string_json(id); });
  }
  JsonValue digests_json(std::uint32_t sequence) const {
    return mapped_array(sequence, [this](std::uint32_t id) { return digest_json(id); });
  }
  // Text pairs stored as string IDs two by two.
  JsonValue string_pairs_json(std::uint32_t sequence) const {
    const auto ids = u32s(sequence);
    // The loop reads elements i and i + 1 together, so an odd length would read past the span. IDs
    // [5, 9, 2, 7] become the pairs (5, 9) and (2, 7), each ID replaced by its text.
    expect(ids.size() % 2 == 0, "odd provenance sequence");
    JsonArray out;
    for (std::size_t i = 0; i < ids.size(); i += 2) out.push_back(pair_json(string_json(ids[i]), string_json(ids[i + 1])));
    return JsonValue(std::move(out));
  }

  JsonValue flavour_flow_json(std::uint32_t id) const {
    return i32_array(ranged(in_.flavour_flow_ranges, in_.flavour_flow_values, id, "bad flavour flow"));
  }
  JsonValue quantum_number_flow_json(std::uint32_t id) const {
    JsonArray out;
    for (const auto& term : ranged(in_.quantum_number_flow_ranges, in_.quantum_number_flow_terms, id,
                                   "bad quantum-number flow")) {
      // A term names its flow as well as lying in the flow's range. Checking both catches a range
      // that reaches into the terms of a neighbouring flow even though it stays within the table.
      expect(term.flow_id == id, "quantum-number flow term outside its flow");
      out.push_back(pair_json(string_json(term.name_string_id), string_json(term.expression_string_id)));
    }
    return JsonValue(std::move(out));
  }
  JsonValue coupling_orders_json(std::uint32_t id) const {
    JsonArray out;
    for (const auto& term : ranged(in_.coupling_order_ranges, in_.coupling_order_terms, id, "bad coupling-order set")) {
      // The same ownership check as for flow terms. Terms are written in stored order without
      // sorting, so the name order of a set is whatever the table holds.
      expect(term.set_id == id, "coupling-order term outside its set");
      out.push_back(pair_json(string_json(term.name_string_id), unsigned_json(term.power)));
    }
    return JsonValue(std::move(out));
  }

  // Record identities.
  template <typename Record>
  JsonValue identity(const std::vector<Record>& section, std::uint32_t id) const {
    // References between records leave the tables as texts, never as record numbers. There is no
    // case for kTemplateNone here, so a column that may be empty has to go through
    // optional_identity instead.
    expect(id < section.size(), "record reference out of range");
    // Evaluator bindings are identified by a resolver key and the other sections by a template
    // string. The choice is made at compile time from the record's fields, so a new record type
    // needs one of these two columns to be referenced here.
    if constexpr (requires { section[id].resolver_key_string_id; }) {
      return string_json(section[id].resolver_key_string_id);
    } else {
      return string_json(section[id].template_string_id);
    }
  }
  template <typename Record>
  JsonValue optional_identity(const std::vector<Record>& section, std::uint32_t id) const {
    return id == kTemplateNone ? JsonValue() : identity(section, id);
  }
  template <typename Record>
  JsonValue identities(const std::vector<Record>& section, std::uint32_t sequence) const {
    return mapped_array(sequence, [&](std::uint32_t id) { return identity(section, id); });
  }

  // Rows.
  JsonValue parameter(const TemplateParameterRecord& r, std::uint32_t) {
    // The default value, expression digest and prepared ID become empty values when unset. The
    // prepared parameter ID is written as a plain number and is not looked up in a section, unlike
    // the dependencies, which are written as the template strings of other parameters.
    return sealed("parameter",
                  {{"template_id", string_json(r.template_string_id)},
                   {"name", string_json(r.name_string_id)},
                   {"parameter_kind", enum_text(r.kind, kParameterKinds, "parameter kind")},
                   {"value_type", enum_text(r.value_type, kParameterValueTypes, "parameter value type")},
                   {"mutable", JsonValue(r.is_mutable != 0)},
                   {"default_value", optional_factor_json(r.default_factor_id)},
                   {"exact_expression_digest", optional_digest_json(r.exact_expression_digest_id)},
                   {"dependency_parameter_ids", identities(in_.parameters, r.dependency_sequence_id)},
                   {"prepared_parameter_id",
                    r.prepared_parameter_id == kTemplateNone ? JsonValue() : unsigned_json(r.prepared_parameter_id)}},
                  r.semantic_digest_id);
  }

  JsonValue current_state(const TemplateCurrentStateRecord& r, std::uint32_t) {
    // Particle IDs, color representation and chirality may be negative, so they go through
    // signed_json. Mass and width name parameters by template string and may each be absent
    // independently of the other.
    return sealed("current-state",
                  {{"template_id", string_json(r.template_string_id)},
                   {"particle_id", signed_json(r.particle_id)},
                   {"anti_particle_id", signed_json(r.anti_particle_id)},
                   {"species_id", string_json(r.species_string_id)},
                   {"orientation", enum_text(r.orientation, kOrientations, "current orientation")},
                   {"statistics", enum_text(r.statistics, kStatistics, "particle statistics")},
                   {"color_representation", signed_json(r.color_representation)},
                   {"basis", string_json(r.basis_string_id)},
                   {"tensor_ordering", strings_json(r.tensor_ordering_sequence_id)},
                   {"dimension", unsigned_json(r.dimension)},
                   {"chirality", signed_json(r.chirality)},
                   {"lc_color_shape_kind", string_json(r.lc_color_shape_string_id)},
                   {"auxiliary_kind", optional_string_json(r.auxiliary_kind_string_id)},
                   {"mass_parameter_id", optional_identity(in_.parameters, r.mass_parameter_id)},
                   {"width_parameter_id", optional_identity(in_.parameters, r.width_parameter_id)}},
                  r.semantic_digest_id);
  }

  JsonValue source(const TemplateSourceRecord& r, std::uint32_t) {
    // The seed is a nested object, not a record: it has no kind or digest of its own, and the
    // digest of the surrounding source row covers it. Its component kind may be absent through the
    // 0xFF marker, while its role must always have a catalog text.
    JsonValue seed = key_ordered_object(
        {{"operation", enum_text(r.lc_color_seed_operation, kSeedOperations, "LC source-seed operation")},
         {"output_shape_kind", string_json(r.lc_color_seed_shape_string_id)},
         {"component_kind", r.lc_color_seed_component_kind == kNoComponentKind
                                ? JsonValue()
                                : enum_text(r.lc_color_seed_component_kind, kLcColorComponentKinds,
                                            "LC source-seed component kind")},
         {"component_role",
          enum_text(r.lc_color_seed_component_role, kLcColorComponentRoles, "LC source-seed component role")},
         {"proof_digest", digest_json(r.lc_color_seed_proof_digest_id)},
         {"provenance", string_pairs_json(r.lc_color_seed_provenance_sequence_id)}});
    // The evaluator binding is mandatory here and appears as its resolver key, so a source without
    // a valid binding cannot be written.
    return sealed("source",
                  {{"template_id", string_json(r.template_string_id)},
                   {"state_template_id", identity(in_.current_states, r.state_template_id)},
                   {"crossing", string_json(r.crossing_string_id)},
                   {"wavefunction_family", string_json(r.wavefunction_family_string_id)},
                   {"helicity", signed_json(r.helicity)},
                   {"spin_state", signed_json(r.spin_state)},
                   {"flavour_flow", flavour_flow_json(r.flavour_flow_id)},
                   {"quantum_number_flow", quantum_number_flow_json(r.quantum_number_flow_id)},
                   {"lc_color_seed", std::move(seed)},
                   {"wavefunction_expression_digest", digest_json(r.wavefunction_expression_digest_id)},
                   {"evaluator_resolver_key", identity(in_.evaluator_bindings, r.evaluator_binding_id)},
                   {"mass_parameter_id", optional_identity(in_.parameters, r.mass_parameter_id)},
                   {"width_parameter_id", optional_identity(in_.parameters, r.width_parameter_id)}},
                  r.semantic_digest_id);
  }

  JsonValue quantum_flow(const TemplateQuantumFlowRecord& r, std::uint32_t) {
    // The flavour and quantum-number input columns take two lookups: the u32 sequence holds flow
    // IDs, and each ID is then expanded into its own terms. The result is an array of arrays, one
    // inner array per input, whereas the result columns name a single flow directly.
    return sealed(
        "quantum-flow",
        {{"template_id", string_json(r.template_string_id)},
         {"input_state_template_ids", identities(in_.current_states, r.input_state_sequence_id)},
         {"input_spin_states", i32_array(i32s(r.input_spin_sequence_id))},
         {"input_flavour_flows",
          mapped_array(r.input_flavour_sequence_id, [this](std::uint32_t id) { return flavour_flow_json(id); })},
         {"input_quantum_number_flows",
          mapped_array(r.input_quantum_sequence_id, [this](std::uint32_t id) { return quantum_number_flow_json(id); })},
         {"flavour_flow_operation", string_json(r.flavour_flow_operation_string_id)},
         {"quantum_number_flow_operation", string_json(r.quantum_number_flow_operation_string_id)},
         {"coupling_orders", coupling_orders_json(r.coupling_order_set_id)},
         {"result_state_template_id", identity(in_.current_states, r.result_state_template_id)},
         {"result_spin_state", signed_json(r.result_spin_state)},
         {"result_flavour_flow", flavour_flow_json(r.result_flavour_flow_id)},
         {"result_quantum_number_flow", quantum_number_flow_json(r.result_quantum_number_flow_id)},
         {"exact_coupling", factor_json(r.exact_coupling_factor_id)},
         {"predicate_digest", digest_json(r.predicate_digest_id)}},
        r.semantic_digest_id);
  }

  JsonValue certificate(const TemplateContactOrbitCertificateRecord& r, std::uint32_t) {
    // The leg equivalence classes are plain numbers and are copied as they are, while the
    // particles are string IDs and are replaced by their texts. Both come from the u32 sequence
    // catalog, so the column alone decides how the values are read.
    return sealed("contact-orbit-certificate",
                  {{"template_id", string_json(r.template_string_id)},
                   {"algorithm", string_json(r.algorithm_string_id)},
                   {"algorithm_version", unsigned_json(r.algorithm_version)},
                   {"term_id", unsigned_json(r.term_id)},
                   {"vertex", string_json(r.vertex_string_id)},
                   {"particles", strings_json(r.particle_string_sequence_id)},
                   {"evaluator_class", string_json(r.evaluator_class_string_id)},
                   {"physical_leg_equivalence_classes", u32_array(r.physical_leg_equivalence_sequence_id)},
                   {"reconstruction_factor", factor_json(r.reconstruction_factor_id)}},
                  r.semantic_digest_id);
  }

  JsonValue step(const TemplateContactOrbitStepRecord& r, std::uint32_t) {
    const auto legs = i32s(r.source_particle_leg_sequence_id);
    // The legs come from the general i32 sequence catalog, which allows any length, so the fixed
    // length of three has to be checked here.
    expect(legs.size() == 3, "contact-orbit source legs not three");
    JsonValue row = sealed("contact-orbit-step",
                           {{"template_id", string_json(r.template_string_id)},
                            {"certificate_template_id", identity(in_.contact_orbit_certificates, r.certificate_id)},
                            {"stage", enum_text(r.stage, kStages, "contact-orbit stage")},
                            {"result_leg", unsigned_json(r.result_leg)},
                            {"left_covered_legs", u32_array(r.left_covered_leg_sequence_id)},
                            {"right_covered_legs", u32_array(r.right_covered_leg_sequence_id)},
                            {"source_particle_legs", i32_array(legs)},
                            {"reconstruction_factor", factor_json(r.reconstruction_factor_id)}},
                           r.semantic_digest_id);
    // Taken from the finished row, so it is the digest actually written in either mode. Since
    // rows() visits steps by ascending ID, the entry at index i belongs to step i; a step that
    // returned without appending would shift all later entries.
    step_digests_.push_back(row.find("semantic_digest")->as_string());
    return row;
  }

  JsonValue transition(const TemplateTransitionRecord& r, std::uint32_t) {
    // A step digest that is the named step's own semantic digest follows what was written for it.
    const auto steps = u32s(r.contact_orbit_step_sequence_id);
    // The digest list is a sequence of its own and sets how many digests are written. It may
    // differ in length from the step list, which is why the loop tests i against steps.size()
    // before using it.
    const auto step_digest_ids = u32s(r.contact_orbit_step_semantic_digest_sequence_id);
    JsonArray step_digests;
    for (std::size_t i = 0; i < step_digest_ids.size(); ++i) {
      // Compares digest IDs, not digest values. If entry 0 names step 2 and its digest ID is step
      // 2's semantic digest ID, the text recorded for step 2 is used; otherwise the stored digest
      // is written unchanged. With kept digests both ways give the same text, but with recomputed
      // ones only the first follows a changed step.
      const bool own = i < steps.size() && steps[i] < in_.contact_orbit_steps.size() &&
                       in_.contact_orbit_steps[steps[i]].semantic_digest_id == step_digest_ids[i];
      step_digests.push_back(own ? text_json(step_digests_.at(steps[i])) : digest_json(step_digest_ids[i]));
    }
    // The step digests are part of the hashed members, so in the recomputing mode a change in a
    // step's content also reaches the semantic digest of the transitions that quote it.
    return sealed("transition",
                  {{"template_id", string_json(r.template_string_id)},
                   {"input_state_template_ids", identities(in_.current_states, r.input_state_sequence_id)},
                   {"result_state_template_id", identity(in_.current_states, r.result_state_template_id)},
                   {"quantum_flow_template_id", identity(in_.quantum_flows, r.quantum_flow_template_id)},
                   {"evaluator_resolver_key", identity(in_.evaluator_bindings, r.evaluator_binding_id)},
                   {"canonical_input_order", u32_array(r.canonical_input_order_sequence_id)},
                   {"momentum_convention", strings_json(r.momentum_convention_sequence_id)},
                   {"coupling_parameter_ids", identities(in_.parameters, r.coupling_parameter_sequence_id)},
                   {"coupling_orders", coupling_orders_json(r.coupling_order_set_id)},
                   {"color_contraction_template_id", identity(in_.color_contractions, r.color_contraction_template_id)},
                   {"binding_coupling", factor_json(r.binding_coupling_factor_id)},
                   {"exact_factor", factor_json(r.exact_factor_id)},
                   {"output_factor_source",
                    enum_text(r.output_factor_source, kOutputFactorSources, "transition output-factor source")},
                   {"equivalence_class", string_json(r.equivalence_class_string_id)},
                   {"input_exchange_factor", optional_factor_json(r.input_exchange_factor_id)},
                   {"output_projection", string_json(r.output_projection_string_id)},
                   {"contact_orbit_step_template_ids", identities(in_.contact_orbit_steps, r.contact_orbit_step_sequence_id)},
                   {"contact_orbit_step_semantic_digests", JsonValue(std::move(step_digests))}},
                  r.semantic_digest_id);
  }

  JsonValue propagator(const TemplatePropagatorRecord& r, std::uint32_t) {
    // Each optional column turns empty by its own marker. The applies_propagator flag is written
    // beside them and does not decide which of them appear, so their agreement is up to the input.
    return sealed("propagator",
                  {{"template_id", string_json(r.template_string_id)},
                   {"state_template_id", identity(in_.current_states, r.state_template_id)},
                   {"applies_propagator", JsonValue(r.applies_propagator != 0)},
                   {"evaluator_resolver_key", optional_identity(in_.evaluator_bindings, r.evaluator_binding_id)},
                   {"numerator_expression_digest", optional_digest_json(r.numerator_expression_digest_id)},
                   {"denominator_expression_digest", optional_digest_json(r.denominator_expression_digest_id)},
                   {"mass_parameter_id", optional_identity(in_.parameters, r.mass_parameter_id)},
                   {"width_parameter_id", optional_identity(in_.parameters, r.width_parameter_id)},
                   {"gauge", optional_string_json(r.gauge_string_id)},
                   {"linearity_proof_template_id", optional_identity(in_.symmetry_proofs, r.linearity_proof_template_id)}},
                  r.semantic_digest_id);
  }

  JsonValue closure(const TemplateClosureRecord& r, std::uint32_t) {
    // The result state is optional here, unlike in a transition, while the evaluator binding and
    // the contraction are required. The component coefficients are a sequence of factor IDs, each
    // expanded into its four number texts.
    return sealed(
        "closure",
        {{"template_id", string_json(r.template_string_id)},
         {"input_state_template_ids", identities(in_.current_states, r.input_state_sequence_id)},
         {"result_state_template_id", optional_identity(in_.current_states, r.result_state_template_id)},
         {"evaluator_resolver_key", identity(in_.evaluator_bindings, r.evaluator_binding_id)},
         {"canonical_input_order", u32_array(r.canonical_input_order_sequence_id)},
         {"coupling_parameter_ids", identities(in_.parameters, r.coupling_parameter_sequence_id)},
         {"coupling_orders", coupling_orders_json(r.coupling_order_set_id)},
         {"eligible_quantum_flow_template_ids", identities(in_.quantum_flows, r.eligible_quantum_flow_sequence_id)},
         {"color_contraction_template_id", identity(in_.color_contractions, r.color_contraction_template_id)},
         {"binding_coupling", factor_json(r.binding_coupling_factor_id)},
         {"exact_factor", factor_json(r.exact_factor_id)},
         {"output_factor_source", enum_text(r.output_factor_source, kOutputFactorSources, "closure output-factor source")},
         {"equivalence_class", string_json(r.equivalence_class_string_id)},
         {"input_exchange_factor", optional_factor_json(r.input_exchange_factor_id)},
         {"projection", string_json(r.projection_string_id)},
         {"component_coefficients",
          mapped_array(r.component_coefficient_sequence_id, [this](std::uint32_t id) { return factor_json(id); })},
         {"chirality_relation", string_json(r.chirality_relation_string_id)},
         {"metric_signature", optional_string_json(r.metric_signature_string_id)}},
        r.semantic_digest_id);
  }

  JsonValue witness(const TemplateLcColorTransitionWitnessRecord& w, std::uint32_t contraction, std::uint64_t ordinal) {
    // Ordinals restart at 0 in each contraction, and the contraction ID must match the owner.
    // Together these catch a witness range that covers rows of another contraction.
    expect(w.color_contraction_id == contraction && w.ordinal == ordinal, "witness outside its contraction's order");
    // The code is the position of the first input, so 0 is written as [0, 1] and 1 as [1, 0]. The
    // check has to come first, because for a code of 2 the unsigned 1 - first below would wrap to
    // a huge number.
    expect(w.input_permutation <= 1, "witness input permutation code other than 0 or 1");
    const std::uint64_t first = w.input_permutation;
    JsonObject members{
        {"component_operation",
         enum_text(w.component_operation, kLcWitnessComponentOperations, "LC witness component operation")},
        {"exact_factor", factor_json(w.exact_factor_id)},
        {"input_permutation", pair_json(unsigned_json(first), unsigned_json(1 - first))},
        {"input_shape_kinds", pair_json(string_json(w.left_shape_string_id), string_json(w.right_shape_string_id))},
        {"proof_digest", digest_json(w.proof_digest_id)},
        {"provenance", string_pairs_json(w.provenance_sequence_id)},
        {"result_component_kind",
         w.result_component_kind == kNoComponentKind
             ? JsonValue()
             : enum_text(w.result_component_kind, kLcColorComponentKinds, "LC witness component kind")},
        {"result_component_role",
         enum_text(w.result_component_role, kLcColorComponentRoles, "LC witness component role")},
        {"result_shape_kind", optional_string_json(w.result_shape_string_id)},
        {"reverse_parent_mask", unsigned_json(w.reverse_parent_mask)}};
    // Port fields come together; both empty is written as both absent.
    const auto pairings = u32s(w.input_port_pairing_sequence_id);
    const auto bindings = u32s(w.result_port_binding_sequence_id);
    // Ports are stored flat, two numbers each: a pairing joins two ports and takes four numbers, a
    // binding is one pair. These checks keep the loops below from reading past the end of either
    // span.
    expect(pairings.size() % 4 == 0 && bindings.size() % 2 == 0, "witness port sequence of odd shape");
    // If only one of the two sequences has entries, both members are still written and the other
    // one is an empty array.
    if (!pairings.empty() || !bindings.empty()) {
      const auto port = [](std::span<const std::uint32_t> v, std::size_t at) {
        return pair_json(unsigned_json(v[at]), unsigned_json(v[at + 1]));
      };
      JsonArray pairing_rows;
      for (std::size_t i = 0; i < pairings.size(); i += 4) {
        // Four numbers make one row of two ports: the stored values 0, 1, 1, 0 become [[0, 1], [1,
        // 0]].
        pairing_rows.push_back(pair_json(port(pairings, i), port(pairings, i + 2)));
      }
      JsonArray binding_rows;
      for (std::size_t i = 0; i < bindings.size(); i += 2) binding_rows.push_back(port(bindings, i));
      members.emplace_back("input_port_pairings", JsonValue(std::move(pairing_rows)));
      members.emplace_back("result_port_bindings", JsonValue(std::move(binding_rows)));
    }
    // A witness has no record kind or digest of its own; the semantic digest of its contraction
    // covers it as part of the transition_witnesses array.
    return key_ordered_object(std::move(members));
  }

  JsonValue color_contraction(const TemplateColorContractionRecord& r, std::uint32_t c) {
    // Each contraction must start where the previous one ended, which rules out gaps and overlaps.
    // If the first owns 2 witnesses, the second has to start at 2, even when it owns none.
    expect(r.witness_start == witnesses_written_ && r.nc_term_start == nc_terms_written_,
           "contraction sub-rows not contiguous in contraction order");
    // The subtractions cannot wrap: the starts equal the counters, and a counter only advances by
    // a count that has already passed this test, so it never exceeds its table's size.
    expect(r.witness_count <= in_.lc_color_transition_witnesses.size() - r.witness_start &&
               r.nc_term_count <= in_.color_nc_terms.size() - r.nc_term_start,
           "contraction sub-rows out of bounds");
    JsonArray witnesses;
    for (std::uint64_t w = 0; w < r.witness_count; ++w) {
      witnesses.push_back(witness(in_.lc_color_transition_witnesses[r.witness_start + w], c, w));
    }
    JsonArray nc_polynomial;
    for (std::uint64_t t = 0; t < r.nc_term_count; ++t) {
      const TemplateColorNcTermRecord& term = in_.color_nc_terms[r.nc_term_start + t];
      expect(term.color_contraction_id == c, "Nc term outside its contraction");
      // The exponent is signed, so a term with a negative power of Nc is written as it stands, for
      // example [-1, factor]. Terms keep their stored order, and equal exponents are not merged.
      nc_polynomial.push_back(pair_json(signed_json(term.exponent), factor_json(term.factor_id)));
    }
    // Advanced only after the rows have been read, because the checks and the loops above still
    // rely on the old totals. The new totals are the required starts of the next contraction.
    witnesses_written_ += r.witness_count;
    nc_terms_written_ += r.nc_term_count;
    // An unflagged representation is written as an empty value, so a nonzero number stored there
    // would vanish from the text. Requiring 0 without the flag means that nothing in the column is
    // silently dropped, and a flagged 0 remains distinct from no representation.
    expect(r.has_output_representation <= 1 && (r.has_output_representation == 1 || r.output_representation == 0),
           "output representation without its flag");
    return sealed("color-contraction",
                  {{"template_id", string_json(r.template_string_id)},
                   {"rule_kind", string_json(r.rule_kind_string_id)},
                   {"input_representations", i32_array(i32s(r.input_representation_sequence_id))},
                   {"output_representation",
                    r.has_output_representation != 0 ? signed_json(r.output_representation) : JsonValue()},
                   {"ordered_open_string_arity", unsigned_json(r.ordered_open_string_arity)},
                   {"exact_coefficient", factor_json(r.exact_coefficient_factor_id)},
                   {"nc_polynomial", JsonValue(std::move(nc_polynomial))},
                   {"expression_digest", digest_json(r.expression_digest_id)},
                   {"transition_witnesses", JsonValue(std::move(witnesses))}},
                  r.semantic_digest_id);
  }

  JsonValue symmetry_proof(const TemplateSymmetryProofRecord& r, std::uint32_t) {
    // The subjects are stored as string IDs rather than record IDs, so they are written as texts
    // without a check that a record of that name exists. The permutation is copied as plain
    // numbers.
    return sealed("symmetry-proof",
                  {{"template_id", string_json(r.template_string_id)},
                   {"proof_algorithm", string_json(r.proof_algorithm_string_id)},
                   {"subject_template_ids", strings_json(r.subject_template_sequence_id)},
                   {"input_permutation", u32_array(r.input_permutation_sequence_id)},
                   {"exact_phase", factor_json(r.exact_phase_factor_id)},
                   {"expression_digests", digests_json(r.expression_digest_sequence_id)},
                   {"witness_digest", digest_json(r.witness_digest_id)}},
                  r.semantic_digest_id);
  }

  JsonValue helicity_variant(const TemplateRuntimeHelicityVariantRecord& v, std::uint32_t contract) {
    // Variant IDs run on through all contracts instead of restarting. If the first contract owns 3
    // variants, the first variant of the second must have ID 3, which is also its position in the
    // table.
    expect(v.id == variants_written_ && v.contract_id == contract, "variant outside its contract's order");
    expect(v.embedding_offset == embeddings_written_ && v.projection_offset == projections_written_,
           "variant rows not contiguous in variant order");
    // As with contractions, the offsets have just been matched with counters that never pass their
    // table's size, so the subtractions stay in range.
    expect(v.embedding_count <= in_.runtime_helicity_embeddings.size() - v.embedding_offset &&
               v.projection_count <= in_.runtime_helicity_projections.size() - v.projection_offset,
           "variant rows out of bounds");
    JsonArray components;
    JsonArray factors;
    for (std::uint32_t k = 0; k < v.embedding_count; ++k) {
      const TemplateRuntimeHelicityEmbeddingRecord& e = in_.runtime_helicity_embeddings[v.embedding_offset + k];
      // Embedding rows must list the full components 0, 1, 2 and so on without a gap, since the
      // text carries the component only as the position in the array.
      expect(e.variant_id == v.id && e.full_component == k, "embedding outside its variant's order");
      // A full component with no source still takes a place in both arrays, which keeps them
      // parallel. Source components none, 0, 1, none give [empty, 0, 1, empty] beside four
      // factors.
      components.push_back(e.source_component == kTemplateNone ? JsonValue() : unsigned_json(e.source_component));
      factors.push_back(factor_json(e.factor_id));
    }
    JsonArray full_components;
    for (std::uint32_t j = 0; j < v.projection_count; ++j) {
      const TemplateRuntimeHelicityProjectionRecord& p = in_.runtime_helicity_projections[v.projection_offset + j];
      // Here the array position stands for the source component and the value for the full one,
      // the reverse of the embedding, so the rows must run over the source components in order.
      expect(p.variant_id == v.id && p.source_component == j, "projection outside its variant's order");
      full_components.push_back(unsigned_json(p.full_component));
    }
    // All three counters move together once the variant's rows have been read. The next variant is
    // checked against them, whether it belongs to this contract or the following one.
    ++variants_written_;
    embeddings_written_ += v.embedding_count;
    projections_written_ += v.projection_count;
    return key_ordered_object({{"source_template_id", identity(in_.sources, v.source_template_id)},
                               {"source_state_template_id", identity(in_.current_states, v.source_state_template_id)},
                               {"embedding_source_components", JsonValue(std::move(components))},
                               {"embedding_factors", JsonValue(std::move(factors))},
                               {"projection_full_components", JsonValue(std::move(full_components))},
                               {"proof_digest", digest_json(v.proof_digest_id)}});
  }

  JsonValue helicity_contract(const TemplateRuntimeHelicityContractRecord& r, std::uint32_t c) {
    // The counter moves inside helicity_variant, so this compares the contract's offset with the
    // total left by all earlier contracts. It must be tested before the loop below starts to
    // advance it.
    expect(r.variant_offset == variants_written_ &&
               r.variant_count <= in_.runtime_helicity_variants.size() - r.variant_offset,
           "contract variants not contiguous in contract order");
    JsonArray variants;
    for (std::uint32_t v = 0; v < r.variant_count; ++v) {
      // Has to run in ascending order, because helicity_variant compares each variant's ID and row
      // offsets with totals that the previous call has just updated.
      variants.push_back(helicity_variant(in_.runtime_helicity_variants[r.variant_offset + v], c));
    }
    return sealed("runtime-helicity-contract",
                  {{"template_id", string_json(r.template_string_id)},
                   {"full_state_template_id", identity(in_.current_states, r.full_state_template_id)},
                   {"variants", JsonValue(std::move(variants))},
                   {"proof_algorithm", string_json(r.proof_algorithm_string_id)},
                   {"proof_digest", digest_json(r.proof_digest_id)}},
                  r.semantic_digest_id);
  }

  JsonValue evaluator_binding(const TemplateEvaluatorBindingRecord& r, std::uint32_t) {
    // Identified by resolver_key where other records have template_id, matching the choice made in
    // identity(). The semantic template IDs are string IDs written as texts and are not checked
    // against the sections, while the input and output states are real record references.
    return sealed(
        "evaluator-binding",
        {{"resolver_key", string_json(r.resolver_key_string_id)},
         {"prepared_kernel_id",
          r.prepared_kernel_id == kTemplateNone ? JsonValue() : unsigned_json(r.prepared_kernel_id)},
         {"contract_kind", enum_text(r.contract_kind, kContractKinds, "evaluator contract kind")},
         {"callable_signature", digest_json(r.callable_signature_digest_id)},
         {"input_state_template_ids", identities(in_.current_states, r.input_state_sequence_id)},
         {"output_state_template_id", optional_identity(in_.current_states, r.output_state_template_id)},
         {"input_layout", strings_json(r.input_layout_sequence_id)},
         {"output_layout", strings_json(r.output_layout_sequence_id)},
         {"exact_expression_digests", digests_json(r.exact_expression_digest_sequence_id)},
         {"semantic_template_ids", strings_json(r.semantic_template_sequence_id)},
         {"callable_kind", enum_text(r.callable_kind, kEvaluatorCallableKinds, "evaluator callable kind")},
         {"runtime_template", optional_string_json(r.runtime_template_string_id)}},
        r.semantic_digest_id);
  }

  const RecurrenceTemplateInput& in_;
  CatalogDigests digests_;
  std::vector<std::string> step_digests_;  // per contact-orbit step, the digest its row carries
  // These counters have two uses: during the walk each one is the start that the next owner's rows
  // must have, and at the end it is compared with the table size to find rows that nobody owns.
  std::uint64_t witnesses_written_ = 0;
  std::uint64_t nc_terms_written_ = 0;
  std::uint64_t variants_written_ = 0;
  std::uint64_t embeddings_written_ = 0;
  std::uint64_t projections_written_ = 0;
};

}  // namespace template_catalog_writer

std::string semantic_catalog_text_of(const RecurrenceTemplateInput& input, CatalogDigests digests) {
  // Builds a new writer for each call, so the counters start at 0 and nothing carries over between
  // inputs. The input is only read, and recomputed digests appear in the returned text without
  // being stored back into its tables.
  return template_catalog_writer::Writer(input, digests).text();
}

}  // namespace trindle::test
