// The direct lowering: one recurrence program and its validated template turned into a direct
// recurrence plan. `lower_direct_plan_parts` runs the phases in one strictly ordered pass and
// returns the plan's parts; the three entries build and check the plan from them.
//
// Refusals are InvalidArgument "recurrence direct lowering: {}" unless a phase says otherwise; the
// first failing check ends the lowering and nothing partial is returned. Nothing here touches
// Python: the caller runs the lowering with the interpreter lock released.
#pragma once

#include <cstdint>
#include <optional>

#include "common/sha256.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_lowering/direct_lowering_options.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/direct_lowering/relation_discovery.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/program/relation_discovery_interface.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct DirectLoweringResult {
  DirectRecurrencePlanParts parts;
  std::optional<RelationDiscoveryOutcome> relation_discovery;  // absent in mode "off"
  std::optional<LoweredHelicitySupport> helicity_support;      // present when a support was given
};

// The plan parts of `program`. `helicity_support`, when given, is carried over to the lowered rows.
// `discoverer` runs relation discovery when the options ask for it without evidence; when empty,
// the engine's own (`discover_recurrence_relations`).
DirectLoweringResult lower_direct_plan_parts(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                             const PreparedDirectTemplateMapping& template_mapping,
                                             const Sha256Digest& schedule_semantic_digest,
                                             const Sha256Digest& prepared_kernel_pack_digest,
                                             const Sha256Digest& direct_template_catalog_digest,
                                             std::uint32_t point_tile_size, std::uint32_t workspace_mib,
                                             const DirectLoweringOptions& options,
                                             const AllFlowHelicitySupport* helicity_support,
                                             const RecurrenceRelationDiscoverer& discoverer = {});

struct LoweredDirectPlan {
  DirectRecurrencePlan plan;
  std::optional<RelationDiscoveryOutcome> relation_discovery;
};

struct LoweredHelicityDispatchPlan {
  DirectRecurrencePlan plan;
  RecurrenceHelicityDispatch dispatch;
};

// With the caller's options (already checked by the caller); the outcome is absent in mode "off".
LoweredDirectPlan lower_direct_plan(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                    const PreparedDirectTemplateMapping& template_mapping,
                                    const Sha256Digest& schedule_semantic_digest,
                                    const Sha256Digest& prepared_kernel_pack_digest,
                                    const Sha256Digest& direct_template_catalog_digest, std::uint32_t point_tile_size,
                                    std::uint32_t workspace_mib, const DirectLoweringOptions& options,
                                    const RecurrenceRelationDiscoverer& discoverer = {});

// With the built-in options (relation discovery off).
DirectRecurrencePlan lower_direct_plan_default(const RecurrenceProgram& program, const RecurrenceTemplateView& view,
                                               const PreparedDirectTemplateMapping& template_mapping,
                                               const Sha256Digest& schedule_semantic_digest,
                                               const Sha256Digest& prepared_kernel_pack_digest,
                                               const Sha256Digest& direct_template_catalog_digest,
                                               std::uint32_t point_tile_size, std::uint32_t workspace_mib);

// An all-flow-union program with the built-in options, with the helicity dispatch of its plan,
// checked against the plan. The support builder's errors pass through unchanged.
LoweredHelicityDispatchPlan lower_direct_plan_with_helicity_dispatch(
    const RecurrenceProgram& program, const RecurrenceTemplateView& view,
    const PreparedDirectTemplateMapping& template_mapping, const Sha256Digest& schedule_semantic_digest,
    const Sha256Digest& prepared_kernel_pack_digest, const Sha256Digest& direct_template_catalog_digest,
    std::uint32_t point_tile_size, std::uint32_t workspace_mib);

}  // namespace trindle
