// Native compiled DirectApplications: kernel functions of a native evaluator library that work
// directly on Direct-Arena planes, reading point-contiguous real planes and scalar values and
// overwriting output planes for a whole range of points in one call. This file holds their ABI,
// the check of a manifest record against its evaluator, the loader, and the rules by which the
// storage binder turns their binding records (and those of plane applications) into addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "arena_plan/abi.hpp"
#include "native/native_library.hpp"

namespace trindle {

struct NativeCompiledDirectApplicationManifest;

// ---------------------------------------------------------------------------------------------
// The ABI.

inline constexpr std::string_view kNativeDirectApplicationAbi = "velmorra-native-compiled-direct-application-v1";

// What the metadata function "{F}_direct_application_v1_metadata" returns (32 bytes, native order).
struct NativeDirectApplicationMetadata {
  std::uint32_t abi_version;          // 1
  std::uint32_t record_size;          // 32
  std::uint32_t certified_semantics;  // 63: split planes, point-contiguous, factor-free overwrite, no alias, noexcept
  std::uint32_t input_plane_count;
  std::uint32_t scalar_input_count;
  std::uint32_t output_plane_count;
  std::uint32_t lane_width;  // a power of two
  std::uint32_t reserved;    // 0
};
static_assert(sizeof(NativeDirectApplicationMetadata) == 32 &&
              std::is_trivially_copyable_v<NativeDirectApplicationMetadata>);

// The entry "{F}_direct_application_v1": the input-plane addresses and their count, the
// scalar-input addresses and their count, the output-plane addresses and their count, then the
// first point and the end point (exclusive); 0 for success.
extern "C" {
typedef NativeDirectApplicationMetadata NativeDirectMetadataEntry();
typedef std::int32_t NativeDirectApplicationEntry(const double* const* inputs, std::uint32_t input_count,
                                                  const double* const* scalars, std::uint32_t scalar_count,
                                                  double* const* outputs, std::uint32_t output_count,
                                                  std::uint32_t first_point, std::uint32_t end_point);
}

// ---------------------------------------------------------------------------------------------
// Binding records.

enum class DirectArenaKind : std::uint8_t { Current = 0, Amplitude = 1 };
enum class DirectPlanePart : std::uint8_t { Real = 0, Imaginary = 1 };

// A plane of the Direct-Arena.
struct DirectPlaneRef {
  DirectArenaKind arena = DirectArenaKind::Current;
  DirectPlanePart part = DirectPlanePart::Real;
  std::uint32_t plane = 0;

  friend bool operator==(const DirectPlaneRef&, const DirectPlaneRef&) = default;
};

// Lorentz component `component` of momentum `momentum`.
struct NativeMomentumInput {
  std::uint32_t momentum = 0;
  std::uint16_t component = 0;

  friend bool operator==(const NativeMomentumInput&, const NativeMomentumInput&) = default;
};

// The binder's shared plane of zeros.
struct NativeZeroPlaneInput {
  friend bool operator==(const NativeZeroPlaneInput&, const NativeZeroPlaneInput&) = default;
};

// An input plane: an arena plane, a momentum component or the shared zero plane.
using NativeInputBinding = std::variant<DirectPlaneRef, NativeMomentumInput, NativeZeroPlaneInput>;

// A scalar input: a literal, or the real or imaginary part of a model parameter.
struct NativeLiteralScalar {
  double value = 0.0;
};
struct NativeParameterScalar {
  DirectPlanePart table = DirectPlanePart::Real;
  std::uint32_t index = 0;
};
using NativeScalarInput = std::variant<NativeLiteralScalar, NativeParameterScalar>;

// The input-plane, scalar-input and output-plane counts of an application.
struct NativeDirectRoleCounts {
  std::uint32_t input_planes = 0;
  std::uint32_t scalar_inputs = 0;
  std::uint32_t output_planes = 0;
};

// ---------------------------------------------------------------------------------------------
// Loaded applications.

// A loaded application; immutable. Its library reference keeps the entry loaded.
struct NativeDirectApplication {
  std::shared_ptr<const PinnedNativeLibrary> library;
  NativeDirectApplicationEntry* entry = nullptr;
  std::vector<NativeInputBinding> inputs;
  std::vector<NativeScalarInput> scalars;
  std::vector<DirectPlaneRef> outputs;
  std::string display_name;  // the library's, with invalid UTF-8 replaced
  std::uint32_t lane_width = 0;
  NativeDirectRoleCounts counts;

