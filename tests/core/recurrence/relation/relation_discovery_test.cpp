/*
 * Checks how discover_recurrence_relations finds currents whose term vectors are exact multiples
 * of an earlier current's vector. The tests build rows through DiscoveryRows, run the discovery,
 * and compare its certificates, counts, retained messages and hash chain with values worked out by
 * hand or rebuilt with the digest helpers. Fingerprints modulo p propose pairs and exact
 * arithmetic decides them, so the cases cover pairs that pass both steps, pairs that pass only the
 * first, and malformed rows that end the run with an error.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/relation/relation_discovery.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// The prime 2^61 - 1, the modulus of the projection field. It has to match the library's modulus:
// the collision and denominator cases work only because multiples of it project to zero.
constexpr ExactInteger kDiscoveryP = 2305843009213693951;

ExactComplexRational discovery_exact(ExactInteger numerator, ExactInteger denominator = 1) {
  return {ExactRational(numerator, denominator), ExactRational(0, 1)};
}

// The 8, 2 and 12345 come back as literals in each rejection_root(8, 2, 12345) below, so a change
// here must be repeated there.
RelationDiscoveryOptions discovery_options(RelationDiscoveryMode mode = RelationDiscoveryMode::CertifiedReuse) {
  return {mode, 8, 2, 12345};
}

// Sources 0 and 1, then the given propagated rows (IDs follow on).
struct DiscoveryRows {
  // A row's index is its ID. Tests may edit the rows directly to break this rule or others before
  // calling run.
  std::vector<RelationCurrentRow> rows;

  // The two sources take IDs 0 and 1, so the first row a test adds is current 2, the number the
  // expected messages quote.
  DiscoveryRows() {
    for (std::uint32_t id = 0; id < 2; ++id) {
      RelationCurrentRow source;
      source.current_id = id;
      source.is_source = true;
      rows.push_back(source);
    }
  }
  // A current whose terms are (coefficient, executor, parents); every parent with momentum form 0.
  std::uint32_t add(std::vector<std::tuple<ExactComplexRational, std::uint32_t, std::vector<std::uint32_t>>> terms,
                    std::uint32_t selector_domain = 0) {
    RelationCurrentRow row;
    // Taken before the push, the size is the index the row is about to get, which keeps the ID
    // canonical.
    row.current_id = static_cast<std::uint32_t>(rows.size());
    row.contract.selector_domain = selector_domain;
    for (auto& [factor, executor, parents] : terms) {
      // One momentum per parent, because a term whose two lists differ in length is refused for
      // its arity.
      row.terms.push_back({parents, std::vector<std::uint32_t>(parents.size(), 0), factor, executor});
    }
    rows.push_back(std::move(row));
    // Read back from the stored row, since the local one has been moved from.
    return rows.back().current_id;
  }
  RelationDiscoveryResults run(const RelationDiscoveryOptions& options = discovery_options()) const {
    return discover_recurrence_relations(rows, options);
  }
};

// Must match the library's wording exactly: the message is not just compared as text but also
// hashed into the rejection chain.
std::string discovery_collision(std::uint32_t current, std::uint32_t representative) {
  return fmt::format("current {} and representative {} collided numerically without an exact relation", current,
                     representative);
}

// The results fit the largest of three numbers: the requested count, a floor of 2, and four bits
// per digit divided by 61 and rounded up. For 80 digits that is 320 / 61, so 6, which beats a
// request of 4 but not one of 9. For 2^30 digits the bit count would be 2^32 and is capped at 2^32
// - 1.
TEST(RelationDiscoveryRun, ProjectionCount) {
  EXPECT_EQ(effective_projection_count(80, 4), 6u);
  EXPECT_EQ(effective_projection_count(80, 9), 9u);
  EXPECT_EQ(effective_projection_count(0, 0), 2u);
  EXPECT_EQ(effective_projection_count(1073741824, 0), 70409300u);  // ceil((2^32 - 1) / 61)
  EXPECT_EQ(effective_projection_count(1073741824, 4294967295u), 4294967295u);
}

TEST(RelationDiscoveryRun, OffAndEmpty) {
  DiscoveryRows rows;
  rows.rows[1].current_id = 5;  // never looked at
  const RelationDiscoveryResults off = rows.run(discovery_options(RelationDiscoveryMode::Off));
  // With nothing folded in, the chain is still the root, which depends on the options alone.
  EXPECT_EQ(off.rejection_chain, rejection_root(8, 2, 12345));
  EXPECT_TRUE(off.certificates.empty());
  EXPECT_EQ(off.effective_projection_count, 0u);
  // The same rows fail once the mode is on, which shows that Off returned before checking them.
  EXPECT_EQ(outcome_of([&] { (void)rows.run(); }),
            test::invalid_argument("recurrence relation discovery: current 1 has non-canonical ID 5"));

  const RelationDiscoveryResults empty = discover_recurrence_relations({}, discovery_options());
  EXPECT_EQ(empty.rejection_chain, rejection_root(8, 2, 12345));
  EXPECT_EQ(empty.effective_projection_count, 2u);
  EXPECT_EQ(empty.tested_hypothesis_count, 0u);
}

TEST(RelationDiscoveryRun, ProportionalCurrentsAndTheirClasses) {
  DiscoveryRows rows;
  rows.rows[0].terms.push_back({{1}, {0}, discovery_exact(1), 1});  // a source's terms are not looked at
  // This is current 2 and represents its class, being the first with these proportions. The
  // vectors below are worked out from its coefficients 1 and -3/2.
  const std::uint32_t a = rows.add({{discovery_exact(1), 1, {0, 1}}, {discovery_exact(-3, 2), 2, {1}}});
  const std::uint32_t b = rows.add({{discovery_exact(2), 1, {0, 1}}, {discovery_exact(-3), 2, {1}}});
  // Both terms share one key, so 1 - 1 leaves an empty vector. It has no factor to any other
  // current and adds nothing to the hypothesis count.
  rows.add({{discovery_exact(1), 1, {0, 1}}, {discovery_exact(-1), 1, {0, 1}}});  // cancels: its own class
  // Same terms as b, but selector domain 7 keeps it from being compared with a, so it gets no
  // certificate.
  const std::uint32_t other_domain = rows.add({{discovery_exact(2), 1, {0, 1}}, {discovery_exact(-3), 2, {1}}}, 7);
  // Through the related parent b = 2a: the term enters over a, its coefficient doubled.
  const std::uint32_t through = rows.add({{discovery_exact(5), 3, {b}}});
  // Over a the vectors are 10 for through and 1 for direct. The earlier one is the representative,
  // hence the factor 1/10 and not 10.
  const std::uint32_t direct = rows.add({{discovery_exact(1), 3, {a}}});
  const RelationDiscoveryResults results = rows.run();

  ASSERT_EQ(results.certificates.size(), 2u);
  const RelationCertificate& doubled = results.certificates[0];
  EXPECT_EQ(doubled.current_id, b);
  EXPECT_EQ(doubled.representative_id, a);
  EXPECT_EQ(doubled.factor, discovery_exact(2));
  const RelationCertificate& scaled = results.certificates[1];
  EXPECT_EQ(scaled.current_id, direct);
  EXPECT_EQ(scaled.representative_id, through);  // direct = (1/10) × through
  EXPECT_EQ(scaled.factor, discovery_exact(1, 10));
  EXPECT_NE(other_domain, scaled.representative_id);
  // Just b against a and direct against through. The cancelled current and the one in the other
  // domain are not tested against anything.
  EXPECT_EQ(results.tested_hypothesis_count, 2u);
  EXPECT_EQ(results.rejected_hypothesis_count, 0u);
  EXPECT_EQ(results.total_rejected_hypothesis_count, 0u);
  EXPECT_TRUE(results.retained_rejections.empty());
  EXPECT_EQ(results.effective_projection_count, 2u);

  // The certificates' digests recomputed from the vectors they name.
  RelationTermVector va;
  // The key holds the executor, then the parents' class representatives, then their momenta.
  va[{1, {0, 1}, {0, 0}}] = discovery_exact(1);
  va[{2, {1}, {0}}] = discovery_exact(-3, 2);
  RelationTermVector vb = va;
  for (auto& [key, c] : vb) c = ExactComplexRational::checked_mul(c, discovery_exact(2));
  EXPECT_EQ(doubled.representative_term_vector_sha256, term_vector_digest(va));
  EXPECT_EQ(doubled.current_term_vector_sha256, term_vector_digest(vb));
  // The argument order is current before representative, for the IDs and for the digests alike;
  // swapping either pair changes the hash.
  EXPECT_EQ(doubled.proof_sha256, relation_proof_digest(b, a, discovery_exact(2), term_vector_digest(vb), term_vector_digest(va)));
  RelationTermVector vthrough;
  // The key names a, not the parent b that the row was given, and the coefficient is 5 × 2 = 10.
  vthrough[{3, {a}, {0}}] = discovery_exact(10);
  EXPECT_EQ(scaled.representative_term_vector_sha256, term_vector_digest(vthrough));

  // A second run gives the same results.
  EXPECT_EQ(rows.run(), results);
}

TEST(RelationDiscoveryRun, CollisionsAreRefusedChainedAndRetained) {
  // Coefficients equal modulo p but not exactly: the fingerprints collide, the exact test refuses.
  const auto colliding = [](DiscoveryRows& rows, ExactInteger shift, ExactInteger scale) {
    // Shift 1 gives the coefficients 1 and 1 + p, which project to 1 and 1 just as shift 0 does.
    // Different shifts give different exact ratios, so no factor exists between them, while scale
    // multiplies both coefficients and keeps the ratio.
    return rows.add({{discovery_exact(scale), 1, {0}}, {discovery_exact(scale * (1 + shift * kDiscoveryP)), 2, {1}}});
  };
  {
    DiscoveryRows rows;
    const std::uint32_t first = colliding(rows, 0, 1);
    const std::uint32_t second = colliding(rows, 1, 1);
    const std::uint32_t third = colliding(rows, 1, 2);  // twice the second
    const RelationDiscoveryResults results = rows.run();
    ASSERT_EQ(results.certificates.size(), 1u);
    EXPECT_EQ(results.certificates[0].current_id, third);
    EXPECT_EQ(results.certificates[0].representative_id, second);
    // Second against first, third against first, third against second. A refused current becomes a
    // representative itself, so the third goes on past its first refusal and matches the second
    // with factor 2.
    EXPECT_EQ(results.tested_hypothesis_count, 3u);
    EXPECT_EQ(results.rejected_hypothesis_count, 2u);
    const std::vector<std::string> messages{discovery_collision(second, first), discovery_collision(third, first)};
    EXPECT_EQ(results.retained_rejections, messages);
    EXPECT_EQ(results.rejection_chain, fold_rejection(fold_rejection(rejection_root(8, 2, 12345), messages[0]), messages[1]));
  }
  // Seven mutually unrelated colliding currents: 21 refusals, the first 16 kept, all chained.
  DiscoveryRows rows;
  for (ExactInteger j = 0; j < 7; ++j) colliding(rows, j, 1);
  const RelationDiscoveryResults results = rows.run();
  std::string chain = rejection_root(8, 2, 12345);
  std::vector<std::string> messages;
  // Refusals come by rising current and, within one current, by rising representative. The chain
  // depends on this order, so the loops must follow it.
  for (std::uint32_t current = 3; current < 9; ++current) {
    for (std::uint32_t representative = 2; representative < current; ++representative) {
      messages.push_back(discovery_collision(current, representative));
      chain = fold_rejection(chain, messages.back());
    }
  }
  ASSERT_EQ(messages.size(), 21u);
  // Currents 3 to 7 give 1 + 2 + 3 + 4 + 5 = 15 messages, so the last one kept is current 8
  // against representative 2. The chain was folded before this cut and covers all 21.
  messages.resize(16);
  EXPECT_EQ(results.retained_rejections, messages);
  EXPECT_EQ(results.rejection_chain, chain);
  EXPECT_EQ(results.tested_hypothesis_count, 21u);
  EXPECT_EQ(results.rejected_hypothesis_count, 21u);
  EXPECT_TRUE(results.certificates.empty());
}

TEST(RelationDiscoveryRun, MalformedTerms) {
  const std::string prefix = "recurrence relation discovery: ";
  {
    DiscoveryRows rows;
    // Parent 2 is the row itself; a parent must have a lower ID than its current.
    rows.add({{discovery_exact(1), 1, {0, 2}}});
    EXPECT_EQ(outcome_of([&] { (void)rows.run(); }),
              test::invalid_argument(prefix + "current 2 relation term references non-topological parent 2"));
  }
  {
    DiscoveryRows rows;
    // Three parents with three momenta: the lists agree in length, so it is the number of parents
    // that is refused.
    rows.add({{discovery_exact(1), 1, {0, 1, 0}}});
    EXPECT_EQ(outcome_of([&] { (void)rows.run(); }),
              test::invalid_argument(prefix + "current 2 has an invalid relation term arity"));
  }
  {
    DiscoveryRows rows;
    rows.add({{discovery_exact(1), 1, {0, 1}}});
    rows.rows.back().terms[0].parent_momenta.pop_back();
    EXPECT_EQ(outcome_of([&] { (void)rows.run(); }),
              test::invalid_argument(prefix + "current 2 has an invalid relation term arity"));
  }
  {
    DiscoveryRows rows;
    // A denominator of p projects to zero and has no inverse, so the whole run fails instead of
    // skipping this current.
    rows.add({{discovery_exact(1, kDiscoveryP), 1, {0}}});
    EXPECT_EQ(outcome_of([&] { (void)rows.run(); }),
              test::invalid_argument(prefix + "an exact denominator is zero in the numerical projection field"));
  }
}

TEST(RelationDiscoveryRun, ExactRelationFactor) {
  RelationTermVector a;
  a[{1, {0}, {0}}] = discovery_exact(2);
  a[{2, {1}, {0}}] = discovery_exact(4);
  RelationTermVector b;
  b[{1, {0}, {0}}] = discovery_exact(1);
  b[{2, {1}, {0}}] = discovery_exact(2);
  // The factor is what the second vector is multiplied by to give the first: a = 2b, and b = a/2
  // in the next check.
  EXPECT_EQ(exact_relation_factor(a, b), discovery_exact(2));
  EXPECT_EQ(exact_relation_factor(b, a), discovery_exact(1, 2));
  RelationTermVector c = b;
  // The ratios are now 2/1 and 4/3, and a single factor has to fit every entry.
  c[{2, {1}, {0}}] = discovery_exact(3);
  EXPECT_FALSE(exact_relation_factor(a, c).has_value());
  RelationTermVector d = b;
  // With one key gone the remaining ratio is still constant, but the key sets must be equal too.
  d.erase(d.begin());
  EXPECT_FALSE(exact_relation_factor(a, d).has_value());
  // Two empty vectors would fit any factor, so none is returned.
  EXPECT_FALSE(exact_relation_factor({}, {}).has_value());
}

}  // namespace
}  // namespace trindle
