// The source builder of the process seed: turns the external sources of one process, as its
// source projection lists them, into the seed's source anchors and source states. Every state is
// resolved against the template's source and current-state templates, initial-state sources are
// crossed and the projection's values must agree with the crossing, and each state's
// wavefunction family, colour role, statistics and prepared mass slot are derived. Also the strict
// reader of digest texts the seed builder uses. Build time only.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The pairing endpoint of one source slot: its colour orientation and its pairing-source contract
// digest.
struct SourcePairingEndpoint {
  ColorOrientation orientation = ColorOrientation::Fundamental;
  Sha256Digest contract_digest{};

  friend bool operator==(const SourcePairingEndpoint&, const SourcePairingEndpoint&) = default;
};

// The fermion pairing's endpoints by source slot.
using PairingEndpointMap = std::map<std::uint32_t, SourcePairingEndpoint>;

// The 32 bytes of `text`, which must be exactly 64 characters "0"-"9" or "a"-"f" (InvalidArgument
// "on-the-fly recurrence: {label} must be a lowercase SHA-256 digest"), pairs decoded high nibble
// first; all zero bytes are Integrity "semantic digest must not be all zero" (unprefixed).
Sha256Digest parse_semantic_digest_hex(std::string_view text, std::string_view label);

// One `SourceAnchor` per entry of `sources`, in order, each with its states ordered by state
// index. `view` is the validated template, `catalogs` its construction catalog view,
// `direct_templates` the prepared direct-template catalog of the requested pack, `endpoints` the
// projection's pairing endpoints and `parameters` its parameter projection. The first failure
// ends the call.
std::vector<SourceAnchor> build_source_anchors(std::span<const SourceAnchorProjection> sources,
                                               const RecurrenceTemplateView& view,
                                               const TemplateCatalogView& catalogs,
                                               const PreparedDirectTemplateMapping& direct_templates,
                                               const PairingEndpointMap& endpoints,
                                               std::span<const ParameterProjection> parameters);

}  // namespace trindle
