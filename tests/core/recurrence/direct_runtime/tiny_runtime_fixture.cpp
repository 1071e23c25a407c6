/*
 * Provides four small executors that work on real arrays, the binding that exposes them to a
 * runtime, and a two-closure plan to run. Each executor first passes through a shared entry step
 * that logs the call and may return a forced status before any array is touched. Data then moves
 * from momenta into currents, through products and doubling, and into amplitudes. With sources 1,
 * 2 and 3 in the two-sector plan, current 3 becomes 2, is doubled to 4, and each closure adds 12.
 */
#include "recurrence/direct_runtime/tiny_runtime_fixture.hpp"

#include "support/direct_plan_builder.hpp"

namespace trindle::test {
namespace {

// Logs the call; the status to return instead of running, or 0.
std::int32_t tiny_runtime_enter(void* context, DirectExecutorRole role, std::uint64_t rows, std::uint64_t points) {
  auto& log = *static_cast<TinyRuntimeLog*>(context);
  // Logged before the status is read, so a call that is made to fail still appears in the log.
  log.calls.push_back({role, rows, points});
  const std::int32_t status = log.fail_with;
  // Clearing the status makes a forced failure last for one call; the next executor call runs
  // normally.
  log.fail_with = 0;
  return status;
}

std::int32_t tiny_runtime_source(void* context, const void* rows, std::uint64_t row_count, std::uint64_t points,
                                 DirectWorkspaceView w, DirectMomentumView m, DirectSplitPlanes, DirectSplitPlanes) {
  if (const std::int32_t status = tiny_runtime_enter(context, DirectExecutorRole::Source, row_count, points)) {
    return status;
  }
  const auto* row = static_cast<const DirectSourceRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    for (std::uint64_t p = 0; p < points; ++p) {
      // Adding only p to the form's start selects component 0. With 4 components and a pitch of 8,
      // form 2 starts at 2 * 4 * 8 = 64.
      w.current_re[row->destination * std::uint64_t{w.point_pitch} + p] =
          m.momenta[std::uint64_t{row->momentum_form} * m.lorentz_component_count * m.point_pitch + p];
      // The other executors never write the imaginary plane, so it is set here rather than left
      // with old contents.
      w.current_im[row->destination * std::uint64_t{w.point_pitch} + p] = 0.0;
    }
  }
  return 0;
}

std::int32_t tiny_runtime_contribution(void* context, const void* rows, std::uint64_t row_count,
                                       std::uint64_t points, DirectWorkspaceView w, DirectMomentumView,
                                       DirectSplitPlanes, DirectSplitPlanes) {
  if (const std::int32_t status = tiny_runtime_enter(context, DirectExecutorRole::Contribution, row_count, points)) {
    return status;
  }
  const auto* row = static_cast<const DirectContributionRow*>(rows);
  const std::uint64_t pitch = w.point_pitch;
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    for (std::uint64_t p = 0; p < points; ++p) {
      double value = w.current_re[row->parent0 * pitch + p];
      // The absent marker must be tested before it is used as an index; a row without a second
      // parent passes parent 0 through unchanged.
      if (row->parent1 != kDirectRowAbsent) value *= w.current_re[row->parent1 * pitch + p];
      double& destination = w.current_re[row->destination * pitch + p];
      // Without the overwrite flag the old value is kept and added to, so the first row into a
      // destination needs the flag or an already zeroed current.
      destination = (row->flags & kDirectContributionOverwrite) != 0 ? value : destination + value;
    }
  }
  return 0;
}

std::int32_t tiny_runtime_finalization(void* context, const void* rows, std::uint64_t row_count,
                                       std::uint64_t points, DirectWorkspaceView w, DirectMomentumView,
                                       DirectSplitPlanes, DirectSplitPlanes) {
  if (const std::int32_t status = tiny_runtime_enter(context, DirectExecutorRole::Finalization, row_count, points)) {
    return status;
  }
  const auto* row = static_cast<const DirectFinalizationRow*>(rows);
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    // Doubles in place, so row order and repeats matter: a current listed twice ends up multiplied
    // by four.
    for (std::uint64_t p = 0; p < points; ++p) w.current_re[row->component_base * std::uint64_t{w.point_pitch} + p] *= 2;
  }
  return 0;
}

