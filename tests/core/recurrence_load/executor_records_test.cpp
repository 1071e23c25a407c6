/*
 * Encodes process-executor records with the shared writer helpers and runs the bytes through
 * decode_process_executor_descriptors. decode_records joins the records, sets just a backend on
 * the target and checks that a successful decode consumed the whole buffer, while records_outcome
 * takes the same path and turns a refusal into a comparable Outcome. One test reads decoded fields
 * back, a table ties malformed input to its exact error, and the last test calls the decoder
 * directly so that it can choose the declared count and cut the bytes itself.
 */
#include "engine/recurrence/load/executor_records.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"
#include "support/recurrence_binding_writer.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::executor_record;
using test::integrity;
using test::intrinsic_record_body;
using test::ok;
using test::Outcome;
using test::outcome_of;

// All-ones stands for "no index". An intrinsic without a scale parameter carries it legitimately,
// but as a prepared kernel ID it is refused as the missing-kernel sentinel.
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
// Role bytes as the records carry them. The source role is written as a literal 0 in the cases
// below, and 4 is refused as unsupported.
constexpr std::uint8_t kContribution = 1, kClosure = 3;

// The record writers take doubles as raw 64-bit patterns, which lets a case tell -0.0 from 0.0:
// the two compare equal as numbers, but -0.0 has its sign bit set.
std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

// Nothing is put between the records, so the decoder has to find each boundary from the size that
// the record declares for itself.
std::vector<std::uint8_t> joined_records(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& record : records) out.insert(out.end(), record.begin(), record.end());
  return out;
}

// With the default domain of 8, the valid executor IDs are 0 to 7.
ProcessExecutorCatalog decode_records(const std::vector<std::vector<std::uint8_t>>& records, std::uint8_t backend = 1,
                                      std::uint32_t domain = 8) {
  const std::vector<std::uint8_t> bytes = joined_records(records);
  BindingCursor cursor(bytes);
  RecurrenceProcessExecutorTarget target;
  target.backend = static_cast<RecurrenceProcessExecutorBackend>(backend);
  // The declared count is the number of vectors passed in, whatever they hold. A case that adds
  // loose bytes as a vector of their own therefore declares one record more than it really has.
  ProcessExecutorCatalog catalog = decode_process_executor_descriptors(
      cursor, static_cast<std::uint32_t>(records.size()), domain, target, {});
  // A refusal leaves the function before this check, so it applies to successful decodes: bytes
  // left over here would mean the decoder accepted a record without reading all of it.
  EXPECT_EQ(cursor.position(), bytes.size());
  return catalog;
}

// The catalog is dropped, since the table cares about the outcome alone. The domain stays at its
// default, which makes ID 8 the first one out of range.
Outcome records_outcome(const std::vector<std::vector<std::uint8_t>>& records, std::uint8_t backend = 1) {
  return outcome_of([&] { decode_records(records, backend); });
}

// Wraps a JIT body under binding tag 2 with ID 2 and a destination size of 2. The role can be
// changed so that a valid body can be paired with a role that may not use it.
std::vector<std::uint8_t> jit_record(const test::JitRecordBody& body, std::uint8_t role = kClosure) {
  return executor_record(2, role, 2, 2, test::jit_record_body(body));
}

// Wraps a native binding, tag 3, for a contribution using kernel 9. The flag says whether a
// coupling is present; with flag 0 both coupling patterns must be exactly zero bits.
std::vector<std::uint8_t> native_record(std::uint8_t flag, std::uint64_t re, std::uint64_t im) {
  return executor_record(2, kContribution, 3, 4, test::native_record_body(9, flag, re, im, "lib/x.so", "entry"));
}

