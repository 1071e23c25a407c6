// The interaction stages and the amplitude stage of a compiled process's runtime schema, checked
// against the current storage, value storage and momentum slots that passed their own checks.
// Every failure is Artifact.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trindle {

struct ExecutionManifest;
struct GenericStageManifest;
struct GenericValueSlotRefManifest;

// How each current enters an interaction as an input: through its source value slot, its
// propagated one, or otherwise its unpropagated one; empty for a current without any.
enum class InputValueVariant : std::uint8_t { None, Source, Propagated, Unpropagated };
using InputValueTable = std::vector<InputValueVariant>;

// One entry per current slot, from the current and value storage of `manifest`.
InputValueTable build_input_value_table(const ExecutionManifest& manifest);

// "source", "propagated" or "unpropagated"; Artifact "generic input value references current {}
// without an input value slot" for a current without an entry.
std::string_view input_value_variant_of_current(const InputValueTable& table, std::uint64_t current_id);

bool any_propagated_result_slot(std::span<const GenericValueSlotRefManifest> result_value_slots) noexcept;
bool any_unpropagated_result_slot(std::span<const GenericValueSlotRefManifest> result_value_slots) noexcept;

// The ids of a stage's interactions: `interaction_ids` of a compacted stage, else the
// `interaction_id` of each of its interactions, in order.
std::vector<std::uint64_t> stage_interaction_ids(const GenericStageManifest& stage);

// Every stage and its interactions, with one set of interaction ids shared by all stages.
void validate_generic_stages(const ExecutionManifest& manifest);

// The amplitude roots, and the expanded colour-contraction entries of the amplitude stage, whose
// weights must be two finite components.
void validate_generic_amplitude_stage(const ExecutionManifest& manifest);

}  // namespace trindle
