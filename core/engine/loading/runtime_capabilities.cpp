/*
 * Derives the runtime capabilities an execution needs and holds the declared lists to them.
 * Derivation runs from the bottom up: leaf evaluators contribute their admitted id, chunked
 * evaluators the union of their chunks, and stage sets and nested executions feed the list
 * expected of the whole execution. Declared lists are turned into sets for comparison, so order is
 * ignored and a duplicate shows up as a difference in size. Whether this build supports an id is a
 * separate question, answered from the schema's table.
 */
#include "engine/loading/runtime_capabilities.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"

namespace trindle {
namespace {

// Ids are compared as whole strings, so a changed version suffix makes a different capability.
constexpr std::string_view kRuntimeSelectors = "trindle.compiled.runtime-selectors.v1";
constexpr std::string_view kPlaneArena = "compiled-plane-arena-v1";
// This is the one id that an execution manifest may leave out although it is expected; the end of
// check_compiled_runtime_capabilities makes that exception.
constexpr std::string_view kPrimaryRecurrence = "trindle.compiled.helicity-primary-recurrence.v1";
constexpr std::string_view kOstrelApplication = "ostrel.application.complex-f64.v1";

// Each array holds the ids one evaluator variant may declare. A leaf declares a single id, so a
// native leaf names one of its two.
constexpr std::array<std::string_view, 1> kOstrelLeafCapabilities = {kOstrelApplication};
constexpr std::array<std::string_view, 1> kJitLeafCapabilities = {"quillara.legacy-jit-container.complex-f64.v1"};
constexpr std::array<std::string_view, 2> kNativeLeafCapabilities = {"quillara.compiled-cpp.complex-f64.v1",
                                                                     "quillara.compiled-asm.complex-f64.v1"};

// The search is linear because declared lists keep the order they were given in, which need not be
// sorted.
bool contains_id(std::span<const std::string> list, std::string_view id) noexcept {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string set_text(const CapabilitySet& set) {
  const std::vector<std::string> items(set.begin(), set.end());
  return quoted_set(items);
}

// Adds the id only after it is found among those allowed for the variant. Leaves that declare the
// same id merge into one entry.
void admit_evaluator_capability(const std::string& declared, std::span<const std::string_view> allowed,
                                CapabilitySet& out) {
  if (std::find(allowed.begin(), allowed.end(), declared) == allowed.end()) {
    fail(ErrorKind::Compatibility, "evaluator declares runtime capability {}, expected one of {}", trindle::quoted(declared),
         quoted_list(allowed));
  }
  out.insert(declared);
}

void collect_evaluator_capabilities(const EvaluatorManifest& evaluator, CapabilitySet& out) {
  const EvaluatorManifestVariants& variants = evaluator.variants();
  if (const auto* leaf = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
    admit_evaluator_capability(leaf->runtime_capability, kOstrelLeafCapabilities, out);
  } else if (const auto* jit = std::get_if<EvaluatorManifest::Jit>(&variants)) {
    admit_evaluator_capability(jit->runtime_capability, kJitLeafCapabilities, out);
  } else if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
    admit_evaluator_capability(native->runtime_capability, kNativeLeafCapabilities, out);
  } else {
    const auto& chunked = std::get<EvaluatorManifest::Chunked>(variants);
    // The chunks are gathered into a set of their own because `out` may already hold ids from
    // evaluators visited earlier. With A in `out` and chunks that yield B, comparing against `out`
    // would wrongly demand both A and B.
    CapabilitySet children;
    for (const EvaluatorManifest& chunk : chunked.chunks) collect_evaluator_capabilities(chunk, children);
    const CapabilitySet declared(chunked.required_runtime_capabilities.begin(),
                                 chunked.required_runtime_capabilities.end());
    // The size test catches duplicates that the set hides: a list of "a", "a" becomes a set of
    // one, and 1 differs from 2. Without any chunks, only an empty list matches.
    if (declared.size() != chunked.required_runtime_capabilities.size() || declared != children) {
      fail(ErrorKind::Integrity, "chunked evaluator capabilities {} do not match child capabilities {}",
           quoted_list(chunked.required_runtime_capabilities), set_text(children));
    }
    out.insert(children.begin(), children.end());
  }
}

// Selector metadata means either a materialized helicity recurrence or at least one output slot,
// in the amplitude stage or another stage, with a non-empty list of color selector domains.
bool has_selector_metadata(const ExecutionManifest& manifest, const GenericStageEvaluatorArtifactsManifest& stages) {
  const auto& recurrence = manifest.runtime_schema.helicity_recurrence;
  if (recurrence && recurrence->materialization) return true;
  auto has_domains = [](const GenericSerializedStageEvaluatorManifest& stage) {
    return std::any_of(stage.output_slots.begin(), stage.output_slots.end(),
                       [](const GenericStageOutputSlotManifest& slot) { return !slot.color_selector_domain_ids.empty(); });
  };
  return has_domains(stages.amplitude_stage) || std::any_of(stages.stages.begin(), stages.stages.end(), has_domains);
}

void add_declared(CapabilitySet& set, std::span<const std::string> declared) { set.insert(declared.begin(), declared.end()); }

}  // namespace

void fail_unsupported_runtime_capability(std::string_view id) {
  const std::vector<std::string> supported = supported_runtime_capabilities();
  fail(ErrorKind::UnsupportedRuntimeCapability, "unsupported runtime capability {}: {}", trindle::quoted(id),
       fmt::format("this Trindle build supports {}", quoted_list(supported)));
}

std::vector<std::string> supported_runtime_capabilities() {
  return std::vector<std::string>(schema::kSupportedRuntimeCapabilities.begin(), schema::kSupportedRuntimeCapabilities.end());
}

bool is_supported_runtime_capability(std::string_view id) noexcept {
  // Binary search needs the schema's table sorted in string order. An id inserted out of place
  // could be reported as unsupported while still appearing in the supported list of the error
  // message.
  return std::binary_search(schema::kSupportedRuntimeCapabilities.begin(), schema::kSupportedRuntimeCapabilities.end(), id);
}

void check_required_runtime_capabilities(std::span<const std::string> required) {
  // The whole list is searched for the two legacy ids before support is tested. A list with an
  // unsupported id followed by a legacy one therefore gives the advice to regenerate, not the
  // unsupported-capability error.
  for (const std::string& id : required) {
    if (id == "trindle.eager-dag.complex-f64.v1" || id == "trindle.eager-dag.lc-topology-replay.v1") {
      throw TrindleError::compatibility(
          "legacy eager plan-v2 artifacts are no longer executable; regenerate the artifact with the current "
          "`velmorra generate` before loading it");
    }
  }
  for (const std::string& id : required) {
    if (!is_supported_runtime_capability(id)) fail_unsupported_runtime_capability(id);
  }
}

void check_declared_capabilities(std::span<const std::string> declared, const CapabilitySet& expected,
                                 std::string_view label) {
  const CapabilitySet set(declared.begin(), declared.end());
  // Order does not matter but repetition does: "b", "a" matches the set of a and b, while "a",
  // "b", "b" fails on size, 2 against 3.
  if (set.size() != declared.size() || set != expected) {
    fail(ErrorKind::Integrity, "{} capabilities {} do not match evaluator capabilities {}", label,
         quoted_list(declared), set_text(expected));
  }
}

bool requires_runtime_selectors(std::span<const std::string> declared) noexcept {
  return contains_id(declared, kRuntimeSelectors);
}

bool requires_compiled_plane_arena(std::span<const std::string> declared) noexcept {
  return contains_id(declared, kPlaneArena);
}

// The walk also enforces the rules on the way, so this throws when a leaf declares an id its
// variant does not allow or a chunked evaluator's list differs from its children.
CapabilitySet required_evaluator_capabilities(const EvaluatorManifest& evaluator) {
  CapabilitySet out;
  collect_evaluator_capabilities(evaluator, out);
  return out;
}

void check_evaluator_runtime_capabilities(const EvaluatorManifest& evaluator) {
  for (const std::string& id : required_evaluator_capabilities(evaluator)) {
    if (!is_supported_runtime_capability(id)) fail_unsupported_runtime_capability(id);
  }
}

// Nested executions are checked first, each against its own contents, because their declared lists
// are later added to what this manifest must declare. Within a level, `expected` grows part by
// part and is compared with the manifest's own list at the end.
void check_compiled_runtime_capabilities(const ExecutionManifest& manifest) {
  if (manifest.helicity_sum_execution) check_compiled_runtime_capabilities(*manifest.helicity_sum_execution);
  for (const HelicitySelectorExecutionManifest& selector : manifest.helicity_selector_executions) {
    TRINDLE_INVARIANT(selector.execution != nullptr, "helicity-selector execution");
    check_compiled_runtime_capabilities(*selector.execution);
  }
  for (const ColorSelectorExecutionManifest& selector : manifest.color_selector_executions) {
    TRINDLE_INVARIANT(selector.execution != nullptr, "color-selector execution");
    check_compiled_runtime_capabilities(*selector.execution);
  }

  CapabilitySet expected;
  if (const auto& parameters = manifest.compiled.model_parameter_evaluator) {
    // Support is tested before the declared list is compared, so an id this build lacks is
    // reported as unsupported rather than as a mismatch.
    check_evaluator_runtime_capabilities(parameters->evaluator);
    const CapabilitySet required = required_evaluator_capabilities(parameters->evaluator);
    check_declared_capabilities(parameters->required_runtime_capabilities, required, "model-parameter evaluator");
    expected.insert(required.begin(), required.end());
  }
  if (const auto& stages = manifest.compiled.stage_evaluators) {
    // The stage set is judged on its own ids, so they are collected apart from `expected`, which
    // may already hold those of the model-parameter evaluator.
    CapabilitySet derived;
    auto add_stage = [&](const GenericSerializedStageEvaluatorManifest& stage) {
      check_evaluator_runtime_capabilities(stage.evaluator);
      const CapabilitySet required = required_evaluator_capabilities(stage.evaluator);
      derived.insert(required.begin(), required.end());
    };
    for (const GenericSerializedStageEvaluatorManifest& stage : stages->stages) add_stage(stage);
    add_stage(stages->amplitude_stage);
    const std::vector<std::string>& declared = stages->required_runtime_capabilities;
    // No evaluator leaf can yield this id, so it is taken from the declaration, provided that
    // metadata backs it. It has to join `derived` before the comparison below, or a valid
    // declaration would count as a mismatch.
    if (requires_runtime_selectors(declared)) {
      if (!has_selector_metadata(manifest, *stages)) {
        throw TrindleError::integrity("compiled runtime-selector capability has no selector metadata");
      }
      derived.emplace(kRuntimeSelectors);
    }
    if (requires_compiled_plane_arena(declared)) {
      // Every stage must carry arena metadata, the amplitude stage included. With an empty stage
      // list all_of is true, so the amplitude stage alone decides.
      const bool complete =
          std::all_of(stages->stages.begin(), stages->stages.end(),
                      [](const GenericSerializedStageEvaluatorManifest& stage) { return stage.compiled_plane_arena.has_value(); }) &&
          stages->amplitude_stage.compiled_plane_arena.has_value();
      if (!complete) throw TrindleError::integrity("compiled-plane-arena-v1 capability has incomplete stage metadata");
      derived.emplace(kPlaneArena);
    }
    check_declared_capabilities(declared, derived, "stage evaluator set");
    expected.insert(derived.begin(), derived.end());
  }

  const auto& recurrence = manifest.runtime_schema.helicity_recurrence;
  // A helicity-sum execution takes precedence: when it is present, this manifest's own
  // materialized recurrence adds nothing here. The primary-recurrence id can still come in through
  // a nested execution's declared list.
  if (manifest.helicity_sum_execution) {
    add_declared(expected, manifest.helicity_sum_execution->required_runtime_capabilities);
    expected.emplace("trindle.compiled.helicity-dual-lane.v1");
  } else if (recurrence && recurrence->materialization) {
    expected.emplace(kPrimaryRecurrence);
  }
  if (!manifest.helicity_selector_executions.empty()) {
    for (const HelicitySelectorExecutionManifest& selector : manifest.helicity_selector_executions) {
      // The pointer is dereferenced without a test because the loop at the top of the function has
      // already checked each selector's execution.
      add_declared(expected, selector.execution->required_runtime_capabilities);
    }
    expected.emplace("trindle.compiled.helicity-selector-union.v1");
    // Selector executions require this id even when the stage set did not declare it. If it is
    // already there, the set stays as it was.
    expected.emplace(kRuntimeSelectors);
  }
  if (!manifest.color_selector_executions.empty()) {
    for (const ColorSelectorExecutionManifest& selector : manifest.color_selector_executions) {
      add_declared(expected, selector.execution->required_runtime_capabilities);
    }
    expected.emplace("trindle.compiled.color-topology-lanes.v1");
    expected.emplace(kRuntimeSelectors);
  }
  if (const auto& contraction = manifest.runtime_schema.amplitude_stage.color_contraction) {
    if (contraction->repeated_block && contraction->repeated_block->factorized_block) {
      // The choice rests on the position of the held alternative: index 0 gives the first id and
      // any other index the c2k one. Reordering the alternatives would swap the capabilities
      // without a compile error.
      expected.emplace(contraction->repeated_block->factorized_block->index() == 0
                           ? "trindle.compiled.color-contraction-walsh.v1"
                           : "trindle.compiled.color-contraction-walsh-c2k.v1");
    }
  }
  if (manifest.color_contraction_payload) expected.emplace("trindle.color-contraction.symmetric-group-fft.v1");

  const std::vector<std::string>& declared = manifest.required_runtime_capabilities;
  const CapabilitySet set(declared.begin(), declared.end());
  bool matches = set.size() == declared.size() && set == expected;
  // A list that lacks only the primary-recurrence id is still accepted. If A and that id are
  // expected, a manifest declaring just A fails the first comparison and passes this one.
  // Duplicates are still refused, and so is a list that differs in anything else.
  if (!matches && set.size() == declared.size() && expected.contains(kPrimaryRecurrence)) {
    CapabilitySet without = expected;
    without.erase(std::string(kPrimaryRecurrence));
    matches = set == without;
  }
  if (!matches) {
    fail(ErrorKind::Integrity, "execution manifest capabilities {} do not match evaluator capabilities {}",
         quoted_list(declared), set_text(expected));
  }
}

void unique_runtime_capabilities(std::span<const std::string> outer, std::span<const std::string> inner,
                                 std::string_view label) {
  // This shortcut accepts without building sets. Finding no neighbours where the left is greater
  // than or equal to the right proves strictly ascending order, hence no duplicates, and equality
  // extends that to `outer`. Two identical lists "b", "a" miss the shortcut but still pass through
  // the set comparison.
  const bool identical_sorted = outer.size() == inner.size() && std::equal(outer.begin(), outer.end(), inner.begin()) &&
                                std::adjacent_find(inner.begin(), inner.end(), std::greater_equal<>()) == inner.end();
  if (identical_sorted) return;
  const CapabilitySet inner_set(inner.begin(), inner.end());
  // Duplicates in `inner` must be caught here, since the set passed on no longer shows them. Those
  // in `outer` are left to match_runtime_capabilities, which compares sizes.
  if (inner_set.size() != inner.size()) fail(ErrorKind::Integrity, "{} contains duplicate runtime capabilities", label);
  match_runtime_capabilities(outer, inner_set, label);
}

void match_runtime_capabilities(std::span<const std::string> outer, const CapabilitySet& inner,
                                std::string_view label) {
  const CapabilitySet outer_set(outer.begin(), outer.end());
  if (outer_set.size() != outer.size() || outer_set != inner) {
    fail(ErrorKind::Integrity, "{} runtime capabilities {} do not match {}", label, quoted_list(outer), set_text(inner));
  }
}

}  // namespace trindle
