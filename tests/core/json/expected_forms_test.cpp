// The expected-form texts of the strict record readers: every record reader names the record it
// expected ("struct X", "struct variant E::V") in its invalid-type and invalid-length errors, the
// unknown-field and unknown-variant errors list the names they accept, and the template record
// kinds print by their display names.
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "arena_plan/direct_template.hpp"
#include "artifact/manifest.hpp"
#include "artifact/payload_container.hpp"
#include "direct_arena/template_catalog.hpp"
#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/manifest/kernel_pack_reference.hpp"
#include "engine/loading/manifest_parsing.hpp"
#include "engine/recurrence/image_build/bootstrap_build.hpp"
#include "json/record.hpp"
#include "records/amplitude_roots.hpp"
#include "records/color_contraction.hpp"
#include "records/compiled_route.hpp"
#include "records/compiled_route_records.hpp"
#include "records/contraction_ir.hpp"
#include "records/contraction_records.hpp"
#include "records/crossing_ir.hpp"
#include "records/evaluator_manifest.hpp"
#include "records/execution_manifest.hpp"
#include "records/execution_manifest_fwd.hpp"
#include "records/execution_plan.hpp"
#include "records/execution_summary.hpp"
#include "records/helicity_classes.hpp"
#include "records/helicity_materialization.hpp"
#include "records/helicity_proofs.hpp"
#include "records/helicity_recurrence.hpp"
#include "records/helicity_routes.hpp"
#include "records/kernel_pack.hpp"
#include "records/model_parameter_evaluator.hpp"
#include "records/particle_identity.hpp"
#include "records/plan_census.hpp"
#include "records/plan_interactions.hpp"
#include "records/plan_lowering.hpp"
#include "records/plan_particles.hpp"
#include "records/plan_slot_refs.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_sources.hpp"
#include "records/plan_stages.hpp"
#include "records/plan_storage.hpp"
#include "records/plane_arena_bindings.hpp"
#include "records/plane_arena_stage.hpp"
#include "records/process_physics.hpp"
#include "records/propagator_ir.hpp"
#include "records/replay_groups.hpp"
#include "records/runtime_model.hpp"
#include "records/selector_executions.hpp"
#include "records/source_ir.hpp"
#include "records/stage_artifacts.hpp"
#include "records/stage_evaluators.hpp"
#include "records/topology_replay.hpp"
#include "records/topology_replay_proof.hpp"
#include "recurrence/bootstrap/process_remap.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "recurrence/manifest/inspection_summary.hpp"
#include "recurrence/manifest/plan_records.hpp"
#include "recurrence/manifest/plan_summary.hpp"
#include "recurrence/manifest/relation_discovery.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"
#include "recurrence/manifest/source_ir.hpp"
#include "recurrence/on_the_fly/execution_manifest.hpp"
#include "recurrence/on_the_fly/execution_manifest_parts.hpp"
#include "recurrence/on_the_fly/public_metadata.hpp"
#include "recurrence/on_the_fly/seed_identity.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template_json/catalog_binding_rows.hpp"
#include "recurrence/template_json/catalog_orbit_rows.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/catalog_state_rows.hpp"
#include "recurrence/template_json/exact_factor.hpp"
#include "recurrence/template_json/semantic_catalog.hpp"

