/*
 * Decodes the compact public metadata of an on-the-fly process from JSON and compares it with both
 * the representative artifact process and the execution manifest. The checks run in a fixed order,
 * and later ones lean on earlier ones: kind and schema come before the identity, and the particle
 * count before the per-particle comparison that indexes three lists together. Model parameters are
 * checked last, against rules of their own. The record is returned as read, with nothing corrected
 * or filled in, or the call fails at the first broken rule.
 */
#include "recurrence/on_the_fly/public_metadata.hpp"

#include <array>
#include <cmath>
#include <set>

#include "artifact/manifest.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"

namespace trindle {

// The pointer serves to pick the overload by type and is not read, so callers may pass null.
const RecordSpec& json_record_spec(const OnTheFlyPublicMetadataV1*) {
  using R = OnTheFlyPublicMetadataV1;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The field order here is also the order of the array form; reordering the entries
  // changes how such a record is read.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyPublicMetadataV1", kArtifactRecords, {
      field<&R::schema_version>("schema_version"),
      field<&R::kind>("kind"),
      field<&R::process_id>("process_id"),
      field<&R::process>("process"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::external_particles>("external_particles"),
      field<&R::model_parameters>("model_parameters"),
  });
  return spec;
}

namespace public_metadata_rules {

constexpr std::array<std::string_view, 4> kMomentumComponents{"E", "px", "py", "pz"};

// The callback captures nothing and receives the record through an untyped pointer, so the type in
// its cast must match the object whose address is passed. A JsonReadError is turned into a
// Serialization failure that names the path; other exceptions pass through unchanged.
OnTheFlyPublicMetadataV1 parse(ByteSpan bytes, std::string_view path) {
  OnTheFlyPublicMetadataV1 metadata;
  try {
    read_json_document_with(
        as_text(bytes),
        [](JsonTextReader& reader, void* target) {
          RecordCodec<OnTheFlyPublicMetadataV1>::read(reader, *static_cast<OnTheFlyPublicMetadataV1*>(target));
        },
        &metadata);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse on-the-fly public metadata {}: {}", quoted(path), error.message());
  }
  return metadata;
}

// Gives the accuracy as text, the form in which the process and the manifest are compared. The
// enumerator's value is the index into the name table, so the two must keep the same order.
std::string_view color_accuracy_text(ColorAccuracy accuracy) {
  return json_enum_spec(static_cast<const ColorAccuracy*>(nullptr)).names.at(static_cast<std::size_t>(accuracy));
}

// Id, expression and accuracy are each compared with both sources, so a match also shows that the
// process and the manifest agree with each other.
bool matches_identity(const OnTheFlyPublicMetadataV1& metadata, const ArtifactProcess& representative,
                      const OnTheFlyPublicMetadataExpectations& manifest) {
  const std::string_view accuracy = color_accuracy_text(metadata.color_accuracy);
  return metadata.process_id == representative.id && metadata.process == representative.expression &&
         metadata.process_id == manifest.key && metadata.process == manifest.process &&
         accuracy == representative.color_accuracy && accuracy == manifest.color_accuracy;
}

// Particle i against entry i of the representative's PDG codes and external leg i of the manifest;
// the caller has checked that both lists are as long as the particles.
bool is_valid_particle(const ExternalParticle& particle, std::size_t i, const ArtifactProcess& representative,
                       const OnTheFlyPublicMetadataExpectations& manifest) {
  const RecurrenceExternalLeg& leg = manifest.external_legs[i];
  const ParticleRole role = leg.is_initial ? ParticleRole::Initial : ParticleRole::Final;
  // Index and momentum slot count from 0 and the label from 1: the first particle has index 0,
  // slot 0 and label 1. The PDG code has to equal both sources, while the role is derived from the
  // manifest's leg alone.
  return particle.index == i && particle.label == i + 1 && particle.momentum_slot == i && !particle.particle.empty() &&
         particle.pdg == representative.external_pdgs[i] && particle.pdg == leg.physical_pdg &&
         particle.role == role && equals_four_texts(particle.momentum_components, kMomentumComponents);
}

}  // namespace public_metadata_rules

OnTheFlyPublicMetadataV1 read_on_the_fly_public_metadata(ByteSpan bytes, std::string_view path,
                                                         const ArtifactProcess& representative,
                                                         const OnTheFlyPublicMetadataExpectations& manifest) {
  namespace rules = public_metadata_rules;
  OnTheFlyPublicMetadataV1 metadata = rules::parse(bytes, path);

  // Tested before the identity, so a record of another kind or version is reported as unsupported
  // and not as a mismatch. Older and newer schema numbers are refused alike.
  if (metadata.schema_version != kOnTheFlyPublicMetadataSchemaVersion || metadata.kind != kOnTheFlyPublicMetadataKind) {
    fail(ErrorKind::Compatibility,
         "unsupported on-the-fly public metadata kind {} schema {} at {}; regenerate the artifact",
         quoted(metadata.kind), metadata.schema_version, quoted(path));
  }

  if (!rules::matches_identity(metadata, representative, manifest)) {
    fail(ErrorKind::Integrity, "on-the-fly public metadata {} does not match representative process {}", quoted(path),
         quoted(representative.id));
  }

  const std::size_t n = metadata.external_particles.size();
  // Makes entry i exist in all three lists for the loop below. Fewer than three particles are
  // refused even when the lists agree.
  if (n != representative.external_pdgs.size() || n < 3 || n != manifest.external_legs.size()) {
    fail(ErrorKind::Integrity, "on-the-fly public metadata {} has inconsistent external-particle coverage", quoted(path));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!rules::is_valid_particle(metadata.external_particles[i], i, representative, manifest)) {
      // The message gives the zero-based position, so "particle 0" is the one labelled 1.
      fail(ErrorKind::Integrity, "on-the-fly public metadata {} has invalid external particle {}", quoted(path), i);
    }
  }

  // Holds views into the names inside metadata, which stays unmodified while the set is in use.
  std::set<std::string_view> names;
  for (const ModelParameter& parameter : metadata.model_parameters) {
    // An empty name is refused before it reaches the set, and insert reports false on the second
    // use of a name. NaN and infinite defaults fail in either part, and a Derived parameter must
    // not be mutable.
    const bool valid = !parameter.name.empty() && names.insert(parameter.name).second &&
                       std::isfinite(parameter.default_real) && std::isfinite(parameter.default_imaginary) &&
                       !(parameter.kind == ParameterKind::Derived && parameter.is_mutable);
    if (!valid) {
      fail(ErrorKind::Artifact, "on-the-fly public metadata {} has invalid model parameter {}", quoted(path),
           quoted(parameter.name));
    }
  }

  return metadata;
}

OnTheFlyPublicMetadataV1 read_on_the_fly_public_metadata(ByteSpan bytes, std::string_view path,
                                                         const ArtifactProcess& representative,
                                                         const OnTheFlyExecutionManifest& manifest) {
  // The expectations are filled by position, and the first three are all text views, so their
  // order must follow the struct: process, key, accuracy. The temporary lives until the call
  // returns, and the result keeps no view of it.
  return read_on_the_fly_public_metadata(
      bytes, path, representative,
      OnTheFlyPublicMetadataExpectations{manifest.process, manifest.key, manifest.color_accuracy,
                                         manifest.runtime_metadata.external_legs});
}

}  // namespace trindle
