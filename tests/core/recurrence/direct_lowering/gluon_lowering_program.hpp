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
// In this structural mode only the structure is the recursion's: the executors are the lowering
// fixture's (the binary contribution, the propagator and the closure of LoweringTemplate). The
// physical mode below (`gluon_physics_lowering_case`) lowers to plans that evaluate.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "recurrence/direct_lowering/direct_lowering_fixture.hpp"
#include "support/gluon_direct_plan.hpp"

namespace trindle::test {

struct GluonLoweringCase {
  LoweringEntryInputs in;
  RecurrenceProgram program;
};

// Quantum flow (and transition) 3a + b takes the spins kGluonFlowSpins[a] and kGluonFlowSpins[b].
inline constexpr std::int32_t kGluonFlowSpins[3] = {1, -1, kRuntimeChosenSpin};

// The source currents of every leg, sources[leg][state]: two fixed-template ones (state k from
// source template k) or, under all-flow-union, one dispatched through contract 0 (runtime variant
// k from source template k). State 0 has spin `first_spin`, state 1 the opposite.
inline std::vector<std::vector<std::uint32_t>> gluon_lowering_sources(LoweringProgramBuilder& builder,
                                                                      std::uint32_t gluons, bool union_program,
                                                                      std::int32_t first_spin) {
  const auto key = [](std::uint32_t state, std::int32_t spin) {
    return (std::uint64_t{static_cast<std::uint32_t>(spin)} << 32) | state;
  };
  std::vector<std::vector<std::uint32_t>> sources(gluons);
  for (std::uint32_t slot = 0; slot < gluons; ++slot) {
    for (std::uint32_t state = 0; state < (union_program ? 1u : 2u); ++state) {
      const std::uint32_t id = builder.source(slot);
      RecurrenceCurrent& current = builder.program.currents[id];
      if (union_program) {
        current.source_kind = kRecurrenceRuntimeDispatchSource;
        current.source_factor.reset();
        current.spin_state = kRuntimeChosenSpin;
        current.runtime_helicity_contract = 0;
        current.advertised_source_templates = {0, 1};
        current.runtime_variants = {{lowering_exact(1), key(0, first_spin), 0, 0, 0, 0, first_spin},
                                    {lowering_exact(1), key(1, -first_spin), 1, 1, 0, 0, -first_spin}};
      } else {
        current.source_template = state;
        current.spin_state = state == 0 ? first_spin : -first_spin;
        current.helicity_identity = lowering_identity(builder.program.strategy, id, {{slot, state}});
      }
      sources[slot].push_back(id);
    }
  }
  return sources;
}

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
  const std::vector<std::vector<std::uint32_t>> sources = gluon_lowering_sources(builder, gluons, union_program, 1);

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
  // Topology replay replays its one sector onto itself.
  if (strategy == RecurrenceStrategy::TopologyReplay) {
    std::vector<std::uint32_t> identity(gluons);
    for (std::uint32_t slot = 0; slot < gluons; ++slot) identity[slot] = slot;
    program.replay_targets.push_back(
        replay_target_momentum_maps(0, 0, 0, std::move(identity), std::vector<std::int32_t>(gluons, 1), lowering_exact(1)));
  }
  RecurrenceProgram built = builder.build();
  if (union_program) built.public_helicity_count = std::uint64_t{1} << gluons;
  out.program = created_program(with_sealed_closure_proof(std::move(built)));
  return out;
}

}  // namespace trindle::test

