// The compact public metadata of an on-the-fly process: the small JSON record that an on-the-fly
// process carries in place of a full physics record (the payload its artifact process names as
// its physics). It holds what the public side of the runtime needs before any query is
// constructed: the process identity, the colour accuracy, the external particles and the model
// parameters.
//
// The record is read strictly (json/record.hpp, family `kArtifactRecords`): the object form with
// exactly its seven keys once each, or the array form with exactly its seven fields in declared
// order. The particles and parameters are read by the process physics readers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "records/process_physics.hpp"
#include "json/record_fwd.hpp"
#include "recurrence/on_the_fly/execution_manifest.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {

struct ArtifactProcess;

inline constexpr std::uint32_t kOnTheFlyPublicMetadataSchemaVersion = 1;
inline constexpr std::string_view kOnTheFlyPublicMetadataKind = "velmorra-on-the-fly-public-metadata";

// `external_particles`: one per external leg, in leg order. `model_parameters`: in the artifact's
// order.
struct OnTheFlyPublicMetadataV1 {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::string process_id;
  std::string process;
  ColorAccuracy color_accuracy = ColorAccuracy::Lc;
  std::vector<ExternalParticle> external_particles;
  std::vector<ModelParameter> model_parameters;

  bool operator==(const OnTheFlyPublicMetadataV1&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyPublicMetadataV1*);

// What the metadata is compared with from the process's validated on-the-fly execution manifest:
// its `process`, `key` and `color_accuracy` texts and the external legs of its runtime metadata
// (the physical PDG code and the initial-state flag of each leg are compared). Views only; the
// manifest must outlive the call.
struct OnTheFlyPublicMetadataExpectations {
  std::string_view process;
  std::string_view key;
  std::string_view color_accuracy;
  std::span<const RecurrenceExternalLeg> external_legs;
};

// Reads the whole payload `bytes` as an `OnTheFlyPublicMetadataV1` and checks it against the
// representative artifact process of the selection and the execution manifest. `path` is the
// payload's logical artifact path and appears only in messages. Returns the record as read; the
// first broken rule ends the call:
//   Serialization  "could not parse on-the-fly public metadata {path}: {reader message}"
//   Compatibility  "unsupported on-the-fly public metadata kind {kind} schema {schema_version} at {path};
//                  regenerate the artifact"
//   Integrity      "on-the-fly public metadata {path} does not match representative process {id}"
//   Integrity      "on-the-fly public metadata {path} has inconsistent external-particle coverage"
//   Integrity      "on-the-fly public metadata {path} has invalid external particle {i}"
//   Artifact       "on-the-fly public metadata {path} has invalid model parameter {name}"
OnTheFlyPublicMetadataV1 read_on_the_fly_public_metadata(ByteSpan bytes, std::string_view path,
                                                         const ArtifactProcess& representative,
                                                         const OnTheFlyPublicMetadataExpectations& manifest);
// The same against the validated manifest itself.
OnTheFlyPublicMetadataV1 read_on_the_fly_public_metadata(ByteSpan bytes, std::string_view path,
                                                         const ArtifactProcess& representative,
                                                         const OnTheFlyExecutionManifest& manifest);

}  // namespace trindle
