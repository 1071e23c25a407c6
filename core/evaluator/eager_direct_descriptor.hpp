// The eager direct descriptor "KOLETD01": 64 little-endian bytes that pin an eager P-kernel to its
// table shape and to the exact bytes of its plane application.
//
//   0  magic "KOLETD01"             16  input complex count      24  invocation row stride
//   8  version 1                    20  output complex count     28  attachment row stride
//   12 descriptor size 64           32  SHA-256 of the application bytes (32 bytes)
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/bytes.hpp"

namespace trindle {

inline constexpr std::string_view kEagerDirectDescriptorMagic = "KOLETD01";
inline constexpr std::uint32_t kEagerDirectDescriptorVersion = 1;
inline constexpr std::size_t kEagerDirectDescriptorSize = 64;

using EagerDirectDescriptor = std::array<std::uint8_t, kEagerDirectDescriptorSize>;

// The descriptor of an application for the given widths. The application is loaded, checked,
// compiled and sealed exactly as a plane-application loader would, then released; the errors
// are those of `check_eager_direct_table_widths` and `load_storage_v3_plane_application`.
EagerDirectDescriptor eager_direct_descriptor(ByteSpan source_application, std::uint32_t input_complex_count,
                                              std::uint32_t output_complex_count, std::string_view label);

}  // namespace trindle
