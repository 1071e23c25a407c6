/*
 * These tests load small compiled programs as recurrence plane executors and run them over rows in
 * an arena filled with repeatable random numbers. Each spec pairs a program with lists that map
 * its real and imaginary inputs and outputs to planes or scalars; loading checks those lists, and
 * a run resolves them against each row's indices. Expected values are recomputed with std::complex
 * from a copy of the arena taken before the call. Failures inside a run come back as a status plus
 * an error parked in a slot, which the call helper clears first and empties afterwards. Executors
 * keep workspaces, row tables and traffic counters between calls, so the order of calls within a
 * test matters.
 */
#include <bit>
#include <complex>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/ostrel/compile_entry.hpp"
#include "evaluator/ostrel_direct.hpp"
#include "arena_plan/direct_rows.hpp"
#include "arena_plan/executor_status.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::Outcome;
using test::outcome_of;
using cplx = std::complex<double>;
using PB = RecurrenceParameterBinding;
using PP = RecurrencePlaneProjection;
using SP = RecurrenceScalarProjection;

constexpr std::string_view kExecutorAbi = "velmorra-ostrel-plane-application-v2";
constexpr std::uint32_t kNoRow = kDirectRowAbsent;

// A binding's index points into one of two lists: planes for the Plane kind, scalars for the
// Scalar kind. Bindings come in pairs, the real half and then the imaginary half of one program
// parameter.
PB plane_binding(std::uint32_t index) { return {PB::Kind::Plane, index}; }
PB scalar_binding(std::uint32_t index) { return {PB::Kind::Scalar, index}; }
PP parent_plane(std::uint8_t operand, std::uint16_t component, bool imaginary) {
  return {PP::Kind::ParentCurrent, operand, component, imaginary};
}
// Momentum has no imaginary plane, so the flag is fixed at false. A program parameter that reads a
// momentum takes its imaginary half from a literal 0.0 scalar instead.
PP momentum_plane(std::uint8_t operand, std::uint16_t lorentz) { return {PP::Kind::Momentum, operand, lorentz, false}; }
PP current_destination(std::uint16_t component, bool imaginary) {
  return {PP::Kind::DestinationCurrent, 0, component, imaginary};
}
PP amplitude_destination(std::uint16_t component, bool imaginary) {
  return {PP::Kind::DestinationAmplitude, 0, component, imaginary};
}
// The index stays 0 because the projection does not choose the factor: the row does, and its
// factor index is passed in when the value is resolved. A parameter projection, in contrast,
// carries its own fixed index.
SP factor_part(bool imaginary) { return {SP::Kind::ExactFactor, imaginary, 0, 0.0}; }
SP parameter_part(std::uint32_t index, bool imaginary) { return {SP::Kind::Parameter, imaginary, index, 0.0}; }
SP literal(double value) { return {SP::Kind::Literal, false, 0, value}; }

// One executor's application and binding lists.
struct ExecutorSpec {
  std::string program;
  DirectExecutorRole role;
  std::vector<PB> bindings;
  std::vector<PP> planes;
  std::vector<SP> scalars;
  std::vector<std::uint32_t> aliases;

  // The complex input and output counts are half the list lengths, since each value takes two
  // entries. Eight bindings and two aliases therefore compile as four inputs and one output.
  std::vector<std::uint8_t> image(std::uint8_t level = 0, bool compress = false) const {
    return compile_ostrel_plane_application(program, bindings.size() / 2, aliases.size() / 2, level, compress);
  }
  // The level 0 and compression false passed here must match the defaults of image(). A mismatch
  // is refused at load, because the application stores both settings.
  std::unique_ptr<RecurrencePlaneExecutor> load() const {
    return load_recurrence_plane_application(image(), "k.osb", kExecutorAbi, 0, false, role, bindings, planes, scalars,
                                             aliases);
  }
};

// Contribution: destination += f x (p0.c0 x p1.c0 + k0[1] x parameter 0).
ExecutorSpec contribution_spec() {
  return {"( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (mul, (temp, 1), [(param, 2), (param, 3)], 2),"
          "    (add, (out, 0), [(temp, 0), (temp, 1)], 2) ], 0, [] )",
          DirectExecutorRole::Contribution,
          {plane_binding(0), plane_binding(1), plane_binding(2), plane_binding(3), plane_binding(4), scalar_binding(2),
           scalar_binding(3), scalar_binding(4)},
          {parent_plane(0, 0, false), parent_plane(0, 0, true), parent_plane(1, 0, false), parent_plane(1, 0, true),
           momentum_plane(0, 1), current_destination(0, false), current_destination(0, true)},
          {factor_part(false), factor_part(true), literal(0.0), parameter_part(0, false), parameter_part(0, true)},
          {5, 6}};
}

