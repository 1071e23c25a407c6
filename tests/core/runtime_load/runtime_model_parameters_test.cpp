/*
 * Checks how build_runtime_model_parameters turns a flat list of parameter records into a table
 * keyed by runtime name, joining the real and imaginary records of a complex parameter into one
 * entry. One test compares a whole table, the other lists the inputs it refuses with their exact
 * messages.
 */
#include "engine/compiled/load/runtime_model_parameters.hpp"

#include <gtest/gtest.h>

#include "records/plan_particles.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// The defaults describe a plain real parameter; passing a runtime name and a component makes the
// record one half of a complex parameter.
GenericRuntimeModelParameterManifest model_parameter(std::string name, std::uint64_t index,
                                                     std::optional<std::string> runtime_name = std::nullopt,
                                                     std::optional<std::string> component = std::nullopt,
                                                     std::string kind = "external") {
  GenericRuntimeModelParameterManifest p;
  p.name = std::move(name);
  p.kind = std::move(kind);
  p.parameter_index = index;
  p.runtime_name = std::move(runtime_name);
  p.complex_component = std::move(component);
  return p;
}

TEST(RuntimeModelParameters, GroupsComponentsByRuntimeName) {
  // An empty list is valid and gives an empty table.
  EXPECT_TRUE(build_runtime_model_parameters({}).empty());
  // The halves of GC_11 sit at indices 0 and 3 with others between them, so pairing must go by
  // runtime name and not by position.
  const std::vector<GenericRuntimeModelParameterManifest> parameters = {
      model_parameter("GC_11_im", 0, "GC_11", "imag"),
      model_parameter("MT", 1),
      model_parameter("aS", 2),
      model_parameter("GC_11_re", 3, "GC_11", "real"),  // not next to its imaginary part
      model_parameter("GC_1_re", 4, "GC_1", "real", "derived_parameter_component"),
  };
  const RuntimeModelParameterTable table = build_runtime_model_parameters(parameters);
  // GC_11 lists its real slot first, giving {3, 0} although the imaginary record came first. GC_1
  // has no entry, and its lone real half raises no error, because its kind is
  // derived_parameter_component.
  const RuntimeModelParameterTable expected = {
      {"GC_11", ComplexModelParameterSlots{3, 0}},
      {"MT", RealModelParameterSlot{1}},
      {"aS", RealModelParameterSlot{2}},
  };
  EXPECT_EQ(table, expected);
}

TEST(RuntimeModelParameters, RefusesIncompleteOrCollidingTables) {
  // Component names are matched exactly, so "Real" is invalid. Names collide across kinds too: a
  // real "g" clashes with the runtime name of a complex "g".
  const struct {
    const char* name;
    std::vector<GenericRuntimeModelParameterManifest> parameters;
    std::string message;
  } cases[] = {
      {"a complex parameter with only its real part", {model_parameter("g_re", 0, "g", "real")},
       "runtime model parameter \"g\" requires real and imaginary slots"},
      {"a component named \"Real\"", {model_parameter("g_re", 0, "g", "Real")},
       "runtime model parameter \"g\" has duplicate or invalid component \"Real\""},
      {"two imaginary parts", {model_parameter("g_im", 0, "g", "imag"), model_parameter("g_im2", 1, "g", "imag")},
       "runtime model parameter \"g\" has duplicate or invalid component \"imag\""},
      {"a component without metadata", {model_parameter("g_re", 0, "g")},
       "runtime model parameter \"g\" is missing component metadata"},
      {"a real name equal to a complex runtime name",
       {model_parameter("g", 0), model_parameter("g_re", 1, "g", "real"), model_parameter("g_im", 2, "g", "imag")},
       "duplicate runtime model parameter name \"g\""},
      {"two real parameters of one name", {model_parameter("MT", 0), model_parameter("MT", 1)},
       "duplicate runtime model parameter name \"MT\""},
  };
  for (const auto& c : cases) {
    // Only the outcome matters here; the table returned by a wrongly successful call is dropped
    // and the comparison fails.
    EXPECT_EQ(test::outcome_of([&] { build_runtime_model_parameters(c.parameters); }), test::invalid_argument(c.message))
        << c.name;
  }
}

}  // namespace
}  // namespace trindle
