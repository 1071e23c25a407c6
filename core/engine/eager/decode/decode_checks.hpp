// Small checks the eager container decode makes over and over once the tables are read: checked
// sub-ranges of a table, dense row IDs, the order of invocation evaluation groups, the amplitude
// count, the kernels the plan references and the prepared kernels built from the pack; with the
// fixed-message errors of the decode and two checks other loaders share (the runtime capabilities
// of a selected process, the contracted colour accuracies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

struct ArtifactManifest;
struct PreparedKernelPackManifest;

// ---------------------------------------------------------------------------------------------
// Ranges and IDs.

// Checks that rows [start, start + count) lie in a table of `length` rows: Artifact "{} range
// exceeds usize" when the end overflows, Integrity "{} range {}..{} exceeds length {}" (label,
// start, end, length) when it passes the table's end. Returns the end.
std::uint64_t check_eager_range(std::uint64_t length, std::uint64_t start, std::uint64_t count,
                                std::string_view label);

// The rows [start, start + count) of `rows`, checked as `check_eager_range`. The decode's labels:
// "retained table columns", "invocation attachments", "closure direct coefficients", "bitset
// words", "amplitude reduction entries", "selector reduction entries", "color contraction entries".
template <typename Row>
std::span<const Row> eager_checked_range(std::span<const Row> rows, std::uint64_t start, std::uint64_t count,
                                         std::string_view label) {
  check_eager_range(rows.size(), start, count, label);
  return rows.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

template <typename Row>
std::span<const Row> eager_checked_range(const std::vector<Row>& rows, std::uint64_t start, std::uint64_t count,
                                         std::string_view label) {
  return eager_checked_range(std::span<const Row>(rows), start, count, label);
}

[[noreturn]] void fail_eager_id_exceeds_u32(std::string_view label);
[[noreturn]] void fail_eager_ids_not_dense(std::string_view label);

// Row i must carry the ID i in its field `id`: Artifact "{} ID exceeds u32" for a row past
// 4294967295, Integrity "{} IDs are not dense" (`label`: "closure root", "coupling", "parameter",
// "exact factor", "color selector", "helicity selector").
template <typename Row>
void check_eager_dense_ids(std::span<const Row> rows, std::uint32_t Row::*id, std::string_view label) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > UINT32_MAX) fail_eager_id_exceeds_u32(label);
    if (rows[i].*id != i) fail_eager_ids_not_dense(label);
  }
}

template <typename Row>
void check_eager_dense_ids(const std::vector<Row>& rows, std::uint32_t Row::*id, std::string_view label) {
  check_eager_dense_ids(std::span<const Row>(rows), id, label);
}

// True when the keys are exactly 0, 1, ..., n - 1 (the empty set included).
bool btree_keys_dense_from_zero(const std::set<std::uint32_t>& keys) noexcept;

// Each invocation's `evaluation_group_id` must lie in the authenticated domain of `group_count`
// groups (Integrity "invocation evaluation group ID {} is outside its authenticated domain", the
// missing ID included) and exceed the previous invocation's (Integrity "invocation evaluation
// group IDs are not strictly increasing and unique").
void check_invocation_evaluation_groups(std::span<const EagerInvocationRow> invocations, std::uint64_t group_count);

// The little-endian u64 at `offset` of a fixed-width record (as `read_record_u64`: Integrity
// "eager fixed-width record offset overflow", "truncated eager fixed-width record").
std::uint64_t read_eager_record_u64(ByteSpan bytes, std::uint64_t offset);

// ---------------------------------------------------------------------------------------------
// Amplitudes and kernels.

// The largest `amplitude_index` of the closures plus one; none without closures. A largest index
// of 4294967295 fails (Artifact "eager amplitude count exceeds u32").
std::optional<std::uint32_t> eager_amplitude_count(std::span<const EagerClosureRow> closures);

// Every `kernel_id` an invocation, a finalization or a closure names, the missing ID aside.
std::set<std::uint32_t> referenced_kernel_ids(std::span<const EagerInvocationRow> invocations,
                                              std::span<const EagerFinalizationRow> finalizations,
                                              std::span<const EagerClosureRow> closures);

// The specs whose `kernel_id` is in `ids`, in their order.
std::vector<EagerPreparedKernel> retain_referenced_kernel_specs(std::vector<EagerPreparedKernel> specs,
                                                                const std::set<std::uint32_t>& ids);

// The eager form of every kernel of a validated pack, in the pack's order, model-parameter
// kernels left out; a kernel's block size is that of the last of its block variants in the pack's
// order, 1 without one. The first error of `parse_prepared_kernel_contract_kind` passes on;
// Artifact "could not reserve prepared kernels ({} rows): {}".
std::vector<EagerPreparedKernel> eager_prepared_kernel_specs(const PreparedKernelPackManifest& pack);

// ---------------------------------------------------------------------------------------------
// Checks shared with other loaders.

// Selects the artifact's process for `request` (`select_artifact_process`; its errors pass on) and
// checks the runtime capabilities it requires (`check_required_runtime_capabilities`).
void check_selected_process_capabilities(const ArtifactManifest& manifest, std::optional<std::string_view> request);

// True for exactly "nlc" and "full", byte for byte.
bool is_contracted_color_accuracy(std::string_view accuracy) noexcept;

// ---------------------------------------------------------------------------------------------
// Fixed-message errors of the decode.

TrindleError err_eager_record_offset_overflow();              // Integrity
TrindleError err_decoded_retained_column_count_overflow();    // Artifact
TrindleError err_eager_amplitude_count_overflow();            // Artifact
TrindleError err_eager_common_parameter_count_overflow();     // Artifact
TrindleError err_retained_name_count_overflow();              // Artifact
TrindleError err_retained_column_shape_overflow();            // Artifact
TrindleError err_retained_primitive_cursor_overflow();        // Artifact
TrindleError err_retained_column_cursor_overflow();           // Artifact
TrindleError err_eager_workspace_byte_count_overflow();       // Artifact
TrindleError err_eager_selector_membership_range_overflow();  // Artifact

}  // namespace trindle