std::int32_t tiny_runtime_closure(void* context, const void* rows, std::uint64_t row_count, std::uint64_t points,
                                  DirectWorkspaceView w, DirectMomentumView, DirectSplitPlanes, DirectSplitPlanes) {
  if (const std::int32_t status = tiny_runtime_enter(context, DirectExecutorRole::Closure, row_count, points)) {
    return status;
  }
  const auto* row = static_cast<const DirectClosureRow*>(rows);
  const std::uint64_t pitch = w.point_pitch;
  for (std::uint64_t r = 0; r < row_count; ++r, ++row) {
    for (std::uint64_t p = 0; p < points; ++p) {
      // Always accumulates, with no overwrite case, so amplitudes must be zeroed before the first
      // closure call of a run.
      w.amplitude_re[row->destination * pitch + p] +=
          w.current_re[row->parent0 * pitch + p] * w.current_re[row->parent1 * pitch + p];
    }
  }
  return 0;
}

}  // namespace

DirectExecutorBinding tiny_runtime_binding(const DirectRecurrencePlan& plan, TinyRuntimeLog& log,
                                           bool single_point_layout) {
  DirectExecutorBinding binding;
  // Each handle keeps a raw pointer to the log, which must therefore outlive the binding and every
  // call made through it.
  binding.handles = {{DirectExecutorRole::Source, &log, tiny_runtime_source},
                     {DirectExecutorRole::Contribution, &log, tiny_runtime_contribution},
                     {DirectExecutorRole::Finalization, &log, tiny_runtime_finalization},
                     {DirectExecutorRole::Closure, &log, tiny_runtime_closure}};
  // Entries line up with the handles by position, so only slot 1, the contribution executor,
  // carries values.
  binding.contribution_metadata = {{}, {1, 0}, {}, {}};
  binding.fused_descriptors.resize(4);
  // Both digests are taken from the plan itself, which ties the binding to that plan; build a new
  // binding for a different one.
  binding.runtime_layout_digest = plan.runtime_layout_digest();
  binding.catalog_digest = plan.direct_template_catalog_digest();
  binding.single_point_layout = single_point_layout;
  binding.ready = true;
  return binding;
}

DirectRecurrencePlanParts tiny_two_sector_plan_parts(ExactComplexRational phase) {
  DirectRecurrencePlanParts p = tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 3);
  p.physical_lc_sectors = 3;  // flows 0 to 2; sector 2 has no rows of its own
  p.selector_domains.push_back({2, 1});
  p.selector_words.push_back(2);
  p.exact_factors.push_back(phase);
  p.amplitude_destination_count = 2;
  p.closures[0].selector_domain = 1;
  // Copied after its selector domain is set; the copy then differs from the first closure only in
  // destination and domain, so both multiply the same parents.
  p.closures.push_back(p.closures[0]);
  p.closures[1].destination = 1;
  p.closures[1].selector_domain = 2;
  // The last row group has to cover both closures, or the added one would fall outside it.
  p.row_groups.back().row_count = 2;
  p.amplitude_destinations = {DirectAmplitudeDestination{0, 1, 0, 0, 0, 1}, DirectAmplitudeDestination{1, 1, 1, 1, 0, 2}};
  // The third value steps through the permutation and sign arrays in blocks of three: target 1
  // starts at 3 and so reads legs 1, 0, 2 with signs -1, 1, 1.
  p.replay_targets = {DirectReplayTarget{0, 0, 0, 3, 0, 1, 0, 1, 1}, DirectReplayTarget{1, 0, 3, 3, 1, 1, 1, 2, 1},
                      DirectReplayTarget{2, 1, 6, 3, 2, 1, 0, 1, 2}};
  p.source_permutations = {0, 1, 2, 1, 0, 2, 0, 1, 2};
  p.replay_momentum_signs = {1, 1, 1, -1, 1, 1, 1, 1, 1};
  p.replay_helicity_map = {0, 0, 0};
  // The proofs from the base plan predate the second closure, so they are dropped and rebuilt from
  // one parent pair per closure, current 3 with leg 2 in both cases.
  p.closure_proof_contributions.clear();
  p.closure_proof_groups.clear();
  const std::array<std::array<std::uint32_t, 2>, 2> parents{{{3, 2}, {3, 2}}};
  append_closure_proofs(p, parents);
  return p;
}

}  // namespace trindle::test
