/*
 * Builds the loaded form of one compiled stage from its serialized manifest and refuses a manifest
 * whose bindings do not fit. The stage's inputs and outputs are first indexed by position in two
 * tables of pointers into the manifest, which must therefore outlive the build. The evaluator's
 * leaves are then walked in output order: each picks its bindings from the tables, has its
 * liveness recorded, and goes to the native or the OstRel builder. These check the leaf's
 * identity, bind its planes and scalars and load its code. The result holds leaves and liveness
 * records in the same order.
 */
#include "direct_arena/prototype.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "artifact/evaluator_payloads.hpp"
#include "common/error.hpp"
#include "records/stage_evaluators.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "evaluator/ostrel.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {

namespace {

// Kept in 64 bits so that 64-bit indices and counts are compared before they are narrowed.
constexpr std::uint64_t kPrototypeU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kCompiledPlaneKernelAbi = "velmorra-compiled-plane-kernel-v2";

// The lists a leaf's inputs are bound into.
struct LeafInputLists : CompiledLeafInputs {
  // Must be set before the first push. When false, each push also records a slot, {0, index} for a
  // plane or {1, index} for a scalar, which preserves the argument order across the two separate
  // lists. A model parameter followed by a momentum gives {1, 0}, {1, 1}, {0, 0}, {0, 1}. Native
  // leaves fill the two lists without slots.
  bool native = false;

  void push_plane(const NativeInputBinding& plane) {
    if (!native) {
      if (planes.size() >= kPrototypeU32Max) fail(ErrorKind::Integrity, "compiled Direct-Arena plane binding count exceeds u32");
      // Taken before the plane is appended, while the list's size is still the new plane's index.
      slots.push_back({0, static_cast<std::uint32_t>(planes.size())});
    }
    planes.push_back(plane);
  }
  void push_scalar(const NativeScalarInput& scalar) {
    if (!native) {
      if (scalars.size() >= kPrototypeU32Max) {
        fail(ErrorKind::Integrity, "compiled Direct-Arena scalar binding count exceeds u32");
      }
      slots.push_back({1, static_cast<std::uint32_t>(scalars.size())});
    }
    scalars.push_back(scalar);
  }
};

// Binds one input of a leaf: two entries (real, imaginary) for a plane application, and for a
// native leaf one entry where the input is real-valued.
void bind_leaf_input(const CompiledPlaneInputBindingManifest& binding, const CompiledArenaShape& shape,
                     LeafInputLists& lists) {
  const bool imaginary_too = !lists.native || !binding.real_valued;
  if (binding.kind == "model_parameter") {
    if (binding.source_id > kPrototypeU32Max) fail(ErrorKind::Integrity, "compiled model parameter index exceeds u32");
    const auto index = static_cast<std::uint32_t>(binding.source_id);
    lists.push_scalar(NativeParameterScalar{DirectPlanePart::Real, index});
    if (imaginary_too) lists.push_scalar(NativeParameterScalar{DirectPlanePart::Imaginary, index});
  } else if (binding.kind == "momentum") {
    // Global components number the current components first and the momentum scalars after them.
    // The lower bound is tested first so that the unsigned subtraction cannot wrap.
    if (binding.global_component < shape.current_components ||
        binding.global_component - shape.current_components >= shape.momentum_scalars) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena momentum input is outside momentum planes");
    }
    // Each momentum form has four scalars. With 10 current components, global component 17 has
    // offset 7 and so is component 3 of form 1. A momentum is real, so its imaginary entry, where
    // one is wanted, reads the zero plane.
    const std::uint64_t offset = binding.global_component - shape.current_components;
    if (offset / 4 > kPrototypeU32Max) fail(ErrorKind::Integrity, "compiled momentum form exceeds u32");
    lists.push_plane(NativeMomentumInput{static_cast<std::uint32_t>(offset / 4), static_cast<std::uint16_t>(offset % 4)});
    if (imaginary_too) lists.push_plane(NativeZeroPlaneInput{});
  } else if (binding.kind == "value") {
    if (binding.global_component >= shape.current_components) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena value input is outside current planes");
    }
    // A component known to be zero is read from the zero plane instead of the current arena. It
    // still takes as many entries as any other value, so the positions of later inputs do not
    // shift.
    if (shape.zero_components != nullptr && shape.zero_components->contains(binding.global_component)) {
      lists.push_plane(NativeZeroPlaneInput{});
      if (imaginary_too) lists.push_plane(NativeZeroPlaneInput{});
    } else {
      // Below the current count, which the manifest counts have already bounded to u32 planes.
      const auto component = static_cast<std::uint32_t>(binding.global_component);
      lists.push_plane(DirectPlaneRef{DirectArenaKind::Current, DirectPlanePart::Real, component});
      if (imaginary_too) lists.push_plane(DirectPlaneRef{DirectArenaKind::Current, DirectPlanePart::Imaginary, component});
    }
  } else {
    fail(ErrorKind::Compatibility, "compiled Direct-Arena does not support input kind {}", binding.kind);
  }
}

