/*
 * Proves from declarations alone that the files an execution manifest names belong to the artifact
 * and, where it matters, to the right process. The entry point branches on the manifest kind;
 * process-relative paths are prefixed with the process directory's path below the artifact root,
 * and the joined text is the key for looking up declared payloads. Compiled manifests are walked
 * recursively down to evaluator leaves, whose references may fall back to members of the payload
 * container, while the other kinds must name declared payloads. Nothing is recorded on success,
 * and the first reference that fails ends the walk by throwing.
 */
#include "engine/loading/payload_ownership.hpp"

#include <optional>

#include "artifact/payloads.hpp"
#include "common/error.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "records/execution_manifest.hpp"
#include "evaluator/native_compiled_direct.hpp"
#include "kolvex/reader.hpp"

namespace trindle {
namespace {

// The process directory relative to the artifact root, or `escape` (Security) when it is not
// below the root.
std::string_view process_root_of(const VerifiedArtifact& artifact, const std::filesystem::path& directory,
                                 std::string_view escape) {
  // The result is a view rather than a copy, so the text it points into must outlive every use of
  // the process root.
  const std::optional<std::string_view> below = path_text_below(artifact.root.native(), directory.native());
  if (!below) throw TrindleError::security(std::string(escape));
  return *below;
}

// The logical path of `path` under the process-relative root; `not_utf8` (Security) unless the
// joined text is UTF-8.
std::string joined_logical_path(std::string_view process_root, std::string_view path, std::string_view not_utf8) {
  std::string joined;
  joined.reserve(process_root.size() + 1 + path.size());
  joined.append(process_root);
  // The separator is added only after a non-empty root: "p1" and "state.bin" give "p1/state.bin",
  // while an empty root gives plain "state.bin". A leading slash there would produce a different
  // lookup key.
  if (!joined.empty()) joined.push_back('/');
  joined.append(path);
  // Checking the joined text covers the directory part as well as the manifest's path, before
  // either is used as a key or quoted in a message.
  if (!is_valid_utf8(joined)) throw TrindleError::security(std::string(not_utf8));
  return joined;
}

// Turns the throwing member lookup into a yes or no answer and drops the member it finds. Only
// TrindleError counts as "no"; other exceptions, such as a failed allocation, pass through to the
// caller.
bool is_container_member(const KolvexContainer& container, std::string_view path) {
  try {
    find_kolvex_member(container, path);
    return true;
  } catch (const TrindleError&) {
    return false;  // a path the container cannot hold is not one of its members either
  }
}

// A process's own evaluator-state payload: declared (`find_declared_payload`), of role
// evaluator-state, and bound to `owner` when `owner` is given; otherwise `refusal` (Security).
void check_owned_state(const VerifiedArtifact& artifact, std::string_view path, std::optional<std::string_view> owner,
                       std::string_view refusal) {
  const Payload& payload = find_declared_payload(artifact, path);
  // When an owner is given, a payload bound to no process fails just like one bound to another
  // process. The presence test must stay ahead of the comparison, which dereferences the optional.
  const bool owned = payload.role == PayloadRole::EvaluatorState &&
                     (!owner || (payload.process_id && *payload.process_id == *owner));
  if (!owned) throw TrindleError::security(std::string(refusal));
}

// Applies the same rule as check_owned_state with an owner, but in two steps, so a wrong role and
// a wrong owner give different messages. The role is judged first.
void check_eager_ownership(const VerifiedArtifact& artifact, const std::filesystem::path& directory,
                           const EagerKindManifest& manifest) {
  const std::string_view root = process_root_of(artifact, directory, "eager plan-v3 root escapes the verified artifact");
  const std::string container = joined_logical_path(root, manifest.runtime_container_path(),
                                                    "eager plan-v3 container path is not valid UTF-8");
  const Payload& payload = find_declared_payload(artifact, container);
  if (payload.role != PayloadRole::EvaluatorState) {
    throw TrindleError::security("eager plan-v3 runtime container is not an evaluator-state payload");
  }
  // Like the recurrence binding and the on-the-fly container, the eager container belongs to the
  // one process that names it.
  if (!payload.process_id || *payload.process_id != manifest.identity().key) {
    throw TrindleError::security("eager runtime container is not owned by its process");
  }
}

void check_recurrence_ownership(const VerifiedArtifact& artifact, const std::filesystem::path& directory,
                                const RecurrenceKindManifest& manifest) {
  // The schedule path is looked up exactly as the manifest gives it, without the process root in
  // front, unlike the binding path below.
  const Payload& schedule = find_declared_payload(artifact, manifest.root_schedule_path());
  // The schedule must carry no process id at all; one bound to this very process is refused too.
  // The process binding has the opposite rule and must be bound to the manifest's key.
  if (schedule.role != PayloadRole::EvaluatorState || schedule.process_id) {
    throw TrindleError::security("recurrence root schedule is not an unbound evaluator-state payload");
  }
  const std::string_view root = process_root_of(artifact, directory, "recurrence process root escapes the verified artifact");
  const std::string binding = joined_logical_path(root, manifest.process_binding_path(),
                                                  "recurrence process-binding path is not valid UTF-8");
  check_owned_state(artifact, binding, manifest.identity().key, "recurrence process binding is not owned by its process");
}

void check_on_the_fly_ownership(const VerifiedArtifact& artifact, const std::filesystem::path& directory,
                                const OnTheFlyKindManifest& manifest) {
  const std::string_view root = process_root_of(artifact, directory, "on-the-fly process root escapes the verified artifact");
  const std::string container = joined_logical_path(root, manifest.runtime_container_path(),
                                                    "on-the-fly container path is not valid UTF-8");
  // A wrong role and a wrong owner share one message here, since both tests happen inside the
  // helper.
  check_owned_state(artifact, container, manifest.identity().key, "on-the-fly runtime container is not owned evaluator state");
}

}  // namespace

std::string resolve_evaluator_state_path(const DeclaredPayloadTable& table, const KolvexContainer* container,
                                         std::string_view process_root, std::string_view path) {
  // Confinement is judged on the bare path, before the process root is put in front of it and the
  // text becomes a lookup key.
  require_confined_relative_path(path, "evaluator-state path");
  std::string logical = joined_logical_path(process_root, path, "evaluator-state path is not valid UTF-8");
  const auto declared = table.find(logical);
  // A declaration settles the matter: a path declared with another role is refused even if the
  // container holds a member of that name. The container is asked only about undeclared paths, and
  // a null container means that these are all refused.
  const bool accepted = declared != table.end() ? declared->second.role == PayloadRole::EvaluatorState
                                                : container != nullptr && is_container_member(*container, logical);
  if (!accepted) {
    fail(ErrorKind::Security, "evaluator reference {} is not a declared loose or packed evaluator payload",
         trindle::quoted(logical));
  }
  return logical;
}

void check_evaluator_manifest_references(const VerifiedArtifact& artifact, std::string_view process_root,
                                         const EvaluatorManifest& evaluator) {
  // The table is dereferenced on the next line, so its absence is a broken precondition. The
  // container, by contrast, may be null and is passed on as a pointer.
  TRINDLE_INVARIANT(artifact.payload_table != nullptr, "verified artifact without its payload table");
  const DeclaredPayloadTable& table = *artifact.payload_table;
  const KolvexContainer* container = artifact.payload_container.get();
  // The resolved logical path is discarded; the call matters only because it throws for a bad
  // reference.
  auto reference = [&](std::string_view path) { resolve_evaluator_state_path(table, container, process_root, path); };

  const EvaluatorManifestVariants& variants = evaluator.variants();
  if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
    reference(ostrel->application_path);
    if (ostrel->plane_application) reference(ostrel->plane_application->application_path);
    if (ostrel->evaluator_state_path) reference(*ostrel->evaluator_state_path);
  } else if (const auto* jit = std::get_if<EvaluatorManifest::Jit>(&variants)) {
    reference(jit->evaluator_state_path);
  } else if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
    reference(native->library_path);
    if (native->evaluator_state_path) reference(*native->evaluator_state_path);
    if (const auto& direct = native->native_direct_application) {
      // The direct application is validated against the function name and lengths of the evaluator
      // around it before its own two paths are resolved. The outer library and state paths come
      // earlier, so their failures are reported first.
      validate_native_direct_application(*direct, native->function_name, native->input_len, native->output_len);
      reference(direct->source_path);
      reference(direct->library_path);
    }
  } else {
    // The remaining alternative is taken to be Chunked. An alternative added to the variant
    // without its own branch would end here in std::bad_variant_access, which is not a Security
    // error. Chunks may themselves be chunked, and an empty list passes.
    for (const EvaluatorManifest& chunk : std::get<EvaluatorManifest::Chunked>(variants).chunks) {
      check_evaluator_manifest_references(artifact, process_root, chunk);
    }
  }
}

