/*
 * Checks closure proof rows, first one record at a time and then as four tables that refer to each
 * other. The record functions take their argument by value, test its fields and hand it back, so a
 * caller can pass a freshly filled record through them. validate_closure_proof_groups then tests
 * what no single record can show: dense ids, references between tables, packed group ranges and
 * exact sums. It leaves the parent and block permutations, the orbit rule and the traversal digest
 * to the record functions. No state is kept between calls, and the first failed check throws.
 */
#include "recurrence/program/closure_proof.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/column_checks.hpp"

namespace trindle {
namespace {

// Row ids and parent positions are stored as u32, so longer tables can't be numbered. The limit
// itself is accepted: 4294967295 rows have 4294967294 as their last dense id.
constexpr std::uint64_t kClosureProofU32Limit = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void fail_closure_proof(std::string message) { throw TrindleError::invalid_argument(std::move(message)); }

// The entry of `values` at `position`, refused rather than read when the position is beyond them.
template <typename T>
const T& evaluator_parent_entry(const ClosureProofContribution& contribution, const std::vector<T>& values,
                                std::uint32_t position) {
  // The position comes from a stored permutation, and callers may pass a contribution whose
  // permutation was never checked against this list, so the bound is tested on each read.
  if (position >= values.size()) {
    fail(ErrorKind::InvalidArgument,
         "closure proof contribution {} evaluator-parent permutation entry {} is out of range", contribution.id,
         position);
  }
  return values[position];
}

// Whether two contributions share their construction identity: sector, template, helicity,
// colour witness term and the builder parents in evaluator order.
bool same_construction_identity(const ClosureProofContribution& a, const ClosureProofContribution& b) {
  // An absent helicity or witness term equals another absent one but differs from any present
  // value. The size test also lets the loop below use one index for both permutations.
  if (a.target_sector != b.target_sector || a.template_id != b.template_id || a.target_helicity != b.target_helicity ||
      a.color_witness_term != b.color_witness_term ||
      a.evaluator_parent_permutation.size() != b.evaluator_parent_permutation.size()) {
    return false;
  }
  // Parents are compared as the evaluator sees them, not as stored: builder ids {7, 9} with
  // permutation {1, 0} match {9, 7} with {0, 1}, since both read 9, 7.
  for (std::size_t k = 0; k < a.evaluator_parent_permutation.size(); ++k) {
    if (evaluator_parent_entry(a, a.builder_parent_ids, a.evaluator_parent_permutation[k]) !=
        evaluator_parent_entry(b, b.builder_parent_ids, b.evaluator_parent_permutation[k])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Every value other than Direct is named "Partner", so raw integers have to pass through
// decode_three_line_traversal_kind first.
std::string_view three_line_traversal_kind_name(ThreeLineTraversalKind kind) noexcept {
  return kind == ThreeLineTraversalKind::Direct ? "Direct" : "Partner";
}

// The test must come before the cast, because the enum is one byte wide: 256 would be cut to 0 and
// pass as Direct.
ThreeLineTraversalKind decode_three_line_traversal_kind(std::uint32_t value) {
  if (value > 1) {
    fail(ErrorKind::InvalidArgument, "three-line traversal kind must be direct (0) or partner (1), found {}", value);
  }
  return static_cast<ThreeLineTraversalKind>(value);
}

// Once this returns, each evaluator position is a valid index into both parent id lists, so the
// bounds test in evaluator_parent_entry can't fail for the record unless it is changed later.
ClosureProofContribution closure_parent_permutations(ClosureProofContribution fields) {
  const std::size_t parents = fields.builder_parent_ids.size();
  if (parents == 0) fail_closure_proof("closure proof contribution requires at least one parent");
  if (parents > kClosureProofU32Limit) fail_closure_proof("closure proof parent count exceeds u32");
  // One parent count governs all four lists and the three permutations below, so the lengths are
  // settled before any permutation is tested against that count.
  if (fields.runtime_parent_ids.size() != parents || fields.parent_semantic_digests.size() != parents ||
      fields.parent_color_digests.size() != parents) {
    fail_closure_proof(
        "closure proof builder/runtime parent IDs and semantic/color digests have inconsistent lengths");
  }
  check_slot_permutation("closure construction-parent permutation", fields.construction_parent_permutation, parents);
  check_slot_permutation("closure reconstruction-parent permutation", fields.reconstruction_parent_permutation,
                         parents);
  check_slot_permutation("closure evaluator-parent permutation", fields.evaluator_parent_permutation, parents);
  // With a nonzero factor and a positive multiplicity each contribution adds a nonzero term, so a
  // group that sums to zero does so by cancellation, not because its rows are void.
  if (fields.factor.is_zero()) fail_closure_proof("closure proof contribution factor must not be zero");
  if (fields.multiplicity == 0) fail_closure_proof("closure proof contribution multiplicity must be positive");
  auto& pairing = fields.pairing_certificates;
  // std::unique drops only adjacent repeats, hence the sort: {5, 2, 5} becomes {2, 5}. The digests
  // hash this list in stored order, so one canonical form keeps equal sets from hashing
  // differently.
  std::sort(pairing.begin(), pairing.end());
  pairing.erase(std::unique(pairing.begin(), pairing.end()), pairing.end());
  // These five lists share an element type and fit one loop; the three lists after it have other
  // types and are trimmed one by one.
  for (auto* list : {&fields.builder_parent_ids, &fields.construction_parent_permutation,
                     &fields.reconstruction_parent_permutation, &fields.evaluator_parent_permutation, &pairing}) {
    list->shrink_to_fit();
  }
  fields.runtime_parent_ids.shrink_to_fit();
  fields.parent_semantic_digests.shrink_to_fit();
  fields.parent_color_digests.shrink_to_fit();
  return fields;
}

// Sees one group without its contributions, so it takes the summed factor as given. The sum and
// the real table bounds are tested in validate_closure_proof_groups.
ClosureProofGroup check_exact_zero_proof_group(ClosureProofGroup fields) {
  std::uint64_t end = 0;
  // The end is computed only to find out whether start plus count fits in 64 bits. When it
  // doesn't, as with start 18446744073709551615 and count 1, checked_table_range is called to
  // raise its range error.
  if (!checked_add(fields.contribution_start, fields.contribution_count, end)) {
    checked_table_range(fields.contribution_start, fields.contribution_count, kClosureProofU32Limit,
                        "closure proof-group contribution");
  }
  // The arithmetic is exact, so zero is tested without a tolerance. A zero group may name neither
  // a runtime term nor a direct row; a nonzero one needs the term, while its direct row may be
  // absent.
  if (fields.summed_factor.is_zero()) {
    if (fields.runtime_term || fields.direct_row) {
      fail_closure_proof("exact-zero closure proof group must not reference a runtime closure");
    }
  } else if (!fields.runtime_term) {
    fail_closure_proof("nonzero closure proof group requires a runtime closure term");
  }
  return fields;
}

ReflectionCertificate check_reflection_orbit(ReflectionCertificate fields) {
  // The expected length is the list's own, so this tests the entries but not how many sources
  // there should be.
  check_slot_permutation("reflection source permutation", fields.source_permutation, fields.source_permutation.size());
  if (fields.exact_phase.is_zero()) fail_closure_proof("reflection phase must not be zero");
  const bool identities_equal = fields.orbit_identity == fields.reciprocal_identity;
  // A fixed point is its own reciprocal: orbit size 1 and equal identities. Any other orbit is a
  // pair: size 2 and two different identities. A record with size 2 and equal identities is
  // refused whatever its flag says.
  const bool consistent = fields.fixed_point ? (fields.orbit_size == 1 && identities_equal)
                                             : (fields.orbit_size == 2 && !identities_equal);
  if (!consistent) fail_closure_proof("reflection fixed-point flag, orbit size, and reciprocal identities disagree");
  return fields;
}

ThreeLineTraversalCertificate three_line_block_orders(ThreeLineTraversalCertificate fields) {
  // These three checks fix the length at 3 and the entries below 3; the constant subscripts and
  // the nested lookup further down depend on that.
  check_slot_permutation("three-line reference block order", fields.reference_block_order, 3);
  check_slot_permutation("three-line witness block order", fields.witness_block_order, 3);
  check_slot_permutation("three-line block permutation", fields.block_permutation, 3);
  // A sink beyond the blocks would also fail the next comparison, but this message names the bad
  // ordinal.
  if (fields.sink_block >= 3) {
    fail(ErrorKind::InvalidArgument, "three-line sink block ordinal {} is out of range", fields.sink_block);
  }
  const auto& reference = fields.reference_block_order;
  const auto& witness = fields.witness_block_order;
  if (reference[2] != fields.sink_block || witness[2] != fields.sink_block) {
    fail_closure_proof("three-line reference and witness traversals must end at the sink block");
  }
  // The permutation maps a witness position to a reference position. With reference {2, 0, 1} and
  // permutation {1, 0, 2}, the witness must be {0, 2, 1}.
  for (std::size_t i = 0; i < 3; ++i) {
    if (witness[i] != reference[fields.block_permutation[i]]) {
      fail_closure_proof("three-line block permutation does not transport reference order to witness order");
    }
  }
  // With the sink fixed in last place only two witness orders remain, and the kind says which one
  // applies. For reference {2, 0, 1}, Direct expects {2, 0, 1} and Partner expects {0, 2, 1}.
  std::vector<std::uint32_t> expected = reference;
  if (fields.kind == ThreeLineTraversalKind::Partner) std::swap(expected[0], expected[1]);
  if (witness != expected) {
    fail(ErrorKind::InvalidArgument, "three-line {} traversal has an inconsistent witness block order",
         three_line_traversal_kind_name(fields.kind));
  }
  const auto& reference_sources = fields.reference_source_order;
  const auto& witness_sources = fields.witness_source_order;
  // The anchor test below calls back(), which is undefined on an empty vector.
  if (reference_sources.empty()) fail_closure_proof("three-line traversal requires a nonempty source order");
  if (witness_sources.size() != reference_sources.size()) {
    fail_closure_proof("three-line reference and witness source orders have inconsistent lengths");
  }
  check_slot_permutation("three-line source-position permutation", fields.source_position_permutation,
                         reference_sources.size());
  // Source slots are labels, not positions, so {4, 9, 6} is a valid order and only repeats are
  // refused. That is why a set is used here rather than the permutation check.
  for (const auto* order : {&reference_sources, &witness_sources}) {
    std::set<std::uint32_t> seen;
    for (const std::uint32_t slot : *order) {
      if (!seen.insert(slot).second) fail_closure_proof("three-line source orders must contain unique source slots");
    }
  }
  for (std::size_t i = 0; i < witness_sources.size(); ++i) {
    if (witness_sources[i] != reference_sources[fields.source_position_permutation[i]]) {
      fail_closure_proof("three-line source-position permutation does not transport reference order to witness order");
    }
  }
  // As slots are unique within an order, the anchor occurs once in each, at the end, and the
  // source-position permutation therefore keeps the last position in place.
  if (reference_sources.back() != fields.closure_anchor_source_slot ||
      witness_sources.back() != fields.closure_anchor_source_slot) {
    fail_closure_proof("three-line reference and witness source orders must end at the closure anchor");
  }
  // Recomputed from the fields, so a change to any hashed field after the digest was made is
  // caught here, even if the orders still agree with each other.
  if (three_line_traversal_proof_digest(fields) != fields.proof_digest) {
    fail_closure_proof("three-line traversal proof digest mismatch");
  }
  return fields;
}

// The row id is left out so that a certificate keeps its digest when it moves to another row, and
// the stored digest is left out because it can't depend on itself.
Sha256Digest three_line_traversal_proof_digest(const ThreeLineTraversalCertificate& fields) {
  SemanticDigestStream stream(schema::kClosureThreeLineTraversalDigestTag);
  hash_three_line_traversal_fields(stream, fields);
  return stream.finish_semantic().bytes();
}

// The order and the integer widths are part of the digest format. Changing either alters the proof
// digest of every traversal and the completeness digest of tables that hold one.
void hash_three_line_traversal_fields(SemanticDigestStream& stream, const ThreeLineTraversalCertificate& fields) {
  stream.u32(fields.sector);
  stream.u8(static_cast<std::uint8_t>(fields.kind));
  stream.u32(fields.sink_block);
  stream.u32_list(fields.reference_block_order);
  stream.u32_list(fields.witness_block_order);
  stream.u32_list(fields.block_permutation);
  stream.u32_list(fields.reference_source_order);
  stream.u32_list(fields.witness_source_order);
  stream.u32_list(fields.source_position_permutation);
  stream.u32(fields.closure_anchor_source_slot);
  stream.u32(fields.pairing_rule);
}

// Certificate tables and references are tested before the groups, and each range is tested before
// its rows are read, so the indexing below stays within the tables.
void validate_closure_proof_groups(const std::vector<ClosureProofContribution>& contributions,
                                   const std::vector<ClosureProofGroup>& groups,
                                   const std::vector<ReflectionCertificate>& reflections,
                                   const std::vector<ThreeLineTraversalCertificate>& three_lines) {
  if (contributions.size() > kClosureProofU32Limit) fail_closure_proof("closure proof contribution count exceeds u32");
  if (groups.size() > kClosureProofU32Limit) fail_closure_proof("closure proof group count exceeds u32");
  if (reflections.size() > kClosureProofU32Limit) fail_closure_proof("reflection certificate count exceeds u32");
  if (three_lines.size() > kClosureProofU32Limit) {
    fail_closure_proof("three-line traversal certificate count exceeds u32");
  }
  // An id equal to its row number lets a reference serve directly as a vector index, and it rules
  // out duplicate ids.
  for (std::size_t r = 0; r < reflections.size(); ++r) {
    if (reflections[r].id != r) {
      fail(ErrorKind::InvalidArgument, "reflection certificate row {} has non-dense id {}", r, reflections[r].id);
    }
  }
  for (std::size_t t = 0; t < three_lines.size(); ++t) {
    if (three_lines[t].id != t) {
      fail(ErrorKind::InvalidArgument, "three-line traversal certificate row {} has non-dense id {}", t,
           three_lines[t].id);
    }
  }
  for (std::size_t c = 0; c < contributions.size(); ++c) {
    const ClosureProofContribution& contribution = contributions[c];
    if (contribution.id != c) {
      fail(ErrorKind::InvalidArgument, "closure proof contribution row {} has non-dense id {}", c, contribution.id);
    }
    if (contribution.reflection_certificate && *contribution.reflection_certificate >= reflections.size()) {
      fail(ErrorKind::InvalidArgument, "closure proof contribution {} references absent reflection certificate {}", c,
           *contribution.reflection_certificate);
    }
    if (contribution.three_line_certificate) {
      const std::uint32_t t = *contribution.three_line_certificate;
      if (t >= three_lines.size()) {
        fail(ErrorKind::InvalidArgument,
             "closure proof contribution {} references absent three-line traversal certificate {}", c, t);
      }
      // A traversal belongs to one sector and may serve only contributions to it. Reflection
      // certificates carry no sector, so for them the index is the only thing to test.
      if (three_lines[t].sector != contribution.target_sector) {
        fail(ErrorKind::InvalidArgument,
             "closure proof contribution {} sector {} does not match three-line traversal certificate {} sector {}", c,
             contribution.target_sector, t, three_lines[t].sector);
      }
    }
  }
  // Running end of the groups seen so far. Groups of 2 and 3 contributions must start at 0 and 2
  // and leave 5 here, which excludes gaps and overlaps.
  std::uint64_t packed = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const ClosureProofGroup& group = groups[g];
    if (group.id != g) fail(ErrorKind::InvalidArgument, "closure proof group row {} has non-dense id {}", g, group.id);
    if (group.contribution_start != packed) {
      fail(ErrorKind::InvalidArgument, "closure proof group {} starts at {}, expected packed offset {}", g,
           group.contribution_start, packed);
    }
    const TableRange range = checked_table_range(group.contribution_start, group.contribution_count,
                                                 contributions.size(),
                                                 fmt::format("closure proof group {} contribution", g));
    // Without this test an empty group would sum to zero and could pass as an exact-zero group
    // that certifies nothing.
    if (range.empty()) fail(ErrorKind::InvalidArgument, "closure proof group {} has no contributions", g);
    // The range lies inside the table, so its end cannot overflow.
    packed = range.end;
    ExactComplexRational sum;
    for (std::uint64_t c = range.start; c < range.end; ++c) {
      const ClosureProofContribution& contribution = contributions[c];
      // The multiplicity becomes an exact complex number with no imaginary part. Factor 1/2 with
      // multiplicity 2 and factor -1 with multiplicity 1 add up to exactly zero.
      const ExactComplexRational weight{ExactRational(contribution.multiplicity, 1), ExactRational()};
      const ExactComplexRational term = ExactComplexRational::checked_mul(contribution.factor, weight);
      sum.real = ExactRational::checked_add(sum.real, term.real);
      sum.imag = ExactRational::checked_add(sum.imag, term.imag);
      // Comparing neighbours is enough, because equality carries along the chain to the whole
      // group. The guard on the first row keeps the previous group's last row out of the
      // comparison.
      if (c > range.start && !same_construction_identity(contributions[c - 1], contribution)) {
        fail(ErrorKind::InvalidArgument, "closure proof group {} mixes distinct construction identities", g);
      }
    }
    if (!(group.summed_factor == sum)) {
      fail(ErrorKind::InvalidArgument, "closure proof group {} exact factor does not equal its contribution sum", g);
    }
    // The rule of check_exact_zero_proof_group again, now applied to the recomputed sum and
    // reported with the group number.
    if (sum.is_zero()) {
      if (group.runtime_term || group.direct_row) {
        fail(ErrorKind::InvalidArgument, "exact-zero closure proof group {} references a runtime closure", g);
      }
    } else {
      if (!group.runtime_term) {
        fail(ErrorKind::InvalidArgument, "nonzero closure proof group {} has no runtime closure term", g);
      }
      // One absent destination or parent in any row is enough to refuse a nonzero group. An
      // exact-zero group skips this test, so its rows may stay unbound.
      for (std::uint64_t c = range.start; c < range.end; ++c) {
        if (!contributions[c].target_destination || !runtime_parent_currents(contributions[c])) {
          fail(ErrorKind::InvalidArgument, "nonzero closure proof group {} lacks a complete runtime binding", g);
        }
      }
    }
  }
  // Packing alone doesn't show that the last group reaches the end of the table. This refuses
  // trailing contributions without a group, and any contributions at all when there are no groups.
  if (packed != contributions.size()) {
    fail(ErrorKind::InvalidArgument, "closure proof groups consume {} of {} contributions", packed,
         contributions.size());
  }
}

// Runtime ids {10, 20, 30} with permutation {2, 0, 1} give {30, 10, 20}. An empty permutation
// gives an empty list, which is a present result and not the same as none.
std::optional<std::vector<std::uint32_t>> runtime_parent_currents(const ClosureProofContribution& contribution) {
  std::vector<std::uint32_t> parents;
  parents.reserve(contribution.evaluator_parent_permutation.size());
  for (const std::uint32_t position : contribution.evaluator_parent_permutation) {
    const std::optional<std::uint32_t>& parent =
        evaluator_parent_entry(contribution, contribution.runtime_parent_ids, position);
    if (!parent) return std::nullopt;
    parents.push_back(*parent);
  }
  return parents;
}

}  // namespace trindle
