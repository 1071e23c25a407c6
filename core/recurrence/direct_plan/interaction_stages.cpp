/*
 * Finds contribution row groups of one stage that can run together as a single interaction
 * program, builds that program and runs it. For each stage number the groups are cut into row
 * classes, checked for a fitting pair or trio, compiled, and then joined with the next stage's
 * closure group where that is possible. A failed check before the closure step leaves the groups
 * with their default dispatch, while a failed closure check merely drops the closure. The
 * resulting dispatch table is indexed by record: a stage's lowest member runs it and the other
 * members are marked absorbed.
 */
#include "recurrence/direct_plan/interaction_stages.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "common/error.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "recurrence/direct_plan/destination_maps.hpp"
#include "recurrence/direct_plan/fanout_program.hpp"

namespace trindle {
namespace {

constexpr std::uint64_t kStageU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kLargePlanContributions = 1000000;
// A six-component target starting here ends at 0xFFFFFFF9 + 6 = 0xFFFFFFFF, the last end that
// still fits u32.
constexpr std::uint32_t kLargestTensorDestination = 0xFFFFFFF9;
// The largest base let through is 0xFFFFFFFB, and 0xFFFFFFFB + 4 = 0xFFFFFFFF fits u32. With
// 0xFFFFFFFC the same sum would wrap to 0.
constexpr std::uint32_t kLargestClosingBase = 0xFFFFFFFC;  // exclusive
constexpr std::uint32_t kStageWedgeComponents = 6;

// A maximal run of consecutive rows of one group sharing parents, momenta and selector domain.
struct StageRowClass {
  // Offset within the record's own contribution rows. The count is at least 1, since a class is
  // opened by its first row.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

using StageClassList = std::optional<std::vector<StageRowClass>>;

// Destination, exact factor and flags are left out on purpose of the comparison's use: rows of one
// class may differ in them. It also compares rows of different groups, when wedge classes are
// matched with colour-ordered ones.
bool shares_stage_parents(const DirectContributionRow& a, const DirectContributionRow& b) {
  return a.parent0 == b.parent0 && a.parent1 == b.parent1 && a.momentum0 == b.momentum0 &&
         a.momentum1 == b.momentum1 && a.selector_domain == b.selector_domain;
}

// Cuts a group into its classes in row order. No value means that the group cannot take part in a
// stage, which differs from an empty list, the result for a group without rows.
StageClassList stage_row_classes(const DirectExecutorCapabilityRecord& record) {
  if (!record.fused || record.role != DirectExecutorRole::Contribution || record.executor == kDirectRowAbsent ||
      record.fused->intrinsic_kind > DirectFusedCapability::kTensorVector ||
      record.handle_kind != SingletonHandleKind::Contribution) {
    return std::nullopt;
  }
  const std::span<const DirectContributionRow> rows = record.contribution_rows;
  // Class bounds are u32: a longer group could only hold a longer run or a class beyond them.
  if (rows.size() > kStageU32Max) return std::nullopt;
  std::vector<StageRowClass> classes;
  for (std::size_t first = 0; first < rows.size();) {
    // Starting at the first row itself guarantees progress, as a row matches itself. Parent pairs
    // (8,12), (8,12), (16,12), with the other fields equal, give the classes {0,2} and {2,1}.
    // Equal rows that are not adjacent land in separate classes.
    std::size_t end = first;
    while (end < rows.size() && shares_stage_parents(rows[first], rows[end])) {
      // A single certified-reuse row rules out the whole group, because such a row copies a scaled
      // current and is not an evaluation that a program entry could stand for.
      if ((rows[end].flags & kDirectContributionCertifiedReuse) != 0) return std::nullopt;
      ++end;
    }
    classes.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)});
    first = end;
  }
  return classes;
}

std::span<const DirectContributionRow> stage_class_rows(const DirectExecutorCapabilityRecord& record,
                                                  const StageRowClass& row_class) {
  return record.contribution_rows.subspan(row_class.first, row_class.count);
}

// What the candidate of one stage becomes: the stage and its members by record index.
struct StageCandidate {
  // Its own member list stays empty until build_interaction_stages narrows the 64-bit indices
  // below to u32.
  DirectInteractionStage stage;
  std::vector<std::uint64_t> members;
  std::optional<std::uint64_t> terminal_group;
};

