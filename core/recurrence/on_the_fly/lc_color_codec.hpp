// The numbering of an on-the-fly process's public leading-colour (LC) colour-flow axis: how a dense
// u64 ordinal maps to an LC colour word and back, how trace reflections are folded into adjacent
// public ordinals, and how a colour word is checked and turned into an `LcColorSelector` over
// public slots. The counting blocks the numbering is built from (overflow-checked binomials and
// factorials, weak compositions, Lehmer-numbered permutation blocks) are exposed as well.
//
// An LC colour word is a list of representative external labels. The singlet word is empty. A
// single-trace word lists every adjoint label once, starting with the smallest (the cyclic
// anchor). An open-line word is L blocks in a row; block k is fundamental_labels[k], then zero or
// more adjoint labels, then one antifundamental label.
//
// Unfolded ordinals enumerate the words of an axis as follows. Single-trace: the anchor followed by
// the arrangement of the other adjoint labels with that Lehmer ordinal. Open-line, mixed radix with
// the most significant digit first: the arrangement of the antifundamental labels, the arrangement
// of the adjoint labels, then the weak composition telling how many adjoints each line carries.
//
// Every failure is a TrindleError "on-the-fly selector: {message}", of kind Selector except for the
// internal-consistency texts "weak-composition unranking failed", "single-trace domain has no
// adjoint anchor", "LC adjoint allocation did not consume its word" and "folded trace enumeration
// did not cover its public color axis", which are Integrity. Counts that overflow u64 fail with
// "{label} exceeds usize". Faults that a consistent axis rules out (a label missing from
// `slot_of_label` while ranking, an open-line axis without lines) are Internal
// "{what}: internal invariant violated".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace trindle {

// 0 singlet (no coloured slot), 1 single-trace (adjoint slots only), 2 open-line (at least one
// fundamental/antifundamental pair; adjoints allowed).
enum class LcColorAxisKind : std::uint8_t { Singlet = 0, SingleTrace = 1, OpenLine = 2 };

// A checked LC colour word expressed in public slots. The variant index is the selector's kind.
struct LcColorSelector {
  struct Singlet {
    friend bool operator==(const Singlet&, const Singlet&) = default;
  };
  // The word's public slots, in word order.
  struct SingleTrace {
    std::vector<std::uint32_t> slots;
    friend bool operator==(const SingleTrace&, const SingleTrace&) = default;
  };
  // One list of public slots per block, blocks in word order.
  struct OpenLine {
    std::vector<std::vector<std::uint32_t>> blocks;
    friend bool operator==(const OpenLine&, const OpenLine&) = default;
  };

  std::variant<Singlet, SingleTrace, OpenLine> value;

  friend bool operator==(const LcColorSelector&, const LcColorSelector&) = default;
};

// What the LC codecs read of a process's selector domain. Views only: the lists and the map must
// outlive every call. The three label lists are ascending and partition the coloured labels (a
// label's colour role is the list holding it); fundamental and antifundamental lists have the same
// length L; `slot_of_label` maps every representative label to its public slot; `lc_color_count`
// is `lc_color_count(kind, L, A)`.
struct LcColorAxisView {
  LcColorAxisKind kind = LcColorAxisKind::Singlet;
  std::span<const std::uint32_t> fundamental_labels;
  std::span<const std::uint32_t> antifundamental_labels;
  std::span<const std::uint32_t> adjoint_labels;
  const std::map<std::uint32_t, std::uint64_t>* slot_of_label = nullptr;
  std::uint64_t lc_color_count = 0;
};

// C(n, k) by the running product r <- r * (n - j + 1) / j over j = 1 ... min(k, n - k); 1 when
// k > n. An overflowing product fails with "open-line split count exceeds usize".
std::uint64_t checked_binomial(std::uint64_t n, std::uint64_t k);

// n! (1 for n < 2); an overflowing product fails with "{label} exceeds usize".
std::uint64_t checked_factorial(std::uint64_t n, std::string_view label);

// The rank of `bins` among the weak compositions of their total into as many bins, ordered
// lexicographically with every bin ascending: (0, ..., 0, t) is 0, (t, 0, ..., 0) the last.
// "weak composition has no bins", "weak-composition total exceeds usize", "weak-composition
// ordinal exceeds usize", "weak-composition suffix count exceeds usize".
std::uint64_t rank_weak_composition(std::span<const std::uint64_t> bins);

