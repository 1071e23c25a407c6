// Writers of recurrence runtime containers ("recurrence/schedules/{digest}/recurrence-runtime.kolvex")
// and of a process's binding payload beside them, into an artifact directory the test declares,
// with the execution.json records that reference both. The defaults make a valid pair for the
// plan given: identity remap, target-native ("cpp") executors described by intrinsic records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"
#include "engine/recurrence/load/container_context.hpp"
#include "kolvex/format.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "support/recurrence_binding_writer.hpp"

namespace trindle {
struct RecurrenceExecutionManifest;
}  // namespace trindle

namespace trindle::test {

// Writes `bytes` at `path` under the artifact `root` and appends their declaration to `payloads`:
// an evaluator-state payload is an octet stream for this host, any other a JSON document.
const Payload& declare_artifact_payload(const std::filesystem::path& root, std::vector<Payload>& payloads,
                                        const std::string& path, std::string_view bytes, PayloadRole role,
                                        std::optional<std::string> process);

// A valid colour-projection certificate body of `rows` opaque bytes.
std::vector<std::uint8_t> color_projection_certificate_body(std::size_t rows = 8);

// The executor records that describe the executors `plan` references: role as used, tag 0 for
// sources, intrinsic records (with a scale for contributions) otherwise, 4 destination components.
std::vector<std::vector<std::uint8_t>> intrinsic_executor_records(const DirectRecurrencePlan& plan);

struct RecurrenceRuntimeOptions {
  std::string process_key = "p1";
  std::string schedule_digest = std::string(64, '5');
  std::string compiled_model_digest = std::string(64, '1');
  std::string template_catalog_digest = std::string(64, '2');
  bool certificate = false;
  // Default: `color_projection_certificate_body()`.
  std::optional<std::vector<std::uint8_t>> certificate_body;
  // A helicity-selector plan, with its dispatch reference (of digest `dispatch_sha256`); its
  // schedule digest is then the one that binds the plan and the dispatch (`schedule_digest` is not
  // used).
  bool selector_role = false;
  std::string dispatch_sha256 = std::string(64, '9');
  // False for a second process sharing a container already declared (written again, same bytes).
  bool declare_container = true;
  KolvexMemberKind plan_kind = KolvexMemberKind::RecurrenceDirectPlan;
  // Default: the identity over the plan's domains.
  std::optional<RecurrenceProcessRemap> remap;
  // Default: the plan's runtime-layout digest (right for the identity remap).
  std::optional<Sha256Digest> runtime_layout;
  // Default: sha256("process semantic").
  std::optional<std::string> process_semantic_digest;
  // Default: `intrinsic_executor_records`.
  std::optional<std::vector<std::vector<std::uint8_t>>> records;
  // Applied to the binding payload's spec before it is written.
  std::function<void(BindingPayloadSpec&)> edit_binding;
  // Applied to the container bytes before they are written and declared.
  std::function<void(std::vector<std::uint8_t>&)> edit_container;
};

// The records of execution.json that reach the written files, and the context built from them.
struct RecurrenceRuntimeRecords {
  std::string process_key;
  std::string compiled_model_digest;
  std::string template_catalog_digest;
  std::string prepared_pack_digest;
  std::string direct_catalog_digest;
  RecurrenceRuntimeContainer container;
  RecurrenceProcessBinding binding;
  RecurrenceRuntimeContainerMember member;
  std::optional<RecurrenceColorProjectionCertificate> certificate;
  std::optional<RecurrenceHelicityDispatchReference> dispatch;
  bool selector_role = false;
  std::filesystem::path process_directory;
  std::vector<std::uint8_t> binding_bytes;

  RecurrenceContainerContext context() const;
};

// The binding payload's spec that `write_recurrence_runtime` writes (before `edit_binding`).
BindingPayloadSpec binding_payload_spec(const DirectRecurrencePlan& plan, const RecurrenceRuntimeOptions& options);

// Writes the container holding `plan_payload` (an encoded direct plan of `plan`) and the binding
// payload of the process under the artifact `root`, appends their declarations to `payloads`
// (octet streams of the evaluator-state role for this host, the binding as the process's) and
// returns the records.
RecurrenceRuntimeRecords write_recurrence_runtime(const std::filesystem::path& root, std::vector<Payload>& payloads,
                                                  const DirectRecurrencePlan& plan,
                                                  const std::vector<std::uint8_t>& plan_payload,
                                                  const RecurrenceRuntimeOptions& options = {});

// The execution.json of the written files: `manifest`'s identities, plan references and the
// canonical kernel-pack paths set from `records`.
void describe_recurrence_runtime(RecurrenceExecutionManifest& manifest, const RecurrenceRuntimeRecords& records);

}  // namespace trindle::test
