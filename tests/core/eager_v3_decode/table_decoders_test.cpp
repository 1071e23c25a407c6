// The plan tables of the eager runtime container read back row by row: the reference plan's tables,
// empty tables, the fields a decoder keeps as stored for the plan checks, and the refusals of
// reserved bytes, value-slot kinds and member shapes.
#include "engine/eager/decode/table_decoders.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace eager_table_decoder_tests {

namespace fs = std::filesystem;

// The twelve tables as the decoders read them from `container`; nothing else of the plan is set.
EagerPlanV3 decoded_tables(const KolvexContainer& container) {
  // Starts from a default plan, so everything outside the twelve tables stays at its default. The
  // result is fit for `expect_same_tables`, not for a comparison of whole plans.
  EagerPlanV3 plan;
  plan.currents = decode_eager_currents(container);
  plan.values = decode_eager_values(container);
  plan.momenta = decode_eager_momenta(container);
  plan.sources = decode_eager_source_rows(container);
  plan.parameters = decode_eager_parameters(container);
  plan.stages = decode_eager_stages(container);
  plan.couplings = decode_eager_couplings(container);
  plan.invocations = decode_eager_invocations(container);
  plan.attachments = decode_eager_attachments(container);
  plan.finalizations = decode_eager_finalizations(container);
  plan.closures = decode_eager_closures(container);
  plan.direct_coefficients = decode_eager_direct_coefficients(container);
  return plan;
}

// Compares all twelve tables even when a test changed one, so a decoder that reads another table's
// member or an edit that spills over is noticed. The checks do not stop at the first difference,
// and the label names each table that differs.
void expect_same_tables(const EagerPlanV3& decoded, const EagerPlanV3& expected) {
  EXPECT_EQ(decoded.currents, expected.currents) << "currents";
  EXPECT_EQ(decoded.values, expected.values) << "values";
  EXPECT_EQ(decoded.momenta, expected.momenta) << "momenta";
  EXPECT_EQ(decoded.sources, expected.sources) << "sources";
  EXPECT_EQ(decoded.parameters, expected.parameters) << "parameters";
  EXPECT_EQ(decoded.stages, expected.stages) << "stages";
  EXPECT_EQ(decoded.couplings, expected.couplings) << "couplings";
  EXPECT_EQ(decoded.invocations, expected.invocations) << "invocations";
  EXPECT_EQ(decoded.attachments, expected.attachments) << "attachments";
  EXPECT_EQ(decoded.finalizations, expected.finalizations) << "finalizations";
  EXPECT_EQ(decoded.closures, expected.closures) << "closures";
  EXPECT_EQ(decoded.direct_coefficients, expected.direct_coefficients) << "direct coefficients";
}

// A table member: its path, its record width, the display name of its section kind and its decoder.
struct TableMember {
  std::string_view path;
  std::uint32_t width;
  std::string_view kind;
  // A plain function pointer can hold the captureless lambdas below. They drop the decoded rows,
  // which gives decoders with different row types one signature and leaves the thrown error as the
  // result.
  void (*decode)(const KolvexContainer& container);
};

