// The whole decode of the eager runtime container: builder and lowered plans published and read
// back, the checks the decode makes once every member is read, the order in which faults surface,
// and every single-byte change and truncation of a small container.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "eager/lowering/lower.hpp"
#include "eager/lowering/parse.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "engine/eager/decode/retained_decoder.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "kolvex/format.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"
#include "support/eager_lowering_input_builder.hpp"
#include "support/eager_lowering_random.hpp"
#include "support/eager_manifest_writer.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/outcome.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace decode_plan_test {

namespace fs = std::filesystem;

// Publishes plans as real container files, decodes them and compares the result with the plan that
// went in, for hand-built, lowered and random plans. A PublishedPlan keeps the stored plan,
// kernels, manifest, path and file digest together, so that the container can be opened and
// decoded repeatedly. Fault tests change members through EagerMemberEdit and write a new container
// around them, so the fault reaches the decode and is not stopped by the container's own checks.
// The fuzz test re-hashes the members it changes for the same reason. As a decode ends at its
// first fault, the expected messages also pin the order of the checks.
constexpr std::uint64_t kMib = 1'048'576;
// Widths of the records in metadata/core.bin and inspection/summary.bin. put_field is given them
// along with a row and a byte offset, so they have to match the stored layout.
constexpr std::uint32_t kCoreWidth = 224;
constexpr std::uint32_t kSummaryWidth = 160;

// A published plan with what its decode needs: the plan as published, the pack's kernels and the
// execution manifest.
struct PublishedPlan {
  // The expected side of the comparisons; decode() takes the plan from the file and never from
  // here.
  EagerPlanV3 stored;
  std::vector<EagerPreparedKernel> kernels;
  EagerV3ExecutionManifest manifest;
  fs::path path;
  Sha256Digest digest{};

  // Opens the file anew on each call, so one decode cannot depend on a read position left behind
  // by another.
  KolvexContainer open() const { return open_kolvex_container(open_read(path), path, digest); }
  EagerPlanV3 decode() const { return decode_eager_plan_v3(open(), manifest, kernels); }
};

// A builder plan published at `path`; its manifest counts one interaction per attachment.
PublishedPlan publish_builder_plan(const EagerPlanFixture& fixture, const fs::path& path) {
  // Publishing has to come first, since the manifest is built from the publication's result and
  // the file digest returned below comes from it too.
  const PublishedEagerContainer published = publish_eager_runtime_container(fixture.plan, path);
  EagerV3ExecutionManifest manifest =
      eager_execution_manifest(EagerLoweringOutcome{fixture.plan, {}, published}, std::string(64, '0'),
                               fixture.plan.attachments.size(),
                               {fixture.plan.process_key, "a b > c d", "lc", {1, 2, 3, 4}});
  return {fixture.plan, fixture.kernels, std::move(manifest), path, published.file_sha256};
}

// A lowering input lowered and published at `path`. Its plan decodes, but the inputs here are no
// processes (their sources have no source IR): the container is published without the build
// road's load checks.
PublishedPlan publish_lowered_plan(EagerLoweringInputBuilder& input, std::vector<EagerPreparedKernel> kernels,
                                   const fs::path& path) {
  EagerLoweringOutcome lowered;
  // The plan, the selector work and the publication must all be filled in before the manifest is
  // made, because it is derived from the whole of `lowered`.
  lowered.plan = lower_eager_plan_v3(parse_eager_lowering_input(input.view()));
  lowered.selector_work = lower_eager_selectors(lowered.plan);
  lowered.publication = publish_eager_runtime_container(lowered.plan, path);
  // Built before the return statement moves the plan out of `lowered`; afterwards the process key
  // and the plan could no longer be read from it.
  EagerV3ExecutionManifest manifest =
      eager_execution_manifest(lowered, eager_lowering_input_sha256(input), input.view().interactions.id.size(),
                               {lowered.plan.process_key, "a b > c d", "lc", {}});
  const Sha256Digest digest = lowered.publication.file_sha256;
  return {std::move(lowered.plan), std::move(kernels), std::move(manifest), path, digest};
}

// The values of a retained column, widened to u64, from the list of its element type.
std::vector<std::uint64_t> retained_values(const EagerRetainedTables& retained, const EagerRetainedColumn& column) {
  std::vector<std::uint64_t> out;
  const auto take = [&](const auto& list) {
    for (std::uint64_t i = 0; i < column.value_count; ++i) {
      // at() throws when a column's range leaves its list, so a wrong start fails the test instead
      // of reading past the end. Widening keeps distinct values of one type distinct: an i32 of -1
      // becomes 18446744073709551615 on both sides.
      out.push_back(static_cast<std::uint64_t>(list.at(column.value_start + i)));
    }
  };
  switch (static_cast<EagerRetainedElementType>(column.element_type)) {
    case EagerRetainedElementType::U8: take(retained.values_u8); break;
    case EagerRetainedElementType::U32: take(retained.values_u32); break;
    case EagerRetainedElementType::U64: take(retained.values_u64); break;
    case EagerRetainedElementType::I32: take(retained.values_i32); break;
    case EagerRetainedElementType::F64Bits: take(retained.values_f64_bits); break;
  }
  return out;
}