TEST(ProcessExecutorRecords, DecodesEveryBindingKind) {
  test::JitRecordBody jit;
  jit.source_digest.fill(0x5A);
  jit.parameter_bindings = {test::jit_parameter_binding(0, 0), test::jit_parameter_binding(1, 0)};
  jit.plane_projections = {test::jit_plane_projection(0, 1, 3, 1)};
  jit.scalar_projections = {test::jit_scalar_projection(2, 0, 0, bits_of(0.5))};
  jit.output_aliases = {0};
  // The source record decodes under either backend, as the table below shows for backend 1, but
  // the JIT binding needs backend 0.
  const ProcessExecutorCatalog jit_catalog = decode_records({executor_record(0, 0, 0, 4), jit_record(jit)}, 0);
  ASSERT_EQ(jit_catalog.descriptors.size(), 2u);
  // A source executor has no binding data, so its variant stays at the empty alternative.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(jit_catalog.descriptors[0].binding));
  const auto& decoded = std::get<ProcessJitBinding>(jit_catalog.descriptors[1].binding);
  // The kernel ID and source path are not set in this test; they come from the defaults of
  // JitRecordBody and change with them.
  EXPECT_EQ(decoded.prepared_kernel_id, 7u);
  EXPECT_EQ(decoded.source_digest, jit.source_digest);
  EXPECT_EQ(decoded.source_path, "k/closure.bin");
  EXPECT_EQ(decoded.lists.plane_projections[0].kind, RecurrencePlaneProjection::Kind::ParentCurrent);
  // Kind 2 is a literal: its value travels as a bit pattern in the last argument, and its index
  // must stay 0.
  EXPECT_EQ(decoded.lists.scalar_projections[0].value, 0.5);
  // The domain is the limit that was passed in, not the number of records, which is two here.
  EXPECT_EQ(jit_catalog.domain, 8u);

  // Intrinsic (tag 1) and native (tag 3) bindings share backend 1. The IDs are 1 and 2, which is
  // valid because IDs need to ascend but not to be contiguous. Descriptors are found by position,
  // so descriptors[0] holds ID 1.
  const ProcessExecutorCatalog native_catalog = decode_records(
      {executor_record(1, kContribution, 1, 4,
                       intrinsic_record_body(1, bits_of(2.0), bits_of(-1.0), 3, "trindle.intrinsic"), 1),
       native_record(1, bits_of(0.25), bits_of(-0.0))});
  const ProcessExecutorDescriptor& intrinsic = native_catalog.descriptors[0];
  // This comes from the final 1 passed to executor_record, the flags value. A flags value of 2 is
  // refused as unknown.
  EXPECT_TRUE(intrinsic.flag);
  const auto& scale = std::get<ProcessIntrinsicBinding>(intrinsic.binding);
  EXPECT_EQ(scale.scale_re, 2.0);
  EXPECT_EQ(scale.scale_im, -1.0);
  EXPECT_EQ(scale.parameter_index, 3u);
  const auto& native = std::get<ProcessNativeBinding>(native_catalog.descriptors[1].binding);
  // The imaginary part was written as -0.0, which is accepted because this coupling is present.
  // The same bits with the flag at 0 are refused in the table below.
  EXPECT_EQ(native.coupling_re, 0.25);
  EXPECT_EQ(native.entry_point, "entry");
}

