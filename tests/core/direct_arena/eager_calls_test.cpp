// Eager kernel calls over the active tile: native DirectTables through their call view, and plane
// applications row by row, in place or through the scratch.
#include "direct_arena/eager/eager_calls.hpp"

#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "direct_arena/eager/eager_arena.hpp"
#include "direct_arena/eager/eager_binding.hpp"
#include "direct_arena/eager/eager_schedule.hpp"
#include "evaluator/ostrel_eager_direct.hpp"
#include "support/c_shared_library.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using cplx = std::complex<double>;
using test::Outcome;
using test::outcome_of;

// The formula tests run 7 of these 8 points, which leaves one point to show that nothing past the
// requested count is written.
constexpr std::uint32_t kCallsTile = 8;
// This makes 32 planes with ids 0 to 31, so component 16 is the first whose planes fall outside
// the table.
constexpr std::uint32_t kCallsComponents = 16;  // current component c has planes 2c and 2c + 1
// The prepared spec, the callable map and the native symbol all use this id and have to agree on
// it.
constexpr std::uint32_t kCallsKernel = 5;

// Factor 0 is 1 + 0i, factor 1 is 1 - 0.0i.
const std::vector<double> kCallsFactorRe = {1.0, 1.0, 0.5, -1.25};
// Factors 0 and 1 compare equal with ==, as -0.0 equals 0.0; only the sign of the zero separates
// them. Factors 2 and 3 have two nonzero parts, so a swapped part or a wrong sign in the product
// shows up.
const std::vector<double> kCallsFactorIm = {0.0, -0.0, 2.0, 0.75};

std::vector<std::uint8_t> calls_words(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> table;
  for (const std::uint32_t word : words) append_le(table, word);
  return table;
}

// The current planes of a tile of 8 points, their values varying with the plane and the point.
EagerDirectTableWorkspace calls_workspace() {
  // The push order fixes the numbering: component c lands at ids 2c and 2c + 1, which the row,
  // attachment and value helpers all assume.
  std::vector<EagerDirectPlaneRef> catalog;
  for (std::uint32_t c = 0; c < kCallsComponents; ++c) {
    catalog.push_back({0, c});
    catalog.push_back({1, c});
  }
  EagerDirectTableWorkspace table = build_eager_direct_table_workspace(
      kCallsComponents, 1, kCallsTile, std::move(catalog), 0, 0, {}, kCallsFactorRe, kCallsFactorIm);
  // Values depend only on plane id and point, so a second workspace built by this function serves
  // as the untouched reference after a run. The steps are exact binary fractions: plane 2 at point
  // 1 holds 0.375 + 0.125 - 0.140625 = 0.359375.
  for (std::size_t id = 0; id < table.plane_table.size(); ++id) {
    for (std::uint32_t p = 0; p < kCallsTile; ++p) {
      table.plane_table[id].data[p] = 0.375 + 0.0625 * static_cast<double>(id) - 0.140625 * p;
    }
  }
  return table;
}

// Takes plane ids, not components; callers pass 2c and 2c + 1.
cplx calls_value(const EagerDirectTableWorkspace& table, std::uint32_t re, std::uint32_t im, std::uint32_t p) {
  return {table.plane_table[re].data[p], table.plane_table[im].data[p]};
}

cplx calls_scaled(std::uint32_t factor, cplx v) {
  const double fr = kCallsFactorRe[factor];
  const double fi = kCallsFactorIm[factor];
  return {fr * v.real() - fi * v.imag(), fr * v.imag() + fi * v.real()};
}

// The kernel's outputs at point p for the inputs of components `inputs`.
std::vector<cplx> calls_outputs(const EagerDirectTableWorkspace& table, const std::vector<std::uint32_t>& inputs,
                                std::size_t outputs, std::uint32_t p) {
  std::vector<cplx> x;
  for (const std::uint32_t c : inputs) x.push_back(calls_value(table, 2 * c, 2 * c + 1, p));
  return test::chain_formula(x, outputs);
}

