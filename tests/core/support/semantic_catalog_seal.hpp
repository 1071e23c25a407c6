// Sealing a semantic template catalog after a test edits it: every row's semantic digest and then
// the header's catalog digest computed again over canonical JSON, so that verification passes and
// the checks after it are reached.
#pragma once

#include <string>
#include <string_view>

#include "json/json_value.hpp"

namespace trindle::test {

// `catalog` (a parsed catalog object) with its digests computed again.
void seal_semantic_catalog(JsonValue& catalog);

// A catalog text sealed again (its members written in key order).
std::string sealed_catalog_text(std::string_view text);

}  // namespace trindle::test
