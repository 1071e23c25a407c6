/*
 * Decides whether a compiled execution manifest carries a complete plane-arena contract, and
 * checks the bindings of its fused stages against the metadata they must follow from. The route
 * check combines the manifest capability, the stage-evaluator capability, direct-capable leaves
 * and the presence of stage bindings, and runs the per-stage check only when all four agree. The
 * per-stage check goes from ABI to sizes and address range, then to inputs, outputs, aliasing and
 * leaves, so that later steps can index by sizes the earlier ones established. Nothing is kept
 * between calls, and a broken rule is reported as an integrity or a compatibility error.
 */
#include "engine/compiled/load/plane_arena_contract.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "evaluator/evaluator_shape.hpp"
#include "evaluator/native_compiled_direct.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {
namespace {

constexpr std::string_view kPlaneArenaCapability = "compiled-plane-arena-v1";
// An exclusive bound of 4294967296: a count of 4294967295 passes, and the next one is refused.
constexpr std::uint64_t kPlaneAddressLimit = std::uint64_t{1} << 32;

bool names_plane_arena(const std::vector<std::string>& capabilities) {
  return std::find(capabilities.begin(), capabilities.end(), kPlaneArenaCapability) != capabilities.end();
}

// An OstrelApplication leaf counts even when its plane_application is absent; direct_leaf_payload
// reports that case later as a compatibility error. A CompiledComplex leaf counts only with a
// native_direct_application, and other variants do not count.
bool is_direct_capable(const EvaluatorManifest& leaf) {
  const EvaluatorManifestVariants& variants = leaf.variants();
  if (std::holds_alternative<EvaluatorManifest::OstrelApplication>(variants)) return true;
  const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants);
  return native != nullptr && native->native_direct_application.has_value();
}

// Lists leaves with the same function as check_leaves, but turns its TrindleError into false, so
// that the route check can choose its own error for the artifact as a whole. An empty list would
// give true, since all_of holds over no elements; the stage check refuses empty leaf bindings
// separately.
bool all_leaves_direct_capable(const EvaluatorManifest& evaluator) {
  std::vector<EvaluatorLeafMapping> leaves;
  try {
    leaves = map_evaluator_leaf_outputs(evaluator);
  } catch (const TrindleError&) {
    return false;  // a tree whose leaves cannot be listed has no direct-capable leaves
  }
  return std::all_of(leaves.begin(), leaves.end(), [](const EvaluatorLeafMapping& l) { return is_direct_capable(*l.manifest); });
}

// The two ABI strings are accepted only as a pair, so a known application ABI with the source ABI
// of the other pair is refused. The remaining terms are exact matches that both pairs share.
bool direct_abi_compatible(const CompiledPlaneArenaStageManifest& a) {
  const bool jit_pair = a.application_abi == "velmorra-compiled-plane-kernel-v2" &&
                        a.source_application_abi == kOstrelPlaneApplicationAbi;
  const bool native_pair = a.application_abi == "velmorra-native-compiled-direct-application-v1" &&
                           a.source_application_abi == "velmorra-native-compiled-direct-application-v1";
  return (jit_pair || native_pair) && a.schema_version == 1 && a.kind == "compiled-plane-arena-stage" &&
         a.element_layout == "split-complex-component-major" && a.output_operation == "overwrite" &&
         a.output_factor == "identity" && a.input_output_aliasing == "forbidden" && a.output_output_aliasing == "forbidden";
}

// Binding i must describe the component whose parameter_index is i. The components may come in any
// order, so they are first sorted into a table: indices 2, 0, 1 fill three entries, while 0 and 1
// alone leave entry 2 null and fail the comparison.
void check_input_bindings(const GenericSerializedStageEvaluatorManifest& e, const CompiledPlaneArenaStageManifest& a,
                          std::string_view label) {
  const std::size_t n_in = a.input_bindings.size();
  std::vector<const GenericStageInputComponentManifest*> table(n_in, nullptr);
  for (const GenericStageInputComponentManifest& c : e.input_components) {
    if (c.parameter_index >= n_in) throw TrindleError::integrity("compiled plane-arena input binding index is out of bounds");
    if (table[c.parameter_index] != nullptr) throw TrindleError::integrity("compiled plane-arena input bindings contain duplicates");
    table[c.parameter_index] = &c;
  }
  for (std::size_t i = 0; i < n_in; ++i) {
    const GenericStageInputComponentManifest* c = table[i];
    const CompiledPlaneInputBindingManifest& b = a.input_bindings[i];
    // The null test has to come first, because a parameter index that no component claimed leaves
    // c null and the other terms dereference it.
    const bool same = c != nullptr && b.parameter_index == c->parameter_index && b.kind == c->kind &&
                      b.source_id == c->source_id && b.component == c->component &&
                      b.global_component == c->global_component && b.real_valued == c->real_valued;
    if (!same) fail(ErrorKind::Integrity, "compiled plane-arena stage {} input bindings disagree with the DAG", label);
  }
}