// A tensor-vector class partnering one side of a colour-ordered class, and for each row of the
// colour-ordered class the position of the partner's row writing the same destination.
struct StagePartner {
  // Index into the tensor-vector class list; the side is 0 when the shared vector is the
  // colour-ordered parent0 and 1 when it is parent1.
  std::uint32_t tv_class = 0;
  std::uint8_t side = 0;
  std::vector<std::uint32_t> permutation;
};

// (selector domain, parent, momentum, row count, smallest destination, largest destination).
using StageSignature = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

// Builds a cheap lookup key for one side of a class. Equal keys do not prove equal destination
// sets, as {4,8,16} and {4,12,16} share count, minimum and maximum, so callers still compare the
// full sets. The rows and the map must not be empty.
StageSignature side_signature(std::span<const DirectContributionRow> rows, const DirectDestinationMap& map,
                              std::uint8_t side) {
  const DirectContributionRow& first = rows.front();
  return {first.selector_domain, side == 0 ? first.parent0 : first.parent1,
          side == 0 ? first.momentum0 : first.momentum1, static_cast<std::uint32_t>(rows.size()), map.front().first,
          map.back().first};
}

bool same_destination_set(const DirectDestinationMap& a, const DirectDestinationMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first; });
}

// The groups of one stage line up for a stage (the wedge counted only under the large-plan
// flag). The indices of the colour-ordered, wedge and tensor-vector members.
struct StageMembers {
  std::uint64_t color = 0;
  std::optional<std::uint64_t> wedge;
  std::uint64_t tensor_vector = 0;
};

std::optional<StageMembers> line_up_stage_groups(std::span<const DirectExecutorCapabilityRecord> records,
                                                 std::span<const StageClassList> classes,
                                                 std::span<const std::uint64_t> indices, bool large_plan) {
  // A stage qualifies with exactly two or three contribution groups, and their record indices must
  // be consecutive, so that no other record sits between groups that are going to run as one.
  if (indices.size() != 2 && indices.size() != 3) return std::nullopt;
  for (std::size_t i = 1; i < indices.size(); ++i) {
    if (indices[i] != indices[i - 1] + 1) return std::nullopt;
  }
  // One slot per kind. A second group of the same kind is refused, because the program has a
  // single role for each.
  std::array<std::optional<std::uint64_t>, 3> by_kind;
  for (const std::uint64_t index : indices) {
    const DirectExecutorCapabilityRecord& record = records[index];
    if (record.executor == kDirectRowAbsent || !record.fused || (record.fused->flags & 1) != 0) return std::nullopt;
    const std::uint8_t kind = record.fused->intrinsic_kind;
    if (kind > DirectFusedCapability::kTensorVector || by_kind[kind]) return std::nullopt;
    by_kind[kind] = index;
  }
  const auto color_slot = by_kind[DirectFusedCapability::kColorOrdered];
  const auto wedge_slot = by_kind[DirectFusedCapability::kVectorWedge];
  const auto tv_slot = by_kind[DirectFusedCapability::kTensorVector];
  // The wedge must be present exactly when there are three groups; the other two kinds are
  // required in both cases.
  if (!color_slot || !tv_slot || wedge_slot.has_value() != (indices.size() == 3)) return std::nullopt;
  const DirectExecutorCapabilityRecord& color = records[*color_slot];
  const DirectExecutorCapabilityRecord& tv = records[*tv_slot];
  if (color.handle_kind != SingletonHandleKind::Contribution || tv.handle_kind != SingletonHandleKind::Contribution) {
    return std::nullopt;
  }

  // Initialize flags: set exactly on the first row of the two groups writing its destination.
  std::unordered_set<std::uint32_t> written;
  // Walks the two groups in record order, whichever kind comes first. If group 5 and group 6 both
  // write destination 40, the first such row of group 5 must carry the overwrite flag and later
  // ones must not. The program sets its own overwrite marks by the same first-write rule, so rows
  // with other flags would not mean the same thing.
  for (const std::uint64_t index : {std::min(*color_slot, *tv_slot), std::max(*color_slot, *tv_slot)}) {
    for (const DirectContributionRow& row : records[index].contribution_rows) {
      const bool first = written.insert(row.destination).second;
      if (((row.flags & kDirectContributionOverwrite) != 0) != first) return std::nullopt;
    }
  }
  if (color.fused->interaction_program == nullptr || !classes[*color_slot] || !classes[*tv_slot]) return std::nullopt;

  // Destination ranges of all the groups: disjoint, within u32, shared only at one width.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const std::uint64_t index : indices) {
    const std::uint32_t width = records[index].fused->destination_components;
    for (const DirectContributionRow& row : records[index].contribution_rows) {
      // Widened to 64 bits before adding, so that a destination near the top of u32 cannot wrap
      // and pass.
      if (std::uint64_t{row.destination} + width > kStageU32Max) return std::nullopt;
      ranges.emplace_back(row.destination, width);
    }
  }
  std::sort(ranges.begin(), ranges.end());
  // Rows writing the same destination at the same width collapse into one range here, so what
  // still overlaps is a partial or unequal overlap. (8,4), (8,4), (12,6) passes because 8 + 4 =
  // 12, while (8,4), (8,6) fails because 12 > 8. Comparing neighbours is enough once the ranges
  // are sorted.
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i - 1].first + ranges[i - 1].second > ranges[i].first) return std::nullopt;
  }

  StageMembers members{*color_slot, std::nullopt, *tv_slot};
  // Without the large-plan flag a wedge group is left out of the stage and keeps its default
  // dispatch, though its destinations were still checked above. With the flag set, a wedge that
  // fails a check below refuses the whole stage; there is no fallback to the pair.
  if (!wedge_slot || !large_plan) return members;
  const DirectExecutorCapabilityRecord& wedge = records[*wedge_slot];
  const DirectFusedCapability& capability = *wedge.fused;
  if (capability.destination_components != kStageWedgeComponents || capability.left_width != 4 ||
      capability.right_width != 4 || capability.reads_momenta ||
      wedge.handle_kind != SingletonHandleKind::Contribution || !classes[*wedge_slot]) {
    return std::nullopt;
  }
  const std::vector<StageRowClass>& color_classes = *classes[*color_slot];
  const std::vector<StageRowClass>& wedge_classes = *classes[*wedge_slot];
  // Wedge classes are later taken by position, class i beside colour-ordered class i, so both
  // lists must agree in number, order, parents, row count and the factor at each row.
  if (color_classes.size() != wedge_classes.size()) return std::nullopt;
  for (std::size_t i = 0; i < color_classes.size(); ++i) {
    const auto color_rows = stage_class_rows(color, color_classes[i]);
    const auto wedge_rows = stage_class_rows(wedge, wedge_classes[i]);
    if (color_rows.size() != wedge_rows.size() || !shares_stage_parents(color_rows.front(), wedge_rows.front())) {
      return std::nullopt;
    }
    for (std::size_t r = 0; r < color_rows.size(); ++r) {
      if (color_rows[r].exact_factor != wedge_rows[r].exact_factor) return std::nullopt;
    }
  }
  members.wedge = *wedge_slot;
  return members;
}

