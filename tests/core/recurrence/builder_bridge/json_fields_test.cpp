// The bridges' typed JSON accessors: what each accepts, and each refusal's text and holes.
#include "recurrence/builder_bridge/json_fields.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace json_fields_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// The object {"v": <value text>, "n": null}.
JsonValue with_field(const std::string& value_text) {
  // The value is spliced in as raw JSON text, so a case controls the exact token: 1 is a number,
  // while "1" with its quotes is a string. The text must be valid JSON by itself.
  return parse_json_document(R"({"n": null, "v": )" + value_text + "}");
}

TEST(BridgeJsonFields, U32AcceptsExactlyTheIntegersUpTo4294967295) {
  // The upper bound is 2^32 - 1 = 4294967295; the next integer is refused instead of wrapping to
  // 0. The form of the token counts as well as its value: 1.0 and 1e3 are whole numbers but are
  // refused, and so are digits inside a string.
  const struct {
    std::string value;
    Outcome outcome;
    // Compared for accepted values alone; refused cases leave it at 0.
    std::uint32_t read = 0;
  } cases[] = {
      {"0", ok(), 0},
      {"4294967295", ok(), 4294967295u},
      // The one reader reads the literal -0 as the integer zero.
      {"-0", ok(), 0},
      {"4294967296", invalid_argument("count must be a nonnegative u32")},
      {"-1", invalid_argument("count must be a nonnegative u32")},
      {R"("-0")", invalid_argument("count must be a nonnegative u32")},
      {"1.0", invalid_argument("count must be a nonnegative u32")},
      {"1e3", invalid_argument("count must be a nonnegative u32")},
      {R"("1")", invalid_argument("count must be a nonnegative u32")},
      {"null", invalid_argument("count must be a nonnegative u32")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const JsonValue document = with_field(c.value);
    // No case expects 7, so an accepted read of 0 proves that the accessor returned it.
    std::uint32_t read = 7;
    EXPECT_EQ(outcome_of([&] { read = json_required_u32(document.as_object(), "v", "count"); }), c.outcome);
    if (c.outcome == ok()) {
      EXPECT_EQ(read, c.read);
    }
    // The reader that takes a value already looked up must agree with the one that looks up the
    // key. The pointer can be dereferenced because with_field always writes "v".
    EXPECT_EQ(outcome_of([&] { json_value_u32(*document.find("v"), "count"); }), c.outcome);
  }
  const JsonValue document = with_field("1");
  // A missing key has its own message, which names the key, while the refusal of a wrong value
  // gives just the label.
  EXPECT_EQ(outcome_of([&] { json_required_u32(document.as_object(), "w", "count"); }),
            invalid_argument("count has no w field"));
}

TEST(BridgeJsonFields, ShapeRefusalsQuoteTheLabel) {
  const JsonValue document = parse_json_document(
      R"({"array": [1], "flag": true, "empty": "", "text": "x", "number": 3, "kernel": {"prepared_kernel_id": 9},
          "no_kernel": {"prepared_kernel_id": null}, "bad_kernel": {"prepared_kernel_id": -1}, "nothing": {}})");
  // `object` refers into `document`, and the lambdas below capture both by reference, so the
  // document has to outlive the loop that calls them.
  const JsonObject& object = document.as_object();
  // The accepting cases check the returned value inside the call, and `outcome` then confirms that
  // nothing was thrown. The type is tested before emptiness: a boolean given to the nonempty
  // reader is reported as not a string. For the kernel ID, null means none and yields nullopt,
  // whereas a missing key is refused.
  const struct {
    const char* name;
    std::function<void()> call;
    Outcome outcome;
  } cases[] = {
      {"field", [&] { json_required_field(object, "missing", "the doc"); }, invalid_argument("the doc has no missing field")},
      {"array", [&] { EXPECT_EQ(json_required_array(object, "array", "l").size(), 1u); }, ok()},
      {"not an array", [&] { json_required_array(object, "text", "the list"); }, invalid_argument("the list must be a JSON array")},
      {"object", [&] { json_as_object(*document.find("kernel"), "k"); }, ok()},
      {"not an object", [&] { json_as_object(*document.find("array"), "the entry"); },
       invalid_argument("the entry must be a JSON object")},
      {"string", [&] { EXPECT_EQ(json_required_str(object, "empty", "s"), ""); }, ok()},
      {"not a string", [&] { json_required_str(object, "number", "the name"); }, invalid_argument("the name must be a string")},
      {"nonempty", [&] { EXPECT_EQ(json_required_nonempty_str(object, "text", "s"), "x"); }, ok()},
      {"empty", [&] { json_required_nonempty_str(object, "empty", "the name"); }, invalid_argument("the name must not be empty")},
      {"nonempty not a string", [&] { json_required_nonempty_str(object, "flag", "the name"); },
       invalid_argument("the name must be a string")},
      {"bool", [&] { EXPECT_TRUE(json_required_bool(object, "flag", "b")); }, ok()},
      {"not a bool", [&] { json_required_bool(object, "number", "the flag"); }, invalid_argument("the flag must be a boolean")},
      {"bool missing", [&] { json_required_bool(object, "missing", "the flag"); },
       invalid_argument("the flag has no missing field")},
      {"kernel", [&] { EXPECT_EQ(json_optional_prepared_kernel_id(document.find("kernel")->as_object(), "k"), 9u); }, ok()},
      {"no kernel",
       [&] { EXPECT_EQ(json_optional_prepared_kernel_id(document.find("no_kernel")->as_object(), "k"), std::nullopt); },
       ok()},
      {"bad kernel", [&] { json_optional_prepared_kernel_id(document.find("bad_kernel")->as_object(), "the binding"); },
       invalid_argument("the binding must be a nonnegative u32")},
      {"kernel missing", [&] { json_optional_prepared_kernel_id(document.find("nothing")->as_object(), "the binding"); },
       invalid_argument("the binding has no prepared_kernel_id field")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(c.call), c.outcome);
  }
}

