#include "recurrence/construct/structural_demand.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/construction_driver.hpp"
#include "support/outcome.hpp"
#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_projections.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

constexpr std::int32_t kDemandUnresolved = std::numeric_limits<std::int32_t>::min();

// A source current of `state` and `spin` on `slot`.
PendingCurrent demand_source(std::uint32_t slot, std::uint32_t state, std::int32_t spin) {
  return PendingCurrent{std::nullopt, std::nullopt,
                        RecurrenceKey::create({}, false, state, 0, {slot}, {}, HelicityAncestry::all_flow_union(spin), {},
                                              0, {}, RuntimeSourceDispatchDomain{slot, {}, {}}, std::nullopt),
                        std::nullopt, {}, {}};
}

TransientSupport demand_support(std::size_t n, std::vector<std::uint32_t> slots) {
  return build_transient_support(n, slots);
}

TEST(ForwardFeasibility, SupportsAndDecompositions) {
  // States 1 (spin 1 or unresolved) and 2; the signature (1, 1) + (2, 0) -> (3, 0).
  const TransitionSignature join{1, 1, 2, 0, 3, 0};
  const std::vector<TransitionSignature> signatures{join};
  const std::vector<PendingCurrent> currents{demand_source(0, 1, kDemandUnresolved), demand_source(1, 2, 0),
                                             demand_source(2, 2, 5)};
  const ForwardFeasibility forward = analyze_forward_feasibility(3, signatures, currents);
  // The unresolved spin of slot 0 joins slot 1 in either orientation; slot 2's spin 5 joins nothing.
  EXPECT_EQ(forward.feasible.at(demand_support(3, {0, 1})), (std::set<StateSpin>{{3, 0}}));
  EXPECT_FALSE(forward.feasible.contains(demand_support(3, {0, 2})));
  EXPECT_FALSE(forward.feasible.contains(demand_support(3, {1, 2})));
  // Every disjoint pair is recorded, the lower key on the left, feasible or not.
  const auto& split = forward.decompositions.at(demand_support(3, {0, 2}));
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].first, demand_support(3, {0}));
  EXPECT_EQ(count_forward_decompositions(forward), 3u);
  EXPECT_EQ(forward.transition_probe_count, 3u);

  // Two slots: no decompositions, no probes.
  const std::vector<PendingCurrent> two{demand_source(0, 1, 1), demand_source(1, 2, 0)};
  const ForwardFeasibility small = analyze_forward_feasibility(2, signatures, two);
  EXPECT_TRUE(small.decompositions.empty());
  EXPECT_EQ(small.transition_probe_count, 0u);
  EXPECT_EQ(outcome_of([&] { (void)analyze_forward_feasibility(2, signatures, {}); }),
            test::invalid_argument("recurrence structural-demand construction has no source states"));
}

// The model template with its (g, g) closure witnessed by the three-gluon quantum flow: the model's
// own closures are direct and witness no flow, so they root no demand.
struct DemandTemplate {
  RecurrenceTemplateInput input = test::template_input_of(test::colour_ordered_model_template());
  TemplateCatalogs catalogs = read_template_catalogs(input);
  TemplateViewProjections projections;
  RecurrenceTemplateView view;

  DemandTemplate() {
    std::uint32_t flow = 0;
    while (catalogs.strings[input.quantum_flows[flow].template_string_id] != "flow:ggg") ++flow;
    for (TemplateClosureRecord& closure : input.closures) {
      if (catalogs.strings[closure.template_string_id] == "closure:g-g") {
        closure.eligible_quantum_flow_sequence_id = test::append_u32_sequence(input, {flow});
      }
    }
    projections = project_template_tables(input);
    view = template_view_over(input, projections, catalogs.strings, catalogs.digests, catalogs.exact_factors);
  }
  DemandTemplate(const DemandTemplate&) = delete;
};

TEST(StructuralDemand, AllFlowGluonProcesses) {
  for (std::uint32_t n = 4; n <= 5; ++n) {
    SCOPED_TRACE(n);
    test::PreparedConstruction c =
        test::prepare_construction(test::gluon_builder_input(n, RecurrenceStrategy::AllFlowUnion));
    test::run_source_phase_and_structure(c, false);
    const DemandTemplate t;
    ASSERT_EQ(c.lanes.size(), 1u);
    const StructuralDemand demand =
        structural_demand_analysis(*c.process, t.view, c.transitions.transition_signatures, c.forward, c.lanes[0]);
    // Every support but the full one is feasible for the gluon; the demand reaches every source slot.
    for (const auto& [support, pairs] : demand) EXPECT_FALSE(pairs.empty());
    for (std::uint32_t slot = 0; slot < n; ++slot) {
      EXPECT_TRUE(demand.contains(demand_support(n, {slot}))) << slot;
    }
    EXPECT_GT(count_structural_demand_states(demand), 0u);
  }
}