// The stage program of lined-up members.
std::optional<StageCandidate> build_stage_program(std::span<const DirectExecutorCapabilityRecord> records,
                                                  std::span<const StageClassList> classes,
                                                  const StageMembers& members) {
  const DirectExecutorCapabilityRecord& color = records[members.color];
  const DirectExecutorCapabilityRecord& tv = records[members.tensor_vector];
  const std::vector<StageRowClass>& color_classes = *classes[members.color];
  const std::vector<StageRowClass>& tv_classes = *classes[members.tensor_vector];

  // Colour-ordered classes: destination maps and the signatures of both sides.
  std::vector<DirectDestinationMap> color_maps;
  // Kept in class order, so that the class index stored with each side also finds its map.
  color_maps.reserve(color_classes.size());
  std::map<StageSignature, std::vector<std::pair<std::uint32_t, std::uint8_t>>> sides;
  for (std::size_t i = 0; i < color_classes.size(); ++i) {
    const auto rows = stage_class_rows(color, color_classes[i]);
    auto map = distinct_destination_map(rows);
    if (!map) return std::nullopt;
    // Each class is entered under both of its sides, since a tensor-vector class may share either
    // vector parent.
    for (const std::uint8_t side : {std::uint8_t{0}, std::uint8_t{1}}) {
      sides[side_signature(rows, *map, side)].emplace_back(static_cast<std::uint32_t>(i), side);
    }
    color_maps.push_back(std::move(*map));
  }

  // Tensor-vector classes partner exactly one colour-ordered side with the same destinations.
  std::vector<std::vector<StagePartner>> partners(color_classes.size());
  for (std::size_t j = 0; j < tv_classes.size(); ++j) {
    const auto rows = stage_class_rows(tv, tv_classes[j]);
    const auto map = distinct_destination_map(rows);
    if (!map) return std::nullopt;
    // A tensor-vector class is looked up by its parent1 and momentum1, the vector leg; its parent0
    // is the tensor. A class with parents (96, 20) can therefore partner side 1 of a
    // colour-ordered class (10, 20), given the same momentum, selector domain and destinations.
    const auto found = sides.find(side_signature(rows, *map, 1));
    if (found == sides.end()) return std::nullopt;
    std::optional<std::pair<std::uint32_t, std::uint8_t>> match;
    for (const auto& candidate : found->second) {
      if (!same_destination_set(color_maps[candidate.first], *map)) continue;
      // An ambiguous match refuses the stage. This also covers a colour-ordered class with the
      // same parent and momentum on both sides: it is listed twice under one key, and a partner
      // would fit either side.
      if (match) return std::nullopt;
      match = candidate;
    }
    if (!match) return std::nullopt;
    std::vector<StagePartner>& taken = partners[match->first];
    // One partner per side at most, so a class ends up with no more than two partners, on
    // different sides. The two-element contraction array below depends on this.
    if (std::any_of(taken.begin(), taken.end(), [&](const StagePartner& p) { return p.side == match->second; })) {
      return std::nullopt;
    }
    auto permutation = destination_permutation(color_maps[match->first], *map);
    if (!permutation) return std::nullopt;
    // Partners are stored in the order of the tensor-vector classes, not by side, and that order
    // decides which one becomes the first contraction.
    taken.push_back({static_cast<std::uint32_t>(j), match->second, std::move(*permutation)});
  }

  StageCandidate candidate;
  InteractionProgram& program = candidate.stage.program;
  const DirectFusedCapability& color_capability = *color.fused;
  const DirectFusedCapability& tv_capability = *tv.fused;
  const DirectExecutorCapabilityRecord* wedge = members.wedge ? &records[*members.wedge] : nullptr;
  std::uint64_t components = 0;
  std::uint64_t momentum_planes = 0;
  std::uint64_t factor_count = 0;
  // Raises a required size to cover an exclusive end. The sums are kept in 64 bits and are
  // compared with the u32 limit once, after the loop.
  const auto cover = [](std::uint64_t& required, std::uint64_t end) { required = std::max(required, end); };
  const auto tensor_parent = [&](const StagePartner& partner) {
    return tv.contribution_rows[tv_classes[partner.tv_class].first].parent0;
  };
  std::unordered_set<std::uint32_t> vector_destinations;
  std::unordered_set<std::uint32_t> tensor_destinations;

  for (std::size_t i = 0; i < color_classes.size(); ++i) {
    const auto rows = stage_class_rows(color, color_classes[i]);
    const DirectContributionRow& first = rows.front();
    if (first.momentum0 == kDirectRowAbsent || first.momentum1 == kDirectRowAbsent) return std::nullopt;
    InteractionEntry entry;
    entry.left_vector = first.parent0;
    entry.right_vector = first.parent1;
    entry.left_momentum = first.momentum0;
    entry.right_momentum = first.momentum1;
    const std::vector<StagePartner>& partner = partners[i];
    // One partner gives kind 3, with its tensor on the right and its side as orientation. Two
    // partners give kind 0 or 1, the side of the first, with the second one's side as orientation:
    // sides 1 then 0 yield kind 1, orientation 0. Without a partner the entry keeps its default
    // kind and no tensor is set.
    if (partner.size() == 1) {
      entry.kind = 3;
      entry.right_tensor = tensor_parent(partner[0]);
      entry.orientation = partner[0].side;
    } else if (partner.size() == 2) {
      entry.kind = partner[0].side;
      entry.left_tensor = tensor_parent(partner[0]);
      entry.right_tensor = tensor_parent(partner[1]);
      entry.orientation = partner[1].side;
    }
    cover(components, std::uint64_t{entry.left_vector} + color_capability.left_width);
    cover(components, std::uint64_t{entry.right_vector} + color_capability.right_width);
    if (entry.kind != 2) cover(components, std::uint64_t{entry.right_tensor} + tv_capability.left_width);
    if (entry.kind <= 1) cover(components, std::uint64_t{entry.left_tensor} + tv_capability.left_width);
    cover(momentum_planes, std::uint64_t{std::max(entry.left_momentum, entry.right_momentum)} + 1);

    // Targets of an entry lie between this start and the end taken after the loop, exclusive. The
    // ranges of successive entries follow one another without gaps.
    entry.vector_output_start = static_cast<std::uint32_t>(program.vector_targets.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const DirectContributionRow& row = rows[r];
      if (row.exact_factor == kDirectRowAbsent) return std::nullopt;
      InteractionVectorTarget target;
      target.destination = row.destination;
      target.vertex_factor = row.exact_factor;
      // Without a partner on a slot its factor index stays 0, and index 0 is then counted in the
      // required factors all the same.
      std::array<std::uint32_t, 2> contraction{0, 0};
      for (std::size_t k = 0; k < partner.size(); ++k) {
        // The two classes may list the same destinations in different orders. If the
        // colour-ordered rows write 40, 44 and the partner's write 44, 40, the permutation is 1, 0
        // and row 0 takes the factor of the partner's row 1.
        const DirectContributionRow& other =
            tv.contribution_rows[tv_classes[partner[k].tv_class].first + partner[k].permutation[r]];
        if (other.destination != row.destination || other.exact_factor == kDirectRowAbsent) return std::nullopt;
        contraction[k] = other.exact_factor;
      }
      target.first_factor = contraction[0];
      target.second_factor = contraction[1];
      // Recomputed in program order instead of copied from the row flags, as one target now covers
      // the colour-ordered row and its partners' rows. The first target for a destination gets 1,
      // and a later entry adding to the same destination gets 0.
      target.overwrite = vector_destinations.insert(row.destination).second ? 1 : 0;
      cover(components, std::uint64_t{row.destination} + color_capability.destination_components);
      for (const std::uint32_t factor : {target.vertex_factor, target.first_factor, target.second_factor}) {
        cover(factor_count, std::uint64_t{factor} + 1);
      }
      program.vector_targets.push_back(target);
      if (program.vector_targets.size() > kStageU32Max) return std::nullopt;
    }
    entry.vector_output_end = static_cast<std::uint32_t>(program.vector_targets.size());

    entry.tensor_output_start = static_cast<std::uint32_t>(program.tensor_targets.size());
    if (wedge != nullptr) {
      // Using class index i on the wedge is valid only because line_up_stage_groups has matched
      // the two class lists position by position.
      for (const DirectContributionRow& row : stage_class_rows(*wedge, (*classes[*members.wedge])[i])) {
        if (row.destination > kLargestTensorDestination || row.exact_factor == kDirectRowAbsent) return std::nullopt;
        // Wedge targets carry the row's own overwrite flag, unlike the vector targets, whose mark
        // is worked out above.
        program.tensor_targets.push_back(
            {row.destination, row.exact_factor,
             static_cast<std::uint8_t>((row.flags & kDirectContributionOverwrite) != 0 ? 1 : 0)});
        if (program.tensor_targets.size() > kStageU32Max) return std::nullopt;
        tensor_destinations.insert(row.destination);
        cover(components, std::uint64_t{row.destination} + kStageWedgeComponents);
        cover(factor_count, std::uint64_t{row.exact_factor} + 1);
      }
    }
    entry.tensor_output_end = static_cast<std::uint32_t>(program.tensor_targets.size());
    program.entries.push_back(entry);
  }
  // This must come before the narrowing casts below, which would otherwise cut off a larger size
  // silently.
  if (components > kStageU32Max || momentum_planes > kStageU32Max || factor_count > kStageU32Max) return std::nullopt;

  // No tensor base in use may be written by the stage's own wedge.
  for (const InteractionEntry& entry : program.entries) {
    if (entry.kind != 2 && tensor_destinations.contains(entry.right_tensor)) return std::nullopt;
    if (entry.kind <= 1 && tensor_destinations.contains(entry.left_tensor)) return std::nullopt;
  }

  std::uint32_t parameters = std::max(color_capability.parameter_reference, tv_capability.parameter_reference);
  if (wedge != nullptr) parameters = std::max(parameters, wedge->fused->parameter_reference);
  program.required_components = static_cast<std::uint32_t>(components);
  program.required_momentum_planes = static_cast<std::uint32_t>(momentum_planes);
  program.required_parameters = parameters;
  program.required_factors = static_cast<std::uint32_t>(factor_count);
  // Set when the tensor-vector group comes before the colour-ordered one in the records, for
  // example indices 5 and 6 in that order.
  program.reversed_order = members.tensor_vector < members.color ? 1 : 0;
  plan_interaction_lanes(program);

  candidate.members = {members.color, members.tensor_vector};
  if (members.wedge) candidate.members.push_back(*members.wedge);
  // Sorted because the first member becomes the group that runs the stage, and the rest are
  // absorbed into it.
  std::sort(candidate.members.begin(), candidate.members.end());
  candidate.stage.kernel = color_capability.interaction_program;
  candidate.stage.bundle = {color_capability.scale, wedge != nullptr ? wedge->fused->scale : nullptr,
                            tv_capability.scale};
  for (const std::uint64_t member : candidate.members) {
    candidate.stage.total_rows += records[member].contribution_rows.size();
  }
  return candidate;
}