namespace trindle::expected_forms_test {

// Every record name the readers use, by the document family that reads it; a union's struct variant
// is named `Union::Variant`.
constexpr std::string_view kRecordNames[] = {
    // The artifact manifest.
    "VersionSet", "Target", "Producer", "ArtifactModel", "ConfigurationAdjustment", "ArtifactConfiguration",
    "ProcessAlias", "ArtifactProcess", "ArtifactRuntime", "Payload", "Dependency", "ArtifactManifest",
    "EvaluatorPayloadContainerExtension",
    // Process physics.
    "Coverage", "ExternalParticle", "Helicity", "LcColorFlow", "ContractedColor", "ReductionGroup", "Reduction",
    "ModelParameter", "SelectorCapabilities", "ProcessPhysics",
    // The execution manifest and plan.
    "ExecutionManifest", "ExecutionManifestHeader", "ExecutionSetManifest", "ExecutionSetEntry", "ExecutionSummary",
    "ExecutionMaterializationCensus", "ExecutionPlan", "EvaluatorSetManifestWire",
    "CompiledColorContractionPayloadManifest", "HelicitySelectorExecutionManifest", "ColorSelectorExecutionManifest",
    "ColorTopologyReplayManifest", "GenericPropagatorIrManifest", "GenericSourceFillManifest",
    "GenericColorContractionManifest", "GenericColorContractionEntryManifest",
    "GenericRepeatedColorContractionBlockManifest", "GenericRepeatedColorContractionEntryManifest",
    "GenericAmplitudeRootManifest", "GenericContractionIrManifest", "GenericValueSlotRefManifest",
    "GenericSourceStateIrManifest", "GenericCrossingIrManifest", "GenericParticleIdentityIrManifest",
    "GenericSourceIrManifest", "GenericSourceRecordManifest", "GenericMomentumSlotManifest", "GenericStageManifest",
    "GenericInteractionManifest", "GenericLoweringManifest", "GenericInteractionMomentumSlotsManifest",
    "GenericSlotRefManifest", "GenericAmplitudeStageManifest", "GenericColorTopologyReplayAmplitudeManifest",
    "GenericColorTopologyReplayPhysicalGroupManifest", "GenericColorTopologyReplayMappingManifest",
    "GenericColorTopologyReplayGroupRouteManifest", "GenericStageEvaluatorArtifactsManifest",
    "GenericSerializedStageEvaluatorManifest", "GenericStageInputComponentManifest", "GenericStageOutputSlotManifest",
    "GenericExternalParticleManifest", "GenericRuntimeModelManifest", "GenericRuntimeModelParameterManifest",
    "GenericRuntimeParticleManifest", "GenericRuntimeNormalizationManifest", "GenericParameterLayoutManifest",
    "GenericCurrentStorageManifest", "GenericCurrentSlotManifest", "GenericValueStorageManifest",
    "GenericValueSlotManifest", "GenericModelParameterEvaluatorManifest", "GenericDerivedParameterOutputManifest",
    "CompiledPlaneArenaStageManifest", "CompiledPlaneInputBindingManifest", "CompiledPlaneOutputBindingManifest",
    "CompiledPlaneLeafManifest", "NativeCompiledDirectTargetManifest", "NativeCompiledDirectApplicationManifest",
    "OstrelPlaneApplicationManifest", "HelicityMaterializedAmplitudeRouteManifest",
    "HelicityMaterializedSelectorScheduleManifest", "HelicityMaterializedSourceRouteManifest",
    "HelicityRecurrenceManifest", "HelicityRecurrenceProofCountsManifest", "HelicityRecurrenceClassManifest",
    "HelicityRecurrenceProofManifest", "HelicityRecurrenceMaterializationManifest", "HelicitySelectorDomainManifest",
    "HelicitySelectorSourceStateManifest", "HelicityCurrentReplayMemberManifest",
    "HelicitySourceStateMappingManifest", "HelicityAmplitudeReplayMemberManifest",
    "HelicityAmplitudeReplayClassManifest", "LcTopologyReplayManifest", "LcTopologyReplayGroupManifest",
    "LcTopologyReplayProofManifest", "LcTopologyReplaySectorPermutationManifest",
    "LcTopologyReplayLabelPermutationManifest",
    // Struct variants of the execution manifest.
    "GenericFactorizedColorContractionBlockManifest::KleinFourWalsh",
    "GenericFactorizedColorContractionBlockManifest::ElementaryAbelianWalsh", "EvaluatorManifest::OstrelApplication",
    "EvaluatorManifest::CompiledComplex", "EvaluatorManifest::Chunked", "EvaluatorManifest::Jit",
    // Kernel packs and eager descriptors.
    "PreparedKernelPackManifest", "PreparedKernelTargetManifest", "PreparedKernelManifest",
    "PreparedKernelVariantManifest", "PreparedKernelInputManifest", "NativeReductionGroupsDescriptor",
    "EagerDirectTableManifest", "CanonicalNormalization",
    // The eager runtime.
    "EagerV3ExecutionManifest", "EagerV3RuntimeOptions", "EagerV3PlanSummary", "EagerV3RuntimeContainer",
    "EagerV3DagSummary", "EagerV3MaterializationCensus", "EagerV3InspectionSummary", "EagerV3SelectorWork",
    "EagerV3KernelPackReference",
    // Direct templates.
    "RecurrenceDirectTemplateCatalogManifest", "RecurrenceDirectTemplateManifest",
    "RecurrenceDirectPayloadBindingManifest", "RecurrenceDirectParameterBindingManifest::Plane",
    "RecurrenceDirectParameterBindingManifest::Scalar", "RecurrenceDirectPlaneProjectionManifest::ParentCurrent",
    "RecurrenceDirectPlaneProjectionManifest::DestinationCurrent",
    "RecurrenceDirectPlaneProjectionManifest::DestinationAmplitude",
    "RecurrenceDirectPlaneProjectionManifest::Momentum", "RecurrenceDirectScalarProjectionManifest::ExactFactor",
    "RecurrenceDirectScalarProjectionManifest::Literal", "RecurrenceDirectScalarProjectionManifest::IntrinsicScale",
    "RecurrenceDirectScalarProjectionManifest::Parameter",
    // The recurrence runtime.
    "RecurrenceExecutionManifest", "RecurrenceRuntimeOptions", "RecurrencePlanSummary",
    "RecurrenceHelicitySelectorCompanionManifest", "RecurrenceHelicityDispatchReference",
    "RecurrenceHelicitySelectorColorView", "RecurrenceProcessBinding", "RecurrenceProcessRemap",
    "RecurrenceSparseBijection", "RecurrenceRuntimeContainer", "RecurrenceColorFftProvenance",
    "RecurrencePublicColorFlow", "RecurrenceRuntimeParameter", "RecurrenceParameterProjection",
    "RecurrenceSourceTemplate", "RecurrenceExternalLeg", "RecurrenceParticleMass", "RecurrenceNormalization",
    "RecurrenceGenericSourceStateIr", "RecurrenceGenericCrossingIr", "RecurrenceGenericParticleIdentityIr",
    "RecurrenceGenericSourceIr", "RecurrenceKernelPackReference", "RecurrenceInspectionSummary",
    "RecurrenceStructuralZeroPhysicalSectorCertificate", "RecurrenceScheduleSummary",
    "RecurrenceSelectorPersistedUnion", "RecurrenceSelectorRepresentative", "RecurrenceSelectorWorkCertificate",
    "RecurrenceConstructionSummary", "RecurrenceDirectArenaSummary", "RecurrenceRuntimeContainerMember",
    "RecurrenceColorProjectionCertificate", "RecurrenceRelationDiscoverySummary",
    "RecurrenceRelationRejectedDiagnostics", "RecurrenceRelationDiscoveryScope", "RecurrenceRelationDiscoveryProbe",
    "RecurrenceRelationCertificateReplay", "RecurrenceRelationCertificateSample", "RecurrenceRelationExactFactor",
    "RecurrenceRelationRejectedCandidate", "RecurrenceGenerationTimings", "RecurrenceSummary",
    "RecurrenceRuntimeMetadata", "RecurrenceColorContractionReference", "RecurrenceColorFactorizationReference",
    "RecurrenceBootstrapBuildContextV1",
    // The semantic template catalog.
    "SemanticCatalogJson", "CatalogHeaderJson", "ExactFactorJson", "ParameterJson", "CurrentStateJson",
    "LCColorSourceSeedJson", "SourceJson", "QuantumFlowJson", "ContactOrbitCertificateJson", "ContactOrbitStepJson",
    "TransitionJson", "PropagatorJson", "ClosureJson", "LCColorTransitionWitnessJson", "ColorContractionJson",
    "SymmetryProofJson", "RuntimeHelicityVariantJson", "RuntimeHelicityContractJson", "EvaluatorBindingJson",
    // The on-the-fly runtime.
    "OnTheFlyExecutionManifest", "OnTheFlyKernelPackReference", "OnTheFlyRuntimeOptions", "OnTheFlySelectorPolicy",
    "OnTheFlySelectorCensus", "OnTheFlyRuntimeContainer", "OnTheFlyRuntimeMetadata", "OnTheFlyPublicMetadataV1",
    // On-the-fly process seeds.
    "OnTheFlyProcessSeedStateIdentityV1", "OnTheFlyProcessSeedSourceIdentityV1", "OnTheFlyProcessSeedIdentityV1",
    "OnTheFlyProcessSeedProjectionV1", "SourceStateProjection", "ParameterProjection", "CouplingLimitProjection",
    "CouplingHierarchyProjection", "FermionPairingProjection", "PairingEndpointProjection", "PairingClassProjection",
    "NormalizationProjection", "SourceAnchorProjection", "ExactFactorProjection", "SourceCrossingProjection",
};

// Records of the list above that have no reader yet; a name leaves this list when its reader lands.
constexpr std::string_view kPendingRecordNames[] = {
    "CanonicalNormalization",
};

// How null is named in "invalid type" messages: by the artifact-manifest family, and by the
// manifest, header and catalog families.
constexpr std::string_view kUnitValue = "unit value";
// The choice between the two texts affects the `null` check alone, so a wrong pick fails one
// expectation and leaves the rest of the row passing. It belongs to the reader and not to the
// section of the table: RecurrenceBootstrapBuildContextV1 stands among the recurrence runtime
// rows, which otherwise use kNull, yet it takes kUnitValue, as the artifact manifest and
// on-the-fly rows do.
constexpr std::string_view kNull = "null";
// A record whose every field may be left off: an array of any shorter length reads.
constexpr bool kShortArraysRead = false;

// Reads a whole document as T; "ok" or the error's message.
template <typename T>
std::string read_message(std::string_view text) {
  // Turning the exception into a string lets the tests compare success and failure with one
  // EXPECT_EQ and lets a table hold the expected outcome as text. JsonReadError alone is caught;
  // another exception type passes through to the test instead of being mistaken for a reader's
  // message.
  try {
    // Nothing of the record that was read is kept. The question here is whether the read throws,
    // so a case that expects "ok" proves that the text is accepted and says nothing about the
    // values the fields received.
    read_json_document<T>(text);
  } catch (const JsonReadError& error) {
    // The function returns a std::string by value, so the text is the caller's own and outlives
    // the exception object, which ends with this handler.
    return error.message();
  }
  // This word is matched literally by the empty-array check for records that accept short arrays,
  // so changing it means changing that expectation too.
  return "ok";
}

// Builds the count part of the length texts, with the singular for exactly one: 1 gives "1
// element", while 0 gives "0 elements" and 7 gives "7 elements". Rows with one field, such as
// CompiledColorContractionPayloadManifest, depend on the singular form. Both the record and the
// variant test build their texts with it, so the two kinds of error must follow the same wording.
std::string elements(std::size_t count) { return fmt::format("{} {}", count, count == 1 ? "element" : "elements"); }

// One row of the record table. The C++ type of the record is gone from the row: what depends on it
// is held as two plain function pointers, so records of unrelated types fit in one vector and a
// single loop can check them. The string views do not own their text, so they must refer to
// something that lives as long as the table, as string literals do.
struct RecordCase {
  // The bare name, without the "struct " prefix that the test puts in front. It is also the key by
  // which the coverage test finds the row in kRecordNames, so it must be spelled the same there.
  std::string_view name;
  // Written by hand and not taken from the RecordSpec, so that the spec is checked against an
  // independent number. Adding or removing a field in a reader means changing its row here. Fields
  // that may be left off count as well: ExecutionManifestHeader has 2 although an empty array
  // reads.
  std::size_t field_count;
  // The word for null in this reader's invalid-type message, either kUnitValue or kNull.
  std::string_view null_text;
  // Mind the polarity: true means that `[]` must be refused with a length error, false means that
  // it must read. The constant kShortArraysRead is therefore false, although its name sounds like
  // a yes.
  bool short_array_fails;
  // Held as a pointer and called inside the test, so building the table does not build or touch
  // any spec.
  const RecordSpec& (*spec)();
  // An instance of read_message for this record's type, so calling it gives either "ok" or the
  // error text and the loop needs no template of its own.
  std::string (*read)(std::string_view text);
};

// Makes a row from a type and its expected texts. T and the name are paired by hand, and a row
// that names the wrong type is caught when the test compares the spec's text with "struct " plus
// the name. Most readers refuse an empty array, hence the default; a row passes kShortArraysRead
// only when every field of the record may be left off.
template <typename T>
RecordCase record(std::string_view name, std::size_t field_count, std::string_view null_text,
                  bool short_array_fails = true) {
  // This is aggregate initialization, so the values must stay in the order in which RecordCase
  // declares its members. Taking the address of `spec` as a plain function pointer needs it to be
  // a static member with exactly that return type, so a type whose codec lacks one does not
  // compile into the table.
  return {name, field_count, null_text, short_array_fails, &RecordCodec<T>::spec, &read_message<T>};
}

// The body of a union's variant, met through the union: the array form holding only the tag.
struct VariantCase {
  // The full `Union::Variant` form, which the length error prints after "struct variant " and
  // which the coverage test looks up in kRecordNames.
  std::string_view name;
  // The tag as it is spelled in the document, which can differ from the C++ style name:
  // EvaluatorManifest::Jit is selected by "jit-quillara-evaluator". A tag that the union does not
  // know would give an unknown-variant error instead of the length error that the test expects.
  std::string_view tag;
  // The fields of the body without the tag. The reader counts the length in the same way: the
  // array `["plane"]` holds one element but is reported as length 0, against an expected 1
  // element.
  std::size_t field_count;
  // Reads the union and not the variant, because the tag is what leads the reader to the variant's
  // body. Rows of the same union therefore share one function and differ in tag, name and count.
  std::string (*read)(std::string_view text);
};

// Takes the union as its template argument. Nothing ties the name to the tag at compile time, so
// swapping the names of two variants compiles and shows up as a wrong name in the length error
// when the test runs.
template <typename U>
VariantCase variant(std::string_view name, std::string_view tag, std::size_t field_count) {
  // There is no spec pointer as in a RecordCase, so a variant is checked through the message of a
  // real read and not through the strings of a spec.
  return {name, tag, field_count, &read_message<U>};
}

// The records that are read directly, shared by the test of the error texts and the coverage test.
// A new reader needs three edits that belong together: a row here, its name in kRecordNames, and
// the removal of that name from kPendingRecordNames if it was waiting there. The coverage test
// fails when one of them is forgotten.
const std::vector<RecordCase>& record_cases() {
  // A function-local static is built on the first call and kept for the rest of the program, so
  // both tests see the same rows whatever order they run in. The order of the rows carries no
  // meaning for the tests; the groups are there to keep the table easy to compare with
  // kRecordNames. Each name may appear once.
  static const std::vector<RecordCase> cases = {
      // The artifact manifest.
      record<VersionSet>("VersionSet", 7, kUnitValue),
      record<Target>("Target", 2, kUnitValue),
      record<Producer>("Producer", 6, kUnitValue),
      record<ArtifactModel>("ArtifactModel", 5, kUnitValue),
      record<ConfigurationAdjustment>("ConfigurationAdjustment", 2, kUnitValue),
      record<ArtifactConfiguration>("ArtifactConfiguration", 4, kUnitValue),
      record<ProcessAlias>("ProcessAlias", 4, kUnitValue),
      record<ArtifactProcess>("ArtifactProcess", 7, kUnitValue),
      record<ArtifactRuntime>("ArtifactRuntime", 5, kUnitValue),
      record<Payload>("Payload", 8, kUnitValue),
      record<Dependency>("Dependency", 7, kUnitValue),
      record<ArtifactManifest>("ArtifactManifest", 13, kUnitValue),
      record<EvaluatorPayloadContainerExtension>("EvaluatorPayloadContainerExtension", 7, kUnitValue),
      // Process physics.
      record<Coverage>("Coverage", 4, kNull),
      record<ExternalParticle>("ExternalParticle", 7, kNull),
      record<Helicity>("Helicity", 7, kNull),
      record<LcColorFlow>("LcColorFlow", 6, kNull),
      record<ContractedColor>("ContractedColor", 3, kNull),
      record<ReductionGroup>("ReductionGroup", 5, kNull),
      record<Reduction>("Reduction", 2, kNull),
      record<ModelParameter>("ModelParameter", 5, kNull),
      record<SelectorCapabilities>("SelectorCapabilities", 3, kNull),
      record<ProcessPhysics>("ProcessPhysics", 13, kNull),
      // The execution manifest and plan.
      record<ExecutionManifest>("ExecutionManifest", 16, kNull),
      record<ExecutionManifestHeader>("ExecutionManifestHeader", 2, kNull, kShortArraysRead),
      record<ExecutionSetManifest>("ExecutionSetManifest", 4, kNull),
      record<ExecutionSetEntry>("ExecutionSetEntry", 3, kNull),
      record<ExecutionSummary>("ExecutionSummary", 6, kNull),
      record<ExecutionMaterializationCensus>("ExecutionMaterializationCensus", 5, kNull),
      record<ExecutionPlan>("ExecutionPlan", 16, kNull),
      record<EvaluatorSetManifestWire>("EvaluatorSetManifestWire", 8, kNull),
      record<CompiledColorContractionPayloadManifest>("CompiledColorContractionPayloadManifest", 1, kNull),
      record<HelicitySelectorExecutionManifest>("HelicitySelectorExecutionManifest", 3, kNull),
      record<ColorSelectorExecutionManifest>("ColorSelectorExecutionManifest", 2, kNull),
      record<ColorTopologyReplayManifest>("ColorTopologyReplayManifest", 9, kNull, kShortArraysRead),
      record<GenericPropagatorIrManifest>("GenericPropagatorIrManifest", 19, kNull),
      record<GenericSourceFillManifest>("GenericSourceFillManifest", 2, kNull),
      record<GenericColorContractionManifest>("GenericColorContractionManifest", 6, kNull),
      record<GenericColorContractionEntryManifest>("GenericColorContractionEntryManifest", 4, kNull),
      record<GenericRepeatedColorContractionBlockManifest>("GenericRepeatedColorContractionBlockManifest", 4, kNull),
      record<GenericRepeatedColorContractionEntryManifest>("GenericRepeatedColorContractionEntryManifest", 4, kNull),
      record<GenericAmplitudeRootManifest>("GenericAmplitudeRootManifest", 19, kNull),
      record<GenericContractionIrManifest>("GenericContractionIrManifest", 6, kNull),
      record<GenericValueSlotRefManifest>("GenericValueSlotRefManifest", 6, kNull),
      record<GenericSourceStateIrManifest>("GenericSourceStateIrManifest", 3, kNull),
      record<GenericCrossingIrManifest>("GenericCrossingIrManifest", 5, kNull),
      record<GenericParticleIdentityIrManifest>("GenericParticleIdentityIrManifest", 9, kNull),
      record<GenericSourceIrManifest>("GenericSourceIrManifest", 9, kNull),
      record<GenericSourceRecordManifest>("GenericSourceRecordManifest", 27, kNull),
      record<GenericMomentumSlotManifest>("GenericMomentumSlotManifest", 6, kNull),
      record<GenericStageManifest>("GenericStageManifest", 11, kNull),
      record<GenericInteractionManifest>("GenericInteractionManifest", 20, kNull),
      record<GenericLoweringManifest>("GenericLoweringManifest", 10, kNull),
      record<GenericInteractionMomentumSlotsManifest>("GenericInteractionMomentumSlotsManifest", 3, kNull),
      record<GenericSlotRefManifest>("GenericSlotRefManifest", 4, kNull),
      record<GenericAmplitudeStageManifest>("GenericAmplitudeStageManifest", 5, kNull),
      record<GenericColorTopologyReplayAmplitudeManifest>("GenericColorTopologyReplayAmplitudeManifest", 4, kNull),
      record<GenericColorTopologyReplayPhysicalGroupManifest>("GenericColorTopologyReplayPhysicalGroupManifest", 5,
                                                              kNull),
      record<GenericColorTopologyReplayMappingManifest>("GenericColorTopologyReplayMappingManifest", 2, kNull),
      record<GenericColorTopologyReplayGroupRouteManifest>("GenericColorTopologyReplayGroupRouteManifest", 3, kNull),
      record<GenericStageEvaluatorArtifactsManifest>("GenericStageEvaluatorArtifactsManifest", 13, kNull),
      record<GenericSerializedStageEvaluatorManifest>("GenericSerializedStageEvaluatorManifest", 20, kNull),
      record<GenericStageInputComponentManifest>("GenericStageInputComponentManifest", 6, kNull),
      record<GenericStageOutputSlotManifest>("GenericStageOutputSlotManifest", 8, kNull),
      record<GenericExternalParticleManifest>("GenericExternalParticleManifest", 6, kNull),
      record<GenericRuntimeModelManifest>("GenericRuntimeModelManifest", 1, kNull, kShortArraysRead),
      record<GenericRuntimeModelParameterManifest>("GenericRuntimeModelParameterManifest", 7, kNull),
      record<GenericRuntimeParticleManifest>("GenericRuntimeParticleManifest", 3, kNull),
      record<GenericRuntimeNormalizationManifest>("GenericRuntimeNormalizationManifest", 6, kNull, kShortArraysRead),
      record<GenericParameterLayoutManifest>("GenericParameterLayoutManifest", 8, kNull),
      record<GenericCurrentStorageManifest>("GenericCurrentStorageManifest", 4, kNull),
      record<GenericCurrentSlotManifest>("GenericCurrentSlotManifest", 15, kNull),
      record<GenericValueStorageManifest>("GenericValueStorageManifest", 4, kNull),
      record<GenericValueSlotManifest>("GenericValueSlotManifest", 16, kNull),
      record<GenericModelParameterEvaluatorManifest>("GenericModelParameterEvaluatorManifest", 5, kNull),
      record<GenericDerivedParameterOutputManifest>("GenericDerivedParameterOutputManifest", 4, kNull),
      record<CompiledPlaneArenaStageManifest>("CompiledPlaneArenaStageManifest", 12, kNull),
      record<CompiledPlaneInputBindingManifest>("CompiledPlaneInputBindingManifest", 6, kNull),
      record<CompiledPlaneOutputBindingManifest>("CompiledPlaneOutputBindingManifest", 3, kNull),
      record<CompiledPlaneLeafManifest>("CompiledPlaneLeafManifest", 9, kNull),
      record<NativeCompiledDirectTargetManifest>("NativeCompiledDirectTargetManifest", 2, kNull),
      record<NativeCompiledDirectApplicationManifest>("NativeCompiledDirectApplicationManifest", 14, kNull),
      record<OstrelPlaneApplicationManifest>("OstrelPlaneApplicationManifest", 21, kNull),
      record<HelicityMaterializedAmplitudeRouteManifest>("HelicityMaterializedAmplitudeRouteManifest", 4, kNull),
      record<HelicityMaterializedSelectorScheduleManifest>("HelicityMaterializedSelectorScheduleManifest", 4, kNull),
      record<HelicityMaterializedSourceRouteManifest>("HelicityMaterializedSourceRouteManifest", 8, kNull),
      record<HelicityRecurrenceManifest>("HelicityRecurrenceManifest", 15, kNull),
      record<HelicityRecurrenceProofCountsManifest>("HelicityRecurrenceProofCountsManifest", 10, kNull),
      record<HelicityRecurrenceClassManifest>("HelicityRecurrenceClassManifest", 6, kNull),
      record<HelicityRecurrenceProofManifest>("HelicityRecurrenceProofManifest", 4, kNull),
      record<HelicityRecurrenceMaterializationManifest>("HelicityRecurrenceMaterializationManifest", 11, kNull),
      record<HelicitySelectorDomainManifest>("HelicitySelectorDomainManifest", 3, kNull),
      record<HelicitySelectorSourceStateManifest>("HelicitySelectorSourceStateManifest", 2, kNull),
      record<HelicityCurrentReplayMemberManifest>("HelicityCurrentReplayMemberManifest", 3, kNull),
      record<HelicitySourceStateMappingManifest>("HelicitySourceStateMappingManifest", 11, kNull),
      record<HelicityAmplitudeReplayMemberManifest>("HelicityAmplitudeReplayMemberManifest", 3, kNull),
      record<HelicityAmplitudeReplayClassManifest>("HelicityAmplitudeReplayClassManifest", 4, kNull),
      record<LcTopologyReplayManifest>("LcTopologyReplayManifest", 8, kNull, kShortArraysRead),
      record<LcTopologyReplayGroupManifest>("LcTopologyReplayGroupManifest", 5, kNull),
      record<LcTopologyReplayProofManifest>("LcTopologyReplayProofManifest", 3, kNull, kShortArraysRead),
      record<LcTopologyReplaySectorPermutationManifest>("LcTopologyReplaySectorPermutationManifest", 5, kNull),
      record<LcTopologyReplayLabelPermutationManifest>("LcTopologyReplayLabelPermutationManifest", 2, kNull),
      // Kernel packs and eager descriptors.
      record<PreparedKernelPackManifest>("PreparedKernelPackManifest", 12, kNull),
      record<PreparedKernelTargetManifest>("PreparedKernelTargetManifest", 5, kNull),
      record<PreparedKernelManifest>("PreparedKernelManifest", 12, kNull),
      record<PreparedKernelVariantManifest>("PreparedKernelVariantManifest", 19, kNull),
      record<PreparedKernelInputManifest>("PreparedKernelInputManifest", 5, kNull),
      record<NativeReductionGroupsDescriptor>("NativeReductionGroupsDescriptor", 8, kNull),
      record<EagerDirectTableManifest>("EagerDirectTableManifest", 17, kNull),
      // The eager runtime.
      record<EagerV3ExecutionManifest>("EagerV3ExecutionManifest", 12, kNull),
      record<EagerV3RuntimeOptions>("EagerV3RuntimeOptions", 2, kNull),
      record<EagerV3PlanSummary>("EagerV3PlanSummary", 9, kNull),
      record<EagerV3RuntimeContainer>("EagerV3RuntimeContainer", 9, kNull),
      record<EagerV3DagSummary>("EagerV3DagSummary", 6, kNull),
      record<EagerV3MaterializationCensus>("EagerV3MaterializationCensus", 5, kNull),
      record<EagerV3InspectionSummary>("EagerV3InspectionSummary", 24, kNull),
      record<EagerV3SelectorWork>("EagerV3SelectorWork", 12, kNull),
      record<EagerV3KernelPackReference>("EagerV3KernelPackReference", 2, kNull),
      // Direct templates.
      record<RecurrenceDirectTemplateCatalogManifest>("RecurrenceDirectTemplateCatalogManifest", 15, kNull),
      record<RecurrenceDirectTemplateManifest>("RecurrenceDirectTemplateManifest", 24, kNull),
      record<RecurrenceDirectPayloadBindingManifest>("RecurrenceDirectPayloadBindingManifest", 24, kNull),
      // The recurrence runtime.
      record<RecurrenceExecutionManifest>("RecurrenceExecutionManifest", 23, kNull),
      record<RecurrenceRuntimeOptions>("RecurrenceRuntimeOptions", 2, kNull),
      record<RecurrencePlanSummary>("RecurrencePlanSummary", 14, kNull),
      record<RecurrenceHelicitySelectorCompanionManifest>("RecurrenceHelicitySelectorCompanionManifest", 5, kNull),
      record<RecurrenceHelicityDispatchReference>("RecurrenceHelicityDispatchReference", 6, kNull),
      record<RecurrenceHelicitySelectorColorView>("RecurrenceHelicitySelectorColorView", 2, kNull),
      record<RecurrenceProcessBinding>("RecurrenceProcessBinding", 11, kNull),
      record<RecurrenceProcessRemap>("RecurrenceProcessRemap", 12, kNull),
      record<RecurrenceSparseBijection>("RecurrenceSparseBijection", 2, kNull),
      record<RecurrenceRuntimeContainer>("RecurrenceRuntimeContainer", 10, kNull),
      record<RecurrenceColorFftProvenance>("RecurrenceColorFftProvenance", 9, kNull),
      record<RecurrencePublicColorFlow>("RecurrencePublicColorFlow", 3, kNull),
      record<RecurrenceRuntimeParameter>("RecurrenceRuntimeParameter", 6, kNull),
      record<RecurrenceParameterProjection>("RecurrenceParameterProjection", 5, kNull),
      record<RecurrenceSourceTemplate>("RecurrenceSourceTemplate", 8, kNull),
      record<RecurrenceExternalLeg>("RecurrenceExternalLeg", 5, kNull),
      record<RecurrenceParticleMass>("RecurrenceParticleMass", 2, kNull),
      record<RecurrenceNormalization>("RecurrenceNormalization", 9, kNull),
      record<RecurrenceGenericSourceStateIr>("RecurrenceGenericSourceStateIr", 3, kNull),
      record<RecurrenceGenericCrossingIr>("RecurrenceGenericCrossingIr", 5, kNull),
      record<RecurrenceGenericParticleIdentityIr>("RecurrenceGenericParticleIdentityIr", 9, kNull),
      record<RecurrenceGenericSourceIr>("RecurrenceGenericSourceIr", 9, kNull),
      record<RecurrenceKernelPackReference>("RecurrenceKernelPackReference", 2, kNull),
      record<RecurrenceInspectionSummary>("RecurrenceInspectionSummary", 22, kNull),
      record<RecurrenceStructuralZeroPhysicalSectorCertificate>("RecurrenceStructuralZeroPhysicalSectorCertificate", 5,
                                                                kNull),
      record<RecurrenceScheduleSummary>("RecurrenceScheduleSummary", 10, kNull),
      record<RecurrenceSelectorPersistedUnion>("RecurrenceSelectorPersistedUnion", 7, kNull),
      record<RecurrenceSelectorRepresentative>("RecurrenceSelectorRepresentative", 10, kNull),
      record<RecurrenceSelectorWorkCertificate>("RecurrenceSelectorWorkCertificate", 4, kNull),
      record<RecurrenceConstructionSummary>("RecurrenceConstructionSummary", 8, kNull),
      record<RecurrenceDirectArenaSummary>("RecurrenceDirectArenaSummary", 10, kNull),
      record<RecurrenceRuntimeContainerMember>("RecurrenceRuntimeContainerMember", 4, kNull),
      record<RecurrenceColorProjectionCertificate>("RecurrenceColorProjectionCertificate", 6, kNull),
      record<RecurrenceRelationDiscoverySummary>("RecurrenceRelationDiscoverySummary", 25, kNull),
      record<RecurrenceRelationRejectedDiagnostics>("RecurrenceRelationRejectedDiagnostics", 7, kNull),
      record<RecurrenceRelationDiscoveryScope>("RecurrenceRelationDiscoveryScope", 4, kNull),
      record<RecurrenceRelationDiscoveryProbe>("RecurrenceRelationDiscoveryProbe", 15, kNull),
      record<RecurrenceRelationCertificateReplay>("RecurrenceRelationCertificateReplay", 3, kNull),
      record<RecurrenceRelationCertificateSample>("RecurrenceRelationCertificateSample", 7, kNull),
      record<RecurrenceRelationExactFactor>("RecurrenceRelationExactFactor", 4, kNull),
      record<RecurrenceRelationRejectedCandidate>("RecurrenceRelationRejectedCandidate", 1, kNull),
      record<RecurrenceGenerationTimings>("RecurrenceGenerationTimings", 6, kNull),
      record<RecurrenceSummary>("RecurrenceSummary", 6, kNull),
      record<RecurrenceRuntimeMetadata>("RecurrenceRuntimeMetadata", 9, kNull),
      record<RecurrenceColorContractionReference>("RecurrenceColorContractionReference", 18, kNull),
      record<RecurrenceColorFactorizationReference>("RecurrenceColorFactorizationReference", 3, kNull),
      record<RecurrenceBootstrapBuildContextV1>("RecurrenceBootstrapBuildContextV1", 7, kUnitValue),
      // The semantic template catalog.
      record<SemanticCatalogJson>("SemanticCatalogJson", 14, kNull),
      record<CatalogHeaderJson>("CatalogHeaderJson", 6, kNull),
      record<ExactFactorJson>("ExactFactorJson", 4, kNull),
      record<ParameterJson>("ParameterJson", 11, kNull),
      record<CurrentStateJson>("CurrentStateJson", 17, kNull),
      record<LCColorSourceSeedJson>("LCColorSourceSeedJson", 6, kNull),
      record<SourceJson>("SourceJson", 15, kNull),
      record<QuantumFlowJson>("QuantumFlowJson", 16, kNull),
      record<ContactOrbitCertificateJson>("ContactOrbitCertificateJson", 11, kNull),
      record<ContactOrbitStepJson>("ContactOrbitStepJson", 10, kNull),
      record<TransitionJson>("TransitionJson", 20, kNull),
      record<PropagatorJson>("PropagatorJson", 12, kNull),
      record<ClosureJson>("ClosureJson", 20, kNull),
      record<LCColorTransitionWitnessJson>("LCColorTransitionWitnessJson", 12, kNull),
      record<ColorContractionJson>("ColorContractionJson", 11, kNull),
      record<SymmetryProofJson>("SymmetryProofJson", 9, kNull),
      record<RuntimeHelicityVariantJson>("RuntimeHelicityVariantJson", 6, kNull),
      record<RuntimeHelicityContractJson>("RuntimeHelicityContractJson", 7, kNull),
      record<EvaluatorBindingJson>("EvaluatorBindingJson", 14, kNull),
      // On-the-fly process seeds.
      record<OnTheFlyProcessSeedStateIdentityV1>("OnTheFlyProcessSeedStateIdentityV1", 3, kUnitValue),
      record<OnTheFlyProcessSeedSourceIdentityV1>("OnTheFlyProcessSeedSourceIdentityV1", 4, kUnitValue),
      record<OnTheFlyProcessSeedIdentityV1>("OnTheFlyProcessSeedIdentityV1", 9, kUnitValue),
      record<OnTheFlyExecutionManifest>("OnTheFlyExecutionManifest", 12, kUnitValue),
      record<OnTheFlyKernelPackReference>("OnTheFlyKernelPackReference", 2, kUnitValue),
      record<OnTheFlyRuntimeOptions>("OnTheFlyRuntimeOptions", 2, kUnitValue),
      record<OnTheFlySelectorPolicy>("OnTheFlySelectorPolicy", 4, kUnitValue),
      record<OnTheFlySelectorCensus>("OnTheFlySelectorCensus", 2, kUnitValue),
      record<OnTheFlyRuntimeContainer>("OnTheFlyRuntimeContainer", 5, kUnitValue),
      record<OnTheFlyRuntimeMetadata>("OnTheFlyRuntimeMetadata", 8, kUnitValue),
      record<OnTheFlyPublicMetadataV1>("OnTheFlyPublicMetadataV1", 7, kUnitValue),
      record<OnTheFlyProcessSeedProjectionV1>("OnTheFlyProcessSeedProjectionV1", 10, kUnitValue),
      record<SourceStateProjection>("SourceStateProjection", 9, kUnitValue),
      record<ParameterProjection>("ParameterProjection", 3, kUnitValue),
      record<CouplingLimitProjection>("CouplingLimitProjection", 2, kUnitValue),
      record<CouplingHierarchyProjection>("CouplingHierarchyProjection", 2, kUnitValue),
      record<FermionPairingProjection>("FermionPairingProjection", 2, kUnitValue),
      record<PairingEndpointProjection>("PairingEndpointProjection", 3, kUnitValue),
      record<PairingClassProjection>("PairingClassProjection", 4, kUnitValue),
      record<NormalizationProjection>("NormalizationProjection", 3, kUnitValue),
      record<SourceAnchorProjection>("SourceAnchorProjection", 4, kUnitValue),
      record<ExactFactorProjection>("ExactFactorProjection", 4, kUnitValue),
      record<SourceCrossingProjection>("SourceCrossingProjection", 5, kUnitValue),
  };
  // Handing out a const reference avoids copying the table, and the reference stays valid because
  // the vector is static.
  return cases;
}

// The variants that can only be reached through their union, kept apart from the record table
// because they need a tag and their errors say "struct variant" in place of "struct". Their names
// still share one namespace with the records: the coverage test merges both tables and refuses a
// name that occurs in both.
const std::vector<VariantCase>& variant_cases() {
  // Each variant has its own row even where its union already appears, since each has its own name
  // and field count in the message. The rows need not follow the order in which a reader lists its
  // tags: the EvaluatorManifest rows here are ordered differently from the list in its
  // unknown-variant error.
  static const std::vector<VariantCase> cases = {
      variant<GenericFactorizedColorContractionBlockManifest>(
          "GenericFactorizedColorContractionBlockManifest::KleinFourWalsh", "klein-four-walsh", 1),
      variant<GenericFactorizedColorContractionBlockManifest>(
          "GenericFactorizedColorContractionBlockManifest::ElementaryAbelianWalsh", "elementary-abelian-walsh", 2),
      variant<EvaluatorManifest>("EvaluatorManifest::OstrelApplication", "ostrel-application-evaluator", 16),
      variant<EvaluatorManifest>("EvaluatorManifest::CompiledComplex", "compiled-complex-evaluator", 8),
      variant<EvaluatorManifest>("EvaluatorManifest::Chunked", "chunked-quillara-evaluator", 4),
      variant<EvaluatorManifest>("EvaluatorManifest::Jit", "jit-quillara-evaluator", 4),
      variant<RecurrenceDirectParameterBindingManifest>("RecurrenceDirectParameterBindingManifest::Plane", "plane", 1),
      variant<RecurrenceDirectParameterBindingManifest>("RecurrenceDirectParameterBindingManifest::Scalar", "scalar",
                                                        1),
      variant<RecurrenceDirectPlaneProjectionManifest>("RecurrenceDirectPlaneProjectionManifest::ParentCurrent",
                                                       "parent-current", 3),
      variant<RecurrenceDirectPlaneProjectionManifest>("RecurrenceDirectPlaneProjectionManifest::DestinationCurrent",
                                                       "destination-current", 2),
      variant<RecurrenceDirectPlaneProjectionManifest>(
          "RecurrenceDirectPlaneProjectionManifest::DestinationAmplitude", "destination-amplitude", 2),
      variant<RecurrenceDirectPlaneProjectionManifest>("RecurrenceDirectPlaneProjectionManifest::Momentum", "momentum",
                                                       2),
      variant<RecurrenceDirectScalarProjectionManifest>("RecurrenceDirectScalarProjectionManifest::ExactFactor",
                                                        "exact-factor", 1),
      variant<RecurrenceDirectScalarProjectionManifest>("RecurrenceDirectScalarProjectionManifest::Literal", "literal",
                                                        1),
      variant<RecurrenceDirectScalarProjectionManifest>("RecurrenceDirectScalarProjectionManifest::IntrinsicScale",
                                                        "intrinsic-scale-v1", 3),
      variant<RecurrenceDirectScalarProjectionManifest>("RecurrenceDirectScalarProjectionManifest::Parameter",
                                                        "parameter", 2),
  };
  return cases;
}

// Checks each record twice over: first the two strings its spec holds, then the messages that come
// out of real reads of a number, a null and an empty array. The second half matters because a
// correct spec does not prove that the reader uses it for its errors. The expectations are
// non-fatal, so one run reports every row that is wrong.
TEST(ExpectedForms, RecordsNameThemselvesInTypeAndLengthErrors) {
  for (const RecordCase& c : record_cases()) {
    // Adds the record's name to each failure inside this iteration. Without it, the expectations
    // on the spec and the reads would point to the same source lines for every row, leaving the
    // reader to work out the record from the text.
    SCOPED_TRACE(c.name);
    // The base text, which type errors print as it is and which length errors extend. For the row
    // of Target it is "struct Target".
    const std::string expected = fmt::format("struct {}", c.name);
    // The text for length errors, which adds the number of fields: Target with its 2 fields gives
    // "struct Target with 2 elements".
    const std::string with_elements = fmt::format("{} with {}", expected, elements(c.field_count));
    // The spec's text carries no position and no "expected" in front; those are added around it in
    // the full message, as the checks of the reads below show.
    EXPECT_EQ(c.spec().expected, expected);
    // This is where a changed field count shows first. If a reader gains a field and its length
    // text follows, the number in the table no longer matches until the row is updated.
    EXPECT_EQ(c.spec().length_text, with_elements);
    // A number can be neither the object form nor the array form of a record, so the reader must
    // refuse it by type before it looks at any field. The value starts at the first character,
    // hence column 1.
    EXPECT_EQ(c.read("5"), fmt::format("invalid type: integer `5`, expected {} at line 1 column 1", expected));
    // Null is refused for every row, including the records whose fields may all be left off: an
    // empty array is acceptable there, but null does not stand for an empty record.
    EXPECT_EQ(c.read("null"), fmt::format("invalid type: {}, expected {} at line 1 column 1", c.null_text, expected));
    // An empty array is the shortest possible one, so it shows the length error for any record
    // with a required field. The position is column 2, where the closing bracket of `[]` stands.
    // For rows marked kShortArraysRead the same text must give "ok". Lengths between zero and the
    // full count are not tried.
    EXPECT_EQ(c.read("[]"), c.short_array_fails
                                ? fmt::format("invalid length 0, expected {} at line 1 column 2", with_elements)
                                : "ok");
  }
}

// Gives each variant an array that ends right after its tag, so the union picks the body and the
// body finds no elements. That makes the error come from the variant and carry its full name,
// where a wrong tag or a wrong type would be reported by the union before any variant is chosen.
TEST(ExpectedForms, StructVariantsNameThemselvesInLengthErrors) {
  for (const VariantCase& c : variant_cases()) {
    // Several rows read the same union, so the trace with the variant's name is what tells them
    // apart in a failure.
    SCOPED_TRACE(c.name);
    // In a fmt pattern only the braces are special, so the brackets and quotes of the raw string
    // stay as they are: the tag "plane" gives the text `["plane"]`. The tag goes in without
    // escaping, which works because the tags hold only letters, digits and hyphens.
    const std::string text = fmt::format(R"(["{}"])", c.tag);
    // The column is one past the end of the text, unlike the record case, where it falls on the
    // closing bracket. It must be computed because the tags differ in length: `["plane"]` has 9
    // characters and gives column 10, `["scalar"]` has 10 and gives column 11. The length is 0
    // because the tag has already been consumed and is not counted.
    EXPECT_EQ(c.read(text), fmt::format("invalid length 0, expected struct variant {} with {} at line 1 column {}",
                                        c.name, elements(c.field_count), text.size() + 1));
  }
}

// The wording of the list depends on how many names are accepted, so fields and variants are each
// tried with one, two and more names. One name stands alone, two are joined with "or", and three
// or more follow "one of" and are separated by commas. The accepted names are compared as part of
// the whole message, so their order in the reader matters as well.
TEST(ExpectedForms, UnknownNamesListWhatIsAccepted) {
  // The struct has no name because it serves this one table. The array takes its size from the
  // rows, so a new case needs no other change.
  const struct {
    // A label for failure output only; it takes no part in the comparison.
    std::string_view what;
    // Each row picks its own type, chosen for the number of names it accepts:
    // CompiledColorContractionPayloadManifest has 1 field, Target 2 and Producer 6, the same
    // counts as in the record table.
    std::string (*read)(std::string_view text);
    // The object cases hold a single unknown key and leave out the record's own fields. The reader
    // must complain about the unknown key when it meets it, ahead of any field that is missing at
    // the end of the object.
    std::string_view text;
    // The column points to the opening quote of the offending name. In `{"paths": "a"}` that is
    // column 2, a bare string starts at column 1, and in `{"kind": "jit"}` the value begins at
    // column 10, after the brace, the six characters of the quoted key, the colon and the space.
    std::string_view message;
  } cases[] = {
      {"one field", &read_message<CompiledColorContractionPayloadManifest>, R"({"paths": "a"})",
       "unknown field `paths`, expected `path` at line 1 column 2"},
      {"two fields", &read_message<Target>, R"({"arch": "x"})",
       "unknown field `arch`, expected `triple` or `cpu_features` at line 1 column 2"},
      {"more fields", &read_message<Producer>, R"({"name": "x"})",
       "unknown field `name`, expected one of `distribution`, `version`, `versions`, `target`, `git_revision`, "
       "`native_build_inputs_sha256` at line 1 column 2"},
      {"one variant", &read_message<RecurrencePeakContributionCountSemantics>, R"("resident")",
       "unknown variant `resident`, expected `resident-pending-contributions-v1` at line 1 column 1"},
      {"two variants", &read_message<RecurrenceCacheFootprintPolicy>, R"("arena")",
       "unknown variant `arena`, expected `selector-active-max-v1` or `persisted-arena-v1` at line 1 column 1"},
      {"more variants", &read_message<EvaluatorManifest>, R"({"kind": "jit"})",
       "unknown variant `jit`, expected one of `ostrel-application-evaluator`, `jit-quillara-evaluator`, "
       "`compiled-complex-evaluator`, `chunked-quillara-evaluator` at line 1 column 10"},
  };
  // The label is streamed into the expectation itself, so a failure names its case without a
  // trace.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.what;
}

// Keeps the name lists and the two case tables in step, so that a reader cannot be added or
// dropped without the lists being updated. It compares names alone and reads no document. A name
// is accounted for when it is either tested or pending, never both.
TEST(ExpectedForms, EveryRecordNameIsReadOrPending) {
  // Copying the array into a set drops repeated entries, which both gives fast lookups and makes
  // duplicates visible through the size.
  const std::set<std::string_view> names(std::begin(kRecordNames), std::end(kRecordNames));
  const std::set<std::string_view> pending(std::begin(kPendingRecordNames), std::end(kPendingRecordNames));
  // If a name were listed twice, the set would hold one entry fewer than the array and the sizes
  // would differ. The failure shows the two sizes but not the name.
  EXPECT_EQ(names.size(), std::size(kRecordNames)) << "a name is listed twice";
  EXPECT_EQ(pending.size(), std::size(kPendingRecordNames)) << "a pending name is listed twice";
  // A multiset and not a set, because a set would silently swallow a name that is tested twice,
  // and the count below could never exceed one.
  std::multiset<std::string_view> read;
  // Records and variants go into the same container, so a name that appears once in each table is
  // also found as a repeat.
  for (const RecordCase& c : record_cases()) read.insert(c.name);
  for (const VariantCase& c : variant_cases()) read.insert(c.name);
  // The loop visits repeated entries one by one, so a name that is tested twice is also reported
  // twice.
  for (const std::string_view name : read) {
    // Catches the row whose name was never added to kRecordNames or is misspelled. The last loop
    // cannot find it, because that loop walks only the listed names.
    EXPECT_TRUE(names.contains(name)) << name << " is not a record name";
    EXPECT_EQ(read.count(name), 1u) << name << " is tested twice";
  }
  // A pending name outside the main list would otherwise go unnoticed, since the loop below asks
  // about pending names only for those in kRecordNames.
  for (const std::string_view name : pending) EXPECT_TRUE(names.contains(name)) << name << " is not a record name";
  // With the checks above covering stray names, this loop covers the other direction: no listed
  // name may be left without a status.
  for (const std::string_view name : names) {
    // Comparing two booleans for inequality demands that exactly one is true.
    // CanonicalNormalization passes as false and true, a tested record as true and false. On
    // failure the two are equal, so looking at `read` alone is enough to pick the message: true
    // means both hold, false means neither does.
    EXPECT_NE(read.contains(name), pending.contains(name))
        << name << (read.contains(name) ? " is read and still pending" : " is neither read nor pending");
  }
}

// Pins the display names of the record kinds to the numeric values of TemplateStringOwner, so that
// a reordered enumeration or a renamed kind is noticed.
TEST(ExpectedForms, TemplateRecordKindNames) {
  // The position in this array is the enumerator's value, starting from 0, so "RuntimeHelicity" is
  // expected for 3 and "SymmetryProof" for 11. Sorting or regrouping the names breaks the test; a
  // new kind belongs at the index that equals its value.
  constexpr std::string_view kNames[] = {
      "Parameter", "CurrentState", "Source", "RuntimeHelicity", "QuantumFlow", "ContactOrbitCertificate",
      "ContactOrbitStep", "Transition", "Propagator", "Closure", "ColorContraction", "SymmetryProof",
  };
  // The bound comes from the names and not from the enumeration, so only kinds with an entry above
  // are checked and a kind added after the last one needs an entry of its own.
  for (std::size_t kind = 0; kind < std::size(kNames); ++kind) {
    // The cast turns the index into an enumerator, which relies on the kinds having consecutive
    // values. The index is streamed so that a failure tells which position disagrees.
    EXPECT_EQ(template_string_owner_name(static_cast<TemplateStringOwner>(kind)), kNames[kind]) << kind;
  }
}

}  // namespace trindle::expected_forms_test
