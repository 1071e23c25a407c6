/*
 * Checks the layouts of the current storage and the value storage, and the references that other
 * records make to their slots. In both storages each slot must begin where the one before it
 * ended, and the last end must equal the declared component count. A value slot must also repeat
 * the identity of its current and satisfy the rules of its propagator and its variant. Current
 * storage is to be checked first, because the value slots are compared with it. The two reference
 * checks then compare the range and ids copied into a reference with the slot it names.
 */
#include "engine/compiled/validation/storage_validation.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "json/json_value.hpp"

namespace trindle {
namespace {

// A direct comparison accepts any char value, whereas std::isdigit is undefined for negative ones.
bool is_decimal_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) noexcept {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Digits all of one class, at least one, not all zeros.
template <typename Digit>
bool nonzero_digits(std::string_view digits, Digit is_digit) noexcept {
  if (digits.empty()) return false;
  bool nonzero = false;
  // The loop goes on after the first nonzero digit because a later character may still be invalid:
  // "12a" fails as decimal. "007" passes and "000" does not. Nothing is converted, so the length
  // of the number is not limited by an integer type.
  for (const char c : digits) {
    if (!is_digit(c)) return false;
    nonzero = nonzero || c != '0';
  }
  return nonzero;
}

// Ranges are half-open: start 6 and dimension 4 need stop 10. The checked sum keeps a wrapped end
// from matching: start 2^64 - 1 with dimension 2 would otherwise agree with stop 1. A dimension of
// zero fails.
bool range_is_consistent(std::uint64_t start, std::uint64_t stop, std::uint64_t dimension) noexcept {
  std::uint64_t end = 0;
  return dimension != 0 && checked_add(start, dimension, end) && stop == end;
}

// An absent text is fine; only one that is given but empty counts.
bool present_and_empty(const std::optional<std::string>& text) noexcept { return text && text->empty(); }

// `end` is the component_stop of the previous slot, or 0 for the first.
void check_current_slot(const GenericCurrentSlotManifest& slot, std::uint64_t index, std::uint64_t end,
                        bool compacted) {
  if (slot.current_id != index) fail(ErrorKind::Artifact, "generic current slot id mismatch at index {}", index);
  // Leaves neither gaps nor overlaps: dimensions 4 and 2 must give the ranges 0 to 4 and 4 to 6. A
  // second slot that starts at 5 fails even if its own range adds up.
  if (slot.component_start != end || !range_is_consistent(slot.component_start, slot.component_stop, slot.dimension)) {
    fail(ErrorKind::Artifact, "generic current slot {} has inconsistent component range", index);
  }
  if (slot.particle_id == 0 || slot.external_mask == 0 || slot.momentum_mask == 0) {
    fail(ErrorKind::Artifact, "generic current slot {} has invalid physics identity", index);
  }
  // Zero is allowed beside -1 and 1. The same message serves the flavour flow rule below, which is
  // skipped for compacted storage.
  if (slot.chirality < -1 || slot.chirality > 1) {
    fail(ErrorKind::Artifact, "generic current slot {} has invalid quantum-flow metadata", index);
  }
  // Compacted storage may lack the descriptive metadata tested below. The ids, ranges, masks and
  // chirality above are needed by later checks and are enforced either way.
  if (compacted) return;
  if (slot.external_labels.empty() || !is_nonzero_unsigned_value(slot.helicity_ancestry) || slot.color_state.is_null()) {
    fail(ErrorKind::Artifact, "generic current slot {} is missing current-index metadata", index);
  }
  if (slot.flavour_flow.empty()) {
    fail(ErrorKind::Artifact, "generic current slot {} has invalid quantum-flow metadata", index);
  }
  if (slot.spin_state.is_null() || present_and_empty(slot.auxiliary_kind)) {
    fail(ErrorKind::Artifact, "generic current slot {} has invalid spin/auxiliary metadata", index);
  }
}

// The fixed component dimension of a propagator kind, or 0 for the kinds without one.
std::uint64_t propagator_dimension(PropagatorKind kind) noexcept {
  switch (kind) {
    case PropagatorKind::Scalar: return 1;
    case PropagatorKind::WeylFermion: return 2;
    case PropagatorKind::DiracFermion:
    case PropagatorKind::Vector: return 4;
    case PropagatorKind::Spin2: return 16;
    // The caller takes 0 as no fixed size and skips the comparison; identity, custom and
    // unsupported propagators end up here.
    default: return 0;
  }
}

// The rule of the propagator's kind (row j); the message's hole is the slot.
void check_propagator_kind(const GenericPropagatorIrManifest& p, std::uint64_t index) {
  const bool applies = p.applies_propagator;
  // There is no default, so a compiler that warns about unhandled enumerators will point here when
  // a kind is added.
  switch (p.kind) {
    case PropagatorKind::Identity:
      // Identity is the one kind here that must not apply a propagator. It also has to name an
      // auxiliary policy and to have neither a gauge nor a mass class.
      if (applies || p.mass_class != MassClass::NotApplicable || !p.auxiliary_policy || p.gauge) {
        fail(ErrorKind::Artifact, "generic value slot {} has an invalid identity propagator", index);
      }
      return;
    case PropagatorKind::Vector:
      if (!applies || !p.gauge || (*p.gauge != Gauge::Feynman && *p.gauge != Gauge::Unitary)) {
        fail(ErrorKind::Artifact, "generic value slot {} has an invalid vector propagator", index);
      }
      return;
    case PropagatorKind::Spin2:
      if (!applies || !p.gauge || (*p.gauge != Gauge::DeDonder && *p.gauge != Gauge::FierzPauli)) {
        fail(ErrorKind::Artifact, "generic value slot {} has an invalid spin-2 propagator", index);
      }
      return;
    case PropagatorKind::Custom:
      // The gauge is optional, and an absent one compares unequal to ModelSupplied, so this also
      // demands that it is present.
      if (!applies || !p.custom_source || p.gauge != Gauge::ModelSupplied) {
        fail(ErrorKind::Artifact, "generic value slot {} has an invalid custom propagator", index);
      }
      return;
    case PropagatorKind::Scalar:
    case PropagatorKind::WeylFermion:
    case PropagatorKind::DiracFermion:
    case PropagatorKind::Unsupported:
      // These kinds have no gauge choice, so a gauge that is present is an error, even for
      // Unsupported.
      if (!applies || p.gauge) fail(ErrorKind::Artifact, "generic value slot {} has an invalid standard propagator", index);
      return;
  }
}

void check_propagator(const GenericValueSlotManifest& slot, std::uint64_t index) {
  // The reader admits a slot without a propagator; its contract cannot hold then.
  if (!slot.propagator) fail(ErrorKind::Artifact, "generic value slot {} has inconsistent propagator identity", index);
  const GenericPropagatorIrManifest& p = *slot.propagator;
  const GenericParticleIdentityIrManifest& id = p.identity;
  // The flag must agree with both pairs of names. Label 21 with anti-label 21 needs the flag set
  // and equal canonical ids; 11 with -11 needs it clear and different ids. Agreement with only one
  // pair fails.
  const bool self_conjugate_consistent = id.self_conjugate == (id.anti_pdg_label == id.pdg_label) &&
                                         id.self_conjugate == (id.canonical_id == id.anti_canonical_id);
  const bool identity_ok = p.particle_id == slot.particle_id && p.chirality == slot.chirality &&
                           id.pdg_label == slot.particle_id && !id.canonical_id.empty() && !id.species_id.empty() &&
                           !id.anti_canonical_id.empty() && !id.display_name.empty() &&
                           !id.anti_display_name.empty() && self_conjugate_consistent && !p.backend.empty() &&
                           !p.basis.empty() && !p.kernel.empty() && !p.description.empty();
  if (!identity_ok) fail(ErrorKind::Artifact, "generic value slot {} has inconsistent propagator identity", index);
  // The orientation states the same fact a third time and must agree in both directions.
  if (id.self_conjugate != (id.orientation == ParticleOrientation::SelfConjugate)) {
    fail(ErrorKind::Artifact, "generic value slot {} has inconsistent propagator orientation", index);
  }
  // Runs before the rule of the kind, which asks only whether custom_source or auxiliary_policy is
  // present and can rely on a present text not being empty.
  if (present_and_empty(p.numerator) || present_and_empty(p.denominator) || present_and_empty(p.mass_parameter) ||
      present_and_empty(p.width_parameter) || present_and_empty(p.custom_source) ||
      present_and_empty(p.auxiliary_policy)) {
    fail(ErrorKind::Artifact, "generic value slot {} has empty propagator metadata", index);
  }
  const std::uint64_t dimension = propagator_dimension(p.kind);
  if (dimension != 0 && slot.dimension != dimension) {
    fail(ErrorKind::Artifact, "generic value slot {} propagator dimension does not match its current", index);
  }
  // Only an Unsupported propagator may be recorded as not ready.
  if (!p.full_tensor_network_ready && p.kind != PropagatorKind::Unsupported) {
    fail(ErrorKind::Artifact, "generic value slot {} has an incomplete propagator contract", index);
  }
  check_propagator_kind(p, index);
  // Together with the identity rule this works both ways: Identity must have NotApplicable, and no
  // other kind may.
  if (p.kind != PropagatorKind::Identity && p.mass_class == MassClass::NotApplicable) {
    fail(ErrorKind::Artifact, "generic value slot {} has an invalid propagator mass class", index);
  }
  // In unitary gauge the Goldstone modes are absorbed into the massive vector, so the policy makes
  // sense only there. An absent gauge fails too, since it compares unequal to Unitary.
  if (p.goldstone_policy == GoldstonePolicy::Absorbed && (p.kind != PropagatorKind::Vector || p.gauge != Gauge::Unitary)) {
    fail(ErrorKind::Artifact, "generic value slot {} has an invalid Goldstone policy", index);
  }
  if (p.goldstone_policy == GoldstonePolicy::ModelSupplied && p.kind != PropagatorKind::Custom) {
    fail(ErrorKind::Artifact, "generic value slot {} has an invalid model-supplied Goldstone policy", index);
  }
}

// Three pairs of is_source and applies_propagator are possible: false and false for unpropagated,
// false and true for propagated, true and false for source. Both true fits no variant. As
// is_source has already been matched with the current, a source current can have only source
// slots.
void check_value_slot_variant(const GenericValueSlotManifest& slot, std::uint64_t index) {
  if (slot.variant == "unpropagated") {
    if (slot.is_source || slot.applies_propagator) {
      fail(ErrorKind::Artifact, "generic unpropagated value slot {} is inconsistent", index);
    }
  } else if (slot.variant == "propagated") {
    if (slot.is_source || !slot.applies_propagator) {
      fail(ErrorKind::Artifact, "generic propagated value slot {} is inconsistent", index);
    }
  } else if (slot.variant == "source") {
    if (!slot.is_source || slot.applies_propagator) {
      fail(ErrorKind::Artifact, "generic source value slot {} is inconsistent", index);
    }
  } else {
    fail(ErrorKind::Artifact, "generic value slot {} has unsupported variant {}", index, trindle::quoted(slot.variant));
  }
}

}  // namespace

// Accepts a mask as a number or as text. Null and the other kinds without a case give false, so a
// missing value fails the caller's test.
bool is_nonzero_unsigned_value(const JsonValue& value) noexcept {
  switch (value.kind()) {
    case JsonValue::Kind::Unsigned: return value.as_unsigned() > 0;
    case JsonValue::Kind::Float: return std::isfinite(value.as_float()) && value.as_float() > 0;
    case JsonValue::Kind::String: {
      const std::string& text = value.as_string();
      // The size test protects the indexing. "0x1F" is judged by "1F" and passes; "0x" leaves no
      // digits and fails, as does "0x00". Without the prefix, "1F" is read as decimal and fails at
      // the F.
      if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return nonzero_digits(std::string_view(text).substr(2), is_hex_digit);
      }
      return nonzero_digits(text, is_decimal_digit);
    }
    default: return false;
  }
}

