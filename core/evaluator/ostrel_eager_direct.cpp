/*
 * Checks eager rows against the catalog of planes they read and write, then sizes the buffers a
 * kernel needs. The checks run from the whole call down to single rows: shapes, point count and
 * catalogs first, then the ids of each row, then memory overlap. Overlap is tested in two stages,
 * a quick sorted sweep and, when that finds something, a pairwise search that names the planes
 * involved. Separate helpers read fields from raw row bytes, turn a plane kind and index into a
 * pointer and length, and copy names out of native tables.
 */
#include "evaluator/ostrel_eager_direct.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/error.hpp"
#include "common/text.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle {
namespace {

// The byte range of an eager plane.
struct EagerPlaneBytes {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;

  // Ranges are half-open, so planes that merely touch, such as bytes 0 to 32 and 32 to 64, do not
  // overlap.
  bool overlaps(const EagerPlaneBytes& other) const noexcept { return start < other.end && other.start < end; }
};

EagerPlaneBytes eager_plane_bytes(const EagerDirectPlaneDescriptor& plane) {
  // The limit is the largest count of 8-byte doubles whose byte size fits in 64 bits: 2^61 - 1
  // gives 2^64 - 8, while 2^61 would wrap to 0 and look like an empty plane.
  if (plane.length > (std::uint64_t{1} << 61) - 1) fail(ErrorKind::Integrity, "eager plane byte range overflows");
  const auto start = reinterpret_cast<std::uintptr_t>(plane.data);
  std::uintptr_t end = 0;
  if (__builtin_add_overflow(start, plane.length * 8, &end)) {
    fail(ErrorKind::Integrity, "eager plane address range overflows");
  }
  return {start, end};
}

// The id at `position` of a decoded id list; the decoder keeps ranges within their lists.
std::uint32_t eager_plane_id(const std::vector<std::uint32_t>& ids, std::uint64_t position) {
  TRINDLE_INVARIANT(position < ids.size(), "eager row plane id within its list");
  return ids[position];
}

// All rows share one group list, and each row owns the run that starts at first_group. An index
// past the list is treated as a broken invariant, not as bad input.
const EagerDirectOutputGroup& eager_output_group(const EagerDirectCall& rows, std::uint64_t group) {
  TRINDLE_INVARIANT(group < rows.groups.size(), "eager attachment within its list");
  return rows.groups[group];
}

// An eager plane's byte range with whether it is an input of the row.
struct EagerRowPlane {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool input = false;
};

// Whether any input plane of the row overlaps a destination plane, or two destination planes
// overlap: the planes sorted by start, each checked against the furthest end so far of the planes
// it must not overlap. Planes of no length overlap nothing. Rows of up to 64 planes are sorted on
// the stack; `spill` holds wider ones.
bool eager_row_may_overlap(const EagerDirectRow& row, std::uint64_t input_width, std::uint64_t output_width,
                           const EagerDirectCall& rows, std::span<const EagerDirectPlaneDescriptor> planes,
                           std::vector<EagerRowPlane>& spill) {
  std::array<EagerRowPlane, 64> local;
  std::size_t count = 0;
  // Upper bound on the planes of the row: 3 inputs and 4 groups of 2 outputs need 3 + 4 * 2 = 11
  // entries, which fit on the stack.
  const std::uint64_t capacity = input_width + std::uint64_t{row.group_count} * output_width;
  const bool wide = capacity > local.size();
  // The caller passes the same vector for each row, so wide rows can reuse its storage.
  if (wide) spill.resize(capacity);
  const std::span<EagerRowPlane> buffer = wide ? std::span<EagerRowPlane>(spill) : std::span<EagerRowPlane>(local);
  const auto add = [&](std::uint32_t id, bool input) {
    TRINDLE_INVARIANT(id < planes.size() && count < buffer.size(), "eager plane id within the catalog");
    const EagerPlaneBytes bytes = eager_plane_bytes(planes[id]);
    if (bytes.start != bytes.end) buffer[count++] = {bytes.start, bytes.end, input};
  };
  for (std::uint64_t j = 0; j < input_width; ++j) add(eager_plane_id(rows.input_plane_ids, row.input_start + j), true);
  const std::uint64_t groups_end = std::uint64_t{row.first_group} + row.group_count;
  for (std::uint64_t a = row.first_group; a < groups_end; ++a) {
    const std::uint64_t start = eager_output_group(rows, a).output_start;
    for (std::uint64_t k = 0; k < output_width; ++k) add(eager_plane_id(rows.output_plane_ids, start + k), false);
  }
  const std::span<EagerRowPlane> sorted = buffer.first(count);
  std::sort(sorted.begin(), sorted.end(), [](const EagerRowPlane& a, const EagerRowPlane& b) { return a.start < b.start; });
  std::uintptr_t input_end = 0;
  std::uintptr_t output_end = 0;
  for (const EagerRowPlane& plane : sorted) {
    // In start order, an earlier plane overlaps this one exactly when its end lies beyond this
    // start, so the furthest end of each kind is enough. An input is compared with outputs alone,
    // since inputs may share memory; an output is compared with both. After an input at bytes 0 to
    // 32, an output starting at 32 passes and one starting at 24 is reported.
    if (plane.start < output_end || (!plane.input && plane.start < input_end)) return true;
    (plane.input ? input_end : output_end) = std::max(plane.input ? input_end : output_end, plane.end);
  }
  return false;
}

// Runs the reservation and turns its failure into an Internal error that names the buffer.
template <typename Reserve>
void reserve_eager_buffer(std::string_view what, Reserve&& reserve) {
  const std::string_view failure = allocation_failure(reserve);
  if (!failure.empty()) fail(ErrorKind::Internal, "could not reserve eager P-kernel {}: {}", what, failure);
}

}  // namespace

