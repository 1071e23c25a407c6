/*
 * Rebuilds a plan's topology replay manifest from its retained tables, in a leading-colour form
 * and a colour form that share one set of tables. The metadata table says whether a replay is
 * present and which kind it is; the partitions then own consecutive ranges of members, and the
 * members own consecutive ranges of permutation rows. Two running cursors walk these ranges, so
 * the tables must be read in order, and every member and permutation row must be used exactly
 * once. The colour decoder runs the same walk for its own kind and moves the result into its own
 * manifest type.
 */
#include "engine/eager/common/lc_replay_metadata.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "engine/eager/common/retained_lookups.hpp"

namespace trindle {

namespace {

constexpr const char* kLcReplayMode = "external-label-permutation";
constexpr std::uint32_t kLcReplayContractVersion = 2;
constexpr std::uint32_t kLcColorFormContractVersion = 3;

// A column of one of the replay tables; the decode proved it holds one value per table row.
template <typename Value>
std::span<const Value> lc_replay_rows(std::span<const Value> column, const EagerRetainedTableRef& table) {
  TRINDLE_INVARIANT(column.size() == table.row_count(), "LC replay column row count");
  return column;
}

// One entry per replay group: its two sector ids, the range of member rows it owns and the catalog
// ids of its proof strings.
struct LcPartitionColumns {
  std::span<const std::uint32_t> representative_sector_id;
  std::span<const std::uint32_t> materialized_sector_id;
  std::span<const std::uint64_t> member_start;
  std::span<const std::uint64_t> member_count;
  std::span<const std::uint32_t> proof_algorithm_string_id;
  std::span<const std::uint32_t> proof_digest_string_id;
};

// One entry per replayed sector: its sign, the id of its exact factor and the range of permutation
// rows it owns.
struct LcMemberColumns {
  std::span<const std::uint32_t> sector_id;
  std::span<const std::uint32_t> factor_id;
  std::span<const std::int32_t> sign;
  std::span<const std::uint64_t> permutation_start;
  std::span<const std::uint64_t> permutation_count;
};

struct LcPermutationColumns {
  std::span<const std::uint32_t> representative_label;
  std::span<const std::uint32_t> sector_label;
};

// The replay tables as the decoding walks them.
struct LcReplayTableRefs {
  EagerRetainedTableRef partitions;
  EagerRetainedTableRef members;
  EagerRetainedTableRef permutations;
  EagerRetainedTableRef residual_sectors;
};

// The plan holds sector ids as u32 while the manifest takes i64, which holds each of them without
// loss.
std::vector<std::int64_t> lc_widened_sector_ids(std::span<const std::uint32_t> ids) {
  return {ids.begin(), ids.end()};
}

// "present" 0: no kind, no sequences and no payload rows.
void check_absent_lc_replay(std::uint8_t replay_kind, std::uint32_t physical_sequence,
                            std::uint32_t materialized_sequence, const LcReplayTableRefs& tables) {
  if (replay_kind != 0) throw TrindleError::integrity("absent eager topology replay has a nonzero replay kind");
  // A row or sequence left behind would be data that no decoder reads, so an absent replay must
  // have none at all.
  if (physical_sequence != kEagerMissingId || materialized_sequence != kEagerMissingId ||
      tables.partitions.row_count() != 0 || tables.members.row_count() != 0 || tables.permutations.row_count() != 0 ||
      tables.residual_sectors.row_count() != 0) {
    throw TrindleError::integrity("absent eager LC topology replay has retained payload rows");
  }
}

// Member `m`'s replay, its permutation rows starting at `permutation_cursor`, which moves past them.
LcTopologyReplaySectorPermutationManifest decode_lc_replay_member(const EagerPlanV3& plan,
                                                                  const LcMemberColumns& members,
                                                                  const LcPermutationColumns& permutations,
                                                                  std::uint64_t m, std::uint64_t& permutation_cursor) {
  // The stored start repeats what the earlier counts imply, so it must equal the running cursor.
  // With counts 3 and 2 the starts must be 0 and 3; a gap or an overlap stops here.
  if (members.permutation_start[m] != permutation_cursor) {
    throw TrindleError::integrity("eager LC replay permutations are not canonical and contiguous");
  }
  std::uint64_t permutation_end = 0;
  // The sum is checked before the bounds test, because a wrapped end could be small enough to pass
  // it.
  if (!checked_add(permutation_cursor, members.permutation_count[m], permutation_end)) {
    throw TrindleError::artifact("LC replay permutation range overflows");
  }
  if (permutation_end > permutations.representative_label.size()) {
    throw TrindleError::integrity("eager LC replay permutation range is out of bounds");
  }
  const std::int32_t sign = members.sign[m];
  // The manifest keeps the sign in eight bits, and without this test the cast below would turn 128
  // into -128.
  if (sign < -128 || sign > 127) throw TrindleError::integrity("eager LC replay sign does not fit i8");
  const std::uint32_t factor_id = members.factor_id[m];
  if (factor_id >= plan.exact_factors.size()) throw TrindleError::integrity("eager LC replay factor is absent");
  const EagerExactFactorRow& factor = plan.exact_factors[factor_id];

  LcTopologyReplaySectorPermutationManifest out;
  out.sector_id = members.sector_id[m];
  out.sign = static_cast<std::int8_t>(sign);
  out.factor = std::vector<double>{factor.real, factor.imag};
  // The weight is the sign times the real part, while `factor` keeps both parts without the sign.
  // Sign -1 with factor (0.5, 0) gives weight -0.5.
  out.weight = static_cast<double>(sign) * factor.real;
  // The end is already proved to lie within the table, so a corrupt count cannot ask for a huge
  // reservation here.
  out.label_permutation.reserve(permutation_end - permutation_cursor);
  for (std::uint64_t r = permutation_cursor; r < permutation_end; ++r) {
    out.label_permutation.push_back({permutations.representative_label[r], permutations.sector_label[r]});
  }
  // Moved only on success, so the next member must start where this one ended.
  permutation_cursor = permutation_end;
  return out;
}

}  // namespace

// An empty result means either that the plan has no replay or that its replay is of the other
// kind; malformed metadata throws instead. A caller that needs to know which kind a plan has must
// ask for both.
std::optional<LcTopologyReplayManifest> decode_lc_replay_metadata(const EagerPlanV3& plan,
                                                                  const EagerRetainedTables& tables,
                                                                  EagerReplayKind kind) {
  const EagerRetainedTableRef metadata = retained_table(tables, "lc_replay_metadata");
  const std::uint8_t present = retained_u8_scalar(metadata, "present");
  const std::uint8_t replay_kind = retained_u8_scalar(metadata, "replay_kind");
  const std::uint32_t physical_sequence = retained_u32_scalar(metadata, "physical_sector_ids_sequence_id");
  const std::uint32_t materialized_sequence = retained_u32_scalar(metadata, "materialized_sector_ids_sequence_id");
  const LcReplayTableRefs replay{retained_table(tables, "lc_replay_partitions"),
                                 retained_table(tables, "lc_replay_members"),
                                 retained_table(tables, "lc_replay_permutations"),
                                 retained_table(tables, "lc_replay_residual_sectors")};

  // This comes before the kind comparison because an absent replay must have kind 0, which the
  // absence check tests itself.
  if (present == 0) {
    check_absent_lc_replay(replay_kind, physical_sequence, materialized_sequence, replay);
    return std::nullopt;
  }
  if (replay_kind != static_cast<std::uint8_t>(kind)) {
    // The other kind's decoder owns the tables.
    if (replay_kind == static_cast<std::uint8_t>(EagerReplayKind::Lc) ||
        replay_kind == static_cast<std::uint8_t>(EagerReplayKind::Color)) {
      return std::nullopt;
    }
    throw TrindleError::integrity("eager topology replay has an unknown replay kind");
  }
  // A present replay needs both sequences, since the lookups below take their ids as real ones.
  if (present != 1 || physical_sequence == kEagerMissingId || materialized_sequence == kEagerMissingId) {
    throw TrindleError::integrity("eager LC topology replay metadata has an invalid presence contract");
  }

  const std::vector<std::uint32_t> physical_sectors =
      eager_u32_sequence(plan, physical_sequence, "LC physical sectors");
  const std::vector<std::uint32_t> materialized_sectors =
      eager_u32_sequence(plan, materialized_sequence, "LC materialized sectors");

  const EagerRetainedTableRef& p = replay.partitions;
  const LcPartitionColumns partitions{
      lc_replay_rows(retained_u32_column(p, "representative_sector_id"), p),
      lc_replay_rows(retained_u32_column(p, "materialized_sector_id"), p),
      lc_replay_rows(retained_u64_column(p, "member_start"), p),
      lc_replay_rows(retained_u64_column(p, "member_count"), p),
      lc_replay_rows(retained_u32_column(p, "proof_algorithm_string_id"), p),
      lc_replay_rows(retained_u32_column(p, "proof_digest_string_id"), p)};
  const EagerRetainedTableRef& m = replay.members;
  const LcMemberColumns members{lc_replay_rows(retained_u32_column(m, "sector_id"), m),
                                lc_replay_rows(retained_u32_column(m, "factor_id"), m),
                                lc_replay_rows(retained_i32_column(m, "sign"), m),
                                lc_replay_rows(retained_u64_column(m, "permutation_start"), m),
                                lc_replay_rows(retained_u64_column(m, "permutation_count"), m)};
  const EagerRetainedTableRef& r = replay.permutations;
  const LcPermutationColumns permutations{lc_replay_rows(retained_u32_column(r, "representative_label"), r),
                                          lc_replay_rows(retained_u32_column(r, "sector_label"), r)};
  const std::span<const std::uint32_t> residual_sectors =
      lc_replay_rows(retained_u32_column(replay.residual_sectors, "sector_id"), replay.residual_sectors);

  std::vector<LcTopologyReplayGroupManifest> groups;
  // The two cursors live outside the loop because ranges continue from one group to the next and
  // do not restart at 0.
  groups.reserve(p.row_count());
  std::uint64_t member_cursor = 0;
  std::uint64_t permutation_cursor = 0;
  for (std::uint64_t g = 0; g < p.row_count(); ++g) {
    // Groups tile the members table in the same way. With member counts 2 and 1, the first group
    // takes rows 0 and 1, the second must start at 2, and the final cursor is 3.
    if (partitions.member_start[g] != member_cursor) {
      throw TrindleError::integrity("eager LC replay partition members are not canonical and contiguous");
    }
    std::uint64_t member_end = 0;
    if (!checked_add(member_cursor, partitions.member_count[g], member_end)) {
      throw TrindleError::artifact("LC replay member range overflows");
    }
    if (member_end > m.row_count()) throw TrindleError::integrity("eager LC replay member range is out of bounds");

    LcTopologyReplayGroupManifest group;
    group.representative_sector_id = partitions.representative_sector_id[g];
    group.materialized_sector_id = partitions.materialized_sector_id[g];
    group.active_sector_ids.reserve(member_end - member_cursor);
    group.sector_permutations.reserve(member_end - member_cursor);
    for (std::uint64_t member = member_cursor; member < member_end; ++member) {
      // The call advances `permutation_cursor`, so members must be decoded in table order. The two
      // lists of the group gain one entry each per member and stay parallel.
      group.sector_permutations.push_back(
          decode_lc_replay_member(plan, members, permutations, member, permutation_cursor));
      group.active_sector_ids.push_back(members.sector_id[member]);
    }
    LcTopologyReplayProofManifest proof;
    proof.status = "proven";
    proof.algorithm =
        eager_catalog_string(plan.strings, partitions.proof_algorithm_string_id[g], "LC replay proof algorithm");
    proof.digest = eager_catalog_string(plan.strings, partitions.proof_digest_string_id[g], "LC replay proof digest");
    group.proof = std::move(proof);
    groups.push_back(std::move(group));
    member_cursor = member_end;
  }
  // The checks in the loop rule out gaps and overlaps but not rows after the last range. Comparing
  // the final cursors with the row counts catches those, including a table with members but no
  // partitions.
  if (member_cursor != m.row_count() || permutation_cursor != r.row_count()) {
    throw TrindleError::integrity("eager LC replay retained tables contain unreachable rows");
  }

  LcTopologyReplayManifest manifest;
  manifest.enabled = true;
  manifest.mode = kLcReplayMode;
  manifest.contract_version = kLcReplayContractVersion;
  // Only the number of physical sectors goes into the manifest; their ids are read for this count
  // alone.
  manifest.physical_sector_count = physical_sectors.size();
  // The cursor check above makes this equal to the sum of the groups' member counts.
  manifest.replayed_sector_count = m.row_count();
  manifest.materialized_sector_ids = lc_widened_sector_ids(materialized_sectors);
  manifest.residual_sector_ids = lc_widened_sector_ids(residual_sectors);
  manifest.groups = std::move(groups);
  return manifest;
}

std::optional<ColorTopologyReplayManifest> decode_color_topology_replay_metadata(const EagerPlanV3& plan,
                                                                                 const EagerRetainedTables& tables,
                                                                                 std::string_view color_accuracy) {
  // Asking for the colour kind makes a leading-colour plan come back empty here, while errors in
  // the tables pass through unchanged.
  std::optional<LcTopologyReplayManifest> lc = decode_lc_replay_metadata(plan, tables, EagerReplayKind::Color);
  if (!lc) return std::nullopt;
  ColorTopologyReplayManifest manifest;
  manifest.enabled = lc->enabled;
  manifest.mode = std::move(lc->mode);
  // The colour form has its own contract version, so the one set by the shared decoder is replaced
  // and not copied.
  manifest.contract_version = kLcColorFormContractVersion;
  manifest.color_accuracy = std::string(color_accuracy);
  manifest.physical_sector_count = lc->physical_sector_count;
  manifest.replayed_sector_count = lc->replayed_sector_count;
  manifest.materialized_sector_ids = std::move(lc->materialized_sector_ids);
  manifest.residual_sector_ids = std::move(lc->residual_sector_ids);
  // `lc` is a local value that is not used again, so its lists and groups can be moved without
  // copying the permutations.
  manifest.groups = std::move(lc->groups);
  return manifest;
}

}  // namespace trindle
