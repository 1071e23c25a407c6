/*
 * Tests the compiled Direct-Arena from manifest to amplitudes. A fixture's stages, sources and
 * payloads are first built into a prototype, which holds the leaves, the plane assignment, the
 * arena and the profile counters. The refusal table then breaks one part of that fixture at a time
 * and compares the exact failure. The last tests fill a built prototype with momenta, source
 * values and model scalars, then read amplitudes and counters back. Building comes before filling,
 * and the number of points filled must fit the tile capacity fixed when the prototype was built.
 */
#include "engine/compiled/arena/sources.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/compiled_arena_fixture.hpp"
#include "records/plan_storage.hpp"
#include "momentum/momenta.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::ArenaStagesFixture;
using test::failure_of;
using test::Failure;

// Four current components, four momentum components, one model scalar and two amplitude planes.
// With the flag true the tile holds a single point, as the first test checks; the fill fixture
// passes false to get a larger one.
constexpr CompiledDirectArenaCounts kArenaCounts{4, 4, 1, 2, true, 0};

// The counts are separate from the fixture, so a case can make them disagree with manifests that
// are themselves consistent.
std::unique_ptr<CompiledDirectArenaPrototype> build_arena(const ArenaStagesFixture& f,
                                                          const CompiledDirectArenaCounts& counts = kArenaCounts) {
  return build_compiled_direct_arena_sources(f.stages, f.amplitude, f.payloads, f.sources, counts);
}

