// The element steps of LC witness decoding: port references and pairings read from flat u32
// sequences, and the code checks of component operations and roles.
#pragma once

#include <cstdint>
#include <span>

#include "recurrence/color/lc_witness.hpp"

namespace trindle {

// [p, q] as the port reference (parent p, local port q): "LC witness parent index exceeds u8",
// "LC witness local port index exceeds u8", "LC color parent-port parent index must be zero or one".
LCPortBinding next_lc_witness_port_pairing(std::span<const std::uint32_t, 2> chunk);
// [p0, q0, p1, q1] as the pairing of two port references, each checked as above.
LCPortPairing next_lc_witness_port_pair(std::span<const std::uint32_t, 4> chunk);

// 0 to 5; else "unsupported LC color component operation {}".
LCComponentOperation err_unsupported_lc_color_component_operation(std::uint8_t value);
// 0 to 2; else "unsupported LC color component role {}".
LCComponentRole err_unsupported_lc_color_component_role(std::uint8_t value);

}  // namespace trindle
