// Plane applications on the Direct-Arena: the driver of plane kernels over the points of a
// table, the binding records that tie a recurrence executor's application to the arena, and the
// recurrence plane executors themselves (loading, workspaces and the executor functions that the
// direct backend calls for contribution, finalization and closure rows).
//
// A recurrence plane executor runs its P-kernel once per row: it resolves the row's planes in the
// arena (once per row array, kept as bound tables), presents scalar values (model parameters,
// exact-factor parts, literals) as broadcast planes, runs the kernel over the tile's points and
// stores or adds the outputs, multiplied by the row's exact factor, into the row's destination.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "arena_plan/abi.hpp"
#include "evaluator/ostrel/plane_kernel.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// The driver.

// How a run ended: completed, or failed at `point` with the kernel's nonzero `status`.
struct PlaneKernelRun {
  bool failed = false;
  std::uint64_t point = 0;
  std::int32_t status = 0;
};

// Runs points 0 to `count` - 1. With a vector kernel and `lanes` of at least 2, every whole chunk
// of `lanes` points is one vector call; a chunk whose vector call fails is run again point by
// point with the scalar kernel, to find the failing point, and the run goes on when none fails.
// The points after the last whole chunk, and every point when there is no vector kernel or too
// few points, run with the scalar kernel in ascending order. The first failing scalar call ends
// the run. A failure thrown out of a kernel is caught: Evaluation "OstRel panicked while
// executing a plane kernel: {}" with its text.
PlaneKernelRun run_plane_kernel_points(PlaneKernelFn scalar, PlaneKernelFn vector, std::uint64_t lanes,
                                       const void* first, const void* second, std::uint64_t count);

// ---------------------------------------------------------------------------------------------
// Binding lists of a recurrence executor, in their compact in-memory forms.

// Input plane k of the kernel reads plane projection `index` (a plane binding) or the broadcast
// plane of scalar projection `index` (a scalar binding).
struct RecurrenceParameterBinding {
  enum class Kind : std::uint8_t { Plane = 0, Scalar = 1 };
  Kind kind = Kind::Plane;
  std::uint32_t index = 0;

  friend bool operator==(const RecurrenceParameterBinding&, const RecurrenceParameterBinding&) = default;
};

// A place in the arenas, relative to a row: a component of the row's first or second parent
// (`operand`), a Lorentz component (`component`) of its first or second momentum, or a component
// of its destination current or amplitude; `imaginary` picks the part.
struct RecurrencePlaneProjection {
  enum class Kind : std::uint8_t { ParentCurrent = 0, Momentum = 1, DestinationCurrent = 2, DestinationAmplitude = 3 };
  Kind kind = Kind::ParentCurrent;
  std::uint8_t operand = 0;
  std::uint16_t component = 0;
  bool imaginary = false;

  friend bool operator==(const RecurrencePlaneProjection&, const RecurrencePlaneProjection&) = default;
};

// A scalar value: a part of the row's exact factor, a part of model parameter `index`, or a
// literal `value`.
struct RecurrenceScalarProjection {
  enum class Kind : std::uint8_t { ExactFactor = 0, Parameter = 1, Literal = 2 };
  Kind kind = Kind::ExactFactor;
  bool imaginary = false;
  std::uint32_t index = 0;
  double value = 0.0;

  friend bool operator==(const RecurrenceScalarProjection&, const RecurrenceScalarProjection&) = default;
};

// ---------------------------------------------------------------------------------------------
// The binary binding records of a recurrence process executor. Each reader reads one element at
// the reader's position: "truncated {}" (Artifact) naming the first field that does not fit,
// "{} are nonzero or truncated" (Integrity) for reserved bytes, "{} is not a canonical boolean"
// (Artifact) for an imaginary flag, "unsupported JIT parameter-binding tag" (Compatibility), "JIT
// plane-projection record is noncanonical", "JIT scalar-projection reserved bytes are nonzero",
// "JIT scalar-projection record is noncanonical" (Integrity) and "JIT literal scalar projection is
// not finite" (Artifact).

RecurrenceParameterBinding read_jit_parameter_binding(ByteReader& reader);  // 8 bytes
RecurrencePlaneProjection read_jit_plane_projection(ByteReader& reader);    // 8 bytes
RecurrenceScalarProjection read_jit_scalar_projection(ByteReader& reader);  // 16 bytes
std::uint32_t read_jit_output_alias(ByteReader& reader);                    // 4 bytes

