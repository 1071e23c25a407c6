/*
 * Ties a stage's coherent groups to a shared symmetric-group colour payload and refuses a pair
 * that does not match. The manifest and the payload's shape are checked first; then the payload's
 * destinations are looked up by group id and turned into positions in the group list. The result
 * keeps those positions in the payload's order and shares ownership of the payload. It offers no
 * entry-by-entry view, so asking for its logical entry count throws.
 */
#include "evaluator/amplitude/symmetric_group_binding.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "common/error.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"

namespace trindle {
namespace {

[[noreturn]] void refuse_symmetric_group_binding(std::string message) { throw TrindleError::integrity(std::move(message)); }

// Null covers two cases: no runtime factorization, or one of another kind. The pointer aims into
// the payload and lives no longer than it.
const SymmetricGroupColorReduction* symmetric_group_reduction_of(const RecurrenceColorContraction& payload) noexcept {
  if (!payload.runtime_factorization) return nullptr;
  return std::get_if<SymmetricGroupColorReduction>(&*payload.runtime_factorization);
}

// One component of full colour held as convolution kernels over exactly `n` local groups, each in
// a sector of its own.
bool is_one_component_full_color_convolution(const RecurrenceColorContraction& payload, std::uint64_t n) {
  if (payload.color_accuracy != ColorContractionAccuracy::full ||
      payload.storage != ColorContractionStorage::convolution_kernels || !payload.factorization ||
      payload.factorization->kind != ColorFactorizationKind::symmetric_group_fourier ||
      symmetric_group_reduction_of(payload) == nullptr || payload.component_count != 1 || payload.group_count != n ||
      payload.local_group_count != n || payload.destination_count != n) {
    return false;
  }
  std::uint64_t active = 0;
  // A sector is active when it is its own owner. Owners 0, 1, 1, 3 give three active sectors (0, 1
  // and 3), which passes only for n = 3.
  for (std::uint64_t s = 0; s < payload.sector_owners.size(); ++s) active += payload.sector_owners[s] == s ? 1 : 0;
  return active == n;
}

}  // namespace

std::shared_ptr<const SymmetricGroupColorReduction> SymmetricGroupColorContraction::reduction() const {
  if (!payload) return nullptr;
  const SymmetricGroupColorReduction* reduction = symmetric_group_reduction_of(*payload);
  if (reduction == nullptr) return nullptr;
  // Shares ownership of the payload while pointing at a part of it, so the reduction stays valid
  // even after this object is gone.
  return {payload, reduction};
}

SymmetricGroupColorContraction bind_symmetric_group_color_contraction(
    const std::optional<GenericColorContractionManifest>& manifest, std::shared_ptr<const RecurrenceColorContraction> payload,
    std::span<const CoherentAmplitudeGroup> groups) {
  TRINDLE_INVARIANT(payload != nullptr, "symmetric-group binding without a payload");
  const std::uint64_t n = groups.size();
  if (!manifest) refuse_symmetric_group_binding("compiled symmetric-group FFT payload has no contraction metadata");
  // The colour data comes from the payload, so the manifest may only confirm the group count;
  // entries or a repeated block would be a second description.
  if (!manifest->supported || manifest->group_count != n || !manifest->entries.empty() || manifest->repeated_block) {
    refuse_symmetric_group_binding("compiled symmetric-group FFT metadata disagrees with coherent groups");
  }
  const RecurrenceColorContraction& p = *payload;
  if (!is_one_component_full_color_convolution(p, n)) {
    throw TrindleError::compatibility(
        "compiled symmetric-group FFT diagnostic payload is not a one-component FullColour active-sector convolution");
  }
  std::unordered_map<std::int64_t, std::uint64_t> positions;
  positions.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) positions.emplace(groups[i].group_id, i);
  // emplace keeps the first position of a repeated id, so duplicates show as a smaller map: ids 7,
  // 7, 9 give 2 entries for 3 groups.
  if (positions.size() < n) refuse_symmetric_group_binding("compiled symmetric-group FFT coherent group IDs are not unique");

  SymmetricGroupColorContraction bound;
  bound.destinations.reserve(n);
  std::vector<std::uint8_t> bound_groups(n, 0);
  const std::uint64_t listed = std::min<std::uint64_t>(n, p.ordered_destinations.size());
  // Group ids 5, 3 with ordered destinations 3, 5 give positions 1, 0.
  for (std::uint64_t i = 0; i < listed; ++i) {
    const std::uint32_t d = p.ordered_destinations[i];
    const auto found = positions.find(static_cast<std::int64_t>(d));
    if (found == positions.end()) fail(ErrorKind::Integrity, "compiled symmetric-group FFT references unknown coherent group {}", d);
    const std::uint64_t position = found->second;
    if (bound_groups[position] != 0) refuse_symmetric_group_binding("compiled symmetric-group FFT maps a coherent group more than once");
    if (i >= p.ordered_groups.size()) refuse_symmetric_group_binding("compiled symmetric-group FFT ordered group map is incomplete");
    const std::uint32_t g = p.ordered_groups[i];
    if (g >= p.group_sectors.size()) refuse_symmetric_group_binding("compiled symmetric-group FFT ordered sector map is incomplete");
    // Slot i leads through ordered_groups to a local group and on to its sector, which must be the
    // coherent group's single sector.
    const std::vector<std::int64_t>& sectors = groups[position].color_sector_ids;
    if (sectors.size() != 1 || sectors[0] != static_cast<std::int64_t>(p.group_sectors[g])) {
      refuse_symmetric_group_binding("compiled symmetric-group FFT coherent group sector identity disagrees with its payload");
    }
    bound_groups[position] = 1;
    bound.destinations.push_back(position);
  }
  // No position is added twice, so n entries prove a permutation of the groups. A destination list
  // shorter than n is refused here.
  if (bound.destinations.size() != n) refuse_symmetric_group_binding("compiled symmetric-group FFT does not exhaust coherent groups");
  bound.payload = std::move(payload);
  return bound;
}

std::uint64_t color_contraction_logical_entry_count(const SymmetricGroupColorContraction&) {
  throw TrindleError::compatibility("compiled symmetric-group FFT diagnostic contraction has no dense logical-entry view");
}

}  // namespace trindle
