#include "artifact/text_rules.hpp"

#include "common/text.hpp"

namespace trindle {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a lowercase hexadecimal digit, or -1.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(unit >> shift) & 0xF]);
}

}  // namespace

void check_digest_text(std::string_view value, std::string_view label) {
  bool ok = value.size() == 64;
  for (std::size_t i = 0; ok && i < value.size(); ++i) ok = hex_value(value[i]) >= 0;
  if (!ok) fail(ErrorKind::Artifact, "{} must be 64 lowercase hexadecimal characters", label);
}

Sha256Digest decode_digest_text(std::string_view value) {
  check_digest_text(value, "evaluator payload container payload SHA-256");
  return *sha256_from_lower_hex(value);
}

std::string digest_to_text(const Sha256Digest& digest) {
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0xF]);
  }
  return text;
}

void validate_normalized_relative_path(std::string_view value, std::string_view label) {
  bool ok = !value.empty() && value.front() != '/' && value.back() != '/' &&
            value.find('\\') == std::string_view::npos && value.find('\0') == std::string_view::npos;
  for (std::size_t start = 0; ok;) {
    const std::size_t slash = value.find('/', start);
    const std::string_view component = value.substr(start, slash == std::string_view::npos ? slash : slash - start);
    ok = !component.empty() && component != "." && component != "..";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!ok) fail(ErrorKind::Security, "{} {} is not a normalized confined relative path", label, quoted(value));
}

void canonical_json_write_string(std::string_view text, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto plain = [bytes](std::size_t at) {
    return bytes[at] >= 0x20 && bytes[at] <= 0x7E && bytes[at] != '"' && bytes[at] != '\\';
  };
  // The common text, printable ASCII that stands for itself, is copied whole.
  std::size_t plain_prefix = 0;
  while (plain_prefix < text.size() && plain(plain_prefix)) ++plain_prefix;
  if (plain_prefix == text.size()) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  TRINDLE_INVARIANT(is_valid_utf8(text), "canonical JSON string must be UTF-8");
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // A run of characters that stand for themselves is copied whole.
    std::size_t run = pos;
    while (run < text.size() && plain(run)) ++run;
    if (run > pos) {
      out.append(text, pos, run - pos);
      pos = run;
      continue;
    }
    // Validated above, so the lead byte gives the sequence length.
    const unsigned char lead = bytes[pos];
    std::uint32_t code_point;
    std::size_t length;
    if (lead < 0x80) {
      code_point = lead;
      length = 1;
    } else if (lead < 0xE0) {
      code_point = lead & 0x1F;
      length = 2;
    } else if (lead < 0xF0) {
      code_point = lead & 0x0F;
      length = 3;
    } else {
      code_point = lead & 0x07;
      length = 4;
    }
    for (std::size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (bytes[pos + k] & 0x3F);
    pos += length;

    switch (code_point) {
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case 0x22: out += "\\\""; continue;
      case 0x5C: out += "\\\\"; continue;
      default: break;
    }
    if (code_point >= 0x20 && code_point <= 0x7E) {
      out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x10000) {
      append_u_escape(out, code_point);
    } else {
      append_u_escape(out, 0xD800 + ((code_point - 0x10000) >> 10));
      append_u_escape(out, 0xDC00 + (code_point & 0x3FF));
    }
  }
  out.push_back('"');
}

TrindleError err_direct_plan_range_overflow(std::string_view table, std::uint64_t position) {
  return make_error(ErrorKind::InvalidArgument, "recurrence direct plan: {} range {} overflows u64", table, position);
}

}  // namespace trindle
