/*
 * Turns texts, digests, factors, flows and record names into the u32 numbers that template records
 * store. Two private templates do the list work: one takes a single element off a span and looks
 * it up, the other repeats such a step until it yields nothing, and the mapping functions combine
 * them for each kind of value. The table builders at the end walk entries by position and write
 * that position as the ID, so their input must be in catalog order. Nothing is kept between calls;
 * catalogs and name maps come in finished and are only read.
 */
#include "recurrence/template_json/catalog_row_decoding.hpp"

namespace trindle {

namespace {

// Repeats `step` over `list` until it yields nothing.
template <typename T, typename Step>
std::vector<std::uint32_t> decoding_collect_ids(std::span<const T> list, Step&& step) {
  // `list` is this function's own copy of the span, so the step can shrink it without moving the
  // caller's view.
  std::vector<std::uint32_t> ids;
  // The size is read before the loop, which empties `list`. The loop tests the optional and not
  // the number, so an ID of 0 does not end it. With three elements the step yields three IDs and
  // the fourth call yields nothing.
  ids.reserve(list.size());
  while (const std::optional<std::uint32_t> id = step(list)) ids.push_back(*id);
  return ids;
}

// The front element's ID by `lookup`, then the element leaves `rest`; nothing once `rest` is empty.
template <typename T, typename Lookup>
std::optional<std::uint32_t> decoding_next_id(std::span<const T>& rest, Lookup&& lookup) {
  // Tested first because `front()` on an empty span is undefined behaviour.
  if (rest.empty()) return std::nullopt;
  const std::uint32_t id = lookup(rest.front());
  // This shortens the view only. The elements stay with the caller and have to outlive the steps.
  rest = rest.subspan(1);
  return id;
}

}  // namespace

std::uint32_t catalog_row_id(std::uint64_t position, std::string_view label) {
  // The absent marker is also the largest u32, so this is a range check. It runs on the 64-bit
  // value before the cast, which would otherwise turn 4294967296 into 0 and give that row the ID
  // of the first one.
  if (position > kAbsentCatalogId) fail(ErrorKind::InvalidArgument, "{} exceeds u32", label);
  return static_cast<std::uint32_t>(position);
}

std::uint32_t optional_catalog_digest_id(const CanonicalCatalog<Sha256Digest>& digests,
                                         const std::optional<std::string>& text) {
  // The optional itself is tested, so a text that is present but empty still goes to the lookup.
  return text ? canonical_digest_id(digests, *text) : kAbsentCatalogId;
}

std::uint32_t optional_catalog_exact_factor_id(const CanonicalCatalog<CatalogFactorKey>& factors,
                                               const std::optional<ExactFactorJson>& factor) {
  // A factor whose value is zero is still present and is looked up; only a missing one gets the
  // marker.
  return factor ? canonical_exact_factor_id(factors, *factor) : kAbsentCatalogId;
}

std::uint32_t catalog_reference_list_id(const CanonicalCatalog<std::vector<std::uint32_t>>& sequences,
                                        const RecordNameMap& names, std::span<const std::string> identifiers,
                                        std::string_view label, std::string_view list_label) {
  // The names are resolved first, so an unknown identifier is reported before a missing sequence.
  // Identifiers of records 4 and 2 give the sequence {4, 2}, and the result is the ID of that
  // sequence, not of either record.
  return canonical_catalog_id(sequences, named_record_ids(names, identifiers, label), list_label);
}

std::optional<std::uint32_t> next_canonical_flow_id(std::span<const FlavourFlow>& rest,
                                                    const CanonicalCatalog<FlavourFlow>& flows) {
  return decoding_next_id(rest, [&](const FlavourFlow& flow) {
    return canonical_catalog_id(flows, flow, "input flavour flow");
  });
}

std::optional<std::uint32_t> next_quantum_number_flow_row(std::span<const QuantumNumberFlow>& rest,
                                                          const CanonicalCatalog<QuantumNumberFlow>& flows) {
  return decoding_next_id(rest, [&](const QuantumNumberFlow& flow) {
    return canonical_catalog_id(flows, flow, "input quantum-number flow");
  });
}

std::optional<std::uint32_t> next_template_catalog_string_id(std::span<const std::string>& rest,
                                                             const CanonicalCatalog<std::string>& strings) {
  return decoding_next_id(rest, [&](const std::string& text) { return canonical_string_id(strings, text); });
}

std::optional<std::uint32_t> next_template_catalog_named_id(std::span<const std::string>& rest,
                                                            const RecordNameMap& names, std::string_view label) {
  return decoding_next_id(rest, [&](const std::string& name) { return named_record_id(names, name, label); });
}

std::vector<std::uint32_t> map_catalog_string_ids(const CanonicalCatalog<std::string>& strings,
                                                  std::span<const std::string> texts) {
  // The step takes the span by reference. By value it would shorten a copy, and the collecting
  // loop would see the same first element forever.
  return decoding_collect_ids(texts, [&](std::span<const std::string>& rest) {
    return next_template_catalog_string_id(rest, strings);
  });
}

std::vector<std::uint32_t> map_catalog_digest_ids(const CanonicalCatalog<Sha256Digest>& digests,
                                                  std::span<const std::string> texts) {
  return decoding_collect_ids(texts, [&](std::span<const std::string>& rest) {
    // Digests arrive as plain strings, like catalog texts, so the choice of lookup is what sends
    // them to the digest catalog.
    return decoding_next_id(rest, [&](const std::string& text) { return canonical_digest_id(digests, text); });
  });
}

std::vector<std::uint32_t> map_catalog_exact_factor_ids(const CanonicalCatalog<CatalogFactorKey>& factors,
                                                        std::span<const ExactFactorJson> list) {
  return decoding_collect_ids(list, [&](std::span<const ExactFactorJson>& rest) {
    return decoding_next_id(rest, [&](const ExactFactorJson& factor) { return canonical_exact_factor_id(factors, factor); });
  });
}

std::vector<std::uint32_t> map_catalog_flavour_flow_ids(const CanonicalCatalog<FlavourFlow>& flows,
                                                        std::span<const FlavourFlow> list) {
  // The result has one ID per element, so a flow listed twice gives its ID twice.
  return decoding_collect_ids(list, [&](std::span<const FlavourFlow>& rest) { return next_canonical_flow_id(rest, flows); });
}

std::vector<std::uint32_t> map_catalog_quantum_number_flow_ids(const CanonicalCatalog<QuantumNumberFlow>& flows,
                                                               std::span<const QuantumNumberFlow> list) {
  return decoding_collect_ids(list, [&](std::span<const QuantumNumberFlow>& rest) {
    return next_quantum_number_flow_row(rest, flows);
  });
}

std::vector<TemplateExactFactorRecord> decode_catalog_exact_factor_rows(std::span<const CatalogFactorKey> factors,
                                                                        const CanonicalCatalog<std::string>& strings) {
  return decode_catalog_section(factors, [&](const CatalogFactorKey& factor, std::uint64_t position) {
    TemplateExactFactorRecord row;
    row.id = catalog_row_id(position, "exact-factor row");
    // The order of `texts` is fixed: real numerator, real denominator, imaginary numerator,
    // imaginary denominator. Texts 1, 2, 0, 1 stand for one half with no imaginary part. All four
    // have to be in the string catalog already.
    row.real_numerator_string_id = canonical_string_id(strings, factor.texts[0]);
    row.real_denominator_string_id = canonical_string_id(strings, factor.texts[1]);
    row.imag_numerator_string_id = canonical_string_id(strings, factor.texts[2]);
    row.imag_denominator_string_id = canonical_string_id(strings, factor.texts[3]);
    return row;
  });
}

std::vector<TemplateQuantumNumberFlowTermRecord> decode_catalog_quantum_number_flow_terms(
    std::span<const QuantumNumberFlow> flows, const CanonicalCatalog<std::string>& strings) {
  std::vector<TemplateQuantumNumberFlowTermRecord> terms;
  for (std::size_t position = 0; position < flows.size(); ++position) {
    // Flows with 2, 0 and 1 terms give rows with flow IDs 0, 0 and 2. Rows of one flow are
    // adjacent and the IDs never decrease.
    for (const CatalogStringPair& term : flows[position]) {
      TemplateQuantumNumberFlowTermRecord row;
      row.flow_id = catalog_row_id(position, "quantum-number flow");
      row.name_string_id = canonical_string_id(strings, term.first);
      row.expression_string_id = canonical_string_id(strings, term.second);
      terms.push_back(row);
    }
  }
  return terms;
}

std::vector<TemplateCouplingOrderTermRecord> decode_catalog_coupling_order_terms(
    std::span<const CouplingOrderSet> sets, const CanonicalCatalog<std::string>& strings) {
  std::vector<TemplateCouplingOrderTermRecord> terms;
  for (std::size_t position = 0; position < sets.size(); ++position) {
    for (const CatalogCouplingOrder& term : sets[position]) {
      TemplateCouplingOrderTermRecord row;
      // Converted inside the inner loop, so the range check applies only to sets that have terms.
      row.set_id = catalog_row_id(position, "coupling-order set");
      row.name_string_id = canonical_string_id(strings, term.first);
      // The power is a number and needs no lookup; a term with power 0 gets its row like the
      // others.
      row.power = term.second;
      terms.push_back(row);
    }
  }
  return terms;
}

}  // namespace trindle
