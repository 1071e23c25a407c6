// The decode's shared checks: table ranges, dense IDs, evaluation-group order, record words, the
// amplitude count, referenced and prepared kernels, the selected process's capabilities, the
// contracted colour accuracies and the fixed-message errors.
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/kernel_pack.hpp"
#include "support/outcome.hpp"

namespace trindle::test {
namespace decode_checks_test {

// Calls the decode's check functions directly on small hand-built rows, byte records and
// manifests, with no container or file involved. outcome_of turns a call that may throw into a
// value holding the error's kind and message, so one equality pins both and a changed wording
// fails a case as surely as a changed kind. Small factory helpers set the fields a check reads and
// leave the rest at their defaults. The tests share no mutable state, so they can run in any
// order.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(EagerCheckedRange, TakesRowsInsideTheTable) {
  const std::vector<int> rows = {10, 11, 12, 13, 14};
  struct Case {
    std::uint64_t start;
    std::uint64_t count;
    Outcome expected;
    // A failing case leaves this empty, which then asserts that no row was handed out before the
    // check failed.
    std::vector<int> taken = {};
  };
  // The end, start + count, may equal the length: 5 + 0 = 5 passes, while 6 + 0 = 6 fails although
  // it takes no row. A sum that wraps 64 bits is an Artifact error with its own message, whereas
  // kU64Max + 0 does not wrap and so falls to the Integrity bound check.
  const std::vector<Case> cases = {
      {0, 5, ok(), {10, 11, 12, 13, 14}},
      {1, 3, ok(), {11, 12, 13}},
      {5, 0, ok()},
      {5, 1, integrity("bitset words range 5..6 exceeds length 5")},
      {0, 6, integrity("bitset words range 0..6 exceeds length 5")},
      {6, 0, integrity("bitset words range 6..6 exceeds length 5")},
      {kU64Max, 1, artifact("bitset words range exceeds usize")},
      {1, kU64Max, artifact("bitset words range exceeds usize")},
      {kU64Max, 0, integrity("bitset words range 18446744073709551615..18446744073709551615 exceeds length 5")},
  };
  for (const Case& c : cases) {
    // Declared outside the lambda so that it can still be inspected after the call has thrown.
    std::vector<int> taken;
    const Outcome outcome = outcome_of([&] {
      for (int row : eager_checked_range(rows, c.start, c.count, "bitset words")) taken.push_back(row);
    });
    EXPECT_EQ(outcome, c.expected) << c.start << ", " << c.count;
    EXPECT_EQ(taken, c.taken) << c.start << ", " << c.count;
  }
}

TEST(EagerDenseIds, RowIMustCarryIdI) {
  const auto closures = [](std::vector<std::uint32_t> roots) {
    std::vector<EagerClosureRow> rows;
    for (std::uint32_t root : roots) rows.push_back({.root_id = root, .amplitude_index = 0});
    return rows;
  };
  struct Case {
    std::vector<std::uint32_t> roots;
    Outcome expected;
  };
  const Outcome not_dense = integrity("closure root IDs are not dense");
  // Comparing row i with ID i rules out a nonzero start, a gap and a duplicate at once: {0, 2}
  // fails at row 1 because 2 is not 1, and {0, 0} because 0 is not 1. An empty table counts as
  // dense.
  const std::vector<Case> cases = {
      {{}, ok()},
      {{0, 1, 2}, ok()},
      {{1}, not_dense},  // an Integrity fault, not an Artifact one
      {{0, 2}, not_dense},
      {{0, 0}, not_dense},
      {{0, 1, kEagerMissingId}, not_dense},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { check_eager_dense_ids(closures(c.roots), &EagerClosureRow::root_id, "closure root"); }),
              c.expected)
        << testing::PrintToString(c.roots);
  }
  // The ID field and the label are the caller's.
  const std::vector<EagerCouplingRow> couplings = {{.coupling_id = 0, .real_parameter_id = 0},
                                                   {.coupling_id = 1, .real_parameter_id = 0}};
  EXPECT_EQ(outcome_of([&] { check_eager_dense_ids(couplings, &EagerCouplingRow::coupling_id, "coupling"); }), ok());
  // Both rows hold real_parameter_id 0, so the table that just passed by coupling_id fails at row
  // 1 when read through this field.
  EXPECT_EQ(outcome_of([&] { check_eager_dense_ids(couplings, &EagerCouplingRow::real_parameter_id, "coupling"); }),
            integrity("coupling IDs are not dense"));
}

