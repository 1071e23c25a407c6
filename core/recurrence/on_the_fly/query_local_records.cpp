/*
 * Holds the arithmetic and selection rules shared by the code that builds currents and closures:
 * summing a contribution's coefficient, forming a flavour flow and choosing a closure's output
 * factor. The functions keep no state; only the summing one changes an argument, the contribution
 * map.
 */
#include "recurrence/on_the_fly/query_local_records.hpp"

#include <utility>

#include "common/error.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"

namespace trindle {

void accumulate_query_local_contribution(QueryLocalContributionMap& contributions, QueryLocalContribution key,
                                         const ExactComplexRational& coefficient) {
  // A new key takes the coefficient as its first value; an old one leaves the stored sum as it
  // was, so adding only then counts each coefficient once.
  const auto [entry, entered] = contributions.try_emplace(std::move(key), coefficient);
  if (!entered) ExactComplexRational::checked_add_assign(entry->second, coefficient);
}

std::vector<std::uint32_t> quantum_flow_flavour_flow(FlavourFlowOperationKind operation,
                                                     std::span<const std::uint32_t> constant_flow,
                                                     std::uint32_t result_flavour, std::span<const std::uint32_t> left,
                                                     std::span<const std::uint32_t> right) {
  std::vector<std::uint32_t> flow;
  const auto appended_to = [&](std::span<const std::uint32_t> parent) {
    // The emptiness test guards back(). With result 5, the parent {3, 5} stays {3, 5}, {3} becomes
    // {3, 5} and an empty parent becomes {5}.
    const bool ends_with_result = !parent.empty() && parent.back() == result_flavour;
    flow.reserve(parent.size() + (ends_with_result ? 0 : 1));
    flow.assign(parent.begin(), parent.end());
    if (!ends_with_result) flow.push_back(result_flavour);
  };
  switch (operation) {
    case FlavourFlowOperationKind::ConstantResult:
      flow.assign(constant_flow.begin(), constant_flow.end());
      return flow;
    case FlavourFlowOperationKind::AppendLeftResult:
      appended_to(left);
      return flow;
    case FlavourFlowOperationKind::AppendRightResult:
      appended_to(right);
      return flow;
    case FlavourFlowOperationKind::ConcatLeftRightResult:
      flow.reserve(left.size() + right.size() + 1);
      flow.assign(left.begin(), left.end());
      flow.insert(flow.end(), right.begin(), right.end());
      // No check for a repeated end here: {1, 5} and {5} with result 5 give {1, 5, 5, 5}.
      flow.push_back(result_flavour);
      return flow;
  }
  fail_invariant("query-local flavour-flow operation");
}

ExactComplexRational closure_output_factor(bool coupling_matches_witness, std::uint8_t source,
                                           const ExactRational& first_component,
                                           const ExactRational& second_component) {
  if (!coupling_matches_witness) {
    fail(ErrorKind::InvalidArgument,
         "on-the-fly recurrence: closure binding coupling does not match its quantum-flow coupling witness");
  }
  // Source 0 returns before the components are looked at, so a zero component is an error only
  // when it is the one selected.
  if (err_unsupported_output_factor_source(source) == 0) return ExactComplexRational::one();
  const ExactRational& component = source == 1 ? first_component : second_component;
  if (component.numerator == 0) {
    fail(ErrorKind::InvalidArgument, "on-the-fly closure quantum flow selects a zero binding-coupling component");
  }
  return {component, ExactRational()};
}

}  // namespace trindle
