// Canonical JSON ("velmorra-canonical-json-v1"): the one text form of a value tree that every
// digest of structured data is taken over. No whitespace; object members in ascending order of
// their keys' UTF-8 bytes; strings pure ASCII (\b \t \n \f \r \" \\, \u00XX for other controls
// and U+007F, \uXXXX for U+0080 to U+FFFF, surrogate pairs above); integers in plain decimal (the
// literal -0 is the integer 0); binary64 values from their shortest round-trip digits, plain for
// decimal exponents -5 to 15 ("100.0", "0.00001"), otherwise with a signed exponent of at least
// two digits ("1e+16", "1.5e-07").
#pragma once

#include <string>

namespace trindle {

class JsonValue;

// Appends the canonical text of `value` to `out`. A value tree holds no non-finite number and no
// string that is not UTF-8 (Internal "{}: internal invariant violated" otherwise).
void write_canonical_json(const JsonValue& value, std::string& out);

// The SHA-256 of the canonical text alone (no domain tag), as 64 lowercase hexadecimal characters.
std::string catalog_json_sha256_hex(const JsonValue& value);

}  // namespace trindle
