// The shared tables of one conversion of a semantic template catalog: every text, digest, exact
// factor, flow, coupling-order set and ID sequence that the rows name, each kind collected from the
// whole document into its canonical catalog, so that the conversion can replace every row value by
// its ID. The catalogs depend only on the set of values in the document, never on row order or on how
// often a value occurs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/template_json/canonical_catalog.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"

namespace trindle {

// A witness's port pairings and result bindings, borrowed from it; both empty when both fields are
// absent.
struct LcWitnessPorts {
  std::span<const CatalogPortPairing> pairings;
  std::span<const CatalogParentPort> bindings;
};

// The ports of `witness`: "LC color witness port-pairing and result-binding fields must be paired"
// when only one field is present, "LC color witness must omit empty canonical port fields" when both
// are present and empty.
LcWitnessPorts check_lc_witness_ports(const LCColorTransitionWitnessJson& witness);

// A row's list as IDs of one catalog, in list order; the first element that fails ends the
// collection with the lookup's error, unchanged. Texts become string IDs ("string {quoted} is absent
// from the canonical catalog"); text pairs the string IDs of the first and then the second text of
// each pair, two per pair; digest texts digest IDs; exact factors factor IDs; flavour flows
// flavour-flow IDs ("input flavour flow is absent from its canonical catalog"); quantum-number flows
// quantum-number-flow IDs ("{label} is absent from its canonical catalog").
std::vector<std::uint32_t> collect_catalog_ids(std::span<const std::string> texts,
                                               const CanonicalCatalog<std::string>& strings);
std::vector<std::uint32_t> collect_catalog_ids(std::span<const CatalogStringPair> pairs,
                                               const CanonicalCatalog<std::string>& strings);
std::vector<std::uint32_t> collect_catalog_ids(std::span<const std::string> digest_texts,
                                               const CanonicalCatalog<Sha256Digest>& digests);
std::vector<std::uint32_t> collect_catalog_ids(std::span<const ExactFactorJson> factors,
                                               const CanonicalCatalog<CatalogFactorKey>& catalog);
std::vector<std::uint32_t> collect_catalog_ids(std::span<const FlavourFlow> flows,
                                               const CanonicalCatalog<FlavourFlow>& catalog);
std::vector<std::uint32_t> collect_catalog_ids(std::span<const QuantumNumberFlow> flows,
                                               const CanonicalCatalog<QuantumNumberFlow>& catalog,
                                               std::string_view label);

// The eight catalogs of `catalog`, the template input's ABI text always among the texts, built in a
// fixed order, each complete before the next needs it: texts, then the exact factors (their errors,
// unchanged, stop the build before any digest is looked at), the string catalog, the digests, the
// factor, flow and coupling-order catalogs, and last the u32 and i32 sequences, whose record
// references go through `names` (parameters, current states, quantum flows, contact-orbit steps).
// Every other error is InvalidArgument: "{label} must be a lowercase SHA-256 digest", "{label} must
// not be all zero", "unknown {label} {quoted name}", the LC witness port-field messages, "{catalog}
// exceeds u32". The first fault in that order ends the build; the document and the maps are only
// read.
TemplateCatalogTables build_template_catalog_tables(const SemanticCatalogJson& catalog, const RecordNameMaps& names);

}  // namespace trindle