// Output k takes entries 2k (real) and 2k + 1 (imaginary), in the order the bindings are given;
// the loaded leaf is handed its output planes in this order.
std::vector<DirectPlaneRef> bind_leaf_output_planes(std::span<const CompiledPlaneOutputBindingManifest* const> outputs) {
  std::vector<DirectPlaneRef> planes;
  planes.reserve(outputs.size() * 2);
  for (const CompiledPlaneOutputBindingManifest* output : outputs) {
    if (output->component > kPrototypeU32Max) fail(ErrorKind::Integrity, "compiled output plane index exceeds u32");
    DirectArenaKind arena = DirectArenaKind::Current;
    if (output->arena == "amplitude") {
      arena = DirectArenaKind::Amplitude;
    } else if (output->arena != "current") {
      fail(ErrorKind::Integrity, "compiled output binding names an unsupported arena");
    }
    const auto component = static_cast<std::uint32_t>(output->component);
    planes.push_back({arena, DirectPlanePart::Real, component});
    planes.push_back({arena, DirectPlanePart::Imaginary, component});
  }
  return planes;
}

bool leaf_shape_matches(const EvaluatorLeafMapping& leaf, const CompiledPlaneLeafManifest& serialized) {
  // The last condition, on the length of the serialized index list, is what keeps the loop below
  // inside that list.
  if (leaf.input_length != serialized.input_len || leaf.output_end - leaf.output_start != serialized.output_len ||
      leaf.output_start != serialized.output_start || leaf.output_end != serialized.output_stop ||
      serialized.input_indices.size() != leaf.input_length) {
    return false;
  }
  for (std::uint64_t k = 0; k < leaf.input_length; ++k) {
    if (leaf.input_index(k) != serialized.input_indices[k]) return false;
  }
  return true;
}

NativeDirectLeaf build_native_leaf(const CompiledPlaneArenaStageManifest& arena, const CompiledPlaneLeafManifest& leaf,
                                   const EvaluatorManifest::CompiledComplex& evaluator,
                                   std::span<const CompiledPlaneInputBindingManifest* const> inputs,
                                   std::span<const CompiledPlaneOutputBindingManifest* const> outputs,
                                   const CompiledArenaShape& shape, const EvaluatorPayloadRoot& payloads) {
  // Tested first because the manifest behind this optional is dereferenced below.
  if (!evaluator.native_direct_application) {
    fail(ErrorKind::Compatibility,
         "compiled native Direct-Arena leaf has no plane-native DirectApplication; regenerate the artifact");
  }
  if ((evaluator.runtime_capability != "quillara.compiled-cpp.complex-f64.v1" &&
       evaluator.runtime_capability != "quillara.compiled-asm.complex-f64.v1") ||
      evaluator.number_type != "complex") {
    fail(ErrorKind::Compatibility, "compiled native Direct-Arena leaf has an incompatible backend");
  }
  const NativeCompiledDirectApplicationManifest& direct = *evaluator.native_direct_application;
  validate_native_direct_application(direct, evaluator.function_name, leaf.input_len, leaf.output_len);
  // A native leaf needs level 3 for both optimization levels, the library as its application path,
  // and one ABI text shared by leaf, application and both of the arena's fields. An OstRel stage
  // differs here: its two arena ABIs are distinct constants.
  if (leaf.optimization_level != 3 || leaf.direct_codegen_optimization_level != 3 ||
      leaf.application_path != direct.library_path || leaf.source_application_abi != direct.application_abi ||
      direct.application_abi != arena.source_application_abi || arena.source_application_abi != arena.application_abi) {
    fail(ErrorKind::Integrity, "compiled native Direct-Arena leaf identity is inconsistent");
  }
  // Inputs and outputs are bound before the library is loaded, so a binding that does not fit is
  // refused without loading it.
  CompiledLeafInputs lists = bind_native_leaf_inputs(inputs, shape);
  std::vector<DirectPlaneRef> output_planes = bind_leaf_output_planes(outputs);
  std::shared_ptr<const PinnedNativeLibrary> library = load_native_evaluator_library(payloads, direct.library_path);
  return NativeDirectLeaf{load_native_direct_application(std::move(library), direct.function_name,
                                                         direct.application_abi, std::move(lists.planes),
                                                         std::move(lists.scalars), std::move(output_planes))};
}

