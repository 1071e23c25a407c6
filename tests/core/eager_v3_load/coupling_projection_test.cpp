// The prepared parameter layout of an eager process: prepared parameters at their stable indices,
// then the synthetic slots of the coupling references, and the projected coupling table.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/payloads.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/load/coupling_projection.hpp"
#include "records/kernel_pack.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::Outcome;
// Stands for an absent id on both sides of the projection: a coupling component without a runtime
// parameter going in, and one without a synthetic slot coming out. As the largest u32 it also
// serves as the last prepared index that fits.
constexpr std::uint32_t kProjectionNone = kEagerMissingId;

// Name and index are both optional so that a case can leave out either one; kernel 9 of the
// fixture has an input with an index but no name.
PreparedKernelInputManifest projection_model_input(std::optional<std::string> name,
                                                   std::optional<std::uint32_t> index) {
  return {"model-parameter", 0, "p", std::move(name), index};
}

PreparedKernelInputManifest projection_current_input() { return {"left-current", 0, "j", std::nullopt, std::nullopt}; }

// The arity is taken from the inputs before they are moved into the kernel, so the two always
// agree. The kind "vertex" keeps these kernels from counting as model-parameter kernels until a
// case changes it.
PreparedKernelManifest projection_kernel(std::uint32_t kernel_id, std::vector<PreparedKernelInputManifest> inputs) {
  PreparedKernelManifest kernel;
  kernel.kernel_id = kernel_id;
  kernel.contract_kind = "vertex";
  kernel.input_arity = inputs.size();
  kernel.input_contracts = std::move(inputs);
  return kernel;
}

// A complex parameter takes two records that share a runtime name and differ in their component,
// as gw_re and gw_im do. A real one leaves both unset and goes by its own name.
RecurrenceRuntimeParameter projection_record(std::string name, std::uint32_t slot,
                                             std::optional<std::string> runtime_name = std::nullopt,
                                             std::optional<std::string> component = std::nullopt,
                                             std::string kind = "external") {
  return {std::move(name), std::move(kind), slot, 0.0, std::move(runtime_name), std::move(component)};
}

// Only the id is set, which is enough to mark a pack kernel as used by the plan.
EagerPreparedKernel projection_spec(std::uint32_t kernel_id) {
  EagerPreparedKernel spec;
  spec.kernel_id = kernel_id;
  return spec;
}

// The pack holds kernels 2 ("gw" at 3), 1 ("mt" at 0, "gw" at 3 again) and 9, which the plan does
// not use and whose inputs disagree with the others; the plan uses 1 and 2. Runtime parameters:
// mt 0, gw (1, 2), aew 3, ymb 4, gs 5. Factors f0 = 1, f1 = -0 + 0.5i, f2 = 3. Couplings:
// c0 (gs, -) f0, c1 (gs, gs) f1, c2 (-, gw imag) f2, c3 (-, -) f1, c4 (mt, -) f0.
class CouplingProjectionTest : public ::testing::Test {
 public:
  // Also called again for each refusal case, so it must assign every field that a case may edit
  // rather than add to it. It leaves root_ alone, which the refusal cases do not touch.
  void SetUp() override {
    kernels_ = {projection_kernel(2, {projection_current_input(), projection_model_input("gw", 3)}),
                projection_kernel(1, {projection_model_input("mt", 0), projection_model_input("gw", 3)}),
                projection_kernel(9, {projection_model_input("mt", 7), projection_model_input(std::nullopt, 3)})};
    plan_ = EagerPlanV3{};
    plan_.prepared_kernels = {projection_spec(1), projection_spec(2)};
    plan_.exact_factors = {{0, 1.0, 0.0}, {1, -0.0, 0.5}, {2, 3.0, 0.0}};
    // Each row is the coupling's id, the runtime parameters of its real and imaginary parts, and
    // its factor id. The parameter ids are positions in records_, so 5 is gs and 2 is the
    // imaginary component of gw.
    plan_.couplings = {{0, 5, kProjectionNone, 0},
                       {1, 5, 5, 1},
                       {2, kProjectionNone, 2, 2},
                       {3, kProjectionNone, kProjectionNone, 1},
                       {4, 0, kProjectionNone, 0}};
    // Each record stands at the position equal to its slot. Records added by a test have to
    // continue at 6 to keep that.
    records_ = {projection_record("mt", 0),
                projection_record("gw_re", 1, "gw", "real"),
                projection_record("gw_im", 2, "gw", "imag"),
                projection_record("aew", 3),
                projection_record("ymb", 4),
                projection_record("gs", 5)};
  }

