// The model parameters of an eager plan: decoding the parameters table, the proof against the
// physics model parameters, and the maps derived from them.
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eager/container/retained.hpp"
#include "engine/eager/common/eager_model_parameters.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using ModelParamRecord = GenericRuntimeModelParameterManifest;

// Parameter records are checked here from the table row to the maps built on them. Decoding joins
// each row with its strings, its default factor and its entry in a separate PDG column. The later
// tests skip the tables and start from one shared list of records, which is compared with a
// matching physics list and then turned into defaults, a name index, logical slots and particle
// masses. Failure cases alter a fresh copy of valid input, so the positions in the shared lists
// matter to the edits that index them.
constexpr std::int32_t kModelParamNoPdg = std::numeric_limits<std::int32_t>::min();

// One parameters-table row as a test writes it.
struct ModelParamRowSpec {
  std::string name;
  std::string kind;
  // Split into the real and imaginary parts of a factor row. Decoding accepts only a finite, real
  // default, so a complex coupling takes two rows.
  std::complex<double> default_value;
  // The lowest i32 stands for no PDG in the column, and decoding turns it into an empty optional.
  // Other values are kept, negative ones included.
  std::int32_t pdg = kModelParamNoPdg;
  // Set only for a component: the logical name that its real and imaginary rows share.
  std::optional<std::string> runtime_name = std::nullopt;
  // 0 is the real part and 1 the imaginary part, decoded as "real" and "imag"; the missing ID
  // marks a scalar.
  std::uint32_t component = kEagerMissingId;
};

// Takes the row count apart from the PDG values so that a test can make the two disagree or supply
// a column of another type.
EagerRetainedTables model_param_retained(std::uint64_t rows, RetainedColumnValues pdgs) {
  return eager_retained_layout(std::vector<RetainedTable>{
      {"model_parameters", rows, {RetainedColumn{"pdg", std::move(pdgs)}}},
  });
}

// A plan holding only the rows, their strings and default factors, and the "pdg" column.
EagerPlanV3 model_param_plan(const std::vector<ModelParamRowSpec>& rows) {
  EagerPlanV3 plan;
  auto string_id = [&](const std::string& text) {
    // Appends without looking for an equal string, so the two "GC" rows get different IDs for the
    // same text. What decoding compares and returns is therefore the text, not the ID.
    plan.strings.push_back(text);
    return static_cast<std::uint32_t>(plan.strings.size() - 1);
  };
  std::vector<std::int32_t> pdgs;
  for (const ModelParamRowSpec& spec : rows) {
    EagerExactFactorRow factor;
    // Read before the push, so the ID is the position the factor is about to take. With one factor
    // per row, factor 1 belongs to row 1, which the failure test relies on.
    factor.factor_id = static_cast<std::uint32_t>(plan.exact_factors.size());
    factor.real = spec.default_value.real();
    factor.imag = spec.default_value.imag();
    plan.exact_factors.push_back(factor);
    EagerParameterRow row;
    row.parameter_id = static_cast<std::uint32_t>(plan.parameters.size());
    row.name_string_id = string_id(spec.name);
    row.kind_string_id = string_id(spec.kind);
    row.default_factor_id = factor.factor_id;
    // Without a runtime name the field keeps the row's own default, which decodes as no runtime
    // name.
    if (spec.runtime_name) row.runtime_name_string_id = string_id(*spec.runtime_name);
    row.component = spec.component;
    plan.parameters.push_back(row);
    pdgs.push_back(spec.pdg);
  }
  // The column was filled in row order, so entry i is the PDG of parameter i.
  plan.retained = model_param_retained(rows.size(), std::move(pdgs));
  return plan;
}

ModelParamRecord model_param_scalar(std::string name, std::string kind, std::uint64_t index, double value,
                          std::optional<std::int32_t> pdg = std::nullopt) {
  // The last two members stay empty: a scalar has neither a runtime name nor a component and is
  // known by its own name.
  return {std::move(name), std::move(kind), index, value, pdg, std::nullopt, std::nullopt};
}

// The component is optional so that a test can leave it out, and the kind can be overridden to
// build an external parameter in parts.
ModelParamRecord model_param_component(std::string name, std::string runtime_name, std::optional<std::string> component,
                             std::uint64_t index, double value, std::string kind = "coupling_component") {
  return {std::move(name), std::move(kind), index, value, std::nullopt, std::move(runtime_name), std::move(component)};
}

