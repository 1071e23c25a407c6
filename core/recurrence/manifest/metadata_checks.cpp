/*
 * Validates the runtime metadata of a recurrence artifact against the inspection summary, the
 * external PDG order and the process color accuracy, and throws at the first broken rule. The
 * entry point bounds the table sizes, then checks color flows, parameters, source templates,
 * external legs, masses and normalization in that order. Source templates come before legs and
 * masses because they yield the sorted particle list that both are tested against.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_checks.hpp"

namespace trindle {
namespace {

// A count below 2^32 keeps indices 0 to count - 1 within std::uint32_t. The one is widened before
// the shift because shifting a 32-bit int by 32 is undefined.
constexpr std::uint64_t kMetadataU32Domain = std::uint64_t{1} << 32;

void check_metadata_count(std::size_t count, std::string_view label) {
  if (count >= kMetadataU32Domain) fail(ErrorKind::Artifact, "{} count exceeds the u32 identifier domain", label);
}

// The colour-flow rules: count against the layout, then each flow, then the colour treatment.
void check_public_color_flows(const RecurrenceRuntimeMetadata& metadata, std::string_view color_accuracy,
                              const RecurrenceInspectionSummary& inspection) {
  const std::vector<RecurrencePublicColorFlow>& flows = metadata.public_color_flows;
  const RecurrenceLcFlowLayout layout = inspection.lc_flow_layout;
  // AllFlowUnion takes any count here because its flows may share a construction sector; the
  // sector cover further down constrains it instead.
  const bool count_matches = layout == RecurrenceLcFlowLayout::TopologyReplay
                                 ? flows.size() == inspection.schedule.replay_target_count
                             : layout == RecurrenceLcFlowLayout::ContractedColorUnion ? flows.empty()
                                                                                       : true;
  if (!count_matches) {
    throw TrindleError::integrity("recurrence public color-flow count does not match the Direct-Arena replay count");
  }
  std::unordered_set<std::string_view> ids;
  ids.reserve(flows.size());
  std::vector<std::uint32_t> sectors;
  sectors.reserve(flows.size());
  for (std::size_t j = 0; j < flows.size(); ++j) {
    const RecurrencePublicColorFlow& flow = flows[j];
    check_recurrence_nonempty_text(flow.public_id, "recurrence public color-flow ID");
    if (!ids.insert(flow.public_id).second) throw TrindleError::artifact("recurrence public color-flow IDs are not unique");
    if (flow.construction_sector_id >= inspection.sector_count) {
      throw TrindleError::integrity("recurrence public color flow references an absent construction sector");
    }
    sectors.push_back(flow.construction_sector_id);
    // Target sectors are the flow positions themselves: three flows must carry 0, 1 and 2 in that
    // order, which rules out gaps and duplicates without a second set.
    if (flow.target_sector_id != j) {
      throw TrindleError::integrity("recurrence public color-flow target sectors are not dense or in range");
    }
  }

  // Shared by the two LC layouts and run after their count or cover test, so a mismatch there is
  // reported first. The empty-flow test still matters by then: a replay count or sector count of
  // zero agrees with an empty table.
  const auto lc_rule = [&] {
    if (color_accuracy != "lc" || flows.empty()) {
      throw TrindleError::artifact("LC recurrence runtime metadata requires public physical color flows");
    }
    if (metadata.color_contraction) throw TrindleError::artifact("LC recurrence must not carry a contracted-color payload");
  };
  switch (layout) {
    case RecurrenceLcFlowLayout::ContractedColorUnion:
      if ((color_accuracy != "nlc" && color_accuracy != "full") || !flows.empty()) {
        throw TrindleError::artifact("contracted recurrence metadata requires NLC/full color and no public color-flow axis");
      }
      if (!metadata.color_contraction) throw TrindleError::artifact("NLC/full recurrence has no contracted-color payload reference");
      check_recurrence_color_contraction_reference(*metadata.color_contraction, color_accuracy, inspection);
      return;
    case RecurrenceLcFlowLayout::AllFlowUnion: {
      // Several flows may name one construction sector, so duplicates are dropped before the count
      // is compared. With a sector count of 3, sectors 2, 0, 1, 0 reduce to 0, 1, 2 and pass,
      // while 2, 0, 0 reduces to two entries and fails. std::unique drops neighbors alone, hence
      // the sort.
      std::sort(sectors.begin(), sectors.end());
      sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
      const auto fail_cover = [] {
        throw TrindleError::integrity("recurrence public color flows do not cover every Direct-Arena construction sector");
      };
      if (sectors.size() != inspection.sector_count) fail_cover();
      if (inspection.sector_count >= kMetadataU32Domain) {
        throw TrindleError::artifact("recurrence Direct-Arena sector count exceeds u32");
      }
      for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (sectors[i] != i) fail_cover();
      }
      lc_rule();
      return;
    }
    case RecurrenceLcFlowLayout::TopologyReplay: lc_rule(); return;
  }
}

// Finite and not below zero; -0.0 passes.
bool is_nonnegative_finite(double value) noexcept { return std::isfinite(value) && !(value < 0); }

}  // namespace

void check_recurrence_runtime_metadata(const RecurrenceRuntimeMetadata& metadata,
                                       std::span<const std::int32_t> external_pdg_order,
                                       std::string_view color_accuracy, const RecurrenceInspectionSummary& inspection) {
  // Sizes are bounded before later steps reserve sets and vectors by them and compare positions
  // with stored identifiers.
  check_metadata_count(metadata.public_color_flows.size(), "public color flows");
  check_metadata_count(metadata.runtime_parameters.size(), "runtime parameters");
  check_metadata_count(metadata.prepared_parameter_defaults.size(), "prepared parameter defaults");
  check_metadata_count(metadata.parameter_projection.size(), "parameter projection");
  check_metadata_count(metadata.source_templates.size(), "source templates");
  check_metadata_count(metadata.external_legs.size(), "external legs");
  check_metadata_count(metadata.particle_masses.size(), "particle masses");
  check_public_color_flows(metadata, color_accuracy, inspection);
  check_recurrence_runtime_parameters(metadata.runtime_parameters, metadata.prepared_parameter_defaults,
                                      metadata.parameter_projection, inspection.parameter_count);

  // Source templates, and the particles they provide (sorted, each once).
  const std::vector<RecurrenceSourceTemplate>& templates = metadata.source_templates;
  // Without templates the particle list would be empty, and a record with no legs and no masses
  // could pass the checks below.
  if (templates.empty()) throw TrindleError::artifact("recurrence runtime metadata has no source templates");
  std::vector<std::int32_t> particles;
  particles.reserve(templates.size());
  for (std::size_t n = 0; n < templates.size(); ++n) {
    // Strict ascent also proves the IDs unique with one look back. This comparison allows gaps: 3,
    // 7, 12 passes it and 3, 7, 7 does not.
    if (n > 0 && templates[n].source_template_id <= templates[n - 1].source_template_id) {
      throw TrindleError::artifact("recurrence source templates are not in strict source-template ID order");
    }
    check_recurrence_source_template(templates[n], n);
    particles.push_back(templates[n].source_ir.identity.pdg_label);
  }
  // The leg check searches this list by bisection and the mass check compares it position by
  // position, so both need it sorted and free of repeats. Labels 11, -11, 11 become -11, 11.
  std::sort(particles.begin(), particles.end());
  particles.erase(std::unique(particles.begin(), particles.end()), particles.end());

  check_recurrence_external_legs(metadata.external_legs, external_pdg_order, particles);

  const std::vector<RecurrenceParticleMass>& masses = metadata.particle_masses;
  for (std::size_t i = 0; i < masses.size(); ++i) {
    if (i > 0 && masses[i].outgoing_pdg <= masses[i - 1].outgoing_pdg) {
      throw TrindleError::artifact("recurrence particle masses are not in strict outgoing-PDG order");
    }
    if (!is_nonnegative_finite(masses[i].mass)) {
      throw TrindleError::artifact("recurrence particle masses must be finite and nonnegative");
    }
  }
  // Strictly ordered, so equal to the sorted particles exactly when they cover the same set.
  if (!std::equal(masses.begin(), masses.end(), particles.begin(), particles.end(),
                  [](const RecurrenceParticleMass& mass, std::int32_t pdg) { return mass.outgoing_pdg == pdg; })) {
    throw TrindleError::integrity("recurrence particle masses do not cover exactly the source-template particles");
  }
  check_recurrence_normalization(metadata.normalization, color_accuracy);
}

// Walks the legs in slot order beside the execution PDG order. The caller must pass
// template_particles sorted ascending, or the binary search could miss a particle that is present.
// physical_pdg has to match the order at the same position, while outgoing_pdg has to belong to a
// template.
void check_recurrence_external_legs(std::span<const RecurrenceExternalLeg> legs,
                                    std::span<const std::int32_t> external_pdg_order,
                                    std::span<const std::int32_t> template_particles, ExternalLegLabels labels) {
  if (legs.size() != external_pdg_order.size()) {
    throw TrindleError::integrity("recurrence runtime external legs do not match the execution PDG order");
  }
  std::unordered_set<std::uint32_t> seen_labels;
  seen_labels.reserve(legs.size());
  // For builder_input the labels are accepted unread. Otherwise zero is refused and the insert
  // records the label, so this test has a side effect and must run once per leg; a second call
  // would report a duplicate.
  const auto canonical_label = [&](std::uint32_t label) {
    return labels == ExternalLegLabels::builder_input || (label != 0 && seen_labels.insert(label).second);
  };
  bool final_state_seen = false;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const RecurrenceExternalLeg& leg = legs[i];
    if (leg.source_slot != i || !canonical_label(leg.public_label)) {
      throw TrindleError::artifact("recurrence external source slots or public labels are not canonical");
    }
    if (leg.physical_pdg != external_pdg_order[i]) {
      throw TrindleError::integrity("recurrence external physical PDGs disagree with the execution manifest");
    }
    // The flag latches on the first final-state leg. Initial, initial, final passes; initial,
    // final, initial fails at the third leg. Legs of a single kind are accepted.
    if (leg.is_initial && final_state_seen) {
      throw TrindleError::artifact("recurrence initial-state legs must precede final-state legs");
    }
    final_state_seen = final_state_seen || !leg.is_initial;
    if (!std::binary_search(template_particles.begin(), template_particles.end(), leg.outgoing_pdg)) {
      fail(ErrorKind::Integrity, "recurrence external outgoing PDG {} has no source template", leg.outgoing_pdg);
    }
  }
}

// Works in three passes: the prepared defaults, the projection rows on their own, then the runtime
// parameters against the row at the same index. The last pass relies on the second for valid
// prepared IDs and for rows of one name being neighbors, so the order matters.
void check_recurrence_runtime_parameters(std::span<const RecurrenceRuntimeParameter> parameters,
                                         std::span<const std::array<double, 2>> prepared_defaults,
                                         std::span<const RecurrenceParameterProjection> projection,
                                         std::uint64_t parameter_count) {
  if (prepared_defaults.size() != parameter_count) {
    throw TrindleError::integrity("recurrence prepared-parameter defaults do not match the plan parameter count");
  }
  for (const auto& [real, imag] : prepared_defaults) {
    if (!std::isfinite(real) || !std::isfinite(imag)) {
      throw TrindleError::artifact("recurrence prepared-parameter defaults must be finite complex-f64 values");
    }
  }
  const auto fail_cover = [] {
    throw TrindleError::integrity("recurrence runtime parameters do not cover the parameter projection");
  };
  // An empty projection is valid when there are no runtime parameters either. Prepared defaults
  // may still exist, as their count was matched to the plan above.
  if (projection.empty()) {
    if (!parameters.empty()) fail_cover();
    return;
  }
  const auto fail_first_component = [] {
    throw TrindleError::artifact("recurrence parameter projection must begin each parameter at component zero");
  };
  for (std::size_t k = 0; k < projection.size(); ++k) {
    const RecurrenceParameterProjection& row = projection[k];
    if (row.runtime_slot != k) {
      throw TrindleError::artifact("recurrence runtime parameter slots must be dense and ordered from zero");
    }
    check_recurrence_nonempty_text(row.runtime_name, "recurrence runtime parameter name");
    if (row.component > 1) throw TrindleError::artifact("recurrence runtime parameter component must be zero or one");
    // The range test on a present prepared ID is what lets the last pass index the defaults by it
    // without testing again.
    if (row.parameter_template_id >= prepared_defaults.size() ||
        (row.prepared_parameter_id && *row.prepared_parameter_id >= prepared_defaults.size())) {
      throw TrindleError::integrity("recurrence parameter projection references an absent parameter");
    }
    if (k == 0) {
      if (row.component != 0) fail_first_component();
      continue;
    }
    const RecurrenceParameterProjection& previous = projection[k - 1];
    // Pairs compare by name, then by component: rows (g, 0), (g, 1), (m, 0) pass, while (g, 1),
    // (g, 0) fails. With components of zero or one, strictness limits a name to two adjacent rows,
    // so looking back one row is enough.
    if (std::pair{std::string_view(row.runtime_name), row.component} <=
        std::pair{std::string_view(previous.runtime_name), previous.component}) {
      throw TrindleError::artifact("recurrence parameter projection is not in strict name/component order");
    }
    // A repeated name is the imaginary half of the row before it, so both must point at the same
    // template and prepared parameter; two absent prepared IDs count as equal. A new name must
    // open with component zero, which excludes an imaginary half without its real half.
    if (row.runtime_name == previous.runtime_name) {
      if (row.component != 1 || row.parameter_template_id != previous.parameter_template_id ||
          row.prepared_parameter_id != previous.prepared_parameter_id) {
        throw TrindleError::integrity("recurrence complex parameter projection rows are inconsistent");
      }
    } else if (row.component != 0) {
      fail_first_component();
    }
  }
  // Must precede the loop below, which reads projection[i] for each parameter index.
  if (parameters.size() != projection.size()) fail_cover();

  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const RecurrenceRuntimeParameter& parameter = parameters[i];
    const RecurrenceParameterProjection& row = projection[i];
    if (parameter.parameter_index != i || parameter.parameter_index != row.runtime_slot) {
      throw TrindleError::artifact("recurrence runtime parameter indices must be dense and match projection slots");
    }
    check_recurrence_nonempty_text(parameter.name, "recurrence runtime parameter name");
    check_recurrence_nonempty_text(parameter.kind, "recurrence runtime parameter kind");
    if (!std::isfinite(parameter.default_value)) {
      throw TrindleError::artifact("recurrence runtime parameter defaults must be finite");
    }
    // Because the two optionals stand or fall together, the test of runtime_name below also covers
    // the dereference of complex_component.
    if (parameter.runtime_name.has_value() != parameter.complex_component.has_value()) {
      throw TrindleError::artifact("recurrence runtime_name and complex_component must be both present or both absent");
    }
    if (!parameter.runtime_name) {
      if (row.component != 0 || row.runtime_name != parameter.name) {
        throw TrindleError::integrity("recurrence real runtime parameter disagrees with its projection");
      }
    } else {
      const std::string& public_name = *parameter.runtime_name;
      const std::string& component = *parameter.complex_component;
      check_recurrence_nonempty_text(public_name, "recurrence runtime parameter public name");
      if (row.component > 1) throw TrindleError::integrity("recurrence runtime parameter has an invalid projected component");
      // The spellings must agree: a row named m with component 1 needs public name m, component
      // imag and parameter name m.imag.
      if (component != (row.component == 0 ? "real" : "imag") || row.runtime_name != public_name ||
          parameter.name != public_name + "." + component) {
        throw TrindleError::integrity("recurrence complex runtime parameter disagrees with its projection");
      }
      // The halves of a complex parameter are neighbors, so one look back finds the partner. An
      // absent runtime_name on the previous parameter compares unequal and skips the kind test.
      if (i > 0 && parameters[i - 1].runtime_name == public_name && parameters[i - 1].kind != parameter.kind) {
        throw TrindleError::integrity("recurrence complex runtime parameter components have different kinds");
      }
    }
    // The comparison is exact, with no tolerance, though 0.0 and -0.0 count as equal. A row
    // without a prepared ID has nothing to agree with and passes.
    if (row.prepared_parameter_id) {
      const std::array<double, 2>& prepared = prepared_defaults[*row.prepared_parameter_id];
      if (parameter.default_value != prepared[row.component == 0 ? 0 : 1]) {
        throw TrindleError::integrity("recurrence runtime parameter default disagrees with its prepared default");
      }
    }
  }
}

// Sign is restricted for the averaging and identical-particle factors alone; the color and global
// coupling factors may be zero or negative if finite. Coupling powers are tested for joint
// presence, not for their values.
void check_recurrence_normalization(const RecurrenceNormalization& normalization, std::string_view color_accuracy) {
  if (normalization.color_accuracy != color_accuracy) {
    throw TrindleError::integrity("recurrence normalization color accuracy disagrees with the process");
  }
  if (!std::isfinite(normalization.color_factor) || !std::isfinite(normalization.average_factor) ||
      !std::isfinite(normalization.identical_factor) || !std::isfinite(normalization.global_coupling_factor)) {
    throw TrindleError::artifact("recurrence normalization factors must be finite");
  }
  if (!(normalization.average_factor > 0) || !(normalization.identical_factor > 0)) {
    throw TrindleError::artifact("recurrence averaging and identical-particle factors must be positive");
  }
  if (normalization.qcd_coupling_power.has_value() != normalization.electroweak_coupling_power.has_value()) {
    throw TrindleError::artifact("recurrence normalization coupling powers must be both present or both absent");
  }
  check_recurrence_nonempty_text(normalization.coupling_policy, "recurrence normalization coupling policy");
}

}  // namespace trindle