// The decoded retained record keeps every table, column record and name; a materialized column
// keeps its values, any other column only its value count. Returns the number of materialized
// columns.
std::size_t expect_decoded_retained(const EagerRetainedTables& decoded, const EagerRetainedTables& stored) {
  EXPECT_EQ(decoded.tables, stored.tables);
  EXPECT_EQ(decoded.names, stored.names);
  EXPECT_EQ(decoded.columns.size(), stored.columns.size());
  // The loop reads both lists at the same index, so it must not run on unequal lengths. EXPECT_EQ
  // does not stop the function, and ASSERT_EQ cannot be used in one that returns a value.
  if (decoded.columns.size() != stored.columns.size()) return 0;
  std::size_t materialized = 0;
  std::uint64_t materialized_values = 0;
  for (std::size_t i = 0; i < stored.columns.size(); ++i) {
    const EagerRetainedColumn& s = stored.columns[i];
    // A copy, because its value_start is overwritten further down.
    EagerRetainedColumn d = decoded.columns[i];
    const std::string& table = stored.names.at(stored.tables.at(s.table_index).name_index);
    const std::string& column = stored.names.at(s.name_index);
    SCOPED_TRACE(table + "." + column);
    if (is_materialized_retained_column(table, column)) {
      ++materialized;
      materialized_values += s.value_count;
      EXPECT_EQ(retained_values(decoded, d), retained_values(stored, s));
    } else {
      // The marker tells a reader of the plan that the values were skipped, which a start of 0
      // could not do.
      EXPECT_EQ(d.value_start, kEagerRetainedValuesNotMaterialized);
    }
    // Only materialized values are loaded, so a decoded start may differ from the stored one. It
    // has been dealt with above, through the values or the marker, and is now made equal so that
    // one comparison covers the remaining fields.
    d.value_start = s.value_start;
    EXPECT_EQ(d, s);
  }
  // Shows that nothing beyond the materialized columns was loaded: with two such columns of 3 and
  // 5 values, the five lists must hold 8 values between them.
  EXPECT_EQ(decoded.values_u8.size() + decoded.values_u32.size() + decoded.values_u64.size() +
                decoded.values_i32.size() + decoded.values_f64_bits.size(),
            materialized_values);
  return materialized;
}

// Every table and catalog of the decoded plan equals the stored one. Returns the number of
// materialized retained columns.
std::size_t expect_same_tables(const EagerPlanV3& decoded, const EagerPlanV3& stored) {
  // Component counts, kernels, amplitude count, tile size and workspace are not compared here;
  // expect_load_figures and the tests themselves look after those.
  EXPECT_EQ(decoded.currents, stored.currents);
  EXPECT_EQ(decoded.values, stored.values);
  EXPECT_EQ(decoded.momenta, stored.momenta);
  EXPECT_EQ(decoded.sources, stored.sources);
  EXPECT_EQ(decoded.parameters, stored.parameters);
  EXPECT_EQ(decoded.couplings, stored.couplings);
  EXPECT_EQ(decoded.stages, stored.stages);
  EXPECT_EQ(decoded.invocations, stored.invocations);
  EXPECT_EQ(decoded.attachments, stored.attachments);
  EXPECT_EQ(decoded.finalizations, stored.finalizations);
  EXPECT_EQ(decoded.closures, stored.closures);
  EXPECT_EQ(decoded.direct_coefficients, stored.direct_coefficients);
  EXPECT_EQ(decoded.selector_domains, stored.selector_domains);
  EXPECT_EQ(decoded.selector_memberships, stored.selector_memberships);
  EXPECT_EQ(decoded.helicity_selectors, stored.helicity_selectors);
  EXPECT_EQ(decoded.color_selectors, stored.color_selectors);
  EXPECT_EQ(decoded.reduction_groups, stored.reduction_groups);
  EXPECT_EQ(decoded.reduction_entries, stored.reduction_entries);
  EXPECT_EQ(decoded.color_contraction_entries, stored.color_contraction_entries);
  // Factors compare by their bits: a NaN part would never compare equal.
  EXPECT_EQ(decoded.exact_factors.size(), stored.exact_factors.size());
  // A size mismatch has been reported by now but has not ended the function, so the shorter length
  // keeps both accesses in range.
  for (std::size_t i = 0; i < std::min(decoded.exact_factors.size(), stored.exact_factors.size()); ++i) {
    EagerExactFactorRow d = decoded.exact_factors[i];
    EagerExactFactorRow s = stored.exact_factors[i];
    // Comparing bits also tells 0.0 from -0.0, which a floating-point comparison would accept as
    // equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d.real), std::bit_cast<std::uint64_t>(s.real)) << "factor " << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d.imag), std::bit_cast<std::uint64_t>(s.imag)) << "factor " << i;
    // Cleared in both copies once their bits are compared, so that the row comparison checks the
    // other fields and cannot fail on a NaN.
    d.real = s.real = d.imag = s.imag = 0.0;
    EXPECT_EQ(d, s) << "factor " << i;
  }
  EXPECT_EQ(decoded.strings, stored.strings);
  EXPECT_EQ(decoded.exact_ir, stored.exact_ir);
  EXPECT_EQ(decoded.semantic_limitations, stored.semantic_limitations);
  EXPECT_EQ(decoded.bitsets, stored.bitsets);
  EXPECT_EQ(decoded.u32_sequences, stored.u32_sequences);
  EXPECT_EQ(decoded.i32_sequences, stored.i32_sequences);
  EXPECT_EQ(decoded.process_key, stored.process_key);
  EXPECT_EQ(decoded.model_name, stored.model_name);
  return expect_decoded_retained(decoded.retained, stored.retained);
}

