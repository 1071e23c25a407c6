/*
 * Runs whole templates holding nothing but parameters through the validation gate and checks what
 * it returns or which violation it reports first. A builder turns short parameter specs into a
 * valid input, which a case then damages in one or more places before calling
 * RecurrenceTemplate::from_input. Where an input has several faults, the expected message fixes
 * the order of the checks. Later cases cover the parameter dependency graph, from forward
 * references and cycles to a template with no parameters.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template/template_gate.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

ExactComplexRational gate_exact(ExactInteger real, ExactInteger imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// Short form of a parameter row; gate_template derives the names, digests and catalog IDs from it
// and from its position.
struct GateParameter {
  std::uint8_t kind = 0;  // 0 external, 1 derived, 2 constant
  std::uint8_t value_type = 0;
  // Left empty, the row gets kTemplateNone as its default factor, which the gate accepts for
  // derived parameters but not for external or constant ones.
  std::optional<ExactComplexRational> value;
  std::vector<std::uint32_t> dependencies;  // parameter IDs (rows keep the order given)
};

// Parameters named p0, p1, ... in row order; no other record.
RecurrenceTemplateInput gate_template(const std::vector<GateParameter>& parameters) {
  // The three digests are hashes of fixed words, so the summary test can recompute the model
  // digest and compare.
  test::TemplateBuilder b(sha256(std::string_view("model")), sha256(std::string_view("pack")),
                          sha256(std::string_view("catalog")));
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const GateParameter& spec = parameters[i];
    TemplateParameterRecord row;
    row.template_string_id = b.string(fmt::format("parameter:p{}", i));
    row.name_string_id = b.string(fmt::format("p{}", i));
    row.kind = spec.kind;
    row.value_type = spec.value_type;
    row.default_factor_id = spec.value ? b.factor(*spec.value) : kTemplateNone;
    // Only derived parameters get an expression digest. The gate requires one from them, so a case
    // about its absence has to remove it after building.
    row.exact_expression_digest_id = spec.kind == 1 ? b.digest(sha256(fmt::format("expression:{}", i))) : kTemplateNone;
    row.dependency_sequence_id = b.sequence(test::TemplateSequenceOf::ParameterSet, spec.dependencies);
    row.prepared_parameter_id = kTemplateNone;
    // The hashed text contains the row number because a semantic digest may belong to one record
    // only; a shared one would be refused as reused.
    row.semantic_digest_id = b.digest(sha256(fmt::format("semantic:{}", i)));
    b.parameter(row);
  }
  return test::template_input_of(b.finish());
}

// p0 external 1, p1 constant 2, p2 derived from p0 and p1, p3 external complex 1 + 2i.
RecurrenceTemplateInput gate_parameters_template() {
  // The lists here are empty except for p2's, so the u32 sequence catalog holds just [] and [0,
  // 1]. The mutation cases rely on that when they append a list of their own.
  return gate_template({{0, 0, gate_exact(1), {}}, {2, 0, gate_exact(2), {}}, {1, 0, std::nullopt, {0, 1}},
                        {0, 1, gate_exact(1, 2), {}}});
}

TEST(RecurrenceTemplateGate, ParametersTemplateValidates) {
  RecurrenceTemplateInput input = gate_parameters_template();
  // The static check is given the input as an lvalue and returns only a summary, so the same input
  // can be moved into the full validation below and the two summaries compared.
  const RecurrenceTemplateSummary summary = RecurrenceTemplate::from_input(input);
  EXPECT_EQ(summary.parameter_count, 4u);
  EXPECT_EQ(summary.current_state_count, 0u);
  EXPECT_EQ(summary.prepared_kernel_count, 0u);
  EXPECT_EQ(summary.compiled_model_digest, sha256(std::string_view("model")));
  const RecurrenceTemplate validated = validate_recurrence_template_input(std::move(input));
  EXPECT_EQ(validated.summary(), summary);
  EXPECT_EQ(validated.view().parameter_records.size(), 4u);
  // The view has to offer one string for each packed range of the input it came from.
  EXPECT_EQ(validated.view().strings.size(), validated.input().string_ranges.size());
  const std::vector<TemplateParameterDefault> defaults = collect_template_parameter_defaults(validated);
  ASSERT_EQ(defaults.size(), 4u);
  // Collected defaults keep an entry for a parameter without one, so the list has four entries and
  // one of them is empty.
  std::size_t absent = 0;
  for (const TemplateParameterDefault& d : defaults) absent += d.default_factor.has_value() ? 0 : 1;
  EXPECT_EQ(absent, 1u);  // the derived one
}

// Finds a text by slicing the packed bytes with each range in turn and returns the row, which is
// the string's ID.
std::uint32_t gate_string_id(const RecurrenceTemplateInput& input, std::string_view text) {
  for (std::uint32_t i = 0; i < input.string_ranges.size(); ++i) {
    const auto& range = input.string_ranges[i];
    if (std::string_view(reinterpret_cast<const char*>(input.string_bytes.data()) + range.start, range.count) == text) {
      return i;
    }
  }
  // This marks the test as failed without leaving the function; the 0 only lets the caller carry
  // on.
  ADD_FAILURE() << text;
  return 0;
}

// Goes from name to string ID to the row that refers to it, so the cases need not assume where the
// builder put a parameter.
std::uint32_t gate_parameter_row(const RecurrenceTemplateInput& input, std::string_view name) {
  const std::uint32_t id = gate_string_id(input, name);
  for (std::uint32_t r = 0; r < input.parameters.size(); ++r) {
    if (input.parameters[r].name_string_id == id) return r;
  }
  ADD_FAILURE() << name;
  return 0;
}

// A change to the valid parameters template and the first violation the gate must then report.
struct GateMutation {
  std::string name;
  std::function<void(RecurrenceTemplateInput&)> change;
  test::Outcome expected;
};

TEST(RecurrenceTemplateGate, FirstViolationInGateOrder) {
  // Points one parameter at a new dependency list. Appending leaves existing IDs and offsets
  // unchanged, so the other parameters keep their lists.
  const auto dependency_on = [](RecurrenceTemplateInput& input, std::uint32_t row, std::vector<std::uint32_t> values) {
    // A new last u32 sequence; the template's own are [] and [0, 1], which every list used here
    // follows in catalog order.
    const std::vector<std::uint32_t>& sequence = values;
    const auto id = static_cast<std::uint32_t>(input.u32_sequence_ranges.size());
    // The start is the number of values before the insertion below; swapping the two steps would
    // put it past the new list.
    input.u32_sequence_ranges.push_back({id, input.u32_sequence_values.size(), sequence.size()});
    input.u32_sequence_values.insert(input.u32_sequence_values.end(), sequence.begin(), sequence.end());
    // The list used before stays in the catalog, so the ranges remain packed.
    input.parameters[row].dependency_sequence_id = id;
  };
  const GateMutation mutations[] = {
      {"input ABI v2, before any table",
       [](auto& input) {
         // The input has two faults, a foreign ABI and a missing header. Only the ABI may be
         // reported, which shows that it is checked first.
         input.abi = "velmorra-recurrence-template-input-v2";
         input.catalog_header.clear();
       },
       test::compatibility("unsupported recurrence template input ABI \"velmorra-recurrence-template-input-v2\"; "
                           "expected \"velmorra-recurrence-template-input-v1\"")},
      {"string catalog short of the last byte", [](auto& input) { input.string_bytes.push_back('x'); },
       test::invalid_argument(fmt::format("string catalog packed ranges cover {} values, table contains {}",
                                          gate_parameters_template().string_bytes.size(),
                                          gate_parameters_template().string_bytes.size() + 1))},
      {"zero digest", [](auto& input) { input.digest_catalog[0].value = {}; },
       test::invalid_argument("digest catalog row 0 is invalid: semantic digest must not be all zero")},
      {"no header", [](auto& input) { input.catalog_header.clear(); },
       test::invalid_argument("catalog_header must contain one row, found 0")},
      {"two headers", [](auto& input) { input.catalog_header.push_back(input.catalog_header[0]); },
       test::invalid_argument("catalog_header must contain one row, found 2")},
      {"schema 1", [](auto& input) { input.catalog_header[0].schema_version = 1; },
       test::compatibility("unsupported recurrence template input schema 1; expected 2")},
      {"three envelope digests wrong: compiled model first",
       [](auto& input) {
         // Flipping one bit makes each digest differ from its header copy. With the three wrong at
         // once, the compiled-model digest has to be named.
         input.envelope.compiled_model_digest[0] ^= 1;
         input.envelope.prepared_kernel_pack_digest[0] ^= 1;
         input.envelope.catalog_digest[0] ^= 1;
       },
       test::invalid_argument("compiled-model digest does not match the input envelope")},
      {"catalog digest", [](auto& input) { input.envelope.catalog_digest[0] ^= 1; },
       test::invalid_argument("catalog digest does not match the input envelope")},
      {"count mismatch", [](auto& input) { input.catalog_header[0].parameter_count = 3; },
       test::invalid_argument("catalog header declares 3 parameters, found 4")},
      {"parameter id", [](auto& input) { input.parameters[1].id = 7; },
       test::invalid_argument("parameter row 1 has noncanonical id 7")},
      {"parameter kind", [](auto& input) { input.parameters[0].kind = 3; },
       test::invalid_argument("unsupported parameter kind 3")},
      {"parameter mutable", [](auto& input) { input.parameters[0].is_mutable = 2; },
       test::invalid_argument("parameter mutable must be encoded as 0 or 1, found 2")},
      {"dependencies [2, 2]", [&](auto& input) { dependency_on(input, gate_parameter_row(input, "p3"), {2, 2}); },
       test::invalid_argument("parameter dependencies is not strictly ordered at item 1")},
      {"self-dependency before the cycle check",
       [&](auto& input) {
         // A parameter that lists itself is also a cycle of length one, but the gate must give the
         // more direct message.
         const std::uint32_t d = gate_parameter_row(input, "p3");
         dependency_on(input, d, {d});
       },
       [] {
         // The row number in the message is looked up in a fresh template, by the same name that
         // the mutation uses.
         const auto input = gate_parameters_template();
         return test::invalid_argument(fmt::format("parameter {} depends directly on itself", gate_parameter_row(input, "p3")));
       }()},
      {"constant without default",
       [](auto& input) { input.parameters[gate_parameter_row(input, "p1")].default_factor_id = kTemplateNone; },
       [] {
         const auto input = gate_parameters_template();
         return test::invalid_argument(
             fmt::format("external/constant parameter {} has no exact default", gate_parameter_row(input, "p1")));
       }()},
      {"real with 1 + 2i",
       [](auto& input) { input.parameters[gate_parameter_row(input, "p3")].value_type = 0; },
       [] {
         const auto input = gate_parameters_template();
         return test::invalid_argument(fmt::format("real parameter {} has a complex default", gate_parameter_row(input, "p3")));
       }()},
      {"an evaluator binding, read after every record section",
       [](auto& input) {
         // The header count goes up with the table, or the count check would fail first. The
         // default binding then carries semantic digest ID 0, which an earlier record has already
         // claimed.
         input.evaluator_bindings.emplace_back();
         input.catalog_header[0].evaluator_binding_count = 1;
       },
       test::invalid_argument("evaluator binding reuses semantic digest id 0")},
  };
  for (const GateMutation& mutation : mutations) {
    SCOPED_TRACE(mutation.name);
    // Each mutation starts from a valid template, so its outcome depends on that change alone.
    RecurrenceTemplateInput input = gate_parameters_template();
    mutation.change(input);
    EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(input); }), mutation.expected);
  }
}

TEST(RecurrenceTemplateGate, ParameterGraph) {
  // External parameters may have dependencies too, which lets these graphs do without expression
  // digests.
  const auto external = [](std::vector<std::uint32_t> dependencies) {
    return GateParameter{0, 0, gate_exact(1), std::move(dependencies)};
  };
  // 0 free, 1 -> 2, 2 -> 1, 3 -> 1: the cycle and what depends on it are named.
  EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(gate_template({external({}), external({2}), external({1}), external({1})})); }),
            test::invalid_argument("parameter dependency graph contains a cycle involving: 1, 2, 3"));
  // Row 0 depends on row 1, which comes later. This passes, so rows need not be listed after the
  // ones they depend on.
  EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(gate_template({external({1}), external({})})); }), test::ok());
  EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(gate_template({external({}), external({1})})); }),
            test::invalid_argument("parameter 1 depends directly on itself"));
  // A derived parameter with an expression passes with or without a default; without one it fails.
  EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(gate_template({{1, 0, gate_exact(3), {}}})); }), test::ok());
  // Valid as built, even without a default; the next line takes away the one thing a derived
  // parameter cannot do without.
  RecurrenceTemplateInput derived = gate_template({{1, 0, std::nullopt, {}}});
  derived.parameters[0].exact_expression_digest_id = kTemplateNone;
  EXPECT_EQ(outcome_of([&] { (void)RecurrenceTemplate::from_input(derived); }),
            test::invalid_argument("derived parameter 0 has no exact expression digest"));
  // No parameters at all.
  const RecurrenceTemplate empty = validate_recurrence_template_input(gate_template({}));
  // An empty parameter table is valid, and the collected defaults are then empty as well.
  EXPECT_EQ(empty.summary().parameter_count, 0u);
  EXPECT_TRUE(collect_template_parameter_defaults(empty).empty());
}

}  // namespace
}  // namespace trindle
