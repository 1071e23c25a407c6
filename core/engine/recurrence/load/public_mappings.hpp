// The correspondences between the public axes of a recurrence process (the colour components and
// helicity configurations of its physics) and its direct plan (replay flows or destination
// sectors, resolved helicities). The execution-manifest route derives them from the runtime
// metadata's public colour-flow bindings and the physics; the process-ready route carries them
// precomputed and checks them. Every failure is Integrity unless noted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "records/process_physics.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {

// One plan target per public colour flow, in physics order: the replay flow (topology replay) or
// the destination sector (all-flow union); empty for contracted colour. "recurrence direct plan
// repeats a public replay target", "all-flow-union direct plan repeats a physical-flow
// destination", "contracted recurrence must expose exactly one contracted color component and no
// public flow bindings", "recurrence public color-flow bindings do not cover the physics axis",
// then per position "recurrence public color-flow binding order disagrees with physics.json",
// "recurrence public color-flow binding references a non-LC component", "recurrence public
// color-flow target is absent or repeated in the direct plan", and at the end "recurrence
// direct-plan flow destinations do not match the public color-flow axis".
std::vector<std::uint32_t> map_public_color_flows_to_plan(const DirectRecurrencePlan& plan,
                                                          std::span<const RecurrencePublicColorFlow> bindings,
                                                          std::span<const ColorComponent> color_components);

// One physics helicity row per resolved-helicity row of the plan. "recurrence resolved-helicity
// IDs are not dense and ordered", Artifact "recurrence public-helicity range overflows",
// "recurrence resolved-helicity public vector is outside the direct plan", "recurrence
// resolved-helicity width disagrees with the physics axis", "recurrence resolved helicity {} maps
// to {} physics helicities", "recurrence resolved helicities repeat a physics helicity".
std::vector<std::uint64_t> resolve_plan_helicities_against_physics(const DirectRecurrencePlan& plan,
                                                                   const ProcessPhysics& physics);

// A process-ready recipe's flow mapping checked against the plan and the physics, and copied.
// "process-ready contracted recurrence has an invalid public color axis"; the plan's targets, each
// once, as the execution-manifest route refuses them ("recurrence direct plan repeats a public
// replay target", "all-flow-union direct plan repeats a physical-flow destination"); "process-ready recurrence
// flow mapping does not cover the LC physics axis", "process-ready recurrence flow IDs disagree
// with the physics axis", "process-ready recurrence flow mapping references an absent plan sector",
// "process-ready recurrence flow mapping does not cover the plan destinations".
std::vector<std::uint32_t> map_public_flows_to_plan_sectors(const DirectRecurrencePlan& plan,
                                                            std::span<const std::uint32_t> flow_mapping,
                                                            std::span<const std::string> flow_ids,
                                                            std::span<const ColorComponent> color_components);

// A process-ready recipe's helicity mapping checked against the plan and the physics helicity
// configurations, and copied. "process-ready helicity mapping has the wrong size", per row
// "recurrence resolved-helicity IDs are not dense and ordered", "process-ready recurrence helicity
// mapping repeats a physics row", "process-ready recurrence helicity mapping is outside the physics
// axis", Artifact "public-helicity range overflows", "process-ready recurrence helicity mapping
// disagrees with the direct plan"; as the execution-manifest route, "recurrence resolved helicity
// {} maps to {} physics helicities" unless the row's values are those of that physics row alone.
std::vector<std::uint64_t> map_resolved_helicities_to_physics(const DirectRecurrencePlan& plan,
                                                              std::span<const std::uint64_t> helicity_mapping,
                                                              std::span<const Helicity> helicities);

}  // namespace trindle
