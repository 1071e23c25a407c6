/*
 * Converts between the ordinal of a colour flow, its word of labels and its selector of public
 * slots, for the three kinds of LC colour axis. The ordinal is a mixed-radix number whose digits
 * are permutation ranks and, for open lines, the rank of a split of the adjoints among the lines.
 * Decoding unranks the digits, assembles a word and has it validated; encoding parses the word
 * back into the same digits. Both directions must keep the same digit order and radices. A folded
 * single-trace axis pairs each word with its reflection.
 */
#include "recurrence/on_the_fly/lc_color_codec.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "common/error.hpp"

namespace trindle {

namespace lc_color_codec_rules {

[[noreturn]] void selector_failure(std::string_view message) {
  fail(ErrorKind::Selector, "on-the-fly selector: {}", message);
}

// Reports an axis or an enumeration that does not add up, where selector_failure reports a bad
// word, a bad ordinal or an overflow. The text prefix is the same, so the error kind tells the two
// apart.
[[noreturn]] void integrity_failure(std::string_view message) {
  fail(ErrorKind::Integrity, "on-the-fly selector: {}", message);
}

[[noreturn]] void count_overflow(std::string_view label) {
  fail(ErrorKind::Selector, "on-the-fly selector: {} exceeds usize", label);
}

std::uint64_t add_or_fail(std::uint64_t a, std::uint64_t b, std::string_view message) {
  std::uint64_t sum = 0;
  if (!checked_add(a, b, sum)) selector_failure(message);
  return sum;
}

std::uint64_t mul_or_fail(std::uint64_t a, std::uint64_t b, std::string_view message) {
  std::uint64_t product = 0;
  if (!checked_mul(a, b, product)) selector_failure(message);
  return product;
}

// Reserves room for `count` values; a refused allocation fails with "{what}: {reason}".
template <typename T>
void reserve_or_fail(std::vector<T>& list, std::uint64_t count, std::string_view what) {
  try {
    list.reserve(count);
  } catch (const std::exception& error) {
    fail(ErrorKind::Selector, "on-the-fly selector: {}: {}", what, error.what());
  }
}

// C(n, k), an overflowing step reported under `label`.
std::uint64_t labelled_binomial(std::uint64_t n, std::uint64_t k, std::string_view label) {
  if (k > n) return 1;
  // C(n, k) equals C(n, n - k), so the shorter loop is used: C(10, 8) takes two steps. After step
  // j the result is C(n, j); for C(5, 2) it goes 1, 5, 10.
  const std::uint64_t m = std::min(k, n - k);
  std::uint64_t result = 1;
  for (std::uint64_t j = 1; j <= m; ++j) {
    std::uint64_t product = 0;
    if (!checked_mul(result, n - j + 1, product)) count_overflow(label);
    result = product / j;  // exact: the product is j * C(n, j)
  }
  return result;
}

// m! for a block of m values and an ordinal below it.
std::uint64_t checked_block_orders(std::span<const std::uint32_t> block, std::uint64_t ordinal) {
  // Bounds the digit before anything is allocated or indexed. An empty block has one order, so
  // ordinal 0 alone is accepted. 20! is the largest factorial that fits in u64, so a block of 21
  // or more values fails here whatever the ordinal.
  const std::uint64_t orders = checked_factorial(block.size(), "permutation count");
  if (ordinal >= orders) selector_failure("permutation ordinal is out of bounds");
  return orders;
}

// Appends to `out` the arrangement of `block` with Lehmer ordinal `ordinal` < `orders` = m!,
// shifting each chosen value out of the working copy `work`.
void append_arrangement(std::span<const std::uint32_t> block, std::uint64_t ordinal, std::uint64_t orders,
                        std::vector<std::uint32_t>& work, std::vector<std::uint32_t>& out) {
  work.assign(block.begin(), block.end());
  std::uint64_t radix = orders;
  // Each digit counts how many values still in work come before the chosen one. For block {4, 7,
  // 9} and ordinal 3 the radix starts at 6: 3 / 2 = 1 picks 7, the rest 1 / 1 = 1 picks 9 from {4,
  // 9}, and 4 remains, giving 7, 9, 4.
  for (std::uint64_t remaining = block.size(); remaining >= 1; --remaining) {
    radix /= remaining;  // (remaining - 1)!
    const std::uint64_t index = ordinal / radix;
    ordinal %= radix;
    // The index is below the size of work because ordinal stays below radix times remaining, which
    // holds at the start when ordinal is below orders. Erasing with a shift, not a swap, keeps
    // block order for the later digits.
    out.push_back(work[index]);
    work.erase(work.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

// The Lehmer ordinal of `arrangement` over `block`, with `work` as the working copy.
std::uint64_t rank_arrangement(std::span<const std::uint32_t> block, std::span<const std::uint32_t> arrangement,
                               std::vector<std::uint32_t>& work) {
  if (arrangement.size() != block.size()) selector_failure("selected permutation has the wrong length");
  // Returned early because m - 1 would wrap around for an empty block.
  if (block.empty()) return 0;
  const std::uint64_t m = block.size();
  work.assign(block.begin(), block.end());
  std::uint64_t rank = 0;
  std::uint64_t radix = 0;  // (m - 1 - j)!
  for (std::uint64_t j = 0; j < m; ++j) {
    const auto found = std::find(work.begin(), work.end(), arrangement[j]);
    // Chosen values are erased, so a repeated value is missing the second time and is refused
    // here, just like one that was not in the block.
    if (found == work.end()) selector_failure("selected values are not a permutation");
    const auto index = static_cast<std::uint64_t>(found - work.begin());
    // The first radix is (m - 1)!, and dividing by m - j gives the next smaller factorial: for m =
    // 4 the radices are 6, 2, 1, 1. Arrangement 7, 9, 4 of {4, 7, 9} ranks 1 * 2 + 1 * 1 + 0 = 3,
    // undoing append_arrangement.
    radix = j == 0 ? checked_factorial(m - 1, "permutation block") : radix / (m - j);
    std::uint64_t term = 0;
    if (!checked_mul(index, radix, term) || !checked_add(rank, term, rank)) {
      selector_failure("permutation ordinal exceeds usize");
    }
    work.erase(found);
  }
  return rank;
}

enum class LabelRole : std::uint8_t { Uncoloured, Fundamental, Antifundamental, Adjoint };

bool holds(std::span<const std::uint32_t> labels, std::uint32_t label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

LabelRole role_of(const LcColorAxisView& axis, std::uint32_t label) {
  if (holds(axis.adjoint_labels, label)) return LabelRole::Adjoint;
  if (holds(axis.fundamental_labels, label)) return LabelRole::Fundamental;
  if (holds(axis.antifundamental_labels, label)) return LabelRole::Antifundamental;
  return LabelRole::Uncoloured;
}

const std::map<std::uint32_t, std::uint64_t>& slot_map(const LcColorAxisView& axis) {
  TRINDLE_INVARIANT(axis.slot_of_label != nullptr, "LC color axis slot map");
  return *axis.slot_of_label;
}

// L, checked to be a positive count shared by both endpoint lists.
std::uint64_t open_line_count(const LcColorAxisView& axis) {
  // Later code subtracts one from the line count and pairs each line with one label of either
  // list, so zero lines or unequal lists must stop here.
  const std::uint64_t lines = axis.fundamental_labels.size();
  TRINDLE_INVARIANT(lines >= 1 && axis.antifundamental_labels.size() == lines, "open-line LC axis endpoints");
  return lines;
}

// The radices of an open-line ordinal below its antifundamental digit.
struct OpenLineRadices {
  std::uint64_t splits = 0;             // S: weak compositions of A into L bins
  std::uint64_t ordered_adjoints = 0;  // A! * S
};

OpenLineRadices open_line_radices(std::uint64_t lines, std::uint64_t adjoints) {
  std::uint64_t domain = 0;
  if (!checked_add(lines - 1, adjoints, domain)) selector_failure("open-line split domain exceeds usize");
  // A split puts A adjoints into L bins, which can be done in C(L - 1 + A, L - 1) ways; the
  // smaller of L - 1 and A gives the same value. With 2 lines and 2 adjoints, splits is C(3, 1) =
  // 3 and ordered_adjoints is 2! * 3 = 6.
  const std::uint64_t splits = labelled_binomial(domain, std::min(lines - 1, adjoints), "open-line split count");
  const std::uint64_t orders = checked_factorial(adjoints, "adjoint order count");
  return {splits, mul_or_fail(orders, splits, "ordered adjoint allocation count exceeds usize")};
}

const std::uint32_t& single_trace_anchor(const LcColorAxisView& axis) {
  if (axis.adjoint_labels.empty()) integrity_failure("single-trace domain has no adjoint anchor");
  return axis.adjoint_labels.front();
}

std::vector<std::uint32_t> single_trace_word(const LcColorAxisView& axis, std::uint64_t ordinal) {
  // The first adjoint label is fixed in front, so a cyclic word is not listed once per rotation,
  // and just the others are permuted. A adjoints give (A - 1)! words; with one adjoint the word is
  // the anchor alone, at ordinal 0.
  const std::uint32_t anchor = single_trace_anchor(axis);
  const std::span<const std::uint32_t> others = axis.adjoint_labels.subspan(1);
  const std::uint64_t orders = checked_block_orders(others, ordinal);
  std::vector<std::uint32_t> word;
  std::vector<std::uint32_t> work;
  reserve_or_fail(word, axis.adjoint_labels.size(), "permutation allocation failed");
  word.push_back(anchor);
  append_arrangement(others, ordinal, orders, work, word);
  return word;
}

std::vector<std::uint32_t> open_line_word(const LcColorAxisView& axis, std::uint64_t ordinal) {
  const std::uint64_t lines = open_line_count(axis);
  const OpenLineRadices radices = open_line_radices(lines, axis.adjoint_labels.size());
  // The digits are, from the top, the antifundamental rank, the adjoint rank and the split rank.
  // For 2 lines, 2 adjoints and ordinal 10 they are 10 / 6 = 1, then with low = 4, 4 / 3 = 1 and 4
  // % 3 = 1. A top digit of L! or more is refused by unrank_permutation_block.
  const std::uint64_t low = ordinal % radices.ordered_adjoints;
  const std::vector<std::uint32_t> antifundamentals =
      unrank_permutation_block(axis.antifundamental_labels, ordinal / radices.ordered_adjoints);
  const std::vector<std::uint32_t> adjoints = unrank_permutation_block(axis.adjoint_labels, low / radices.splits);
  const std::vector<std::uint64_t> bins =
      unrank_weak_composition(axis.adjoint_labels.size(), lines, low % radices.splits);

  const std::uint64_t length = add_or_fail(mul_or_fail(lines, 2, "LC color word length exceeds usize"),
                                           adjoints.size(), "LC color word length exceeds usize");
  std::vector<std::uint32_t> word;
  reserve_or_fail(word, length, "LC color word allocation failed");
  std::uint64_t offset = 0;
  for (std::uint64_t line = 0; line < lines; ++line) {
    word.push_back(axis.fundamental_labels[line]);
    const std::uint64_t end = add_or_fail(offset, bins[line], "LC adjoint allocation exceeds usize");
    if (end > adjoints.size()) integrity_failure("LC adjoint allocation did not consume its word");
    word.insert(word.end(), adjoints.begin() + static_cast<std::ptrdiff_t>(offset),
                adjoints.begin() + static_cast<std::ptrdiff_t>(end));
    offset = end;
    word.push_back(antifundamentals[line]);
  }
  if (offset != adjoints.size()) integrity_failure("LC adjoint allocation did not consume its word");
  return word;
}

std::uint64_t open_line_ordinal(const LcColorAxisView& axis, std::span<const std::uint32_t> word) {
  const std::map<std::uint32_t, std::uint64_t>& slots = slot_map(axis);
  const std::uint64_t lines = open_line_count(axis);
  std::vector<std::uint32_t> antifundamentals;
  std::vector<std::uint32_t> adjoints;
  std::vector<std::uint64_t> bins;
  antifundamentals.reserve(lines);
  adjoints.reserve(axis.adjoint_labels.size());
  bins.reserve(lines);
  std::size_t position = 0;
  // The word must hold its blocks in the order of fundamental_labels, which is what lets the
  // ordinal do without a digit for the order of the lines.
  for (std::uint64_t line = 0; line < lines; ++line) {
    if (position >= word.size() || word[position] != axis.fundamental_labels[line]) {
      selector_failure("open-line block order differs");
    }
    ++position;
    std::uint64_t bin = 0;
    for (;;) {
      if (position >= word.size()) selector_failure("open-line block has no terminal endpoint");
      const std::uint32_t label = word[position++];
      TRINDLE_INVARIANT(slots.contains(label), "ranked LC color word label");
      // Whatever label is not an adjoint ends the block; whether it really is an antifundamental,
      // and used once, is settled by rank_permutation_block below.
      if (!holds(axis.adjoint_labels, label)) {
        antifundamentals.push_back(label);
        break;
      }
      adjoints.push_back(label);
      ++bin;
    }
    bins.push_back(bin);
  }
  if (position != word.size()) selector_failure("open-line flow has trailing labels");

  const std::uint64_t antifundamental_rank = rank_permutation_block(axis.antifundamental_labels, antifundamentals);
  const std::uint64_t adjoint_rank = rank_permutation_block(axis.adjoint_labels, adjoints);
  const std::uint64_t split_rank = rank_weak_composition(bins);
  const OpenLineRadices radices = open_line_radices(lines, axis.adjoint_labels.size());
  constexpr std::string_view kOverflow = "LC color ordinal exceeds usize";
  // Rebuilds the ordinal from the digits that open_line_word takes apart: ranks 1, 1 and 1 with
  // radices 6 and 3 give 6 + 3 + 1 = 10.
  const std::uint64_t high = mul_or_fail(antifundamental_rank, radices.ordered_adjoints, kOverflow);
  const std::uint64_t middle = mul_or_fail(adjoint_rank, radices.splits, kOverflow);
  return add_or_fail(add_or_fail(high, middle, kOverflow), split_rank, kOverflow);
}

// The public slot of every label of `word`, in word order.
std::vector<std::uint32_t> lc_word_public_slots(const LcColorAxisView& axis, std::span<const std::uint32_t> word) {
  const std::map<std::uint32_t, std::uint64_t>& slots = slot_map(axis);
  std::vector<std::uint32_t> result;
  result.reserve(word.size());
  for (const std::uint32_t label : word) {
    const auto found = slots.find(label);
    if (found == slots.end()) selector_failure("LC color ID contains an unknown external label");
    // The map holds 64-bit slots, so the range is checked before narrowing; a cast alone would
    // silently keep the low 32 bits.
    if (found->second > UINT32_MAX) selector_failure("public external slot exceeds u32");
    result.push_back(static_cast<std::uint32_t>(found->second));
  }
  return result;
}

bool covers_colored_labels_once(const LcColorAxisView& axis, std::span<const std::uint32_t> word) {
  const std::size_t colored =
      axis.fundamental_labels.size() + axis.antifundamental_labels.size() + axis.adjoint_labels.size();
  // The right length, no uncoloured label and no repeat together mean that each coloured label
  // occurs once, provided the three lists share no label.
  if (word.size() != colored) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (role_of(axis, word[i]) == LabelRole::Uncoloured) return false;
    if (holds(word.first(i), word[i])) return false;
  }
  return true;
}

LcColorSelector::SingleTrace single_trace_selector(const LcColorAxisView& axis, std::span<const std::uint32_t> word,
                                                   std::vector<std::uint32_t> slots) {
  for (const std::uint32_t label : word) {
    if (role_of(axis, label) != LabelRole::Adjoint) {
      selector_failure("single-trace LC flow contains a non-adjoint label");
    }
  }
  // Rotations of a trace word stand for the same flow, so only the one that starts with the first
  // listed adjoint is accepted. Both front() calls rely on the checks before them: the word is not
  // empty and holds adjoint labels.
  if (word.front() != axis.adjoint_labels.front()) {
    selector_failure("single-trace LC flow must use the minimum adjoint label as cyclic anchor");
  }
  return {std::move(slots)};
}

LcColorSelector::OpenLine open_line_selector(const LcColorAxisView& axis, std::span<const std::uint32_t> word,
                                             std::span<const std::uint32_t> slots) {
  LcColorSelector::OpenLine selector;
  std::size_t position = 0;
  // Each round consumes one block: a fundamental, then adjoints or none, then an antifundamental.
  // Roles are read from word while the block copies the same range of slots, so both spans must
  // run in parallel.
  while (position < word.size()) {
    if (role_of(axis, word[position]) != LabelRole::Fundamental) {
      selector_failure("open-line LC flow block must start at a fundamental label");
    }
    const std::size_t start = position++;
    while (position < word.size() && role_of(axis, word[position]) == LabelRole::Adjoint) ++position;
    if (position == word.size() || role_of(axis, word[position]) != LabelRole::Antifundamental) {
      selector_failure("open-line LC flow block must end at an antifundamental label");
    }
    ++position;
    selector.blocks.emplace_back(slots.begin() + static_cast<std::ptrdiff_t>(start),
                                 slots.begin() + static_cast<std::ptrdiff_t>(position));
  }
  if (selector.blocks.size() != axis.fundamental_labels.size()) {
    selector_failure("LC flow has the wrong number of open-line blocks");
  }
  // The leading labels of the blocks, in block order, are the fundamental labels ascending.
  std::size_t block_start = 0;
  for (std::size_t block = 0; block < selector.blocks.size(); ++block) {
    // The blocks hold public slots, not labels, so their sizes are used to find where each one
    // starts in word. The count check above keeps the index within fundamental_labels.
    if (word[block_start] != axis.fundamental_labels[block]) {
      selector_failure("open-line LC flow blocks are not in canonical fundamental-label order");
    }
    block_start += selector.blocks[block].size();
  }
  return selector;
}

}  // namespace lc_color_codec_rules

std::uint64_t checked_binomial(std::uint64_t n, std::uint64_t k) {
  using namespace lc_color_codec_rules;
  return labelled_binomial(n, k, "open-line split count");
}

std::uint64_t checked_factorial(std::uint64_t n, std::string_view label) {
  using namespace lc_color_codec_rules;
  std::uint64_t result = 1;
  for (std::uint64_t factor = 2; factor <= n; ++factor) {
    if (!checked_mul(result, factor, result)) count_overflow(label);
  }
  return result;
}

std::uint64_t rank_weak_composition(std::span<const std::uint64_t> bins) {
  using namespace lc_color_codec_rules;
  if (bins.empty()) selector_failure("weak composition has no bins");
  std::uint64_t total = 0;
  for (const std::uint64_t bin : bins) total = add_or_fail(total, bin, "weak-composition total exceeds usize");
  const std::uint64_t n = bins.size();
  std::uint64_t remainder = total;
  std::uint64_t rank = 0;
  // The rank counts the compositions that come before this one when earlier bins are compared
  // first and smaller values sort first. Bins 1, 0, 1 have total 2: a first bin of 0 accounts for
  // C(3, 1) = 3 compositions and the second bin adds 0, so the rank is 3.
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    const std::uint64_t value = bins[i];
    if (value > remainder) selector_failure("weak-composition value exceeds its remainder");
    const std::uint64_t later = n - 2 - i;  // bins after the next one
    if (later == 0) {
      // Every smaller value leaves exactly one composition of the rest into the last bin.
      rank = add_or_fail(rank, value, "weak-composition ordinal exceeds usize");
    } else {
      // With v in this bin, remainder - v is left for later + 1 bins, which can be filled in
      // C(remainder - v + later, later) ways.
      for (std::uint64_t v = 0; v < value; ++v) {
        const std::uint64_t suffixes =
            labelled_binomial(remainder - v + later, later, "weak-composition suffix count");
        rank = add_or_fail(rank, suffixes, "weak-composition ordinal exceeds usize");
      }
    }
    remainder -= value;
  }
  if (bins.back() != remainder) selector_failure("weak composition does not preserve its total");
  return rank;
}

std::vector<std::uint64_t> unrank_weak_composition(std::uint64_t total, std::uint64_t bin_count,
                                                   std::uint64_t rank) {
  using namespace lc_color_codec_rules;
  // Zero bins can hold just a total of zero, in a single way. Leaving here also keeps bin_count -
  // 1 from wrapping.
  if (bin_count == 0) {
    if (rank == 0 && total == 0) return {};
    selector_failure("nonempty sequence cannot be split into zero bins");
  }
  std::uint64_t domain = 0;
  if (!checked_add(total, bin_count - 1, domain)) selector_failure("weak-composition domain exceeds usize");
  if (rank >= labelled_binomial(domain, bin_count - 1, "weak-composition count")) {
    selector_failure("weak-composition ordinal is out of bounds");
  }
  std::vector<std::uint64_t> bins;
  bins.reserve(bin_count);
  std::uint64_t remainder = total;
  for (std::uint64_t open = bin_count; open >= 2; --open) {
    std::uint64_t value = 0;
    if (open == 2) {
      // One composition of the rest per value: the value is the rank itself.
      if (rank > remainder) integrity_failure("weak-composition unranking failed");
      value = rank;
      rank = 0;
    } else {
      // Skips whole groups of compositions until the rank falls inside one. For total 2, 3 bins
      // and rank 3, value 0 covers 3 compositions and leaves rank 0, then value 1 covers C(2, 1) =
      // 2 and is chosen; the other bins become 0 and 1.
      for (;; ++value) {
        if (value > remainder) integrity_failure("weak-composition unranking failed");
        const std::uint64_t suffixes =
            labelled_binomial(remainder - value + open - 2, open - 2, "weak-composition suffix count");
        if (rank < suffixes) break;
        rank -= suffixes;
      }
    }
    bins.push_back(value);
    remainder -= value;
  }
  // The last bin takes what is left, so the bins add up to total. With one bin the loop does not
  // run and this is the whole result.
  bins.push_back(remainder);
  return bins;
}

std::vector<std::uint32_t> unrank_permutation_block(std::span<const std::uint32_t> block, std::uint64_t ordinal) {
  using namespace lc_color_codec_rules;
  const std::uint64_t orders = checked_block_orders(block, ordinal);
  std::vector<std::uint32_t> arrangement;
  std::vector<std::uint32_t> work;
  reserve_or_fail(arrangement, block.size(), "permutation allocation failed");
  append_arrangement(block, ordinal, orders, work, arrangement);
  return arrangement;
}

std::uint64_t rank_permutation_block(std::span<const std::uint32_t> block, std::span<const std::uint32_t> arrangement) {
  using namespace lc_color_codec_rules;
  std::vector<std::uint32_t> work;
  return rank_arrangement(block, arrangement, work);
}

std::uint64_t lc_color_count(LcColorAxisKind kind, std::uint64_t line_count, std::uint64_t adjoint_count) {
  using namespace lc_color_codec_rules;
  switch (kind) {
    case LcColorAxisKind::Singlet:
      return 1;
    case LcColorAxisKind::SingleTrace:
      TRINDLE_INVARIANT(adjoint_count >= 1, "single-trace LC axis adjoint count");
      return checked_factorial(adjoint_count - 1, "single-trace count");
    case LcColorAxisKind::OpenLine: {
      TRINDLE_INVARIANT(line_count >= 1, "open-line LC axis line count");
      constexpr std::string_view kOverflow = "LC open-line flow count exceeds usize";
      const std::uint64_t pairings = checked_factorial(line_count, "open-line pairing count");
      const std::uint64_t orders = checked_factorial(adjoint_count, "adjoint order count");
      std::uint64_t domain = 0;
      if (!checked_add(adjoint_count, line_count - 1, domain)) selector_failure("open-line split domain exceeds usize");
      const std::uint64_t splits = checked_binomial(domain, line_count - 1);
      // This is the product of the radices that open_line_word divides by: with 2 lines and 2
      // adjoints, 2 pairings * 2 orders * 3 splits = 12 flows, ordinals 0 to 11.
      return mul_or_fail(mul_or_fail(pairings, orders, kOverflow), splits, kOverflow);
    }
  }
  fail_invariant("LC color axis kind");
}

LcColorWordSelection lc_color_word_from_ordinal(const LcColorAxisView& axis, std::uint64_t unfolded_ordinal) {
  using namespace lc_color_codec_rules;
  if (unfolded_ordinal >= axis.lc_color_count) selector_failure("unfolded LC color ordinal is out of bounds");
  const auto with_selector = [&](std::vector<std::uint32_t> word) {
    // The selector is made first because validation reads word, which is then moved into the
    // result.
    LcColorSelector selector = validate_lc_color_word(axis, word);
    return LcColorWordSelection{std::move(word), std::move(selector)};
  };
  switch (axis.kind) {
    case LcColorAxisKind::Singlet:
      // A singlet has an empty word, which validate_lc_color_word does not accept, so both parts
      // keep their default value.
      return {};
    case LcColorAxisKind::SingleTrace:
      return with_selector(single_trace_word(axis, unfolded_ordinal));
    case LcColorAxisKind::OpenLine:
      return with_selector(open_line_word(axis, unfolded_ordinal));
  }
  fail_invariant("LC color axis kind");
}

std::uint64_t lc_color_ordinal_from_word(const LcColorAxisView& axis, std::span<const std::uint32_t> word) {
  using namespace lc_color_codec_rules;
  switch (axis.kind) {
    case LcColorAxisKind::Singlet:
      if (!word.empty()) selector_failure("singlet color ordinal received a colored word");
      return 0;
    case LcColorAxisKind::SingleTrace:
      if (word.empty() || word.front() != single_trace_anchor(axis)) {
        selector_failure("single-trace cyclic anchor differs");
      }
      // The anchor is the same in every word and adds nothing to the rank; dropping it from both
      // sides makes this the inverse of single_trace_word.
      return rank_permutation_block(axis.adjoint_labels.subspan(1), word.subspan(1));
    case LcColorAxisKind::OpenLine:
      return open_line_ordinal(axis, word);
  }
  fail_invariant("LC color axis kind");
}

LcColorSelector validate_lc_color_word(const LcColorAxisView& axis, std::span<const std::uint32_t> word) {
  using namespace lc_color_codec_rules;
  TRINDLE_INVARIANT(!word.empty(), "validated LC color word");
  if (!covers_colored_labels_once(axis, word)) {
    selector_failure("LC color ID must cover every colored external label exactly once");
  }
  std::vector<std::uint32_t> slots = lc_word_public_slots(axis, word);
  switch (axis.kind) {
    case LcColorAxisKind::Singlet:
      selector_failure("colored LC flow is invalid for a singlet process");
    case LcColorAxisKind::SingleTrace:
      return {single_trace_selector(axis, word, std::move(slots))};
    case LcColorAxisKind::OpenLine:
      return {open_line_selector(axis, word, slots)};
  }
  fail_invariant("LC color axis kind");
}

std::vector<std::uint32_t> reflect_trace_word(std::span<const std::uint32_t> word) {
  using namespace lc_color_codec_rules;
  if (word.empty()) selector_failure("cannot reflect an empty trace word");
  std::vector<std::uint32_t> reflected;
  reserve_or_fail(reflected, word.size(), "trace-reflection allocation failed");
  reflected.push_back(word.front());
  // Keeps the first label and reverses the others: 1, 2, 3, 4 becomes 1, 4, 3, 2, and a second
  // reflection restores it. Ending at std::prev(word.rend()) leaves out the first label, which
  // would otherwise appear twice.
  reflected.insert(reflected.end(), word.rbegin(), std::prev(word.rend()));
  return reflected;
}

// Finds the unfolded ordinal behind a public one on an axis that lists each word next to its
// reflection. Classes are ordered by their smaller ordinal, except that the reference class, if
// given, comes first. With 4 adjoints the pairs are (0, 5), (1, 3) and (2, 4), so without a
// reference the public order is 0, 5, 1, 3, 2, 4; with reference 1 it is 1, 3, 0, 5, 2, 4.
std::uint64_t unfold_public_lc_color_ordinal(const LcColorAxisView& axis,
                                             std::optional<std::uint64_t> reference_ordinal,
                                             std::uint64_t public_ordinal) {
  using namespace lc_color_codec_rules;
  TRINDLE_INVARIANT(axis.kind == LcColorAxisKind::SingleTrace, "folded LC color axis kind");
  single_trace_anchor(axis);
  // A trace word is the anchor followed by an arrangement of the other adjoints; its reflection
  // keeps the anchor and reverses the arrangement. The scratch lists are reused for every word.
  const std::span<const std::uint32_t> others = axis.adjoint_labels.subspan(1);
  const std::uint64_t orders = checked_factorial(others.size(), "permutation count");
  const std::uint64_t count = axis.lc_color_count;
  TRINDLE_INVARIANT(count == orders, "folded LC color axis size");
  std::vector<std::uint32_t> arrangement;
  std::vector<std::uint32_t> work;
  arrangement.reserve(others.size());
  const auto reflection_of = [&](std::uint64_t ordinal) {
    arrangement.clear();
    append_arrangement(others, ordinal, orders, work, arrangement);
    std::reverse(arrangement.begin(), arrangement.end());
    return rank_arrangement(others, arrangement, work);
  };

  std::uint64_t next = 0;  // the public ordinal of the next class
  if (reference_ordinal) {
    const std::uint64_t reference = *reference_ordinal;
    TRINDLE_INVARIANT(reference < count, "folded LC reference ordinal");
    const std::uint64_t reflected = reflection_of(reference);
    // The reference must be the smaller member of its pair. The scan below skips it by its own
    // ordinal, and its partner because that one is larger than its reflection; a larger reference
    // would let the smaller partner be listed again.
    TRINDLE_INVARIANT(reference <= reflected, "folded LC reference ordinal");
    if (public_ordinal == 0) return reference;
    if (reflected != reference && public_ordinal == 1) return reflected;
    next = reflected == reference ? 1 : 2;
  }
  // The cost grows with the factorial of the adjoint count, as each ordinal visited is unranked,
  // reversed and ranked again.
  for (std::uint64_t ordinal = 0; ordinal < count; ++ordinal) {
    if (reference_ordinal && ordinal == *reference_ordinal) continue;
    const std::uint64_t reflected = reflection_of(ordinal);
    if (ordinal > reflected) continue;  // met at its smaller member
    if (public_ordinal == next) return ordinal;
    if (reflected == ordinal) {
      next += 1;
    } else {
      // For public ordinal 3 without a reference, the pair (0, 5) uses up 0 and 1, then next is 2
      // at ordinal 1, so next + 1 matches and its reflection 3 is returned.
      if (public_ordinal == next + 1) return reflected;
      next += 2;
    }
  }
  // Reached when public_ordinal is not below the number of ordinals that the classes cover.
  integrity_failure("folded trace enumeration did not cover its public color axis");
}

}  // namespace trindle