TEST(EagerDenseIds, OrderedKeysDenseFromZero) {
  // A set is sorted and free of duplicates, so density means that the key at position k is k: {0,
  // 1, 3} fails at position 2. kEagerMissingId gets no exemption and breaks density like any other
  // gap.
  const std::vector<std::pair<std::set<std::uint32_t>, bool>> cases = {
      {{}, true},      {{0}, true},      {{0, 1, 2}, true},  {{1}, false},
      {{0, 2}, false}, {{1, 2}, false}, {{0, 1, 3}, false}, {{0, kEagerMissingId}, false},
  };
  for (const auto& [keys, dense] : cases) {
    EXPECT_EQ(btree_keys_dense_from_zero(keys), dense) << testing::PrintToString(keys);
  }
}

TEST(EagerEvaluationGroups, StrictlyIncreaseInsideTheDomain) {
  struct Case {
    std::vector<std::uint32_t> groups;
    std::uint64_t group_count;
    Outcome expected;
  };
  const Outcome not_increasing = integrity("invocation evaluation group IDs are not strictly increasing and unique");
  const auto outside = [](std::uint64_t group) {
    return integrity(fmt::format("invocation evaluation group ID {} is outside its authenticated domain", group));
  };
  // Unlike dense IDs, groups may leave gaps, as {0, 2, 3} does. The domain's upper bound is
  // exclusive, so 3 of 4 passes and 4 of 4 fails. In the last case no 32-bit ID can reach the
  // bound kU64Max, which shows that kEagerMissingId is refused in its own right and not by the
  // size comparison.
  const std::vector<Case> cases = {
      {{0, 2, 3}, 4, ok()},
      {{}, 0, ok()},
      {{3}, 4, ok()},
      {{0, 0}, 4, not_increasing},
      {{2, 1}, 4, not_increasing},
      {{4}, 4, outside(4)},
      {{0}, 0, outside(0)},
      {{0, 2, 4}, 4, outside(4)},
      {{0, kEagerMissingId}, kU64Max, outside(kEagerMissingId)},
  };
  for (const Case& c : cases) {
    std::vector<EagerInvocationRow> invocations;
    for (std::uint32_t group : c.groups) invocations.push_back({.evaluation_group_id = group});
    EXPECT_EQ(outcome_of([&] { check_invocation_evaluation_groups(invocations, c.group_count); }), c.expected)
        << testing::PrintToString(c.groups) << " of " << c.group_count;
  }
}

TEST(EagerRecordWord, ReadsALittleEndianU64InsideTheRecord) {
  std::vector<std::uint8_t> record(20);
  // Byte i holds i + 1, so a wrong offset or byte order shows in the word itself: offset 0 reads
  // 01 to 08, least significant first, and offset 12 reads 0D to 14.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i + 1);
  const ByteSpan bytes(record);
  EXPECT_EQ(read_eager_record_u64(bytes, 0), 0x0807060504030201ull);
  EXPECT_EQ(read_eager_record_u64(bytes, record.size() - 8), 0x14131211100F0E0Dull);
  const Outcome truncated = integrity("truncated eager fixed-width record");
  // In 20 bytes the last whole word starts at 12. Offset 13 would end at 21, one byte too far, and
  // offset 21 already starts outside the record.
  EXPECT_EQ(outcome_of([&] { read_eager_record_u64(bytes, record.size() - 7); }), truncated);
  EXPECT_EQ(outcome_of([&] { read_eager_record_u64(bytes, record.size() + 1); }), truncated);
  // kU64Max - 3 + 8 wraps to 4, which would pass for an end inside the record, so the addition has
  // to be checked before the length is compared.
  EXPECT_EQ(outcome_of([&] { read_eager_record_u64(bytes, kU64Max - 3); }),
            integrity("eager fixed-width record offset overflow"));
  EXPECT_EQ(outcome_of([&] { read_eager_record_u64(ByteSpan(), 0); }), truncated);
}