// The four lists, each of its declared count, in the order of the record.
struct JitBindingLists {
  std::vector<RecurrenceParameterBinding> parameter_bindings;
  std::vector<RecurrencePlaneProjection> plane_projections;
  std::vector<RecurrenceScalarProjection> scalar_projections;
  std::vector<std::uint32_t> output_aliases;
};
JitBindingLists read_jit_binding_lists(ByteReader& reader, std::uint32_t parameter_bindings,
                                       std::uint32_t plane_projections, std::uint32_t scalar_projections,
                                       std::uint32_t output_aliases);

// ---------------------------------------------------------------------------------------------
// Workspaces.

// The arenas a workspace's row tables were built for: the views' fields but the momentum pitch.
struct PlaneArenaIdentity {
  const double* current_re = nullptr;
  const double* current_im = nullptr;
  std::uint64_t current_len = 0;
  const double* amplitude_re = nullptr;
  const double* amplitude_im = nullptr;
  std::uint64_t amplitude_len = 0;
  const double* momenta = nullptr;
  std::uint64_t momentum_len = 0;
  std::uint32_t point_pitch = 0;
  std::uint32_t momentum_plane_count = 0;
  std::uint16_t lorentz_component_count = 0;

  static PlaneArenaIdentity of(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta) noexcept;
  friend bool operator==(const PlaneArenaIdentity&, const PlaneArenaIdentity&) = default;
};

// One row's bound tables: inputs and scratch outputs, and inputs and the row's destination planes
// when the kernel may write there directly. `destinations` are the destination planes (one per
// output plane), resolved with the tables.
struct PlaneRowDescriptor {
  OstrelPlaneTable scratch_table;
  std::optional<OstrelPlaneTable> direct_table;
  std::vector<double*> destinations;
};

// The tables of one row array, identified by the address of its first row.
struct PlaneRowTable {
  std::vector<PlaneRowDescriptor> rows;
  const void* rows_identity = nullptr;
  std::uint32_t row_count = 0;
  std::uint16_t role = 0;
  std::uint64_t descriptor_bytes = 0;
};

struct BroadcastCacheEntry {
  std::uint64_t set = 0;   // 1 once the plane holds `bits`
  std::uint64_t bits = 0;  // the binary64 bit pattern last written
};

struct PlaneExecutorWorkspace {
  bool in_use = false;
  bool bound = false;
  PlaneArenaIdentity identity;
  std::vector<PlaneRowTable> row_tables;
  std::vector<double> scratch;    // output planes x pitch, plane-major
  std::vector<double> broadcast;  // broadcast slots x pitch, plane-major
  std::vector<BroadcastCacheEntry> cache;
  std::uint64_t descriptor_bytes = 0;
  std::uint64_t sized_pitch = 0;  // 0 before the first sizing
};

// Sizes the scratch and broadcast planes for the pitch; buffers of the right lengths for the same
// pitch stay with their row tables and cache, others are replaced by zero-filled ones (the row
// tables released, the cache unset). Internal "recurrence scratch size overflows", "recurrence
// broadcast size overflows", "could not allocate recurrence {scratch planes|broadcast planes|
// broadcast cache}: {}".
void ensure_plane_workspace(PlaneExecutorWorkspace& workspace, std::uint64_t pitch, std::uint64_t output_planes,
                            std::uint64_t broadcast_slots);

// Fills the slot's plane with `value` unless the cache holds its bit pattern already: the start of
// the plane and whether it was rewritten. Internal "broadcast plane is outside its persistent
// workspace", "broadcast cache slot is outside its workspace".
struct BroadcastWrite {
  double* plane = nullptr;
  bool changed = false;
};
BroadcastWrite write_broadcast_slot(PlaneExecutorWorkspace& workspace, std::uint64_t slot, double value);

// The value of a scalar projection for a row whose exact-factor field is `exact_factor`
// (Integrity "recurrence model parameter is outside its split-complex catalog", "recurrence model
// parameter catalog has a null pointer", "recurrence exact factor is outside its split-complex
// catalog").
double scalar_projection_value(const RecurrenceScalarProjection& projection, std::uint32_t exact_factor,
                               const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors);

// Releases every row table and unbinds.
void clear_row_tables(PlaneExecutorWorkspace& workspace) noexcept;

// ---------------------------------------------------------------------------------------------
// Recurrence plane executors.

