// Streamed families of leading-colour and contracted selections of the colour-ordered model:
// chunking, destinations, the binding transaction, the checks of each chunk's results, and the
// amplitudes of a streamed family against the batch family of the same queries.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/batch_lc_family.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/streamed_query_family.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::streamed_query_family_test {

using test::LcFamilyProcess;

// Built on the first call and kept until the program ends, so the reference stays valid for the
// processes made from it. The tests share this one instance and must treat it as read-only.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// Four gluons give six leading colours, a count the owner mappings of the contracted tests rely
// on.
const LcFamilyProcess& gluons() {
  static const LcFamilyProcess process(model(), model().gluon_seed(4));
  return process;
}

// Unlike the gluon process, this one supplies the structurally zero selections: at colour 0 some
// of its helicities construct without a trace.
const LcFamilyProcess& quarks() {
  static const LcFamilyProcess process(model(), model().quark_antiquark_gluons_seed());
  return process;
}

// An arena over the process's pack and source binding (borrowed), its parameters zero.
std::unique_ptr<QueryFamilyArena> fresh_arena(const LcFamilyProcess& process) {
  // The aliasing constructor with an empty owner yields a pointer that owns nothing and deletes
  // nothing. The process must therefore outlive the arena, which holds here because both processes
  // are function-local statics.
  const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), process.sources());
  auto arena = std::make_unique<QueryFamilyArena>(QueryFamilyExecutorPool{process.catalog(), {}, sources});
  // One value for each parameter record of the model; vector construction zeroes the complex
  // numbers.
  arena->set_parameters(std::vector<std::complex<double>>(model().view().parameter_records.size()));
  return arena;
}

// Fails for a helicity outside the domain. The failing-producer test relies on this to obtain the
// very outcome it expects from the stream.
DecodedQuery selection_query(const LcFamilyProcess& process, std::uint64_t helicity, std::uint64_t color) {
  return decode_public_selection_query(process.domain(), process.seed(), helicity, color);
}

// One streamed construction and what it leaves behind.
struct StreamedRun {
  // Held by pointer, so the arena keeps its address when the run is returned or moved.
  std::unique_ptr<QueryFamilyArena> arena;
  std::vector<AmplitudeProjectionSlot> projection;
  // Counts the queries absorbed so far, structural zeros included, so it can exceed the number of
  // queries in the family.
  std::uint64_t running = 0;
  bool transaction_open = false;
  // Empty both after a failure and for a selection of zeros only; look at the outcome first to
  // tell the two apart.
  std::optional<StreamedQueryFamilyConstruction> family;
  test::Outcome outcome;
};

// The thread count also sets the chunk size: 2 threads cut five queries into chunks of 2, 2 and 1.
// The selection is only viewed, so the caller keeps it alive during the call.
StreamedRun stream(const LcFamilyProcess& process, std::span<const DecodedQuery> selection, std::uint64_t threads,
                   RuntimeStateReporter* reporter = nullptr) {
  StreamedRun run;
  run.arena = fresh_arena(process);
  // One slot for each selected query, zeros included, all absent to begin with.
  run.projection.resize(selection.size());
  const QueryConstructionPool pool = build_query_construction_pool(threads);
  const CompactQueryContext context = process.context();
  // The construction reports through the counter, flag and projection of this run, which is why
  // they are set up before the inputs are formed.
  const StreamedQueryFamilyInputs inputs{context,           pool,       *run.arena, run.running, run.transaction_open,
                                        run.projection, reporter};
  // The failure is caught here instead of leaving the function, so a test can still inspect the
  // progress and destinations left by the chunks before it.
  run.outcome = test::outcome_of([&] { run.family = build_lc_query_family(inputs, selection); });
  return run;
}

// The q qbar g g selections of colour 0 whose helicity is structurally zero, and those traced.
struct QuarkHelicities {
  std::vector<std::uint64_t> zero;
  std::vector<std::uint64_t> traced;
};

// Constructs each helicity once at colour 0 and sorts it by whether a trace came out. Both lists
// are in ascending order and are computed only on the first call.
const QuarkHelicities& quark_helicities() {
  static const QuarkHelicities split = [] {
    QuarkHelicities h;
    for (std::uint64_t helicity = 0; helicity < quarks().domain().public_helicity_count; ++helicity) {
      (quarks().construct(helicity, 0).trace ? h.traced : h.zero).push_back(helicity);
    }
    return h;
  }();
  return split;
}

