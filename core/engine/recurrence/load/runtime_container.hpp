// The recurrence runtime container "recurrence/schedules/{schedule digest}/recurrence-runtime.kolvex":
// a kolvex container shared by every process that binds the same root schedule, holding the
// direct-plan payload (member "schedule/recurrence-direct-schedule-v2.bin", kind 7) and, when the
// plan carries one, the colour-projection certificate ("proof/recurrence-color-projection-v1.bin",
// kind 8). Its reader checks every reference of execution.json before it touches a file, then
// authenticates the container and the process's binding payload, decodes the plan, remaps it for
// the process, compacts it for run time and checks the process-executor catalog against it.
#pragma once

#include <filesystem>

#include "artifact/payloads.hpp"
#include "engine/recurrence/load/container_context.hpp"
#include "engine/recurrence/load/executor_records.hpp"
#include "recurrence/bootstrap/ready_plan.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

namespace recurrence_container {
inline constexpr std::string_view kKind = "velmorra-recurrence-runtime-container";
inline constexpr std::string_view kStorageAbi = "kolvex-v1";
inline constexpr std::string_view kPlanMember = "schedule/recurrence-direct-schedule-v2.bin";
inline constexpr std::string_view kCertificateMember = "proof/recurrence-color-projection-v1.bin";
inline constexpr std::string_view kProofKind = "exact-rectangular-sum-projection";
inline constexpr std::string_view kBindingAbi = "velmorra-recurrence-process-binding-v4";
inline constexpr std::string_view kPrimaryBinding = "recurrence-binding.bin";
inline constexpr std::string_view kSelectorBinding = "helicity-selector-binding.bin";
inline constexpr std::string_view kDispatchAbi = "velmorra-recurrence-helicity-dispatch-v1";
inline constexpr std::string_view kDispatchFile = "recurrence-helicity-dispatch-v1.bin";
// "recurrence/schedules/{schedule digest}/recurrence-runtime.kolvex".
std::string container_path(std::string_view schedule_digest);
}  // namespace recurrence_container

// The remapped, runtime-compacted plan and the binding's executor catalog.
struct RecurrenceRuntimeContainerContents {
  DirectRecurrencePlan plan;
  ProcessExecutorCatalog catalog;
};

// Steps in order, the first failure wins; nothing is kept from a failed call:
//   1-9 the references alone (contract, metadata, digest texts, binding, remap, plan member,
//       certificate, member inventory, helicity-dispatch role), before any file is opened;
//   10  the container's declaration; 11 the process-binding payload; 12 the container read once,
//       hashed and parsed; 13-15 its index and members against execution.json; 16 the plan
//       decoded; 17 its authentication digests; 18 the remap; 19 run-time compaction; 20 the
//       digest guards; 21 the executor pack against the plan.
// `process_directory` is the absolute process directory inside the artifact root.
RecurrenceRuntimeContainerContents load_recurrence_runtime_container(const VerifiedArtifact& artifact,
                                                                     const std::filesystem::path& process_directory,
                                                                     const RecurrenceContainerContext& context);

// The process's identities as its execution manifest (or process-ready recipe) records them.
struct RecurrenceContainerIdentities {
  std::string_view process_key;
  std::string_view compiled_model_digest;
  std::string_view template_catalog_digest;
  std::string_view prepared_pack_digest;
  std::string_view direct_catalog_digest;
};

// The context of a process-ready plan under the recipe's identities; `helicity_selector_role` is
// set for the companion plan. It refers to `identities` and `plan`, which must outlive it.
RecurrenceContainerContext process_ready_container_context(const RecurrenceContainerIdentities& identities,
                                                            const RecurrenceProcessReadyPlan& plan,
                                                            bool helicity_selector_role);

// The helicity-selector companion plan of a process-ready load: the context built from the
// identities and the companion plan's references, with the helicity-selector role set.
RecurrenceRuntimeContainerContents load_helicity_selector_runtime_container(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
    const RecurrenceContainerIdentities& identities, const RecurrenceProcessReadyPlan& companion_plan);

}  // namespace trindle
