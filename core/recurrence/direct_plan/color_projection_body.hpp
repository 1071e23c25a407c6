// The colour-projection certificate body, member "proof/recurrence-color-projection-v1.bin" of a
// recurrence runtime container: a 32-byte magic, u32 version 1, the certificate's counts and rows,
// and the SHA-256 of every byte before it as its last 32 bytes. Its check proves the bytes are a
// complete, untampered body of this version; it does not interpret the rows.
#pragma once

#include "common/bytes.hpp"

namespace trindle {

// Integrity "recurrence color-projection certificate body has invalid framing" for fewer than 68
// bytes, another magic or a version other than 1; then "recurrence color-projection certificate
// body digest mismatch" unless the last 32 bytes are the SHA-256 of the bytes before them.
void check_color_projection_certificate_body(ByteSpan body);

}  // namespace trindle
