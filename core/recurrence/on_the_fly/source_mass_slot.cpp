/*
 * Finds the prepared parameter slot for a source state's mass, or none when no mass parameter
 * applies. The parameter is the ID that the source and current-state rows share or, when they name
 * none, the one whose name is the canonical mass name of the state's particle. It is then resolved
 * to a slot, which needs a single owner in the template and a single matching real projection.
 * Both public overloads run the same template code and differ only in their projection type.
 */
#include "recurrence/on_the_fly/source_mass_slot.hpp"

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {
namespace source_mass_slot_rules {

[[noreturn]] void mass_slot_refused(ErrorKind kind, std::string_view text) {
  fail(kind, "on-the-fly recurrence: {}", text);
}

// The particle label whose canonical mass parameter a state of `current` takes.
std::int32_t mass_particle_label(const TemplateCurrentStateRecord& current) {
  // The orientation picks the label. With IDs 5 and -5, a particle state looks for
  // "particle.5.mass" and an antiparticle state for "particle.-5.mass".
  switch (decode_current_orientation(current.orientation)) {
    case ParticleOrientation::Particle:
      return current.particle_id;
    case ParticleOrientation::Antiparticle:
      return current.anti_particle_id;
    case ParticleOrientation::SelfConjugate:
      break;
  }
  // Only the self-conjugate case gets here. Its two labels must be equal, since nothing else would
  // decide which of them names the mass.
  if (current.particle_id != current.anti_particle_id) {
    mass_slot_refused(ErrorKind::Integrity, "self-conjugate source mass orientation has distinct particle labels");
  }
  return current.particle_id;
}

// The one parameter template named "particle.{label}.mass", or none.
std::optional<std::uint32_t> canonical_mass_parameter(const TemplateCurrentStateRecord& current,
                                                      std::span<const TemplateParameterRecord> parameters,
                                                      std::span<const std::string_view> strings) {
  const std::string name = fmt::format("particle.{}.mass", mass_particle_label(current));
  std::optional<std::uint32_t> found;
  // The scan goes on after a match, so that a second parameter of the same name is reported as
  // ambiguous instead of the first one winning.
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    if (parameters[k].id != k) mass_slot_refused(ErrorKind::Integrity, "mass parameter catalog is not canonical");
    if (string_catalog_get(strings, "mass parameter name", parameters[k].name_string_id) != name) continue;
    if (found) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: canonical source mass parameter {} is ambiguous", name);
    }
    found = static_cast<std::uint32_t>(k);
  }
  return found;
}

template <typename Projection>
std::uint32_t resolve_mass_parameter(std::uint32_t id, std::span<const TemplateParameterRecord> parameters,
                                     std::span<const Projection> projections) {
  if (id >= parameters.size()) mass_slot_refused(ErrorKind::Integrity, "source mass parameter is absent");
  const TemplateParameterRecord& parameter = parameters[id];
  if (parameter.id != id) mass_slot_refused(ErrorKind::Integrity, "source mass parameter catalog is not canonical");
  // Code 1 is a known type but not a real one, so it passes here and is refused by the next test,
  // with a different error kind.
  if (parameter.value_type > 1) {
    fail(ErrorKind::InvalidArgument, "unsupported parameter value type {}", unsigned{parameter.value_type});
  }
  if (parameter.value_type != 0) mass_slot_refused(ErrorKind::Integrity, "source mass parameter is not real");

  const std::uint32_t slot = parameter.prepared_parameter_id;
  // The none marker is tested before the range, so that a missing slot gets its own error instead
  // of being reported as out of range.
  if (slot == kTemplateNone) {
    mass_slot_refused(ErrorKind::InvalidArgument, "source mass parameter has no prepared execution slot");
  }
  // Slots are numbered within the parameter count: with 12 parameters, 0 to 11 are accepted.
  if (slot >= parameters.size()) {
    mass_slot_refused(ErrorKind::Integrity, "source mass prepared slot is outside the dense parameter arena");
  }
  std::size_t owners = 0;
  // Counts the parameter itself too, so exactly 1 means that no other parameter claims the slot.
  for (const TemplateParameterRecord& other : parameters) owners += other.prepared_parameter_id == slot ? 1 : 0;
  if (owners != 1) mass_slot_refused(ErrorKind::Integrity, "source mass prepared slot has conflicting catalog owners");

  const Projection* real = nullptr;
  std::size_t count = 0;
  for (const Projection& projection : projections) {
    if (projection.parameter_template_id != id || projection.component != 0) continue;
    real = &projection;
    ++count;
  }
  // A count of 1 also guarantees that `real` is set before it is dereferenced below. Projections
  // of other parameters or components were skipped and do not count.
  if (count != 1) {
    fail(ErrorKind::Integrity,
         "on-the-fly recurrence: source mass parameter has {} component-0 projections, expected one",
         count);
  }
  if (!real->prepared_parameter_id) {
    mass_slot_refused(ErrorKind::InvalidArgument, "source mass parameter has no prepared real projection");
  }
  // Template and projection each record the slot, and it is returned only when they agree.
  if (*real->prepared_parameter_id != slot) {
    mass_slot_refused(ErrorKind::Integrity, "source mass projection disagrees with the prepared template catalog");
  }
  return slot;
}

template <typename Projection>
std::optional<std::uint32_t> mass_slot_of(const TemplateSourceRecord& source, const TemplateCurrentStateRecord& current,
                                          std::span<const TemplateParameterRecord> parameters,
                                          std::span<const std::string_view> strings,
                                          std::span<const Projection> projections) {
  // Compared before the test for none, so the search by name runs only when both rows name no
  // parameter; an ID in one row and none in the other is refused.
  if (source.mass_parameter_id != current.mass_parameter_id) {
    mass_slot_refused(ErrorKind::Integrity, "source and current state disagree on their mass parameter");
  }
  std::optional<std::uint32_t> parameter;
  if (source.mass_parameter_id != kTemplateNone) {
    parameter = source.mass_parameter_id;
  } else {
    parameter = canonical_mass_parameter(current, parameters, strings);
  }
  // Only the search by name can end here. Finding no such parameter is a valid result, not an
  // error, whereas an explicit ID must resolve to a slot or fail.
  if (!parameter) return std::nullopt;
  return resolve_mass_parameter(*parameter, parameters, projections);
}

}  // namespace source_mass_slot_rules

std::optional<std::uint32_t> source_mass_parameter_slot(const TemplateSourceRecord& source,
                                                        const TemplateCurrentStateRecord& current,
                                                        std::span<const TemplateParameterRecord> parameters,
                                                        std::span<const std::string_view> strings,
                                                        std::span<const ParameterProjection> projections) {
  return source_mass_slot_rules::mass_slot_of(source, current, parameters, strings, projections);
}

std::optional<std::uint32_t> source_mass_parameter_slot(const TemplateSourceRecord& source,
                                                        const TemplateCurrentStateRecord& current,
                                                        std::span<const TemplateParameterRecord> parameters,
                                                        std::span<const std::string_view> strings,
                                                        std::span<const RecurrenceParameterProjection> projections) {
  return source_mass_slot_rules::mass_slot_of(source, current, parameters, strings, projections);
}

}  // namespace trindle
