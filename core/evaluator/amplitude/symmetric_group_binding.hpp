// The symmetric-group form of a compiled colour contraction: a decoded convolution-kernel
// colour-contraction payload whose colour groups are the coherent amplitude groups of the stage,
// one to one. The payload's ordered group map lists the local colour groups the reduction gathers;
// the binding says, for each of them, which coherent group's amplitude it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "records/color_contraction.hpp"
#include "engine/physics/lc_topology_replay.hpp"  // CoherentAmplitudeGroup

namespace trindle {

struct RecurrenceColorContraction;
struct SymmetricGroupColorReduction;

struct SymmetricGroupColorContraction {
  std::shared_ptr<const RecurrenceColorContraction> payload;
  // For each position i of the payload's ordered group map, the coherent position of the group
  // whose amplitude local colour group i receives.
  std::vector<std::uint64_t> destinations;

  // The payload's runtime reduction, sharing the payload's ownership.
  std::shared_ptr<const SymmetricGroupColorReduction> reduction() const;
};

// Binds a decoded payload to the stage's contraction metadata and coherent groups. The manifest
// must be supported, declare the coherent group count and carry no entries or repeated block, and
// the payload must be a one-component, full-colour convolution with its symmetric-group
// factorization over exactly the coherent groups, each group reached once through its ordered
// destination with its one colour sector. Integrity for disagreements with the metadata or the
// groups; Compatibility "compiled symmetric-group FFT diagnostic payload is not a one-component
// FullColour active-sector convolution" for a payload of another shape.
SymmetricGroupColorContraction bind_symmetric_group_color_contraction(
    const std::optional<GenericColorContractionManifest>& manifest, std::shared_ptr<const RecurrenceColorContraction> payload,
    std::span<const CoherentAmplitudeGroup> groups);

// The symmetric-group form has no dense entry list to count: always Compatibility "compiled
// symmetric-group FFT diagnostic contraction has no dense logical-entry view".
std::uint64_t color_contraction_logical_entry_count(const SymmetricGroupColorContraction& contraction);

}  // namespace trindle
