// The colour contraction of a compiled amplitude stage over its coherent amplitude groups: a list
// of expanded entries between groups and, when the contraction repeats one small block over
// components of equal shape, that block. The block lets a reduction gather one row of K values per
// local group and contract the block's entries once per point instead of walking every expanded
// entry.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/physics/lc_topology_replay.hpp"  // CoherentAmplitudeGroup

namespace trindle {

// One colour-matrix entry. Between coherent group positions in an expanded list, between local
// groups (slots) in a repeated block.
struct GenericContractionEntry {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  double weight_real = 0.0;
  double weight_imag = 0.0;
  double symmetry_factor = 1.0;

  bool operator==(const GenericContractionEntry&) const = default;
};

enum class GenericWalshKind : std::uint8_t { KleinFour, ElementaryAbelian };

// One term of a Walsh-factorized block: Walsh group l·m + c is character l of coset c.
struct GenericWalshTerm {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::complex<double> weight;  // the imaginary part is always 0
  double symmetry_factor = 1.0;

  bool operator==(const GenericWalshTerm&) const = default;
};

// A repeated block's local groups cut into cosets of an elementary Abelian 2-group acting by XOR
// of positions, with one coefficient per coset pair and character.
struct GenericWalshFactorization {
  GenericWalshKind kind = GenericWalshKind::KleinFour;
  std::uint64_t order = 0;             // N: 4, or 2^rank
  std::vector<std::uint64_t> cosets;   // coset c at c·N .. c·N + N − 1, in declared order
  std::uint64_t coset_count = 0;       // m = L / N
  std::vector<GenericWalshTerm> terms;

  bool operator==(const GenericWalshFactorization&) const = default;
};

struct RepeatedColorBlock {
  std::uint64_t component_count = 0;  // K
  // Coherent group positions, slot-major: entry s·K + c is the group of slot s in component c.
  std::vector<std::uint64_t> group_ids;
  // The single member (root position) of each group of `group_ids`, when every one has exactly one.
  std::optional<std::vector<std::uint64_t>> component_amplitude_table;
  std::vector<GenericContractionEntry> block_entries;  // between slots
  bool real_weights = false;  // every block entry's imaginary weight is exactly 0.0
  std::optional<GenericWalshFactorization> walsh;  // as declared; never derived

  bool operator==(const RepeatedColorBlock&) const = default;
};

struct GenericColorContraction {
  std::vector<GenericContractionEntry> expanded_entries;  // empty for a declared block
  std::optional<RepeatedColorBlock> repeated_block;
  std::uint64_t coherent_group_count = 0;
  std::vector<std::complex<double>> scratch;  // grown by the reductions, never shrunk
};

// The contraction of the expanded entries over `group_count` groups (every entry's positions below
// it), with the repeated block derived when the components linked by the entries all have one shape:
// the same number of members, the same colour-sector signatures and the same local entries, bit for
// bit. The derived block keeps the expanded entries beside it.
GenericColorContraction union_find_components(std::span<const CoherentAmplitudeGroup> groups, std::uint64_t group_count,
                                              std::vector<GenericContractionEntry> entries);

// The contraction of a declared repeated block: no expanded entries.
GenericColorContraction build_repeated_block_contraction(std::span<const CoherentAmplitudeGroup> groups,
                                                         std::uint64_t group_count, std::vector<std::uint64_t> group_ids,
                                                         std::vector<GenericContractionEntry> block_entries,
                                                         std::uint64_t component_count,
                                                         std::optional<GenericWalshFactorization> walsh);

// The members of the listed groups when each has exactly one, else none.
std::optional<std::vector<std::uint64_t>> collect_single_member_roots(std::span<const CoherentAmplitudeGroup> groups,
                                                                      std::span<const std::uint64_t> positions);

// The entries of a contraction, one at a time: a repeated block component by component (block
// entries in their stored order within each), or an expanded list in its order.
class GenericColorContractionEntries {
 public:
  static GenericColorContractionEntries over_block(const RepeatedColorBlock& block) noexcept;
  static GenericColorContractionEntries over_expanded(std::span<const GenericContractionEntry> entries) noexcept;
  // The walk a contraction is reduced by: its block when it has one, else its expanded entries.
  static GenericColorContractionEntries over(const GenericColorContraction& contraction) noexcept;

  // The next entry between coherent group positions, or none at the end.
  std::optional<GenericContractionEntry> next();

 private:
  const RepeatedColorBlock* block_ = nullptr;
  std::span<const GenericContractionEntry> expanded_;
  std::uint64_t component_ = 0;
  std::size_t entry_ = 0;
};

// Whether every string is greater than the one before it, bytes compared unsigned and a proper
// prefix first (true for zero or one string).
bool strings_strictly_ascending(std::span<const std::string> strings) noexcept;

}  // namespace trindle
