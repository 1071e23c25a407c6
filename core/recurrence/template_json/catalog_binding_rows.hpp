// The typed records of the semantic template catalog for colour contractions (with their LC
// transition witnesses), symmetry proofs, runtime-helicity contracts (with their variants) and
// evaluator bindings, and the loader's cross-field checks on them.
//
// Read from one value of the parsed tree (family `kCatalogRecords`) as the other catalog rows
// are: an object (keys once, in ascending byte order) or an array of the members in declared
// order; errors carry no position. Shape and value kinds only: the catalog loader verifies and
// converts the values. Homogeneous pairs are read as "an array of length 2", an Nc term
// (power, coefficient) as "a tuple of size 2".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/exact_factor.hpp"

namespace trindle {

class JsonValue;

// One term of a colour contraction's polynomial in Nc: [power, coefficient].
using CatalogNcTerm = std::pair<std::int32_t, ExactFactorJson>;
// A port of one of the two parents of an LC witness: [parent, port].
using CatalogParentPort = std::pair<std::uint32_t, std::uint32_t>;
// Two parent ports joined by an LC witness: [[parent, port], [parent, port]].
using CatalogPortPairing = std::pair<CatalogParentPort, CatalogParentPort>;

// `result_component_kind` and `result_shape_kind` may be absent or null. The two port fields may
// be absent (or, in the array form, left off the end: 10, 11 or 12 elements), never null.
struct LCColorTransitionWitnessJson {
  std::string component_operation;
  ExactFactorJson exact_factor;
  std::pair<std::uint8_t, std::uint8_t> input_permutation{};
  CatalogStringPair input_shape_kinds;
  std::string proof_digest;
  std::vector<CatalogStringPair> provenance;
  std::optional<std::string> result_component_kind;
  std::string result_component_role;
  std::optional<std::string> result_shape_kind;
  std::uint8_t reverse_parent_mask = 0;
  std::optional<std::vector<CatalogPortPairing>> input_port_pairings;
  std::optional<std::vector<CatalogParentPort>> result_port_bindings;

  bool operator==(const LCColorTransitionWitnessJson&) const = default;

  static LCColorTransitionWitnessJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const LCColorTransitionWitnessJson*);

// `output_representation` alone may be absent or null.
struct ColorContractionJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string rule_kind;
  std::vector<std::int32_t> input_representations;
  std::optional<std::int32_t> output_representation;
  std::uint32_t ordered_open_string_arity = 0;
  ExactFactorJson exact_coefficient;
  std::vector<CatalogNcTerm> nc_polynomial;
  std::string expression_digest;
  std::vector<LCColorTransitionWitnessJson> transition_witnesses;

  bool operator==(const ColorContractionJson&) const = default;

  static ColorContractionJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const ColorContractionJson*);

// Every member required.
struct SymmetryProofJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string proof_algorithm;
  std::vector<std::string> subject_template_ids;
  std::vector<std::uint32_t> input_permutation;
  ExactFactorJson exact_phase;
  std::vector<std::string> expression_digests;
  std::string witness_digest;

  bool operator==(const SymmetryProofJson&) const = default;

  static SymmetryProofJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const SymmetryProofJson*);

// Every member required; an embedding component may be null (no source component).
struct RuntimeHelicityVariantJson {
  std::string source_template_id;
  std::string source_state_template_id;
  std::vector<std::optional<std::uint32_t>> embedding_source_components;
  std::vector<ExactFactorJson> embedding_factors;
  std::vector<std::uint32_t> projection_full_components;
  std::string proof_digest;

  bool operator==(const RuntimeHelicityVariantJson&) const = default;

  static RuntimeHelicityVariantJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const RuntimeHelicityVariantJson*);

// Every member required.
struct RuntimeHelicityContractJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string full_state_template_id;
  std::vector<RuntimeHelicityVariantJson> variants;
  std::string proof_algorithm;
  std::string proof_digest;

  bool operator==(const RuntimeHelicityContractJson&) const = default;

  static RuntimeHelicityContractJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const RuntimeHelicityContractJson*);

// `prepared_kernel_id`, `output_state_template_id` and `runtime_template` may be absent or null.
struct EvaluatorBindingJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string resolver_key;
  std::optional<std::uint32_t> prepared_kernel_id;
  std::string contract_kind;
  std::string callable_signature;
  std::vector<std::string> input_state_template_ids;
  std::optional<std::string> output_state_template_id;
  std::vector<std::string> input_layout;
  std::vector<std::string> output_layout;
  std::vector<std::string> exact_expression_digests;
  std::vector<std::string> semantic_template_ids;
  std::string callable_kind;
  std::optional<std::string> runtime_template;

  bool operator==(const EvaluatorBindingJson&) const = default;

  static EvaluatorBindingJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const EvaluatorBindingJson*);

// A contraction's `nc_polynomial`: an array of [power, coefficient] terms.
std::vector<CatalogNcTerm> read_nc_polynomial(const JsonValue& value);
// An array of exact factors, each in object or array form.
std::vector<ExactFactorJson> read_exact_factor_list(const JsonValue& value);

// The loader's cross-field checks, run on the rows once read; each fails with an InvalidArgument
// TrindleError.
//
// The two port fields of a witness are both absent, or both present and not both empty.
void check_lc_witness_port_fields(const LCColorTransitionWitnessJson& witness);
// A variant's `source_template_id` sorts strictly after its predecessor's in the contract
// (bytewise, a proper prefix first).
void check_runtime_helicity_variant_order(const RuntimeHelicityVariantJson& previous,
                                          const RuntimeHelicityVariantJson& variant);
// A variant has as many embedding factors as embedding components.
void check_runtime_helicity_embedding_lengths(const RuntimeHelicityVariantJson& variant);
// The three checks in the loader's order: every witness of every contraction, then every
// runtime-helicity contract variant by variant (a variant's order before its lengths).
void check_catalog_binding_rows(std::span<const ColorContractionJson> color_contractions,
                                std::span<const RuntimeHelicityContractJson> runtime_helicity_contracts);

}  // namespace trindle
