// One amplitude root of the generic execution plan: a contribution to an amplitude output formed
// by contracting a left and a right current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/contraction_ir.hpp"
#include "records/plan_slot_refs.hpp"
#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// Nineteen fields, fourteen required. In the array form every position is written (null for an
// absent optional value), except that `color_sector_id` and `all_sector_weight` are none when the
// array ends before them. `coherent_group_id` keeps any value other than null as given.
struct GenericAmplitudeRootManifest {
  std::uint64_t output_index = 0;
  std::uint64_t root_id = 0;
  std::string kind;
  std::uint64_t left_current_id = 0;
  std::uint64_t right_current_id = 0;
  GenericSlotRefManifest left_slot;
  GenericSlotRefManifest right_slot;
  GenericValueSlotRefManifest left_value_slot;
  GenericValueSlotRefManifest right_value_slot;
  std::optional<std::int32_t> vertex_kind;
  std::optional<std::vector<std::int32_t>> vertex_particles;
  std::vector<double> coupling;
  std::vector<double> color_weight;
  std::optional<std::int64_t> color_sector_id;
  std::string contraction;
  GenericContractionIrManifest contraction_ir;
  std::optional<JsonValue> coherent_group_id;
  double helicity_weight = 0;
  std::optional<double> all_sector_weight;

  bool operator==(const GenericAmplitudeRootManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericAmplitudeRootManifest*);

}  // namespace trindle
