// Running an eager schedule over a tile: the order of its steps, the copies, the clears of
// unattached currents and the contractions slot by slot, the stop at a failing call, and the
// profile a timed run adds to.
#include "direct_arena/eager/eager_run.hpp"

#include <chrono>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "direct_arena/eager/eager_arena.hpp"
#include "direct_arena/eager/eager_calls.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Word k lies at byte offset 4k, so word 3 is bytes 12 to 15. The copy through memcpy lets the
// byte table have any alignment, where a cast to a word pointer would not.
std::uint32_t eager_run_word(const std::uint8_t* row, std::uint32_t k) {
  std::uint32_t word = 0;
  std::memcpy(&word, row + 4 * std::size_t{k}, 4);
  return word;
}

}  // namespace

// Native DirectTables of one complex input and one complex output.
extern "C" {

// Each attachment of a row receives the row's input plus one, stored or added.
static std::int32_t eager_run_add_one(const EagerDirectCallView* view) {
  for (std::uint32_t r = 0; r < view->invocation_row_count; ++r) {
    // The row index is widened before the multiplication, so the byte offset is not cut to 32
    // bits.
    const std::uint8_t* const row = view->invocation_table + std::size_t{r} * view->invocation_row_stride;
    const double* const in_re = view->planes[eager_run_word(row, 0)].data;
    const double* const in_im = view->planes[eager_run_word(row, 1)].data;
    // Words 2 and 3 give the first attachment and the number of them. A row 4, 5, 0, 1 reads
    // planes 4 and 5 and serves attachment 0 alone; a count of zero writes nothing.
    const std::uint32_t first = eager_run_word(row, 2);
    for (std::uint32_t g = first; g < first + eager_run_word(row, 3); ++g) {
      const std::uint8_t* const group = view->attachment_table + std::size_t{g} * view->attachment_row_stride;
      double* const out_re = view->planes[eager_run_word(group, 0)].data;
      double* const out_im = view->planes[eager_run_word(group, 1)].data;
      // Word 3 of an attachment chooses between adding and storing. Word 2, the factor index, is
      // not read here, so this kernel's output is never scaled.
      const bool accumulate = eager_run_word(group, 3) != 0;
      for (std::uint32_t p = 0; p < view->point_count; ++p) {
        // The one goes to the real part only. When storing, the old value is replaced by 0.0
        // before the sum, so nothing of the fixture's fill leaks into the result.
        out_re[p] = (accumulate ? out_re[p] : 0.0) + in_re[p] + 1.0;
        out_im[p] = (accumulate ? out_im[p] : 0.0) + in_im[p];
      }
    }
  }
  // Zero reports success and lets the run go on; the 3 from eager_run_fail is what ends a run with
  // an Evaluation failure.
  return 0;
}

// Fails during generated execution, writing nothing.
static std::int32_t eager_run_fail(const EagerDirectCallView*) { return 3; }

// Takes two milliseconds, writing nothing.
static std::int32_t eager_run_sleep(const EagerDirectCallView*) {
  // sleep_for blocks for at least the time asked, which is why TimesEachPhase can demand a lower
  // bound of two milliseconds and sets no upper one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return 0;
}

}  // extern "C"