TEST(EagerAmplitudeCount, IsTheLargestIndexPlusOne) {
  const auto count = [](std::vector<std::uint32_t> indices) {
    std::vector<EagerClosureRow> closures;
    for (std::uint32_t index : indices) closures.push_back({.amplitude_index = index});
    return eager_amplitude_count(closures);
  };
  EXPECT_EQ(count({3, 1}), 4u);  // density is checked elsewhere
  EXPECT_EQ(count({0}), 1u);
  // No closures gives nullopt and not 0, which leaves it to the caller to decide what a plan
  // without amplitudes means.
  EXPECT_EQ(count({}), std::nullopt);
  // 0xFFFFFFFE + 1 is the largest count that fits u32. Index 0xFFFFFFFF would need 2^32, and its
  // place in the middle of the next list shows that the maximum is taken over all rows, not from
  // the last one.
  EXPECT_EQ(count({0xFFFFFFFE}), 0xFFFFFFFFu);
  EXPECT_EQ(outcome_of([&] { count({0, 0xFFFFFFFF, 2}); }), artifact("eager amplitude count exceeds u32"));
}

// Specs made here differ in their ID alone, so the retention test can compare ID lists through
// ids_of.
EagerPreparedKernel kernel_spec(std::uint32_t id) {
  EagerPreparedKernel spec;
  spec.kernel_id = id;
  return spec;
}

std::vector<std::uint32_t> ids_of(const std::vector<EagerPreparedKernel>& specs) {
  std::vector<std::uint32_t> ids;
  for (const EagerPreparedKernel& spec : specs) ids.push_back(spec.kernel_id);
  return ids;
}

TEST(EagerReferencedKernels, KeepsThePackKernelsTheTablesName) {
  const std::vector<EagerInvocationRow> invocations = {{.kernel_id = 7}, {.kernel_id = 3}, {.kernel_id = 7}};
  // A finalization or closure row holding kEagerMissingId names no kernel and adds nothing to the
  // set; kernel 7, named by two invocations, appears in it once.
  const std::vector<EagerFinalizationRow> finalizations = {{.kernel_id = kEagerMissingId}, {.kernel_id = 5}};
  const std::vector<EagerClosureRow> closures = {{.kernel_id = 9}, {.kernel_id = kEagerMissingId}};
  const std::set<std::uint32_t> ids = referenced_kernel_ids(invocations, finalizations, closures);
  EXPECT_EQ(ids, (std::set<std::uint32_t>{3, 5, 7, 9}));
  EXPECT_EQ(referenced_kernel_ids({}, finalizations, {}), (std::set<std::uint32_t>{5}));
  EXPECT_EQ(referenced_kernel_ids({}, {}, {}), std::set<std::uint32_t>{});

  // Pack order is kept; kernel 8 and 2, which nothing names, are dropped.
  const std::vector<EagerPreparedKernel> pack = {kernel_spec(9), kernel_spec(8), kernel_spec(3),
                                                 kernel_spec(2), kernel_spec(5), kernel_spec(7)};
  // The result follows the pack, 9, 3, 5, 7, and not the sorted set, 3, 5, 7, 9.
  EXPECT_EQ(ids_of(retain_referenced_kernel_specs(pack, ids)), (std::vector<std::uint32_t>{9, 3, 5, 7}));
  // An empty ID set keeps no kernel; it is not taken to mean that no filter applies.
  EXPECT_EQ(retain_referenced_kernel_specs(pack, {}), std::vector<EagerPreparedKernel>{});
}

