// The dynamic LC colour identity: the 32-byte digest by which a current's dynamic leading-colour
// state is recognised across construction, reflection proofs and certificates.
#pragma once

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"

namespace trindle {

// SHA-256 over the identity tag and one zero byte, then the shape kind (u32), the single carrier
// (u32, 0xFFFFFFFF when absent), the components (count as u64; each: kind byte, slot count as u64,
// slots as u32) and the result ports (count as u64; each: component index as u32, end byte), all
// little-endian. InvalidArgument "semantic digest must not be all zero" for an all-zero result.
Sha256Digest dynamic_lc_color_identity_digest(const LCColorState& state);

}  // namespace trindle
