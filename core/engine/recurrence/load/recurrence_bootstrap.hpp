// The recurrence bootstrap fast path of runtime loading. A recurrence process may carry a
// bootstrap image ("processes/<id>/recurrence-bootstrap.bin") holding everything its load needs
// from "artifact.json", "execution.json" and "physics.json"; the load entry tries it before the
// general body. The fast path never parses "artifact.json": it reads the artifact id at its start
// and proves that the image belongs to the artifact by recomputing the runtime-payload identity
// from the image's inventory completed with the image's own record.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "artifact/payloads.hpp"
#include "artifact/process_selection.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"

namespace trindle {

class NativeRuntime;

// A bootstrap that passed every check: the decoded image, the artifact synthesised from it (the
// canonical root, the path of "artifact.json", the one-process manifest with the completed
// inventory, its declared-payload table, a fresh native library cache and no evaluator payload
// container: the fast path never opens it) and the selection of the image's process (identity
// permutation, no alias).
struct VerifiedRecurrenceBootstrap {
  LoadedRecurrenceBootstrap image;
  VerifiedArtifact artifact;
  ProcessSelection selection;
};

// The inventory an image carries: strictly path-sorted, comparing bytes (Integrity "recurrence
// bootstrap payload inventory must be strictly path-sorted"), and without the record of the image
// itself at `own_path` (Integrity "recurrence bootstrap inventory illegally contains its own record
// {}"). The image build checks the inventory it writes so.
void check_bootstrap_inventory(std::span<const Payload> inventory, std::string_view own_path);

// The record of the bootstrap file of process `process_id` itself, which the inventory inside the
// file cannot hold: "processes/{id}/recurrence-bootstrap.bin", "evaluator-state",
// "application/octet-stream", the SHA-256 and length of `bytes`, `target`, never executable.
Payload recurrence_bootstrap_own_record(std::string_view process_id, std::span<const std::uint8_t> bytes,
                                        const Target& target);

// The fast path's answer: the verified bootstrap, or none when it does not apply (a requested id
// that is not a valid artifact identifier; no request and no single default process directory
// with a bootstrap, or one whose image's runtime record names an evaluator manifest other than the
// image's own, so that only "artifact.json" tells the default process; a requested process without
// one). Every other failure is thrown, and the general body is then not tried. With a request the
// runtime record's evaluator manifest is not compared with the image's: an image of a process of
// an execution set loads that process. In order: the symlink checks of the artifact path and of
// "artifact.json", the discovery, the guarded read (Integrity "discovered default recurrence
// bootstrap {} disappeared before opening"), the decoding, Integrity "recurrence bootstrap at {}
// belongs to process {}", the producer and runtime records, the inventory (Integrity "recurrence
// bootstrap payload inventory must be strictly path-sorted", "recurrence bootstrap inventory
// illegally contains its own record {}"), the artifact id, Integrity "recurrence bootstrap payload
// identity {} disagrees with artifact manifest identity {}", the process record, the synthesised
// manifest with what the load through "artifact.json" checks of its records
// (`check_bootstrap_artifact_records`: their validation, the payload targets among it, the process's
// runtime capabilities, the table, the references the records make), the two source declarations,
// Integrity "recurrence bootstrap physics path disagrees with the selected process", the
// evaluator payload container.
std::optional<VerifiedRecurrenceBootstrap> try_recurrence_bootstrap(const std::filesystem::path& artifact,
                                                                    std::optional<std::string_view> request,
                                                                    const RecurrenceBootstrapDecoder& decoder);

// The capabilities a bootstrap load checks of the recipe: the outer runtime's against the recipe's
// (`unique_runtime_capabilities`, "outer runtime and recurrence process-ready recipe"); the
// process's were checked with the image's records (`check_bootstrap_artifact_records`). The image
// build checks the recipe it writes so.
void check_bootstrap_runtime_capabilities(const ArtifactRuntime& runtime,
                                          std::span<const std::string> recipe_capabilities);

// The recurrence runtime of a verified bootstrap: the recipe's capabilities
// (`check_bootstrap_runtime_capabilities`), the physics against the process, the recurrence state
// from the recipe, and the assembled runtime of kind "recurrence".
std::unique_ptr<NativeRuntime> assemble_from_recurrence_bootstrap(VerifiedRecurrenceBootstrap bootstrap);

// Both steps: null when the fast path does not apply.
std::unique_ptr<NativeRuntime> load_from_recurrence_bootstrap(const std::filesystem::path& artifact,
                                                              std::optional<std::string_view> request,
                                                              const RecurrenceBootstrapDecoder& decoder);

}  // namespace trindle
