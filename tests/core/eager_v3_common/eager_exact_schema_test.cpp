// The exact schema of a decoded eager plan: the e+ e- -> mu+ mu- plan's schema equals the
// checked-in text, keys sorted at every depth; the schema's edge cases and its overflow.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/eager/common/eager_exact_schema.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "json/record.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

std::string schema_golden_text(const char* name) {
  const std::filesystem::path path =
      std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" / "eager_v3_common" / "golden" / name;
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the exact-sections loader hands over as the amplitude stage is copied as it is.
JsonValue schema_amplitude_stage() {
  return key_ordered_object({{"stage_kind", JsonValue(std::string("eager"))}, {"output_count", JsonValue(std::uint64_t{16})}});
}

const JsonObject& schema_members(const JsonValue& value) { return value.as_object(); }

TEST(EagerExactSchema, MatchesTheCheckedInTextWithSortedKeys) {
  test::DecodedEagerProcess process = test::decoded_ee_mumu_process();
  const JsonValue schema =
      build_eager_exact_schema(process.plan, process.manifest, std::move(process.physics), schema_amplitude_stage());
  // The golden text is read with its keys sorted; the schema's text must come out the same, so
  // its own objects are sorted too.
  const JsonValue golden = parse_json_document(schema_golden_text("ee_mumu_exact_schema.json"));
  EXPECT_EQ(to_json_text(schema), to_json_text(golden));

  const JsonObject& top = schema_members(schema);
  EXPECT_EQ(top.front().first, "amplitude_stage");
  EXPECT_EQ(top.back().first, "value_storage");
  const JsonObject& source = schema_members(schema.find("source_fill")->find("sources")->as_array().at(0));
  EXPECT_EQ(source.front().first, "anti_particle_id");
  EXPECT_EQ(source.back().first, "wavefunction_kind");
}

TEST(EagerExactSchema, WritesSourceCurrentsSpinStatesAndItsOverflow) {
  test::DecodedEagerProcess process = test::decoded_phi3_process();
  EagerPlanIdentity identity = resolve_eager_plan_identity(process.plan, process.manifest, process.physics);
  // Current 0 named by two sources, current 1 by none.
  identity.sources.at(1).current_id = 0;
  const JsonValue schema = eager_exact_schema_json(identity, process.plan, JsonValue());
  const JsonArray& currents = schema.find("current_storage")->find("current_slots")->as_array();
  EXPECT_TRUE(currents.at(0).find("is_source")->as_bool());
  EXPECT_FALSE(currents.at(1).find("is_source")->as_bool());
  EXPECT_TRUE(currents.at(2).find("is_source")->as_bool());
  EXPECT_TRUE(schema.find("amplitude_stage")->is_null());
  // The scalar's declared state is the empty structured state: an array.
  const JsonValue& state = schema.find("source_fill")->find("sources")->as_array().at(0).find("source_ir")->find("states")->as_array().at(0);
  EXPECT_EQ(to_json_text(*state.find("spin_state")), "[]");
  // The mass parameter's PDG and the particle it binds; "g" has none.
  const JsonArray& parameters = schema.find("model_parameters")->as_array();
  EXPECT_TRUE(parameters.at(0).find("pdg")->is_null());
  EXPECT_EQ(to_json_text(*schema.find("model")), R"({"particles":[{"mass":0.5,"mass_parameter":"m","pdg":25}]})");

  identity.value_component_count = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(test::outcome_of([&] { eager_exact_schema_json(identity, process.plan, JsonValue()); }),
            test::artifact("eager exact parameter layout overflows"));
}

}  // namespace
}  // namespace trindle
