// The declarative record mechanism of the strict JSON reader.
//
// A record is declared once, as a list of fields (name, member, presence), and the mechanism
// reads it in every form and from every source: the object form and the array form, from JSON
// text (with positions) and from an in-memory value (parsed, or read ahead while reading text),
// with the unknown, duplicate and missing-field errors and the expected-field lists.
//
//   // in the record's header:
//   const RecordSpec& json_record_spec(const Producer*);
//   // in its source file:
//   const RecordSpec& json_record_spec(const Producer*) {
//     static const RecordSpec spec = make_record_spec<Producer>("Producer", kArtifactRecords, {
//         field<&Producer::name>("name"),
//         field<&Producer::git_commit>("git_commit", Presence::OptionalDefaulted),
//     });
//     return spec;
//   }
//
// Field types pick their reader (a "codec") from the member's C++ type; a field may name another
// codec where the type alone does not say it (`Usize`, `Isize`, `NullableText`, `ListOf<...>`).
// Enumerations declare `json_enum_spec`, internally tagged unions `json_union_spec`, and types
// read from a whole value by hand `json_from_value`; all are found by argument-dependent lookup.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "json/json_reader.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Settings of a family of records.

// The first hole of "invalid length {}, expected {}" when an array form ends too early: the
// number of elements present, or the position of the first missing field that may not be left
// out (defaulted fields passed on the way count).
enum class LengthNumbering : std::uint8_t { ElementsPresent, FirstMissingPosition };

struct RecordFamily {
  std::string_view null_text;  // how null is named in "invalid type" messages
  LengthNumbering length_numbering;
  // Keys that name no field are passed over (their values still read as JSON) instead of
  // refused. Only for records that are a first look at a larger document.
  bool skip_unknown_fields = false;
};

// The records of the artifact manifest and the documents that share its readers.
inline constexpr RecordFamily kArtifactRecords{"unit value", LengthNumbering::ElementsPresent};
// The records of execution manifests, physics and the other runtime documents.
inline constexpr RecordFamily kManifestRecords{"null", LengthNumbering::FirstMissingPosition};
// The first look at a runtime document that is read whole afterwards (an execution manifest's
// header): the keys of the rest of the document are passed over.
inline constexpr RecordFamily kHeaderRecords{"null", LengthNumbering::FirstMissingPosition, true};
// The records of the template catalogs, read from a parsed value tree (keys once, ascending).
inline constexpr RecordFamily kCatalogRecords{"null", LengthNumbering::ElementsPresent};

// Whether a field must be present.
//   Required: the key must be present, and the element in the array form.
//   Optional: null and an absent key are none; in the array form the element must be there.
//   Defaulted: an absent key, or an array that ends before the field, keeps the default (the
//     member's initial value); null is read by the field's type.
//   OptionalDefaulted: both.
enum class Presence : std::uint8_t { Required, Optional, Defaulted, OptionalDefaulted };

// Context of reading an in-memory value.
struct JsonValueContext {
  JsonValueMode mode = JsonValueMode::Parsed;
  std::string_view null_text = "null";
};

// ---------------------------------------------------------------------------------------------
// Record, enumeration and union descriptions.

struct FieldSpec {
  std::string_view name;
  Presence presence;
  void (*read_text)(JsonTextReader& reader, void* record);
  void (*read_value)(const JsonValue& value, JsonValueContext& context, void* record);
};

struct RecordSpec {
  static constexpr std::size_t kMaxFields = 128;

  std::string_view name;
  std::string expected;     // "struct Producer"
  std::string length_text;  // "struct Producer with 6 elements"
  RecordFamily family;
  std::vector<FieldSpec> fields;
  std::vector<std::string_view> names;

  // The field's position, or -1.
  int find(std::string_view key) const noexcept;
};

RecordSpec make_record_spec_untyped(std::string_view name, RecordFamily family, std::initializer_list<FieldSpec> fields);
// The body of a variant of an internally tagged union: "struct variant Union::Variant".
RecordSpec make_variant_spec_untyped(std::string_view qualified_name, RecordFamily family,
                                     std::initializer_list<FieldSpec> fields);

struct EnumSpec {
  std::string_view name;
  std::vector<std::string_view> names;

  int find(std::string_view name) const noexcept;
};