TEST(BridgeJsonFields, OptionalNonemptyStringNeedsTheKey) {
  // The key must be there even though its value may be null. An empty string and a number share
  // one message, because the rule is stated as a whole: null or a nonempty string.
  const struct {
    std::string value;
    Outcome outcome;
    std::optional<std::string_view> read;
  } cases[] = {
      {"null", ok(), std::nullopt},
      {R"("x")", ok(), "x"},
      {R"("")", invalid_argument("the alias must be null or a nonempty string"), std::nullopt},
      {"3", invalid_argument("the alias must be null or a nonempty string"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The result is a string_view, so the document is kept alive until the comparison at the end
    // of the iteration.
    const JsonValue document = with_field(c.value);
    // Starting from a value that no case expects makes the null case meaningful: the nullopt must
    // come from the accessor.
    std::optional<std::string_view> read = "unset";
    EXPECT_EQ(outcome_of([&] { read = json_optional_nonempty_str(document.as_object(), "v", "the alias"); }), c.outcome);
    if (c.outcome == ok()) {
      EXPECT_EQ(read, c.read);
    }
  }
  const JsonValue document = with_field("null");
  EXPECT_EQ(outcome_of([&] { json_optional_nonempty_str(document.as_object(), "w", "the alias"); }),
            invalid_argument("the alias has no w field"));
}

// The message is built in the order label, key, actual, expected: "catalog abi is v1, expected
// v2". Presence and type are checked before the text, so a missing key or a number gets the plain
// accessor's refusal and no comparison.
TEST(BridgeJsonFields, ExpectedTextHolesAreLabelKeyActualExpected) {
  const JsonValue document = parse_json_document(R"({"abi": "v1", "n": 1})");
  EXPECT_EQ(outcome_of([&] { json_expect_str(document.as_object(), "abi", "v1", "catalog"); }), ok());
  EXPECT_EQ(outcome_of([&] { json_expect_str(document.as_object(), "abi", "v2", "catalog"); }),
            invalid_argument("catalog abi is v1, expected v2"));
  EXPECT_EQ(outcome_of([&] { json_expect_str(document.as_object(), "n", "v2", "catalog"); }),
            invalid_argument("catalog must be a string"));
  EXPECT_EQ(outcome_of([&] { json_expect_str(document.as_object(), "x", "v2", "catalog"); }),
            invalid_argument("catalog has no x field"));
}

TEST(BridgeJsonFields, StringListsDigestsAndRoles) {
  // An empty list passes, as the rule is about the entries it has. In the failing lists the bad
  // entry comes second, so checking the first entry alone would not be enough.
  const struct {
    std::string array;
    Outcome outcome;
  } lists[] = {
      {"[]", ok()},
      {R"(["a", "bc"])", ok()},
      {R"(["a", ""])", invalid_argument("the kinds must contain only nonempty strings")},
      {R"(["a", 1])", invalid_argument("the kinds must contain only nonempty strings")},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.array);
    const JsonValue array = parse_json_document(c.array);
    EXPECT_EQ(outcome_of([&] { check_nonempty_strings(array.as_array(), "the kinds"); }), c.outcome);
  }

  // Each digest text has the full 64 characters, so length is not what gets it refused. "upper"
  // differs from a valid digest by one capital letter at its end, and "zero" is well-formed hex
  // that is refused for its value.
  const JsonValue digests = parse_json_document(R"({"good": ")" + std::string(62, '0') + R"(1f", "upper": ")" +
                                                std::string(63, '0') + R"(F", "zero": ")" + std::string(64, '0') +
                                                R"(", "number": 1})");
  // 62 zeros followed by 1f are 31 zero bytes and then 0x1f, so the digest is zero except at index
  // 31.
  Sha256Digest expected{};
  expected[31] = 0x1f;
  EXPECT_EQ(json_required_digest(digests.as_object(), "good", "d"), expected);
  EXPECT_EQ(outcome_of([&] { json_required_digest(digests.as_object(), "upper", "the digest"); }),
            invalid_argument("the digest must be a lowercase SHA-256 digest"));
  EXPECT_EQ(outcome_of([&] { json_required_digest(digests.as_object(), "zero", "the digest"); }),
            invalid_argument("semantic digest must not be all zero"));
  EXPECT_EQ(outcome_of([&] { json_required_digest(digests.as_object(), "number", "the digest"); }),
            invalid_argument("the digest must be a string"));

  // Role names are matched with their case: "source" is accepted and "Source" is not. The refusal
  // begins with the caller's label and quotes the text it was given.
  EXPECT_EQ(parse_direct_role("source", "r"), DirectExecutorRole::Source);
  EXPECT_EQ(parse_direct_role("contribution", "r"), DirectExecutorRole::Contribution);
  EXPECT_EQ(parse_direct_role("finalization", "r"), DirectExecutorRole::Finalization);
  EXPECT_EQ(parse_direct_role("closure", "r"), DirectExecutorRole::Closure);
  EXPECT_EQ(outcome_of([] { parse_direct_role("Source", "entry 3"); }),
            invalid_argument("entry 3 has unsupported direct role Source"));
}

}  // namespace
}  // namespace json_fields_test
}  // namespace trindle::builder_bridge