// Finalization, in place: component 0 = f x (c1 x c1 + k[0]), reading component 1.
ExecutorSpec finalization_spec() {
  // The sum's second input pairs momentum plane 2 with the literal at scalar 2. The factor scalars
  // 0 and 1 are bound to no input, yet they must still lead the scalar list for the load to accept
  // it.
  return {"( [ (mul, (temp, 0), [(param, 0), (param, 0)], 2), (add, (out, 0), [(temp, 0), (param, 1)], 2) ], 0, [] )",
          DirectExecutorRole::Finalization,
          {plane_binding(0), plane_binding(1), plane_binding(2), scalar_binding(2)},
          {parent_plane(0, 1, false), parent_plane(0, 1, true), momentum_plane(0, 0), current_destination(0, false),
           current_destination(0, true)},
          {factor_part(false), factor_part(true), literal(0.0)},
          {3, 4}};
}

// Closure: amplitude += f x p0.c0 x p1.c1.
ExecutorSpec closure_spec() {
  // The second parent is read at component 1, so a row naming current 2 as that parent reads
  // current 3. The destination planes are amplitudes, which the load accepts for the closure role.
  return {"( [ (mul, (out, 0), [(param, 0), (param, 1)], 2) ], 0, [] )",
          DirectExecutorRole::Closure,
          {plane_binding(0), plane_binding(1), plane_binding(2), plane_binding(3)},
          {parent_plane(0, 0, false), parent_plane(0, 0, true), parent_plane(1, 1, false), parent_plane(1, 1, true),
           amplitude_destination(0, false), amplitude_destination(0, true)},
          {factor_part(false), factor_part(true)},
          {4, 5}};
}

// A small Direct-Arena: current, amplitude and momentum planes with the pitch, two parameters
// and exact factors, all random but the factors.
struct PlaneExecutorArena {
  // This must stay declared ahead of the vectors: members are initialized in declaration order,
  // and the vector sizes are computed from it.
  std::uint32_t pitch;
  std::vector<double> current_re, current_im, amplitude_re, amplitude_im, momenta;
  std::vector<double> parameter_re{0.75, -1.5}, parameter_im{-0.25, 2.0};
  // Index 0 is a general factor, 1 is exactly 1 + 0i, 2 is 1 with a negative zero imaginary part,
  // and 3 is another general factor. The finalization test relies on entries 1 and 2 differing
  // only in the sign of that zero.
  std::vector<double> factor_re{0.5, 1.0, 1.0, -2.0}, factor_im{1.5, 0.0, -0.0, 0.25};

  PlaneExecutorArena(std::uint32_t point_pitch, std::uint32_t currents = 8, std::uint32_t amplitudes = 3,
                     std::uint32_t forms = 2)
      : pitch(point_pitch),
        current_re(currents * pitch),
        current_im(currents * pitch),
        amplitude_re(amplitudes * pitch),
        amplitude_im(amplitudes * pitch),
        momenta(forms * 4 * pitch) {
    // The seed depends only on the pitch and the current count, so two arenas built alike hold the
    // same numbers. The order of the planes in the loop decides which draws each one gets.
    std::mt19937_64 engine(pitch * 131 + currents);
    std::uniform_real_distribution<double> part(-2.0, 2.0);
    for (auto* plane : {&current_re, &current_im, &amplitude_re, &amplitude_im, &momenta}) {
      for (double& x : *plane) x = part(engine);
    }
  }

  // The view holds raw pointers into the vectors, so the arena must outlive it and must not be
  // resized while it is in use. The lengths are total numbers of doubles, not numbers of currents
  // or amplitudes.
  DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), current_re.size(), amplitude_re.data(), amplitude_im.data(),
            amplitude_re.size(), pitch};
  }
  DirectMomentumView momentum_view() {
    // The form count is recovered from the storage: with pitch 8 and two forms there are 64
    // doubles, and 64 / (4 * 8) gives 2. That count is what makes form index 2 out of bounds in
    // the status test.
    return {momenta.data(), momenta.size(), static_cast<std::uint32_t>(momenta.size() / (4 * pitch)), 4, pitch};
  }
  DirectSplitPlanes parameters() {
    return {parameter_re.data(), parameter_im.data(), static_cast<std::uint32_t>(parameter_re.size())};
  }
  DirectSplitPlanes factors() {
    return {factor_re.data(), factor_im.data(), static_cast<std::uint32_t>(factor_re.size())};
  }

  // The component here is the absolute current index, that is, the row's base current plus the
  // projection's component. Planes are stored one after another with the pitch as stride: with
  // pitch 16, current 5 at point 3 is element 5 * 16 + 3 = 83.
  cplx current(std::uint32_t component, std::uint32_t p) const {
    return {current_re[component * pitch + p], current_im[component * pitch + p]};
  }
  cplx amplitude(std::uint32_t destination, std::uint32_t p) const {
    return {amplitude_re[destination * pitch + p], amplitude_im[destination * pitch + p]};
  }
  // The four Lorentz components of a form are adjacent planes. With pitch 16, form 1, component 1
  // and point 3 give (1 * 4 + 1) * 16 + 3 = 83.
  double momentum(std::uint32_t form, std::uint32_t lorentz, std::uint32_t p) const {
    return momenta[(form * 4 + lorentz) * pitch + p];
  }
  cplx factor(std::uint32_t index) const { return {factor_re[index], factor_im[index]}; }
  cplx parameter(std::uint32_t index) const { return {parameter_re[index], parameter_im[index]}; }
};