void check_compiled_evaluator_references(const VerifiedArtifact& artifact,
                                         const std::filesystem::path& process_directory,
                                         const ExecutionManifest& manifest) {
  const std::string_view root =
      process_root_of(artifact, process_directory, "evaluator root escapes the verified artifact root");
  if (const auto& parameters = manifest.compiled.model_parameter_evaluator) {
    check_evaluator_manifest_references(artifact, root, parameters->evaluator);
  }
  if (const auto& stages = manifest.compiled.stage_evaluators) {
    for (const GenericSerializedStageEvaluatorManifest& stage : stages->stages) {
      check_evaluator_manifest_references(artifact, root, stage.evaluator);
    }
    // The amplitude stage is held outside the stage list, so the loop does not reach it. It is
    // checked even when that list is empty.
    check_evaluator_manifest_references(artifact, root, stages->amplitude_stage.evaluator);
  }
  // Nested executions are given the same process directory, so their paths resolve under the same
  // root as the outer manifest's. Each call also descends into the executions nested in that
  // manifest.
  if (manifest.helicity_sum_execution) {
    check_compiled_evaluator_references(artifact, process_directory, *manifest.helicity_sum_execution);
  }
  for (const HelicitySelectorExecutionManifest& selector : manifest.helicity_selector_executions) {
    // A missing helicity-sum execution is normal and skipped, but a selector entry without its
    // execution breaks an invariant, because the next line dereferences it.
    TRINDLE_INVARIANT(selector.execution != nullptr, "helicity-selector execution");
    check_compiled_evaluator_references(artifact, process_directory, *selector.execution);
  }
  for (const ColorSelectorExecutionManifest& selector : manifest.color_selector_executions) {
    TRINDLE_INVARIANT(selector.execution != nullptr, "color-selector execution");
    check_compiled_evaluator_references(artifact, process_directory, *selector.execution);
  }
}

void check_process_payload_ownership(const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
                                     const ParsedExecutionManifest& manifest) {
  std::visit(
      [&](const auto& held) {
        TRINDLE_INVARIANT(held != nullptr, "parsed execution manifest");
        using Held = std::decay_t<decltype(*held)>;
        // The branch is picked at compile time for each held type. The final else stands for
        // on-the-fly manifests, so a new kind needs its own branch above it; otherwise its
        // manifest would be passed to the on-the-fly check.
        if constexpr (std::is_same_v<Held, ExecutionManifest>) {
          check_compiled_evaluator_references(artifact, process_directory, *held);
        } else if constexpr (std::is_same_v<Held, EagerKindManifest>) {
          check_eager_ownership(artifact, process_directory, *held);
        } else if constexpr (std::is_same_v<Held, RecurrenceKindManifest>) {
          check_recurrence_ownership(artifact, process_directory, *held);
        } else {
          check_on_the_fly_ownership(artifact, process_directory, *held);
        }
      },
      manifest);
}

}  // namespace trindle