// A mass, the two components of a complex coupling and an external scalar, and the physics model
// parameters they describe (in another order).
std::vector<ModelParamRecord> model_param_records() {
  // Each record's index equals its position here. Later cases edit by position: record 2 is the
  // imaginary part of GC and record 3 is aS.
  return {
      model_param_scalar("MT", "particle_mass", 0, 173.0, 6),
      model_param_component("gc_re", "GC", "real", 1, 1.5),
      model_param_component("gc_im", "GC", "imag", 2, -0.25),
      model_param_scalar("aS", "external_parameter", 3, 0.5),
  };
}

std::vector<ModelParameter> model_param_physics() {
  // Three entries stand against four records, because gc_re and gc_im join into one GC with
  // defaults (1.5, -0.25). The order differs from the records on purpose, since matching goes by
  // name.
  return {
      {"GC", ParameterKind::Coupling, 1.5, -0.25, false},
      {"MT", ParameterKind::Mass, 173.0, 0.0, false},
      {"aS", ParameterKind::External, 0.5, 0.0, true},
  };
}

TEST(EagerModelParameters, DecodesOneRecordPerRowWithItsRetainedPdg) {
  // The third row gives a component a negative PDG, -11, to show that the column is carried over
  // for any kind of row and with its sign. The second row has the sentinel and must come out with
  // no PDG.
  const EagerPlanV3 plan = model_param_plan({
      {"MT", "particle_mass", 173.0, 6},
      {"gc_re", "coupling_component", 1.5, kModelParamNoPdg, "GC", 0},
      {"gc_im", "coupling_component", -0.25, -11, "GC", 1},
  });
  EXPECT_EQ(decode_eager_model_parameters(plan, plan.retained),
            (std::vector<ModelParamRecord>{
                model_param_scalar("MT", "particle_mass", 0, 173.0, 6),
                model_param_component("gc_re", "GC", "real", 1, 1.5),
                {"gc_im", "coupling_component", 2, -0.25, -11, "GC", "imag"},
            }));
}

TEST(EagerModelParameters, DecodeFailures) {
  struct DecodeCase {
    const char* label;
    // Works on the finished plan, so it may swap the whole retained part or damage single rows.
    std::function<void(EagerPlanV3&)> change;
    Outcome expected;
  };
  // The plan has three rows, so columns of two and four values miss the count by one on either
  // side.
  const std::vector<DecodeCase> cases = {
      {"PDG column one short",
       [](EagerPlanV3& p) { p.retained = model_param_retained(3, std::vector<std::int32_t>{6, 5}); },
       test::integrity("retained model-parameter PDGs have the wrong row count")},
      {"PDG column one long",
       [](EagerPlanV3& p) { p.retained = model_param_retained(3, std::vector<std::int32_t>{6, 5, 4, 3}); },
       test::integrity("retained model-parameter PDGs have the wrong row count")},
      {"PDG column not i32",
       [](EagerPlanV3& p) { p.retained = model_param_retained(3, std::vector<std::uint32_t>{6, 5, 4}); },
       test::integrity("retained eager column model_parameters.pdg is not i32")},
      {"no model-parameter table", [](EagerPlanV3& p) { p.retained = {}; },
       test::integrity("retained eager table model_parameters is absent")},
      {"first bad row wins",
       [](EagerPlanV3& p) {
         // Row 1 gets a complex default and row 2 a name ID far past the six strings. Only row 1's
         // error may appear, which shows that a row is checked completely before the next one is
         // read.
         p.exact_factors[1].imag = 0.5;
         p.parameters[2].name_string_id = 99;
       },
       test::integrity("eager model-parameter default is not finite and real")},
  };
  for (const DecodeCase& c : cases) {
    EagerPlanV3 plan =
        model_param_plan({{"a", "normalization", 1.0}, {"b", "normalization", 2.0}, {"c", "normalization", 3.0}});
    c.change(plan);
    EXPECT_EQ(test::outcome_of([&] { decode_eager_model_parameters(plan, plan.retained); }), c.expected) << c.label;
  }
}

