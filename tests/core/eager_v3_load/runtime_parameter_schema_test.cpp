// The runtime parameter schema of a process and the binding of its derived parameters to the
// pack's derivation kernel.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/load/runtime_parameter_schema.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::Outcome;

// The two trailing empty optionals, runtime name and component, make this a scalar record, which
// enters the schema under its own name.
RecurrenceRuntimeParameter scalar_parameter(std::string name, std::uint32_t slot, std::string kind = "external") {
  return {std::move(name), std::move(kind), slot, 0.0, std::nullopt, std::nullopt};
}

RecurrenceRuntimeParameter component_parameter(std::string runtime_name, std::optional<std::string> component,
                                               std::uint32_t slot, std::string kind = "external") {
  // The record's own name differs from the runtime name, so a schema keyed by the wrong one would
  // show. Braced initialisers are evaluated left to right, so the name is copied for the "_part"
  // string before it is moved from.
  return {runtime_name + "_part", std::move(kind), slot, 0.0, std::move(runtime_name), std::move(component)};
}

// Drops the schema and keeps the outcome, for the cases where a set of records is refused.
Outcome schema_outcome(const std::vector<RecurrenceRuntimeParameter>& records) {
  return test::outcome_of([&] { collect_eager_runtime_parameters(records); });
}

TEST(RuntimeParameterSchema, CollectsScalarAndComplexRecords) {
  // The imaginary part of gw comes before its real part, yet the entry must read real slot 1,
  // imaginary slot 2. A lone real component, as for ymb, gives the same form of entry as a scalar:
  // slot 3 and no imaginary slot.
  const RuntimeParameterSchema schema = collect_eager_runtime_parameters(std::vector<RecurrenceRuntimeParameter>{
      scalar_parameter("mt", 0), component_parameter("gw", "imag", 2), component_parameter("gw", "real", 1),
      component_parameter("ymb", "real", 3)});
  EXPECT_EQ(schema, (RuntimeParameterSchema{{"gw", {1, 2}}, {"mt", {0, std::nullopt}}, {"ymb", {3, std::nullopt}}}));

  // The complex entry is checked after all scalar records.
  EXPECT_EQ(schema_outcome({component_parameter("mw", "real", 1), component_parameter("mw", "imag", 2),
                            scalar_parameter("mw", 0)}),
            test::integrity("eager runtime parameter mw has conflicting scalar and complex records"));
  // The reverse of the ymb case: an imaginary slot cannot stand without a real one.
  EXPECT_EQ(schema_outcome({component_parameter("mw", "imag", 2)}),
            test::integrity("eager complex runtime parameter mw lacks a real component"));
  // Component names are matched exactly, including case, and the message quotes the text as it was
  // given.
  EXPECT_EQ(schema_outcome({component_parameter("mw", "Real", 1)}),
            test::integrity("eager runtime parameter mw has invalid component Some(\"Real\")"));
  EXPECT_EQ(schema_outcome({component_parameter("mw", "re", 1)}),
            test::integrity("eager runtime parameter mw has invalid component Some(\"re\")"));
  // A runtime name without a component is refused too, not taken for a scalar.
  EXPECT_EQ(schema_outcome({component_parameter("mw", std::nullopt, 1)}),
            test::integrity("eager runtime parameter mw has invalid component None"));
  // The slots differ, 1 and 2, so it is the repeated component that is refused and not a repeated
  // slot. The scalar case below does the same with slots 0 and 1.
  EXPECT_EQ(schema_outcome({component_parameter("mw", "real", 1), component_parameter("mw", "real", 2)}),
            test::integrity("eager runtime parameter mw repeats a complex component"));
  EXPECT_EQ(schema_outcome({scalar_parameter("mt", 0), scalar_parameter("mt", 1)}),
            test::integrity("eager runtime parameter mt is duplicated"));
}

// A JIT pack whose derivation kernel 9 reads "mt" and "aew" and derives "ymt".
class DerivedParameterBinding : public ::testing::Test {
 public:
  // Also called by hand between the refusal cases, so it must assign the kernels and records anew
  // and not append to them.
  void SetUp() override {
    // The order matters: the vertex kernel comes first and the derivation kernel second, which is
    // the index derivation() uses.
    const test::PreparedPackFiles files = test::write_prepared_kernel_pack(
        "jit", {test::current_vertex_spec(1, 2, 1), test::model_parameter_spec(9, {"mt", "aew"}, {"ymt"})});
    test::write_pack_files(files, directory_ / "pack.json", directory_.path());
    kernels_ = test::parsed_pack(files).kernels;
    // The cases edit these records by position: 0 and 1 are the scalar inputs, 2 and 3 the real
    // and imaginary parts of ymt. The kind given to the last two is what marks ymt as derived.
    records_ = {scalar_parameter("mt", 0), scalar_parameter("aew", 1),
                component_parameter("ymt", "real", 2, "derived_parameter_component"),
                component_parameter("ymt", "imag", 3, "derived_parameter_component")};
  }

  // at() throws once the derivation kernel has been popped, so a case that removes it must not
  // call this afterwards.
  PreparedKernelManifest& derivation() { return kernels_.at(1); }

  // Resolves with a payload root, the mode in which a successful binding also loads the evaluator
  // from the files SetUp wrote.
  Outcome bind_outcome() {
    const EvaluatorPayloadRoot payloads = root();
    return test::outcome_of([&] { resolve_runtime_parameter_schema(kernels_, records_, &payloads); });
  }

