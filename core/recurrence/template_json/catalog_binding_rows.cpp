/*
 * Maps six kinds of catalog record between JSON and structs, and checks the rules that span more
 * than one member. A `deserialize` call hands its value to `read_json_value`, and the
 * `json_record_spec` overloads supply the table of fields for each record type. Reading settles
 * shape and presence only, so a row that was read without error can still break a cross-field
 * rule. `check_catalog_binding_rows` must therefore run on the finished rows before code that
 * relies on paired ports, ordered variants or equal embedding lengths.
 */
#include "recurrence/template_json/catalog_binding_rows.hpp"

#include "common/error.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {
namespace binding_rows {

using NcPolynomial = ListOf<PairOf<I32, RecordCodec<ExactFactorJson>, "a tuple of size 2">>;
// The two port fields may be left out, never given as null.
using PortPairings = PresentOf<ListOf<PairOf<PairOf<U32>, PairOf<U32>>>>;
using PortBindings = PresentOf<ListOf<PairOf<U32>>>;

}  // namespace binding_rows
}  // namespace

// The pointer parameter is unnamed and never read; its type alone picks the overload. The order of
// the entries is part of the format, because the array form is read by position. The two Defaulted
// ports must stay last so that an array can leave them off. An array of 11 elements has pairings
// but no bindings: its shape is accepted here, and `check_lc_witness_port_fields` then refuses it.
const RecordSpec& json_record_spec(const LCColorTransitionWitnessJson*) {
  using R = LCColorTransitionWitnessJson;
  // A function-local static is built once, on the first call, even with several threads calling.
  // It lives until program exit, so the returned reference stays valid for callers.
  static const RecordSpec spec = make_record_spec<R>("LCColorTransitionWitnessJson", kCatalogRecords, {
      field<&R::component_operation>("component_operation"),
      field<&R::exact_factor>("exact_factor"),
      field<&R::input_permutation>("input_permutation"),
      field<&R::input_shape_kinds>("input_shape_kinds"),
      field<&R::proof_digest>("proof_digest"),
      field<&R::provenance>("provenance"),
      field<&R::result_component_kind>("result_component_kind", Presence::Optional),
      field<&R::result_component_role>("result_component_role"),
      field<&R::result_shape_kind>("result_shape_kind", Presence::Optional),
      field<&R::reverse_parent_mask>("reverse_parent_mask"),
      field<&R::input_port_pairings, binding_rows::PortPairings>("input_port_pairings", Presence::Defaulted),
      field<&R::result_port_bindings, binding_rows::PortBindings>("result_port_bindings", Presence::Defaulted),
  });
  return spec;
}

// The polynomial names its codec so that a term is read as a tuple of power and factor.
// `output_representation` sits in the middle of the list, so an array marks it missing with null
// rather than by being shorter.
const RecordSpec& json_record_spec(const ColorContractionJson*) {
  using R = ColorContractionJson;
  static const RecordSpec spec = make_record_spec<R>("ColorContractionJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::rule_kind>("rule_kind"),
      field<&R::input_representations>("input_representations"),
      field<&R::output_representation>("output_representation", Presence::Optional),
      field<&R::ordered_open_string_arity>("ordered_open_string_arity"),
      field<&R::exact_coefficient>("exact_coefficient"),
      field<&R::nc_polynomial, binding_rows::NcPolynomial>("nc_polynomial"),
      field<&R::expression_digest>("expression_digest"),
      field<&R::transition_witnesses>("transition_witnesses"),
  });
  return spec;
}

// No entry carries a `Presence` argument, which makes each one required. A new member has to be
// added at the same place here and in the struct to keep the array form in step.
const RecordSpec& json_record_spec(const SymmetryProofJson*) {
  using R = SymmetryProofJson;
  static const RecordSpec spec = make_record_spec<R>("SymmetryProofJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::proof_algorithm>("proof_algorithm"),
      field<&R::subject_template_ids>("subject_template_ids"),
      field<&R::input_permutation>("input_permutation"),
      field<&R::exact_phase>("exact_phase"),
      field<&R::expression_digests>("expression_digests"),
      field<&R::witness_digest>("witness_digest"),
  });
  return spec;
}

// The two embedding lists are read independently of each other, so unequal lengths pass at this
// stage and are caught by `check_runtime_helicity_embedding_lengths`.
const RecordSpec& json_record_spec(const RuntimeHelicityVariantJson*) {
  using R = RuntimeHelicityVariantJson;
  static const RecordSpec spec = make_record_spec<R>("RuntimeHelicityVariantJson", kCatalogRecords, {
      field<&R::source_template_id>("source_template_id"),
      field<&R::source_state_template_id>("source_state_template_id"),
      field<&R::embedding_source_components>("embedding_source_components"),
      field<&R::embedding_factors>("embedding_factors"),
      field<&R::projection_full_components>("projection_full_components"),
      field<&R::proof_digest>("proof_digest"),
  });
  return spec;
}

// The variants keep the order of the input. Nothing is sorted on reading;
// `check_runtime_helicity_variant_order` refuses a wrong order instead.
const RecordSpec& json_record_spec(const RuntimeHelicityContractJson*) {
  using R = RuntimeHelicityContractJson;
  static const RecordSpec spec = make_record_spec<R>("RuntimeHelicityContractJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::full_state_template_id>("full_state_template_id"),
      field<&R::variants>("variants"),
      field<&R::proof_algorithm>("proof_algorithm"),
      field<&R::proof_digest>("proof_digest"),
  });
  return spec;
}