// Must succeed before the kernel runs over these rows for this point count. It throws on the first
// bad entry and touches no workspace buffer until all rows have passed.
void reserve_eager_p_kernel_descriptors(const EagerDirectCallable& kernel, const EagerDirectCall& rows,
                                        EagerDirectTableWorkspace& workspace, std::uint32_t points) {
  const std::uint64_t input_width = kernel.spec.input_planes;
  const std::uint64_t output_width = kernel.spec.output_planes;
  if (rows.input_planes_per_row != input_width || rows.output_planes_per_group != output_width) {
    fail(ErrorKind::Integrity, "eager rows were loaded for a different P-kernel shape");
  }
  if (points == 0) fail(ErrorKind::InvalidArgument, "eager direct-table point count must be positive");
  if (points > workspace.workspace.active_point_count()) {
    fail(ErrorKind::InvalidArgument, "eager direct-table point range {}..{} exceeds active tile {}", 0, points,
         workspace.workspace.active_point_count());
  }
  // Kernels of this kind take planes alone, so a leftover scalar catalog means the workspace was
  // prepared for another use.
  if (!workspace.scalar_catalog.empty()) {
    fail(ErrorKind::Integrity, "eager P-kernel plane tables do not accept scalar descriptors");
  }
  if (workspace.factor_re.empty() || workspace.factor_re.size() != workspace.factor_im.size()) {
    fail(ErrorKind::Integrity, "eager factor catalog is not a nonempty split-complex pair");
  }
  const std::span<const EagerDirectPlaneDescriptor> planes = workspace.plane_table;
  for (std::size_t id = 0; id < planes.size(); ++id) {
    // Applies to the whole catalog, even planes no row refers to. As points is at least 1, each
    // plane that passes has some length, which the overlap tests below rely on.
    if (planes[id].data == nullptr || planes[id].length < points) {
      fail(ErrorKind::Integrity, "eager plane {} does not cover the validated point range", id);
    }
  }
  const std::uint64_t factor_count = workspace.factor_re.size();
  std::vector<EagerRowPlane> spill;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const EagerDirectRow& row = rows.rows[i];
    for (std::uint64_t j = 0; j < input_width; ++j) {
      const std::uint32_t plane = eager_plane_id(rows.input_plane_ids, row.input_start + j);
      // Ids must be checked here before the overlap test, which would treat one outside the
      // catalog as a broken invariant instead of a data error.
      if (plane >= planes.size()) {
        fail(ErrorKind::Integrity, "eager invocation {} input binding {} references plane {}, catalog has {}", i, j,
             plane, planes.size());
      }
    }
    // The end is summed in 64 bits so that a large first_group plus group_count cannot wrap and
    // cut the loop short.
    for (std::uint64_t a = row.first_group; a < std::uint64_t{row.first_group} + row.group_count; ++a) {
      const EagerDirectOutputGroup& group = eager_output_group(rows, a);
      for (std::uint64_t k = 0; k < output_width; ++k) {
        const std::uint32_t plane = eager_plane_id(rows.output_plane_ids, group.output_start + k);
        if (plane >= planes.size()) {
          fail(ErrorKind::Integrity, "eager attachment {} destination component {} references plane {}, catalog has {}",
               a, k, plane, planes.size());
        }
        // The shared zero plane may serve as an input to many rows, so writing to it would corrupt
        // what the others read.
        if (workspace.zero_plane_enabled != 0 && plane == workspace.zero_plane_id) {
          fail(ErrorKind::Integrity,
               "eager attachment {} destination component {} references read-only shared-zero plane {}", a, k, plane);
        }
      }
      if (group.factor_index >= factor_count) {
        fail(ErrorKind::Integrity, "eager attachment {} factor {} exceeds {}", a, group.factor_index, factor_count);
      }
      if (group.accumulate > 1) {
        fail(ErrorKind::Integrity, "eager attachment {} operation {} is not overwrite(0) or accumulate(1)", a,
             group.accumulate);
      }
    }
    // The exact check names the first overlapping pair; most rows have none.
    if (eager_row_may_overlap(row, input_width, output_width, rows, planes, spill)) {
      check_eager_invocation_overlaps(i, row, input_width, output_width, rows, planes);
    }
  }
  // Other kernels need the validation alone; the descriptor and scratch buffers are for ostrel
  // ones.
  if (!kernel.is_ostrel()) return;
  std::uint64_t descriptors = 0;
  if (!checked_add(input_width, output_width, descriptors)) {
    fail(ErrorKind::Internal, "eager descriptor count overflows");
  }
  // Room for one row's inputs and outputs together. Only capacity is reserved; the size stays as
  // it was.
  if (workspace.descriptor_buffer.capacity() < descriptors) {
    reserve_eager_buffer("descriptors", [&] { workspace.descriptor_buffer.reserve(descriptors); });
  }
  std::uint64_t scratch = 0;
  // Sized by pitch, not by points, so a later call with more points at the same pitch needs no
  // growth: 3 outputs at pitch 16 take 48 doubles.
  if (!checked_mul(output_width, workspace.workspace.point_pitch(), scratch)) {
    fail(ErrorKind::Internal, "eager scratch size overflows");
  }
  // Scratch grows but never shrinks here, and values already in it are kept.
  if (workspace.scratch_output.size() < scratch) {
    reserve_eager_buffer("scratch", [&] { workspace.scratch_output.resize(scratch, 0.0); });
  }
}

