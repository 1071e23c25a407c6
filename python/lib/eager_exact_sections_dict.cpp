/*
 * Turns the exact-text plan tables of one eager process into a Python dictionary. The exported
 * function writes the scalar, JSON and selector entries first, then `set_row_sections` appends one
 * list of row tuples for each of the six tables. Each row lambda builds a std::tuple whose element
 * order is the column order Python callers index by, so moving a field changes the format. Entries
 * are chained with `&&`, so the first failure ends the filling and leaves its exception pending.
 */
#include "lib/eager_exact_sections_dict.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "lib/json_to_python.hpp"
#include "lib/result_dict.hpp"

namespace trindle::py {
namespace {

using ExactPairRow = std::tuple<std::string, std::string>;

ExactPairRow exact_pair_row(const ExactFactorPair& pair) { return {pair.real, pair.imag}; }

std::vector<ExactPairRow> exact_pair_rows(const std::vector<ExactFactorPair>& pairs) {
  std::vector<ExactPairRow> rows;
  rows.reserve(pairs.size());
  for (const ExactFactorPair& pair : pairs) rows.push_back(exact_pair_row(pair));
  return rows;
}

// Sets `key` to the list of `rows`, each the tuple `as_row` makes of it.
template <typename Row, typename AsRow>
bool eager_dict_set_rows(PyObject* dict, const char* key, const std::vector<Row>& rows, AsRow&& as_row) {
  return dict_set_object(dict, key, result_rows(rows, std::forward<AsRow>(as_row)));
}

// A closure's factors: its colour pair, with the normalization pair of a kernel closure, and the
// coefficient pairs of a direct one.
std::tuple<std::vector<ExactPairRow>, std::optional<std::vector<ExactPairRow>>> closure_factor_rows(
    const EagerExactClosure& closure) {
  // A direct closure yields one factor pair and its coefficient rows. With no coefficients the
  // second element is still an engaged, empty vector, which keeps it distinct from the nullopt of
  // a kernel closure.
  if (const auto* direct = std::get_if<EagerExactDirectClosure>(&closure.value)) {
    return {{exact_pair_row(direct->color)}, exact_pair_rows(direct->coefficients)};
  }
  // Kernel is taken as the one remaining alternative; any other held type would make std::get
  // throw std::bad_variant_access. Colour ("1", "0") and normalization ("1/2", "0") give the two
  // rows [("1", "0"), ("1/2", "0")], in that order.
  const auto& kernel = std::get<EagerExactKernelClosure>(closure.value);
  return {{exact_pair_row(kernel.color), exact_pair_row(kernel.normalization)}, std::nullopt};
}

bool set_row_sections(PyObject* dict, const EagerExactSections& s) {
  // The calls run left to right and stop at the first false, so the order here is also the key
  // order of the dictionary, and no later table is converted while an exception is pending.
  return eager_dict_set_rows(dict, "couplings", s.couplings,
                             [](const EagerExactCoupling& r) {
                               // The constant is flattened into two columns here, unlike the
                               // nested pairs of the attachment and closure rows.
                               return std::tuple(r.real_parameter_id, r.imaginary_parameter_id, r.constant.real,
                                                 r.constant.imag);
                             }) &&
         eager_dict_set_rows(dict, "stages", s.stages,
                             [](const EagerStageRow& r) {
                               return std::tuple(r.stage_index, r.invocation_start, r.invocation_count,
                                                 r.attachment_start, r.attachment_count, r.finalization_start,
                                                 r.finalization_count);
                             }) &&
         eager_dict_set_rows(dict, "invocations", s.invocations,
                             [](const EagerInvocationRow& r) {
                               return std::tuple(r.kernel_id, r.left_value_slot_id, r.right_value_slot_id,
                                                 r.left_momentum_slot_id, r.right_momentum_slot_id, r.coupling_id,
                                                 r.output_factor_source, r.attachment_start, r.attachment_count,
                                                 r.selector_domain_id);
                             }) &&
         eager_dict_set_rows(dict, "attachments", s.attachments,
                             [](const EagerExactAttachment& r) {
                               // The three factors become one nested list, so the row has four
                               // columns rather than six. The representative is set on each row
                               // but wrapped in an optional, the type that the closure row leaves
                               // empty in its matching column.
                               return std::tuple(r.result_current_id,
                                                 std::vector<ExactPairRow>{exact_pair_row(r.factors[0]),
                                                                           exact_pair_row(r.factors[1]),
                                                                           exact_pair_row(r.factors[2])},
                                                 std::optional<ExactPairRow>(exact_pair_row(r.representative)),
                                                 r.selector_domain_id);
                             }) &&
         eager_dict_set_rows(dict, "finalizations", s.finalizations,
                             [](const EagerFinalizationRow& r) {
                               return std::tuple(r.kernel_id, r.current_id, r.unpropagated_value_slot_id,
                                                 r.propagated_value_slot_id, r.momentum_slot_id,
                                                 r.unpropagated_selector_domain_id, r.propagated_selector_domain_id);
                             }) &&
         eager_dict_set_rows(dict, "closures", s.closures, [](const EagerExactClosure& r) {
           // The factor vectors are local to this call, so they are moved into the row tuple
           // instead of being copied again.
           auto [factors, coefficients] = closure_factor_rows(r);
           return std::tuple(r.kernel_id, r.left_value, r.right_value, r.amplitude_index, r.coupling_id,
                             r.output_factor_source, std::move(factors), std::optional<ExactPairRow>(),
                             std::move(coefficients), r.coherent_group_id, r.selector_domain_id);
         });
}

}  // namespace

PyObject* eager_exact_sections_to_dict(const EagerExactSections& sections) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const EagerExactSections& s = sections;
  // Python dictionaries keep insertion order, so this chain fixes the order of the first seven
  // keys. Each value is converted only after the entries before it succeeded.
  const bool filled =
      dict_set_str(dict.get(), "abi", "velmorra-eager-exact-sections-v1") &&
      dict_set_str(dict.get(), "runtime_layout_abi", "velmorra-eager-runtime-layout-v1") &&
      dict_set_str(dict.get(), "process_id", s.process_id) &&
      dict_set_object(dict.get(), "exact_schema", json_value_to_python(s.exact_schema)) &&
      dict_set_object(dict.get(), "reduction_groups", json_value_to_python(s.reduction_groups)) &&
      dict_set_object(dict.get(), "selector_group_ids", result_value(s.selector_group_ids)) &&
      dict_set_object(dict.get(), "selector_domains", result_value(s.selector_domains)) &&
      set_row_sections(dict.get(), s);
  // On success the only reference passes to the caller; otherwise `dict` keeps it and drops the
  // partial dictionary on return.
  return filled ? dict.release() : nullptr;
}

}  // namespace trindle::py
