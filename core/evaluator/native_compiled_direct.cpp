/*
 * Checks, loads and calls compiled kernels that work directly on arena planes, and turns their
 * binding records into addresses. A manifest record is checked against its evaluator without
 * opening the library. Loading checks the bindings, looks up two symbols, calls the metadata
 * function and compares its record with the bindings; only then is an application returned. At run
 * time the resolvers give one address per binding, in binding order, and the call hands those
 * arrays to the entry with the counts fixed at load time. The current map must be applied on the
 * way from logical to physical planes.
 */
#include "evaluator/native_compiled_direct.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "common/c_identifier.hpp"
#include "common/caught_failure.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "records/evaluator_manifest.hpp"

namespace trindle {
namespace {

// Counts cross the entry's ABI as 32-bit values, so larger ones are refused before they are
// narrowed.
constexpr std::uint64_t kNativeDirectU32Max = std::numeric_limits<std::uint32_t>::max();
// All six certified-semantics bits and no other.
constexpr std::uint32_t kNativeDirectCertifiedSemantics = 63;
constexpr std::uint32_t kNativeDirectMetadataVersion = 1;
// Equals the size of the metadata struct, which the header asserts at compile time; the two must
// change together.
constexpr std::uint32_t kNativeDirectMetadataSize = 32;
constexpr std::uint32_t kNativeDirectMaxStackBytes = 65536;
// At 16 bytes each this many values take 0xFFFFFFF0 bytes, which still fits in u32 before the lane
// width is multiplied in.
constexpr std::uint64_t kNativeDirectMaxStackValues = 0x0FFFFFFF;
constexpr std::string_view kNativeDirectOutputSemantics = "factor-free-overwrite";

// Which of the two binder forms a resolution reports as.
enum class DirectBindingForm { Native, Compiled };

// Refuses empty text and text with an embedded NUL, which C code would read as ending early.
bool native_direct_text_is_clean(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos;
}

// One key per distinct plane reference.
std::uint64_t native_direct_plane_key(const DirectPlaneRef& plane) noexcept {
  // The plane fills bits 0 to 31, the part bit 32 and the arena bit 33, so the fields never
  // overlap. Imaginary amplitude plane 5 becomes 0x300000005.
  return (std::uint64_t{static_cast<std::uint8_t>(plane.arena)} << 33) |
         (std::uint64_t{static_cast<std::uint8_t>(plane.part)} << 32) | plane.plane;
}

// The plane index with a current index made physical through a non-empty table.
std::uint32_t physical_direct_plane(const DirectPlaneRef& plane, std::span<const std::uint32_t> current_map,
                                    DirectBindingForm form) {
  // Amplitude planes are never remapped. With a table {4, kNoPhysicalCurrent, 0}, current 2
  // becomes 0, while current 1 fails for its marker and current 3 for lying past the end.
  if (plane.arena != DirectArenaKind::Current || current_map.empty()) return plane.plane;
  if (plane.plane < current_map.size() && current_map[plane.plane] != kNoPhysicalCurrent) {
    return current_map[plane.plane];
  }
  // The form changes only the wording of the error, not the result.
  if (form == DirectBindingForm::Native) {
    fail(ErrorKind::Integrity, "native compiled current binding {} has no physical mapping", plane.plane);
  }
  fail(ErrorKind::Integrity, "compiled current binding {} has no physical mapping", plane.plane);
}

// Gives the address of a plane's first point; point p of the plane lies p values further on. With
// a length of 24 and a pitch of 8, plane 2 starts at base + 16.
double* resolve_direct_plane(const DirectPlaneRef& plane, std::span<const std::uint32_t> current_map,
                             const DirectWorkspaceView& workspace, DirectBindingForm form) {
  const std::uint32_t index = physical_direct_plane(plane, current_map, form);
  const bool current = plane.arena == DirectArenaKind::Current;
  const bool real = plane.part == DirectPlanePart::Real;
  double* const base = current ? (real ? workspace.current_re : workspace.current_im)
                               : (real ? workspace.amplitude_re : workspace.amplitude_im);
  const std::uint64_t length = current ? workspace.current_len : workspace.amplitude_len;
  const std::uint32_t pitch = workspace.point_pitch;
  const std::string_view arena = current ? "current arena" : "amplitude arena";
  // Must come before the remainder below, which would otherwise divide by zero.
  if (pitch == 0) fail(ErrorKind::InvalidArgument, "direct {} point stride must be positive", arena);
  if (length % pitch != 0) {
    fail(ErrorKind::InvalidArgument,
         "direct {} scalar length {} is not a whole number of point-contiguous planes with stride {}", arena, length,
         pitch);
  }
  // The index is tested after remapping, so a table entry that points outside the arena is caught
  // here too.
  if (index >= direct_plane_count(length, pitch)) {
    fail(ErrorKind::InvalidArgument, "direct {} component {} is out of bounds", current ? "current" : "amplitude",
         index);
  }
  // Widening the index first makes the product 64-bit; two 32-bit factors could wrap for a large
  // arena.
  return base + std::uint64_t{index} * pitch;
}

std::vector<DirectPlaneRef> remap_direct_inputs(std::span<const NativeInputBinding> inputs,
                                                std::span<const std::uint32_t> current_map, DirectBindingForm form) {
  std::vector<DirectPlaneRef> planes;
  planes.reserve(inputs.size());
  // Momentum and zero-plane inputs are dropped, so the result can be shorter than the inputs and
  // its positions need not match theirs. No workspace is at hand, so the indices are not compared
  // with an arena size.
  for (const NativeInputBinding& input : inputs) {
    if (const auto* plane = std::get_if<DirectPlaneRef>(&input)) {
      planes.push_back(DirectPlaneRef{plane->arena, plane->part, physical_direct_plane(*plane, current_map, form)});
    }
  }
  return planes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Manifest check.

void validate_native_direct_application(const NativeCompiledDirectApplicationManifest& manifest,
                                        std::string_view function_name, std::uint64_t input_len,
                                        std::uint64_t output_len) {
  // The checks run in order and the first failure throws, so a record with another ABI is reported
  // as incompatible before its other fields are judged.
  if (manifest.application_abi != kNativeDirectApplicationAbi) {
    fail(ErrorKind::Compatibility, "native compiled DirectApplication declares ABI {}, expected {}",
         manifest.application_abi, kNativeDirectApplicationAbi);
  }
  if (manifest.function_name != function_name) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication function identity does not match its evaluator");
  }
  // The paths are compared only as recorded values; no file is opened.
  if (manifest.source_path.empty() || manifest.library_path.empty() || manifest.source_path == manifest.library_path ||
      !native_direct_text_is_clean(manifest.target.triple)) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication paths or target are invalid");
  }
  const std::vector<std::string>& features = manifest.target.cpu_features;
  // Each feature must sort strictly after the one before it, which excludes duplicates as well:
  // {"avx2", "fma"} passes, {"fma", "avx2"} and {"fma", "fma"} fail. An empty list passes.
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (!native_direct_text_is_clean(features[i]) || (i > 0 && !(features[i - 1] < features[i]))) {
      fail(ErrorKind::Integrity, "native compiled DirectApplication CPU features are not sorted and unique");
    }
  }
  // Only the form is checked, 64 lowercase hex digits; the digest is not recomputed or compared
  // with any state here.
  if (!is_lower_hex(manifest.evaluator_state_sha256, 64)) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication evaluator-state digest is invalid");
  }
  // At least one input plane is required even if the kernel also takes scalars. The lane width is
  // held to 2 or 4, which is narrower than the power-of-two test on the library's own metadata.
  if (manifest.instruction_count == 0 || manifest.input_plane_count == 0 ||
      (manifest.simd_lane_width != 2 && manifest.simd_lane_width != 4) || manifest.logical_stack_bytes == 0 ||
      manifest.logical_stack_bytes > kNativeDirectMaxStackBytes ||
      manifest.output_semantics != kNativeDirectOutputSemantics) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication execution shape is invalid");
  }

  // Each complex output takes a real and an imaginary plane.
  if (output_len > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication output shape overflows");
  }
  const std::uint64_t output_planes = output_len * 2;
  if (output_planes > kNativeDirectU32Max) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication output shape exceeds u32");
  }
  if (manifest.output_plane_count != output_planes) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication output planes do not match its evaluator");
  }

  // Each complex input takes one or two descriptors (a plane or a scalar per part).
  std::uint32_t descriptors = 0;
  // The sum is taken in 32 bits with an overflow test, since a wrapped total could fall into the
  // accepted range below.
  if (__builtin_add_overflow(manifest.input_plane_count, manifest.scalar_input_count, &descriptors)) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication input descriptor count overflows");
  }
  if (input_len > kNativeDirectU32Max) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication logical input count exceeds u32");
  }
  // Below 2^31 inputs, twice the count is at most 0xFFFFFFFE and still fits in u32.
  if (input_len >= (std::uint64_t{1} << 31)) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication maximum descriptor count overflows");
  }
  // With 3 inputs, 4 planes and 1 scalar make 5 descriptors, within the allowed 3 to 6. An
  // evaluator without inputs cannot pass, because one input plane is already required above.
  if (descriptors < input_len || descriptors > 2 * input_len) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication descriptors do not cover evaluator inputs");
  }

  // The logical stack: outputs and temporaries, complex, one per lane.
  const std::uint64_t stack_values = output_len + manifest.temporary_count;
  // A complex value takes 16 bytes, so 2 outputs and 3 temporaries at lane width 4 need 5 * 16 * 4
  // = 320 bytes. Within the value limit the product is at most 0x3FFFFFFC0 and cannot wrap in 64
  // bits.
  const std::uint64_t stack_bytes = stack_values * 16 * manifest.simd_lane_width;
  if (stack_values > kNativeDirectMaxStackValues || stack_bytes > kNativeDirectU32Max) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication logical stack shape overflows");
  }
  // The recorded size was capped at 65536 above, so equality caps the computed one too: at lane
  // width 4 no more than 1024 values pass.
  if (manifest.logical_stack_bytes != stack_bytes) {
    fail(ErrorKind::Integrity, "native compiled DirectApplication logical stack metadata is inconsistent");
  }
}

