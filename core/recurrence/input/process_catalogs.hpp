// The five shared catalogs of a recurrence builder input (strings, u32 sequences, bitsets, digests,
// exact factors), each checked in strict canonical order so that a process has one encoding, and
// the decoded strings, digests and factors that the section readers consult.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/input/deferred_checks.hpp"
#include "recurrence/input/multiword_mask.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// Lives while one input is read: strings borrowed from the input, digests and factors decoded,
// and the bitset catalog's columns for mask lookups.
struct ProcessCatalogs {
  std::vector<std::string_view> strings;
  std::vector<SemanticDigest> digests;
  std::vector<ExactComplexRational> factors;
  std::vector<ColumnRange> bitset_ranges;
  std::vector<std::uint64_t> bitset_populations;
  std::span<const std::uint64_t> bitset_words;

  MultiwordMaskCatalog bitsets() const noexcept { return {bitset_ranges, bitset_populations, bitset_words}; }
};

// Strings, u32 sequences, bitsets, digests and exact factors, in this order; the first failure.
ProcessCatalogs read_process_catalogs(const RecurrenceBuilderInputView& input);

// The values of sequence `id`; "{label} references id {}, target length is {}" for an unknown ID,
// then the range checks under `label`.
std::span<const std::uint32_t> process_u32_sequence(const RecurrenceBuilderInputView& input, std::uint32_t id,
                                                    std::string_view label);

// The same with a label made only for a failure.
template <typename Label>
std::span<const std::uint32_t> process_u32_sequence_with(const RecurrenceBuilderInputView& input, std::uint32_t id,
                                                         const Label& label) {
  std::span<const std::uint32_t> values;
  if (find_process_u32_sequence(input, id, values)) return values;
  return process_u32_sequence(input, id, label());
}

}  // namespace trindle
