/*
 * Checks contract_color_workspace, which turns complex amplitudes per destination and point into
 * helicity-weighted colour sums, against plain reference loops written out here. A test decodes or
 * hand-builds a contraction, maps each destination to a public helicity, fills random amplitude
 * planes and runs the contraction into a totals or a per-helicity sink. Factorized reductions are
 * compared with a dense entry sum within a small tolerance, because they add in another order;
 * entry walks are compared bit for bit with a walk in a prescribed order. Output buffers carry
 * spare slots around the written range, which must stay zero. Inconsistent inputs must be refused
 * with an exact message.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/lane/color_workspace.hpp"
#include "recurrence/color_contraction/contraction_entries.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/color_contraction/reduction_fixture.hpp"
#include "arena_plan/lane_isa.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::outcome_of;
using test::integrity;

// Helicity records: "a" (public, coefficient 2) represents itself and "c" (0.5); "b" (public,
// coefficient 1) represents itself; "c" represents nothing.
ResolvedPhysicsMetadata workspace_metadata() {
  ResolvedPhysicsMetadata metadata;
  auto record = [](std::string id, std::uint64_t index, double coefficient, bool computed) {
    Helicity h;
    h.id = std::move(id);
    h.index = index;
    h.coefficient = coefficient;
    h.computed = computed;
    return h;
  };
  metadata.physics.helicities = {record("a", 0, 2.0, true), record("b", 1, 1.0, true), record("c", 2, 0.5, false)};
  // Indexed by public helicity, each list holding indices into physics.helicities. Public helicity
  // 0 therefore carries a total weight of 2.0 + 0.5 = 2.5, helicity 1 carries 1.0, and the empty
  // list gives helicity 2 nothing to add to.
  metadata.helicity_members = {{0, 2}, {1}, {}};
  return metadata;
}

// Amplitude planes of `destinations` rows of `points` points each, pitch points + 1.
struct WorkspacePlanes {
  std::size_t points = 0;
  // Distance between the starts of two rows. The constructor leaves one padding value after each
  // row, so code that steps by points instead of pitch reads a wrong amplitude. Some tests
  // overwrite pitch or points afterwards to get another layout over the same values.
  std::size_t pitch = 0;
  std::size_t destinations = 0;
  std::vector<double> real;
  std::vector<double> imaginary;

  WorkspacePlanes(std::size_t d, std::size_t n, std::uint64_t seed)
      : points(n), pitch(n + 1), destinations(d), real(d * (n + 1)), imaginary(d * (n + 1)) {
    // The padding is filled with random values as well, so reading it by mistake changes a sum
    // instead of passing as zero. The fixed seed makes a failure repeatable.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double& v : real) v = uniform(random);
    for (double& v : imaginary) v = uniform(random);
  }
  // Uses the current pitch, so references built on it follow a test that changes the layout after
  // construction. With 5 points and pitch 6, destination 2 at point 3 is element 2 * 6 + 3 = 15.
  std::complex<double> at(std::size_t d, std::size_t p) const { return {real[d * pitch + p], imaginary[d * pitch + p]}; }
  AmplitudeDestinationPlanes source() const { return {real, imaginary, points, pitch, destinations}; }
};

// Σ over the entries of σ · Re(w · A_L · conj(A_R)), per point, for one component's destinations.
std::vector<double> dense_workspace_sum(const RecurrenceColorContraction& contraction, const WorkspacePlanes& planes,
                                        const std::vector<std::uint64_t>& map, std::uint64_t helicity) {
  // Filters by the helicity of the left destination alone, which suffices because both sides of an
  // entry must share one helicity. The sums carry neither helicity coefficients nor the global
  // factor; expected_workspace_totals applies those.
  std::vector<double> sums(planes.points, 0.0);
  RecurrenceColorContractionEntries entries(contraction, 0, contraction.logical_entry_count);
  while (const auto entry = entries.next()) {
    if (map[entry->left_destination] != helicity) continue;
    const std::complex<double> w(entry->real_weight, entry->imaginary_weight);
    for (std::size_t p = 0; p < planes.points; ++p) {
      sums[p] += entry->symmetry_factor *
                 (w * planes.at(entry->left_destination, p) * std::conj(planes.at(entry->right_destination, p))).real();
    }
  }
  return sums;
}

RecurrenceColorContraction decoded_payload(const test::ColorPayloadSpec& spec) {
  const test::PayloadBytes bytes = spec.encode();
  return decode_color_contraction_payload(ByteSpan(bytes.data(), bytes.size()));
}

// Destination d of a payload grid belongs to group (d - 1) mod groups, whose component is
// group / locals; component c maps to public helicity c.
std::vector<std::uint64_t> grid_helicity_map(const RecurrenceColorContraction& contraction) {
  // The helicity comes from the group's component, written at the destination that group names. A
  // destination that no group names keeps the value 0.
  std::vector<std::uint64_t> map(contraction.destination_count);
  for (std::uint32_t group = 0; group < contraction.group_count; ++group) {
    map[contraction.destinations[group]] = contraction.group_components[group];
  }
  return map;
}

// Bundles the arguments of one contraction with defaults that a test can change between calls. The
// contraction is held by reference, so it must outlive the run, and later edits to it are seen by
// the next call.
struct WorkspaceRun {
  WorkspaceRun(const RecurrenceColorContraction& c, std::vector<std::uint64_t> m) : contraction(c), map(std::move(m)) {}

  const RecurrenceColorContraction& contraction;
  std::vector<std::uint64_t> map;
  ResolvedPhysicsMetadata metadata = workspace_metadata();
  double global_factor = 0.75;
  RecurrenceHelicitySelection selection;
  // Room for 1024 values in each part, for instance 64 local groups by 16 points, which is more
  // than the factorized tests need. The test of empty component ranges shrinks the real part to
  // reach the size check.
  std::vector<double> scratch_real = std::vector<double>(64 * 16);
  std::vector<double> scratch_imaginary = std::vector<double>(64 * 16);
  // Stays null unless a test reduces over the symmetric group; such a test points it at a
  // workspace that it owns and that must outlive the calls.
  SymmetricGroupWorkspace* workspace = nullptr;

  // Built afresh for each call, so changes to the map, metadata, factor, selection or scratch take
  // effect in the next one.
  ColorWorkspaceInputs inputs() {
    return {contraction, map, metadata, global_factor, selection, scratch_real, scratch_imaginary, workspace};
  }
  // Writes from offset 1 into a buffer two slots longer than the points. The first and last slots
  // are guards: they stay 0.0 unless the sink writes outside its range.
  std::vector<double> totals(const WorkspacePlanes& planes) {
    std::vector<double> out(planes.points + 2, 0.0);
    contract_color_workspace(planes.source(), inputs(), ColorTotalsSink{out, 1});
    return out;
  }
};

// The totals a contraction whose components 0 and 1 belong to public helicities 0 and 1 must give.
std::vector<double> expected_workspace_totals(const RecurrenceColorContraction& dense, const WorkspacePlanes& planes,
                                              const std::vector<std::uint64_t>& map, double g) {
  // The weight of helicity 0 is 2.0 + 0.5 from its members "a" and "c", that of helicity 1 is 1.0
  // from "b". With g = 0.75 the dense sums are scaled by 1.875 and 0.75. The guard slots stay zero
  // here too, so whole vectors can be compared.
  const std::vector<double> s0 = dense_workspace_sum(dense, planes, map, 0);
  const std::vector<double> s1 = dense_workspace_sum(dense, planes, map, 1);
  std::vector<double> out(planes.points + 2, 0.0);
  for (std::size_t p = 0; p < planes.points; ++p) out[p + 1] = (2.0 + 0.5) * g * s0[p] + 1.0 * g * s1[p];
  return out;
}

// The tolerance is absolute for expected values up to 1 in size and relative above that: an
// expected 200 may be off by 2e-10. A size mismatch returns from this helper before any slot is
// read, but the calling test goes on.
void expect_workspace_near(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-12 * std::max(1.0, std::abs(expected[i]))) << "slot " << i;
  }
}

// Runs a decoded payload without a special reduction through both sinks. The totals must match the
// weighted dense sum and leave their guard slots alone; the resolved sink must then split the same
// sum over the represented helicities.
TEST(RecurrenceColorWorkspace, EntryWalkIsTheWeightedDenseColourSum) {
  const RecurrenceColorContraction contraction = decoded_payload(test::repeated_payload());
  WorkspaceRun run{contraction, grid_helicity_map(contraction)};
  const WorkspacePlanes planes(contraction.destination_count, 5, 11);
  const std::vector<double> totals = run.totals(planes);
  expect_workspace_near(totals, expected_workspace_totals(contraction, planes, run.map, 0.75));
  EXPECT_EQ(totals.front(), 0.0);
  EXPECT_EQ(totals.back(), 0.0);

  // Resolved: each represented physical helicity in its own column with its own coefficient.
  const std::vector<double> s0 = dense_workspace_sum(contraction, planes, run.map, 0);
  // Indexed by physical helicity: "a" goes to column 2, "c" to column 0, and "b" has no column.
  // The selection below leaves "b" out, so none of its contributions needs a place to go.
  const std::vector<std::optional<std::uint64_t>> columns = {2, std::nullopt, 0};
  const std::vector<std::string> only_a_and_c = {"a", "c"};
  run.selection = only_a_and_c;
  std::vector<double> resolved((planes.points + 1) * 3, 0.0);
  contract_color_workspace(planes.source(), run.inputs(), ColorResolvedSink{resolved, 1, 3, columns});
  // Rows are three wide and start at row 1, so point 0 of "a" is slot 1 * 3 + 2 = 5. The factors
  // are 2.0 * 0.75 = 1.5 for "a" and 0.5 * 0.75 = 0.375 for "c"; column 1 belongs to neither and
  // must stay exactly zero.
  for (std::size_t p = 0; p < planes.points; ++p) {
    EXPECT_NEAR(resolved[(p + 1) * 3 + 2], 2.0 * 0.75 * s0[p], 1e-12) << p;
    EXPECT_NEAR(resolved[(p + 1) * 3 + 0], 0.5 * 0.75 * s0[p], 1e-12) << p;
    EXPECT_EQ(resolved[(p + 1) * 3 + 1], 0.0);
  }
}

// Pins the rounding of a single entry. Any other split between fused and separate products could
// change the last bits, so the expected value repeats the operations one by one and is compared as
// a bit pattern.
TEST(RecurrenceColorWorkspace, EntryWalkKeepsItsFusedGroupingBitForBit) {
  RecurrenceColorContraction contraction;
  contraction.group_count = 2;
  contraction.destination_count = 4;
  // Entries name groups, not destinations: the entry (0, 1) reads rows 3 and 1 of the planes.
  // Using the group numbers directly as rows would give other amplitudes.
  contraction.destinations = {3, 1};
  contraction.entries = {{0, 1, 0.3, -0.7, 2.0, 0}};
  contraction.logical_entry_count = 1;
  // Mapping all destinations to helicity 1 leaves a single represented helicity with coefficient
  // 1.0. The factor 1/3 set next is not exact in binary, so the order of the scaling matters as
  // well.
  WorkspaceRun run{contraction, {1, 1, 1, 1}};
  run.global_factor = 1.0 / 3.0;
  const WorkspacePlanes planes(4, 3, 5);
  const std::vector<double> totals = run.totals(planes);
  // The real part of w * L * conj(R) is wr * t1 - wi * t2, where t1 and t2 are the real and
  // imaginary parts of L * conj(R). Storing the imaginary weight negated turns this into a sum.
  // Here wr is 0.6 and wi is 1.4, each up to rounding.
  const double wr = 0.3 * 2.0;
  const double wi = -(-0.7 * 2.0);
  for (std::size_t p = 0; p < planes.points; ++p) {
    const std::complex<double> l = planes.at(contraction.destinations[0], p);
    const std::complex<double> r = planes.at(contraction.destinations[1], p);
    const double t1 = std::fma(l.real(), r.real(), l.imag() * r.imag());
    const double t2 = std::fma(l.imag(), r.real(), (-l.real()) * r.imag());
    const double v = std::fma(wr, t1, t2 * wi);
    // The leading 0.0 + repeats the addition into a cleared slot, which matters for the bits: it
    // turns a product of -0.0 into +0.0. The coefficient is multiplied by the global factor before
    // v, because the other order may round differently.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(totals[p + 1]), std::bit_cast<std::uint64_t>(0.0 + (1.0 * (1.0 / 3.0)) * v));
  }
}

// Every entry, every point, every selected represented helicity, in that order, as prescribed:
// v from the fixed fused grouping, then slot += (coefficient × g) × v.
void prescribed_entry_walk(const RecurrenceColorContraction& contraction, const std::vector<std::uint64_t>& map,
                           const ResolvedPhysicsMetadata& metadata, const WorkspacePlanes& planes, double g,
                           const RecurrenceHelicitySelection& selection,
                           const std::function<double&(std::uint64_t id, std::size_t p)>& slot) {
  // Floating-point addition depends on its order, so the nesting of entry, then point, then member
  // is part of the expected result. The slot callback picks the output: returning one slot per
  // point gives totals, returning one per helicity and point gives resolved values.
  RecurrenceColorContractionEntries entries(contraction, 0, contraction.logical_entry_count);
  while (const auto entry = entries.next()) {
    const std::uint64_t h = map[entry->left_destination];
    // The symmetry factor is folded into both weights before any amplitude is used; applying it to
    // v afterwards would be another sequence of roundings.
    const double wr = entry->real_weight * entry->symmetry_factor;
    const double wi = -(entry->imaginary_weight * entry->symmetry_factor);
    for (std::size_t p = 0; p < planes.points; ++p) {
      const std::complex<double> l = planes.at(entry->left_destination, p);
      const std::complex<double> r = planes.at(entry->right_destination, p);
      const double t1 = std::fma(l.real(), r.real(), l.imag() * r.imag());
      const double t2 = std::fma(l.imag(), r.real(), (-l.real()) * r.imag());
      const double v = std::fma(wr, t1, t2 * wi);
      for (const std::uint64_t id : metadata.helicity_members[h]) {
        const Helicity& record = metadata.physics.helicities[id];
        // The binary search needs the selected names in ascending order, so the selections in
        // these tests are written sorted. No selection at all admits every member.
        if (selection && !std::binary_search(selection->begin(), selection->end(), record.id)) continue;
        slot(id, p) += (record.coefficient * g) * v;
      }
    }
  }
}

// Two public helicities of three colour groups each (group g at destination g), with 36 entries
// that alternate between them in runs of nine; public helicity 0 represents ten physical
// helicities, public helicity 1 two.
struct EntryWalkIsaFixture {
  RecurrenceColorContraction contraction;
  std::vector<std::uint64_t> map = {0, 0, 0, 1, 1, 1};
  ResolvedPhysicsMetadata metadata;

  EntryWalkIsaFixture() {
    contraction.group_count = 6;
    contraction.destination_count = 6;
    contraction.destinations = {0, 1, 2, 3, 4, 5};
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Runs 0 and 2 use groups 0 to 2, runs 1 and 3 use groups 3 to 5. Four runs of 3 * 3 entries
    // make 36, and the change of helicity at each boundary is what splits a kept walk into four
    // runs.
    for (std::uint32_t run = 0; run < 4; ++run) {
      const std::uint32_t first = run % 2 == 0 ? 0 : 3;
      for (std::uint32_t l = 0; l < 3; ++l) {
        for (std::uint32_t r = 0; r < 3; ++r) {
          contraction.entries.push_back(
              {first + l, first + r, uniform(random), uniform(random), l == r ? 1.0 : 2.0, 0});
        }
      }
    }
    contraction.entry_count = contraction.entries.size();
    contraction.logical_entry_count = contraction.entries.size();
    for (std::uint64_t i = 0; i < 12; ++i) {
      Helicity record;
      // Two-digit suffixes make the names h10 to h21 sort in index order, as a sorted selection
      // needs.
      record.id = "h" + std::to_string(10 + i);
      record.index = i;
      // Coefficients run from 0.25 to 0.25 + 0.375 * 11 = 4.375, all different and exact in
      // binary. A contribution that lands on the wrong helicity therefore shows up as a different
      // value.
      record.coefficient = 0.25 + 0.375 * static_cast<double>(i);
      record.computed = true;
      metadata.physics.helicities.push_back(record);
    }
    metadata.helicity_members = {{0, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 11}};
    // Gives each of the 12 physical helicities a member list; those from 2 on represent nothing
    // and stay empty.
    metadata.helicity_members.resize(12);
  }

  void reference(const WorkspacePlanes& planes, double g, const RecurrenceHelicitySelection& selection,
                 const std::function<double&(std::uint64_t id, std::size_t p)>& slot) const {
    prescribed_entry_walk(contraction, map, metadata, planes, g, selection, slot);
  }
};

// Forces each available instruction set in turn and demands the bits of the prescribed walk in
// both sinks. Seven points do not fill whole vectors of four or eight doubles, so the leftover
// points must round exactly like the others.
TEST(RecurrenceColorWorkspace, EntryWalkIsBitIdenticalOnEveryInstructionSet) {
  const EntryWalkIsaFixture fixture;
  const WorkspacePlanes planes(6, 7, 41);
  const double g = 0.7;
  // The name h13 belongs to public helicity 0 and h11 to public helicity 1, so each adds into one
  // output. The longer list takes seven members of helicity 0 (h10, h12, h14, h16, h18, h19, h20)
  // and both members of helicity 1.
  const std::vector<std::string> one_each = {"h11", "h13"};
  const std::vector<std::string> several = {"h10", "h11", "h12", "h14", "h16", "h18", "h19", "h20", "h21"};
  for (const RecurrenceHelicitySelection& selection :
       {RecurrenceHelicitySelection{}, RecurrenceHelicitySelection{one_each}, RecurrenceHelicitySelection{several}}) {
    // Twelve columns are in use and the thirteenth is padding that must stay zero. The columns run
    // backwards, id 0 to column 11 and id 11 to column 0, so a sink that ignores the column map
    // fails.
    const std::size_t stride = 13;
    std::vector<std::optional<std::uint64_t>> columns(12);
    for (std::uint64_t id = 0; id < 12; ++id) columns[id] = 11 - id;
    std::vector<double> expected_totals(planes.points + 2, 0.0);
    std::vector<double> expected_resolved((planes.points + 1) * stride, 0.0);
    fixture.reference(planes, g, selection, [&](std::uint64_t, std::size_t p) -> double& { return expected_totals[1 + p]; });
    fixture.reference(planes, g, selection, [&](std::uint64_t id, std::size_t p) -> double& {
      return expected_resolved[(1 + p) * stride + *columns[id]];
    });
    for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
      // An instruction set this machine lacks is passed over, because running its code there would
      // not work.
      if (!lane_isa_available(isa)) continue;
      const ScopedLaneIsa forced(isa);
      // The entry walk needs neither scratch planes nor a symmetric-group workspace, so all three
      // are left empty.
      const ColorWorkspaceInputs inputs{fixture.contraction, fixture.map, fixture.metadata, g, selection, {}, {}, nullptr};
      std::vector<double> totals(planes.points + 2, 0.0);
      contract_color_workspace(planes.source(), inputs, ColorTotalsSink{totals, 1});
      std::vector<double> resolved((planes.points + 1) * stride, 0.0);
      contract_color_workspace(planes.source(), inputs, ColorResolvedSink{resolved, 1, stride, columns});
      // Comparing the integer patterns tells -0.0 from +0.0, which a comparison of doubles would
      // not, and it covers the padding and the offset row too.
      const auto bits = [](const std::vector<double>& values) {
        std::vector<std::uint64_t> out;
        for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
        return out;
      };
      EXPECT_EQ(bits(totals), bits(expected_totals)) << static_cast<int>(isa);
      EXPECT_EQ(bits(resolved), bits(expected_resolved)) << static_cast<int>(isa);
    }
  }
}

// A point alone of a direct run keeps its entry walk between calls: its totals have the bits of the
// checked walk, on every instruction set, whether a public helicity reads into one output row (the
// kept walk serves it) or into several (the checked walk does), after the amplitudes change and
// after the layout does; an entry the walk cannot read is refused as the checked walk refuses it.
TEST(RecurrenceColorWorkspace, APointAloneKeepsItsEntryWalkWithTheCheckedWalksBits) {
  const EntryWalkIsaFixture fixture;
  const double g = 0.7;
  const std::vector<std::string> one_each = {"h11", "h13"};
  std::vector<DirectAmplitudeDestination> records(6);
  for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
    if (!lane_isa_available(isa)) continue;
    const ScopedLaneIsa forced(isa);
    // Declared outside the seed and selection loops on purpose: the same walk is handed to all six
    // calls, so it must cope with new amplitudes, another selection and another pitch without
    // giving stale results.
    ColorOnePointWalk walk;
    for (const std::uint64_t seed : {41, 43, 47}) {
      for (const RecurrenceHelicitySelection& selection : {RecurrenceHelicitySelection{one_each},
                                                           RecurrenceHelicitySelection{}}) {
        // Pitch 1, then pitch 3 for the last seed: the layout changes under the kept walk.
        WorkspacePlanes planes(6, 1, seed);
        // Planes built for one point have pitch 2 and those built for two points have pitch 3.
        // Setting points back to 1 keeps a point alone while the rows lie further apart, so
        // element positions remembered from the earlier seeds would now be wrong.
        if (seed == 47) {
          planes = WorkspacePlanes(6, 2, seed);
          planes.points = 1;
        }
        std::vector<double> expected(3, 0.0);
        fixture.reference(planes, g, selection, [&](std::uint64_t, std::size_t p) -> double& { return expected[1 + p]; });
        const ColorAmplitudeView view{planes.real, planes.imaginary, records, 1, planes.pitch, 6, std::nullopt};
        ColorWorkspaceInputs inputs{fixture.contraction, fixture.map, fixture.metadata, g, selection, {}, {}, nullptr};
        // Handing over a walk is what lets the contraction keep its entries; the tests that leave
        // this pointer unset use the checked walk.
        inputs.one_point_walk = &walk;
        std::vector<double> totals(3, 0.0);
        contract_color_workspace(view, inputs, ColorTotalsSink{totals, 1});
        EXPECT_EQ(std::bit_cast<std::uint64_t>(totals[1]), std::bit_cast<std::uint64_t>(expected[1]))
            << static_cast<int>(isa) << " seed " << seed;
        EXPECT_EQ(totals[0], 0.0);
        EXPECT_EQ(totals[2], 0.0);
        // The walk must be usable after each call, also when the selection sends a helicity to
        // several outputs. Its 36 entries and 4 runs follow from the fixture, and the key must
        // hold the pitch of the planes just read.
        EXPECT_TRUE(walk.usable);
        EXPECT_EQ(walk.entries.size(), 36u);
        EXPECT_EQ(walk.runs.size(), 4u);
        EXPECT_EQ(walk.key.pitch, planes.pitch);
      }
    }
  }

  // An entry whose left destination has no public helicity: the walk is unusable and the point
  // refused with the checked walk's message.
  const WorkspacePlanes planes(6, 1, 53);
  const ColorAmplitudeView view{planes.real, planes.imaginary, records, 1, planes.pitch, 6, std::nullopt};
  // Five map entries leave destination 5 unmapped. The first entry to reach it is the twelfth,
  // with left 3 and right 5, so the message names the right destination.
  const std::vector<std::uint64_t> short_map = {0, 0, 0, 1, 1};
  ColorOnePointWalk walk;
  ColorWorkspaceInputs inputs{fixture.contraction, short_map, fixture.metadata, g, std::nullopt, {}, {}, nullptr};
  inputs.one_point_walk = &walk;
  std::vector<double> totals(3, 0.0);
  EXPECT_EQ(outcome_of([&] { contract_color_workspace(view, inputs, ColorTotalsSink{totals, 1}); }),
            integrity("contracted right destination has no public helicity mapping"));
  EXPECT_FALSE(walk.usable);
}

// One helicity whose entries take the weights of the others scaled, part by part.
struct OddWeights {
  std::uint32_t helicity;
  double real_scale, imaginary_scale;
};

// Eleven public helicities of three colours, destination c × 11 + h (a colour's helicities side
// by side), each helicity's entries the colour pairs a <= b with weights of the pair alone, unless
// `odd` takes other weights.
struct SideBySideFixture {
  // Eleven is eight plus three: a group of eight runs fits when it starts at run 0 and still just
  // fits when it starts at run 3.
  static constexpr std::uint32_t kHelicities = 11, kColours = 3;
  RecurrenceColorContraction contraction;
  std::vector<std::uint64_t> map;
  ResolvedPhysicsMetadata metadata;

  explicit SideBySideFixture(std::optional<OddWeights> odd) {
    contraction.group_count = kHelicities * kColours;
    contraction.destination_count = contraction.group_count;
    for (std::uint32_t d = 0; d < contraction.destination_count; ++d) {
      contraction.destinations.push_back(d);
      // Destination c * 11 + h gives h back as the remainder; destination 25, for example, is
      // colour 2 of helicity 3.
      map.push_back(d % kHelicities);
    }
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::pair<double, double>> weights;
    // Three colours have 3 * 4 / 2 = 6 pairs with a <= b. The weights are drawn once per pair and
    // shared by the helicities, which is what allows their runs to be computed together.
    for (std::uint32_t pair = 0; pair < kColours * (kColours + 1) / 2; ++pair) {
      weights.emplace_back(uniform(random), uniform(random));
    }
    // The helicity loop is outermost, so the six entries of a helicity are consecutive and form
    // one run: 11 runs and 66 entries. Off-diagonal pairs get the symmetry factor 2.0 because just
    // one of their two orders is listed.
    for (std::uint32_t h = 0; h < kHelicities; ++h) {
      std::uint32_t pair = 0;
      for (std::uint32_t a = 0; a < kColours; ++a) {
        for (std::uint32_t b = a; b < kColours; ++b, ++pair) {
          const bool scaled = odd && h == odd->helicity;
          const double wr = scaled ? weights[pair].first * odd->real_scale : weights[pair].first;
          const double wi = scaled ? weights[pair].second * odd->imaginary_scale : weights[pair].second;
          contraction.entries.push_back({a * kHelicities + h, b * kHelicities + h, wr, wi, a == b ? 1.0 : 2.0, 0});
        }
      }
    }
    contraction.entry_count = contraction.entries.size();
    contraction.logical_entry_count = contraction.entries.size();
    for (std::uint64_t h = 0; h < kHelicities; ++h) {
      Helicity record;
      record.id = "s" + std::to_string(10 + h);
      record.index = h;
      record.coefficient = 0.5 + 0.25 * static_cast<double>(h);
      record.computed = true;
      metadata.physics.helicities.push_back(record);
      // Each helicity represents itself alone, so a run never adds into more than one output.
      metadata.helicity_members.push_back({h});
    }
  }
};

// Runs whose amplitudes lie side by side have their terms computed together, then added run by
// run: a point alone keeps the bits of the prescribed walk on every instruction set, into totals
// and into a column per helicity, with a selection that leaves runs of the group without an
// output; a run whose weights differ, in the real or only in the imaginary part, and the runs
// before it, are walked one at a time.
TEST(RecurrenceColorWorkspace, APointAloneComputesRunsSideBySideWithThePrescribedBits) {
  const double g = 0.7;
  const std::vector<std::string> some = {"s11", "s14", "s15", "s19", "s20"};
  std::vector<std::optional<std::uint64_t>> columns(SideBySideFixture::kHelicities);
  // As 7 and 11 share no factor, this is a permutation: helicities 0, 1, 2, 3 go to columns 0, 7,
  // 3, 10. Neighbouring runs thus land in distant columns.
  for (std::uint64_t h = 0; h < columns.size(); ++h) columns[h] = (h * 7) % columns.size();
  const std::size_t stride = columns.size();
  const struct SideBySideCase {
    std::string name;
    std::optional<OddWeights> odd;
    // Index of the run that starts the group of eight. Changing run 2 breaks up any group
    // containing it, so the first possible start is run 3.
    std::size_t first_side_by_side;
  } cases[] = {
      {"same weights", std::nullopt, 0},
      {"run 2's real weights apart", OddWeights{2, 0.5, 1.0}, 3},
      {"run 2's imaginary weights apart", OddWeights{2, 1.0, 0.5}, 3},
  };
  for (const SideBySideCase& c : cases) {
    const SideBySideFixture fixture(c.odd);
    WorkspacePlanes planes(fixture.contraction.destination_count, 1, 59);
    planes.pitch = 1;  // a point alone on the packed layout: the helicities' amplitudes side by side
    std::vector<DirectAmplitudeDestination> records(planes.destinations);
    const ColorAmplitudeView view{planes.real, planes.imaginary, records, 1, planes.pitch, planes.destinations,
                                  std::nullopt};
    for (const RecurrenceHelicitySelection& selection :
         {RecurrenceHelicitySelection{}, RecurrenceHelicitySelection{some}}) {
      std::vector<double> expected_totals(3, 0.0), expected_resolved(3 * stride, 0.0);
      prescribed_entry_walk(fixture.contraction, fixture.map, fixture.metadata, planes, g, selection,
                            [&](std::uint64_t, std::size_t p) -> double& { return expected_totals[1 + p]; });
      prescribed_entry_walk(fixture.contraction, fixture.map, fixture.metadata, planes, g, selection,
                            [&](std::uint64_t id, std::size_t p) -> double& {
                              return expected_resolved[(1 + p) * stride + *columns[id]];
                            });
      for (const LaneIsa isa : {LaneIsa::baseline, LaneIsa::avx2, LaneIsa::avx512}) {
        if (!lane_isa_available(isa)) continue;
        const ScopedLaneIsa forced(isa);
        // A new walk for each selection and instruction set, shared by the totals call and the
        // resolved call after it. The second call may therefore use what the first one kept.
        ColorOnePointWalk walk;
        ColorWorkspaceInputs inputs{fixture.contraction, fixture.map, fixture.metadata, g, selection, {}, {}, nullptr};
        inputs.one_point_walk = &walk;
        std::vector<double> totals(3, 0.0), resolved(3 * stride, 0.0);
        contract_color_workspace(view, inputs, ColorTotalsSink{totals, 1});
        contract_color_workspace(view, inputs, ColorResolvedSink{resolved, 1, stride, columns});
        const std::string where = "isa " + std::to_string(static_cast<int>(isa)) + ", " + c.name;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(totals[1]), std::bit_cast<std::uint64_t>(expected_totals[1])) << where;
        for (std::size_t i = 0; i < resolved.size(); ++i) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(resolved[i]), std::bit_cast<std::uint64_t>(expected_resolved[i]))
              << where << " slot " << i;
        }
        ASSERT_TRUE(walk.usable) << where;
        ASSERT_EQ(walk.runs.size(), SideBySideFixture::kHelicities) << where;
        // Runs 0 .. 7 side by side, or with run 2's weights apart, runs 3 .. 10.
        std::vector<std::uint8_t> starts(SideBySideFixture::kHelicities, 0);
        // The flag marks the first run of a group and not its other members. With equal weights
        // runs 8 to 10 are left over, too few for a second group, so there is a single 1 in either
        // layout, whatever the instruction set.
        starts[c.first_side_by_side] = 1;
        EXPECT_EQ(walk.side_by_side, starts) << where;
      }
    }
  }
}

// The factorized reduction must give the same totals as summing the entries. The three payloads
// use cosets in natural and in shuffled order, so a reduction that forgets to reorder its local
// groups fails.
TEST(RecurrenceColorWorkspace, WalshReductionsEqualTheEntryWalk) {
  // The block values depend on all three arguments and are not symmetric in the first two: (0, 1,
  // 0) gives 3 while (1, 0, 0) gives 4. Mixed-up indices therefore change the sum.
  const auto klein_block = [](std::uint32_t c1, std::uint32_t c2, std::uint32_t x) {
    return static_cast<std::int64_t>((c1 + 1) * (c2 + 2) + 3 * x + (c1 == c2 ? 4 : 0));
  };
  const std::vector<test::ColorPayloadSpec> specs = {
      test::walsh_payload(1, 2, {0, 1, 2, 3, 4, 5, 6, 7}, klein_block),
      test::walsh_payload(2, 3, {9, 1, 0, 2, 15, 4, 3, 6, 7, 5, 8, 10, 14, 11, 12, 13}, klein_block),
      test::walsh_payload(2, 3, {0, 1, 2, 3, 4, 5, 6, 7}, klein_block),
  };
  for (const test::ColorPayloadSpec& spec : specs) {
    const RecurrenceColorContraction walsh = decoded_payload(spec);
    ASSERT_TRUE(walsh.runtime_factorization.has_value());
    // The copy loses its factorization, so the reference sums entries and does not rely on the
    // reduction being tested.
    RecurrenceColorContraction dense = walsh;
    dense.runtime_factorization.reset();
    WorkspaceRun run{walsh, grid_helicity_map(walsh)};
    const WorkspacePlanes planes(walsh.destination_count, 6, 17);
    expect_workspace_near(run.totals(planes), expected_workspace_totals(dense, planes, run.map, 0.75));
  }
}

TEST(RecurrenceColorWorkspace, WalshTransformsLeaveTheirStagesInTheScratch) {
  // One component of (1, 0, 0, ...) over its local groups: Klein-four gives (s, s, s, s), the
  // unscaled radix-2 transform over eight entries a row of ones (three stages).
  for (const std::uint32_t rank : {2u, 3u}) {
    const std::uint32_t order = 1u << rank;
    std::vector<std::uint32_t> cosets(order);
    for (std::uint32_t i = 0; i < order; ++i) cosets[i] = i;
    const RecurrenceColorContraction contraction = decoded_payload(
        test::walsh_payload(rank == 2 ? 1 : 2, rank, cosets, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 1; }));
    WorkspaceRun run{contraction, std::vector<std::uint64_t>(contraction.destination_count, 0)};
    // Only the first local group of component 1 is remapped. Its helicity has coefficient 0, so
    // the component is skipped; were it reduced after component 0, its zero amplitudes could
    // replace the scratch values checked below.
    run.map[contraction.ordered_destinations[1]] = 1;  // component 1 is another (gated-off) helicity
    run.metadata.physics.helicities[1].coefficient = 0.0;
    WorkspacePlanes planes(contraction.destination_count, 2, 3);
    std::fill(planes.real.begin(), planes.real.end(), 0.0);
    std::fill(planes.imaginary.begin(), planes.imaginary.end(), 0.0);
    // One unit amplitude, at local group 0 of component 0 and at point 1 of the two points. Point
    // 0 stays zero and must still be zero after the transform.
    planes.real[contraction.ordered_destinations[0] * planes.pitch + 1] = 1.0;
    run.totals(planes);
    const double s = rank == 2 ? 0.5 : 1.0;
    // The scratch is packed with two points to a row and no padding, so local group 3 at point 1
    // is element 7. A unit in the first local group spreads evenly: 0.5 everywhere for four
    // groups, 1.0 everywhere for eight.
    for (std::uint32_t local = 0; local < order; ++local) {
      EXPECT_EQ(run.scratch_real[local * 2 + 0], 0.0) << rank << " " << local;
      EXPECT_EQ(run.scratch_real[local * 2 + 1], s) << rank << " " << local;
      EXPECT_EQ(run.scratch_imaginary[local * 2 + 1], 0.0) << rank << " " << local;
    }
  }
}

// Compares the symmetric-group reduction with a dense contraction built from the same kernel, for
// a tile of five points and for a point alone. The latter, the restricted sector view and the
// refusals reuse one workspace made for five points.
TEST(RecurrenceColorWorkspace, SymmetricGroupReductionEqualsTheEntryWalk) {
  // Degree 3: one channel of six local groups whose colour matrix is k(s^-1 t), two components.
  const auto plan = test::shared_plan(3);
  const test::PermutationRanks ranks(3);
  const std::vector<std::vector<std::size_t>> relative = test::relative_ranks(ranks);
  std::mt19937_64 random(41);
  const std::vector<double> kernel = test::inverse_symmetric_kernel(ranks, random);
  RecurrenceColorContraction fourier;
  fourier.storage = ColorContractionStorage::convolution_kernels;
  fourier.component_count = 2;
  fourier.local_group_count = 6;
  fourier.destination_count = 12;
  // Since 5 and 12 share no factor, this visits all twelve destinations once: 1, 6, 11, 4, 9, 2,
  // 7, 0, 5, 10, 3, 8. Position i stands for local group i / 2 of component i % 2.
  for (std::uint32_t i = 0; i < 12; ++i) fourier.ordered_destinations.push_back((i * 5 + 1) % 12);
  fourier.runtime_factorization = test::hand_made_reduction(
      plan, 1, 6, {SymmetricGroupChannel{test::transformed_kernel(*plan, ranks, kernel), 1.0, 0, 0}});

  RecurrenceColorContraction dense;
  dense.storage = ColorContractionStorage::repeated;
  dense.component_count = 2;
  dense.local_group_count = 6;
  dense.group_count = 12;
  dense.destination_count = 12;
  for (std::uint32_t i = 0; i < 12; ++i) {
    dense.ordered_groups.push_back(i);
    dense.destinations.push_back(fourier.ordered_destinations[i]);
  }
  // Just the pairs with s <= t are listed, and the symmetry factor 2.0 accounts for the mirrored
  // half. That needs a kernel with equal values for a permutation and its inverse, which is how
  // this one is made.
  for (std::uint32_t s = 0; s < 6; ++s) {
    for (std::uint32_t t = s; t < 6; ++t) {
      dense.entries.push_back({s, t, kernel[relative[s][t]], 0.0, s == t ? 1.0 : 2.0, 0});
    }
  }
  // The 21 stored entries describe one component and are repeated for the second, which gives 42
  // logical entries.
  dense.logical_entry_count = dense.entries.size() * 2;

  std::vector<std::uint64_t> map(12);
  for (std::uint32_t i = 0; i < 12; ++i) map[fourier.ordered_destinations[i]] = i % 2;
  const WorkspacePlanes planes(12, 5, 23);
  const SymmetricGroupColorReduction& reduction = std::get<SymmetricGroupColorReduction>(*fourier.runtime_factorization);
  SymmetricGroupWorkspace workspace(reduction, 5);
  WorkspaceRun run{fourier, map};
  run.workspace = &workspace;
  expect_workspace_near(run.totals(planes), expected_workspace_totals(dense, planes, map, 0.75));

  // A point alone: both components reduced together as lanes, each with the bits of its reduction
  // as a tile of one point alone, added in component order.
  const WorkspacePlanes one(12, 1, 29);
  expect_workspace_near(run.totals(one), expected_workspace_totals(dense, one, map, 0.75));
  double expected = 0.0;
  // Rebuilds the expected bits with one workspace per component. Component 0 adds 1.5 * v and then
  // 0.375 * v for its two members, component 1 adds 0.75 * v; merging the first two into 1.875 * v
  // could round differently.
  for (std::uint32_t k = 0; k < 2; ++k) {
    SymmetricGroupWorkspace alone(reduction, 1);
    symmetric_group_color_reduce(reduction, alone, 1, {fourier, k, one.source()});
    const double value = alone.reduced_lane_view(1)[0];
    for (const std::uint64_t id : run.metadata.helicity_members[k]) {
      expected += (run.metadata.physics.helicities[id].coefficient * run.global_factor) * value;
    }
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(run.totals(one)[1]), std::bit_cast<std::uint64_t>(expected));

  // The same through a direct view restricted to one sector, with every destination in it.
  std::vector<DirectAmplitudeDestination> records(12);
  for (auto& record : records) record.sector = 4;
  const ColorAmplitudeView view{planes.real, planes.imaginary, records, planes.points, planes.pitch, 12, 4u};
  std::vector<double> viewed(planes.points + 2, 0.0);
  contract_color_workspace(view, run.inputs(), ColorTotalsSink{viewed, 1});
  // Exact equality: a sector restriction that every destination meets must not change a single
  // value.
  EXPECT_EQ(viewed, run.totals(planes));
  // Position 7 is destination (7 * 5 + 1) % 12 = 0, local group 3 of component 1. The existing
  // view sees the change to the records, so the same call is now refused.
  records[fourier.ordered_destinations[7]].sector = 3;
  EXPECT_EQ(outcome_of([&] { contract_color_workspace(view, run.inputs(), ColorTotalsSink{viewed, 1}); }),
            integrity("symmetric-group recurrence local groups mix helicities or lack amplitudes"));

  // A point alone refuses what a tile refuses: a local group outside the sector, a local group
  // past the ordered destinations, a destination past the planes.
  const ColorAmplitudeView one_view{one.real, one.imaginary, records, 1, one.pitch, 12, 4u};
  std::vector<double> out(3, 0.0);
  EXPECT_EQ(outcome_of([&] { contract_color_workspace(one_view, run.inputs(), ColorTotalsSink{out, 1}); }),
            integrity("symmetric-group recurrence local groups mix helicities or lack amplitudes"));
  RecurrenceColorContraction short_order = fourier;
  // Removes the destination of the last local group of component 1, so the reduction would have to
  // read past the end of the ordered list.
  short_order.ordered_destinations.pop_back();
  WorkspaceRun short_run{short_order, map};
  short_run.workspace = &workspace;
  EXPECT_EQ(outcome_of([&] { short_run.totals(one); }),
            integrity("symmetric-group recurrence local group has no amplitude destination"));
  // Rows 0 to 10 exist, but position 2 of the order asks for destination 11.
  const WorkspacePlanes eleven(11, 1, 31);
  EXPECT_EQ(outcome_of([&] { run.totals(eleven); }),
            integrity("symmetric-group recurrence local groups mix helicities or lack amplitudes"));
}

// A public helicity that is gated off must be skipped before its amplitudes are looked up. The
// cases that follow check the gate, the selection, and the different treatment of NaN in a public
// and in a represented coefficient.
TEST(RecurrenceColorWorkspace, GateAndSelectionDecideWhatIsAdded) {
  const RecurrenceColorContraction contraction = decoded_payload(test::repeated_payload());
  const WorkspacePlanes planes(contraction.destination_count, 3, 7);
  const WorkspacePlanes no_amplitudes(0, 3, 7);  // an ungated helicity would fail on it
  const std::vector<std::string> none_of_them = {"zz"};
  // An empty selection admits no helicity, whereas an absent one admits them all.
  const std::vector<std::string> empty;
  struct GateCase {
    std::string name;
    void (*edit)(ResolvedPhysicsMetadata&);
    std::optional<std::vector<std::string>> selection;
  } cases[] = {
      {"zero coefficient", [](ResolvedPhysicsMetadata& m) { m.physics.helicities[0].coefficient = 0.0; }, std::nullopt},
      {"structural zero", [](ResolvedPhysicsMetadata& m) { m.physics.helicities[0].structural_zero = true; }, std::nullopt},
      {"not computed", [](ResolvedPhysicsMetadata& m) { m.physics.helicities[0].computed = false; }, std::nullopt},
      {"selection names none", [](ResolvedPhysicsMetadata&) {}, none_of_them},
      {"empty selection", [](ResolvedPhysicsMetadata&) {}, empty},
  };
  for (const GateCase& c : cases) {
    // All destinations belong to helicity 0, whose own record the first three cases edit. Its
    // member "c" keeps the coefficient 0.5, so a zero total shows that the public record alone
    // closes the gate.
    WorkspaceRun run{contraction, std::vector<std::uint64_t>(contraction.destination_count, 0)};
    c.edit(run.metadata);
    if (c.selection) run.selection = *c.selection;
    EXPECT_EQ(run.totals(no_amplitudes), std::vector<double>(5, 0.0)) << c.name;
  }

  // A NaN public coefficient passes the gate; a NaN represented coefficient reaches its slot.
  WorkspaceRun nan_public{contraction, std::vector<std::uint64_t>(contraction.destination_count, 0)};
  // NaN does not compare equal to zero, so the gate stays open. With "c" as the sole member the
  // public coefficient enters no product and the total is finite; once "a" is a member again, its
  // NaN reaches the sum.
  nan_public.metadata.physics.helicities[0].coefficient = std::nan("");
  nan_public.metadata.helicity_members[0] = {2};
  const std::vector<double> finite = nan_public.totals(planes);
  EXPECT_TRUE(std::isfinite(finite[1]) && finite[1] != 0.0);
  nan_public.metadata.helicity_members[0] = {0, 2};
  EXPECT_TRUE(std::isnan(nan_public.totals(planes)[1]));
}

TEST(RecurrenceColorWorkspace, SelectedRepresentedWeight) {
  const ResolvedPhysicsMetadata metadata = workspace_metadata();
  const std::vector<std::string> c_only = {"c"};
  const std::vector<std::string> zz = {"zz"};
  EXPECT_EQ(selected_represented_weight(metadata, 0, std::nullopt), 2.5);
  EXPECT_EQ(selected_represented_weight(metadata, 0, c_only), 0.5);
  // Three ways to have nothing to add: a selection that matches no member, an empty member list,
  // and a helicity index past the metadata.
  for (const double weight : {selected_represented_weight(metadata, 0, zz), selected_represented_weight(metadata, 2, std::nullopt),
                              selected_represented_weight(metadata, 7, std::nullopt)}) {
    EXPECT_EQ(weight, 0.0);
    // An empty sum is -0.0, the value that leaves any addend unchanged, including -0.0 itself. The
    // equality test above cannot see this, because -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(weight));
  }
}

// With no component to reduce, the workspace must still be validated, so a wrong setup is not
// hidden by an empty range. Each refusal is followed by the smallest correction, after which the
// totals are plain zeros.
TEST(RecurrenceColorWorkspace, EmptyComponentRangesStillCheckTheirWorkspace) {
  RecurrenceColorContraction walsh = decoded_payload(test::walsh_payload(1, 2, {0, 1, 2, 3}, [](auto, auto, auto) { return 1; }));
  walsh.component_count = 0;
  WorkspaceRun factorized{walsh, {}};
  // Four local groups by three points need 12 values, so 11 is one short and 12 below is just
  // enough.
  factorized.scratch_real.resize(4 * 3 - 1);
  EXPECT_EQ(outcome_of([&] { factorized.totals(WorkspacePlanes(0, 3, 1)); }),
            integrity("factorized recurrence color workspace is smaller than the point tile"));
  factorized.scratch_real.resize(4 * 3);
  EXPECT_EQ(factorized.totals(WorkspacePlanes(0, 3, 1)), std::vector<double>(5, 0.0));

  RecurrenceColorContraction fourier;
  fourier.storage = ColorContractionStorage::convolution_kernels;
  fourier.local_group_count = 6;
  const SymmetricGroupColorReduction reduction = test::hand_made_reduction(test::shared_plan(3), 1, 6);
  fourier.runtime_factorization = reduction;
  SymmetricGroupWorkspace workspace(reduction, 1);
  WorkspaceRun symmetric{fourier, {}};
  EXPECT_EQ(outcome_of([&] { symmetric.totals(WorkspacePlanes(0, 1, 1)); }),
            integrity("symmetric-group recurrence color workspace is absent"));
  symmetric.workspace = &workspace;
  // The run refers to this contraction, so the edit reaches its next call. A reduction of degree 3
  // covers 3! = 6 local groups and cannot serve 5.
  fourier.local_group_count = 5;
  EXPECT_EQ(outcome_of([&] { symmetric.totals(WorkspacePlanes(0, 1, 1)); }),
            integrity("symmetric-group recurrence reducer has the wrong local-group domain"));
  fourier.local_group_count = 6;
  EXPECT_EQ(symmetric.totals(WorkspacePlanes(0, 1, 1)), std::vector<double>(3, 0.0));
}

TEST(RecurrenceColorWorkspace, RefusesInconsistentMapsAndMissingAmplitudes) {
  const RecurrenceColorContraction expanded = decoded_payload(test::expanded_payload());  // destinations 3, 1, 0
  const RecurrenceColorContraction walsh =
      decoded_payload(test::walsh_payload(1, 2, {0, 1, 2, 3}, [](auto, auto, auto) { return 1; }));
  struct MapCase {
    std::string name;
    const RecurrenceColorContraction* contraction;
    std::vector<std::uint64_t> map;
    std::size_t destinations;
    std::string message;
  } cases[] = {
      {"left unmapped", &expanded, {0, 0}, 4, "contracted left destination has no public helicity mapping"},
      {"mixed", &expanded, {0, 0, 0, 1}, 4, "contracted color entry mixes public helicities"},
      {"absent helicity", &expanded, {3, 3, 3, 3}, 4, "contracted color entry references an absent public helicity"},
      {"left absent", &expanded, {0, 0, 0, 0}, 3, "contracted left amplitude destination is absent"},
      {"factorized unmapped", &walsh, {0}, 8, "factorized recurrence destination has no public helicity mapping"},
      {"factorized mixed", &walsh, {0, 0, 0, 0, 0, 0, 0, 1}, 8, "factorized recurrence local groups mix public helicities"},
      {"factorized absent", &walsh, std::vector<std::uint64_t>(8, 0), 4,
       "factorized recurrence real amplitude destination is absent"},
  };
  for (const MapCase& c : cases) {
    WorkspaceRun run{*c.contraction, c.map};
    const WorkspacePlanes planes(c.destinations, 2, 1);
    EXPECT_EQ(outcome_of([&] { run.totals(planes); }), integrity(c.message)) << c.name;
  }

  // A short imaginary plane is named on its own.
  WorkspaceRun run{walsh, std::vector<std::uint64_t>(8, 0)};
  WorkspacePlanes planes(8, 2, 1);
  // Drops the last row of the imaginary plane, from 24 values to 21, while the real plane and the
  // declared destination count stay complete. The two planes must therefore be checked separately.
  planes.imaginary.resize(planes.imaginary.size() - planes.pitch);
  EXPECT_EQ(outcome_of([&] { run.totals(planes); }),
            integrity("factorized recurrence imaginary amplitude destination is absent"));
}

}  // namespace
}  // namespace trindle
