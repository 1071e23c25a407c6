/*
 * Narrows raw u32 and u8 codes to typed LC witness values, refusing out-of-range input before the
 * cast that would hide it. A pairing is read as two port references.
 */
#include "recurrence/construct/lc_witness_steps.hpp"

#include "common/error.hpp"

namespace trindle {

LCPortBinding next_lc_witness_port_pairing(std::span<const std::uint32_t, 2> chunk) {
  // The width checks of both elements precede the zero-or-one check, so [2, 300] reports the port
  // and [2, 0] the parent.
  if (chunk[0] > 255) fail(ErrorKind::InvalidArgument, "LC witness parent index exceeds u8");
  if (chunk[1] > 255) fail(ErrorKind::InvalidArgument, "LC witness local port index exceeds u8");
  if (chunk[0] > 1) fail(ErrorKind::InvalidArgument, "LC color parent-port parent index must be zero or one");
  return {static_cast<std::uint8_t>(chunk[0]), static_cast<std::uint8_t>(chunk[1])};
}

LCPortPairing next_lc_witness_port_pair(std::span<const std::uint32_t, 4> chunk) {
  // Two statements fix the order: when both references are bad, the left one is reported.
  const LCPortBinding left = next_lc_witness_port_pairing(chunk.first<2>());
  const LCPortBinding right = next_lc_witness_port_pairing(chunk.last<2>());
  return {left.parent, left.port, right.parent, right.port};
}

LCComponentOperation err_unsupported_lc_color_component_operation(std::uint8_t value) {
  if (value > 5) fail(ErrorKind::InvalidArgument, "unsupported LC color component operation {}", value);
  return static_cast<LCComponentOperation>(value);
}

LCComponentRole err_unsupported_lc_color_component_role(std::uint8_t value) {
  if (value > 2) fail(ErrorKind::InvalidArgument, "unsupported LC color component role {}", value);
  return static_cast<LCComponentRole>(value);
}

}  // namespace trindle
