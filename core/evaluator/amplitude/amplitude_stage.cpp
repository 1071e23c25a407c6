/*
 * Turns an amplitude stage manifest into the tables that later reductions read, and sizes the
 * scratch those reductions need. The build runs in a fixed order: per-root weights and sectors
 * first, then coherent groups derived from them, then the colour treatment bound to those groups,
 * and last the evaluator's parameter gather and output permutation. Loading the evaluator leaf and
 * allocating the symmetric-group workspace are separate steps on an already built stage. Malformed
 * metadata is refused by exception during the build, so the reductions can index these tables
 * directly.
 */
#include "evaluator/amplitude/amplitude_stage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/error.hpp"
#include "records/plan_stages.hpp"
#include "records/stage_evaluators.hpp"
#include "evaluator/amplitude/generic_color_contraction.hpp"
#include "evaluator/backend/index_runs.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"

namespace trindle {
namespace {

// Counts up to this bound can be doubled and incremented without wrapping: 2 * (2^63 - 1) + 1 is
// exactly the largest 64-bit unsigned value.
constexpr std::uint64_t kLargestI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Two weights disagree when both are ordered and differ; NaN agrees with everything.
bool raw_sum_weights_disagree(double a, double b) noexcept { return !std::isnan(a) && !std::isnan(b) && a != b; }

// Needs a non-empty member list, since the first member supplies both weights of the group and the
// others are only compared with it. Members arrive in ascending root order from
// build_coherent_groups.
CoherentAmplitudeGroup declared_coherent_group(std::int64_t id, std::vector<std::uint64_t> members,
                                               const GenericAmplitudeStage& stage) {
  CoherentAmplitudeGroup group;
  group.group_id = id;
  const std::uint64_t first = members.front();
  group.helicity_raw_sum_weight = stage.raw_sum_weights[first];
  group.all_sector_raw_sum_weight = stage.all_sector_raw_sum_weights[first];
  for (const std::uint64_t m : members) {
    if (raw_sum_weights_disagree(stage.raw_sum_weights[m], group.helicity_raw_sum_weight)) {
      fail(ErrorKind::InvalidArgument, "coherent amplitude group {} has inconsistent raw-sum weights", id);
    }
  }
  for (const std::uint64_t m : members) {
    if (raw_sum_weights_disagree(stage.all_sector_raw_sum_weights[m], group.all_sector_raw_sum_weight)) {
      fail(ErrorKind::InvalidArgument, "coherent amplitude group {} has inconsistent all-sector raw-sum weights", id);
    }
  }
  for (const std::uint64_t m : members) {
    if (stage.color_sector_ids[m]) group.color_sector_ids.push_back(*stage.color_sector_ids[m]);
  }
  // Sorting comes first because std::unique drops only adjacent repeats: sectors 4, 1, 4 become 1,
  // 4. Roots without a sector add nothing.
  std::sort(group.color_sector_ids.begin(), group.color_sector_ids.end());
  group.color_sector_ids.erase(std::unique(group.color_sector_ids.begin(), group.color_sector_ids.end()),
                               group.color_sector_ids.end());
  // Moved only here, as the loops above still read the members.
  group.root_positions = std::move(members);
  return group;
}

// Reads the weight and sector vectors of the stage, so the caller must have filled them for every
// root beforehand.
void build_coherent_groups(const GenericAmplitudeStageManifest& manifest, GenericAmplitudeStage& stage) {
  std::vector<std::optional<std::int64_t>> ids;
  ids.reserve(manifest.roots.size());
  for (std::uint64_t i = 0; i < manifest.roots.size(); ++i) ids.push_back(parse_coherent_group_id(manifest.roots[i], i));
  // A single declared id is enough to group the whole stage; with none, the group list stays empty
  // and grouped stays false.
  if (std::none_of(ids.begin(), ids.end(), [](const auto& id) { return id.has_value(); })) return;
  stage.grouped = true;
  if (manifest.roots.size() != manifest.output_count) {
    throw TrindleError::invalid_argument("raw-sum group metadata length does not match amplitude outputs");
  }
  // The ordered map yields declared groups by ascending id, whatever order the roots come in. Ids
  // {7, none, 3, 7} produce the singleton {1} first, then group 3 with root {2} and group 7 with
  // roots {0, 3}.
  std::map<std::int64_t, std::vector<std::uint64_t>> declared;
  for (std::uint64_t i = 0; i < ids.size(); ++i) {
    if (ids[i]) {
      declared[*ids[i]].push_back(i);
      continue;
    }
    CoherentAmplitudeGroup single;
    single.group_id = static_cast<std::int64_t>(i);
    single.root_positions = {i};
    if (stage.color_sector_ids[i]) single.color_sector_ids = {*stage.color_sector_ids[i]};
    single.helicity_raw_sum_weight = stage.raw_sum_weights[i];
    single.all_sector_raw_sum_weight = stage.all_sector_raw_sum_weights[i];
    stage.coherent_groups.push_back(std::move(single));
  }
  for (auto& [id, members] : declared) stage.coherent_groups.push_back(declared_coherent_group(id, std::move(members), stage));
}

// The stage-local parameter gather of the "stage-local-value-momentum" layout, with its copy runs.
void build_stage_local_gather(const GenericSerializedStageEvaluatorManifest& evaluator, DenseAmplitudeEvaluator& dense) {
  // Under any other layout the gather and its copy runs are left as they were, and no parameter
  // binding is looked at.
  if (evaluator.parameter_layout != kStageLocalValueMomentumLayout) return;
  std::vector<std::uint64_t> gather(evaluator.parameter_count, 0);
  const auto assign = [&](std::uint64_t slot, std::uint64_t component) {
    if (slot >= gather.size()) {
      fail(ErrorKind::Artifact, "amplitude evaluator parameter index {} is outside its {} parameters", slot, gather.size());
    }
    gather[slot] = component;
  };
  // A compiled plane arena carries its own bindings, which replace the evaluator's input component
  // list rather than add to it.
  if (evaluator.compiled_plane_arena) {
    for (const auto& binding : evaluator.compiled_plane_arena->input_bindings) assign(binding.parameter_index, binding.global_component);
  } else {
    for (const auto& input : evaluator.input_components) assign(input.parameter_index, input.global_component);
  }
  // The runs are computed before the move, which would leave the gather empty.
  dense.parameter_copy_runs = compress_index_runs(gather);
  dense.parameter_gather = std::move(gather);
}

// The amplitude component of each evaluator output; none for the identity.
std::optional<std::vector<std::uint64_t>> build_output_permutation(const GenericSerializedStageEvaluatorManifest& evaluator) {
  // Cannot collide with a real entry, because every stored component is below n.
  constexpr std::uint64_t kUnset = ~std::uint64_t{0};
  const std::uint64_t n = evaluator.output_length;
  std::vector<std::uint64_t> map(n, kUnset);
  std::vector<std::uint8_t> used(n, 0);
  const auto place = [&](std::uint64_t output, std::uint64_t component) {
    // The bounds are tested first because the two lookups after them index with the same values. A
    // repeated output or a repeated component is refused here, at the entry that causes it.
    if (output >= n || component >= n || map[output] != kUnset || used[component] != 0) {
      throw TrindleError::artifact("amplitude evaluator output mapping is not a permutation");
    }
    map[output] = component;
    used[component] = 1;
  };
  if (evaluator.compiled_plane_arena) {
    for (const auto& binding : evaluator.compiled_plane_arena->output_bindings) {
      if (binding.arena != "amplitude") throw TrindleError::integrity("compiled plane-arena amplitude binding names the wrong arena");
      place(binding.output_index, binding.component);
    }
  } else {
    for (const GenericStageOutputSlotManifest& slot : evaluator.output_slots) {
      if (slot.output_stop < slot.output_start) throw TrindleError::artifact("amplitude evaluator has an invalid output range");
      if (slot.component_stop < slot.component_start) throw TrindleError::artifact("amplitude evaluator has an invalid component range");
      // Ranges are half-open and must have equal lengths, as they are paired element by element.
      // Outputs 0 to 2 on components 2 to 4, with outputs 2 to 4 on components 0 to 2, give the
      // map {2, 3, 0, 1}.
      if (slot.output_stop - slot.output_start != slot.component_stop - slot.component_start) {
        throw TrindleError::artifact("amplitude evaluator output and component ranges disagree");
      }
      for (std::uint64_t k = 0; k < slot.output_stop - slot.output_start; ++k) place(slot.output_start + k, slot.component_start + k);
    }
  }
  // Duplicates were already refused by place, so what remains to catch is an output that no
  // binding or slot mentioned.
  if (std::find(map.begin(), map.end(), kUnset) != map.end() || std::find(used.begin(), used.end(), 0) != used.end()) {
    throw TrindleError::artifact("amplitude evaluator output mapping is incomplete");
  }
  bool identity = true;
  for (std::uint64_t k = 0; k < n && identity; ++k) identity = map[k] == k;
  // An absent permutation tells the consumer that output k is already component k. An evaluator
  // with no outputs also ends here.
  if (identity) return std::nullopt;
  return map;
}

// The symmetric-group reducer of a payload bound to the stage's contraction metadata and groups,
// without a workspace.
AmplitudeReducer::SymmetricGroupFft build_symmetric_group_fft_reducer(
    std::shared_ptr<const RecurrenceColorContraction> payload, const std::optional<GenericColorContractionManifest>& manifest,
    std::span<const CoherentAmplitudeGroup> groups) {
  AmplitudeReducer::SymmetricGroupFft fft;
  // The payload is moved into the binding, and the reducer pointer is then taken from the bound
  // contraction, so both describe the same payload.
  fft.contraction = bind_symmetric_group_color_contraction(manifest, std::move(payload), groups);
  fft.reducer = fft.contraction.reduction();
  TRINDLE_INVARIANT(fft.reducer != nullptr, "bound symmetric-group payload without its reduction");
  // These sizes are copied out of the reduction and later feed
  // compiled_reduction_scalar_footprint, which can therefore run before a workspace exists.
  fft.transform_length = fft.reducer->order;
  fft.block_count = fft.reducer->channel_count;
  fft.local_group_count = fft.reducer->local_group_count;
  fft.coherent_group_count = groups.size();
  return fft;
}

// Shared by the footprint and the workspace preparation, so a missing reducer gives the same
// Integrity error in both. A stage whose reducer is still Absent ends here too.
[[noreturn]] void refuse_lost_symmetric_group_reducer() {
  throw TrindleError::integrity("compiled symmetric-group FFT payload lost its runtime reducer");
}

}  // namespace

// Picks one colour treatment by precedence: replay gather, then symmetric-group payload, then
// contraction entries, and the leading-colour diagonal when none of these applies.
GenericAmplitudeStage build_amplitude_evaluators(const GenericAmplitudeStageManifest& manifest,
                                                 const GenericSerializedStageEvaluatorManifest& evaluator,
                                                 std::shared_ptr<const RecurrenceColorContraction> symmetric_group_payload) {
  // Released on every path, the stage's own once it is bound.
  std::shared_ptr<const RecurrenceColorContraction> payload = std::move(symmetric_group_payload);
  if (evaluator.stage_kind != "amplitude-roots") {
    throw TrindleError::invalid_argument("generic amplitude runtime expected an amplitude-roots stage");
  }
  GenericAmplitudeStage stage;
  const std::size_t roots = manifest.roots.size();
  // The three vectors grow together, one entry per root, so a single root position indexes all of
  // them.
  stage.raw_sum_weights.reserve(roots);
  stage.all_sector_raw_sum_weights.reserve(roots);
  stage.color_sector_ids.reserve(roots);
  for (const GenericAmplitudeRootManifest& root : manifest.roots) {
    stage.raw_sum_weights.push_back(root.helicity_weight);
    stage.all_sector_raw_sum_weights.push_back(root.all_sector_weight.value_or(root.helicity_weight));
    stage.color_sector_ids.push_back(root.color_sector_id);
  }
  // Must follow the loop above and precede the replay gather and reducers, which are all built
  // against the finished groups.
  build_coherent_groups(manifest, stage);

  stage.replay_gather =
      build_color_topology_replay_gather(manifest.color_contraction, manifest.color_topology_replay, stage.coherent_groups);
  if (stage.replay_gather) {
    if (payload) {
      throw TrindleError::compatibility("compiled symmetric-group FFT diagnostic does not support colour-topology replay");
    }
    // The contraction of a replayed stage lives inside the gather, so the reducer value here is
    // only a placeholder. Code that inspects the reducer has to test replay_gather first, as the
    // footprint calculation does.
    stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};
  } else if (payload) {
    stage.reducer.value = build_symmetric_group_fft_reducer(std::move(payload), manifest.color_contraction, stage.coherent_groups);
  } else if (std::optional<GenericColorContraction> contraction =
                 build_generic_color_contraction(manifest.color_contraction, stage.coherent_groups)) {
    stage.reducer.value = AmplitudeReducer::ContractionEntries{std::move(*contraction)};
  } else {
    stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};
  }

  build_stage_local_gather(evaluator, stage.dense);
  stage.dense.output_permutation = build_output_permutation(evaluator);
  stage.output_count = manifest.output_count;
  stage.dense.output_count = manifest.output_count;
  return stage;
}