// Every value of the current planes, point by point.
std::vector<double> calls_snapshot(const EagerDirectTableWorkspace& table) {
  // Plane id times 8 plus the point is the position of a value, which lets a test work back from a
  // position to its component.
  std::vector<double> values;
  for (const EagerDirectPlaneDescriptor& plane : table.plane_table) {
    values.insert(values.end(), plane.data, plane.data + kCallsTile);
  }
  return values;
}

// Kernel 5: three complex inputs, two outputs (rows of 32 and 24 bytes).
EagerPreparedKernel calls_kernel_spec() {
  // Three complex inputs take six plane ids plus two range words, 8 words or 32 bytes. Two outputs
  // take four ids plus the factor and the flag, 6 words or 24 bytes.
  EagerPreparedKernel spec;
  spec.kernel_id = kCallsKernel;
  spec.inputs = {{0, 0}, {1, 1}, {4, 0}};
  spec.output_arity = 2;
  spec.contract = EagerKernelContract::Vertex;
  return spec;
}

// Bound on first use and then shared by every caller, so a test that needs a different spec has to
// change a copy.
std::shared_ptr<const EagerDirectCallable> calls_plane_callable() {
  static const std::shared_ptr<const EagerDirectCallable> callable =
      bind_eager_direct_kernel(test::ostrel_eager_entry(calls_kernel_spec()), calls_kernel_spec());
  return callable;
}

// The map is a temporary with a single entry. After the return it is the call that keeps the
// callable alive.
EagerDirectCall calls_call(std::shared_ptr<const EagerDirectCallable> callable, const std::vector<std::uint32_t>& rows,
                           const std::vector<std::uint32_t>& attachments) {
  return build_eager_direct_call({{kCallsKernel, std::move(callable)}}, kCallsKernel, calls_words(rows),
                                 calls_words(attachments));
}

// The invocation row words of inputs at components c0, c1, c2.
std::vector<std::uint32_t> calls_row(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t first,
                                     std::uint32_t count) {
  // For example, components 3, 4, 5 with first 2 and count 1 give 6, 7, 8, 9, 10, 11, 2, 1.
  return {2 * c0, 2 * c0 + 1, 2 * c1, 2 * c1 + 1, 2 * c2, 2 * c2 + 1, first, count};
}

// The attachment row words writing outputs 0 and 1 to components d0 and d1.
std::vector<std::uint32_t> calls_attachment(std::uint32_t d0, std::uint32_t d1, std::uint32_t factor,
                                            std::uint32_t accumulate) {
  // For example, components 8 and 9 with factor 3 and accumulation give 16, 17, 18, 19, 3, 1.
  return {2 * d0, 2 * d0 + 1, 2 * d1, 2 * d1 + 1, factor, accumulate};
}

// The order of the parts sets the row indices, and the invocation rows refer to attachments by
// those indices.
std::vector<std::uint32_t> calls_join(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> words;
  for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
  return words;
}

// ---------------------------------------------------------------------------------------------
// Native tables, with a stand-in that records its view and answers a set status.

struct CallsProbe {
  std::int32_t status = 0;
  int calls = 0;
  // A copy of the struct whose pointers still lead into the call and the workspace, so both must
  // be alive when a test follows or compares them.
  EagerDirectCallView view{};
};
// The table function receives nothing but the view, so its status and its records pass through
// this global. Every test that uses the probe resets it before its first run.
CallsProbe calls_probe;

// Copies the view by value so that a test can inspect it after the run has returned.
std::int32_t calls_probe_table(const EagerDirectCallView* view) {
  ++calls_probe.calls;
  calls_probe.view = *view;
  return calls_probe.status;
}

std::shared_ptr<const EagerDirectCallable> calls_probe_callable() {
  auto callable = std::make_shared<EagerDirectCallable>();
  // The widths have to match the row helpers, three inputs and two outputs, or the tables would be
  // cut at the wrong stride.
  callable->spec = check_eager_direct_table_widths(3, 2);
  callable->name = "probe_k5";
  callable->kernel = EagerNativeTableCallable{&calls_probe_table, nullptr};
  return callable;
}