  // The binding a build checks, which loads no evaluator.
  Outcome check_outcome() {
    return test::outcome_of([&] { resolve_runtime_parameter_schema(kernels_, records_, nullptr); });
  }

  EvaluatorPayloadRoot root() const { return standalone_evaluator_payload_root(directory_.path()); }

  test::TempDir directory_;
  std::vector<PreparedKernelManifest> kernels_;
  std::vector<RecurrenceRuntimeParameter> records_;
};

TEST_F(DerivedParameterBinding, BindsAndLoadsTheDerivationKernel) {
  // Output positions 1 and 4 of one parameter bind it to 4.
  derivation().output_layout = {"model-parameter:other", "model-parameter:ymt", "model-parameter:x",
                                "model-parameter:y", "model-parameter:ymt"};
  const EvaluatorPayloadRoot payloads = root();
  const std::optional<DerivedRuntimeParameterBinding> binding = resolve_runtime_parameter_schema(
      std::vector<PreparedKernelManifest>{kernels_[0], kernels_[1]}, records_, &payloads);
  ASSERT_TRUE(binding.has_value());
  // Slots follow the kernel's input order: mt is in slot 0 and aew in slot 1.
  EXPECT_EQ(binding->input_slots, (std::vector<std::uint64_t>{0, 1}));
  // The fields are the name, the position in the output layout, then the real and imaginary slots.
  // Position 4 is the later of the two ymt entries.
  EXPECT_EQ(binding->outputs, (std::vector<GenericDerivedParameterOutputManifest>{{"ymt", 4, 2, 3}}));
  ASSERT_NE(binding->evaluator, nullptr);
  // The layout was edited to five entries in memory only; the evaluator on disk still has the
  // single output it was written with.
  EXPECT_EQ(binding->evaluator->output_count(), 1u);

  // Without a payload root the slots and outputs must come out the same, and just the evaluator
  // pointer stays null.
  const std::optional<DerivedRuntimeParameterBinding> checked = resolve_runtime_parameter_schema(
      std::vector<PreparedKernelManifest>{kernels_[0], kernels_[1]}, records_, nullptr);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->input_slots, binding->input_slots);
  EXPECT_EQ(checked->outputs, binding->outputs);
  EXPECT_EQ(checked->evaluator, nullptr);
}

TEST_F(DerivedParameterBinding, RefusesWhatItCannotBind) {
  struct BindingCase {
    std::string name;
    // The edit receives the fixture itself, because a case may change the kernels, the records or
    // both.
    std::function<void(DerivedParameterBinding&)> edit;
    Outcome expected;
  };
  const std::vector<BindingCase> cases = {
      // Two derivation kernels are refused even when nothing is derived.
      {"two derivation kernels",
       [](DerivedParameterBinding& f) {
         // Appends a copy of an element of the same vector, which push_back allows even when it
         // reallocates.
         f.kernels_.push_back(f.derivation());
         // Keeps mt and aew and drops both parts of ymt, so no derived parameter remains.
         f.records_.resize(2);
       },
       test::integrity("prepared kernel pack contains multiple model-parameter kernels")},
      {"nothing derived, no kernel",
       [](DerivedParameterBinding& f) {
         f.kernels_.pop_back();
         // With neither derived records nor a derivation kernel there is nothing to bind, and that
         // is a success.
         f.records_.resize(2);
       },
       test::ok()},
      {"no derivation kernel", [](DerivedParameterBinding& f) { f.kernels_.pop_back(); },
       test::integrity("eager runtime schema contains derived parameters but its prepared pack has no derivation kernel")},
      {"unnamed input", [](DerivedParameterBinding& f) { f.derivation().input_contracts[1].model_parameter_name.reset(); },
       test::integrity("prepared derivation input lacks its parameter name")},
      {"unknown input", [](DerivedParameterBinding& f) { f.records_[1].name = "alpha"; },
       test::integrity("prepared derivation input aew is absent from the runtime schema")},
      {"complex input",
       [](DerivedParameterBinding& f) {
         // Turns aew into a complex parameter with slots 1 and 4. This one is reported as a
         // compatibility error, not an integrity error, since the records themselves are
         // consistent.
         f.records_[1] = component_parameter("aew", "real", 1);
         f.records_.push_back(component_parameter("aew", "imag", 4));
       },
       test::compatibility("prepared derivation input aew is complex, but runtime schema v3 derivation inputs are scalar")},
      {"layout without colon", [](DerivedParameterBinding& f) { f.derivation().output_layout = {"model-parameter"}; },
       test::integrity("prepared derivation output layout \"model-parameter\" is invalid")},
      {"no imaginary slot", [](DerivedParameterBinding& f) { f.records_.pop_back(); },
       test::integrity("derived runtime parameter ymt lacks an imaginary component")},
      {"not an output", [](DerivedParameterBinding& f) { f.derivation().output_layout = {"model-parameter:ymb"}; },
       test::integrity("prepared derivation kernel does not output runtime parameter ymt")},
  };
  for (const BindingCase& c : cases) {
    // Undoes the previous case's edit, as all cases share this one fixture object.
    SetUp();
    c.edit(*this);
    EXPECT_EQ(bind_outcome(), c.expected) << c.name;
    // The same outcome is required with and without a payload root, so a build's check refuses
    // exactly the listed faults that a load refuses.
    EXPECT_EQ(check_outcome(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trindle
