// The semantic template catalog as text and as proven content: the strict parse of its text (a key
// repeated anywhere is refused), the check of a digest text, and the verification of every row's
// semantic digest and of the catalog digest over canonical JSON, with the record kind, identity and
// identity order that every row begins with.
#pragma once

#include <string_view>
#include <utility>

#include "common/sha256.hpp"
#include "json/json_value.hpp"

namespace trindle {

// The catalog's value tree: read whole, objects in ascending byte order of their keys. A key that an
// object holds twice anywhere fails as a reading failure (`JsonReadError`) "semantic template catalog
// repeats key {quoted key}", as do the reader's own failures; the caller wraps them.
JsonValue parse_semantic_catalog_text(std::string_view text);

// The 32 bytes of a digest text of exactly 64 characters "0"-"9", "a"-"f" (high nibble first):
// InvalidArgument "{label} must be a lowercase SHA-256 digest", "{label} must not be all zero".
Sha256Digest parse_lowercase_sha256_digest(std::string_view text, std::string_view label);

// The thirteen row arrays in the order they are verified, with each row's record kind and the
// field that holds its identity.
struct SemanticCatalogArray {
  std::string_view key;
  std::string_view record_kind;
  std::string_view identity_field;
};
inline constexpr SemanticCatalogArray kSemanticCatalogArrays[] = {
    {"parameters", "parameter", "template_id"},
    {"current_states", "current-state", "template_id"},
    {"sources", "source", "template_id"},
    {"quantum_flows", "quantum-flow", "template_id"},
    {"contact_orbit_certificates", "contact-orbit-certificate", "template_id"},
    {"contact_orbit_steps", "contact-orbit-step", "template_id"},
    {"transitions", "transition", "template_id"},
    {"propagators", "propagator", "template_id"},
    {"closures", "closure", "template_id"},
    {"color_contractions", "color-contraction", "template_id"},
    {"symmetry_proofs", "symmetry-proof", "template_id"},
    {"runtime_helicity_contracts", "runtime-helicity-contract", "template_id"},
    {"evaluator_bindings", "evaluator-binding", "resolver_key"},
};

// A catalog value whose digests were proven. Only `verify_semantic_catalog_digests` makes one, and
// the catalog loader takes nothing else, so that no catalog is loaded unverified; a copy is as
// proven as the original.
class VerifiedCatalogValue {
 public:
  const JsonValue& value() const noexcept { return value_; }

 private:
  friend VerifiedCatalogValue verify_semantic_catalog_digests(JsonValue catalog);
  explicit VerifiedCatalogValue(JsonValue value) noexcept : value_(std::move(value)) {}

  JsonValue value_;
};

// Proves a parsed catalog by its digests, all failures InvalidArgument, the first ending the call:
// the root and header shapes, the catalog digest text, then per array in the order above and per
// row its shape, record kind, identity (non-empty, strictly ascending by bytes), row digest text and
// the row digest recomputed over the row without it; last the catalog digest recomputed over the
// catalog without it. Stale digests are reported only after every shape check before them passed.
VerifiedCatalogValue verify_semantic_catalog_digests(JsonValue catalog);

}  // namespace trindle