// After this check a current's id equals its position, so the other checks can use current ids as
// indices once they are in range.
void validate_generic_current_storage(const ExecutionManifest& manifest) {
  const GenericCurrentStorageManifest& storage = manifest.runtime_schema.current_storage;
  if (storage.number_type != "complex") throw TrindleError::artifact("generic current storage must use complex number type");
  if (storage.current_slots.size() != manifest.dag_summary.current_count) {
    throw TrindleError::artifact("generic current slot count does not match DAG summary");
  }
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < storage.current_slots.size(); ++i) {
    check_current_slot(storage.current_slots[i], i, end, storage.metadata_compacted);
    end = storage.current_slots[i].component_stop;
  }
  // Since the slots are gapless, the last end is the sum of all dimensions: 4 and 2 need a
  // component count of 6. Empty storage must declare 0.
  if (storage.component_count != end) throw TrindleError::artifact("generic current storage component_count is inconsistent");
}

// Value slots have a component numbering of their own. If the first current has dimension 4 and
// two variants, its slots take the value components 0 to 4 and 4 to 8, while both repeat the
// current's range 0 to 4.
void validate_generic_value_storage(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  const GenericValueStorageManifest& storage = plan.value_storage;
  const std::vector<GenericCurrentSlotManifest>& currents = plan.current_storage.current_slots;
  if (storage.number_type != "complex") throw TrindleError::artifact("generic value storage must use complex number type");
  if (plan.parameter_layout.value_component_count != storage.component_count) {
    throw TrindleError::artifact("generic value component count does not match parameter layout");
  }
  // This catches only storage that is wholly empty. A single current without a slot is found
  // later, when an interaction reads it.
  if (storage.value_slots.empty() && manifest.dag_summary.current_count != 0) {
    throw TrindleError::artifact("generic value storage has no value slots");
  }
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < storage.value_slots.size(); ++i) {
    const GenericValueSlotManifest& slot = storage.value_slots[i];
    if (slot.value_slot_id != i || slot.component_start != end ||
        !range_is_consistent(slot.component_start, slot.component_stop, slot.dimension)) {
      fail(ErrorKind::Artifact, "generic value slot {} has inconsistent component range", i);
    }
    // Must stay ahead of the lookup below, and build_input_value_table relies on it as well.
    if (slot.current_id >= currents.size()) {
      fail(ErrorKind::Artifact, "generic value slot {} references missing current {}", i, slot.current_id);
    }
    const GenericCurrentSlotManifest& current = currents[slot.current_id];
    if (slot.dimension != current.dimension || slot.is_source != current.is_source) {
      fail(ErrorKind::Artifact, "generic value slot {} does not match its current slot", i);
    }
    // These fields are copies of the current's and must be equal. The labels are compared only if
    // the value storage is not compacted; the flag used is its own, not that of the current
    // storage.
    const bool identity_kept =
        slot.current_component_start == current.component_start && slot.current_component_stop == current.component_stop &&
        slot.particle_id == current.particle_id && slot.external_mask == current.external_mask &&
        slot.momentum_mask == current.momentum_mask && slot.chirality == current.chirality &&
        (storage.metadata_compacted || slot.external_labels == current.external_labels);
    if (!identity_kept) fail(ErrorKind::Artifact, "generic value slot {} does not preserve its current identity", i);
    check_propagator(slot, i);
    check_value_slot_variant(slot, i);
    end = slot.component_stop;
  }
  if (storage.component_count != end) throw TrindleError::artifact("generic value storage component_count is inconsistent");
}

