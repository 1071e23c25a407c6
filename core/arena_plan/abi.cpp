/*
 * Checks that the raw pointers, lengths and pitches given to an executor describe usable memory,
 * and translates components and points into element positions. Each view first checks itself;
 * planes are turned into half-open byte ranges, and these are compared so that no written plane
 * overlaps another plane. validate_direct_executor_views joins the four views and adds the rules
 * that span them. Checks run in a deliberate order, since later ones divide by the pitch or use
 * the pointers that earlier ones have vetted. The refuse functions at the end are the cold error
 * paths of the inline call_direct_executor.
 */
#include "arena_plan/abi.hpp"

#include <exception>
#include <limits>

#include <fmt/core.h>

#include "common/caught_failure.hpp"
#include "common/error.hpp"

namespace trindle {
namespace {

// Plane counts are handed around as 32-bit numbers, so a larger quotient has to be refused before
// it is narrowed.
constexpr std::uint64_t kDirectU32Max = std::numeric_limits<std::uint32_t>::max();
// Planes start on this many bytes, and a pitch keeps every plane of an arena on it.
constexpr std::uint32_t kDirectPlaneAlignment = 64;

// The label of a range as messages show it.
std::string direct_range_label(const DirectAddressRange& range) {
  return fmt::format("{}{}", range.label, range.qualifier);
}

// The pitch must keep every plane of a non-empty arena on the plane alignment: 1 (a single
// point) or a whole number of 64-byte lines.
bool direct_pitch_keeps_alignment(std::uint32_t pitch) noexcept { return pitch == 1 || pitch % 8 == 0; }

// A null pointer passes this test, since address 0 is a multiple of everything; callers therefore
// test for null first.
bool direct_aligned_to(const void* base, std::uintptr_t alignment) noexcept {
  return reinterpret_cast<std::uintptr_t>(base) % alignment == 0;
}

// A point-contiguous arena of `length` elements with the pitch: whole planes, and at most 2^32-1
// of them.
void check_direct_arena_shape(std::string_view label, std::uint64_t length, std::uint32_t pitch) {
  // This has to precede the remainder below, which would divide by zero. A length of 0 passes as
  // zero planes.
  if (pitch == 0) fail(ErrorKind::InvalidArgument, "direct {} point stride must be positive", label);
  if (length % pitch != 0) {
    fail(ErrorKind::InvalidArgument,
         "direct {} scalar length {} is not a whole number of point-contiguous planes with stride {}", label, length,
         pitch);
  }
  // Called only for its check that the plane count fits 32 bits; the count itself is not needed.
  direct_plane_count(length, pitch);
}

}  // namespace

// The returned range keeps views of both label parts, so their characters must outlive it.
std::optional<DirectAddressRange> direct_address_range(const double* base, std::uint64_t count, std::string_view label,
                                                       std::string_view qualifier) {
  // An empty plane returns before its base is looked at, so it may have a null or misaligned one.
  if (count == 0) return std::nullopt;
  if (base == nullptr) fail(ErrorKind::InvalidArgument, "nonempty direct {}{} range has a null base", label, qualifier);
  // Tested before multiplying, because 2^61 x 8 is 2^64 and would wrap to 0 bytes.
  if (count >= (std::uint64_t{1} << 61)) {
    fail(ErrorKind::InvalidArgument, "direct {}{} byte length overflows usize", label, qualifier);
  }
  const std::uint64_t bytes = count * 8;
  // Stricter than the test above: counts from 2^60 up to 2^61 - 1 fit 64 bits as bytes but are
  // refused here, as 2^60 x 8 is already 2^63.
  if (bytes >= (std::uint64_t{1} << 63)) {
    fail(ErrorKind::InvalidArgument, "direct {}{} byte length exceeds isize::MAX", label, qualifier);
  }
  // Only the 8 bytes of a double are demanded here; the 64-byte plane alignment is checked by the
  // views that need it.
  if (!direct_aligned_to(base, alignof(double))) {
    fail(ErrorKind::InvalidArgument, "direct {}{} base is not binary64 aligned", label, qualifier);
  }
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  std::uintptr_t end = 0;
  // `end` is one past the last byte: 4 values at 0x1000 end at 0x1020. A wrapped end would lie
  // below the start and make the overlap test meaningless.
  if (__builtin_add_overflow(start, bytes, &end)) {
    fail(ErrorKind::InvalidArgument, "direct {}{} address range overflows usize", label, qualifier);
  }
  return DirectAddressRange{label, qualifier, start, end};
}

std::array<std::optional<DirectAddressRange>, 4> DirectWorkspaceView::mutable_ranges() const {
  // Elements of a braced list are evaluated left to right, so when several planes are bad the
  // first in this order is the one reported.
  return {direct_address_range(current_re, current_len, "current real"),
          direct_address_range(current_im, current_len, "current imaginary"),
          direct_address_range(amplitude_re, amplitude_len, "amplitude real"),
          direct_address_range(amplitude_im, amplitude_len, "amplitude imaginary")};
}

void DirectWorkspaceView::validate() const {
  check_direct_arena_shape("current arena", current_len, point_pitch);
  check_direct_arena_shape("amplitude arena", amplitude_len, point_pitch);
  // Two empty arenas need no bases and no aligned pitch, but a zero pitch has already been refused
  // above.
  if (current_len == 0 && amplitude_len == 0) return;
  // With a pitch of 12, plane 1 would start 96 bytes in, which is 32 past a 64-byte boundary; a
  // pitch of 16 puts it at 128.
  if (!direct_pitch_keeps_alignment(point_pitch)) {
    fail(ErrorKind::InvalidArgument, "direct {} point stride does not preserve {}-byte plane alignment", "arena",
         kDirectPlaneAlignment);
  }
  // The real and imaginary planes share one length, so both bases are needed as soon as it is not
  // 0.
  if (current_len != 0 && (current_re == nullptr || current_im == nullptr)) {
    fail(ErrorKind::InvalidArgument, "nonempty direct {} view has a null split base", "current");
  }
  if (amplitude_len != 0 && (amplitude_re == nullptr || amplitude_im == nullptr)) {
    fail(ErrorKind::InvalidArgument, "nonempty direct {} view has a null split base", "amplitude");
  }
  const struct {
    const double* base;
    std::uint64_t length;
    std::string_view label;
  } planes[] = {{current_re, current_len, "current real"},
                {current_im, current_len, "current imaginary"},
                {amplitude_re, amplitude_len, "amplitude real"},
                {amplitude_im, amplitude_len, "amplitude imaginary"}};
  for (const auto& plane : planes) {
    if (plane.length != 0 && !direct_aligned_to(plane.base, kDirectPlaneAlignment)) {
      fail(ErrorKind::InvalidArgument, "direct {} base is not {}-byte aligned", plane.label, kDirectPlaneAlignment);
    }
  }
  // Building the ranges also checks the byte lengths and the address ends, which nothing above has
  // done.
  const auto ranges = mutable_ranges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    for (std::size_t j = i + 1; j < ranges.size(); ++j) {
      // Six pairs are compared, and empty planes have no range to compare. Planes that merely
      // touch are accepted: [0x1000, 0x1040) and [0x1040, 0x1080) share no byte.
      if (ranges[i] && ranges[j] && ranges[i]->overlaps(*ranges[j])) {
        fail(ErrorKind::InvalidArgument, "direct {} and {} ranges overlap", direct_range_label(*ranges[i]),
             direct_range_label(*ranges[j]));
      }
    }
  }
}