OstrelPlaneLeaf build_ostrel_leaf(const CompiledPlaneArenaStageManifest& arena, const CompiledPlaneLeafManifest& leaf,
                                  const EvaluatorManifest::OstrelApplication& evaluator,
                                  std::span<const CompiledPlaneInputBindingManifest* const> inputs,
                                  std::span<const CompiledPlaneOutputBindingManifest* const> outputs,
                                  const CompiledArenaShape& shape, const EvaluatorPayloadRoot& payloads) {
  if (evaluator.optimization_level >= 4) {
    fail(ErrorKind::Compatibility, "compiled-plane-arena-v1 supports compiled JIT optimization levels 0 through 3");
  }
  validate_ostrel_application_manifest(evaluator);
  if (!evaluator.plane_application) {
    fail(ErrorKind::Compatibility,
         "compiled OstRel leaf predates the standard plane application ABI; regenerate the artifact");
  }
  const OstrelPlaneApplicationManifest& plane = *evaluator.plane_application;
  validate_ostrel_plane_application_manifest(plane, leaf.input_len, leaf.output_len, evaluator.optimization_level);
  // Unlike a native leaf, this one has no fixed level: both of the leaf's levels must equal the
  // evaluator's own, which is at most 3 here.
  if (leaf.application_path != plane.application_path || leaf.source_application_abi != plane.application_abi ||
      plane.application_abi != arena.source_application_abi || arena.source_application_abi != kOstrelPlaneApplicationAbi ||
      arena.application_abi != kCompiledPlaneKernelAbi || leaf.optimization_level != evaluator.optimization_level ||
      leaf.direct_codegen_optimization_level != evaluator.optimization_level) {
    fail(ErrorKind::Integrity, "compiled OstRel Direct-Arena leaf identity is inconsistent");
  }
  CompiledLeafInputs lists = bind_ostrel_leaf_inputs(inputs, shape);
  std::vector<DirectPlaneRef> output_planes = bind_leaf_output_planes(outputs);
  const EvaluatorPayloadLocation location = resolve_evaluator_state_payload(payloads, plane.application_path);
  const EvaluatorPayloadBytes bytes = read_evaluator_payload(location);
  // Counted before the list is moved away. The braced initializer below is evaluated left to
  // right, so a size read there would come from the moved-from list.
  const std::uint64_t scalars = lists.scalars.size();
  return OstrelPlaneLeaf{
      load_compiled_plane_application(bytes.bytes(), evaluator_payload_display_name(location), plane.application_abi,
                                      evaluator.optimization_level, plane.compression, std::move(lists.slots),
                                      std::move(lists.planes), std::move(lists.scalars), std::move(output_planes)),
      scalars};
}

}  // namespace

CompiledLeafInputs bind_native_leaf_inputs(std::span<const CompiledPlaneInputBindingManifest* const> inputs,
                                           const CompiledArenaShape& shape) {
  LeafInputLists lists;
  lists.native = true;
  for (const CompiledPlaneInputBindingManifest* input : inputs) bind_leaf_input(*input, shape, lists);
  // The cast selects the base part, so the lists are moved out rather than copied and the `native`
  // flag is left behind.
  return std::move(static_cast<CompiledLeafInputs&>(lists));
}

CompiledLeafInputs bind_ostrel_leaf_inputs(std::span<const CompiledPlaneInputBindingManifest* const> inputs,
                                           const CompiledArenaShape& shape) {
  LeafInputLists lists;
  // In this form each input kind adds exactly two entries, even where the input is real-valued.
  lists.slots.reserve(2 * inputs.size());
  for (const CompiledPlaneInputBindingManifest* input : inputs) bind_leaf_input(*input, shape, lists);
  return std::move(static_cast<CompiledLeafInputs&>(lists));
}