// The reference is first tested in itself, then against the slot. The range test is needed
// although check_interaction and check_root have done it already, so that the lookup does not
// depend on the caller.
void validate_current_slot_reference(const GenericSlotRefManifest& reference, std::uint64_t current_id,
                                     std::span<const GenericCurrentSlotManifest> current_slots) {
  if (reference.current_id != current_id ||
      !range_is_consistent(reference.component_start, reference.component_stop, reference.dimension)) {
    fail(ErrorKind::Artifact, "generic slot reference for current {} is inconsistent", current_id);
  }
  if (current_id >= current_slots.size()) {
    fail(ErrorKind::Artifact, "generic slot reference for current {} points outside current storage", current_id);
  }
  const GenericCurrentSlotManifest& slot = current_slots[current_id];
  if (slot.current_id != current_id || slot.component_start != reference.component_start ||
      slot.component_stop != reference.component_stop || slot.dimension != reference.dimension) {
    fail(ErrorKind::Artifact, "generic slot reference for current {} does not match current storage", current_id);
  }
}

// `variant` is what the caller requires, and nullopt leaves the choice open. Even then the
// reference's variant must equal that of the slot it names, so it cannot claim to be propagated
// while pointing to an unpropagated slot.
void validate_value_slot_reference(const GenericValueSlotRefManifest& reference, std::uint64_t current_id,
                                   std::optional<std::string_view> variant,
                                   std::span<const GenericValueSlotManifest> value_slots) {
  if (reference.current_id != current_id ||
      !range_is_consistent(reference.component_start, reference.component_stop, reference.dimension)) {
    fail(ErrorKind::Artifact, "generic value slot reference for current {} is inconsistent", current_id);
  }
  if (variant && reference.variant != *variant) {
    fail(ErrorKind::Artifact, "generic value slot reference for current {} uses variant {}, expected {}", current_id,
         trindle::quoted(reference.variant), trindle::quoted(*variant));
  }
  if (reference.value_slot_id >= value_slots.size()) {
    fail(ErrorKind::Artifact, "generic value slot reference for current {} points outside value storage", current_id);
  }
  const GenericValueSlotManifest& slot = value_slots[reference.value_slot_id];
  // Comparing the current catches a valid slot id that belongs to another current: a reference for
  // current 2 that names a slot of current 3 fails, even if both have the same dimension.
  if (slot.current_id != current_id || slot.variant != reference.variant ||
      slot.component_start != reference.component_start || slot.component_stop != reference.component_stop ||
      slot.dimension != reference.dimension) {
    fail(ErrorKind::Artifact, "generic value slot reference for current {} does not match value storage", current_id);
  }
}

}  // namespace trindle
