/*
 * Opens an artifact for one exact-section reader and gathers all that the reader needs in one
 * owned result. Selection comes first, then the execution manifest, then the physics, and each
 * step uses what the one before produced. The reader's number and the execution kind's number
 * index a constant table of refusal texts, which the helper functions and the opening share.
 */
#include "engine/loading/exact_section_artifact.hpp"

#include <utility>
#include <vector>

#include "common/error.hpp"
#include "engine/loading/declared_payloads.hpp"
#include "engine/loading/runtime_load.hpp"
#include "metadata/runtime_physics.hpp"

namespace trindle {
namespace {

// The texts of one reader: the non-representative selection, then the refusal of each execution
// kind by its number (empty for the kind the reader serves).
struct ExactSectionTexts {
  std::string_view representative;
  std::string_view refused[4];
};

// Rows follow the order of ExactSectionReader and the refused columns follow the numbers of
// ExecutionKind, so reordering either enum would pair readers with the wrong texts. The empty text
// marks the served kind: column 1 for both eager readers, column 2 for the recurrence reader.
constexpr ExactSectionTexts kExactSectionTexts[] = {
    {"compact eager exact sections must be requested by representative process ID",
     {"compact exact-section loading requires an eager plan-v3 artifact", "",
      "recurrence exact-section loading is not available in the initial f64 runtime slice",
      "on-the-fly exact-section loading is unavailable through the eager bridge"}},
    {"compact eager reduction groups must be requested by representative process ID",
     {"compact reduction-group loading requires an eager plan-v3 artifact", "",
      "recurrence reduction-group loading is unavailable through the eager bridge",
      "on-the-fly reduction-group loading is unavailable through the eager bridge"}},
    {"compact recurrence exact sections must be requested by representative process ID",
     {"compact recurrence exact-section loading requires a recurrence artifact",
      "compact recurrence exact-section loading requires a recurrence artifact", "",
      "compact recurrence exact-section loading is unavailable for on-the-fly artifacts"}},
};

const ExactSectionTexts& exact_section_texts(ExactSectionReader reader) noexcept {
  return kExactSectionTexts[static_cast<std::size_t>(reader)];
}

}  // namespace

std::string_view exact_section_representative_text(ExactSectionReader reader) noexcept {
  return exact_section_texts(reader).representative;
}

ExecutionKind exact_section_kind(ExactSectionReader reader) noexcept {
  return reader == ExactSectionReader::RecurrenceExactSections ? ExecutionKind::Recurrence : ExecutionKind::Eager;
}

void check_exact_section_kind(ExactSectionReader reader, ExecutionKind kind) {
  // Returning first for the served kind keeps its empty text from ever being thrown.
  if (kind == exact_section_kind(reader)) return;
  throw TrindleError::compatibility(std::string(exact_section_texts(reader).refused[static_cast<std::size_t>(kind)]));
}

ExactSectionArtifact open_exact_section_artifact(const std::filesystem::path& artifact_root, std::string_view process_id,
                                                 ExactSectionReader reader, const KindLoaders& loaders) {
  auto [artifact, selection] = open_selected_artifact(artifact_root, process_id);
  // Tested before the execution manifest is loaded, so a request by alias or permuted expression
  // gets this text even when its kind would be refused too.
  if (selection.alias || selection.permutation_match) {
    throw TrindleError::invalid_argument(std::string(exact_section_representative_text(reader)));
  }

  LoadedExecutionManifest execution = load_execution_manifest(artifact, selection, loaders);
  // An on-the-fly process's physics is built from its seed, not read by the runtime-physics parser
  // (a load dispatches it before that parser too); no reader serves the kind, so it is refused here.
  if (execution.kind == ExecutionKind::OnTheFly) check_exact_section_kind(reader, execution.kind);
  // This reference points into selection, so its last use must come before selection is moved into
  // the result.
  const std::string& physics_path = selection.process.physics_path;
  const std::vector<std::uint8_t> physics_bytes = read_declared_payload(artifact, physics_path);
  ProcessPhysics physics = parse_runtime_physics(physics_bytes, physics_path);
  // The payload is proved to belong to this process before the record leaves the function; parsing
  // alone does not compare it with the selection.
  check_runtime_physics_matches_process(physics, process_identity_of(selection), physics_path);
  return {std::move(artifact), std::move(selection), std::move(execution), std::move(physics)};
}

}  // namespace trindle
