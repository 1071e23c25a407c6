// The two structural analyses that bound what construction builds: forward feasibility, bottom up
// from the source currents (which (state, spin) pairs a current on each support can have under the
// transitions' state and spin rules alone, and every split of a support into two disjoint feasible
// ones), and the structural demand of a lane, top down from its sectors' closure roots (the
// (support, state, spin) triples some closure needs). Failures are InvalidArgument.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/construct/construction_lanes.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/support_buckets.hpp"
#include "recurrence/construct/transient_support.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct ForwardFeasibility {
  std::size_t source_domain = 0;
  std::map<TransientSupport, std::set<StateSpin>> feasible;
  std::map<TransientSupport, std::vector<std::pair<TransientSupport, TransientSupport>>> decompositions;
  std::size_t transition_probe_count = 0;
};

// From the source currents among `currents`: "recurrence structural-demand construction has no
// source states", "structural forward transition-probe count exceeds usize".
ForwardFeasibility analyze_forward_feasibility(std::size_t source_domain,
                                               std::span<const TransitionSignature> transition_signatures,
                                               std::span<const PendingCurrent> currents);

std::size_t count_forward_decompositions(const ForwardFeasibility& forward) noexcept;

// The demand of the lane's sectors, each rooted by the closures that join its anchor and complement
// under an eligible quantum flow or, for a direct closure, its flow-less entry, which admits every
// spin: "structural-demand source domain disagrees with forward feasibility", "structural-demand LC
// sector is absent", "structural-demand closure anchor is infeasible", "structural-demand closure
// complement is infeasible", "recurrence structural-demand grammar found no closure root for LC
// sector {}", "direct recurrence requires binary prepared closures", "structural-demand closure
// quantum flow is absent", "direct recurrence requires binary quantum-flow contracts".
StructuralDemand structural_demand_analysis(const RecurrenceProcess& process, const RecurrenceTemplateView& view,
                                            std::span<const TransitionSignature> transition_signatures,
                                            const ForwardFeasibility& forward, const ConstructionLane& lane);

std::size_t count_structural_demand_states(const StructuralDemand& demand) noexcept;

}  // namespace trindle