void DirectMomentumView::validate() const {
  if (momentum_plane_count == 0 || lorentz_component_count == 0) {
    fail(ErrorKind::InvalidArgument, "direct momentum view has an empty dimension");
  }
  std::uint64_t expected = 0;
  // Widened to 64 bits first, the product of a 16-bit and a 32-bit count stays below 2^48, so only
  // the factor of the pitch can overflow. Six momenta of 4 components at pitch 128 need 3072
  // scalars.
  if (!checked_mul(std::uint64_t{lorentz_component_count} * momentum_plane_count, point_pitch, expected)) {
    fail(ErrorKind::InvalidArgument, "direct momentum view dimensions overflow u64");
  }
  // A zero pitch does not overflow the product above, so it is caught here, before the remainder
  // divides by it.
  if (point_pitch == 0) fail(ErrorKind::InvalidArgument, "direct {} point stride must be positive", "momentum");
  if (scalar_count % point_pitch != 0) {
    fail(ErrorKind::InvalidArgument,
         "direct {} scalar length {} is not a whole number of point-contiguous planes with stride {}", "momentum",
         scalar_count, point_pitch);
  }
  if (!direct_pitch_keeps_alignment(point_pitch)) {
    fail(ErrorKind::InvalidArgument, "direct {} point stride does not preserve {}-byte plane alignment", "momentum",
         kDirectPlaneAlignment);
  }
  // The length must match exactly; a longer buffer is refused as well as a shorter one.
  if (scalar_count != expected) {
    fail(ErrorKind::InvalidArgument, "direct momentum view requires exactly {} scalars but exposes {}", expected,
         scalar_count);
  }
  if (momenta == nullptr) fail(ErrorKind::InvalidArgument, "direct momentum view has a null base");
  if (!direct_aligned_to(momenta, kDirectPlaneAlignment)) {
    fail(ErrorKind::InvalidArgument, "direct {} base is not {}-byte aligned", "momentum", kDirectPlaneAlignment);
  }
  // The plane count is derived twice, from the length and from the dimensions: 3072 / 128 gives 24
  // rows, and 6 x 4 gives 24 planes.
  const std::uint32_t rows = direct_plane_count(scalar_count, point_pitch);
  std::uint32_t planes = 0;
  if (__builtin_mul_overflow(momentum_plane_count, std::uint32_t{lorentz_component_count}, &planes)) {
    fail(ErrorKind::InvalidArgument, "direct momentum plane count overflows u32");
  }
  if (planes != rows) fail(ErrorKind::InvalidArgument, "direct momentum plane shape is inconsistent");
  // The range is discarded; the call is made for its checks of the byte length and the address
  // end.
  direct_address_range(momenta, expected, "momentum");
}