// Two invocation rows naming three attachments.
EagerDirectCall calls_probe_call() {
  // Row 0 takes attachments 0 and 1, row 1 takes attachment 2.
  return calls_call(calls_probe_callable(), calls_join({calls_row(0, 1, 2, 0, 2), calls_row(3, 4, 5, 2, 1)}),
                    calls_join({calls_attachment(6, 7, 2, 0), calls_attachment(8, 9, 3, 1),
                                calls_attachment(10, 11, 0, 0)}));
}

TEST(EagerCallsPoints, PointCountAndActiveTile) {
  EagerDirectTableWorkspace table = calls_workspace();
  const std::vector<EagerDirectCall> calls = {calls_probe_call()};
  calls_probe = {};
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls(calls, table, 0); }),
            test::invalid_argument("eager direct-table point count must be positive"));
  // With no calls to run, even a point count of zero is accepted, so the empty list is decided
  // before the count is checked.
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls({}, table, 0); }), test::ok());
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls(calls, table, 9); }),
            test::invalid_argument("eager direct-table point range 0..9 exceeds active tile 8"));
  // The limit follows the active tile, not the 8 points the planes were built with: 6 points are
  // now refused and 5 still run.
  table.workspace.activate(5);
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls(calls, table, 6); }),
            test::invalid_argument("eager direct-table point range 0..6 exceeds active tile 5"));
  // All refusals so far came before the table function was entered.
  EXPECT_EQ(calls_probe.calls, 0);
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls(calls, table, 5); }), test::ok());
  EXPECT_EQ(calls_probe.calls, 1);
}

TEST(EagerCallsNative, ViewCarriesTheCallAndTheArena) {
  EagerDirectTableWorkspace table = calls_workspace();
  const EagerDirectCall call = calls_probe_call();
  calls_probe = {};
  // Nonzero marks: the zeros expected below can only come from the view that the run passes in,
  // not from the reset probe.
  calls_probe.view.reserved = calls_probe.view.padding = 77;
  run_eager_direct_calls({&call, 1}, table, 7);
  const EagerDirectCallView& view = calls_probe.view;
  // Pointer equality shows that the kernel reads the call's own bytes and the arena's own arrays,
  // with no copy between them.
  EXPECT_EQ(view.invocation_table, call.invocation_table.data());
  EXPECT_EQ(view.invocation_row_count, 2u);
  EXPECT_EQ(view.invocation_row_stride, 32u);
  EXPECT_EQ(view.attachment_table, call.attachment_table.data());
  EXPECT_EQ(view.attachment_row_count, 3u);
  EXPECT_EQ(view.attachment_row_stride, 24u);
  EXPECT_EQ(view.planes, table.plane_table.data());
  EXPECT_EQ(view.plane_count, 2 * kCallsComponents);
  EXPECT_EQ(view.scalar_count, 0u);
  // An empty scalar catalog is passed as a null pointer with a count of zero.
  EXPECT_EQ(view.scalars, nullptr);
  EXPECT_EQ(view.factor_real, table.factor_re.data());
  EXPECT_EQ(view.factor_imag, table.factor_im.data());
  EXPECT_EQ(view.factor_count, 4u);
  EXPECT_EQ(view.reserved, 0u);
  // The requested count, not the tile of 8.
  EXPECT_EQ(view.point_count, 7u);
  EXPECT_EQ(view.padding, 0u);

  // Changed after the call was built, so the second run shows that the view takes its scalars from
  // the workspace at run time.
  table.scalar_catalog = {3, 8};
  run_eager_direct_calls({&call, 1}, table, 7);
  EXPECT_EQ(calls_probe.view.scalar_count, 2u);
  EXPECT_EQ(calls_probe.view.scalars, table.scalar_catalog.data());
}