// What the decode adds to a lowered plan, held to the manifest's own figures: one component count
// per row summing to the manifest's component counts, the kernels the stored rows name (pack
// order), the manifest's tile and workspace.
void expect_load_figures(const EagerPlanV3& decoded, const PublishedPlan& published) {
  const EagerV3InspectionSummary& summary = published.manifest.plan.inspection_summary;
  const auto sum = [](const std::vector<std::uint32_t>& counts) {
    // Summed in 64 bits, since the total of many u32 counts could wrap in 32.
    std::uint64_t total = 0;
    for (const std::uint32_t c : counts) total += c;
    return total;
  };
  EXPECT_EQ(decoded.value_component_counts.size(), published.stored.values.size());
  EXPECT_EQ(decoded.momentum_component_counts.size(), published.stored.momenta.size());
  EXPECT_EQ(decoded.current_component_counts.size(), published.stored.currents.size());
  EXPECT_EQ(sum(decoded.value_component_counts), summary.value_component_count);
  EXPECT_EQ(sum(decoded.momentum_component_counts), summary.momentum_component_count);
  EXPECT_EQ(sum(decoded.current_component_counts), summary.current_component_count);
  EXPECT_EQ(decoded.parameter_count, published.stored.parameters.size());

  // Collected here from the stored rows without calling referenced_kernel_ids, so that an error in
  // the decode's helper is not repeated in the expectation. A row without a kernel puts
  // kEagerMissingId into the set, which is harmless as long as no pack kernel carries that ID.
  std::set<std::uint32_t> named;
  for (const EagerInvocationRow& row : published.stored.invocations) named.insert(row.kernel_id);
  for (const EagerFinalizationRow& row : published.stored.finalizations) named.insert(row.kernel_id);
  for (const EagerClosureRow& row : published.stored.closures) named.insert(row.kernel_id);
  std::vector<EagerPreparedKernel> expected;
  // Walking the pack, and not the set, gives the expected list its pack order.
  for (const EagerPreparedKernel& kernel : published.kernels) {
    if (named.contains(kernel.kernel_id)) expected.push_back(kernel);
  }
  EXPECT_EQ(decoded.prepared_kernels, expected);
  EXPECT_EQ(decoded.point_tile_size, published.manifest.runtime_options.point_tile_size);
  // The manifest states the workspace in MiB and the plan in bytes: 64 becomes 67108864.
  EXPECT_EQ(decoded.workspace_bytes, published.manifest.runtime_options.workspace_mib * kMib);
}

// A vertex kernel the reference plan never names.
EagerPreparedKernel unreferenced_vertex_kernel() {
  EagerPreparedKernel kernel;
  kernel.kernel_id = 11;
  kernel.output_arity = 4;
  kernel.inputs = {{0, 0}, {1, 0}};
  return kernel;
}

