/*
 * Reads the shared catalogs of a builder input and rejects one whose rows are not in strictly
 * increasing order. The strings come first because the exact factors are spelled as string IDs,
 * and the later steps add to the same ProcessCatalogs. Strings and bitset words stay views into
 * the input, while digests and factors are decoded, so the input's storage must outlive the
 * result. The u32 sequences are checked but not stored; process_u32_sequence cuts them from the
 * input on demand.
 */
#include "recurrence/input/process_catalogs.hpp"

#include <algorithm>
#include <string>

#include "common/error.hpp"
#include "common/text.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/catalog_lookup.hpp"

namespace trindle {

namespace {

void read_process_strings(const RecurrenceBuilderInputView& input, ProcessCatalogs& catalogs) {
  check_packed_ranges("recurrence process strings", input.string_ranges, input.string_bytes.size());
  const std::string_view bytes(reinterpret_cast<const char*>(input.string_bytes.data()), input.string_bytes.size());
  catalogs.strings.reserve(input.string_ranges.size());
  std::string problem;
  for (std::size_t i = 0; i < input.string_ranges.size(); ++i) {
    const TableRange range = checked_table_range_with(input.string_ranges[i].start, input.string_ranges[i].count,
                                                      bytes.size(), deferred_label("process string {}", i));
    const std::string_view text = bytes.substr(range.start, range.size());
    if (text.empty()) fail(ErrorKind::InvalidArgument, "recurrence process string catalog row {} is empty", i);
    // Strict order also makes the strings distinct, so equal text means equal ID, which the
    // public-flow check relies on. string_view compares chars as unsigned bytes, so a byte of 0x80
    // or more sorts after ASCII.
    if (i > 0 && !(catalogs.strings.back() < text)) {
      fail(ErrorKind::InvalidArgument, "recurrence process string catalog is not in strict canonical byte order at row {}",
           i);
    }
    if (!utf8_text_or_problem(text, problem)) {
      fail(ErrorKind::InvalidArgument, "recurrence process string catalog row {} is not UTF-8: {}", i, problem);
    }
    catalogs.strings.push_back(text);
  }
}

void check_process_sequences(const RecurrenceBuilderInputView& input) {
  check_packed_ranges("recurrence process u32 sequences", input.u32_sequence_ranges, input.u32_sequence_values.size());
  std::span<const std::uint32_t> previous;
  for (std::size_t i = 0; i < input.u32_sequence_ranges.size(); ++i) {
    const TableRange range =
        checked_table_range_with(input.u32_sequence_ranges[i].start, input.u32_sequence_ranges[i].count,
                                 input.u32_sequence_values.size(), deferred_label("process u32 sequence {}", i));
    const auto values = input.u32_sequence_values.subspan(range.start, range.size());
    // The comparison is numeric, element by element, and a proper prefix sorts first: {}, {0}, {0,
    // 1}, {1} is in order. An empty sequence can therefore stand only in row 0, and a repeated
    // sequence fails.
    if (i > 0 && !std::lexicographical_compare(previous.begin(), previous.end(), values.begin(), values.end())) {
      fail(ErrorKind::InvalidArgument, "recurrence process u32-sequence catalog is not in strict canonical order at row {}",
           i);
    }
    previous = values;
  }
}

// Splits the rows into the columns that MultiwordMaskCatalog borrows. bit_count goes in as the
// population, so it must equal the number of set bits, not the width of the set.
void read_process_bitsets(const RecurrenceBuilderInputView& input, ProcessCatalogs& catalogs) {
  check_dense_catalog_ids("process bitset catalog", input.bitset_ranges,
                          [](const BuilderBitsetRangeRow& row) { return row.id; });
  catalogs.bitset_ranges.reserve(input.bitset_ranges.size());
  catalogs.bitset_populations.reserve(input.bitset_ranges.size());
  for (const BuilderBitsetRangeRow& row : input.bitset_ranges) {
    catalogs.bitset_ranges.push_back({row.start, row.count});
    catalogs.bitset_populations.push_back(row.bit_count);
  }
  catalogs.bitset_words = input.bitset_words;
  // bitsets() returns spans over the vectors just filled, so it is taken only after the last
  // push_back; growing them later could leave such spans dangling.
  check_multiword_mask_catalog(catalogs.bitsets(), true);
}

void read_process_digests(const RecurrenceBuilderInputView& input, ProcessCatalogs& catalogs) {
  check_dense_catalog_ids("process digest catalog", input.digest_catalog,
                          [](const BuilderDigestRow& row) { return row.id; });
  catalogs.digests.reserve(input.digest_catalog.size());
  for (std::size_t i = 0; i < input.digest_catalog.size(); ++i) {
    const Sha256Digest& bytes = input.digest_catalog[i].value;
    // The error is caught only to raise it again with the row number, which create is not given.
    try {
      catalogs.digests.push_back(SemanticDigest::create(bytes));
    } catch (const TrindleError& error) {
      fail(ErrorKind::InvalidArgument, "recurrence process digest catalog row {} is invalid: {}", i, error.message());
    }
    if (i > 0 && !(input.digest_catalog[i - 1].value < bytes)) {
      fail(ErrorKind::InvalidArgument, "recurrence process digest catalog is not in strict canonical order at row {}", i);
    }
  }
}

// The four integers of a factor in canonical form, compared as signed integers one after another.
bool factor_components_before(const ExactComplexRational& a, const ExactComplexRational& b) noexcept {
  // This is an order of the encoding, not of value: 1/2 comes before 1/3, since the numerators tie
  // and 2 < 3.
  const ExactInteger left[] = {a.real.numerator, a.real.denominator, a.imag.numerator, a.imag.denominator};
  const ExactInteger right[] = {b.real.numerator, b.real.denominator, b.imag.numerator, b.imag.denominator};
  return std::lexicographical_compare(std::begin(left), std::end(left), std::begin(right), std::end(right));
}

void read_process_factors(const RecurrenceBuilderInputView& input, ProcessCatalogs& catalogs) {
  check_dense_catalog_ids("process exact-factor catalog", input.exact_factors,
                          [](const BuilderExactFactorRow& row) { return row.id; });
  catalogs.factors.reserve(input.exact_factors.size());
  const std::span<const std::string_view> strings = catalogs.strings;
  for (std::size_t i = 0; i < input.exact_factors.size(); ++i) {
    const BuilderExactFactorRow& row = input.exact_factors[i];
    // The order of these texts must match that of parts below, as the two are paired by index.
    const std::string_view texts[] = {
        catalog_string(strings, row.real_numerator_string_id, "process exact real numerator"),
        catalog_string(strings, row.real_denominator_string_id, "process exact real denominator"),
        catalog_string(strings, row.imag_numerator_string_id, "process exact imaginary numerator"),
        catalog_string(strings, row.imag_denominator_string_id, "process exact imaginary denominator"),
    };
    ExactComplexRational factor;
    try {
      factor = ExactComplexRational::parse_decimal_parts(texts[0], texts[1], texts[2], texts[3]);
    } catch (const TrindleError& error) {
      fail(ErrorKind::InvalidArgument, "recurrence process exact factor {} is invalid: {}", i, error.message());
    }
    const ExactInteger parts[] = {factor.real.numerator, factor.real.denominator, factor.imag.numerator,
                                  factor.imag.denominator};
    for (int k = 0; k < 4; ++k) {
      // Printing each parsed integer back and comparing it with its source text rejects any
      // spelling that the parser accepts but the printer would not produce, so one value cannot
      // appear in two forms.
      if (exact_integer_decimal_text(parts[k]) != texts[k]) {
        fail(ErrorKind::InvalidArgument, "recurrence process exact factor {} is not in canonical reduced decimal form", i);
      }
    }
    if (i > 0 && !factor_components_before(catalogs.factors.back(), factor)) {
      fail(ErrorKind::InvalidArgument, "recurrence process exact-factor catalog is not in strict canonical order at row {}",
           i);
    }
    catalogs.factors.push_back(factor);
  }
}

}  // namespace

ProcessCatalogs read_process_catalogs(const RecurrenceBuilderInputView& input) {
  ProcessCatalogs catalogs;
  read_process_strings(input, catalogs);
  check_process_sequences(input);
  read_process_bitsets(input, catalogs);
  read_process_digests(input, catalogs);
  read_process_factors(input, catalogs);
  return catalogs;
}

std::span<const std::uint32_t> process_u32_sequence(const RecurrenceBuilderInputView& input, std::uint32_t id,
                                                    std::string_view label) {
  // Must come before the row is indexed. process_u32_sequence_with gets here only after its quick
  // lookup failed, with the label built at that point; a direct caller gets the same checks and,
  // on success, a span that borrows from the input.
  check_id_reference(id, input.u32_sequence_ranges.size(), label);
  const ColumnRange& row = input.u32_sequence_ranges[id];
  const TableRange range = checked_table_range(row.start, row.count, input.u32_sequence_values.size(), label);
  return input.u32_sequence_values.subspan(range.start, range.size());
}

}  // namespace trindle
