// The on-the-fly lane of the four-gluon process of the colour-ordered model: its construction
// checks, parameter binding and colour workspace slot.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"
#include "recurrence/on_the_fly/query_construction_pool.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"
#include "support/template_builder.hpp"

namespace trindle::on_the_fly_lane_test {

// Built on first use and shared by all tests of this file, which get it as const.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// The initialiser calls model(), so the fixture is complete before the process is made and is
// destroyed after it.
const test::LcFamilyProcess& gluons() {
  static const test::LcFamilyProcess process(model(), model().gluon_seed(4));
  return process;
}

// The arguments of a lane, each open to a test's edit before the lane is made.
struct LaneInputs {
  // The template is declared before the defaults because members are initialised in declaration
  // order and the constructor reads the template's parameter count to size them.
  RecurrenceTemplate recurrence_template =
      validate_recurrence_template_input(test::template_input_of(test::colour_ordered_model_template({.resolved_spins = true})));
  PreparedDirectTemplateMapping mapping = gluons().mapping();
  // Mapping and seed are copied from the shared process, so a test can damage them here without
  // affecting other tests.
  OnTheFlyProcessSeed seed = gluons().seed();
  std::uint64_t requested = 4;
  std::uint64_t effective = 2;
  std::vector<std::array<double, 2>> defaults;
  // Together the two entries carry both runtime values into prepared parameter 0: 1.5 becomes its
  // real part and -2.0 its imaginary part. Every other prepared parameter keeps its default.
  std::vector<RecurrenceProjectionEntry> projection{{0, 0, 0}, {1, 0, 1}};
  std::vector<double> values{1.5, -2.0};

  // One default per prepared parameter, each 0.25 + 0i, which differs from the projected values so
  // that a test can tell which parameters were overwritten.
  LaneInputs() : defaults(recurrence_template.view().prepared_parameter_value_count, {0.25, 0.0}) {}

