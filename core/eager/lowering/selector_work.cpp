/*
 * Turns the reduction entries of a lowered plan into two maps, from colour selector and from
 * helicity selector to the groups each keeps, and measures each map against the plan. For every
 * selector the census walks the sources, invocations and attachments again, so its cost grows with
 * the number of selectors times the size of the plan. The plan is only read, and a bad domain or
 * range ends the census through `fail`.
 */
#include "eager/lowering/selector_work.hpp"

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "eager/lowering/rules.hpp"

namespace trindle {
namespace {

// Fails with `message` at the top of the u64 range, where a plain increment would wrap to zero and
// report a tiny count.
std::uint64_t increment(std::uint64_t count, const char* message) {
  if (count == UINT64_MAX) fail(ErrorKind::InvalidArgument, "{}", message);
  return count + 1;
}

}  // namespace

EagerSelectorCensus census_selector_kind(const EagerPlanV3& plan,
                                         const std::map<std::uint32_t, std::set<std::uint32_t>>& selectors,
                                         std::string_view label) {
  if (selectors.empty()) fail(ErrorKind::InvalidArgument, "eager selector-work census has no {}", label);
  // A domain is selected by a missing ID, or by one of its members in the selector's groups.
  const auto selected = [&](std::uint32_t domain, const std::set<std::uint32_t>& groups) {
    // Tested before the bounds check, because the missing ID means "no restriction" and is not a
    // row to look up.
    if (domain == kEagerMissingId) return true;
    if (domain >= plan.selector_domains.size()) {
      fail(ErrorKind::InvalidArgument, "eager selector-work census references an unknown domain");
    }
    const EagerSelectorDomainRow& row = plan.selector_domains[domain];
    const std::uint64_t end = eager_lowering::checked_range_end(row.member_start, row.member_count,
                                                                plan.selector_memberships.size(),
                                                                "selector-work domain memberships");
    for (std::uint64_t m = row.member_start; m < end; ++m) {
      if (groups.contains(plan.selector_memberships[m])) return true;
    }
    return false;
  };
  EagerSelectorCensus census;
  std::vector<char> materialized(plan.currents.size(), 0);
  for (const auto& [selector, groups] : selectors) {
    std::fill(materialized.begin(), materialized.end(), 0);
    std::uint64_t currents = 0;
    const auto materialize = [&](std::uint32_t current) {
      TRINDLE_INVARIANT(current < materialized.size(), "eager census current in range");
      // A current counts once per selector, however many attachments write it.
      if (materialized[current] == 0) materialized[current] = 1, ++currents;
    };
    // Sources count for every selector, as no selector domain is consulted for them.
    for (const EagerSourceRow& source : plan.sources) materialize(source.current_id);
    std::uint64_t evaluations = 0;
    std::uint64_t attachments = 0;
    for (const EagerInvocationRow& invocation : plan.invocations) {
      if (!selected(invocation.selector_domain_id, groups)) continue;
      const std::uint64_t end =
          eager_lowering::checked_range_end(invocation.attachment_start, invocation.attachment_count,
                                            plan.attachments.size(), "selector-work invocation attachments");
      bool any = false;
      for (std::uint64_t a = invocation.attachment_start; a < end; ++a) {
        const EagerAttachmentRow& attachment = plan.attachments[a];
        if (!selected(attachment.selector_domain_id, groups)) continue;
        materialize(attachment.result_current_id);
        attachments = increment(attachments, "selector-work attachment count exceeds u64");
        any = true;
      }
      // An invocation is evaluated only if at least one of its attachments is kept. With three
      // attachments, two of them kept and both writing a new current 5, attachments grow by 2,
      // evaluations by 1 and currents by 1.
      if (any) evaluations = increment(evaluations, "selector-work evaluation count exceeds u64");
    }
    // Each maximum is taken on its own, so the three may come from different selectors: (10, 4, 7)
    // and (8, 5, 6) give (10, 5, 7).
    census.currents = std::max(census.currents, currents);
    census.evaluations = std::max(census.evaluations, evaluations);
    census.attachments = std::max(census.attachments, attachments);
  }
  return census;
}

EagerV3SelectorWork lower_eager_selectors(const EagerPlanV3& plan) {
  std::map<std::uint32_t, std::set<std::uint32_t>> colours;
  std::map<std::uint32_t, std::set<std::uint32_t>> helicities;
  for (const EagerReductionEntryRow& entry : plan.reduction_entries) {
    if (entry.entry_kind != static_cast<std::uint8_t>(EagerReductionEntryKind::Selector)) continue;
    colours[entry.second].insert(entry.owner_group_id);
    helicities[entry.first].insert(entry.owner_group_id);
  }
  // Each selector entry fills both maps, so they are empty together.
  if (colours.empty() || helicities.empty()) {
    fail(ErrorKind::InvalidArgument, "eager selector-work census has no physical selector memberships");
  }
  const EagerSelectorCensus colour = census_selector_kind(plan, colours, "color selector");
  const EagerSelectorCensus helicity = census_selector_kind(plan, helicities, "helicity selector");
  // The values are positional and must follow the field order of `EagerV3SelectorWork`; `abi`
  // keeps its default.
  return {colours.size(),    colour.currents,          colour.evaluations,      colour.attachments,
          helicities.size(), helicity.currents,        helicity.evaluations,    helicity.attachments,
          plan.currents.size(), plan.invocations.size(), plan.attachments.size()};
}

}  // namespace trindle
