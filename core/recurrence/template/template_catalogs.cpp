/*
 * Turns the raw catalog tables of a template input into lists of strings, digests and exact
 * factors indexed by id, and checks that the catalogs are in strict ascending order. That order
 * gives a value one id within its catalog, which lets later checks compare ids instead of
 * contents. Strings are read first, because coupling orders, quantum-number flows and exact
 * factors refer to them by id. Sequences and flows are checked in place and not copied. The
 * resulting strings are views into the input's bytes, so those bytes must outlive the catalogs.
 */
#include "recurrence/template/template_catalogs.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/column_checks.hpp"

namespace trindle {
namespace {

// Fills catalogs.strings so that the position is the string id. The entries are views into
// input.string_bytes; nothing is copied.
void read_catalog_strings(const RecurrenceTemplateInput& input, TemplateCatalogs& catalogs) {
  std::vector<ColumnRange> ranges;
  ranges.reserve(input.string_ranges.size());
  for (const TemplateStringRange& range : input.string_ranges) ranges.push_back({range.start, range.count});
  // Ranges are checked before the bytes are cut, since substr would silently shorten a count that
  // runs past the end.
  check_packed_ranges("string catalog", ranges, input.string_bytes.size());
  const std::string_view bytes(reinterpret_cast<const char*>(input.string_bytes.data()), input.string_bytes.size());
  catalogs.strings.reserve(ranges.size());
  std::string problem;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::string_view text = bytes.substr(ranges[i].start, ranges[i].count);
    if (!utf8_text_or_problem(text, problem)) fail(ErrorKind::InvalidArgument, "string {} is not UTF-8: {}", i, problem);
    if (text.empty()) fail(ErrorKind::InvalidArgument, "string catalog row {} is empty", i);
    // The comparison is by bytes, with a prefix first: "a", "ab", "b" is accepted, while a
    // repeated "ab" fails. Because of this, ascending string ids also mean ascending texts.
    if (i > 0 && !(catalogs.strings.back() < text)) {
      fail(ErrorKind::InvalidArgument, "string catalog is not in strict canonical order at row {}", i);
    }
    catalogs.strings.push_back(text);
  }
}

void read_catalog_digests(const RecurrenceTemplateInput& input, TemplateCatalogs& catalogs) {
  // Ids are checked in a pass of their own, so a wrong id in the last row is reported before a bad
  // digest value in the first. From here on the row number can stand for the id.
  for (std::size_t r = 0; r < input.digest_catalog.size(); ++r) {
    if (input.digest_catalog[r].id != r) {
      fail(ErrorKind::InvalidArgument, "{} row {} has noncanonical id {}", "digest catalog", r, input.digest_catalog[r].id);
    }
  }
  catalogs.digests.reserve(input.digest_catalog.size());
  for (std::size_t i = 0; i < input.digest_catalog.size(); ++i) {
    const Sha256Digest& digest = input.digest_catalog[i].value;
    if (std::all_of(digest.begin(), digest.end(), [](std::uint8_t byte) { return byte == 0; })) {
      fail(ErrorKind::InvalidArgument, "digest catalog row {} is invalid: {}", i, "semantic digest must not be all zero");
    }
    // Strict order keeps digests unique, so two equal ids mean equal digests and two different ids
    // mean different ones.
    if (i > 0 && !(catalogs.digests.back() < digest)) {
      fail(ErrorKind::InvalidArgument, "digest catalog is not in strict canonical order at row {}", i);
    }
    catalogs.digests.push_back(digest);
  }
}

// Dense packed ranges, entries ascending (a proper prefix first), empty entries refused when asked.
template <typename Value>
void check_ordered_sequence_catalog(std::string_view label, std::span<const TemplateIdentifiedRange> ranges,
                                    std::span<const Value> values, bool refuse_empty) {
  // The ranges have to be checked before subspan cuts them, because subspan does not test its
  // bounds.
  check_sequence_catalog(label, ranges, values.size());
  std::span<const Value> previous;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::span<const Value> entry = values.subspan(ranges[i].start, ranges[i].count);
    if (refuse_empty && entry.empty()) fail(ErrorKind::InvalidArgument, "{} row {} is empty", label, i);
    // Entries 1 then 1, 2 then 2 are in order; 1, 2 followed by 1 is not. Nothing sorts before an
    // empty entry, so where empty ones are allowed there can be just one, at row 0.
    if (i > 0 && !std::lexicographical_compare(previous.begin(), previous.end(), entry.begin(), entry.end())) {
      fail(ErrorKind::InvalidArgument, "{} is not in strict canonical order at row {}", label, i);
    }
    previous = entry;
  }
}

