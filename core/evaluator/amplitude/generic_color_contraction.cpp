/*
 * Turns the manifest's colour contraction into its runtime form and offers helpers around it.
 * Group identifiers are first mapped to coherent group positions, and from there on entries carry
 * positions or local slots instead of identifiers. A declared repeated block is checked and stored
 * as such, while expanded entries go through the component search that may derive a block. The
 * remaining functions read coherent group identifiers from amplitude roots, reorder evaluator
 * outputs, count the entries and restrict them to active groups.
 */
#include "evaluator/amplitude/generic_color_contraction.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "common/text.hpp"
#include "evaluator/amplitude/walsh_factorization.hpp"
#include "evaluator/stage/dense_amplitude_evaluator.hpp"  // remap_amplitude_outputs

namespace trindle {
namespace {

// Does not return, so the callers may use an iterator or optional directly after the check that
// refuses its empty case.
[[noreturn]] void refuse_contraction(std::string message) { throw TrindleError::invalid_argument(std::move(message)); }

// The decimal signed 64-bit integer of `text`, with an optional leading sign; else the reason.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text, std::string_view& reason) {
  if (text.empty()) {
    reason = "cannot parse integer from empty string";
    return std::nullopt;
  }
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign alone is refused as an invalid digit, not as an empty string.
  if (text.empty()) {
    reason = "invalid digit found in string";
    return std::nullopt;
  }
  // Accumulated as a non-positive value, which reaches the most negative one.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      reason = "invalid digit found in string";
      return std::nullopt;
    }
    // Each digit is subtracted: "12" goes through -1 to -12 and is negated at the end. Both steps
    // are checked, and the sign read earlier selects the reason given for an overflow.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value)) {
      reason = negative ? "number too small to fit in target type" : "number too large to fit in target type";
      return std::nullopt;
    }
  }
  if (negative) return value;
  // The most negative value has no positive counterpart, so negating it would overflow. The text
  // "9223372036854775808" arrives here, while the same digits after a minus sign are accepted
  // above.
  if (value == std::numeric_limits<std::int64_t>::min()) {
    reason = "number too large to fit in target type";
    return std::nullopt;
  }
  return -value;
}

// Checks a declared block against the coherent groups and converts its identifiers to positions.
// The identifiers keep their order, which the entry walk reads as slot-major: all components of
// slot 0, then all of slot 1.
GenericColorContraction build_repeated_contraction(const GenericRepeatedColorContractionBlockManifest& block,
                                                   const std::map<std::int64_t, std::uint64_t>& positions,
                                                   std::span<const CoherentAmplitudeGroup> groups) {
  if (block.component_count < 2) refuse_contraction("repeated colour contraction must contain at least two components");
  const std::uint64_t total = block.component_group_ids.size();
  // The list must be as long as the number of groups. As repeated and unknown identifiers are
  // refused below, it then names every group exactly once. Six identifiers in three components
  // give two local groups.
  if (total != positions.size() || total % block.component_count != 0) {
    refuse_contraction("repeated colour contraction group mapping has an inconsistent shape");
  }
  const std::uint64_t local_groups = total / block.component_count;
  // Reached when there are no groups at all, since zero identifiers pass the shape check above.
  if (local_groups == 0) refuse_contraction("repeated colour contraction components cannot be empty");
  std::vector<std::uint64_t> group_positions;
  group_positions.reserve(total);
  std::vector<std::uint8_t> seen(groups.size(), 0);
  for (const std::int64_t id : block.component_group_ids) {
    const auto found = positions.find(id);
    if (found != positions.end() && seen[found->second] != 0) {
      refuse_contraction("repeated colour contraction maps a coherent group more than once");
    }
    if (found == positions.end()) refuse_contraction(fmt::format("repeated colour contraction references unknown group {}", id));
    seen[found->second] = 1;
    group_positions.push_back(found->second);
  }
  std::vector<GenericContractionEntry> entries;
  entries.reserve(block.entries.size());
  for (const GenericRepeatedColorContractionEntryManifest& e : block.entries) {
    if (e.weight.size() != 2) refuse_contraction("repeated colour contraction weight must have two components");
    // Entry indices name slots within one component, so their bound is the local group count and
    // not the number of coherent groups.
    if (e.left_group_index >= local_groups || e.right_group_index >= local_groups) {
      refuse_contraction("repeated colour contraction entry index is out of bounds");
    }
    entries.push_back({e.left_group_index, e.right_group_index, e.weight[0], e.weight[1], e.symmetry_factor});
  }
  std::optional<GenericWalshFactorization> walsh;
  // The factorization is given the converted entries, so it runs before they are moved into the
  // contraction.
  if (block.factorized_block) walsh = factorize_walsh_color_block(*block.factorized_block, local_groups, entries);
  return build_repeated_block_contraction(groups, groups.size(), std::move(group_positions), std::move(entries),
                                          block.component_count, std::move(walsh));
}

}  // namespace

