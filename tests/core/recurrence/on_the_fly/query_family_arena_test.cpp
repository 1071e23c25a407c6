// The query-family arena and family execution over a hand-made family of four row groups (source,
// contribution, finalization, closure) bound to recording executors: parameters and their
// version, handles and generations, resizing, retention of streamed families, commits, clears and
// the release under a busy row-table guard, then tiles on the multi-point and one-point paths,
// failures that discard a pending family, and the profile.
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/prepared_catalog.hpp"
#include "engine/recurrence/lane/row_table_guard.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::query_family_arena_test {

using test::outcome_of;

// Drives a query-family arena with executors that log their calls, so a test can tell which groups
// ran, in what order and with how many points. A retained family is first pending; its first
// successful tile commits it as the current slot under a new generation, and a failed tile drops
// it while the earlier slot stays. Parameters carry a version that a slot compares with the one it
// last loaded. Row tables of the JIT executor are shared state: families that may have touched
// them are marked, and dropping a marked family must first empty the tables. Later tests edit
// slots and plans directly to reach states that ordinary calls do not produce.
constexpr DirectExecutorRole kSource = DirectExecutorRole::Source;
constexpr DirectExecutorRole kContribution = DirectExecutorRole::Contribution;
constexpr DirectExecutorRole kFinalization = DirectExecutorRole::Finalization;
constexpr DirectExecutorRole kClosure = DirectExecutorRole::Closure;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The two helpers share a prefix but differ in error kind: integrity for arena state that
// contradicts itself, invalid argument for a request that is refused.
test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }
test::Outcome refused(const std::string& message) { return test::invalid_argument("on-the-fly recurrence: " + message); }

// ---------------------------------------------------------------------------------------------
// Recording executors.

struct ExecutorCall {
  DirectExecutorRole role;
  std::uint64_t rows;
  std::uint64_t points;
  // Lets a whole call log be compared at once, which checks the order of the groups as well as
  // their counts.
  friend bool operator==(const ExecutorCall&, const ExecutorCall&) = default;
};

struct RecordingExecutor {
  // Borrowed, and shared by the four executors of an arena, so calls of different groups land in
  // one sequence.
  std::vector<ExecutorCall>* calls = nullptr;
  DirectExecutorRole role = kSource;
  // Returned to the caller after the call is logged; a nonzero value makes the tile fail.
  std::int32_t status = 0;
};

// Logs the call; a closure writes parameter 0 plus the point index into amplitude 0.
std::int32_t recording_executor(void* context, const void*, std::uint64_t rows, std::uint64_t points,
                                DirectWorkspaceView workspace, DirectMomentumView, DirectSplitPlanes parameters,
                                DirectSplitPlanes) {
  const auto& executor = *static_cast<const RecordingExecutor*>(context);
  executor.calls->push_back({executor.role, rows, points});
  if (executor.role == kClosure) {
    // With parameter 0 at 2.0 and three points the amplitudes are 2, 3 and 4, so a result shows
    // both which parameters were loaded and that the points stayed in order.
    for (std::uint64_t p = 0; p < points; ++p) workspace.amplitude_re[p] = parameters.re[0] + static_cast<double>(p);
  }
  return executor.status;
}

// The kernel signature has no context argument, so runs are counted in a global. It carries over
// between tests and has to be reset before it is compared.
int stage_kernel_runs = 0;
void counting_stage_kernel(const InteractionBundle&, const DirectWorkspaceView&, const DirectMomentumView&,
                           const DirectSplitPlanes&, const DirectSplitPlanes&, const InteractionProgram&) {
  ++stage_kernel_runs;
}

// Counted globally for the same reason as the stage kernel.
int fanout_kernel_runs = 0;
void counting_fanout_kernel(const DirectIntrinsicScale&, const DirectWorkspaceView&, const DirectMomentumView&,
                            const DirectSplitPlanes&, const DirectSplitPlanes&, const FusedFanoutView& fanout) {
  ++fanout_kernel_runs;
  EXPECT_EQ(fanout.row_count, 1u);
}