TEST(StreamedQueryFamily, AnAllZeroSelectionHasNoFamilyAndOpensNoTransaction) {
  const QuarkHelicities& h = quark_helicities();
  // With two zeros or more, the chunk size of two used below gives at least one full chunk without
  // a trace.
  ASSERT_GE(h.zero.size(), 2u);
  std::vector<DecodedQuery> selection;
  for (const std::uint64_t helicity : h.zero) selection.push_back(selection_query(quarks(), helicity, 0));
  const StreamedRun run = stream(quarks(), selection, 2);
  ASSERT_EQ(run.outcome, test::ok());
  EXPECT_FALSE(run.family.has_value());
  // Zeros count as done although they add nothing to a family.
  EXPECT_EQ(run.running, selection.size());
  EXPECT_FALSE(run.transaction_open);
  // The arena is checked as well as the caller's flag, since the two record the transaction
  // separately.
  EXPECT_FALSE(run.arena->binding_transaction.pending.has_value());
  EXPECT_TRUE(std::ranges::all_of(run.projection, [](const AmplitudeProjectionSlot& s) { return !s.present; }));
}

// Chunks of two: (traced, traced), (zero, zero), then the last, short one (traced). The zero chunk
// leaves no gap in the destinations, and neither the chunk bound nor the pool changes the family.
TEST(StreamedQueryFamily, DestinationsFollowTheTracedQueriesAcrossChunks) {
  const QuarkHelicities& h = quark_helicities();
  // The selection below takes three traced helicities and two zero ones by index, so fewer would
  // read past the lists.
  ASSERT_GE(h.traced.size(), 3u);
  ASSERT_GE(h.zero.size(), 2u);
  const std::vector<DecodedQuery> selection{
      selection_query(quarks(), h.traced[0], 0), selection_query(quarks(), h.traced[1], 0),
      selection_query(quarks(), h.zero[0], 0),   selection_query(quarks(), h.zero[1], 0),
      selection_query(quarks(), h.traced[2], 0)};
  // Each slot is a presence flag and a destination. The last query is the fifth selected but the
  // third traced, so its destination is 2, not 4.
  const std::vector<AmplitudeProjectionSlot> expected{{true, 0}, {true, 1}, {}, {}, {true, 2}};
  std::optional<StreamedQueryFamilyConstruction> first;
  // Two threads give the chunks described above. One thread gives five chunks of one, and four
  // give a mixed chunk of four followed by a single query.
  for (const std::uint64_t threads : {2u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    StreamedRun run = stream(quarks(), selection, threads);
    ASSERT_EQ(run.outcome, test::ok());
    ASSERT_TRUE(run.family.has_value());
    // All five queries are absorbed, while the family below counts only the three with a trace.
    EXPECT_EQ(run.running, 5u);
    EXPECT_TRUE(run.transaction_open);
    EXPECT_TRUE(run.arena->binding_transaction.pending.has_value());
    EXPECT_EQ(run.projection, expected);
    EXPECT_EQ(run.family->identity.count, 3u);
    EXPECT_EQ(run.family->record.census.query_count, 3u);
    if (!first) {
      // The family of the first pass becomes the reference for the later thread counts.
      first = std::move(run.family);
    } else {
      EXPECT_EQ(run.family->identity, first->identity);
      EXPECT_EQ(run.family->record, first->record);
    }
  }
  // Another order of the same queries is another family.
  std::vector<DecodedQuery> swapped = selection;
  // Both swapped queries are traced, so the set of queries and the chunk layout stay the same and
  // only the order can change the digest.
  std::swap(swapped[0], swapped[1]);
  const StreamedRun other = stream(quarks(), swapped, 2);
  ASSERT_TRUE(other.family.has_value());
  EXPECT_NE(other.family->identity.digests[0], first->identity.digests[0]);
}

TEST(StreamedQueryFamily, ReportsThrottledProgressAndHonoursAStop) {
  std::vector<DecodedQuery> selection;
  for (std::uint64_t c = 0; c < 4; ++c) selection.push_back(selection_query(gluons(), 5, c));
  std::vector<std::uint64_t> completed;
  // A hand-driven clock, so the throttling does not depend on how fast the machine runs.
  std::int64_t now = 0;
  RuntimeStateReporter reporter(
      [&](const RuntimeStateEvent& event) {
        completed.push_back(event.completed);
        EXPECT_EQ(event.kind, RuntimeStateEventKind::Update);
        EXPECT_EQ(event.stage, RuntimeStateStage::QueryFamily);
        EXPECT_EQ(event.total, 4u);
        // Time moves only when an event is delivered. The second chunk thus finds the clock 300 ms
        // further on and its event is let through too.
        now += 300'000'000;  // every chunk takes 300 ms
        return true;
      },
      2, [&] { return std::chrono::nanoseconds(now); }, [] { return std::nullopt; });
  ASSERT_EQ(stream(gluons(), selection, 2, &reporter).outcome, test::ok());
  // The counts are cumulative: four queries in chunks of two give 2 and then 4.
  EXPECT_EQ(completed, (std::vector<std::uint64_t>{2, 4}));

  // Returning false from the observer asks for a stop, here at the very first event.
  RuntimeStateReporter stopping([](const RuntimeStateEvent&) { return false; }, 2);
  const StreamedRun stopped = stream(gluons(), selection, 2, &stopping);
  EXPECT_EQ(stopped.outcome, test::failure(ErrorKind::Evaluation, "on-the-fly warm-up cancelled by its progress observer"));
  // The first chunk was absorbed before its event was sent, so its two queries remain counted; the
  // second chunk is not.
  EXPECT_EQ(stopped.running, 2u);
}

// The LC queries of every colour of the helicities `helicities` with the contracted owners `owners`.
StreamedRun stream_contracted(std::span<const std::uint32_t> owners,
                              const std::vector<std::uint64_t>& helicities = {5, 6}) {
  StreamedRun run;
  run.arena = fresh_arena(gluons());
  const std::uint64_t colors = gluons().domain().lc_color_count;
  // The slots form one block of `colors` entries for each helicity: the two default helicities
  // with six colours need 12.
  run.projection.resize(helicities.size() * colors);
  // Three threads, hence chunks of three, so each helicity's six colours span two chunks.
  const QueryConstructionPool pool = build_query_construction_pool(3);
  const CompactQueryContext context = gluons().context();
  const StreamedQueryFamilyInputs inputs{context, pool, *run.arena, run.running, run.transaction_open, run.projection};
  run.outcome = test::outcome_of([&] {
    run.family = build_contracted_query_family(inputs, helicities.size() * colors, gluons().domain(), helicities,
                                               colors, owners);
  });
  return run;
}

TEST(StreamedQueryFamily, PlacesContractedDestinationsAtTheirStructuralOwners) {
  // The owner lists below are written out for six colours and would test something else with
  // another count.
  ASSERT_EQ(gluons().domain().lc_color_count, 6u);
  const std::vector<std::uint32_t> reversed{5, 4, 3, 2, 1, 0};
  const StreamedRun run = stream_contracted(reversed);
  ASSERT_EQ(run.outcome, test::ok());
  ASSERT_TRUE(run.family.has_value());
  for (std::uint64_t p = 0; p < 12; ++p) {
    // The owner moves a query only within its own helicity's block. For p = 7 the block starts at
    // 6 and reversed[1] is 4, so slot 10 holds destination 7.
    const std::uint64_t position = (p / 6) * 6 + reversed[p % 6];
    EXPECT_EQ(run.projection[position], (AmplitudeProjectionSlot{true, p})) << p;
  }

  // Colours 0 and 1 share owner 0, so the second of them finds its slot already taken.
  const std::vector<std::uint32_t> shared{0, 0, 2, 3, 4, 5};
  EXPECT_EQ(stream_contracted(shared).outcome, test::integrity("on-the-fly contracted projection slot is repeated"));
  // Owner 6 is one past the last of the six colours.
  const std::vector<std::uint32_t> outside{0, 1, 2, 3, 4, 6};
  EXPECT_EQ(stream_contracted(outside).outcome,
            test::integrity("on-the-fly contracted destination is outside the structural group domain"));
  // Colours 3 to 5 have no entry in a mapping of three.
  const std::vector<std::uint32_t> short_mapping{0, 1, 2};
  EXPECT_EQ(stream_contracted(short_mapping).outcome,
            test::integrity("on-the-fly contracted owner is outside its destination mapping"));
}

// Chunks of three; the helicity after the first two is outside the domain, so producing the third
// chunk fails, and the failure is reported once the chunks before it are absorbed, though the
// pool produces and constructs chunks ahead of their absorption.
TEST(StreamedQueryFamily, ReportsAFailureToProduceAfterTheChunksBeforeIt) {
  // Helicities count from zero, so the count itself is the first value outside the domain.
  const std::uint64_t outside = gluons().domain().public_helicity_count;
  const std::vector<std::uint32_t> owners{0, 1, 2, 3, 4, 5};
  // Three helicities by six colours make 18 queries, of which the first 12 can be produced.
  const StreamedRun run = stream_contracted(owners, {5, 6, outside});
  // The expected error comes from decoding the same bad helicity directly, so the test does not
  // repeat its text.
  EXPECT_EQ(run.outcome, test::outcome_of([&] { selection_query(gluons(), outside, 0); }));
  // Without this check the comparison above would also hold if neither call failed.
  EXPECT_NE(run.outcome, test::ok());
  EXPECT_EQ(run.running, 12u);
  for (std::uint64_t p = 0; p < run.projection.size(); ++p) {
    // The owners map each colour to itself, so slot p holds destination p; the last six slots stay
    // absent.
    EXPECT_EQ(run.projection[p], (p < 12 ? AmplitudeProjectionSlot{true, p} : AmplitudeProjectionSlot{})) << p;
  }
}

// The checks of a chunk's results, each against a result changed by hand.
TEST(StreamedQueryFamily, RefusesResultsForOtherQueries) {
  const ConstructedQuery traced = gluons().construct(5, 0);
  const ConstructedQuery zero = quarks().construct(quark_helicities().zero.at(0), 0);
  const auto identity = [](std::uint64_t p) { return p; };
  // Passes one sent query with one result. The result is taken by value, so the altered copies
  // never touch the constructed originals, and the flag chooses between the leading-colour and
  // contracted wording of the error.
  const auto select = [&](const ConstructedQuery& sent, ConstructedQuery result, bool contracted) {
    return test::outcome_of([&] {
      std::vector<ConstructedQuery> results;
      results.push_back(std::move(result));
      select_traced_chunk_results(std::span(&sent.query, 1), std::move(results), 0, identity, contracted);
    });
  };
  ConstructedQuery anchored = traced;
  // The trace is left as it was: a change to the query alone must be enough for a refusal.
  anchored.query.closure_anchor += 1;
  EXPECT_EQ(select(traced, anchored, false),
            test::integrity("on-the-fly LC warm-up trace query changed during construction"));
  ConstructedQuery other_zero = zero;
  // Flipping a single bit of the digest makes it another query, and a result without a trace is
  // checked as well.
  other_zero.query.semantic_digest[0] ^= 1;
  EXPECT_EQ(select(zero, other_zero, true),
            test::integrity("on-the-fly contracted structural-zero query changed during construction"));
  EXPECT_EQ(test::outcome_of([&] {
              // One query was sent and no result came back.
              select_traced_chunk_results(std::span(&traced.query, 1), {}, 0, identity, false);
            }),
            test::integrity("on-the-fly LC warm-up trace builder changed a chunk count"));

  // The chunk starts at position 7, so the zero is at 7 and the traced query at 8, which the
  // mapping turns into 80. Dropping the zero does not shift the positions of the queries after it.
  const TracedQueryChunk kept = select_traced_chunk_results(
      std::vector<DecodedQuery>{zero.query, traced.query}, std::vector<ConstructedQuery>{zero, traced}, 7,
      [](std::uint64_t p) { return p * 10; }, false);
  ASSERT_EQ(kept.queries.size(), 1u);
  EXPECT_EQ(kept.queries[0], traced);
  EXPECT_EQ(kept.positions, (std::vector<std::uint64_t>{80}));
}

// The streamed family of every helicity and colour of four gluons against the batch family of
// the same queries, point by point; without a pool and on pools that construct chunks and sweeps
// ahead of their absorption, the same family, destinations and amplitudes to the bit.
TEST(StreamedQueryFamily, ExecutesToTheBatchFamilysAmplitudes) {
  const LcFamilyProcess& process = gluons();
  std::vector<DecodedQuery> selection;
  std::vector<ConstructedQuery> batch;
  for (std::uint64_t h = 0; h < process.domain().public_helicity_count; ++h) {
    for (std::uint64_t c = 0; c < process.domain().lc_color_count; ++c) {
      // Both lists are filled in the same order, so index k means the same helicity and colour in
      // each.
      selection.push_back(selection_query(process, h, c));
      batch.push_back(process.construct(h, c));
    }
  }
  const test::PartonPoints points = test::parton_points(4, 3, 2718);
  const auto n = static_cast<std::uint32_t>(points.points.size());
  const std::vector<double> momenta = test::family_tile_momenta(points);

  std::unique_ptr<QueryFamilyArena> batch_arena = process.arena(batch, model().view().parameter_records.size());
  ASSERT_FALSE(build_batch_lc_query_family(*batch_arena, process.mapping(), batch, n));
  // Values are grouped by query, then by point: query k at point p is at k * n + p.
  std::vector<std::complex<double>> expected(batch.size() * n);
  QueryFamily::execute(*batch_arena, momenta, n, expected);

  StreamedRun run = stream(process, selection, 1);
  ASSERT_EQ(run.outcome, test::ok());
  ASSERT_TRUE(run.family.has_value());
  const std::uint32_t destinations = run.family->record.amplitude_destination_count;
  // No four-gluon query is a structural zero here. Amplitudes that vanish numerically still have a
  // destination.
  ASSERT_EQ(destinations, selection.size());
  // Copied before the next statement moves the family into the arena, because the pooled runs are
  // compared with it.
  const StreamedQueryFamilyConstruction serial = *run.family;
  // The arena has to take over the family before execution, as execute is given only the arena.
  EXPECT_FALSE(run.arena->retain_streamed_family(std::move(*run.family), n));
  std::vector<std::complex<double>> streamed(destinations * n);
  QueryFamily::execute(*run.arena, momenta, n, streamed);
  for (const std::uint64_t threads : {3u, 8u}) {
    SCOPED_TRACE(threads);
    StreamedRun pooled = stream(process, selection, threads);
    ASSERT_EQ(pooled.outcome, test::ok());
    ASSERT_TRUE(pooled.family.has_value());
    EXPECT_EQ(pooled.family->identity, serial.identity);
    EXPECT_EQ(pooled.family->record, serial.record);
    EXPECT_EQ(pooled.projection, run.projection);
    EXPECT_FALSE(pooled.arena->retain_streamed_family(std::move(*pooled.family), n));
    std::vector<std::complex<double>> values(destinations * n);
    QueryFamily::execute(*pooled.arena, momenta, n, values);
    // Comparing bytes is stricter than comparing numbers: it would also tell 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(values.data(), streamed.data(), values.size() * sizeof(values[0])), 0);
  }
  // Relative to the largest amplitude of the point: the all-plus and one-minus ones vanish.
  std::vector<double> scale(n, 0.0);
  for (std::size_t k = 0; k < selection.size(); ++k) {
    // The maximum runs over all queries at one point, giving each point its own scale.
    for (std::uint32_t p = 0; p < n; ++p) scale[p] = std::max(scale[p], std::abs(expected[k * n + p]));
  }
  for (std::size_t k = 0; k < selection.size(); ++k) {
    ASSERT_TRUE(run.projection[k].present);
    // The streamed values are found through the projection, not by assuming that destination and
    // selection index agree.
    const std::uint64_t d = run.projection[k].destination;
    for (std::uint32_t p = 0; p < n; ++p) {
      // The bound is inclusive, so two exact zeros pass even where the scale is zero.
      EXPECT_LE(std::abs(streamed[d * n + p] - expected[k * n + p]), 1e-12 * scale[p]) << k << " " << p;
    }
  }
}

}  // namespace trindle::streamed_query_family_test
