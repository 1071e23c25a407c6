/*
 * Decodes the packed tables of the builder input and of the template into vectors indexed by ID.
 * Both decoders build their strings first, since the exact factors name their numerators and
 * denominators by string ID, and the template's coupling-order names are resolved the same way.
 * The resulting texts point into the input byte pools, and each view keeps a pointer to its input,
 * so the input must outlive the view.
 */
#include "recurrence/construct/catalog_views.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

std::string_view decode_packed_string(const ColumnRange& range, std::span<const std::uint8_t> bytes, std::string_view label,
                                      std::size_t index) {
  // The range is checked against the pool before the view is formed, so the pointer arithmetic
  // below stays inside the bytes. The index goes into the label so that a bad range names its row.
  const TableRange rows = checked_table_range(range.start, range.count, bytes.size(), fmt::format("{} {}", label, index));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + rows.start, rows.size());
  std::string problem;
  if (!utf8_text_or_problem(text, problem)) {
    fail(ErrorKind::InvalidArgument, "{} {} is not UTF-8: {}", label, index, problem);
  }
  return text;
}

std::vector<std::string_view> decode_string_catalog(std::span<const ColumnRange> ranges,
                                                    std::span<const std::uint8_t> bytes, std::string_view label) {
  std::vector<std::string_view> strings;
  strings.reserve(ranges.size());
  // Rows are decoded in order with no gaps, so a string's position in the result is its ID.
  for (std::size_t i = 0; i < ranges.size(); ++i) strings.push_back(decode_packed_string(ranges[i], bytes, label, i));
  return strings;
}

ExactComplexRational parse_template_exact_factor(std::span<const std::string_view> strings,
                                                 std::uint32_t real_numerator_string_id,
                                                 std::uint32_t real_denominator_string_id,
                                                 std::uint32_t imag_numerator_string_id,
                                                 std::uint32_t imag_denominator_string_id) {
  // All four texts are fetched before either part is parsed, so an absent ID is reported ahead of
  // a malformed number.
  const std::string_view real_numerator = string_catalog_get(strings, "factor numerator", real_numerator_string_id);
  const std::string_view real_denominator = string_catalog_get(strings, "factor denominator", real_denominator_string_id);
  const std::string_view imag_numerator = string_catalog_get(strings, "factor numerator", imag_numerator_string_id);
  const std::string_view imag_denominator = string_catalog_get(strings, "factor denominator", imag_denominator_string_id);
  ExactComplexRational factor;
  factor.real = ExactRational::parse_decimal_parts(real_numerator, real_denominator);
  factor.imag = ExactRational::parse_decimal_parts(imag_numerator, imag_denominator);
  return factor;
}

ProcessCatalogView decode_process_catalogs(const RecurrenceProcess& process) {
  ProcessCatalogView view;
  view.strings = decode_string_catalog(process.input.string_ranges, process.input.string_bytes, "recurrence process string");
  view.exact_factors.reserve(process.input.exact_factors.size());
  for (const BuilderExactFactorRow& row : process.input.exact_factors) {
    view.exact_factors.push_back(parse_template_exact_factor(view.strings, row));
  }
  // The pointer is borrowed: a temporary process would leave both it and the string views
  // dangling.
  view.process = &process;
  return view;
}

TemplateCatalogView decode_template_catalogs(const RecurrenceTemplateView& view) {
  TemplateCatalogView catalogs;
  catalogs.strings.reserve(view.string_ranges.size());
  for (std::size_t i = 0; i < view.string_ranges.size(); ++i) {
    // Template rows have their own record type; copying start and count into a ColumnRange lets
    // them share the decoder used for the builder input.
    const ColumnRange range{view.string_ranges[i].start, view.string_ranges[i].count};
    catalogs.strings.push_back(decode_packed_string(range, view.string_bytes, "recurrence template string", i));
  }
  catalogs.digests.reserve(view.digest_records.size());
  for (const TemplateDigestRecord& row : view.digest_records) {
    // Creating a SemanticDigest validates the row's value; the plain bytes are then stored at the
    // row's own index, which keeps digest IDs valid.
    catalogs.digests.push_back(SemanticDigest::create(row.value).bytes());
  }
  catalogs.exact_factors.reserve(view.exact_factor_records.size());
  for (const TemplateExactFactorRecord& row : view.exact_factor_records) {
    catalogs.exact_factors.push_back(parse_template_exact_factor(catalogs.strings, row));
  }
  for (const TemplateCouplingOrderTermRecord& term : view.coupling_order_terms) {
    catalogs.coupling_order_names.push_back(
        string_catalog_get(catalogs.strings, "coupling-order name", term.name_string_id));
  }
  // std::unique drops adjacent repeats alone, so the sort has to come first: names b, a, b become
  // a, b, b and then a, b. After this step a position in the list no longer corresponds to a
  // coupling-order term row.
  std::sort(catalogs.coupling_order_names.begin(), catalogs.coupling_order_names.end());
  catalogs.coupling_order_names.erase(
      std::unique(catalogs.coupling_order_names.begin(), catalogs.coupling_order_names.end()),
      catalogs.coupling_order_names.end());
  catalogs.template_view = &view;
  return catalogs;
}

}  // namespace trindle
