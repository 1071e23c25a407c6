/*
 * Checks how loading a helicity recurrence validates its materialization, which maps proof
 * currents and amplitude roots to those of the final runtime schema. A case edits a toy recurrence
 * manifest and expects success or an exact error text. The quotient strategy lets proof currents
 * of one class share a final current and compares route factors with a tolerance; the retained
 * strategy keeps each proof current under its own id and compares exactly. Edits often adjust
 * counts or related records as well, so that the load gets as far as the intended check. The last
 * test calls the amplitude route loader directly.
 */
#include "engine/compiled/load/helicity_materialization_load.hpp"

#include <gtest/gtest.h>

#include "engine/compiled/load/helicity_recurrence_load.hpp"
#include "engine/compiled/load/helicity_schema.hpp"
#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::kToyCompleteDomain;
using test::ManifestCase;
using test::materialization_of;
using test::recurrence_of;
using test::ToyMaterialization;

constexpr auto kQuotient = ToyMaterialization::Quotient;
constexpr auto kRetained = ToyMaterialization::RetainedProofGraph;

// Materialization is loaded as part of the recurrence, so this runs the whole recurrence load. The
// result is dropped because the cases look at the outcome alone.
void materialize(const ExecutionManifest& m) { load_helicity_recurrence_schema(m); }

void expect_materialization_cases(std::span<const ManifestCase> cases, ToyMaterialization materialization) {
  test::expect_manifest_cases(cases, materialize, test::toy_recurrence_factory(materialization));
}

// Returns a reference into the route vector, which adding or removing routes can leave dangling,
// so use it at once. In the toy, route i belongs to proof current i.
HelicityMaterializedSourceRouteManifest& source_route(ExecutionManifest& m, std::size_t i) {
  return materialization_of(m).source_routes.at(i);
}
HelicityMaterializedAmplitudeRouteManifest& amplitude_route(ExecutionManifest& m) {
  return materialization_of(m).amplitude_routes.at(0);
}

// Drops the recurrence class of `current` (a single-member class) and lists the current as
// residual, with its mapping when it has one, keeping the proof counts right.
void make_residual(ExecutionManifest& m, std::uint64_t current) {
  HelicityRecurrenceManifest& h = recurrence_of(m);
  // The class is found by its representative and erased with whatever members it has, hence the
  // limit to single-member classes: other members would be left neither in a class nor residual.
  std::erase_if(h.recurrence_classes, [&](const auto& c) { return c.representative_current_id == current; });
  // For a source such as current 3 this removes its mapping; the combined current 4 has none, so
  // nothing is erased. The matching source route is not touched, and a caller has to drop it
  // itself.
  std::erase_if(h.source_state_mappings, [&](const auto& s) { return s.current_id == current; });
  h.residual_current_ids = {current};
  // The counts are taken again from the shortened lists, so the proof itself stays consistent and
  // the load gets as far as the materialization.
  h.proof_counts.recurrence_class_count = h.recurrence_classes.size();
  h.proof_counts.residual_current_count = 1;
  h.proof_counts.source_state_mapping_count = h.source_state_mappings.size();
}

// A sixth current slot in the final runtime schema (a copy of the combined current).
void add_final_current(ExecutionManifest& m) {
  auto& slots = m.runtime_schema.current_storage.current_slots;
  slots.push_back(slots.back());
  // The toy has five slots, so the new one gets id 5, its own position. The stated count moves to
  // 6 with it, so the count agrees with the schema and the remaining fault is that no proof
  // current maps to slot 5.
  slots.back().current_id = slots.size() - 1;
  materialization_of(m).materialized_current_count = slots.size();
}