TEST(EagerPlanDecode, ReferencePlanRoundTripsWithTheReferencedKernelsInPackOrder) {
  TempDir dir;
  const EagerPlanFixture fixture = reference_eager_plan();
  PublishedPlan published = publish_builder_plan(fixture, dir / "eager-runtime.kolvex");
  // The pack holds a kernel no row names, between the plan's own.
  published.kernels.insert(published.kernels.begin() + 1, unreferenced_vertex_kernel());

  const EagerPlanV3 decoded = published.decode();
  expect_same_tables(decoded, fixture.plan);
  // fixture.kernels never received kernel 11, so equality means that it was dropped and that its
  // neighbours kept their order.
  EXPECT_EQ(decoded.prepared_kernels, fixture.kernels);
  EXPECT_EQ(decoded.value_component_counts, fixture.plan.value_component_counts);
  EXPECT_EQ(decoded.momentum_component_counts, fixture.plan.momentum_component_counts);
  EXPECT_EQ(decoded.current_component_counts, fixture.plan.current_component_counts);
  EXPECT_EQ(decoded.parameter_count, 2u);
  EXPECT_EQ(decoded.amplitude_count, 2u);
  EXPECT_EQ(decoded.point_tile_size, 64u);
  EXPECT_EQ(decoded.workspace_bytes, 64 * kMib);

  // Nothing else differs: the whole record equals the builder's with the manifest's runtime figures.
  EagerPlanV3 expected = fixture.plan;
  expected.point_tile_size = 64;
  expected.workspace_bytes = 64 * kMib;
  EXPECT_EQ(decoded, expected);
}

TEST(EagerPlanDecode, LoweredProcessPlansRoundTrip) {
  struct ProcessCase {
    std::string name;
    // A factory and not a finished input, because publish_lowered_plan takes the builder by
    // mutable reference and each case should start from a new one.
    std::function<EagerLoweringInputBuilder()> input;
    std::vector<EagerPreparedKernel> kernels;
    std::uint32_t amplitudes;
  };
  const std::vector<ProcessCase> cases = {
      {"phi3", phi3_eager_lowering_input, phi3_eager_kernel_specs(), 1},
      {"ee_mumu", ee_mumu_eager_lowering_input, ee_mumu_eager_kernel_specs(), ee_mumu::kConfigurationCount},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EagerLoweringInputBuilder input = c.input();
    const PublishedPlan published = publish_lowered_plan(input, c.kernels, dir / "eager-runtime.kolvex");
    const EagerPlanV3 decoded = published.decode();
    // Without this the test could pass with nothing compared: the values of retained columns are
    // checked only for materialized ones.
    EXPECT_GT(expect_same_tables(decoded, published.stored), 0u) << "no retained column is materialized";
    expect_load_figures(decoded, published);
    // The full list is expected back, which requires that each kernel of the process is named by
    // at least one row.
    EXPECT_EQ(decoded.prepared_kernels, c.kernels);
    EXPECT_EQ(decoded.amplitude_count, c.amplitudes);
  }
}

TEST(EagerPlanDecode, RandomLoweredPlansRoundTrip) {
  // Fixed seeds keep the test repeatable, and the trace names the seed, so a failing plan can be
  // generated again on its own.
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    RandomEagerInput input = random_eager_lowering_input(seed);
    TempDir dir;
    const PublishedPlan published = publish_lowered_plan(input.builder, input.kernels, dir / "eager-runtime.kolvex");
    const EagerPlanV3 decoded = published.decode();
    expect_same_tables(decoded, published.stored);
    expect_load_figures(decoded, published);
  }
}

// ---------------------------------------------------------------------------------------------
// Faults the decode finds, through containers rewritten with one change.

