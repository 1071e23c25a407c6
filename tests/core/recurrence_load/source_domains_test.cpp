#include "engine/recurrence/load/source_domains.hpp"

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_load_fixture.hpp"

namespace trindle {
namespace {

using test::compatibility;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::final_state_leg;
using test::scalar_source_template;
using test::two_template_fixed_plan;
using test::vector_source_template;

// The source metadata of one check, owned.
struct SourceIrWorld {
  std::vector<RecurrenceSourceTemplate> templates;
  std::vector<RecurrenceExternalLeg> legs;
  std::vector<RecurrenceParticleMass> masses;
  std::vector<RecurrenceParameterProjection> projection;
  RecurrenceParameterNameTable names;

  RecurrenceSourceMetadata metadata() const { return {templates, legs, masses, projection}; }
};

// The tiny plan's currents hold one component each, so the templates that describe its sources are
// one-component ones; a single source is checked as a vector (`vectors`).
SourceIrWorld fixed_plan_world(bool vectors = false) {
  SourceIrWorld w;
  const auto source_template = vectors ? vector_source_template : scalar_source_template;
  w.templates = {source_template(0, 1), source_template(1, -1)};
  w.legs = {final_state_leg(0), final_state_leg(1), final_state_leg(2)};
  return w;
}

TEST(RecurrenceSourceIr, ChecksOneSourceAgainstItsTemplateAndLeg) {
  struct SourceCase {
    std::string name;
    std::function<void(SourceIrWorld&)> edit;
    Outcome outcome;
  };
  const auto set_ir = [](auto edit) {
    return [edit](SourceIrWorld& w) { edit(w.templates[0].source_ir); };
  };
  const auto massive = [](SourceIrWorld& w) {
    w.templates[0].source_ir.mass_parameter = "MT";
    w.names.emplace("MT", RecurrenceParameterNameEntry{false, 3, std::nullopt});
    w.projection = {{3, "MT", 0, 1, 0}};
  };
  const auto then = [](auto first, auto second) {
    return [first, second](SourceIrWorld& w) {
      first(w);
      second(w);
    };
  };
  constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
  const std::vector<SourceCase> cases = {
      {"vector", [](SourceIrWorld&) {}, ok()},
      {"other particle", set_ir([](RecurrenceGenericSourceIr& ir) { ir.identity.pdg_label = 22; }),
       integrity("recurrence SourceIR particle disagrees with its external leg")},
      {"fermion of dimension 3", set_ir([](RecurrenceGenericSourceIr& ir) {
         ir.statistics = ParticleStatistics::Fermion;
         ir.wavefunction_family = WavefunctionFamily::Fermion;
         ir.component_dimension = 3;
       }),
       integrity("recurrence SourceIR statistics, family, and component dimension are incompatible")},
      {"ghost-family boson", set_ir([](RecurrenceGenericSourceIr& ir) { ir.wavefunction_family = WavefunctionFamily::Ghost; }),
       compatibility("Direct-Arena recurrence does not yet support ghost or auxiliary external sources")},
      {"ghost statistics", set_ir([](RecurrenceGenericSourceIr& ir) {
         ir.statistics = ParticleStatistics::Ghost;
         ir.wavefunction_family = WavefunctionFamily::Ghost;
       }),
       integrity("recurrence SourceIR statistics, family, and component dimension are incompatible")},
      {"largest helicity crossed by -1",
       [](SourceIrWorld& w) {
         w.templates[0].helicity = kI32Max;
         w.legs[0].is_initial = true;
       },
       ok()},
      {"largest helicity crossed by 2",
       [](SourceIrWorld& w) {
         w.templates[0].helicity = kI32Max;
         w.templates[0].crossing.helicity_factor = 2;
         w.legs[0].is_initial = true;
       },
       integrity("recurrence source helicity overflows")},
      {"final-state legs are not crossed",
       [](SourceIrWorld& w) {
         w.templates[0].helicity = kI32Max;
         w.templates[0].crossing.helicity_factor = 2;
       },
       ok()},
      {"chirality overflow",
       [](SourceIrWorld& w) {
         w.templates[0].chirality = std::numeric_limits<std::int32_t>::min();
         w.legs[0].is_initial = true;
       },
       integrity("recurrence source chirality overflows")},
      {"spin state overflow",
       [](SourceIrWorld& w) {
         w.templates[0].spin_state = std::numeric_limits<std::int32_t>::min();
         w.legs[0].is_initial = true;
       },
       integrity("recurrence source spin state overflows")},
      {"massless in the mass list", [](SourceIrWorld& w) { w.masses = {{21, 0.0}, {6, 173.0}}; }, ok()},
      {"tiny mass without a parameter", [](SourceIrWorld& w) { w.masses = {{21, 1e-300}}; },
       compatibility("massive recurrence SourceIR has no prepared mass-parameter slot")},
      {"mass parameter", massive, ok()},
      {"mass parameter without a name",
       then(massive, [](SourceIrWorld& w) { w.names.clear(); }),
       integrity("recurrence source mass parameter \"MT\" has no runtime projection")},
      {"mass parameter projected as imaginary part",
       then(massive, [](SourceIrWorld& w) { w.projection[0].component = 1; }),
       integrity("recurrence source mass parameter has no real prepared projection")},
      {"mass projection of another name",
       then(massive, [](SourceIrWorld& w) { w.projection[0].runtime_name = "WT"; }),
       integrity("recurrence source mass projection is not its real component")},
      {"mass projection without a prepared slot",
       then(massive, [](SourceIrWorld& w) { w.projection[0].prepared_parameter_id.reset(); }),
       compatibility("recurrence source mass parameter \"MT\" has no prepared parameter slot")},
      {"mass prepared slot beyond the plan",
       then(massive, [](SourceIrWorld& w) { w.projection[0].prepared_parameter_id = 2; }),
       integrity("recurrence source mass prepared slot exceeds the direct plan")},
  };
  for (const SourceCase& c : cases) {
    SourceIrWorld w = fixed_plan_world(true);
    c.edit(w);
    EXPECT_EQ(outcome_of([&] { check_source_against_source_ir(w.templates[0], w.legs[0], w.metadata(), w.names, 2); }),
              c.outcome)
        << c.name;
  }
}

TEST(RecurrenceSourceIr, CrossesInitialStateSourcesAndNamesTheirMassSlot) {
  SourceIrWorld w = fixed_plan_world(true);
  w.templates[0].helicity = std::numeric_limits<std::int32_t>::max();
  w.templates[0].source_ir.mass_parameter = "MT";
  w.names.emplace("MT", RecurrenceParameterNameEntry{false, 3, std::nullopt});
  w.projection = {{3, "MT", 0, std::nullopt, 1}, {3, "MT", 0, 1, 0}};
  w.legs[0].is_initial = true;
  const DirectSourceStateDescriptor d =
      check_source_against_source_ir(w.templates[0], w.legs[0], w.metadata(), w.names, 2);
  EXPECT_EQ(d.helicity, -std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(d.crossed_spin_state, -1);
  EXPECT_EQ(d.wavefunction_kind, 3);
  EXPECT_EQ(d.orientation, 2);
  EXPECT_EQ(d.mass_tag, 1u);
  EXPECT_EQ(d.mass_parameter, 1u);
}

TEST(RecurrenceSourceDomains, FileFixedSourcesUnderTheirTemplates) {
  const DirectRecurrencePlan plan = two_template_fixed_plan();
  const SourceIrWorld w = fixed_plan_world();
  const SourceDispatchCatalog domains = check_plan_sources_against_source_ir(plan, w.metadata(), w.names, 0);
  ASSERT_EQ(domains.size(), 2u);
  ASSERT_EQ(domains[0].size(), 1u);  // rows 0 and 2 share one key
  ASSERT_EQ(domains[1].size(), 1u);
  EXPECT_EQ(domains[0][0].key.variant, 0u);
  EXPECT_EQ(static_cast<std::int32_t>(domains[0][0].key.first), 1);
  EXPECT_EQ(static_cast<std::int32_t>(domains[1][0].key.first), -1);
  EXPECT_EQ(domains[1][0].descriptor.crossed_spin_state, -1);
  EXPECT_EQ(domains[1][0].descriptor.mass_tag, 0u);
}

TEST(RecurrenceSourceDomains, RefusesPlansTheSourceIrDoesNotDescribe) {
  struct PlanSourceCase {
    std::string name;
    std::function<void(SourceIrWorld&)> edit;
    Outcome outcome;
  };
  const std::vector<PlanSourceCase> cases = {
      {"template missing", [](SourceIrWorld& w) { w.templates.pop_back(); },
       integrity("recurrence direct plan references an absent SourceIR template")},
      {"leg missing", [](SourceIrWorld& w) { w.legs.pop_back(); },
       integrity("recurrence direct source references an absent external leg")},
      {"spin disagrees", [](SourceIrWorld& w) { w.templates[1].spin_state = 1; },
       integrity("recurrence direct source spin class disagrees with crossed SourceIR metadata")},
      // The fill would write four components into the one-component current 1 and its neighbour.
      {"template wider than its current", [](SourceIrWorld& w) { w.templates[1] = vector_source_template(1, -1); },
       integrity("source current 1 and source template 1 have different component dimensions")},
  };
  const DirectRecurrencePlan plan = two_template_fixed_plan();
  for (const PlanSourceCase& c : cases) {
    SourceIrWorld w = fixed_plan_world();
    c.edit(w);
    EXPECT_EQ(outcome_of([&] { check_plan_sources_against_source_ir(plan, w.metadata(), w.names, 0); }), c.outcome)
        << c.name;
  }
}

TEST(RecurrenceSourceDomains, KeyUnionVariantsBySourceRowAndRuntimeVariant) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion));
  SourceIrWorld w = fixed_plan_world();
  w.templates = {scalar_source_template(0, 0)};
  const SourceDispatchCatalog domains = check_plan_sources_against_source_ir(plan, w.metadata(), w.names, 0);
  ASSERT_EQ(domains.size(), 1u);
  ASSERT_EQ(domains[0].size(), 3u);
  for (std::uint32_t row = 0; row < 3; ++row) {
    EXPECT_EQ(domains[0][row].key.variant, 1u);
    EXPECT_EQ(domains[0][row].key.first, row);
    EXPECT_EQ(domains[0][row].key.second, 0u);
  }
  w.templates[0].spin_state = 1;
  EXPECT_EQ(outcome_of([&] { check_plan_sources_against_source_ir(plan, w.metadata(), w.names, 0); }),
            integrity("recurrence union source variant disagrees with its dispatch domain or crossed SourceIR state"));
  // The variants project one component each: a vector's four would fail the union fill at every point.
  w.templates = {vector_source_template(0, 0)};
  EXPECT_EQ(outcome_of([&] { check_plan_sources_against_source_ir(plan, w.metadata(), w.names, 0); }),
            integrity("source variant 0 and source template 0 have different component dimensions"));
}

