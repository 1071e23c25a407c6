// The global topology of an on-the-fly process: the cached build, the checks before it, the
// coupling policy it resolves and the sweep behind `Minimal`, on template tables filled by hand
// from the colour-ordered model.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle::global_topology_test {

using Limits = std::vector<std::optional<std::uint32_t>>;
using test::OnTheFlyTablesFixture;

const OnTheFlyTablesFixture& model() {
  static const OnTheFlyTablesFixture fixture;
  return fixture;
}

OnTheFlyProcessPreparation preparation() {
  OnTheFlyProcessPreparation p;
  p.build_template_tables = model().builder();
  return p;
}

void ensure(OnTheFlyProcessPreparation& p, const OnTheFlyProcessSeed& seed) {
  ensure_global_topology(p, model().view(), model().identity(), seed);
}

ResolvedCouplingPolicy resolved(const OnTheFlyProcessSeed& seed) {
  OnTheFlyProcessPreparation p = preparation();
  ensure(p, seed);
  EXPECT_TRUE(p.template_tables.has_value());
  return *p.resolved_coupling_policy;
}

// The counts, after the limits: source topologies, classes, transition and closure witness
// attempts, complete minimal coupling orders.
struct Summary {
  Limits limits;
  std::vector<std::uint64_t> counts;
  friend bool operator==(const Summary&, const Summary&) = default;
  friend void PrintTo(const Summary& s, std::ostream* os) {
    *os << ::testing::PrintToString(s.limits) << " " << ::testing::PrintToString(s.counts);
  }
};

Summary summary_of(const ResolvedCouplingPolicy& policy) {
  return {policy.limits,
          {policy.source_topology_count, policy.global_class_count, policy.transition_witness_attempts,
           policy.closure_witness_attempts, policy.complete_minimal_coupling_order_count}};
}

TEST(GlobalTopology, BuildsOnceAndCountsTheBuild) {
  const OnTheFlyProcessSeed seed = model().gluon_seed(4);
  OnTheFlyProcessPreparation p = preparation();
  ensure(p, seed);
  ASSERT_TRUE(p.template_tables && p.resolved_coupling_policy && p.topology_build_time);
  EXPECT_EQ(p.preparation_count, 1u);
  EXPECT_EQ(p.resolved_coupling_policy->seed_digest, seed.semantic_digest);
  EXPECT_EQ(p.template_tables->transitions_by_input_pair.size(), model().tables(seed).transitions_by_input_pair.size());

  const std::chrono::nanoseconds first_time = *p.topology_build_time;
  p.build_template_tables = [](const RecurrenceTemplateView&, const TemplateCatalogView&,
                               const OnTheFlyProcessSeed&) -> OnTheFlyTemplateTables {
    ADD_FAILURE() << "a present topology was built again";
    return {};
  };
  ensure(p, seed);
  EXPECT_EQ(p.preparation_count, 1u);
  EXPECT_EQ(p.topology_build_time, first_time);
}

TEST(GlobalTopology, ExplicitPolicyTakesTheSeedLimitsWithoutASweep) {
  const ResolvedCouplingPolicy policy = resolved(model().gluon_seed(4, CouplingOrderPolicy::Explicit, 1));
  EXPECT_EQ(summary_of(policy), (Summary{{1}, {0, 0, 0, 0, 0}}));
}

TEST(GlobalTopology, MinimalPolicyCountsEveryClassAndWitnessOfTheSweep) {
  // Two sources: no transition pass; the closures pair the four source classes across the slots.
  EXPECT_EQ(summary_of(resolved(model().gluon_seed(2))), (Summary{{0}, {4, 4, 0, 4, 1}}));
  // Six source classes and twelve of two slots ((g, g) -> g and (g, g) -> T, each word in both
  // directions, spin 0): each of the twelve pairs of source classes on two slots meets the two
  // transitions of its spins, with two witnesses each, once (equal input templates are not tried
  // reversed); the six gluon classes of two slots close against the two states of the third slot.
  EXPECT_EQ(summary_of(resolved(model().gluon_seed(3))), (Summary{{1}, {6, 18, 48, 12, 1}}));
}