std::optional<GenericColorContraction> build_generic_color_contraction(
    const std::optional<GenericColorContractionManifest>& manifest, std::span<const CoherentAmplitudeGroup> groups) {
  if (!manifest) return std::nullopt;
  const GenericColorContractionManifest& m = *manifest;
  if (!m.supported) {
    refuse_contraction(fmt::format("generic colour contraction is unsupported: {}",
                                   m.reason ? std::string_view(*m.reason) : std::string_view("no diagnostic was provided")));
  }
  // A repeated identifier would let one group stand for two and drop the other from the colour sum.
  std::map<std::int64_t, std::uint64_t> positions;
  for (std::uint64_t i = 0; i < groups.size(); ++i) {
    if (!positions.emplace(groups[i].group_id, i).second) {
      refuse_contraction(fmt::format("colour contraction repeats coherent group identifier {}", groups[i].group_id));
    }
  }
  // Repeats were refused above, so the map's size equals the number of runtime groups.
  if (positions.size() != m.group_count) {
    refuse_contraction(fmt::format("colour contraction declares {} groups but runtime has {} coherent groups", m.group_count,
                                   positions.size()));
  }
  // The entry walk prefers a block when there is one, so expanded entries declared beside it would
  // drop out of the sum. A derived block may stand beside them because it describes the same
  // entries.
  if (!m.entries.empty() && m.repeated_block) refuse_contraction("colour contraction cannot mix expanded entries with a repeated block");
  if (m.repeated_block) return build_repeated_contraction(*m.repeated_block, positions, groups);

  std::vector<GenericContractionEntry> entries;
  entries.reserve(m.entries.size());
  for (const GenericColorContractionEntryManifest& e : m.entries) {
    const auto left = positions.find(e.left_group_id);
    if (left == positions.end()) refuse_contraction(fmt::format("colour contraction references unknown left group {}", e.left_group_id));
    const auto right = positions.find(e.right_group_id);
    if (right == positions.end()) {
      refuse_contraction(fmt::format("colour contraction references unknown right group {}", e.right_group_id));
    }
    // Infinite and NaN weights are refused here as an artifact error, unlike the structural
    // refusals around it, which are invalid arguments.
    if (e.weight.size() != 2 || !std::isfinite(e.weight[0]) || !std::isfinite(e.weight[1])) {
      throw TrindleError::artifact("expanded colour contraction weight must have two finite components");
    }
    entries.push_back({left->second, right->second, e.weight[0], e.weight[1], e.symmetry_factor});
  }
  // Both positions of every entry come from the map and so lie below the group count, as the
  // component search requires.
  return union_find_components(groups, groups.size(), std::move(entries));
}

// An absent or null identifier gives none, while one that is present but unreadable is refused.
// Numbers and decimal strings are both accepted, so 7 and "+7" give the same identifier. The
// position serves the error message alone.
std::optional<std::int64_t> parse_coherent_group_id(const GenericAmplitudeRootManifest& root, std::uint64_t position) {
  if (!root.coherent_group_id || root.coherent_group_id->is_null()) return std::nullopt;
  const JsonValue& value = *root.coherent_group_id;
  if (value.is_unsigned()) {
    const std::uint64_t id = value.as_unsigned();
    // Checked before the cast, which would otherwise turn a large unsigned identifier into a
    // negative one.
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      refuse_contraction("generic coherent group id exceeds i64");
    }
    return static_cast<std::int64_t>(id);
  }
  if (value.is_signed()) return value.as_signed();
  if (value.is_string()) {
    std::string_view reason;
    const std::optional<std::int64_t> id = parse_decimal_i64(value.as_string(), reason);
    if (!id) refuse_contraction(fmt::format("could not parse generic coherent group id {}: {}", quoted(value.as_string()), reason));
    return id;
  }
  refuse_contraction(fmt::format("generic coherent group id for root {} must be an integer or string", position));
}

void apply_amplitude_output_permutation(std::uint64_t points, std::span<const std::uint64_t> permutation,
                                        std::span<const EvaluatorComplex> outputs,
                                        std::vector<EvaluatorComplex>& destination) {
  // The outputs must hold exactly one value per point and permutation element: 3 points with 4
  // elements need 12 values. The product is checked for overflow, so a wrapped length cannot match
  // the buffer by chance.
  std::uint64_t length = 0;
  if (!checked_mul(points, permutation.size(), length) || length != outputs.size()) {
    throw TrindleError::integrity("amplitude evaluator output mapping has an inconsistent buffer length");
  }
  remap_amplitude_outputs(points, permutation, outputs, destination);
}

std::uint64_t color_contraction_logical_entry_count(const GenericColorContraction& contraction) {
  // The expanded list is counted first because a derived block describes those same entries again,
  // and adding both would count them twice. A declared block has no expanded list and counts its
  // entries once per component: 4 entries over 3 components make 12.
  if (!contraction.expanded_entries.empty()) return contraction.expanded_entries.size();
  if (!contraction.repeated_block) return 0;
  std::uint64_t count = 0;
  if (!checked_mul(contraction.repeated_block->block_entries.size(), contraction.repeated_block->component_count, count)) {
    refuse_contraction("repeated colour contraction logical entry count overflows");
  }
  return count;
}

// `active` gives each coherent group its new position, or none when the group is left out. An
// entry survives if both of its groups are active, with its weights unchanged: with active = {0,
// none, 1}, the entry (0, 2) becomes (0, 1) and the entry (0, 1) is dropped.
std::vector<GenericContractionEntry> select_active_contraction_entries(
    const GenericColorContraction& contraction, std::span<const std::optional<std::uint64_t>> active) {
  std::vector<GenericContractionEntry> out;
  // Walking the contraction expands a repeated block on the way, so the result is a plain list
  // whichever form is stored.
  GenericColorContractionEntries walk = GenericColorContractionEntries::over(contraction);
  while (const std::optional<GenericContractionEntry> e = walk.next()) {
    TRINDLE_INVARIANT(e->left < active.size() && e->right < active.size(), "active contraction entry group");
    if (active[e->left] && active[e->right]) {
      out.push_back({*active[e->left], *active[e->right], e->weight_real, e->weight_imag, e->symmetry_factor});
    }
  }
  return out;
}

}  // namespace trindle