TEST(RecurrenceSourceDomains, AbsorbEqualRepeatsAndRefuseConflicts) {
  std::vector<SourceDomainKeyMap> domains(2);
  const DirectSourceStateKey key = DirectSourceStateKey::runtime_variant(4, 1);
  DirectSourceStateDescriptor semantics;
  semantics.mass_tag = 0;
  insert_source_domain_key(domains, 1, key, semantics);
  insert_source_domain_key(domains, 1, key, semantics);
  EXPECT_EQ(domains[1].size(), 1u);
  semantics.helicity = 1;
  EXPECT_EQ(outcome_of([&] { insert_source_domain_key(domains, 1, key, semantics); }),
            integrity("recurrence source domain maps one dispatch key to different SourceIR semantics"));
  EXPECT_EQ(outcome_of([&] { insert_source_domain_key(domains, 2, key, semantics); }),
            integrity("recurrence direct source-domain ID is out of bounds"));
  const SourceDispatchCatalog collected = collect_source_domains(domains);
  EXPECT_TRUE(collected[0].empty());
  EXPECT_EQ(collected[1].size(), 1u);
  const std::vector<SourceDomainKeyMap> empty(2);
  EXPECT_EQ(outcome_of([&] { collect_source_domains(empty); }), integrity("recurrence direct plan has no source rows"));
}