TEST(GlobalTopology, MinimalPolicyKeepsTheAmplitudesOfLeastDegree) {
  struct Case {
    const char* name;
    OnTheFlyProcessSeed seed;
    std::uint32_t limit;  // the QCD order of every tree amplitude: legs - 2
    std::uint64_t source_classes;
  };
  const Case cases[] = {
      {"four gluons", model().gluon_seed(4), 2, 8},
      {"five gluons", model().gluon_seed(5), 3, 10},
      {"six gluons", model().gluon_seed(6), 4, 12},
      {"q qbar g g", model().quark_antiquark_gluons_seed(), 2, 8},
  };
  for (const Case& c : cases) {
    const ResolvedCouplingPolicy policy = resolved(c.seed);
    EXPECT_EQ(policy.limits, (Limits{c.limit})) << c.name;
    EXPECT_EQ(policy.source_topology_count, c.source_classes) << c.name;
    EXPECT_EQ(policy.complete_minimal_coupling_order_count, 1u) << c.name;
    EXPECT_GT(policy.global_class_count, c.source_classes) << c.name;
  }
}

TEST(GlobalTopology, MinimalPolicyWithoutACompleteAmplitudeKeepsTheExplicitLimits) {
  // A limit of 1 stops four gluons below their amplitudes' QCD order 2.
  const ResolvedCouplingPolicy policy = resolved(model().gluon_seed(4, CouplingOrderPolicy::Minimal, 1));
  EXPECT_EQ(policy.limits, (Limits{1}));
  EXPECT_EQ(policy.complete_minimal_coupling_order_count, 0u);
  EXPECT_GT(policy.closure_witness_attempts, 0u);
}

TEST(GlobalTopology, AFailedBuildLeavesThePreparationAsItWas) {
  // The table builder refuses a stale seed, and its error passes unchanged.
  OnTheFlyProcessSeed stale = model().gluon_seed(4);
  stale.source_anchors[0].states[0].quantum_number_flow_id += 1;
  OnTheFlyProcessPreparation p;
  p.preparation_count = 3;
  p.topology_build_time = std::chrono::nanoseconds(5);
  EXPECT_EQ(test::outcome_of([&] { ensure(p, stale); }),
            test::integrity("on-the-fly recurrence: compact source-state contract is stale"));
  EXPECT_FALSE(p.template_tables || p.resolved_coupling_policy);
  EXPECT_EQ(p.preparation_count, 3u);
  EXPECT_EQ(p.topology_build_time, std::chrono::nanoseconds(5));
}

TEST(GlobalTopology, OneSlotWithoutTheOtherIsAnInternalFault) {
  for (const bool tables_only : {true, false}) {
    OnTheFlyProcessPreparation p = preparation();
    if (tables_only) {
      p.template_tables.emplace();
    } else {
      p.resolved_coupling_policy.emplace();
    }
    EXPECT_EQ(test::outcome_of([&] { ensure(p, model().gluon_seed(4)); }),
              test::failure(ErrorKind::Internal, "on-the-fly process preparation is only partially initialized"));
    EXPECT_EQ(p.preparation_count, 0u);
  }
}

TEST(GlobalTopology, RefusesASeedOfAnotherCatalogOrCouplingDimension) {
  const std::string other_catalog =
      "on-the-fly recurrence: compact seed belongs to a different model/template/prepared catalog";
  const std::vector<std::function<void(OnTheFlyRuntimeIdentity&)>> identity_edits = {
      [](OnTheFlyRuntimeIdentity& id) { id.compiled_model_digest[0] ^= 1; },
      [](OnTheFlyRuntimeIdentity& id) { id.template_catalog_digest[31] ^= 1; },
      [](OnTheFlyRuntimeIdentity& id) { id.prepared_kernel_pack_digest[7] ^= 1; },
  };
  for (const auto& edit : identity_edits) {
    OnTheFlyRuntimeIdentity identity = model().identity();
    edit(identity);
    OnTheFlyProcessPreparation p = preparation();
    EXPECT_EQ(test::outcome_of([&] { ensure_global_topology(p, model().view(), identity, model().gluon_seed(4)); }),
              test::integrity(other_catalog));
  }
  OnTheFlyProcessSeed two_orders = model().gluon_seed(4);
  two_orders.coupling_hierarchies = {1, 1};
  two_orders.coupling_limits = {std::nullopt, std::nullopt};
  OnTheFlyProcessPreparation p = preparation();
  EXPECT_EQ(test::outcome_of([&] { ensure(p, two_orders); }),
            test::integrity("on-the-fly recurrence: compact coupling-limit dimension differs from the template catalog"));
}

