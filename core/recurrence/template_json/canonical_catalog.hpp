// The canonical catalogs of the semantic template catalog's conversion: every distinct value of one
// kind in ascending order, a value's ID its position, so that IDs depend only on the set of values
// present. Lookups are closed-world: a value the tables were not built with is an error, never a new
// entry. Also the lookups of records by name and the short enumerations the rows write as texts.
//
// Orders: texts and digests bytewise (a proper prefix first); factors by their four signed 128-bit
// values, then their four texts; sequences element by element (signed or unsigned as their kind, a
// proper prefix first; pairs by name bytewise, then value). Every error is InvalidArgument.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/exact_factor.hpp"

namespace trindle {

// The ID of an absent optional value.
inline constexpr std::uint32_t kAbsentCatalogId = 0xFFFF'FFFF;

// An exact factor as the factor catalog keys it: its four canonical values (real numerator, real
// denominator, imaginary numerator, imaginary denominator) and the four texts as written.
struct CatalogFactorKey {
  std::array<ExactInteger, 4> values{};
  std::array<std::string, 4> texts;

  friend bool operator==(const CatalogFactorKey&, const CatalogFactorKey&) = default;
  friend bool operator<(const CatalogFactorKey& a, const CatalogFactorKey& b) {
    if (a.values != b.values) return a.values < b.values;
    return a.texts < b.texts;
  }
};

using FlavourFlow = std::vector<std::int32_t>;
using QuantumNumberFlow = std::vector<CatalogStringPair>;
using CouplingOrderSet = std::vector<CatalogCouplingOrder>;

template <typename T>
struct CanonicalCatalog {
  std::vector<T> entries;                         // strictly ascending; position = ID
  std::map<T, std::uint32_t, std::less<>> index;  // entries[i] -> i

  bool operator==(const CanonicalCatalog&) const = default;
};

// "{label} exceeds u32".
[[noreturn]] void fail_canonical_catalog_size(std::string_view label);
// "{label} is absent from its canonical catalog".
[[noreturn]] void fail_canonical_catalog_absent(std::string_view label);

// The catalog of `values` (consumed), in their order; "{label} exceeds u32" past 2^32 entries.
template <typename T>
CanonicalCatalog<T> build_canonical_catalog(std::set<T> values, std::string_view label) {
  CanonicalCatalog<T> out;
  out.entries.reserve(values.size());
  while (!values.empty()) out.entries.push_back(std::move(values.extract(values.begin()).value()));
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    if (i > kAbsentCatalogId) fail_canonical_catalog_size(label);
    out.index.emplace_hint(out.index.end(), out.entries[i], static_cast<std::uint32_t>(i));
  }
  return out;
}

// The ID of `value`; "{label} is absent from its canonical catalog".
template <typename T, typename Key>
std::uint32_t canonical_catalog_id(const CanonicalCatalog<T>& catalog, const Key& value, std::string_view label) {
  const auto found = catalog.index.find(value);
  if (found == catalog.index.end()) fail_canonical_catalog_absent(label);
  return found->second;
}

// "string {quoted text} is absent from the canonical catalog".
std::uint32_t canonical_string_id(const CanonicalCatalog<std::string>& strings, std::string_view text);
// 4294967295 for an absent text.
std::uint32_t optional_canonical_string_id(const CanonicalCatalog<std::string>& strings,
                                           const std::optional<std::string>& text);
// The text must be a lowercase SHA-256 digest ("digest catalog lookup must be a lowercase SHA-256
// digest"), then present ("digest is absent from its canonical catalog").
std::uint32_t canonical_digest_id(const CanonicalCatalog<Sha256Digest>& digests, std::string_view text);

// The catalog key of a factor row: its texts brought to the canonical check (whose errors pass
// through unchanged).
CatalogFactorKey catalog_factor_key(const ExactFactorJson& factor);
// `catalog_factor_key`, then present ("exact factor is absent from its canonical catalog").
std::uint32_t canonical_exact_factor_id(const CanonicalCatalog<CatalogFactorKey>& factors, const ExactFactorJson& factor);