// ---------------------------------------------------------------------------------------------
// Loading.

NativeDirectRoleCounts native_direct_plane_role_counts(std::size_t input_planes, std::size_t scalar_inputs,
                                                       std::size_t output_planes) {
  const std::pair<std::string_view, std::size_t> roles[] = {
      {"input-plane", input_planes}, {"scalar-input", scalar_inputs}, {"output-plane", output_planes}};
  // Roles are tested in this order, so the first one that is too long is named. Once the loop
  // ends, the casts below lose nothing.
  for (const auto& [role, count] : roles) {
    if (count > kNativeDirectU32Max) {
      fail(ErrorKind::Integrity, "native compiled DirectApplication {} count {} exceeds u32", role, count);
    }
  }
  return {static_cast<std::uint32_t>(input_planes), static_cast<std::uint32_t>(scalar_inputs),
          static_cast<std::uint32_t>(output_planes)};
}

void* load_native_direct_application_symbol(const PinnedNativeLibrary& library, std::string_view display_name,
                                            std::string_view symbol) {
  const NativeSymbolLookup found = lookup_native_symbol(library.handle(), symbol);
  // A null address counts as a failed lookup. The address returned is usable only while the
  // library stays loaded, and this function takes no ownership that would keep it so.
  if (found.address == nullptr) {
    fail(ErrorKind::Evaluation, "could not load native compiled DirectApplication symbol {} from {}: {}", symbol,
         display_name, found.failure);
  }
  return found.address;
}

