/*
 * Serialises a colour state field by field into a tagged digest stream, with each list preceded by
 * its length so that list boundaries stay unambiguous.
 */
#include "recurrence/construct/color_identity_digest.hpp"

#include <cstdint>

#include "common/schema.hpp"
#include "recurrence/exact/semantic_digest.hpp"

namespace trindle {

Sha256Digest dynamic_lc_color_identity_digest(const LCColorState& state) {
  SemanticDigestStream stream(schema::kDynamicLcColorIdentityDigestTag);
  stream.u32(state.shape_kind());
  // An absent carrier still occupies four bytes, so the fields after it keep their offsets.
  stream.u32(state.single_carrier().value_or(0xFFFFFFFFu));
  stream.u64(state.components().size());
  for (const LCColorComponent& component : state.components()) {
    stream.u8(static_cast<std::uint8_t>(component.kind()));
    stream.u32_list(component.source_slots());
  }
  stream.u64(state.result_ports().size());
  for (const LCColorPort& port : state.result_ports()) {
    stream.u32(port.component);
    stream.u8(port.end);
  }
  return stream.finish_semantic().bytes();
}

}  // namespace trindle