// An executor whose caches hold a row table each; `busy` marks one borrowed by a call.
std::unique_ptr<RecurrencePlaneExecutor> guard_executor() {
  // A real, small compiled application is loaded only to obtain an executor with caches; the tests
  // here use its row tables and its busy flag.
  const std::vector<std::uint8_t> image = compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, 0, false);
  auto executor =
      std::make_unique<RecurrencePlaneExecutor>(load_storage_v3_plane_application(image, "guard", 2, 2, true));
  executor->single_point.row_tables.emplace_back();
  executor->multi_point.row_tables.emplace_back();
  return executor;
}

// ---------------------------------------------------------------------------------------------
// A hand-made family: one row in each of four groups, one momentum form, `factors` exact factors,
// one parameter, four current components and one amplitude.

const std::uint32_t kBindings[] = {10, 20, 30, 40};
// The index is the group number throughout: hand_record numbers its groups by it and HandArena its
// executors, so both arrays must keep the same order.
constexpr DirectExecutorRole kRoles[] = {kSource, kContribution, kFinalization, kClosure};

// The defaults give a family the arena accepts. More factors make the record large enough to be
// seen in heap measurements, and a second source frame makes the arena refuse it.
DenseQueryFamilyRecord hand_record(std::size_t factors = 1, std::uint32_t source_frames = 1) {
  DenseQueryFamilyRecord record;
  record.momentum_forms = {{{0, 1}}};
  record.exact_factors.assign(factors, ExactComplexRational::one());
  record.census.source_frame_partition_count = source_frames;
  record.external_momentum_count = 1;
  record.parameter_count = 1;
  record.component_count = 4;
  record.amplitude_destination_count = 1;
  record.lorentz_component_count = 4;
  for (std::uint32_t g = 0; g < 4; ++g) {
    QueryFamilyRowGroup group;
    group.role = kRoles[g];
    // The source group stands alone in stage 0; the other three share stage 1.
    group.stage = g == 0 ? 0 : 1;
    group.executor = g;
    // The same key under which HandArena registers its executor, so that the arena can resolve a
    // binding for the group.
    group.representative_key = test::hand_family_key(kRoles[g], kBindings[g]);
    group.operation_keys = {{group.representative_key, {}}};
    // The row type has to agree with the role, since execution compares a binding's role with the
    // row storage of its group.
    switch (kRoles[g]) {
      case kSource: group.rows = std::vector<DirectSourceRow>(1); break;
      case kContribution: group.rows = std::vector<DirectContributionRow>(1); break;
      case kFinalization: group.rows = std::vector<DirectFinalizationRow>(1); break;
      case kClosure: group.rows = std::vector<DirectClosureRow>(1); break;
    }
    record.row_groups.push_back(std::move(group));
  }
  return record;
}

StreamedQueryFamilyConstruction streamed(std::uint8_t tag, std::size_t factors = 1, std::uint32_t source_frames = 1) {
  QueryFamilyDigestIdentity identity;
  // The identity depends on the tag alone, not on the factors or the source frames. Two families
  // with one tag therefore count as the same family, and a test that wants distinct ones must
  // change the tag.
  identity.digests[0].fill(tag);
  identity.count = tag;
  return {hand_record(factors, source_frames), identity};
}

// An arena over recording executors and one JIT executor whose row tables the guard empties.
struct HandArena {
  // The pool bindings point into executors, and those point at this log, so a HandArena has to
  // stay where it was built.
  std::vector<ExecutorCall> calls;
  RecordingExecutor executors[4];
  // Not owned: it points into the catalog that the pool holds and the arena takes over.
  RecurrencePlaneExecutor* jit = nullptr;
  // Declared last and so destroyed first, while the log and the executors it refers to still
  // exist.
  std::unique_ptr<QueryFamilyArena> arena;

  // The flag goes into each of the four bindings; false forbids a pitch of one point.
  explicit HandArena(bool single_point = true) {
    auto catalog = std::make_shared<PreparedDirectArenaCatalog>();
    catalog->applications.push_back(guard_executor());
    jit = catalog->applications.back().get();
    QueryFamilyExecutorPool pool{catalog, {}, nullptr};
    for (std::uint32_t g = 0; g < 4; ++g) {
      executors[g] = {&calls, kRoles[g], 0};
      // Group number, role and executor index agree here, and the context is the address of the
      // matching recorder, so a test can change its status later.
      pool.executors.emplace(test::hand_family_key(kRoles[g], kBindings[g]),
                             PreparedExecutorBinding{kRoles[g], g, {}, single_point, recording_executor,
                                                     &executors[g], nullptr});
    }
    arena = std::make_unique<QueryFamilyArena>(std::move(pool));
    // A first change from no parameters, which takes the version from 0 to 1.
    arena->set_parameters(std::vector<std::complex<double>>{{2.0, 0.0}});
  }