// Compares planes pair by pair in table order, inputs against destinations first and then
// destinations among themselves, so the error names row positions rather than addresses. It
// returns quietly if nothing overlaps. The cost grows with the square of the destination count,
// which is why the sorted sweep runs first. Plane ids must already be within the catalog.
void check_eager_invocation_overlaps(std::uint64_t invocation, const EagerDirectRow& row, std::uint64_t input_width,
                                     std::uint64_t output_width, const EagerDirectCall& rows,
                                     std::span<const EagerDirectPlaneDescriptor> planes) {
  auto plane_bytes = [&](std::uint32_t id) {
    TRINDLE_INVARIANT(id < planes.size(), "eager plane id within the catalog");
    return eager_plane_bytes(planes[id]);
  };
  const std::uint64_t groups_end = std::uint64_t{row.first_group} + row.group_count;
  auto destination = [&](std::uint64_t group, std::uint64_t component) {
    return plane_bytes(eager_plane_id(rows.output_plane_ids, eager_output_group(rows, group).output_start + component));
  };
  for (std::uint64_t j = 0; j < input_width; ++j) {
    const EagerPlaneBytes input = plane_bytes(eager_plane_id(rows.input_plane_ids, row.input_start + j));
    for (std::uint64_t a = row.first_group; a < groups_end; ++a) {
      for (std::uint64_t k = 0; k < output_width; ++k) {
        if (input.overlaps(destination(a, k))) {
          fail(ErrorKind::Integrity, "eager invocation {} input binding {} overlaps attachment {} destination component {}",
               invocation, j, a, k);
        }
      }
    }
  }
  for (std::uint64_t a = row.first_group; a < groups_end; ++a) {
    for (std::uint64_t k = 0; k < output_width; ++k) {
      const EagerPlaneBytes earlier = destination(a, k);
      for (std::uint64_t b = a; b < groups_end; ++b) {
        // Starting after the current component in the same group, and at 0 in later groups, visits
        // each pair once and never compares a plane with itself. Two groups of two components give
        // 3 + 2 + 1 = 6 pairs.
        for (std::uint64_t m = b == a ? k + 1 : 0; m < output_width; ++m) {
          if (earlier.overlaps(destination(b, m))) {
            fail(ErrorKind::Integrity,
                 "eager invocation {} attachment {} destination component {} overlaps attachment {} destination "
                 "component {}",
                 invocation, a, k, b, m);
          }
        }
      }
    }
  }
}

