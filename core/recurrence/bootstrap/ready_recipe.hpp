// The process-ready recipe of a recurrence process: everything the recurrence part of a bootstrap
// image carries so that the process loads without its execution.json. It is built on the staged
// artifact from the checked manifest, its runtime container and the physics, stored in the image,
// and loaded again by the process-ready route, which re-checks every value here against the
// containers and payloads it opens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena_plan/source_catalog.hpp"
#include "recurrence/bootstrap/ready_plan.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/manifest/plan_records.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {

inline constexpr std::uint16_t kRecurrenceProcessReadyRecipeVersion = 1;

// A particle mass parameter of the process, by the particle's outgoing PDG code.
struct RecurrenceReadyMassName {
  std::int32_t outgoing_pdg = 0;
  std::string name;  // a runtime parameter name

  bool operator==(const RecurrenceReadyMassName&) const = default;
};

// The helicity-selector companion of a contracted-colour process.
struct RecurrenceProcessReadyCompanion {
  std::string process_digest;         // the companion's `process_digest` text
  RecurrenceProcessReadyPlan plan;    // the companion plan's references
  SourceDispatchCatalog source_domains;  // one list per source domain of the companion plan
  std::vector<std::uint64_t> helicity_mapping;  // physics helicity row per companion resolved helicity

  bool operator==(const RecurrenceProcessReadyCompanion&) const = default;
};

struct RecurrenceProcessReadyRecipe {
  // Runtime metadata, copied.
  RecurrenceNormalization normalization;
  std::optional<RecurrenceColorContractionReference> color_contraction;
  std::vector<RecurrenceRuntimeParameter> runtime_parameters;
  std::vector<std::array<double, 2>> prepared_parameter_defaults;  // (real, imaginary)
  std::vector<RecurrenceParameterProjection> parameter_projection;
  // One list per source domain of the plan, keys ascending (36-byte entries).
  SourceDispatchCatalog source_domains;
  // One per external leg: 1 for the initial state, 0 for the final state.
  std::vector<std::uint8_t> external_roles;
  // By increasing PDG code (signed), each code once.
  std::vector<RecurrenceParticleMass> particle_masses;
  std::vector<RecurrenceReadyMassName> particle_mass_names;
  // The public colour axis: one plan target per public colour flow (empty for contracted colour)
  // and the flows' public ids, in physics order.
  std::vector<std::uint32_t> public_flow_mapping;
  std::vector<std::string> public_flow_ids;
  // One physics helicity row per resolved helicity of the plan, in row order.
  std::vector<std::uint64_t> helicity_mapping;
  // The manifest's identity.
  std::vector<std::string> required_runtime_capabilities;
  std::string process;
  std::string key;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::string compiled_model_digest;
  std::string recurrence_template_catalog_digest;
  std::string prepared_kernel_pack_digest;
  std::string direct_template_catalog_digest;
  RecurrenceKernelPackReference kernel_pack;
  // The primary plan's references.
  RecurrenceProcessReadyPlan plan;
  std::optional<RecurrenceProcessReadyCompanion> helicity_selector_companion;
  std::uint16_t recipe_version = kRecurrenceProcessReadyRecipeVersion;

  bool operator==(const RecurrenceProcessReadyRecipe&) const = default;
};

}  // namespace trindle