  QueryFamilyArena& operator*() { return *arena; }
  QueryFamilyArena* operator->() { return arena.get(); }
  bool row_tables_present() const { return !jit->multi_point.row_tables.empty(); }
  void refill_row_tables() { jit->multi_point.row_tables.emplace_back(); }
  // Sets the flag the guard reads, imitating a call that is still using the row tables.
  void busy(bool in_use) { jit->multi_point.in_use = in_use; }

  // A tile of `points` points (momenta all 1); the amplitudes.
  std::vector<std::complex<double>> run(std::uint32_t points) {
    std::vector<std::complex<double>> out(points);
    // Four doubles for each point: one external momentum with four components.
    QueryFamily::execute(*arena, std::vector<double>(4 * points, 1.0), points, out);
    return out;
  }
  // A committed family of `tag`, the arena's only slot.
  void commit(std::uint8_t tag, std::uint32_t capacity = 2) {
    // False means that the family was not already retained and is now pending, waiting for a tile
    // to commit it.
    EXPECT_FALSE(arena->retain_streamed_family(streamed(tag), capacity));
    // The successful tile does the commit. It also adds four entries to the log, so tests that
    // compare calls have to clear it first.
    run(1);
  }
};

const test::Outcome kBusy = test::failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call");

// ---------------------------------------------------------------------------------------------
// Parameters.

TEST(QueryFamilyArena, EqualParametersKeepTheirVersion) {
  // No parameters before and none after counts as no change, so the version stays at 0.
  QueryFamilyArena fresh({});
  fresh.set_parameters({});
  EXPECT_EQ(fresh.parameter_version, 0u);

  HandArena a;
  ASSERT_EQ(a->parameter_version, 1u);
  // A change from 2.0, so the version becomes 2. The next call swaps the signs of the two zeros;
  // the values still compare equal, so the version must not move.
  const std::vector<std::complex<double>> zero{{0.0, -0.0}};
  a->set_parameters(zero);
  EXPECT_EQ(a->parameter_version, 2u);
  a->set_parameters(std::vector<std::complex<double>>{{-0.0, 0.0}});
  EXPECT_EQ(a->parameter_version, 2u);

  // The value is refused before anything is stored, which the two checks after it confirm for both
  // the parameters and the version.
  const std::vector<std::complex<double>> nan{{1.0, std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(outcome_of([&] { a->set_parameters(nan); }), refused("query-family parameter value is not finite"));
  EXPECT_EQ(a->parameters, zero);
  EXPECT_EQ(a->parameter_version, 2u);
}

// A changed value would need the version after the largest u64. The setter must fail before it
// replaces the values, otherwise new parameters would stand under a version that slots may already
// have loaded.
TEST(QueryFamilyArena, ASaturatedVersionKeepsTheOldParametersInForce) {
  HandArena a;
  a.commit(1);
  EXPECT_EQ(a.run(1)[0], (std::complex<double>{2.0, 0.0}));
  a->parameter_version = kU64Max;
  const std::vector<std::complex<double>> three{{3.0, 0.0}};
  EXPECT_EQ(outcome_of([&] { a->set_parameters(three); }), refused("query-family parameter version exceeds u64"));
  EXPECT_EQ(a->parameters, (std::vector<std::complex<double>>{{2.0, 0.0}}));
  EXPECT_EQ(a->parameter_version, kU64Max);
  // The next tile reloads the version it has not seen, with the old values.
  EXPECT_EQ(a.run(1)[0], (std::complex<double>{2.0, 0.0}));
  EXPECT_EQ(a->slots[0].bound_parameter_version, kU64Max);
}

// ---------------------------------------------------------------------------------------------
// Handles, resizing and retention.

TEST(QueryFamilyArena, RefusesHandlesOfAnEarlierGeneration) {
  HandArena a;
  a.commit(1);
  // A handle is a generation and a slot index. The index is 0 for each committed family here, so
  // the generation is what tells an old handle from a new one.
  const QueryFamilyHandle first{a->generation, 0};
  EXPECT_TRUE(a->activate_handle(first, 2));
  a.commit(2);  // another family committed: the same index, a new generation
  const test::Outcome stale = inconsistent("query-family handle belongs to a replaced or cleared arena");
  EXPECT_EQ(outcome_of([&] { a->activate_handle(first, 2); }), stale);
  const QueryFamilyHandle second{a->generation, 0};
  // Clearing advances the generation as well, so the handle taken just before it is refused as
  // stale and not as a missing index.
  a->clear();
  EXPECT_EQ(outcome_of([&] { a->activate_handle(second, 2); }), stale);
  // resize_slot takes a bare index, and after the clear no slot is left for it.
  EXPECT_EQ(outcome_of([&] { a->resize_slot(0, 2); }), inconsistent("query-family handle index is absent"));
}

// Resizing acts on the pending family if there is one and otherwise on the current slot. The
// result is true for a committed slot and false for a pending family.
TEST(QueryFamilyArena, ResizesTheActiveFamily) {
  HandArena a;
  EXPECT_EQ(outcome_of([&] { QueryFamily::resize(*a, 4); }),
            refused("query-family resize requires a cold prepare"));
  a.commit(1, 2);
  EXPECT_TRUE(QueryFamily::resize(*a, 16));
  EXPECT_EQ(a->slots[0].workspace.point_capacity, 16u);
  // The grown workspace has not been given the parameters yet, so the loaded version is forgotten
  // and the next tile loads them again.
  EXPECT_FALSE(a->slots[0].bound_parameter_version.has_value());

  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 2));
  EXPECT_FALSE(QueryFamily::resize(*a, 8));
  EXPECT_EQ(a->pending->workspace.point_capacity, 8u);
  EXPECT_FALSE(QueryFamily::resize(*a, 4));  // workspaces only grow
  EXPECT_EQ(a->pending->workspace.point_capacity, 8u);
  // The slot kept its capacity of 16 while the pending family went from 2 to 8.
  EXPECT_EQ(a->current, 0u);
  EXPECT_EQ(a->slots[0].workspace.point_capacity, 16u);
  EXPECT_EQ(outcome_of([&] { a->resize_slot(1, 2); }), inconsistent("query-family handle index is absent"));
}

