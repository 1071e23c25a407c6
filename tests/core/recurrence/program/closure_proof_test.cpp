/*
 * Exercises the checks on closure proof rows, first one row at a time and then across whole
 * tables. The helpers build rows that pass, and each refusal case changes such a row and expects
 * one exact message, which also fixes the order of the checks when several faults are present.
 * Table validation then ties the rows together: ids match positions, groups cover the
 * contributions without gaps, and each group's stored sum equals the exact sum of its
 * contributions. A nonzero sum needs a full runtime binding, while a zero sum must have no runtime
 * closure.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recurrence/input/column_checks.hpp"
#include "recurrence/program/closure_proof.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;
using test::tiny_plan_digest;

// Builds a real value; the imaginary part is zero and a single argument gives a whole number.
ExactComplexRational proof_value(ExactInteger numerator, ExactInteger denominator = 1) {
  return {ExactRational(numerator, denominator), ExactRational()};
}

// A candidate with two parents (runtime currents 3 and 2) and the identity permutations.
ClosureProofContribution proof_candidate(std::uint32_t id, ExactComplexRational factor, std::uint32_t multiplicity = 1) {
  ClosureProofContribution c;
  c.id = id;
  c.target_destination = 0;
  c.template_semantic_digest = tiny_plan_digest(4);
  c.color_witness_proof_digest = tiny_plan_digest(5);
  c.factor = factor;
  c.multiplicity = multiplicity;
  // Builder and runtime ids are parallel lists: parent 13 on the builder side is current 3 at run
  // time, and 12 is current 2. The digest lists below follow the same order and must keep the same
  // length.
  c.builder_parent_ids = {13, 12};
  c.runtime_parent_ids = {3, 2};
  c.parent_semantic_digests = {tiny_plan_digest(6), tiny_plan_digest(7)};
  c.parent_color_digests = {tiny_plan_digest(8), tiny_plan_digest(9)};
  c.construction_parent_permutation = {0, 1};
  // This one swaps the two parents, while the construction and evaluator permutations leave them
  // in place. Each needs one entry per parent.
  c.reconstruction_parent_permutation = {1, 0};
  c.evaluator_parent_permutation = {0, 1};
  return c;
}

ClosureProofGroup proof_group(std::uint32_t id, std::uint64_t start, std::uint64_t count, ExactComplexRational sum,
                              std::optional<std::uint32_t> term) {
  ClosureProofGroup g;
  g.id = id;
  g.runtime_term = term;
  // The group covers contributions start up to, but not including, start + count. A term of
  // nullopt means that no runtime closure is bound, which only a zero sum may have.
  g.contribution_start = start;
  g.contribution_count = count;
  g.summed_factor = sum;
  g.component_factor_digest = tiny_plan_digest(20);
  g.candidate_selector_digest = tiny_plan_digest(21);
  g.selector_domain_digest = tiny_plan_digest(22);
  return g;
}

// A column of length n must hold each slot from 0 to n - 1 once. Rows are read in order and the
// message names the row where the fault shows: in {2, 0, 2} the first 2 is accepted and row 2 is
// the repeat.
TEST(ClosureProofRows, SlotPermutationsAreCheckedInRowOrder) {
  const auto slots = [](std::vector<std::uint32_t> column, std::uint64_t n) {
    return outcome_of([&] { check_slot_permutation("sector slots", column, n); });
  };
  EXPECT_EQ(slots({2, 0, 1}, 3), ok());
  EXPECT_EQ(slots({2, 0, 2}, 3), invalid_argument("sector slots repeats slot 2 at row 2"));
  EXPECT_EQ(slots({0, 3, 1}, 3), invalid_argument("sector slots row 1 references out-of-range slot 3"));
  EXPECT_EQ(slots({0, 1}, 3), invalid_argument("sector slots has length 2, expected 3"));
}

// Two cases carry a second fault to fix the order of the checks: missing parents and a zero factor
// are both reported ahead of the zero multiplicity set with them.
TEST(ClosureProofRows, ContributionConstructorChecksItsFieldsInOrder) {
  struct ContributionCase {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; their auto& parameter
    // takes its type from this signature.
    void (*edit)(ClosureProofContribution&);
    const char* message;
  };
  const ContributionCase cases[] = {
      {"no parents", [](auto& c) { c.builder_parent_ids.clear(); c.runtime_parent_ids.clear(); c.multiplicity = 0; },
       "closure proof contribution requires at least one parent"},
      {"lengths", [](auto& c) { c.parent_color_digests.pop_back(); },
       "closure proof builder/runtime parent IDs and semantic/color digests have inconsistent lengths"},
      {"construction", [](auto& c) { c.construction_parent_permutation = {0, 0}; },
       "closure construction-parent permutation repeats slot 0 at row 1"},
      {"reconstruction", [](auto& c) { c.reconstruction_parent_permutation = {0}; },
       "closure reconstruction-parent permutation has length 1, expected 2"},
      {"evaluator", [](auto& c) { c.evaluator_parent_permutation = {0, 2}; },
       "closure evaluator-parent permutation row 1 references out-of-range slot 2"},
      {"factor", [](auto& c) { c.factor = ExactComplexRational{}; c.multiplicity = 0; },
       "closure proof contribution factor must not be zero"},
      {"multiplicity", [](auto& c) { c.multiplicity = 0; }, "closure proof contribution multiplicity must be positive"},
  };
  for (const ContributionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh valid candidate for each case keeps one edit from leaking into the next, and the row
    // is then moved into the call.
    ClosureProofContribution fields = proof_candidate(0, proof_value(1));
    c.edit(fields);
    EXPECT_EQ(outcome_of([&] { closure_parent_permutations(std::move(fields)); }), invalid_argument(c.message));
  }
  ClosureProofContribution fields = proof_candidate(0, proof_value(1));
  // Pairing certificates come back sorted and without repeats, so {5, 2, 5} becomes {2, 5}; the
  // caller has to use the returned row to see this.
  fields.pairing_certificates = {5, 2, 5};
  EXPECT_EQ(closure_parent_permutations(std::move(fields)).pairing_certificates, (std::vector<std::uint32_t>{2, 5}));
}

// The sum and the runtime term must agree in both directions: zero with a term is refused, and so
// is nonzero without one. Zero without a term is accepted, as it records contributions that
// cancel.
TEST(ClosureProofRows, GroupConstructorTiesRuntimeTermsToNonzeroSums) {
  const auto group = [](ExactComplexRational sum, std::optional<std::uint32_t> term, std::uint64_t start = 0) {
    return outcome_of([&] { check_exact_zero_proof_group(proof_group(0, start, 2, sum, term)); });
  };
  EXPECT_EQ(group(proof_value(0), 0), invalid_argument("exact-zero closure proof group must not reference a runtime closure"));
  EXPECT_EQ(group(proof_value(1), std::nullopt),
            invalid_argument("nonzero closure proof group requires a runtime closure term"));
  EXPECT_EQ(group(proof_value(0), std::nullopt), ok());
  // The largest u64 plus a count of 2 would wrap round to 1, which could pass a later bounds
  // check; the addition is refused instead.
  EXPECT_EQ(group(proof_value(1), 0, ~std::uint64_t{0}),
            invalid_argument("closure proof-group contribution range start 18446744073709551615 plus count 2 exceeds u64"));
  ClosureProofGroup zero_with_row = proof_group(0, 0, 2, proof_value(0), std::nullopt);
  // A direct row counts as a runtime reference too, so a zero-sum group is refused for it even
  // when its runtime term is empty.
  zero_with_row.direct_row = 4;
  EXPECT_EQ(outcome_of([&] { check_exact_zero_proof_group(zero_with_row); }),
            invalid_argument("exact-zero closure proof group must not reference a runtime closure"));
}

// Three facts have to tell the same story: a fixed point has the flag set, orbit size 1 and equal
// identities, while a pair has the flag clear, size 2 and distinct identities. The base row is a
// valid pair, and the copies below break one part of this at a time.
TEST(ClosureProofRows, ReflectionOrbitsAgreeWithTheirFixedPointFlag) {
  ReflectionCertificate base;
  base.orbit_identity = tiny_plan_digest(1);
  base.reciprocal_identity = tiny_plan_digest(2);
  base.source_permutation = {1, 0, 2};
  base.exact_phase = proof_value(-1);
  base.orbit_size = 2;
  EXPECT_EQ(outcome_of([&] { check_reflection_orbit(base); }), ok());
  const std::string disagree = "reflection fixed-point flag, orbit size, and reciprocal identities disagree";
  ReflectionCertificate fixed_pair = base;
  // Flag and identities now describe a fixed point but the size is still 2, so the row is refused
  // until the size becomes 1.
  fixed_pair.fixed_point = true;
  fixed_pair.reciprocal_identity = fixed_pair.orbit_identity;
  EXPECT_EQ(outcome_of([&] { check_reflection_orbit(fixed_pair); }), invalid_argument(disagree));
  fixed_pair.orbit_size = 1;
  EXPECT_EQ(outcome_of([&] { check_reflection_orbit(fixed_pair); }), ok());
  // The reverse mismatch: the identities are equal, but the flag and the size still describe a
  // pair.
  ReflectionCertificate equal_identities = base;
  equal_identities.reciprocal_identity = base.orbit_identity;
  EXPECT_EQ(outcome_of([&] { check_reflection_orbit(equal_identities); }), invalid_argument(disagree));
  ReflectionCertificate zero_phase = base;
  zero_phase.exact_phase = proof_value(0);
  EXPECT_EQ(outcome_of([&] { check_reflection_orbit(zero_phase); }), invalid_argument("reflection phase must not be zero"));
  ReflectionCertificate bad_permutation = base;
  bad_permutation.source_permutation = {1, 1, 2};
  EXPECT_EQ(outcome_of([&] { check_reflection_orbit(bad_permutation); }),
            invalid_argument("reflection source permutation repeats slot 1 at row 1"));
}

// A partner traversal of blocks [0, 1, 2] into sink 2, with its proof digest.
ThreeLineTraversalCertificate partner_traversal() {
  ThreeLineTraversalCertificate t;
  t.sector = 3;
  t.kind = ThreeLineTraversalKind::Partner;
  t.sink_block = 2;
  t.reference_block_order = {0, 1, 2};
  t.witness_block_order = {1, 0, 2};
  // Swapping the first two positions carries reference {0, 1, 2} to witness {1, 0, 2}. The sink
  // block 2 stays last in both orders, as it must.
  t.block_permutation = {1, 0, 2};
  t.reference_source_order = {1, 2, 3};
  t.witness_source_order = {2, 1, 3};
  // The same swap on the sources turns {1, 2, 3} into {2, 1, 3}, and the anchor slot 3 stays at
  // the end of both.
  t.source_position_permutation = {1, 0, 2};
  t.closure_anchor_source_slot = 3;
  t.pairing_rule = 7;
  // Has to come after the other fields are set, since the digest is computed from them; a later
  // change to a covered field makes it stale.
  t.proof_digest = three_line_traversal_proof_digest(t);
  return t;
}

TEST(ClosureProofRows, ThreeLineTraversalsTransportTheirOrders) {
  EXPECT_EQ(outcome_of([] { three_line_block_orders(partner_traversal()); }), ok());
  struct TraversalCase {
    const char* name;
    void (*edit)(ThreeLineTraversalCertificate&);
    const char* message;
  };
  // The edits do not refresh the proof digest, yet the structural cases still report their own
  // messages, so the digest comparison does not get ahead of them. Some edits avoid an earlier
  // check on purpose: sink block 1 is in range but not last, and the repeated sources {1, 1, 3}
  // are still carried correctly by the swap, which leaves uniqueness as the fault.
  const TraversalCase cases[] = {
      {"reference blocks", [](auto& t) { t.reference_block_order = {0, 1}; },
       "three-line reference block order has length 2, expected 3"},
      {"block permutation", [](auto& t) { t.block_permutation = {1, 3, 2}; },
       "three-line block permutation row 1 references out-of-range slot 3"},
      {"sink", [](auto& t) { t.sink_block = 3; }, "three-line sink block ordinal 3 is out of range"},
      {"sink end", [](auto& t) { t.sink_block = 1; }, "three-line reference and witness traversals must end at the sink block"},
      {"transport", [](auto& t) { t.block_permutation = {0, 1, 2}; },
       "three-line block permutation does not transport reference order to witness order"},
      {"direct kind", [](auto& t) { t.kind = ThreeLineTraversalKind::Direct; },
       "three-line Direct traversal has an inconsistent witness block order"},
      {"empty sources", [](auto& t) { t.reference_source_order.clear(); },
       "three-line traversal requires a nonempty source order"},
      {"source lengths", [](auto& t) { t.witness_source_order.pop_back(); },
       "three-line reference and witness source orders have inconsistent lengths"},
      {"source permutation", [](auto& t) { t.source_position_permutation = {0, 0, 2}; },
       "three-line source-position permutation repeats slot 0 at row 1"},
      {"unique sources", [](auto& t) { t.reference_source_order = {1, 1, 3}; t.witness_source_order = {1, 1, 3}; },
       "three-line source orders must contain unique source slots"},
      {"source transport", [](auto& t) { t.source_position_permutation = {0, 1, 2}; },
       "three-line source-position permutation does not transport reference order to witness order"},
      {"anchor", [](auto& t) {
         // Two slots replace three, with a matching permutation, so that lengths, uniqueness and
         // transport all hold. The witness ends at anchor 3 but the reference ends at 1, which
         // shows that both orders are held to the anchor.
         t.reference_source_order = {3, 1};
         t.witness_source_order = {1, 3};
         t.source_position_permutation = {1, 0};
       }, "three-line reference and witness source orders must end at the closure anchor"},
      {"digest", [](auto& t) { t.pairing_rule = 8; }, "three-line traversal proof digest mismatch"},
  };
  for (const TraversalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeLineTraversalCertificate fields = partner_traversal();
    c.edit(fields);
    EXPECT_EQ(outcome_of([&] { three_line_block_orders(std::move(fields)); }), invalid_argument(c.message));
  }
  EXPECT_EQ(decode_three_line_traversal_kind(0), ThreeLineTraversalKind::Direct);
  EXPECT_EQ(decode_three_line_traversal_kind(1), ThreeLineTraversalKind::Partner);
  // Only 0 and 1 decode; another value is refused and not cast to the enum.
  EXPECT_EQ(outcome_of([] { decode_three_line_traversal_kind(2); }),
            invalid_argument("three-line traversal kind must be direct (0) or partner (1), found 2"));
}

// An aggregate whose member order matters, as the tests fill it by position. The empty
// initializers let a test give contributions and groups alone and leave both certificate tables
// empty.
struct ProofTables {
  std::vector<ClosureProofContribution> contributions{};
  std::vector<ClosureProofGroup> groups{};
  std::vector<ReflectionCertificate> reflections{};
  std::vector<ThreeLineTraversalCertificate> three_lines{};

  // Validates the tables as they stand at the call, so a test can validate, edit a row and
  // validate again.
  test::Outcome validate() const {
    return outcome_of([&] { validate_closure_proof_groups(contributions, groups, reflections, three_lines); });
  }
};

// Each contribution adds its factor times its multiplicity. In the first tables 1 and -1 cancel to
// an exact 0, which is valid as long as the group names no runtime term.
TEST(ClosureProofRows, GroupsSumTheirPackedContributionsExactly) {
  ProofTables cancelling{{proof_candidate(0, proof_value(1)), proof_candidate(1, proof_value(-1))},
                         {proof_group(0, 0, 2, proof_value(0), std::nullopt)}};
  EXPECT_EQ(cancelling.validate(), ok());
  cancelling.groups[0].runtime_term = 0;
  EXPECT_EQ(cancelling.validate(), invalid_argument("exact-zero closure proof group 0 references a runtime closure"));

  // A factor of 1/2 with multiplicity 2 adds up to 1. Storing 1/2 as the sum, as if the
  // multiplicity did not count, is refused below.
  ProofTables doubled{{proof_candidate(0, proof_value(1, 2), 2)}, {proof_group(0, 0, 1, proof_value(1), 0)}};
  EXPECT_EQ(doubled.validate(), ok());
  doubled.groups[0].summed_factor = proof_value(1, 2);
  EXPECT_EQ(doubled.validate(), invalid_argument("closure proof group 0 exact factor does not equal its contribution sum"));

  ProofTables short_groups;
  for (std::uint32_t i = 0; i < 6; ++i) short_groups.contributions.push_back(proof_candidate(i, proof_value(1)));
  // The group's own sum is right, 5 times 1, but it ends at row 5 and the sixth contribution
  // belongs to no group. Groups have to use up the whole table.
  short_groups.groups = {proof_group(0, 0, 5, proof_value(5), 0)};
  EXPECT_EQ(short_groups.validate(), invalid_argument("closure proof groups consume 5 of 6 contributions"));

  ProofTables unbound{{proof_candidate(0, proof_value(1))}, {proof_group(0, 0, 1, proof_value(1), 0)}};
  // A single parent without a runtime current makes the whole binding incomplete: the lookup
  // returns nullopt instead of a partial list, and a group with a nonzero sum may not rest on it.
  unbound.contributions[0].runtime_parent_ids[1].reset();
  EXPECT_FALSE(runtime_parent_currents(unbound.contributions[0]).has_value());
  EXPECT_EQ(unbound.validate(), invalid_argument("nonzero closure proof group 0 lacks a complete runtime binding"));
}

// References between tables are row indexes, so an id must equal its row position, and a reference
// must fall inside the table it points to.
TEST(ClosureProofRows, TablesAreDenseAndReferenceWhatExists) {
  struct TablesCase {
    const char* name;
    void (*edit)(ProofTables&);
    const char* message;
  };
  // Several cases hold a second fault, and the expected message shows which is found first. The
  // resized certificate tables contain default rows, and the traversal with sector 4 still gets as
  // far as the sector comparison. Setting one evaluator permutation to {0, 5} also makes the two
  // contributions differ, but the bad entry is reported ahead of the mixed identities that {1, 0}
  // provokes.
  const TablesCase cases[] = {
      {"reflection id", [](auto& t) { t.reflections.resize(1); t.reflections[0].id = 1; },
       "reflection certificate row 0 has non-dense id 1"},
      {"three-line id", [](auto& t) { t.three_lines.resize(2); t.three_lines[1].id = 0; },
       "three-line traversal certificate row 1 has non-dense id 0"},
      {"contribution id", [](auto& t) { t.contributions[1].id = 0; }, "closure proof contribution row 1 has non-dense id 0"},
      {"reflection ref", [](auto& t) { t.contributions[1].reflection_certificate = 0; },
       "closure proof contribution 1 references absent reflection certificate 0"},
      {"three-line ref", [](auto& t) { t.contributions[1].three_line_certificate = 0; },
       "closure proof contribution 1 references absent three-line traversal certificate 0"},
      {"three-line sector", [](auto& t) { t.three_lines.resize(1); t.three_lines[0].sector = 4; t.contributions[0].three_line_certificate = 0; },
       "closure proof contribution 0 sector 0 does not match three-line traversal certificate 0 sector 4"},
      {"group id", [](auto& t) { t.groups[0].id = 3; }, "closure proof group row 0 has non-dense id 3"},
      {"group start", [](auto& t) { t.groups[0].contribution_start = 1; }, "closure proof group 0 starts at 1, expected packed offset 0"},
      {"group range", [](auto& t) { t.groups[0].contribution_count = 3; }, "closure proof group 0 contribution range 0..3 exceeds table length 2"},
      {"empty group", [](auto& t) { t.groups[0].contribution_count = 0; }, "closure proof group 0 has no contributions"},
      {"identities", [](auto& t) { t.contributions[1].evaluator_parent_permutation = {1, 0}; },
       "closure proof group 0 mixes distinct construction identities"},
      {"no runtime term", [](auto& t) { t.groups[0].runtime_term.reset(); }, "nonzero closure proof group 0 has no runtime closure term"},
      {"no destination", [](auto& t) { t.contributions[1].target_destination.reset(); },
       "nonzero closure proof group 0 lacks a complete runtime binding"},
      {"evaluator beyond parents", [](auto& t) { t.contributions[0].evaluator_parent_permutation = {0, 5}; },
       "closure proof contribution 0 evaluator-parent permutation entry 5 is out of range"},
  };
  for (const TablesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting tables are consistent: two contributions of 1 in one group, sum 2, packed from
    // offset 0. Whatever is refused is therefore due to the edit.
    ProofTables tables{{proof_candidate(0, proof_value(1)), proof_candidate(1, proof_value(1))},
                       {proof_group(0, 0, 2, proof_value(2), 0)}};
    c.edit(tables);
    EXPECT_EQ(tables.validate(), invalid_argument(c.message));
  }
  ClosureProofContribution beyond = proof_candidate(0, proof_value(1));
  // Entry 1 is a valid parent index and entry 2 is not, as there are two parents. An index out of
  // range is an error, unlike a missing current, which gives nullopt.
  beyond.evaluator_parent_permutation = {1, 2};
  EXPECT_EQ(outcome_of([&] { runtime_parent_currents(beyond); }),
            invalid_argument("closure proof contribution 0 evaluator-parent permutation entry 2 is out of range"));
  beyond.evaluator_parent_permutation = {1, 0};
  // The currents come back in evaluator order: parents {3, 2} read through {1, 0} give {2, 3}.
  EXPECT_EQ(runtime_parent_currents(beyond), (std::vector<std::uint32_t>{2, 3}));
}

}  // namespace
}  // namespace trindle
