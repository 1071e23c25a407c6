/*
 * Turns the colour replay tables retained in an eager plan into manifests, and those into the
 * runtime state of a colour topology replay. The decoding first settles whether a replay is
 * present: an absent one must leave its tables empty and yields nullopt, a present one must pass
 * the count checks before its rows are read. Physical groups, mappings and contraction entries are
 * then built row by row, with factors and sequences resolved through the plan's shared pools. The
 * runtime builder hands the result to the gather and sizes the amplitude buffers. Nothing is kept
 * between calls, and bad input is refused by throwing.
 */
#include "engine/eager/common/color_replay_metadata.hpp"

#include <cmath>
#include <string>

#include "common/error.hpp"
#include "engine/eager/common/retained_lookups.hpp"

namespace trindle {

namespace {

// The one version accepted from the plan; the decoded amplitude manifest is stamped with the same
// constant, so both uses move together when it changes.
constexpr std::uint32_t kColorReplayAmplitudeContractVersion = 1;

// A column of one of the colour replay tables; the decode proved it holds one value per table row.
template <typename Value>
std::span<const Value> color_replay_rows(std::span<const Value> column, const EagerRetainedTableRef& table) {
  // Callers index the returned column by the table's row number without a further bounds check, so
  // a shorter column would be read past its end.
  TRINDLE_INVARIANT(column.size() == table.row_count(), "color replay column row count");
  return column;
}

// The eight tables and the amplitude scalars, as the decoding walks them.
struct ColorReplayTableRefs {
  // Looked up once and passed around together, so that the checks and the decoders work on the
  // same tables. The member order matters: the caller fills the struct positionally, and swapping
  // two members of this one type would still compile.
  EagerRetainedTableRef physical_groups;
  EagerRetainedTableRef mappings;
  EagerRetainedTableRef permutations;
  EagerRetainedTableRef routes;
  EagerRetainedTableRef contraction;  // "color_replay_contraction_metadata"
  EagerRetainedTableRef component_groups;
  EagerRetainedTableRef entries;
};

// The zero defaults are also the values an absent replay must carry.
struct ColorReplayScalars {
  std::uint8_t present = 0;
  std::uint32_t contract_version = 0;
  std::uint64_t physical_group_count = 0;
  std::uint64_t mapping_count = 0;
};

// One message serves each violation of the absent case, so the text does not tell which scalar or
// table held the leftover data.
[[noreturn]] void refuse_absent_color_replay() {
  throw TrindleError::integrity("absent eager color replay contains retained payload rows");
}

[[noreturn]] void refuse_inconsistent_color_replay() {
  throw TrindleError::integrity("eager color replay amplitude metadata is inconsistent");
}

// "present" 0: every scalar 0 and no payload rows; the contraction scalars are read one at a time.
void check_absent_color_replay(const ColorReplayScalars& scalars, const ColorReplayTableRefs& tables) {
  // Row counts are tested as well as the scalars: a plan that declares no replay but still
  // carries, say, two route rows is refused instead of having those rows silently dropped.
  if (scalars.contract_version != 0 || scalars.physical_group_count != 0 || scalars.mapping_count != 0 ||
      tables.physical_groups.row_count() != 0 || tables.mappings.row_count() != 0 ||
      tables.permutations.row_count() != 0 || tables.routes.row_count() != 0) {
    refuse_absent_color_replay();
  }
  if (retained_u8_scalar(tables.contraction, "present") != 0) refuse_absent_color_replay();
  if (retained_u64_scalar(tables.contraction, "group_count") != 0) refuse_absent_color_replay();
  if (retained_u8_scalar(tables.contraction, "repeated") != 0) refuse_absent_color_replay();
  if (retained_u64_scalar(tables.contraction, "component_count") != 0) refuse_absent_color_replay();
  if (tables.component_groups.row_count() != 0 || tables.entries.row_count() != 0) refuse_absent_color_replay();
}

// The presence, the counts and the contraction scalars of a present replay, in this order; the
// contraction's "present", "group_count" and "includes_color_factor" are read as they are checked.
void check_present_color_replay(const ColorReplayScalars& scalars, const ColorReplayTableRefs& tables,
                                std::uint8_t repeated, std::uint64_t component_count) {
  const std::uint64_t groups = scalars.physical_group_count;
  // The caller has already branched off 0, so the test on "present" refuses 2 to 255. A present
  // replay without physical groups is refused too, hence the later checks can rely on at least one
  // group.
  if (scalars.present != 1 || scalars.contract_version != kColorReplayAmplitudeContractVersion || groups == 0) {
    refuse_inconsistent_color_replay();
  }
  if (tables.physical_groups.row_count() != groups) refuse_inconsistent_color_replay();
  // At least one mapping is required, and the declared count must equal the table's rows, because
  // the mapping decoder walks the table's row count and not this scalar.
  if (scalars.mapping_count == 0 || tables.mappings.row_count() != scalars.mapping_count) {
    refuse_inconsistent_color_replay();
  }
  if (retained_u8_scalar(tables.contraction, "present") != 1) refuse_inconsistent_color_replay();
  if (retained_u64_scalar(tables.contraction, "group_count") != groups) refuse_inconsistent_color_replay();
  // Limiting "repeated" to 0 or 1 here is what lets the caller reduce it to a bool by comparing
  // with 1. The colour factor flag must be 1 because the decoded contraction is marked as
  // including the factor without reading the flag again.
  if (retained_u8_scalar(tables.contraction, "includes_color_factor") != 1 || repeated > 1) {
    refuse_inconsistent_color_replay();
  }
  // A repeated block needs two or more components and one component row per physical group: with 6
  // groups, a component count of 2 and 6 rows pass, while a count of 1 or 5 rows are refused. The
  // expanded form must leave both at 0.
  const bool components_consistent = repeated == 1
                                         ? component_count >= 2 && tables.component_groups.row_count() == groups
                                         : component_count == 0 && tables.component_groups.row_count() == 0;
  if (!components_consistent) refuse_inconsistent_color_replay();
}

// Groups keep the table's row order. The row number is not compared with the stored group_id,
// which is carried over as it stands.
std::vector<GenericColorTopologyReplayPhysicalGroupManifest> decode_color_replay_physical_groups(
    const EagerPlanV3& plan, const EagerRetainedTableRef& table) {
  const auto group_id = color_replay_rows(retained_u32_column(table, "group_id"), table);
  const auto color_sector_id = color_replay_rows(retained_u32_column(table, "color_sector_id"), table);
  const auto color_word = color_replay_rows(retained_u32_column(table, "color_word_sequence_id"), table);
  const auto helicities = color_replay_rows(retained_u32_column(table, "helicity_values_sequence_id"), table);
  const auto helicity_weight = color_replay_rows(retained_u32_column(table, "helicity_weight_factor_id"), table);
  std::vector<GenericColorTopologyReplayPhysicalGroupManifest> out;
  out.reserve(table.row_count());
  for (std::uint64_t g = 0; g < table.row_count(); ++g) {
    // The row is filled by position from five columns of the same integer type, so this order has
    // to follow the row struct's fields; the compiler would not notice a swap.
    out.push_back(decode_color_replay_physical_group(
        {group_id[g], color_sector_id[g], color_word[g], helicities[g], helicity_weight[g]}, plan));
  }
  return out;
}

// Mappings own consecutive slices of the permutation and route tables. Two cursors track where the
// next slice has to begin, so the slices can neither overlap nor leave gaps.
std::vector<GenericColorTopologyReplayMappingManifest> decode_color_replay_mappings(const EagerPlanV3& plan,
                                                                                   const ColorReplayTableRefs& tables) {
  const EagerRetainedTableRef& m = tables.mappings;
  const auto permutation_start = color_replay_rows(retained_u64_column(m, "permutation_start"), m);
  const auto permutation_count = color_replay_rows(retained_u64_column(m, "permutation_count"), m);
  const auto route_start = color_replay_rows(retained_u64_column(m, "route_start"), m);
  const auto route_count = color_replay_rows(retained_u64_column(m, "route_count"), m);
  const EagerRetainedTableRef& p = tables.permutations;
  const auto representative_label = color_replay_rows(retained_u32_column(p, "representative_label"), p);
  const auto sector_label = color_replay_rows(retained_u32_column(p, "sector_label"), p);
  const EagerRetainedTableRef& r = tables.routes;
  const auto source_group_id = color_replay_rows(retained_u32_column(r, "source_group_id"), r);
  const auto target_group_id = color_replay_rows(retained_u32_column(r, "target_group_id"), r);
  const auto factor_id = color_replay_rows(retained_u32_column(r, "factor_id"), r);

  std::vector<GenericColorTopologyReplayMappingManifest> out;
  out.reserve(m.row_count());
  std::uint64_t permutation_cursor = 0;
  std::uint64_t route_cursor = 0;
  for (std::uint64_t i = 0; i < m.row_count(); ++i) {
    // The stored starts are redundant with the running sum of the counts and must agree with it.
    // With permutation counts 3 and 2, the starts must be 0 and 3, and the table must end up
    // holding exactly 5 rows.
    if (permutation_start[i] != permutation_cursor || route_start[i] != route_cursor) {
      throw TrindleError::integrity("eager color replay mappings are not canonical and contiguous");
    }
    // The sum is checked for overflow before it is compared with the table size. With the cursor
    // at 3, a count of 2^64 - 1 would wrap to an end of 2 and pass the bounds test below.
    std::uint64_t permutation_end = 0;
    if (!checked_add(permutation_cursor, permutation_count[i], permutation_end)) {
      throw TrindleError::artifact("color replay permutation range overflows");
    }
    std::uint64_t route_end = 0;
    if (!checked_add(route_cursor, route_count[i], route_end)) {
      throw TrindleError::artifact("color replay route range overflows");
    }
    // From here on both slices lie inside their tables, which the permutation helper's invariant
    // and the unchecked indexing in the route loop rely on. It also bounds the reservation by the
    // number of rows.
    if (permutation_end > p.row_count() || route_end > r.row_count()) {
      throw TrindleError::integrity("eager color replay mapping range is out of bounds");
    }
    GenericColorTopologyReplayMappingManifest mapping;
    mapping.label_permutation =
        color_replay_mapping_label_permutation(representative_label, sector_label, permutation_cursor, permutation_end);
    mapping.group_routes.reserve(route_end - route_cursor);
    for (std::uint64_t route = route_cursor; route < route_end; ++route) {
      mapping.group_routes.push_back(decode_color_replay_group_route(
          {source_group_id[route], target_group_id[route], factor_id[route]}, plan.exact_factors));
    }
    out.push_back(std::move(mapping));
    permutation_cursor = permutation_end;
    route_cursor = route_end;
  }
  // The slices start at row 0 and are contiguous, so a cursor short of the row count means
  // trailing rows that belong to no mapping.
  if (permutation_cursor != p.row_count() || route_cursor != r.row_count()) {
    throw TrindleError::integrity("eager color replay retained tables contain unreachable rows");
  }
  return out;
}

// True for an empty span as well; the contraction decoder refuses an empty entry table before it
// calls this.
bool all_missing(std::span<const std::uint32_t> ids) {
  for (const std::uint32_t id : ids) {
    if (id != kEagerMissingId) return false;
  }
  return true;
}

// The contraction of the physical groups, expanded or as one repeated block.
GenericColorContractionManifest decode_color_replay_contraction(const EagerPlanV3& plan,
                                                                const ColorReplayTableRefs& tables,
                                                                std::uint64_t physical_group_count, bool repeated,
                                                                std::uint64_t component_count) {
  const EagerRetainedTableRef& e = tables.entries;
  const auto left_group_id = color_replay_rows(retained_u32_column(e, "left_group_id"), e);
  const auto right_group_id = color_replay_rows(retained_u32_column(e, "right_group_id"), e);
  const auto left_group_index = color_replay_rows(retained_u32_column(e, "left_group_index"), e);
  const auto right_group_index = color_replay_rows(retained_u32_column(e, "right_group_index"), e);
  const auto weight_factor_id = color_replay_rows(retained_u32_column(e, "weight_factor_id"), e);
  const auto symmetry_factor_id = color_replay_rows(retained_u32_column(e, "symmetry_factor_id"), e);
  // Both forms need at least one entry, so this is tested ahead of the split between them.
  if (e.row_count() == 0) throw TrindleError::integrity("eager color replay physical contraction is empty");
  // Gathers one row across the six columns; both entry decoders take this same struct and each
  // reads only the pair of left and right fields that its form uses.
  const auto row = [&](std::uint64_t i) {
    return EagerColorContractionEntryRow{left_group_id[i],    right_group_id[i],   left_group_index[i],
                                         right_group_index[i], weight_factor_id[i], symmetry_factor_id[i]};
  };

  // The group count and the colour factor flag were verified against the contraction metadata
  // before this call. Below, just one of the repeated block and the expanded entries is filled.
  GenericColorContractionManifest out;
  out.supported = true;
  out.group_count = physical_group_count;
  out.includes_color_factor = true;
  if (repeated) {
    // Entries of a repeated block address groups by local index, so their global ID columns must
    // hold the missing marker in each row. A mixture would leave it unclear which addressing
    // applies.
    if (!all_missing(left_group_id) || !all_missing(right_group_id)) {
      throw TrindleError::integrity("repeated eager color replay contraction contains physical group IDs");
    }
    const EagerRetainedTableRef& c = tables.component_groups;
    const auto component_group_id = color_replay_rows(retained_u32_column(c, "group_id"), c);
    GenericRepeatedColorContractionBlockManifest block;
    block.component_count = component_count;
    // Copied in table order; the earlier count check ensures one ID per physical group.
    block.component_group_ids.assign(component_group_id.begin(), component_group_id.end());
    block.entries.reserve(e.row_count());
    for (std::uint64_t i = 0; i < e.row_count(); ++i) {
      block.entries.push_back(decode_repeated_color_contraction_entry(row(i), plan.exact_factors));
    }
    out.repeated_block = std::move(block);
  } else {
    // The mirror rule for the expanded form: entries name physical groups by ID, and the local
    // index columns must be missing throughout.
    if (!all_missing(left_group_index) || !all_missing(right_group_index)) {
      throw TrindleError::integrity("expanded eager color replay contraction contains local indices");
    }
    out.entries.reserve(e.row_count());
    for (std::uint64_t i = 0; i < e.row_count(); ++i) {
      out.entries.push_back(decode_expanded_color_contraction_entry(row(i), plan.exact_factors));
    }
  }
  return out;
}

}  // namespace

// Returns exactly two elements, real then imaginary, which the real-valued variant relies on when
// it reads index 1. The label only serves the error message, so that a refusal tells which use of
// the factor failed.
std::vector<double> eager_color_replay_factor(std::span<const EagerExactFactorRow> factors, std::uint32_t id,
                                              std::string_view label) {
  if (id >= factors.size()) fail(ErrorKind::Integrity, "eager color replay {} is absent", label);
  const EagerExactFactorRow& factor = factors[id];
  if (!std::isfinite(factor.real) || !std::isfinite(factor.imag)) {
    fail(ErrorKind::Integrity, "eager color replay {} is not finite", label);
  }
  return {factor.real, factor.imag};
}

// The comparison is exact, with no tolerance: an imaginary part of -0.0 passes, 1e-300 is refused.
// Absent and non-finite factors are already refused by the call below.
double eager_color_replay_real_factor(std::span<const EagerExactFactorRow> factors, std::uint32_t id,
                                      std::string_view label) {
  const std::vector<double> factor = eager_color_replay_factor(factors, id, label);
  if (factor[1] != 0.0) fail(ErrorKind::Integrity, "eager color replay {} is not real", label);
  return factor[0];
}

// The range is half open: start 3 and end 5 give the pairs of rows 3 and 4, and equal bounds give
// an empty permutation. Bounds are a precondition on the caller, not a check of plan data.
std::vector<LcTopologyReplayLabelPermutationManifest> color_replay_mapping_label_permutation(
    std::span<const std::uint32_t> representative_labels, std::span<const std::uint32_t> sector_labels,
    std::uint64_t start, std::uint64_t end) {
  TRINDLE_INVARIANT(start <= end && end <= representative_labels.size() && end <= sector_labels.size(),
                    "color replay permutation range");
  std::vector<LcTopologyReplayLabelPermutationManifest> out;
  out.reserve(end - start);
  for (std::uint64_t r = start; r < end; ++r) out.push_back({representative_labels[r], sector_labels[r]});
  return out;
}

// The weight is resolved before the two sequences, so a row with several bad references is
// reported by its weight. Weights must be real.
GenericColorTopologyReplayPhysicalGroupManifest decode_color_replay_physical_group(
    const EagerColorReplayPhysicalGroupRow& row, const EagerPlanV3& plan) {
  GenericColorTopologyReplayPhysicalGroupManifest out;
  out.helicity_weight =
      eager_color_replay_real_factor(plan.exact_factors, row.helicity_weight_factor_id, "helicity weight");
  out.helicities = eager_i32_sequence(plan, row.helicity_values_sequence_id);
  const std::vector<std::uint32_t> word = eager_u32_sequence(plan, row.color_word_sequence_id, "color replay word");
  out.color_word.assign(word.begin(), word.end());
  out.group_id = row.group_id;
  out.color_sector_id = row.color_sector_id;
  return out;
}

// Unlike a helicity weight, a route factor may be complex. The group IDs are passed through here
// and are checked against the groups later, when the gather is built.
GenericColorTopologyReplayGroupRouteManifest decode_color_replay_group_route(
    const EagerColorReplayRouteRow& row, std::span<const EagerExactFactorRow> factors) {
  GenericColorTopologyReplayGroupRouteManifest out;
  out.factor = eager_color_replay_factor(factors, row.factor_id, "route factor");
  out.source_group_id = row.source_group_id;
  out.target_group_id = row.target_group_id;
  return out;
}

// Takes the global group IDs and ignores the row's local indices. The weight may be complex, the
// symmetry factor must be real.
GenericColorContractionEntryManifest decode_expanded_color_contraction_entry(
    const EagerColorContractionEntryRow& row, std::span<const EagerExactFactorRow> factors) {
  GenericColorContractionEntryManifest out;
  out.weight = eager_color_replay_factor(factors, row.weight_factor_id, "contraction weight");
  out.symmetry_factor = eager_color_replay_real_factor(factors, row.symmetry_factor_id, "contraction symmetry");
  out.left_group_id = row.left_group_id;
  out.right_group_id = row.right_group_id;
  return out;
}

// Same factor rules as for the expanded entry, but it takes the local indices and ignores the
// global IDs.
GenericRepeatedColorContractionEntryManifest decode_repeated_color_contraction_entry(
    const EagerColorContractionEntryRow& row, std::span<const EagerExactFactorRow> factors) {
  GenericRepeatedColorContractionEntryManifest out;
  out.weight = eager_color_replay_factor(factors, row.weight_factor_id, "contraction weight");
  out.symmetry_factor = eager_color_replay_real_factor(factors, row.symmetry_factor_id, "contraction symmetry");
  out.left_group_index = row.left_group_index;
  out.right_group_index = row.right_group_index;
  return out;
}

// Returns nullopt only for a replay declared absent and found empty; an inconsistent one throws,
// so callers need not tell "absent" from "broken".
std::optional<EagerColorReplayMetadata> decode_color_replay_metadata(const EagerPlanV3& plan) {
  const EagerRetainedTables& retained = plan.retained;
  const EagerRetainedTableRef metadata = retained_table(retained, "color_replay_metadata");
  ColorReplayScalars scalars;
  scalars.present = retained_u8_scalar(metadata, "present");
  scalars.contract_version = retained_u32_scalar(metadata, "contract_version");
  scalars.physical_group_count = retained_u64_scalar(metadata, "physical_group_count");
  scalars.mapping_count = retained_u64_scalar(metadata, "mapping_count");
  // Looked up before the presence is tested, because the absent case has to inspect these tables
  // too.
  const ColorReplayTableRefs tables{retained_table(retained, "color_replay_physical_groups"),
                                    retained_table(retained, "color_replay_mappings"),
                                    retained_table(retained, "color_replay_permutations"),
                                    retained_table(retained, "color_replay_routes"),
                                    retained_table(retained, "color_replay_contraction_metadata"),
                                    retained_table(retained, "color_replay_contraction_component_groups"),
                                    retained_table(retained, "color_replay_contraction_entries")};

  if (scalars.present == 0) {
    check_absent_color_replay(scalars, tables);
    return std::nullopt;
  }
  const std::uint8_t repeated = retained_u8_scalar(tables.contraction, "repeated");
  const std::uint64_t component_count = retained_u64_scalar(tables.contraction, "component_count");
  // Must precede the decoding below, which takes the counts and the repeated flag as already
  // consistent with the tables.
  check_present_color_replay(scalars, tables, repeated, component_count);

  GenericColorTopologyReplayAmplitudeManifest amplitude;
  amplitude.contract_version = kColorReplayAmplitudeContractVersion;
  amplitude.physical_group_count = scalars.physical_group_count;
  amplitude.physical_groups = decode_color_replay_physical_groups(plan, tables.physical_groups);
  amplitude.mappings = decode_color_replay_mappings(plan, tables);
  GenericColorContractionManifest contraction =
      decode_color_replay_contraction(plan, tables, scalars.physical_group_count, repeated == 1, component_count);
  return EagerColorReplayMetadata{std::move(amplitude), std::move(contraction)};
}

// Nullopt means the plan has no colour replay. The coherent groups are copied into the runtime,
// and the gather is built from that copy rather than from the caller's span.
std::optional<ColorTopologyReplayRuntime> build_color_topology_replay_runtime(
    const EagerPlanV3& plan, std::span<const CoherentAmplitudeGroup> coherent_groups, std::uint32_t amplitude_count) {
  std::optional<EagerColorReplayMetadata> metadata = decode_color_replay_metadata(plan);
  if (!metadata) return std::nullopt;
  ColorTopologyReplayRuntime runtime;
  runtime.coherent_groups.assign(coherent_groups.begin(), coherent_groups.end());

  // The routes checked against the groups; the gather keeps what it needs of the contraction, the
  // reducer keeps the amplitude manifest.
  std::optional<GenericColorTopologyReplayAmplitudeManifest> amplitude(std::move(metadata->first));
  const std::optional<GenericColorContractionManifest> contraction(std::move(metadata->second));
  std::optional<ColorTopologyReplayGather> gather =
      build_color_topology_replay_gather(contraction, amplitude, runtime.coherent_groups);
  // An amplitude manifest was supplied, so an empty gather contradicts the input and is treated as
  // an error, not as an absent replay.
  if (!gather) throw TrindleError::integrity("color topology replay reducer lost its amplitude manifest");
  runtime.reducer.gather = std::move(*gather);
  runtime.reducer.amplitude_manifest = std::move(*amplitude);

  // The per-amplitude buffers all get the same length. Scales and weights start at the neutral 1.0
  // and values at zero, so a count of 4 gives four entries in each.
  runtime.amplitude_count = amplitude_count;
  runtime.amplitude_scales.assign(amplitude_count, 1.0);
  runtime.amplitude_weights.assign(amplitude_count, 1.0);
  runtime.amplitude_values.assign(amplitude_count, std::complex<double>(0.0, 0.0));
  return runtime;
}

}  // namespace trindle
