/*
 * Finds which (state, spin) pairs are worth building on each support, in two sweeps. The forward
 * sweep starts from the source currents and joins disjoint supports of growing size, recording the
 * reachable pairs and the splits that were tried. The backward sweep starts from the closures of a
 * lane's sectors and follows those splits down to the sources, keeping the pairs that can lead to
 * a wanted result. The forward result has to exist first and is only read afterwards, so it can
 * serve several lanes.
 */
#include "recurrence/construct/structural_demand.hpp"

#include <bit>
#include <limits>

#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {
namespace {

// Marks a current whose spin is left open: it meets any required spin. The wildcard works on the
// current's side only; a required spin of this value is met by nothing but the same value.
constexpr std::int32_t kUnresolvedSpin = std::numeric_limits<std::int32_t>::min();

// A support holds one bit per slot, so its size is the number of set bits, over two words when
// inline and over the word list otherwise.
std::size_t support_size(const TransientSupport& support) noexcept {
  if (support.representation() == TransientSupport::Representation::Inline) {
    return static_cast<std::size_t>(std::popcount(support.low()) + std::popcount(support.high()));
  }
  std::size_t count = 0;
  for (const std::uint64_t word : support.words()) count += static_cast<std::size_t>(std::popcount(word));
  return count;
}

// A current's pair against a required (state, spin).
bool spin_matches(const StateSpin& current, std::uint32_t state, std::int32_t spin) noexcept {
  return current.state == state && (current.spin == kUnresolvedSpin || current.spin == spin);
}

// Both orders are tried because the sweeps visit each pair of supports once, in an order that says
// nothing about which parent the transition takes on the left.
bool signature_joins(const TransitionSignature& t, const StateSpin& a, const StateSpin& b) noexcept {
  return (spin_matches(a, t.left_state, t.left_spin) && spin_matches(b, t.right_state, t.right_spin)) ||
         (spin_matches(b, t.left_state, t.left_spin) && spin_matches(a, t.right_state, t.right_spin));
}

// The support of every slot but `removed` (none when `removed` is the domain).
TransientSupport support_without(std::size_t domain, std::size_t removed) {
  std::vector<std::uint32_t> slots;
  for (std::size_t slot = 0; slot < domain; ++slot) {
    if (slot != removed) slots.push_back(static_cast<std::uint32_t>(slot));
  }
  return build_transient_support(domain, slots);
}

// Whether `closure` joins anchor pair `a` and complement pair `c` under one of its eligible quantum
// flows, its inputs taken in the closure's order. A direct closure witnesses no quantum flow: its one
// flow-less entry admits every spin of its inputs, so it roots every pair it closes.
bool closure_roots(const RecurrenceTemplateView& view, const TemplateClosureRecord& closure, const StateSpin& a,
                   const StateSpin& c) {
  const auto inputs =
      u32_sequence_catalog_get(view, "structural-demand closure input states", closure.input_state_sequence_id);
  if (inputs.size() != 2) throw invalid_argument_error("direct recurrence requires binary prepared closures");
  StateSpin first;
  StateSpin second;
  // Fixes which pair fills which input. When both states are equal, only this order, complement
  // first, is used.
  if (inputs[0] == c.state && inputs[1] == a.state) {
    first = c;
    second = a;
  } else if (a.state != c.state && inputs[0] == a.state && inputs[1] == c.state) {
    first = a;
    second = c;
  } else {
    return false;
  }
  const auto flows = u32_sequence_catalog_get(view, "structural-demand closure quantum flows",
                                              closure.eligible_quantum_flow_sequence_id);
  if (flows.empty()) return true;
  for (const std::uint32_t flow_id : flows) {
    if (flow_id >= view.quantum_flow_records.size()) {
      throw invalid_argument_error("structural-demand closure quantum flow is absent");
    }
    const TemplateQuantumFlowRecord& flow = view.quantum_flow_records[flow_id];
    const auto states = u32_sequence_catalog_get(view, "quantum input states", flow.input_state_sequence_id);
    const auto spins = sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values, "quantum input spins",
                                          flow.input_spin_sequence_id);
    if (states.size() != 2 || spins.size() != 2) {
      throw invalid_argument_error("direct recurrence requires binary quantum-flow contracts");
    }
    // Unlike a transition signature, a flow is compared in one order only, the one the closure's
    // inputs have just fixed.
    if (states[0] == first.state && states[1] == second.state && spin_matches(first, states[0], spins[0]) &&
        spin_matches(second, states[1], spins[1])) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Grows supports one size at a time, so that when size k is reached all smaller supports are
// final. Signatures decide reachability alone here; coupling limits and colour play no part.
ForwardFeasibility analyze_forward_feasibility(std::size_t source_domain,
                                               std::span<const TransitionSignature> transition_signatures,
                                               std::span<const PendingCurrent> currents) {
  ForwardFeasibility forward;
  forward.source_domain = source_domain;
  for (const PendingCurrent& current : currents) {
    // Only source currents seed the sweep; composites already present are ignored.
    if (current.key.is_composite()) continue;
    forward.feasible[build_transient_support(source_domain, current.key.support_source_slots())].insert(
        {current.key.current_state_template(), current.key.helicity_ancestry().spin_state});
  }
  if (forward.feasible.empty()) throw invalid_argument_error("recurrence structural-demand construction has no source states");
  // With fewer than three slots, leaving out an anchor leaves at most one slot, which the sources
  // already cover.
  if (source_domain < 3) return forward;
  // Stops at n - 1 slots, the size of a support that lacks only its anchor.
  for (std::size_t k = 2; k < source_domain; ++k) {
    // Points at the map's own keys, which std::map does not move on insertion, and copies the
    // pairs. Supports below size k suffice, as both halves of a split are smaller than the whole.
    std::vector<std::pair<const TransientSupport*, std::vector<StateSpin>>> snapshot;
    for (const auto& [support, pairs] : forward.feasible) {
      if (support_size(support) < k) snapshot.emplace_back(&support, std::vector<StateSpin>(pairs.begin(), pairs.end()));
    }
    std::map<TransientSupport, std::set<StateSpin>> pass;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      const std::size_t size_i = support_size(*snapshot[i].first);
      // Starting at i + 1 takes each unordered pair once. For {0, 1, 2} the possible splits are
      // {0} with {1, 2}, {1} with {0, 2} and {2} with {0, 1}.
      for (std::size_t j = i + 1; j < snapshot.size(); ++j) {
        if (size_i + support_size(*snapshot[j].first) != k) continue;
        if (!transient_supports_disjoint(*snapshot[i].first, *snapshot[j].first)) continue;
        TransientSupport united = merge_transient_support(*snapshot[i].first, *snapshot[j].first);
        // Recorded before any signature is tried, so a listed split does not promise that a
        // transition joins its halves; the backward sweep tests that again.
        forward.decompositions[united].emplace_back(*snapshot[i].first, *snapshot[j].first);
        for (const StateSpin& a : snapshot[i].second) {
          for (const StateSpin& b : snapshot[j].second) {
            for (const TransitionSignature& t : transition_signatures) {
              // The count is checked before it is raised, so it ends the analysis instead of
              // wrapping to zero.
              if (forward.transition_probe_count == std::numeric_limits<std::size_t>::max()) {
                throw invalid_argument_error("structural forward transition-probe count exceeds usize");
              }
              ++forward.transition_probe_count;
              if (signature_joins(t, a, b)) pass[united].insert({t.result_state, t.result_spin});
            }
          }
        }
      }
    }
    // Results are merged once the size is done. The sets absorb a pair reached through several
    // splits or signatures.
    for (auto& [support, pairs] : pass) forward.feasible[support].insert(pairs.begin(), pairs.end());
  }
  return forward;
}

// Counts splits, not supports. With four slots and every smaller support feasible, six supports of
// size 2 have one split each and four of size 3 have three each, 18 in total.
std::size_t count_forward_decompositions(const ForwardFeasibility& forward) noexcept {
  std::size_t count = 0;
  for (const auto& [support, pairs] : forward.decompositions) count += pairs.size();
  return count;
}

// Collects the demand of all the lane's sectors in one map, so a pair wanted by two sectors is
// held once. A sector that cannot be closed ends the analysis with an error rather than adding
// nothing.
StructuralDemand structural_demand_analysis(const RecurrenceProcess& process, const RecurrenceTemplateView& view,
                                            std::span<const TransitionSignature> transition_signatures,
                                            const ForwardFeasibility& forward, const ConstructionLane& lane) {
  const std::size_t n = process.input.external_legs.size();
  if (forward.source_domain != n) {
    throw invalid_argument_error("structural-demand source domain disagrees with forward feasibility");
  }
  const TransientSupport full = support_without(n, n);
  validate_transient_support(full);
  StructuralDemand demand;
  for (const std::uint32_t sector_id : lane) {
    if (sector_id >= process.input.physical_lc_sectors.size()) {
      throw invalid_argument_error("structural-demand LC sector is absent");
    }
    const std::uint32_t anchor_slot = process.input.physical_lc_sectors[sector_id].closure_source_slot;
    const std::uint32_t anchor_slots[] = {anchor_slot};
    const TransientSupport anchor = build_transient_support(n, anchor_slots);
    // The closure joins the anchor with everything else: for n = 5 and anchor slot 0, the
    // complement is {1, 2, 3, 4}.
    const TransientSupport complement = support_without(n, anchor_slot);
    const auto anchor_pairs = forward.feasible.find(anchor);
    if (anchor_pairs == forward.feasible.end()) throw invalid_argument_error("structural-demand closure anchor is infeasible");
    const auto complement_pairs = forward.feasible.find(complement);
    if (complement_pairs == forward.feasible.end()) {
      throw invalid_argument_error("structural-demand closure complement is infeasible");
    }
    const auto no_root = [&] {
      fail(ErrorKind::InvalidArgument, "recurrence structural-demand grammar found no closure root for LC sector {}",
           sector_id);
    };
    if (anchor_pairs->second.empty()) no_root();
    bool rooted = false;
    for (const StateSpin& a : anchor_pairs->second) {
      for (const StateSpin& c : complement_pairs->second) {
        for (const TemplateClosureRecord& closure : view.closure_records) {
          if (closure_roots(view, closure, a, c)) {
            // Only the complement's pair is entered as a root; the anchor itself gets no entry
            // from this step.
            demand[complement].insert(c);
            rooted = true;
          }
        }
      }
    }
    if (!rooted) no_root();
  }
  // The guard also keeps n - 1 from wrapping for an empty process.
  if (n >= 3) {
    // Descending order matters: a support gains demand only from larger ones, so its set is
    // complete by the time its size is listed.
    for (std::size_t k = n - 1; k >= 2; --k) {
      std::vector<std::pair<const TransientSupport*, StateSpin>> listed;
      for (const auto& [support, pairs] : demand) {
        if (support_size(support) != k) continue;
        for (const StateSpin& pair : pairs) listed.emplace_back(&support, pair);
      }
      // Inserting into the map keeps the listed keys' addresses valid.
      for (const auto& [support, wanted] : listed) {
        const auto splits = forward.decompositions.find(*support);
        // No recorded split means there are no parents to pass the demand on to.
        if (splits == forward.decompositions.end()) continue;
        for (const auto& [left, right] : splits->second) {
          const auto left_pairs = forward.feasible.find(left);
          const auto right_pairs = forward.feasible.find(right);
          // Holds because the forward sweep took both halves of each split from the feasible map.
          TRINDLE_INVARIANT(left_pairs != forward.feasible.end() && right_pairs != forward.feasible.end(),
                            "forward decomposition of feasible supports");
          for (const StateSpin& l : left_pairs->second) {
            for (const StateSpin& r : right_pairs->second) {
              for (const TransitionSignature& t : transition_signatures) {
                // Keeps only parents that some signature turns into exactly the wanted state and
                // spin. Other feasible pairs on the same supports get no demand from this split.
                if (t.result_state == wanted.state && t.result_spin == wanted.spin && signature_joins(t, l, r)) {
                  // Both parents are entered, including one-slot supports, so demand reaches the
                  // sources although the loop ends at size 2.
                  demand[left].insert(l);
                  demand[right].insert(r);
                }
              }
            }
          }
        }
      }
    }
  }
  return demand;
}

// A pair demanded on two supports counts twice, since each support has its own set.
std::size_t count_structural_demand_states(const StructuralDemand& demand) noexcept {
  std::size_t count = 0;
  for (const auto& [support, pairs] : demand) count += pairs.size();
  return count;
}

}  // namespace trindle