struct UnionVariantSpec {
  std::string_view tag;
  const RecordSpec* (*body)();
  void* (*emplace)(void* target);  // makes the variant current, returns its body
};

struct UnionSpec {
  std::string_view name;
  std::string_view tag_key;  // "kind", "record_kind"
  std::string expected;      // "internally tagged enum EvaluatorManifest"
  // From text, whether the tag is checked as it is met while the value is read ahead (so a bad,
  // repeated or ill-typed tag carries its own position), or only after the whole value was read.
  bool tag_checked_in_place = false;
  RecordFamily family;
  std::vector<UnionVariantSpec> variants;
  std::vector<std::string_view> tags;
};

// ---------------------------------------------------------------------------------------------
// The reading algorithms, written once.

void read_record_text(const RecordSpec& spec, JsonTextReader& reader, void* record);
void read_record_value(const RecordSpec& spec, const JsonValue& value, JsonValueContext& context, void* record);
std::uint32_t read_enum_text(const EnumSpec& spec, JsonTextReader& reader);
std::uint32_t read_enum_value(const EnumSpec& spec, const JsonValue& value, JsonValueContext& context);
void read_union_text(const UnionSpec& spec, JsonTextReader& reader, void* target);
// How a union's tag may be given in a value: by name, or also by the variant's position (a
// non-negative integer below the number of variants).
enum class UnionTags : std::uint8_t { Names, NamesOrPositions };
void read_union_value(const UnionSpec& spec, const JsonValue& value, JsonValueContext& context, void* target,
                      UnionTags tags = UnionTags::Names);

// Name lookups that fail with the reader's own errors: the position of `key` among a record's
// fields ("unknown field") or of `name` among an enumeration's or union's names ("unknown
// variant"). The byte forms show a name that is not UTF-8 with U+FFFD in the message.
std::size_t lookup_field(const RecordSpec& spec, std::string_view key);
std::size_t lookup_field_bytes(const RecordSpec& spec, ByteSpan key);
std::size_t lookup_variant(std::span<const std::string_view> names, std::string_view name);
std::size_t lookup_variant_bytes(std::span<const std::string_view> names, ByteSpan name);

// The description of a value in "invalid type" messages.
std::string describe_json_value(const JsonValue& value, std::string_view null_text);
[[noreturn]] void fail_value_type(const JsonValue& value, const JsonValueContext& context, std::string_view expected);
// The error of an array longer than what reads it, by source: "trailing characters" in text,
// "invalid length {}, expected {} elements in sequence" (`consumed` elements) for a value read
// ahead, "invalid length {}, expected fewer elements in array" for a parsed value.
[[noreturn]] void fail_surplus_elements(const JsonValueContext& context, std::size_t length, std::size_t consumed);

// Scalar readers shared by the codecs.
std::uint64_t read_unsigned_text(JsonTextReader& reader, std::uint64_t max, std::string_view expected);
std::int64_t read_signed_text(JsonTextReader& reader, std::int64_t min, std::int64_t max, std::string_view expected);
double read_f64_text(JsonTextReader& reader, std::string_view expected);
bool read_bool_text(JsonTextReader& reader);
std::string_view read_string_text(JsonTextReader& reader);
std::uint64_t read_unsigned_value(const JsonValue& value, const JsonValueContext& context, std::uint64_t max,
                                  std::string_view expected);
std::int64_t read_signed_value(const JsonValue& value, const JsonValueContext& context, std::int64_t min,
                               std::int64_t max, std::string_view expected);
double read_f64_value(const JsonValue& value, const JsonValueContext& context, std::string_view expected);
bool read_bool_value(const JsonValue& value, const JsonValueContext& context);
const std::string& read_string_value(const JsonValue& value, const JsonValueContext& context);
std::optional<std::string> read_nullable_text_text(JsonTextReader& reader);
std::optional<std::string> read_nullable_text_value(const JsonValue& value);
// A generic value field: read from text as a parsed value; read-ahead objects are normalized to
// the parsed form (keys once, ascending, last wins).
JsonValue to_parsed_value(const JsonValue& value);

// ---------------------------------------------------------------------------------------------
// Codecs: how a field's value is read. Each has
//   static void read(JsonTextReader&, value_type&);
//   static void read(const JsonValue&, JsonValueContext&, value_type&);

