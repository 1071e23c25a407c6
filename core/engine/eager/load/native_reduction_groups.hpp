// Compact native reduction groups: a process physics record whose `extensions` carry a
// "native_reduction_groups" descriptor keeps its reduction groups in the eager runtime container
// ("reductions/groups.bin" and "reductions/entries.bin") instead of its public group list. This
// file turns that form back into the public `ReductionGroup` list, maps the plan's colour
// selectors onto the public "lc-flow" components they name (in contracted colour onto its one
// component), refuses the form on the load routes that cannot expand it, and writes a group list
// as JSON for the Python layer.
//
// A compact helicity selector id is an index into the physics record's `helicities`; a compact
// colour selector id an index into the colour ids of `resolve_color_selector_ids`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eager/load/record_builders.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// The extension key of the compact form, and the descriptor texts a current eager artifact writes.
inline constexpr std::string_view kNativeReductionGroupsKey = "native_reduction_groups";
inline constexpr std::string_view kNativeReductionGroupsKind = "velmorra-eager-plan-v3-reduction-groups";
inline constexpr std::uint32_t kNativeReductionGroupsSchemaVersion = 1;
inline constexpr std::string_view kNativeReductionGroupMember = "reductions/groups.bin";
inline constexpr std::string_view kNativeReductionEntryMember = "reductions/entries.bin";

// The descriptor stored under "native_reduction_groups" (family `kManifestRecords`): every field
// required, unknown and repeated keys refused, an array of the eight values in order accepted.
// A current descriptor holds the texts above, the eager runtime container's storage ABI
// (`kEagerRuntimeStorageAbi`), layout ABI (`kEagerRuntimeLayoutAbi`) and path
// (`kEagerRuntimeContainerPath`), and the number of group rows as its group count.
struct NativeReductionGroupsDescriptor {
  std::string kind;
  std::uint32_t schema_version = 0;
  std::string storage_abi;
  std::string runtime_layout_abi;
  std::string container_path;
  std::string group_member;
  std::string entry_member;
  std::uint64_t group_count = 0;

  bool operator==(const NativeReductionGroupsDescriptor&) const = default;
};
const RecordSpec& json_record_spec(const NativeReductionGroupsDescriptor*);

// Replaces the physics record's empty reduction groups by the groups of the compact rows, one per
// group row in row order, and validates the record again (`validate_process_physics`, its error
// unchanged). Without the "native_reduction_groups" extension nothing happens. In this order:
// Integrity "compact native reduction metadata may not duplicate expanded reduction groups" when
// the record already lists groups; Serialization "could not parse compact native reduction
// descriptor: {}" (the reader's message); Compatibility "unsupported compact native reduction
// descriptor; regenerate the eager artifact" for any fixed text or version that differs; Integrity
// "compact native reduction descriptor declares {} groups, KOLVEX contains {}". Then per group row
// (first hole its coherent group): Integrity "compact native reduction metadata contains duplicate
// coherent group {}"; its selector members (label "selector members": Artifact "eager {} range
// overflows", Integrity "eager {} range is out of bounds"); Integrity "compact native reduction
// group {} has no selector members"; per member, Integrity "compact native reduction group {}
// contains an invalid selector member" (not kind 2, or owned by another group), "... references
// unknown helicity selector {}", "... references unknown color selector {}" (the selector id).
// Group k is "reduction:k"; its helicities and colours are those of its members in first-seen
// order, its representatives those of its first member. The record changes only on success.
void expand_native_reduction_groups(ProcessPhysics& physics, std::span<const EagerReductionGroupRow> groups,
                                    std::span<const EagerReductionEntryRow> entries,
                                    std::span<const std::string> color_ids);

// The labels of a colour word as u32 values: Artifact "public color component {} contains a label
// exceeding u32" (the owning component's id) for a label above 4294967295.
std::vector<std::uint32_t> color_word_to_u32(std::span<const std::uint64_t> labels, std::string_view owner_id);

// The "lc-flow" components by their word, with the word of their representative and their
// computed flag; "contracted-color" components are passed over. For each flow in list order:
// Integrity "compact native color selector {} has no representative" when its representative id
// names no component, "compact native LC color selector {} has a contracted representative";
// the labels of its word, then of its representative's word (`color_word_to_u32`); Integrity
// "public physics contains duplicate color word {}" (the word as "[1, 2, 3]") for a word met before.
PublicColorWordMap build_public_color_word_map(std::span<const ColorComponent> components);

// The one component of contracted-colour physics ("nlc", "full": a single "contracted-color"
// component), or null when the components are leading-colour flows.
const ContractedColor* contracted_color_component(std::span<const ColorComponent> components);

// The public colour id of every colour selector, in row order. In contracted colour every selector
// stands for the one contracted component: the plan's colour contraction, not a colour word,
// carries the colour, so no selector is looked up by its word. Otherwise `flow_id(row, flows)`
// gives each selector's flow over the map of `components` (`build_public_color_word_map`, built
// once, before any selector is read); the first failure ends the call.
template <typename FlowId>
std::vector<std::string> public_color_selector_ids(std::span<const EagerColorSelectorRow> rows,
                                                   std::span<const ColorComponent> components, FlowId&& flow_id) {
  if (const ContractedColor* contracted = contracted_color_component(components)) {
    return std::vector<std::string>(rows.size(), contracted->id);
  }
  const PublicColorWordMap flows = build_public_color_word_map(components);
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const EagerColorSelectorRow& row : rows) ids.push_back(flow_id(row, flows));
  return ids;
}

// `public_color_selector_ids` with the words of each selector read from the plan's u32 sequences
// (`resolve_color_selector_flow`).
std::vector<std::string> resolve_color_selector_ids(std::span<const EagerColorSelectorRow> rows,
                                                    const EagerSequenceCatalog<std::uint32_t>& sequences,
                                                    std::span<const ColorComponent> components);

// For the load routes other than eager and recurrence: Compatibility "compact KOLVEX-backed
// reduction groups require eager plan-v3 execution; regenerate this compiled artifact" when the
// extensions carry "native_reduction_groups".
void reject_native_reduction_groups(const PhysicsExtensions& extensions);

// An array of one object per group: {"id", "physical_color_ids", "physical_helicity_ids",
// "representative_color_id", "representative_helicity_id"}, keys in ascending byte order.
JsonValue reduction_groups_to_json(std::span<const ReductionGroup> groups);

}  // namespace trindle
