/*
 * Resolves template IDs into values for the code that builds the on-the-fly tables. Callers supply
 * the label or role, and these decide the wording of a failure. The sequence and factor functions
 * forward to the shared catalog lookups, while the binding lookup adds checks of the row's
 * identity and contract kind. Nothing is cached or changed, so the calls may come in any order.
 */
#include "recurrence/construct/on_the_fly_template_lookups.hpp"

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "recurrence/on_the_fly/template_codes.hpp"

namespace trindle {
namespace on_the_fly_lookups_detail {

// What a role demands of its binding: the contract kind it must have, the two messages, and the
// error kind that both messages are raised with.
struct RoleContract {
  EvaluatorContractKind kind;
  std::string_view absent;
  std::string_view wrong_role;
  ErrorKind error_kind;
};

// The switch has no default case, so a value outside the three roles drops through to the
// invariant failure. A new role needs its own case here.
RoleContract role_contract(EvaluatorBindingRole role) {
  switch (role) {
    case EvaluatorBindingRole::Transition:
      return {EvaluatorContractKind::Vertex, "transition evaluator binding is absent",
              "transition evaluator binding has the wrong role", ErrorKind::InvalidArgument};
    case EvaluatorBindingRole::Closure:
      return {EvaluatorContractKind::Closure, "closure evaluator binding is absent",
              "closure evaluator binding has the wrong role", ErrorKind::InvalidArgument};
    case EvaluatorBindingRole::Source:
      return {EvaluatorContractKind::Source, "source evaluator binding is absent",
              "source evaluator binding has the wrong role", ErrorKind::Integrity};
  }
  fail_invariant("evaluator binding role");
}

}  // namespace on_the_fly_lookups_detail

std::span<const std::int32_t> on_the_fly_i32_sequence_get(const RecurrenceTemplateView& view, std::string_view label,
                                                          std::uint32_t id) {
  return sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values, label, id);
}

std::span<const std::int32_t> on_the_fly_flavour_flow_get(const RecurrenceTemplateView& view, std::string_view label,
                                                          std::uint32_t id) {
  return sequence_slice_get(view.flavour_flow_ranges, view.flavour_flow_values, label, id);
}

std::optional<ExactComplexRational> optional_exact_factor_get(std::span<const ExactComplexRational> factors,
                                                              std::string_view label, std::uint32_t id) {
  // The sentinel must be tested before the lookup, which would otherwise take it for an ordinary
  // ID.
  if (id == kTemplateNone) return std::nullopt;
  return exact_factor_catalog_get(factors, label, id);
}

CanonicalInputOrder decode_canonical_input_order(std::span<const std::uint32_t> order, std::string_view message) {
  // The size is tested first, so short sequences are never indexed. The results are the first
  // input and the identity flag: (0, 1) gives {0, 1} and (1, 0) gives {1, 0}. An order such as (0,
  // 0) or (0, 1, 2) reaches the failure.
  if (order.size() == 2 && order[0] == 0 && order[1] == 1) return {0, 1};
  if (order.size() == 2 && order[0] == 1 && order[1] == 0) return {1, 0};
  fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, message);
}

ExactComplexRational exact_factor_product(const ExactComplexRational& exact_factor,
                                          const ExactComplexRational& color_coefficient) {
  // The row's factor goes in first and the colour coefficient second; with a factor of 1/2 and a
  // coefficient of 3 the steps are 1/2, then 3/2.
  const ExactComplexRational scaled = ExactComplexRational::checked_mul(ExactComplexRational::one(), exact_factor);
  return ExactComplexRational::checked_mul(scaled, color_coefficient);
}

// Returns a reference into the view's records, not a copy, so the caller may hold it only while
// those records live.
const TemplateEvaluatorBindingRecord& role_checked_evaluator_binding(const RecurrenceTemplateView& view,
                                                                     std::uint32_t id, EvaluatorBindingRole role) {
  const on_the_fly_lookups_detail::RoleContract contract = on_the_fly_lookups_detail::role_contract(role);
  if (id >= view.evaluator_binding_records.size()) fail_on_the_fly_recurrence(contract.error_kind, contract.absent);
  const TemplateEvaluatorBindingRecord& binding = view.evaluator_binding_records[id];
  // A row stored away from its own ID counts as a wrong role, not as an absent binding. This runs
  // before the kind is decoded, so a misplaced row with an unknown kind reports the role message.
  if (binding.id != id) fail_on_the_fly_recurrence(contract.error_kind, contract.wrong_role);
  if (decode_evaluator_contract_kind(binding.contract_kind) != contract.kind) {
    fail_on_the_fly_recurrence(contract.error_kind, contract.wrong_role);
  }
  return binding;
}

std::vector<DecodedLcWitness> decode_lc_witness_list(const TemplateCatalogView& catalogs,
                                                     std::span<const TemplateLcColorTransitionWitnessRecord> rows) {
  std::vector<DecodedLcWitness> witnesses;
  witnesses.reserve(rows.size());
  // Witness i of the result belongs to row i, as nothing is skipped or merged.
  for (const TemplateLcColorTransitionWitnessRecord& row : rows) witnesses.push_back(decode_lc_color_witness(catalogs, row));
  return witnesses;
}

}  // namespace trindle