  EagerCouplingProjection project() const { return project_eager_couplings(kernels_, plan_, records_, root_); }
  Outcome project_outcome() const {
    return test::outcome_of([&] { project(); });
  }

  // Public because the case edits reach these members through a CouplingProjectionTest reference,
  // which the derived test class could not do if they were protected.
  std::vector<PreparedKernelManifest> kernels_;
  EagerPlanV3 plan_;
  std::vector<RecurrenceRuntimeParameter> records_;
  EvaluatorPayloadRoot root_;
};

TEST_F(CouplingProjectionTest, PlacesPreparedParametersThenSharedSyntheticSlots) {
  // The first two entries below are the prepared ones: mt from record 0 to index 0, and gw from
  // records 1 and 2 to the single index 3. The next free index is therefore 4, where gs goes,
  // followed by gw's imaginary record at 5 and mt at 6. The count of 7 is the last slot plus one
  // and includes the unused slots.
  const EagerCouplingProjection result = project();
  // Slots 1 and 2 are unused; the synthetic slots start at 4, one per referenced runtime parameter
  // in order of first reference, mt's included although it is a prepared parameter.
  EXPECT_EQ(result.projection, (std::vector<EagerParameterProjection>{
                                   {0, std::nullopt, 0}, {1, 2, 3}, {5, std::nullopt, 4}, {2, std::nullopt, 5},
                                   {0, std::nullopt, 6}}));
  EXPECT_EQ(result.prepared_parameter_count, 7u);
  // Factor ids are replaced by their values and runtime ids by synthetic slots. For example, c1
  // names gs twice and gets 4 on both sides, while c4 gets 6 for mt and not its prepared index 0.
  // A coupling without parameters, such as c3, keeps its factor and takes no slot.
  EXPECT_EQ(result.couplings, (std::vector<EagerRuntimeCoupling>{{1.0, 0.0, 4, kProjectionNone},
                                                                 {-0.0, 0.5, 4, 4},
                                                                 {3.0, 0.0, kProjectionNone, 5},
                                                                 {-0.0, 0.5, kProjectionNone, kProjectionNone},
                                                                 {1.0, 0.0, 6, kProjectionNone}}));
  EXPECT_FALSE(result.derivation.has_value());
}

TEST_F(CouplingProjectionTest, WithoutCouplingsOrModelParametersNothingIsPrepared) {
  // The current input declares no model parameter, and the records and factors left over from the
  // fixture add no slots, since nothing refers to them.
  kernels_ = {projection_kernel(4, {projection_current_input()})};
  plan_.prepared_kernels = {projection_spec(4)};
  plan_.couplings.clear();
  const EagerCouplingProjection result = project();
  EXPECT_TRUE(result.projection.empty());
  EXPECT_EQ(result.prepared_parameter_count, 0u);
  EXPECT_TRUE(result.couplings.empty());
  EXPECT_FALSE(result.derivation.has_value());
}