// The contract kind is passed as manifest text because parsing it is part of the conversion under
// test. The fixed arity 4 must reappear in each expected spec.
PreparedKernelManifest pack_kernel(std::uint32_t id, std::string contract_kind) {
  PreparedKernelManifest kernel;
  kernel.kernel_id = id;
  kernel.contract_kind = std::move(contract_kind);
  kernel.output_arity = 4;
  return kernel;
}

// Role and symbol stay text as well: the conversion turns the role into a number and insists that
// the symbol is not empty.
PreparedKernelInputManifest input_contract(std::string role, std::uint32_t component, std::string symbol) {
  PreparedKernelInputManifest input;
  input.role = std::move(role);
  input.component = component;
  input.symbol = std::move(symbol);
  return input;
}

PreparedKernelVariantManifest block_variant(std::uint32_t base, std::uint32_t block_size) {
  PreparedKernelVariantManifest variant;
  variant.base_kernel_id = base;
  variant.block_size = block_size;
  return variant;
}

TEST(EagerPreparedKernelSpecs, FollowThePackWithTheLastVariantsBlockSize) {
  PreparedKernelPackManifest pack;
  // Kernel 6, of kind model-parameter, yields no spec and no error. The others keep the pack's
  // order 4, 2, 1, which is deliberately not ID order.
  pack.kernels = {pack_kernel(4, "vertex"), pack_kernel(2, "closure"), pack_kernel(6, "model-parameter"),
                  pack_kernel(1, "propagator")};
  pack.kernels[0].input_contracts = {input_contract("right-current", 3, "x0")};
  // This proof class is what sets homogeneous_current in the expected spec of kernel 1; the
  // kernels without it keep the default.
  pack.kernels[3].proof_classes = {"prepared-kernel-homogeneous-complex-linear-current-v1"};
  // Kernel 2 has two variants, of block size 4 and then 1, and gets 1: the later entry wins, not
  // the larger one. Kernel 1 has no variant and falls back to 1.
  pack.kernel_variants = {block_variant(2, 4), block_variant(4, 4), block_variant(2, 1)};

  const std::vector<EagerPreparedKernel> specs = eager_prepared_kernel_specs(pack);
  // The input {1, 3} of kernel 4 is the role right-current as its number 1, followed by component
  // 3; the symbol is checked but not carried over.
  const std::vector<EagerPreparedKernel> expected = {
      {.inputs = {{1, 3}}, .kernel_id = 4, .output_arity = 4, .block_size = 4,
       .contract = EagerKernelContract::Vertex},
      {.inputs = {}, .kernel_id = 2, .output_arity = 4, .block_size = 1, .contract = EagerKernelContract::Closure},
      {.inputs = {}, .kernel_id = 1, .output_arity = 4, .block_size = 1, .homogeneous_current = true,
       .contract = EagerKernelContract::Propagator},
  };
  EXPECT_EQ(specs, expected);
  EXPECT_EQ(eager_prepared_kernel_specs(PreparedKernelPackManifest{}), std::vector<EagerPreparedKernel>{});
}

TEST(EagerPreparedKernelSpecs, EndAtTheFirstKernelError) {
  PreparedKernelPackManifest pack;
  // Kernel 1 has an unknown kind and kernel 2 an empty input symbol. The conversion goes in pack
  // order and throws at kernel 1, so the second fault stays hidden until the first is gone.
  pack.kernels = {pack_kernel(0, "vertex"), pack_kernel(1, "scalar"), pack_kernel(2, "vertex")};
  pack.kernels[2].input_contracts = {input_contract("left-current", 0, "")};
  EXPECT_EQ(outcome_of([&] { eager_prepared_kernel_specs(pack); }),
            artifact("unsupported prepared kernel contract kind \"scalar\""));
  pack.kernels[1].contract_kind = "closure";
  EXPECT_EQ(outcome_of([&] { eager_prepared_kernel_specs(pack); }),
            integrity("prepared kernel input symbol must be nonempty"));
}