// Retaining compares the identity with the families already held before it builds a new one. A
// match returns the existing family, grown if necessary, and true is reported just for a committed
// slot.
TEST(QueryFamilyArena, RetainsStreamedFamiliesByIdentity) {
  HandArena a;
  a.commit(1);
  // Another family becomes pending; the current slot's identity activates the slot again.
  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 2));
  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 4));  // the pending family, grown
  EXPECT_EQ(a->pending->workspace.point_capacity, 4u);
  // Going back to the current slot also drops the pending family of tag 2.
  EXPECT_TRUE(a->retain_streamed_family(streamed(1), 2));
  EXPECT_FALSE(a->pending.has_value());
  EXPECT_EQ(a->current, 0u);

  // A streamed identity never equals a batch identity.
  const QueryFamilyIdentity batch = QueryFamilyBatchIdentity{};
  EXPECT_FALSE(same_query_family_identity(batch, streamed(1).identity));
  EXPECT_TRUE(same_query_family_identity(streamed(1).identity, streamed(1).identity));

  // Two source frames are refused after the non-matching pending family was dropped.
  EXPECT_FALSE(a->retain_streamed_family(streamed(3), 2));
  // The arguments are tag 4, one factor and two source frames. Tag 4 does not match the pending
  // tag 3, so that candidate is already gone when the refusal comes.
  EXPECT_EQ(outcome_of([&] { a->retain_streamed_family(streamed(4, 1, 2), 2); }),
            refused("executable query families currently require one compact source frame"));
  EXPECT_FALSE(a->pending.has_value());
  EXPECT_EQ(a->slots.size(), 1u);
}

