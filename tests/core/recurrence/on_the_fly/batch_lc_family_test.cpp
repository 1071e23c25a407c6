// The batch leading-colour family of four-gluon queries of the colour-ordered model: reuse of the
// pending and the retained family, the merge's refusals, the census of shared currents, and the
// retention's refusal of two source frames.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/batch_lc_family.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::batch_lc_family_test {

using test::outcome_of;

test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }
test::Outcome refused(const std::string& message) { return test::invalid_argument("on-the-fly recurrence: " + message); }

const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

const test::LcFamilyProcess& process() {
  static const test::LcFamilyProcess four(model(), model().gluon_seed(4));
  return four;
}

// Queries (helicity 3, colours 0 to 2) and (helicity 5, colour 0): four distinct queries.
const std::vector<ConstructedQuery>& queries() {
  static const std::vector<ConstructedQuery> all = [] {
    std::vector<ConstructedQuery> out;
    for (const auto& [h, c] : {std::pair{3, 0}, std::pair{3, 1}, std::pair{3, 2}, std::pair{5, 0}}) {
      out.push_back(process().construct(h, c));
    }
    return out;
  }();
  return all;
}

std::vector<ConstructedQuery> pick(std::initializer_list<std::size_t> indices) {
  std::vector<ConstructedQuery> out;
  for (const std::size_t i : indices) out.push_back(queries()[i]);
  return out;
}

// An arena whose pool holds the executors of every query above.
std::unique_ptr<QueryFamilyArena> new_arena() {
  std::vector<ConstructedQuery> all = queries();
  return process().arena(all, model().view().parameter_records.size());
}

void execute(QueryFamilyArena& arena, std::uint32_t destinations, std::uint32_t points) {
  const test::PartonPoints kinematics = test::parton_points(4, points, 7);
  std::vector<std::complex<double>> out(destinations * points);
  QueryFamily::execute(arena, test::family_tile_momenta(kinematics), points, out);
}

TEST(BatchLcFamily, ReusesThePendingAndThenTheRetainedFamily) {
  auto arena = new_arena();
  const PreparedDirectTemplateMapping& catalog = process().mapping();
  const std::vector<ConstructedQuery> batch = pick({0, 1});
  EXPECT_FALSE(build_batch_lc_query_family(*arena, catalog, batch, 2));
  const DenseQueryFamilyRecord* record = &arena->pending->record;
  EXPECT_FALSE(build_batch_lc_query_family(*arena, catalog, batch, 1));
  EXPECT_EQ(&arena->pending->record, record);  // kept, not rebuilt
  EXPECT_EQ(arena->pending->workspace.point_capacity, 2u);
  EXPECT_FALSE(build_batch_lc_query_family(*arena, catalog, batch, 4));
  EXPECT_EQ(arena->pending->workspace.point_capacity, 4u);

  execute(*arena, 2, 3);
  EXPECT_TRUE(build_batch_lc_query_family(*arena, catalog, batch, 8));
  EXPECT_EQ(arena->slots[0].workspace.point_capacity, 8u);
  EXPECT_FALSE(arena->pending.has_value());

  // The same queries in another order are another family; the retained one stays current.
  EXPECT_FALSE(build_batch_lc_query_family(*arena, catalog, pick({1, 0}), 2));
  EXPECT_TRUE(arena->pending.has_value());
  EXPECT_EQ(arena->current, 0u);
}

