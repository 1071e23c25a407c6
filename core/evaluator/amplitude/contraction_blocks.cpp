/*
 * Builds the two forms of a colour contraction and walks them. Expanded entries are treated as
 * edges between coherent groups: union-find cuts the groups into components, and if these match by
 * colour signature and by local entries, one component's entries become a repeated block. A
 * declared block is stored as given, without that search. The entry walk turns either form back
 * into entries between group positions, and for a block it relies on the slot-major layout of
 * `group_ids` that the derivation writes.
 */
#include "evaluator/amplitude/contraction_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace trindle {
namespace {

// Marks a group without a list, slot or component yet; real indices lie below the group count and
// so never reach this value.
constexpr std::uint64_t kUnassignedSlot = ~std::uint64_t{0};

// Halves the path while climbing: each visited node is hung under its grandparent, which keeps
// later lookups short. With the chain 3 → 2 → 1 → 0, a lookup of 3 hangs 3 under 1, steps to 1 and
// then reaches the root 0.
std::uint64_t find_component_root(std::vector<std::uint64_t>& parent, std::uint64_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Comparing the bit patterns gives a total order even with NaN, which a sort on doubles would not
// have. It also keeps 0.0 and -0.0 apart, so equal words mean identical entries. The order is that
// of the bits, not of the numeric weights.
std::array<std::uint64_t, 5> contraction_entry_words(const GenericContractionEntry& e) noexcept {
  return {e.left, e.right, std::bit_cast<std::uint64_t>(e.weight_real), std::bit_cast<std::uint64_t>(e.weight_imag),
          std::bit_cast<std::uint64_t>(e.symmetry_factor)};
}

// A weight of -0.0 passes the comparison, and an empty list counts as real.
bool block_weights_real(std::span<const GenericContractionEntry> entries) noexcept {
  // NaN counts as non-zero.
  return std::all_of(entries.begin(), entries.end(), [](const GenericContractionEntry& e) { return e.weight_imag == 0.0; });
}

using ComponentSignatureMap = std::map<std::vector<std::int64_t>, std::uint64_t>;

// From each member's sorted colour sector ids to the member; none when two members share one.
std::optional<ComponentSignatureMap> component_signature_map(std::span<const CoherentAmplitudeGroup> groups,
                                                             std::span<const std::uint64_t> members) {
  ComponentSignatureMap map;
  for (const std::uint64_t member : members) {
    TRINDLE_INVARIANT(member < groups.size(), "colour contraction component member");
    // Sorting a copy makes the signature independent of the stored order: sectors {3, 1} and {1,
    // 3} give the same key.
    std::vector<std::int64_t> signature = groups[member].color_sector_ids;
    std::sort(signature.begin(), signature.end());
    // Two members with one signature could not be matched unambiguously with members of another
    // component.
    if (!map.emplace(std::move(signature), member).second) return std::nullopt;
  }
  return map;
}

// The repeated block of the components, when they all have one shape.
std::optional<RepeatedColorBlock> derive_repeated_block(std::span<const CoherentAmplitudeGroup> groups,
                                                        std::uint64_t group_count,
                                                        const std::vector<std::vector<std::uint64_t>>& components,
                                                        std::span<const GenericContractionEntry> entries) {
  const std::size_t k = components.size();
  if (k < 2) return std::nullopt;
  const std::size_t size = components[0].size();
  for (const auto& component : components) {
    if (component.size() != size) return std::nullopt;
  }
  std::vector<ComponentSignatureMap> maps;
  maps.reserve(k);
  for (const auto& component : components) {
    std::optional<ComponentSignatureMap> map = component_signature_map(groups, component);
    if (!map) return std::nullopt;
    maps.push_back(std::move(*map));
  }
  // The keys alone are compared, since the members behind them differ between components. The maps
  // iterate in key order, so equal key sequences mean that the s-th element of every map has the
  // same signature, and s can serve as the slot.
  for (std::size_t c = 1; c < k; ++c) {
    if (!std::equal(maps[c].begin(), maps[c].end(), maps[0].begin(), maps[0].end(),
                    [](const auto& a, const auto& b) { return a.first == b.first; })) {
      return std::nullopt;
    }
  }

  RepeatedColorBlock block;
  block.component_count = k;
  block.group_ids.reserve(size * k);
  std::vector<std::uint64_t> slot_of(group_count, kUnassignedSlot), component_of(group_count, kUnassignedSlot);
  std::vector<ComponentSignatureMap::const_iterator> cursors;
  cursors.reserve(k);
  for (const auto& map : maps) cursors.push_back(map.begin());
  // All cursors advance together, one slot per round, which writes `group_ids` slot-major and
  // records the inverse in `slot_of` and `component_of`. Components {0, 2} and {1, 3}, with 0
  // matching 1 and 2 matching 3 and the first pair's signature lower, give 0, 1, 2, 3. Every map
  // holds exactly `size` keys, so no cursor is read past its end.
  for (std::uint64_t s = 0; s < size; ++s) {
    for (std::uint64_t c = 0; c < k; ++c) {
      const std::uint64_t member = cursors[c]->second;
      ++cursors[c];
      TRINDLE_INVARIANT(member < group_count, "colour contraction component member");
      block.group_ids.push_back(member);
      slot_of[member] = s;
      component_of[member] = c;
    }
  }

  std::vector<std::vector<GenericContractionEntry>> local(k);
  for (const GenericContractionEntry& e : entries) {
    TRINDLE_INVARIANT(e.left < group_count && e.right < group_count, "colour contraction entry group");
    const std::uint64_t c = component_of[e.left];
    // A block can express entries within one component only; one that leaves its component rules
    // the block out.
    if (c == kUnassignedSlot || component_of[e.right] != c) return std::nullopt;
    local[c].push_back({slot_of[e.left], slot_of[e.right], e.weight_real, e.weight_imag, e.symmetry_factor});
  }
  // Sorted so that the order in which the entries were listed does not affect the match.
  // Duplicates stay, so their number has to agree as well.
  for (auto& list : local) {
    std::sort(list.begin(), list.end(), [](const GenericContractionEntry& a, const GenericContractionEntry& b) {
      return contraction_entry_words(a) < contraction_entry_words(b);
    });
  }
  // The four-iterator form also compares lengths, so a component with an extra entry does not
  // match.
  for (std::size_t c = 1; c < k; ++c) {
    if (!std::equal(local[c].begin(), local[c].end(), local[0].begin(), local[0].end(),
                    [](const GenericContractionEntry& a, const GenericContractionEntry& b) {
                      return contraction_entry_words(a) == contraction_entry_words(b);
                    })) {
      return std::nullopt;
    }
  }
  block.component_amplitude_table = collect_single_member_roots(groups, block.group_ids);
  // Component 0 stands for all of them. Its entries are now in bit order, so walking the block may
  // visit entries in another order than the expanded list.
  block.block_entries = std::move(local[0]);
  block.real_weights = block_weights_real(block.block_entries);
  return block;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> collect_single_member_roots(std::span<const CoherentAmplitudeGroup> groups,
                                                                      std::span<const std::uint64_t> positions) {
  std::vector<std::uint64_t> roots;
  roots.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    TRINDLE_INVARIANT(position < groups.size(), "colour contraction group position");
    const std::vector<std::uint64_t>& members = groups[position].root_positions;
    // A single group with no root or with several leaves the whole table out, since the table has
    // room for one root per position.
    if (members.size() != 1) return std::nullopt;
    roots.push_back(members[0]);
  }
  return roots;
}

GenericColorContraction union_find_components(std::span<const CoherentAmplitudeGroup> groups, std::uint64_t group_count,
                                              std::vector<GenericContractionEntry> entries) {
  GenericColorContraction contraction;
  contraction.coherent_group_count = group_count;
  // Without entries every group would be a component of its own, and fewer than two groups cannot
  // form two components, so no block is sought.
  if (entries.empty() || group_count < 2) {
    contraction.expanded_entries = std::move(entries);
    return contraction;
  }
  TRINDLE_INVARIANT(group_count <= groups.size(), "colour contraction group count");
  std::vector<std::uint64_t> parent(group_count), size(group_count, 1);
  for (std::uint64_t i = 0; i < group_count; ++i) parent[i] = i;
  for (const GenericContractionEntry& e : entries) {
    TRINDLE_INVARIANT(e.left < group_count && e.right < group_count, "colour contraction entry group");
    const std::uint64_t a = find_component_root(parent, e.left), b = find_component_root(parent, e.right);
    if (a == b) continue;
    // The smaller tree goes under the larger; on a tie the right root goes under the left.
    const auto [large, small] = size[b] > size[a] ? std::pair{b, a} : std::pair{a, b};
    parent[small] = large;
    size[large] += size[small];
  }
  // A root's list is opened at its smallest member, so the lists come in order of smallest member.
  std::vector<std::uint64_t> list_of(group_count, kUnassignedSlot);
  std::vector<std::vector<std::uint64_t>> components;
  // Groups that no entry touches become components of one member. With three groups and the single
  // entry (0, 1) the components are {0, 1} and {2}, whose sizes differ, so no block is derived.
  for (std::uint64_t i = 0; i < group_count; ++i) {
    const std::uint64_t root = find_component_root(parent, i);
    if (list_of[root] == kUnassignedSlot) {
      list_of[root] = components.size();
      components.emplace_back();
    }
    components[list_of[root]].push_back(i);
  }
  // The derivation reads the entries, so it has to come before they are moved into the
  // contraction.
  contraction.repeated_block = derive_repeated_block(groups, group_count, components, entries);
  contraction.expanded_entries = std::move(entries);
  return contraction;
}

GenericColorContraction build_repeated_block_contraction(std::span<const CoherentAmplitudeGroup> groups,
                                                         std::uint64_t group_count, std::vector<std::uint64_t> group_ids,
                                                         std::vector<GenericContractionEntry> block_entries,
                                                         std::uint64_t component_count,
                                                         std::optional<GenericWalshFactorization> walsh) {
  GenericColorContraction contraction;
  contraction.coherent_group_count = group_count;
  RepeatedColorBlock block;
  block.component_count = component_count;
  // The root table and the real-weight flag are computed from the vectors before these are moved
  // into the block.
  block.component_amplitude_table = collect_single_member_roots(groups, group_ids);
  block.group_ids = std::move(group_ids);
  block.real_weights = block_weights_real(block_entries);
  block.block_entries = std::move(block_entries);
  block.walsh = std::move(walsh);
  contraction.repeated_block = std::move(block);
  return contraction;
}

GenericColorContractionEntries GenericColorContractionEntries::over_block(const RepeatedColorBlock& block) noexcept {
  GenericColorContractionEntries walk;
  // The walk keeps a pointer to the block, or a span of the expanded list, and copies neither; the
  // contraction must outlive it and stay unchanged meanwhile.
  walk.block_ = &block;
  return walk;
}

GenericColorContractionEntries GenericColorContractionEntries::over_expanded(
    std::span<const GenericContractionEntry> entries) noexcept {
  GenericColorContractionEntries walk;
  walk.expanded_ = entries;
  return walk;
}

GenericColorContractionEntries GenericColorContractionEntries::over(const GenericColorContraction& contraction) noexcept {
  return contraction.repeated_block ? over_block(*contraction.repeated_block) : over_expanded(contraction.expanded_entries);
}

std::optional<GenericContractionEntry> GenericColorContractionEntries::next() {
  if (block_ == nullptr) {
    if (entry_ >= expanded_.size()) return std::nullopt;
    return expanded_[entry_++];
  }
  const std::uint64_t k = block_->component_count;
  // The test for an empty block keeps the lookup below in bounds, as `entry_` is then 0 with
  // nothing to index.
  if (component_ >= k || block_->block_entries.empty()) return std::nullopt;
  const GenericContractionEntry& e = block_->block_entries[entry_];
  std::uint64_t left = 0, right = 0;
  // Slot s of component c sits at s·K + c. With K = 2, the block entry (0, 1) in component 1 reads
  // positions 1 and 3 of `group_ids`. Overflow of the product or sum fails the invariant instead
  // of wrapping to a valid position.
  TRINDLE_INVARIANT(checked_mul(e.left, k, left) && checked_add(left, component_, left) &&
                        checked_mul(e.right, k, right) && checked_add(right, component_, right) &&
                        left < block_->group_ids.size() && right < block_->group_ids.size(),
                    "repeated colour contraction slot");
  const GenericContractionEntry out{block_->group_ids[left], block_->group_ids[right], e.weight_real, e.weight_imag,
                                    e.symmetry_factor};
  // After the last block entry the walk starts again at the first one for the next component.
  if (++entry_ == block_->block_entries.size()) {
    entry_ = 0;
    ++component_;
  }
  return out;
}

bool strings_strictly_ascending(std::span<const std::string> strings) noexcept {
  for (std::size_t i = 1; i < strings.size(); ++i) {
    // Equal neighbours fail too, so a true result also means that there are no duplicates.
    if (!(std::string_view(strings[i - 1]) < std::string_view(strings[i]))) return false;
  }
  return true;
}

}  // namespace trindle
