/*
 * Turns catalog text into a key-ordered value tree, then proves that tree by recomputing SHA-256
 * digests over its canonical JSON. The parse step sorts and the digest writer emits members in
 * stored order, so verification depends on a tree that was sorted first. A digest cannot cover
 * itself, so each one is taken over its object with the digest member left out. Verification goes
 * through the row arrays, reusing one scratch buffer, and then hashes the whole catalog. Only a
 * run without failure wraps the value in the type that the loader accepts.
 */
#include "recurrence/template_json/catalog_digests.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "records/canonical_json.hpp"

namespace trindle {
namespace {

// Refuses a key that an object holds twice, then puts each object's members in key order.
void digests_strict_key_order(JsonValue& value) {
  if (value.is_array()) {
    // Element order is content and stays as read; only the objects inside an array are reordered.
    for (JsonValue& element : value.as_array()) digests_strict_key_order(element);
    return;
  }
  if (!value.is_object()) return;
  JsonObject& members = value.as_object();
  // Sorting has to come before the duplicate search, which compares neighbours only: keys b, a, b
  // become a, b, b, and the repeated b is then adjacent.
  std::stable_sort(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) {
    return a.first < b.first;
  });
  const auto repeated = std::adjacent_find(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) {
    return a.first == b.first;
  });
  if (repeated != members.end()) {
    throw JsonReadError(fmt::format("semantic template catalog repeats key {}", quoted(repeated->first)));
  }
  // Descending last means that a key repeated in an outer object is reported before one repeated
  // deeper down.
  for (JsonMember& member : members) digests_strict_key_order(member.second);
}

// The member `key` of an object, or nullptr.
const JsonValue* digests_member(const JsonValue& object, std::string_view key) { return object.find(key); }

// The canonical text of `object` without its member `key` (objects of the tree are in key order),
// written without copying the object; `nested` leaves out `nested_key` of the member `key` instead
// of the member itself.
void digests_write_without(const JsonValue& object, std::string_view key, std::string& out,
                           std::string_view nested_key = {}) {
  out.push_back('{');
  bool first = true;
  for (const JsonMember& member : object.as_object()) {
    // The skip comes before the comma logic, so leaving out the first member gives no leading
    // comma: {"a":1,"b":2} without "a" is written as {"b":2}.
    if (member.first == key && nested_key.empty()) continue;
    if (!first) out.push_back(',');
    first = false;
    canonical_json_write_string(member.first, out);
    out.push_back(':');
    // Reached only with a nested key. The inner call gets no nested key of its own, so it drops
    // that member outright, while the outer member is still written. The outer member must be an
    // object, which the verifier establishes for the header beforehand.
    if (member.first == key) {
      digests_write_without(member.second, nested_key, out);
    } else {
      write_canonical_json(member.second, out);
    }
  }
  out.push_back('}');
}

// Overwrites `scratch` on each call and returns a separate string, so an earlier result stays
// valid when the buffer is reused for the next row.
std::string digests_sha256_without(const JsonValue& object, std::string_view key, std::string& scratch,
                                   std::string_view nested_key = {}) {
  scratch.clear();
  digests_write_without(object, key, scratch, nested_key);
  return digest_to_text(sha256(scratch));
}

}  // namespace

JsonValue parse_semantic_catalog_text(std::string_view text) {
  JsonTextReader reader(text);
  JsonValue value = reader.read_value(JsonValueMode::ReadAhead);
  reader.finish();
  // Runs once the whole text has been read, so a syntax failure is reported ahead of a repeated
  // key.
  digests_strict_key_order(value);
  return value;
}

Sha256Digest parse_lowercase_sha256_digest(std::string_view text, std::string_view label) {
  const std::optional<Sha256Digest> digest = text.size() == 64 ? sha256_from_lower_hex(text) : std::nullopt;
  if (!digest) fail(ErrorKind::InvalidArgument, "{} must be a lowercase SHA-256 digest", label);
  // Sixty-four "0" characters decode without trouble, so the all-zero case needs its own test on
  // the decoded bytes.
  if (std::all_of(digest->begin(), digest->end(), [](std::uint8_t b) { return b == 0; })) {
    fail(ErrorKind::InvalidArgument, "{} must not be all zero", label);
  }
  return *digest;
}