// Byte equality of two source-domain lists (the records are nine 32-bit words).
bool same_source_domains(const SourceDispatchCatalog& a, const SourceDispatchCatalog& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t d = 0; d < a.size(); ++d) {
    if (a[d].size() != b[d].size()) return false;
    if (!a[d].empty() && std::memcmp(a[d].data(), b[d].data(), a[d].size() * sizeof(DirectSourceStateRecord)) != 0) {
      return false;
    }
  }
  return true;
}

// The process-ready domains of a plan built the execution-manifest way.
SourceDispatchCatalog manifest_route_domains(const DirectRecurrencePlan& plan) {
  const SourceIrWorld w = fixed_plan_world();
  return check_plan_sources_against_source_ir(plan, w.metadata(), w.names, plan.parameter_value_count());
}

TEST(RecurrenceProcessReadySourceDomains, AcceptWhatTheManifestRouteBuilds) {
  const DirectRecurrencePlan plan = two_template_fixed_plan();
  const SourceDispatchCatalog built = manifest_route_domains(plan);
  EXPECT_EQ(check_process_ready_source_domains(built, plan).size(), 2u);

  const DirectRecurrencePlan union_plan =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion));
  SourceIrWorld w = fixed_plan_world();
  w.templates = {scalar_source_template(0, 0)};
  SourceDispatchCatalog union_domains = check_plan_sources_against_source_ir(union_plan, w.metadata(), w.names, 0);
  EXPECT_TRUE(same_source_domains(check_process_ready_source_domains(union_domains, union_plan), union_domains));
  // A recipe's union variant as a vector, where the variant projects one component.
  union_domains[0][1].descriptor.wavefunction_kind = 3;
  EXPECT_EQ(outcome_of([&] { check_process_ready_source_domains(union_domains, union_plan); }),
            integrity("source variant 1 and source template 0 have different component dimensions"));
}

