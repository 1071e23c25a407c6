// The row-by-row validation of an eager plan: layouts, dense IDs, finite factors, kernel specs,
// amplitudes and selector domains, each checked in table order while the derivations are collected.
#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "eager/plan/direct_plan.hpp"

namespace trindle {
namespace {

// Infinity has the very next bit pattern, 0x7FF0000000000000, and NaNs lie above that, so one
// integer comparison separates finite magnitudes from the rest.
constexpr std::uint64_t kLargestFiniteFactorBits = 0x7FEFFFFFFFFFFFFFull;
// Input kinds above this trip the invariant in validated_kernels, so a role added after
// ModelParameter has to move this bound.
constexpr std::uint32_t kLastKernelInputKind = static_cast<std::uint32_t>(PreparedKernelInputRole::ModelParameter);

// Currents carry `current_id`, value and momentum slots `slot_id`.
template <typename Row>
std::uint32_t layout_row_id(const Row& row) noexcept {
  // Value rows carry a current_id as well, their link to a current, so the test has to ask for
  // flags too; on current_id alone it would pick the wrong field for them.
  if constexpr (requires { row.current_id; row.flags; }) {
    return row.current_id;
  } else {
    return row.slot_id;
  }
}

// The rows tile their component space from 0 in ID order (a current's flags checked first); returns
// the widths.
template <typename Row>
std::vector<std::uint32_t> validated_widths(const std::vector<Row>& rows, std::string_view label) {
  std::vector<std::uint32_t> widths;
  widths.reserve(rows.size());
  // End of the rows accepted so far, and so the one offset the next row may state. Widths 2 and 3
  // need offsets 0 and 2 and leave 5; a second offset of 1 (overlap) or 3 (gap) fails.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if constexpr (requires { row.flags; }) {
      if (row.flags > kEagerCurrentFlagSource) fail(ErrorKind::Artifact, "eager {} {} has unsupported flags", label, i);
    }
    // An ID equal to its row position is what lets later code index a table by ID, as the value
    // check does with current_widths.
    if (layout_row_id(row) != i) fail(ErrorKind::Artifact, "eager {} IDs are not dense", label);
    if (row.component_count == 0 || row.component_offset != total) {
      fail(ErrorKind::Artifact, "eager {} {} has a noncontiguous or empty component range", label, i);
    }
    if (!checked_add(total, row.component_count, total)) {
      fail(ErrorKind::Artifact, "eager {} component range overflows", label);
    }
    widths.push_back(row.component_count);
  }
  return widths;
}

// Clearing the sign bit lets one bound serve both signs. For -1.0 the pattern 0xBFF0000000000000
// becomes 0x3FF0000000000000 and passes; negative infinity becomes 0x7FF0000000000000, one above
// the bound, and fails. NaNs fail with either sign.
bool factor_bits_finite(double value) noexcept {
  return (std::bit_cast<std::uint64_t>(value) & ~(std::uint64_t{1} << 63)) <= kLargestFiniteFactorBits;
}