TEST(BatchLcFamily, CountsSharedCurrentsOnce) {
  auto arena = new_arena();
  EXPECT_FALSE(build_batch_lc_query_family(*arena, process().mapping(), pick({0, 1, 3}), 1));
  const QueryFamilyCensus& c = arena->pending->record.census;
  EXPECT_EQ(c.query_count, 3u);
  EXPECT_EQ(c.amplitude_destination_count, 3u);
  EXPECT_EQ(c.source_frame_partition_count, 1u);
  // Queries of one helicity share their source currents at least.
  EXPECT_LT(c.union_current_count, c.projection_post_current_count);
  EXPECT_EQ(c.projection_post_current_count, c.dynamic_current_occurrence_count);
  EXPECT_EQ(c.dynamic_closure_rows, 3u);
  EXPECT_EQ(c.union_closure_rows, 3u);
  EXPECT_EQ(c.mirrored_source_rows, c.dynamic_source_rows);
  EXPECT_EQ(c.mirrored_contribution_rows, c.dynamic_contribution_rows);
  EXPECT_LT(c.union_source_rows, c.dynamic_source_rows);
  EXPECT_EQ(arena->pending->record.amplitude_destination_count, 3u);
}

TEST(BatchLcFamily, RefusesBatchesItCannotMerge) {
  auto arena = new_arena();
  const PreparedDirectTemplateMapping& catalog = process().mapping();
  EXPECT_EQ(outcome_of([&] { build_batch_lc_query_family(*arena, catalog, pick({0, 1, 0}), 1); }),
            refused("query-family repeats a selected query"));
  // An empty batch is refused after the non-matching pending family was dropped.
  EXPECT_FALSE(build_batch_lc_query_family(*arena, catalog, pick({0}), 1));
  EXPECT_EQ(outcome_of([&] { build_batch_lc_query_family(*arena, catalog, {}, 1); }),
            refused("query-family census requires at least one query"));
  EXPECT_FALSE(arena->pending.has_value());
}

// Query 0 and a copy of it under another query digest, edited by `edit`.
std::vector<ConstructedQuery> with_copy(const std::function<void(QueryLocalTrace&)>& edit) {
  std::vector<ConstructedQuery> batch = pick({0, 0});
  QueryLocalTrace& trace = *batch[1].trace;
  trace.query_digest[0] ^= 0xFF;
  edit(trace);
  return batch;
}

TEST(BatchLcFamily, RefusesTracesThatDisagree) {
  const PreparedDirectTemplateMapping& catalog = process().mapping();
  const auto outcome = [&](const std::function<void(QueryLocalTrace&)>& edit) {
    auto arena = new_arena();
    return outcome_of([&] { build_batch_lc_query_family(*arena, catalog, with_copy(edit), 1); });
  };
  // A copy whose first finalization carries other flags: its current, union current p (the
  // current's position in query 0), is defined twice.
  std::uint32_t position = 0;
  const QueryLocalTrace& first = *queries()[0].trace;
  for (const TraceOperation& operation : first.operations) {
    if (const auto* propagator = std::get_if<PropagatorOperation>(&operation)) {
      while (first.live_current_slots[position].component_base != propagator->component_base) ++position;
      break;
    }
  }
  EXPECT_EQ(outcome([](QueryLocalTrace& t) {
              for (TraceOperation& operation : t.operations) {
                if (auto* propagator = std::get_if<PropagatorOperation>(&operation)) {
                  propagator->flags ^= 4;
                  return;
                }
              }
            }),
            inconsistent("query-family semantic current " + std::to_string(position) + " has conflicting definitions"));
  EXPECT_EQ(outcome([](QueryLocalTrace& t) { t.operations.insert(t.operations.begin(), t.operations.front()); }),
            inconsistent("query-local current repeats its source row"));
  EXPECT_EQ(outcome([](QueryLocalTrace& t) {
              for (TraceOperation& operation : t.operations) {
                if (auto* closure = std::get_if<ClosureOperation>(&operation)) closure->destination = 1;
              }
            }),
            inconsistent("query-local closure does not target its sole amplitude"));
  // Two source frames make a census the retention refuses.
  EXPECT_EQ(outcome([](QueryLocalTrace& t) { t.seed_digest[0] ^= 0xFF; }),
            refused("executable query families currently require one compact source frame"));
}

}  // namespace trindle::batch_lc_family_test
