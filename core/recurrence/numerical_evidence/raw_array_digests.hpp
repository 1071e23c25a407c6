// Digests of small JSON documents in which raw arrays of the evidence text stand in place of
// placeholder arrays: the SHA-256 of the canonical text with each placeholder array replaced by the
// array's bytes exactly as they stand in the evidence, streamed from where they lie.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/json_value.hpp"

namespace trindle {

// The placeholder of the observation batch's "currents".
inline constexpr std::string_view kObservationBatchPlaceholder = "__velmorra_authenticated_raw_array_placeholder__";

struct RawArrayBinding {
  std::string_view placeholder;  // unique within one request
  std::string_view raw;          // the bytes of a JSON array, borrowed from the evidence text
};

// The digest, 64 lowercase hexadecimal characters, of the canonical text of `document` in which
// the one-element array holding each binding's placeholder is replaced by the binding's raw bytes.
// InvalidArgument, each with `label`: "{} raw-array placeholder is duplicated", "{} has no
// raw-array placeholder", "{} raw-array placeholder is ambiguous" (the array occurs twice), "{}
// placeholder range overflows usize", "{} raw-array placeholders overlap"; and the
// canonicalization failure.
std::string sha256_hex_with_raw_arrays(const JsonValue& document, std::span<const RawArrayBinding> bindings,
                                       std::string_view label);

// The digest of the observation-batch document ("velmorra-recurrence-current-observation-batch-v2")
// whose "currents" are the raw evidence bytes [start, end): "{label} is outside the raw evidence".
std::string observation_batch_sha256_hex(std::string_view raw_evidence, std::uint32_t start, std::uint32_t end,
                                         std::string_view source_semantics_sha256,
                                         std::string_view runtime_parameter_schema_sha256,
                                         std::span<const std::string> point_sha256s,
                                         std::span<const std::string> selector_context_sha256s,
                                         std::span<const std::string> parameter_context_sha256s,
                                         std::string_view label);

}  // namespace trindle