// The widths are used to locate rows when patching and to build the expected messages, so they
// must match the stored records. Closures and direct coefficients share the section kind
// "Closures" and differ by width, 64 against 16.
const std::vector<TableMember> kTableMembers = {
    {"tables/currents.bin", 24, "CurrentLayout", [](const KolvexContainer& c) { decode_eager_currents(c); }},
    {"tables/values.bin", 24, "ValueLayout", [](const KolvexContainer& c) { decode_eager_values(c); }},
    {"tables/momenta.bin", 24, "MomentumLayout", [](const KolvexContainer& c) { decode_eager_momenta(c); }},
    {"tables/sources.bin", 40, "SourceFill", [](const KolvexContainer& c) { decode_eager_source_rows(c); }},
    {"tables/parameters.bin", 32, "ParameterLayout", [](const KolvexContainer& c) { decode_eager_parameters(c); }},
    {"tables/stages.bin", 56, "Stages", [](const KolvexContainer& c) { decode_eager_stages(c); }},
    {"tables/couplings.bin", 16, "Couplings", [](const KolvexContainer& c) { decode_eager_couplings(c); }},
    {"tables/invocations.bin", 56, "Invocations", [](const KolvexContainer& c) { decode_eager_invocations(c); }},
    {"tables/attachments.bin", 28, "Attachments", [](const KolvexContainer& c) { decode_eager_attachments(c); }},
    {"tables/finalizations.bin", 28, "Finalizations",
     [](const KolvexContainer& c) { decode_eager_finalizations(c); }},
    {"tables/closures.bin", 64, "Closures", [](const KolvexContainer& c) { decode_eager_closures(c); }},
    {"tables/direct-coefficients.bin", 16, "Closures",
     [](const KolvexContainer& c) { decode_eager_direct_coefficients(c); }},
};

const TableMember& table_member(std::string_view path) {
  for (const TableMember& member : kTableMembers) {
    if (member.path == path) return member;
  }
  // Reached only if a case names a path that is not in the list, which is a mistake in the test
  // and not a decoder refusal.
  throw std::logic_error("no table member " + std::string(path));
}

// The reference plan published as a container; tests change its members and decode the result.
class EagerTableDecoders : public ::testing::Test {
 protected:
  // `plan_` is already filled by its member initializer when this runs, so the published file and
  // the expected tables come from the same plan.
  void SetUp() override { publish_eager_runtime_container(plan_, dir_ / "eager-runtime.kolvex"); }

  KolvexContainer published() const {
    const fs::path path = dir_ / "eager-runtime.kolvex";
    return open_kolvex_container(open_read(path), path, sha256(read_file(path)));
  }

  // Returns a fresh edit of the published container each time, so changes made for one case do not
  // reach the next.
  EagerMemberEdit edit() const { return EagerMemberEdit(published()); }

  // Writes to the same file name on every call, so finish with one rebuilt container before asking
  // for the next. The loops below do so by keeping it within one iteration.
  KolvexContainer rebuilt(const EagerMemberEdit& edit) const { return write_and_open(edit, dir_ / "edited.kolvex"); }

  // Constant, because it is the reference for every comparison; a case that expects other values
  // changes a copy.
  const EagerPlanV3 plan_ = reference_eager_plan().plan;
  TempDir dir_;
};

TEST_F(EagerTableDecoders, ReadBackTheReferencePlansTables) {
  expect_same_tables(decoded_tables(published()), plan_);
}

TEST_F(EagerTableDecoders, EmptyTablesDecodeToNoRows) {
  EagerMemberEdit emptied = edit();
  // Each member keeps its own record width with no records, so the shape check still passes and
  // the decoder itself has to cope with zero rows.
  for (const TableMember& member : kTableMembers) emptied.set_records(member.path, member.width, "");
  expect_same_tables(decoded_tables(rebuilt(emptied)), EagerPlanV3{});
}

