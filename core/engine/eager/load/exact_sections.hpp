// The exact sections of an eager process, for the artifact writer that compares them with its own
// symbolic build products: the decoded plan's tables with every factor as exact text, an exact JSON
// schema of the plan in the shape of the generic execution plan, and the process's public reduction
// groups. Everything is built during the call; the container, the plan and the kernel pack are
// released on every exit and nothing partial is returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "artifact/payloads.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/load/exact_text.hpp"
#include "engine/eager/load/record_builders.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"

namespace trindle {

struct EagerV3ExecutionManifest;
struct GenericRepeatedColorContractionBlockManifest;

// A coupling row: its two parameters (`kEagerMissingId` when absent) and its constant factor. The
// coupling id is the row's position.
struct EagerExactCoupling {
  std::uint32_t real_parameter_id = kEagerMissingId;
  std::uint32_t imaginary_parameter_id = kEagerMissingId;
  ExactFactorPair constant;

  bool operator==(const EagerExactCoupling&) const = default;
};

// The sections, in the order the Python layer hands them on. Stages, invocations and finalizations
// are the plan's rows as they are; the Python layer leaves out the stage key and the evaluation
// group.
struct EagerExactSections {
  std::string process_id;  // the execution manifest's `process`
  JsonValue exact_schema;
  JsonValue reduction_groups;                              // the expanded public groups
  std::vector<std::uint32_t> selector_group_ids;           // per reduction-group row, in row order
  std::vector<std::vector<std::uint32_t>> selector_domains;  // the members of each domain
  std::vector<EagerExactCoupling> couplings;
  std::vector<EagerStageRow> stages;
  std::vector<EagerInvocationRow> invocations;
  std::vector<EagerExactAttachment> attachments;
  std::vector<EagerFinalizationRow> finalizations;
  std::vector<EagerExactClosure> closures;  // the position is the closure root id
};

// One conversion applied to every row in order, the results collected in a list of the rows'
// length; the first error ends the walk and nothing is returned.
template <std::ranges::sized_range Rows, typename Convert>
auto collect_exact_rows(const Rows& rows, Convert&& convert) {
  using Row = std::ranges::range_value_t<Rows>;
  std::vector<std::decay_t<std::invoke_result_t<Convert&, const Row&>>> out;
  out.reserve(std::ranges::size(rows));
  for (const Row& row : rows) out.push_back(convert(row));
  return out;
}

// The sections of the process `manifest` describes, in order: its kernel pack
// (`load_eager_kernel_pack`), its runtime container (`open_eager_runtime_container`), the whole
// plan decoded, then `build_eager_exact_sections`. `process_directory` is the absolute directory
// of the process's execution manifest. Every step's errors pass on unchanged.
EagerExactSections load_eager_exact_sections(const VerifiedArtifact& artifact,
                                             const std::filesystem::path& process_directory,
                                             const EagerV3ExecutionManifest& manifest, ProcessPhysics physics);

// The sections of a decoded plan, in order: the colour ids of the colour selectors and the compact
// reduction groups expanded into `physics` (`resolve_color_selector_ids`,
// `expand_native_reduction_groups`); the coherent-group colour sectors; per reduction-group row
// its weights (`check_reduction_group_weights`); the roots (`build_exact_closure_json`: Integrity
// "eager exact closure references an unknown coherent group", "eager exact closure references an
// unknown coherent-group color sector"); the direct colour contraction, null under leading colour,
// else {"entries"} of the colour-contraction range (label "exact color contraction": Artifact
// "eager {} range overflows", Integrity "eager {} range is out of bounds"; then
// `build_color_contraction_json` per entry); the colour replay's two objects, which replace the
// direct contraction when the plan has one (`build_exact_color_replay_sections`); the exact
// schema of the amplitude stage ({"color_contraction", "color_topology_replay", "output_count",
// "roots", "stage_kind": "amplitude-roots"}) through `build_eager_exact_schema` with a copy of
// the physics; the public reduction groups; then the row sections in the order of the record.
EagerExactSections build_eager_exact_sections(const EagerPlanV3& plan, const EagerV3ExecutionManifest& manifest,
                                              ProcessPhysics physics);

// The colour topology replay object ({"contract_version", "mappings", "physical_group_count",
// "physical_groups"}) and the colour contraction object ({"entries", "group_count",
// "includes_color_factor", "reason" (null without one), "repeated_block" (null without one),
// "supported"}) of the plan's colour replay metadata (`decode_color_replay_metadata`); none
// without it. The builders' errors pass on, among them Integrity "eager exact color replay helicity
// weight is invalid" and "eager exact color replay symmetry factor is invalid".
std::optional<std::pair<JsonValue, JsonValue>> build_exact_color_replay_sections(const EagerPlanV3& plan);

// {"component_count", "component_group_ids", "entries"} of a repeated contraction block, the entries
// through `build_repeated_color_contraction_entry_json`; its factorized form is not carried.
JsonValue repeated_block_json(const GenericRepeatedColorContractionBlockManifest& block);

}  // namespace trindle