void DirectSplitPlanes::validate(std::string_view label) const {
  if (count != 0 && (re == nullptr || im == nullptr)) {
    fail(ErrorKind::InvalidArgument, "nonempty direct {} view has a null split base", label);
  }
  // The qualifiers begin with a space because messages join them directly to the label. These
  // tables need only the alignment of a double, not that of a plane.
  const auto real = direct_address_range(re, count, label, " real");
  const auto imaginary = direct_address_range(im, count, label, " imaginary");
  if (real && imaginary && real->overlaps(*imaginary)) {
    fail(ErrorKind::InvalidArgument, "direct {} and {} ranges overlap", direct_range_label(*real),
         direct_range_label(*imaginary));
  }
}

void validate_direct_executor_views(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                    const DirectSplitPlanes& parameters, const DirectSplitPlanes& factors) {
  // The views are checked one by one first, so the comparisons below work on ranges already known
  // to be well formed.
  workspace.validate();
  momenta.validate();
  parameters.validate("parameter");
  factors.validate("factor");
  // Both arenas are addressed as component x pitch + point, and the pitches must agree even when
  // the workspace is empty.
  if (workspace.point_pitch != momenta.point_pitch) {
    fail(ErrorKind::InvalidArgument, "direct arena pitch {} does not match momentum pitch {}", workspace.point_pitch,
         momenta.point_pitch);
  }
  const auto written = workspace.mutable_ranges();
  // Read-only ranges are compared with the written ones but not with each other, so parameters and
  // factors may share memory.
  const std::optional<DirectAddressRange> read_only[] = {
      direct_address_range(momenta.momenta, momenta.scalar_count, "momentum"),
      direct_address_range(parameters.re, parameters.count, "parameter", " real"),
      direct_address_range(parameters.im, parameters.count, "parameter", " imaginary"),
      direct_address_range(factors.re, factors.count, "factor", " real"),
      direct_address_range(factors.im, factors.count, "factor", " imaginary")};
  for (const auto& mutable_range : written) {
    if (!mutable_range) continue;
    for (const auto& read_range : read_only) {
      if (read_range && mutable_range->overlaps(*read_range)) {
        fail(ErrorKind::InvalidArgument, "mutable direct {} range overlaps read-only direct {} range",
             direct_range_label(*mutable_range), direct_range_label(*read_range));
      }
    }
  }
}