TEST(EagerModelParameters, ProvedAgainstPhysicsBitForBit) {
  struct PhysicsCase {
    const char* label;
    // Receives both lists, so a case can change the records, the physics parameters or neither.
    std::function<void(std::vector<ModelParamRecord>&, std::vector<ModelParameter>&)> change;
    Outcome expected;
  };
  // Defaults are compared by bit pattern: 0.0 and -0.0 are equal as numbers, but
  // 0x0000000000000000 and 0x8000000000000000 differ, so that case is refused. The message prints
  // the bits because the decimal values could look the same.
  const std::vector<PhysicsCase> cases = {
      {"complex components agree", [](auto&, auto&) {}, test::ok()},
      {"a later default overwrites an earlier one",
       [](auto& r, auto&) {
         // Both records describe the logical aS, first with 0.25 and later with 0.5. Physics has
         // 0.5, so the check passes only if the later one wins; the number of logical parameters
         // stays at three.
         r.insert(r.begin(), model_param_component("as_old", "aS", "real", 9, 0.25, "external_parameter_component"));
       },
       test::ok()},
      {"kind without suffix", [](auto& r, auto&) { r[3].kind = "derived_parameter"; },
       test::compatibility("unsupported eager model-parameter kind \"derived_parameter\"")},
      {"components of two kinds", [](auto& r, auto&) { r[2].kind = "external_parameter_component"; },
       test::integrity("eager logical parameter has inconsistent kinds")},
      {"physics -0.0 against eager 0.0", [](auto&, auto& p) { p[2].default_imaginary = -0.0; },
       test::integrity("eager runtime parameter \"aS\" disagrees with resolved physics: runtime kind=External "
                       "defaults=(0x3fe0000000000000,0x0000000000000000), physics kind=External "
                       "defaults=(0x3fe0000000000000,0x8000000000000000)")},
      {"kinds differ", [](auto&, auto& p) { p[1].kind = ParameterKind::Width; },
       test::integrity("eager runtime parameter \"MT\" disagrees with resolved physics: runtime kind=Mass "
                       "defaults=(0x4065a00000000000,0x0000000000000000), physics kind=Width "
                       "defaults=(0x4065a00000000000,0x0000000000000000)")},
      {"one physics parameter too many",
       [](auto&, auto& p) { p.push_back({"ee", ParameterKind::External, 0.3, 0.0, true}); },
       test::integrity("eager runtime and resolved physics parameter counts disagree")},
      {"physics name unknown", [](auto&, auto& p) { p[2].name = "alphaS"; },
       test::integrity("resolved physics parameter is absent from eager runtime")},
  };
  for (const PhysicsCase& c : cases) {
    // Fresh copies for each case, because the changes edit both lists in place.
    std::vector<ModelParamRecord> records = model_param_records();
    std::vector<ModelParameter> physics = model_param_physics();
    c.change(records, physics);
    EXPECT_EQ(test::outcome_of([&] { check_eager_parameters_against_physics(records, physics); }), c.expected)
        << c.label;
  }
}

TEST(EagerModelParameters, DefaultsAndIndexByName) {
  std::vector<ModelParamRecord> records = model_param_records();
  // The values follow the order of the records, and each component keeps its own entry; GC is not
  // joined here.
  EXPECT_EQ(eager_parameter_defaults(records), (std::vector<double>{173.0, 1.5, -0.25, 0.5}));
  // Keyed by the record's own name, so the parts of GC appear as gc_re and gc_im and the name GC
  // is no key at all.
  EXPECT_EQ(parameter_index_by_name(records),
            (EagerParameterIndexByName{{"MT", 0}, {"aS", 3}, {"gc_im", 2}, {"gc_re", 1}}));

  // One name under two runtime names is still one name.
  records.push_back(model_param_component("gc_re", "GX", "real", 4, 1.0));
  EXPECT_EQ(test::outcome_of([&] { parameter_index_by_name(records); }),
            test::integrity("eager model-parameter names are not unique"));
}