TEST_F(CouplingProjectionTest, RefusesWhatItCannotProject) {
  struct ProjectionCase {
    std::string name;
    // Receives the freshly reset fixture and changes only what its case is about.
    std::function<void(CouplingProjectionTest&)> edit;
    Outcome expected;
  };
  // Where a case holds more than one fault, the expected message also fixes the order of the
  // checks. The derivation case marks kernels 2 and 9, so a kernel the plan does not use still
  // counts there: the search covers the whole pack.
  const std::vector<ProjectionCase> cases = {
      {"unknown constant", [](CouplingProjectionTest& f) { f.plan_.couplings[3].constant_factor_id = 3; },
       test::integrity("eager coupling constant factor is absent")},
      {"infinite constant",
       [](CouplingProjectionTest& f) { f.plan_.exact_factors[2].imag = std::numeric_limits<double>::infinity(); },
       test::integrity("eager coupling constant factor is not finite")},
      {"schema error",
       [](CouplingProjectionTest& f) { f.records_.push_back(projection_record("mt", 6)); },
       test::integrity("eager runtime parameter mt is duplicated")},
      {"unnamed input",
       [](CouplingProjectionTest& f) { f.kernels_[1].input_contracts[1].model_parameter_name.reset(); },
       test::integrity("prepared model-parameter input lacks its name")},
      {"unindexed input",
       [](CouplingProjectionTest& f) { f.kernels_[1].input_contracts[1].model_parameter_index.reset(); },
       test::integrity("prepared model-parameter input lacks its stable index")},
      {"name with two indices",
       [](CouplingProjectionTest& f) { f.kernels_[1].input_contracts[1].model_parameter_index = 4; },
       test::integrity("prepared parameter gw has conflicting stable indices")},
      {"index with two names",
       [](CouplingProjectionTest& f) { f.kernels_[1].input_contracts[0].model_parameter_index = 3; },
       test::integrity("prepared parameter index 3 names multiple parameters")},
      // Only the exact role declares a model parameter.
      {"other role", [](CouplingProjectionTest& f) { f.kernels_[1].input_contracts[1].role = "model-parameters"; },
       test::ok()},
      // Kernel 9's disagreeing inputs count once the plan uses it.
      {"unused kernel made active",
       [](CouplingProjectionTest& f) { f.plan_.prepared_kernels.push_back(projection_spec(9)); },
       test::integrity("prepared parameter mt has conflicting stable indices")},
      {"kernels missing from the pack",
       [](CouplingProjectionTest& f) {
         // Both 12 and 11 are missing, and 12 is listed first, yet the message names 11: the
         // lowest missing id is reported, whatever the plan's order.
         f.plan_.prepared_kernels = {projection_spec(12), projection_spec(11), projection_spec(1)};
       },
       test::integrity("active prepared kernel 11 is absent from the authenticated kernel pack")},
      {"conflict before missing kernel",
       [](CouplingProjectionTest& f) {
         // Kernel 11 is missing while kernel 1 puts gw at 4 against kernel 2's 3. The conflict
         // among the kernels that were found is reported first.
         f.plan_.prepared_kernels.push_back(projection_spec(11));
         f.kernels_[1].input_contracts[1].model_parameter_index = 4;
       },
       test::integrity("prepared parameter gw has conflicting stable indices")},
      {"prepared parameter not in the schema", [](CouplingProjectionTest& f) { f.records_[0].name = "mtop"; },
       test::integrity("prepared parameter mt is absent from the process runtime schema")},
      {"reference past the records",
       [](CouplingProjectionTest& f) { f.plan_.couplings[2].imaginary_parameter_id = 6; },
       test::integrity("eager coupling references runtime parameter 6, but only 6 exist")},
      // The first synthetic slot would be 2^32.
      {"synthetic slot beyond u32",
       [](CouplingProjectionTest& f) { f.kernels_[1].input_contracts[0].model_parameter_index = kProjectionNone; },
       test::artifact("eager synthetic coupling parameter exceeds u32")},
      {"derivation error",
       [](CouplingProjectionTest& f) { f.kernels_[0].contract_kind = f.kernels_[2].contract_kind = "model-parameter"; },
       test::integrity("prepared kernel pack contains multiple model-parameter kernels")},
  };
  for (const ProjectionCase& c : cases) {
    // Without this reset an edit would carry over into the later cases and could hide their own
    // refusal.
    SetUp();
    c.edit(*this);
    EXPECT_EQ(project_outcome(), c.expected) << c.name;
  }
}

TEST_F(CouplingProjectionTest, BindsDerivedParameters) {
  // A JIT derivation kernel 9 reading "mt" and "aew" and deriving "ymt"; the plan does not use it.
  const test::TempDir directory;
  const test::PreparedPackFiles files =
      test::write_prepared_kernel_pack("jit", {test::model_parameter_spec(9, {"mt", "aew"}, {"ymt"})});
  // The payloads have to be on disk because the derivation is loaded through root_, which is
  // opened on this directory below.
  test::write_pack_files(files, directory / "pack.json", directory.path());
  // Takes the place of the fixture's kernel 9, so the pack holds exactly one model-parameter
  // kernel.
  kernels_[2] = test::parsed_pack(files).kernels.at(0);
  // The two components of ymt continue the records at slots 6 and 7 under a kind of their own, and
  // the derivation's output is matched to them by the shared runtime name.
  records_.push_back(projection_record("ymt_re", 6, "ymt", "real", "derived_parameter_component"));
  records_.push_back(projection_record("ymt_im", 7, "ymt", "imag", "derived_parameter_component"));
  root_ = standalone_evaluator_payload_root(directory.path());

  const EagerCouplingProjection result = project();
  ASSERT_TRUE(result.derivation.has_value());
  // These are runtime record slots, mt at 0 and aew at 3. The kernel's own input order is kept.
  EXPECT_EQ(result.derivation->input_slots, (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(result.derivation->outputs, (std::vector<GenericDerivedParameterOutputManifest>{{"ymt", 0, 6, 7}}));
  // Still 7, as without the derivation: the plan does not use kernel 9, so its inputs mt and aew
  // claim no prepared index.
  EXPECT_EQ(result.prepared_parameter_count, 7u);
}

}  // namespace
}  // namespace trindle