bool is_stage_output(std::span<const std::uint32_t> sorted, std::uint32_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The closure group right after the stage becomes its terminal closure when its rows close
// every stage output, and nothing else, against one common leg. Leaves the candidate as it is
// otherwise.
void attach_terminal_closure(StageCandidate& candidate, std::span<const DirectExecutorCapabilityRecord> records,
                             std::span<const DirectCurrentRow> currents, RecurrenceStrategy strategy) {
  InteractionProgram& program = candidate.stage.program;
  if (strategy != RecurrenceStrategy::ContractedColorUnion || currents.empty()) return;
  // Only a pair without a wedge can absorb a closure, and it must have at least one vector output
  // to close.
  if (candidate.members.size() != 2 || !program.tensor_targets.empty() || program.vector_targets.empty()) return;
  std::optional<std::uint64_t> closure_index;
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    if (records[i].role != DirectExecutorRole::Closure) continue;
    // A second closure group in the records ends the attempt, as the single closure must account
    // for all the outputs.
    if (closure_index) return;
    closure_index = i;
  }
  if (!closure_index) return;
  const DirectExecutorCapabilityRecord& closure = records[*closure_index];
  if (closure.raw_role != DirectExecutorRole::Closure || closure.entry != &execute_closure_reduce_rows) return;
  const std::uint16_t stage = records[candidate.members[0]].stage;
  // The closure must sit on the very next stage: for a stage 3 it has to be 4, and 4 is also the
  // last use demanded of each output below.
  if (records[candidate.members[1]].stage != stage || std::uint32_t{closure.stage} != std::uint32_t{stage} + 1) return;
  const std::uint32_t closing_use = std::uint32_t{stage} + 1;

  // Stage outputs: four-component propagated currents of the stage, unfinalized, last read by the
  // closure stage.
  std::vector<std::uint32_t> outputs;
  for (const InteractionVectorTarget& target : program.vector_targets) outputs.push_back(target.destination);
  std::sort(outputs.begin(), outputs.end());
  outputs.erase(std::unique(outputs.begin(), outputs.end()), outputs.end());
  // One slot per sorted, distinct output. A slot still null after the scan means that no
  // propagated current of this stage starts at that base, and the closure is then not attached.
  std::vector<const DirectCurrentRow*> output_currents(outputs.size(), nullptr);
  for (const DirectCurrentRow& current : currents) {
    if (current.node_kind != DirectNodeKind::Propagated || current.stage != stage) continue;
    const auto it = std::lower_bound(outputs.begin(), outputs.end(), current.component_base);
    if (it == outputs.end() || *it != current.component_base) continue;
    const DirectCurrentRow*& slot = output_currents[static_cast<std::size_t>(it - outputs.begin())];
    if (slot == nullptr) slot = &current;
  }
  for (const DirectCurrentRow* current : output_currents) {
    if (current == nullptr || current->component_count != 4 || current->finalization_row != kDirectRowAbsent ||
        current->last_use != closing_use) {
      return;
    }
  }

  // Nobody else writes a stage output, and nothing later reads one.
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    const DirectExecutorCapabilityRecord& record = records[i];
    if (record.role != DirectExecutorRole::Contribution || record.stage < stage) continue;
    // Rows of another handle kind are not inspected here, so such a group at this stage or later
    // stops the attempt.
    if (record.handle_kind != SingletonHandleKind::Contribution) return;
    const bool member = std::find(candidate.members.begin(), candidate.members.end(), i) != candidate.members.end();
    for (const DirectContributionRow& row : record.contribution_rows) {
      // The write check concerns other groups of the same stage. The read check below also covers
      // the members themselves and later stages, since an output consumed by a contribution has to
      // exist as an ordinary current.
      if (record.stage == stage && !member && is_stage_output(outputs, row.destination)) return;
      if (is_stage_output(outputs, row.parent0) || is_stage_output(outputs, row.parent1)) return;
    }
  }

  // The currents the closure stage reads, by component base.
  std::vector<std::pair<std::uint32_t, const DirectCurrentRow*>> closing_reads;
  for (const DirectCurrentRow& current : currents) {
    if (current.last_use == closing_use) closing_reads.emplace_back(current.component_base, &current);
  }
  std::sort(closing_reads.begin(), closing_reads.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Two currents with one base would make the lookup by base ambiguous, so a duplicate gives up.
  for (std::size_t i = 1; i < closing_reads.size(); ++i) {
    if (closing_reads[i - 1].first == closing_reads[i].first) return;
  }
  const auto closing_read = [&](std::uint32_t base) -> const DirectCurrentRow* {
    const auto it = std::lower_bound(closing_reads.begin(), closing_reads.end(), base,
                                     [](const auto& entry, std::uint32_t key) { return entry.first < key; });
    return it != closing_reads.end() && it->first == base ? it->second : nullptr;
  };

  if (closure.handle_kind != SingletonHandleKind::Other || closure.closure_rows.empty()) return;
  DirectTerminalClosureBinding binding;
  std::unordered_set<std::uint32_t> amplitudes;
  std::vector<std::uint32_t> closed;
  const DirectClosureRow& head = closure.closure_rows.front();
  std::uint32_t leg = 0;
  std::uint32_t largest_amplitude = 0;
  for (std::size_t r = 0; r < closure.closure_rows.size(); ++r) {
    const DirectClosureRow& row = closure.closure_rows[r];
    // Each closure row needs its own amplitude destination; a repeated one gives up.
    if (row.component_count != 4 || row.destination == kDirectRowAbsent || !amplitudes.insert(row.destination).second) {
      return;
    }
    if (closing_read(row.parent0) == nullptr || closing_read(row.parent1) == nullptr) return;
    const bool first_is_output = is_stage_output(outputs, row.parent0);
    // Equality means that both parents are outputs or neither is. Exactly one must be, and the
    // other is the closing leg, in either parent position.
    if (first_is_output == is_stage_output(outputs, row.parent1)) return;
    const std::uint32_t output = first_is_output ? row.parent0 : row.parent1;
    const std::uint32_t other = first_is_output ? row.parent1 : row.parent0;
    // Not null, as both parents were looked up just above. The leg has to come from an earlier
    // stage and need no finalization, so it is ready while this stage runs.
    const DirectCurrentRow& closing = *closing_read(other);
    if (closing.component_count != 4 || closing.stage >= stage || closing.finalization_row != kDirectRowAbsent) return;
    // The first row fixes the leg and the others must repeat it. With outputs 40 and 44, the rows
    // (40,8) and (8,44) share leg 8 and bind outputs 40 and 44.
    if (r == 0) leg = other;
    if (other != leg || row.component_factor_start != head.component_factor_start) return;
    binding.entries.push_back({output, row.destination, row.exact_factor});
    closed.push_back(output);
    largest_amplitude = std::max(largest_amplitude, row.destination);
  }
  std::sort(closed.begin(), closed.end());
  closed.erase(std::unique(closed.begin(), closed.end()), closed.end());
  // Each closed base is an output by the test above, so this comparison catches outputs that no
  // row closes. One output may be closed by several rows.
  if (closed != outputs) return;
  // Guards the two additions of 4 that follow, both done in u32.
  if (leg >= kLargestClosingBase || head.component_factor_start >= kLargestClosingBase) return;
  std::uint32_t factors = std::max(program.required_factors, head.component_factor_start + 4);
  for (const TerminalInteractionClosure& entry : binding.entries) {
    if (entry.factor == kDirectRowAbsent) return;
    factors = std::max(factors, entry.factor + 1);
  }

  // The candidate is changed only from here on, after the last check, so each early return leaves
  // a complete stage without a closure. Amplitude destinations 0 and 3 give 4 components, as the
  // count covers the largest index.
  binding.amplitude_components = largest_amplitude + 1;
  program.closing_vector = InteractionClosingVector{leg, head.component_factor_start};
  program.required_components = std::max(program.required_components, leg + 4);
  program.required_factors = factors;
  candidate.stage.terminal = std::move(binding);
  candidate.terminal_group = *closure_index;
}

}  // namespace

