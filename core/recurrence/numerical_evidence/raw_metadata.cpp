/*
 * Finds the two observation arrays inside the evidence text, cuts them out to form a small
 * metadata document, and tests whether a parsed tree writes back to exactly the text it is
 * compared with. Locating works on views: a key map of the top level yields a capture's text, a
 * second key map of that text yields its observations, and the view's address gives the offset.
 * Those offsets drive both the size calculation and the cutting. The evidence buffer must
 * therefore stay alive and in place while key maps are in use.
 */
#include "recurrence/numerical_evidence/raw_metadata.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "common/error.hpp"
#include "json/json_reader.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/raw_observations.hpp"
#include "records/canonical_json.hpp"

namespace trindle {
namespace raw_metadata {

// An empty array is itself a JSON value, so the text around the cut keeps its structure.
constexpr std::string_view kPlaceholder = "[]";

// Compares what is written with an expected text, byte for byte, as it goes; stops at the first
// difference.
class CanonicalComparison {
 public:
  // Keeps a view, so the expected text must outlive the comparison.
  explicit CanonicalComparison(std::string_view expected) noexcept : expected_(expected) {}

  // `at_` never passes the end of the expected text, so the subtraction cannot wrap, and testing
  // the length first keeps a short remainder from being compared. A refused put leaves `at_` where
  // it was.
  bool put(std::string_view bytes) noexcept {
    if (expected_.size() - at_ < bytes.size() || expected_.substr(at_, bytes.size()) != bytes) return false;
    at_ += bytes.size();
    return true;
  }
  bool put(char byte) noexcept { return put(std::string_view(&byte, 1)); }
  // Needed besides the puts, which accept a mere prefix: writing {} against "{} " matches two
  // bytes and leaves the third unread.
  bool complete() const noexcept { return at_ == expected_.size(); }

 private:
  std::string_view expected_;
  std::size_t at_ = 0;
};

// Returns false at the first byte that differs, so a long text is not walked further after a
// mismatch.
bool write_string(CanonicalComparison& out, std::string_view text) {
  if (!out.put('"')) return false;
  for (const char c : text) {
    bool same = true;
    switch (c) {
      case '"': same = out.put("\\\""); break;
      case '\\': same = out.put("\\\\"); break;
      case '\b': same = out.put("\\b"); break;
      case '\f': same = out.put("\\f"); break;
      case '\n': same = out.put("\\n"); break;
      case '\r': same = out.put("\\r"); break;
      case '\t': same = out.put("\\t"); break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast; with it they are compared unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          constexpr char kHex[] = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          same = out.put(std::string_view(escape, sizeof escape));
        } else {
          same = out.put(c);
        }
    }
    if (!same) return false;
  }
  return out.put('"');
}

template <typename Integer>
bool write_integer(CanonicalComparison& out, Integer value) {
  // A 64-bit integer needs at most 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return out.put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

// Recurses once per nesting level and passes a false straight up, so the whole walk ends at the
// first difference.
bool write_value(CanonicalComparison& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: return out.put("null");
    case JsonValue::Kind::Bool: return out.put(value.as_bool() ? "true" : "false");
    case JsonValue::Kind::Unsigned: return write_integer(out, value.as_unsigned());
    case JsonValue::Kind::Signed: return write_integer(out, value.as_signed());
    case JsonValue::Kind::Float: {
      // The canonical writer appends to a string, so a float is written out in full before it is
      // compared.
      std::string text;
      write_canonical_json(value, text);
      return out.put(text);
    }
    case JsonValue::Kind::String: return write_string(out, value.as_string());
    case JsonValue::Kind::Array: {
      if (!out.put('[')) return false;
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first && !out.put(',')) return false;
        first = false;
        if (!write_value(out, element)) return false;
      }
      return out.put(']');
    }
    case JsonValue::Kind::Object: {
      if (!out.put('{')) return false;
      // Members are written in the order the tree holds them, so the byte comparison alone would
      // accept {"b":1,"a":2} from a tree that kept that order. The test on neighbouring names is
      // what enforces the ordering.
      const JsonObject& members = value.as_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        // Names strictly ascending: in order, each once.
        if (i > 0 && !(members[i - 1].first < members[i].first)) return false;
        if (i > 0 && !out.put(',')) return false;
        if (!write_string(out, members[i].first) || !out.put(':') || !write_value(out, members[i].second)) return false;
      }
      return out.put('}');
    }
  }
  // Reached only for a kind not listed above, which counts as a mismatch.
  return false;
}

// This one chain of comparisons keeps both arrays inside the evidence, apart from each other and
// in order. The subtractions and substr calls that use the ranges rely on it to avoid wrapping.
void check_ranges(std::uint64_t evidence_length, const RawObservationArrayRanges& ranges) {
  TRINDLE_INVARIANT(ranges.candidate_start <= ranges.candidate_end && ranges.candidate_end <= ranges.verification_start &&
                        ranges.verification_start <= ranges.verification_end &&
                        ranges.verification_end <= evidence_length,
                    "raw observation array ranges");
}

}  // namespace raw_metadata

