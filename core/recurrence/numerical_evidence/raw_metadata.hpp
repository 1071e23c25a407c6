// The raw observation arrays of the evidence's two captures and the metadata document. The arrays
// hold nearly all of the evidence's bytes and are never parsed into a tree: they are located as
// byte ranges of the evidence text, and the metadata document is the evidence with each array cut
// out and "[]" put in its place. Only the metadata is parsed, and it must be exactly canonical.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "json/json_value.hpp"

namespace trindle {

// For one JSON object of the evidence text, each member name with the raw text of its value: the
// bytes from the value's first character to its last, a view of the text, unparsed. A name that
// occurs twice keeps its later value.
struct RawEvidenceKeyMap {
  std::map<std::string, std::string_view, std::less<>> members;

  // The raw value of `name`, or none.
  const std::string_view* find(std::string_view name) const;
};

// The key map of `text`, which must be one JSON object (standard JSON white space around it, and
// nothing else after it); every value is checked as JSON without being kept. A fault throws the
// reader's JsonReadError, its message ending in " at line {} column {}" counted within `text`.
RawEvidenceKeyMap read_raw_evidence_key_map(std::string_view text);

// Offsets into the evidence text, each array's raw text from its start up to, not including, its
// end. Once accepted: candidate_start <= candidate_end <= verification_start <= verification_end
// <= the evidence length.
struct RawObservationArrayRanges {
  std::uint32_t candidate_start = 0;
  std::uint32_t candidate_end = 0;
  std::uint32_t verification_start = 0;
  std::uint32_t verification_end = 0;
};

// The range of the "observations" value of the capture `capture_name` ("candidate_capture" or
// "verification_capture") of the top-level key map, whose texts are views of `evidence`; the value
// itself is not examined. InvalidArgument: "numerical relation evidence has no {N}", "{N} raw
// numerical capture is not JSON: {reader's description, positions within the capture's text}",
// "{N} raw numerical capture has no observations".
std::pair<std::uint32_t, std::uint32_t> locate_raw_capture_observations(const RawEvidenceKeyMap& top_level,
                                                                        std::string_view evidence,
                                                                        std::string_view capture_name);

// The metadata document's length: the evidence length less both arrays, plus the two placeholders.
// The ranges must be accepted ones within `evidence_length` (Internal otherwise).
std::uint64_t raw_metadata_size(std::uint64_t evidence_length, const RawObservationArrayRanges& ranges);

// The metadata document, exactly `raw_metadata_size` bytes, allocated once.
std::string materialize_raw_metadata(std::string_view evidence, const RawObservationArrayRanges& ranges);

// The parsed metadata, written in its canonical form (no white space; members in ascending byte
// order of their names, each once; strings with only '"', '\\' and control characters escaped, the
// short forms where there are any and \u00xx otherwise; integers in plain decimal; any other number
// as the canonical JSON writer writes it), must be `document` byte for byte: InvalidArgument "{label}
// is not canonical ASCII JSON".
void check_canonical_metadata(const JsonValue& metadata, std::string_view document, std::string_view label);

}  // namespace trindle
