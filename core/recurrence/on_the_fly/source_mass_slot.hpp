// The prepared mass slot of a source state: the execution slot of the real mass parameter that the
// state's source and current-state templates name, or that carries the canonical name of the
// state's particle, recomputed the same way when a seed is built and when it is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "recurrence/manifest/runtime_metadata.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "recurrence/template/template_records.hpp"

namespace trindle {

// The slot of the state whose source template is `source` and whose effective current-state
// template is `current`, among the template's parameter templates `parameters` (names in
// `strings`) and the parameter projection `projections`; none when neither template names a mass
// parameter and no parameter is named "particle.{label}.mass" for the state's particle label.
// Failures: InvalidArgument, unprefixed, "unsupported current orientation {}", "unsupported
// parameter value type {}" and "mass parameter name string {} is absent"; with the prefix
// "on-the-fly recurrence: " InvalidArgument "source mass parameter has no prepared execution slot"
// and "source mass parameter has no prepared real projection", and Integrity for every other
// disagreement.
std::optional<std::uint32_t> source_mass_parameter_slot(const TemplateSourceRecord& source,
                                                        const TemplateCurrentStateRecord& current,
                                                        std::span<const TemplateParameterRecord> parameters,
                                                        std::span<const std::string_view> strings,
                                                        std::span<const ParameterProjection> projections);
std::optional<std::uint32_t> source_mass_parameter_slot(const TemplateSourceRecord& source,
                                                        const TemplateCurrentStateRecord& current,
                                                        std::span<const TemplateParameterRecord> parameters,
                                                        std::span<const std::string_view> strings,
                                                        std::span<const RecurrenceParameterProjection> projections);

}  // namespace trindle