GenericAmplitudeStage build_stage_amplitude_evaluators(const GenericAmplitudeStageManifest& manifest,
                                                       const GenericSerializedStageEvaluatorManifest& evaluator,
                                                       const EvaluatorPayloadRoot& root) {
  // The null payload means this route never selects the symmetric-group reducer.
  GenericAmplitudeStage stage = build_amplitude_evaluators(manifest, evaluator, nullptr);
  load_amplitude_evaluator_leaf(stage, evaluator, root);
  return stage;
}

void load_amplitude_evaluator_leaf(GenericAmplitudeStage& stage, const GenericSerializedStageEvaluatorManifest& evaluator,
                                   const EvaluatorPayloadRoot& root) {
  stage.dense.amplitude_evaluator = load_canonical_evaluator_leaf(evaluator.evaluator, root);
}

// Adds the colour treatment's base, one further scalar and, for some reducers, the resolved
// scalars, then raises the result to the routed total if that is larger. For contraction entries
// with 4 groups, a largest group of 3 roots and 10 resolved scalars: g = 6, base = 8 + 6 = 14,
// total = 14 + 1 + 10 = 25. Routed counts {5, 20} need 6 + 3 + 25 = 34, so 34 is returned.
std::uint64_t compiled_reduction_scalar_footprint(const GenericAmplitudeStage& stage, std::uint64_t resolved_scalars,
                                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> routed) {
  // Without groups each root stands alone, which counts as a largest group of one.
  std::uint64_t largest = 1;
  if (!stage.coherent_groups.empty()) {
    largest = 0;
    for (const CoherentAmplitudeGroup& g : stage.coherent_groups) largest = std::max<std::uint64_t>(largest, g.root_positions.size());
  }
  std::uint64_t g = 0;
  if (!checked_mul(largest, 2, g)) throw TrindleError::integrity("compiled Direct-Arena total-reduction footprint overflows");

  std::uint64_t base = 0;
  bool resolved_added = true;
  // Two scalars per contracted group plus the g scalars for the largest coherent group. Every step
  // is checked, so an oversized group count throws instead of wrapping to a small reservation.
  const auto contracted_base = [&](std::uint64_t groups) {
    if (groups > kLargestI64 || !checked_mul(groups, 2, base) || !checked_add(base, g, base)) {
      throw TrindleError::integrity("compiled Direct-Arena contracted reduction footprint overflows");
    }
  };
  // Tested before the reducer value, because a replayed stage also holds LeadingColorDiagonal and
  // would otherwise be sized without its physical groups.
  if (stage.replay_gather) {
    contracted_base(stage.replay_gather->physical_group_count());
  } else if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    // Resolved scalars count for the diagonal only when the stage is grouped; an ungrouped stage
    // needs just g here.
    resolved_added = stage.grouped;
    base = stage.grouped ? 2 + g : g;
  } else if (const auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value)) {
    contracted_base(entries->contraction.coherent_group_count);
  } else if (const auto* fft = std::get_if<AmplitudeReducer::SymmetricGroupFft>(&stage.reducer.value); fft && fft->reducer) {
    std::uint64_t w = 0, twice_n = 0;
    // The workspace size is w = N * B + L + 2 * N. With N = 6, B = 2 and L = 4 that is 12 + 4 + 12
    // = 28, which contributes 2 * 28 + 1 = 57 scalars on top of g.
    if (fft->transform_length > kLargestI64 || !checked_mul(fft->transform_length, fft->block_count, w) ||
        !checked_add(w, fft->local_group_count, w) || !checked_mul(fft->transform_length, 2, twice_n) ||
        !checked_add(w, twice_n, w)) {
      throw TrindleError::integrity("compiled symmetric-group workspace overflows");
    }
    // The bound on w has to be tested before 2 * w + 1 is formed, since that expression itself is
    // unchecked.
    if (w > kLargestI64 || !checked_add(2 * w + 1, g, base)) {
      throw TrindleError::integrity("compiled symmetric-group scalar footprint overflows");
    }
    resolved_added = false;
  } else {
    refuse_lost_symmetric_group_reducer();
  }

  std::uint64_t total = 0;
  if (!checked_add(base, 1, total)) throw TrindleError::integrity("compiled Direct-Arena total-reduction footprint overflows");
  if (resolved_added && !checked_add(total, resolved_scalars, total)) {
    throw TrindleError::integrity("compiled Direct-Arena resolved-reduction footprint overflows");
  }
  // Counts of {0, 0} are treated like absent routing. Otherwise the larger of the two totals is
  // kept, not their sum.
  if (routed && !(routed->first == 0 && routed->second == 0)) {
    std::uint64_t routed_total = 0;
    if (!checked_add(g, 3, routed_total) || !checked_add(routed_total, routed->first, routed_total) ||
        !checked_add(routed_total, routed->second, routed_total)) {
      throw TrindleError::integrity("compiled Direct-Arena routed-reduction footprint overflows");
    }
    total = std::max(total, routed_total);
  }
  return total;
}

// Call it again whenever the tile width changes, as the workspace is built for one exact lane
// count.
void prepare_symmetric_group_workspace(GenericAmplitudeStage& stage, std::uint64_t tile_lanes) {
  if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value) ||
      std::holds_alternative<AmplitudeReducer::ContractionEntries>(stage.reducer.value)) {
    return;
  }
  auto* fft = std::get_if<AmplitudeReducer::SymmetricGroupFft>(&stage.reducer.value);
  if (fft == nullptr || !fft->reducer) refuse_lost_symmetric_group_reducer();
  const std::size_t lanes = symmetric_group_lane_capacity(*fft->reducer, tile_lanes);
  // A smaller capacity is refused rather than used, so a workspace that exists has the full
  // requested width.
  if (lanes != tile_lanes) {
    throw TrindleError::compatibility("compiled symmetric-group FFT reduction tile exceeds its workspace budget");
  }
  // Releasing the earlier workspace first avoids holding two at once. If the construction below
  // throws, the stage is left without a workspace.
  fft->workspace.reset();
  fft->workspace.emplace(*fft->reducer, lanes);
}

}  // namespace trindle