// Here the commit is called directly, without a tile. It replaces the earlier slot instead of
// adding to it, so the current index stays 0 and only the generation shows that the family
// changed.
TEST(QueryFamilyArena, CommitsThePendingFamilyAsTheOnlySlot) {
  HandArena a;
  EXPECT_EQ(outcome_of([&] { a->commit_pending(); }), inconsistent("query-family commit has no pending candidate"));
  a.commit(1);
  const std::uint64_t generation = a->generation;
  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 2));
  a->commit_pending();
  EXPECT_EQ(a->slots.size(), 1u);
  EXPECT_EQ(a->current, 0u);
  EXPECT_EQ(a->generation, generation + 1);
  EXPECT_FALSE(a->pending.has_value());
  EXPECT_TRUE(same_query_family_identity(a->slots[0].identity, streamed(2).identity));

  // With no next generation available the clear has to fail before it drops the slot; otherwise
  // old handles would still match.
  a->generation = kU64Max;
  EXPECT_EQ(outcome_of([&] { a->clear(); }), refused("query-family generation exceeds u64"));
  EXPECT_EQ(a->slots.size(), 1u);
}

// A mark says that the JIT row tables may hold data of a family. Running a tile sets it, and
// invalidating the tables removes it. If the guard finds the tables in use, the whole operation
// must leave slots, marks and generation as they were.
TEST(QueryFamilyArena, InvalidatesRowTablesOnlyForMarkedFamilies) {
  HandArena a;
  // The first tile marks the pending family; its commit keeps the mark and the row tables.
  EXPECT_FALSE(a->retain_streamed_family(streamed(1), 2));
  a.run(1);
  EXPECT_TRUE(a->slots[0].row_tables_touched);
  EXPECT_TRUE(a.row_tables_present());

  // Storing another family invalidates them for the marked slot.
  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 2));
  EXPECT_FALSE(a.row_tables_present());
  EXPECT_FALSE(a->slots[0].row_tables_touched);

  // A clear while a call holds the row tables fails and changes nothing.
  a.refill_row_tables();
  // Both marks are set by hand: the slot lost its mark in the invalidation above, and the pending
  // family has not run yet.
  a->slots[0].row_tables_touched = true;
  a->pending->row_tables_touched = true;
  a.busy(true);
  const std::uint64_t generation = a->generation;
  EXPECT_EQ(outcome_of([&] { a->clear(); }), kBusy);
  EXPECT_EQ(a->generation, generation);
  EXPECT_EQ(a->slots.size(), 1u);
  EXPECT_TRUE(a->slots[0].row_tables_touched);
  ASSERT_TRUE(a->pending.has_value());
  EXPECT_TRUE(a->pending->row_tables_touched);
  a.busy(false);
  a->clear();
  EXPECT_FALSE(a.row_tables_present());
  EXPECT_TRUE(a->slots.empty());
  EXPECT_FALSE(a->current.has_value());
}

// The release cannot fail, so when the guard refuses it, the arena still lets go of its families.
// Memory of marked families stays allocated because a running call may still refer to it, while
// unmarked families are freed. Heap use shows the difference, which the emptied arena cannot.
TEST(QueryFamilyArena, ABusyReleaseKeepsExactlyTheMarkedFamilies) {
  // A large family (4096 exact factors) and a small one; the guard refuses; the release frees
  // what is not marked.
  for (const bool large_marked : {false, true}) {
    SCOPED_TRACE(large_marked);
    HandArena a;
    EXPECT_FALSE(a->retain_streamed_family(streamed(1, 4096), 2));
    a.run(1);
    EXPECT_FALSE(a->retain_streamed_family(streamed(2), 2));
    // Exactly one family is marked in each pass, the large one in the slot or the small one
    // pending.
    a->slots[0].row_tables_touched = large_marked;
    a->pending->row_tables_touched = !large_marked;
    // Retaining the second family emptied the tables, so one is put back to show that the refused
    // release leaves it there.
    a.refill_row_tables();
    a.busy(true);
    const std::int64_t before = test::heap_live_bytes();
    release_recurrence_lane_row_tables(*a);
    const std::int64_t freed = before - test::heap_live_bytes();
    const std::int64_t large = 4096 * static_cast<std::int64_t>(sizeof(ExactComplexRational));
    // The bounds are loose because other memory is freed too. A marked large family keeps its 4096
    // factors, so less than half their size may come back; an unmarked one must return at least
    // nine tenths.
    if (large_marked) {
      EXPECT_LT(freed, large / 2);
    } else {
      EXPECT_GE(freed, large * 9 / 10);
    }
    EXPECT_TRUE(a->slots.empty());
    EXPECT_FALSE(a->pending.has_value());
    EXPECT_TRUE(a->parameters.empty());
    // The refused guard left the tables alone, although the arena itself is empty.
    EXPECT_TRUE(a.row_tables_present());
    a.busy(false);
  }
}