// Fields whose values only the plan checks judge (enumerations, references, ranges, positions)
// come back as stored, at every width and unaligned offset.
TEST_F(EagerTableDecoders, KeepFieldsTheRowChecksDoNotJudge) {
  // `change` and `expect` must describe the same edit, once as row and byte offset in the member
  // and once as a field of the plan. Together they tie the stored offset to the field name.
  struct KeptCase {
    std::string_view label;
    void (*change)(EagerMemberEdit& edit);
    void (*expect)(EagerPlanV3& plan);
  };
  const std::vector<KeptCase> cases = {
      {"current flags 2",
       [](EagerMemberEdit& e) { e.put_field<std::uint32_t>("tables/currents.bin", 24, 3, 20, 2); },
       [](EagerPlanV3& p) { p.currents[3].flags = 2; }},
      {"a source's current without the source flag",
       [](EagerMemberEdit& e) { e.put_field<std::uint32_t>("tables/currents.bin", 24, 0, 20, 0); },
       [](EagerPlanV3& p) { p.currents[0].flags = 0; }},
      {"current component offset at the unaligned bytes 4..12",
       [](EagerMemberEdit& e) {
         // The eight bytes all differ, so a swapped, shifted or shortened read gives another
         // number. Row 5 begins at byte 120 of the records, which puts this field at 124, not a
         // multiple of 8.
         e.put_field<std::uint64_t>("tables/currents.bin", 24, 5, 4, 0x0102'0304'0506'0708u);
       },
       [](EagerPlanV3& p) { p.currents[5].component_offset = 0x0102'0304'0506'0708u; }},
      {"parameter complex component 2 and flags 7",
       [](EagerMemberEdit& e) {
         e.put_field<std::uint32_t>("tables/parameters.bin", 32, 1, 20, 2);
         e.put_field<std::uint32_t>("tables/parameters.bin", 32, 1, 24, 7);
       },
       [](EagerPlanV3& p) {
         p.parameters[1].component = 2;
         p.parameters[1].flags = 7;
       }},
      {"stage index 0 and a finalization count past the table",
       [](EagerMemberEdit& e) {
         e.put_field<std::uint32_t>("tables/stages.bin", 56, 1, 0, 0);
         // The count is far beyond the table, and adding a start of 16 or more would overflow 64
         // bits. The decoder must hand it on without doing that sum, since ranges are judged
         // later.
         e.put_field<std::uint64_t>("tables/stages.bin", 56, 1, 48, 0xFFFF'FFFF'FFFF'FFF0u);
       },
       [](EagerPlanV3& p) {
         p.stages[1].stage_index = 0;
         p.stages[1].finalization_count = 0xFFFF'FFFF'FFFF'FFF0u;
       }},
      {"coupling naming no parameter row",
       [](EagerMemberEdit& e) { e.put_field<std::uint32_t>("tables/couplings.bin", 16, 1, 4, 99); },
       [](EagerPlanV3& p) { p.couplings[1].real_parameter_id = 99; }},
      {"invocation output-factor source 9",
       [](EagerMemberEdit& e) { e.put_field<std::uint8_t>("tables/invocations.bin", 56, 2, 28, 9); },
       [](EagerPlanV3& p) { p.invocations[2].output_factor_source = 9; }},
      {"attachment first word carried unchanged",
       [](EagerMemberEdit& e) { e.put_field<std::uint32_t>("tables/attachments.bin", 28, 2, 0, 0xDEAD'BEEFu); },
       [](EagerPlanV3& p) { p.attachments[2].interaction_id = 0xDEAD'BEEFu; }},
      {"finalization of all-missing words",
       [](EagerMemberEdit& e) {
         // Steps through offsets 0, 4, ... 24, the seven words that fill a 28-byte row. The seven
         // initializers in the expected row correspond to them.
         for (std::uint64_t offset = 0; offset < 28; offset += 4) {
           e.put_field<std::uint32_t>("tables/finalizations.bin", 28, 1, offset, kEagerMissingId);
         }
       },
       [](EagerPlanV3& p) {
         p.finalizations[1] = {kEagerMissingId, kEagerMissingId, kEagerMissingId, kEagerMissingId,
                               kEagerMissingId, kEagerMissingId, kEagerMissingId};
       }},
      {"closure output-factor source 7",
       [](EagerMemberEdit& e) { e.put_field<std::uint8_t>("tables/closures.bin", 64, 1, 32, 7); },
       [](EagerPlanV3& p) { p.closures[1].output_factor_source = 7; }},
      {"closure coefficient range at the unaligned bytes 44..60",
       [](EagerMemberEdit& e) {
         // Start and count lie next to each other at 44 and 52. Their byte patterns are mirrored,
         // so reading the two in the wrong order would not go unnoticed.
         e.put_field<std::uint64_t>("tables/closures.bin", 64, 2, 44, 0x1122'3344'5566'7788u);
         e.put_field<std::uint64_t>("tables/closures.bin", 64, 2, 52, 0x8877'6655'4433'2211u);
       },
       [](EagerPlanV3& p) {
         p.closures[2].direct_coefficient_start = 0x1122'3344'5566'7788u;
         p.closures[2].direct_coefficient_count = 0x8877'6655'4433'2211u;
       }},
      {"direct coefficient out of its run's order",
       [](EagerMemberEdit& e) { e.put_field<std::uint32_t>("tables/direct-coefficients.bin", 16, 3, 4, 9); },
       [](EagerPlanV3& p) { p.direct_coefficients[3].component_index = 9; }},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case edits a fresh copy and expects a fresh copy of the plan, so the cases are
    // independent and their order does not matter.
    EagerMemberEdit changed = edit();
    c.change(changed);
    EagerPlanV3 expected = plan_;
    c.expect(expected);
    expect_same_tables(decoded_tables(rebuilt(changed)), expected);
  }
}

// A nonzero reserved byte or an unknown value-slot kind in any row ends the decode of its table
// with the first failing row's error.
TEST_F(EagerTableDecoders, RefuseReservedBytesAndUnknownValueSlotKinds) {
  // A single byte at `offset` within `row`, so the other bytes of the same word stay zero and a
  // check that looks at just part of the padding would be caught.
  struct BytePatch {
    std::uint64_t row;
    std::uint64_t offset;
    std::uint8_t value;
  };
  struct RefusalCase {
    std::string_view path;
    // Must not be empty: the trace message below reads the first patch. Several patches in one
    // case show which fault is reported first.
    std::vector<BytePatch> patches;
    Outcome expected;
  };
  const Outcome value_padding = integrity("value row padding must be zero");
  const Outcome invocation_padding = integrity("invocation row padding must be zero");
  // A value row has its kind at byte 20 and padding at 21 to 23. Within a row the padding is
  // checked first, but rows are finished one after another: a bad kind in row 1 wins over bad
  // padding in row 4. Invocation rows have two padded stretches, 29 to 31 and 52 to 55, and both
  // are probed at their ends.
  const std::vector<RefusalCase> cases = {
      {"tables/values.bin", {{0, 20, 0}}, compatibility("unknown eager value-slot kind 0")},
      {"tables/values.bin", {{6, 20, 4}}, compatibility("unknown eager value-slot kind 4")},
      {"tables/values.bin", {{3, 20, 255}}, compatibility("unknown eager value-slot kind 255")},
      {"tables/values.bin", {{0, 21, 1}}, value_padding},
      {"tables/values.bin", {{6, 23, 0x80}}, value_padding},
      {"tables/values.bin", {{2, 20, 4}, {2, 22, 1}}, value_padding},       // the padding before the kind
      {"tables/values.bin", {{1, 20, 0}, {4, 21, 1}}, compatibility("unknown eager value-slot kind 0")},
      {"tables/values.bin", {{1, 23, 1}, {4, 20, 9}}, value_padding},      // the first failing row
      {"tables/momenta.bin", {{0, 20, 1}}, integrity("momentum row padding must be zero")},
      {"tables/momenta.bin", {{4, 23, 1}}, integrity("momentum row padding must be zero")},
      {"tables/sources.bin", {{0, 36, 1}}, integrity("source row padding must be zero")},
      {"tables/sources.bin", {{2, 39, 1}}, integrity("source row padding must be zero")},
      {"tables/parameters.bin", {{0, 28, 1}}, integrity("parameter row padding must be zero")},
      {"tables/parameters.bin", {{1, 31, 1}}, integrity("parameter row padding must be zero")},
      {"tables/invocations.bin", {{0, 29, 1}}, invocation_padding},
      {"tables/invocations.bin", {{2, 31, 1}}, invocation_padding},
      {"tables/invocations.bin", {{1, 52, 1}}, invocation_padding},
      {"tables/invocations.bin", {{2, 55, 1}}, invocation_padding},
      {"tables/closures.bin", {{0, 33, 1}}, integrity("closure row padding must be zero")},
      {"tables/closures.bin", {{2, 35, 1}}, integrity("closure row padding must be zero")},
      {"tables/direct-coefficients.bin", {{0, 12, 1}}, integrity("direct coefficient row padding must be zero")},
      {"tables/direct-coefficients.bin", {{3, 15, 1}}, integrity("direct coefficient row padding must be zero")},
  };
  for (const RefusalCase& c : cases) {
    // Looked up outside `outcome_of`, so an unknown path fails the test directly. The entry
    // supplies the width that the patches need to find their row.
    const TableMember& member = table_member(c.path);
    SCOPED_TRACE(::testing::Message() << c.path << " row " << c.patches.front().row << " byte "
                                      << c.patches.front().offset);
    EagerMemberEdit changed = edit();
    for (const BytePatch& patch : c.patches) {
      changed.put_field<std::uint8_t>(c.path, member.width, patch.row, patch.offset, patch.value);
    }
    const KolvexContainer container = rebuilt(changed);
    // Only this table's decoder is run, so the expected error cannot come from another table.
    EXPECT_EQ(outcome_of([&] { member.decode(container); }), c.expected);
  }
}

// Each decoder reads its member through the shape check: another section kind or record width is
// refused with both shapes, and lookup and header errors pass through unchanged.
TEST_F(EagerTableDecoders, RefuseMembersOfAnotherShape) {
  for (const TableMember& member : kTableMembers) {
    SCOPED_TRACE(member.path);
    EagerMemberEdit changed = edit();
    // None of the twelve tables has the kind SelectorMemberships, so this one change makes every
    // member wrong while its width stays right. The message therefore shows the same width on both
    // sides.
    changed.set_section_kind(member.path, EagerSectionKind::SelectorMemberships);
    const KolvexContainer container = rebuilt(changed);
    EXPECT_EQ(outcome_of([&] { member.decode(container); }),
              compatibility(fmt::format("eager KOLVEX member {} has shape (SelectorMemberships, {}), expected ({}, {})",
                                        member.path, member.width, member.kind, member.width)));
  }

  struct ShapeCase {
    std::string_view path;
    void (*change)(EagerMemberEdit& edit);
    Outcome expected;
  };
  // The 64 zero bytes are two rows of 32, and the refusal names that width. Direct coefficients
  // stored as Finalizations are refused although their width of 16 is right. A removed member
  // fails in the lookup and a damaged magic in the header, so neither error mentions a shape.
  const std::vector<ShapeCase> cases = {
      {"tables/values.bin",
       [](EagerMemberEdit& e) { e.set_records("tables/values.bin", 32, std::string(64, '\0')); },
       compatibility("eager KOLVEX member tables/values.bin has shape (ValueLayout, 32), expected (ValueLayout, 24)")},
      {"tables/direct-coefficients.bin",
       [](EagerMemberEdit& e) {
         e.set_section_kind("tables/direct-coefficients.bin", EagerSectionKind::Finalizations);
       },
       compatibility("eager KOLVEX member tables/direct-coefficients.bin has shape (Finalizations, 16), expected "
                     "(Closures, 16)")},
      {"tables/stages.bin", [](EagerMemberEdit& e) { e.remove("tables/stages.bin"); },
       invalid_argument("unknown kolvex member: tables/stages.bin")},
      {"tables/closures.bin", [](EagerMemberEdit& e) { e.damage_section_magic("tables/closures.bin"); },
       integrity("invalid eager runtime section magic")},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.path);
    EagerMemberEdit changed = edit();
    c.change(changed);
    const KolvexContainer container = rebuilt(changed);
    // The member is looked up by the path of the case, so a new case must use a path from
    // `kTableMembers`.
    EXPECT_EQ(outcome_of([&] { table_member(c.path).decode(container); }), c.expected);
  }
}

}  // namespace eager_table_decoder_tests
}  // namespace trindle::test