// Reads a little-endian field at row * stride + offset. Row 2 with stride 24 and offset 8 reads
// bytes 56 to 60, so the table must hold at least 60.
std::uint32_t read_eager_row_u32(ByteSpan table, std::uint64_t row, std::uint64_t stride, std::uint64_t offset) {
  std::uint64_t position = 0;
  if (!checked_mul(row, stride, position) || !checked_add(position, offset, position)) {
    fail(ErrorKind::Integrity, "eager row field offset overflows");
  }
  // The position is compared with the size first, so the subtraction cannot wrap below zero.
  if (position > table.size() || table.size() - position < 4) fail(ErrorKind::Integrity, "eager row field is truncated");
  return load_u32_le(table.data() + position);
}

// Kinds 0 and 1 select the current arena, 2 and 3 the amplitude arena, real before imaginary. The
// descriptor points into the workspace and owns nothing, so it is valid only as long as that arena
// stays in place.
EagerDirectPlaneDescriptor resolve_eager_direct_table_plane(const DirectWorkspaceView& workspace, std::uint32_t kind,
                                                            std::uint32_t index) {
  static constexpr std::string_view kEagerPlaneKinds[] = {"current real", "current imaginary", "amplitude real",
                                                          "amplitude imaginary"};
  TRINDLE_INVARIANT(kind < 4, "eager plane kind");
  const bool current = kind < 2;
  double* const bases[] = {workspace.current_re, workspace.current_im, workspace.amplitude_re, workspace.amplitude_im};
  const std::uint64_t length = current ? workspace.current_len : workspace.amplitude_len;
  const std::string_view arena = current ? "current arena" : "amplitude arena";
  const std::uint32_t pitch = workspace.point_pitch;
  // Has to come before the remainder below, which would divide by zero.
  if (pitch == 0) fail(ErrorKind::InvalidArgument, "direct {} point stride must be positive", arena);
  // With pitch 32, a length of 96 is three whole planes, while 100 leaves 4 scalars over and is
  // refused.
  if (length % pitch != 0) {
    fail(ErrorKind::InvalidArgument,
         "direct {} scalar length {} is not a whole number of point-contiguous planes with stride {}", arena, length,
         pitch);
  }
  const auto [first, end] = direct_component_range(length, pitch, index, 1, kEagerPlaneKinds[kind]);
  return EagerDirectPlaneDescriptor{bases[kind] + first, end - first};
}

// The text must end in a zero byte, since its length is found by scanning for one. Null and
// invalid UTF-8 are refused before the copy, and the returned string does not depend on the native
// table's memory.
std::string native_direct_table_string(const char* text, std::string_view field, std::string_view table) {
  if (text == nullptr) fail(ErrorKind::Integrity, "native eager DirectTable {} has a null {}", table, field);
  const std::string_view bytes(text, std::strlen(text));
  std::string problem;
  if (!utf8_text_or_problem(bytes, problem)) {
    fail(ErrorKind::Integrity, "native eager DirectTable {} has non-UTF-8 {}: {}", table, field, problem);
  }
  return std::string(bytes);
}

}  // namespace trindle