// `amplitude` decides which arena the outputs must name, which component count limits them,
// whether they must cover that whole arena, and which liveness list receives them. Code is loaded
// leaf by leaf, after the stage-wide checks, so a later leaf can still be refused when earlier
// ones are already loaded.
CompiledStagePrototype build_compiled_direct_arena_prototype(const GenericSerializedStageEvaluatorManifest& stage,
                                                             bool amplitude, const CompiledArenaShape& shape,
                                                             const EvaluatorPayloadRoot& payloads) {
  const std::string& label = stage.evaluator_label;
  if (!stage.compiled_plane_arena) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} has no serialized plane bindings", label);
  }
  const CompiledPlaneArenaStageManifest& arena = *stage.compiled_plane_arena;
  // The equal count gives the input table `parameter_count` entries, so the leaf loop below needs
  // only that bound before it reads the table.
  if (stage.parameter_layout != "stage-local-value-momentum" || arena.input_bindings.size() != stage.parameter_count) {
    fail(ErrorKind::Compatibility, "compiled Direct-Arena stage {} requires complete serialized input bindings", label);
  }
  std::vector<const CompiledPlaneInputBindingManifest*> input_table(arena.input_bindings.size(), nullptr);
  for (const CompiledPlaneInputBindingManifest& binding : arena.input_bindings) {
    // The range test must precede the read of the slot; a slot already filled means a repeated
    // parameter index.
    if (binding.parameter_index >= input_table.size() || input_table[binding.parameter_index] != nullptr) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} has invalid serialized input bindings", label);
    }
    input_table[binding.parameter_index] = &binding;
  }
  // Every slot is taken: as many bindings as slots, each in its own slot.
  const std::uint64_t limit = amplitude ? shape.amplitude_components : shape.current_components;
  const std::string_view arena_name = amplitude ? "amplitude" : "current";
  // The table is never larger than the bindings: a longer stage cannot be covered, which is
  // reported once every binding has been checked.
  const std::uint64_t table_length = std::min<std::uint64_t>(stage.output_length, arena.output_bindings.size());
  std::vector<const CompiledPlaneOutputBindingManifest*> output_table(table_length, nullptr);
  std::set<std::uint64_t> outputs_beyond_table;
  // Ordered, so that the amplitude check below can read the largest component from its end.
  std::set<std::uint64_t> output_components;
  for (const CompiledPlaneOutputBindingManifest& binding : arena.output_bindings) {
    if (binding.output_index >= stage.output_length || binding.component >= limit || binding.arena != arena_name) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} has an invalid serialized output binding", label);
    }
    if (!output_components.insert(binding.component).second) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} aliases output component {}", label, binding.component);
    }
    // Indices past the table are tracked in a set so that duplicates among them are still found.
    // With ten outputs and six bindings the table has six entries, and index 8 goes to the set; a
    // second 8 makes `insert` report false, which counts as taken.
    const bool taken = binding.output_index < table_length ? output_table[binding.output_index] != nullptr
                                                            : !outputs_beyond_table.insert(binding.output_index).second;
    if (taken) fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} has duplicate serialized output indices", label);
    if (binding.output_index < table_length) output_table[binding.output_index] = &binding;
  }
  if (table_length < stage.output_length) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} does not cover every output", label);
  }
  // Past this point the table has one non-null entry per stage output, which the leaf loop relies
  // on when it dereferences them.
  if (std::find(output_table.begin(), output_table.end(), nullptr) != output_table.end()) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} does not cover every output", label);
  }
  // The components are distinct, so n of them with largest value n - 1 must be exactly 0 to n - 1.
  // Outputs writing components 2, 0, 1 pass, since their order is free. The empty case is split
  // off because there is no largest element to read. A current stage has no such duty and may
  // write only some of the current components.
  if (amplitude) {
    const bool canonical = stage.output_length == shape.amplitude_components &&
                           output_components.size() == shape.amplitude_components &&
                           (output_components.empty() || *output_components.rbegin() + 1 == output_components.size());
    if (!canonical) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena amplitude stage {} is not a complete canonical output permutation",
           label);
    }
  }

  CompiledStagePrototype prototype;
  const std::vector<EvaluatorLeafMapping> leaves = map_evaluator_leaf_outputs(stage.evaluator);
  // Each leaf must start where the previous one ended, so the ranges have neither gap nor overlap.
  // In a stage of five outputs, leaves of three and two outputs cover [0, 3) and [3, 5).
  std::uint64_t previous_end = 0;
  std::vector<const CompiledPlaneInputBindingManifest*> leaf_inputs;
  for (std::size_t g = 0; g < leaves.size(); ++g) {
    const EvaluatorLeafMapping& mapped = leaves[g];
    // Tested before the serialized leaf is read, as the evaluator may map to more leaves than the
    // manifest lists.
    if (g == arena.leaves.size()) fail(ErrorKind::Integrity, "compiled plane-arena leaf bindings are incomplete");
    const CompiledPlaneLeafManifest& serialized = arena.leaves[g];
    if (serialized.input_indices.size() != serialized.input_len) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} leaf input map has the wrong length", label);
    }
    if (!leaf_shape_matches(mapped, serialized)) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} leaf bindings disagree with canonical layout", label);
    }
    if (serialized.output_start != previous_end) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena canonical leaf output range disagrees with the stage");
    }
    // The sum is checked for overflow before it is compared. Its bound by the stage's output
    // length then keeps the leaf's span of the output table within the table.
    std::uint64_t end = 0;
    if (!checked_add(serialized.output_start, serialized.output_len, end)) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena leaf output range overflows");
    }
    if (serialized.output_stop != end || end > stage.output_length) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena canonical leaf output range disagrees with the stage");
    }
    // The combined length is held to half the signed 64-bit maximum because the footprint below
    // doubles it.
    std::uint64_t local = 0;
    if (!checked_add(serialized.input_len, serialized.output_len, local) ||
        local > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 2) {
      fail(ErrorKind::Integrity, "compiled Direct-Arena leaf-local footprint overflows");
    }
    CompiledLeafLiveness liveness;
    leaf_inputs.clear();
    for (const std::uint64_t index : serialized.input_indices) {
      if (index >= stage.parameter_count) fail(ErrorKind::Integrity, "compiled Direct-Arena leaf references an absent stage input");
      // `leaf_inputs` keeps the order of the leaf's index list, as this becomes the order of its
      // arguments; only the liveness list is sorted.
      const CompiledPlaneInputBindingManifest* binding = input_table[index];
      leaf_inputs.push_back(binding);
      // Only values read from the current arena count as live. Parameters and momenta are no
      // current components, and known zeros are bound to the zero plane.
      if (binding->kind == "value" &&
          (shape.zero_components == nullptr || !shape.zero_components->contains(binding->global_component))) {
        liveness.live_inputs.push_back(binding->global_component);
      }
    }
    // `std::unique` drops only adjacent repeats, so the sort must come first. Repeats arise when
    // two stage inputs name the same component.
    std::sort(liveness.live_inputs.begin(), liveness.live_inputs.end());
    liveness.live_inputs.erase(std::unique(liveness.live_inputs.begin(), liveness.live_inputs.end()),
                               liveness.live_inputs.end());
    const std::span<const CompiledPlaneOutputBindingManifest* const> leaf_outputs(output_table.data() + serialized.output_start,
                                                                                 serialized.output_len);
    // Left in leaf order and not reduced, since the stage-wide alias check has already made the
    // components distinct.
    std::vector<std::uint64_t>& components = amplitude ? liveness.amplitude_outputs : liveness.current_outputs;
    for (const CompiledPlaneOutputBindingManifest* output : leaf_outputs) components.push_back(output->component);
    liveness.leaf_local_footprint = 2 * local;

    const EvaluatorManifest& evaluator = *mapped.manifest;
    if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&evaluator.variants())) {
      prototype.leaves.emplace_back(
          build_native_leaf(arena, serialized, *native, leaf_inputs, leaf_outputs, shape, payloads));
    } else if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&evaluator.variants())) {
      OstrelPlaneLeaf leaf = build_ostrel_leaf(arena, serialized, *ostrel, leaf_inputs, leaf_outputs, shape, payloads);
      // Set only for OstRel leaves; a native leaf keeps the default of the liveness record.
      liveness.persistent_scalar_count = leaf.persistent_scalar_count;
      prototype.leaves.emplace_back(std::move(leaf));
    } else {
      fail(ErrorKind::Compatibility, "compiled Direct-Arena stage {} contains an unsupported leaf", label);
    }
    // Appended once per leaf, after the leaf itself, so that equal indices in the two lists mean
    // the same leaf.
    prototype.liveness.push_back(std::move(liveness));
    previous_end = end;
  }
  // As each leaf started at the previous end, reaching the stage's length proves full coverage. A
  // stage without leaves passes only if it has no outputs.
  if (previous_end != stage.output_length) {
    fail(ErrorKind::Integrity, "compiled Direct-Arena stage {} leaf outputs do not cover the stage", label);
  }
  return prototype;
}

}  // namespace trindle