  // The fields are moved out, so one LaneInputs makes one lane. Anything a test still needs from
  // the inputs, such as the number of defaults, has to be read before this call.
  OnTheFlyLane create() {
    return OnTheFlyLane::create(std::move(recurrence_template), std::move(mapping), std::move(seed),
                                QueryFamilyExecutorPool{gluons().catalog(), {}, nullptr}, requested, effective,
                                std::move(defaults), std::move(projection), std::move(values));
  }
};

TEST(OnTheFlyLane, StartsWithBoundParametersAndNothingConstructed) {
  LaneInputs inputs;
  // Parameter 0 is read below and is the target of the projection, so an empty layout has to stop
  // the test here.
  ASSERT_GT(inputs.defaults.size(), 0u);
  const std::size_t prepared = inputs.defaults.size();
  const OnTheFlyLane lane = inputs.create();
  EXPECT_EQ(lane.requested_query_construction_threads(), 4u);
  EXPECT_EQ(lane.effective_query_construction_threads(), 2u);
  // Binding the values during creation already counts as version 1, while the query side is still
  // untouched: no slots, nothing pending, generation 0 and no template tables.
  EXPECT_EQ(lane.arena().parameter_version, 1u);
  ASSERT_EQ(lane.arena().parameters.size(), prepared);
  EXPECT_EQ(lane.arena().parameters[0], std::complex<double>(1.5, -2.0));
  for (std::size_t i = 1; i < prepared; ++i) EXPECT_EQ(lane.arena().parameters[i], std::complex<double>(0.25, 0.0));
  EXPECT_TRUE(lane.arena().slots.empty());
  EXPECT_FALSE(lane.arena().pending.has_value());
  EXPECT_EQ(lane.arena().generation, 0u);
  EXPECT_FALSE(lane.topology().template_tables.has_value());
  EXPECT_EQ(lane.topology().preparation_count, 0u);
  EXPECT_FALSE(lane.symmetric_group_workspace().has_value());
  EXPECT_EQ(lane.seed().semantic_digest, gluons().seed().semantic_digest);
}

// Each case damages one aspect of a set of inputs that otherwise makes a valid lane, so the
// expected error can come from that edit alone.
TEST(OnTheFlyLane, RefusesInputsThatDoNotBelongTogether) {
  struct Case {
    const char* name;
    std::function<void(LaneInputs&)> edit;
    test::Outcome expected;
  };
  const test::Outcome catalogs = test::integrity("on-the-fly native lane catalogs do not match its compact process seed");
  const test::Outcome not_finite = test::invalid_argument("on-the-fly runtime parameter value is not finite");
  const test::Outcome threads =
      test::invalid_argument("on-the-fly effective query construction threads must be in the positive requested domain");
  // Flipping one bit of a digest is enough to make it differ from its counterpart. The mapping
  // case edits the mapping instead of the seed, so the comparison is covered from both sides. With
  // 0 requested and 0 effective threads the two agree, yet the pair is refused because the count
  // must be positive; 5 effective threads exceed the 4 requested.
  const Case cases[] = {
      {"another model", [](LaneInputs& in) { in.seed.compiled_model_digest[0] ^= 1; }, catalogs},
      {"another template catalog", [](LaneInputs& in) { in.seed.recurrence_template_catalog_digest[0] ^= 1; }, catalogs},
      {"another prepared pack", [](LaneInputs& in) { in.seed.prepared_kernel_pack_digest[0] ^= 1; }, catalogs},
      {"another mapping", [](LaneInputs& in) { in.mapping.catalog_digest[0] ^= 1; }, catalogs},
      {"a default too many", [](LaneInputs& in) { in.defaults.push_back({0.0, 0.0}); },
       test::integrity("on-the-fly prepared parameter defaults have the wrong size")},
      {"NaN", [](LaneInputs& in) { in.values[1] = std::nan(""); }, not_finite},
      {"infinity", [](LaneInputs& in) { in.values[0] = -std::numeric_limits<double>::infinity(); }, not_finite},
      {"no threads requested", [](LaneInputs& in) { in.requested = 0; in.effective = 0; }, threads},
      {"more than requested", [](LaneInputs& in) { in.effective = 5; }, threads},
      {"a projection outside the prepared layout", [](LaneInputs& in) { in.projection.push_back({7, 0, 0}); },
       test::integrity("runtime parameter projection is outside its prepared layout")},
  };
  for (const Case& c : cases) {
    // Fresh inputs for every case, since create() empties them and the edits must not add up.
    LaneInputs inputs;
    c.edit(inputs);
    EXPECT_EQ(test::outcome_of([&] { inputs.create(); }), c.expected) << c.name;
  }
}

// The result is the smaller of the request and the host's count, with a host count of 0 taken as
// 1. A request of 0 is not raised: it stays 0, which lane creation then refuses.
TEST(OnTheFlyLane, EffectiveThreadsAreTheRequestWithinTheHost) {
  EXPECT_EQ(effective_query_construction_threads(4, 2), 2u);
  EXPECT_EQ(effective_query_construction_threads(4, 8), 4u);
  EXPECT_EQ(effective_query_construction_threads(4, 0), 1u);
  EXPECT_EQ(effective_query_construction_threads(0, 8), 0u);
}

TEST(OnTheFlyLane, RebindsParametersOnlyWhenTheyChange) {
  LaneInputs inputs;
  // Negative zero compares equal to positive zero, but its sign bit can still be observed. That
  // lets the test see whether an equal set of values was stored again.
  inputs.values = {-0.0, 3.0};
  OnTheFlyLane lane = inputs.create();
  // 0.0 equals the stored -0.0, so this binding counts as no change: the version stays at 1 and
  // the stored value keeps its sign bit.
  lane.bind_runtime_parameters(std::vector<double>{0.0, 3.0});
  EXPECT_EQ(lane.arena().parameter_version, 1u);
  EXPECT_TRUE(std::signbit(lane.runtime_parameter_values()[0]));  // nothing was rebuilt

  // One changed value is enough for a new version, and the projected parameter is rebuilt from
  // both values, giving 0.5 + 3i.
  lane.bind_runtime_parameters(std::vector<double>{0.5, 3.0});
  EXPECT_EQ(lane.arena().parameter_version, 2u);
  EXPECT_EQ(lane.arena().parameters[0], std::complex<double>(0.5, 3.0));

  EXPECT_EQ(test::outcome_of([&] { lane.bind_runtime_parameters(std::vector<double>{std::nan(""), 3.0}); }),
            test::invalid_argument("on-the-fly runtime parameter value is not finite"));
  // The projection draws on two values, so a list of one leaves its second entry without a source.
  EXPECT_EQ(test::outcome_of([&] { lane.bind_runtime_parameters(std::vector<double>{1.0}); }),
            test::integrity("runtime parameter projection is outside its prepared layout"));
  // Both refused bindings leave the lane as it was: the version is still 2 and the first value
  // still 0.5. A refusal must therefore come before anything is stored.
  EXPECT_EQ(lane.arena().parameter_version, 2u);
  EXPECT_EQ(lane.runtime_parameter_values()[0], 0.5);
}

// The slot can be filled once. The second attempt is an internal error and does not replace the
// first workspace, which the capacity of 3 rather than 5 shows.
TEST(OnTheFlyLane, TakesOneSymmetricGroupWorkspace) {
  OnTheFlyLane lane = LaneInputs().create();
  const SymmetricGroupColorReduction reduction = test::hand_made_reduction(test::shared_plan(2), 1, 2);
  lane.install_symmetric_group_color_workspace(SymmetricGroupWorkspace(reduction, 3));
  EXPECT_EQ(test::outcome_of([&] { lane.install_symmetric_group_color_workspace(SymmetricGroupWorkspace(reduction, 5)); }),
            test::failure(ErrorKind::Internal, "on-the-fly symmetric-group color workspace was installed twice"));
  ASSERT_TRUE(lane.symmetric_group_workspace().has_value());
  EXPECT_EQ(lane.symmetric_group_workspace()->lane_capacity, 3u);
}

// The arena's address is the same before and after the move, so it is held outside the lane object
// itself and pointers to it survive moving the lane. The address is taken first because the
// moved-from lane is not read again.
TEST(OnTheFlyLane, MovesWithItsArena) {
  OnTheFlyLane lane = LaneInputs().create();
  const QueryFamilyArena* arena = &lane.arena();
  const OnTheFlyLane moved = std::move(lane);
  EXPECT_EQ(&moved.arena(), arena);
}

// A pool of one thread has no arena at all, so arena() may be null and has to be checked before
// use; thread_count() is valid either way. A count of zero is refused instead of being rounded up
// to one.
TEST(QueryConstructionPool, HasExactlyTheThreadsAskedFor) {
  const QueryConstructionPool one = build_query_construction_pool(1);
  EXPECT_EQ(one.arena(), nullptr);
  EXPECT_EQ(one.thread_count(), 1u);
  const QueryConstructionPool three = build_query_construction_pool(3);
  ASSERT_NE(three.arena(), nullptr);
  EXPECT_EQ(three.thread_count(), 3u);
  EXPECT_EQ(three.arena()->max_concurrency(), 3);
  EXPECT_EQ(test::outcome_of([] { build_query_construction_pool(0); }),
            test::invalid_argument(
                "on-the-fly recurrence: on-the-fly query construction thread count must be positive"));
}

// Chunks of canonical four-gluon queries constructed on pools of every size.
TEST(QueryConstructionPool, ConstructsAChunkInOrder) {
  const test::LcFamilyProcess& process = gluons();
  // The reference results are constructed one at a time without a pool, and their queries form the
  // chunk, so the pooled result can be compared element by element.
  std::vector<ConstructedQuery> expected;
  std::vector<DecodedQuery> chunk;
  for (std::uint64_t c = 0; c < 3; ++c) {
    expected.push_back(process.construct(9, c));
    chunk.push_back(expected.back().query);
  }
  for (const std::uint64_t threads : {1u, 2u, 3u, 4u}) {
    const QueryConstructionPool pool = build_query_construction_pool(threads);
    // A chunk may hold at most as many queries as the pool has threads. Three queries are
    // therefore refused on pools of 1 and 2 and accepted on 3 and 4; in the last case one thread
    // has no query of its own.
    if (threads < 3) {
      EXPECT_EQ(test::outcome_of([&] { construct_query_chunk(pool, threads, process.context(), chunk); }),
                test::invalid_argument(
                    "on-the-fly recurrence: streamed on-the-fly query chunk exceeds its bounded construction pool"))
          << threads;
      continue;
    }
    EXPECT_EQ(construct_query_chunk(pool, threads, process.context(), chunk), expected) << threads;
    // An empty chunk is valid and gives an empty result.
    EXPECT_TRUE(construct_query_chunk(pool, threads, process.context(), {}).empty());
  }

  // The second query belongs to another seed: its error, and nothing of the chunk.
  std::vector<DecodedQuery> broken = chunk;
  // One flipped bit makes the query's seed digest differ from that of the process. The queries on
  // either side of it remain valid.
  broken[1].seed_semantic_digest[0] ^= 1;
  const QueryConstructionPool pool = build_query_construction_pool(3);
  EXPECT_EQ(test::outcome_of([&] { construct_query_chunk(pool, 3, process.context(), broken); }),
            test::outcome_of([&] { construct_compact_query(process.context(), broken[1]); }));
  // Without this check the comparison above would also hold if both calls succeeded.
  EXPECT_NE(test::outcome_of([&] { construct_compact_query(process.context(), broken[1]); }), test::ok());
}

// Chunks handed to a window come back in order, each in chunk order with its first error in chunk
// order, whatever the pool; a chunk longer than the pool is refused before anything of it is
// handed over, and a window dropped with chunks in flight waits for them.
TEST(QueryConstructionPool, AWindowGivesTheChunksBackInOrder) {
  const test::LcFamilyProcess& process = gluons();
  std::vector<ConstructedQuery> expected;
  for (std::uint64_t c = 0; c < 5; ++c) expected.push_back(process.construct(3, c));
  DecodedQuery foreign = expected[3].query;
  foreign.seed_semantic_digest[0] ^= 1;
  DecodedQuery unanchored = expected[4].query;
  unanchored.closure_anchor += 1;
  const test::Outcome foreign_error = test::outcome_of([&] { construct_compact_query(process.context(), foreign); });
  ASSERT_NE(foreign_error, test::ok());
  // The two broken queries must fail differently; otherwise the error from take() could not show
  // which of them was reported.
  ASSERT_NE(foreign_error, test::outcome_of([&] { construct_compact_query(process.context(), unanchored); }));
  const CompactQueryContext context = process.context();
  for (const std::uint64_t threads : {3u, 4u}) {
    SCOPED_TRACE(threads);
    const QueryConstructionPool pool = build_query_construction_pool(threads);
    // The window has room for two chunks, which is why it reports full after the two submissions
    // below. It is declared after the pool and is therefore destroyed before it.
    QueryChunkWindow window(pool, context, 2);
    EXPECT_TRUE(window.empty());
    window.submit({expected[0].query, expected[1].query});
    // Two of these three queries fail. The unanchored one comes before the foreign one, so its
    // error must be reported even if the foreign one finishes first.
    window.submit({expected[2].query, unanchored, foreign});
    EXPECT_TRUE(window.full());
    // A taken chunk holds the queries as they were sent together with their results, position by
    // position.
    QueryChunkWindow::TakenChunk first = window.take();
    EXPECT_EQ(first.sent, (std::vector<DecodedQuery>{expected[0].query, expected[1].query}));
    EXPECT_EQ(first.constructed, (std::vector<ConstructedQuery>{expected[0], expected[1]}));
    // The error of a chunk surfaces when that chunk is taken, not when it is submitted, and the
    // good query at its front is not returned. The failed chunk still leaves the window, which is
    // empty afterwards.
    EXPECT_EQ(test::outcome_of([&] { window.take(); }),
              test::outcome_of([&] { construct_compact_query(process.context(), unanchored); }));
    window.release(std::move(first.constructed));

    // One query more than the pool has threads: 4 on a pool of 3, and 5 on a pool of 4. The window
    // is still empty after the refusal, so no part of the chunk took up a place.
    std::vector<DecodedQuery> long_chunk(threads + 1, expected[0].query);
    EXPECT_EQ(test::outcome_of([&] { window.submit(long_chunk); }),
              test::invalid_argument(
                  "on-the-fly recurrence: streamed on-the-fly query chunk exceeds its bounded construction pool"));
    EXPECT_TRUE(window.empty());

    // Declared last, this window is the first to be destroyed at the end of the iteration. Its
    // chunk has not been taken by then, while the pool and the context are still alive.
    QueryChunkWindow dropped(pool, context, 2);
    dropped.submit({expected[0].query, expected[1].query, expected[2].query});
  }
}

// Results and errors share one list. The first error in list order is thrown, here at index 1, and
// neither the good result before it nor the later error is reported.
TEST(QueryConstructionPool, CollectsTheFirstError) {
  std::vector<QueryConstructionResult> results;
  results.emplace_back(gluons().construct(9, 0));
  results.emplace_back(TrindleError(ErrorKind::Integrity, "second"));
  results.emplace_back(TrindleError(ErrorKind::Integrity, "third"));
  EXPECT_EQ(test::outcome_of([&] { collect_constructed_queries(std::move(results)); }), test::integrity("second"));
  // With no error in the list the constructed queries are handed on unchanged.
  std::vector<QueryConstructionResult> fine;
  fine.emplace_back(gluons().construct(9, 1));
  const std::vector<ConstructedQuery> collected = collect_constructed_queries(std::move(fine));
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0], gluons().construct(9, 1));
}

}  // namespace trindle::on_the_fly_lane_test