// A call of an executor function: its status and the error it parked (taken from the slot).
struct PlaneCall {
  std::int32_t status;
  std::optional<Outcome> parked;
};

// The default row count is a sentinel, all bits set, that stands for rows.size(). Passing another
// value lets a test give a count that disagrees with the vector, such as 0 for a filled one or 1
// for an empty one.
template <typename Row>
PlaneCall call_plane_rows(DirectExecutorFn function, void* context, const std::vector<Row>& rows,
                          std::uint64_t points, PlaneExecutorArena& arena, std::uint64_t row_count = ~std::uint64_t{0}) {
  // The first parked error is the one kept, so one left over from an earlier call would hide the
  // error of this call. Clearing the slot ties the result to this call alone.
  clear_direct_executor_error();
  const std::int32_t status =
      function(context, rows.data(), row_count == ~std::uint64_t{0} ? rows.size() : row_count, points,
               arena.workspace(), arena.momentum_view(), arena.parameters(), arena.factors());
  std::optional<Outcome> parked;
  // Taking the error also empties the slot. A status without a parked error is a valid result, so
  // the caller gets an empty optional in that case.
  if (std::optional<TrindleError> error = take_direct_executor_error()) {
    parked = failure(error->kind(), error->message());
  }
  return {status, parked};
}

// The second momentum is set to absent because the contribution program reads just one. Flags of 0
// add into the destination, while the overwrite flag replaces its old value.
DirectContributionRow contribution_row(std::uint32_t p0, std::uint32_t p1, std::uint32_t m0, std::uint32_t destination,
                                       std::uint32_t factor, std::uint32_t flags) {
  return {p0, p1, m0, kNoRow, destination, factor, 0, flags};
}

// The load's checks in order; those of the record alone (`check_recurrence_plane_record`, no
// application read) refuse what the load refuses where `record` says so, else pass.
TEST(RecurrencePlaneExecutorLoad, ChecksInOrder) {
  struct Checked {
    Outcome loaded;
    Outcome record;
  };
  auto load_with = [](std::function<void(ExecutorSpec&)> edit, std::string_view abi = kExecutorAbi,
                      std::uint32_t level = 0, bool compression = false) {
    ExecutorSpec spec = contribution_spec();
    // The image is built before the edit, so an edit alters the record and not the stored
    // application. This is how a binding list cut to six can disagree with an image that stores
    // eight input planes.
    const std::vector<std::uint8_t> image = spec.image();
    edit(spec);
    const JitBindingLists lists{spec.bindings, spec.planes, spec.scalars, spec.aliases};
    return Checked{outcome_of([&] {
                     load_recurrence_plane_application(image, "k.osb", abi, level, compression, spec.role,
                                                       spec.bindings, spec.planes, spec.scalars, spec.aliases);
                   }),
                   outcome_of([&] { check_recurrence_plane_record(abi, spec.role, lists); })};
  };
  const Outcome shape = failure(ErrorKind::Integrity, "recurrence P-kernel output does not map to the expected split-complex destination");
  const struct {
    Checked got;
    Outcome expected;
    // False marks the checks that need the application itself: its input plane count, its
    // optimization level and its compression. For those the record check alone must pass, while
    // the load still refuses.
    bool record = true;
  } cases[] = {
      // The role is judged before the ABI.
      {load_with([](ExecutorSpec& s) { s.role = DirectExecutorRole::Source; }, "other"),
       failure(ErrorKind::Compatibility,
               "recurrence source executors are Trindle SourceIR intrinsics, not OstRel plane applications")},
      {load_with([](ExecutorSpec&) {}, "velmorra-ostrel-plane-application-V2"),
       failure(ErrorKind::Compatibility,
               "unsupported recurrence OstRel plane-application ABI velmorra-ostrel-plane-application-V2; regenerate the "
               "prepared model with this VelMorra version")},
      {load_with([](ExecutorSpec& s) { s.bindings.pop_back(); }),
       failure(ErrorKind::Integrity, "recurrence OstRel split-complex binding has an odd plane count")},
      {load_with([](ExecutorSpec& s) { s.bindings.resize(6); }),
       failure(ErrorKind::Integrity, "OstRel plane application k.osb stores 8 input planes, expected 6"), false},
      {load_with([](ExecutorSpec&) {}, kExecutorAbi, 2),
       failure(ErrorKind::Integrity,
               "recurrence OstRel plane application k.osb stores optimization level 0, but its authenticated template "
               "declares optimization level 2; regenerate the prepared model"),
       false},
      {load_with([](ExecutorSpec&) {}, kExecutorAbi, 0, true),
       failure(ErrorKind::Integrity,
               "recurrence OstRel plane application k.osb stores compression false, but its authenticated "
               "prepared-kernel manifest declares compression true; regenerate the prepared model"),
       false},
      {load_with([](ExecutorSpec& s) { std::swap(s.scalars[0], s.scalars[1]); }),
       failure(ErrorKind::Integrity, "recurrence scalar sources 0 and 1 must be the exact factor real and imaginary values")},
      {load_with([](ExecutorSpec& s) { s.bindings[1] = plane_binding(7); }),
       failure(ErrorKind::Integrity, "recurrence P-kernel input plane projection is out of bounds")},
      {load_with([](ExecutorSpec& s) { s.bindings[5] = scalar_binding(5); }),
       failure(ErrorKind::Integrity, "recurrence P-kernel broadcast projection is out of bounds")},
      {load_with([](ExecutorSpec& s) { s.aliases[1] = 7; }),
       failure(ErrorKind::Integrity, "recurrence P-kernel destination projection is out of bounds")},
      {load_with([](ExecutorSpec& s) { s.planes[5] = amplitude_destination(0, false); }), shape},
      {load_with([](ExecutorSpec& s) { s.aliases = {6, 5}; }), shape},
      {load_with([](ExecutorSpec& s) { s.role = DirectExecutorRole::Closure; }), shape},
      {load_with([](ExecutorSpec& s) { s.planes[6] = current_destination(1, true); }),
       failure(ErrorKind::Integrity, "recurrence P-kernel output pair maps to different destination components")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.loaded, c.expected);
    // The streamed message names the failing case, as the table entries have no labels of their
    // own.
    EXPECT_EQ(c.got.record, c.record ? c.expected : test::ok()) << c.expected.message;
  }
  // Seven bindings are refused before the bytes are read.
  EXPECT_EQ(outcome_of([] {
              load_recurrence_plane_application({}, "k.osb", kExecutorAbi, 0, false, DirectExecutorRole::Closure,
                                                std::vector<PB>(7), {}, {}, {});
            }),
            failure(ErrorKind::Integrity, "recurrence OstRel split-complex binding has an odd plane count"));
}

