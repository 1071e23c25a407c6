/*
 * Turns a decoded eager plan and the process physics into owned, comparable sections, with factors
 * as bit-exact texts. Loading runs kernel pack, then plan, then build. In the build, the physics'
 * reduction groups are expanded first because the schema and the public groups both read them, and
 * group weights and colour sectors are gathered before the closures that look them up. Colour
 * replay objects, when present, take over the contraction slot of the amplitude stage. A failing
 * step ends the build, so a partly filled result is not returned.
 */
#include "engine/eager/load/exact_sections.hpp"

#include <span>
#include <string_view>

#include "common/error.hpp"
#include "engine/eager/common/color_replay_metadata.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/load/eager_runtime_load.hpp"
#include "engine/eager/load/native_reduction_groups.hpp"
#include "engine/eager/load/reduction_binding.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "records/color_contraction.hpp"
#include "records/contraction_records.hpp"
#include "engine/recurrence/load/json_optional_string.hpp"

namespace trindle {
namespace {

// The element type follows from what `convert` returns, so a converter must yield something whose
// vector `JsonValue` can be built from. Row order becomes array order, and no rows give an empty
// array, not null.
template <typename Rows, typename Convert>
JsonValue exact_json_array(const Rows& rows, Convert&& convert) {
  return JsonValue(collect_exact_rows(rows, std::forward<Convert>(convert)));
}

// The direct colour contraction of the plan's reduction entries: null under leading colour.
JsonValue exact_direct_color_contraction(const EagerPlanV3& plan, std::string_view color_accuracy) {
  // Leading colour returns before the entry range is looked at, so the range is neither checked
  // nor read in that case.
  if (color_accuracy == kEagerLeadingColorAccuracy) return JsonValue(JsonNull{});
  // The range is proved to lie inside the reduction entries before a row is converted. A start of
  // 4 and a count of 3 select entries 4, 5 and 6.
  const std::span<const EagerReductionEntryRow> run =
      eager_run(std::span<const EagerReductionEntryRow>(plan.reduction_entries), plan.color_contraction_entries.start,
                plan.color_contraction_entries.count, "exact color contraction");
  const std::span<const EagerExactFactorRow> factors = plan.exact_factors;
  JsonObject members;
  members.emplace_back("entries", exact_json_array(run, [&](const EagerReductionEntryRow& entry) {
                         return build_color_contraction_json(factors, entry);
                       }));
  return key_ordered_object(std::move(members));
}

// Parameter ids pass through unchecked, so a missing id stays visible as such in the result. The
// constant factor is looked up and must exist and be finite, otherwise the error carries the label
// "coupling".
EagerExactCoupling exact_coupling(std::span<const EagerExactFactorRow> factors, const EagerCouplingRow& row) {
  return {row.real_parameter_id, row.imaginary_parameter_id,
          exact_factor_pair_text(factors, row.constant_factor_id, "coupling")};
}

}  // namespace

JsonValue repeated_block_json(const GenericRepeatedColorContractionBlockManifest& block) {
  JsonArray group_ids;
  group_ids.reserve(block.component_group_ids.size());
  for (const std::int64_t id : block.component_group_ids) group_ids.emplace_back(id);
  JsonObject members;
  members.emplace_back("component_count", JsonValue(block.component_count));
  members.emplace_back("component_group_ids", JsonValue(std::move(group_ids)));
  members.emplace_back("entries",
                       exact_json_array(block.entries,
                                        build_repeated_color_contraction_entry_json));
  return key_ordered_object(std::move(members));
}

// Runs after the direct contraction in the section build and hands back both objects together, so
// a caller cannot pair a replay with a contraction of another origin.
std::optional<std::pair<JsonValue, JsonValue>> build_exact_color_replay_sections(const EagerPlanV3& plan) {
  std::optional<EagerColorReplayMetadata> metadata = decode_color_replay_metadata(plan);
  if (!metadata) return std::nullopt;
  // These names refer into `metadata`, which must therefore stay alive and unmoved until both
  // objects are built.
  const auto& [amplitude, contraction] = *metadata;

  JsonObject replay;
  // The braces widen the version to 64 bits and would reject a narrowing conversion at compile
  // time.
  replay.emplace_back("contract_version", JsonValue(std::uint64_t{amplitude.contract_version}));
  replay.emplace_back("physical_group_count", JsonValue(amplitude.physical_group_count));
  replay.emplace_back(
      "physical_groups",
      exact_json_array(amplitude.physical_groups,
                       build_color_replay_physical_group_json));
  replay.emplace_back("mappings",
                      exact_json_array(amplitude.mappings,
                                       build_color_replay_mapping_json));

  JsonObject contracted;
  contracted.emplace_back("supported", JsonValue(contraction.supported));
  contracted.emplace_back("reason", json_optional_string_value(contraction.reason));
  contracted.emplace_back("group_count", JsonValue(contraction.group_count));
  contracted.emplace_back("includes_color_factor", JsonValue(contraction.includes_color_factor));
  contracted.emplace_back("entries",
                          exact_json_array(contraction.entries,
                                           build_color_contraction_entry_json));
  contracted.emplace_back("repeated_block", contraction.repeated_block
                                               ? repeated_block_json(*contraction.repeated_block)
                                               : JsonValue(JsonNull{}));
  return std::pair(key_ordered_object(std::move(replay)), key_ordered_object(std::move(contracted)));
}

// `physics` is taken by value because the expansion below rewrites its reduction groups; a caller
// that passes an lvalue keeps its own groups unchanged.
EagerExactSections build_eager_exact_sections(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                              ProcessPhysics physics) {
  const std::span<const EagerExactFactorRow> factors = plan.exact_factors;

  // Public colour ids and the compact reduction groups; the colour sectors of the coherent groups.
  const std::vector<std::string> color_ids =
      resolve_color_selector_ids(plan.color_selectors, plan.u32_sequences, physics.color_components);
  // This needs the resolved colour ids and has to come before the schema and the public groups are
  // built, since both take `physics` as it stands after the expansion.
  expand_native_reduction_groups(physics, plan.reduction_groups, plan.reduction_entries, color_ids);
  const EagerGroupColorSectorMap color_sectors = coherent_group_color_sectors(plan);

  // The weights of every group, checked in row order, then the roots.
  const std::vector<EagerReductionGroupWeights> group_weights =
      collect_exact_rows(plan.reduction_groups, [&](const EagerReductionGroupRow& row) {
        // Checking all rows here, ahead of the roots, means a bad group weight is reported before
        // a closure error.
        return check_reduction_group_weights(factors, row);
      });
  EagerGroupWeightMap weights;
  for (const EagerReductionGroupWeights& group : group_weights) {
    // Keyed by coherent group id because closures refer to their group by id, not by its row
    // position.
    weights.emplace(group.coherent_group_id, group.factor_ids);
  }
  JsonValue roots = exact_json_array(plan.closures, [&](const EagerClosureRow& row) {
    return build_exact_closure_json(factors, row, weights, color_sectors);
  });

  // The colour objects: the replay's, when the plan has one, in place of the direct contraction.
  JsonValue color_contraction = exact_direct_color_contraction(plan, manifest.color_accuracy);
  JsonValue color_topology_replay(JsonNull{});
  // The direct contraction has already been built at this point, so its errors surface even when a
  // replay replaces it. Under leading colour the replay's contraction takes the place of the null.
  if (std::optional<std::pair<JsonValue, JsonValue>> replay = build_exact_color_replay_sections(plan)) {
    color_topology_replay = std::move(replay->first);
    color_contraction = std::move(replay->second);
  }

  JsonObject stage;
  stage.emplace_back("stage_kind", JsonValue(std::string("amplitude-roots")));
  stage.emplace_back("output_count", JsonValue(std::uint64_t{plan.amplitude_count}));
  // The three values moved into the stage from here on are spent and must not be read again below.
  stage.emplace_back("roots", std::move(roots));
  stage.emplace_back("color_contraction", std::move(color_contraction));
  stage.emplace_back("color_topology_replay", std::move(color_topology_replay));

  EagerExactSections sections;
  // `physics` is passed without a move because its reduction groups are still needed by the next
  // statement.
  sections.exact_schema = build_eager_exact_schema(plan, manifest, physics, key_ordered_object(std::move(stage)));
  sections.reduction_groups = reduction_groups_to_json(physics.reduction.groups);

  // One id per row without sorting or removing repeats, so an index here matches the plan's
  // reduction-group row.
  sections.selector_group_ids = collect_exact_rows(
      plan.reduction_groups, [](const EagerReductionGroupRow& row) { return row.coherent_group_id; });
  // Each domain row picks its members out of the shared membership table, so the result is one
  // list per domain in domain order.
  sections.selector_domains = collect_exact_rows(plan.selector_domains, [&](const EagerSelectorDomainRow& row) {
    return collect_selector_domain_members(plan.selector_memberships, row);
  });
  sections.couplings =
      collect_exact_rows(plan.couplings, [&](const EagerCouplingRow& row) { return exact_coupling(factors, row); });
  // The plan is const, so these row tables are copied and the caller's plan stays intact.
  sections.stages = plan.stages;
  sections.invocations = plan.invocations;
  sections.attachments = collect_exact_rows(
      plan.attachments, [&](const EagerAttachmentRow& row) { return build_exact_attachment(factors, row); });
  sections.finalizations = plan.finalizations;
  // Row order must be kept because a closure's position serves as its root id.
  sections.closures =
      collect_exact_rows(plan.closures, [&](const EagerClosureRow& row) { return build_exact_closure(plan, row); });
  sections.process_id = manifest.process;
  return sections;
}

EagerExactSections load_eager_exact_sections(const VerifiedArtifact& artifact,
                                             const std::filesystem::path& process_directory,
                                             const EagerV3ExecutionManifest& manifest, ProcessPhysics physics) {
  // Decoding needs the pack's kernels, so the pack comes first. Both locals are destroyed after
  // the sections have been built from them.
  const EagerKernelPack pack = load_eager_kernel_pack(artifact, manifest.kernel_pack);
  const EagerPlanV3 plan = decode_eager_runtime_container(artifact, process_directory, manifest, pack);
  return build_eager_exact_sections(plan, manifest, std::move(physics));
}

}  // namespace trindle
