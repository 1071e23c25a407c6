// Small inputs of the recurrence loaders' checks: vector (gluon-like, PDG 21) source templates and
// the one-component (scalar) ones that describe the sources of the tiny plan, whose currents hold
// one component each; external legs, a tiny fixed-source plan with one source template per spin
// state, and the execution manifest whose runtime metadata describes that plan.
#pragma once

#include <cstdint>
#include <functional>

#include "records/process_physics.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle::test {

// A massless vector source of spin state (and helicity) `spin`, crossed by -1 on an initial leg.
RecurrenceSourceTemplate vector_source_template(std::uint32_t id, std::int32_t spin);

// The same source as a massless scalar (helicity 0, spin state `spin`): one component, the width
// of the tiny plan's currents.
RecurrenceSourceTemplate scalar_source_template(std::uint32_t id, std::int32_t spin);

// Final-state leg `slot` of a PDG 21 particle, public label slot + 1.
RecurrenceExternalLeg final_state_leg(std::uint32_t slot);

// The tiny three-leg topology-replay plan (spin states 1, -1, 1) whose sources of spin state -1
// use source template 1 (two source domains); `edit` changes the parts first.
DirectRecurrencePlan two_template_fixed_plan(const std::function<void(DirectRecurrencePlanParts&)>& edit = {});

// An execution manifest for that plan: key "p1", process "g g > g", PDG order (21, 21, 21), the
// two (scalar) templates, three final-state legs, parameter "G" (index 0, default 1), normalization
// 1 × 1 / (1 × 1) with local couplings, one LC flow binding "lc-0" onto sector 0.
RecurrenceExecutionManifest two_template_manifest();

// Physics of three PDG 21 particles (the first initial), helicities (1, -1, 1) and (-1, 1, -1),
// and one LC flow "lc-0".
ProcessPhysics three_gluon_physics();

}  // namespace trindle::test
