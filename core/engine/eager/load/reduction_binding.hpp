// The reduction groups of a decoded eager plan in the form the eager lane evaluates: one coherent
// amplitude group per reduction-group row, in row order, with its amplitude members, its two real
// weights and, under leading colour, its colour sector; under contracted colour also the colour
// contraction between the groups.
//
// The structure of the reduction tables (ownership, coverage, duplicates) is proven when the
// invocation arena is built; the binding repeats only the checks it needs to read the rows safely.
// The first failure ends the binding and nothing is kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "eager/plan/plan_v3.hpp"
#include "engine/physics/lc_topology_replay.hpp"        // CoherentAmplitudeGroup
#include "evaluator/amplitude/contraction_blocks.hpp"  // GenericColorContraction

namespace trindle {

// The colour accuracy under which the groups carry colour sectors and no contraction; every other
// accuracy ("nlc", "full", ...) is contracted colour.
inline constexpr std::string_view kEagerLeadingColorAccuracy = "lc";

struct EagerReductionBinding {
  // Per group: `root_positions` the `first` word of each amplitude entry in entry order,
  // `color_sector_ids` the one colour sector under leading colour (empty otherwise), `group_id`
  // the coherent group, the two weights the values of the row's weight factors.
  std::vector<CoherentAmplitudeGroup> groups;
  // Contracted colour only: `union_find_components` of the groups and the plan's colour-contraction
  // entries, each between the positions of its two groups in `groups`.
  std::optional<GenericColorContraction> contraction;
};

// The groups, and the contraction under contracted colour. Leading colour reads the colour sectors
// first (`coherent_group_color_sectors`). Per row: the amplitude range ("amplitude members"), then
// the selector range ("selector members"): Artifact "eager {} range overflows", Integrity "eager
// {} range is out of bounds"; Integrity "eager reduction group range has inconsistent entry kinds"
// unless every amplitude entry is of kind 1 and every selector entry of kind 2; the weights with
// `exact_factor_real` ("helicity weight", then "all-sector weight"); under leading colour Integrity
// "eager LC coherent group {} has no color-sector identity". Contracted colour then reads the
// colour-contraction range ("color contraction", the range messages above) and per entry: Integrity
// "eager color-contraction range contains another entry kind" unless of kind 3; the weight with
// `finite_exact_factor` ("color-contraction weight"), both parts kept; the symmetry factor 1.0
// without `fourth`, else `exact_factor_real` ("color symmetry factor"); Integrity "color
// contraction references an unknown left group" (then "... right group") for a group id that no
// row carries.
EagerReductionBinding bind_eager_reduction_groups(const EagerPlanV3& plan, std::string_view color_accuracy);

// Coherent-group id to colour sector, from the retained column "coherent_groups"."color_sector_id"
// (value i is the sector of reduction-group row i). Integrity "eager coherent-group table is
// absent", "eager coherent-group color-sector column is absent", "... column is not scalar" (not
// one value per row), "... column has the wrong primitive type" (not u32), "eager coherent-group
// color-sector coverage is inconsistent" (a value count other than the number of reduction groups
// or the table's row count). The first table and column of each name are read.
std::map<std::uint32_t, std::uint32_t> coherent_group_color_sectors(const EagerPlanV3& plan);

}  // namespace trindle