TEST(CompiledDirectArenaSources, BuildsTheBoundPrototype) {
  const ArenaStagesFixture f;
  const std::unique_ptr<CompiledDirectArenaPrototype> p = build_arena(f);
  EXPECT_EQ(p->source_components, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(p->stage_leaves.size(), 1u);
  EXPECT_EQ(p->stage_leaves[0][0].live_inputs, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(p->stage_leaves[0][0].current_outputs, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(p->amplitude_leaves[0].amplitude_outputs, (std::vector<std::uint64_t>{0, 1}));
  // Sources die in stage 1 where 2 and 3 are born: four planes, none shared.
  EXPECT_EQ(p->liveness.physical_plane_count, 4u);
  EXPECT_EQ(p->profile.schedule.effective_tile_capacity, 1u);
  EXPECT_EQ(p->arena.tile_capacity(), 1u);
  // The pitch is the distance between two planes in a buffer and is larger than the capacity of 1,
  // so a value is found at plane * pitch + point, never at plane * capacity + point.
  EXPECT_EQ(p->arena.point_pitch(), 8u);
  EXPECT_EQ(p->arena.active_point_count(), 1u);
  // The single amplitude leaf list covers planes 0 and 1, which are the two planes counted, so
  // nothing is left unwritten.
  EXPECT_EQ(p->full_schedule_check.unwritten_amplitude_planes, std::vector<std::uint64_t>{});
  // One state for each of the two sources.
  EXPECT_EQ(p->default_states.size(), 2u);
  // Workspace 4 planes, momenta, two parameter planes, zero plane, scratch; no scalar broadcasts.
  EXPECT_EQ(p->allocation_request_count, 4u + 4u + 1u);
}

// Each row starts from a fixture that builds and makes one edit. Where an edit would trip an
// earlier check, the row repairs that part: "empty range" sets both copies of the stop to 1 so
// that they still agree, and "unordered" swaps the source ids back after swapping the sources,
// leaving just the order wrong.
TEST(CompiledDirectArenaSources, EveryCheckInOrder) {
  using Edit = std::function<void(ArenaStagesFixture&, CompiledDirectArenaCounts&)>;
  // Turns an edit of one stage manifest into the common form, always on stage 0 and without
  // touching the counts. The inner function is captured by value, so the returned edit stays valid
  // after the argument is gone.
  const auto stage = [](std::function<void(GenericSerializedStageEvaluatorManifest&)> edit) {
    return Edit([edit](ArenaStagesFixture& f, CompiledDirectArenaCounts&) { edit(f.stages[0]); });
  };
  // Dereferences the optional plane arena, so it suits rows that keep the arena. The row that
  // removes it goes through the stage helper instead.
  const auto arena = [](std::function<void(CompiledPlaneArenaStageManifest&)> edit) {
    return Edit([edit](ArenaStagesFixture& f, CompiledDirectArenaCounts&) { edit(*f.stages[0].compiled_plane_arena); });
  };
  // std::get throws if the evaluator holds another kind, so rows that replace the evaluator also
  // use the stage helper.
  const auto ostrel = [](std::function<void(OstrelApplicationEvaluatorManifest&)> edit) {
    return Edit([edit](ArenaStagesFixture& f, CompiledDirectArenaCounts&) {
      edit(std::get<OstrelApplicationEvaluatorManifest>(f.stages[0].evaluator));
    });
  };
  const auto integrity = [](std::string message) { return Failure{"Integrity", std::move(message)}; };
  // Expected where a manifest asks for something the arena does not take, such as a layout, an
  // input kind, an optimization level or a leaf kind. Indices, ranges and identities that disagree
  // give Integrity.
  const auto compatibility = [](std::string message) { return Failure{"Compatibility", std::move(message)}; };
  const struct {
    const char* what;
    // Current components are 0 to 3, so a value input or an output at 4 is just out of range.
    // Momentum components follow them at 4 to 7, which makes 8 the first bad momentum input.
    Edit edit;
    Failure failure;
  } cases[] = {
      // Sources and canonical ownership.
      {"no sources", [](auto& f, auto&) { f.sources.clear(); }, integrity("compiled Direct-Arena runtime schema has no sources")},
      {"source id", [](auto& f, auto&) { f.sources[0].source_id = 1; },
       integrity("compiled Direct-Arena source 0 does not preserve canonical current ownership")},
      {"ownership copy", [](auto& f, auto&) { f.sources[1].value_slot.component_stop = 3; },
       integrity("compiled Direct-Arena source 1 does not preserve canonical current ownership")},
      {"empty range", [](auto& f, auto&) { f.sources[1].current_component_stop = f.sources[1].value_slot.component_stop = 1; },
       integrity("compiled Direct-Arena source 1 has an empty or reversed range")},
      {"width", [](auto& f, auto&) { f.sources[1].source_ir.component_dimension = 2; },
       integrity("compiled Direct-Arena source 1 exceeds canonical current storage")},
      {"unordered", [](auto& f, auto&) { std::swap(f.sources[0], f.sources[1]), std::swap(f.sources[0].source_id, f.sources[1].source_id); },
       integrity("compiled Direct-Arena source component ownership overlaps or is unordered")},
      {"no amplitude planes", [](auto&, auto& c) { c.amplitude_planes = 0; },
       integrity("compiled Direct-Arena prototype requires current and amplitude planes")},
      {"momenta of 6", [](auto&, auto& c) { c.momentum_components = 6; },
       integrity("compiled Direct-Arena momentum component count must be a multiple of four")},
      {"slot underflows", stage([](auto& s) { s.output_slots[0].output_stop = 0, s.output_slots[0].output_start = 1; }),
       integrity("compiled Direct-Arena output slot range underflows")},
      {"slot range", stage([](auto& s) { s.output_slots[1].component_stop = 5; }),
       integrity("compiled Direct-Arena stage s0 has an invalid canonical output range")},
      {"slot writes a source", stage([](auto& s) { s.output_slots[1] = {0, 0, "propagated", 1, 2, 1, 2, {}}; }),
       integrity("compiled Direct-Arena stage s0 writes canonical source component 1")},
      // The stage's serialized bindings.
      {"no plane bindings", stage([](auto& s) { s.compiled_plane_arena.reset(); }),
       integrity("compiled Direct-Arena stage s0 has no serialized plane bindings")},
      {"layout", stage([](auto& s) { s.parameter_layout = "stage-local"; }),
       compatibility("compiled Direct-Arena stage s0 requires complete serialized input bindings")},
      {"input index", arena([](auto& a) { a.input_bindings[1].parameter_index = 2; }),
       integrity("compiled Direct-Arena stage s0 has invalid serialized input bindings")},
      {"output component", arena([](auto& a) { a.output_bindings[1].component = 4; }),
       integrity("compiled Direct-Arena stage s0 has an invalid serialized output binding")},
      {"output arena", arena([](auto& a) { a.output_bindings[1].arena = "amplitude"; }),
       integrity("compiled Direct-Arena stage s0 has an invalid serialized output binding")},
      {"output aliasing", arena([](auto& a) { a.output_bindings[1].component = 2; }),
       integrity("compiled Direct-Arena stage s0 aliases output component 2")},
      {"output index twice", arena([](auto& a) { a.output_bindings[1].output_index = 0; }),
       integrity("compiled Direct-Arena stage s0 has duplicate serialized output indices")},
      {"uncovered output", arena([](auto& a) { a.output_bindings.pop_back(); }),
       integrity("compiled Direct-Arena stage s0 does not cover every output")},
      {"amplitude permutation", [](auto&, auto& c) { c.amplitude_planes = 3; },
       integrity("compiled Direct-Arena amplitude stage amp is not a complete canonical output permutation")},
      {"no leaves", arena([](auto& a) { a.leaves.clear(); }), integrity("compiled plane-arena leaf bindings are incomplete")},
      {"input map length", arena([](auto& a) { a.leaves[0].input_indices.pop_back(); }),
       integrity("compiled Direct-Arena stage s0 leaf input map has the wrong length")},
      {"input map", arena([](auto& a) { a.leaves[0].input_indices = {1, 0}; }),
       integrity("compiled Direct-Arena stage s0 leaf bindings disagree with canonical layout")},
      {"value input", arena([](auto& a) { a.input_bindings[1].global_component = 4; }),
       integrity("compiled Direct-Arena value input is outside current planes")},
      {"momentum input", arena([](auto& a) { a.input_bindings[1].kind = "momentum", a.input_bindings[1].global_component = 8; }),
       integrity("compiled Direct-Arena momentum input is outside momentum planes")},
      {"input kind", arena([](auto& a) { a.input_bindings[1].kind = "colour"; }),
       compatibility("compiled Direct-Arena does not support input kind colour")},
      {"level 4", ostrel([](auto& e) { e.optimization_level = 4; }),
       compatibility("compiled-plane-arena-v1 supports compiled JIT optimization levels 0 through 3")},
      {"no plane application", ostrel([](auto& e) { e.plane_application.reset(); }),
       compatibility("compiled OstRel leaf predates the standard plane application ABI; regenerate the artifact")},
      {"leaf path", arena([](auto& a) { a.leaves[0].application_path = "kernels/other.osb"; }),
       integrity("compiled OstRel Direct-Arena leaf identity is inconsistent")},
      {"stage abi", arena([](auto& a) { a.application_abi = "velmorra-compiled-plane-kernel-v1"; }),
       integrity("compiled OstRel Direct-Arena leaf identity is inconsistent")},
      {"unsupported leaf", stage([](auto& s) { s.evaluator = JitEvaluatorManifest{"jit", 2, 2, "state.bin"}; }),
       compatibility("compiled Direct-Arena stage s0 contains an unsupported leaf")},
      {"native without application", stage([](auto& s) {
         // No direct application is set, which is what the message names. The lengths of 2 agree
         // with the two inputs and two outputs of the stage.
         CompiledComplexEvaluatorManifest native;
         native.runtime_capability = "quillara.compiled-cpp.complex-f64.v1";
         native.function_name = "f";
         native.input_len = native.output_len = 2;
         native.number_type = "complex";
         s.evaluator = native;
       }),
       compatibility("compiled native Direct-Arena leaf has no plane-native DirectApplication; regenerate the artifact")},
      // Liveness after the schedule check: a source component nothing reads.
      {"unread source", [](auto& f, auto&) { f.stages[0].compiled_plane_arena->input_bindings[1].global_component = 0; },
       integrity("compiled Direct-Arena current component 1 has a definition but no lifetime end")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Edits work in place, so each row needs its own fixture and its own copy of the counts;
    // sharing them would carry one row's fault into the next.
    ArenaStagesFixture f;
    CompiledDirectArenaCounts counts = kArenaCounts;
    c.edit(f, counts);
    // The build runs inside the lambda, after the edit, so an exception thrown by the edit itself
    // is not mistaken for a refusal.
    EXPECT_EQ(failure_of([&] { build_arena(f, counts); }), c.failure);
  }
}

TEST(CompiledDirectArenaSources, LeafInputBindings) {
  // Component 3 is declared as written by nobody, so reading it must give the zero plane instead
  // of a current plane.
  const std::set<std::uint64_t> zero = {3};
  const CompiledArenaShape shape{4, 8, 2, &zero};
  // Momentum components are numbered after the 4 current ones. Component 9 is momentum component
  // 5, and 5 = 1 x 4 + 1 gives slot 1, component 1, hence NativeMomentumInput{1, 1} below.
  const CompiledPlaneInputBindingManifest momentum{0, "momentum", 0, 0, 4 + 5, true};
  const CompiledPlaneInputBindingManifest unwritten{1, "value", 3, 0, 3, false};
  const CompiledPlaneInputBindingManifest parameter{2, "model_parameter", 1, 0, 0, true};
  const std::vector<const CompiledPlaneInputBindingManifest*> inputs = {&momentum, &unwritten, &parameter};
  const CompiledLeafInputs native = bind_native_leaf_inputs(inputs, shape);
  // The native form passes one plane for the real momentum and two for the complex value, whose
  // real and imaginary parts both read zero. The real model parameter becomes one scalar.
  EXPECT_EQ(native.planes, (std::vector<NativeInputBinding>{NativeMomentumInput{1, 1}, NativeZeroPlaneInput{},
                                                           NativeZeroPlaneInput{}}));
  EXPECT_EQ(native.scalars.size(), 1u);
  EXPECT_TRUE(native.slots.empty());
  const CompiledLeafInputs ostrel = bind_ostrel_leaf_inputs(inputs, shape);
  // The OstRel form keeps an imaginary part for real inputs too. The momentum gains a zero plane
  // and the parameter a second scalar, so three inputs take 4 planes and 2 scalars.
  EXPECT_EQ(ostrel.planes, (std::vector<NativeInputBinding>{NativeMomentumInput{1, 1}, NativeZeroPlaneInput{},
                                                           NativeZeroPlaneInput{}, NativeZeroPlaneInput{}}));
  EXPECT_EQ(ostrel.scalars.size(), 2u);
  // Two entries per input, real then imaginary. The first number tells planes (0) from scalars
  // (1), the second is the index in that list: the parameter, last of the three inputs, is {1, 0}
  // and {1, 1}.
  EXPECT_EQ(ostrel.slots, (std::vector<CompiledPlaneInputSlot>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}}));

  // A component nobody writes reads as zero and is no live input of the leaf.
  ArenaStagesFixture f;
  // Input 0 is moved from component 0 to 3. Leaving 3 out of the live inputs matters for liveness,
  // which would otherwise look for a producer.
  f.stages[0].compiled_plane_arena->input_bindings[0].global_component = 3;
  const std::set<std::uint64_t> unwritten_set = {3};
  const CompiledStagePrototype stage =
      build_compiled_direct_arena_prototype(f.stages[0], false, {5, 4, 2, &unwritten_set}, f.payloads);
  EXPECT_EQ(stage.liveness[0].live_inputs, (std::vector<std::uint64_t>{1}));
  const auto& leaf = std::get<OstrelPlaneLeaf>(stage.leaves[0]).application;
  EXPECT_EQ(leaf.plane_sources[0], NativeInputBinding(NativeZeroPlaneInput{}));
}

// ---------------------------------------------------------------------------------------------
// The input fill and a run.

struct ArenaFillFixture {
  // The prototype is built from these stages once, in the constructor. Later edits of the sources
  // reach a fill through inputs() but do not rebuild the prototype.
  ArenaStagesFixture stages;
  std::unique_ptr<CompiledDirectArenaPrototype> prototype;
  // Label 1 appears once and label 2 twice, so the slot is a sum with leg 2 counted double.
  std::vector<GenericMomentumSlotManifest> slots = {{0, 0, {1, 2, 2}, 0, 4, true}};
  std::map<std::int32_t, double> masses;
  // One flag per leg; the 1 marks leg 1 as incoming and turns its sign in the momentum sums.
  std::vector<std::uint8_t> sides = {1, 0};
  // One value, to match the single model scalar in the counts; another length is refused.
  std::vector<double> scalars = {0.5};

  explicit ArenaFillFixture(CompiledDirectArenaCounts counts = {4, 4, 1, 2, false, 0}) {
    prototype = build_arena(stages, counts);
  }
  // The result points at the fixture's masses, so the fixture must outlive it. States and weights
  // are left unset, and a test that wants them adds them to the returned copy.
  CompiledTileInputs inputs() const {
    CompiledTileInputs in;
    in.sources = stages.sources;
    in.expected_leg_count = 2;
    in.particle_masses = &masses;
    in.momentum_slots = slots;
    in.side_flags = sides;
    in.model_scalars = scalars;
    return in;
  }
};

TEST(CompiledDirectArenaFill, FillsRunsAndCounts) {
  ArenaFillFixture f;
  CompiledDirectArenaPrototype& p = *f.prototype;
  const std::uint32_t capacity = p.arena.tile_capacity();
  // The three-point fill below needs a real tile; an assertion stops the test here instead of
  // letting later reads fail in confusing ways.
  ASSERT_GT(capacity, 1u);
  // Laid out by point, then leg, then component: 2 legs x 4 components make 8 doubles per point.
  // One point more than the capacity is allocated for the refusal below.
  std::vector<double> momenta(2 * 4 * (capacity + 1));
  for (std::size_t i = 0; i < momenta.size(); ++i) momenta[i] = static_cast<double>(i % 13);
  // The view itself accepts the extra point; it is the fill that compares the count with the tile.
  const ValidatedMomentumView too_many = MomentumBatch::validated_view(momenta, capacity + 1, 2, std::nullopt);
  EXPECT_EQ(failure_of([&] { fill_compiled_direct_arena_inputs(p, too_many, f.inputs()); }),
            (Failure{"InvalidArgument", fmt::format("compiled Direct-Arena input tile has {} points, expected 1..={}",
                                                    capacity + 1, capacity)}));
  // The same numbers cut down to 3 points, or 24 doubles, which leaves part of the tile unused.
  const ValidatedMomentumView view = MomentumBatch::validated_view(std::span(momenta).first(2 * 4 * 3), 3, 2, std::nullopt);
  fill_compiled_direct_arena_inputs(p, view, f.inputs());
  EXPECT_EQ(p.arena.active_point_count(), 3u);
  // Slot 0 = -leg 1 + 2 x leg 2 (leg 1 is incoming): point 1, component 2.
  const std::uint32_t pitch = p.arena.point_pitch();
  // Point 1 starts at 8, so leg 1 is at 10 and leg 2 at 14. With the i % 13 pattern these hold 10
  // and 1, and the slot gets -10 + 2 x 1 = -8.
  EXPECT_EQ(p.momenta.as_slice()[2 * pitch + 1], -momenta[8 + 2] + 2 * momenta[12 + 2]);
  EXPECT_EQ(p.parameter_real.as_slice()[0], 0.5);
  // 3 points x 2 sources x 16 bytes for a complex value.
  EXPECT_EQ(p.profile.source_fill_bytes, 3u * 2 * 16);
  // 3 points x 4 components x 8 bytes; momenta are real.
  EXPECT_EQ(p.profile.momentum_fill_bytes, 3u * 4 * 8);
  // One scalar as a real and an imaginary double. The count has no factor of 3, since the scalar
  // is stored once for the tile and not per point.
  EXPECT_EQ(p.profile.model_scalar_fill_bytes, 16u);
  p.check_no_forbidden_direct_traffic(3);
  const DirectArenaWorkspaceState state = p.workspace();
  for (std::uint32_t point = 0; point < 3; ++point) {
    EXPECT_EQ(std::complex(state.amplitude_real[point], state.amplitude_imag[point]), std::complex(1.5, -2.0));
    // Amplitude plane 1 starts one pitch after plane 0, even though just 3 points are active.
    EXPECT_EQ(std::complex(state.amplitude_real[pitch + point], state.amplitude_imag[pitch + point]), std::complex(1.0, 0.0));
  }
  // Two launches cover the three points together, so launches do not grow with the points in a
  // tile.
  EXPECT_EQ(p.profile.kernel_launch_count, 2u);
}

TEST(CompiledDirectArenaFill, StatesWeightsAndRefusals) {
  ArenaFillFixture f;
  CompiledDirectArenaPrototype& p = *f.prototype;
  std::vector<double> momenta(2 * 4, 1.0);
  const ValidatedMomentumView view = MomentumBatch::validated_view(momenta, 1, 2, std::nullopt);
  // A zero weight writes zeros without evaluating the source, even one that would fail.
  f.stages.sources[1].leg_label = 9;
  const std::vector<CrossedSpinState> states(2);
  // One weight per source. Source 0 has the value 1 here, so its weight of 2i is stored as (0, 2).
  const std::vector<std::complex<double>> weights = {{0.0, 2.0}, {0.0, 0.0}};
  CompiledTileInputs in = f.inputs();
  in.states = states;
  // The flag makes the fill take the states given here; the refusal below shows that their number
  // is then checked against the sources.
  in.explicit_states = true;
  in.weights = weights;
  fill_compiled_direct_arena_inputs(p, view, in);
  // Buffers are indexed by physical plane, so the component has to go through the liveness table
  // first.
  const std::uint32_t plane0 = p.liveness.physical_planes[0], plane1 = p.liveness.physical_planes[1];
  const std::uint32_t pitch = p.arena.point_pitch();
  const DirectArenaWorkspace::Planes planes = p.arena.planes_mut();
  EXPECT_EQ(std::complex(planes.current_real[plane0 * pitch], planes.current_imag[plane0 * pitch]), std::complex(0.0, 2.0));
  EXPECT_EQ(std::complex(planes.current_real[plane1 * pitch], planes.current_imag[plane1 * pitch]), std::complex(0.0, 0.0));
  // Starts from fresh inputs each time, so edits do not add up. The weights are not carried over,
  // which means source 1 with label 9 would now be evaluated; the first three refusals must
  // therefore come before any source is.
  const auto refused = [&](std::function<void(CompiledTileInputs&)> edit) {
    CompiledTileInputs edited = f.inputs();
    edit(edited);
    return failure_of([&] { fill_compiled_direct_arena_inputs(p, view, edited); });
  };
  EXPECT_EQ(refused([](auto& i) { i.expected_leg_count = 3; }),
            (Failure{"InvalidArgument", "compiled Direct-Arena input has 2 external legs, expected 3"}));
  EXPECT_EQ(refused([&](auto& i) { i.explicit_states = true, i.states = std::span(states).first(1); }),
            (Failure{"InvalidArgument", "compiled Direct-Arena source-state count 1 does not match source count 2"}));
  EXPECT_EQ(refused([](auto& i) { i.model_scalars = {}; }),
            (Failure{"Integrity", "compiled Direct-Arena model-scalar count 0 does not match 1"}));
  // Puts the valid label back, because the momentum slot cases below must get past the sources to
  // reach their own checks.
  f.stages.sources[1].leg_label = 2;
  std::vector<GenericMomentumSlotManifest> bad_slots = {{0, 0, {0}, 0, 4, true}};
  EXPECT_EQ(refused([&](auto& i) { i.momentum_slots = bad_slots; }).message, "compiled Direct-Arena momentum labels are one-based");
  // Label 3 is the first beyond the two legs of the view.
  bad_slots[0].external_labels = {3};
  EXPECT_EQ(refused([&](auto& i) { i.momentum_slots = bad_slots; }).message,
            "compiled Direct-Arena momentum slot 0 references absent external leg 3");
  // A range of 0 to 3 is one short of a four-component momentum. The id of 7 shows that the
  // message names the slot's id and not its position 0 in the list.
  bad_slots[0] = {7, 0, {}, 0, 3, true};
  EXPECT_EQ(refused([&](auto& i) { i.momentum_slots = bad_slots; }).message,
            "compiled Direct-Arena momentum slot 7 has an invalid component range");
  // The sign of a leg in a slot comes from its side flag, so an empty list cannot be used for two
  // legs.
  EXPECT_EQ(refused([](auto& i) { i.side_flags = {}; }).message, "compiled Direct-Arena external-side metadata is incomplete");
}

}  // namespace
}  // namespace trindle