namespace {

using test::failure;
using test::ok;
using test::outcome_of;

// The calls built here treat each current as one component, so current and component numbers
// coincide. Planes 0 to 15 belong to the currents and 16 to 21 to the amplitudes.
constexpr std::uint32_t kRunCurrents = 8;
constexpr std::uint32_t kRunAmplitudes = 3;
constexpr std::uint32_t kRunTile = 5;    // pitch 8
// Kept below both the tile and the pitch, so that a step which writes a whole row changes slots 3
// to 7 and fails the comparison.
constexpr std::uint32_t kRunPoints = 3;  // the run covers slots 0 to 2 of each row

// These ids are the keys of eager_run_callables and must stay distinct, or one kernel would hide
// another.
constexpr std::uint32_t kAddOne = 1;
constexpr std::uint32_t kFail = 2;
constexpr std::uint32_t kSleep = 3;

// Plane ids: current c at 2c and 2c + 1, amplitude a at 2(C' + a) and 2(C' + a) + 1.
std::vector<EagerDirectPlaneRef> eager_run_plane_catalog() {
  // An entry's position is its plane id, so the order of insertion matters: currents first, real
  // before imaginary. Current 2 gets entries 4 and 5, amplitude 1 entries 18 and 19.
  std::vector<EagerDirectPlaneRef> catalog;
  for (std::uint32_t c = 0; c < kRunCurrents; ++c) catalog.insert(catalog.end(), {{0, c}, {1, c}});
  for (std::uint32_t a = 0; a < kRunAmplitudes; ++a) catalog.insert(catalog.end(), {{2, a}, {3, a}});
  return catalog;
}
// Gives the real plane; eager_run_call takes the imaginary one as the id after it. Current 6
// yields 12, standing for 12 and 13.
constexpr std::uint32_t run_current_plane(std::uint32_t c) { return 2 * c; }
// Amplitudes follow all the currents, as in eager_run_plane_catalog, so amplitude 0 yields 16. The
// two functions must change together.
constexpr std::uint32_t run_amplitude_plane(std::uint32_t a) { return 2 * (kRunCurrents + a); }

// Widths of one input and one output match the four-word rows that eager_run_call writes. The name
// is not just a label: it appears in the message of a failed run.
std::shared_ptr<const EagerDirectCallable> eager_run_callable(const char* name, EagerDirectTableEntry* function) {
  auto callable = std::make_shared<EagerDirectCallable>();
  callable->spec = check_eager_direct_table_widths(1, 1);
  callable->name = name;
  callable->kernel = EagerNativeTableCallable{function, nullptr};
  return callable;
}

// Built once on first use and shared by all the calls. The text "failing kernel" is repeated in
// the message that FailingFinalizationStopsTheRun expects.
const EagerDirectCallableMap& eager_run_callables() {
  static const EagerDirectCallableMap callables{{kAddOne, eager_run_callable("add one", &eager_run_add_one)},
                                                {kFail, eager_run_callable("failing kernel", &eager_run_fail)},
                                                {kSleep, eager_run_callable("sleeping kernel", &eager_run_sleep)}};
  return callables;
}

// A call of one row from the planes at `from` to those at `to` (overwriting, factor 0).
EagerDirectCall eager_run_call(std::uint32_t kernel, std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint8_t> invocation;
  std::vector<std::uint8_t> attachment;
  // Input planes, then the attachment range: first index 0, count 1. For current 2 the words are
  // 4, 5, 0, 1.
  for (const std::uint32_t word : {from, from + 1, 0u, 1u}) append_le(invocation, word);
  // Output planes, factor index 0, and a zero flag that makes eager_run_add_one store. For current
  // 4 the words are 8, 9, 0, 0.
  for (const std::uint32_t word : {to, to + 1, 0u, 0u}) append_le(attachment, word);
  return build_eager_direct_call(eager_run_callables(), kernel, std::move(invocation), std::move(attachment));
}

// The four planes, compared whole so that a stray write shows.
struct EagerRunPlanes {
  // The order of these fields is the order in which EagerRunTile::planes() fills them by position.
  std::vector<double> current_real, current_imag, amplitude_real, amplitude_imag;
  // Compares the doubles exactly, with no tolerance, so expected values must be reached with the
  // same rounding as the run's own.
  bool operator==(const EagerRunPlanes&) const = default;
};

// A table workspace whose every slot holds a value naming it (of both signs, never zero), and a
// group scratch of -7 - 7i.
struct EagerRunTile {
  EagerDirectTableWorkspace table = build_eager_direct_table_workspace(
      kRunCurrents, kRunAmplitudes, kRunTile, eager_run_plane_catalog(), 0, 0, {}, {1.0}, {0.0});
  // Members are initialised in the order declared: the pitch needs the table above it, and the
  // scratch below needs the pitch.
  std::uint32_t pitch = table.workspace.point_pitch();
  std::vector<std::complex<double>> scratch = std::vector<std::complex<double>>(pitch, {-7.0, -7.0});

