// The Direct-Arena executor ABI: the three views through which an executor sees the arena, the
// executor entry point, and the checks every view passes before it reaches an executor.
//
// The layouts are an interface with native executor libraries and generated code; they are
// exact, and the static_asserts below pin them. Every plane is component-major with the point
// pitch: component k of point p is element k x pitch + p.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace trindle {

// The bytes [start, end) of a non-empty plane. The label is `label` followed by `qualifier`
// ("current real", or "parameter" and " imaginary"), kept in two parts so that building a range
// allocates nothing.
struct DirectAddressRange {
  std::string_view label;
  std::string_view qualifier;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;

  bool overlaps(const DirectAddressRange& other) const noexcept { return start < other.end && other.start < end; }
};

// The mutable current and amplitude planes of the active tile (56 bytes).
struct DirectWorkspaceView {
  double* current_re = nullptr;
  double* current_im = nullptr;
  std::uint64_t current_len = 0;  // binary64 elements of each current plane
  double* amplitude_re = nullptr;
  double* amplitude_im = nullptr;
  std::uint64_t amplitude_len = 0;  // binary64 elements of each amplitude plane
  std::uint32_t point_pitch = 0;

  // Nothing, or the first failed check (all InvalidArgument).
  void validate() const;
  // The ranges of current real, current imaginary, amplitude real and amplitude imaginary, in
  // that order, through `direct_address_range` (none for an empty plane).
  std::array<std::optional<DirectAddressRange>, 4> mutable_ranges() const;
};

// The read-only momentum planes (32 bytes): Lorentz component c of momentum m is the plane
// m x lorentz_component_count + c.
struct DirectMomentumView {
  const double* momenta = nullptr;
  std::uint64_t scalar_count = 0;  // binary64 elements
  std::uint32_t momentum_plane_count = 0;
  std::uint16_t lorentz_component_count = 0;
  std::uint32_t point_pitch = 0;

  void validate() const;
};

// A read-only split-complex pair (24 bytes): element i of each plane is the real or imaginary
// part of entry i (model parameters or exact factors).
struct DirectSplitPlanes {
  const double* re = nullptr;
  const double* im = nullptr;
  std::uint32_t count = 0;

  // `label` is "parameter" or "factor".
  void validate(std::string_view label) const;
};

static_assert(std::is_standard_layout_v<DirectWorkspaceView> && std::is_trivially_copyable_v<DirectWorkspaceView>);
static_assert(sizeof(DirectWorkspaceView) == 56 && alignof(DirectWorkspaceView) == 8);
static_assert(offsetof(DirectWorkspaceView, current_re) == 0 && offsetof(DirectWorkspaceView, current_im) == 8 &&
              offsetof(DirectWorkspaceView, current_len) == 16 && offsetof(DirectWorkspaceView, amplitude_re) == 24 &&
              offsetof(DirectWorkspaceView, amplitude_im) == 32 &&
              offsetof(DirectWorkspaceView, amplitude_len) == 40 && offsetof(DirectWorkspaceView, point_pitch) == 48);
static_assert(std::is_standard_layout_v<DirectMomentumView> && std::is_trivially_copyable_v<DirectMomentumView>);
static_assert(sizeof(DirectMomentumView) == 32 && alignof(DirectMomentumView) == 8);
static_assert(offsetof(DirectMomentumView, momenta) == 0 && offsetof(DirectMomentumView, scalar_count) == 8 &&
              offsetof(DirectMomentumView, momentum_plane_count) == 16 &&
              offsetof(DirectMomentumView, lorentz_component_count) == 20 &&
              offsetof(DirectMomentumView, point_pitch) == 24);
static_assert(std::is_standard_layout_v<DirectSplitPlanes> && std::is_trivially_copyable_v<DirectSplitPlanes>);
static_assert(sizeof(DirectSplitPlanes) == 24 && alignof(DirectSplitPlanes) == 8);
static_assert(offsetof(DirectSplitPlanes, re) == 0 && offsetof(DirectSplitPlanes, im) == 8 &&
              offsetof(DirectSplitPlanes, count) == 16);