VerifiedCatalogValue verify_semantic_catalog_digests(JsonValue catalog) {
  if (!catalog.is_object()) fail(ErrorKind::InvalidArgument, "recurrence-template catalog must be a JSON object");
  // This pointer and those below point into `catalog`, which must not be changed until the final
  // move.
  const JsonValue* header = digests_member(catalog, "header");
  if (header == nullptr || !header->is_object()) {
    fail(ErrorKind::InvalidArgument, "recurrence-template catalog header must be an object");
  }
  const JsonValue* catalog_digest = digests_member(*header, "catalog_digest");
  if (catalog_digest == nullptr || !catalog_digest->is_string()) {
    fail(ErrorKind::InvalidArgument, "recurrence-template catalog digest must be a string");
  }
  // Called for its checks alone; the comparison at the end uses the stored text, not the decoded
  // bytes.
  parse_lowercase_sha256_digest(catalog_digest->as_string(), "catalog digest");
  std::string scratch;

  for (const SemanticCatalogArray& array : kSemanticCatalogArrays) {
    const JsonValue* rows = digests_member(catalog, array.key);
    if (rows == nullptr || !rows->is_array()) {
      fail(ErrorKind::InvalidArgument, "recurrence-template {} must be an array", array.key);
    }
    // Reset for each array, so order and uniqueness hold within one array and the same identity
    // may occur in two of them.
    const std::string* previous = nullptr;
    for (std::size_t r = 0; r < rows->as_array().size(); ++r) {
      const JsonValue& row = rows->as_array()[r];
      if (!row.is_object()) fail(ErrorKind::InvalidArgument, "recurrence-template {} row {} must be an object", array.key, r);
      const JsonValue* kind = digests_member(row, "record_kind");
      if (kind == nullptr || !kind->is_string()) {
        fail(ErrorKind::InvalidArgument, "recurrence-template {} row {} lacks record_kind", array.key, r);
      }
      if (kind->as_string() != array.record_kind) {
        fail(ErrorKind::InvalidArgument, "recurrence-template {} row {} has record kind {}, expected {}", array.key, r,
             quoted(kind->as_string()), quoted(array.record_kind));
      }
      const JsonValue* identity = digests_member(row, array.identity_field);
      if (identity == nullptr || !identity->is_string()) {
        fail(ErrorKind::InvalidArgument, "recurrence-template {} row {} lacks string {}", array.key, r,
             array.identity_field);
      }
      const std::string& id = identity->as_string();
      // A strict comparison refuses duplicates as well as disorder: identities a, b, b fail at row
      // 2.
      if (id.empty() || (previous != nullptr && !(*previous < id))) {
        fail(ErrorKind::InvalidArgument, "recurrence-template {} identities are not in strict canonical order at row {}",
             array.key, r);
      }
      previous = &id;
      const JsonValue* row_digest = digests_member(row, "semantic_digest");
      if (row_digest == nullptr || !row_digest->is_string()) {
        fail(ErrorKind::InvalidArgument, "recurrence-template {} row {} lacks semantic_digest", array.key, r);
      }
      parse_lowercase_sha256_digest(row_digest->as_string(), "record semantic digest");
      // The hash covers the remaining members, including the record kind and the identity, so a
      // change to either makes the row stale.
      if (digests_sha256_without(row, "semantic_digest", scratch) != row_digest->as_string()) {
        fail(ErrorKind::InvalidArgument, "stale recurrence-template semantic digest in {} row {}", array.key, r);
      }
    }
  }

  // Rows are hashed here with their own semantic digests in place, and the header without its
  // catalog digest only, so its ABI texts are covered too.
  if (digests_sha256_without(catalog, "header", scratch, "catalog_digest") != catalog_digest->as_string()) {
    fail(ErrorKind::InvalidArgument, "stale recurrence-template catalog digest");
  }
  return VerifiedCatalogValue(std::move(catalog));
}

}  // namespace trindle