// Each spec well formed, its inputs distinct, its parameters in range, its ID unique; by ID.
std::map<std::uint32_t, EagerPreparedKernel> validated_kernels(std::span<const EagerPreparedKernel> kernels,
                                                            std::uint32_t parameter_count) {
  std::map<std::uint32_t, EagerPreparedKernel> by_id;
  // One buffer serves all kernels and is cleared for each, so inputs are compared within a kernel
  // and not across kernels.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> distinct;  // ordered by (kind, index)
  for (std::size_t p = 0; p < kernels.size(); ++p) {
    const EagerPreparedKernel& kernel = kernels[p];
    const std::uint32_t k = kernel.kernel_id;
    // The message gives the table position, since the ID itself may be the reserved one.
    if (k == kEagerMissingId || kernel.inputs.empty() || kernel.output_arity == 0) {
      fail(ErrorKind::Artifact, "invalid eager kernel spec {}", p);
    }
    // All kinds are checked before the block rule and the duplicate search interpret them.
    for (const auto& [kind, index] : kernel.inputs) {
      TRINDLE_INVARIANT(kind <= kLastKernelInputKind, "eager kernel input kind");
    }
    // Block size 1 suits any contract. Size 4 needs a vertex kernel whose inputs are all left or
    // right currents, so a single model-parameter input rules it out. Other sizes are refused.
    bool block_ok = kernel.block_size == 1;
    if (kernel.block_size == 4 && kernel.contract == EagerKernelContract::Vertex) {
      block_ok = std::all_of(kernel.inputs.begin(), kernel.inputs.end(), [](const auto& input) {
        return input.first == static_cast<std::uint32_t>(PreparedKernelInputRole::LeftCurrent) ||
               input.first == static_cast<std::uint32_t>(PreparedKernelInputRole::RightCurrent);
      });
    }
    if (!block_ok) fail(ErrorKind::Artifact, "eager kernel {} has an invalid independent block contract", k);
    distinct.clear();
    for (const auto& [kind, index] : kernel.inputs) {
      // The coupling parts carry no index: any two of one kind are the same input.
      const std::pair<std::uint32_t, std::uint32_t> key{kind, eager_kernel_input_has_index(kind) ? index : 0u};
      // The lower bound is both the place where an equal key would sit and the place to insert a
      // new one, so the list stays sorted without a separate sort. The same index under two kinds
      // gives two different keys.
      const auto at = std::lower_bound(distinct.begin(), distinct.end(), key);
      if (at != distinct.end() && *at == key) fail(ErrorKind::Artifact, "eager kernel {} repeats an input descriptor", k);
      distinct.insert(at, key);
      if (kind == static_cast<std::uint32_t>(PreparedKernelInputRole::ModelParameter)) {
        // Tested ahead of the range so that the reserved ID gets its own message.
        if (index == kEagerMissingId) {
          fail(ErrorKind::Artifact, "eager kernel {} model parameter uses the reserved missing ID", k);
        }
        // With parameter_count 3 the indices 0, 1 and 2 pass; with 0, no model-parameter input can
        // pass.
        if (index >= parameter_count) {
          fail(ErrorKind::Artifact, "eager kernel {} model parameter index {} is outside 0..{}", k, index,
               parameter_count);
        }
      }
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated ID is
    // noticed.
    if (!by_id.emplace(k, kernel).second) fail(ErrorKind::Artifact, "duplicate eager kernel ID {}", k);
  }
  return by_id;
}

// Dense closure roots, at least one closure, dense amplitude indices; the amplitude count.
std::uint64_t validated_amplitude_count(const std::vector<EagerClosureRow>& closures) {
  for (std::size_t i = 0; i < closures.size(); ++i) {
    if (closures[i].root_id != i) fail(ErrorKind::Artifact, "eager plan-v3 closure root IDs are not dense");
  }
  // The root loop passes on an empty table, so this test is what makes indices.back() below valid.
  if (closures.empty()) fail(ErrorKind::Artifact, "eager execution plan has no amplitude outputs");
  std::vector<std::uint32_t> indices;
  indices.reserve(closures.size());
  for (const EagerClosureRow& closure : closures) indices.push_back(closure.amplitude_index);
  std::sort(indices.begin(), indices.end());
  // Several closures may share one amplitude, so repeats are dropped and not refused. Indices 1,
  // 0, 1, 2 become 0, 1, 2: count 3, largest 2, dense. Indices 0 and 2 give count 2 but largest 2,
  // and fail.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  const std::uint64_t count = indices.size();
  if (count > kEagerMissingId) fail(ErrorKind::Artifact, "eager amplitude count exceeds u32");
  // Sorted and distinct: dense exactly when the largest is count - 1.
  if (indices.back() != count - 1) fail(ErrorKind::Artifact, "eager closure amplitude indices are not dense");
  return count;
}

// Member lists compared and hashed by the domain index that holds them.
struct SelectorListHash {
  // Points at the outer vector itself, so the set stays usable while lists are appended, provided
  // that vector is neither moved nor destroyed first.
  const std::vector<std::vector<std::uint32_t>>* lists;
  std::size_t operator()(std::size_t domain) const noexcept {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    // The result depends on member order. That suits sets here, because a domain's members are
    // required to be strictly ascending and equal sets then have equal lists.
    for (const std::uint32_t member : (*lists)[domain]) hash = (hash ^ member) * 0x100000001B3ull;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
};
struct SelectorListEqual {
  const std::vector<std::vector<std::uint32_t>>* lists;
  // Compares contents, so two different domain indices count as equal when their lists match; the
  // duplicate check relies on this.
  bool operator()(std::size_t a, std::size_t b) const noexcept { return (*lists)[a] == (*lists)[b]; }
};

}  // namespace

// Lays the slots end to end from 0. Widths 2, 3, 1 give the ranges {0, 2}, {2, 3}, {5, 1} and
// total 6; no widths give no ranges and total 0.
EagerComponentLayout eager_slot_layout(std::string_view label, std::span<const std::uint32_t> widths) {
  EagerComponentLayout layout;
  // A non-empty string is the reason the reservation failed, reported as an artifact error. Once
  // it succeeds, the push_back calls below need no further allocation.
  const std::string_view failure = try_reserve([&] { layout.ranges.reserve(widths.size()); });
  if (!failure.empty()) fail(ErrorKind::Artifact, "could not reserve eager {} slot layout: {}", label, failure);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (widths[i] == 0) fail(ErrorKind::Artifact, "eager {} slot {} has zero components", label, i);
    // Kept apart from offset, which must still be this slot's start when the range is recorded.
    std::uint64_t end = 0;
    if (!checked_add(offset, widths[i], end)) fail(ErrorKind::Artifact, "eager {} component layout overflows usize", label);
    layout.ranges.push_back({offset, widths[i]});
    offset = end;
  }
  layout.total = offset;
  return layout;
}