ArtifactProcess artifact_process(std::string id, std::string expression, std::vector<std::string> capabilities) {
  ArtifactProcess process;
  process.id = std::move(id);
  process.expression = std::move(expression);
  process.required_runtime_capabilities = std::move(capabilities);
  return process;
}

TEST(SelectedProcessCapabilities, AreThoseOfTheSelectedProcess) {
  ArtifactManifest manifest;
  // Taking the first supported name keeps this case valid whichever capabilities the build has.
  // Because uu_zz demands an unknown one, the success of uu_gg shows that the needs of unselected
  // processes are ignored.
  manifest.processes = {artifact_process("uu_gg", "u u~ > g g", {supported_runtime_capabilities().front()}),
                        artifact_process("uu_zz", "u u~ > z z", {"no-such-capability"})};
  EXPECT_EQ(outcome_of([&] { check_selected_process_capabilities(manifest, "uu_gg"); }), ok());
  // A process can also be selected by its expression, matched without regard to letter case or to
  // the amount of spacing.
  EXPECT_EQ(outcome_of([&] { check_selected_process_capabilities(manifest, "U u~  >  G g"); }), ok());
  const Failure unsupported = failure_of([&] { check_selected_process_capabilities(manifest, "uu_zz"); });
  EXPECT_EQ(unsupported.kind, "UnsupportedRuntimeCapability");
  EXPECT_THAT(unsupported.message, testing::StartsWith("unsupported runtime capability \"no-such-capability\": "
                                                       "this Trindle build supports"));
  // Two processes and no default: the selection's error, unchanged.
  EXPECT_EQ(outcome_of([&] { check_selected_process_capabilities(manifest, std::nullopt); }),
            failure(ErrorKind::Selector,
                    "this process-set artifact has no default process; select a process or alias id"));
  // With a default set, a missing selection resolves to uu_zz, so the failure moves from the
  // selector to that process's capability.
  manifest.default_process_id = "uu_zz";
  EXPECT_EQ(outcome_of([&] { check_selected_process_capabilities(manifest, std::nullopt); }).kind,
            "UnsupportedRuntimeCapability");
}

TEST(ContractedColorAccuracy, IsExactlyNlcOrFull) {
  for (const char* text : {"nlc", "full"}) EXPECT_TRUE(is_contracted_color_accuracy(text)) << text;
  // The comparison covers the whole text and respects case: a stray blank, the prefix "nl" and the
  // longer "fullc" are all refused.
  for (const char* text : {"lc", "", "NLC", "Full", " nlc", "full ", "nl", "fullc"}) {
    EXPECT_FALSE(is_contracted_color_accuracy(text)) << text;
  }
}

TEST(EagerDecodeErrors, CarryTheirFixedMessages) {
  // These factories return the error instead of throwing it, so the loop below builds an Outcome
  // from its kind and message. The record offset overflow is an Integrity error; the others are
  // Artifact errors.
  const std::vector<std::pair<TrindleError, Outcome>> cases = {
      {err_eager_record_offset_overflow(), integrity("eager fixed-width record offset overflow")},
      {err_decoded_retained_column_count_overflow(), artifact("decoded retained column count exceeds usize")},
      {err_eager_amplitude_count_overflow(), artifact("eager amplitude count exceeds u32")},
      {err_eager_common_parameter_count_overflow(), artifact("eager common parameter count overflows")},
      {err_retained_name_count_overflow(), artifact("retained name count exceeds u32")},
      {err_retained_column_shape_overflow(), artifact("retained column shape exceeds u64")},
      {err_retained_primitive_cursor_overflow(), artifact("retained primitive cursor exceeds u64")},
      {err_retained_column_cursor_overflow(), artifact("retained column cursor exceeds u64")},
      {err_eager_workspace_byte_count_overflow(), artifact("eager workspace byte count exceeds usize")},
      {err_eager_selector_membership_range_overflow(), artifact("eager selector membership range overflows")},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(failure(error.kind(), error.message()), expected);
}

}  // namespace decode_checks_test
}  // namespace trindle::test