// A row's (name, value) pairs as a quantum-number flow, unchanged.
QuantumNumberFlow copy_quantum_number_flow(std::span<const CatalogStringPair> pairs);

// A map from a row's identity to its record ID (its position in its array).
using RecordNameMap = std::map<std::string, std::uint32_t, std::less<>>;

// "unknown {label} {quoted name}".
std::uint32_t named_record_id(const RecordNameMap& names, std::string_view name, std::string_view label);
// The IDs in list order; the first unknown name fails as `named_record_id`.
std::vector<std::uint32_t> named_record_ids(const RecordNameMap& names, std::span<const std::string> list,
                                            std::string_view label);
// 4294967295 for an absent name; "unknown {label}" for an unknown one (the name not repeated).
std::uint32_t optional_named_record_id(const std::optional<std::string>& name, const RecordNameMap& names,
                                       std::string_view label);

// A short enumeration: its texts and one-byte codes.
struct CatalogEnumEntry {
  std::string_view text;
  std::uint8_t code;
};
inline constexpr CatalogEnumEntry kLcColorComponentKinds[] = {{"open-string", 0}, {"adjoint-segment", 1}, {"trace", 2}};
inline constexpr CatalogEnumEntry kLcWitnessComponentOperations[] = {
    {"concatenate-join", 0}, {"concatenate-keep", 1}, {"inherit-left", 2},
    {"inherit-right", 3},    {"empty", 4},            {"close", 5}};
inline constexpr CatalogEnumEntry kLcColorComponentRoles[] = {{"active", 0}, {"passive", 1}, {"none", 2}};
inline constexpr CatalogEnumEntry kOutputFactorSources[] = {{"none", 0}, {"coupling-real", 1}, {"coupling-imag", 2}};
inline constexpr CatalogEnumEntry kEvaluatorCallableKinds[] = {{"prepared-kernel", 0}, {"trindle-template", 1}};

// The code of `text` in `table`; "unsupported {label} {quoted text}" for any other text (exact,
// case-sensitive match on the whole text).
std::uint8_t parse_catalog_enum(std::string_view text, std::span<const CatalogEnumEntry> table, std::string_view label);
// None for an absent text, else as `parse_catalog_enum` over the component kinds.
std::optional<std::uint8_t> parse_lc_color_component_kind(const std::optional<std::string>& text,
                                                          std::string_view label);

// The eight catalogs of one conversion, in this order.
struct TemplateCatalogTables {
  CanonicalCatalog<std::string> strings;                      // "string catalog"
  CanonicalCatalog<Sha256Digest> digests;                     // "digest catalog"
  CanonicalCatalog<CatalogFactorKey> factors;                 // "factor catalog"
  CanonicalCatalog<FlavourFlow> flavour_flows;                // "flavour-flow catalog"
  CanonicalCatalog<QuantumNumberFlow> quantum_number_flows;   // "quantum-number-flow catalog"
  CanonicalCatalog<CouplingOrderSet> coupling_orders;         // "coupling-order catalog"
  CanonicalCatalog<std::vector<std::uint32_t>> u32_sequences; // "u32 sequence catalog"
  CanonicalCatalog<std::vector<std::int32_t>> i32_sequences;  // "i32 sequence catalog"

  bool operator==(const TemplateCatalogTables&) const = default;
};

// The record-name maps of one conversion: each row array's identities to their positions.
struct RecordNameMaps {
  RecordNameMap parameters;
  RecordNameMap current_states;
  RecordNameMap sources;
  RecordNameMap quantum_flows;
  RecordNameMap contact_orbit_certificates;
  RecordNameMap contact_orbit_steps;
  RecordNameMap color_contractions;
  RecordNameMap symmetry_proofs;
  RecordNameMap evaluator_bindings;
};

}  // namespace trindle