EagerSelectorDomainCheck check_selector_domains(std::span<const EagerSelectorDomainRow> domains,
                                                std::span<const std::uint32_t> memberships,
                                                std::span<const EagerReductionGroupRow> reduction_groups) {
  if (domains.empty()) fail(ErrorKind::Artifact, "eager selector-domain table is empty");
  EagerSelectorDomainCheck result;
  {
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(reduction_groups.size());
    result.coherent_group_ids.reserve(reduction_groups.size());
    for (const EagerReductionGroupRow& group : reduction_groups) {
      // Group IDs may have gaps but must not repeat; the density test below counts on them being
      // distinct.
      if (!seen.insert(group.coherent_group_id).second) {
        fail(ErrorKind::Artifact, "eager reduction groups repeat coherent group IDs");
      }
      result.coherent_group_ids.push_back(group.coherent_group_id);
    }
  }
  // A reference, so it sees the sort on the next line, which both the density test and the binary
  // search need.
  const std::vector<std::uint32_t>& groups = result.coherent_group_ids;
  std::sort(result.coherent_group_ids.begin(), result.coherent_group_ids.end());
  // IDs 0, 1, 2 are dense and known() needs just a bound comparison; 0, 2, 5 take the binary
  // search. With no groups nothing is known, so a domain with members fails.
  const bool dense = groups.empty() || groups.back() == groups.size() - 1;  // sorted and distinct
  const auto known = [&](std::uint32_t group) {
    return dense ? group < groups.size() : std::binary_search(groups.begin(), groups.end(), group);
  };

  auto& lists = result.selector_domains;
  lists.reserve(domains.size());
  // The set stores domain indices and reads the members through lists, so a domain's list must be
  // appended before its index is inserted.
  std::unordered_set<std::size_t, SelectorListHash, SelectorListEqual> distinct(domains.size(), SelectorListHash{&lists},
                                                                            SelectorListEqual{&lists});
  std::uint64_t cursor = 0;
  bool has_empty = false;
  for (std::size_t d = 0; d < domains.size(); ++d) {
    const EagerSelectorDomainRow& domain = domains[d];
    // Domains must follow one another in the membership table, the first at 0, with neither gap
    // nor overlap.
    if (domain.member_start != cursor) fail(ErrorKind::Artifact, "eager selector domain {} is not contiguous", d);
    std::uint64_t end = 0;
    if (!checked_add(domain.member_start, domain.member_count, end)) {
      fail(ErrorKind::Artifact, "eager selector membership range overflows");
    }
    // Must come before subspan, which does not check its bounds.
    if (end > memberships.size()) fail(ErrorKind::Artifact, "eager selector domain exceeds its membership table");
    const std::span<const std::uint32_t> members = memberships.subspan(domain.member_start, domain.member_count);
    // Finds the first neighbour pair whose left member is not smaller, so one pass catches both
    // disorder and repeats: 1, 3, 3 fails at the second 3.
    if (std::adjacent_find(members.begin(), members.end(), std::greater_equal<>()) != members.end()) {
      fail(ErrorKind::Artifact, "eager selector domain {} is not sorted and unique", d);
    }
    for (const std::uint32_t member : members) {
      if (!known(member)) fail(ErrorKind::Artifact, "eager selector domain references unknown coherent group {}", member);
    }
    lists.emplace_back(members.begin(), members.end());
    // A second empty domain is a duplicate as well. Together with the final has_empty test,
    // exactly one empty domain passes.
    if (!distinct.insert(d).second) fail(ErrorKind::Artifact, "eager selector domain {} duplicates an earlier domain", d);
    has_empty = has_empty || members.empty();
    cursor = end;
  }
  // A cursor short of the table's end means trailing members that belong to no domain.
  if (cursor != memberships.size() || !has_empty) {
    fail(ErrorKind::Artifact, "eager selector domains do not exactly cover memberships and an empty domain");
  }
  return result;
}