void check_native_direct_application_metadata(const NativeDirectApplicationMetadata& metadata,
                                              const NativeDirectRoleCounts& counts, std::string_view display_name) {
  // The layout is settled first, because the remaining fields have their meaning only in a record
  // of this version and size.
  if (metadata.abi_version != kNativeDirectMetadataVersion || metadata.record_size != kNativeDirectMetadataSize ||
      metadata.reserved != 0) {
    fail(ErrorKind::Compatibility, "native compiled DirectApplication {} has incompatible v1 metadata", display_name);
  }
  // Equality refuses a missing bit and an unknown extra one alike: 31 and 127 both fail.
  if (metadata.certified_semantics != kNativeDirectCertifiedSemantics) {
    fail(ErrorKind::Compatibility,
         "native compiled DirectApplication {} does not certify split-plane, point-contiguous, factor-free "
         "overwrite, no-alias and noexcept semantics",
         display_name);
  }
  const struct {
    std::string_view role;
    std::uint32_t declared;
    std::uint32_t bound;
  } roles[] = {{"input plane", metadata.input_plane_count, counts.input_planes},
               {"scalar input", metadata.scalar_input_count, counts.scalar_inputs},
               {"output plane", metadata.output_plane_count, counts.output_planes}};
  // The kernel walks address arrays of these lengths, so its declared counts must equal those of
  // the bindings in every role.
  for (const auto& role : roles) {
    if (role.declared != role.bound) {
      fail(ErrorKind::Integrity, "native compiled DirectApplication {} {} count {} does not match binding count {}",
           display_name, role.role, role.declared, role.bound);
    }
  }
  const std::uint32_t lanes = metadata.lane_width;
  // A power of two has a single bit set: 4 & 3 is 0 and passes, 6 & 5 is 4 and fails. Zero needs
  // its own test, since it would pass the mask.
  if (lanes == 0 || (lanes & (lanes - 1)) != 0) {
    fail(ErrorKind::Compatibility, "native compiled DirectApplication {} has invalid declared lane width {}",
         display_name, lanes);
  }
}

