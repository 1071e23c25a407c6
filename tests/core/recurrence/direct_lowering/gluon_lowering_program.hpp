// The colour-ordered recursion of n gluons as a recurrence program for the direct lowering, with
// its template view and closure-proof rows built by hand: currents J(i..j) of the contiguous leg
// ranges of legs 0 .. n-2 (shorter ranges first), one contribution per split of a range, and one
// closure of J(0..n-2) with leg n-1. Every gluon has two helicity states: state 0 (spin +1, source
// template 0) and state 1 (spin -1, source template 1).
//
// - Fixed strategies ("topology-replay", "contracted-color-union"): all 2^n helicities at once,
//   each current taken per helicity of its legs (bit t of its index: leg i+t in state 1), with two
//   source currents per leg, and one closure and one destination per resolved helicity.
// - "all-flow-union": one current per range, every leg dispatched at run time through contract 0;
//   a split with a source parent gets one contribution per spin of that source, through the
//   quantum flow of that spin pair, so each helicity runs only its own rows.
//
// Only the structure is the recursion's: the executors are the lowering fixture's (the binary
// contribution, the propagator and the closure of LoweringTemplate).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "recurrence/direct_lowering/direct_lowering_fixture.hpp"

namespace trindle::test {

struct GluonLoweringCase {
  LoweringEntryInputs in;
  RecurrenceProgram program;
};

// Quantum flow (and transition) 3a + b takes the spins kGluonFlowSpins[a] and kGluonFlowSpins[b].
inline constexpr std::int32_t kGluonFlowSpins[3] = {1, -1, kRuntimeChosenSpin};

inline GluonLoweringCase gluon_lowering_case(std::uint32_t gluons, RecurrenceStrategy strategy) {
  const bool union_program = strategy == RecurrenceStrategy::AllFlowUnion;
  const std::uint32_t open_legs = gluons - 1;  // legs 0 .. n-2 build currents; leg n-1 closes
  GluonLoweringCase out;
  LoweringEntryInputs& in = out.in;
  in.tmpl.sources = {{0, 0, 0}, {1, 0, 0}};
  in.tmpl.flows.clear();
  in.tmpl.transitions.clear();
  for (std::uint32_t f = 0; f < 9; ++f) {
    in.tmpl.flows.push_back({f, 0, f, 0});
    in.tmpl.transitions.push_back({f, 0, f, 1, kNoInputExchangeFactor, 0, 1, 0, 0});
    in.spin_sequences.push_back({f, 2 * std::uint64_t{f}, 2});
    in.spin_values.push_back(kGluonFlowSpins[f / 3]);
    in.spin_values.push_back(kGluonFlowSpins[f % 3]);
  }
  if (union_program) {
    in.tmpl.factors.push_back(lowering_exact(0));  // template factor 2
    in.contracts = {{0, 2, 0, 0}};
    in.variants = {{0, 4, 0, 1, 0, 0, 0, 0}, {4, 4, 1, 1, 1, 0, 1, 0}};
    for (std::uint32_t variant = 0; variant < 2; ++variant) {
      in.embeddings.push_back({variant, 0, 0, 0});
      for (std::uint32_t c = 1; c < 4; ++c) in.embeddings.push_back({variant, c, kTemplateNone, 2});
    }
    in.projections = {{0, 0, 0}, {1, 0, 0}};
  }

  LoweringProgramBuilder builder(strategy);
  RecurrenceProgram& program = builder.program;
  const std::uint32_t states = union_program ? 1 : 2;
  // sources[slot][state]
  std::vector<std::vector<std::uint32_t>> sources(gluons);
  for (std::uint32_t slot = 0; slot < gluons; ++slot) {
    for (std::uint32_t state = 0; state < states; ++state) {
      const std::uint32_t id = builder.source(slot);
      RecurrenceCurrent& current = program.currents[id];
      if (union_program) {
        current.source_kind = kRecurrenceRuntimeDispatchSource;
        current.source_factor.reset();
        current.spin_state = kRuntimeChosenSpin;
        current.runtime_helicity_contract = 0;
        current.advertised_source_templates = {0, 1};
        current.runtime_variants = {{lowering_exact(1), std::uint64_t{1} << 32, 0, 0, 0, 0, 1},
                                    {lowering_exact(1), (std::uint64_t{0xFFFFFFFF} << 32) | 1, 1, 1, 0, 0, -1}};
      } else {
        current.source_template = state;
        current.spin_state = state == 0 ? 1 : -1;
        current.helicity_identity = closure_ancestry_domain_tag0(id, {{slot, state}});
      }
      sources[slot].push_back(id);
    }
  }

  // currents[i][len][h]: the current of legs i .. i+len-1 in helicity h of those legs (h = 0 under
  // all-flow-union).
  std::vector<std::vector<std::vector<std::uint32_t>>> currents(open_legs,
                                                                std::vector<std::vector<std::uint32_t>>(open_legs + 1));
  for (std::uint32_t i = 0; i < open_legs; ++i) currents[i][1] = sources[i];
  for (std::uint32_t len = 2; len <= open_legs; ++len) {
    for (std::uint32_t i = 0; i + len <= open_legs; ++i) {
      const std::uint32_t helicities = union_program ? 1 : 1u << len;
      for (std::uint32_t h = 0; h < helicities; ++h) {
        std::vector<std::vector<std::uint32_t>> parent_lists;
        std::vector<std::uint32_t> flows;
        for (std::uint32_t left = 1; left < len; ++left) {
          const std::uint32_t a = currents[i][left][union_program ? 0 : h & ((1u << left) - 1)];
          const std::uint32_t b = currents[i + left][len - left][union_program ? 0 : h >> left];
          if (!union_program) {
            parent_lists.push_back({a, b});
            flows.push_back(8);
            continue;
          }
          // A source parent takes each of its spins in turn; a propagated parent any spin.
          for (std::uint32_t sa = (left == 1 ? 0 : 2); sa < (left == 1 ? 2 : 3); ++sa) {
            for (std::uint32_t sb = (len - left == 1 ? 0 : 2); sb < (len - left == 1 ? 2 : 3); ++sb) {
              parent_lists.push_back({a, b});
              flows.push_back(3 * sa + sb);
            }
          }
        }
        const std::uint64_t first = program.contributions.size();
        const std::uint32_t id = builder.propagated(parent_lists);
        if (union_program) program.currents[id].spin_state = kRuntimeChosenSpin;
        for (std::size_t k = 0; k < flows.size(); ++k) {
          RecurrenceContribution& contribution = program.contributions[first + k];
          contribution.transition_template = flows[k];
          contribution.quantum_flow = flows[k];
          contribution.quantum_flow_witness = flows[k];
        }
        currents[i][len].push_back(id);
      }
    }
  }

  const std::uint32_t last = gluons - 1;
  if (union_program) {
    builder.closure({currents[0][open_legs][0], sources[last][0]}, builder.destination(0));
    program.public_helicity_count = std::uint64_t{1} << gluons;
  } else {
    for (std::uint32_t h = 0; h < (1u << gluons); ++h) {
      const std::uint32_t destination = builder.destination(0);
      program.amplitude_destinations[destination].resolved_helicity = h;
      builder.closure({currents[0][open_legs][h & ((1u << open_legs) - 1)], sources[last][h >> open_legs]},
                      destination);
      std::vector<RecurrenceSourceState> assignment;
      std::vector<std::int32_t> public_values;
      for (std::uint32_t slot = 0; slot < gluons; ++slot) {
        const std::uint32_t state = (h >> slot) & 1;
        assignment.push_back({slot, state});
        public_values.push_back(state == 0 ? 1 : -1);
      }
      builder.resolved_helicity(std::move(assignment), std::move(public_values));
    }
  }
  RecurrenceProgram built = builder.build();
  if (union_program) built.public_helicity_count = std::uint64_t{1} << gluons;
  out.program = with_sealed_closure_proof(std::move(built));
  return out;
}

}  // namespace trindle::test
