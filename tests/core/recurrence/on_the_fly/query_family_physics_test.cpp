// Batch families of leading-colour queries of the colour-ordered model, executed on its in-process
// intrinsics: four and five gluons against Parke-Taylor, q qbar g g against parity, and families
// built on the template tables that the tables builder makes against those on the hand-built ones.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/batch_lc_family.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::query_family_physics_test {

using test::LcFamilyProcess;

// Builds the tables fixture on the first call and hands the same one to every test in this file.
// The reference stays valid until the program exits, so each LcFamilyProcess made from it can
// refer to it freely.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// The traced queries of the selections (helicity, colour) of `process`, in order.
struct Batch {
  std::vector<ConstructedQuery> queries;
  // Selections for which construct() gave no trace. Together with queries.size() it adds up to
  // helicities x colours.
  std::size_t structurally_zero = 0;
};

// Helicity is the outer loop and colour the inner one. When no selection is dropped, query k is
// (h, c) with k = h * colors + c, so with six colours (2, 3) is query 15.
Batch batch_of(const LcFamilyProcess& process, std::uint64_t colors) {
  Batch batch;
  for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
    for (std::uint64_t c = 0; c < colors; ++c) {
      ConstructedQuery query = process.construct(h, c);
      if (query.trace) {
        batch.queries.push_back(std::move(query));
      } else {
        // A dropped selection leaves no gap in `queries`, so k no longer gives h and c. The tests
        // therefore read spins and colour order from the query itself.
        ++batch.structurally_zero;
      }
    }
  }
  return batch;
}

// The amplitudes of every query of `batch` at every point: query k of point p at k x points + p.
struct FamilyRun {
  std::unique_ptr<QueryFamilyArena> arena;
  std::vector<std::complex<double>> amplitudes;
};

// Builds one family for a tile of as many points as `points` has, then executes it once. The arena
// is returned too, so that a caller can execute the same family again without rebuilding it.
FamilyRun run_family(const LcFamilyProcess& process, std::vector<ConstructedQuery>& batch,
                     const test::PartonPoints& points) {
  FamilyRun run;
  run.arena = process.arena(batch, model().view().parameter_records.size());
  const auto n = static_cast<std::uint32_t>(points.points.size());
  // A result that converts to true is a build error. ASSERT_FALSE would not compile here, because
  // it needs a function returning void, so a failed build is recorded and execution still goes on.
  EXPECT_FALSE(build_batch_lc_query_family(*run.arena, process.mapping(), batch, n));
  run.amplitudes.resize(batch.size() * n);
  QueryFamily::execute(*run.arena, test::family_tile_momenta(points), n, run.amplitudes);
  return run;
}

void expect_gluon_parke_taylor(std::uint32_t gluons, std::uint64_t colors) {
  const LcFamilyProcess process(model(), model().gluon_seed(gluons));
  Batch batch = batch_of(process, colors);
  // Every gluon selection must yield a trace. A dropped one would otherwise only make the loops
  // below shorter and go unnoticed.
  ASSERT_EQ(batch.queries.size(), process.domain().public_helicity_count * colors);
  const test::PartonPoints points = test::parton_points(gluons, 3, 97 + gluons);
  FamilyRun run = run_family(process, batch.queries, points);
  const auto n = static_cast<std::uint32_t>(points.points.size());
  // Then each point alone, warm, on the one-point path.
  std::vector<std::complex<double>> single(batch.queries.size() * n);
  for (std::uint32_t p = 0; p < n; ++p) {
    test::PartonPoints one;
    one.points = {points.points[p]};
    std::vector<std::complex<double>> out(batch.queries.size());
    QueryFamily::execute(*run.arena, test::family_tile_momenta(one), 1, out);
    // With one point, query k sits at out[k]. It is stored in the layout of the full run: for
    // three points, query 2 at point 1 goes to 2 * 3 + 1 = 7.
    for (std::size_t k = 0; k < out.size(); ++k) single[k * n + p] = out[k];
  }
  for (std::size_t k = 0; k < batch.queries.size(); ++k) {
    const DecodedQuery& query = batch.queries[k].query;
    const std::span<const std::uint32_t> order = query.color_components.at(0).source_slots();
    const std::vector<std::int32_t> spins = process.spins(query);
    for (std::uint32_t p = 0; p < n; ++p) {
      SCOPED_TRACE(testing::Message() << gluons << " gluons, query " << k << ", point " << p);
      const std::vector<std::int32_t> labels = test::parton_labels(points.points[p], spins);
      test::expect_parke_taylor(run.amplitudes[k * n + p], points.points[p], order, labels);
      test::expect_parke_taylor(single[k * n + p], points.points[p], order, labels);
    }
  }
}