TEST(RecurrencePlaneExecutorLoad, BroadcastCatalogs) {
  ExecutorSpec spec{"( [ (mul, (out, 0), [(param, 0), (param, 1)], 2) ], 0, [] )",
                    DirectExecutorRole::Contribution,
                    {scalar_binding(3), plane_binding(0), scalar_binding(3), scalar_binding(2)},
                    {parent_plane(0, 0, false), current_destination(0, false), current_destination(0, true)},
                    {factor_part(false), factor_part(true), factor_part(false), literal(2.5)},
                    {1, 2}};
  const auto executor = spec.load();
  EXPECT_EQ(executor->broadcast_binding_map,
            (std::vector<std::optional<std::uint32_t>>{0, std::nullopt, 0, 1}));
  EXPECT_EQ(executor->broadcast_catalog, (std::vector<std::uint32_t>{3, 2}));
  // Slot 1 holds scalar 2, which is an exact factor part, so its value depends on the row. Slot 0
  // holds the literal 2.5 and is not listed.
  EXPECT_EQ(executor->exact_factor_slots, std::vector<std::uint32_t>{1});
  const PlaneExecutorEntry entry = plane_executor_entry(*executor);
  EXPECT_EQ(entry.role, DirectExecutorRole::Contribution);
  // The entry's context is the raw executor pointer, so the executor must outlive the entry.
  EXPECT_EQ(entry.context, executor.get());
  EXPECT_EQ(entry.function, &run_contribution_plane_rows);
}

