// The catalog views of a construction: the builder input's and the template's strings, digests,
// exact factors and coupling-order names, decoded and checked once so that later phases index
// them by ID without checking again. Texts are borrowed from the inputs' byte pools.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct ProcessCatalogView {
  std::vector<std::string_view> strings;
  std::vector<ExactComplexRational> exact_factors;
  const RecurrenceProcess* process = nullptr;
};

struct TemplateCatalogView {
  std::vector<std::string_view> strings;
  std::vector<Sha256Digest> digests;
  std::vector<ExactComplexRational> exact_factors;
  std::vector<std::string_view> coupling_order_names;  // distinct, ascending byte order
  const RecurrenceTemplateView* template_view = nullptr;
};

// Entry `index` of a packed string table: its range under "{label} {index}", then "{label} {index}
// is not UTF-8: {}".
std::string_view decode_packed_string(const ColumnRange& range, std::span<const std::uint8_t> bytes, std::string_view label,
                                      std::size_t index);

// Every entry in row order.
std::vector<std::string_view> decode_string_catalog(std::span<const ColumnRange> ranges,
                                                    std::span<const std::uint8_t> bytes, std::string_view label);

// The factor a row of four string IDs spells: "factor numerator string {} is absent", "factor
// denominator string {} is absent" (fetched in the order real numerator, real denominator, imaginary
// numerator, imaginary denominator), then the parser's errors for the real and the imaginary part.
ExactComplexRational parse_template_exact_factor(std::span<const std::string_view> strings,
                                                 std::uint32_t real_numerator_string_id,
                                                 std::uint32_t real_denominator_string_id,
                                                 std::uint32_t imag_numerator_string_id,
                                                 std::uint32_t imag_denominator_string_id);

template <typename Row>
ExactComplexRational parse_template_exact_factor(std::span<const std::string_view> strings, const Row& row) {
  return parse_template_exact_factor(strings, row.real_numerator_string_id, row.real_denominator_string_id,
                                     row.imag_numerator_string_id, row.imag_denominator_string_id);
}

// The process's strings (label "recurrence process string") and exact factors.
ProcessCatalogView decode_process_catalogs(const RecurrenceProcess& process);

// The template's strings (label "recurrence template string"), digests ("semantic digest must not
// be all zero"), exact factors and distinct coupling-order names ("coupling-order name string {}
// is absent"), in this order.
TemplateCatalogView decode_template_catalogs(const RecurrenceTemplateView& view);

}  // namespace trindle