template <std::size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <typename T, FixedName Expected>
struct UnsignedCodec {
  using value_type = T;
  static void read(JsonTextReader& r, T& out) {
    out = static_cast<T>(read_unsigned_text(r, std::numeric_limits<T>::max(), Expected.view()));
  }
  static void read(const JsonValue& v, JsonValueContext& c, T& out) {
    out = static_cast<T>(read_unsigned_value(v, c, std::numeric_limits<T>::max(), Expected.view()));
  }
};

template <typename T, FixedName Expected>
struct SignedCodec {
  using value_type = T;
  static void read(JsonTextReader& r, T& out) {
    out = static_cast<T>(
        read_signed_text(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), Expected.view()));
  }
  static void read(const JsonValue& v, JsonValueContext& c, T& out) {
    out = static_cast<T>(
        read_signed_value(v, c, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), Expected.view()));
  }
};

using U8 = UnsignedCodec<std::uint8_t, "u8">;
using U16 = UnsignedCodec<std::uint16_t, "u16">;
using U32 = UnsignedCodec<std::uint32_t, "u32">;
using U64 = UnsignedCodec<std::uint64_t, "u64">;
using Usize = UnsignedCodec<std::uint64_t, "usize">;
using I8 = SignedCodec<std::int8_t, "i8">;
using I16 = SignedCodec<std::int16_t, "i16">;
using I32 = SignedCodec<std::int32_t, "i32">;
using I64 = SignedCodec<std::int64_t, "i64">;
using Isize = SignedCodec<std::int64_t, "isize">;

struct F64 {
  using value_type = double;
  static void read(JsonTextReader& r, double& out) { out = read_f64_text(r, "f64"); }
  static void read(const JsonValue& v, JsonValueContext& c, double& out) { out = read_f64_value(v, c, "f64"); }
};

struct Bool {
  using value_type = bool;
  static void read(JsonTextReader& r, bool& out) { out = read_bool_text(r); }
  static void read(const JsonValue& v, JsonValueContext& c, bool& out) { out = read_bool_value(v, c); }
};

struct Text {
  using value_type = std::string;
  static void read(JsonTextReader& r, std::string& out) { out.assign(read_string_text(r)); }
  static void read(const JsonValue& v, JsonValueContext& c, std::string& out) { out = read_string_value(v, c); }
};

// A string, or null for none; anything else fails with "expected a string or null".
struct NullableText {
  using value_type = std::optional<std::string>;
  static void read(JsonTextReader& r, value_type& out) { out = read_nullable_text_text(r); }
  static void read(const JsonValue& v, JsonValueContext&, value_type& out) { out = read_nullable_text_value(v); }
};

// Any JSON value, kept as given (in the parsed form).
struct AnyValue {
  using value_type = JsonValue;
  static void read(JsonTextReader& r, JsonValue& out) { out = r.read_value(JsonValueMode::Parsed); }
  static void read(const JsonValue& v, JsonValueContext&, JsonValue& out) { out = to_parsed_value(v); }
};

// A fixed pair (`expected`: "an array of length 2", "a tuple of size 2"): each element is read by
// `element(.., index)` in order, then the length is judged (short: "invalid length", long: the
// surplus error of the source).
void read_pair_text(JsonTextReader& reader, std::string_view expected,
                    void (*element)(JsonTextReader&, void*, std::size_t), void* out);
void read_pair_value(const JsonValue& value, JsonValueContext& context, std::string_view expected,
                     void (*element)(const JsonValue&, JsonValueContext&, void*, std::size_t), void* out);

// Two numbers, read as doubles ("an array of length 2").
struct FloatPair {
  using value_type = std::array<double, 2>;
  static void read(JsonTextReader& r, value_type& out);
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out);
};

// A pair held as a std::pair, its elements read by two codecs; `Expected` names it in errors.
template <typename FirstCodec, typename SecondCodec = FirstCodec, FixedName Expected = "an array of length 2">
struct PairOf {
  using value_type = std::pair<typename FirstCodec::value_type, typename SecondCodec::value_type>;
  static void read(JsonTextReader& r, value_type& out) {
    read_pair_text(
        r, Expected.view(),
        [](JsonTextReader& reader, void* p, std::size_t i) {
          auto& pair = *static_cast<value_type*>(p);
          i == 0 ? FirstCodec::read(reader, pair.first) : SecondCodec::read(reader, pair.second);
        },
        &out);
  }
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) {
    read_pair_value(
        v, c, Expected.view(),
        [](const JsonValue& e, JsonValueContext& context, void* p, std::size_t i) {
          auto& pair = *static_cast<value_type*>(p);
          i == 0 ? FirstCodec::read(e, context, pair.first) : SecondCodec::read(e, context, pair.second);
        },
        &out);
  }
};