  // Runs the entry over points [first_point, end_point) with one address per binding of each
  // role and returns its status. Nothing the entry throws gets past: Evaluation "native compiled
  // DirectApplication {} panicked: {}".
  std::int32_t call(std::span<const double* const> input_planes, std::span<const double* const> scalar_inputs,
                    std::span<double* const> output_planes, std::uint32_t first_point, std::uint32_t end_point) const;
};

// Checks a manifest record against its evaluator's `function_name`, `input_len` and
// `output_len`: the ABI (Compatibility), then, all Integrity, the function identity, the paths and
// target, the CPU features, the evaluator-state digest, the execution shape, the output planes,
// the input descriptors and the logical stack.
void validate_native_direct_application(const NativeCompiledDirectApplicationManifest& manifest,
                                        std::string_view function_name, std::uint64_t input_len,
                                        std::uint64_t output_len);

// The three list lengths as 32-bit counts; Integrity "native compiled DirectApplication {} count
// {} exceeds u32" naming "input-plane", "scalar-input" or "output-plane".
NativeDirectRoleCounts native_direct_plane_role_counts(std::size_t input_planes, std::size_t scalar_inputs,
                                                       std::size_t output_planes);

// The address of an exported symbol; Evaluation "could not load native compiled DirectApplication
// symbol {} from {}: {}" with the loader failure text of `lookup_native_symbol`.
void* load_native_direct_application_symbol(const PinnedNativeLibrary& library, std::string_view display_name,
                                            std::string_view symbol);

// What the library declares must agree with the bindings: v1 metadata, the certified semantics,
// the three role counts and a power-of-two lane width.
void check_native_direct_application_metadata(const NativeDirectApplicationMetadata& metadata,
                                              const NativeDirectRoleCounts& counts, std::string_view display_name);

// Checks the ABI text, the function name and the bindings (at least one output; no output
// aliases an earlier output or an input arena plane), then resolves the metadata symbol and the
// entry, calls the metadata function once and checks its record. The entry is never called.
NativeDirectApplication load_native_direct_application(std::shared_ptr<const PinnedNativeLibrary> library,
                                                       std::string_view function_name, std::string_view abi,
                                                       std::vector<NativeInputBinding> inputs,
                                                       std::vector<NativeScalarInput> scalars,
                                                       std::vector<DirectPlaneRef> outputs);

// ---------------------------------------------------------------------------------------------
// Binding resolution. The native forms name errors "native compiled ...", the forms for plane
// applications "compiled ...".

// A table of physical current planes by logical current index; kNoPhysicalCurrent marks a
// logical current without one. An empty table means current indices are already physical.
inline constexpr std::uint32_t kNoPhysicalCurrent = 0xFFFFFFFF;

// The binder's shared read-only plane of zeros: `length` values at `base` + `offset`.
struct NativeZeroPlaneRegion {
  const double* base = nullptr;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The address of the first value of a plane: the current index remapped through the table
// (Integrity "native compiled current binding {} has no physical mapping"), then the base of the
// arena component + index x pitch, the arena shape and the index checked (InvalidArgument).
double* resolve_native_current_binding(const DirectPlaneRef& plane, std::span<const std::uint32_t> current_map,
                                       const DirectWorkspaceView& workspace);
double* resolve_compiled_current_binding(const DirectPlaneRef& plane, std::span<const std::uint32_t> current_map,
                                         const DirectWorkspaceView& workspace);

// The arena-plane inputs, in input order, with current indices made physical.
std::vector<DirectPlaneRef> remap_native_current_bindings(std::span<const NativeInputBinding> inputs,
                                                          std::span<const std::uint32_t> current_map);
std::vector<DirectPlaneRef> remap_compiled_current_bindings(std::span<const NativeInputBinding> inputs,
                                                            std::span<const std::uint32_t> current_map);

// The address of an input plane: an arena plane as above; a momentum component (Integrity
// "native compiled momentum binding ({}, {}) is out of bounds", "native compiled momentum
// component overflows u32"); the shared zero plane.
const double* resolve_native_input_binding(const NativeInputBinding& input, const DirectWorkspaceView& workspace,
                                           const DirectMomentumView& momenta, const NativeZeroPlaneRegion& zero_plane,
                                           std::span<const std::uint32_t> current_map);

// The address of scalar input `position`: literal slot `position`, or the parameter part
// (Integrity "native compiled parameter binding {} is out of bounds").
const double* resolve_native_scalar_input(const NativeScalarInput& scalar, std::size_t position,
                                          std::span<const double> literal_slots, const DirectSplitPlanes& parameters);

}  // namespace trindle