namespace trindle::test {

// The physical mode: the colour-ordered recursion of support/gluon_direct_plan written as a
// program, over the gluon kernel pack's executors (0 sources, 1 three-vertex, 2 wedge, 3
// tensor-vector, 4 propagator, 5 closure reduce), so that lowered plans evaluate to amplitudes.
// Leg states follow the hand-written plans: state 1 is spin +1, state 0 spin -1, and resolved
// helicity h gives leg k the state of bit k of h.
//
// Per colour ordering (0, σ(1), ..., σ(n-1)) of `gluon_orderings`, the currents J(s) of the
// contiguous leg sequences s of its first n-1 legs (shared between orderings), each with one
// three-vertex contribution per split and the contact terms C(B(l), J(r)) - C(B(r), J(l)) through
// the tensor currents B(s) of the shorter sequences (a wedge contribution per split), propagated
// but the amputated longest one; a closure of that one with the last leg into the ordering's
// destination.
// - "topology-replay": the identity ordering, every helicity (currents taken per helicity of
//   their legs), a replay target per ordering (public flow = the ordering's index);
// - "contracted-color-union": every ordering and helicity, destination o x 2^n + h;
// - "all-flow-union": every ordering, one current per sequence, each leg dispatched at run time
//   through contract 0 (variant 0 spin -1, variant 1 spin +1), destination o.
inline GluonLoweringCase gluon_physics_lowering_case(std::uint32_t gluons, RecurrenceStrategy strategy) {
  const bool union_program = strategy == RecurrenceStrategy::AllFlowUnion;
  const bool replay = strategy == RecurrenceStrategy::TopologyReplay;
  const std::uint32_t helicities = 1u << gluons;
  GluonLoweringCase out;
  LoweringEntryInputs& in = out.in;
  LoweringTemplate& t = in.tmpl;
  t.states = {{4}, {6}};  // 0 vector, 1 antisymmetric tensor
  t.sources = {{0, 0, 0}, {1, 0, 0}};  // leg state 0 and 1 (runtime variant 0 and 1)
  t.propagators = {{0, 4, true}};
  t.closures = {{0, 0, 1, 5, 2, 3}};
  t.bindings = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}};
  // 0 three-vertex (0, 0) -> 0; 1 wedge (0, 0) -> 1; 2 tensor-vector (1, 0) -> 0.
  t.transitions = {{0, 0, 0, 1, kNoInputExchangeFactor, 0, 1, 0, 0},
                   {1, 0, 0, 1, kNoInputExchangeFactor, 1, 2, 0, 0},
                   {2, 4, 1, 1, kNoInputExchangeFactor, 0, 3, 0, 0}};
  t.flows = {{0, 0, 0, 0}, {1, 4, 0, 0}};
  // 0: states (0, 0); 1: order (0, 1); 2: no eligible flow; 3: the metric (1, -1, -1, -1); 4: states (1, 0).
  t.sequences = {{0, 0, 2}, {1, 2, 2}, {2, 4, 0}, {3, 4, 4}, {4, 8, 2}};
  t.values = {0, 0, 0, 1, 0, 1, 1, 1, 1, 0};
  t.factors = {lowering_exact(1), lowering_exact(-1)};
  in.spin_sequences = {{0, 0, 2}};
  in.spin_values = {kRuntimeChosenSpin, kRuntimeChosenSpin};
  std::vector<PreparedDirectTemplateEntry> entries;
  for (std::uint32_t executor = 0; executor < 6; ++executor) {
    PreparedDirectTemplateEntry entry;
    entry.role = static_cast<std::uint16_t>(executor == 0 ? 0 : executor < 4 ? 1 : executor - 2);
    entry.evaluator_binding = executor;
    entry.executor = executor;
    entries.push_back(entry);
  }
  in.mapping = build_prepared_direct_template_mapping(lowering_digest(3), entries);
  if (union_program) {
    in.contracts = {{0, 2, 0, 0}};
    in.variants = {{0, 4, 0, 4, 0, 0, 0, 0}, {4, 4, 4, 4, 1, 0, 1, 0}};
    for (std::uint32_t variant = 0; variant < 2; ++variant) {
      for (std::uint32_t c = 0; c < 4; ++c) in.embeddings.push_back({variant, c, c, 0});
    }
    for (std::uint32_t variant = 0; variant < 2; ++variant) {
      for (std::uint32_t c = 0; c < 4; ++c) in.projections.push_back({variant, c, c});
    }
  }

  const std::vector<std::vector<std::uint32_t>> all_orderings = gluon_orderings(gluons);
  const std::vector<std::vector<std::uint32_t>> orderings =
      replay ? std::vector<std::vector<std::uint32_t>>{all_orderings.front()} : all_orderings;
  LoweringProgramBuilder builder(strategy, static_cast<std::uint32_t>(all_orderings.size()));
  RecurrenceProgram& program = builder.program;

  const std::vector<std::vector<std::uint32_t>> sources = gluon_lowering_sources(builder, gluons, union_program, -1);

  // Currents by (leg sequence, leg states; no states under all-flow-union); tensors alike.
  using GluonCurrentKey = std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>;
  std::map<GluonCurrentKey, std::uint32_t> vectors, tensors;
  const auto retype = [&](std::uint64_t first, std::uint32_t transition, std::uint32_t result_state) {
    for (std::uint64_t k = first; k < program.contributions.size(); ++k) {
      RecurrenceContribution& contribution = program.contributions[k];
      contribution.transition_template = transition;
      contribution.quantum_flow = contribution.quantum_flow_witness = transition == 2 ? 1 : 0;
      contribution.result_state_template = result_state;
      if (transition == 2) contribution.semantic_parent_state_templates = {1, 0};
    }
  };
  const auto unpropagated = [&](std::uint32_t id) {
    program.finalizations.pop_back();
    program.currents[id].finalization.reset();
  };
  const auto slice = [](const std::vector<std::uint32_t>& v, std::size_t from, std::size_t to) {
    return std::vector<std::uint32_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const auto vector_of = [&](const std::vector<std::uint32_t>& legs, const std::vector<std::uint32_t>& states) {
    if (legs.size() == 1) return sources[legs[0]][union_program ? 0 : states[0]];
    return vectors.at({legs, states});
  };
  // Builds J(legs) (and B(legs) when `tensor`) in the given leg states, parents first.
  const auto build = [&](const std::vector<std::uint32_t>& legs, const std::vector<std::uint32_t>& states, bool tensor,
                         bool amputated) {
    const GluonCurrentKey key{legs, states};
    const std::size_t n = legs.size();
    const auto part = [&](std::size_t from, std::size_t to) {
      return std::pair{slice(legs, from, to), union_program ? std::vector<std::uint32_t>{} : slice(states, from, to)};
    };
    if (!vectors.count(key)) {
      std::vector<std::vector<std::uint32_t>> vertex, contact;
      std::vector<ExactComplexRational> signs;
      for (std::size_t k = 1; k < n; ++k) {
        const auto [l, ls] = part(0, k);
        const auto [r, rs] = part(k, n);
        vertex.push_back({vector_of(l, ls), vector_of(r, rs)});
        if (l.size() >= 2) {
          contact.push_back({tensors.at({l, ls}), vector_of(r, rs)});
          signs.push_back(lowering_exact(1));
        }
        if (r.size() >= 2) {
          contact.push_back({tensors.at({r, rs}), vector_of(l, ls)});
          signs.push_back(lowering_exact(-1));
        }
      }
      const std::uint64_t first = program.contributions.size();
      const std::uint32_t id = builder.propagated(vertex);
      retype(first, 0, 0);
      if (amputated) unpropagated(id);
      for (std::size_t c = 0; c < contact.size(); ++c) {
        RecurrenceContribution contribution = program.contributions[first];
        contribution.id = static_cast<std::uint32_t>(program.contributions.size());
        contribution.parent_current_ids = contact[c];
        contribution.parent_momenta = {program.currents[contact[c][0]].momentum_terms,
                                       program.currents[contact[c][1]].momentum_terms};
        contribution.factor = signs[c];
        program.contributions.push_back(std::move(contribution));
        retype(program.contributions.size() - 1, 2, 0);
      }
      program.currents[id].contribution_count += contact.size();
      vectors.emplace(key, id);
    }
    if (tensor && !tensors.count(key)) {
      std::vector<std::vector<std::uint32_t>> wedges;
      for (std::size_t k = 1; k < n; ++k) {
        const auto [l, ls] = part(0, k);
        const auto [r, rs] = part(k, n);
        wedges.push_back({vector_of(l, ls), vector_of(r, rs)});
      }
      const std::uint64_t first = program.contributions.size();
      const std::uint32_t id = builder.propagated(wedges);
      retype(first, 1, 1);
      program.currents[id].state_template = 1;
      unpropagated(id);
      tensors.emplace(key, id);
    }
  };

  const std::uint32_t open = gluons - 1;
  for (std::uint32_t len = 2; len <= open; ++len) {
    for (const std::vector<std::uint32_t>& order : orderings) {
      for (std::uint32_t i = 0; i + len <= open; ++i) {
        const std::vector<std::uint32_t> legs = slice(order, i, i + len);
        for (std::uint32_t h = 0; h < (union_program ? 1u : 1u << len); ++h) {
          std::vector<std::uint32_t> states;
          if (!union_program) {
            for (std::uint32_t p = 0; p < len; ++p) states.push_back((h >> p) & 1u);
          }
          build(legs, states, len < open, len == open);
        }
      }
    }
  }

  const auto leg_states = [&](const std::vector<std::uint32_t>& legs, std::uint32_t mask) {
    std::vector<std::uint32_t> states;
    for (const std::uint32_t leg : legs) states.push_back((mask >> leg) & 1u);
    return states;
  };
  for (std::size_t o = 0; o < orderings.size(); ++o) {
    const std::vector<std::uint32_t> top = slice(orderings[o], 0, open);
    const std::uint32_t last = orderings[o][open];
    for (std::uint32_t h = 0; h < (union_program ? 1u : helicities); ++h) {
      const std::uint32_t destination = builder.destination(static_cast<std::uint32_t>(o));
      if (!union_program) program.amplitude_destinations[destination].resolved_helicity = h;
      const std::vector<std::uint32_t> states = union_program ? std::vector<std::uint32_t>{} : leg_states(top, h);
      builder.closure({vector_of(top, states), sources[last][union_program ? 0 : (h >> last) & 1u]}, destination);
    }
  }
  if (!union_program) {
    for (std::uint32_t h = 0; h < helicities; ++h) {
      std::vector<RecurrenceSourceState> assignment;
      std::vector<std::int32_t> public_values;
      for (std::uint32_t leg = 0; leg < gluons; ++leg) {
        assignment.push_back({leg, (h >> leg) & 1u});
        public_values.push_back(((h >> leg) & 1u) != 0 ? 1 : -1);
      }
      builder.resolved_helicity(std::move(assignment), std::move(public_values));
    }
  }
  if (replay) {
    for (std::size_t f = 0; f < all_orderings.size(); ++f) {
      program.replay_targets.push_back(replay_target_momentum_maps(static_cast<std::uint32_t>(f), 0,
                                                                   static_cast<std::uint32_t>(f), all_orderings[f],
                                                                   std::vector<std::int32_t>(gluons, 1), lowering_exact(1)));
    }
  }
  RecurrenceProgram built = builder.build();
  built.public_helicity_count = helicities;
  out.program = with_sealed_closure_proof(std::move(built));
  return out;
}

}  // namespace trindle::test