// The output components the stage writes.
std::set<std::uint64_t> check_output_bindings(const GenericSerializedStageEvaluatorManifest& e,
                                              const CompiledPlaneArenaStageManifest& a, std::string_view arena,
                                              std::uint64_t arena_size, std::string_view label) {
  // Expands each output slot into one binding per element and compares the result with the
  // declared list. A slot with outputs 2 to 5 and components 10 to 13, stops excluded, gives 2 to
  // 10, 3 to 11 and 4 to 12.
  const std::size_t n_out = a.output_bindings.size();
  std::vector<std::optional<CompiledPlaneOutputBindingManifest>> table(n_out);
  std::set<std::uint64_t> used;
  for (const GenericStageOutputSlotManifest& slot : e.output_slots) {
    // Both ranges must run forwards before their lengths are compared, since two reversed ranges
    // could have equal differences. Two empty ranges pass and add no binding.
    if (slot.output_stop < slot.output_start || slot.component_stop < slot.component_start ||
        slot.output_stop - slot.output_start != slot.component_stop - slot.component_start) {
      throw TrindleError::integrity("compiled plane-arena output binding range is invalid");
    }
    // The stops are exclusive, so a stop equal to the size is still in bounds. The loop below
    // indexes the table without a further test and depends on this one.
    if (slot.output_stop > n_out || slot.component_stop > arena_size) {
      throw TrindleError::integrity("compiled plane-arena output binding is out of bounds");
    }
    for (std::uint64_t k = 0; k < slot.output_stop - slot.output_start; ++k) {
      const std::uint64_t component = slot.component_start + k;
      const std::uint64_t output = slot.output_start + k;
      // Two slots may neither write the same arena component nor claim the same output index; the
      // set catches the first case and the filled table entry the second.
      if (!used.insert(component).second || table[output]) throw TrindleError::integrity("compiled plane-arena output bindings alias");
      table[output] = CompiledPlaneOutputBindingManifest{output, std::string(arena), component};
    }
  }
  for (std::size_t o = 0; o < n_out; ++o) {
    // An empty entry means that no slot covers output o, so a gap in the slots fails here even if
    // the declared binding looks plausible.
    if (!table[o] || *table[o] != a.output_bindings[o]) {
      fail(ErrorKind::Integrity, "compiled plane-arena stage {} output bindings disagree with the DAG", label);
    }
  }
  return used;
}

// The payload a leaf's direct application comes from.
struct DirectLeafPayload {
  std::string_view path;
  std::string_view abi;
  std::uint8_t level = 0;
  std::uint64_t input_len = 0;
  std::uint64_t output_len = 0;
};

// The path and ABI in the result are views into the leaf manifest, so the result must not be used
// after that manifest is gone. The manifest of the direct application is validated against the
// leaf's own lengths before its payload is returned.
DirectLeafPayload direct_leaf_payload(const EvaluatorManifest& leaf) {
  const EvaluatorManifestVariants& variants = leaf.variants();
  if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
    if (!ostrel->plane_application) {
      throw TrindleError::compatibility("compiled OstRel leaf predates the standard plane application ABI; regenerate the artifact");
    }
    const OstrelPlaneApplicationManifest& plane = *ostrel->plane_application;
    validate_ostrel_plane_application_manifest(plane, ostrel->input_len, ostrel->output_len, ostrel->optimization_level);
    if (ostrel->optimization_level > 3) {
      throw TrindleError::compatibility("compiled-plane-arena-v1 supports compiled JIT optimization levels 0 through 3");
    }
    return {plane.application_path, plane.application_abi, ostrel->optimization_level, ostrel->input_len, ostrel->output_len};
  }
  if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
    if (native->native_direct_application) {
      const NativeCompiledDirectApplicationManifest& direct = *native->native_direct_application;
      validate_native_direct_application(direct, native->function_name, native->input_len, native->output_len);
      // The level of a native application is fixed at 3 here, not read from the leaf, so
      // check_leaves requires 3 in both level fields of its binding.
      return {direct.library_path, direct.application_abi, 3, native->input_len, native->output_len};
    }
  }
  // Reached by a CompiledComplex leaf without a direct application as well as by the variants not
  // handled above.
  throw TrindleError::integrity("compiled plane-arena stage contains a leaf without a direct application");
}