TEST(HelicityMaterialization, TheToyRecurrenceLoadsUnderBothStrategiesWithTheSameRoutes) {
  std::optional<HelicityRecurrenceMaterialization> loaded[2];
  const ToyMaterialization strategies[2] = {kQuotient, kRetained};
  for (int i = 0; i < 2; ++i) {
    const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest(strategies[i]);
    std::optional<CompiledHelicityRecurrence> recurrence = load_helicity_recurrence_schema(*m);
    ASSERT_TRUE(recurrence && recurrence->materialization) << i;
    loaded[i] = std::move(recurrence->materialization);
  }
  const HelicityRecurrenceMaterialization& quotient = *loaded[0];
  const HelicityRecurrenceMaterialization& retained = *loaded[1];
  EXPECT_EQ(quotient.strategy, MaterializationStrategy::Quotient);
  EXPECT_EQ(retained.strategy, MaterializationStrategy::RetainedProofGraph);
  EXPECT_EQ(quotient.proof_to_materialized_current, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(quotient.source_routes.size(), 4u);
  EXPECT_EQ(quotient.source_routes[2],
            (HelicityMaterializedSourceRoute{GenericSourceSpinStateManifest{0}, 2, 2, 0, 2, {1.0, 0.0}, 0, 0}));
  EXPECT_EQ(quotient.amplitude_routes,
            (std::vector<HelicityMaterializedAmplitudeRoute>{{{kToyCompleteDomain}, 0, {1.0, 0.0}, false}}));
  EXPECT_EQ(quotient.selector_schedules,
            (std::vector<HelicityMaterializedSelectorSchedule>{{{0, 1, 2, 3, 4}, {0}, {{0}}, {0}, kToyCompleteDomain, false}}));
  EXPECT_EQ(retained.proof_to_materialized_current, quotient.proof_to_materialized_current);
  EXPECT_EQ(retained.source_routes, quotient.source_routes);
  EXPECT_EQ(retained.amplitude_routes, quotient.amplitude_routes);
  EXPECT_EQ(retained.selector_schedules, quotient.selector_schedules);
}

TEST(HelicityMaterialization, AppliesExactlyTheGivenTolerances) {
  // Route factors pass at 1e-15 from the expected value and fail at 1e-13; root weights pass at
  // 1e-13 and fail at 1e-11. Root weights thus have the wider tolerance, and each limit lies
  // somewhere between the two values tested.
  const ManifestCase quotient[] = {
      {"a source route off by 1e-15", [](ExecutionManifest& m) { source_route(m, 0).factor = {1.0 + 1e-15, 1e-15}; },
       test::ok()},
      {"an amplitude route off by 1e-15", [](ExecutionManifest& m) { amplitude_route(m).factor = {1.0 - 1e-15, 0.0}; },
       test::ok()},
      {"a source route off by 1e-13", [](ExecutionManifest& m) { source_route(m, 0).factor = {1.0 + 1e-13, 0.0}; },
       test::artifact("helicity materialized source route for proof current 0 is inconsistent")},
      {"an amplitude route off by 1e-13", [](ExecutionManifest& m) { amplitude_route(m).factor = {1.0, 1e-13}; },
       test::artifact("helicity materialized amplitude route 0 disagrees with its proof member")},
      {"a final root of weight 1 + 1e-13", [](ExecutionManifest& m) { test::amplitude_root(m).helicity_weight = 1.0 + 1e-13; },
       test::ok()},
      {"a final root of weight 1 + 1e-11", [](ExecutionManifest& m) { test::amplitude_root(m).helicity_weight = 1.0 + 1e-11; },
       test::artifact("helicity materialized amplitude root 0 is inconsistent with the final runtime schema")},
  };
  expect_materialization_cases(quotient, kQuotient);

  // The retained strategy allows no deviation in these factors. Factor 1 goes with a root of
  // weight 1 and factor 0.5 with weight 4, which fits 1 / sqrt(weight); a weight of 0 is refused
  // outright.
  const ManifestCase retained[] = {
      {"a root of weight 4 routed with factor 0.5",
       [](ExecutionManifest& m) {
         test::amplitude_root(m).helicity_weight = 4.0;
         amplitude_route(m).factor = {0.5, 0.0};
       },
       test::ok()},
      {"a root of weight 4 routed with factor 0.5 + 2^-53",
       [](ExecutionManifest& m) {
         test::amplitude_root(m).helicity_weight = 4.0;
         // 2^-53 is the gap between neighbouring doubles from 0.5 up to 1, so this is the next
         // double above 0.5 and the smallest upward error possible.
         amplitude_route(m).factor = {0.5 + 0x1p-53, 0.0};
       },
       test::artifact("retained helicity amplitude route 0 disagrees with its proof root")},
      {"a root of weight 4 routed with factor 0.5 - 0i",
       [](ExecutionManifest& m) {
         test::amplitude_root(m).helicity_weight = 4.0;
         // Since 0.0 == -0.0 holds for doubles, this refusal shows that the sign of a zero
         // imaginary part counts too: the comparison is stricter than ==.
         amplitude_route(m).factor = {0.5, -0.0};
       },
       test::artifact("retained helicity amplitude route 0 disagrees with its proof root")},
      {"a root of weight 0", [](ExecutionManifest& m) { test::amplitude_root(m).helicity_weight = 0.0; },
       test::artifact("retained helicity amplitude root 0 is inconsistent with the final runtime schema")},
      {"a source route factor of 1 - 0i", [](ExecutionManifest& m) { source_route(m, 1).factor = {1.0, -0.0}; },
       test::artifact("helicity materialized source route for proof current 1 is inconsistent")},
  };
  expect_materialization_cases(retained, kRetained);
}

TEST(HelicityMaterialization, ChecksTheHeaderAndEachStrategysCurrentMap) {
  // Five proof currents map to five final currents with ids 0 to 4, so an entry of 5 is already
  // out of range. Distinct classes may not share a final current, and each final current must be
  // reached by some proof current.
  const ManifestCase quotient[] = {
      {"another kind", [](ExecutionManifest& m) { materialization_of(m).kind = "velmorra-helicity-recurrence-materialisation"; },
       test::artifact("unsupported helicity recurrence materialization kind \"velmorra-helicity-recurrence-materialisation\"")},
      {"contract version 2", [](ExecutionManifest& m) { materialization_of(m).contract_version = 2; },
       test::compatibility("unsupported helicity recurrence materialization contract version 2; regenerate the artifact")},
      {"proof counts of another DAG", [](ExecutionManifest& m) { materialization_of(m).proof_root_count = 2; },
       test::artifact("helicity materialization proof counts do not match the recurrence proof DAG")},
      {"counts of another final schema", [](ExecutionManifest& m) { materialization_of(m).materialized_current_count = 6; },
       test::artifact("helicity materialization counts do not match the final runtime schema")},
      {"a map one entry short", [](ExecutionManifest& m) { materialization_of(m).proof_to_materialized_current.pop_back(); },
       test::artifact("helicity proof-to-materialized current map has a stale id or incorrect length")},
      {"a map entry at the materialized count",
       [](ExecutionManifest& m) { materialization_of(m).proof_to_materialized_current[4] = 5; },
       test::artifact("helicity proof-to-materialized current map has a stale id or incorrect length")},
      {"two classes on one current", [](ExecutionManifest& m) { materialization_of(m).proof_to_materialized_current[4] = 3; },
       test::artifact("helicity materialized current 3 is shared by distinct proof classes")},
      {"a class on a current of other legs",
       [](ExecutionManifest& m) {
         // The swap sends the source current 3 to final current 4 and the combined current 4 to
         // final current 3. The map is still a permutation, so length, range and sharing are in
         // order; it fails on what the final current holds.
         auto& map = materialization_of(m).proof_to_materialized_current;
         std::swap(map[3], map[4]);
       },
       test::artifact("helicity materialized current 4 does not match proof class \"" + test::toy::toy_current_class_id(3) +
                      "\"")},
      {"a final current of no proof current", add_final_current,
       test::artifact("helicity proof-to-materialized current map does not cover every final current")},
      {"a residual current on a class's current",
       [](ExecutionManifest& m) {
         // Current 4 loses its class and then points at final current 0, which the class of
         // current 0 already uses. A residual current needs a final current of its own.
         make_residual(m, 4);
         materialization_of(m).proof_to_materialized_current[4] = 0;
       },
       test::artifact("helicity residual proof current 4 overlaps another materialized current")},
      {"a residual source current",
       [](ExecutionManifest& m) {
         // make_residual removes the source mapping of current 3. The last route is the one for
         // that current, so dropping it keeps routes and mappings equal in number. Final current 3
         // is still a source, now with nothing to feed it.
         make_residual(m, 3);
         materialization_of(m).source_routes.pop_back();
       },
       test::artifact("helicity residual proof current 3 materializes as an unrouted source")},
  };
  expect_materialization_cases(quotient, kQuotient);

  const ManifestCase retained[] = {
      {"more final currents than proof currents", add_final_current,
       test::artifact("retained helicity materialization must preserve every proof current and root")},
      {"a permutation of the currents",
       [](ExecutionManifest& m) {
         // The map still reaches each final current exactly once, but the retained strategy
         // requires entry i to be i.
         auto& map = materialization_of(m).proof_to_materialized_current;
         std::swap(map[0], map[1]);
       },
       test::artifact("retained helicity materialization requires an identity current map")},
      {"a class on a current that is a source",
       [](ExecutionManifest& m) { test::current_slot(m, 4).is_source = true; },
       test::artifact("retained helicity current 4 does not match proof class \"" + test::toy::toy_current_class_id(4) +
                      "\"")},
      {"a proven root over a residual current", [](ExecutionManifest& m) { make_residual(m, 4); },
       test::artifact("proven retained helicity amplitude root 0 depends on a residual current")},
      {"a residual source current",
       [](ExecutionManifest& m) {
         make_residual(m, 3);
         materialization_of(m).source_routes.pop_back();
       },
       test::artifact("retained helicity residual current 3 is an unrouted source")},
  };
  expect_materialization_cases(retained, kRetained);
}

TEST(HelicityMaterialization, RoutesEverySourceStateToItsSourceIR) {
  const ManifestCase cases[] = {
      {"one route fewer than mappings", [](ExecutionManifest& m) { materialization_of(m).source_routes.pop_back(); },
       test::artifact("helicity materialized source routes do not cover every proof source mapping")},
      {"a route of a NaN factor, wrong everywhere",
       [](ExecutionManifest& m) {
         // Factor and target are both wrong here. The error names the factor, so the factor is
         // checked before the route is compared with its mapping.
         source_route(m, 1).factor = {NAN, 1.0};
         source_route(m, 1).materialized_current_id = 4;
       },
       test::artifact("helicity materialized source route for proof current 1 has an invalid recurrence factor")},
      {"a route to another current", [](ExecutionManifest& m) { source_route(m, 1).materialized_current_id = 2; },
       test::artifact("helicity materialized source route for proof current 1 is inconsistent")},
      {"a route of another domain", [](ExecutionManifest& m) { source_route(m, 1).selector_domain_id = 0; },
       test::artifact("helicity materialized source route for proof current 1 is inconsistent")},
      {"a route to a current without source record",
       [](ExecutionManifest& m) { m.runtime_schema.source_fill.sources.erase(m.runtime_schema.source_fill.sources.begin()); },
       test::artifact("helicity materialized source route targets non-source current 0")},
      {"a route and mapping of a stale declared state",
       [](ExecutionManifest& m) {
         // Route and mapping are changed alike so that they agree with each other. The fault then
         // shows only against the source record of current 0 in the final schema, which does not
         // accept state index 1.
         source_route(m, 0).declared_state_index = 1;
         recurrence_of(m).source_state_mappings[0].declared_state_index = 1;
       },
       test::artifact("helicity materialized source route for current 0 has stale declared state index 1")},
      {"a route and mapping of another chirality",
       [](ExecutionManifest& m) {
         // Again both sides change together, which leaves the comparison with the source record as
         // the one that can notice the chirality.
         source_route(m, 0).chirality = 1;
         recurrence_of(m).source_state_mappings[0].chirality = 1;
       },
       test::artifact("helicity materialized source route for current 0 disagrees with SourceIR")},
      {"two routes of one physical state",
       [](ExecutionManifest& m) {
         // Proof current 5 joins the class of leg 1 in the same domain, with the same mapping and
         // route as current 0 but another factor.
         HelicityRecurrenceManifest& h = recurrence_of(m);
         h.current_count = 6;
         h.recurrence_classes[0].members.push_back({5, 0, {-1.0, 0.0}});
         h.source_state_mappings.push_back(h.source_state_mappings[0]);
         h.source_state_mappings.back().current_id = 5;
         h.source_state_mappings.back().factor = {-1.0, 0.0};
         // The counts are replaced as a whole to fit the enlarged proof; stale ones would make the
         // proof inconsistent before its routes matter.
         h.proof_counts = {5, 1, 2, 0, 1, 0, 0, 5, 1, 0};
         HelicityRecurrenceMaterializationManifest& mat = *h.materialization;
         mat.proof_current_count = 6;
         // Currents 0 and 5 now share final current 0. That is allowed within one class, so the
         // number of final currents stays at five.
         mat.proof_to_materialized_current.push_back(0);
         mat.source_routes.push_back(mat.source_routes[0]);
         // This factor follows the -1 given to the class member and its mapping, so the route is
         // consistent by itself. It still leads to the same state of the same final source as
         // route 0: a different factor does not make it a distinct route.
         mat.source_routes.back().factor = {-1.0, 0.0};
       },
       test::artifact("helicity materialized source routes contain a duplicate physical state")},
      {"a final source no route feeds",
       [](ExecutionManifest& m) {
         auto& sources = m.runtime_schema.source_fill.sources;
         // The copy turns the combined current 4 into a source as well. The four routes go to
         // currents 0 to 3, so this fifth source is left without one.
         sources.push_back(sources[0]);
         sources.back().current_id = 4;
       },
       test::artifact("helicity materialized source routes do not cover every final runtime source")},
  };
  expect_materialization_cases(cases, kQuotient);
}

TEST(HelicityMaterialization, RoutesAmplitudesToTheirProofMembers) {
  const ManifestCase cases[] = {
      {"a route more than members", [](ExecutionManifest& m) { materialization_of(m).amplitude_routes.push_back(amplitude_route(m)); },
       test::artifact("helicity materialized amplitude routes do not match proof class and residual coverage")},
      {"a route of a zero factor", [](ExecutionManifest& m) { amplitude_route(m).factor = {0.0, 0.0}; },
       test::artifact("helicity materialized amplitude route 0 has an invalid recurrence factor")},
      {"a route naming its domain twice",
       [](ExecutionManifest& m) { amplitude_route(m).selector_domain_ids = {kToyCompleteDomain, kToyCompleteDomain}; },
       test::artifact("helicity materialized amplitude route 0 requires distinct ordered complete selector domains")},
      // An empty list is a valid domain list here; it only disagrees with the member's.
      {"a route of no domain", [](ExecutionManifest& m) { amplitude_route(m).selector_domain_ids.clear(); },
       test::artifact("helicity materialized amplitude route 0 disagrees with its proof member")},
      {"a residual route of a member", [](ExecutionManifest& m) { amplitude_route(m).residual = true; },
       test::artifact("helicity materialized amplitude route 0 disagrees with its proof member")},
      {"a root over a residual current",
       [](ExecutionManifest& m) {
         // Root 0 is built on current 4. The root stays proven while its current turns residual,
         // and the load refuses that pair.
         make_residual(m, 4);
         materialization_of(m).proof_to_materialized_current[4] = 4;
       },
       test::artifact("proven helicity materialized amplitude root 0 depends on a residual current")},
  };
  expect_materialization_cases(cases, kQuotient);

  const ManifestCase retained[] = {
      {"a route of no domain", [](ExecutionManifest& m) { amplitude_route(m).selector_domain_ids.clear(); },
       test::artifact("retained helicity amplitude route 0 disagrees with its proof root")},
      {"one route fewer than roots", [](ExecutionManifest& m) { materialization_of(m).amplitude_routes.clear(); },
       test::artifact("retained helicity amplitude routes must cover every proof root")},
  };
  expect_materialization_cases(retained, kRetained);
}

// The routes' domains against the nonzero complete domains, given directly: a complete domain no
// route names, and a structural-zero domain a route names, are refused alike.
TEST(HelicityMaterialization, AmplitudeRoutesCoverExactlyTheNonzeroCompleteDomains) {
  for (const ToyMaterialization strategy : {kQuotient, kRetained}) {
    const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest(strategy);
    const HelicityFinalRuntimeSchema schema = build_helicity_final_runtime_schema(m->runtime_schema);
    // Comparing domains needs no proof currents, so the table is empty. The routes stay those of
    // the toy throughout, and just the domain sets change from case to case.
    const ProofCurrentTable no_currents(0, 0);
    const std::string refusal = strategy == kQuotient
                                    ? "helicity materialized amplitude routes do not cover exactly the nonzero complete "
                                      "selector domains"
                                    : "retained helicity amplitude routes do not cover exactly the nonzero complete "
                                      "selector domains";
    // The domains named by routes must equal the complete ones minus the structural zeros. The
    // toy's single route names kToyCompleteDomain alone. Adding complete domain 4 leaves 4 unnamed
    // and fails; marking 4 as a structural zero takes it out again and passes; marking
    // kToyCompleteDomain itself leaves no domain, which the route contradicts.
    const struct {
      IdList complete;
      IdList structural_zero;
      test::Outcome expected;
    } cases[] = {
        {{kToyCompleteDomain}, {}, test::ok()},
        {{4, kToyCompleteDomain}, {}, test::artifact(refusal)},
        {{4, kToyCompleteDomain}, {4}, test::ok()},
        {{kToyCompleteDomain}, {kToyCompleteDomain}, test::artifact(refusal)},
    };
    for (const auto& c : cases) {
      SelectorDomainSets domains;
      // Both sets are flag lists indexed by domain id, so six entries allow ids 0 to 5. A larger
      // id in a case would write past the end.
      domains.complete.assign(6, 0);
      domains.structural_zero.assign(6, 0);
      for (const std::uint64_t d : c.complete) domains.complete[d] = 1;
      for (const std::uint64_t d : c.structural_zero) domains.structural_zero[d] = 1;
      const MaterializationInputs inputs{*m->runtime_schema.helicity_recurrence, schema, no_currents, domains};
      EXPECT_EQ(test::outcome_of([&] { load_materialized_amplitude_routes(materialization_of(*m), inputs, {}); }), c.expected)
          << c.complete.size() << " " << c.structural_zero.size();
    }
  }
}

}  // namespace
}  // namespace trindle
