// The replay tables of an eager plan's retained catalog, for tests and fixture writers: the five
// "lc_replay_" tables and the eight "color_replay_" tables, written row by row as stored. A
// default-constructed `LcReplayTables` or `ColorReplayTables` is the absent form; the `present_`
// builders give the present form with dense ranges from nested specs, and a test then changes the
// one field it means. The catalog entries the tables reference (exact factors, strings, sequences)
// are appended to the plan with the `append_plan_` helpers.
//
//   const std::uint32_t sectors = append_plan_u32_sequence(plan, {0, 1});
//   const LcReplayTables lc = present_lc_replay_tables(1, sectors, sectors, {{0, 0, algorithm, digest}});
//   plan.retained = eager_retained_layout(replay_retained_tables(lc, ColorReplayTables{}));
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "eager/container/retained.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle::test {

// A row of "lc_replay_permutations" or "color_replay_permutations".
struct ReplayLabelPair {
  std::uint32_t representative_label = 0;
  std::uint32_t sector_label = 0;
};

// ---------------------------------------------------------------------------------------------
// LC replay: "lc_replay_metadata", "lc_replay_partitions", "lc_replay_members",
// "lc_replay_permutations", "lc_replay_residual_sectors".

struct LcReplayPartitionRow {
  std::uint32_t representative_sector_id = 0;
  std::uint32_t materialized_sector_id = 0;
  std::uint64_t member_start = 0;
  std::uint64_t member_count = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  std::uint32_t proof_digest_string_id = 0;
};

struct LcReplayMemberRow {
  std::uint32_t sector_id = 0;
  std::uint32_t factor_id = 0;
  std::int32_t sign = 1;
  std::uint64_t permutation_start = 0;
  std::uint64_t permutation_count = 0;
};

struct LcReplayTables {
  std::uint8_t present = 0;
  std::uint8_t replay_kind = 0;  // 1 LC, 2 colour
  std::uint32_t physical_sector_ids_sequence_id = kEagerMissingId;
  std::uint32_t materialized_sector_ids_sequence_id = kEagerMissingId;
  std::vector<LcReplayPartitionRow> partitions;
  std::vector<LcReplayMemberRow> members;
  std::vector<ReplayLabelPair> permutations;
  std::vector<std::uint32_t> residual_sector_ids;
};

// A replayed sector with its relabelling, and a replay group of them.
struct LcReplayMemberSpec {
  std::uint32_t sector_id = 0;
  std::uint32_t factor_id = 0;
  std::int32_t sign = 1;
  std::vector<ReplayLabelPair> permutation = {};
};

struct LcReplayGroupSpec {
  std::uint32_t representative_sector_id = 0;
  std::uint32_t materialized_sector_id = 0;
  std::uint32_t proof_algorithm_string_id = 0;
  std::uint32_t proof_digest_string_id = 0;
  std::vector<LcReplayMemberSpec> members = {};
};

// "present" 1 with `replay_kind`, the two sequence ids, the groups' members and permutations laid
// out in order with dense ranges, and the residual sectors.
LcReplayTables present_lc_replay_tables(std::uint8_t replay_kind, std::uint32_t physical_sector_ids_sequence_id,
                                        std::uint32_t materialized_sector_ids_sequence_id,
                                        const std::vector<LcReplayGroupSpec>& groups,
                                        std::vector<std::uint32_t> residual_sector_ids = {});

// The five tables, in ascending name order, every column of width 1.
std::vector<RetainedTable> lc_replay_retained_tables(const LcReplayTables& tables);

// ---------------------------------------------------------------------------------------------
// Colour replay: "color_replay_metadata", "color_replay_physical_groups", "color_replay_mappings",
// "color_replay_permutations", "color_replay_routes", "color_replay_contraction_metadata",
// "color_replay_contraction_component_groups", "color_replay_contraction_entries".

struct ColorReplayPhysicalGroupRow {
  std::uint32_t group_id = 0;
  std::uint32_t color_sector_id = 0;
  std::uint32_t color_word_sequence_id = 0;
  std::uint32_t helicity_values_sequence_id = 0;
  std::uint32_t helicity_weight_factor_id = 0;
};