// The weak composition of `total` into `bin_count` bins with rank `rank`. Zero bins give the empty
// list for total and rank 0, else "nonempty sequence cannot be split into zero bins"; "weak-
// composition domain exceeds usize", "weak-composition count exceeds usize", "weak-composition
// ordinal is out of bounds".
std::vector<std::uint64_t> unrank_weak_composition(std::uint64_t total, std::uint64_t bin_count,
                                                   std::uint64_t rank);

// The arrangement of `block` with Lehmer ordinal `ordinal` over the block's own order: ordinal 0
// is the block unchanged, m! - 1 the block reversed. "permutation count exceeds usize",
// "permutation ordinal is out of bounds".
std::vector<std::uint32_t> unrank_permutation_block(std::span<const std::uint32_t> block, std::uint64_t ordinal);

// The Lehmer ordinal of `arrangement` as an arrangement of `block`. "selected permutation has the
// wrong length", "selected values are not a permutation", "permutation block exceeds usize",
// "permutation ordinal exceeds usize".
std::uint64_t rank_permutation_block(std::span<const std::uint32_t> block, std::span<const std::uint32_t> arrangement);

// The size of an LC axis with `line_count` (L) open lines and `adjoint_count` (A) adjoints:
// singlet 1; single-trace (A - 1)! ("single-trace count"); open-line L! * A! * C(A + L - 1, L - 1)
// ("open-line pairing count", "adjoint order count", "open-line split count"; an overflowing
// product "LC open-line flow count exceeds usize"). A single-trace axis has A >= 1 and an
// open-line axis L >= 1.
std::uint64_t lc_color_count(LcColorAxisKind kind, std::uint64_t line_count, std::uint64_t adjoint_count);

// An LC colour word with its selector.
struct LcColorWordSelection {
  std::vector<std::uint32_t> word;
  LcColorSelector selector;

  friend bool operator==(const LcColorWordSelection&, const LcColorWordSelection&) = default;
};

// The word with unfolded ordinal `unfolded_ordinal` ("unfolded LC color ordinal is out of bounds"
// at or above the axis size), and its selector: `Singlet` for the empty word, otherwise the
// result of `validate_lc_color_word`.
LcColorWordSelection lc_color_word_from_ordinal(const LcColorAxisView& axis, std::uint64_t unfolded_ordinal);

// The unfolded ordinal of `word`. Singlet: only the empty word, ordinal 0 ("singlet color ordinal
// received a colored word"). Single-trace: "single-trace cyclic anchor differs" unless the word
// starts with the smallest adjoint label. Open-line: "open-line block order differs", "open-line
// block has no terminal endpoint", "open-line flow has trailing labels". The word is expected to
// have passed `validate_lc_color_word`; only the adjoint-ness of block interiors is tested here,
// the arrangements by the permutation and composition rankers.
std::uint64_t lc_color_ordinal_from_word(const LcColorAxisView& axis, std::span<const std::uint32_t> word);

// Checks a non-empty colour `word` against the axis and returns its selector. First the word must
// hold every coloured label exactly once ("LC color ID must cover every colored external label
// exactly once"), then each label is mapped to its public slot; then the axis's own shape rules
// apply (single-trace: adjoint labels only, anchored at the smallest; open-line: blocks running
// from a fundamental over adjoints to an antifundamental, in the order of the fundamental labels).
LcColorSelector validate_lc_color_word(const LcColorAxisView& axis, std::span<const std::uint32_t> word);

// w[0] followed by w[1..] reversed: the same trace read the other way round from its anchor.
// "cannot reflect an empty trace word".
std::vector<std::uint32_t> reflect_trace_word(std::span<const std::uint32_t> word);

// The unfolded ordinal at public ordinal `public_ordinal` of a folded single-trace axis, where each
// word sits next to its reflection: the pair {u, u'} takes two adjacent public ordinals, smaller
// member first, or one when the word is its own reflection, in the order of the smaller members.
// With a `reference_ordinal` u0 (not above its reflection's ordinal) the class of u0 comes first.
// The axis is enumerated from its start on every call; a public ordinal beyond the axis fails with
// the Integrity "folded trace enumeration did not cover its public color axis".
std::uint64_t unfold_public_lc_color_ordinal(const LcColorAxisView& axis,
                                             std::optional<std::uint64_t> reference_ordinal,
                                             std::uint64_t public_ordinal);

}  // namespace trindle