TEST(ProcessExecutorRecords, RefusesMalformedRecords) {
  struct RecordCase {
    std::string name;
    std::vector<std::vector<std::uint8_t>> records;
    // Kept per row because whether a binding is allowed depends on the backend as well as on the
    // role.
    std::uint8_t backend;
    Outcome outcome;
  };
  // Varies just the scale flag and the real bits of a closure, which must have no scale. Flag 1
  // breaks the role rule, flag 0 with a nonzero pattern is noncanonical, and flag 2 is no boolean
  // at all.
  const auto closure_intrinsic = [](std::uint8_t flag, std::uint64_t re) {
    return executor_record(3, kClosure, 1, 1, intrinsic_record_body(flag, re, 0, kNoIndex, "t"));
  };
  test::JitRecordBody level3;
  level3.optimization_level = 3;
  test::JitRecordBody binding_outside;
  // Index 2 is one past the two scalar projections listed next, whose valid indexes are 0 and 1.
  binding_outside.parameter_bindings = {test::jit_parameter_binding(1, 2)};
  binding_outside.scalar_projections = {test::jit_scalar_projection(0, 0, 0, 0), test::jit_scalar_projection(0, 1, 0, 0)};
  test::JitRecordBody alias_outside;
  // The same alias 0 decodes in the first test, where the body also lists parameter bindings. Here
  // those lists keep their defaults.
  alias_outside.output_aliases = {0};
  test::JitRecordBody momentum_imaginary;
  // The last argument, 1, asks for the imaginary part. A parent-current projection accepts it in
  // the first test, but a momentum projection does not.
  momentum_imaginary.plane_projections = {test::jit_plane_projection(1, 0, 0, 1)};
  test::JitRecordBody destination_operand;
  destination_operand.plane_projections = {test::jit_plane_projection(2, 1, 0, 0)};
  test::JitRecordBody literal_index;
  literal_index.scalar_projections = {test::jit_scalar_projection(2, 0, 1, 0)};
  test::JitRecordBody missing_kernel;
  missing_kernel.prepared_kernel_id = kNoIndex;
  // One message covers every mismatch between role, tag, backend, scale flag and optimization
  // level, so the row name is what tells these cases apart.
  const std::string role_backend = "recurrence process-executor binding does not match its role/backend";
  const std::string unsorted = "recurrence process-executor IDs are not sorted, unique, and in range";
  // The size cases rest on a 16-byte header. A declared 15 is shorter than the header, and 17 asks
  // for one byte more than the buffer holds. A declared 20 takes in the four zero bytes that
  // follow as a body, which a source binding does not have, so they count as trailing.
  const std::vector<RecordCase> cases = {
      {"source record", {executor_record(0, 0, 0, 1)}, 1, ok()},
      {"source binding for a contribution", {executor_record(0, kContribution, 0, 1)}, 1, integrity(role_backend)},
      {"repeated ID", {executor_record(3, 0, 0, 1), executor_record(3, 0, 0, 1)}, 1, integrity(unsorted)},
      {"descending IDs", {executor_record(4, 0, 0, 1), executor_record(2, 0, 0, 1)}, 1, integrity(unsorted)},
      {"ID equal to the domain", {executor_record(8, 0, 0, 1)}, 1, integrity(unsorted)},
      {"declared 20, body empty", {executor_record(0, 0, 0, 1, {}, 0, 20), {0, 0, 0, 0}}, 1,
       integrity("recurrence process-executor record has trailing bytes")},
      {"size below the header", {executor_record(0, 0, 0, 1, {}, 0, 15)}, 1,
       artifact("recurrence process-executor record is shorter than its fixed header")},
      {"size past the payload", {executor_record(0, 0, 0, 1, {}, 0, 17)}, 1,
       artifact("truncated process-executor record")},
      {"role 4", {executor_record(0, 4, 0, 1)}, 1, compatibility("unsupported process-executor role")},
      {"flags 2", {executor_record(0, 0, 0, 1, {}, 2)}, 1,
       compatibility("recurrence process executor has unknown flags")},
      {"no destination", {executor_record(0, 0, 0, 0)}, 1,
       artifact("recurrence process executor has an empty destination shape")},
      {"binding tag 4", {executor_record(0, 0, 4, 1)}, 1, compatibility("unsupported process-executor binding tag 4")},
      {"contribution without scale",
       {executor_record(1, kContribution, 1, 1, intrinsic_record_body(0, 0, 0, kNoIndex, "t"))}, 1,
       integrity(role_backend)},
      {"closure with scale", {closure_intrinsic(1, 0)}, 1, integrity(role_backend)},
      {"closure, no scale, real bits", {closure_intrinsic(0, 1)}, 1,
       integrity("non-scale intrinsic has noncanonical scale fields")},
      {"scale flag 2", {closure_intrinsic(2, 0)}, 1, artifact("intrinsic scale flag is not a canonical boolean")},
      {"JIT under tag 1", {jit_record({})}, 1, integrity(role_backend)},
      {"JIT at level 3", {jit_record(level3)}, 0, integrity(role_backend)},
      {"JIT source role", {jit_record({}, 0)}, 0, integrity(role_backend)},
      {"native under tag 0", {native_record(0, 0, 0)}, 0, integrity(role_backend)},
      {"infinite coupling", {native_record(1, bits_of(std::numeric_limits<double>::infinity()), 0)}, 1,
       artifact("native process executor coupling is not finite")},
      {"absent coupling of -0.0", {native_record(0, 0, bits_of(-0.0))}, 1,
       integrity("native process executor has noncanonical absent coupling bits")},
      {"JIT binding outside", {jit_record(binding_outside)}, 0,
       integrity("JIT process executor parameter binding is out of bounds")},
      {"JIT alias outside", {jit_record(alias_outside)}, 0, integrity("JIT process executor output alias is out of bounds")},
      {"momentum projection, imaginary", {jit_record(momentum_imaginary)}, 0,
       integrity("JIT plane-projection record is noncanonical")},
      {"destination projection, operand 1", {jit_record(destination_operand)}, 0,
       integrity("JIT plane-projection record is noncanonical")},
      {"literal with index 1", {jit_record(literal_index)}, 0,
       integrity("JIT scalar-projection record is noncanonical")},
      {"JIT missing kernel", {jit_record(missing_kernel)}, 0,
       artifact("JIT process executor uses the missing kernel sentinel")},
      {"native missing kernel",
       {executor_record(2, kContribution, 3, 4, test::native_record_body(kNoIndex, 0, 0, 0, "l", "e"))}, 1,
       artifact("native process executor uses the missing kernel sentinel")},
      {"empty runtime template",
       {executor_record(3, kClosure, 1, 1, intrinsic_record_body(0, 0, 0, kNoIndex, ""))}, 1,
       artifact("intrinsic runtime template is empty")},
  };
  for (const RecordCase& c : cases) EXPECT_EQ(records_outcome(c.records, c.backend), c.outcome) << c.name;
}

TEST(ProcessExecutorRecords, CountAboveTheDomainAndCutRecordsFailCleanly) {
  const std::vector<std::uint8_t> none;
  BindingCursor empty(none);
  // The cursor has no bytes, yet the error is about the count: 9 against a domain of 8 is refused
  // before a record is read.
  EXPECT_EQ(outcome_of([&] { decode_process_executor_descriptors(empty, 9, 8, {}, {}); }),
            integrity("recurrence process-executor descriptor count is outside its catalog domain"));
  // A count of zero is valid and needs no input, so an empty catalog is not an error.
  EXPECT_EQ(decode_process_executor_descriptors(empty, 0, 8, {}, {}).descriptors.size(), 0u);
  // Every prefix of a native record fails with an error of its own, never a crash.
  const std::vector<std::uint8_t> record = native_record(1, bits_of(1.0), 0);
  // The loop stops one byte short of the whole record. Cut 0 declares one record and supplies
  // nothing.
  for (std::size_t cut = 0; cut < record.size(); ++cut) {
    // Each prefix gets its own vector, so a read past the cut cannot land on the rest of the
    // record and pass unnoticed.
    const std::vector<std::uint8_t> prefix(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
    BindingCursor cursor(prefix);
    EXPECT_NE(outcome_of([&] { decode_process_executor_descriptors(cursor, 1, 8, {}, {}); }), ok()) << cut;
  }
}

}  // namespace
}  // namespace trindle