// A fixed-source plan has one domain per source template of the model, and a template that no
// external leg takes (an auxiliary field's, say) leaves its domain without a key. The domains the
// manifest route builds must still pass the dispatch-catalog check of the backend binding and, as a
// recipe carries them, the process-ready check.
TEST(RecurrenceSourceDomains, GiveATemplateNoSourceUsesOneInertReferencedKey) {
  struct UnusedCase {
    std::string name;
    std::uint32_t plus_template, minus_template, unused, first_used;
  };
  const std::vector<UnusedCase> cases = {{"last template unused", 0, 1, 2, 0}, {"first template unused", 1, 2, 0, 1}};
  for (const UnusedCase& c : cases) {
    const DirectRecurrencePlan plan = two_template_fixed_plan([&](DirectRecurrencePlanParts& p) {
      p.dispatch_domain_count = 3;
      for (DirectSourceRow& row : p.sources) row.template_index = row.spin_state == 1 ? c.plus_template : c.minus_template;
    });
    SourceIrWorld w = fixed_plan_world();
    w.templates = {scalar_source_template(c.plus_template, 1), scalar_source_template(c.minus_template, -1)};
    const SourceDispatchCatalog domains = check_plan_sources_against_source_ir(plan, w.metadata(), w.names, 0);
    ASSERT_EQ(domains.size(), 3u) << c.name;
    ASSERT_EQ(domains[c.unused].size(), 1u) << c.name;
    EXPECT_EQ(std::memcmp(&domains[c.unused][0], &domains[c.first_used][0], sizeof(DirectSourceStateRecord)), 0)
        << c.name;
    EXPECT_EQ(outcome_of([&] { check_process_plan_source_catalog(true, domains); }), ok()) << c.name;
    EXPECT_EQ(outcome_of([&] { check_process_ready_source_domains(domains, plan); }), ok()) << c.name;
  }
}

