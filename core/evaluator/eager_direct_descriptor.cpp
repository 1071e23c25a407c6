/*
 * Builds a fixed-size descriptor that ties table widths to the digest of a plane application. The
 * widths are checked first, then the application is loaded purely for its checks, and the fields
 * are written last, so refused input yields no descriptor.
 */
#include "evaluator/eager_direct_descriptor.hpp"

#include <cstring>
#include <string>

#include "common/sha256.hpp"
#include "direct_arena/eager/eager_table.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {

EagerDirectDescriptor eager_direct_descriptor(ByteSpan source_application, std::uint32_t input_complex_count,
                                              std::uint32_t output_complex_count, std::string_view label) {
  const EagerDirectTableSpec spec = check_eager_direct_table_widths(input_complex_count, output_complex_count);
  // Loading refuses trailing bytes, so the digest covers exactly the image that was checked.
  load_storage_v3_plane_application(source_application, std::string(label), input_complex_count,
                                    output_complex_count, true);
  const Sha256Digest digest = sha256(source_application);
  EagerDirectDescriptor descriptor{};
  std::memcpy(descriptor.data(), kEagerDirectDescriptorMagic.data(), kEagerDirectDescriptorMagic.size());
  // Explicit little-endian stores keep the bytes the same on every host. Six four-byte fields run
  // from offset 8 to 32, where the digest begins and fills the remaining 32 bytes.
  store_le<std::uint32_t>(descriptor.data() + 8, kEagerDirectDescriptorVersion);
  store_le<std::uint32_t>(descriptor.data() + 12, static_cast<std::uint32_t>(kEagerDirectDescriptorSize));
  store_le<std::uint32_t>(descriptor.data() + 16, spec.input_count);
  store_le<std::uint32_t>(descriptor.data() + 20, spec.output_count);
  store_le<std::uint32_t>(descriptor.data() + 24, spec.invocation_row_stride);
  store_le<std::uint32_t>(descriptor.data() + 28, spec.attachment_row_stride);
  static_assert(sizeof(Sha256Digest) == 32);
  std::memcpy(descriptor.data() + 32, digest.data(), 32);
  return descriptor;
}

}  // namespace trindle