// A capacity of one point can use a stride of 1, and growing to two points brings the stride to 8.
// One binding that does not allow it keeps the stride at 8 even for a single point.
TEST(QueryFamilyArena, UsesAPitchOfOneForOnePointWhenEveryBindingAllowsIt) {
  HandArena a;
  EXPECT_FALSE(a->retain_streamed_family(streamed(1), 1));
  EXPECT_TRUE(a->pending->single_point_pitch);
  EXPECT_EQ(a->pending->workspace.point_stride, 1u);
  QueryFamily::resize(*a, 2);
  EXPECT_EQ(a->pending->workspace.point_stride, 8u);

  HandArena b(false);
  EXPECT_FALSE(b->retain_streamed_family(streamed(1), 1));
  EXPECT_FALSE(b->pending->single_point_pitch);
  EXPECT_EQ(b->pending->workspace.point_stride, 8u);

  const DenseQueryFamilyRecord record = hand_record();
  std::vector<PreparedExecutorBinding> bindings = a->pending->bindings;
  EXPECT_TRUE(single_point_pitch_allowed(record.row_groups, bindings));
  // The row group still names executor 2, so the binding no longer agrees with it and the pitch is
  // refused.
  bindings[2].executor = 7;
  EXPECT_FALSE(single_point_pitch_allowed(record.row_groups, bindings));
  // Three bindings for four groups: the pitch query answers false, whereas building the program
  // rows from the same input is an error.
  bindings.pop_back();
  EXPECT_FALSE(single_point_pitch_allowed(record.row_groups, bindings));
  EXPECT_EQ(outcome_of([&] { build_direct_program_rows(record.row_groups, bindings); }),
            inconsistent("query-family direct-program binding has the wrong group count"));
}

// ---------------------------------------------------------------------------------------------
// Execution.

TEST(QueryFamilyExecution, RefusesWithoutAPreparedFamily) {
  HandArena a;
  std::vector<std::complex<double>> out(1);
  EXPECT_EQ(outcome_of([&] { QueryFamily::execute(*a, std::vector<double>(4, 1.0), 1, out); }),
            refused("query-family execute requires a cold prepare"));
  // The refusal comes before any executor runs and leaves the generation at 0.
  EXPECT_TRUE(a.calls.empty());
  EXPECT_EQ(a->generation, 0u);
}

// The capacity is 4 but the tile has 3 points, so the recorded counts show that execution follows
// the tile and not the capacity.
TEST(QueryFamilyExecution, AFirstSuccessCommitsThePendingFamily) {
  HandArena a;
  EXPECT_FALSE(a->retain_streamed_family(streamed(1), 4));
  EXPECT_EQ(a.run(3), (std::vector<std::complex<double>>{{2, 0}, {3, 0}, {4, 0}}));
  EXPECT_FALSE(a->pending.has_value());
  EXPECT_EQ(a->slots.size(), 1u);
  EXPECT_EQ(a->current, 0u);
  EXPECT_EQ(a->generation, 1u);
  EXPECT_EQ(a->slots[0].workspace.executed_point_count, 3u);
  // Every group ran its own executor for the three points.
  EXPECT_EQ(a.calls, (std::vector<ExecutorCall>{{kSource, 1, 3}, {kContribution, 1, 3}, {kFinalization, 1, 3},
                                                {kClosure, 1, 3}}));
}

