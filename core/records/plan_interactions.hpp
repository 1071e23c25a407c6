// One interaction of a stage of the generic execution plan: a vertex evaluation combining a left
// and a right current into a result current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/plan_lowering.hpp"
#include "records/plan_slot_refs.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// The momentum slots of an interaction's three legs; three required fields.
struct GenericInteractionMomentumSlotsManifest {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::uint64_t result = 0;

  bool operator==(const GenericInteractionMomentumSlotsManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericInteractionMomentumSlotsManifest*);

// Twenty required fields, object or array form. The lists may have any length, empty included.
struct GenericInteractionManifest {
  std::uint64_t interaction_id = 0;
  std::int32_t vertex_kind = 0;
  std::vector<std::int32_t> vertex_particles;
  std::uint64_t left_current_id = 0;
  std::uint64_t right_current_id = 0;
  std::uint64_t result_current_id = 0;
  GenericSlotRefManifest left_slot;
  GenericSlotRefManifest right_slot;
  GenericSlotRefManifest result_slot;
  GenericValueSlotRefManifest left_value_slot;
  GenericValueSlotRefManifest right_value_slot;
  std::vector<GenericValueSlotRefManifest> result_value_slots;
  bool result_requires_propagated_value = false;
  bool result_requires_unpropagated_value = false;
  GenericInteractionMomentumSlotsManifest momentum_slots;
  std::vector<double> coupling;
  std::vector<double> color_weight;
  std::string accumulation;
  GenericLoweringManifest lowering;
  bool full_tensor_network_ready = false;

  bool operator==(const GenericInteractionManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericInteractionManifest*);

}  // namespace trindle