struct ColorReplayMappingRow {
  std::uint64_t permutation_start = 0;
  std::uint64_t permutation_count = 0;
  std::uint64_t route_start = 0;
  std::uint64_t route_count = 0;
};

struct ColorReplayRouteRow {
  std::uint32_t source_group_id = 0;
  std::uint32_t target_group_id = 0;
  std::uint32_t factor_id = 0;
};

// The id columns an entry's form does not use hold `kEagerMissingId`.
struct ColorReplayEntryRow {
  std::uint32_t left_group_id = kEagerMissingId;
  std::uint32_t right_group_id = kEagerMissingId;
  std::uint32_t left_group_index = kEagerMissingId;
  std::uint32_t right_group_index = kEagerMissingId;
  std::uint32_t weight_factor_id = 0;
  std::uint32_t symmetry_factor_id = 0;
};

// An expanded entry between physical groups, and a repeated entry between local indices.
ColorReplayEntryRow expanded_color_replay_entry(std::uint32_t left_group_id, std::uint32_t right_group_id,
                                                std::uint32_t weight_factor_id, std::uint32_t symmetry_factor_id);
ColorReplayEntryRow repeated_color_replay_entry(std::uint32_t left_group_index, std::uint32_t right_group_index,
                                                std::uint32_t weight_factor_id, std::uint32_t symmetry_factor_id);

struct ColorReplayTables {
  // "color_replay_metadata"
  std::uint8_t present = 0;
  std::uint32_t contract_version = 0;
  std::uint64_t physical_group_count = 0;
  std::uint64_t mapping_count = 0;
  std::vector<ColorReplayPhysicalGroupRow> physical_groups;
  std::vector<ColorReplayMappingRow> mappings;
  std::vector<ReplayLabelPair> permutations;
  std::vector<ColorReplayRouteRow> routes;
  // "color_replay_contraction_metadata"
  std::uint8_t contraction_present = 0;
  std::uint64_t group_count = 0;
  std::uint8_t includes_color_factor = 0;
  std::uint8_t repeated = 0;
  std::uint64_t component_count = 0;
  std::vector<std::uint32_t> component_group_ids;
  std::vector<ColorReplayEntryRow> entries;
};

// A replay mapping: its label permutation and its group routes.
struct ColorReplayMappingSpec {
  std::vector<ReplayLabelPair> permutation = {};
  std::vector<ColorReplayRouteRow> routes = {};
};

// The present form with an expanded contraction: "present" 1, contract version 1, the counts of
// `groups` and `mappings`, the mappings' permutations and routes laid out with dense ranges, a
// contraction over all groups that includes the colour factor, and `entries`.
ColorReplayTables present_color_replay_tables(std::vector<ColorReplayPhysicalGroupRow> groups,
                                              const std::vector<ColorReplayMappingSpec>& mappings,
                                              std::vector<ColorReplayEntryRow> entries);

// The same with one block of `entries` repeated over `component_count` components, whose groups
// are `component_group_ids` (one per physical group).
ColorReplayTables present_repeated_color_replay_tables(std::vector<ColorReplayPhysicalGroupRow> groups,
                                                       const std::vector<ColorReplayMappingSpec>& mappings,
                                                       std::uint64_t component_count,
                                                       std::vector<std::uint32_t> component_group_ids,
                                                       std::vector<ColorReplayEntryRow> entries);

// The eight tables, in ascending name order, every column of width 1.
std::vector<RetainedTable> color_replay_retained_tables(const ColorReplayTables& tables);

// ---------------------------------------------------------------------------------------------
// Both families, and the catalog entries they reference.

// The thirteen tables of both families, in ascending name order (the colour tables first).
std::vector<RetainedTable> replay_retained_tables(const LcReplayTables& lc, const ColorReplayTables& color);

// Entries appended to the plan's catalogs; each returns its ID. An exact factor gets a canonical
// string of its own, as the plan builder's factors do.
std::uint32_t append_plan_factor(EagerPlanV3& plan, std::complex<double> value);
std::uint32_t append_plan_string(EagerPlanV3& plan, std::string text);
std::uint32_t append_plan_u32_sequence(EagerPlanV3& plan, const std::vector<std::uint32_t>& values);
std::uint32_t append_plan_i32_sequence(EagerPlanV3& plan, const std::vector<std::int32_t>& values);

}  // namespace trindle::test
