// The load-time rules of a recurrence execution manifest's runtime metadata, source templates,
// colour-contraction reference and helicity-selector companion. Pure, read-only checks that
// return nothing or throw the first failing rule's TrindleError; the step order is part of the
// behaviour. `parse_recurrence_execution_manifest` runs them; the on-the-fly runtime shares the
// normalization and symmetric-group FFT rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Runtime metadata.

// Checked with the manifest's `external_pdg_order` and `color_accuracy` and the primary plan's
// inspection summary.
void check_recurrence_runtime_metadata(const RecurrenceRuntimeMetadata& metadata,
                                       std::span<const std::int32_t> external_pdg_order,
                                       std::string_view color_accuracy, const RecurrenceInspectionSummary& inspection);
void check_recurrence_runtime_parameters(std::span<const RecurrenceRuntimeParameter> parameters,
                                         std::span<const std::array<double, 2>> prepared_defaults,
                                         std::span<const RecurrenceParameterProjection> projection,
                                         std::uint64_t parameter_count);
void check_recurrence_normalization(const RecurrenceNormalization& normalization, std::string_view color_accuracy);

// Whose public labels the legs carry: the execution manifest's, which must be canonical (not 0,
// each used once), or a builder input's, which follow the input's own rule (0 allowed) and which
// the manifest's producer does not copy.
enum class ExternalLegLabels { manifest, builder_input };

// The runtime metadata's external legs against the manifest's `external_pdg_order` and the
// particles its source templates provide (`template_particles`, sorted, each once), leg by leg:
// slot and (manifest labels) public label canonical, physical PDG that of the order, no initial
// leg after a final one, outgoing PDG one of the template particles.
void check_recurrence_external_legs(std::span<const RecurrenceExternalLeg> legs,
                                    std::span<const std::int32_t> external_pdg_order,
                                    std::span<const std::int32_t> template_particles,
                                    ExternalLegLabels labels = ExternalLegLabels::manifest);

// ---------------------------------------------------------------------------------------------
// Source templates: messages name a template by its position in the list.

void check_recurrence_source_template(const RecurrenceSourceTemplate& source_template, std::size_t position);
// `label` is "declared" for the SourceIR's crossing and "source-template" for the template's.
void check_crossing_ir(const RecurrenceGenericCrossingIr& crossing, std::size_t position, std::string_view label);

// ---------------------------------------------------------------------------------------------
// The colour-contraction reference.

// The reference's own contract, which needs no summary of the plan: its ABI and path, its
// accuracy (the process's, "nlc" or "full") and storage, the colour factor included, its
// factorization and the storage that goes with it, the FFT provenance, its digest texts.
void check_recurrence_color_contraction_contract(const RecurrenceColorContractionReference& reference,
                                                 std::string_view color_accuracy);
// The contract, then the reference against the plan's schedule as the inspection summary states it.
void check_recurrence_color_contraction_reference(const RecurrenceColorContractionReference& reference,
                                                  std::string_view color_accuracy,
                                                  const RecurrenceInspectionSummary& inspection);
// The FFT provenance is present exactly with a "symmetric-group-fourier" factorization, and then
// consistent with it. Runs inside the reference check, and on its own before the capability
// rules, which derive the symmetric-group FFT capability from it.
void check_color_fft_provenance(const RecurrenceColorContractionReference& reference);
// Recomputes what a symmetric-group Fourier factorization of `rank` and `coset_count` states.
void check_symmetric_group_fft_provenance(const RecurrenceColorContractionReference& reference,
                                          std::uint64_t coset_count, std::uint32_t rank,
                                          const RecurrenceColorFftProvenance& provenance);

// ---------------------------------------------------------------------------------------------
// The helicity-selector companion.

void check_helicity_selector_companion(const RecurrenceHelicitySelectorCompanionManifest& companion,
                                       const RecurrenceExecutionManifest& manifest, bool symmetric_group_fft);
// `local_group_count` is the companion plan's amplitude-destination count.
void check_primary_local_color_view(const RecurrenceHelicitySelectorColorView& view,
                                    const RecurrenceColorContractionReference& reference,
                                    std::string_view color_accuracy, std::uint64_t local_group_count);

}  // namespace trindle
