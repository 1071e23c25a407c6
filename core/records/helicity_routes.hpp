// How the materialized currents and roots of a helicity recurrence are driven: the source routes
// that fill materialized source currents, the amplitude routes that spread materialized roots
// over selector domains, and the per-domain selector schedules.
//
// Every field is required. Reading checks shape and value types only; runtime loading checks the
// references and orderings.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records/helicity_proofs.hpp"  // GenericSourceSpinStateManifest
#include "json/record_fwd.hpp"

namespace trindle {

struct HelicityMaterializedSourceRouteManifest {
  std::uint64_t materialized_current_id = 0;  // size
  std::uint64_t external_label = 0;           // size
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  GenericSourceSpinStateManifest spin_state;
  std::uint64_t declared_state_index = 0;  // size
  std::uint64_t selector_domain_id = 0;    // size
  std::array<double, 2> factor{};

  bool operator==(const HelicityMaterializedSourceRouteManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityMaterializedSourceRouteManifest*);

// `residual` marks the route of a root not covered by a proven amplitude class.
struct HelicityMaterializedAmplitudeRouteManifest {
  std::uint64_t materialized_root_id = 0;          // size
  std::vector<std::uint64_t> selector_domain_ids;  // sizes
  std::array<double, 2> factor{};
  bool residual = false;

  bool operator==(const HelicityMaterializedAmplitudeRouteManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityMaterializedAmplitudeRouteManifest*);

struct HelicityMaterializedSelectorScheduleManifest {
  std::uint64_t selector_domain_id = 0;           // size
  std::vector<std::uint64_t> active_current_ids;  // sizes
  std::vector<std::uint64_t> active_root_ids;     // sizes
  bool structural_zero = false;

  bool operator==(const HelicityMaterializedSelectorScheduleManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityMaterializedSelectorScheduleManifest*);

}  // namespace trindle