// The role of a direct executor; the values are stored in catalogs and plans.
enum class DirectExecutorRole : std::uint16_t { Source = 0, Contribution = 1, Finalization = 2, Closure = 3 };

// The executor entry point: (context, the group's first row, row count, point count, then by
// value the workspace view, the momentum view, the parameter planes and the factor planes). Both
// counts are below 2^32. It returns 0 for success; a failing executor may leave an error in the
// calling thread's error slot before returning non-zero.
extern "C" {
typedef std::int32_t DirectExecutorEntry(void* context, const void* rows, std::uint64_t row_count,
                                         std::uint64_t point_count, DirectWorkspaceView workspace,
                                         DirectMomentumView momenta, DirectSplitPlanes parameters,
                                         DirectSplitPlanes factors);
}
using DirectExecutorFn = DirectExecutorEntry*;

// The same call with the views by reference: the form the built-in executors also have, for
// callers within the engine, which then copy no view per call.
using DirectExecutorByReference = std::int32_t (*)(void* context, const void* rows, std::uint64_t row_count,
                                                   std::uint64_t point_count, const DirectWorkspaceView& workspace,
                                                   const DirectMomentumView& momenta,
                                                   const DirectSplitPlanes& parameters,
                                                   const DirectSplitPlanes& factors) noexcept;

// Calls `entry` with the views, after checking that both counts are below 2^32 (InvalidArgument
// "direct executor {row|point} count {} exceeds u32"), and returns its status. Nothing the entry
// throws gets past: it becomes Evaluation "Direct-Arena executor panicked: {}".
// (Inline: a point alone makes a dozen such calls, each a few hundred instructions of work.)
[[noreturn]] void refuse_direct_executor_entry();
[[noreturn]] void refuse_direct_executor_rows(std::uint64_t count);
[[noreturn]] void refuse_direct_executor_points(std::uint64_t count);
[[noreturn]] void refuse_direct_executor_panic();  // from within the handler of what the entry threw
inline std::int32_t call_direct_executor(DirectExecutorFn entry, void* context, const void* rows,
                                         std::uint64_t row_count, std::uint64_t point_count,
                                         const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                         const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  constexpr std::uint64_t u32_max = 0xffffffffu;
  if (entry == nullptr) [[unlikely]] refuse_direct_executor_entry();
  if (row_count > u32_max) [[unlikely]] refuse_direct_executor_rows(row_count);
  if (point_count > u32_max) [[unlikely]] refuse_direct_executor_points(point_count);
  try {
    return entry(context, rows, row_count, point_count, workspace, momenta, parameters, factors);
  } catch (...) {
    refuse_direct_executor_panic();
  }
}

// Nothing for `count` = 0, else the range of `count` binary64 values at `base`; InvalidArgument
// for a null or misaligned base or a byte length or end that does not fit.
std::optional<DirectAddressRange> direct_address_range(const double* base, std::uint64_t count,
                                                       std::string_view label, std::string_view qualifier = {});

// Checks all four views and that no mutable plane overlaps a read-only one.
void validate_direct_executor_views(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                    const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors);

// Addressing within a point-contiguous arena of `length` elements; `pitch` must not be 0.
// length / pitch, or InvalidArgument "direct plane component count exceeds u32".
std::uint32_t direct_plane_count(std::uint64_t length, std::uint32_t pitch);
// component x pitch + point.
std::uint64_t direct_element_index(std::uint64_t length, std::uint32_t pitch, std::uint32_t component,
                                   std::uint32_t point, std::string_view label);
// The elements [first x pitch, (first + count) x pitch) of `count` components from `first`.
std::pair<std::uint64_t, std::uint64_t> direct_component_range(std::uint64_t length, std::uint32_t pitch,
                                                               std::uint32_t first, std::uint32_t count,
                                                               std::string_view label);

}  // namespace trindle
