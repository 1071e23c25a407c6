// The lookups through which the on-the-fly template tables resolve the IDs stored in template
// rows, each under the caller's label: signed sequences and flavour flows, optional exact factors,
// the canonical input order, the exact product of a row's factor and its colour coefficient, the
// evaluator binding a row names in its role, and the decoded LC witnesses of a colour contraction.
// The u32-sequence, factor, digest and string lookups are those of catalog_lookups.hpp.
//
// Unprefixed messages are InvalidArgument; prefixed ones read "on-the-fly recurrence: " first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// "{label} sequence {id} is absent", then the range messages under `label`.
std::span<const std::int32_t> on_the_fly_i32_sequence_get(const RecurrenceTemplateView& view, std::string_view label,
                                                          std::uint32_t id);
std::span<const std::int32_t> on_the_fly_flavour_flow_get(const RecurrenceTemplateView& view, std::string_view label,
                                                          std::uint32_t id);

// None for 0xFFFFFFFF, looked at nothing; otherwise "{label} factor {id} is absent".
std::optional<ExactComplexRational> optional_exact_factor_get(std::span<const ExactComplexRational> factors,
                                                              std::string_view label, std::uint32_t id);

struct CanonicalInputOrder {
  std::uint32_t first_input = 0;        // 0 or 1
  std::uint32_t order_is_identity = 1;  // 1 for (0, 1), 0 for (1, 0)

  friend bool operator==(const CanonicalInputOrder&, const CanonicalInputOrder&) = default;
};

// (0, 1) or (1, 0); anything else fails with `message`, prefixed, InvalidArgument.
CanonicalInputOrder decode_canonical_input_order(std::span<const std::uint32_t> order, std::string_view message);

// One times `exact_factor` times `color_coefficient`, each step checked.
ExactComplexRational exact_factor_product(const ExactComplexRational& exact_factor,
                                          const ExactComplexRational& color_coefficient);

// The record naming an evaluator binding, which fixes the contract kind the binding must have.
enum class EvaluatorBindingRole : std::uint8_t { Transition, Closure, Source };

// Binding `id` in `role`: "{role} evaluator binding is absent" for an ID past the rows, "{role}
// evaluator binding has the wrong role" for a row not at its own ID or of another contract kind,
// "unsupported evaluator contract kind {}" (unprefixed) for a kind past the table. Prefixed;
// InvalidArgument for transitions and closures, Integrity for sources.
const TemplateEvaluatorBindingRecord& role_checked_evaluator_binding(const RecurrenceTemplateView& view,
                                                                     std::uint32_t id, EvaluatorBindingRole role);

// Witness rows of a colour contraction (`color_contraction_witness_rows`), each decoded in order;
// the first error ends the list.
std::vector<DecodedLcWitness> decode_lc_witness_list(const TemplateCatalogView& catalogs,
                                                     std::span<const TemplateLcColorTransitionWitnessRecord> rows);

}  // namespace trindle
