// The storage layouts of the generic execution plan: the value storage and its value slots, the
// current slots, the momentum slots, and the references that interactions, amplitude roots and
// sources hold into them.
//
// A slot occupies the components from `component_start` to `component_stop` (= start +
// `dimension`). Reading checks shape and value types only; the runtime loader checks that the
// slots follow one another and agree with the currents and references.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/plan_slot_refs.hpp"
#include "records/propagator_ir.hpp"
#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// One value of one current: its source value ("source"), its value with the propagator applied
// ("propagated") or without ("unpropagated").
struct GenericValueSlotManifest {
  std::uint64_t value_slot_id = 0;            // size
  std::uint64_t current_id = 0;               // size
  std::string variant;
  std::uint64_t component_start = 0;          // size
  std::uint64_t component_stop = 0;           // size
  std::uint64_t dimension = 0;                // size
  std::uint64_t current_component_start = 0;  // size
  std::uint64_t current_component_stop = 0;   // size
  bool is_source = false;
  bool applies_propagator = false;
  std::int32_t particle_id = 0;
  std::uint64_t external_mask = 0;
  std::vector<std::uint64_t> external_labels;  // sizes; may be left off
  std::uint64_t momentum_mask = 0;
  std::int32_t chirality = 0;
  std::optional<GenericPropagatorIrManifest> propagator;  // may be null or left out

  bool operator==(const GenericValueSlotManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericValueSlotManifest*);

// When `metadata_compacted`, value slots may leave out their `external_labels`.
struct GenericValueStorageManifest {
  std::uint64_t component_count = 0;  // size
  std::string number_type;            // "complex"
  bool metadata_compacted = false;    // may be left off
  std::vector<GenericValueSlotManifest> value_slots;

  bool operator==(const GenericValueStorageManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericValueStorageManifest*);

// One current of the graph. The six metadata fields (`external_labels`, `helicity_ancestry`,
// `spin_state`, `flavour_flow`, `color_state`, `auxiliary_kind`) may be left out; the JSON value
// fields are kept as given, null standing for none.
struct GenericCurrentSlotManifest {
  std::uint64_t current_id = 0;       // size
  std::uint64_t component_start = 0;  // size
  std::uint64_t component_stop = 0;   // size
  std::uint64_t dimension = 0;        // size
  bool is_source = false;
  std::int32_t particle_id = 0;
  std::uint64_t external_mask = 0;
  std::vector<std::uint64_t> external_labels;  // sizes; may be left off
  JsonValue helicity_ancestry;                 // may be left off
  std::int32_t chirality = 0;
  JsonValue spin_state;                        // may be left off
  std::vector<std::int32_t> flavour_flow;      // may be left off
  JsonValue color_state;                       // may be left off
  std::uint64_t momentum_mask = 0;
  std::optional<std::string> auxiliary_kind;

  bool operator==(const GenericCurrentSlotManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericCurrentSlotManifest*);

// One four-momentum: the sum of the momenta of the legs named by `external_labels`.
struct GenericMomentumSlotManifest {
  std::uint64_t momentum_slot_id = 0;          // size
  std::uint64_t momentum_mask = 0;
  std::vector<std::uint64_t> external_labels;  // sizes
  std::uint64_t component_start = 0;           // size
  std::uint64_t component_stop = 0;            // size
  bool real_valued = false;

  bool operator==(const GenericMomentumSlotManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericMomentumSlotManifest*);

}  // namespace trindle