TEST(EagerCallsNative, StatusesAndTheFirstFailureEndsTheList) {
  EagerDirectTableWorkspace table = calls_workspace();
  // Two equal calls make the probe's counter tell whether the list went on after the first status.
  const std::vector<EagerDirectCall> calls = {calls_probe_call(), calls_probe_call()};
  struct Case {
    std::int32_t status;
    Outcome expected;
  };
  const auto evaluation = [](const char* message) { return test::failure(ErrorKind::Evaluation, message); };
  // Statuses 1 to 3 have messages of their own, and any other nonzero value, negative ones
  // included, is reported as unknown. The smallest 32-bit value has no positive counterpart, so it
  // checks that the number is printed without being negated in 32 bits.
  const Case cases[] = {
      {0, test::ok()},
      {1, test::failure(ErrorKind::Internal, "eager Direct-Arena callable probe_k5 has an invalid context")},
      {2, test::integrity("eager Direct-Arena callable probe_k5 rejected its authenticated call view")},
      {3, evaluation("eager Direct-Arena callable probe_k5 failed during generated execution")},
      {7, evaluation("eager Direct-Arena callable probe_k5 returned unknown status 7")},
      {-3, evaluation("eager Direct-Arena callable probe_k5 returned unknown status -3")},
      {std::numeric_limits<std::int32_t>::min(),
       evaluation("eager Direct-Arena callable probe_k5 returned unknown status -2147483648")},
  };
  for (const Case& c : cases) {
    calls_probe = {};
    calls_probe.status = c.status;
    EXPECT_EQ(outcome_of([&] { run_eager_direct_calls(calls, table, 4); }), c.expected) << c.status;
    // Status 0 lets both calls run; any other status stops after the first.
    EXPECT_EQ(calls_probe.calls, c.status == 0 ? 2 : 1) << c.status;
  }
}

// ---------------------------------------------------------------------------------------------
// The same call through a native table of the test library and through the plane application:
// two rows, the first with an overwrite and an accumulate group, the second with one unit-factor
// group, over 7 points (a step of four and three more).

std::shared_ptr<const EagerDirectCallable> calls_native_callable() {
  // Built and loaded once, on first use, and then kept for the whole test program. This needs a C
  // compiler, so callers test for one before they call this function.
  static const std::shared_ptr<const PinnedNativeLibrary> library = [] {
    const test::NativeEagerTableSource source =
        test::native_eager_table_source(calls_kernel_spec(), test::native_eager_table_symbol(kCallsKernel));
    return test::load_native_eager_tables({&source, 1}, "eager-calls-tables.so");
  }();
  // The symbol has to be the one the source was generated with, as that is the name the entry
  // refers to in the library.
  return bind_eager_direct_kernel(
      test::native_eager_entry(calls_kernel_spec(), library, test::native_eager_table_symbol(kCallsKernel)),
      calls_kernel_spec());
}