TEST(RecurrenceProcessReadySourceDomains, RefuseDomainsThatDoNotMatchThePlan) {
  struct ReadyCase {
    std::string name;
    std::function<void(SourceDispatchCatalog&)> edit;
    Outcome outcome;
  };
  const std::vector<ReadyCase> cases = {
      {"one more domain", [](SourceDispatchCatalog& d) { d.push_back({}); },
       integrity("process-ready source-domain count disagrees with the recurrence plan")},
      {"empty domain", [](SourceDispatchCatalog& d) { d[1].clear(); },
       integrity("process-ready source domain 1 is non-canonical or out of bounds")},
      {"descending keys",
       [](SourceDispatchCatalog& d) {
         d[0].insert(d[0].begin(), d[0][0]);
         d[0][0].key.first = 5;
       },
       integrity("process-ready source domain 0 is non-canonical or out of bounds")},
      {"mass slot beyond the plan",
       [](SourceDispatchCatalog& d) {
         d[0][0].descriptor.mass_tag = 1;
         d[0][0].descriptor.mass_parameter = 0;
       },
       integrity("process-ready source domain 0 is non-canonical or out of bounds")},
      {"other spin value", [](SourceDispatchCatalog& d) { d[0][0].descriptor.crossed_spin_state = -1; },
       integrity("process-ready source domain 0 does not exactly cover its plan keys")},
      {"vector source in a one-component current", [](SourceDispatchCatalog& d) { d[1][0].descriptor.wavefunction_kind = 3; },
       integrity("source current 1 and source template 1 have different component dimensions")},
      {"extra key",
       [](SourceDispatchCatalog& d) {
         d[1].push_back(d[1][0]);
         d[1][1].key = DirectSourceStateKey::spin_state(3);
         d[1][1].descriptor.crossed_spin_state = 3;
       },
       integrity("process-ready source domain 1 does not exactly cover its plan keys")},
  };
  const DirectRecurrencePlan plan = two_template_fixed_plan();
  for (const ReadyCase& c : cases) {
    SourceDispatchCatalog domains = manifest_route_domains(plan);
    c.edit(domains);
    EXPECT_EQ(outcome_of([&] { check_process_ready_source_domains(domains, plan); }), c.outcome) << c.name;
  }
}

TEST(RecurrenceProcessReadySourceDomains, UnusedDomainsHoldOneReferencedKey) {
  // Three templates; no row uses template 2.
  const DirectRecurrencePlan plan =
      two_template_fixed_plan([](DirectRecurrencePlanParts& p) { p.dispatch_domain_count = 3; });
  const SourceDispatchCatalog used = manifest_route_domains(plan);
  const auto with_unused = [&](std::vector<DirectSourceStateRecord> unused) {
    SourceDispatchCatalog d = used;
    d[2] = std::move(unused);
    return outcome_of([&] { check_process_ready_source_domains(d, plan); });
  };
  EXPECT_EQ(with_unused({used[1][0]}), ok());
  EXPECT_EQ(with_unused({used[0][0], used[1][0]}),
            integrity("process-ready source domain 2 is non-canonical or out of bounds"));
  EXPECT_EQ(with_unused({used[1][0], used[0][0]}), integrity("process-ready unused source domain 2 is not a singleton"));
  DirectSourceStateRecord stray = used[1][0];
  stray.key = DirectSourceStateKey::spin_state(7);
  stray.descriptor.crossed_spin_state = 7;
  EXPECT_EQ(with_unused({stray}), integrity("process-ready unused source domain 2 is not an inert referenced source"));
}

}  // namespace
}  // namespace trindle