// Leaf j of the evaluator is paired with binding j, so the bindings must follow the order in which
// map_evaluator_leaf_outputs lists the leaves, not just match it in number.
void check_leaves(const GenericSerializedStageEvaluatorManifest& e, const CompiledPlaneArenaStageManifest& a,
                  std::string_view label) {
  const std::vector<EvaluatorLeafMapping> leaves = map_evaluator_leaf_outputs(e.evaluator);
  if (leaves.size() != a.leaves.size()) throw TrindleError::integrity("compiled plane-arena leaf bindings do not cover the evaluator");
  for (std::size_t j = 0; j < leaves.size(); ++j) {
    const EvaluatorLeafMapping& leaf = leaves[j];
    const CompiledPlaneLeafManifest& bound = a.leaves[j];
    const DirectLeafPayload payload = direct_leaf_payload(*leaf.manifest);
    if (bound.optimization_level != payload.level) {
      throw TrindleError::integrity("compiled plane-arena leaf optimization level disagrees with its source payload");
    }
    // The binding's optimization_level already equals the payload's here, so passing this test
    // makes all three levels equal.
    if (bound.direct_codegen_optimization_level != payload.level) {
      throw TrindleError::compatibility(
          "compiled plane-arena leaf direct code generation must match its standard P-kernel optimization level");
    }
    // The leaf's source ABI must also equal the stage's, which keeps OstRel and native leaves from
    // being mixed within one stage.
    bool agrees = bound.application_path == payload.path && bound.source_application_abi == payload.abi &&
                  bound.source_application_abi == a.source_application_abi && bound.input_len == payload.input_len &&
                  bound.output_len == payload.output_len && bound.input_indices.size() == leaf.input_length &&
                  bound.output_start == leaf.output_start && bound.output_stop == leaf.output_end;
    // The size comparison is part of `agrees`, so the loop runs only when there are exactly
    // leaf.input_length indices, and input_index is not asked for a position beyond them.
    for (std::uint64_t k = 0; agrees && k < bound.input_indices.size(); ++k) agrees = bound.input_indices[k] == leaf.input_index(k);
    if (!agrees) fail(ErrorKind::Integrity, "compiled plane-arena stage {} leaf bindings disagree with its source payload", label);
  }
}

}  // namespace