// Runs either kind of kernel against one expectation. Exact equality in both tests means that the
// native table and the plane application must agree with the formula to the last bit, apart from
// the sign of a zero.
void expect_rows_compute_the_formula(const std::shared_ptr<const EagerDirectCallable>& kernel) {
  EagerDirectTableWorkspace table = calls_workspace();
  const EagerDirectCall call =
      calls_call(kernel, calls_join({calls_row(0, 1, 2, 0, 2), calls_row(3, 4, 5, 2, 1)}),
                 calls_join({calls_attachment(6, 7, 2, 0), calls_attachment(8, 9, 3, 1),
                             calls_attachment(10, 11, 0, 0)}));
  // Takes the finished call, so it follows the build, and reserves for the full tile although only
  // 7 points run.
  reserve_eager_p_kernel_descriptors(*kernel, call, table, kCallsTile);
  const std::vector<double> before = calls_snapshot(table);
  const EagerDirectTableWorkspace original = calls_workspace();
  run_eager_direct_calls({&call, 1}, table, 7);

  for (std::uint32_t p = 0; p < kCallsTile; ++p) {
    // Inputs are read from the untouched workspace, so the expected values cannot depend on
    // anything the run wrote.
    const std::vector<cplx> first = calls_outputs(original, {0, 1, 2}, 2, p);
    const std::vector<cplx> second = calls_outputs(original, {3, 4, 5}, 2, p);
    for (std::uint32_t k = 0; k < 2; ++k) {
      const auto at = [&](std::uint32_t c) { return calls_value(table, 2 * c, 2 * c + 1, p); };
      const auto old = [&](std::uint32_t c) { return calls_value(original, 2 * c, 2 * c + 1, p); };
      if (p >= 7) {  // beyond the points: untouched
        EXPECT_EQ(at(6 + k), old(6 + k));
        EXPECT_EQ(at(8 + k), old(8 + k));
        EXPECT_EQ(at(10 + k), old(10 + k));
        continue;
      }
      // The three groups in turn: overwrite scaled by factor 2, accumulate scaled by factor 3 on
      // top of the old value, and overwrite by factor 0, which leaves the kernel's output as it
      // is.
      EXPECT_EQ(at(6 + k), calls_scaled(2, first[k])) << "point " << p << " output " << k;
      EXPECT_EQ(at(8 + k), old(8 + k) + calls_scaled(3, first[k])) << "point " << p << " output " << k;
      EXPECT_EQ(at(10 + k), second[k]) << "point " << p << " output " << k;
    }
  }
  // Nothing else moved: the inputs and the planes no attachment names.
  const std::vector<double> after = calls_snapshot(table);
  for (std::size_t v = 0; v < after.size(); ++v) {
    // Undoes the snapshot layout: value 100 lies in plane 100 / 8 = 12, which belongs to component
    // 6.
    const std::size_t component = v / kCallsTile / 2;
    // Components 6 to 11 are the destinations checked above. The inputs 0 to 5 and the unused 12
    // to 15 have to keep their values.
    if (component < 6 || component > 11) {
      EXPECT_EQ(after[v], before[v]) << "value " << v;
    }
  }
}

TEST(EagerCallsCompute, NativeTable) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  expect_rows_compute_the_formula(calls_native_callable());
}

TEST(EagerCallsCompute, PlaneApplication) { expect_rows_compute_the_formula(calls_plane_callable()); }

TEST(EagerCallsNativeTable, RejectsAViewThatDoesNotFitItsKernel) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  const std::shared_ptr<const EagerDirectCallable> bound = calls_native_callable();
  EagerDirectTableWorkspace table = calls_workspace();
  const std::vector<double> before = calls_snapshot(table);
  // The second row's input names plane 32 of a table of 32: nothing is written.
  const EagerDirectCall call = calls_call(bound, calls_join({calls_row(0, 1, 2, 0, 1), calls_row(3, 4, 16, 0, 1)}),
                                          calls_attachment(6, 7, 2, 0));
  // The table answers with status 2, and the message carries the library symbol as the callable's
  // name.
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls({&call, 1}, table, 7); }),
            test::integrity(fmt::format("eager Direct-Arena callable {} rejected its authenticated call view",
                                        test::native_eager_table_symbol(kCallsKernel))));
  // Row 0 is valid, yet its outputs are unchanged too: one bad row refuses the whole native call.
  // Plane applications differ, as they keep the writes of earlier rows.
  EXPECT_EQ(calls_snapshot(table), before);
}

// ---------------------------------------------------------------------------------------------
// Plane applications.

