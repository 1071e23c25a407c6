/*
 * Checks how records, enums and tagged unions described by static specs are read from JSON, by the
 * values filled in and by exact error text. Each sample type has an overload that returns its
 * spec, and the typed read functions need nothing but the type to reach it; specs for types local
 * to a test are passed by hand instead. Two record families, kArtifactRecords and
 * kManifestRecords, differ in wording and in how short arrays are counted. The same spec can read
 * straight from text, where errors carry a position, or from a JsonValue, where they do not.
 */
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace trindle {
namespace {

// A small family of records in the artifact manifest's wording.
enum class Shade { Light, DarkBlue };
// The pointer argument has no name and is not read; its type alone picks the overload. The spec is
// a function-local static, built on the first call, so the returned reference stays valid. The
// names are given without enumerators, so they must stay in the enum's order: "dark-blue" is
// second, as DarkBlue is.
const EnumSpec& json_enum_spec(const Shade*) {
  static const EnumSpec spec = make_enum_spec("Shade", {"light", "dark-blue"});
  return spec;
}

struct Pair {
  std::string name;
  std::uint32_t count = 0;
};
// The order of the fields here is their order in the array form, so `["b", 2]` sets name and then
// count. Reordering the list changes which arrays are accepted and the names listed in error
// messages.
const RecordSpec& json_record_spec(const Pair*) {
  static const RecordSpec spec = make_record_spec<Pair>("Pair", kArtifactRecords, {
      field<&Pair::name>("name"),
      field<&Pair::count>("count"),
  });
  return spec;
}

struct Sample {
  std::uint32_t id = 0;
  Shade shade = Shade::Light;
  // Null or a missing key leaves this empty in the object form. A wrong type is reported as
  // "expected a string", without mention of null, unlike comment below.
  std::optional<std::string> label;
  Pair pair;
  std::vector<Pair> pairs;
  std::map<std::string, JsonValue, std::less<>> extensions;
  std::optional<std::string> comment;  // may be left out
};
// label and comment are both optional strings but are read differently. comment goes through
// NullableText, which has its own message, "expected a string or null", and its OptionalDefaulted
// presence lets an array stop before it.
const RecordSpec& json_record_spec(const Sample*) {
  static const RecordSpec spec = make_record_spec<Sample>("Sample", kArtifactRecords, {
      field<&Sample::id>("id"),
      field<&Sample::shade>("shade"),
      field<&Sample::label>("label", Presence::Optional),
      field<&Sample::pair>("pair"),
      field<&Sample::pairs>("pairs"),
      field<&Sample::extensions>("extensions"),
      field<&Sample::comment, NullableText>("comment", Presence::OptionalDefaulted),
  });
  return spec;
}

// Drops the record it reads, so a table can compare the outcome alone: "ok" or the message with
// its position.
template <typename T>
std::string read_error(std::string_view text) {
  try {
    read_json_document<T>(text);
  } catch (const JsonReadError& error) {
    return error.message();
  }
  return "ok";
}

// Reads a document with a spec declared inside a test; returns "ok" or the message.
template <typename T>
std::string read_with(const RecordSpec& spec, std::string_view text, T& out) {
  // The callback handed to read_json_document_with is a lambda without captures, so the spec and
  // the target travel through its void pointer. Args sits on this stack frame and is used while
  // the call runs. A RecordSpec does not name its C++ type, so the caller must pass the T for
  // which the spec was made; another type would have its memory written through the wrong members.
  struct Args {
    const RecordSpec* spec;
    T* out;
  } args{&spec, &out};
  try {
    read_json_document_with(
        text, [](JsonTextReader& r, void* a) {
          auto* args = static_cast<Args*>(a);
          read_record_text(*args->spec, r, args->out);
        },
        &args);
    return "ok";
  } catch (const JsonReadError& error) {
    return error.message();
  }
}

// Mixes the accepted forms in one document: a null label, pairs as an array and as an object with
// its keys swapped, a repeated key inside extensions, and no comment at all.
constexpr std::string_view kGood =
    R"({"id": 7, "shade": "dark-blue", "label": null, "pair": {"name": "a", "count": 1},)"
    R"( "pairs": [["b", 2], {"count": 3, "name": "c"}], "extensions": {"x": [1, 2.5, "s"], "x": true}})";

TEST(JsonRecord, ReadsObjectAndArrayForms) {
  const Sample sample = read_json_document<Sample>(kGood);
  EXPECT_EQ(sample.id, 7u);
  EXPECT_EQ(sample.shade, Shade::DarkBlue);
  EXPECT_FALSE(sample.label.has_value());
  EXPECT_EQ(sample.pair.name, "a");
  ASSERT_EQ(sample.pairs.size(), 2u);
  EXPECT_EQ(sample.pairs[0].name, "b");
  EXPECT_EQ(sample.pairs[1].count, 3u);
  EXPECT_EQ(to_json_text(sample.extensions.at("x")), "true");  // a repeated map key keeps the last
  EXPECT_FALSE(sample.comment.has_value());

  // Here the whole record is an array, matched by position. The enum is written as an object with
  // one key and a null value, which means the same as the plain string "dark-blue".
  const Sample array_form = read_json_document<Sample>(
      R"([7, {"dark-blue": null}, "l", ["a", 1], [], {}, "note"])");
  EXPECT_EQ(array_form.shade, Shade::DarkBlue);
  EXPECT_EQ(array_form.label, "l");
  EXPECT_EQ(array_form.comment, "note");
  // The field that may be left out is left off the end.
  EXPECT_EQ(read_error<Sample>(R"([7, "light", null, ["a", 1], [], {}])"), "ok");
}

TEST(JsonRecord, FieldAndShapeErrors) {
  // The column tells what was blamed. An unknown or duplicate key is reported at its opening
  // quote, a bad value at its first byte, a missing field at the closing brace and a short array
  // at its closing bracket: `[1, "light"]` gives column 12. 4294967296 is 2^32, one more than a
  // u32 holds. 3.0 is refused although it is whole, because its decimal point makes it a float.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"id": 1, "Id": 2})",
       "unknown field `Id`, expected one of `id`, `shade`, `label`, `pair`, `pairs`, `extensions`, `comment` at line 1 column 11"},
      {R"({"pair": {"name": "a", "cnt": 1}})", "unknown field `cnt`, expected `name` or `count` at line 1 column 24"},
      {R"({"id": 1, "id": 1})", "duplicate field `id` at line 1 column 11"},
      {R"({"shade": "light", "pair": ["a", 1], "pairs": [], "extensions": {}})", "missing field `id` at line 1 column 67"},
      {R"({"id": 1, "shade": "light", "pair": ["a", 1], "pairs": []})", "missing field `extensions` at line 1 column 58"},
      {R"([1, "light", null, ["a", 1], []])", "invalid length 5, expected struct Sample with 7 elements at line 1 column 32"},
      {R"([1, "light"])", "invalid length 2, expected struct Sample with 7 elements at line 1 column 12"},
      {R"([1, "light", null, ["a", 1], [], {}, null, 9])", "trailing characters at line 1 column 44"},
      {R"([1, "light", null, ["a", 1], [], {}, null,])", "trailing comma at line 1 column 43"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 1"},
      {R"({"pair": null})", "invalid type: unit value, expected struct Pair at line 1 column 10"},
      {R"({"id": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 8"},
      {R"({"id": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"id": 3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 8"},
      {R"({"id": "3"})", "invalid type: string \"3\", expected u32 at line 1 column 8"},
      {R"({"id": 18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 8"},
      {R"({"shade": "Light"})", "unknown variant `Light`, expected `light` or `dark-blue` at line 1 column 11"},
      {R"({"shade": {"light": 1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
      {R"({"shade": {"light": null, "dark-blue": null}})", "expected value at line 1 column 25"},
      {R"({"shade": {}})", "expected value at line 1 column 12"},
      {R"({"shade": 1})", "expected value at line 1 column 11"},
      {R"({"shade": null})", "expected value at line 1 column 11"},
      {R"({"pairs": {}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"extensions": null})", "invalid type: unit value, expected a map at line 1 column 16"},
      {R"({"comment": 0})", "expected a string or null at line 1 column 13"},
      {R"({"comment": []})", "expected a string or null at line 1 column 13"},
      {R"({"label": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.message) << c.text;
}

TEST(JsonRecord, IntegerClassesAtTheirBounds) {
  // The type is local to the test, so it can have no spec overload at namespace scope and is read
  // through read_with. All fields are Defaulted, which lets a case name just the one it is about.
  // u64 and usize have the same C++ type; the Usize argument in the spec is what makes the
  // messages say "usize".
  struct Ints {
    std::uint8_t u8 = 0;
    std::int8_t i8 = 0;
    std::int32_t i32 = 0;
    std::uint64_t u64 = 0;
    std::uint64_t usize = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
  };
  static const RecordSpec spec = make_record_spec<Ints>("Ints", kManifestRecords, {
      field<&Ints::u8>("u8", Presence::Defaulted),
      field<&Ints::i8>("i8", Presence::Defaulted),
      field<&Ints::i32>("i32", Presence::Defaulted),
      field<&Ints::u64>("u64", Presence::Defaulted),
      field<&Ints::usize, Usize>("usize", Presence::Defaulted),
      field<&Ints::i64>("i64", Presence::Defaulted),
      field<&Ints::f64>("f64", Presence::Defaulted),
  });
  auto read = [&](std::string_view text) {
    Ints out;
    return read_with(spec, text, out);
  };
  // The first row holds limits that must fit, and the next ones step just outside: 256 for u8, 128
  // and -129 for i8. 1e19 would fit in a u64 by size, yet its exponent makes it a float and so a
  // type error. In the last row the eighth element, in column 23, is one more than the seven
  // fields.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"u8": 255, "i8": -128, "i32": -2147483648, "u64": 18446744073709551615, "i64": -9223372036854775808})", "ok"},
      {R"({"u8": 256})", "invalid value: integer `256`, expected u8 at line 1 column 8"},
      {R"({"i8": 128})", "invalid value: integer `128`, expected i8 at line 1 column 8"},
      {R"({"i8": -129})", "invalid value: integer `-129`, expected i8 at line 1 column 8"},
      {R"({"i32": 2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 9"},
      {R"({"usize": -1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"i64": 1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      // An integer literal beyond 64 bits is out of range, shown as written.
      {R"({"u64": 18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 9"},
      {R"({"i64": -99999999999999999999})",
       "invalid value: integer `-99999999999999999999`, expected i64 at line 1 column 9"},
      {R"({"usize": 123456789012345678901234567890})",
       "invalid value: integer `123456789012345678901234567890`, expected usize at line 1 column 11"},
      {R"({"u64": 1e19})", "invalid type: floating point `10000000000000000000.0`, expected u64 at line 1 column 9"},
      {R"({"f64": 3})", "ok"},
      {R"({"f64": true})", "invalid type: boolean `true`, expected f64 at line 1 column 9"},
      {R"({"f64": null})", "invalid type: null, expected f64 at line 1 column 9"},
      {R"([1, 2, 3, 4, 5, 6, 7, 8])", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.message) << c.text;

  // `-0` is the integer zero in every integer field, and zero in a float field, which takes
  // integers.
  Ints zero{5, 5, 5, 5, 5, 5, 5.0};
  // The record starts with fives, so a field that the reader left alone would show up in the
  // checks below.
  EXPECT_EQ(read_with(spec, R"({"u8": -0, "i8": -0, "i32": -0, "u64": -0, "usize": -0, "i64": -0, "f64": -0})", zero),
            "ok");
  EXPECT_EQ(zero.u8, 0u);
  EXPECT_EQ(zero.i8, 0);
  EXPECT_EQ(zero.i32, 0);
  EXPECT_EQ(zero.u64, 0u);
  EXPECT_EQ(zero.usize, 0u);
  EXPECT_EQ(zero.i64, 0);
  EXPECT_EQ(zero.f64, 0.0);
  // The literal is read as an integer first, and an integer zero has no sign to pass on. Comparing
  // with 0.0 would not notice a negative zero.
  EXPECT_FALSE(std::signbit(zero.f64));
}

// The runtime-manifest wording: null is "null", a short array reports the missing field's
// position, defaulted fields refuse null, and values read from memory report surplus elements
// in their own words.
struct Step {
  std::uint32_t index = 0;
  std::vector<std::uint32_t> inputs;  // defaulted
  // May be absent or null in an object, but in an array it still has to be there: leaving it off
  // is an invalid length.
  std::optional<std::uint32_t> limit;
  std::uint32_t weight = 1;  // defaulted
  // Null is accepted as a value, but the key itself is required; `{"index": 1}` fails with a
  // missing `note`.
  std::optional<std::string> note;  // text or null
};
const RecordSpec& json_record_spec(const Step*) {
  static const RecordSpec spec = make_record_spec<Step>("Step", kManifestRecords, {
      field<&Step::index>("index"),
      field<&Step::inputs>("inputs", Presence::Defaulted),
      field<&Step::limit>("limit", Presence::Optional),
      field<&Step::weight>("weight", Presence::Defaulted),
      field<&Step::note, NullableText>("note"),
  });
  return spec;
}

TEST(JsonRecord, ManifestFamilyRules) {
  // Defaulted covers an absent key and not a null one, so `"inputs": null` fails while leaving
  // inputs out is fine. With `[1, [], null, 2]` the elements stop before note, at position 4
  // counted from 0, and that is the length reported.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"index": 1, "note": null})", "ok"},
      {R"({"index": 1, "note": null, "inputs": null})", "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"index": 1, "limit": null, "note": "x"})", "ok"},
      {R"({"index": 1})", "missing field `note` at line 1 column 12"},
      // The first missing required field is at position 2, after the defaulted `inputs`.
      {R"([1])", "invalid length 2, expected struct Step with 5 elements at line 1 column 3"},
      {R"([1, [], null, 2])", "invalid length 4, expected struct Step with 5 elements at line 1 column 16"},
      {R"([1, [], null, 2, null, 0])", "trailing characters at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Step>(c.text), c.message) << c.text;
  // An absent defaulted field keeps the value from the member's initializer, here 1 rather than 0.
  EXPECT_EQ(read_json_document<Step>(R"({"index": 1, "note": null})").weight, 1u);
}

TEST(JsonRecord, ValueReadingBySource) {
  // Builds a JsonValue first and reads the record from that. Errors found in the value have no
  // offset, which the check in the handler confirms; a syntax error in the text would carry one
  // and fail it.
  auto read = [](std::string_view text, JsonValueMode mode) -> std::string {
    try {
      JsonTextReader reader(text);
      // The mode is given twice and must be the same both times: once for how the value is
      // gathered, once for how the record reader treats it and words its errors.
      read_json_value<Step>(reader.read_value(mode), mode);
      return "ok";
    } catch (const JsonReadError& error) {
      EXPECT_FALSE(error.has_offset());
      return error.message();
    }
  };
  EXPECT_EQ(read(R"([1, [], null, 2, null, 0])", JsonValueMode::Parsed),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(read(R"([1, [], null, 2, null, 0])", JsonValueMode::ReadAhead),
            "invalid length 6, expected 5 elements in sequence");
  // Parsing has already merged the two members into the last one, so the record reader sees a
  // single index. A value read ahead still holds both, and the second is reported.
  EXPECT_EQ(read(R"({"index": 1, "index": 2, "note": null})", JsonValueMode::Parsed), "ok");
  EXPECT_EQ(read(R"({"index": 1, "index": 2, "note": null})", JsonValueMode::ReadAhead), "duplicate field `index`");
  // Members of a parsed object are visited in key order: `bad` is reported before `index`.
  EXPECT_EQ(read(R"({"index": "x", "bad": 1})", JsonValueMode::Parsed),
            "unknown field `bad`, expected one of `index`, `inputs`, `limit`, `weight`, `note`");
  // Read ahead, the members are visited in document order, so the wrong type of index is met
  // before the unknown `bad`.
  EXPECT_EQ(read(R"({"index": "x", "bad": 1})", JsonValueMode::ReadAhead),
            "invalid type: string \"x\", expected u32");
  EXPECT_EQ(read(R"([1])", JsonValueMode::Parsed), "invalid length 2, expected struct Step with 5 elements");
  EXPECT_EQ(read(R"(7)", JsonValueMode::Parsed), "invalid type: integer `7`, expected struct Step");
}

// An internally tagged union, read ahead from text.
struct PlaneBinding {
  std::uint32_t index = 0;
};
// Has the same shape as PlaneBinding on purpose of the test: the fields cannot tell the two apart,
// so the alternative chosen depends on the tag alone.
struct ScalarBinding {
  std::uint32_t index = 0;
};
// The tag is not listed as a field, and it is not counted either: `["plane"]` is reported as
// length 0 where 1 element is expected. The full name, "Binding::Plane", is what that message
// prints.
const RecordSpec& json_record_spec(const PlaneBinding*) {
  static const RecordSpec spec = make_variant_spec_untyped("Binding::Plane", kManifestRecords, {
      field<&PlaneBinding::index>("index"),
  });
  return spec;
}
const RecordSpec& json_record_spec(const ScalarBinding*) {
  static const RecordSpec spec = make_variant_spec_untyped("Binding::Scalar", kManifestRecords, {
      field<&ScalarBinding::index>("index"),
  });
  return spec;
}
using Binding = std::variant<PlaneBinding, ScalarBinding>;
// The tag names line up with the variant's alternatives by position: "plane" selects index 0 and
// "scalar" index 1. Changing the order of one list means changing the other.
const UnionSpec& json_union_spec(const Binding*) {
  // The lambda runs at once, so the flag can be set on a plain object before it becomes the const
  // static.
  static const UnionSpec spec = [] {
    UnionSpec made = make_union_spec<Binding>("Binding", "kind", kManifestRecords, {"plane", "scalar"});
    made.tag_checked_in_place = true;
    return made;
  }();
  return spec;
}

TEST(JsonRecord, TaggedUnions) {
  // The tag may come after other members; index is held until kind is known.
  const Binding scalar = read_json_document<Binding>(R"({"index": 3, "kind": "scalar"})");
  ASSERT_EQ(scalar.index(), 1u);
  EXPECT_EQ(std::get<ScalarBinding>(scalar).index, 3u);
  // In the array form the tag comes first and the variant's fields follow by position.
  EXPECT_EQ(std::get<PlaneBinding>(read_json_document<Binding>(R"(["plane", 7])")).index, 7u);

  // Two kinds of position appear. A bad tag is blamed at its own first byte, so "nope" is reported
  // in column 10 even though the text after it is malformed. Errors found once the whole value is
  // held point just past its end: `{"kind": "plane"}` is 17 characters long and its missing index
  // is reported in column 18.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"(["plane"])", "invalid length 0, expected struct variant Binding::Plane with 1 element at line 1 column 10"},
      {R"(["plane", 7, 8])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
      {R"([])", "missing field `kind` at line 1 column 3"},
      // A bad tag is reported where it stands, before the rest of the value is read.
      {R"({"kind": "Plane", "index": 1})", "unknown variant `Plane`, expected `plane` or `scalar` at line 1 column 10"},
      {R"({"kind": 0})", "invalid type: integer `0`, expected variant identifier at line 1 column 10"},
      {R"([7, 1])", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
      {R"({"kind": "plane", "index": 1, "kind": "plane"})", "duplicate field `kind` at line 1 column 31"},
      {R"({"kind": "nope", "index": })", "unknown variant `nope`, expected `plane` or `scalar` at line 1 column 10"},
      {R"({"kind": "plane"})", "missing field `index` at line 1 column 18"},
      {R"({"kind": "plane", "index": 1, "slot": 2})", "unknown field `slot`, expected `index` at line 1 column 41"},
      {R"({"index": 1, "slot": 2})", "missing field `kind` at line 1 column 24"},
      {R"({"index": 4294967296, "kind": "plane"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
      {R"("plane")", "invalid type: string \"plane\", expected internally tagged enum Binding at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Binding>(c.text), c.message) << c.text;
}

TEST(JsonRecord, FloatPairs) {
  struct Phase {
    std::array<double, 2> phase{};
  };
  static const RecordSpec spec = make_record_spec<Phase>("Phase", kManifestRecords, {field<&Phase::phase>("phase")});
  // On success the two numbers replace "ok", so values and messages can be compared as one string.
  // The integer 1 is accepted as a double and prints as "1".
  auto read = [&](std::string_view text) {
    Phase out;
    const std::string result = read_with(spec, text, out);
    return result == "ok" ? fmt::format("{} {}", out.phase[0], out.phase[1]) : result;
  };
  EXPECT_EQ(read(R"({"phase": [1, -0.5]})"), "1 -0.5");
  // A short array is blamed at its closing bracket, column 13; a long one, in the next check, at
  // the first surplus element.
  EXPECT_EQ(read(R"({"phase": [1]})"), "invalid length 1, expected an array of length 2 at line 1 column 13");
  EXPECT_EQ(read(R"({"phase": [1, 2, 3]})"), "trailing characters at line 1 column 18");
  // From a value, as from text, a bad element is found before the short length.
  auto read_value = [&](std::string_view text) -> std::string {
    try {
      Phase out;
      JsonValueContext context;
      // Reads through the untyped spec into out, which must be the type the spec describes, as in
      // read_with.
      read_record_value(spec, parse_json_document(text), context, &out);
      return "ok";
    } catch (const JsonReadError& error) {
      return error.message();
    }
  };
  // This array is both too short and of the wrong type; the element's error wins because elements
  // are read before the length is judged.
  EXPECT_EQ(read_value(R"({"phase": ["x"]})"), "invalid type: string \"x\", expected f64");
  EXPECT_EQ(read_value(R"({"phase": [1]})"), "invalid length 1, expected an array of length 2");
}

}  // namespace
}  // namespace trindle
