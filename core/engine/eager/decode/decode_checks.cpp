/*
 * Checks rows the decode has already read and derives a few plan figures from them. Range, ID and
 * group checks throw on the first bad value, while the amplitude count and the kernel helpers
 * return results. The kernel helpers form a chain: `eager_prepared_kernel_specs` turns a pack into
 * specs, `referenced_kernel_ids` collects the IDs that rows name, and
 * `retain_referenced_kernel_specs` keeps the specs whose IDs were collected. No state survives a
 * call. The `err_` functions build an error and return it, so the caller has to write the `throw`.
 */
#include "engine/eager/decode/decode_checks.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "artifact/process_selection.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/kernel_pack.hpp"

namespace trindle {

std::uint64_t check_eager_range(std::uint64_t length, std::uint64_t start, std::uint64_t count,
                                std::string_view label) {
  std::uint64_t end = 0;
  // Overflow has to be refused before the length test: a start of 2^64 - 1 with a count of 2 would
  // wrap to an end of 1 and pass for almost any table.
  if (!checked_add(start, count, end)) fail(ErrorKind::Artifact, "{} range exceeds usize", label);
  // An end equal to the length is accepted, so an empty range just past the last row passes:
  // length 10, start 10, count 0. Start 8 with count 3 ends at 11 and fails.
  if (end > length) fail(ErrorKind::Integrity, "{} range {}..{} exceeds length {}", label, start, end, length);
  return end;
}

void fail_eager_id_exceeds_u32(std::string_view label) { fail(ErrorKind::Artifact, "{} ID exceeds u32", label); }

void fail_eager_ids_not_dense(std::string_view label) { fail(ErrorKind::Integrity, "{} IDs are not dense", label); }

// The empty test comes first because `begin()` of an empty set must not be dereferenced. For {0,
// 1, 3} the last key is 3 while size - 1 is 2, so the gap shows without a walk over the keys.
bool btree_keys_dense_from_zero(const std::set<std::uint32_t>& keys) noexcept {
  // Distinct keys in ascending order are 0..n-1 exactly when the first is 0 and the last n - 1.
  return keys.empty() || (*keys.begin() == 0 && *keys.rbegin() == keys.size() - 1);
}

// Gaps between groups are allowed: with a `group_count` of 5, the groups 0, 2, 4 pass and 0, 2, 2
// fail at the third row.
void check_invocation_evaluation_groups(std::span<const EagerInvocationRow> invocations, std::uint64_t group_count) {
  // Empty until the first row has passed; starting from 0 instead would refuse a first invocation
  // in group 0.
  std::optional<std::uint32_t> previous;
  for (const EagerInvocationRow& invocation : invocations) {
    const std::uint32_t group = invocation.evaluation_group_id;
    // The missing ID needs its own test because `group_count` has 64 bits, and a large enough
    // count would let any 32-bit value through the range test.
    if (group == kEagerMissingId || group >= group_count) {
      fail(ErrorKind::Integrity, "invocation evaluation group ID {} is outside its authenticated domain", group);
    }
    if (previous && group <= *previous) {
      throw TrindleError::integrity("invocation evaluation group IDs are not strictly increasing and unique");
    }
    previous = group;
  }
}

std::uint64_t read_eager_record_u64(ByteSpan bytes, std::uint64_t offset) { return read_record_u64(bytes, offset); }

// The result is an extent, not a number of distinct indices: closures with amplitude indices 0 and
// 3 give 4. Having no closures is not an error here; `decode_eager_plan_v3` turns the empty result
// into one.
std::optional<std::uint32_t> eager_amplitude_count(std::span<const EagerClosureRow> closures) {
  if (closures.empty()) return std::nullopt;
  std::uint32_t largest = 0;
  for (const EagerClosureRow& closure : closures) largest = std::max(largest, closure.amplitude_index);
  // Adding 1 to this value would wrap to 0 and make a full index range look like no amplitudes.
  if (largest == UINT32_MAX) throw err_eager_amplitude_count_overflow();
  return largest + 1;
}

std::set<std::uint32_t> referenced_kernel_ids(std::span<const EagerInvocationRow> invocations,
                                              std::span<const EagerFinalizationRow> finalizations,
                                              std::span<const EagerClosureRow> closures) {
  // Rows name few kernels, over and over: an ID already in the set is mostly found in a small
  // direct-mapped cache of the IDs inserted, without a look into the tree.
  std::set<std::uint32_t> ids;
  std::array<std::uint32_t, 64> inserted;
  // The missing ID marks an unused slot. It is never inserted, so an unused slot cannot be
  // mistaken for a kernel already in the set.
  inserted.fill(kEagerMissingId);
  const auto add = [&](std::uint32_t id) {
    // IDs that share a slot evict each other, for example 3 and 67, which both map to slot 3. That
    // costs a repeated `insert`, which the set ignores, so the cache affects speed and not the
    // result.
    std::uint32_t& slot = inserted[id % inserted.size()];
    if (id == kEagerMissingId || slot == id) return;
    ids.insert(id);
    slot = id;
  };
  for (const EagerInvocationRow& row : invocations) add(row.kernel_id);
  for (const EagerFinalizationRow& row : finalizations) add(row.kernel_id);
  for (const EagerClosureRow& row : closures) add(row.kernel_id);
  return ids;
}

std::vector<EagerPreparedKernel> retain_referenced_kernel_specs(std::vector<EagerPreparedKernel> specs,
                                                                const std::set<std::uint32_t>& ids) {
  // `erase_if` keeps the remaining specs in their order. An ID in `ids` that has no spec goes
  // unreported here.
  std::erase_if(specs, [&ids](const EagerPreparedKernel& spec) { return !ids.contains(spec.kernel_id); });
  return specs;
}

std::vector<EagerPreparedKernel> eager_prepared_kernel_specs(const PreparedKernelPackManifest& pack) {
  // Assigning in the pack's order leaves each base kernel with its last variant's block size, as
  // a stable sort by base kernel followed by building the map would.
  std::map<std::uint32_t, std::uint32_t> block_sizes;
  for (const PreparedKernelVariantManifest& variant : pack.kernel_variants) {
    block_sizes[variant.base_kernel_id] = variant.block_size;
  }
  // The reservation is an upper bound, since kernels for which the parser returns nothing add no
  // row.
  std::vector<EagerPreparedKernel> specs =
      reserve_eager_member_rows<EagerPreparedKernel>("prepared kernels", pack.kernels.size());
  for (const PreparedKernelManifest& kernel : pack.kernels) {
    if (std::optional<EagerPreparedKernel> spec = parse_prepared_kernel_contract_kind(kernel, block_sizes)) {
      specs.push_back(std::move(*spec));
    }
  }
  return specs;
}

void check_selected_process_capabilities(const ArtifactManifest& manifest, std::optional<std::string_view> request) {
  const ProcessSelection selection = select_artifact_process(manifest, request);
  // The capabilities come from the selected process alone, so what other processes of the artifact
  // require does not stop this one.
  check_required_runtime_capabilities(selection.process.required_runtime_capabilities);
}

bool is_contracted_color_accuracy(std::string_view accuracy) noexcept {
  return accuracy == "nlc" || accuracy == "full";
}

// The one integrity error among these builders; the others report artifact errors for counts,
// shapes or cursors that do not fit their integer type.
TrindleError err_eager_record_offset_overflow() {
  return TrindleError::integrity("eager fixed-width record offset overflow");
}
TrindleError err_decoded_retained_column_count_overflow() {
  return TrindleError::artifact("decoded retained column count exceeds usize");
}
TrindleError err_eager_amplitude_count_overflow() {
  return TrindleError::artifact("eager amplitude count exceeds u32");
}
TrindleError err_eager_common_parameter_count_overflow() {
  return TrindleError::artifact("eager common parameter count overflows");
}
TrindleError err_retained_name_count_overflow() { return TrindleError::artifact("retained name count exceeds u32"); }
TrindleError err_retained_column_shape_overflow() {
  return TrindleError::artifact("retained column shape exceeds u64");
}
TrindleError err_retained_primitive_cursor_overflow() {
  return TrindleError::artifact("retained primitive cursor exceeds u64");
}
TrindleError err_retained_column_cursor_overflow() {
  return TrindleError::artifact("retained column cursor exceeds u64");
}
TrindleError err_eager_workspace_byte_count_overflow() {
  return TrindleError::artifact("eager workspace byte count exceeds usize");
}
TrindleError err_eager_selector_membership_range_overflow() {
  return TrindleError::artifact("eager selector membership range overflows");
}

}  // namespace trindle
