/*
 * Checks how the external domain of a runtime is built along two routes: from a direct plan with
 * ready-made inputs, and from an execution manifest with its plan and physics data. Each route has
 * one test that reads the derived fields and one that breaks the agreement between metadata and
 * plan. Cases start from a valid fixture and change one aspect, so the expected error can be
 * traced to that edit.
 */
#include "engine/recurrence/load/external_domain.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_load_fixture.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Valid inputs for the tiny three-leg plan. The PDG order and the roles describe the same legs, so
// a test that changes the number of legs must shorten or extend both.
CommonRuntimeExternalInputs three_leg_inputs() {
  CommonRuntimeExternalInputs inputs;
  inputs.key = "p1";
  inputs.external_pdg_order = {21, 21, 21};
  inputs.external_roles = {1, 0, 0};
  // The list order deliberately disagrees with the index fields: b comes first but has index 1.
  // Code that numbered parameters by position would give b 0 and fail the lookup check.
  inputs.runtime_parameters = {{"b", "external", 1, 2.0, std::nullopt, std::nullopt},
                               {"a", "external", 0, 3.0, std::nullopt, std::nullopt}};
  inputs.normalization = {0.25, 3};
  return inputs;
}

TEST(RecurrenceCommonExternalDomain, CountsStagesAndIndexesParametersByName) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  const CommonRuntimeExternalDomain domain = build_common_runtime_external_domain(plan, three_leg_inputs());
  // Three legs give two stages; the two-leg plan further down gives one.
  EXPECT_EQ(domain.stage_count, 2u);
  EXPECT_EQ(domain.key, "p1");
  EXPECT_EQ(domain.normalization, 0.25);
  EXPECT_EQ(domain.normalization_color_factor, 3.0);
  // The comparator has to be spelled out, because two maps compare only if their types match, and
  // std::less<> is part of the type.
  EXPECT_EQ(domain.parameter_index, (std::map<std::string, std::uint32_t, std::less<>>{{"a", 0}, {"b", 1}}));
  EXPECT_EQ(domain.current_arena_components, plan.current_arena_components());
  EXPECT_FALSE(domain.parameter_schema.has_value());

  CommonRuntimeExternalInputs two_legs = three_leg_inputs();
  two_legs.external_pdg_order.pop_back();
  two_legs.external_roles.pop_back();
  // The 2 builds the plan for two external legs, matching the entries just removed from both
  // vectors.
  const DirectRecurrencePlan stage_zero =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 2));
  EXPECT_EQ(build_common_runtime_external_domain(stage_zero, two_legs).stage_count, 1u);
}

TEST(RecurrenceCommonExternalDomain, RefusesLegsThatDisagreeWithThePlan) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  // Here the roles are one short while the PDG order still fits; the second case does the reverse
  // with an extra PDG entry. Checking just one of the two vectors would let one case through.
  CommonRuntimeExternalInputs short_roles = three_leg_inputs();
  short_roles.external_roles.pop_back();
  EXPECT_EQ(outcome_of([&] { build_common_runtime_external_domain(plan, short_roles); }),
            integrity("recurrence common runtime external domain disagrees with its plan"));
  CommonRuntimeExternalInputs long_order = three_leg_inputs();
  long_order.external_pdg_order.push_back(21);
  EXPECT_EQ(outcome_of([&] { build_common_runtime_external_domain(plan, long_order); }),
            integrity("recurrence common runtime external domain disagrees with its plan"));
}

