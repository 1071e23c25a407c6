// What every row decoder of the semantic template catalog shares: the decoding context, the loop
// over one section, a row's ID, the field decodings the canonical-catalog lookups do not already
// spell out, the list mappings, and the three tables derived from catalog entries rather than rows.
//
// One row is decoded in a fixed order: first the pre-pass, which maps element by element the lists
// looked up in the string, digest or exact-factor catalog (and a quantum flow's input flows); then
// the position becomes the row's ID; then the remaining fields in the record's field order, a list
// mapped in the pre-pass being looked up as a whole at its own place. The first failure ends the
// row and with it the section; no partial list of records leaves a decoder. Values are kept as
// written: no field is checked against another here (the template gate judges them). Every error is
// InvalidArgument, and the lookups' messages pass through without added context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template_json/canonical_catalog.hpp"
#include "recurrence/template_json/exact_factor.hpp"

namespace trindle {

// What the decoder of one section reads: the catalogs and record-name maps the conversion built
// before any row is decoded. A decoder changes neither.
struct CatalogRowDecodingContext {
  const TemplateCatalogTables& catalogs;
  const RecordNameMaps& names;
};

// A row's ID: its position in its array, counting from 0; "{label} exceeds u32" from position
// 4294967296 on. The label names the row kind ("parameter row", "exact-factor row", ...).
std::uint32_t catalog_row_id(std::uint64_t position, std::string_view label);

// The records of one section, one per row in array order: `decode_row(row, position)` with
// positions 0, 1, ... The first row that fails ends the section with its error; no later row is
// looked at and the records decoded so far are dropped. An empty section gives an empty list.
template <std::ranges::sized_range Rows, typename DecodeRow>
auto decode_catalog_section(const Rows& rows, DecodeRow&& decode_row) {
  using Row = std::ranges::range_value_t<Rows>;
  using Record = std::remove_cvref_t<std::invoke_result_t<DecodeRow&, const Row&, std::uint64_t>>;
  std::vector<Record> records;
  records.reserve(std::ranges::size(rows));
  std::uint64_t position = 0;
  for (const Row& row : rows) records.push_back(decode_row(row, position++));
  return records;
}

// One row in the order above: `pre_pass()` maps the row's element-wise lists and returns them;
// then the position becomes the ID (`catalog_row_id` with `label`), so a failing pre-pass is
// reported before an oversized position; then `fields(id, mapped)` decodes the remaining fields.
template <typename PrePass, typename Fields>
auto decode_catalog_row(std::uint64_t position, std::string_view label, PrePass&& pre_pass, Fields&& fields) {
  auto mapped = std::forward<PrePass>(pre_pass)();
  const std::uint32_t id = catalog_row_id(position, label);
  return std::forward<Fields>(fields)(id, std::move(mapped));
}

// Field decodings. A field is decoded by one of these or directly by the lookups of
// canonical_catalog.hpp: a string by `canonical_string_id` (optional: `optional_canonical_string_id`),
// a digest by `canonical_digest_id`, an exact factor by `canonical_exact_factor_id`, an enumeration
// by `parse_catalog_enum`, a reference by `named_record_id` (optional: `optional_named_record_id`,
// whose message names the label alone), and an unsigned list, signed list, flavour flow,
// quantum-number flow or coupling-order set as a whole by `canonical_catalog_id` on its catalog
// ("{label} is absent from its canonical catalog"; an empty list is looked up like any other).

// 4294967295 for an absent digest, else as `canonical_digest_id`.
std::uint32_t optional_catalog_digest_id(const CanonicalCatalog<Sha256Digest>& digests,
                                         const std::optional<std::string>& text);
// 4294967295 for an absent factor, else as `canonical_exact_factor_id`.
std::uint32_t optional_catalog_exact_factor_id(const CanonicalCatalog<CatalogFactorKey>& factors,
                                               const std::optional<ExactFactorJson>& factor);
// A list of identifiers: each through `names` in list order ("unknown {label} {quoted identifier}"),
// then the list of positions through the u32 sequence catalog ("{list_label} is absent from its
// canonical catalog").
std::uint32_t catalog_reference_list_id(const CanonicalCatalog<std::vector<std::uint32_t>>& sequences,
                                        const RecordNameMap& names, std::span<const std::string> identifiers,
                                        std::string_view label, std::string_view list_label);
// A copied boolean: 1 for true, 0 for false.
constexpr std::uint8_t catalog_flag(bool value) noexcept { return value ? 1 : 0; }
// A copied optional number: 4294967295 when absent.
constexpr std::uint32_t optional_catalog_number(const std::optional<std::uint32_t>& value) noexcept {
  return value.value_or(kAbsentCatalogId);
}

// Steps over a list: each takes the next element off the front of `rest` and yields its ID, or
// nothing once `rest` is empty. An element that fails leaves `rest` as it was and ends the list
// with its error.
//
// The flavour-flow ID ("input flavour flow is absent from its canonical catalog").
std::optional<std::uint32_t> next_canonical_flow_id(std::span<const FlavourFlow>& rest,
                                                    const CanonicalCatalog<FlavourFlow>& flows);
// The quantum-number-flow ID ("input quantum-number flow is absent from its canonical catalog").
std::optional<std::uint32_t> next_quantum_number_flow_row(std::span<const QuantumNumberFlow>& rest,
                                                          const CanonicalCatalog<QuantumNumberFlow>& flows);
// The string ID ("string {quoted text} is absent from the canonical catalog").
std::optional<std::uint32_t> next_template_catalog_string_id(std::span<const std::string>& rest,
                                                             const CanonicalCatalog<std::string>& strings);
// The record ID ("unknown {label} {quoted name}"); the step of `named_record_ids`.
std::optional<std::uint32_t> next_template_catalog_named_id(std::span<const std::string>& rest,
                                                            const RecordNameMap& names, std::string_view label);

// The pre-pass mappings: the IDs of a whole list in list order, or the error of its first failing
// element.
std::vector<std::uint32_t> map_catalog_string_ids(const CanonicalCatalog<std::string>& strings,
                                                  std::span<const std::string> texts);
std::vector<std::uint32_t> map_catalog_digest_ids(const CanonicalCatalog<Sha256Digest>& digests,
                                                  std::span<const std::string> texts);
std::vector<std::uint32_t> map_catalog_exact_factor_ids(const CanonicalCatalog<CatalogFactorKey>& factors,
                                                        std::span<const ExactFactorJson> list);
std::vector<std::uint32_t> map_catalog_flavour_flow_ids(const CanonicalCatalog<FlavourFlow>& flows,
                                                        std::span<const FlavourFlow> list);
std::vector<std::uint32_t> map_catalog_quantum_number_flow_ids(const CanonicalCatalog<QuantumNumberFlow>& flows,
                                                               std::span<const QuantumNumberFlow> list);

// The tables derived from catalog entries (an entry's position is its ID), their texts named by
// string ID. Each stops at its first failure; no partial table is returned.
//
// One row per factor: its position ("exact-factor row exceeds u32") and the string IDs of its four
// texts in order.
std::vector<TemplateExactFactorRecord> decode_catalog_exact_factor_rows(std::span<const CatalogFactorKey> factors,
                                                                        const CanonicalCatalog<std::string>& strings);
// One row per term, flow by flow and term by term: the flow's position ("quantum-number flow exceeds
// u32", tested per term), the name's and the expression's string IDs. A flow without terms gives no
// row but keeps its ID.
std::vector<TemplateQuantumNumberFlowTermRecord> decode_catalog_quantum_number_flow_terms(
    std::span<const QuantumNumberFlow> flows, const CanonicalCatalog<std::string>& strings);
// One row per term, set by set: the set's position ("coupling-order set exceeds u32", tested per
// term), the name's string ID and the power as written.
std::vector<TemplateCouplingOrderTermRecord> decode_catalog_coupling_order_terms(
    std::span<const CouplingOrderSet> sets, const CanonicalCatalog<std::string>& strings);

}  // namespace trindle