template <typename Codec>
struct OptionalOf {
  using value_type = std::optional<typename Codec::value_type>;
  static void read(JsonTextReader& r, value_type& out) {
    if (r.peek() == 'n') {
      r.read_null();
      out.reset();
      return;
    }
    Codec::read(r, out.emplace());
  }
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    Codec::read(v, c, out.emplace());
  }
};

// An optional member that, when given, must hold a value of `Codec` (null is refused by it):
// declared Defaulted, an absent key or a cut-off array element leaves none.
template <typename Codec>
struct PresentOf {
  using value_type = std::optional<typename Codec::value_type>;
  static void read(JsonTextReader& r, value_type& out) { Codec::read(r, out.emplace()); }
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) { Codec::read(v, c, out.emplace()); }
};

template <typename Codec>
struct ListOf {
  using value_type = std::vector<typename Codec::value_type>;
  static void read(JsonTextReader& r, value_type& out) {
    if (r.peek() != '[') r.fail_invalid_type("a sequence", r.null_text());
    out.clear();
    r.begin_array();
    bool first = true;
    if constexpr (std::is_trivially_copyable_v<typename Codec::value_type>) {
      // Scalars gather in a small buffer first, so that a short list is allocated once, at its size.
      std::array<typename Codec::value_type, 16> head{};
      std::size_t count = 0;
      bool more = true;
      while (count < head.size() && (more = r.next_element(first))) {
        Codec::read(r, head[count++]);
        first = false;
      }
      if (!more) {
        out.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(count));
        return;
      }
      out.reserve(2 * head.size());
      out.assign(head.begin(), head.end());
    }
    for (; r.next_element(first); first = false) Codec::read(r, out.emplace_back());
  }
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) {
    if (!v.is_array()) fail_value_type(v, c, "a sequence");
    out.clear();
    out.reserve(v.as_array().size());
    for (const JsonValue& element : v.as_array()) Codec::read(element, c, out.emplace_back());
  }
};

// A JSON object as a map from its keys to values; a repeated key keeps its last value.
template <typename Codec>
struct MapOf {
  using value_type = std::map<std::string, typename Codec::value_type, std::less<>>;
  static void read(JsonTextReader& r, value_type& out) {
    if (r.peek() != '{') r.fail_invalid_type("a map", r.null_text());
    out.clear();
    r.begin_object();
    std::string_view key;
    std::size_t key_offset = 0;
    for (bool first = true; r.next_key(first, key, key_offset); first = false) {
      typename Codec::value_type value{};
      std::string owned(key);
      Codec::read(r, value);
      out.insert_or_assign(std::move(owned), std::move(value));
    }
  }
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) {
    if (!v.is_object()) fail_value_type(v, c, "a map");
    out.clear();
    for (const auto& [key, member] : v.as_object()) {
      typename Codec::value_type value{};
      Codec::read(member, c, value);
      out.insert_or_assign(key, std::move(value));
    }
  }
};

template <typename R>
concept JsonRecordType = requires { { json_record_spec(static_cast<const R*>(nullptr)) } -> std::same_as<const RecordSpec&>; };
template <typename E>
concept JsonEnumType = requires { { json_enum_spec(static_cast<const E*>(nullptr)) } -> std::same_as<const EnumSpec&>; };
template <typename U>
concept JsonUnionType = requires { { json_union_spec(static_cast<const U*>(nullptr)) } -> std::same_as<const UnionSpec&>; };
template <typename T>
concept JsonFromValueType = requires(const JsonValue& v, JsonValueContext& c, T& out) { json_from_value(v, c, out); };

template <typename R>
struct RecordCodec {
  using value_type = R;
  static const RecordSpec& spec() { return json_record_spec(static_cast<const R*>(nullptr)); }
  static void read(JsonTextReader& r, R& out) { read_record_text(spec(), r, &out); }
  static void read(const JsonValue& v, JsonValueContext& c, R& out) { read_record_value(spec(), v, c, &out); }
};