// Collects the terms of a set as pairs of name id and power, then compares the set with the one
// before it. Ranges are checked first, so the term index stays inside coupling_order_terms.
void check_coupling_order_catalog(const RecurrenceTemplateInput& input, std::size_t string_count) {
  check_sequence_catalog("coupling-order catalog", input.coupling_order_ranges, input.coupling_order_terms.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> previous;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> current;
  for (std::size_t s = 0; s < input.coupling_order_ranges.size(); ++s) {
    const TemplateIdentifiedRange& range = input.coupling_order_ranges[s];
    current.clear();
    for (std::uint64_t t = range.start; t < range.start + range.count; ++t) {
      const TemplateCouplingOrderTermRecord& term = input.coupling_order_terms[t];
      // A term repeats the number of its set, and this must agree with the range that covers it.
      if (term.set_id != s) {
        fail(ErrorKind::InvalidArgument, "coupling-order term names set {}, expected {}", term.set_id, s);
      }
      template_index_check(term.name_string_id, string_count, "coupling-order name");
      // Names ascend strictly, so a name occurs once per set. The power is not limited here.
      if (!current.empty() && term.name_string_id <= current.back().first) {
        fail(ErrorKind::InvalidArgument, "coupling-order set {} is not strictly name ordered", s);
      }
      current.emplace_back(term.name_string_id, term.power);
    }
    // Pairs compare by name, then power, and a shorter prefix comes first: {(2,1)}, {(2,1),(5,1)},
    // {(2,3)} is in order. An empty set can only be set 0.
    if (s > 0 && !(previous < current)) {
      fail(ErrorKind::InvalidArgument, "coupling-order catalog is not in strict canonical order at set {}", s);
    }
    // Swapping keeps both buffers allocated; the old content now in current is cleared at the
    // start of the next round.
    std::swap(previous, current);
  }
}

// Works like check_coupling_order_catalog, except that a pair holds two string ids, name and
// expression, and both are bounded.
void check_quantum_number_flow_catalog(const RecurrenceTemplateInput& input, std::size_t string_count) {
  check_sequence_catalog("quantum-number-flow catalog", input.quantum_number_flow_ranges,
                         input.quantum_number_flow_terms.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> previous;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> current;
  for (std::size_t f = 0; f < input.quantum_number_flow_ranges.size(); ++f) {
    const TemplateIdentifiedRange& range = input.quantum_number_flow_ranges[f];
    current.clear();
    for (std::uint64_t t = range.start; t < range.start + range.count; ++t) {
      const TemplateQuantumNumberFlowTermRecord& term = input.quantum_number_flow_terms[t];
      if (term.flow_id != f) {
        fail(ErrorKind::InvalidArgument, "quantum-number-flow term names flow {}, expected {}", term.flow_id, f);
      }
      template_index_check(term.name_string_id, string_count, "quantum-number name");
      template_index_check(term.expression_string_id, string_count, "quantum-number expression");
      if (!current.empty() && term.name_string_id <= current.back().first) {
        fail(ErrorKind::InvalidArgument, "quantum-number flow {} is not strictly name ordered", f);
      }
      current.emplace_back(term.name_string_id, term.expression_string_id);
    }
    // The expression id decides only between flows whose names agree up to that term. Two flows
    // with identical terms are refused.
    if (f > 0 && !(previous < current)) {
      fail(ErrorKind::InvalidArgument, "quantum-number-flow catalog is not in strict canonical order at flow {}", f);
    }
    std::swap(previous, current);
  }
}

// Needs catalogs.strings to be filled already, because the four parts of a factor are decimal
// texts named by string id.
void read_catalog_exact_factors(const RecurrenceTemplateInput& input, TemplateCatalogs& catalogs) {
  for (std::size_t r = 0; r < input.exact_factors.size(); ++r) {
    if (input.exact_factors[r].id != r) {
      fail(ErrorKind::InvalidArgument, "{} row {} has noncanonical id {}", "exact-factor catalog", r,
           input.exact_factors[r].id);
    }
  }
  constexpr std::string_view labels[] = {"exact real numerator", "exact real denominator", "exact imaginary numerator",
                                         "exact imaginary denominator"};
  std::array<ExactInteger, 4> previous{};
  catalogs.exact_factors.reserve(input.exact_factors.size());
  for (std::size_t i = 0; i < input.exact_factors.size(); ++i) {
    const TemplateExactFactorRecord& row = input.exact_factors[i];
    const std::uint32_t ids[] = {row.real_numerator_string_id, row.real_denominator_string_id,
                                 row.imag_numerator_string_id, row.imag_denominator_string_id};
    for (int k = 0; k < 4; ++k) template_index_check(ids[k], catalogs.strings.size(), labels[k]);
    std::array<ExactInteger, 4> written{};
    // The parts as written, kept for the comparison below. The flag is true at k = 1 and k = 3,
    // the two denominators.
    for (int k = 0; k < 4; ++k) written[k] = parse_exact_decimal_i128(catalogs.strings[ids[k]], k % 2 == 1, labels[k]);
    ExactComplexRational factor;
    // Caught and raised again to add the row number, which the parser does not know.
    try {
      factor.real = ExactRational::parse_decimal_parts(catalogs.strings[ids[0]], catalogs.strings[ids[1]]);
      factor.imag = ExactRational::parse_decimal_parts(catalogs.strings[ids[2]], catalogs.strings[ids[3]]);
    } catch (const TrindleError& error) {
      fail(ErrorKind::InvalidArgument, "exact factor {} is invalid: {}", i, error.message());
    }
    const std::array<ExactInteger, 4> reduced{factor.real.numerator, factor.real.denominator, factor.imag.numerator,
                                              factor.imag.denominator};
    // A part written as 2/4 comes back from the parser as 1/2 and no longer equals what was
    // written, so the row is refused. One value thus has one spelling in the catalog.
    if (reduced != written) fail(ErrorKind::InvalidArgument, "exact factor {} is not reduced canonically", i);
    // Rows are ordered by the four integers, not by numeric value: 1/2 comes before 1/3, because
    // the numerators tie and 2 is less than 3.
    if (i > 0 && !(previous < written)) {
      fail(ErrorKind::InvalidArgument, "exact-factor catalog is not in strict canonical order at row {}", i);
    }
    previous = written;
    catalogs.exact_factors.push_back(factor);
  }
}

}  // namespace

// The string reader must stay first: three of the later steps use the string list or its size. The
// two lists handed over by size are only bounded against it, while the exact factors read the
// texts.
TemplateCatalogs read_template_catalogs(const RecurrenceTemplateInput& input) {
  TemplateCatalogs catalogs;
  read_catalog_strings(input, catalogs);
  read_catalog_digests(input, catalogs);
  // The value type is spelled out because a vector argument gives the compiler nothing to deduce a
  // span's element type from.
  check_ordered_sequence_catalog<std::uint32_t>("u32 sequence catalog", input.u32_sequence_ranges,
                                                input.u32_sequence_values, false);
  check_ordered_sequence_catalog<std::int32_t>("i32 sequence catalog", input.i32_sequence_ranges,
                                               input.i32_sequence_values, false);
  // Unlike the two sequence catalogs above, a flavour flow may not be empty.
  check_ordered_sequence_catalog<std::int32_t>("flavour-flow catalog", input.flavour_flow_ranges,
                                               input.flavour_flow_values, true);
  check_coupling_order_catalog(input, catalogs.strings.size());
  check_quantum_number_flow_catalog(input, catalogs.strings.size());
  read_catalog_exact_factors(input, catalogs);
  return catalogs;
}

}  // namespace trindle
