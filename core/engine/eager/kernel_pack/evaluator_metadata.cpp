/*
 * Checks the JSON object that describes a prepared kernel's evaluator and supplies small readers
 * for its values. The evaluator kind selects one of two fixed key tables, and the object's keys
 * are compared with that table as a set. That comparison looks at names, not values, so string
 * fields and the nested plane-application record have checks of their own, which callers run
 * separately. Metadata of an unknown kind or an older format is reported as Compatibility, a wrong
 * key set or a bad string field as Artifact.
 */
#include "engine/eager/kernel_pack/evaluator_metadata.hpp"

#include <array>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/evaluator_manifest.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "json/json_error.hpp"
#include "json/json_value.hpp"

namespace trindle {
namespace {

constexpr std::string_view kPlaneApplicationKey = "plane_application";
constexpr std::string_view kDirectTableKey = "direct_table";

// Both in ascending byte order.
const std::array<std::string, 13> kCompiledEvaluatorKeys = {
    "backend",       "build_timing", "direct_table",       "evaluator_state_path", "function_name",
    "input_len",     "kind",         "library_path",       "number_type",          "output_len",
    "runtime_capability", "settings", "source_path"};
// The declared size has to equal the number of names: a larger one would leave empty strings at
// the end, and `metadata_keys_match` would then expect them as keys.
const std::array<std::string, 22> kOstrelEvaluatorKeys = {
    "application_abi", "application_path", "backend",       "batch_layout",       "build_timing",
    "compiler_type",   "direct_table",     "element_layout", "endianness",        "evaluator_state_path",
    "evaluator_state_runtime_capability",  "input_len",     "kind",               "label",
    "optimization_level", "output_len",    "plane_application", "required_defuns", "runtime_capability",
    "settings",        "translation_mode", "word_bits"};

// Shared by the two checks that can meet metadata without the key, so both report it in the same
// words.
[[noreturn]] void fail_predates_plane_application(std::uint32_t kernel_id) {
  fail(ErrorKind::Compatibility,
       "prepared JIT kernel {} predates the OstRel plane-application ABI; regenerate the prepared model", kernel_id);
}

// The object's keys equal `expected`, or `expected` without "direct_table", each once.
bool metadata_keys_match(const JsonObject& members, std::span<const std::string> expected) {
  // One flag per expected key, which makes a second occurrence of a name visible.
  std::vector<bool> seen(expected.size(), false);
  bool has_direct_table = false;
  for (const JsonMember& member : members) {
    std::size_t position = 0;
    while (position < expected.size() && expected[position] != member.first) ++position;
    // An unknown name or a repeat ends the comparison. Without the repeat test, a doubled key
    // could make up the count for a missing one in the size test below.
    if (position == expected.size() || seen[position]) return false;
    seen[position] = true;
    has_direct_table = has_direct_table || member.first == kDirectTableKey;
  }
  // The members are now known to be distinct expected keys, so their number settles the match. Of
  // 22 expected keys, 22 must be present with "direct_table" and 21 without it; 21 members that
  // include "direct_table" fail, since another key is then missing. This relies on `expected`
  // containing "direct_table", as both tables do.
  return members.size() == expected.size() - (has_direct_table ? 0 : 1);
}

}  // namespace

const std::string& required_evaluator_string_field(const JsonValue& metadata, std::string_view key,
                                                   std::uint32_t kernel_id) {
  const JsonValue* value = metadata.is_object() ? metadata.find(key) : nullptr;
  if (value == nullptr || !value->is_string() || value->as_string().empty()) {
    fail(ErrorKind::Artifact, "prepared kernel {} evaluator field {} must be a nonempty string", kernel_id,
         quoted(key));
  }
  return value->as_string();
}

// `metadata` must already be known to be an object, since it is searched and read as one here
// without a test.
void check_evaluator_metadata_fields(std::uint32_t kernel_id, std::string_view kind, const JsonValue& metadata) {
  std::span<const std::string> expected;
  if (kind == kCompiledComplexEvaluatorKind) {
    expected = kCompiledEvaluatorKeys;
  } else if (kind == kOstrelApplicationEvaluatorKind) {
    // Tested before the key sets are compared, so that older metadata gets the advice to
    // regenerate and not a list of mismatched fields.
    if (metadata.find(kPlaneApplicationKey) == nullptr) fail_predates_plane_application(kernel_id);
    expected = kOstrelEvaluatorKeys;
  } else {
    fail(ErrorKind::Compatibility, "prepared kernel {} has unsupported evaluator kind {}", kernel_id, quoted(kind));
  }
  const JsonObject& members = metadata.as_object();
  if (metadata_keys_match(members, expected)) return;
  std::vector<std::string> keys;
  keys.reserve(members.size());
  for (const JsonMember& member : members) keys.push_back(member.first);
  fail(ErrorKind::Artifact, "prepared kernel {} evaluator fields {} do not match {}", kernel_id, quoted_set(keys),
       quoted_set(expected));
}

void check_evaluator_plane_application(std::uint32_t kernel_id, const JsonValue& metadata, std::uint64_t input_count,
                                       std::uint64_t output_count) {
  const JsonValue* value = metadata.is_object() ? metadata.find(kPlaneApplicationKey) : nullptr;
  if (value == nullptr) fail_predates_plane_application(kernel_id);
  OstrelPlaneApplicationManifest manifest;
  // The try block covers the reading alone: errors from the validation further down reach the
  // caller unchanged, while a record that cannot be read is reported as one to regenerate.
  try {
    manifest = OstrelPlaneApplicationManifest::deserialize_from_value(*value);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Compatibility,
         "prepared JIT kernel {} has invalid OstRel plane-application metadata; regenerate the prepared model: {}",
         kernel_id, error.message());
  }
  validate_ostrel_plane_application_manifest(manifest, input_count, output_count, 2);
}

// Accepts null so that the result of `find` can be passed straight in; the type is tested before
// the value is read.
bool is_json_unsigned(const JsonValue* value, std::uint64_t expected) noexcept {
  return value != nullptr && value->is_unsigned() && value->as_unsigned() == expected;
}

bool is_json_text(const JsonValue* value, std::string_view expected) noexcept {
  return value != nullptr && value->is_string() && value->as_string() == expected;
}

// `metadata` must be an object. The kept members stay in their order, a removed name that is
// absent has no effect, and the source object is left as it was.
JsonValue without_metadata_keys(const JsonValue& metadata, std::span<const std::string_view> removed) {
  JsonObject kept;
  kept.reserve(metadata.as_object().size());
  for (const JsonMember& member : metadata.as_object()) {
    bool drop = false;
    for (std::string_view key : removed) drop = drop || member.first == key;
    if (!drop) kept.push_back(member);
  }
  return JsonValue(std::move(kept));
}

}  // namespace trindle
