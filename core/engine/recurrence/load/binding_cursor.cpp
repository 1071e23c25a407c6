/*
 * Reads length-checked fields from a byte payload, with the position moving only after a field's
 * end has been checked. The multi-byte readers build on the same check, and a failed check throws
 * with the caller's label.
 */
#include "engine/recurrence/load/binding_cursor.hpp"

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {

std::size_t BindingCursor::checked_end(std::uint64_t width, std::string_view label) const {
  // Comparing against the remaining range avoids a wrapping sum. With position 8 in a 20-byte
  // payload, width 12 ends at 20 and passes, while 13 ends at 21 and is truncated.
  if (width > SIZE_MAX - position_) fail(ErrorKind::Artifact, "{} range overflows", label);
  const std::size_t end = position_ + static_cast<std::size_t>(width);
  if (end > payload_.size()) fail(ErrorKind::Artifact, "truncated {}", label);
  return end;
}

ByteSpan BindingCursor::take(std::uint64_t width, std::string_view label) {
  const std::size_t end = checked_end(width, label);
  const ByteSpan field = payload_.subspan(position_, end - position_);
  position_ = end;
  return field;
}

bool BindingCursor::boolean(std::string_view label) {
  const std::uint8_t flag = u8(label);
  if (flag > 1) fail(ErrorKind::Artifact, "{} is not a canonical boolean", label);
  return flag == 1;
}

void BindingCursor::reserved(std::size_t width, std::string_view label) {
  // The subtraction needs position_ to be at most the payload size, which callers of advance must
  // also keep.
  if (payload_.size() - position_ < width || !all_zero(payload_.subspan(position_, width))) {
    fail(ErrorKind::Integrity, "{} are nonzero or truncated", label);
  }
  position_ += width;
}

std::string BindingCursor::nonempty_utf8(std::string_view label) {
  const std::uint32_t length = u32(label);
  const std::string_view text = as_text(take(length, label));
  if (!is_valid_utf8(text)) fail(ErrorKind::Artifact, "{} is not UTF-8", label);
  if (text.empty()) fail(ErrorKind::Artifact, "{} is empty", label);
  return std::string(text);
}

const Sha256Digest& require_nonzero_digest(const Sha256Digest& digest, std::string_view label) {
  if (all_zero(digest)) {
    fail(ErrorKind::Artifact, "{} digest must not be all zero", label);
  }
  return digest;
}

}  // namespace trindle