TEST(EagerModelParameters, LogicalSlots) {
  std::vector<ModelParamRecord> records = model_param_records();
  // Adds a logical parameter with a real part only, which is allowed: its imaginary slot stays
  // empty.
  records.push_back(model_param_component("yb_re", "YB", "real", 4, 0.0));
  // Components are filed under their runtime name and scalars under their own. GC takes slot 1
  // from gc_re and slot 2 from gc_im, while a scalar such as MT has a real slot alone.
  EXPECT_EQ(build_logical_parameter_slots(records),
            (EagerLogicalParameterSlots{{"GC", {1, 2}}, {"MT", {0, std::nullopt}}, {"YB", {4, std::nullopt}},
                                        {"aS", {3, std::nullopt}}}));

  struct SlotCase {
    const char* label;
    std::vector<ModelParamRecord> records;
    Outcome expected;
  };
  // Each list stands alone and holds just the records needed for one conflict. A real part without
  // an imaginary one is fine, but the reverse is refused, and a scalar may not reuse a name that
  // components already share.
  const std::vector<SlotCase> cases = {
      {"imag without real", {model_param_component("x_im", "X", "imag", 0, 0.0)},
       test::integrity("complex eager parameter lacks a real slot")},
      {"scalar named like a runtime name",
       {model_param_component("gc_re", "GC", "real", 0, 1.0), model_param_scalar("GC", "external_parameter", 1, 1.0)},
       test::integrity("conflicting eager logical parameter")},
      {"scalar twice",
       {model_param_scalar("aS", "external_parameter", 0, 1.0), model_param_scalar("aS", "external_parameter", 1, 1.0)},
       test::integrity("duplicate eager scalar parameter")},
      {"component missing", {model_param_component("x", "X", std::nullopt, 0, 0.0)},
       test::integrity("complex eager parameter lacks component metadata")},
      {"component neither real nor imag", {model_param_component("x", "X", "both", 0, 0.0)},
       test::integrity("complex eager parameter lacks component metadata")},
      {"real twice",
       {model_param_component("x_re", "X", "real", 0, 0.0), model_param_component("x_r2", "X", "real", 1, 0.0)},
       test::integrity("duplicate eager complex parameter component")},
  };
  for (const SlotCase& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { build_logical_parameter_slots(c.records); }), c.expected) << c.label;
  }
}

TEST(EagerModelParameters, ParticleMasses) {
  std::vector<ModelParamRecord> records = model_param_records();
  records.push_back(model_param_scalar("MZ", "particle_mass", 4, -0.0, 23));  // -0.0 is not negative
  records.push_back(model_param_scalar("WT", "particle_width", 5, 1.4, 6));   // not a mass
  // Selects by kind, so the records without a PDG that are not masses, such as aS, do no harm, and
  // the width of particle 6 does not clash with its mass.
  const EagerParticleMassParameters masses = collect_particle_mass_parameters(records);
  EXPECT_EQ(masses.particle_mass_values, (EagerParticleMassValues{{6, 173.0}, {23, 0.0}}));
  // The comparison above cannot see the sign of a zero, since -0.0 == 0.0; this line proves that
  // the value was kept bit for bit.
  EXPECT_TRUE(std::signbit(masses.particle_mass_values.at(23)));
  EXPECT_EQ(masses.particle_mass_names, (EagerParticleMassNames{{6, "MT"}, {23, "MZ"}}));

  // One message covers a repeated PDG, a negative mass and a NaN; only a missing PDG has its own.
  const std::string invalid = "invalid or duplicate particle-mass parameter";
  struct MassCase {
    const char* label;
    ModelParamRecord extra;
    Outcome expected;
  };
  // The shared records already hold a mass for PDG 6, so MT2 is a duplicate even though its value
  // is the same 173.0.
  const std::vector<MassCase> cases = {
      {"same PDG twice", model_param_scalar("MT2", "particle_mass", 4, 173.0, 6), test::integrity(invalid)},
      {"negative", model_param_scalar("MB", "particle_mass", 4, -4.7, 5), test::integrity(invalid)},
      {"not a number", model_param_scalar("MB", "particle_mass", 4, std::nan(""), 5), test::integrity(invalid)},
      {"no PDG", model_param_scalar("MB", "particle_mass", 4, 4.7),
       test::integrity("particle-mass parameter lacks a retained PDG")},
  };
  for (const MassCase& c : cases) {
    std::vector<ModelParamRecord> with_extra = model_param_records();
    // Added last, so the valid mass is already collected when the faulty one is reached.
    with_extra.push_back(c.extra);
    EXPECT_EQ(test::outcome_of([&] { collect_particle_mass_parameters(with_extra); }), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace trindle