NativeDirectApplication load_native_direct_application(std::shared_ptr<const PinnedNativeLibrary> library,
                                                       std::string_view function_name, std::string_view abi,
                                                       std::vector<NativeInputBinding> inputs,
                                                       std::vector<NativeScalarInput> scalars,
                                                       std::vector<DirectPlaneRef> outputs) {
  // The binding lists are taken by value and moved into the result at the end. The checks that
  // need no library symbol come first, so bad bindings are reported before any library code is
  // called through these symbols.
  TRINDLE_INVARIANT(library != nullptr, "native compiled DirectApplication without a library");
  if (abi != kNativeDirectApplicationAbi) {
    fail(ErrorKind::Compatibility, "unsupported native compiled DirectApplication ABI {}; expected {}", abi,
         kNativeDirectApplicationAbi);
  }
  if (function_name.empty()) {
    fail(ErrorKind::InvalidArgument, "native compiled DirectApplication function name must not be empty");
  }
  // The name becomes part of both symbol names below, so it must be a valid C identifier.
  if (!is_portable_c_identifier(function_name)) {
    fail(ErrorKind::InvalidArgument,
         "native compiled DirectApplication function name {} is not a portable C identifier", function_name);
  }
  const NativeDirectRoleCounts counts = native_direct_plane_role_counts(inputs.size(), scalars.size(), outputs.size());
  if (outputs.empty()) fail(ErrorKind::Integrity, "native compiled DirectApplication must expose an output");

  // Outputs are overwritten: none may be written twice or be an input plane.
  std::unordered_set<std::uint64_t> input_planes;
  // Momentum and zero-plane inputs are left out because no output can name them. Keys use plane
  // indices as bound, before any current map is applied.
  for (const NativeInputBinding& input : inputs) {
    if (const auto* plane = std::get_if<DirectPlaneRef>(&input)) input_planes.insert(native_direct_plane_key(*plane));
  }
  std::unordered_set<std::uint64_t> earlier_outputs;
  earlier_outputs.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::uint64_t key = native_direct_plane_key(outputs[i]);
    // insert reports false when the key is already present, which means two outputs would
    // overwrite the same plane.
    if (!earlier_outputs.insert(key).second) {
      fail(ErrorKind::Integrity, "native compiled output binding {} aliases an earlier output", i);
    }
    if (input_planes.contains(key)) {
      fail(ErrorKind::Integrity, "native compiled output binding {} aliases an input plane", i);
    }
  }

  std::string display_name = lossy_utf8(library->display_name());
  // A function named f is looked up as f_direct_application_v1, and its metadata as
  // f_direct_application_v1_metadata.
  const std::string entry_symbol = fmt::format("{}_direct_application_v1", function_name);
  const std::string metadata_symbol = entry_symbol + "_metadata";
  // Metadata is looked up first, so its absence is reported before that of the entry. The casts
  // cannot check signatures: the library's functions must match the header's typedefs exactly.
  auto* metadata_entry = reinterpret_cast<NativeDirectMetadataEntry*>(
      load_native_direct_application_symbol(*library, display_name, metadata_symbol));
  auto* entry = reinterpret_cast<NativeDirectApplicationEntry*>(
      load_native_direct_application_symbol(*library, display_name, entry_symbol));

  NativeDirectApplicationMetadata metadata{};
  // Only the library call stands inside the try, so the metadata check below keeps its own error
  // kinds instead of being reported as a panic.
  try {
    metadata = metadata_entry();
  } catch (...) {
    fail(ErrorKind::Evaluation, "native compiled DirectApplication {} panicked: {}", display_name,
         caught_failure_text(std::current_exception()));
  }
  check_native_direct_application_metadata(metadata, counts, display_name);

  inputs.shrink_to_fit();
  scalars.shrink_to_fit();
  outputs.shrink_to_fit();
  // The initialisers follow the field order of the struct. Moving the shared library reference in
  // keeps the raw entry pointer valid for the life of the application and its copies.
  return NativeDirectApplication{std::move(library), entry,
                                 std::move(inputs),  std::move(scalars),
                                 std::move(outputs), std::move(display_name),
                                 metadata.lane_width, counts};
}

