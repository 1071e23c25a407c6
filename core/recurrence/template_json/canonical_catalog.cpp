/*
 * Turns the texts, digests, exact factors and names of catalog rows into numeric IDs by looking
 * them up in finished maps. Lookups never insert, so the catalogs and name maps must be complete
 * before the first row is converted. An unknown value fails with InvalidArgument, while an absent
 * optional catalog or record reference becomes kAbsentCatalogId.
 */
#include "recurrence/template_json/canonical_catalog.hpp"

#include "common/text.hpp"
#include "recurrence/direct_plan/canonical_exact_factor.hpp"

namespace trindle {

void fail_canonical_catalog_size(std::string_view label) { fail(ErrorKind::InvalidArgument, "{} exceeds u32", label); }

void fail_canonical_catalog_absent(std::string_view label) {
  fail(ErrorKind::InvalidArgument, "{} is absent from its canonical catalog", label);
}

std::uint32_t canonical_string_id(const CanonicalCatalog<std::string>& strings, std::string_view text) {
  const auto found = strings.index.find(text);
  if (found == strings.index.end()) {
    fail(ErrorKind::InvalidArgument, "string {} is absent from the canonical catalog", quoted(text));
  }
  return found->second;
}

std::uint32_t optional_canonical_string_id(const CanonicalCatalog<std::string>& strings,
                                           const std::optional<std::string>& text) {
  // Only a missing optional gives the absent ID; an empty text counts as present and must be in
  // the catalog.
  return text ? canonical_string_id(strings, *text) : kAbsentCatalogId;
}

std::uint32_t canonical_digest_id(const CanonicalCatalog<Sha256Digest>& digests, std::string_view text) {
  // A wrong length skips the parse and ends in the same error as bad digits; 64 is two hex digits
  // for each of 32 bytes.
  const std::optional<Sha256Digest> digest = text.size() == 64 ? sha256_from_lower_hex(text) : std::nullopt;
  if (!digest) fail(ErrorKind::InvalidArgument, "{} must be a lowercase SHA-256 digest", "digest catalog lookup");
  return canonical_catalog_id(digests, *digest, "digest");
}

// The key pairs the checked values with the texts as written, and both take part in its ordering.
// A lookup therefore matches only a key with the same values and the same spelling.
CatalogFactorKey catalog_factor_key(const ExactFactorJson& factor) {
  const CanonicalExactComplexRational canonical = check_exact_complex_rational_canonical(
      factor.real_numerator, factor.real_denominator, factor.imag_numerator, factor.imag_denominator);
  return {canonical.components,
          {factor.real_numerator, factor.real_denominator, factor.imag_numerator, factor.imag_denominator}};
}

std::uint32_t canonical_exact_factor_id(const CanonicalCatalog<CatalogFactorKey>& factors, const ExactFactorJson& factor) {
  return canonical_catalog_id(factors, catalog_factor_key(factor), "exact factor");
}

QuantumNumberFlow copy_quantum_number_flow(std::span<const CatalogStringPair> pairs) {
  return QuantumNumberFlow(pairs.begin(), pairs.end());
}

std::uint32_t named_record_id(const RecordNameMap& names, std::string_view name, std::string_view label) {
  const auto found = names.find(name);
  if (found == names.end()) fail(ErrorKind::InvalidArgument, "unknown {} {}", label, quoted(name));
  return found->second;
}

// Order and repeats are kept, since callers get one ID per listed name: with a at 0 and b at 1,
// the list b, a, b gives 1, 0, 1.
std::vector<std::uint32_t> named_record_ids(const RecordNameMap& names, std::span<const std::string> list,
                                            std::string_view label) {
  std::vector<std::uint32_t> out;
  out.reserve(list.size());
  for (const std::string& name : list) out.push_back(named_record_id(names, name, label));
  return out;
}

std::uint32_t optional_named_record_id(const std::optional<std::string>& name, const RecordNameMap& names,
                                       std::string_view label) {
  if (!name) return kAbsentCatalogId;
  const auto found = names.find(*name);
  if (found == names.end()) fail(ErrorKind::InvalidArgument, "unknown {}", label);
  return found->second;
}

// The result is the entry's own code, not its position, so reordering a table changes no code.
// With kLcColorComponentKinds, "trace" gives 2 and "Trace" fails.
std::uint8_t parse_catalog_enum(std::string_view text, std::span<const CatalogEnumEntry> table, std::string_view label) {
  for (const CatalogEnumEntry& entry : table) {
    if (entry.text == text) return entry.code;
  }
  fail(ErrorKind::InvalidArgument, "unsupported {} {}", label, quoted(text));
}

std::optional<std::uint8_t> parse_lc_color_component_kind(const std::optional<std::string>& text,
                                                          std::string_view label) {
  // Absence stays an empty optional here, because kAbsentCatalogId does not fit the one-byte code.
  if (!text) return std::nullopt;
  return parse_catalog_enum(*text, kLcColorComponentKinds, label);
}

}  // namespace trindle