TEST(RecurrencePlaneExecutorRun, ContributionRowsOverwriteOrAdd) {
  const auto executor = contribution_spec().load();
  constexpr std::uint32_t kPitch = 16;
  // The active count is kept below the pitch, so that writes past the active points, into points
  // 13 to 15, would show up.
  constexpr std::uint32_t kActive = 13;
  PlaneExecutorArena arena(kPitch);
  const PlaneExecutorArena before = arena;
  // Row 0 initializes current 5 from currents 0 and 1; row 1 adds into current 5 from 2 and 3;
  // row 2 adds into current 6 from 4 and 0 with the second momentum form.
  const std::vector<DirectContributionRow> rows = {contribution_row(0, 1, 0, 5, 0, kDirectContributionOverwrite),
                                                   contribution_row(2, 3, 1, 5, 3, 0),
                                                   contribution_row(4, 0, 1, 6, 1, 0)};
  const PlaneCall call = call_plane_rows(&run_contribution_plane_rows, executor.get(), rows, kActive, arena);
  ASSERT_EQ(call.status, 0) << (call.parked ? call.parked->message : "");
  const cplx param = before.parameter(0);
  auto term = [&](std::uint32_t a, std::uint32_t b, std::uint32_t form, std::uint32_t p) {
    return before.current(a, p) * before.current(b, p) + cplx(before.momentum(form, 1, p), 0) * param;
  };
  for (std::uint32_t p = 0; p < kPitch; ++p) {
    if (p < kActive) {
      // The old value of current 5 is missing from this sum because row 0 overwrites it; row 1
      // then adds to the result of row 0, so the rows must run in order. The comparison is exact,
      // so regrouping the terms here could fail the test by a rounding difference.
      const cplx five = before.factor(0) * term(0, 1, 0, p) + before.factor(3) * term(2, 3, 1, p);
      EXPECT_EQ(arena.current(5, p), five) << p;
      EXPECT_EQ(arena.current(6, p), before.current(6, p) + before.factor(1) * term(4, 0, 1, p)) << p;
    } else {
      EXPECT_EQ(arena.current(5, p), before.current(5, p)) << p;
    }
    EXPECT_EQ(arena.current(0, p), before.current(0, p));
  }
  // The first call built the row table; a second call over the same rows reuses it.
  ASSERT_EQ(executor->multi_point.row_tables.size(), 1u);
  // Three rows, each with eight input and two output descriptors of 16 bytes, make 480 bytes.
  EXPECT_EQ(executor->multi_point.row_tables[0].descriptor_bytes, 3u * (8 + 2) * 16);
  executor->multi_point.row_tables[0].descriptor_bytes = 12345;  // a mark the rebuild would lose
  // The warm call allocates nothing.
  std::int32_t status = -1;
  // The function is called directly, so the measurement leaves out any work done by the call
  // helper. The outer status starts at -1, which keeps a call that did not run from passing as
  // success.
  EXPECT_EQ(test::heap_peak_of([&] {
              status = run_contribution_plane_rows(executor.get(), rows.data(), rows.size(), kActive,
                                                   arena.workspace(), arena.momentum_view(), arena.parameters(),
                                                   arena.factors());
            }),
            0u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(executor->multi_point.row_tables[0].descriptor_bytes, 12345u);
  // Traffic: scratch out and back for two planes per row; broadcast reads of three slots per row
  // plus one refill of each slot of 16 values, the second call refilling nothing.
  EXPECT_EQ(executor->scratch_traffic, 2u * 3 * (2 * kActive * 2 * 8));
  // The reads count active points, but a refill covers the whole pitch: 2 * 3 * 3 * 13 * 8 = 1872
  // bytes read plus 3 * 16 * 8 = 384 bytes refilled gives 2256.
  EXPECT_EQ(executor->broadcast_traffic, 2u * 3 * 3 * kActive * 8 + 3 * kPitch * 8);
  // Moving the current arena rebuilds the tables.
  PlaneExecutorArena moved = arena;
  EXPECT_EQ(call_plane_rows(&run_contribution_plane_rows, executor.get(), rows, kActive, moved).status, 0);
  EXPECT_EQ(executor->multi_point.row_tables.size(), 1u);
  EXPECT_NE(executor->multi_point.row_tables[0].descriptor_bytes, 12345u);
}

TEST(RecurrencePlaneExecutorRun, FinalizationByTheDirectPathOrThroughScratch) {
  const auto executor = finalization_spec().load();
  constexpr std::uint32_t kPitch = 8;
  // The row uses current 2 as both parent and destination and momentum form 1. The program reads
  // component 1 of the parent, which is current 3, and writes component 0, which is current 2, so
  // the input is not overwritten. The three row vectors stay alive together because tables are
  // keyed by row address.
  const std::vector<DirectFinalizationRow> unit = {{2, 2, 0, 1, 1, 0, 0}};  // factor 1 + 0i
  const std::vector<DirectFinalizationRow> signed_zero = {{2, 2, 0, 1, 2, 0, 0}};  // factor 1 - 0i
  const std::vector<DirectFinalizationRow> scaled = {{2, 2, 0, 1, 0, 0, 0}};  // factor 0.5 + 1.5i
  PlaneExecutorArena direct(kPitch);
  const PlaneExecutorArena before = direct;
  // These copies are taken before the first run, so all three runs start from the same numbers.
  PlaneExecutorArena through_scratch = direct;
  PlaneExecutorArena scaled_arena = direct;
  ASSERT_EQ(call_plane_rows(&run_finalization_plane_rows, executor.get(), unit, kPitch, direct).status, 0);
  EXPECT_EQ(executor->scratch_traffic, 0u);
  ASSERT_TRUE(executor->multi_point.row_tables[0].rows[0].direct_table);
  ASSERT_EQ(call_plane_rows(&run_finalization_plane_rows, executor.get(), signed_zero, kPitch, through_scratch).status, 0);
  // The factor 1 - 0i compares equal to 1 + 0i, yet it goes through scratch, so numeric equality
  // alone does not select the direct path. The traffic is 2 directions * 8 points * 2 planes * 8
  // bytes = 256.
  EXPECT_EQ(executor->scratch_traffic, 2u * kPitch * 2 * 8);
  ASSERT_EQ(call_plane_rows(&run_finalization_plane_rows, executor.get(), scaled, kPitch, scaled_arena).status, 0);
  for (std::uint32_t p = 0; p < kPitch; ++p) {
    const cplx c = before.current(3, p);
    const cplx output = c * c + cplx(before.momentum(1, 0, p), 0);
    EXPECT_EQ(direct.current(2, p), output) << p;
    EXPECT_EQ(through_scratch.current(2, p), output) << p;
    EXPECT_EQ(scaled_arena.current(2, p), before.factor(0) * output) << p;
    EXPECT_EQ(direct.current(3, p), c);
  }
}

TEST(RecurrencePlaneExecutorRun, ClosureRowsAddIntoAmplitudes) {
  const auto executor = closure_spec().load();
  PlaneExecutorArena arena(8);
  const PlaneExecutorArena before = arena;
  // Both rows end in amplitude 1, with factors 0 and 3. Since the program takes component 1 of the
  // second parent, the products are current 0 times current 3 and current 4 times current 7.
  const std::vector<DirectClosureRow> rows = {{0, 2, 0, 1, 1, 0, 0, 2, 0, 0, 0}, {4, 6, 1, 0, 1, 3, 0, 2, 0, 0, 0}};
  ASSERT_EQ(call_plane_rows(&run_closure_plane_rows, executor.get(), rows, 5, arena).status, 0);
  for (std::uint32_t p = 0; p < 5; ++p) {
    // Neither row replaces the old amplitude: the starting value stays in the sum, and the second
    // row adds to the result of the first.
    const cplx expected = before.amplitude(1, p) + before.factor(0) * (before.current(0, p) * before.current(3, p)) +
                          before.factor(3) * (before.current(4, p) * before.current(7, p));
    EXPECT_EQ(arena.amplitude(1, p), expected) << p;
    EXPECT_EQ(arena.amplitude(0, p), before.amplitude(0, p));
  }
  // A closure whose second parent is absent cannot give the second parent's planes.
  const std::vector<DirectClosureRow> orphan = {{0, kNoRow, 0, kNoRow, 0, 0, 0, 2, 0, 0, 0}};
  EXPECT_EQ(call_plane_rows(&run_closure_plane_rows, executor.get(), orphan, 5, arena).parked,
            failure(ErrorKind::Integrity, "recurrence row has no requested parent"));
}

TEST(RecurrencePlaneExecutorRun, Statuses) {
  const auto contribution = contribution_spec().load();
  const auto finalization = finalization_spec().load();
  PlaneExecutorArena arena(8);
  // Row arrays live for the whole test: row tables are keyed by their addresses.
  const std::vector<DirectContributionRow> rows = {contribution_row(0, 1, 0, 5, 0, 0)};
  const std::vector<DirectContributionRow> none;
  // Each bad row has one index just past its catalog: factor 4 of four, momentum form 2 of two,
  // and current 8 of eight.
  const std::vector<DirectContributionRow> bad_factor = {contribution_row(0, 1, 0, 5, 4, 0)};
  const std::vector<DirectContributionRow> bad_momentum = {contribution_row(0, 1, 2, 5, 0, 0)};
  const std::vector<DirectContributionRow> bad_destination = {contribution_row(0, 1, 0, 8, 0, 0)};
  const DirectExecutorFn run = &run_contribution_plane_rows;
  // The calls run in order while this table is initialized, before the loop checks any of them.
  // They share one executor, so a failed call must leave it usable for the next.
  const struct {
    PlaneCall call;
    std::int32_t status;
    std::optional<Outcome> parked;
  } cases[] = {
      {call_plane_rows(run, nullptr, rows, 8, arena), 1, std::nullopt},
      {call_plane_rows(run, contribution.get(), none, 8, arena, 1), 2, std::nullopt},
      {call_plane_rows(run, contribution.get(), rows, 8, arena, 0), 2, std::nullopt},
      {call_plane_rows(run, contribution.get(), rows, 0, arena), 2, std::nullopt},
      {call_plane_rows(run, finalization.get(), rows, 8, arena), 3, std::nullopt},
      {call_plane_rows(run, contribution.get(), rows, 9, arena), 4,
       failure(ErrorKind::InvalidArgument, "recurrence OstRel point range or momentum stride is invalid")},
      {call_plane_rows(run, contribution.get(), bad_factor, 8, arena), 4,
       failure(ErrorKind::Integrity, "recurrence exact factor is outside its split-complex catalog")},
      {call_plane_rows(run, contribution.get(), bad_momentum, 8, arena), 4,
       failure(ErrorKind::Integrity, "recurrence momentum projection is out of bounds")},
      {call_plane_rows(run, contribution.get(), bad_destination, 8, arena), 4,
       failure(ErrorKind::Integrity, "recurrence plane projection is outside its arena")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call.status, c.status);
    EXPECT_EQ(c.call.parked, c.parked);
  }
  // Same rows, another count.
  EXPECT_EQ(call_plane_rows(run, contribution.get(), rows, 8, arena).status, 0);
  const std::vector<DirectContributionRow> two = {rows[0], rows[0]};
  EXPECT_EQ(call_plane_rows(run, contribution.get(), two, 8, arena, 2).status, 0);
  // The address matches the table bound for two rows, but the count is now 1. A table is tied to
  // both, so the call is refused instead of using descriptors bound for another row set.
  EXPECT_EQ(call_plane_rows(run, contribution.get(), two, 8, arena, 1).parked,
            failure(ErrorKind::Integrity, "recurrence row table identity changed after its descriptors were bound"));
  // A workspace in use: a contained failure, and the workspace stays with its holder.
  contribution->multi_point.in_use = true;
  EXPECT_EQ(call_plane_rows(run, contribution.get(), rows, 8, arena).parked,
            failure(ErrorKind::Internal, "recurrence OstRel executor panicked: plane executor workspace is already in use"));
  EXPECT_TRUE(contribution->multi_point.in_use);
  EXPECT_EQ(outcome_of([&] { contribution->invalidate_row_tables(); }),
            failure(ErrorKind::Internal, "cannot invalidate recurrence OstRel row tables during an active call"));
  // Invalidation is refused while the flag is set, so it must be released first. Afterwards the
  // tables are gone and the workspace no longer counts as bound.
  contribution->multi_point.in_use = false;
  contribution->invalidate_row_tables();
  EXPECT_TRUE(contribution->multi_point.row_tables.empty());
  EXPECT_FALSE(contribution->multi_point.bound);
  // A momentum pitch other than the workspace's.
  clear_direct_executor_error();
  DirectMomentumView other_pitch = arena.momentum_view();
  other_pitch.point_pitch = 16;
  // These two calls bypass the helper, because it would clear the slot before the second call and
  // take the error after the first. Left alone, the pitch error stays parked and the later factor
  // error does not replace it.
  EXPECT_EQ(run(contribution.get(), rows.data(), 1, 8, arena.workspace(), other_pitch, arena.parameters(),
                arena.factors()),
            4);
  // The first error parked on a thread wins.
  EXPECT_EQ(run(contribution.get(), bad_factor.data(), 1, 8, arena.workspace(), arena.momentum_view(),
                arena.parameters(), arena.factors()),
            4);
  const std::optional<TrindleError> first = take_direct_executor_error();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message(), "recurrence OstRel point range or momentum stride is invalid");
  // A finalization row cannot reach an amplitude destination.
  ExecutorSpec reaching = finalization_spec();
  // Plane 2 is the momentum input, so this makes the program read from an amplitude. The load
  // accepts it because the index is still in bounds; the refusal comes only when the row is
  // resolved.
  reaching.planes[2] = amplitude_destination(0, false);
  EXPECT_EQ(call_plane_rows(&run_finalization_plane_rows, reaching.load().get(),
                            std::vector<DirectFinalizationRow>{{2, 2, 0, 1, 1, 0, 0}}, 8, arena)
                .parked,
            failure(ErrorKind::Integrity, "recurrence row has no amplitude destination"));
}

