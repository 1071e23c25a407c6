// What the eager Direct-Arena executors use to run P-kernels over eager direct tables: the
// per-batch check of a kernel's rows against the kernel and the tile's workspace with the
// reservation of its descriptor and scratch space, the overlap rule of one invocation, the
// bounds-checked row field reader, the plane lookup and the text import of native DirectTables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "arena_plan/abi.hpp"
#include "direct_arena/eager/eager_table.hpp"

namespace trindle {

// Checks, before anything is reserved, in this order: the rows' plane widths against the kernel's
// (Integrity "eager rows were loaded for a different P-kernel shape"), the point count
// (InvalidArgument "eager direct-table point count must be positive", "eager direct-table point
// range {}..{} exceeds active tile {}"), no scalar descriptors (Integrity "eager P-kernel plane
// tables do not accept scalar descriptors"), the factor catalog (Integrity "eager factor catalog
// is not a nonempty split-complex pair"), every plane covering the points (Integrity "eager plane
// {} does not cover the validated point range"), and every invocation's inputs and attachments
// (Integrity "eager invocation {} input binding {} references plane {}, catalog has {}", "eager
// attachment {} destination component {} references plane {}, catalog has {}", "... references
// read-only shared-zero plane {}", "eager attachment {} factor {} exceeds {}", "eager attachment {}
// operation {} is not overwrite(0) or accumulate(1)") and overlaps. Then, for an OstRel kernel
// only, grows the descriptor buffer to one row's descriptors and the scratch (with zeros) to one
// plane per output plane (Internal "eager descriptor count overflows", "could not reserve eager
// P-kernel descriptors: {}", "eager scratch size overflows", "could not reserve eager P-kernel
// scratch: {}"). Steady-state batches allocate nothing.
void reserve_eager_p_kernel_descriptors(const EagerDirectCallable& kernel, const EagerDirectCall& rows,
                                        EagerDirectTableWorkspace& workspace, std::uint32_t points);

// No input plane of the invocation overlaps a destination plane of its attachments, and no two
// destination planes overlap (Integrity "eager invocation {} input binding {} overlaps attachment
// {} destination component {}", "eager invocation {} attachment {} destination component {}
// overlaps attachment {} destination component {}"; "eager plane byte range overflows", "eager
// plane address range overflows"). Planes that only touch do not overlap.
void check_eager_invocation_overlaps(std::uint64_t invocation, const EagerDirectRow& row, std::uint64_t input_width,
                                     std::uint64_t output_width, const EagerDirectCall& rows,
                                     std::span<const EagerDirectPlaneDescriptor> planes);

// The little-endian word at row x stride + offset (Integrity "eager row field offset overflows",
// "eager row field is truncated").
std::uint32_t read_eager_row_u32(ByteSpan table, std::uint64_t row, std::uint64_t stride, std::uint64_t offset);

// Plane `index` of the current real (kind 0), current imaginary (1), amplitude real (2) or
// amplitude imaginary (3) arena of the view, one pitch long; the arena's shape and the index are
// checked (InvalidArgument).
EagerDirectPlaneDescriptor resolve_eager_direct_table_plane(const DirectWorkspaceView& workspace, std::uint32_t kind,
                                                            std::uint32_t index);

// An owned copy of a text a native DirectTable returned (Integrity "native eager DirectTable {}
// has a null {}", "native eager DirectTable {} has non-UTF-8 {}: {}").
std::string native_direct_table_string(const char* text, std::string_view field, std::string_view table);

}  // namespace trindle
