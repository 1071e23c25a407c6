// The typed records of the semantic template catalog that are read from its value tree: the
// catalog header, the LC colour seed of a source row, and the closure, transition and
// quantum-flow rows.
//
// Read from one value of the parsed tree (family `kCatalogRecords`): an object (keys once, in
// ascending byte order, so the first faulty key in that order is reported, then the first
// missing member in declared order) or an array of the members in declared order; errors carry
// no position. Shape and value kinds only: the catalog loader verifies and converts the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/template_json/exact_factor.hpp"

namespace trindle {

class JsonValue;

using CatalogStringPair = std::pair<std::string, std::string>;
// A coupling and its order: a JSON array of a string and a u32 ("a tuple of size 2").
using CatalogCouplingOrder = std::pair<std::string, std::uint32_t>;

// A row's `coupling_orders`: an array (possibly empty) of coupling orders, kept in row order.
std::vector<CatalogCouplingOrder> read_coupling_orders(const JsonValue& value);

struct CatalogHeaderJson {
  std::string abi;
  std::string canonicalization_abi;
  std::string compiled_model_digest;
  std::string exact_scalar_abi;
  std::string prepared_kernel_pack_digest;
  std::string catalog_digest;

  bool operator==(const CatalogHeaderJson&) const = default;

  static CatalogHeaderJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const CatalogHeaderJson*);

struct LCColorSourceSeedJson {
  std::string operation;
  std::string output_shape_kind;
  std::optional<std::string> component_kind;
  std::string component_role;
  std::string proof_digest;
  std::vector<CatalogStringPair> provenance;

  bool operator==(const LCColorSourceSeedJson&) const = default;

  static LCColorSourceSeedJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const LCColorSourceSeedJson*);

// `result_state_template_id`, `input_exchange_factor` and `metric_signature` may be absent or null.
struct ClosureJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::vector<std::string> input_state_template_ids;
  std::optional<std::string> result_state_template_id;
  std::string evaluator_resolver_key;
  std::vector<std::uint32_t> canonical_input_order;
  std::vector<std::string> coupling_parameter_ids;
  std::vector<CatalogCouplingOrder> coupling_orders;
  std::vector<std::string> eligible_quantum_flow_template_ids;
  std::string color_contraction_template_id;
  ExactFactorJson binding_coupling;
  ExactFactorJson exact_factor;
  std::string output_factor_source;
  std::string equivalence_class;
  std::optional<ExactFactorJson> input_exchange_factor;
  std::string projection;
  std::vector<ExactFactorJson> component_coefficients;
  std::string chirality_relation;
  std::optional<std::string> metric_signature;

  bool operator==(const ClosureJson&) const = default;

  static ClosureJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const ClosureJson*);

// `input_exchange_factor` alone may be absent or null.
struct TransitionJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::vector<std::string> input_state_template_ids;
  std::string result_state_template_id;
  std::string quantum_flow_template_id;
  std::string evaluator_resolver_key;
  std::vector<std::uint32_t> canonical_input_order;
  std::vector<std::string> momentum_convention;
  std::vector<std::string> coupling_parameter_ids;
  std::vector<CatalogCouplingOrder> coupling_orders;
  std::string color_contraction_template_id;
  ExactFactorJson binding_coupling;
  ExactFactorJson exact_factor;
  std::string output_factor_source;
  std::string equivalence_class;
  std::optional<ExactFactorJson> input_exchange_factor;
  std::string output_projection;
  std::vector<std::string> contact_orbit_step_template_ids;
  std::vector<std::string> contact_orbit_step_semantic_digests;

  bool operator==(const TransitionJson&) const = default;

  static TransitionJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const TransitionJson*);

// Every member required.
struct QuantumFlowJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::vector<std::string> input_state_template_ids;
  std::vector<std::int32_t> input_spin_states;
  std::vector<std::vector<std::int32_t>> input_flavour_flows;
  std::vector<std::vector<CatalogStringPair>> input_quantum_number_flows;
  std::string flavour_flow_operation;
  std::string quantum_number_flow_operation;
  std::vector<CatalogCouplingOrder> coupling_orders;
  std::string result_state_template_id;
  std::int32_t result_spin_state = 0;
  std::vector<std::int32_t> result_flavour_flow;
  std::vector<CatalogStringPair> result_quantum_number_flow;
  ExactFactorJson exact_coupling;
  std::string predicate_digest;

  bool operator==(const QuantumFlowJson&) const = default;

  static QuantumFlowJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const QuantumFlowJson*);

}  // namespace trindle