TEST(QueryFamilyExecution, AFailedTileDiscardsOnlyThePendingFamily) {
  HandArena a;
  a.commit(1);
  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 4));
  std::vector<std::complex<double>> out(2);
  // Twelve momentum values are right for three points; the output, with room for two, is what gets
  // refused.
  EXPECT_EQ(outcome_of([&] { QueryFamily::execute(*a, std::vector<double>(12, 1.0), 3, out); }),
            refused("query-family output has 2 complex values, expected 3"));
  EXPECT_FALSE(a->pending.has_value());
  EXPECT_EQ(a->current, 0u);
  EXPECT_TRUE(same_query_family_identity(a->slots[0].identity, streamed(1).identity));

  // A nonzero status: the executor's error, the pending family gone, the retained one kept.
  EXPECT_FALSE(a->retain_streamed_family(streamed(3), 4));
  // Executor 1 serves the contribution group. The source before it succeeds, so this failure comes
  // in the middle of a tile.
  a.executors[1].status = 7;
  EXPECT_EQ(outcome_of([&] { a.run(2); }),
            test::failure(ErrorKind::Evaluation, "direct recurrence Contribution executor 1 returned status 7"));
  EXPECT_FALSE(a->pending.has_value());
  // With the pending family gone, this tile runs the retained family 1. It uses the same failing
  // executor, yet a failure does not drop a committed slot, and it works again once the status is
  // back to 0.
  EXPECT_EQ(outcome_of([&] { a.run(2); }),
            test::failure(ErrorKind::Evaluation, "direct recurrence Contribution executor 1 returned status 7"));
  EXPECT_EQ(a->slots.size(), 1u);
  a.executors[1].status = 0;
  EXPECT_EQ(a.run(2).size(), 2u);
}

TEST(QueryFamilyExecution, RefusesBindingsThatDoNotCoverTheRowGroups) {
  HandArena a;
  EXPECT_FALSE(a->retain_streamed_family(streamed(1), 2));
  // Three bindings now face four row groups; the mismatch is found before the first executor call.
  a->pending->bindings.pop_back();
  EXPECT_EQ(outcome_of([&] { a.run(1); }), inconsistent("query-family row groups and bindings differ in length"));
  EXPECT_FALSE(a->pending.has_value());
  EXPECT_TRUE(a.calls.empty());

  EXPECT_FALSE(a->retain_streamed_family(streamed(1), 2));
  // The group still holds closure rows, so the changed role contradicts its row storage.
  a->pending->bindings[3].role = kFinalization;
  EXPECT_EQ(outcome_of([&] { a.run(1); }), inconsistent("query-family resolved handle differs from its row storage"));
  EXPECT_FALSE(a->pending.has_value());
}

// A value of 9 is written straight into the loaded plane to show when it gets overwritten. Setting
// 2.0 again leaves the version alone and the 9 stays; setting 5.0 raises the version, and the next
// tile loads 5.
TEST(QueryFamilyExecution, ReloadsParametersOnlyAfterTheyChanged) {
  HandArena a;
  a.commit(1);
  EXPECT_EQ(a.run(1)[0].real(), 2.0);
  a->slots[0].workspace.parameter_real.as_mut_slice()[0] = 9.0;  // not reloaded: the planes stand
  EXPECT_EQ(a.run(1)[0].real(), 9.0);
  a->set_parameters(std::vector<std::complex<double>>{{2.0, 0.0}});
  EXPECT_EQ(a.run(1)[0].real(), 9.0);
  a->set_parameters(std::vector<std::complex<double>>{{5.0, 0.0}});
  EXPECT_EQ(a.run(1)[0].real(), 5.0);
}