  EagerRunTile() {
    const DirectArenaWorkspace::Planes planes = table.workspace.planes_mut();
    // Fills the whole planes, the slots beyond the run's points and the tile included, so that a
    // write there is seen too.
    for (std::size_t i = 0; i < planes.current_real.size(); ++i) {
      // Component k at point p has index k * pitch + p. Component 2 at point 1 is index 17 and
      // holds 17.25 - 17.5i, values a double stores exactly.
      planes.current_real[i] = 0.25 + static_cast<double>(i);
      planes.current_imag[i] = -0.5 - static_cast<double>(i);
    }
    for (std::size_t i = 0; i < planes.amplitude_real.size(); ++i) {
      planes.amplitude_real[i] = 1000.0 + static_cast<double>(i);
      planes.amplitude_imag[i] = -1000.0 - static_cast<double>(i);
    }
  }

  // Returns copies, so a snapshot taken before a run does not change with the tile.
  EagerRunPlanes planes() const {
    const DirectArenaWorkspace::ConstPlanes p = table.workspace.planes();
    return {{p.current_real.begin(), p.current_real.end()},
            {p.current_imag.begin(), p.current_imag.end()},
            {p.amplitude_real.begin(), p.amplitude_real.end()},
            {p.amplitude_imag.begin(), p.amplitude_imag.end()}};
  }
  // Sets current component k at the run's points to `value`, in the tile and in `expected`.
  void set_current(std::uint32_t k, std::complex<double> value, EagerRunPlanes& expected) {
    // Writing both sides keeps the new input from showing up as a stray write. `expected` must
    // already hold a snapshot of the planes, since it is indexed and not resized.
    const DirectArenaWorkspace::Planes p = table.workspace.planes_mut();
    for (std::uint32_t i = 0; i < kRunPoints; ++i) {
      p.current_real[k * pitch + i] = expected.current_real[k * pitch + i] = value.real();
      p.current_imag[k * pitch + i] = expected.current_imag[k * pitch + i] = value.imag();
    }
  }
};

// Sets component k of a plane pair to `value` at the run's points.
void eager_run_expect_row(std::vector<double>& real, std::vector<double>& imag, std::uint32_t pitch, std::uint32_t k,
                          std::complex<double> value) {
  // Slots from kRunPoints to the pitch keep their old values, which is how the expected planes
  // state that the run leaves them alone.
  for (std::uint32_t p = 0; p < kRunPoints; ++p) {
    real[k * pitch + p] = value.real();
    imag[k * pitch + p] = value.imag();
  }
}

using RunMode = std::function<void(const EagerDirectSchedule&, EagerRunTile&, EagerDirectProfile&)>;

// Ignores the profile, which therefore stays at its initial state; the tests rely on that when
// they expect zero calls in this mode.
void eager_run_plain(const EagerDirectSchedule& schedule, EagerRunTile& tile, EagerDirectProfile&) {
  run_eager_direct_schedule(schedule, tile.table, tile.scratch, kRunPoints);
}
void eager_run_profiled(const EagerDirectSchedule& schedule, EagerRunTile& tile, EagerDirectProfile& profile) {
  run_eager_direct_schedule_profiled(schedule, tile.table, tile.scratch, kRunPoints, profile);
}

// Lets one test body check both entry points against the same expected planes.
// FailingFinalizationStopsTheRun compares the name with "plain", so renaming that entry changes
// its expected call count.
const struct {
  const char* name;
  RunMode run;
} kRunModes[] = {{"plain", eager_run_plain}, {"profiled", eager_run_profiled}};

TEST(EagerRunDuration, AddsNormalisedAndNothingBackwards) {
  // Fixed time points instead of clock readings make the sums exact.
  const std::chrono::steady_clock::time_point t0{};
  EagerDirectDuration duration;
  duration.add(t0, t0 + std::chrono::milliseconds(1700));
  EXPECT_EQ(duration, (EagerDirectDuration{1, 700'000'000}));
  // The nanoseconds reach 1,400,000,000 here, so one second is carried: 1 + 1 + 1 seconds and
  // 400,000,000 nanoseconds.
  duration.add(t0, t0 + std::chrono::milliseconds(1700));
  EXPECT_EQ(duration, (EagerDirectDuration{3, 400'000'000}));
  // The end lies one second before the start. The addition must leave the total as it is, neither
  // subtracting nor wrapping; the equal pair after it adds zero.
  duration.add(t0 + std::chrono::seconds(1), t0);
  duration.add(t0, t0);
  EXPECT_EQ(duration, (EagerDirectDuration{3, 400'000'000}));
}

// A schedule with nothing to run, or only an empty stage, succeeds and writes nothing.
TEST(EagerRunSchedule, NothingToRunChangesNothing) {
  const EagerDirectSchedule nothing;
  EagerDirectSchedule empty_stage;
  empty_stage.stages.resize(1);
  // as_const gives both pointers the same type, without which the element type of the braced list
  // could not be deduced.
  for (const EagerDirectSchedule* schedule : {&nothing, &std::as_const(empty_stage)}) {
    for (const auto& mode : kRunModes) {
      SCOPED_TRACE(mode.name);
      // A fresh tile for each mode, so the second does not start from what the first wrote.
      EagerRunTile tile;
      const EagerRunPlanes before = tile.planes();
      const std::vector<std::complex<double>> scratch = tile.scratch;
      EagerDirectProfile profile;
      EXPECT_EQ(outcome_of([&] { mode.run(*schedule, tile, profile); }), ok());
      EXPECT_EQ(tile.planes(), before);
      EXPECT_EQ(tile.scratch, scratch);
      EXPECT_EQ(profile.kernel_calls, 0u);
    }
  }
}

// Each stage clears its unattached currents before its invocations, copies after them and
// finalizes after the copies; closures follow every stage and contractions follow closures.
TEST(EagerRunSchedule, StepsRunInOrder) {
  // The steps form a chain in which each reads what the one before wrote. A step run too early
  // picks up a fixture value, and the error travels on to the final planes.
  EagerDirectSchedule schedule;
  schedule.stages.resize(2);
  // Current 2 (cleared) + 1 into 4, copied to 5, + 1 into 6; then + 1 into 7, + 1 into amplitude 0.
  EagerDirectStageSchedule& first = schedule.stages[0];
  // First component and number of components: only current 2 is cleared.
  first.zeroed_currents = {{2, 1}};
  first.invocation_calls.push_back(eager_run_call(kAddOne, run_current_plane(2), run_current_plane(4)));
  // Source, destination and width: component 4 goes to component 5.
  first.current_copies = {{4, 5, 1}};
  first.finalization_calls.push_back(eager_run_call(kAddOne, run_current_plane(5), run_current_plane(6)));
  EagerDirectStageSchedule& second = schedule.stages[1];
  second.invocation_calls.push_back(eager_run_call(kAddOne, run_current_plane(6), run_current_plane(7)));
  // Stores 3 + 1 = 4 in amplitude 0, dropping the fixture's value.
  schedule.closure_calls.push_back(eager_run_call(kAddOne, run_current_plane(7), run_amplitude_plane(0)));
  // Adds 3 x 2 to amplitude 0.
  schedule.contractions.push_back({{}, {{1.0, 0.0}}, 7, 6, 1, 0, 0});

  for (const auto& mode : kRunModes) {
    SCOPED_TRACE(mode.name);
    EagerRunTile tile;
    EagerRunPlanes expected = tile.planes();
    eager_run_expect_row(expected.current_real, expected.current_imag, tile.pitch, 2, 0.0);
    eager_run_expect_row(expected.current_real, expected.current_imag, tile.pitch, 4, 1.0);
    eager_run_expect_row(expected.current_real, expected.current_imag, tile.pitch, 5, 1.0);
    eager_run_expect_row(expected.current_real, expected.current_imag, tile.pitch, 6, 2.0);
    eager_run_expect_row(expected.current_real, expected.current_imag, tile.pitch, 7, 3.0);
    // The closure's 4 plus the contraction's 3 x 2. In the reverse order the closure would
    // overwrite the sum and leave 4.
    eager_run_expect_row(expected.amplitude_real, expected.amplitude_imag, tile.pitch, 0, 10.0);
    EagerDirectProfile profile;
    mode.run(schedule, tile, profile);
    EXPECT_EQ(tile.planes(), expected);
  }
}

// A failing finalization keeps the stage's invocation results and copies, and nothing after it
// runs: no later stage, closure or contraction. The profile keeps only the invocation phase's calls.
TEST(EagerRunSchedule, FailingFinalizationStopsTheRun) {
  EagerDirectSchedule schedule;
  schedule.stages.resize(2);
  // Reads current 0, which no step writes, so the result can be stated from the fixture's values.
  schedule.stages[0].invocation_calls.push_back(eager_run_call(kAddOne, run_current_plane(0), run_current_plane(4)));
  schedule.stages[0].current_copies = {{4, 5, 1}};
  // The failing call sits after a successful invocation and copy, whose effects must survive: a
  // failed run does not roll the tile back.
  schedule.stages[0].finalization_calls.push_back(eager_run_call(kFail, run_current_plane(5), run_current_plane(6)));
  // This call, the closure and the contraction would change current 7, amplitude 0 and amplitude
  // 1. None of these is altered in `expected`, so running any of them shows.
  schedule.stages[1].invocation_calls.push_back(eager_run_call(kAddOne, run_current_plane(0), run_current_plane(7)));
  schedule.closure_calls.push_back(eager_run_call(kAddOne, run_current_plane(0), run_amplitude_plane(0)));
  schedule.contractions.push_back({{}, {{1.0, 0.0}}, 0, 1, 1, 1, 1});

  for (const auto& mode : kRunModes) {
    SCOPED_TRACE(mode.name);
    EagerRunTile tile;
    EagerRunPlanes expected = tile.planes();
    for (const std::uint32_t row : {4u, 5u}) {
      for (std::uint32_t p = 0; p < kRunPoints; ++p) {
        // Index p alone is component 0 at point p. Rows 4 and 5 both become current 0 plus one,
        // the second by way of the copy.
        expected.current_real[row * tile.pitch + p] = expected.current_real[p] + 1.0;
        expected.current_imag[row * tile.pitch + p] = expected.current_imag[p];
      }
    }
    EagerDirectProfile profile;
    EXPECT_EQ(outcome_of([&] { mode.run(schedule, tile, profile); }),
              failure(ErrorKind::Evaluation,
                      "eager Direct-Arena callable failing kernel failed during generated execution"));
    EXPECT_EQ(tile.planes(), expected);
    // The plain run leaves the profile alone. The profiled one has counted its finished invocation
    // phase, one call, but not the finalization phase that failed.
    EXPECT_EQ(profile.kernel_calls, std::string(mode.name) == "plain" ? 0u : 1u);
    // The failed phase adds no time either.
    EXPECT_EQ(profile.finalizations, EagerDirectDuration{});
    EXPECT_EQ(profile.closures, EagerDirectDuration{});
  }
}

// A stage of two invocation calls and one finalization call adds 3 calls, saturating.
TEST(EagerRunProfiled, CountsKernelCalls) {
  EagerDirectSchedule schedule;
  schedule.stages.resize(1);
  schedule.stages[0].invocation_calls.push_back(eager_run_call(kAddOne, run_current_plane(0), run_current_plane(4)));
  schedule.stages[0].invocation_calls.push_back(eager_run_call(kAddOne, run_current_plane(1), run_current_plane(5)));
  schedule.stages[0].finalization_calls.push_back(eager_run_call(kAddOne, run_current_plane(4), run_current_plane(6)));
  // The last case starts at the maximum less one: adding 3 would wrap to 1, so the count has to
  // stop at the maximum.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t before, after;
  } cases[] = {{0, 3}, {5, 8}, {kMax - 1, kMax}};
  for (const auto& c : cases) {
    EagerRunTile tile;
    EagerDirectProfile profile;
    // A starting value other than zero shows that a run adds to the profile and does not reset it.
    profile.kernel_calls = c.before;
    run_eager_direct_schedule_profiled(schedule, tile.table, tile.scratch, kRunPoints, profile);
    EXPECT_EQ(profile.kernel_calls, c.after) << c.before;
  }
}

