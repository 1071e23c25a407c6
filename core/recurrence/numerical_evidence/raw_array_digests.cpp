/*
 * Computes SHA-256 digests of canonical JSON text with raw bytes spliced in, without ever building
 * the combined text. The observation batch function wraps its inputs in a document with one
 * placeholder and hands it to the general function, which finds each placeholder in the canonical
 * text, orders the ranges found and feeds the hash alternately with the text between them and the
 * raw bytes. Raw bytes enter the digest exactly as given, so a mere change of spacing in them
 * changes the result.
 */
#include "recurrence/numerical_evidence/raw_array_digests.hpp"

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"

namespace trindle {
namespace raw_array_digests {

// A half-open byte range [start, end) of the canonical text and the bytes hashed in its place. The
// bytes are borrowed, so the evidence text must stay alive until the hash is finished.
struct Replacement {
  std::size_t start;
  std::size_t end;
  std::string_view raw;
};

JsonValue text_array(std::span<const std::string> texts) {
  JsonArray elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.emplace_back(text);
  return JsonValue(std::move(elements));
}

}  // namespace raw_array_digests

std::string sha256_hex_with_raw_arrays(const JsonValue& document, std::span<const RawArrayBinding> bindings,
                                       std::string_view label) {
  const std::string canonical = builder_bridge::canonical_json_bytes(document, label);
  std::vector<raw_array_digests::Replacement> replacements;
  replacements.reserve(bindings.size());
  for (std::size_t b = 0; b < bindings.size(); ++b) {
    const RawArrayBinding& binding = bindings[b];
    // Two bindings with the same placeholder would claim the same range, so they are refused here,
    // before any search.
    for (std::size_t earlier = 0; earlier < b; ++earlier) {
      if (bindings[earlier].placeholder == binding.placeholder) {
        fail(ErrorKind::InvalidArgument, "{} raw-array placeholder is duplicated", label);
      }
    }
    JsonArray needle_array;
    needle_array.emplace_back(std::string(binding.placeholder));
    // Writing the needle with the document's own serializer gives it the same quoting and escaping
    // as the text searched. It includes the brackets, so the raw bytes must bring their own.
    const std::string needle =
        builder_bridge::canonical_json_bytes(JsonValue(std::move(needle_array)), fmt::format("{} raw-array placeholder", label));
    const std::size_t start = canonical.find(needle);
    if (start == std::string::npos) fail(ErrorKind::InvalidArgument, "{} has no raw-array placeholder", label);
    // Searching from start + 1, not from the end of the first match, also finds a second match
    // that overlaps the first.
    if (canonical.find(needle, start + 1) != std::string::npos) {
      fail(ErrorKind::InvalidArgument, "{} raw-array placeholder is ambiguous", label);
    }
    std::uint64_t end = 0;
    if (!checked_add(start, needle.size(), end)) {
      fail(ErrorKind::InvalidArgument, "{} placeholder range overflows usize", label);
    }
    replacements.push_back({start, static_cast<std::size_t>(end), binding.raw});
  }
  // Bindings may come in any order, but the hash takes the text from front to back, so the ranges
  // must ascend.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  Sha256 hash;
  const std::string_view text = canonical;
  std::size_t cursor = 0;
  // With the text {"a":["P"]} and the raw bytes [1,2] for P, the range is [5, 10): the hash takes
  // {"a": first, then [1,2], and the closing brace after the loop.
  for (const raw_array_digests::Replacement& replacement : replacements) {
    if (replacement.start < cursor) fail(ErrorKind::InvalidArgument, "{} raw-array placeholders overlap", label);
    hash.update(text.substr(cursor, replacement.start - cursor));
    hash.update(replacement.raw);
    cursor = replacement.end;
  }
  hash.update(text.substr(cursor));
  return builder_bridge::digest_hex_string(hash.finish());
}

std::string observation_batch_sha256_hex(std::string_view raw_evidence, std::uint32_t start, std::uint32_t end,
                                         std::string_view source_semantics_sha256,
                                         std::string_view runtime_parameter_schema_sha256,
                                         std::span<const std::string> point_sha256s,
                                         std::span<const std::string> selector_context_sha256s,
                                         std::span<const std::string> parameter_context_sha256s,
                                         std::string_view label) {
  // Testing start > end first keeps end - start below from wrapping around; equal offsets pass and
  // give an empty range.
  if (start > end || end > raw_evidence.size()) fail(ErrorKind::InvalidArgument, "{} is outside the raw evidence", label);
  JsonArray placeholder;
  placeholder.emplace_back(std::string(kObservationBatchPlaceholder));
  JsonObject members;
  members.emplace_back("abi", JsonValue(std::string("velmorra-recurrence-current-observation-batch-v2")));
  members.emplace_back("source_semantics_sha256", JsonValue(std::string(source_semantics_sha256)));
  members.emplace_back("runtime_parameter_schema_sha256", JsonValue(std::string(runtime_parameter_schema_sha256)));
  members.emplace_back("point_sha256s", raw_array_digests::text_array(point_sha256s));
  members.emplace_back("selector_context_sha256s", raw_array_digests::text_array(selector_context_sha256s));
  members.emplace_back("parameter_context_sha256s", raw_array_digests::text_array(parameter_context_sha256s));
  members.emplace_back("currents", JsonValue(std::move(placeholder)));
  const JsonValue document = key_ordered_object(std::move(members));
  const RawArrayBinding binding{kObservationBatchPlaceholder, raw_evidence.substr(start, end - start)};
  return sha256_hex_with_raw_arrays(document, std::span(&binding, 1), label);
}

}  // namespace trindle
