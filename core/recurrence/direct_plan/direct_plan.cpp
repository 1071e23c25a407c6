/*
 * Builds a plan from its parts, hands the parts back or trims them, and answers which rows are
 * active in a given sector. Construction goes through `from_parts`, which marks, validates, hashes
 * and then moves the parts in, so the stored digest describes the tables as validated. Compaction
 * is one-way and blocks `into_parts`. The sector queries are free functions over bare parts, and
 * the plan's methods of the same names forward to them.
 */
#include "recurrence/direct_plan/direct_plan.hpp"

#include <utility>

#include "common/error.hpp"
#include "recurrence/direct_plan/plan_validation.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kAllSectorsWord = 0xFFFFFFFFFFFFFFFFULL;

}  // namespace

DirectRecurrencePlan::DirectRecurrencePlan(DirectRecurrencePlanParts parts, const Sha256Digest& digest) noexcept
    : parts_(std::move(parts)), runtime_layout_digest_(digest) {}

DirectRecurrencePlan DirectRecurrencePlan::from_parts(DirectRecurrencePlanParts parts) {
  mark_and_validate_direct_plan_parts(parts);
  // Hashing has to follow the marking, which may change the parts, and precede the move below,
  // which leaves `parts` without its tables.
  const Sha256Digest digest = trindle::runtime_layout_digest(parts);
  return DirectRecurrencePlan(std::move(parts), digest);
}

DirectRecurrencePlanParts DirectRecurrencePlan::into_parts() && {
  if (compacted_) {
    throw TrindleError::internal(
        "runtime-compacted DirectRecurrencePlan cannot be converted back into complete parts");
  }
  return std::move(parts_);
}

void DirectRecurrencePlan::compact_for_runtime() noexcept {
  // Swapping with an empty temporary frees the storage at once, whereas `clear()` would keep the
  // capacity.
  std::vector<ClosureProofContribution>().swap(parts_.closure_proof_contributions);
  std::vector<ClosureProofGroup>().swap(parts_.closure_proof_groups);
  std::vector<ReflectionCertificate>().swap(parts_.reflection_certificates);
  std::vector<ThreeLineTraversalCertificate>().swap(parts_.three_line_certificates);
  compacted_ = true;
}

DirectPlanExecutorView DirectRecurrencePlan::executor_view() const noexcept {
  return DirectPlanExecutorView{parts_.direct_executor_count,
                                parts_.prepared_pack_digest,
                                parts_.direct_template_catalog_digest,
                                runtime_layout_digest_,
                                parts_.strategy,
                                parts_.sources.size(),
                                parts_.row_groups};
}

bool DirectRecurrencePlan::selector_domain_contains_sector(std::uint32_t domain, std::uint32_t sector) const {
  // The `trindle::` qualifier is needed because the member of the same name hides the free
  // function.
  return trindle::selector_domain_contains_sector(parts_, domain, sector);
}

SelectorSectorCensus DirectRecurrencePlan::selector_sector_census(std::uint32_t sector) const {
  return trindle::selector_sector_census(parts_, sector);
}

bool selector_domain_contains_sector(const DirectRecurrencePlanParts& parts, std::uint32_t domain,
                                     std::uint32_t sector) {
  if (sector >= parts.physical_lc_sectors) fail_direct_plan("physical selector sector is out of bounds");
  if (domain >= parts.selector_domains.size()) fail_direct_plan("selector domain is absent");
  const DirectSelectorDomain& range = parts.selector_domains[domain];
  std::uint64_t end = 0;
  if (!checked_add(range.word_start, range.word_count, end)) {
    fail_direct_plan("selector-domain word range overflows usize");
  }
  if (end > parts.selector_words.size()) fail_direct_plan("selector-domain word range is out of bounds");
  // This must come before the word-count test: with a single all-ones word, sector 70 is a member
  // although its word index 1 lies past the end. With two or more words, all-ones has no special
  // meaning and each bit counts for itself.
  if (range.word_count == 1 && parts.selector_words[range.word_start] == kAllSectorsWord) return true;
  const std::uint32_t word = sector / 64;
  // Words beyond the stored range count as zero, so a domain may omit its trailing empty words.
  if (word >= range.word_count) return false;
  // Sector 70 reads word 1, bit 6.
  return ((parts.selector_words[range.word_start + word] >> (sector % 64)) & 1U) != 0;
}

SelectorSectorCensus selector_sector_census(const DirectRecurrencePlanParts& parts, std::uint32_t sector) {
  // Checked here as well as in the membership test, so that a bad sector fails even when every
  // table is empty.
  if (sector >= parts.physical_lc_sectors) fail_direct_plan("physical selector sector is out of bounds");
  SelectorSectorCensus census;
  census.sector = sector;
  for (const DirectCurrentRow& current : parts.currents) {
    if (!selector_domain_contains_sector(parts, current.selector_domain, sector)) continue;
    if (!checked_add(census.active_currents, 1, census.active_currents)) {
      fail_direct_plan("selector current count overflows u64");
    }
    if (!checked_add(census.active_semantic_components, current.component_count, census.active_semantic_components)) {
      fail_direct_plan("selector semantic component count overflows u64");
    }
  }
  const auto count_active = [&](const auto& rows, std::uint64_t& count) {
    for (const auto& row : rows) {
      // A plain increment is enough because the count cannot exceed the number of rows in the
      // table.
      if (selector_domain_contains_sector(parts, row.selector_domain, sector)) ++count;
    }
  };
  count_active(parts.sources, census.active_sources);
  count_active(parts.contributions, census.active_contributions);
  count_active(parts.finalizations, census.active_finalizations);
  count_active(parts.closures, census.active_closures);
  count_active(parts.amplitude_destinations, census.active_amplitude_destinations);
  return census;
}

}  // namespace trindle