std::uint32_t direct_plane_count(std::uint64_t length, std::uint32_t pitch) {
  TRINDLE_INVARIANT(pitch != 0, "direct plane count with a zero pitch");
  // The division rounds down, so a partial last plane is not counted: length 20 at pitch 8 gives
  // 2.
  const std::uint64_t planes = length / pitch;
  if (planes > kDirectU32Max) fail(ErrorKind::InvalidArgument, "direct plane component count exceeds u32");
  return static_cast<std::uint32_t>(planes);
}

std::uint64_t direct_element_index(std::uint64_t length, std::uint32_t pitch, std::uint32_t component,
                                   std::uint32_t point, std::string_view label) {
  TRINDLE_INVARIANT(pitch != 0, "direct element index with a zero pitch");
  // A point beyond the pitch would silently land in the next component: at pitch 8, component 2
  // and point 8 would give 24, which is point 0 of component 3.
  if (point >= pitch) fail(ErrorKind::InvalidArgument, "direct {} point {} exceeds stride {}", label, point, pitch);
  if (component >= direct_plane_count(length, pitch)) {
    fail(ErrorKind::InvalidArgument, "direct {} component {} is out of bounds", label, component);
  }
  // Since the component is below length / pitch and the point below the pitch, the index is below
  // the length and the product cannot overflow. Component 2, point 3 at pitch 8 is element 19.
  return std::uint64_t{component} * pitch + point;
}

std::pair<std::uint64_t, std::uint64_t> direct_component_range(std::uint64_t length, std::uint32_t pitch,
                                                               std::uint32_t first, std::uint32_t count,
                                                               std::string_view label) {
  TRINDLE_INVARIANT(pitch != 0, "direct component range with a zero pitch");
  std::uint32_t stop = 0;
  // A wrapped sum would pass the bounds test: 0xffffffff + 2 becomes 1.
  if (__builtin_add_overflow(first, count, &stop)) {
    fail(ErrorKind::InvalidArgument, "direct {} component range overflows u32", label);
  }
  // `stop` is exclusive and may equal the plane count, so an empty range at the very end is
  // accepted. At length 32 and pitch 8, two components from 1 give elements 8 to 24.
  if (stop > direct_plane_count(length, pitch)) {
    fail(ErrorKind::InvalidArgument, "direct {} component range {}..{} is out of bounds", label, first, stop);
  }
  return {std::uint64_t{first} * pitch, std::uint64_t{stop} * pitch};
}

// A missing entry is reported as a broken invariant, unlike the two count limits below, which are
// argument errors.
void refuse_direct_executor_entry() { fail_invariant("direct executor call without an entry"); }

void refuse_direct_executor_rows(std::uint64_t count) {
  fail(ErrorKind::InvalidArgument, "direct executor row count {} exceeds u32", count);
}

void refuse_direct_executor_points(std::uint64_t count) {
  fail(ErrorKind::InvalidArgument, "direct executor point count {} exceeds u32", count);
}

void refuse_direct_executor_panic() {
  // std::current_exception is null outside a handler, so this must run inside the catch block for
  // the message to carry the text of what was thrown.
  fail(ErrorKind::Evaluation, "Direct-Arena executor panicked: {}", caught_failure_text(std::current_exception()));
}

}  // namespace trindle