// A direct closure witnesses no quantum flow: its one flow-less entry admits every spin, so it roots
// every sector it closes, with every state of the complement that it takes (the model's own closures
// are direct; resolved spins let the sources of definite helicity join).
TEST(StructuralDemand, ADirectClosureRootsTheSectorsItCloses) {
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::AllFlowUnion, RecurrenceStrategy::ContractedColorUnion}) {
    for (std::uint32_t n = 4; n <= 5; ++n) {
      SCOPED_TRACE(fmt::format("{} gluons, {}", n, recurrence_strategy_name(layout)));
      test::PreparedConstruction c =
          test::prepare_construction(test::gluon_builder_input(n, layout), {.resolved_spins = true});
      test::run_source_phase_and_structure(c, false);
      const RecurrenceTemplateView view = c.recurrence_template->view();
      std::uint32_t gluon = 0;
      while (view.strings[view.current_state_records[gluon].template_string_id] != "state:g") ++gluon;
      for (const ConstructionLane& lane : c.lanes) {
        StructuralDemand demand;
        ASSERT_EQ(outcome_of([&] {
                    demand = structural_demand_analysis(*c.process, view, c.transitions.transition_signatures,
                                                        c.forward, lane);
                  }),
                  test::ok());
        for (const std::uint32_t sector : lane) {
          const std::uint32_t anchor = c.process->input.physical_lc_sectors[sector].closure_source_slot;
          std::vector<std::uint32_t> rest;
          for (std::uint32_t slot = 0; slot < n; ++slot) {
            if (slot != anchor) rest.push_back(slot);
          }
          std::set<StateSpin> gluons;
          for (const StateSpin& pair : c.forward.feasible.at(demand_support(n, rest))) {
            if (pair.state == gluon) gluons.insert(pair);
          }
          EXPECT_FALSE(gluons.empty());
          EXPECT_EQ(demand.at(demand_support(n, rest)), gluons) << sector;
        }
      }
    }
  }
}

TEST(StructuralDemand, Refusals) {
  test::PreparedConstruction c =
      test::prepare_construction(test::gluon_builder_input(4, RecurrenceStrategy::AllFlowUnion));
  test::run_source_phase_and_structure(c, false);
  const DemandTemplate t;
  const RecurrenceTemplateView& view = t.view;
  const auto demand_of = [&](const ForwardFeasibility& forward, ConstructionLane lane) {
    return outcome_of([&] {
      (void)structural_demand_analysis(*c.process, view, c.transitions.transition_signatures, forward, lane);
    });
  };
  EXPECT_EQ(demand_of(c.forward, {}), test::ok());
  ForwardFeasibility other = c.forward;
  other.source_domain = 5;
  EXPECT_EQ(demand_of(other, *c.lanes.begin()),
            test::invalid_argument("structural-demand source domain disagrees with forward feasibility"));
  EXPECT_EQ(demand_of(c.forward, {999}), test::invalid_argument("structural-demand LC sector is absent"));
  ForwardFeasibility no_complement = c.forward;
  const std::uint32_t sector = *c.lanes[0].begin();
  const std::uint32_t anchor = c.process->input.physical_lc_sectors[sector].closure_source_slot;
  std::vector<std::uint32_t> rest;
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    if (slot != anchor) rest.push_back(slot);
  }
  no_complement.feasible.erase(demand_support(4, rest));
  EXPECT_EQ(demand_of(no_complement, {sector}),
            test::invalid_argument("structural-demand closure complement is infeasible"));
  // A complement of the tensor state only: feasible, but no closure takes it.
  ForwardFeasibility tensor_only = c.forward;
  tensor_only.feasible[demand_support(4, rest)] = {{0, 0}};
  EXPECT_EQ(demand_of(tensor_only, {sector}),
            test::invalid_argument(
                fmt::format("recurrence structural-demand grammar found no closure root for LC sector {}", sector)));
}

}  // namespace
}  // namespace trindle