TEST(EagerCallsPlanes, OnlyAnExactUnitOverwriteWritesInPlace) {
  constexpr std::uint32_t kPoints = 7;
  // Four planes of 7 doubles at 8 bytes each, 224 bytes.
  constexpr std::uint64_t kStaged = 4 * kPoints * 8;  // S: four output planes
  struct Case {
    std::uint32_t factor;
    std::uint32_t accumulate;
    bool in_place;
  };
  // Factor 1 equals one in value, but its negative zero keeps it off the direct path. Factor 0
  // loses that path as soon as it accumulates, because the old destination values are still
  // needed.
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}}) {
    EagerDirectTableWorkspace table = calls_workspace();
    const EagerDirectCall call =
        calls_call(calls_plane_callable(), calls_row(0, 1, 2, 0, 1), calls_attachment(6, 7, c.factor, c.accumulate));
    reserve_eager_p_kernel_descriptors(*call.callable, call, table, kCallsTile);
    // A mark in the scratch: if its first value is still -7 after the run, the outputs went
    // straight to their destination planes.
    table.scratch_output.assign(table.scratch_output.size(), -7.0);
    // Starting at 5 instead of 0 tells a counter that is added to from one that is reset.
    table.scratch_traffic = 5;
    const EagerDirectTableWorkspace original = calls_workspace();
    run_eager_direct_calls({&call, 1}, table, kPoints);

    // One group through the scratch counts the staged bytes twice, 5 + 448 = 453; the in-place
    // case adds nothing.
    EXPECT_EQ(table.scratch_traffic, c.in_place ? 5 : 5 + 2 * kStaged) << c.factor << c.accumulate;
    EXPECT_EQ(table.scratch_output[0] == -7.0, c.in_place) << c.factor << c.accumulate;
    EXPECT_TRUE(table.descriptor_buffer.empty());
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      const std::vector<cplx> out = calls_outputs(original, {0, 1, 2}, 2, p);
      for (std::uint32_t k = 0; k < 2; ++k) {
        // Output k goes to component 6 + k, so its planes are 12 and 13 for k = 0, 14 and 15 for k
        // = 1.
        const cplx old = calls_value(original, 12 + 2 * k, 13 + 2 * k, p);
        // Both factors used here are one in value, so the output needs no scaling in the
        // expectation.
        EXPECT_EQ(calls_value(table, 12 + 2 * k, 13 + 2 * k, p), c.accumulate == 1 ? old + out[k] : out[k])
            << c.factor << c.accumulate << " point " << p;
      }
    }
  }
}

TEST(EagerCallsPlanes, TwoGroupsShareOneScratchAndCountItThreeTimes) {
  constexpr std::uint32_t kPoints = 5;
  EagerDirectTableWorkspace table = calls_workspace();
  const EagerDirectCall call = calls_call(calls_plane_callable(), calls_row(0, 1, 2, 0, 2),
                                          calls_join({calls_attachment(6, 7, 2, 0), calls_attachment(8, 9, 3, 1)}));
  reserve_eager_p_kernel_descriptors(*call.callable, call, table, kCallsTile);
  const EagerDirectTableWorkspace original = calls_workspace();
  run_eager_direct_calls({&call, 1}, table, kPoints);
  // The staged block is 4 * 5 * 8 = 160 bytes and is counted 480 in total. Together with the
  // single group's factor of two this fits one count for filling the scratch and one for each
  // group that reads it.
  EXPECT_EQ(table.scratch_traffic, 3u * 4 * kPoints * 8);
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    const std::vector<cplx> out = calls_outputs(original, {0, 1, 2}, 2, p);
    for (std::uint32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(calls_value(table, 12 + 2 * k, 13 + 2 * k, p), calls_scaled(2, out[k])) << p;
      EXPECT_EQ(calls_value(table, 16 + 2 * k, 17 + 2 * k, p),
                calls_value(original, 16 + 2 * k, 17 + 2 * k, p) + calls_scaled(3, out[k]))
          << p;
    }
  }

  // Adding 480 here would wrap around to 478; the counter has to stop at its maximum instead.
  table.scratch_traffic = std::numeric_limits<std::uint64_t>::max() - 1;
  run_eager_direct_calls({&call, 1}, table, kPoints);
  EXPECT_EQ(table.scratch_traffic, std::numeric_limits<std::uint64_t>::max());
}