EagerDirectPlan validate_eager_plan_v3(const EagerPlanV3& plan, std::span<const EagerPreparedKernel> kernels,
                                       std::uint32_t parameter_count) {
  // Needed before the value rows are checked, since each value's width is compared with that of
  // its current.
  const std::vector<std::uint32_t> current_widths = validated_widths(plan.currents, "current");
  const std::vector<std::uint32_t> value_widths = validated_widths(plan.values, "value");
  for (std::size_t i = 0; i < plan.values.size(); ++i) {
    const std::uint32_t c = plan.values[i].current_id;
    if (c == kEagerMissingId) fail(ErrorKind::Artifact, "eager value current uses the reserved missing ID");
    // The bound has to hold before c indexes current_widths.
    if (c >= plan.currents.size()) {
      fail(ErrorKind::Artifact, "eager value current index {} is outside 0..{}", c, plan.currents.size());
    }
    if (value_widths[i] != current_widths[c]) {
      fail(ErrorKind::Artifact, "eager value {} width does not match current {}", i, c);
    }
  }
  const std::vector<std::uint32_t> momentum_widths = validated_widths(plan.momenta, "momentum");

  for (std::size_t i = 0; i < plan.parameters.size(); ++i) {
    if (plan.parameters[i].parameter_id != i) fail(ErrorKind::Artifact, "eager plan-v3 parameter IDs are not dense");
  }
  for (std::size_t i = 0; i < plan.exact_factors.size(); ++i) {
    if (plan.exact_factors[i].factor_id != i) fail(ErrorKind::Artifact, "eager plan-v3 exact factor IDs are not dense");
  }

  // Filled step by step below and moved into the builder at the end. If a check fails first, no
  // plan is built.
  EagerPlanDerivations derivations;
  derivations.factor_values.reserve(plan.exact_factors.size());
  for (std::size_t i = 0; i < plan.exact_factors.size(); ++i) {
    const EagerExactFactorRow& factor = plan.exact_factors[i];
    if (factor.source > 1) fail(ErrorKind::Artifact, "eager exact factor {} has an unsupported source", i);
    if (!factor_bits_finite(factor.real) || !factor_bits_finite(factor.imag)) {
      fail(ErrorKind::Artifact, "eager exact factor {} is not finite", i);
    }
    // The factor IDs were found dense above, so a factor's ID is also its index here.
    derivations.factor_values.emplace_back(factor.real, factor.imag);
  }

  derivations.kernels = validated_kernels(kernels, parameter_count);
  derivations.amplitude_count = validated_amplitude_count(plan.closures);

  EagerSelectorDomainCheck domains =
      check_selector_domains(plan.selector_domains, plan.selector_memberships, plan.reduction_groups);
  derivations.selector_domains = std::move(domains.selector_domains);
  derivations.coherent_group_ids = std::move(domains.coherent_group_ids);

  // validated_widths already refused zero widths and required packed offsets, so these ranges
  // repeat the offsets stated in the rows.
  derivations.value_layout = eager_slot_layout("value", value_widths);
  derivations.momentum_layout = eager_slot_layout("momentum", momentum_widths);
  derivations.current_layout = eager_slot_layout("current", current_widths);
  derivations.model_parameter_count = parameter_count;
  return build_eager_direct_plan(plan, std::move(derivations));
}

}  // namespace trindle