template <typename E>
struct EnumCodec {
  using value_type = E;
  static const EnumSpec& spec() { return json_enum_spec(static_cast<const E*>(nullptr)); }
  static void read(JsonTextReader& r, E& out) { out = static_cast<E>(read_enum_text(spec(), r)); }
  static void read(const JsonValue& v, JsonValueContext& c, E& out) {
    out = static_cast<E>(read_enum_value(spec(), v, c));
  }
};

template <typename U>
struct UnionCodec {
  using value_type = U;
  static const UnionSpec& spec() { return json_union_spec(static_cast<const U*>(nullptr)); }
  static void read(JsonTextReader& r, U& out) { read_union_text(spec(), r, &out); }
  static void read(const JsonValue& v, JsonValueContext& c, U& out) { read_union_value(spec(), v, c, &out); }
};

// A type read from a whole value by its own `json_from_value`; from text the value is first read
// ahead, and an error it raises carries the position just past that value.
template <typename T>
struct FromValueCodec {
  using value_type = T;
  static void read(JsonTextReader& r, T& out);
  static void read(const JsonValue& v, JsonValueContext& c, T& out) { json_from_value(v, c, out); }
};

// Reads the value at the reader's position ahead into a tree and hands it to `body`, giving
// errors raised there the position just past the value.
void read_ahead(JsonTextReader& reader, void (*body)(const JsonValue&, JsonValueContext&, void*), void* target);

template <typename T>
void FromValueCodec<T>::read(JsonTextReader& r, T& out) {
  read_ahead(
      r, [](const JsonValue& v, JsonValueContext& c, void* target) { json_from_value(v, c, *static_cast<T*>(target)); },
      &out);
}

// The codec a C++ type reads with unless a field names another.
template <typename T, typename = void>
struct DefaultCodecFor;

template <typename T>
using DefaultCodec = typename DefaultCodecFor<T>::type;

template <> struct DefaultCodecFor<bool> { using type = Bool; };
template <> struct DefaultCodecFor<std::uint8_t> { using type = U8; };
template <> struct DefaultCodecFor<std::uint16_t> { using type = U16; };
template <> struct DefaultCodecFor<std::uint32_t> { using type = U32; };
template <> struct DefaultCodecFor<std::uint64_t> { using type = U64; };
template <> struct DefaultCodecFor<std::int8_t> { using type = I8; };
template <> struct DefaultCodecFor<std::int16_t> { using type = I16; };
template <> struct DefaultCodecFor<std::int32_t> { using type = I32; };
template <> struct DefaultCodecFor<std::int64_t> { using type = I64; };
template <> struct DefaultCodecFor<double> { using type = F64; };
template <> struct DefaultCodecFor<std::string> { using type = Text; };
template <> struct DefaultCodecFor<JsonValue> { using type = AnyValue; };
template <> struct DefaultCodecFor<std::array<double, 2>> { using type = FloatPair; };
template <typename T, typename U> struct DefaultCodecFor<std::pair<T, U>> { using type = PairOf<DefaultCodec<T>, DefaultCodec<U>>; };
template <typename T> struct DefaultCodecFor<std::vector<T>> { using type = ListOf<DefaultCodec<T>>; };
template <typename T> struct DefaultCodecFor<std::optional<T>> { using type = OptionalOf<DefaultCodec<T>>; };
template <typename T> struct DefaultCodecFor<std::map<std::string, T, std::less<>>> { using type = MapOf<DefaultCodec<T>>; };
template <JsonRecordType T> struct DefaultCodecFor<T> { using type = RecordCodec<T>; };
template <JsonEnumType T> struct DefaultCodecFor<T> { using type = EnumCodec<T>; };
template <JsonUnionType T> struct DefaultCodecFor<T> { using type = UnionCodec<T>; };
template <JsonFromValueType T> struct DefaultCodecFor<T> { using type = FromValueCodec<T>; };

// ---------------------------------------------------------------------------------------------
// Declaring records.

