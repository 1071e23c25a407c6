// A decoded convolution-kernel colour-contraction payload and the amplitude stage whose coherent
// groups it binds to.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "amplitude/amplitude_fixtures.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"

namespace trindle::test {

// Degree 2 with two channels of two local groups each and no residual group, one component: the
// kernel rows of channel pairs (0, 0), (0, 1) and (1, 1). Local group l is group l in sector l,
// reaching destination (l + 1) mod 4.
inline RecurrenceColorContraction two_channel_convolution_payload() {
  ColorPayloadSpec spec;
  spec.storage = 3;
  color_payload_grid(spec, 4, 1);
  spec.factorization_kind = 3;
  spec.factorization_rank = 2;
  spec.coset_count = 2;
  spec.coset_indices = {0, 1, 2, 3};
  spec.add_entry(0, 0, 3, 4, 1.0);
  spec.add_entry(0, 1, 1, 4, 1.0);
  spec.add_entry(0, 2, 1, 2, 2.0);
  spec.add_entry(0, 3, -1, 2, 2.0);
  spec.add_entry(2, 2, 5, 4, 1.0);
  spec.add_entry(2, 3, 1, 4, 1.0);
  const PayloadBytes bytes = spec.encode();
  return decode_color_contraction_payload(ByteSpan(bytes.data(), bytes.size()));
}

inline GenericColorContractionManifest payload_only_contraction(std::uint64_t group_count) {
  GenericColorContractionManifest m;
  m.supported = true;
  m.group_count = group_count;
  return m;
}

// The stage of four roots, root i the coherent group i in the sector whose local group reaches it.
inline GenericAmplitudeStageManifest symmetric_group_stage_manifest() {
  std::vector<GenericAmplitudeRootManifest> roots;
  for (const auto& [id, sector] : {std::pair{0, 3}, {1, 0}, {2, 1}, {3, 2}}) {
    roots.push_back(amplitude_root(1.0, number_id(id), sector));
  }
  GenericAmplitudeStageManifest m = amplitude_stage_manifest(std::move(roots));
  m.color_contraction = payload_only_contraction(4);
  return m;
}

}  // namespace trindle::test