using TablesEdit = std::function<void(OnTheFlyTemplateTables&)>;

// A preparation whose tables are the model's for the seed with `edit` applied.
OnTheFlyProcessPreparation edited_preparation(TablesEdit edit) {
  OnTheFlyProcessPreparation p;
  p.build_template_tables = [edit = std::move(edit)](const RecurrenceTemplateView&, const TemplateCatalogView&,
                                                     const OnTheFlyProcessSeed& seed) {
    OnTheFlyTemplateTables tables = model().tables(seed);
    edit(tables);
    return tables;
  };
  return p;
}

// Every closure of the (gluon, gluon) pair.
void edit_gluon_closures(OnTheFlyTemplateTables& tables, const std::function<void(OnTheFlyClosureTemplate&)>& edit) {
  for (OnTheFlyClosureTemplate& closure : tables.closures_by_input_pair.at({1, 1})) edit(closure);
}

TEST(GlobalTopology, APinnedClosureBindingAppliesToItsStatesAndSpinsOnly) {
  // Three gluons close a source class (first, by table order) against a composite of spin 0.
  const auto pinned = [](std::int32_t first_spin, std::int32_t second_spin) {
    return [=](OnTheFlyTemplateTables& tables) {
      edit_gluon_closures(tables, [&](OnTheFlyClosureTemplate& closure) {
        ClosureQuantumFlowTemplate& binding = closure.eligible_quantum_flows.front();
        binding.input_states = std::array<std::uint32_t, 2>{1, 1};
        binding.input_spins = std::array<std::int32_t, 2>{first_spin, second_spin};
      });
    };
  };
  const auto attempts = [](OnTheFlyProcessPreparation p) {
    ensure(p, model().gluon_seed(3));
    return std::pair{p.resolved_coupling_policy->closure_witness_attempts, p.resolved_coupling_policy->limits};
  };
  EXPECT_EQ(attempts(edited_preparation(pinned(1, 0))), (std::pair<std::uint64_t, Limits>{6, {1}}));
  // Pinned to an order no pair takes: no complete amplitude, the explicit (absent) limit stays.
  EXPECT_EQ(attempts(edited_preparation(pinned(0, 1))), (std::pair<std::uint64_t, Limits>{0, {std::nullopt}}));
}

TEST(GlobalTopology, TheSweepRefusesTablesThatDoNotServeTheProcess) {
  struct Case {
    TablesEdit edit;
    test::Outcome expected;
  };
  const Case cases[] = {
      {[](OnTheFlyTemplateTables& t) { t.source_contracts.clear(); },
       test::integrity("on-the-fly recurrence: global source has no prepared source contract")},
      {[](OnTheFlyTemplateTables& t) {
         for (auto& [key, group] : t.transitions_by_input_pair) {
           for (OnTheFlyTransitionTemplate& transition : group) transition.row.result_state_template_id = 99;
         }
       },
       test::integrity("on-the-fly recurrence: global topology result state is absent")},
      {[](OnTheFlyTemplateTables& t) {
         edit_gluon_closures(t, [](OnTheFlyClosureTemplate& closure) {
           closure.eligible_quantum_flows.front().coupling_matches_binding = false;
         });
       },
       test::invalid_argument(
           "on-the-fly recurrence: closure binding coupling does not match its quantum-flow coupling witness")},
  };
  for (const Case& c : cases) {
    OnTheFlyProcessPreparation p = edited_preparation(c.edit);
    EXPECT_EQ(test::outcome_of([&] { ensure(p, model().gluon_seed(3)); }), c.expected);
    EXPECT_FALSE(p.template_tables || p.resolved_coupling_policy);
  }
}

TEST(GlobalTopology, TheModelSeedsCarryTheirPreparedIntrinsicCatalog) {
  const PreparedDirectArenaCatalog catalog = model().prepared_catalog();
  EXPECT_EQ(catalog.catalog_digest, model().gluon_seed(4).recurrence_direct_template_catalog_digest);
  EXPECT_EQ(catalog.prepared_kernel_pack_digest, model().identity().prepared_kernel_pack_digest);
  EXPECT_EQ(catalog.identity_finalizer_present, 1u);
  // Seven sources, the nine vertices but the two pair vertices, five propagators, five closures and
  // the identity finalizer.
  EXPECT_EQ(catalog.executor_count, 25u);
}

}  // namespace trindle::global_topology_test