namespace json_detail {
template <typename M>
struct MemberTraits;
template <typename R, typename T>
struct MemberTraits<T R::*> {
  using record = R;
  using type = T;
};

template <auto Member, typename Codec>
void read_member_text(JsonTextReader& r, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  Codec::read(r, static_cast<typename Traits::record*>(record)->*Member);
}
template <auto Member, typename Codec>
void read_member_value(const JsonValue& v, JsonValueContext& c, void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  Codec::read(v, c, static_cast<typename Traits::record*>(record)->*Member);
}

template <typename U, std::size_t I>
void* emplace_alternative(void* target) {
  return &static_cast<U*>(target)->template emplace<I>();
}
template <typename R>
const RecordSpec* record_spec_of() {
  return &json_record_spec(static_cast<const R*>(nullptr));
}
}  // namespace json_detail

// One field of a record: its name, the member it fills, its presence, and the codec (by default
// the member type's own).
template <auto Member, typename Codec = DefaultCodec<typename json_detail::MemberTraits<decltype(Member)>::type>>
FieldSpec field(std::string_view name, Presence presence = Presence::Required) {
  static_assert(std::is_same_v<typename Codec::value_type, typename json_detail::MemberTraits<decltype(Member)>::type>,
                "the codec must read the member's type");
  return FieldSpec{name, presence, &json_detail::read_member_text<Member, Codec>,
                   &json_detail::read_member_value<Member, Codec>};
}

template <typename R>
RecordSpec make_record_spec(std::string_view name, RecordFamily family, std::initializer_list<FieldSpec> fields) {
  static_assert(std::is_default_constructible_v<R>);
  return make_record_spec_untyped(name, family, fields);
}

namespace json_detail {
template <typename U, std::size_t... I>
std::vector<UnionVariantSpec> union_variants(std::initializer_list<std::string_view> tags, std::index_sequence<I...>) {
  std::vector<UnionVariantSpec> out;
  auto tag = tags.begin();
  ((out.push_back(UnionVariantSpec{*tag++, &record_spec_of<std::variant_alternative_t<I, U>>, &emplace_alternative<U, I>})),
   ...);
  return out;
}
UnionSpec make_union_spec_untyped(std::string_view name, std::string_view tag_key, RecordFamily family,
                                  std::vector<UnionVariantSpec> variants);
}  // namespace json_detail

// An internally tagged union held as std::variant<V0, V1, ...>: the tags in variant order; each
// variant's body type declares its record with `make_variant_spec_untyped`.
template <typename U>
UnionSpec make_union_spec(std::string_view name, std::string_view tag_key, RecordFamily family,
                          std::initializer_list<std::string_view> tags) {
  constexpr std::size_t n = std::variant_size_v<U>;
  if (tags.size() != n) fail_invariant("union tag count");
  return json_detail::make_union_spec_untyped(name, tag_key, family,
                                              json_detail::union_variants<U>(tags, std::make_index_sequence<n>{}));
}

EnumSpec make_enum_spec(std::string_view name, std::initializer_list<std::string_view> names);

// ---------------------------------------------------------------------------------------------
// Documents.

// Runs `body` over a whole document, then requires only whitespace after it. A failure is
// rethrown as a JsonReadError whose message carries " at line {} column {}" when it has a
// position (an error without one gets the position the reader had reached).
void read_json_document_with(std::string_view text, void (*body)(JsonTextReader&, void*), void* target);

// Reads a JSON array of T at the reader's position ("a sequence" otherwise), elements in order.
template <typename T>
std::vector<T> read_json_list(JsonTextReader& reader) {
  std::vector<T> out;
  DefaultCodec<std::vector<T>>::read(reader, out);
  return out;
}

// Reads one value of type T from a whole document.
template <typename T, typename Codec = DefaultCodec<T>>
T read_json_document(std::string_view text) {
  T out{};
  read_json_document_with(
      text, [](JsonTextReader& r, void* target) { Codec::read(r, *static_cast<T*>(target)); }, &out);
  return out;
}

// The whole document as a generic value (keys once, ascending, last wins).
JsonValue parse_json_document(std::string_view text);

// Reads a T from an in-memory value. Errors carry no position.
template <typename T, typename Codec = DefaultCodec<T>>
T read_json_value(const JsonValue& value, JsonValueMode mode = JsonValueMode::Parsed, std::string_view null_text = "null") {
  T out{};
  JsonValueContext context{mode, null_text};
  Codec::read(value, context, out);
  return out;
}

}  // namespace trindle
