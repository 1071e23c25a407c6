// Eager direct tables: the row shape of an eager P-kernel, its prepared callable, the decoded rows
// of one kernel run and the table workspace of a tile that the rows address.
//
// A run's invocation rows feed the kernel input planes; its attachment rows (the output groups)
// take the kernel's outputs, scaled by an exact factor, into destination planes, overwriting or
// accumulating. Plane ids index the workspace's plane table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "direct_arena/storage.hpp"
#include "evaluator/ostrel/plane_kernel.hpp"

namespace trindle {

class PinnedNativeLibrary;
struct OstrelPlaneApplication;

// The row shape of a callable: input and output planes (two per complex value), the complex
// counts, and the canonical byte strides of an invocation row (8 x inputs + 8) and an attachment
// row (8 x outputs + 8).
struct EagerDirectTableSpec {
  std::uint64_t input_planes = 0;
  std::uint64_t output_planes = 0;
  std::uint32_t input_count = 0;
  std::uint32_t output_count = 0;
  std::uint32_t invocation_row_stride = 0;
  std::uint32_t attachment_row_stride = 0;

  friend bool operator==(const EagerDirectTableSpec&, const EagerDirectTableSpec&) = default;
};

// The row shape for complex input and output counts (all InvalidArgument, in this order): "eager
// direct-table input and output widths must be positive", "eager direct-table input width
// overflows", "eager direct-table output width overflows", "eager direct-table invocation row
// overflows" and "eager direct-table attachment row overflows" (twice a count of 0x3FFFFFFE or
// more).
EagerDirectTableSpec check_eager_direct_table_widths(std::uint32_t input_count, std::uint32_t output_count);

// A plane of the table: the address of point 0 and the length in binary64 values (16 bytes).
using EagerDirectPlaneDescriptor = PlaneDescriptor;

// What a plane id names: kind 0 current real, 1 current imaginary, 2 amplitude real, 3 amplitude
// imaginary, and the component within that plane.
struct EagerDirectPlaneRef {
  std::uint32_t kind = 0;
  std::uint32_t index = 0;
};

struct EagerDirectCallView;
extern "C" {
// A native DirectTable: the whole call through its view; 0 for success.
typedef std::int32_t EagerDirectTableEntry(const EagerDirectCallView* view);
}

struct EagerNativeTableCallable {
  EagerDirectTableEntry* function = nullptr;
  std::shared_ptr<const PinnedNativeLibrary> library;  // keeps the function loaded
};

struct EagerOstrelPlaneCallable {
  std::shared_ptr<const OstrelPlaneApplication> application;
};

// The prepared callable of one kernel id, shared by the calls built from it.
struct EagerDirectCallable {
  EagerDirectTableSpec spec;
  std::string name;  // names the callable in messages
  std::variant<EagerNativeTableCallable, EagerOstrelPlaneCallable> kernel;

  bool is_ostrel() const noexcept { return std::holds_alternative<EagerOstrelPlaneCallable>(kernel); }
};

// One invocation row: its input plane ids start at `input_start` of the call's input plane ids
// (input planes per row of them), its output groups are [first_group, first_group + group_count).
struct EagerDirectRow {
  std::uint64_t input_start = 0;
  std::uint32_t first_group = 0;
  std::uint32_t group_count = 0;
};

// One attachment row: its destination plane ids start at `output_start` of the call's output
// plane ids (output planes per group of them); `accumulate` is the operation, 0 overwrite and 1
// accumulate.
struct EagerDirectOutputGroup {
  std::uint64_t output_start = 0;
  std::uint32_t factor_index = 0;
  std::uint32_t accumulate = 0;
};

// One kernel run: the callable, the row tables as stored and their decoded form. The decoder
// keeps every id range and group range within its list.
struct EagerDirectCall {
  std::shared_ptr<const EagerDirectCallable> callable;
  std::vector<std::uint8_t> invocation_table;
  std::vector<std::uint8_t> attachment_table;
  std::vector<EagerDirectRow> rows;
  std::vector<std::uint32_t> input_plane_ids;
  std::vector<EagerDirectOutputGroup> groups;
  std::vector<std::uint32_t> output_plane_ids;
  std::uint64_t input_planes_per_row = 0;
  std::uint64_t output_planes_per_group = 0;
  std::uint32_t kernel_id = 0;
};

// The storage one tile of eager rows addresses: the tile's workspace (its active point count and
// pitch bound every row), the plane table (a descriptor per plane id into the workspace's planes,
// each point-contiguous with the pitch), what each plane id names, the scalar catalog (empty for
// eager rows), the factor values, the optional shared-zero plane and the reusable descriptor and
// scratch buffers of OstRel calls, which only grow.
struct EagerDirectTableWorkspace {
  DirectArenaWorkspace workspace;
  std::vector<EagerDirectPlaneDescriptor> descriptor_buffer;
  std::vector<double> scratch_output;
  std::uint32_t zero_plane_enabled = 0;  // 1 when `zero_plane_id` names the shared-zero plane
  std::uint32_t zero_plane_id = 0;
  std::vector<EagerDirectPlaneDescriptor> plane_table;
  std::vector<EagerDirectPlaneRef> plane_catalog;
  std::vector<std::uint64_t> scalar_catalog;
  std::vector<double> factor_re;
  std::vector<double> factor_im;
  std::uint64_t scratch_traffic = 0;  // saturating
};

}  // namespace trindle
