/*
 * Checks the closure rows of a recurrence template and stops at the first broken rule; it builds
 * no table of its own. For each row it first claims the string and digest IDs in the registers,
 * then tests the row's references into the other input tables and the catalogs. The row's
 * evaluator decides what else must be present: a direct closure carries neither quantum flows nor
 * a result state, while a prepared one needs both, and each of its flows must agree with it on
 * inputs, result and coupling orders.
 */
#include <algorithm>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kClosureLabel = "closure";

// Strictly increasing IDs of a table: "{label} is not strictly ordered at item {}", then the
// references.
void check_closure_id_list(std::span<const std::uint32_t> ids, std::uint64_t target, std::string_view label) {
  // Starting at 1 lets empty and one-item lists pass this test. Equal neighbours fail as well as
  // falling ones, so {3, 7, 7} is refused at item 2 and no ID can be listed twice.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] <= ids[i - 1]) fail(ErrorKind::InvalidArgument, "{} is not strictly ordered at item {}", label, i);
  }
  check_column_references(label, ids, target);
}

}  // namespace

// The only argument this can change is `registers`, and success is reported by returning normally.
// The checks rely on `fail` not returning, because later lines index tables with IDs that earlier
// lines tested.
void read_closures(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs, TemplateRegisters& registers) {
  const std::span<const TemplateClosureRecord> rows = input.closures;
  check_record_section_order(kClosureLabel, rows);
  const std::size_t states = input.current_states.size();
  const std::size_t factors = catalogs.exact_factors.size();
  const std::size_t strings = catalogs.strings.size();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TemplateClosureRecord& row = rows[k];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::Closure, kClosureLabel);
    claim_semantic_digest(registers, row.semantic_digest_id, kClosureLabel);
    template_index_check(row.template_string_id, strings, "closure template");
    const auto inputs = template_sequence_get(input, row.input_state_sequence_id, "closure input states");
    if (inputs.empty()) fail(ErrorKind::InvalidArgument, "closure {} has no inputs", k);
    check_column_references("closure input states", inputs, states);
    // `kTemplateNone` stands for no result state, so it must skip the index test. Whether a
    // missing result is allowed depends on the evaluator kind and is settled further down.
    const bool has_result = row.result_state_template_id != kTemplateNone;
    if (has_result) template_index_check(row.result_state_template_id, states, "closure result state");
    template_index_check(row.evaluator_binding_id, input.evaluator_bindings.size(), "closure evaluator");
    check_permutation(template_sequence_get(input, row.canonical_input_order_sequence_id, "closure canonical input order"),
                      static_cast<std::uint32_t>(inputs.size()), "closure canonical input order");
    check_closure_id_list(template_sequence_get(input, row.coupling_parameter_sequence_id, "closure coupling parameters"),
                          input.parameters.size(), "closure coupling parameters");
    template_index_check(row.coupling_order_set_id, input.coupling_order_ranges.size(), "closure coupling-order set");
    const auto eligible =
        template_sequence_get(input, row.eligible_quantum_flow_sequence_id, "closure eligible quantum flows");
    check_closure_id_list(eligible, input.quantum_flows.size(), "closure eligible quantum flows");
    // The binding ID was index-checked above, before this lookup uses it. Kind 1 takes the direct
    // branch, and every other value returned here is handled as prepared.
    const std::uint8_t kind =
        err_unsupported_evaluator_callable_kind(input.evaluator_bindings[row.evaluator_binding_id].callable_kind);
    if (kind == 1) {
      if (!eligible.empty()) {
        fail(ErrorKind::InvalidArgument, "direct Trindle closure {} carries prepared quantum-flow witnesses", k);
      }
      if (has_result) fail(ErrorKind::InvalidArgument, "direct Trindle closure {} carries a result-state contract", k);
    } else {
      if (eligible.empty()) fail(ErrorKind::InvalidArgument, "prepared closure {} has no eligible quantum-flow witness", k);
      if (!has_result) fail(ErrorKind::InvalidArgument, "prepared closure {} has no result-state contract", k);
      for (const std::uint32_t q : eligible) {
        const TemplateQuantumFlowRecord& flow = input.quantum_flows[q];
        const auto flow_inputs =
            template_sequence_get(input, flow.input_state_sequence_id, "closure quantum-flow input states");
        // The four-iterator form of `std::equal` also returns false when the lengths differ, so a
        // shorter flow list is not overrun. Order counts: inputs {2, 5} do not match a flow with
        // {5, 2}.
        if (!std::equal(inputs.begin(), inputs.end(), flow_inputs.begin(), flow_inputs.end())) {
          fail(ErrorKind::InvalidArgument, "closure {} and eligible quantum flow {} have different input-state contracts",
               k, q);
        }
        // `has_result` is known to be true here, so a flow whose own result is `kTemplateNone`
        // cannot match either.
        if (flow.result_state_template_id != row.result_state_template_id) {
          fail(ErrorKind::InvalidArgument, "closure {} and eligible quantum flow {} have different result-state contracts",
               k, q);
        }
        if (flow.coupling_order_set_id != row.coupling_order_set_id) {
          fail(ErrorKind::InvalidArgument,
               "closure {} and eligible quantum flow {} have different coupling-order contracts", k, q);
        }
      }
    }
    template_index_check(row.color_contraction_template_id, input.color_contractions.size(), "closure color contraction");
    template_index_check(row.binding_coupling_factor_id, factors, "closure binding coupling");
    template_index_check(row.exact_factor_id, factors, "closure exact factor");
    (void)err_unsupported_output_factor_source(row.output_factor_source);
    template_index_check(row.equivalence_class_string_id, strings, "closure equivalence class");
    // The exchange factor is optional. The `&&` keeps `kTemplateNone` out of the catalog lookup,
    // and a factor that is given must not be zero.
    if (row.input_exchange_factor_id != kTemplateNone &&
        template_factor_get(catalogs.exact_factors, row.input_exchange_factor_id, "closure input-exchange factor")
            .is_zero()) {
      fail(ErrorKind::InvalidArgument, "closure {} has a zero input-exchange factor", k);
    }
    template_index_check(row.projection_string_id, strings, "closure projection");
    check_column_references(
        "closure component coefficients",
        template_sequence_get(input, row.component_coefficient_sequence_id, "closure component coefficients"), factors);
    const std::string_view relation =
        template_string_get(catalogs.strings, row.chirality_relation_string_id, "closure chirality relation");
    // The comparison is exact and case-sensitive, so a new relation must be added here before a
    // template may use it.
    if (relation != "any" && relation != "equal" && relation != "opposite") {
      fail(ErrorKind::InvalidArgument, "closure {} has unsupported chirality relation {}", k, quoted(relation));
    }
    if (row.metric_signature_string_id != kTemplateNone) {
      template_index_check(row.metric_signature_string_id, strings, "closure metric signature");
    }
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "closure semantic digest");
  }
}

}  // namespace trindle
