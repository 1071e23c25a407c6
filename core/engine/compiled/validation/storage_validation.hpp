// The two complex-valued arenas of a compiled process's runtime schema, and references into them.
//
// The current storage holds one contiguous component range per DAG current, the value storage one
// per value slot (a current's value as filled from a source, propagated or unpropagated). Both
// must be gap-free, slot i carrying id i; every value slot names an existing current and copies
// its range and identity, and carries a consistent propagator contract. Every failure is Artifact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace trindle {

class JsonValue;
struct ExecutionManifest;
struct GenericCurrentSlotManifest;
struct GenericSlotRefManifest;
struct GenericValueSlotManifest;
struct GenericValueSlotRefManifest;

// A positive integer or positive finite float, or a text of decimal digits or of "0x"/"0X" and
// hexadecimal digits, the digits not all zero. Anything else is not.
bool is_nonzero_unsigned_value(const JsonValue& value) noexcept;

// The current storage against the manifest's DAG summary.
void validate_generic_current_storage(const ExecutionManifest& manifest);

// The value storage against the parameter layout, the DAG summary and the current storage (which
// must have passed its own check).
void validate_generic_value_storage(const ExecutionManifest& manifest);

// A reference to current `current_id`: consistent in itself, inside the current storage, and
// equal to that current's slot.
void validate_current_slot_reference(const GenericSlotRefManifest& reference, std::uint64_t current_id,
                                     std::span<const GenericCurrentSlotManifest> current_slots);

// A reference to a value slot of current `current_id`, of `variant` when one is expected:
// consistent in itself, inside the value storage, and equal to that value slot.
void validate_value_slot_reference(const GenericValueSlotRefManifest& reference, std::uint64_t current_id,
                                   std::optional<std::string_view> variant,
                                   std::span<const GenericValueSlotManifest> value_slots);

}  // namespace trindle
