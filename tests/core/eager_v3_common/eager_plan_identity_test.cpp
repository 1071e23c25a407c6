// The identity of a decoded eager plan: the φ³ and e+ e- -> mu+ mu- plans resolve to the records
// their inputs and physics describe; each disagreement between plan, manifest and physics, and
// each bad normalization text, is refused with its message.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::DecodedEagerProcess;
using test::integrity;
using test::Outcome;
using test::outcome_of;

// The fields of a rebuilt source record that its process fixes (the texts of its IR and the
// layout of its parameters follow from these and are checked by the source decoding's own tests).
struct IdentitySourceFacts {
  // The braced initializer in identity_source_facts and the rows in identity_cases fill these
  // fields by position, so neighbours of the same type, such as physical_pdg and outgoing_pdg, can
  // be swapped without an error from the compiler. Keep the three in step when a field is added or
  // moved.
  std::uint64_t current_id = 0;
  std::uint64_t leg_label = 0;
  std::string side;
  std::int32_t physical_pdg = 0;
  std::int32_t outgoing_pdg = 0;
  std::int32_t source_helicity = 0;
  std::int32_t chirality = 0;
  std::uint64_t parameter_start = 0;
  std::uint64_t dimension = 0;
  std::string helicity_ancestry;
  // The defaulted comparison takes in a newly added field by itself, but PrintTo does not: a field
  // missing there can fail the test while both printed records look the same.
  bool operator==(const IdentitySourceFacts&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it for the elements of a vector too,
// so a failed comparison of sources prints readable records instead of raw bytes. It has to stay
// in the namespace of its type.
void PrintTo(const IdentitySourceFacts& s, std::ostream* os) {
  *os << "{current " << s.current_id << ", leg " << s.leg_label << ", " << s.side << ", pdg " << s.physical_pdg << "/"
      << s.outgoing_pdg << ", h " << s.source_helicity << ", chirality " << s.chirality << ", parameters from "
      << s.parameter_start << ", dimension " << s.dimension << ", ancestry " << s.helicity_ancestry << "}";
}

IdentitySourceFacts identity_source_facts(const GenericSourceRecordManifest& source) {
  // An ancestry that is not a JSON string becomes "?", which no expected record contains, so it
  // shows up as an ordinary mismatch in the comparison.
  return {source.current_id,      source.leg_label, source.side,           source.physical_pdg,
          source.outgoing_pdg,    source.source_helicity, source.chirality, source.source_parameter_start,
          source.dimension,       source.helicity_ancestry.is_string() ? source.helicity_ancestry.as_string() : "?"};
}

// A momentum slot as (mask, first component, external labels).
struct IdentityMomentumSlot {
  // Bit k of the mask stands for external label k + 1: mask 5 (binary 101) goes with labels {1,
  // 3}, and mask 7 with {1, 2, 3}.
  std::uint64_t mask = 0;
  std::uint64_t component_start = 0;
  std::vector<std::uint64_t> labels;
  bool operator==(const IdentityMomentumSlot&) const = default;
};

struct IdentityCase {
  const char* name;
  // A function pointer rather than a decoded process, so the decoding runs inside the test loop,
  // where the trace already names the case.
  DecodedEagerProcess (*decode)();
  // current, source, interaction, stage, amplitude, external leg, value component, momentum
  // component and common parameter counts
  std::vector<std::uint64_t> counts;
  // The expected values fit one over the product of the two factors below: 1 / (1.0 * 2.0) = 0.5
  // for phi3 and 1 / (4.0 * 1.0) = 0.25 for ee_mumu.
  double global_normalization;
  double average_factor;
  double identical_factor;
  std::uint64_t electroweak_coupling_power;
  // Ordered by the indices in index_by_name: for phi3, "g" has index 0 and default 2.0, "m" has
  // index 1 and default 0.5. The expected mass of particle 25 is that same 0.5, reached through
  // the name "m".
  std::vector<double> parameter_defaults;
  EagerLogicalParameterSlots slots;
  EagerParameterIndexByName index_by_name;
  EagerParticleMassValues masses;
  EagerParticleMassNames mass_names;
  std::vector<IdentityMomentumSlot> momentum_slots;
  std::vector<IdentitySourceFacts> sources;
};

std::vector<IdentityCase> identity_cases() {
  // Takes the slot's place k instead of its component, since a momentum fills four components: k =
  // 7 starts at 28. The eight phi3 slots therefore make up the 32 momentum components in its
  // counts, and the six ee_mumu slots the 24 in theirs.
  const auto slot = [](std::uint64_t mask, std::uint64_t k, std::vector<std::uint64_t> labels) {
    return IdentityMomentumSlot{mask, 4 * k, std::move(labels)};
  };
  std::vector<IdentitySourceFacts> phi3_sources;
  // Each source has dimension 1, so its parameter start equals its leg number. The ancestry is the
  // decimal text of the leg's bit: "1", "2", "4", "8". Leg labels here count from 0, whereas the
  // labels of the momentum slots count from 1.
  for (std::uint64_t leg = 0; leg < 4; ++leg) {
    phi3_sources.push_back({leg, leg, leg < 2 ? "initial" : "final", 25, 25, 0, 0, leg, 1,
                            std::to_string(std::uint64_t{1} << leg)});
  }
  // Legs e+ e- mu+ mu-, each with helicity -1 then +1 (an incoming leg's helicity crossed); the
  // sources' IRs describe outgoing e-, e+, mu+, mu-.
  const std::vector<IdentitySourceFacts> ee_sources = {
      {0, 0, "initial", -11, 11, -1, 1, 0, 4, "1"},   {1, 0, "initial", -11, 11, 1, -1, 4, 4, "1"},
      {2, 1, "initial", 11, -11, -1, -1, 8, 4, "2"},  {3, 1, "initial", 11, -11, 1, 1, 12, 4, "2"},
      {4, 2, "final", -13, -13, -1, 1, 16, 4, "4"},   {5, 2, "final", -13, -13, 1, -1, 20, 4, "4"},
      {6, 3, "final", 13, 13, -1, -1, 24, 4, "8"},    {7, 3, "final", 13, 13, 1, 1, 28, 4, "8"},
  };
  // Both processes list masks 1, 2, 4 and 8 for the single legs, then the sums. phi3 pairs leg 1
  // with every other incoming or outgoing partner it needs through masks 3, 5 and 6; ee_mumu has
  // only the pair mask 3, then mask 7.
  return {
      {"phi3", test::decoded_phi3_process, {8, 4, 6, 2, 1, 4, 8, 32, 42}, 0.5, 1.0, 2.0, 0, {2.0, 0.5},
       {{"g", {0, std::nullopt}}, {"m", {1, std::nullopt}}}, {{"g", 0}, {"m", 1}}, {{25, 0.5}}, {{25, "m"}},
       {slot(1, 0, {1}), slot(2, 1, {2}), slot(4, 2, {3}), slot(8, 3, {4}), slot(3, 4, {1, 2}),
        slot(5, 5, {1, 3}), slot(6, 6, {2, 3}), slot(7, 7, {1, 2, 3})},
       phi3_sources},
      {"ee_mumu", test::decoded_ee_mumu_process, {20, 8, 12, 2, 16, 4, 80, 24, 105}, 0.25, 4.0, 1.0, 2, {0.5},
       {{"e", {0, std::nullopt}}}, {{"e", 0}}, {}, {},
       {slot(1, 0, {1}), slot(2, 1, {2}), slot(4, 2, {3}), slot(8, 3, {4}), slot(3, 4, {1, 2}),
        slot(7, 5, {1, 2, 3})},
       ee_sources},
  };
}

TEST(EagerPlanIdentity, ResolvesTheProcessFixtures) {
  for (const IdentityCase& c : identity_cases()) {
    SCOPED_TRACE(c.name);
    DecodedEagerProcess process = c.decode();
    // Kept apart from the call so that one value can be compared both with the identity's key and
    // with the id inside the resolved physics.
    const std::string process_id = process.physics.process_id;
    const EagerPlanIdentity identity = resolve_eager_plan_identity(process.plan, process.manifest, process.physics);

    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments. The order of the members has to follow the order written at IdentityCase::counts,
    // since the comparison is by position.
    EXPECT_EQ((std::vector<std::uint64_t>{identity.current_count, identity.source_count, identity.interaction_count,
                                          identity.stage_count, identity.amplitude_count, identity.external_leg_count,
                                          identity.value_component_count, identity.momentum_component_count,
                                          identity.common_parameter_count}),
              c.counts);
    EXPECT_EQ(identity.key, process_id);
    EXPECT_EQ(identity.color_accuracy, "lc");
    EXPECT_EQ(identity.global_normalization, c.global_normalization);
    EXPECT_EQ(identity.effective_color_factor, 1.0);
    EXPECT_EQ(identity.average_factor, c.average_factor);
    EXPECT_EQ(identity.identical_factor, c.identical_factor);
    EXPECT_EQ(identity.qcd_coupling_power, 0u);
    EXPECT_EQ(identity.electroweak_coupling_power, c.electroweak_coupling_power);
    EXPECT_EQ(identity.parameter_defaults, c.parameter_defaults);
    EXPECT_EQ(identity.logical_parameter_slots, c.slots);
    EXPECT_EQ(identity.parameter_index_by_name, c.index_by_name);
    EXPECT_EQ(identity.particle_mass_values, c.masses);
    EXPECT_EQ(identity.particle_mass_names, c.mass_names);
    // One flag per external leg, in leg order: the two incoming legs are marked and the two
    // outgoing ones are not. Both processes have two legs on each side, so one expected value
    // serves them both.
    EXPECT_EQ(identity.momentum_leg_negated, (std::vector<std::uint8_t>{1, 1, 0, 0}));
    EXPECT_FALSE(identity.lc_topology_replay.has_value());
    EXPECT_FALSE(identity.color_topology_replay.has_value());
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(identity.resolved_physics, nullptr);
    EXPECT_EQ(identity.resolved_physics->physics.process_id, process_id);

    std::vector<IdentityMomentumSlot> slots;
    for (const GenericMomentumSlotManifest& s : identity.momentum_slots) {
      // The stop is one past the last component, so slot 0 covers 0 to 3 and stops at 4, where
      // slot 1 starts. It is checked here because IdentityMomentumSlot keeps just the start.
      EXPECT_EQ(s.component_stop, s.component_start + 4);
      EXPECT_TRUE(s.real_valued);
      slots.push_back({s.momentum_mask, s.component_start, s.external_labels});
    }
    EXPECT_EQ(slots, c.momentum_slots);

    std::vector<IdentitySourceFacts> sources;
    for (const GenericSourceRecordManifest& s : identity.sources) sources.push_back(identity_source_facts(s));
    // Comparing whole vectors checks the number and the order of the sources along with their
    // fields.
    EXPECT_EQ(sources, c.sources);
  }
}

// A change to the e+ e- -> mu+ mu- process, then the identity's outcome.
struct IdentityFault {
  const char* name;
  std::function<void(DecodedEagerProcess&)> change;
  Outcome expected;
};

Outcome identity_outcome_after(const std::function<void(DecodedEagerProcess&)>& change) {
  // Decoded anew for each call, so a change made for one fault cannot leak into the next.
  DecodedEagerProcess process = test::decoded_ee_mumu_process();
  change(process);
  // The physics can be moved from because this local process is not used after the call.
  return outcome_of([&] { resolve_eager_plan_identity(process.plan, process.manifest, std::move(process.physics)); });
}

TEST(EagerPlanIdentity, RefusesDisagreementsBetweenPlanManifestAndPhysics) {
  const Outcome identity = integrity("eager plan-v3 identity does not match its manifest and resolved physics");
  const Outcome counts = integrity("eager plan-v3 decoded counts do not match its DAG summary");
  // Apart from the two ordering cases at the end, a row disturbs one side and leaves the others as
  // decoded, so the message can be traced to that one disagreement. The counts are moved up in one
  // row and down in another, which shows that neither a larger nor a smaller summary passes.
  const std::vector<IdentityFault> faults = {
      {"plan key differing in case", [](DecodedEagerProcess& p) { p.plan.process_key = "EPEM_mupmum"; }, identity},
      {"physics id", [](DecodedEagerProcess& p) { p.physics.process_id = "epem_mupmum2"; }, identity},
      {"physics expression", [](DecodedEagerProcess& p) { p.physics.process = "e+ e- > mu- mu+"; }, identity},
      {"accuracy", [](DecodedEagerProcess& p) { p.manifest.color_accuracy = "nlc"; }, identity},
      {"one particle more than the PDG order",
       [](DecodedEagerProcess& p) { p.manifest.external_pdg_order.pop_back(); }, identity},
      {"PDG order", [](DecodedEagerProcess& p) { std::swap(p.manifest.external_pdg_order[2], p.manifest.external_pdg_order[3]); },
       identity},
      {"current count", [](DecodedEagerProcess& p) { ++p.manifest.dag_summary.current_count; }, counts},
      {"source count", [](DecodedEagerProcess& p) { --p.manifest.dag_summary.source_count; }, counts},
      {"right counts without closures", [](DecodedEagerProcess& p) { p.plan.closures.clear(); }, counts},
      // The physics is checked before anything else.
      {"invalid physics before the identity",
       [](DecodedEagerProcess& p) {
         p.physics.kind = "other";
         // A second fault on purpose: a wrong key alone gives the identity message, so getting the
         // physics message instead proves which check runs first.
         p.plan.process_key = "x";
       },
       test::compatibility("unsupported runtime physics kind \"other\" schema 1; regenerate the artifact with "
                           "VelMorra 0.1 or newer")},
      // A model-parameter error ends the identity before momentum slots and sources are built.
      {"parameter default before the sources",
       [](DecodedEagerProcess& p) {
         // The message prints defaults as the bits of a double: 0x3fe0000000000000 is the plan's
         // 0.5 and 0x3fd0000000000000 is the 0.25 set here.
         p.physics.model_parameters[0].default_real = 0.25;
         p.plan.momenta.clear();
       },
       integrity("eager runtime parameter \"e\" disagrees with resolved physics: runtime kind=External "
                 "defaults=(0x3fe0000000000000,0x0000000000000000), physics kind=External "
                 "defaults=(0x3fd0000000000000,0x0000000000000000)")},
  };
  for (const IdentityFault& f : faults) EXPECT_EQ(identity_outcome_after(f.change), f.expected) << f.name;
}

// The normalization text of the e+ e- -> mu+ mu- plan replaced.
void set_normalization(DecodedEagerProcess& p, std::string text) {
  // The id is looked up in the plan's metadata instead of being written out, and the plan keeps
  // pointing at the same entry while its text changes. The parse errors expected below name this
  // entry as canonical IR 11.
  const std::uint32_t id = retained_u32_scalar(retained_table(p.plan.retained, "metadata"), "normalization_ir_id");
  p.plan.exact_ir.at(id) = std::move(text);
}

// The colour accuracy "nlc" in the manifest and the physics, whose colour becomes the one
// contracted component.
void set_nlc(DecodedEagerProcess& p) {
  // The manifest and the physics have to change together, because an accuracy changed in the
  // manifest alone is refused as an identity mismatch.
  p.manifest.color_accuracy = "nlc";
  ProcessPhysics& physics = p.physics;
  physics.color_accuracy = ColorAccuracy::Nlc;
  physics.color_components = {ContractedColor{"color:contracted", 0, "summed colour"}};
  physics.coverage.color = "contracted";
  physics.coverage.color_kind = "contracted-color";
  physics.reduction.kind = ReductionKind::ContractedColor;
  // The groups must name the id of the single component set above; the former colour ids no longer
  // exist in color_components.
  for (ReductionGroup& group : physics.reduction.groups) {
    group.representative_color_id = "color:contracted";
    group.physical_color_ids = {"color:contracted"};
  }
  physics.selectors.color_flow = false;
}

TEST(EagerPlanIdentity, ReadsAndChecksTheNormalization) {
  struct Case {
    const char* name;
    std::string text;
    bool nlc;
    // Empty for the refused texts, which have no value to compare.
    std::optional<double> global_normalization;  // when accepted
    Outcome expected;
  };
  // Shared by the factors that must not be zero. Negative zero has its own row because it compares
  // equal to zero although its bits differ.
  const Outcome invalid = integrity("invalid eager runtime normalization IR");
  // The columns in the parse errors count from 1 and point at the offending place: in "{} x" the x
  // is column 4, and in the array of seven the seventh element is column 22. The array of six
  // gives 1.0 / (4.0 * 0.5) = 0.5. In the last two rows 1e308 * 10.0 exceeds the largest double at
  // lc, while at nlc the colour factor counts as 1 and 1e308 remains.
  const std::vector<Case> cases = {
      {"empty object: every default", "{}", false, 1.0, test::ok()},
      {"an array of one number sets the colour factor", "[3.0]", false, 3.0, test::ok()},
      {"an unknown key passes", R"({"color_factor":2.0,"note":[1,{"a":null}]})", false, 2.0, test::ok()},
      {"trailing whitespace", "{} \t\r\n", false, 1.0, test::ok()},
      {"array of six", "[1.0,1.0,4.0,0.5,0,2]", false, 0.5, test::ok()},
      {"trailing character", "{} x", false, std::nullopt,
       test::failure(ErrorKind::Serialization,
                     "could not parse eager runtime normalization canonical IR 11: trailing characters at line 1 "
                     "column 4")},
      {"key given twice", R"({"color_factor":1.0,"color_factor":2.0})", false, std::nullopt,
       test::failure(ErrorKind::Serialization,
                     "could not parse eager runtime normalization canonical IR 11: duplicate field `color_factor` at "
                     "line 1 column 21")},
      {"negative power", R"({"qcd_coupling_power":-1})", false, std::nullopt,
       test::failure(ErrorKind::Serialization,
                     "could not parse eager runtime normalization canonical IR 11: invalid value: integer `-1`, "
                     "expected u64 at line 1 column 23")},
      {"array of seven", "[1.0,1.0,1.0,1.0,0,0,0]", false, std::nullopt,
       test::failure(ErrorKind::Serialization,
                     "could not parse eager runtime normalization canonical IR 11: trailing characters at line 1 "
                     "column 22")},
      {"identical factor 0", R"({"identical_factor":0.0})", false, std::nullopt, invalid},
      {"identical factor -0", R"({"identical_factor":-0.0})", false, std::nullopt, invalid},
      {"average factor 0", R"({"average_factor":0.0})", false, std::nullopt, invalid},
      {"colour factor at lc overflows", R"({"global_coupling_factor":1e308,"color_factor":10.0})", false, std::nullopt,
       integrity("eager runtime normalization is not finite")},
      {"colour factor at nlc replaced by 1", R"({"global_coupling_factor":1e308,"color_factor":10.0})", true, 1e308,
       test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedEagerProcess process = test::decoded_ee_mumu_process();
    set_normalization(process, c.text);
    if (c.nlc) set_nlc(process);
    // Stays empty when the call throws, so the value check below is skipped and the outcome
    // comparison alone reports the failure.
    std::optional<EagerPlanIdentity> identity;
    EXPECT_EQ(outcome_of([&] { identity = resolve_eager_plan_identity(process.plan, process.manifest, process.physics); }),
              c.expected);
    if (c.global_normalization && identity) {
      // Exact equality is fine here: the expected products and quotients, such as 3.0 and 0.5,
      // come out without rounding.
      EXPECT_EQ(identity->global_normalization, *c.global_normalization);
    }
  }

  DecodedEagerProcess process = test::decoded_ee_mumu_process();
  // The size of the table is the first id past its end, the smallest one that refers to nothing.
  const std::uint32_t absent = static_cast<std::uint32_t>(process.plan.exact_ir.size());
  EXPECT_EQ(outcome_of([&] {
              EagerPlanV3& plan = process.plan;
              const EagerRetainedTableRef metadata = retained_table(plan.retained, "metadata");
              const EagerRetainedColumn& column = retained_column(metadata, "normalization_ir_id");
              // Overwrites the stored id itself rather than the text it refers to. value_start is
              // the place of the column's first value in the shared u32 array, and for a scalar
              // column that is the value.
              plan.retained.values_u32.at(column.value_start) = absent;
              resolve_eager_plan_identity(plan, process.manifest, process.physics);
            }),
            integrity(fmt::format("runtime normalization references absent canonical IR {}", absent)));
}

}  // namespace
}  // namespace trindle