// A plane of the row replaced in the plane table after the call was prepared: the row is refused
// before the kernel runs, and the rows before it keep their writes.
TEST(EagerCallsPlanes, RefusesPlanesThatCannotHoldThePoints) {
  constexpr std::uint32_t kPoints = 6;
  const std::string null_plane = "a non-empty OstRel plane has a null data pointer";
  const std::string unaligned = "a OstRel plane data pointer is not aligned for f64";
  const std::string range = "OstRel raw descriptor range exceeds its validated plane capacity";
  struct Case {
    const char* what;
    std::uint32_t plane;  // in the second row: inputs 6 to 11, in-place destinations 24 to 27
    bool null;
    std::uint32_t shift;  // bytes
    // Counted in values, not bytes. Where a case targets the null or alignment check, its message
    // also fixes the order: a null plane of 5 values is too short for 6 points as well, yet the
    // null pointer is reported.
    std::uint64_t length;
    std::string message;
  };
  const Case cases[] = {
      {"null input of 5 values", 8, true, 0, 5, null_plane},
      // Accepted as empty, then too short for the points like any other plane.
      {"null input of no values", 8, true, 0, 0, range},
      {"unaligned input", 9, false, 4, kCallsTile, unaligned},
      {"short first input", 6, false, 0, kPoints - 1, range},
      {"short later input", 11, false, 0, kPoints - 1, range},
      {"short destination", 27, false, 0, kPoints - 1, range},
      {"null destination", 25, true, 0, 3, null_plane},
  };
  for (const Case& c : cases) {
    EagerDirectTableWorkspace table = calls_workspace();
    // Row 0 uses factor 2 and passes through the scratch. Row 1 overwrites with factor 0, so its
    // destination planes 24 to 27 are handed to the kernel directly and have to meet the same
    // demands as its inputs.
    const EagerDirectCall call = calls_call(
        calls_plane_callable(), calls_join({calls_row(0, 1, 2, 0, 1), calls_row(3, 4, 5, 1, 1)}),
        calls_join({calls_attachment(6, 7, 2, 0), calls_attachment(12, 13, 0, 0)}));
    reserve_eager_p_kernel_descriptors(*call.callable, call, table, kCallsTile);
    const EagerDirectTableWorkspace original = calls_workspace();
    // Only the descriptor is altered, after the build and the reservation, so the refusal has to
    // come from a check made during the run.
    EagerDirectPlaneDescriptor& plane = table.plane_table[c.plane];
    // The shift goes through a char pointer to move by bytes: 4 bytes is half a double and breaks
    // its alignment.
    plane.data = c.null ? nullptr : reinterpret_cast<double*>(reinterpret_cast<char*>(plane.data) + c.shift);
    plane.length = c.length;
    EXPECT_EQ(outcome_of([&] { run_eager_direct_calls({&call, 1}, table, kPoints); }),
              test::invalid_argument(c.message))
        << c.what;
    // The first row had finished before the second was refused, and its scaled output stays in
    // component 6.
    EXPECT_EQ(calls_value(table, 12, 13, 0), calls_scaled(2, calls_outputs(original, {0, 1, 2}, 2, 0)[0])) << c.what;
    // Plane 26 is a destination of the second row that no case alters, so it can be read every
    // time. Its old value shows that the kernel did not run for that row.
    EXPECT_EQ(table.plane_table[26].data[0], original.plane_table[26].data[0]) << c.what;
  }
}

TEST(EagerCallsPlanes, RefusesADescriptorShapeOtherThanTheApplications) {
  // The callable claims two inputs; its application takes three.
  auto narrow = std::make_shared<EagerDirectCallable>(*calls_plane_callable());
  // The copy keeps the three-input application and changes only the widths, which leaves the
  // shared callable as it was.
  narrow->spec = check_eager_direct_table_widths(2, 2);
  EagerDirectTableWorkspace table = calls_workspace();
  // Two inputs make a row of four ids plus first 0 and count 1. The tables fit the claimed widths,
  // so the build succeeds and the mismatch surfaces only when the call runs.
  const EagerDirectCall call =
      calls_call(narrow, {0, 1, 2, 3, 0, 1}, calls_attachment(6, 7, 0, 0));
  reserve_eager_p_kernel_descriptors(*narrow, call, table, kCallsTile);
  EXPECT_EQ(outcome_of([&] { run_eager_direct_calls({&call, 1}, table, 3); }),
            test::invalid_argument("OstRel raw descriptor shape changed after cold validation"));
}

}  // namespace
}  // namespace trindle
