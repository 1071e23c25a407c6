/*
 * Tests the reading of a recurrence builder input: valid inputs must parse into the expected
 * process, and damaged ones must fail with an exact error. The helpers decode a catalog into plain
 * vectors, edit it, write it back, and renumber the ID columns that point into it. The
 * table-driven tests take a fresh copy of a valid input per row, apply one change and compare the
 * whole outcome, message included. IDs are positions in sorted catalogs, so an ID found before an
 * insert may be stale after it. The last tests cover the rotation proof of a two-line sector and
 * the release of heap memory after a failed read.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "support/builder_input_writer.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// Catalog edits that keep the catalogs canonical: a new entry goes to its sorted place and every
// ID column of the sections follows.

std::vector<std::string> reader_strings(const RecurrenceBuilderInput& input) {
  // Decodes the catalog into owned strings, so a caller may rewrite the input's byte column while
  // still holding the result. The index in the returned vector is the string ID.
  std::vector<std::string> texts;
  for (const ColumnRange& range : input.string_ranges) {
    // The range gives start and length in bytes, so nothing depends on a terminator. Ranges must
    // lie inside string_bytes, because this helper does not check them.
    texts.emplace_back(reinterpret_cast<const char*>(input.string_bytes.data()) + range.start, range.count);
  }
  return texts;
}

// Rebuilds both string columns from scratch in the given order, without sorting and without
// touching any ID column. That lets tests write deliberately disordered catalogs as well as
// canonical ones.
void reader_set_strings(RecurrenceBuilderInput& input, const std::vector<std::string>& texts) {
  input.string_ranges.clear();
  input.string_bytes.clear();
  for (const std::string& text : texts) {
    // The start is the byte count before the text is appended, so the range has to be pushed
    // first. For "ab" and "c" the ranges become {0, 2} and {2, 1}.
    input.string_ranges.push_back({input.string_bytes.size(), text.size()});
    input.string_bytes.insert(input.string_bytes.end(), text.begin(), text.end());
  }
}

// Finds the ID by a linear search, which also works on a catalog that is out of order. A missing
// text fails the test without stopping it, and the result is then the catalog size, one past the
// last valid ID.
std::uint32_t reader_string_id(const RecurrenceBuilderInput& input, std::string_view text) {
  const auto texts = reader_strings(input);
  const auto found = std::find(texts.begin(), texts.end(), text);
  EXPECT_NE(found, texts.end()) << text;
  return static_cast<std::uint32_t>(found - texts.begin());
}

// Every string ID column, for remapping.
void reader_for_string_ids(RecurrenceBuilderInput& input, const std::function<void(std::uint32_t&)>& visit) {
  // The visitor gets a reference and may change the ID in place. A string ID column that is not
  // visited here would keep its old number after an insert and name the wrong text, so a new
  // column has to be added to this list.
  for (auto& row : input.header) {
    visit(row.abi_string_id);
    visit(row.process_id_string_id);
  }
  for (auto& row : input.header_digests) visit(row.role_string_id);
  for (auto& row : input.exact_factors) {
    visit(row.real_numerator_string_id);
    visit(row.real_denominator_string_id);
    visit(row.imag_numerator_string_id);
    visit(row.imag_denominator_string_id);
  }
  for (auto& row : input.coupling_limits) visit(row.name_string_id);
  for (auto& row : input.physical_lc_sectors) {
    visit(row.public_id_string_id);
    visit(row.closure_proof_algorithm_string_id);
  }
  for (auto& row : input.public_lc_flows) visit(row.public_id_string_id);
  for (auto& row : input.replay_partitions) visit(row.proof_algorithm_string_id);
  for (auto& row : input.normalization) visit(row.convention_string_id);
  for (auto& row : input.parameter_projection) visit(row.runtime_name_string_id);
  for (auto& row : input.semantic_template_references) visit(row.kind_string_id);
}

// Returns the ID of the text, inserting it only when it is absent, so strict ordering and
// uniqueness survive. The catalog must already be sorted, since the place is found by binary
// search. IDs the caller looked up earlier can be out of date afterwards.
std::uint32_t reader_insert_string(RecurrenceBuilderInput& input, const std::string& text) {
  auto texts = reader_strings(input);
  // Strings compare as unsigned bytes here, which gives the byte order that the catalog uses.
  const auto at = static_cast<std::uint32_t>(std::lower_bound(texts.begin(), texts.end(), text) - texts.begin());
  if (at < texts.size() && texts[at] == text) return at;
  texts.insert(texts.begin() + at, text);
  reader_set_strings(input, texts);
  // Entries from the insertion point on moved up by one, so their IDs follow. Inserting "b" into
  // "a", "c" gives position 1: ID 0 stays and ID 1 becomes 2.
  reader_for_string_ids(input, [&](std::uint32_t& id) { id += id >= at ? 1 : 0; });
  return at;
}

// Decodes the sequence catalog into owned vectors indexed by sequence ID. A range with count 0
// gives an empty vector, which is a valid entry.
std::vector<std::vector<std::uint32_t>> reader_sequences(const RecurrenceBuilderInput& input) {
  std::vector<std::vector<std::uint32_t>> sequences;
  for (const ColumnRange& range : input.u32_sequence_ranges) {
    const auto first = input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
    sequences.emplace_back(first, first + static_cast<std::ptrdiff_t>(range.count));
  }
  return sequences;
}

// Writes the sequences back in the order given, with no sorting and no change to ID columns. Use
// reader_insert_sequence where references have to stay correct.
void reader_set_sequences(RecurrenceBuilderInput& input, const std::vector<std::vector<std::uint32_t>>& sequences) {
  input.u32_sequence_ranges.clear();
  input.u32_sequence_values.clear();
  for (const auto& values : sequences) {
    // The current value count is the start of the new range, so it is read before the values are
    // appended. An empty sequence gets a range of length 0 and adds no values.
    input.u32_sequence_ranges.push_back({input.u32_sequence_values.size(), values.size()});
    input.u32_sequence_values.insert(input.u32_sequence_values.end(), values.begin(), values.end());
  }
}

// Looks up a sequence that is expected to exist. If it does not, the test fails but goes on, and
// the returned ID is one past the end.
std::uint32_t reader_sequence_id(const RecurrenceBuilderInput& input, const std::vector<std::uint32_t>& values) {
  const auto sequences = reader_sequences(input);
  const auto found = std::find(sequences.begin(), sequences.end(), values);
  EXPECT_NE(found, sequences.end());
  return static_cast<std::uint32_t>(found - sequences.begin());
}

// Sequence counterpart of reader_insert_string: reuses an equal entry, otherwise inserts at the
// sorted place and renumbers the columns below. A new sequence ID column needs a shift here too,
// or its rows would point one entry too low after an insert.
std::uint32_t reader_insert_sequence(RecurrenceBuilderInput& input, const std::vector<std::uint32_t>& values) {
  auto sequences = reader_sequences(input);
  // Vectors compare lexicographically and a prefix sorts first. With {}, {0, 1, 2}, {0, 2, 1} in
  // the catalog, {0, 1} goes to position 1 and the two longer entries become 2 and 3.
  const auto at = static_cast<std::uint32_t>(std::lower_bound(sequences.begin(), sequences.end(), values) - sequences.begin());
  if (at < sequences.size() && sequences[at] == values) return at;
  sequences.insert(sequences.begin() + at, values);
  reader_set_sequences(input, sequences);
  const auto shift = [at](std::uint32_t& id) { id += id >= at ? 1 : 0; };
  for (auto& row : input.lc_open_strings) {
    shift(row.adjoint_sequence_id);
    shift(row.singlet_sequence_id);
  }
  for (auto& row : input.physical_lc_sectors) {
    shift(row.trace_sequence_id);
    shift(row.singlet_sequence_id);
    shift(row.word_sequence_id);
  }
  for (auto& row : input.public_lc_flows) {
    shift(row.word_sequence_id);
    shift(row.source_slot_permutation_sequence_id);
  }
  for (auto& row : input.replay_targets) {
    shift(row.external_permutation_sequence_id);
    shift(row.source_slot_permutation_sequence_id);
  }
  return at;
}

// A one-word bitset, at its sorted place (inputs here have single-word bitsets only).
std::uint32_t reader_insert_word_bitset(RecurrenceBuilderInput& input, std::uint64_t word) {
  // Each bitset is reduced to one number so that the catalog can be searched and sorted by value.
  // An empty range stands for the value 0.
  std::vector<std::uint64_t> words;
  for (const auto& row : input.bitset_ranges) {
    EXPECT_LE(row.count, 1u);
    words.push_back(row.count == 0 ? 0 : input.bitset_words[row.start]);
  }
  const auto at = static_cast<std::uint32_t>(std::lower_bound(words.begin(), words.end(), word) - words.begin());
  // The word is inserted without looking for an equal entry, so callers should pass one that the
  // catalog does not hold yet.
  words.insert(words.begin() + at, word);
  input.bitset_ranges.clear();
  input.bitset_words.clear();
  for (const std::uint64_t value : words) {
    // Zero is stored as a range without words, because a stored trailing zero word is not
    // canonical.
    const std::uint64_t count = value == 0 ? 0 : 1;
    // The row holds its own position as ID, the start word, the word count and the number of set
    // bits. For 0b11 that is one word with population 2. The start is taken before the word is
    // appended.
    input.bitset_ranges.push_back({static_cast<std::uint32_t>(input.bitset_ranges.size()), input.bitset_words.size(), count,
                                   static_cast<std::uint64_t>(std::popcount(value))});
    if (count != 0) input.bitset_words.push_back(value);
  }
  // Mask IDs at or after the new entry move up by one, in the header, the legs and the sectors.
  // The new ID is returned for the caller to store.
  const auto shift = [at](std::uint32_t& id) { id += id >= at ? 1 : 0; };
  for (auto& row : input.header) shift(row.process_support_mask_id);
  for (auto& row : input.external_legs) {
    shift(row.momentum_mask_id);
    shift(row.support_mask_id);
  }
  for (auto& row : input.physical_lc_sectors) shift(row.support_mask_id);
  return at;
}

// The exact-factor catalog replaced by factors written as four texts each.
void reader_set_factor_texts(RecurrenceBuilderInput& input, const std::vector<std::array<std::string, 4>>& factors) {
  // All texts go in before any ID is read. An insert can shift the IDs of strings already present,
  // and a row built between two inserts would have to be renumbered again.
  for (const auto& texts : factors) {
    for (const std::string& text : texts) reader_insert_string(input, text);
  }
  // The old factors are dropped and the new ones numbered from 0 in the order given, not sorted. A
  // test can therefore produce a catalog that is out of order on purpose.
  input.exact_factors.clear();
  for (const auto& texts : factors) {
    const auto id = static_cast<std::uint32_t>(input.exact_factors.size());
    input.exact_factors.push_back({id, reader_string_id(input, texts[0]), reader_string_id(input, texts[1]),
                                   reader_string_id(input, texts[2]), reader_string_id(input, texts[3])});
  }
}

// Returns the first row of the given kind, which matters where a kind has several templates. A
// kind with no row marks the test as failed and yields 0, so the caller still gets a number to
// index with.
std::size_t reader_reference_row(const RecurrenceBuilderInput& input, std::string_view kind) {
  const std::uint32_t kind_id = reader_string_id(input, kind);
  for (std::size_t i = 0; i < input.semantic_template_references.size(); ++i) {
    if (input.semantic_template_references[i].kind_string_id == kind_id) return i;
  }
  ADD_FAILURE() << kind;
  return 0;
}

// Finds the header digest row by role text, comparing IDs after one catalog lookup. As in the
// reference lookup, a miss records a failure and returns 0.
std::size_t reader_role_row(const RecurrenceBuilderInput& input, std::string_view role) {
  const std::uint32_t role_id = reader_string_id(input, role);
  for (std::size_t i = 0; i < input.header_digests.size(); ++i) {
    if (input.header_digests[i].role_string_id == role_id) return i;
  }
  ADD_FAILURE() << role;
  return 0;
}

// Each byte becomes exactly two lowercase digits, so 0x0a gives "0a". The result is compared as
// part of an error message, where a dropped leading zero would show up as a mismatch.
std::string reader_hex(const Sha256Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

// Runs the reader for its outcome only and discards the process, so success and failure can be
// compared in the same way.
Outcome read_outcome(const RecurrenceBuilderInput& input) {
  return outcome_of([&] { (void)parse_recurrence_builder_input(input); });
}

// Checks the sample input that most rows of the following tables start from. Its sizes are pinned
// because those rows contain literal numbers derived from them.
TEST(RecurrenceBuilderInput, WorkedSampleReads) {
  const RecurrenceBuilderInput input = test::gluon_sample_builder_input();
  // With 15 strings the last row is 14 and the first ID out of range is 15. Both numbers appear in
  // expected messages further down, so a change to the sample's strings has to be carried there.
  EXPECT_EQ(input.string_ranges.size(), 15u);
  const std::vector<std::vector<std::uint32_t>> sequences = {{}, {0, 1, 2}, {0, 2, 1}};
  EXPECT_EQ(reader_sequences(input), sequences);

  const RecurrenceProcess process = parse_recurrence_builder_input(input);
  // The process keeps the whole input unchanged; the reordering of template references checked
  // below happens in a separate list.
  EXPECT_EQ(process.input, input);
  EXPECT_EQ(process.strategy, RecurrenceStrategy::AllFlowUnion);
  EXPECT_EQ(process.external_leg_count, 3u);
  EXPECT_EQ(process.source_state_count, input.source_states.size());
  EXPECT_EQ(process.physical_sector_count, 1u);
  EXPECT_EQ(process.public_flow_count, 2u);
  EXPECT_EQ(process.replay_partition_count, 0u);
  EXPECT_EQ(process.replay_target_count, 0u);
  EXPECT_EQ(process.semantic_template_reference_count, input.semantic_template_references.size());
  EXPECT_FALSE(process.selected_flow_mode);
  EXPECT_FALSE(process.selected_source_mode);
  EXPECT_FALSE(process.fermion_pairing.has_value());
  EXPECT_TRUE(process.semantic_digests.additional_roles.empty());
  EXPECT_EQ(process.semantic_digests.input_digest.bytes(), input.input_digest);

  // Given by kind text (closure first), kept by kind number (parameters first).
  const auto& references = process.semantic_template_references;
  // Input rows are sorted by the text of their kind, and "closure" sorts before "current-state",
  // "parameter" and "source". It is therefore row 0 here, yet the last entry of the parsed list.
  const std::size_t closure = reader_reference_row(input, "closure");
  EXPECT_EQ(closure, 0u);
  EXPECT_EQ(input.semantic_template_references[closure].template_id, 4u);
  // Stops the test before the fixed indexes and back() are used on a list that is too short.
  ASSERT_GE(references.size(), 3u);
  EXPECT_EQ(references[0].kind, SemanticTemplateKind::Parameter);
  EXPECT_EQ(references[0].template_id, 1u);
  EXPECT_EQ(references[1].kind, SemanticTemplateKind::Parameter);
  EXPECT_EQ(references[1].template_id, 2u);
  EXPECT_EQ(references.back().kind, SemanticTemplateKind::Closure);
  EXPECT_EQ(references.back().template_id, 4u);
  // Within one kind the template ID decides, so the order of the parsed list is (kind number,
  // template ID), as with parameters 1 and 2 above.
  EXPECT_TRUE(std::is_sorted(references.begin(), references.end(), [](const auto& a, const auto& b) {
    return std::pair(a.kind, a.template_id) < std::pair(b.kind, b.template_id);
  }));
}

// One table row: a name for the trace, an edit of a valid input and the outcome expected after it.
// The expected value is built with the table, before any edit runs, so messages that quote input
// data take it from an unedited input.
struct ReaderMutation {
  std::string name;
  std::function<void(RecurrenceBuilderInput&)> change;
  Outcome expected;
};

// Pins which fault is reported when reading stops. Several rows carry more than one fault on
// purpose, and their expected message shows which check comes first.
TEST(RecurrenceBuilderInput, FirstFailingCheckInReadingOrder) {
  // Edits the decoded texts and writes them back while the ID columns stay as they were. Swapping
  // texts 3 and 4 is reported at row 4, the first row that is not greater than the one before it.
  const auto flip_strings = [](RecurrenceBuilderInput& input, auto edit) {
    auto texts = reader_strings(input);
    edit(texts);
    reader_set_strings(input, texts);
  };
  const ReaderMutation mutations[] = {
      {"another ABI, before any table",
       [](auto& input) {
         // The header is emptied and a string range starts at byte 1073741824, yet the ABI error
         // is the expected one. The ABI must therefore be checked before the tables are looked at.
         // Such an input must not go through reader_strings, which would follow that range.
         input.abi = "velmorra-recurrence-builder-input-v1";
         input.header.clear();
         input.string_ranges.push_back({1u << 30, 1});
       },
       test::compatibility("unsupported recurrence process input ABI velmorra-recurrence-builder-input-v1; expected "
                           "velmorra-recurrence-builder-input-v2")},
      {"strings out of order",
       [&](auto& input) { flip_strings(input, [](auto& texts) { std::swap(texts[3], texts[4]); }); },
       test::invalid_argument("recurrence process string catalog is not in strict canonical byte order at row 4")},
      {"empty string", [&](auto& input) { flip_strings(input, [](auto& texts) { texts[0].clear(); }); },
       test::invalid_argument("recurrence process string catalog row 0 is empty")},
      {"string not UTF-8", [&](auto& input) { flip_strings(input, [](auto& texts) { texts.back() = "\xFF"; }); },
       test::invalid_argument("recurrence process string catalog row 14 is not UTF-8: invalid utf-8 sequence of 1 bytes "
                              "from index 0")},
      {"sequences out of order",
       [](auto& input) {
         // Swapping entries 1 and 2 puts {0, 2, 1} before {0, 1, 2}, so row 2 is the first that is
         // too small. The ID columns are left alone, since the catalog order is what has to fail.
         auto sequences = reader_sequences(input);
         std::swap(sequences[1], sequences[2]);
         reader_set_sequences(input, sequences);
       },
       test::invalid_argument("recurrence process u32-sequence catalog is not in strict canonical order at row 2")},
      {"bitset with a trailing zero word",
       [](auto& input) {
         // Bitset 0 gets a second word of value 0 right after its own word. The later ranges must
         // start one word further on, or they would read the wrong words and the input would hold
         // more than the intended fault.
         input.bitset_words.insert(input.bitset_words.begin() + 1, 0);
         input.bitset_ranges[0].count = 2;
         for (std::size_t i = 1; i < input.bitset_ranges.size(); ++i) ++input.bitset_ranges[i].start;
       },
       test::invalid_argument("multiword mask 0 has a noncanonical trailing zero word")},
      {"zero digest", [](auto& input) { input.digest_catalog[0].value = {}; },
       test::invalid_argument(
           "recurrence process digest catalog row 0 is invalid: semantic digest must not be all zero")},
      {"factor not reduced", [](auto& input) { reader_set_factor_texts(input, {{"2", "4", "0", "1"}}); },
       test::invalid_argument("recurrence process exact factor 0 is not in canonical reduced decimal form")},
      {"factor with a plus", [](auto& input) { reader_set_factor_texts(input, {{"+1", "2", "0", "1"}}); },
       test::invalid_argument("recurrence process exact factor 0 is not in canonical reduced decimal form")},
      {"factor with a leading zero", [](auto& input) { reader_set_factor_texts(input, {{"1", "02", "0", "1"}}); },
       test::invalid_argument("recurrence process exact factor 0 is not in canonical reduced decimal form")},
      {"factor not a number", [](auto& input) { reader_set_factor_texts(input, {{"1.5", "1", "0", "1"}}); },
       test::invalid_argument("recurrence process exact factor 0 is invalid: exact rational numerator exceeds the "
                              "dependency-free exact i128 domain")},
      {"factors by component, not value",
       [](auto& input) { reader_set_factor_texts(input, {{"1", "3", "0", "1"}, {"1", "2", "0", "1"}}); },
       test::invalid_argument("recurrence process exact-factor catalog is not in strict canonical order at row 1")},
      {"no header", [](auto& input) { input.header.clear(); },
       test::invalid_argument("recurrence process header must contain one row, found 0")},
      {"two headers", [](auto& input) { input.header.push_back(input.header[0]); },
       test::invalid_argument("recurrence process header must contain one row, found 2")},
      {"schema 2, layout 3: the earlier fault",
       [](auto& input) {
         // Layout 3 alone gives the strategy error in a later row. With both values wrong the
         // schema error is expected, so the schema is checked first.
         input.header[0].schema_version = 2;
         input.header[0].layout = 3;
       },
       test::compatibility("unsupported recurrence process input schema 2; expected 1")},
      {"header ABI text",
       [](auto& input) { input.header[0].abi_string_id = reader_string_id(input, "canonical-lc-closure-anchor-v2"); },
       test::compatibility("unsupported recurrence process ABI canonical-lc-closure-anchor-v2; expected "
                           "velmorra-recurrence-builder-input-v2")},
      {"layout 3", [](auto& input) { input.header[0].layout = 3; },
       test::invalid_argument("unknown recurrence strategy discriminant 3")},
      {"source mode 2", [](auto& input) { input.header[0].selected_source_mode = 2; },
       test::invalid_argument("header.selected_source_mode must be zero or one, found 2")},
      {"4 legs declared over 3", [](auto& input) { input.header[0].external_leg_count = 4; },
       test::invalid_argument("recurrence process header declares 4 external legs, found 3")},
      {"coupling limits counted after the legs",
       [](auto& input) {
         // Both declared counts are one too high, and only the coupling limits are named. This
         // fixes their place before the parameter projection in the order of checks.
         input.header[0].coupling_limit_count += 1;
         input.header[0].parameter_projection_count += 1;
       },
       test::invalid_argument(fmt::format("recurrence process header declares {} coupling limits, found {}",
                                          test::gluon_sample_builder_input().coupling_limits.size() + 1,
                                          test::gluon_sample_builder_input().coupling_limits.size()))},
      {"flow mode without coverage", [](auto& input) { input.header[0].selected_flow_mode = 1; },
       test::invalid_argument("selected-flow header mode disagrees with process coverage rows")},
      {"three roles", [](auto& input) { input.header_digests.resize(3); },
       test::invalid_argument("recurrence process header has too few semantic digest roles")},
      {"missing process role",
       [](auto& input) {
         // The new text is a valid catalog entry, so the role ID itself is in range. What fails is
         // that no row carries the role "process" any more.
         const std::uint32_t other = reader_insert_string(input, "~another-role");
         input.header_digests[reader_role_row(input, "process")].role_string_id = other;
       },
       test::invalid_argument("recurrence process header is missing semantic digest role process")},
      {"unknown template kind",
       [](auto& input) {
         // "evaluator-binding" sorts between "closure" and "parameter", as "current-state" does,
         // so the replaced row keeps its place relative to those two and the kind itself is what
         // gets refused.
         const std::uint32_t kind = reader_insert_string(input, "evaluator-binding");
         input.semantic_template_references[reader_reference_row(input, "current-state")].kind_string_id = kind;
       },
       test::invalid_argument("unsupported process semantic-template kind evaluator-binding")},
      {"reused template digest",
       [](auto& input) {
         // Row 1 now points at the digest of row 0. The second user of a digest is the one
         // reported, hence row 1 in the message.
         input.semantic_template_references[1].semantic_digest_id = input.semantic_template_references[0].semantic_digest_id;
       },
       [] {
         // The digest text is taken from an unedited sample. Row 0 is not changed by the edit, so
         // its digest is the one the reader reports.
         const auto input = test::gluon_sample_builder_input();
         return test::invalid_argument(fmt::format(
             "process semantic-template reference row 1 reuses semantic digest {}",
             reader_hex(input.digest_catalog[input.semantic_template_references[0].semantic_digest_id].value)));
       }()},
      {"flow permutation of the wrong length",
       [](auto& input) { input.public_lc_flows[0].source_slot_permutation_sequence_id = reader_insert_sequence(input, {0, 1}); },
       test::invalid_argument("public LC flow 0 source permutation has 2 entries, expected 3")},
      {"flow permutation with a repeat",
       [](auto& input) {
         // The insert on the right runs before the assignment. {0, 0, 2} lands at position 1 and
         // shifts the later sequence IDs, including the one in this column, which is then
         // overwritten with 1.
         input.public_lc_flows[0].source_slot_permutation_sequence_id = reader_insert_sequence(input, {0, 0, 2});
       },
       test::invalid_argument("public LC flow 0 source permutation repeats source slot 0")},
      {"initial slot mapped to a final one",
       [](auto& input) {
         // The sequence has three entries without a repeat, so the length and repeat checks pass.
         // Entry 0 is 2, which sends slot 0 to the other side of the crossing boundary.
         input.public_lc_flows[0].source_slot_permutation_sequence_id = reader_insert_sequence(input, {2, 1, 0});
       },
       test::invalid_argument("public LC flow 0 maps source slot 0 across the initial/final crossing boundary")},
      {"all-flow-union with a replay row",
       [](auto& input) { input.replay_targets.push_back({0, 0, 1, 1, 0, 1}); },
       test::invalid_argument("non-replay recurrence input must not carry topology-replay rows")},
      {"v2 anchor off the word's end", [](auto& input) { input.physical_lc_sectors[0].closure_source_slot = 1; },
       test::invalid_argument(
           "physical LC sector 0 v2 closure source slot 1 does not match terminal color-word endpoint 2")},
      {"v4 with a fermionic leg",
       [](auto& input) {
         // The v4 name has to be added to the catalog before its ID can be stored. The closure
         // slot changes from 2 to 0, but the expected error is about the fermionic leg 1.
         const std::uint32_t v4 = reader_insert_string(input, "canonical-lc-closure-anchor-v4");
         input.physical_lc_sectors[0].closure_proof_algorithm_string_id = v4;
         input.physical_lc_sectors[0].closure_source_slot = 0;
         input.external_legs[1].is_fermionic = 1;
       },
       test::invalid_argument("physical LC sector 0 v4 closure anchoring requires one nonfermionic current-state "
                              "template across every source")},
      {"momentum mask of population 2",
       [](auto& input) { input.external_legs[0].momentum_mask_id = reader_insert_word_bitset(input, 0b11); },
       test::invalid_argument("external leg 0 momentum mask must contain exactly its source slot")},
      {"reserved spin", [](auto& input) { input.source_states[1].spin_state = INT32_MIN; },
       test::invalid_argument("source-state row 1 spin state uses the reserved dynamic-union source-spin sentinel")},
      {"coverage out of order",
       [](auto& input) {
         // The mode flag is set along with the rows, because a flag that disagrees with them has
         // an error of its own. In {1, 0} the value at row 1 is smaller than the one before it.
         input.header[0].selected_flow_mode = 1;
         input.selected_public_flow_coverage = {1, 0};
       },
       test::invalid_argument("selected public-flow coverage is not in strict ascending order at row 1")},
      {"no normalization", [](auto& input) { input.normalization.clear(); },
       test::invalid_argument("recurrence process normalization must contain one row, found 0")},
  };
  // A new sample is built for every row, so edits cannot add up and the order of the table does
  // not matter. The trace puts the row's name into a failure message.
  for (const ReaderMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    RecurrenceBuilderInput input = test::gluon_sample_builder_input();
    mutation.change(input);
    EXPECT_EQ(read_outcome(input), mutation.expected);
  }
}

// Covers further checks on single sections: row numbering, flags, references, repeated values and
// coverage. Where two columns have to agree, the edit changes both so that the intended check is
// the one that fails.
TEST(RecurrenceBuilderInput, SectionChecks) {
  // Sets the source mode flag and its rows together. Each row is a source slot followed by a
  // state, so {1, 2} asks for state 2 of slot 1.
  const auto cover_sources = [](RecurrenceBuilderInput& input, std::vector<BuilderSelectedSourceRow> rows) {
    input.header[0].selected_source_mode = 1;
    input.selected_source_coverage = std::move(rows);
  };
  const ReaderMutation mutations[] = {
      {"roles out of order",
       [](auto& input) { std::swap(input.header_digests[0], input.header_digests[1]); },
       test::invalid_argument("process semantic digest roles are not in strict canonical order at row 1")},
      {"template references out of order",
       [](auto& input) {
         // The sample has parameter templates 1 and 2 in neighbouring rows. Swapping them leaves
         // the kind texts in order, so the fault lies in the template IDs alone, and it is
         // reported at the second of the two rows.
         const std::size_t row = reader_reference_row(input, "parameter");
         std::swap(input.semantic_template_references[row], input.semantic_template_references[row + 1]);
       },
       [] {
         const auto input = test::gluon_sample_builder_input();
         return test::invalid_argument(fmt::format(
             "process semantic-template references are not in strict canonical order at row {}",
             reader_reference_row(input, "parameter") + 1));
       }()},
      {"flow ID not its row", [](auto& input) { input.public_lc_flows[1].flow_id = 5; },
       test::invalid_argument("public LC flow IDs row 1 contains id 5, expected 1")},
      {"closure-proof algorithm outside the strings",
       [](auto& input) { input.physical_lc_sectors[0].closure_proof_algorithm_string_id = 15; },
       test::invalid_argument("process string references row 1 references id 15, target length is 15")},
      {"fermionic flag 2", [](auto& input) { input.external_legs[2].is_fermionic = 2; },
       test::invalid_argument("external_legs.is_fermionic must be zero or one, found 2")},
      {"repeated public label",
       [](auto& input) { input.external_legs[1].public_label = input.external_legs[0].public_label; },
       [] {
         return test::invalid_argument(fmt::format("external leg 1 repeats public label {}",
                                                   test::gluon_sample_builder_input().external_legs[0].public_label));
       }()},
      {"repeated helicity",
       [](auto& input) { input.source_states[1].public_helicity = input.source_states[0].public_helicity; },
       [] {
         return test::invalid_argument(fmt::format("external leg 0 repeats public helicity {}",
                                                   test::gluon_sample_builder_input().source_states[0].public_helicity));
       }()},
      {"momentum sign 0", [](auto& input) { input.source_states[2].momentum_sign = 0; },
       test::invalid_argument("source-state row 2 momentum sign must be -1 or 1")},
      {"current state that is only a source template",
       [](auto& input) { input.source_states[0].current_state_template_id = 2; },
       test::invalid_argument("source-state row 0 current state references absent semantic template (current-state, 2)")},
      {"sector kind 3", [](auto& input) { input.physical_lc_sectors[0].kind = 3; },
       test::invalid_argument("unsupported recurrence LC sector kind 3")},
      {"unknown anchor algorithm",
       [](auto& input) {
         // "process" is a role name that the catalog already holds. The ID is therefore in range,
         // and the failure comes from the text not being a known algorithm.
         input.physical_lc_sectors[0].closure_proof_algorithm_string_id = reader_string_id(input, "process");
       },
       test::invalid_argument("physical LC sector 0 uses unsupported closure-anchor proof algorithm process")},
      {"single trace with an empty trace",
       [](auto& input) { input.physical_lc_sectors[0].trace_sequence_id = reader_sequence_id(input, {}); },
       test::invalid_argument("single-trace LC sector 0 has an empty trace")},
      {"no flows", [](auto& input) {
         // The declared count is cleared with the rows. Otherwise the header count would disagree
         // with the table, which is a different fault.
         input.public_lc_flows.clear();
         input.header[0].public_flow_count = 0;
       },
       test::invalid_argument("recurrence process input requires at least one public LC flow")},
      {"repeated flow identifier",
       [](auto& input) { input.public_lc_flows[1].public_id_string_id = input.public_lc_flows[0].public_id_string_id; },
       [] {
         // Flow 0 keeps its identifier in the edit, so its text can be read from an unedited
         // sample.
         const auto input = test::gluon_sample_builder_input();
         return test::invalid_argument(fmt::format("public LC flow 1 repeats identifier {}",
                                                   reader_strings(input)[input.public_lc_flows[0].public_id_string_id]));
       }()},
      {"flow coverage past the flows",
       [](auto& input) {
         // The sample has two flows, so valid IDs are 0 and 1. The rows {0, 2} are in ascending
         // order, which leaves the range of row 1 as the only fault.
         input.header[0].selected_flow_mode = 1;
         input.selected_public_flow_coverage = {0, 2};
       },
       test::invalid_argument("selected public-flow coverage row 1 references id 2, target length is 2")},
      {"source coverage out of order", [&](auto& input) { cover_sources(input, {{0, 1}, {0, 0}}); },
       test::invalid_argument("selected source coverage is not in strict canonical order at row 1")},
      {"source coverage of an absent state", [&](auto& input) { cover_sources(input, {{1, 0}, {1, 2}}); },
       test::invalid_argument("selected source coverage row 1 references absent state 2 for source slot 1")},
      {"source coverage missing a source", [&](auto& input) { cover_sources(input, {{0, 0}, {2, 1}}); },
       test::invalid_argument("selected source coverage must retain at least one state for every external source slot")},
  };
  for (const ReaderMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    RecurrenceBuilderInput input = test::gluon_sample_builder_input();
    mutation.change(input);
    EXPECT_EQ(read_outcome(input), mutation.expected);
  }
  {
    // The accepted counterpart of the coverage faults above: the source rows are in strict order
    // and keep one state for each of the three slots, and one of the two flows is selected. Both
    // mode flags must then be reported as set.
    RecurrenceBuilderInput input = test::gluon_sample_builder_input();
    cover_sources(input, {{0, 0}, {1, 1}, {2, 0}});
    input.header[0].selected_flow_mode = 1;
    input.selected_public_flow_coverage = {1};
    const RecurrenceProcess process = parse_recurrence_builder_input(input);
    EXPECT_TRUE(process.selected_flow_mode);
    EXPECT_TRUE(process.selected_source_mode);
  }
}

// Uses a quark-gluon input because these edits need at least two coupling limits and two parameter
// projection rows.
TEST(RecurrenceBuilderInput, LimitsAndParameters) {
  const RecurrenceBuilderInput valid = test::quark_gluon_builder_input(1, RecurrenceStrategy::AllFlowUnion);
  // The edits and expected messages below index rows 0 and 1 directly, so the test stops here if
  // they are absent.
  ASSERT_GE(valid.coupling_limits.size(), 2u);
  ASSERT_GE(valid.parameter_projection.size(), 2u);
  const ReaderMutation mutations[] = {
      {"limits out of order", [](auto& input) { std::swap(input.coupling_limits[0], input.coupling_limits[1]); },
       test::invalid_argument("coupling limits are not in strict canonical name order at row 1")},
      {"minimum above maximum",
       [](auto& input) {
         // The name in the message comes from row 0 of the unedited input; the edit changes only
         // the bounds, to 3 and 2.
         input.coupling_limits[0].minimum = 3;
         input.coupling_limits[0].maximum = 2;
       },
       [&] {
         return test::invalid_argument(fmt::format("coupling limit {} minimum 3 exceeds maximum 2",
                                                   reader_strings(valid)[valid.coupling_limits[0].name_string_id]));
       }()},
      {"repeated runtime component",
       [](auto& input) {
         // The key is the pair of runtime name and component, so both are copied from row 0.
         // Copying only one of them might leave the pair unique.
         input.parameter_projection[1].runtime_name_string_id = input.parameter_projection[0].runtime_name_string_id;
         input.parameter_projection[1].component = input.parameter_projection[0].component;
       },
       [&] {
         return test::invalid_argument(fmt::format("parameter projection row 1 repeats runtime parameter component ({}, {})",
                                                   reader_strings(valid)[valid.parameter_projection[0].runtime_name_string_id],
                                                   valid.parameter_projection[0].component));
       }()},
      {"parameter template that is not a parameter",
       [](auto& input) { input.parameter_projection[0].parameter_template_id = 3; },
       test::invalid_argument("parameter projection row 0 references absent semantic template (parameter, 3)")},
  };
  for (const ReaderMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    RecurrenceBuilderInput input = valid;
    mutation.change(input);
    EXPECT_EQ(read_outcome(input), mutation.expected);
  }
}

// Rows of a topology-replay input: the target rows of partition `j`.
std::vector<std::size_t> reader_partition_targets(const RecurrenceBuilderInput& input, std::size_t j) {
  // A partition owns a contiguous block of the target table, from target_start for target_count
  // rows. With start 3 and count 2 the result is rows 3 and 4.
  std::vector<std::size_t> rows;
  const auto& partition = input.replay_partitions[j];
  for (std::uint64_t r = partition.target_start; r < partition.target_start + partition.target_count; ++r) rows.push_back(r);
  return rows;
}

// Moves target row `row` to position `to` of the target table (partition ranges follow).
void reader_repack_targets(RecurrenceBuilderInput& input) {
  // Recomputes the block of each partition from the partition IDs in the target rows, then groups
  // the rows to match. Partitions must be listed in ascending ID order, since starts are assigned
  // in list order and rows are sorted by ID. With 3 and 2 targets the starts become 0 and 3.
  std::uint64_t start = 0;
  for (auto& partition : input.replay_partitions) {
    partition.target_start = start;
    partition.target_count = 0;
    // The comparison adds 1 for each matching row. Counting does not depend on where the rows
    // stand, so it can be done before they are sorted.
    for (const auto& target : input.replay_targets) partition.target_count += target.partition_id == partition.partition_id;
    start += partition.target_count;
  }
  // A stable sort keeps the relative order of the rows inside a partition, so only the grouping
  // changes.
  std::stable_sort(input.replay_targets.begin(), input.replay_targets.end(),
                   [](const auto& a, const auto& b) { return a.partition_id < b.partition_id; });
}

// Returns the first flow whose word is the given sequence. If there is none the test is marked as
// failed and 0 is returned.
std::size_t reader_flow_with_word(const RecurrenceBuilderInput& input, const std::vector<std::uint32_t>& word) {
  const std::uint32_t id = reader_sequence_id(input, word);
  for (std::size_t i = 0; i < input.public_lc_flows.size(); ++i) {
    if (input.public_lc_flows[i].word_sequence_id == id) return i;
  }
  ADD_FAILURE();
  return 0;
}

TEST(RecurrenceBuilderInput, FlowsAndReplayPartitions) {
  {
    // A 4-gluon flow may only relabel or reflect its construction word.
    RecurrenceBuilderInput input = test::gluon_builder_input(4, RecurrenceStrategy::AllFlowUnion);
    // The unedited input must read first, so that the failure below can only come from the changed
    // word.
    ASSERT_EQ(read_outcome(input), test::ok());
    // Position 1 of the word changes from 1 to 2 while the flow's permutation stays as it was. The
    // message shows both sides: the permutation gives 1 and the word expects 2. The new word is
    // looked up, not inserted, so it must already be in the catalog.
    const std::size_t flow = reader_flow_with_word(input, {0, 1, 2, 3});
    input.public_lc_flows[flow].word_sequence_id = reader_sequence_id(input, {0, 2, 1, 3});
    EXPECT_EQ(read_outcome(input),
              test::invalid_argument(fmt::format("public LC flow {} maps word position 1 to 1, expected 2", flow)));
  }
  const RecurrenceBuilderInput replay = test::gluon_builder_input(5, RecurrenceStrategy::TopologyReplay);
  // The replay input must be valid before it is edited, and the two assertions after it guarantee
  // the partitions and rows that the edits index.
  ASSERT_EQ(read_outcome(replay), test::ok());
  ASSERT_GE(replay.replay_partitions.size(), 2u);
  ASSERT_GE(replay.replay_partitions[0].target_count, 2u);
  const ReaderMutation mutations[] = {
      {"fermion sign 0", [](auto& input) { input.replay_targets[1].fermion_sign = 0; },
       test::invalid_argument("replay target row 1 fermion sign must be -1 or 1")},
      {"a partition without its representative",
       [](auto& input) {
         // The sector ID is copied out first, then its target rows are removed. Repacking makes
         // the ranges agree with the shorter table again, so the missing representative is the
         // fault that remains.
         const auto representative = input.replay_partitions[0].representative_sector_id;
         std::erase_if(input.replay_targets, [&](const auto& target) { return target.sector_id == representative; });
         reader_repack_targets(input);
       },
       test::invalid_argument("replay partition 0 does not contain its representative sector")},
      {"a sector in two partitions",
       [](auto& input) {
         // The row is copied by value because inserting into the same vector can move its storage.
         // The copy is assigned to partition 1 and placed at the start of its block, and repacking
         // then counts it there while the original stays in partition 0.
         auto copy = input.replay_targets[reader_partition_targets(input, 0).back()];
         copy.partition_id = 1;
         input.replay_targets.insert(input.replay_targets.begin() + static_cast<std::ptrdiff_t>(input.replay_partitions[1].target_start), copy);
         reader_repack_targets(input);
       },
       [&] {
         // The same row of the unedited input names the sector that the edit duplicates.
         return test::invalid_argument(fmt::format("physical LC sector {} belongs to multiple replay partitions",
                                                   replay.replay_targets[reader_partition_targets(replay, 0).back()].sector_id));
       }()},
  };
  for (const ReaderMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    RecurrenceBuilderInput input = replay;
    mutation.change(input);
    EXPECT_EQ(read_outcome(input), mutation.expected);
  }
}

// q(0) Q(1) q(2) Q(3), all outgoing, with the open lines 0 -> 2 and 1 -> 3 and the word [1, 3, 0, 2].
RecurrenceBuilderInput reader_two_line_input(std::uint32_t closure_source_slot) {
  // The closure slot is the one thing the caller chooses, so a good and a bad anchor can be tried
  // on otherwise equal inputs.
  test::BuilderInputWriter writer("two-lines", RecurrenceStrategy::AllFlowUnion);
  writer.standard_identity("two-lines");
  // Each template gets the digest of its own text. The digests have to differ, because the reader
  // refuses a digest that two references share.
  writer.template_reference("current-state", 2, sha256(std::string_view("two-lines:current-state:2")));
  writer.template_reference("source", 3, sha256(std::string_view("two-lines:source:3")));
  writer.template_reference("source", 4, sha256(std::string_view("two-lines:source:4")));
  // Public labels are the slots plus one, 1 to 4. Each leg has helicities -1 and 1 that share
  // current state 2, with source template 3 for -1 and 4 for 1.
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    test::ExternalLegSpec leg;
    leg.public_label = slot + 1;
    leg.is_fermionic = true;
    for (const std::int32_t helicity : {-1, 1}) {
      test::SourceStateSpec state;
      state.public_helicity = helicity;
      state.current_state_template_id = 2;
      state.source_template_id = helicity < 0 ? 3 : 4;
      leg.states.push_back(state);
    }
    writer.leg(leg);
  }
  test::SectorSpec sector;
  sector.public_id = "lines";
  sector.kind = test::kOpenLinesSector;
  sector.algorithm = std::string(test::kClosureAnchorV3);
  sector.closure_source_slot = closure_source_slot;
  for (const auto& [fundamental, antifundamental] : {std::pair(0u, 2u), std::pair(1u, 3u)}) {
    test::OpenStringSpec line;
    line.fundamental = fundamental;
    line.antifundamental = antifundamental;
    sector.open_strings.push_back(line);
  }
  // The line from 1 to 3 stands before the line from 0 to 2, so the word ends at slot 2, which is
  // not the slot where the rotated traversal ends.
  sector.word = {1, 3, 0, 2};
  const std::uint32_t id = writer.sector(sector);
  // The flow uses the sector's own word, so its permutation has to leave every slot in place.
  const std::array<std::uint32_t, 4> identity{0, 1, 2, 3};
  writer.flow("lines", id, sector.word, identity);
  return writer.finish();
}

TEST(RecurrenceBuilderInput, OpenLineBlockRotationAnchor) {
  // The proof of the rotation [0, 2], [1, 3], written out here.
  const std::string_view proof =
      R"({"algorithm":"canonical-lc-closure-anchor-v3","closure_block_source_slots":[[0,2],[1,3]],)"
      R"("closure_source_slot":3,"closure_traversal_source_slots":[0,2,1,3],)"
      R"("component_order_policy":"independent-open-string-block-permutation","distinguished_source_block":[0,2],)"
      R"("distinguished_source_slot":0,"external_source_count":4,"fermionic_source_slots":[0,1,2,3],)"
      R"("open_string_count":2,"physical_block_source_slots":[[1,3],[0,2]],)"
      R"("policy":"minimum-coloured-source-slot-open-line-block-rotation","process_source_label_order":[1,2,3,4],)"
      R"("sector_id":0,"sector_kind":"open-lines","selected_closure_block":[1,3],"singlet_source_slots":[],)"
      R"("word_source_slots":[1,3,0,2]})";
  // The digest depends on each byte of the text, so key order and the absence of spaces matter.
  // Slot 0 is the smallest and lies in block [0, 2]. Rotating [1, 3], [0, 2] to begin with that
  // block gives the traversal 0, 2, 1, 3, whose last slot 3 is the closure slot.
  const Sha256Digest expected = sha256(proof);
  RecurrenceBuilderInput input = reader_two_line_input(3);
  // Compares the digest made by the writer with the handwritten proof before reading, so a
  // disagreement there is seen apart from a failure of the reader.
  ASSERT_EQ(input.digest_catalog[input.physical_lc_sectors[0].closure_proof_digest_id].value, expected);
  EXPECT_EQ(read_outcome(input), test::ok());

  // Another digest of the catalog in place of the proof's.
  const std::uint32_t other = input.normalization[0].semantic_digest_id;
  // The replacement must be a valid catalog entry with a different value. Only then does the error
  // show that the digest is compared with a rebuilt proof and not merely looked up.
  ASSERT_NE(input.digest_catalog[other].value, expected);
  input.physical_lc_sectors[0].closure_proof_digest_id = other;
  EXPECT_EQ(read_outcome(input),
            test::invalid_argument("physical LC sector 0 v3 closure proof digest does not match the independently "
                                   "reconstructed minimum-coloured-source block rotation"));

  // Slot 2 is the last entry of the word [1, 3, 0, 2], but the v3 anchor is the end of the rotated
  // traversal, which is 3.
  EXPECT_EQ(read_outcome(reader_two_line_input(2)),
            test::invalid_argument("physical LC sector 0 v3 closure source slot 2 does not match independently "
                                   "reconstructed minimum-coloured-source block rotation endpoint 3"));
}

// Checks that a read which throws leaves no heap memory behind, by comparing the live byte count
// before the input is made and after the failed read.
TEST(RecurrenceBuilderInput, FailedReadReleasesTheInput) {
  const auto failing = [] {
    RecurrenceBuilderInput input = test::quark_pair_builder_input(2, true, RecurrenceStrategy::AllFlowUnion);
    input.normalization.clear();
    return input;
  };
  EXPECT_THROW((void)parse_recurrence_builder_input(failing()), TrindleError);  // warms up what is made once
  // The baseline is taken after the warm-up and before the input exists, so the input's own memory
  // counts as growth. The check that follows proves that the meter sees it.
  const std::int64_t before = test::heap_live_bytes();
  RecurrenceBuilderInput input = failing();
  EXPECT_GT(test::heap_live_bytes(), before);
  // The input is moved in, so its buffers pass to the call and are freed while the error unwinds.
  // The named variable is still in scope at the last check, and a copy left in it would keep the
  // count above the baseline.
  EXPECT_THROW((void)parse_recurrence_builder_input(std::move(input)), TrindleError);
  // Everything the input held went with the error.
  EXPECT_EQ(test::heap_live_bytes(), before);
}

}  // namespace
}  // namespace trindle
