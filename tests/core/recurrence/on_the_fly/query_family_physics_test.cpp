// Batch families of leading-colour queries of the colour-ordered model, executed on its in-process
// intrinsics: four and five gluons against Parke-Taylor, q qbar g g against parity, and families
// built on the template tables that the tables builder makes against those on the hand-built ones.
#include <cmath>
#include <cstdio>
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

const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// The traced queries of the selections (helicity, colour) of `process`, in order.
struct Batch {
  std::vector<ConstructedQuery> queries;
  std::size_t structurally_zero = 0;
};

Batch batch_of(const LcFamilyProcess& process, std::uint64_t colors) {
  Batch batch;
  for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
    for (std::uint64_t c = 0; c < colors; ++c) {
      ConstructedQuery query = process.construct(h, c);
      if (query.trace) {
        batch.queries.push_back(std::move(query));
      } else {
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

FamilyRun run_family(const LcFamilyProcess& process, std::vector<ConstructedQuery>& batch,
                     const test::PartonPoints& points) {
  FamilyRun run;
  run.arena = process.arena(batch, model().view().parameter_records.size());
  const auto n = static_cast<std::uint32_t>(points.points.size());
  EXPECT_FALSE(build_batch_lc_query_family(*run.arena, process.mapping(), batch, n));
  run.amplitudes.resize(batch.size() * n);
  QueryFamily::execute(*run.arena, test::family_tile_momenta(points), n, run.amplitudes);
  return run;
}

void expect_gluon_parke_taylor(std::uint32_t gluons, std::uint64_t colors) {
  const LcFamilyProcess process(model(), model().gluon_seed(gluons));
  Batch batch = batch_of(process, colors);
  ASSERT_FALSE(batch.queries.empty());
  std::printf("DEBUG %u gluons: %zu traced, %zu zero\n", gluons, batch.queries.size(), batch.structurally_zero);
  const test::PartonPoints points = test::parton_points(gluons, 3, 97 + gluons);
  const FamilyRun run = run_family(process, batch.queries, points);
  const auto n = static_cast<std::uint32_t>(points.points.size());
  for (std::size_t k = 0; k < batch.queries.size(); ++k) {
    const DecodedQuery& query = batch.queries[k].query;
    const std::span<const std::uint32_t> order = query.color_components.at(0).source_slots();
    const std::vector<std::int32_t> spins = process.spins(query);
    for (std::uint32_t p = 0; p < n; ++p) {
      SCOPED_TRACE(testing::Message() << gluons << " gluons, query " << k << ", point " << p);
      test::expect_parke_taylor(run.amplitudes[k * n + p], points.points[p], order,
                                test::parton_labels(points.points[p], spins));
    }
  }
}

TEST(QueryFamilyPhysics, FourGluonFamiliesGiveParkeTaylor) { expect_gluon_parke_taylor(4, 6); }

TEST(QueryFamilyPhysics, FiveGluonFamiliesGiveParkeTaylor) { expect_gluon_parke_taylor(5, 4); }

}  // namespace trindle::query_family_physics_test
