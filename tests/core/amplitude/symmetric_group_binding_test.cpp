/*
 * Checks how a decoded symmetric-group payload is tied to the coherent groups of an amplitude
 * stage, first by calling the binding directly and then through the stage builder. The shared
 * inputs bind as they stand, so a refusal comes from the edits a case makes. Binding turns the
 * payload's destination IDs into positions in the group list, after checking manifest, payload
 * shape, IDs and sectors. Ownership is tested too: the stage holds the payload for its reducer,
 * and a refused or replaced stage lets it go.
 */
#include "evaluator/amplitude/symmetric_group_binding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <variant>

#include "amplitude/amplitude_fixtures.hpp"
#include "amplitude/symmetric_group_fixtures.hpp"
#include "evaluator/amplitude/amplitude_stage.hpp"
#include "evaluator/amplitude/generic_reduction.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::amplitude_group;
using test::Outcome;
using test::outcome_of;
using test::payload_only_contraction;
using test::symmetric_group_stage_manifest;
using test::two_channel_convolution_payload;

// What the binding is given: the payload's destinations 1, 2, 3, 0 are coherent groups listed out
// of identifier order, each with the sector of the local group that reaches it.
struct SymmetricGroupBindingInputs {
  // Declares four groups and lists no entries, because the weights come from the payload; adding
  // an entry makes the binding refuse the manifest.
  std::optional<GenericColorContractionManifest> manifest = payload_only_contraction(4);
  RecurrenceColorContraction payload = two_channel_convolution_payload();
  // Positions 0 to 3 hold IDs 2, 0, 3, 1. Group d carries sector (d + 3) mod 4, the inverse of the
  // payload's step from local group l to destination l + 1; breaking that pairing gives a sector
  // error.
  std::vector<CoherentAmplitudeGroup> groups = {amplitude_group(2, {0}, {1}), amplitude_group(0, {1}, {3}),
                                                amplitude_group(3, {2}, {2}), amplitude_group(1, {3}, {0})};

  // Copies the payload into a new shared object at each call, so earlier edits to the inputs are
  // seen and the inputs stay unchanged.
  SymmetricGroupColorContraction bind() const {
    return bind_symmetric_group_color_contraction(manifest, std::make_shared<const RecurrenceColorContraction>(payload), groups);
  }
};

TEST(SymmetricGroupBinding, BindsEachLocalGroupToItsCoherentPosition) {
  const SymmetricGroupBindingInputs inputs;
  const SymmetricGroupColorContraction bound = inputs.bind();
  // Local group 0 reaches ID 1, which sits at position 3; local groups 1, 2 and 3 reach IDs 2, 3
  // and 0 at positions 0, 2 and 1. Returning IDs instead of positions would give 1, 2, 3, 0 and
  // fail.
  EXPECT_EQ(bound.destinations, (std::vector<std::uint64_t>{3, 0, 2, 1}));
  const std::shared_ptr<const SymmetricGroupColorReduction> reduction = bound.reduction();
  ASSERT_NE(reduction, nullptr);
  EXPECT_EQ(reduction->order, 2u);
  EXPECT_EQ(reduction->channel_count, 2u);
  EXPECT_EQ(reduction->local_group_count, 4u);
  EXPECT_EQ(reduction.use_count(), bound.payload.use_count());  // the reduction keeps the payload alive
  EXPECT_EQ(outcome_of([&] { color_contraction_logical_entry_count(bound); }),
            test::compatibility("compiled symmetric-group FFT diagnostic contraction has no dense logical-entry view"));
}

