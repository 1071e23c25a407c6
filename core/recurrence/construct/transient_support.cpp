/*
 * Represents a set of source slots as a bit mask over a fixed domain, held in two 64-bit halves
 * for small domains and in a word vector for larger ones. Keys are built from slot lists,
 * validated, and then compared, hashed, tested for overlap or merged. The pairwise operations
 * validate both keys and their domains first, which lets the bit loops run unchecked. The
 * current-support table keeps one key per current, indexed by current ID, and is extended or cut
 * back as stages change.
 */
#include "recurrence/construct/transient_support.hpp"

#include <algorithm>
#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/pending_state.hpp"

namespace trindle {

namespace {

// The domain alone picks the storage, not the slots in use, so valid keys of one domain share a
// representation and can be compared bit by bit.
constexpr std::size_t kTransientInlineSlots = 128;

// Rounds up: domain 128 needs 2 words, 130 needs 3. Adding the remainder test after the division
// avoids the overflow that domain + 63 could cause.
std::size_t transient_word_count(std::size_t domain) noexcept { return domain / 64 + (domain % 64 != 0 ? 1 : 0); }

// Two valid keys of equal domain also agree in representation and word count, which the unchecked
// code after this call relies on.
void transient_check_same_domain(const TransientSupport& a, const TransientSupport& b) {
  validate_transient_support(a);
  validate_transient_support(b);
  if (a.domain() != b.domain()) {
    fail(ErrorKind::InvalidArgument, "transient support keys use inconsistent source domains");
  }
}

// Looks at the representation and length of `a` alone, so it needs transient_check_same_domain to
// have passed.
bool transient_disjoint_unchecked(const TransientSupport& a, const TransientSupport& b) noexcept {
  if (a.representation() == TransientSupport::Representation::Inline) {
    return (a.low() & b.low()) == 0 && (a.high() & b.high()) == 0;
  }
  const std::span<const std::uint64_t> x = a.words();
  const std::span<const std::uint64_t> y = b.words();
  for (std::size_t i = 0; i < x.size(); ++i) {
    if ((x[i] & y[i]) != 0) return false;
  }
  return true;
}

}  // namespace

// Neither this factory nor `wide` checks its bits; callers validate the result or must know it is
// in range.
TransientSupport TransientSupport::inline_mask(std::size_t domain, std::uint64_t low, std::uint64_t high) noexcept {
  TransientSupport support;
  support.domain_ = domain;
  support.low_ = low;
  support.high_ = high;
  return support;
}

TransientSupport TransientSupport::wide(std::size_t domain, std::vector<std::uint64_t> words) noexcept {
  TransientSupport support;
  support.domain_ = domain;
  support.words_ = std::move(words);
  support.wide_ = true;
  return support;
}

// Inline keys sort before wide ones, then by domain. Inline masks compare as 128-bit numbers, but
// wide masks compare from the lowest word up, so in a wide domain {64} sorts before {0}: its first
// word is 0 against 1.
std::strong_ordering operator<=>(const TransientSupport& a, const TransientSupport& b) noexcept {
  if (a.wide_ != b.wide_) return a.wide_ <=> b.wide_;
  if (a.domain_ != b.domain_) return a.domain_ <=> b.domain_;
  if (!a.wide_) {
    if (a.high_ != b.high_) return a.high_ <=> b.high_;
    return a.low_ <=> b.low_;
  }
  return std::lexicographical_compare_three_way(a.words_.begin(), a.words_.end(), b.words_.begin(), b.words_.end());
}

bool operator==(const TransientSupport& a, const TransientSupport& b) noexcept {
  return a.wide_ == b.wide_ && a.domain_ == b.domain_ && a.low_ == b.low_ && a.high_ == b.high_ && a.words_ == b.words_;
}

void hash_append(ConstructionHasher& hasher, const TransientSupport& support) noexcept {
  hasher.word(support.domain());
  if (support.representation() == TransientSupport::Representation::Inline) {
    hasher.word(support.low());
    hasher.word(support.high());
    return;
  }
  hasher.word(support.words().size());
  for (const std::uint64_t word : support.words()) hasher.word(word);
}

TransientSupport build_transient_support(std::size_t domain, std::span<const std::uint32_t> source_slots) {
  const bool wide = domain > kTransientInlineSlots;
  std::vector<std::uint64_t> words(wide ? transient_word_count(domain) : 0);
  std::uint64_t half[2] = {0, 0};
  // Slot 70 sets bit 6 of word 1. The range check must precede the indexing: it keeps slot / 64
  // within the two halves or the allocated words.
  for (const std::uint32_t slot : source_slots) {
    if (slot >= domain) fail(ErrorKind::InvalidArgument, "transient support references an absent source slot");
    std::uint64_t& word = wide ? words[slot / 64] : half[slot / 64];
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if ((word & bit) != 0) fail(ErrorKind::InvalidArgument, "transient support contains a duplicate source slot");
    word |= bit;
  }
  TransientSupport support =
      wide ? TransientSupport::wide(domain, std::move(words)) : TransientSupport::inline_mask(domain, half[0], half[1]);
  validate_transient_support(support);
  return support;
}

void validate_transient_support(const TransientSupport& support) {
  const std::size_t domain = support.domain();
  if (support.representation() == TransientSupport::Representation::Inline) {
    if (domain > kTransientInlineSlots) {
      fail(ErrorKind::InvalidArgument, "inline transient support exceeds its source domain");
    }
    // The mask AND (all ones << N), as 128-bit values.
    const std::uint64_t low_outside = domain >= 64 ? 0 : ~std::uint64_t{0} << domain;
    // Shifting a 64-bit value by 64 or more is undefined, so the range ends are separate cases.
    // Domain 70 leaves bits 0 to 5 of the high half usable; domain 64 or less leaves none.
    const std::uint64_t high_outside =
        domain >= 128 ? 0 : (domain <= 64 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (domain - 64));
    if ((support.low() & low_outside) != 0 || (support.high() & high_outside) != 0) {
      fail(ErrorKind::InvalidArgument, "inline transient support has bits outside its source domain");
    }
    return;
  }
  if (domain <= kTransientInlineSlots) {
    fail(ErrorKind::InvalidArgument, "wide transient support does not require wide storage");
  }
  if (support.words().size() != transient_word_count(domain)) {
    fail(ErrorKind::InvalidArgument, "wide transient support word count disagrees with its source domain");
  }
  // Domain 130 may use bits 0 and 1 of its third word. A stray bit above them would make keys for
  // the same slots compare unequal.
  if (domain % 64 != 0 && (support.words().back() >> (domain % 64)) != 0) {
    fail(ErrorKind::InvalidArgument, "wide transient support has padding bits outside its source domain");
  }
}

bool transient_supports_disjoint(const TransientSupport& a, const TransientSupport& b) {
  transient_check_same_domain(a, b);
  return transient_disjoint_unchecked(a, b);
}

TransientSupport merge_transient_support(const TransientSupport& a, const TransientSupport& b) {
  transient_check_same_domain(a, b);
  // Parents sharing a source would count it twice, and the OR below would hide that.
  if (!transient_disjoint_unchecked(a, b)) {
    fail(ErrorKind::InvalidArgument, "recurrence parents have overlapping source support");
  }
  // The OR of two masks inside the domain stays inside it, so this result needs no further
  // validation.
  if (a.representation() == TransientSupport::Representation::Inline) {
    return TransientSupport::inline_mask(a.domain(), a.low() | b.low(), a.high() | b.high());
  }
  std::vector<std::uint64_t> words(a.words().begin(), a.words().end());
  for (std::size_t i = 0; i < words.size(); ++i) words[i] |= b.words()[i];
  TransientSupport merged = TransientSupport::wide(a.domain(), std::move(words));
  validate_transient_support(merged);
  return merged;
}

TransientCurrentSupports build_transient_current_supports(std::size_t domain,
                                                          const std::vector<PendingCurrent>& currents) {
  TransientCurrentSupports result;
  result.domain = domain;
  result.supports.reserve(currents.size());
  for (const PendingCurrent& current : currents) {
    result.supports.push_back(build_transient_support(domain, current.key.support_source_slots()));
  }
  return result;
}

// Keeps the entries before `start` as they are and rebuilds the rest from `currents`: with 7
// entries, start 3 and count 5, entries 3 to 6 are dropped and 3 and 4 are built anew.
void reconcile_transient_current_support(TransientCurrentSupports& supports, std::size_t start,
                                         const std::vector<PendingCurrent>& currents, std::size_t count) {
  if (start > count || supports.supports.size() < start) {
    fail(ErrorKind::InvalidArgument, "transient current support reconciliation has an invalid stage boundary");
  }
  TRINDLE_INVARIANT(count <= currents.size(), "transient current support reconciliation");
  supports.supports.erase(supports.supports.begin() + static_cast<std::ptrdiff_t>(start), supports.supports.end());
  // If a current's slots are rejected, the table stays cut off at that ID, with the entries before
  // it in place.
  for (std::size_t id = start; id < count; ++id) {
    supports.supports.push_back(build_transient_support(supports.domain, currents[id].key.support_source_slots()));
  }
}

// The ID must equal the table's size, because a support's position is its current's ID; a gap or
// repeat would shift later lookups.
void push_transient_current_support(TransientCurrentSupports& supports, std::uint32_t id, TransientSupport support) {
  if (id != supports.supports.size()) {
    fail(ErrorKind::InvalidArgument, "transient current support keys are not dense by current ID");
  }
  supports.supports.push_back(std::move(support));
}

}  // namespace trindle
