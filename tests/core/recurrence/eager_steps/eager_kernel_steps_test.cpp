// The per-row steps of the eager loaders: model-parameter rows, derivation output names and
// prepared-kernel input operands.
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/kernel_pack.hpp"
#include "recurrence/eager_steps/eager_kernel_steps.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;

// The rows below refer to their strings by index into this table: 0 is "mt", 1 is "mass" and 2 is
// "MT".
const std::vector<std::string> kParameterStrings = {"mt", "mass", "MT"};

// Decodes the row against a table of one factor, so factor index 0 is the only one present and a
// row asking for index 1 is refused as absent.
Outcome parameter_outcome(EagerParameterRow row, std::complex<double> default_value) {
  const std::vector<std::complex<double>> factors = {default_value};
  return test::outcome_of([&] { decode_eager_model_parameter(row, 6, factors, kParameterStrings); });
}

TEST(EagerParameterRow, DecodesOneRow) {
  const std::vector<std::complex<double>> factors = {{0.0, 0.0}, {1.5, 0.0}};
  const GenericRuntimeModelParameterManifest decoded =
      decode_eager_model_parameter({7, 0, 1, 1, 2, 1}, 6, factors, kParameterStrings);
  // Traced from the row {7, 0, 1, 1, 2, 1}: string 0 is the name, string 1 the kind, 7 is kept,
  // factor 1 gives 1.5, string 2 gives "MT", and component 1 becomes "imag". The 6 comes from the
  // separate argument.
  EXPECT_EQ(decoded, (GenericRuntimeModelParameterManifest{"mt", "mass", 7, 1.5, 6, "MT", "imag"}));
  const GenericRuntimeModelParameterManifest plain = decode_eager_model_parameter(
      {3, 0, 1, 0, 0xFFFFFFFFu, 0}, std::numeric_limits<std::int32_t>::min(), factors, kParameterStrings);
  // 0xFFFFFFFF as the optional string index, and the lowest int32 as the separate argument, both
  // decode to nullopt instead of being looked up or kept. Component 0 becomes "real".
  EXPECT_EQ(plain, (GenericRuntimeModelParameterManifest{"mt", "mass", 3, 0.0, std::nullopt, std::nullopt, "real"}));

  const std::string not_real = "eager model-parameter default is not finite and real";
  // Realness is judged without a tolerance: an imaginary part of 1e-300 is enough for a refusal.
  EXPECT_EQ(parameter_outcome({0, 0, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1.5, 1e-300}), test::integrity(not_real));
  EXPECT_EQ(parameter_outcome({0, 0, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                              {std::numeric_limits<double>::infinity(), 0.0}),
            test::integrity(not_real));
  EXPECT_EQ(parameter_outcome({0, 0, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1.5, 0.0}),
            test::integrity("parameter default factor is absent"));
  EXPECT_EQ(parameter_outcome({0, 0, 5, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1.5, 0.0}),
            test::integrity("parameter kind string 5 is absent"));
  EXPECT_EQ(parameter_outcome({0, 0, 1, 0, 9, 0xFFFFFFFFu}, {1.5, 0.0}),
            test::integrity("optional parameter string 9 is absent"));
  EXPECT_EQ(parameter_outcome({0, 0, 1, 0, 0xFFFFFFFFu, 2}, {1.5, 0.0}),
            test::integrity("invalid eager parameter complex component"));
}

TEST(EagerDerivedOutputName, TakesTheTextAfterThePrefix) {
  EXPECT_EQ(derived_output_name("model-parameter:ymt", 4), (std::pair<std::uint64_t, std::string>{4, "ymt"}));
  // Nothing after the prefix is accepted and gives an empty name.
  EXPECT_EQ(derived_output_name("model-parameter:", 0), (std::pair<std::uint64_t, std::string>{0, ""}));
  EXPECT_EQ(test::outcome_of([] { derived_output_name("model_parameter:ymt", 0); }),
            test::integrity("prepared derivation output layout \"model_parameter:ymt\" is invalid"));
}

TEST(PreparedKernelInputOperand, RolesAndTheirMetadata) {
  // The operand keeps its default in the refusal cases, where it is not compared.
  struct OperandCase {
    PreparedKernelInputManifest input;
    Outcome expected;
    std::pair<std::uint32_t, std::uint32_t> operand = {};
  };
  // The first number of the pair stands for the role. The second is the input's own number for
  // currents and momenta (3 gives {0, 3}), 0 for "coupling-imag" even though the input says 7, and
  // the stable index 12 for "model-parameter". The refusals show that an index without a name
  // already counts as parameter metadata on another role, and that roles are matched with their
  // case.
  const std::vector<OperandCase> cases = {
      {{"current", 3, "j", std::nullopt, std::nullopt}, test::ok(), {0, 3}},
      {{"right-current", 1, "j", std::nullopt, std::nullopt}, test::ok(), {1, 1}},
      {{"left-momentum", 2, "p", std::nullopt, std::nullopt}, test::ok(), {2, 2}},
      {{"right-momentum", 5, "p", std::nullopt, std::nullopt}, test::ok(), {3, 5}},
      {{"coupling-imag", 7, "g", std::nullopt, std::nullopt}, test::ok(), {5, 0}},
      {{"model-parameter", 0, "m", "mt", 12}, test::ok(), {6, 12}},
      {{"current", 0, "", std::nullopt, std::nullopt}, test::integrity("prepared kernel input symbol must be nonempty")},
      {{"coupling-real", 0, "g", std::nullopt, 2},
       test::integrity("only prepared model-parameter inputs may carry parameter metadata")},
      {{"model-parameter", 0, "m", "", 2}, test::integrity("prepared model-parameter input lacks its name")},
      {{"model-parameter", 0, "m", "mt", std::nullopt},
       test::integrity("prepared model-parameter input lacks its stable index")},
      {{"Current", 0, "j", std::nullopt, std::nullopt},
       test::integrity("unsupported prepared kernel input role \"Current\"")},
  };
  for (const OperandCase& c : cases) {
    std::pair<std::uint32_t, std::uint32_t> operand;
    EXPECT_EQ(test::outcome_of([&] { operand = prepared_kernel_input_operand(c.input); }), c.expected) << c.input.role;
    // After a refusal the lambda has assigned nothing, so there is no operand to compare.
    if (c.expected == test::ok()) {
      EXPECT_EQ(operand, c.operand) << c.input.role;
    }
  }
}

}  // namespace
}  // namespace trindle
