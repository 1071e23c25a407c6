// Random valid eager lowering inputs for property tests: a small recursion DAG over a few external
// legs, written into an `EagerLoweringInputBuilder`, with the prepared kernel specs its kernel IDs
// name.
//
// A seed decides everything through a fixed stream of draws (std::mt19937_64 and uniform draws of
// our own), so a seed gives the same input with every standard library. Every input passes the
// intake and its cross-table validation, lowers, and its plan passes
// `validate_eager_plan_v3(plan, kernels, plan.parameters.size())`. Within those rules a seed varies:
//
// - 2 to 6 source currents of 1 to 4 components, their momentum bits sometimes spread over two
//   words; the bitset table in random order (now and then with a bitset no current uses), the
//   momentum masks in bitset order;
// - currents built level by level as the union of two disjoint earlier ones, the stage key being
//   the union's population (so the keys ascend, with gaps where a level is skipped); current IDs
//   shuffled, so sources and built currents interleave; interaction rows sometimes out of stage
//   order;
// - evaluation groups of one to three interactions sharing operands, kernel and coupling, writing
//   one or several currents of one width: some with a zero representative factor (the whole group
//   is dropped; the validation then wants every member zero), some with zero members after a live
//   representative, before or after live ones (those are skipped), canonical input orders (0, 1)
//   and (1, 0);
// - propagator kernels on about half the built currents, which interactions, roots, both or
//   neither read;
// - direct roots (no kernel or coupling, coefficients for their contraction IR, two equally wide
//   currents) and kernel roots (a Closure kernel and a coupling);
// - one to three coherent groups each owning a root, helicity and colour selectors, reduction
//   members in random order, colour contraction present with entries or absent;
// - couplings naming parameters by component names (none, real, imaginary or both) or by the
//   runtime name of a complex parameter's components 0 and 1;
// - kernels shared between rows of one shape or not, with optional momentum, coupling and
//   model-parameter inputs, the pack in random order with sparse IDs.
//
// The inputs stay small (at most about thirty currents).
#pragma once

#include <cstdint>
#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "support/eager_lowering_input_builder.hpp"

namespace trindle::test {

// What one input holds, counted while it was drawn; a property test checks that its seeds together
// reach every kind.
struct RandomEagerFeatures {
  std::uint32_t dropped_groups = 0;          // groups whose representative factor is zero
  std::uint32_t skipped_members = 0;         // zero-factor members of live groups
  std::uint32_t swapped_interactions = 0;    // groups with canonical input order (1, 0)
  std::uint32_t swapped_roots = 0;           // roots with canonical input order (1, 0)
  std::uint32_t direct_roots = 0;
  std::uint32_t kernel_roots = 0;
  std::uint32_t logical_couplings = 0;       // named by a runtime name
  std::uint32_t component_couplings = 0;     // named by component names
  std::uint32_t wide_bitsets = 0;            // bitsets of two words
  bool color_contraction = false;
  bool interactions_out_of_stage_order = false;
};

struct RandomEagerInput {
  EagerLoweringInputBuilder builder;
  std::vector<EagerPreparedKernel> kernels;  // in pack order
  RandomEagerFeatures features;
};

RandomEagerInput random_eager_lowering_input(std::uint64_t seed);

}  // namespace trindle::test
