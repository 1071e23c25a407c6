// The process-wide part of a loaded recurrence runtime that the native runtime keeps beside the
// recurrence lane: the process identity, the external legs, the runtime parameters with their
// values and name index, the particle masses, the normalization and the plan sizes the workspace
// is sized by. Both loaders build it: the process-ready recipe route and the execution-manifest
// route (`build_manifest_runtime_external_domain`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/eager/load/runtime_parameter_schema.hpp"
#include "engine/recurrence/load/runtime_parameters.hpp"
#include "engine/recurrence/load/source_domains.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {

struct ProcessPhysics;

// What the domain is assembled from, moved in.
struct CommonRuntimeExternalInputs {
  std::string key;  // the process identifier
  std::string process;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::vector<std::uint8_t> external_roles;  // one per external leg, 1 for the initial state
  std::vector<RecurrenceRuntimeParameter> runtime_parameters;
  std::vector<double> parameter_values;  // one per runtime parameter record, its default
  RecurrenceParameterNameTable parameter_names;
  std::map<std::int32_t, double> particle_masses;       // PDG code to mass
  std::map<std::int32_t, std::string> mass_names;       // PDG code to mass parameter name
  RecurrenceNormalizationValue normalization;
  double average_factor = 0;
  double identical_factor = 0;
  std::int32_t qcd_coupling_power = 0;          // 0 when absent
  std::int32_t electroweak_coupling_power = 0;  // 0 when absent
};

struct CommonRuntimeExternalDomain {
  std::string key;
  std::string process;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::vector<std::uint8_t> external_roles;
  std::vector<RecurrenceRuntimeParameter> runtime_parameters;
  // The current runtime parameter values, one per record in record order; they start as the
  // records' defaults.
  std::vector<double> parameter_values;
  RecurrenceParameterNameTable parameter_names;
  // Runtime parameter name to parameter index, bytewise order; of repeated names the first record.
  std::map<std::string, std::uint32_t, std::less<>> parameter_index;
  std::map<std::int32_t, double> particle_masses;
  std::map<std::int32_t, std::string> mass_names;
  double normalization = 0;
  double normalization_color_factor = 0;
  double average_factor = 0;
  double identical_factor = 0;
  std::int32_t qcd_coupling_power = 0;
  std::int32_t electroweak_coupling_power = 0;
  // The plan's largest row-group stage plus 1, and the table sizes workspaces are sized by.
  std::uint32_t stage_count = 0;
  std::uint32_t current_arena_components = 0;
  std::uint32_t amplitude_destination_count = 0;
  std::uint32_t parameter_value_count = 0;
  // The derived-parameter binding of the parameter fallback; empty until a loader resolves it.
  std::optional<DerivedRuntimeParameterBinding> parameter_schema;
};

// The inputs' parameter values (each record's default, in record order), and the average and
// identical-particle factors and coupling powers (0 when absent) of `normalization`: Artifact
// "normalization coupling power {} exceeds i32".
void fill_runtime_defaults_and_normalization(CommonRuntimeExternalInputs& inputs,
                                             const RecurrenceNormalization& normalization);

// Integrity "recurrence common runtime external domain disagrees with its plan" (PDG order or
// roles not one per external source), "recurrence direct plan has no row groups".
CommonRuntimeExternalDomain build_common_runtime_external_domain(const DirectRecurrencePlan& plan,
                                                                 CommonRuntimeExternalInputs inputs);

// What the execution-manifest route returns: the domain, and beside it for the lane the prepared
// defaults with their projections and the source domains.
struct ManifestRuntimeExternalDomain {
  CommonRuntimeExternalDomain domain;
  PreparedParameterDefaults prepared;
  SourceDispatchCatalog source_domains;
};

// The metadata's parameters (name table, prepared defaults and projections), particle masses from
// the source templates' mass parameters, the plan's sources against the SourceIR templates, the
// normalization, then Integrity "recurrence direct plan external-source count disagrees with
// process metadata" and Artifact "normalization coupling power {} exceeds i32", and the domain.
// Roles come from the physics' external particles.
ManifestRuntimeExternalDomain build_manifest_runtime_external_domain(const RecurrenceExecutionManifest& manifest,
                                                                     const DirectRecurrencePlan& plan,
                                                                     const ProcessPhysics& physics);

}  // namespace trindle