// The three Optional members accept null as well as absence, and both end as an empty
// `std::optional`, so later code cannot tell the two apart.
const RecordSpec& json_record_spec(const EvaluatorBindingJson*) {
  using R = EvaluatorBindingJson;
  static const RecordSpec spec = make_record_spec<R>("EvaluatorBindingJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::resolver_key>("resolver_key"),
      field<&R::prepared_kernel_id>("prepared_kernel_id", Presence::Optional),
      field<&R::contract_kind>("contract_kind"),
      field<&R::callable_signature>("callable_signature"),
      field<&R::input_state_template_ids>("input_state_template_ids"),
      field<&R::output_state_template_id>("output_state_template_id", Presence::Optional),
      field<&R::input_layout>("input_layout"),
      field<&R::output_layout>("output_layout"),
      field<&R::exact_expression_digests>("exact_expression_digests"),
      field<&R::semantic_template_ids>("semantic_template_ids"),
      field<&R::callable_kind>("callable_kind"),
      field<&R::runtime_template>("runtime_template", Presence::Optional),
  });
  return spec;
}

LCColorTransitionWitnessJson LCColorTransitionWitnessJson::deserialize(const JsonValue& value) {
  return read_json_value<LCColorTransitionWitnessJson>(value);
}
ColorContractionJson ColorContractionJson::deserialize(const JsonValue& value) {
  return read_json_value<ColorContractionJson>(value);
}
SymmetryProofJson SymmetryProofJson::deserialize(const JsonValue& value) { return read_json_value<SymmetryProofJson>(value); }
RuntimeHelicityVariantJson RuntimeHelicityVariantJson::deserialize(const JsonValue& value) {
  return read_json_value<RuntimeHelicityVariantJson>(value);
}
RuntimeHelicityContractJson RuntimeHelicityContractJson::deserialize(const JsonValue& value) {
  return read_json_value<RuntimeHelicityContractJson>(value);
}
EvaluatorBindingJson EvaluatorBindingJson::deserialize(const JsonValue& value) {
  return read_json_value<EvaluatorBindingJson>(value);
}

// Uses the same codec as the `nc_polynomial` field above, so a polynomial read alone and one
// inside a contraction accept the same terms.
std::vector<CatalogNcTerm> read_nc_polynomial(const JsonValue& value) {
  return read_json_value<std::vector<CatalogNcTerm>, binding_rows::NcPolynomial>(value);
}

std::vector<ExactFactorJson> read_exact_factor_list(const JsonValue& value) {
  return read_json_value<std::vector<ExactFactorJson>>(value);
}

void check_lc_witness_port_fields(const LCColorTransitionWitnessJson& witness) {
  const auto& pairings = witness.input_port_pairings;
  const auto& bindings = witness.result_port_bindings;
  // Comparing the two presence flags catches either field given without the other.
  if (pairings.has_value() != bindings.has_value()) {
    fail(ErrorKind::InvalidArgument, "LC color witness port-pairing and result-binding fields must be paired");
  }
  // Past the first check, present pairings imply present bindings, so dereferencing `bindings` is
  // valid here. Only the case of both lists empty is refused: empty pairings with one binding
  // pass.
  if (pairings && pairings->empty() && bindings->empty()) {
    fail(ErrorKind::InvalidArgument, "LC color witness must omit empty canonical port fields");
  }
}

// The negated less-than also refuses equal ids. Going from "a" to "ab" passes, while "a" to "a"
// and "b" to "ab" fail.
void check_runtime_helicity_variant_order(const RuntimeHelicityVariantJson& previous,
                                          const RuntimeHelicityVariantJson& variant) {
  // std::string compares its bytes as unsigned char, a proper prefix first.
  if (!(previous.source_template_id < variant.source_template_id)) {
    fail(ErrorKind::InvalidArgument, "runtime-helicity variants must be in strict source-template order");
  }
}

// Entry k of one list belongs to entry k of the other, and the conversion later indexes both with
// one counter.
void check_runtime_helicity_embedding_lengths(const RuntimeHelicityVariantJson& variant) {
  if (variant.embedding_source_components.size() != variant.embedding_factors.size()) {
    fail(ErrorKind::InvalidArgument, "runtime-helicity embedding components and factors must have equal length");
  }
}

void check_catalog_binding_rows(std::span<const ColorContractionJson> color_contractions,
                                std::span<const RuntimeHelicityContractJson> runtime_helicity_contracts) {
  for (const ColorContractionJson& contraction : color_contractions) {
    for (const LCColorTransitionWitnessJson& witness : contraction.transition_witnesses) {
      check_lc_witness_port_fields(witness);
    }
  }
  for (const RuntimeHelicityContractJson& contract : runtime_helicity_contracts) {
    for (std::size_t v = 0; v < contract.variants.size(); ++v) {
      // The first variant has no predecessor, and `v - 1` would wrap at zero. Comparing neighbours
      // is enough to make the ids of a whole contract distinct, since the order is transitive. The
      // comparison starts afresh with each contract, so two contracts may name the same source.
      if (v > 0) check_runtime_helicity_variant_order(contract.variants[v - 1], contract.variants[v]);
      check_runtime_helicity_embedding_lengths(contract.variants[v]);
    }
  }
}

}  // namespace trindle