// The pointer leads into the map and is valid only while that entry exists. The map's transparent
// comparison allows the lookup without building a string.
const std::string_view* RawEvidenceKeyMap::find(std::string_view name) const {
  const auto at = members.find(name);
  return at == members.end() ? nullptr : &at->second;
}

// The callback captures nothing, so the map reaches it through the untyped pointer.
RawEvidenceKeyMap read_raw_evidence_key_map(std::string_view text) {
  RawEvidenceKeyMap map;
  read_json_document_with(
      text,
      [](JsonTextReader& reader, void* target) {
        auto& members = static_cast<RawEvidenceKeyMap*>(target)->members;
        if (reader.peek() != '{') reader.fail_invalid_type("a JSON object", reader.null_text());
        reader.begin_object();
        std::string_view key;
        std::size_t key_offset = 0;
        for (bool first = true; reader.next_key(first, key, key_offset); first = false) {
          std::string name(key);
          // Called for its effect, not its result: it brings the reader to the value's first byte
          // before the offset is taken. In {"a": [1]} the value then starts at 6 and ends at 9,
          // giving the text [1].
          reader.peek();
          const std::size_t start = reader.offset();
          reader.skip_value();
          members.insert_or_assign(std::move(name), reader.text().substr(start, reader.offset() - start));
        }
      },
      &map);
  return map;
}

// `members` is local, but its views point into the evidence, so the offset worked out from them
// holds after it is gone.
std::pair<std::uint32_t, std::uint32_t> locate_raw_capture_observations(const RawEvidenceKeyMap& top_level,
                                                                        std::string_view evidence,
                                                                        std::string_view capture_name) {
  const std::string_view* capture = top_level.find(capture_name);
  if (capture == nullptr) fail(ErrorKind::InvalidArgument, "numerical relation evidence has no {}", capture_name);
  RawEvidenceKeyMap members;
  try {
    members = read_raw_evidence_key_map(*capture);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::InvalidArgument, "{} raw numerical capture is not JSON: {}", capture_name, error.message());
  }
  const std::string_view* observations = members.find("observations");
  if (observations == nullptr) {
    fail(ErrorKind::InvalidArgument, "{} raw numerical capture has no observations", capture_name);
  }
  // The key maps are views of the evidence.
  const auto base = reinterpret_cast<std::uintptr_t>(evidence.data());
  const auto at = reinterpret_cast<std::uintptr_t>(observations->data());
  // Addresses are compared as integers because ordering pointers into unrelated buffers has no
  // dependable meaning. Each subtraction follows the test that keeps it from wrapping.
  TRINDLE_INVARIANT(at >= base && at - base <= evidence.size() && observations->size() <= evidence.size() - (at - base),
                    "raw capture key map outside the evidence");
  // With the evidence at address 1000 and a 12-byte value at 1040, the range is [40, 52).
  const std::size_t start = at - base;
  return raw_evidence_range_u32(start, start + observations->size(), evidence.size(),
                                fmt::format("{} observations", capture_name));
}

// For 100 bytes of evidence with arrays at [10, 40) and [50, 90), the size is 100 - 30 - 40 + 4 =
// 34.
std::uint64_t raw_metadata_size(std::uint64_t evidence_length, const RawObservationArrayRanges& ranges) {
  raw_metadata::check_ranges(evidence_length, ranges);
  return evidence_length - (ranges.candidate_end - ranges.candidate_start) -
         (ranges.verification_end - ranges.verification_start) + 2 * raw_metadata::kPlaceholder.size();
}

// Joins three stretches of evidence with two placeholders. With arrays at [10, 40) and [50, 90) in
// 100 bytes, that is 10 + 2 + 10 + 2 + 10 = 34 bytes.
std::string materialize_raw_metadata(std::string_view evidence, const RawObservationArrayRanges& ranges) {
  const std::uint64_t size = raw_metadata_size(evidence.size(), ranges);
  std::string metadata;
  metadata.reserve(size);
  metadata.append(evidence.substr(0, ranges.candidate_start));
  metadata.append(raw_metadata::kPlaceholder);
  metadata.append(evidence.substr(ranges.candidate_end, ranges.verification_start - ranges.candidate_end));
  metadata.append(raw_metadata::kPlaceholder);
  // When the second array ends the evidence this is an empty piece, since substr accepts a
  // position equal to the length.
  metadata.append(evidence.substr(ranges.verification_end));
  // Ties the size formula to the pieces actually joined; a change to one without the other stops
  // here.
  TRINDLE_INVARIANT(metadata.size() == size, "raw metadata size");
  return metadata;
}

void check_canonical_metadata(const JsonValue& metadata, std::string_view document, std::string_view label) {
  raw_metadata::CanonicalComparison comparison(document);
  // Both halves are needed: the write finds a difference, and the completeness test finds text
  // left over after the value.
  if (!raw_metadata::write_value(comparison, metadata) || !comparison.complete()) {
    fail(ErrorKind::InvalidArgument, "{} is not canonical ASCII JSON", label);
  }
}

}  // namespace trindle
