// Transient supports: the set of external source slots a construction current covers, over a
// domain of N slots. Up to 128 slots it is one 128-bit mask held inline (nothing is allocated to
// build, compare, hash, test or join it); above, exactly ceil(N/64) owned 64-bit words. Supports
// live only while a program is constructed. Also the dense list of the construction currents'
// supports, entry i for current ID i.
//
// Every failure is InvalidArgument, unprefixed; a failing operation leaves its inputs unchanged.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/construct/recurrence_key.hpp"

namespace trindle {

struct PendingCurrent;

class TransientSupport {
 public:
  enum class Representation : std::uint8_t { Inline = 0, Wide = 1 };

  // The empty set over N = 0.
  TransientSupport() = default;
  // Payloads taken as given, unchecked (see validate_transient_support): the mask's low half holds
  // slots 0-63; word i / 64, bit i mod 64 holds slot i.
  static TransientSupport inline_mask(std::size_t domain, std::uint64_t low, std::uint64_t high) noexcept;
  static TransientSupport wide(std::size_t domain, std::vector<std::uint64_t> words) noexcept;

  Representation representation() const noexcept { return wide_ ? Representation::Wide : Representation::Inline; }
  std::size_t domain() const noexcept { return domain_; }
  // Inline only.
  std::uint64_t low() const noexcept { return low_; }
  std::uint64_t high() const noexcept { return high_; }
  // Wide only.
  std::span<const std::uint64_t> words() const noexcept { return words_; }

  // Inline before wide, then the domain, then the mask as a 128-bit number (inline) or the words
  // from word 0 up, a prefix first (wide).
  friend std::strong_ordering operator<=>(const TransientSupport& a, const TransientSupport& b) noexcept;
  friend bool operator==(const TransientSupport& a, const TransientSupport& b) noexcept;

 private:
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
  std::vector<std::uint64_t> words_;
  std::size_t domain_ = 0;
  bool wide_ = false;
};

void hash_append(ConstructionHasher& hasher, const TransientSupport& support) noexcept;

// The support of `source_slots` over N slots (wide when N > 128): "transient support references
// an absent source slot", "transient support contains a duplicate source slot", whichever comes
// first in list order.
TransientSupport build_transient_support(std::size_t domain, std::span<const std::uint32_t> source_slots);

// Inline: "inline transient support exceeds its source domain", "inline transient support has
// bits outside its source domain". Wide: "wide transient support does not require wide storage",
// "wide transient support word count disagrees with its source domain", "wide transient support
// has padding bits outside its source domain".
void validate_transient_support(const TransientSupport& support);

// Both validated, then "transient support keys use inconsistent source domains" unless their
// domains agree.
bool transient_supports_disjoint(const TransientSupport& a, const TransientSupport& b);

// The union of two disjoint supports: the disjointness test's errors, then "recurrence parents
// have overlapping source support".
TransientSupport merge_transient_support(const TransientSupport& a, const TransientSupport& b);

// The supports of the construction currents, entry i for current ID i, over one domain.
struct TransientCurrentSupports {
  std::vector<TransientSupport> supports;
  std::size_t domain = 0;
};

// One support per current, in ID order, from its key's support slots; the first failure.
TransientCurrentSupports build_transient_current_supports(std::size_t domain,
                                                          const std::vector<PendingCurrent>& currents);

// Drops the entries from `start` on and rebuilds them for currents start .. count - 1: "transient
// current support reconciliation has an invalid stage boundary" when start > count or fewer than
// start entries are held. A later failure leaves the list truncated and partly refilled.
void reconcile_transient_current_support(TransientCurrentSupports& supports, std::size_t start,
                                         const std::vector<PendingCurrent>& currents, std::size_t count);

// Appends `support` as the entry of current `id`: "transient current support keys are not dense
// by current ID" unless `id` is the number of entries.
void push_transient_current_support(TransientCurrentSupports& supports, std::uint32_t id, TransientSupport support);

}  // namespace trindle