struct RecurrencePlaneExecutor {
  explicit RecurrencePlaneExecutor(OstrelPlaneApplication loaded) : application(std::move(loaded)) {}

  OstrelPlaneApplication application;
  std::vector<RecurrenceParameterBinding> parameter_bindings;
  std::vector<RecurrencePlaneProjection> plane_projections;
  std::vector<RecurrenceScalarProjection> scalar_projections;
  std::vector<std::uint32_t> output_aliases;
  // Per parameter binding: the broadcast slot of a scalar binding, none for a plane binding.
  std::vector<std::optional<std::uint32_t>> broadcast_binding_map;
  // Per broadcast slot (numbered in order of first use): its scalar projection.
  std::vector<std::uint32_t> broadcast_catalog;
  // The broadcast slots, ascending, whose scalar projection is an exact factor.
  std::vector<std::uint32_t> exact_factor_slots;
  PlaneExecutorWorkspace single_point;  // calls with pitch 1
  PlaneExecutorWorkspace multi_point;   // all other calls
  std::uint64_t scratch_traffic = 0;    // bytes, saturating
  std::uint64_t broadcast_traffic = 0;  // bytes, saturating
  DirectExecutorRole role = DirectExecutorRole::Contribution;

  // Releases the row tables of both workspaces, as owners of row arrays must whenever arrays an
  // executor may have seen are released, rebuilt or resized. Internal "cannot invalidate
  // recurrence OstRel row tables during an active call" while either workspace is in use.
  void invalidate_row_tables();
};

// Loads the executor of a contribution, finalization or closure row group. In order: a source
// role (Compatibility "recurrence source executors are Trindle SourceIR intrinsics, not OstRel
// plane applications"), the ABI (Compatibility "unsupported recurrence OstRel plane-application
// ABI {}; regenerate the prepared model with this VelMorra version"), an odd binding or output
// count (Integrity "recurrence OstRel split-complex binding has an odd plane count"), the
// application, its level and compression against the authenticated declarations, the binding
// shape, and the broadcast catalogs.
std::unique_ptr<RecurrencePlaneExecutor> load_recurrence_plane_application(
    ByteSpan bytes, std::string_view display_name, std::string_view declared_abi, std::uint32_t template_level,
    bool compression, DirectExecutorRole role, std::vector<RecurrenceParameterBinding> parameter_bindings,
    std::vector<RecurrencePlaneProjection> plane_projections,
    std::vector<RecurrenceScalarProjection> scalar_projections, std::vector<std::uint32_t> output_aliases);

// What every load of the record refuses that needs no application, in the load's order and with
// its errors: the role, the ABI and an odd count as above, then the binding lists' checks that
// follow the application's own: scalar sources 0 and 1 (Integrity "recurrence scalar sources 0 and
// 1 must be the exact factor real and imaginary values"), input bindings in bounds ("recurrence
// P-kernel input plane projection is out of bounds", "recurrence P-kernel broadcast projection is
// out of bounds"), every output mapped into bounds ("recurrence P-kernel destination projection is
// out of bounds") and onto the role's split-complex destination ("recurrence P-kernel output does
// not map to the expected split-complex destination"), each output pair onto one component
// ("recurrence P-kernel output pair maps to different destination components").
void check_recurrence_plane_record(std::string_view declared_abi, DirectExecutorRole role,
                                   const JitBindingLists& lists);

// The executor function of a loaded executor, with the executor as its context.
struct PlaneExecutorEntry {
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  void* context = nullptr;
  DirectExecutorFn function = nullptr;
};
PlaneExecutorEntry plane_executor_entry(RecurrencePlaneExecutor& executor) noexcept;

// The executor functions. Status 0 success; 1 a null context; 2 null rows, no rows or no points;
// 3 a context of another role; 4 a failure, whose error is parked in the calling thread's
// executor error slot (the first error wins). Nothing thrown leaves them.
extern "C" {
std::int32_t run_contribution_plane_rows(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors) noexcept;
std::int32_t run_finalization_plane_rows(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors) noexcept;
std::int32_t run_closure_plane_rows(void* context, const void* rows, std::uint64_t row_count,
                                    std::uint64_t point_count, DirectWorkspaceView workspace,
                                    DirectMomentumView momenta, DirectSplitPlanes parameters,
                                    DirectSplitPlanes factors) noexcept;
}

}  // namespace trindle