std::int32_t NativeDirectApplication::call(std::span<const double* const> input_planes,
                                           std::span<const double* const> scalar_inputs,
                                           std::span<double* const> output_planes, std::uint32_t first_point,
                                           std::uint32_t end_point) const {
  // The entry receives bare pointers and the stored counts, so a shorter address array would be
  // read past its end. The point range is passed on unchecked and must fit the planes behind the
  // addresses.
  TRINDLE_INVARIANT(input_planes.size() == counts.input_planes && scalar_inputs.size() == counts.scalar_inputs &&
                        output_planes.size() == counts.output_planes,
                    "native compiled DirectApplication called with addresses that do not match its bindings");
  try {
    // A nonzero status is returned, not thrown; the caller has to test it.
    return entry(input_planes.data(), counts.input_planes, scalar_inputs.data(), counts.scalar_inputs,
                 output_planes.data(), counts.output_planes, first_point, end_point);
  } catch (...) {
    fail(ErrorKind::Evaluation, "native compiled DirectApplication {} panicked: {}", display_name,
         caught_failure_text(std::current_exception()));
  }
}

// ---------------------------------------------------------------------------------------------
// Binding resolution.

double* resolve_native_current_binding(const DirectPlaneRef& plane, std::span<const std::uint32_t> current_map,
                                       const DirectWorkspaceView& workspace) {
  // Both public forms share one path and differ only in the error for a missing physical mapping;
  // shape and bounds errors read the same.
  return resolve_direct_plane(plane, current_map, workspace, DirectBindingForm::Native);
}

double* resolve_compiled_current_binding(const DirectPlaneRef& plane, std::span<const std::uint32_t> current_map,
                                         const DirectWorkspaceView& workspace) {
  return resolve_direct_plane(plane, current_map, workspace, DirectBindingForm::Compiled);
}

std::vector<DirectPlaneRef> remap_native_current_bindings(std::span<const NativeInputBinding> inputs,
                                                          std::span<const std::uint32_t> current_map) {
  return remap_direct_inputs(inputs, current_map, DirectBindingForm::Native);
}

std::vector<DirectPlaneRef> remap_compiled_current_bindings(std::span<const NativeInputBinding> inputs,
                                                            std::span<const std::uint32_t> current_map) {
  return remap_direct_inputs(inputs, current_map, DirectBindingForm::Compiled);
}

const double* resolve_native_input_binding(const NativeInputBinding& input, const DirectWorkspaceView& workspace,
                                           const DirectMomentumView& momenta, const NativeZeroPlaneRegion& zero_plane,
                                           std::span<const std::uint32_t> current_map) {
  // Each branch returns the address of the first point, and only arena planes go through the
  // current map.
  if (const auto* plane = std::get_if<DirectPlaneRef>(&input)) {
    return resolve_direct_plane(*plane, current_map, workspace, DirectBindingForm::Native);
  }
  if (const auto* momentum = std::get_if<NativeMomentumInput>(&input)) {
    if (momentum->momentum >= momenta.momentum_plane_count || momentum->component >= momenta.lorentz_component_count) {
      fail(ErrorKind::Integrity, "native compiled momentum binding ({}, {}) is out of bounds", momentum->momentum,
           momentum->component);
    }
    // Rows are grouped by momentum: with 4 components, component 1 of momentum 2 is row 9, and at
    // a pitch of 8 it starts 72 values in. A pair that is in bounds can still exceed u32 here,
    // hence the overflow tests.
    std::uint32_t row = 0;
    if (__builtin_mul_overflow(momentum->momentum, std::uint32_t{momenta.lorentz_component_count}, &row) ||
        __builtin_add_overflow(row, std::uint32_t{momentum->component}, &row)) {
      fail(ErrorKind::Integrity, "native compiled momentum component overflows u32");
    }
    return momenta.momenta + std::uint64_t{row} * momenta.point_pitch;
  }
  // Only the zero plane is left. Its recorded length is not consulted, so the region must already
  // cover the points that the kernel will read.
  return zero_plane.base + zero_plane.offset;
}

const double* resolve_native_scalar_input(const NativeScalarInput& scalar, std::size_t position,
                                          std::span<const double> literal_slots, const DirectSplitPlanes& parameters) {
  // Slots are indexed by position among all scalars, not among literals: for a parameter followed
  // by a literal, the literal uses slot 1. The literal's value is not read here, so the slot must
  // already hold it, and the storage must outlive the returned address.
  if (std::holds_alternative<NativeLiteralScalar>(scalar)) {
    TRINDLE_INVARIANT(position < literal_slots.size(), "native compiled literal without a storage slot");
    return literal_slots.data() + position;
  }
  const auto& parameter = std::get<NativeParameterScalar>(scalar);
  if (parameter.index >= parameters.count) {
    fail(ErrorKind::Integrity, "native compiled parameter binding {} is out of bounds", parameter.index);
  }
  // Real and imaginary parts lie in separate tables under the same index, so one bounds test
  // against the shared count serves both.
  return (parameter.table == DirectPlanePart::Real ? parameters.re : parameters.im) + parameter.index;
}

}  // namespace trindle