TEST(RecurrencePlaneExecutorRun, TrafficSaturates) {
  const auto executor = contribution_spec().load();
  PlaneExecutorArena arena(8);
  // One call moves 2 * 8 * 2 * 8 = 256 bytes through scratch, far more than the 1 left before the
  // limit. A counter that wrapped would end at 254 instead of the maximum.
  executor->scratch_traffic = std::numeric_limits<std::uint64_t>::max() - 1;
  // Filling three slots of eight doubles already costs 192 bytes, more than the 100 left, even
  // before the reads are counted.
  executor->broadcast_traffic = std::numeric_limits<std::uint64_t>::max() - 100;
  ASSERT_EQ(call_plane_rows(&run_contribution_plane_rows, executor.get(),
                            std::vector{contribution_row(0, 1, 0, 5, 0, 0)}, 8, arena)
                .status,
            0);
  EXPECT_EQ(executor->scratch_traffic, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(executor->broadcast_traffic, std::numeric_limits<std::uint64_t>::max());
}

TEST(RecurrencePlaneExecutorRun, APitchChangeResetsTablesAndBroadcasts) {
  const auto executor = contribution_spec().load();
  const std::vector<DirectContributionRow> rows = {contribution_row(0, 1, 0, 5, 0, 0)};
  PlaneExecutorArena wide(64);
  PlaneExecutorArena narrow(32);
  PlaneExecutorWorkspace& workspace = executor->multi_point;
  // The broadcast traffic of one call: three slot reads per point, plus the refills.
  auto broadcast_of_call = [&](PlaneExecutorArena& arena, std::uint32_t points) {
    const std::uint64_t before = executor->broadcast_traffic;
    EXPECT_EQ(call_plane_rows(&run_contribution_plane_rows, executor.get(), rows, points, arena).status, 0);
    // Subtracting the three reads per point leaves only the refill bytes, so 0 means that every
    // slot still held its value.
    return executor->broadcast_traffic - before - 3 * points * 8;
  };
  EXPECT_EQ(broadcast_of_call(wide, 64), 3u * 64 * 8);
  workspace.row_tables[0].descriptor_bytes = 12345;
  EXPECT_EQ(broadcast_of_call(wide, 64), 0u);
  EXPECT_EQ(workspace.row_tables[0].descriptor_bytes, 12345u);
  // The scalar values are the same as before, but a new pitch resizes the slots and the cached
  // values no longer count. The refill is 3 * 32 * 8 = 768 bytes, and going back to pitch 64 costs
  // a full refill again.
  EXPECT_EQ(broadcast_of_call(narrow, 32), 3u * 32 * 8);
  EXPECT_EQ(workspace.sized_pitch, 32u);
  EXPECT_EQ(workspace.scratch.size(), 2u * 32);
  EXPECT_EQ(broadcast_of_call(wide, 64), 3u * 64 * 8);
  EXPECT_EQ(workspace.sized_pitch, 64u);
  // Only one table remains after three changes of arena and pitch: old tables are dropped at a
  // reset, not kept for a return to the earlier pitch.
  ASSERT_EQ(workspace.row_tables.size(), 1u);
  EXPECT_NE(workspace.row_tables[0].descriptor_bytes, 12345u);
  // A single point runs in the other workspace.
  PlaneExecutorArena single(1);
  EXPECT_EQ(broadcast_of_call(single, 1), 3u * 8);
  EXPECT_EQ(executor->single_point.sized_pitch, 1u);
  // The pitch of the first workspace is unchanged, so the single-point call did not cost it its
  // tables or broadcast values.
  EXPECT_EQ(workspace.sized_pitch, 64u);
}

TEST(PlaneExecutorWorkspace, BroadcastSlotsAndScalarValues) {
  PlaneExecutorWorkspace workspace;
  // The arguments after the workspace are the pitch, the scratch planes and the broadcast slots: 2
  // planes of 4 points give the 8 scratch values checked next.
  ensure_plane_workspace(workspace, 4, 2, 2);
  EXPECT_EQ(workspace.scratch, std::vector<double>(8, 0.0));
  EXPECT_EQ(workspace.cache.size(), 2u);
  // A first write of 0.0 still counts as a change, so an unfilled slot is not mistaken for one
  // holding zero. Slot 1 begins at element 1 * 4 = 4.
  const BroadcastWrite first = write_broadcast_slot(workspace, 1, 0.0);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.plane, workspace.broadcast.data() + 4);
  EXPECT_FALSE(write_broadcast_slot(workspace, 1, 0.0).changed);
  // The cache must tell values apart by more than ==: -0.0 equals 0.0 but has to be written, while
  // a repeated NaN, which is unequal to itself, must not cause another refill. Element 7 is the
  // last of slot 1, so the sign reached the end of the slot.
  EXPECT_TRUE(write_broadcast_slot(workspace, 1, -0.0).changed);
  EXPECT_TRUE(std::signbit(workspace.broadcast[7]));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(write_broadcast_slot(workspace, 0, nan).changed);
  EXPECT_FALSE(write_broadcast_slot(workspace, 0, nan).changed);
  EXPECT_EQ(outcome_of([&] { write_broadcast_slot(workspace, 2, 1.0); }),
            failure(ErrorKind::Internal, "broadcast plane is outside its persistent workspace"));
  // The same sizing keeps everything; no broadcast slots give empty buffers.
  ensure_plane_workspace(workspace, 4, 2, 2);
  EXPECT_FALSE(write_broadcast_slot(workspace, 0, nan).changed);
  ensure_plane_workspace(workspace, 4, 2, 0);
  EXPECT_TRUE(workspace.broadcast.empty());
  EXPECT_TRUE(workspace.cache.empty());
  // The product 2^40 * 2^40 = 2^80 does not fit in 64 bits, so the size must be checked before
  // anything is allocated.
  EXPECT_EQ(outcome_of([&] { ensure_plane_workspace(workspace, std::uint64_t{1} << 40, std::uint64_t{1} << 40, 0); }),
            failure(ErrorKind::Internal, "recurrence scratch size overflows"));

  const double re[] = {1.0, 2.0};
  const double im[] = {-1.0, -2.0};
  // The imaginary pointer is null, which is acceptable for a parameter as long as only real parts
  // are asked for. Index 1 then gives 2.0, while asking for an imaginary part is refused.
  const DirectSplitPlanes parameters{re, nullptr, 2};
  const DirectSplitPlanes factors{re, im, 2};
  EXPECT_EQ(scalar_projection_value(parameter_part(1, false), 0, parameters, factors), 2.0);
  // The projection itself holds index 0; the factor index 1 passed beside it picks the value -2.0.
  EXPECT_EQ(scalar_projection_value(factor_part(true), 1, parameters, factors), -2.0);
  EXPECT_EQ(scalar_projection_value(literal(4.5), 0, parameters, factors), 4.5);
  const struct {
    Outcome got;
    Outcome expected;
  } cases[] = {
      {outcome_of([&] { scalar_projection_value(parameter_part(2, false), 0, parameters, factors); }),
       failure(ErrorKind::Integrity, "recurrence model parameter is outside its split-complex catalog")},
      {outcome_of([&] { scalar_projection_value(parameter_part(0, true), 0, parameters, factors); }),
       failure(ErrorKind::Integrity, "recurrence model parameter catalog has a null pointer")},
      {outcome_of([&] { scalar_projection_value(factor_part(false), 2, parameters, factors); }),
       failure(ErrorKind::Integrity, "recurrence exact factor is outside its split-complex catalog")},
      // Either null factor pointer refuses, even for the real part.
      {outcome_of([&] { scalar_projection_value(factor_part(false), 0, parameters, DirectSplitPlanes{re, nullptr, 2}); }),
       failure(ErrorKind::Integrity, "recurrence exact factor is outside its split-complex catalog")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace trindle