// One-point tiles follow a prepared walk in which a stage or a fused fanout can stand in for
// executor calls. Tiles of several points call the executor of each group and ignore both.
TEST(QueryFamilyExecution, OnePointTilesRunStagesAndProfileEveryGroup) {
  HandArena a;
  // A capacity of 4 lets the same slot serve the one-point and the three-point tiles without a
  // resize.
  a.commit(1, 4);
  QueryFamily& family = a->slots[0];
  // Groups 1 to 3 are one interaction stage, started at group 1.
  DirectInteractionStage stage;
  stage.kernel = counting_stage_kernel;
  family.interaction_plan.stages = {stage};
  // One entry for each group, in group order: the source is outside the stage, group 1 starts it,
  // and groups 2 and 3 are covered by it and must not run again.
  family.interaction_plan.dispatch = {{0, 0}, {1, 0}, {2, 0}, {2, 0}};
  // The plans are set by hand here: the walk of one-point tiles is made again after each change.
  const auto rewalk = [&] {
    // The walk is derived from the bindings, the plan and the fanout groups, so after an edit to
    // any of them the old walk would still follow the earlier route.
    family.one_point_walk = build_one_point_walk(family.record.row_groups, family.bindings, family.interaction_plan,
                                                 family.fanout_groups);
  };
  rewalk();
  stage_kernel_runs = 0;
  // Removes the calls logged by the commit.
  a.calls.clear();
  std::vector<std::complex<double>> out(1);
  const QueryFamilyExecutionProfile profile =
      QueryFamily::execute_profiled(*a, std::vector<double>(4, 1.0), 1, out);
  EXPECT_EQ(stage_kernel_runs, 1);
  // The source is the one group outside the stage; the single kernel run replaced the other three
  // executor calls.
  EXPECT_EQ(a.calls, (std::vector<ExecutorCall>{{kSource, 1, 1}}));
  // The family was committed before this tile, so the final flag, warm, is true.
  EXPECT_EQ(profile, (QueryFamilyExecutionProfile{1, 1, 1, 1, 1, 1, 1, 1, true}));
  // Unprofiled, the tile walks the same route.
  a.calls.clear();
  QueryFamily::execute(*a, std::vector<double>(4, 1.0), 1, out);
  EXPECT_EQ(stage_kernel_runs, 2);
  EXPECT_EQ(a.calls, (std::vector<ExecutorCall>{{kSource, 1, 1}}));

  // Three points: every group calls its executor; the stage is not consulted.
  a.calls.clear();
  std::vector<std::complex<double>> three(3);
  QueryFamily::execute(*a, std::vector<double>(12, 1.0), 3, three);
  EXPECT_EQ(stage_kernel_runs, 2);
  EXPECT_EQ(a.calls, (std::vector<ExecutorCall>{{kSource, 1, 3}, {kContribution, 1, 3}, {kFinalization, 1, 3},
                                                {kClosure, 1, 3}}));

  // Without a stage, the contribution group, declined by the fanout, runs with one point.
  family.interaction_plan.dispatch.clear();
  rewalk();
  a.calls.clear();
  QueryFamily::execute(*a, std::vector<double>(4, 1.0), 1, out);
  EXPECT_EQ(a.calls, (std::vector<ExecutorCall>{{kSource, 1, 1}, {kContribution, 1, 1}, {kFinalization, 1, 1},
                                                {kClosure, 1, 1}}));

  // A contribution group the fanout accepts: its one row runs in the fused kernel, its executor
  // is not called; with three points the fanout is not consulted.
  static const DirectIntrinsicScale scale{};
  SingletonFanoutGroup fanout;
  // Held by pointer, so the scale has to outlive the tiles that use it; it is static for that
  // reason.
  fanout.fused.scale = &scale;
  fanout.fused.kernel = counting_fanout_kernel;
  fanout.fused.present = true;
  fanout.executor = 1;
  fanout.row_count = 1;
  fanout.step_count = 1;
  // One entry for each group, with a fanout for the contribution group alone; the empty ones keep
  // their executors.
  family.fanout_groups.groups = {std::nullopt, fanout, std::nullopt, std::nullopt};
  family.fanout_groups.steps = {SingletonFanoutStep{true, 0, 1, 1, 0}};
  family.fanout_groups.runs = {FusedFanoutRun{0, 0, 1, 0, 0}};
  rewalk();
  fanout_kernel_runs = 0;
  a.calls.clear();
  QueryFamily::execute(*a, std::vector<double>(4, 1.0), 1, out);
  EXPECT_EQ(fanout_kernel_runs, 1);
  EXPECT_EQ(a.calls, (std::vector<ExecutorCall>{{kSource, 1, 1}, {kFinalization, 1, 1}, {kClosure, 1, 1}}));
  a.calls.clear();
  QueryFamily::execute(*a, std::vector<double>(12, 1.0), 3, three);
  EXPECT_EQ(fanout_kernel_runs, 1);
  // All four executors ran again, the contribution's among them, while the kernel count stayed at
  // 1.
  EXPECT_EQ(a.calls.size(), 4u);

  // A cold profile reports false though the family is retained after it.
  EXPECT_FALSE(a->retain_streamed_family(streamed(2), 2));
  // Warm describes the state when the tile began: the family was still pending then, and the
  // tile's success is what commits it.
  EXPECT_FALSE(QueryFamily::execute_profiled(*a, std::vector<double>(4, 1.0), 1, out).warm);
  EXPECT_FALSE(a->pending.has_value());
}

}  // namespace trindle::query_family_arena_test