TEST(RecurrenceManifestExternalDomain, BuildsTheDomainWithMassesRolesAndSourceDomains) {
  // Two value slots are needed because the test adds a second parameter, MG, at index 1.
  const DirectRecurrencePlan plan = test::two_template_fixed_plan([](DirectRecurrencePlanParts& p) {
    p.parameter_value_count = 2;
  });
  RecurrenceExecutionManifest manifest = test::two_template_manifest();
  RecurrenceRuntimeMetadata& r = manifest.runtime_metadata;
  r.runtime_parameters.push_back({"MG", "mass", 1, 0.0, std::nullopt, std::nullopt});
  r.source_templates[1].source_ir.mass_parameter = "MG";
  // With a separate anti-particle label, the mass has to be reachable under both 21 and -21, which
  // the two mass maps below confirm.
  r.source_templates[1].source_ir.identity.anti_pdg_label = -21;
  r.parameter_projection = {{1, "MG", 0, 1, 0}};
  // One default for each of the plan's two parameter values; defaults that do not fit the plan are
  // refused.
  r.prepared_parameter_defaults = {{1, 0}, {0, 0}};
  r.normalization.qcd_coupling_power = 2;
  r.normalization.average_factor = 4;
  const ManifestRuntimeExternalDomain built =
      build_manifest_runtime_external_domain(manifest, plan, test::three_gluon_physics());
  const CommonRuntimeExternalDomain& d = built.domain;
  EXPECT_EQ(d.external_roles, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(d.parameter_values, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(d.mass_names, (std::map<std::int32_t, std::string>{{-21, "MG"}, {21, "MG"}}));
  EXPECT_EQ(d.particle_masses, (std::map<std::int32_t, double>{{-21, 0.0}, {21, 0.0}}));
  // average_factor is 4, and 1 / 4 = 0.25.
  EXPECT_EQ(d.normalization, 0.25);
  EXPECT_EQ(d.qcd_coupling_power, 2);
  EXPECT_EQ(d.electroweak_coupling_power, 0);
  EXPECT_EQ(d.parameter_names.size(), 2u);
  // The projection was given with its parameter name and comes back as plain numbers.
  EXPECT_EQ(built.prepared.projections, (std::vector<RecurrenceProjectionEntry>{{1, 1, 0}}));
  ASSERT_EQ(built.source_domains.size(), 2u);
  EXPECT_EQ(built.source_domains[1][0].descriptor.mass_tag, 1u);
  // The name MG has been resolved to its parameter index, 1.
  EXPECT_EQ(built.source_domains[1][0].descriptor.mass_parameter, 1u);
}

TEST(RecurrenceManifestExternalDomain, RefusesMetadataThatDisagreesWithThePlan) {
  struct DomainCase {
    std::string name;
    std::function<void(RecurrenceExecutionManifest&)> edit;
    Outcome outcome;
  };
  // The unedited row shows that the base manifest is accepted. Dropping a leg is reported as a
  // source pointing at an absent leg, not as a count mismatch, whereas an extra leg or a short PDG
  // order reaches the count check. The coupling powers bracket the signed 32-bit limit: 2147483648
  // is one too many.
  const std::vector<DomainCase> cases = {
      {"valid", [](RecurrenceExecutionManifest&) {}, ok()},
      {"one leg short", [](RecurrenceExecutionManifest& m) { m.runtime_metadata.external_legs.pop_back(); },
       integrity("recurrence direct source references an absent external leg")},
      {"PDG order one short", [](RecurrenceExecutionManifest& m) { m.external_pdg_order.pop_back(); },
       integrity("recurrence direct plan external-source count disagrees with process metadata")},
      {"one leg too many",
       [](RecurrenceExecutionManifest& m) { m.runtime_metadata.external_legs.push_back(test::final_state_leg(3)); },
       integrity("recurrence direct plan external-source count disagrees with process metadata")},
      {"QCD power 2^31",
       [](RecurrenceExecutionManifest& m) { m.runtime_metadata.normalization.qcd_coupling_power = 2147483648u; },
       artifact("normalization coupling power 2147483648 exceeds i32")},
      {"electroweak power 2^31 - 1",
       [](RecurrenceExecutionManifest& m) {
         // The largest value a signed 32-bit integer holds, so it must still be accepted.
         m.runtime_metadata.normalization.electroweak_coupling_power = 2147483647u;
       },
       ok()},
      {"defaults for another plan",
       [](RecurrenceExecutionManifest& m) { m.runtime_metadata.prepared_parameter_defaults = {{0, 0}}; },
       integrity("recurrence prepared defaults do not match the direct plan")},
  };
  const DirectRecurrencePlan plan = test::two_template_fixed_plan();
  for (const DomainCase& c : cases) {
    // Edits change the manifest in place, so each row needs a new one; the plan is const and can
    // be shared.
    RecurrenceExecutionManifest manifest = test::two_template_manifest();
    c.edit(manifest);
    EXPECT_EQ(outcome_of([&] { build_manifest_runtime_external_domain(manifest, plan, test::three_gluon_physics()); }),
              c.outcome)
        << c.name;
  }
}

}  // namespace
}  // namespace trindle