TEST(SymmetricGroupBinding, ChecksInOrder) {
  using Edit = std::function<void(SymmetricGroupBindingInputs&)>;
  const auto integrity = [](const char* message) { return test::integrity(message); };
  const Outcome not_one_component_convolution = test::compatibility(
      "compiled symmetric-group FFT diagnostic payload is not a one-component FullColour active-sector convolution");
  const Outcome metadata_disagrees = integrity("compiled symmetric-group FFT metadata disagrees with coherent groups");
  const Outcome sector_disagrees = integrity("compiled symmetric-group FFT coherent group sector identity disagrees with its payload");
  // The cases run from the manifest through the payload to the groups. Changing ID 1 to 7 leaves
  // local group 0 pointing at an ID that no group has; setting the third destination to 1 repeats
  // the first one; cutting the destinations to three leaves group 0 unreached.
  const std::vector<std::pair<Outcome, Edit>> cases = {
      {integrity("compiled symmetric-group FFT payload has no contraction metadata"), [](auto& in) { in.manifest.reset(); }},
      {metadata_disagrees, [](auto& in) { in.manifest->supported = false; }},
      {metadata_disagrees, [](auto& in) { in.manifest->group_count = 3; }},
      {metadata_disagrees, [](auto& in) { in.manifest->entries.push_back(test::expanded_entry(0, 0, {1.0, 0.0})); }},
      {metadata_disagrees, [](auto& in) { in.manifest = test::repeated_contraction(2, {0, 1, 2, 3}, {}); }},
      // The payload's shape is checked before the groups are looked at.
      {not_one_component_convolution, [](auto& in) {
         in.payload.color_accuracy = ColorContractionAccuracy::nlc;
         // ID 0 already belongs to groups[1], so this case also has a duplicate ID; expecting the
         // payload error shows which check comes first.
         in.groups[0].group_id = 0;
       }},
      {not_one_component_convolution, [](auto& in) { in.payload.storage = ColorContractionStorage::repeated; }},
      {not_one_component_convolution, [](auto& in) { in.payload.factorization.reset(); }},
      {not_one_component_convolution, [](auto& in) { in.payload.runtime_factorization = WalshColorReduction{}; }},
      {not_one_component_convolution, [](auto& in) { in.payload.component_count = 2; }},
      {not_one_component_convolution, [](auto& in) { in.payload.group_count = 5; }},
      {not_one_component_convolution, [](auto& in) { in.payload.local_group_count = 5; }},
      {not_one_component_convolution, [](auto& in) { in.payload.destination_count = 5; }},
      {not_one_component_convolution, [](auto& in) { in.payload.sector_owners[3] = std::numeric_limits<std::uint32_t>::max(); }},
      {not_one_component_convolution, [](auto& in) { in.payload.sector_owners.push_back(4); }},
      {integrity("compiled symmetric-group FFT coherent group IDs are not unique"), [](auto& in) { in.groups[3].group_id = 2; }},
      {integrity("compiled symmetric-group FFT references unknown coherent group 1"), [](auto& in) { in.groups[3].group_id = 7; }},
      {integrity("compiled symmetric-group FFT maps a coherent group more than once"),
       [](auto& in) { in.payload.ordered_destinations[2] = 1; }},
      {integrity("compiled symmetric-group FFT ordered group map is incomplete"), [](auto& in) { in.payload.ordered_groups.resize(2); }},
      {integrity("compiled symmetric-group FFT ordered sector map is incomplete"), [](auto& in) { in.payload.group_sectors.resize(2); }},
      // A second sector fails even though the first one matches.
      {sector_disagrees, [](auto& in) { in.groups[3].color_sector_ids = {0, 5}; }},
      {sector_disagrees, [](auto& in) { in.groups[0].color_sector_ids = {2}; }},
      {sector_disagrees, [](auto& in) { in.groups[2].color_sector_ids.clear(); }},
      {integrity("compiled symmetric-group FFT does not exhaust coherent groups"),
       [](auto& in) { in.payload.ordered_destinations.resize(3); }},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // Edits must not pile up from one case to the next, so each starts from inputs that bind.
    SymmetricGroupBindingInputs inputs;
    cases[k].second(inputs);
    EXPECT_EQ(outcome_of([&] { inputs.bind(); }), cases[k].first) << "case " << k;
  }
}

TEST(SymmetricGroupBinding, StageReducesThroughTheBoundPayload) {
  auto payload = std::make_shared<const RecurrenceColorContraction>(two_channel_convolution_payload());
  // Watches the payload without owning it; a second shared pointer here would keep it alive and
  // defeat the expiry check below.
  const std::weak_ptr<const RecurrenceColorContraction> held = payload;
  GenericAmplitudeStage stage =
      build_amplitude_evaluators(symmetric_group_stage_manifest(), test::amplitude_evaluator_manifest(4), std::move(payload));
  auto* fft = std::get_if<AmplitudeReducer::SymmetricGroupFft>(&stage.reducer.value);
  ASSERT_NE(fft, nullptr);
  EXPECT_EQ(fft->contraction.payload, held.lock());
  // The stage lists root i as group i, so positions equal IDs here and the destinations come out
  // as in the payload.
  EXPECT_EQ(fft->contraction.destinations, (std::vector<std::uint64_t>{1, 2, 3, 0}));
  EXPECT_EQ(fft->reducer, fft->contraction.reduction());
  EXPECT_EQ(fft->transform_length, 2u);
  EXPECT_EQ(fft->block_count, 2u);
  EXPECT_EQ(fft->local_group_count, 4u);
  EXPECT_EQ(fft->coherent_group_count, 4u);
  // Building the stage leaves the workspace empty; it is made once the lane count is given to the
  // prepare call below.
  EXPECT_FALSE(fft->workspace);

  // w = N·B + L + 2N = 12; 2w + 1 + G (G = 2) plus one; the resolved scalars are not added.
  EXPECT_EQ(compiled_reduction_scalar_footprint(stage, 1000, std::nullopt), 28u);
  prepare_symmetric_group_workspace(stage, 8);
  ASSERT_TRUE(fft->workspace);
  EXPECT_EQ(fft->workspace->lane_capacity, 8u);
  EXPECT_EQ(fft->workspace->local_group_count, 4u);

  // The dense reduction does not serve it.
  stage.dense.amplitude_outputs.assign(4, {});
  std::vector<double> out(1);
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(stage, 1, out, std::nullopt); }).kind, "Compatibility");

  // A failed binding releases the payload.
  stage = GenericAmplitudeStage{};
  // The stage was the last owner. The pointer fft refers into the replaced reducer, so nothing may
  // read through it from here on.
  EXPECT_TRUE(held.expired());
  GenericAmplitudeStageManifest unbound = symmetric_group_stage_manifest();
  // Root 0 is reached by local group 3 in sector 3, so sector 1 contradicts the payload.
  unbound.roots[0].color_sector_id = 1;
  payload = std::make_shared<const RecurrenceColorContraction>(two_channel_convolution_payload());
  const std::weak_ptr<const RecurrenceColorContraction> refused = payload;
  // The payload is moved in, leaving no owner in the test; if anything kept it after the throw,
  // the weak pointer would still be live.
  EXPECT_EQ(outcome_of([&] { build_amplitude_evaluators(unbound, test::amplitude_evaluator_manifest(4), std::move(payload)); }),
            test::integrity("compiled symmetric-group FFT coherent group sector identity disagrees with its payload"));
  EXPECT_TRUE(refused.expired());
}

}  // namespace
}  // namespace trindle
