/*
 * Declares which JSON key fills which member for five kinds of catalog row, and reads rows through
 * those declarations. Each `json_record_spec` overload builds its table on the first call and
 * returns the same object afterwards, while the `deserialize` functions only name the type and
 * leave the work to `read_json_value`. Coupling orders have one shared shape, used by three of the
 * row kinds and by a reader of their own, so a change to that alias reaches all four places.
 */
#include "recurrence/template_json/catalog_rows.hpp"

#include "json/record.hpp"

namespace trindle {
namespace {

using CouplingOrders = ListOf<PairOf<Text, U32, "a tuple of size 2">>;

}  // namespace

// The pointer parameter has no name and is never read. It only selects the overload by type, so
// its value does not matter.
const RecordSpec& json_record_spec(const CatalogHeaderJson*) {
  using R = CatalogHeaderJson;
  // A function-local static is initialised once, even when several threads make the first call,
  // and the returned reference stays valid between calls. The compiler checks the member pointers
  // but not the key texts: renaming a member leaves its JSON key alone, and a mistyped key still
  // compiles.
  static const RecordSpec spec = make_record_spec<R>("CatalogHeaderJson", kCatalogRecords, {
      field<&R::abi>("abi"),
      field<&R::canonicalization_abi>("canonicalization_abi"),
      field<&R::compiled_model_digest>("compiled_model_digest"),
      field<&R::exact_scalar_abi>("exact_scalar_abi"),
      field<&R::prepared_kernel_pack_digest>("prepared_kernel_pack_digest"),
      field<&R::catalog_digest>("catalog_digest"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const LCColorSourceSeedJson*) {
  using R = LCColorSourceSeedJson;
  // `component_kind` is the one field of this row marked optional; the other five are declared
  // without that mark.
  static const RecordSpec spec = make_record_spec<R>("LCColorSourceSeedJson", kCatalogRecords, {
      field<&R::operation>("operation"),
      field<&R::output_shape_kind>("output_shape_kind"),
      field<&R::component_kind>("component_kind", Presence::Optional),
      field<&R::component_role>("component_role"),
      field<&R::proof_digest>("proof_digest"),
      field<&R::provenance>("provenance"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ClosureJson*) {
  using R = ClosureJson;
  // Three fields are optional here: the result state, the input exchange factor and the metric
  // signature. `coupling_orders` names its reading explicitly, as a list of pairs of a text and a
  // u32, such as a name with the power 2. The other fields leave the reading to the default for
  // their member type.
  static const RecordSpec spec = make_record_spec<R>("ClosureJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::input_state_template_ids>("input_state_template_ids"),
      field<&R::result_state_template_id>("result_state_template_id", Presence::Optional),
      field<&R::evaluator_resolver_key>("evaluator_resolver_key"),
      field<&R::canonical_input_order>("canonical_input_order"),
      field<&R::coupling_parameter_ids>("coupling_parameter_ids"),
      field<&R::coupling_orders, CouplingOrders>("coupling_orders"),
      field<&R::eligible_quantum_flow_template_ids>("eligible_quantum_flow_template_ids"),
      field<&R::color_contraction_template_id>("color_contraction_template_id"),
      field<&R::binding_coupling>("binding_coupling"),
      field<&R::exact_factor>("exact_factor"),
      field<&R::output_factor_source>("output_factor_source"),
      field<&R::equivalence_class>("equivalence_class"),
      field<&R::input_exchange_factor>("input_exchange_factor", Presence::Optional),
      field<&R::projection>("projection"),
      field<&R::component_coefficients>("component_coefficients"),
      field<&R::chirality_relation>("chirality_relation"),
      field<&R::metric_signature>("metric_signature", Presence::Optional),
  });
  return spec;
}

const RecordSpec& json_record_spec(const TransitionJson*) {
  using R = TransitionJson;
  // Unlike in a closure, the result state is not optional here; only the input exchange factor is.
  // The contact-orbit step IDs and their digests are two separate lists, and this table describes
  // each field alone. It does not compare their lengths, so code that pairs them by index has to
  // do that itself.
  static const RecordSpec spec = make_record_spec<R>("TransitionJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::input_state_template_ids>("input_state_template_ids"),
      field<&R::result_state_template_id>("result_state_template_id"),
      field<&R::quantum_flow_template_id>("quantum_flow_template_id"),
      field<&R::evaluator_resolver_key>("evaluator_resolver_key"),
      field<&R::canonical_input_order>("canonical_input_order"),
      field<&R::momentum_convention>("momentum_convention"),
      field<&R::coupling_parameter_ids>("coupling_parameter_ids"),
      field<&R::coupling_orders, CouplingOrders>("coupling_orders"),
      field<&R::color_contraction_template_id>("color_contraction_template_id"),
      field<&R::binding_coupling>("binding_coupling"),
      field<&R::exact_factor>("exact_factor"),
      field<&R::output_factor_source>("output_factor_source"),
      field<&R::equivalence_class>("equivalence_class"),
      field<&R::input_exchange_factor>("input_exchange_factor", Presence::Optional),
      field<&R::output_projection>("output_projection"),
      field<&R::contact_orbit_step_template_ids>("contact_orbit_step_template_ids"),
      field<&R::contact_orbit_step_semantic_digests>("contact_orbit_step_semantic_digests"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const QuantumFlowJson*) {
  using R = QuantumFlowJson;
  // No field of this row is marked optional, so an input list or flow with nothing in it is
  // written as an empty value and not left out. Coupling orders use the same pair reading as
  // closures and transitions.
  static const RecordSpec spec = make_record_spec<R>("QuantumFlowJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::input_state_template_ids>("input_state_template_ids"),
      field<&R::input_spin_states>("input_spin_states"),
      field<&R::input_flavour_flows>("input_flavour_flows"),
      field<&R::input_quantum_number_flows>("input_quantum_number_flows"),
      field<&R::flavour_flow_operation>("flavour_flow_operation"),
      field<&R::quantum_number_flow_operation>("quantum_number_flow_operation"),
      field<&R::coupling_orders, CouplingOrders>("coupling_orders"),
      field<&R::result_state_template_id>("result_state_template_id"),
      field<&R::result_spin_state>("result_spin_state"),
      field<&R::result_flavour_flow>("result_flavour_flow"),
      field<&R::result_quantum_number_flow>("result_quantum_number_flow"),
      field<&R::exact_coupling>("exact_coupling"),
      field<&R::predicate_digest>("predicate_digest"),
  });
  return spec;
}

// The type argument is all that differs between the five `deserialize` functions. A new field is
// therefore added to the struct and its table, and these bodies stay as they are.
CatalogHeaderJson CatalogHeaderJson::deserialize(const JsonValue& value) { return read_json_value<CatalogHeaderJson>(value); }
LCColorSourceSeedJson LCColorSourceSeedJson::deserialize(const JsonValue& value) {
  return read_json_value<LCColorSourceSeedJson>(value);
}
ClosureJson ClosureJson::deserialize(const JsonValue& value) { return read_json_value<ClosureJson>(value); }

std::vector<CatalogCouplingOrder> read_coupling_orders(const JsonValue& value) {
  // The second template argument has to be given because a bare vector of pairs has no record
  // table to name its reading. Using the same alias as the rows means that a list read by itself
  // is held to the same form as one inside a row: each entry a pair, text first, then a u32.
  return read_json_value<std::vector<CatalogCouplingOrder>, CouplingOrders>(value);
}
TransitionJson TransitionJson::deserialize(const JsonValue& value) { return read_json_value<TransitionJson>(value); }
QuantumFlowJson QuantumFlowJson::deserialize(const JsonValue& value) { return read_json_value<QuantumFlowJson>(value); }

}  // namespace trindle
