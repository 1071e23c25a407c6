/*
 * Recomputes digests from the inside out: first each row's, then the catalog's over a document
 * that already holds the new row digests. In the reverse order the catalog digest would be stale.
 * Each digest is taken with its own field left out, as it cannot cover itself.
 */
#include "support/semantic_catalog_seal.hpp"

#include <utility>

#include "json/record.hpp"
#include "records/canonical_json.hpp"
#include "recurrence/template_json/catalog_digests.hpp"

namespace trindle::test {
namespace {

// `object` with member `key` set to `value` (added when missing), in key order.
void seal_set_member(JsonValue& object, std::string_view key, JsonValue value) {
  JsonObject members;
  for (JsonMember& member : object.as_object()) {
    // Members are moved out, so `object` is unusable until it is reassigned below.
    if (member.first != key) members.push_back(std::move(member));
  }
  members.emplace_back(std::string(key), std::move(value));
  object = key_ordered_object(std::move(members));
}

// Returns a copy without `key`, in the original member order; if the key is missing, the copy is
// complete.
JsonValue seal_without(const JsonValue& object, std::string_view key) {
  JsonObject members;
  for (const JsonMember& member : object.as_object()) {
    if (member.first != key) members.push_back(member);
  }
  return JsonValue(std::move(members));
}

}  // namespace

void seal_semantic_catalog(JsonValue& catalog) {
  for (JsonMember& member : catalog.as_object()) {
    for (const SemanticCatalogArray& array : kSemanticCatalogArrays) {
      // Members that are not known catalog arrays keep their content, but the catalog digest still
      // covers them.
      if (member.first != array.key || !member.second.is_array()) continue;
      for (JsonValue& row : member.second.as_array()) {
        if (!row.is_object()) continue;
        seal_set_member(row, "semantic_digest", JsonValue(catalog_json_sha256_hex(seal_without(row, "semantic_digest"))));
      }
    }
  }
  JsonObject root;
  for (const JsonMember& member : catalog.as_object()) {
    // The header must be an object, since its members are read without a check.
    root.emplace_back(member.first, member.first == "header" ? seal_without(member.second, "catalog_digest")
                                                              : member.second);
  }
  const std::string digest = catalog_json_sha256_hex(JsonValue(std::move(root)));
  for (JsonMember& member : catalog.as_object()) {
    if (member.first == "header") seal_set_member(member.second, "catalog_digest", JsonValue(digest));
  }
}

std::string sealed_catalog_text(std::string_view text) {
  JsonValue catalog = parse_json_document(text);
  seal_semantic_catalog(catalog);
  return to_json_text(catalog);
}

}  // namespace trindle::test