void check_compiled_plane_arena_stage(const ExecutionManifest& manifest, const GenericSerializedStageEvaluatorManifest& e,
                                      std::size_t position) {
  // The route check reaches this function only after counting bindings on all fused entries. A
  // caller that uses it directly has to ensure the same.
  TRINDLE_INVARIANT(e.compiled_plane_arena.has_value() && manifest.compiled.stage_evaluators.has_value(),
                    "plane-arena stage of a complete contract");
  const CompiledPlaneArenaStageManifest& a = *e.compiled_plane_arena;
  const std::string label = trindle::quoted(e.evaluator_label);
  if (!direct_abi_compatible(a)) {
    fail(ErrorKind::Compatibility, "compiled plane-arena stage {} has an incompatible direct ABI; regenerate the artifact", label);
  }
  // After this, the input and output tables have exactly parameter_count and output_length
  // entries, so the comparisons below cover the evaluator's whole interface.
  if (e.parameter_layout != "stage-local-value-momentum" || a.input_bindings.size() != e.parameter_count ||
      a.output_bindings.size() != e.output_length || a.leaves.empty()) {
    fail(ErrorKind::Integrity, "compiled plane-arena stage {} has incomplete direct bindings", label);
  }
  const ExecutionPlan& plan = manifest.runtime_schema;
  const std::uint64_t current_arena = plan.value_storage.component_count;
  const std::uint64_t amplitude_arena = plan.amplitude_stage.output_count;
  // Tested before the bindings are walked, so that arena components and parameter positions all
  // stay below the 32-bit limit.
  if (current_arena >= kPlaneAddressLimit || amplitude_arena >= kPlaneAddressLimit ||
      a.input_bindings.size() >= kPlaneAddressLimit || a.output_bindings.size() >= kPlaneAddressLimit) {
    throw TrindleError::integrity("compiled plane-arena plane or scalar address space exceeds u32");
  }
  check_input_bindings(e, a, label);
  // Position counts the stages first: with three stages, 0 to 2 are stages and 3 is the amplitude
  // stage. Only that last entry writes the amplitude arena.
  const bool last = position == manifest.compiled.stage_evaluators->stages.size();
  const std::set<std::uint64_t> outputs = last ? check_output_bindings(e, a, "amplitude", amplitude_arena, label)
                                               : check_output_bindings(e, a, "current", current_arena, label);
  // A stage that writes the current arena must not read a component it also writes, as its ABI
  // forbids input and output aliasing. The amplitude stage is left out because its outputs are
  // numbered in another arena, where an equal number is not the same plane.
  if (!last) {
    for (const CompiledPlaneInputBindingManifest& b : a.input_bindings) {
      if (b.kind == "value" && outputs.contains(b.global_component)) {
        throw TrindleError::integrity("compiled plane-arena fused stage aliases an input and output plane");
      }
    }
  }
  check_leaves(e, a, label);
}

PlaneArenaRoute check_compiled_plane_arena_contract(const ExecutionManifest& manifest) {
  const bool declared = names_plane_arena(manifest.required_runtime_capabilities);
  const auto& artifacts = manifest.compiled.stage_evaluators;
  // Missing stage evaluators are acceptable only if the capability is not declared; a declaration
  // without them promises a contract that nothing describes.
  if (!artifacts) {
    if (declared) throw TrindleError::integrity("compiled-plane-arena-v1 is declared without fused stage evaluators");
    return PlaneArenaRoute::NoFusedStageEvaluators;
  }
  // The order here defines the `position` argument of the stage check, so the amplitude stage has
  // to be pushed last. The pointers refer into the manifest.
  std::vector<const GenericSerializedStageEvaluatorManifest*> fused;
  fused.reserve(artifacts->stages.size() + 1);
  for (const GenericSerializedStageEvaluatorManifest& stage : artifacts->stages) fused.push_back(&stage);
  fused.push_back(&artifacts->amplitude_stage);

  const bool stage_declared = names_plane_arena(artifacts->required_runtime_capabilities);
  const bool direct_capable = std::all_of(fused.begin(), fused.end(), [](const auto* e) {
    return all_leaves_direct_capable(e->evaluator);
  });
  const auto sections = static_cast<std::size_t>(
      std::count_if(fused.begin(), fused.end(), [](const auto* e) { return e->compiled_plane_arena.has_value(); }));
  // The bindings are examined only once the contract is complete. With three stages, `sections`
  // must be 4, because the amplitude stage counts too.
  if (declared && stage_declared && direct_capable && sections == fused.size()) {
    for (std::size_t i = 0; i < fused.size(); ++i) check_compiled_plane_arena_stage(manifest, *fused[i], i);
    return PlaneArenaRoute::PlaneArena;
  }
  // Partial evidence is an integrity error: a single capability or one stage with bindings is
  // enough to land here. Direct-capable leaves alone are not, as they claim nothing about the
  // contract, so such an artifact goes on to the compatibility error below.
  if (declared || stage_declared || sections > 0) {
    throw TrindleError::integrity(
        "compiled-plane-arena-v1 capability, fused direct-capable leaves, and stage bindings do not form one complete "
        "execution contract");
  }
  throw TrindleError::compatibility(
      "this compiled f64 artifact predates compiled-plane-arena-v1; regenerate it with `velmorra generate` using the "
      "current VelMorra build");
}

}  // namespace trindle