// Four gluons have (4 - 1)! = 6 distinct cyclic orders, and six colour selections are taken for
// each helicity.
TEST(QueryFamilyPhysics, FourGluonFamiliesGiveParkeTaylor) { expect_gluon_parke_taylor(4, 6); }

TEST(QueryFamilyPhysics, FiveGluonFamiliesGiveParkeTaylor) { expect_gluon_parke_taylor(5, 4); }

TEST(QueryFamilyPhysics, QuarkAntiquarkGluonsAreParityInvariant) {
  const LcFamilyProcess process(model(), model().quark_antiquark_gluons_seed());
  Batch batch = batch_of(process, process.domain().lc_color_count);
  // Unlike the gluon test, this one lets selections be structurally zero, but not all of them.
  ASSERT_FALSE(batch.queries.empty());
  const test::PartonPoints points = test::parton_points(4, 2, 4711);
  const FamilyRun run = run_family(process, batch.queries, points);
  // |A|^2 by (spins, colour word).
  std::map<std::pair<std::vector<std::int32_t>, std::vector<std::uint32_t>>, std::vector<double>> squares;
  double largest = 0.0;
  for (std::size_t k = 0; k < batch.queries.size(); ++k) {
    const DecodedQuery& query = batch.queries[k].query;
    const auto word = query.color_components.at(0).source_slots();
    std::vector<double>& values = squares[{process.spins(query), {word.begin(), word.end()}}];
    for (std::size_t p = 0; p < points.points.size(); ++p) {
      values.push_back(std::norm(run.amplitudes[k * points.points.size() + p]));
      largest = std::max(largest, values.back());
    }
  }
  // If every amplitude were zero, the parity comparison would hold trivially.
  ASSERT_GT(largest, 0.0);
  std::size_t pairs = 0;
  for (const auto& [key, values] : squares) {
    std::vector<std::int32_t> flipped = key.first;
    // Parity reverses all spins at once and keeps the colour word: {1, -1, -1, 1} becomes {-1, 1,
    // 1, -1}. Squares are compared because the two amplitudes may differ by a phase.
    for (std::int32_t& spin : flipped) spin = -spin;
    const auto partner = squares.find({flipped, key.second});
    if (partner == squares.end()) continue;
    // Each key looks for its own partner, so a parity pair is counted twice, once from each side.
    // The count equals squares.size() only if no key lacks a partner.
    ++pairs;
    for (std::size_t p = 0; p < values.size(); ++p) {
      // The tolerance is relative, 1e-10, with a floor for squares that are only rounding noise.
      // If the largest square is 1, then a square of 1e-20 is compared within 1e-22 and not within
      // 1e-30.
      EXPECT_NEAR(values[p], partner->second[p], 1e-10 * std::max(values[p], 1e-12 * largest));
    }
  }
  EXPECT_EQ(pairs, squares.size());
}

// The tables builder's tables give the queries the same traces, so the families have the same
// identity and the same amplitudes.
TEST(QueryFamilyPhysics, BuiltTemplateTablesGiveTheSameFamilies) {
  for (const std::uint32_t gluons : {4u, 5u}) {
    SCOPED_TRACE(gluons);
    const LcFamilyProcess hand(model(), model().gluon_seed(gluons));
    const LcFamilyProcess built(model(), model().gluon_seed(gluons), true);
    Batch a = batch_of(hand, 2);
    Batch b = batch_of(built, 2);
    const test::PartonPoints points = test::parton_points(gluons, 2, 31 + gluons);
    const FamilyRun x = run_family(hand, a.queries, points);
    const FamilyRun y = run_family(built, b.queries, points);
    // The checks below read slots[0], so each family must have exactly one slot.
    ASSERT_EQ(x.arena->slots.size(), 1u);
    ASSERT_EQ(y.arena->slots.size(), 1u);
    EXPECT_TRUE(same_query_family_identity(x.arena->slots[0].identity, y.arena->slots[0].identity));
    EXPECT_EQ(x.arena->slots[0].record, y.arena->slots[0].record);
    ASSERT_EQ(x.amplitudes.size(), y.amplitudes.size());
    for (std::size_t i = 0; i < x.amplitudes.size(); ++i) {
      // There is no tolerance here: even a rounding difference between the two families fails, and
      // so does a NaN.
      EXPECT_EQ(std::norm(x.amplitudes[i]), std::norm(y.amplitudes[i])) << i;
    }
  }
}

}  // namespace trindle::query_family_physics_test
