// The helicity recurrence of a compiled process: a record, written when the artifact was built,
// that groups the process's currents and amplitude roots into classes of replays of one
// representative (each member carries a complex factor and stands for a selector domain, an
// assignment of helicities to legs), maps every source-class member to its physical source state,
// lists the currents and roots outside every class and the complete domains that are zero by
// proof, and may say how the proof was materialized. Loading checks the record against its own
// invariants and the final runtime schema and keeps the validated form; digests and class ids are
// checked for form only.
//
// Every failure is Artifact, except an unsupported contract version, which is Compatibility.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "records/helicity_proofs.hpp"  // GenericSourceSpinStateManifest
#include "records/stage_artifacts.hpp"
#include "engine/compiled/load/helicity_checks.hpp"
#include "engine/compiled/load/helicity_materialization_load.hpp"

namespace trindle {

struct ExecutionManifest;
struct HelicityFinalRuntimeSchema;
struct HelicityRecurrenceManifest;
struct HelicityRecurrenceProofManifest;

struct CompiledSelectorDomain {
  std::vector<std::pair<std::uint64_t, std::int32_t>> source_states;  // (zero-based leg, helicity)
  bool complete = false;

  bool operator==(const CompiledSelectorDomain&) const = default;
};

struct CompiledSourceMapping {
  GenericSourceSpinStateManifest spin_state;
  std::uint64_t current_id = 0;
  std::uint64_t leg = 0;
  std::uint64_t declared_state_index = 0;
  std::uint64_t selector_domain_id = 0;
  std::uint64_t recurrence_class = 0;  // position of its class
  std::uint64_t representative_current_id = 0;
  ComplexFactor factor{};
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;

  bool operator==(const CompiledSourceMapping&) const = default;
};

struct CompiledCurrentMember {
  ComplexFactor factor{};
  std::uint64_t current_id = 0;
  std::uint64_t selector_domain_id = 0;

  bool operator==(const CompiledCurrentMember&) const = default;
};

struct CompiledRecurrenceClass {
  std::vector<std::uint64_t> legs;
  std::vector<CompiledCurrentMember> members;
  std::uint64_t representative_current_id = 0;
  bool source_class = false;

  bool operator==(const CompiledRecurrenceClass&) const = default;
};

struct CompiledAmplitudeMember {
  std::vector<std::uint64_t> selector_domain_ids;
  std::uint64_t root_id = 0;
  ComplexFactor factor{};

  bool operator==(const CompiledAmplitudeMember&) const = default;
};

struct CompiledAmplitudeClass {
  std::vector<CompiledAmplitudeMember> members;
  std::uint64_t representative_root_id = 0;

  bool operator==(const CompiledAmplitudeClass&) const = default;
};

struct CompiledHelicityRecurrence {
  std::vector<CompiledSelectorDomain> selector_domains;  // by domain id
  std::vector<CompiledSourceMapping> source_mappings;
  std::vector<CompiledRecurrenceClass> recurrence_classes;
  std::vector<CompiledAmplitudeClass> amplitude_classes;
  std::vector<std::uint64_t> residual_current_ids;
  std::vector<std::uint64_t> residual_root_ids;
  std::vector<std::uint64_t> structural_zero_domain_ids;
  std::optional<HelicityRecurrenceMaterialization> materialization;

  bool operator==(const CompiledHelicityRecurrence&) const = default;
};

// The proof of a class: a lowercase digest, status "proven", the one algorithm, the class id equal
// to `prefix` and the digest, non-empty contract ids in strictly ascending byte order; else
// "helicity recurrence class {class id} has invalid proof metadata".
void check_recurrence_proof(std::string_view class_id, std::string_view prefix,
                            const HelicityRecurrenceProofManifest& proof);

// The record against the summary of the final runtime schema; none for no record. A materialized
// record is then loaded against the summary's chunk plan.
std::optional<CompiledHelicityRecurrence> validate_helicity_recurrence(
    const std::optional<HelicityRecurrenceManifest>& record, const HelicityFinalRuntimeSchema& schema);

// Builds the summary of the manifest's runtime schema (whose source checks fail even without a
// record), the chunk plan of its stage evaluators when the record is materialized, and validates
// the record.
std::optional<CompiledHelicityRecurrence> load_helicity_recurrence_schema(const ExecutionManifest& manifest);

struct LoadedCompiledHelicityRecurrence {
  std::optional<GenericStageEvaluatorArtifactsManifest> stage_evaluators;
  std::optional<CompiledHelicityRecurrence> recurrence;
};

// `load_helicity_recurrence_schema`; on success the stage evaluator artifacts are taken out of the
// manifest and returned, and the runtime schema's record is released. On failure the manifest is
// left as it was.
LoadedCompiledHelicityRecurrence load_compiled_helicity_recurrence(ExecutionManifest& manifest);

}  // namespace trindle