std::string u64_records(std::initializer_list<std::uint64_t> values) {
  std::string out;
  for (const std::uint64_t v : values) {
    // Writes the least significant byte first whatever the host's byte order: 3 becomes 03
    // followed by seven zero bytes. The shift binds tighter than the mask, so the byte is moved
    // down before it is cut out.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  }
  return out;
}

// The bitset catalog replaced by `ranges` (start, count pairs), `populations` and `words`.
std::function<void(EagerMemberEdit&)> bitsets(std::initializer_list<std::uint64_t> ranges,
                                             std::initializer_list<std::uint64_t> populations,
                                             std::initializer_list<std::uint64_t> words) {
  return [=](EagerMemberEdit& edit) {
    edit.set_records("catalogs/bitsets/ranges.bin", 16, u64_records(ranges));
    edit.set_records("catalogs/bitsets/populations.bin", 8, u64_records(populations));
    edit.set_records("catalogs/bitsets/words.bin", 8, u64_records(words));
  };
}

// Publishes the reference plan once per test and decodes changed copies of it. The published file
// itself is never altered, so a test can try several faults one after another.
class EagerPlanDecodeFaults : public ::testing::Test {
 protected:
  EagerPlanDecodeFaults()
      : fixture_(reference_eager_plan()), published_(publish_builder_plan(fixture_, dir_ / "eager-runtime.kolvex")) {}

  Outcome decode_edited(const std::function<void(EagerMemberEdit&)>& change,
                        const EagerV3ExecutionManifest& manifest) {
    // Starts from the published container again, so changes do not accumulate from one call to the
    // next.
    EagerMemberEdit edit(published_.open());
    change(edit);
    // The counter gives each copy its own file name within a test. Writing and opening happen
    // outside outcome_of, so a container that the reader refuses ends the test with an exception
    // and cannot pass for a fault found by the decode.
    const KolvexContainer container = write_and_open(edit, dir_ / fmt::format("edited-{}.kolvex", ++edits_));
    return outcome_of([&] { decode_eager_plan_v3(container, manifest, published_.kernels); });
  }
  Outcome decode_edited(const std::function<void(EagerMemberEdit&)>& change) {
    return decode_edited(change, published_.manifest);
  }

  // Members are initialized in the order of declaration, and published_ needs both the directory
  // and the fixture, so it has to stay below them.
  TempDir dir_;
  EagerPlanFixture fixture_;
  PublishedPlan published_;
  int edits_ = 0;
};

TEST_F(EagerPlanDecodeFaults, WorkspaceMustFitBytes) {
  EagerV3ExecutionManifest manifest = published_.manifest;
  // (2^44 - 1) MiB is 2^64 - 2^20 bytes, the largest whole number of MiB that fits 64 bits; one
  // more gives exactly 2^64. The container is the same in both halves of the test and only the
  // manifest changes.
  manifest.runtime_options.workspace_mib = (std::uint64_t{1} << 44) - 1;
  EagerPlanV3 decoded;
  EXPECT_EQ(outcome_of([&] { decoded = decode_eager_plan_v3(published_.open(), manifest, published_.kernels); }), ok());
  EXPECT_EQ(decoded.workspace_bytes, ((std::uint64_t{1} << 44) - 1) * kMib);

  manifest.runtime_options.workspace_mib = std::uint64_t{1} << 44;
  EXPECT_EQ(outcome_of([&] { decode_eager_plan_v3(published_.open(), manifest, published_.kernels); }),
            artifact("eager workspace byte count exceeds usize"));
}

TEST_F(EagerPlanDecodeFaults, BitsetPopulationsAreCheckedAfterEveryMember) {
  // The ranges (0, 1) and (1, 1) give bitset 0 the word 0x3 with two set bits and bitset 1 the
  // word 0x1 with one. In the first case both populations are wrong and bitset 0 is reported, so
  // the catalog is checked from the front. In the third the first two populations are right, but a
  // third one has no range.
  const std::vector<std::pair<std::function<void(EagerMemberEdit&)>, Outcome>> cases = {
      {bitsets({0, 1, 1, 1}, {3, 2}, {0x3, 0x1}), integrity("bitset 0 population 3 does not match its 2 set bits")},
      {bitsets({0, 1, 1, 1}, {2, 2}, {0x3, 0x1}), integrity("bitset 1 population 2 does not match its 1 set bits")},
      {bitsets({0, 1, 1, 1}, {2, 1, 1}, {0x3, 0x1}),
       integrity("bitset range and population catalogs have different lengths")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(decode_edited(cases[i].first), cases[i].second) << "case " << i;
  }
}

// The section kinds a member must carry: the direct coefficients are stored as Closures, the
// helicity and colour selectors as SelectorDomains.
TEST_F(EagerPlanDecodeFaults, MembersMustCarryTheirReadersSectionKind) {
  // Only the kind is altered, so each message shows the same record width on both sides.
  // Helicities and memberships are given each other's kind, which shows that the kinds used for
  // selector members cannot stand in for one another.
  const std::vector<std::tuple<std::string, EagerSectionKind, Outcome>> cases = {
      {"tables/direct-coefficients.bin", EagerSectionKind::Finalizations,
       compatibility("eager KOLVEX member tables/direct-coefficients.bin has shape (Finalizations, 16), expected (Closures, 16)")},
      {"selectors/helicities.bin", EagerSectionKind::SelectorMemberships,
       compatibility("eager KOLVEX member selectors/helicities.bin has shape (SelectorMemberships, 24), expected (SelectorDomains, 24)")},
      {"selectors/colors.bin", EagerSectionKind::SelectorMemberships,
       compatibility("eager KOLVEX member selectors/colors.bin has shape (SelectorMemberships, 24), expected (SelectorDomains, 24)")},
      {"selectors/memberships.bin", EagerSectionKind::SelectorDomains,
       compatibility("eager KOLVEX member selectors/memberships.bin has shape (SelectorDomains, 4), expected (SelectorMemberships, 4)")},
  };
  for (const auto& [path, kind, expected] : cases) {
    EXPECT_EQ(decode_edited([&](EagerMemberEdit& edit) { edit.set_section_kind(path, kind); }), expected) << path;
  }
}

// A plan with one source current and nothing that needs an amplitude: every check before the
// amplitude count passes.
PublishedPlan publish_plan_without_closures(const fs::path& path) {
  EagerPlanBuilder builder;
  builder.source(2, builder.momentum(0b1), 0);
  // The builder is given up to build(), so it must not be used after this call.
  return publish_builder_plan(std::move(builder).build(), path);
}

TEST(EagerPlanDecodeAmplitudes, NoClosuresFailsOnlyOnceEveryMemberPassed) {
  TempDir dir;
  const PublishedPlan published = publish_plan_without_closures(dir / "eager-runtime.kolvex");
  EXPECT_EQ(outcome_of([&] { published.decode(); }), integrity("eager plan-v3 has no amplitude closures"));

  // A fault in the last member read comes first.
  EagerMemberEdit edit(published.open());
  // The plan still lacks closures, so two faults compete. That the wrong section kind is reported
  // shows that the amplitude count is taken only after all members have been read.
  edit.set_section_kind("catalogs/i32-sequences/values.bin", EagerSectionKind::SelectorMemberships);
  const KolvexContainer container = write_and_open(edit, dir / "edited.kolvex");
  EXPECT_EQ(outcome_of([&] { decode_eager_plan_v3(container, published.manifest, published.kernels); }),
            compatibility("eager KOLVEX member catalogs/i32-sequences/values.bin has shape (SelectorMemberships, 4), expected (Metadata, 4)"));
}

TEST_F(EagerPlanDecodeFaults, TheFirstFaultInDecodeOrderWins) {
  // The numbers given to put_field are the record width, the row and the byte offset within the
  // row: here byte 20 of the first 24-byte momentum row, which is padding, is set to 1.
  const auto momentum_padding = [](EagerMemberEdit& edit) {
    edit.put_field<std::uint8_t>("tables/momenta.bin", 24, 0, 20, 1);
  };
  const auto entry_kind = [](EagerMemberEdit& edit) {
    edit.put_field<std::uint8_t>("reductions/entries.bin", 24, 0, 0, 9);
  };
  // Raises only the declared count; the catalog keeps its strings, so the two differ by exactly
  // one.
  const auto string_count = [&](EagerMemberEdit& edit) {
    edit.put_field<std::uint64_t>("metadata/core.bin", kCoreWidth, 0, 88, fixture_.plan.strings.size() + 1);
  };
  const auto currents_kind = [](EagerMemberEdit& edit) {
    edit.set_section_kind("tables/currents.bin", EagerSectionKind::Stages);
  };
  // Both records that state the number of factors are raised together. They still agree with each
  // other, and only the stored factors contradict them.
  const auto factor_count = [&](EagerMemberEdit& edit) {
    edit.put_field<std::uint64_t>("metadata/core.bin", kCoreWidth, 0, 200, fixture_.plan.exact_factors.size() + 1);
    edit.put_field<std::uint64_t>("inspection/summary.bin", kSummaryWidth, 0, 144, fixture_.plan.exact_factors.size() + 1);
  };
  const auto i32_values_kind = [](EagerMemberEdit& edit) {
    edit.set_section_kind("catalogs/i32-sequences/values.bin", EagerSectionKind::SelectorMemberships);
  };
  const Outcome momentum_error = integrity("momentum row padding must be zero");
  const Outcome string_error =
      integrity(fmt::format("string catalog count {} does not match declared count {}", fixture_.plan.strings.size(),
                            fixture_.plan.strings.size() + 1));
  const Outcome i32_error =
      compatibility("eager KOLVEX member catalogs/i32-sequences/values.bin has shape (SelectorMemberships, 4), expected (Metadata, 4)");

  // Each fault alone, then with a fault found later.
  EXPECT_EQ(decode_edited(momentum_padding), momentum_error);
  EXPECT_EQ(decode_edited(entry_kind), compatibility("unknown eager reduction entry kind 9"));
  // The edits are applied in the opposite order to the expected report, so it is the decode's
  // reading order that decides and not the order of the changes.
  EXPECT_EQ(decode_edited([&](EagerMemberEdit& edit) {
              entry_kind(edit);
              momentum_padding(edit);
            }),
            momentum_error);
  EXPECT_EQ(decode_edited(string_count), string_error);
  // The string catalog is compared with its declared count before the currents table is read, so
  // the wrong section kind is never reached.
  EXPECT_EQ(decode_edited([&](EagerMemberEdit& edit) {
              currents_kind(edit);
              string_count(edit);
            }),
            string_error);
  // The message is left open; the check only proves that the count is a fault by itself, without
  // which the next expectation would say nothing about order.
  EXPECT_NE(decode_edited(factor_count), ok());
  // The wrong kind sits in the last member read, yet it is reported first. The factor count is
  // therefore compared only after the reading is finished.
  EXPECT_EQ(decode_edited([&](EagerMemberEdit& edit) {
              factor_count(edit);
              i32_values_kind(edit);
            }),
            i32_error);
}

// ---------------------------------------------------------------------------------------------
// Every single-byte change and truncation of the minimal lowered plan's container.

std::vector<EagerPreparedKernel> minimal_plan_kernels() {
  EagerPreparedKernel vertex;
  vertex.kernel_id = 0;
  vertex.output_arity = 4;
  EagerPreparedKernel closure;
  closure.kernel_id = 1;
  closure.output_arity = 1;
  closure.contract = EagerKernelContract::Closure;
  // Each kernel takes four components of both currents, in component order with left before right:
  // (left, 0), (right, 0), (left, 1) and so on, eight inputs in all.
  for (std::uint32_t c = 0; c < 4; ++c) {
    for (EagerPreparedKernel* k : {&vertex, &closure}) {
      k->inputs.push_back({static_cast<std::uint32_t>(PreparedKernelInputRole::LeftCurrent), c});
      k->inputs.push_back({static_cast<std::uint32_t>(PreparedKernelInputRole::RightCurrent), c});
    }
  }
  return {vertex, closure};
}

// Where a member's bytes and its digest lie in a container file.
struct MemberPlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Points into the index and not into the member, so a changed member and its recorded digest
  // have to be updated in two separate places.
  std::uint64_t digest_at = 0;
};

std::vector<MemberPlace> member_places(std::string_view bytes) {
  const KolvexLayout layout = parse_kolvex_layout(span_of(bytes), true);
  std::vector<MemberPlace> places;
  // Offset and length come from the parsed entries, but the position of each digest is found by
  // walking the index alongside them, one entry_size per path.
  std::uint64_t entry = layout.index_offset + kolvex::kIndexHeaderSize;
  for (const KolvexIndexEntry& e : layout.entries) {
    // Guards the walk: if the path is not found where the entry should have it, the cursor is out
    // of step and rehash_member would overwrite the wrong bytes.
    EXPECT_EQ(bytes.substr(entry + kolvex::kEntryFixedSize, e.path.size()), e.path);
    places.push_back({e.offset, e.length, entry + kolvex::kEntrySha256At});
    entry += kolvex::entry_size(e.path.size());
  }
  return places;
}

// A fresh digest for the member at `place` and a resealed index.
void rehash_member(std::string& bytes, const MemberPlace& place) {
  // The new digest is stored in the index, so the index must be resealed last; the other way round
  // its seal would no longer match.
  const Sha256Digest digest = sha256(std::string_view(bytes).substr(place.offset, place.length));
  std::memcpy(bytes.data() + place.digest_at, digest.data(), digest.size());
  reseal_index(bytes);
}

// `bytes` opened as a container against their own digest, from memory.
KolvexContainer open_from_memory(std::string_view bytes) {
  // A file in memory gives the reader the descriptor it needs without touching the disk for each
  // of the many attempts.
  UniqueFd file(::memfd_create("eager-fuzz", MFD_CLOEXEC));
  for (std::size_t done = 0; done < bytes.size();) {
    // write may take fewer bytes than offered, so the loop goes on from what has been written. A
    // result of 0 counts as failure, since it would otherwise loop for ever.
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("could not fill a memory file");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(file.get(), 0, SEEK_SET);
  // The digest is taken from the changed bytes, so the check of the whole file passes and the
  // change is left for the inner checks to find.
  return open_kolvex_container(std::move(file), "eager-fuzz.kolvex", sha256(bytes));
}

// The members of `edit` written as a container, as bytes.
std::string container_bytes(const EagerMemberEdit& edit) {
  const std::vector<KolvexMember> members = edit.members();
  UniqueFd file(::memfd_create("eager-fuzz", MFD_CLOEXEC));
  const KolvexLayout layout = kolvex_write_container(file.get(), members, 65536, kolvex_check_limits(members));
  std::string bytes(layout.file_size, '\0');
  // pread reads from offset 0 wherever writing left the file position, so no rewind is needed. A
  // short read counts as failure.
  if (::pread(file.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("could not read a memory file");
  }
  return bytes;
}

// The lengths a member of `size` bytes is cut to: within and just after its section header,
// then through its records.
std::vector<std::uint64_t> truncation_lengths(std::uint64_t size) {
  // A set, because these fixed lengths can coincide with each other or with the steps added below.
  std::set<std::uint64_t> lengths = {0, 1, 8, 32, kEagerSectionHeaderSize - 1, kEagerSectionHeaderSize,
                                     kEagerSectionHeaderSize + 1, size - 1};
  // The size must be at least that of the section header, or this unsigned subtraction wraps.
  const std::uint64_t payload = size - kEagerSectionHeaderSize;
  // Cuts the records at about every quarter: a payload of 10 steps by 2 and adds 0, 2, 4, 6 and 8
  // bytes after the header. The lower bound of 1 matters for payloads under 4, where the step
  // would be 0 and the loop would never end.
  for (std::uint64_t n = kEagerSectionHeaderSize; payload > 0 && n < size; n += std::max<std::uint64_t>(1, payload / 4)) {
    lengths.insert(n);
  }
  // Drops lengths that would not shorten the member, such as header size + 1 for a member that
  // consists of its header alone.
  std::erase_if(lengths, [&](std::uint64_t n) { return n >= size; });
  return {lengths.begin(), lengths.end()};
}

TEST(EagerPlanDecodeFuzz, EveryByteChangeAndTruncationDecodesOrFails) {
  TempDir dir;
  // The smallest input keeps the run affordable, since nearly each byte of the container costs a
  // full open and decode.
  EagerLoweringInputBuilder input = minimal_eager_lowering_input();
  const PublishedPlan published = publish_lowered_plan(input, minimal_plan_kernels(), dir / "golden.kolvex");
  // If the unchanged container did not decode, the refusals counted below would prove nothing, so
  // the test stops here.
  ASSERT_EQ(outcome_of([&] { published.decode(); }), ok());
  const std::string golden = read_file(published.path);
  const std::vector<MemberPlace> places = member_places(golden);

  std::uint64_t decoded = 0;
  std::uint64_t refused = 0;
  // Either result is acceptable, as a changed byte may simply give another valid value. Only
  // TrindleError counts as a refusal; any other exception leaves the lambda and fails the test,
  // and a crash ends it.
  const auto attempt = [&](std::string_view bytes) {
    try {
      decode_eager_plan_v3(open_from_memory(bytes), published.manifest, published.kernels);
      ++decoded;
    } catch (const TrindleError&) {
      ++refused;
    }
  };

  // Every byte of every member changed (the low bit of one, the high bit of the next), the member
  // re-hashed; under the sanitizers every third byte, which the plain program covers whole.
  const std::uint64_t stride = sanitized() ? 3 : 1;
  std::vector<bool> in_member(golden.size(), false);
  for (const MemberPlace& place : places) {
    // Marks each byte of the member even when the stride is 3, so that the later pass over the
    // container's own bytes skips the members completely.
    for (std::uint64_t i = place.offset; i < place.offset + place.length; ++i) in_member[i] = true;
    for (std::uint64_t i = place.offset; i < place.offset + place.length; i += stride) {
      std::string bytes = golden;
      // Even offsets flip bit 0 and odd ones bit 7. The stride of 3 is odd, so both kinds still
      // alternate: offsets 0, 3 and 6 get low, high, low.
      bytes[i] = static_cast<char>(bytes[i] ^ (i % 2 == 0 ? 0x01 : 0x80));
      // With the old digest in place the container would refuse the member, and the decode behind
      // it would never see the changed byte.
      rehash_member(bytes, place);
      attempt(bytes);
    }
  }
  // The container's own bytes (header, padding, index, footer), sampled; a change in the index
  // is resealed so that the index itself is read.
  const std::uint64_t index_offset = parse_kolvex_layout(span_of(golden), false).index_offset;
  const std::uint64_t footer = golden.size() - kolvex::kFooterSize;
  for (std::uint64_t i = 0; i < golden.size(); i += 3) {
    if (in_member[i]) continue;
    std::string bytes = golden;
    bytes[i] = static_cast<char>(bytes[i] ^ 0x01);
    // Only a change between the start of the index and the footer is resealed; one in the header,
    // the padding or the footer is presented as it is.
    if (i >= index_offset && i < footer) reseal_index(bytes);
    attempt(bytes);
  }
  // Truncations of the container (sampled: the container's own checks refuse them all), then of
  // each member, the container rewritten around it.
  for (std::uint64_t n = 0; n < golden.size(); n += 7) attempt(std::string_view(golden).substr(0, n));
  const KolvexContainer golden_container = published.open();
  EagerMemberEdit edit(golden_container);
  for (const KolvexIndexEntry& entry : golden_container.layout().entries) {
    // A copy, since the member is overwritten in the loop and each cut has to be made from the
    // full bytes.
    const std::string whole = edit.bytes(entry.path);
    for (const std::uint64_t n : truncation_lengths(whole.size())) {
      edit.bytes(entry.path) = whole.substr(0, n);
      // The container is written anew around the shortened member, so its index describes the new
      // length and the cut is met when the member is read, not at the container level.
      attempt(container_bytes(edit));
    }
    // Restored so that the next member is the only one cut.
    edit.bytes(entry.path) = whole;
  }
  // Both counts must be positive. Otherwise a mistake in the harness, such as a wrong digest that
  // gets each attempt refused, would still look like a pass.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
  // The totals go into the test report, where a shift between accepted and refused containers can
  // be seen although it fails nothing.
  RecordProperty("decoded", std::to_string(decoded));
  RecordProperty("refused", std::to_string(refused));
}

}  // namespace decode_plan_test
}  // namespace trindle::test