// A slow call's time lands in the phase of its list, and the call is counted.
TEST(EagerRunProfiled, TimesEachPhase) {
  using Field = EagerDirectDuration EagerDirectProfile::*;
  // Each case pairs the list that receives the sleeping call with the profile field its time must
  // reach, held as a pointer to member.
  const struct {
    const char* name;
    std::function<void(EagerDirectSchedule&, EagerDirectCall)> place;
    Field field;
  } cases[] = {
      {"invocation", [](EagerDirectSchedule& s, EagerDirectCall c) { s.stages[0].invocation_calls.push_back(c); },
       &EagerDirectProfile::invocations},
      {"finalization", [](EagerDirectSchedule& s, EagerDirectCall c) { s.stages[0].finalization_calls.push_back(c); },
       &EagerDirectProfile::finalizations},
      {"closure", [](EagerDirectSchedule& s, EagerDirectCall c) { s.closure_calls.push_back(c); },
       &EagerDirectProfile::closures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EagerDirectSchedule schedule;
    // The stage must exist before `place` runs, since two of the cases index stages[0].
    schedule.stages.resize(1);
    c.place(schedule, eager_run_call(kSleep, run_current_plane(0), run_current_plane(4)));
    EagerRunTile tile;
    EagerDirectProfile profile;
    run_eager_direct_schedule_profiled(schedule, tile.table, tile.scratch, kRunPoints, profile);
    EXPECT_EQ(profile.kernel_calls, 1u);
    const EagerDirectDuration timed = profile.*c.field;
    // Whole seconds are tested apart because the nanoseconds are only the remainder: a delay of
    // 1.0005 s is stored as 1 s and 500,000 ns, below the bound although long enough.
    EXPECT_TRUE(timed.seconds > 0 || timed.nanoseconds >= 2'000'000) << timed.seconds << " s " << timed.nanoseconds;
  }
}

// Copies move whole component rows in component order, over the run's points only.
TEST(EagerRunCopies, MoveRowsOverTheRunPoints) {
  // In the overlapping case component 1 goes to 2, and then 2, already overwritten, goes to 3, so
  // both end as the original 1. A copy that first saved its source would leave the original 2 in
  // component 3. The second of the two ordered copies likewise reads what the first wrote.
  const struct {
    const char* name;
    std::vector<EagerDirectCurrentCopy> copies;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // (destination, original source)
  } cases[] = {
      {"width 3", {{1, 5, 3}}, {{5, 1}, {6, 2}, {7, 3}}},
      {"overlapping, row after row", {{1, 2, 2}}, {{2, 1}, {3, 1}}},
      {"two copies in order", {{0, 6, 1}, {6, 7, 1}}, {{6, 0}, {7, 0}}},
      {"width 0", {{1, 5, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EagerRunTile tile;
    const EagerRunPlanes before = tile.planes();
    EagerRunPlanes expected = before;
    for (const auto& [to, from] : c.rows) {
      for (std::uint32_t p = 0; p < kRunPoints; ++p) {
        // Sources come from the untouched snapshot, so each pair names where a row's content began
        // and not the step that brought it there.
        expected.current_real[to * tile.pitch + p] = before.current_real[from * tile.pitch + p];
        expected.current_imag[to * tile.pitch + p] = before.current_imag[from * tile.pitch + p];
      }
    }
    apply_eager_direct_copies(c.copies, tile.table.workspace, kRunPoints);
    EXPECT_EQ(tile.planes(), expected);
  }
}

TEST(EagerRunZeroedCurrents, ClearTheRunPointsOfBothPlanes) {
  EagerRunTile tile;
  EagerRunPlanes expected = tile.planes();
  for (const std::uint32_t row : {2u, 3u, 6u}) {
    eager_run_expect_row(expected.current_real, expected.current_imag, tile.pitch, row, 0.0);
  }
  // {2, 2} covers components 2 and 3, and {6, 1} component 6 alone; these are the three rows
  // expected to be zero.
  const std::vector<EagerDirectZeroedCurrent> zeroed{{2, 2}, {6, 1}};
  zero_eager_direct_currents(zeroed, tile.table.workspace, kRunPoints);
  EXPECT_EQ(tile.planes(), expected);
}

// Over no points, copies, clears and contractions write nothing, the scratch included.
TEST(EagerRunSteps, NoPointsTouchNothing) {
  EagerRunTile tile;
  const EagerRunPlanes before = tile.planes();
  const std::vector<std::complex<double>> scratch = tile.scratch;
  // The records here and below lie within the planes and would write if there were points, so the
  // zero count alone must stop them.
  const std::vector<EagerDirectCurrentCopy> copies{{1, 5, 3}};
  const std::vector<EagerDirectZeroedCurrent> zeroed{{2, 2}};
  const std::vector<EagerDirectContraction> contractions{{{}, {{1.0, 0.0}}, 0, 1, 1, 2, 1}};
  apply_eager_direct_copies(copies, tile.table.workspace, 0);
  zero_eager_direct_currents(zeroed, tile.table.workspace, 0);
  run_eager_direct_contractions(contractions, tile.table.workspace, tile.scratch, 0);
  EXPECT_EQ(tile.planes(), before);
  // The scratch still holds -7 - 7i, so the contractions did not even clear it for a sum.
  EXPECT_EQ(tile.scratch, scratch);
}

// A sum of 2 + 3i (left 2 + 3i, right 1, coefficient 1) under each factor kind, written over
// amplitude 1 at the run's points.
TEST(EagerRunContractions, FactorKinds) {
  using Kind = CompactComplexFactor::Kind;
  // A factor multiplies the finished sum. For 2 - i: (2 + 3i)(2 - i) = 4 + 3 + (6 - 2)i = 7 + 4i.
  // The values are exact in binary, so the whole planes can be compared for equality.
  const struct {
    const char* name;
    CompactComplexFactor factor;
    std::complex<double> written;
  } cases[] = {
      {"one", {Kind::One}, {2.0, 3.0}},
      {"minus one", {Kind::MinusOne}, {-2.0, -3.0}},
      {"plus i", {Kind::PlusI}, {-3.0, 2.0}},
      {"minus i", {Kind::MinusI}, {3.0, -2.0}},
      {"real 0.5", {Kind::Real, 0.5}, {1.0, 1.5}},
      {"imaginary 2i", {Kind::Imaginary, 2.0}, {-6.0, 4.0}},
      {"complex 2 - i", {Kind::Complex, 2.0, -1.0}, {7.0, 4.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EagerRunTile tile;
    EagerRunPlanes expected = tile.planes();
    // Both inputs are set in the tile and in `expected`, leaving amplitude 1 as the only
    // difference the contraction may make.
    tile.set_current(0, {2.0, 3.0}, expected);
    tile.set_current(1, {1.0, 0.0}, expected);
    eager_run_expect_row(expected.amplitude_real, expected.amplitude_imag, tile.pitch, 1, c.written);
    // The closing 1 is the overwrite flag: without it the fixture's value near 1000 would be added
    // to the product.
    const std::vector<EagerDirectContraction> contractions{{c.factor, {{1.0, 0.0}}, 0, 1, 1, 1, 1}};
    run_eager_direct_contractions(contractions, tile.table.workspace, tile.scratch, kRunPoints);
    EXPECT_EQ(tile.planes(), expected);
  }
}

// A plain pair for working out the expected sums, so that the real operations behind each product
// are the ones written below and not those of a library's complex type.
struct EagerRunComplex {
  double re, im;
};
EagerRunComplex operator*(EagerRunComplex a, EagerRunComplex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// The first contraction replaces amplitude 2, the second adds to it; each sum is taken term by
// term as (c x L) x R, a grouping whose rounding the fixture's values tell apart from c x (L x R).
TEST(EagerRunContractions, OverwriteThenAddInTermOrder) {
  const std::vector<std::complex<double>> coefficients{{0.1, 0.7}, {-1.3, 0.2}, {0.3, -0.9}};
  const EagerRunComplex factor{1.1, -0.3};
  // The first record pairs components 0 to 2 with 3 to 5, one coefficient for each pair; the
  // second multiplies components 6 and 7. Both go to amplitude 2, so their order decides what
  // survives.
  const std::vector<EagerDirectContraction> contractions{
      {{CompactComplexFactor::Kind::Complex, factor.re, factor.im}, coefficients, 0, 3, 3, 2, 1},
      {{CompactComplexFactor::Kind::One}, {{1.0, 0.0}}, 6, 7, 1, 2, 0},
  };
  EagerRunTile tile;
  const EagerRunPlanes before = tile.planes();
  EagerRunPlanes expected = before;
  // Reads the snapshot, so the expected values do not depend on what the run writes.
  const auto at = [&](std::uint32_t k, std::uint32_t p) {
    return EagerRunComplex{before.current_real[k * tile.pitch + p], before.current_imag[k * tile.pitch + p]};
  };
  bool grouping_shows = false;
  for (std::uint32_t p = 0; p < kRunPoints; ++p) {
    EagerRunComplex sum{0.0, 0.0};
    EagerRunComplex other{0.0, 0.0};
    for (std::uint32_t k = 0; k < 3; ++k) {
      const EagerRunComplex c{coefficients[k].real(), coefficients[k].imag()};
      const EagerRunComplex term = (c * at(k, p)) * at(3 + k, p);
      // The other grouping, equal in exact arithmetic and summed alongside only to see whether its
      // rounding differs.
      const EagerRunComplex regrouped = c * (at(k, p) * at(3 + k, p));
      sum = {sum.re + term.re, sum.im + term.im};
      other = {other.re + regrouped.re, other.im + regrouped.im};
    }
    grouping_shows = grouping_shows || sum.re != other.re || sum.im != other.im;
    // The factor is applied once to the complete sum and not to each term, which would round
    // differently.
    const EagerRunComplex first = factor * sum;
    const EagerRunComplex second = at(6, p) * at(7, p);
    expected.amplitude_real[2 * tile.pitch + p] = first.re + second.re;
    expected.amplitude_imag[2 * tile.pitch + p] = first.im + second.im;
  }
  // If both groupings gave the same bits, the comparison below could not tell which one the run
  // used, so the test stops here when its values have lost that power.
  ASSERT_TRUE(grouping_shows);
  run_eager_direct_contractions(contractions, tile.table.workspace, tile.scratch, kRunPoints);
  EXPECT_EQ(tile.planes(), expected);
}

// What the schedule guarantees is checked once per record, as an internal fault.
TEST(EagerRunSteps, BrokenGuaranteesAreInternal) {
  using Step = std::function<void(EagerRunTile&)>;
  const auto copy = [](EagerDirectCurrentCopy record, std::uint32_t points) -> Step {
    // The record is captured by value and passed as a span of one element, so it lives as long as
    // the step that uses it.
    return [=](EagerRunTile& t) { apply_eager_direct_copies({&record, 1}, t.table.workspace, points); };
  };
  const auto zero = [](EagerDirectZeroedCurrent record) -> Step {
    return [=](EagerRunTile& t) { zero_eager_direct_currents({&record, 1}, t.table.workspace, 1); };
  };
  // A contraction of `width` terms and `coefficients` coefficients, over `points` with a scratch
  // of `scratch` values.
  const auto contract = [](std::uint32_t left, std::uint32_t width, std::size_t coefficients, std::uint32_t amplitude,
                           std::uint32_t points, std::size_t scratch) -> Step {
    return [=](EagerRunTile& t) {
      const EagerDirectContraction record{
          {}, std::vector<std::complex<double>>(coefficients, {1.0, 0.0}), left, 0, width, amplitude, 1};
      // first() needs a length no greater than the scratch's pitch of 8; the cases pass 8, or 2
      // for the short one.
      run_eager_direct_contractions({&record, 1}, t.table.workspace,
                                    std::span<std::complex<double>>(t.scratch).first(scratch), points);
    };
  };
  // Each case breaks one guarantee by little: components 6 to 8 or 7 to 8 where 7 is the last, 9
  // points for a pitch of 8, 2 scratch values for 3 points. Destination 0xFFFFFFFF with width 2
  // ends at 1 in 32-bit arithmetic, so a bounds check that wraps would accept it.
  const struct {
    const char* name;
    Step step;
    const char* what;
  } cases[] = {
      {"copy source past the planes", copy({6, 0, 3}, 1), "eager copy current components"},
      {"copy destination wraps", copy({0, 0xFFFFFFFF, 2}, 1), "eager copy current components"},
      {"copy past the pitch", copy({0, 1, 1}, 9), "eager copy point count"},
      {"zeroed current past the planes", zero({7, 2}), "eager zeroed current components"},
      {"width not the coefficient count", contract(0, 2, 1, 0, 1, 8), "eager contraction width"},
      {"left past the planes", contract(7, 2, 2, 0, 1, 8), "eager contraction current components"},
      {"amplitude past the planes", contract(0, 1, 1, 3, 1, 8), "eager contraction amplitude component"},
      {"short scratch", contract(0, 1, 1, 0, 3, 2), "eager contraction group scratch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tile for each case keeps one step from affecting the next.
    EagerRunTile tile;
    EXPECT_EQ(outcome_of([&] { c.step(tile); }),
              failure(ErrorKind::Internal, std::string(c.what) + ": internal invariant violated"));
  }
}

}  // namespace
}  // namespace trindle