DirectInteractionStages build_interaction_stages(std::span<const DirectExecutorCapabilityRecord> records,
                                                 std::span<const DirectCurrentRow> currents,
                                                 std::uint64_t contribution_count, RecurrenceStrategy strategy) {
  DirectInteractionStages result;
  // Every record starts with the default dispatch, and only those taken into a stage are changed
  // later.
  result.dispatch.assign(records.size(), DirectRowGroupDispatch{});

  std::vector<std::pair<std::uint16_t, std::uint64_t>> by_stage;
  for (std::uint64_t i = 0; i < records.size(); ++i) {
    if (records[i].role == DirectExecutorRole::Contribution) by_stage.emplace_back(records[i].stage, i);
  }
  // Orders by stage and then by record index, which gives line_up_stage_groups the ascending
  // indices that its adjacency test needs.
  std::sort(by_stage.begin(), by_stage.end());
  std::vector<StageClassList> classes(records.size());
  for (const auto& [stage, index] : by_stage) classes[index] = stage_row_classes(records[index]);
  // The large-plan flag needs both the strategy and at least 1000000 contributions; it decides
  // whether a wedge can join a stage.
  const bool large_plan =
      strategy == RecurrenceStrategy::ContractedColorUnion && contribution_count >= kLargePlanContributions;

  std::vector<std::uint64_t> indices;
  for (std::size_t begin = 0; begin < by_stage.size();) {
    std::size_t end = begin;
    indices.clear();
    while (end < by_stage.size() && by_stage[end].first == by_stage[begin].first) indices.push_back(by_stage[end++].second);
    begin = end;

    const std::optional<StageMembers> members = line_up_stage_groups(records, classes, indices, large_plan);
    // A refused stage is no error: its groups simply keep their default dispatch.
    if (!members) continue;
    std::optional<StageCandidate> candidate = build_stage_program(records, classes, *members);
    if (!candidate) continue;
    attach_terminal_closure(*candidate, records, currents, strategy);

    const std::uint64_t stage_index = result.stages.size();
    if (stage_index > kStageU32Max) fail(ErrorKind::Integrity, "direct interaction stage count exceeds u32");
    TRINDLE_INVARIANT(!candidate->members.empty(), "direct interaction stage members");
    DirectInteractionStage& stage = candidate->stage;
    for (const std::uint64_t member : candidate->members) {
      if (member > kStageU32Max) fail(ErrorKind::Integrity, "direct interaction group index exceeds u32");
      stage.members.push_back(static_cast<std::uint32_t>(member));
    }
    if (candidate->terminal_group) {
      if (*candidate->terminal_group > kStageU32Max) {
        fail(ErrorKind::Integrity, "direct terminal closure group index exceeds u32");
      }
      stage.terminal_closure_present = 1;
      stage.terminal_closure_group = static_cast<std::uint32_t>(*candidate->terminal_group);
    }
    const auto index = static_cast<std::uint32_t>(stage_index);
    // With members 5 and 6 and closure group 9 in the first stage built, record 5 becomes the run
    // entry and 6 and 9 are absorbed, all three with index 0. The index is this stage's position
    // in the list once it is pushed below.
    result.dispatch[stage.members.front()] = {DirectRowGroupDispatch::kRunStage, index};
    for (std::size_t m = 1; m < stage.members.size(); ++m) {
      result.dispatch[stage.members[m]] = {DirectRowGroupDispatch::kAbsorbed, index};
    }
    if (stage.terminal_closure_present != 0) {
      result.dispatch[stage.terminal_closure_group] = {DirectRowGroupDispatch::kAbsorbed, index};
    }
    // The move comes last, since the dispatch entries above still read the member list and the
    // closure group from this stage.
    result.stages.push_back(std::move(stage));
  }
  result.dispatch.shrink_to_fit();
  result.stages.shrink_to_fit();
  return result;
}

void run_direct_interaction_stage(std::span<const DirectInteractionStage> stages, std::uint64_t index,
                                  const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                  const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  // The index is the one stored in a dispatch entry, and it is only valid with the stage list
  // built alongside it.
  if (index >= stages.size()) fail(ErrorKind::Integrity, "direct interaction stage index is out of bounds");
  const DirectInteractionStage& stage = stages[index];
  TRINDLE_INVARIANT(stage.kernel != nullptr, "direct interaction stage kernel");
  // The kernel goes first: the terminal entries name its outputs, so they can be applied only once
  // the kernel has run.
  stage.kernel(stage.bundle, workspace, momenta, parameters, factors, stage.program);
  if (stage.terminal) {
    apply_terminal_interaction_closures(workspace, factors, stage.terminal->entries,
                                        stage.terminal->amplitude_components);
  }
}

}  // namespace trindle
