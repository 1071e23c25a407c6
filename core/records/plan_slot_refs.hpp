// References from the plan's interactions, amplitude roots and sources into its storages: the
// component range of a current, and a value slot.
//
// Reading checks shape and value types only; the runtime loader checks that a reference agrees
// with the slot it names.
#pragma once

#include <cstdint>
#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

struct GenericSlotRefManifest {
  std::uint64_t current_id = 0;       // size
  std::uint64_t component_start = 0;  // size
  std::uint64_t component_stop = 0;   // size
  std::uint64_t dimension = 0;        // size

  bool operator==(const GenericSlotRefManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericSlotRefManifest*);

struct GenericValueSlotRefManifest {
  std::uint64_t value_slot_id = 0;    // size
  std::uint64_t current_id = 0;       // size
  std::string variant;                // "source", "propagated" or "unpropagated"
  std::uint64_t component_start = 0;  // size
  std::uint64_t component_stop = 0;   // size
  std::uint64_t dimension = 0;        // size

  bool operator==(const GenericValueSlotRefManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericValueSlotRefManifest*);

}  // namespace trindle
