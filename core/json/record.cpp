/*
 * Reads records, enumerations and tagged unions from JSON, driven by spec tables that list names,
 * presence rules and a reader function per field. Each shape can be read from text through
 * JsonTextReader or from a JsonValue already in memory, and the two paths apply closely matching
 * rules. Unions are first buffered as a value in document order, because the tag that selects the
 * body may stand after the body's fields. Errors raised while reading a value carry no position;
 * the text entry points add the reader's offset, and read_json_document_with finally renders the
 * message against the whole text. How null is named in messages is state on the reader or context,
 * switched for the length of a record and then restored.
 */
#include "json/record.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

#include "common/text.hpp"

namespace trindle {
namespace {

// Tells whether a field may be missing from the end of an array form. This is narrower than
// may_be_absent, which governs the object form: a field that is neither Required nor defaulted may
// be absent as a key but not as an element.
bool may_be_left_off(Presence presence) noexcept {
  return presence == Presence::Defaulted || presence == Presence::OptionalDefaulted;
}

bool may_be_absent(Presence presence) noexcept { return presence != Presence::Required; }

// Byte equality of a key and a field name, eight bytes at a time and without a library call:
// names are short, and most keys are compared with one name only.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  std::size_t i = 0;
  // Whole blocks first, then the remaining bytes singly: an 11-byte name takes one block and three
  // single comparisons. memcpy allows the loads at unaligned addresses.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string length_text(std::string_view expected, std::size_t count) {
  return fmt::format("{} with {} {}", expected, count, count == 1 ? "element" : "elements");
}

// Restores the reader's null naming when a record's reading ends.
class NullTextScope {
 public:
  // The old text is saved before the new one is set. The destructor puts it back on an exception
  // as well, so an enclosing record keeps its own naming.
  NullTextScope(JsonTextReader& reader, std::string_view text) : reader_(reader), saved_(reader.null_text()) {
    reader.set_null_text(text);
  }
  ~NullTextScope() { reader_.set_null_text(saved_); }

 private:
  JsonTextReader& reader_;
  std::string_view saved_;
};

// Saves the whole context and restores it on leaving, exceptions included, so both the null naming
// and the mode return to what the caller had. Scopes nest, and the inner one must end first.
class ContextScope {
 public:
  ContextScope(JsonValueContext& context, std::string_view null_text)
      : context_(context), saved_(context) {
    context.null_text = null_text;
  }
  ContextScope(JsonValueContext& context, std::string_view null_text, JsonValueMode mode)
      : ContextScope(context, null_text) {
    context.mode = mode;
  }
  ~ContextScope() { context_ = saved_; }

 private:
  JsonValueContext& context_;
  JsonValueContext saved_;
};

// Settles the fields after an array form that ended after `present` elements.
void settle_short_array(const RecordSpec& spec, std::size_t present, auto&& fail) {
  // The first field from `present` on that may not be left off causes the failure. With three
  // fields, one element present and only the second field defaulted, the third fails; the length
  // reported is 1 under ElementsPresent and 2, the field's index, otherwise.
  for (std::size_t j = present; j < spec.fields.size(); ++j) {
    if (!may_be_left_off(spec.fields[j].presence)) {
      const std::size_t number = spec.family.length_numbering == LengthNumbering::ElementsPresent ? present : j;
      fail(msg_invalid_length(number, spec.length_text));
    }
  }
}

// Reads the members of an object form from a value; `skip_key` (a union's tag) is passed over.
void read_members(const RecordSpec& spec, std::span<const JsonMember> members, std::string_view skip_key,
                  JsonValueContext& context, void* record) {
  // Marks fields by their index in the spec, for the check on repeated keys and for the search for
  // missing fields at the end.
  std::bitset<RecordSpec::kMaxFields> seen;
  for (const auto& [key, member] : members) {
    // An empty `skip_key` means there is no tag. Without the first test, a member whose key is the
    // empty string would be passed over in ordinary records.
    if (!skip_key.empty() && key == skip_key) continue;
    const int index = spec.find(key);
    if (index < 0) {
      if (spec.family.skip_unknown_fields) continue;
      throw JsonReadError(msg_unknown_field(key, spec.names));
    }
    // Checked before the value is read, so a repeated key cannot overwrite the field. Repeats of
    // an unknown key are not noticed when the family skips unknown fields.
    if (seen[static_cast<std::size_t>(index)]) throw JsonReadError(msg_duplicate_field(spec.fields[index].name));
    seen.set(static_cast<std::size_t>(index));
    spec.fields[index].read_value(member, context, record);
  }
  // Runs after the members are read, so an error inside a member is reported ahead of a missing
  // field. Of several missing fields, the first in declaration order is named. An absent optional
  // field is left as it already stands in the record.
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!seen[i] && !may_be_absent(spec.fields[i].presence)) {
      throw JsonReadError(msg_missing_field(spec.fields[i].name));
    }
  }
}

// Reads the array form from a value's elements.
void read_elements(const RecordSpec& spec, std::span<const JsonValue> elements, JsonValueContext& context,
                   void* record) {
  const std::size_t n = spec.fields.size();
  const std::size_t used = std::min(n, elements.size());
  // Elements are read before the length is judged, so a bad element is reported in preference to a
  // wrong count.
  for (std::size_t i = 0; i < used; ++i) spec.fields[i].read_value(elements[i], context, record);
  if (elements.size() < n) {
    settle_short_array(spec, elements.size(), [](std::string message) { throw JsonReadError(std::move(message)); });
  } else if (elements.size() > n) {
    fail_surplus_elements(context, elements.size(), n);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int RecordSpec::find(std::string_view key) const noexcept {
  // The result indexes `fields` as well as `names`, since make_spec fills both in the same order.
  // Returns -1 for an unknown key.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (same_name(names[i], key)) return static_cast<int>(i);
  }
  return -1;
}

int EnumSpec::find(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

namespace {
// Builds the tables shared by plain records and union bodies. The names are string views, so the
// text they refer to must outlive the spec.
RecordSpec make_spec(std::string_view name, std::string expected, RecordFamily family,
                     std::initializer_list<FieldSpec> fields) {
  RecordSpec spec;
  spec.name = name;
  spec.expected = std::move(expected);
  // Uses spec.expected because the parameter has been moved from by now. For a struct P with two
  // fields this gives "struct P with 2 elements".
  spec.length_text = length_text(spec.expected, fields.size());
  spec.family = family;
  spec.fields.assign(fields.begin(), fields.end());
  // The readers track fields in a bitset of kMaxFields bits, so a longer spec would index past its
  // end.
  TRINDLE_INVARIANT(spec.fields.size() <= RecordSpec::kMaxFields, "record field count");
  for (const FieldSpec& field : spec.fields) {
    // Lookup stops at the first match, so a second field with the same name could not be reached
    // by key.
    TRINDLE_INVARIANT(std::find(spec.names.begin(), spec.names.end(), field.name) == spec.names.end(),
                      "record field names are unique");
    spec.names.push_back(field.name);
  }
  return spec;
}
}  // namespace

RecordSpec make_record_spec_untyped(std::string_view name, RecordFamily family, std::initializer_list<FieldSpec> fields) {
  return make_spec(name, fmt::format("struct {}", name), family, fields);
}

RecordSpec make_variant_spec_untyped(std::string_view qualified_name, RecordFamily family,
                                     std::initializer_list<FieldSpec> fields) {
  return make_spec(qualified_name, fmt::format("struct variant {}", qualified_name), family, fields);
}

EnumSpec make_enum_spec(std::string_view name, std::initializer_list<std::string_view> names) {
  return EnumSpec{name, std::vector<std::string_view>(names)};
}

namespace json_detail {
UnionSpec make_union_spec_untyped(std::string_view name, std::string_view tag_key, RecordFamily family,
                                  std::vector<UnionVariantSpec> variants) {
  UnionSpec spec;
  spec.name = name;
  spec.tag_key = tag_key;
  spec.expected = fmt::format("internally tagged enum {}", name);
  spec.family = family;
  spec.variants = std::move(variants);
  // Tags stay parallel to the variants: a tag's position in the list is used directly as the
  // variant's index.
  for (const UnionVariantSpec& variant : spec.variants) spec.tags.push_back(variant.tag);
  return spec;
}
}  // namespace json_detail

// ---------------------------------------------------------------------------------------------
// Records.

void read_record_text(const RecordSpec& spec, JsonTextReader& reader, void* record) {
  // Accepts an object, or an array with the fields in declaration order. Fields are read straight
  // into `record`, so after a failure it may be partly filled.
  NullTextScope scope(reader, spec.family.null_text);
  const int c = reader.peek();
  if (c == '{') {
    reader.begin_object();
    std::bitset<RecordSpec::kMaxFields> seen;
    std::string_view key;
    std::size_t key_offset = 0;
    // Writers put keys in declaration order, so the field after the last one read is tried first.
    std::size_t expected = 0;
    for (bool first = true; reader.next_key(first, key, key_offset); first = false) {
      // The guess is only a shortcut, and a miss falls back to the full search. With fields a, b,
      // c and keys a, c, b, the first guess is right; c and b are found by searching.
      const int index = expected < spec.names.size() && same_name(spec.names[expected], key) ? static_cast<int>(expected)
                                                                                             : spec.find(key);
      if (index < 0) {
        // The key is rejected before its value is looked at, and the error points to the key.
        // Families that skip unknown fields still have to consume the value to reach the next key.
        if (!spec.family.skip_unknown_fields) reader.fail_at(key_offset, msg_unknown_field(key, spec.names));
        reader.skip_value();
        continue;
      }
      expected = static_cast<std::size_t>(index) + 1;
      if (seen[static_cast<std::size_t>(index)]) reader.fail_at(key_offset, msg_duplicate_field(spec.fields[index].name));
      seen.set(static_cast<std::size_t>(index));
      spec.fields[index].read_text(reader, record);
    }
    // The object has just been closed, so one byte back is the closing brace, where missing fields
    // are reported.
    const std::size_t close = reader.offset() - 1;
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (!seen[i] && !may_be_absent(spec.fields[i].presence)) {
        reader.fail_at(close, msg_missing_field(spec.fields[i].name));
      }
    }
    return;
  }
  if (c == '[') {
    reader.begin_array();
    const std::size_t n = spec.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
      // The array ended early with `i` elements read. The remaining fields must be ones that may
      // be left off, or the error is placed at the closing bracket.
      if (!reader.next_element(i == 0)) {
        const std::size_t close = reader.offset() - 1;
        settle_short_array(spec, i, [&](std::string message) { reader.fail_at(close, std::move(message)); });
        return;
      }
      spec.fields[i].read_text(reader, record);
    }
    // Looks for the end of the array after the last field. For a spec without fields the loop
    // above did not run, so this is the first call and must say so.
    if (reader.next_element(n == 0)) reader.fail("trailing characters");
    return;
  }
  reader.fail_invalid_type(spec.expected, reader.null_text());
}

void read_record_value(const RecordSpec& spec, const JsonValue& value, JsonValueContext& context, void* record) {
  // Only the null naming changes here; the mode stays the caller's, so surplus elements are
  // reported in the wording for the value's source.
  ContextScope scope(context, spec.family.null_text);
  if (value.is_object()) {
    // The empty key argument means no member is exempt: each one must be a field, or unknown and
    // skippable.
    read_members(spec, value.as_object(), {}, context, record);
  } else if (value.is_array()) {
    read_elements(spec, value.as_array(), context, record);
  } else {
    fail_value_type(value, context, spec.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Enumerations.

std::uint32_t read_enum_text(const EnumSpec& spec, JsonTextReader& reader) {
  const int c = reader.peek();
  if (c == '"') {
    // Taken after peek and before the string is consumed, so an unknown name is reported at its
    // opening quote.
    const std::size_t start = reader.offset();
    const std::string_view name = reader.read_string();
    const int index = spec.find(name);
    if (index < 0) reader.fail_at(start, msg_unknown_variant(name, spec.names));
    return static_cast<std::uint32_t>(index);
  }
  if (c == '{') {
    // The object form of a unit variant: {"name": null}.
    reader.begin_object();
    // An empty object is turned away here, which is why the result of next_key below needs no
    // test.
    if (reader.peek() == '}') reader.fail("expected value");
    std::string_view name;
    std::size_t start = 0;
    reader.next_key(true, name, start);
    const int index = spec.find(name);
    if (index < 0) reader.fail_at(start, msg_unknown_variant(name, spec.names));
    // The name has been checked by now, so an unknown variant is reported ahead of a payload that
    // is not null.
    if (reader.peek() == 'n') {
      reader.read_null();
    } else {
      reader.fail_invalid_type("unit", reader.null_text());
    }
    // Just one member is allowed, so a comma here is an error like any other character that is not
    // the closing brace.
    const int close = reader.peek();
    if (close == JsonTextReader::kEnd) reader.fail("EOF while parsing an object");
    if (close != '}') reader.fail("expected value");
    // Called to consume the closing brace; the name and position are no longer needed.
    reader.next_key(false, name, start);
    return static_cast<std::uint32_t>(index);
  }
  if (c == JsonTextReader::kEnd) reader.fail("EOF while parsing a value");
  reader.fail("expected value");
}

std::uint32_t read_enum_value(const EnumSpec& spec, const JsonValue& value, JsonValueContext& context) {
  // Stays null for the string form and points to the payload in the object form, so the check for
  // a null payload applies to the latter alone.
  const JsonValue* unit = nullptr;
  std::string_view name;
  if (value.is_string()) {
    name = value.as_string();
  } else if (value.is_object()) {
    const JsonObject& members = value.as_object();
    // Counts members as stored, so a key repeated in a read-ahead object also fails here.
    if (members.size() != 1) throw JsonReadError(msg_invalid_value("map", "map with a single key"));
    name = members[0].first;
    unit = &members[0].second;
  } else {
    fail_value_type(value, context, "string or map");
  }
  const int index = spec.find(name);
  if (index < 0) throw JsonReadError(msg_unknown_variant(name, spec.names));
  if (unit != nullptr && !unit->is_null()) fail_value_type(*unit, context, "unit variant");
  return static_cast<std::uint32_t>(index);
}

// ---------------------------------------------------------------------------------------------
// Internally tagged unions.

void read_union_value(const UnionSpec& spec, const JsonValue& value, JsonValueContext& context, void* target,
                      UnionTags tags) {
  // The variant's body is read from buffered content, whatever the source.
  ContextScope scope(context, spec.family.null_text, JsonValueMode::ReadAhead);
  // Resolves a tag to its variant, by name or, when the caller permits it, by position. A negative
  // or fractional number is not Unsigned and so falls through to the type error.
  auto select = [&](const JsonValue& tag) -> const UnionVariantSpec& {
    if (tags == UnionTags::NamesOrPositions && tag.is_unsigned()) {
      const std::uint64_t position = tag.as_unsigned();
      // With three variants, positions 0 to 2 are valid, and 3 fails with "variant index 0 <= i <
      // 3".
      if (position >= spec.variants.size()) {
        throw JsonReadError(msg_invalid_value(unexpected_integer(position),
                                              fmt::format("variant index 0 <= i < {}", spec.variants.size())));
      }
      return spec.variants[static_cast<std::size_t>(position)];
    }
    if (!tag.is_string()) fail_value_type(tag, context, "variant identifier");
    const auto it = std::find(spec.tags.begin(), spec.tags.end(), tag.as_string());
    if (it == spec.tags.end()) throw JsonReadError(msg_unknown_variant(tag.as_string(), spec.tags));
    return spec.variants[static_cast<std::size_t>(it - spec.tags.begin())];
  };
  if (value.is_object()) {
    const JsonObject& members = value.as_object();
    const JsonValue* tag = nullptr;
    // The search goes on after the tag is found, so a second tag is reported as a duplicate and
    // not silently ignored.
    for (const auto& [key, member] : members) {
      if (key != spec.tag_key) continue;
      if (tag != nullptr) throw JsonReadError(msg_duplicate_field(spec.tag_key));
      tag = &member;
      select(member);  // a bad tag fails where it stands
    }
    if (tag == nullptr) throw JsonReadError(msg_missing_field(spec.tag_key));
    const UnionVariantSpec& variant = select(*tag);
    const RecordSpec& body = *variant.body();
    // Prepares the chosen variant in the target and yields the record the body is read into. This
    // comes after the tag has been accepted, so a bad tag does not reach the target, while a bad
    // body field can leave it partly filled.
    void* record = variant.emplace(target);
    ContextScope body_scope(context, body.family.null_text);
    // The tag is still among the members; unless it is passed over, the body would treat it as an
    // unknown field.
    read_members(body, members, spec.tag_key, context, record);
    return;
  }
  if (value.is_array()) {
    const JsonArray& elements = value.as_array();
    // In the array form the first element is the tag, so an empty array is a missing tag and not a
    // length error.
    if (elements.empty()) throw JsonReadError(msg_missing_field(spec.tag_key));
    const UnionVariantSpec& variant = select(elements[0]);
    const RecordSpec& body = *variant.body();
    void* record = variant.emplace(target);
    ContextScope body_scope(context, body.family.null_text);
    // The body sees the elements after the tag, and lengths in its errors leave the tag out: a
    // two-field body given a tag and three more elements reports length 3.
    read_elements(body, std::span(elements).subspan(1), context, record);
    return;
  }
  fail_value_type(value, context, spec.expected);
}

void read_ahead(JsonTextReader& reader, void (*body)(const JsonValue&, JsonValueContext&, void*), void* target) {
  // The whole value is consumed first, so syntax errors anywhere in it come before errors of
  // meaning, and the reader already stands behind it when `body` runs.
  const JsonValue value = reader.read_value(JsonValueMode::ReadAhead);
  JsonValueContext context{JsonValueMode::ReadAhead, reader.null_text()};
  try {
    body(value, context, target);
  } catch (const JsonReadError& error) {
    // An error that knows its place is passed on unchanged; others get the reader's offset, which
    // is just past the buffered value.
    if (error.has_offset()) throw;
    throw JsonReadError(error.message(), reader.offset());
  }
}

namespace {

// Checks a union's tag where it stands in the text.
void check_union_tag_at(const UnionSpec& spec, const JsonValue& tag, std::size_t offset, JsonTextReader& reader) {
  if (!tag.is_string()) {
    // Takes the null naming from the spec because the reader's own has not been switched to the
    // union's family at this point.
    reader.fail_at(offset, msg_invalid_type(describe_json_value(tag, spec.family.null_text), "variant identifier"));
  }
  if (std::find(spec.tags.begin(), spec.tags.end(), tag.as_string()) == spec.tags.end()) {
    reader.fail_at(offset, msg_unknown_variant(tag.as_string(), spec.tags));
  }
}

// Reads a union's value ahead (members in document order). When the union says so, its tag is
// checked as it is met, so that a bad, repeated or ill-typed tag is reported where it stands.
JsonValue read_union_ahead(const UnionSpec& spec, JsonTextReader& reader) {
  // Without in-place checking the tag is judged after buffering, and its errors are placed at the
  // end of the value.
  if (!spec.tag_checked_in_place) return reader.read_value(JsonValueMode::ReadAhead);
  if (reader.peek() == '[') {
    reader.begin_array();
    JsonArray elements;
    for (bool first = true; reader.next_element(first); first = false) {
      const std::size_t at = reader.offset();
      elements.push_back(reader.read_value(JsonValueMode::ReadAhead));
      // The first element is the tag, so it is checked before the rest of the array is read.
      if (first) check_union_tag_at(spec, elements.back(), at, reader);
    }
    return JsonValue(std::move(elements));
  }
  reader.begin_object();
  JsonObject members;
  bool tag_seen = false;
  std::string_view key;
  std::size_t key_offset = 0;
  for (bool first = true; reader.next_key(first, key, key_offset); first = false) {
    // The key is a view filled in by the reader, so it is copied before further reading, and the
    // copy later becomes the member's name.
    std::string owned(key);
    const bool is_tag = owned == spec.tag_key;
    // Fails at the second tag's key, before its value is read.
    if (is_tag && tag_seen) reader.fail_at(key_offset, msg_duplicate_field(spec.tag_key));
    // Called for its effect on the position: it moves to the start of the value, so the offset
    // taken next points to the value itself.
    reader.peek();
    const std::size_t at = reader.offset();
    JsonValue value = reader.read_value(JsonValueMode::ReadAhead);
    if (is_tag) {
      tag_seen = true;
      check_union_tag_at(spec, value, at, reader);
    }
    members.emplace_back(std::move(owned), std::move(value));
  }
  return JsonValue(std::move(members));
}

}  // namespace

void read_union_text(const UnionSpec& spec, JsonTextReader& reader, void* target) {
  const int c = reader.peek();
  // A value that is neither form is refused before anything is buffered. It also lets
  // read_union_ahead assume an object whenever it does not see an array.
  if (c != '{' && c != '[') {
    // Must be set before the reader's null text is read on the next line, so that a null is named
    // in the union family's way.
    NullTextScope scope(reader, spec.family.null_text);
    reader.fail_invalid_type(spec.expected, reader.null_text());
  }
  const JsonValue value = read_union_ahead(spec, reader);
  JsonValueContext context{JsonValueMode::ReadAhead, reader.null_text()};
  try {
    // read_union_value replaces the context's null naming with the family's, so the reader's
    // naming passed in serves only as the outer value.
    read_union_value(spec, value, context, target);
  } catch (const JsonReadError& error) {
    if (error.has_offset()) throw;
    throw JsonReadError(error.message(), reader.offset());
  }
}

// ---------------------------------------------------------------------------------------------
// Name lookups.

std::size_t lookup_field(const RecordSpec& spec, std::string_view key) {
  // Turns the -1 of a failed search into an error, so callers can use the result as an index
  // without a test.
  const int index = spec.find(key);
  if (index < 0) throw JsonReadError(msg_unknown_field(key, spec.names));
  return static_cast<std::size_t>(index);
}

std::size_t lookup_field_bytes(const RecordSpec& spec, ByteSpan key) {
  const int index = spec.find(as_text(key));
  // The search compares raw bytes, but the key may not be valid UTF-8, so it is converted before
  // it goes into a message.
  if (index < 0) throw JsonReadError(msg_unknown_field(lossy_utf8(as_text(key)), spec.names));
  return static_cast<std::size_t>(index);
}

std::size_t lookup_variant(std::span<const std::string_view> names, std::string_view name) {
  // The position in `names` is the variant's number, so the order of the list is part of its
  // meaning.
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) throw JsonReadError(msg_unknown_variant(name, names));
  return static_cast<std::size_t>(it - names.begin());
}

std::size_t lookup_variant_bytes(std::span<const std::string_view> names, ByteSpan name) {
  const auto it = std::find(names.begin(), names.end(), as_text(name));
  // As with field names, matching is by exact bytes and the conversion serves the message alone.
  if (it == names.end()) throw JsonReadError(msg_unknown_variant(lossy_utf8(as_text(name)), names));
  return static_cast<std::size_t>(it - names.begin());
}

// ---------------------------------------------------------------------------------------------
// Values and scalars.

std::string describe_json_value(const JsonValue& value, std::string_view null_text) {
  // Gives the "found" half of a type error. Scalars are described with their value, arrays and
  // objects by their form, and null in the wording the caller passes in.
  switch (value.kind()) {
    case JsonValue::Kind::Null: return std::string(null_text);
    case JsonValue::Kind::Bool: return unexpected_bool(value.as_bool());
    case JsonValue::Kind::Unsigned: return unexpected_integer(value.as_unsigned());
    case JsonValue::Kind::Signed: return unexpected_integer(value.as_signed());
    case JsonValue::Kind::Float: return unexpected_float(value.as_float());
    case JsonValue::Kind::String: return unexpected_string(value.as_string());
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  return {};
}

void fail_value_type(const JsonValue& value, const JsonValueContext& context, std::string_view expected) {
  throw JsonReadError(msg_invalid_type(describe_json_value(value, context.null_text), expected));
}

void fail_surplus_elements(const JsonValueContext& context, std::size_t length, std::size_t consumed) {
  // The mode decides the wording. For three elements where two were consumed, both forms report
  // length 3, but the read-ahead form expects "2 elements in sequence".
  if (context.mode == JsonValueMode::Parsed) {
    throw JsonReadError(msg_invalid_length(length, "fewer elements in array"));
  }
  throw JsonReadError(msg_invalid_length(
      length, fmt::format("{} {} in sequence", consumed, consumed == 1 ? "element" : "elements")));
}

namespace {
bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// A Float where an integer is expected: an integer literal beyond 64 bits is out of the type's
// range, as written; a fraction or an exponent is the wrong type.
[[noreturn]] void fail_non_integer(const JsonTextReader& reader, std::size_t start, const JsonNumber& number,
                                   std::string_view expected) {
  // wide_integer is filled for an integer literal too large for 64 bits, such as
  // 18446744073709551616, and is quoted as written. A literal like 1e3 leaves it empty and is a
  // type error, even though its value is whole.
  if (!number.wide_integer.empty()) {
    reader.fail_at(start, msg_invalid_value(unexpected_integer_literal(number.wide_integer), expected));
  }
  reader.fail_at(start, msg_invalid_type(number.describe(), expected));
}
}  // namespace

std::uint64_t read_unsigned_text(JsonTextReader& reader, std::uint64_t max, std::string_view expected) {
  // The first character settles whether this is a number at all, so strings, nulls and the like
  // get a type error and not a number syntax error.
  if (!starts_number(reader.peek())) reader.fail_invalid_type(expected, reader.null_text());
  const std::size_t start = reader.offset();
  const JsonNumber number = reader.read_number();
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      if (number.unsigned_value <= max) return number.unsigned_value;
      reader.fail_at(start, msg_invalid_value(number.describe(), expected));
    // Signed holds negative integers only, as -0 is read as Unsigned, so no value of this kind can
    // fit.
    case JsonNumber::Kind::Signed: reader.fail_at(start, msg_invalid_value(number.describe(), expected));
    case JsonNumber::Kind::Float: fail_non_integer(reader, start, number, expected);
  }
  return 0;
}

std::int64_t read_signed_text(JsonTextReader& reader, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (!starts_number(reader.peek())) reader.fail_invalid_type(expected, reader.null_text());
  const std::size_t start = reader.offset();
  const JsonNumber number = reader.read_number();
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      // `max` must not be negative: the cast would turn -1 into the largest 64-bit value and let
      // each unsigned number through.
      if (number.unsigned_value <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(number.unsigned_value);
      reader.fail_at(start, msg_invalid_value(number.describe(), expected));
    case JsonNumber::Kind::Signed:
      // A negative number cannot exceed a non-negative `max`, so the lower bound is the one test
      // needed.
      if (number.signed_value >= min) return number.signed_value;
      reader.fail_at(start, msg_invalid_value(number.describe(), expected));
    case JsonNumber::Kind::Float: fail_non_integer(reader, start, number, expected);
  }
  return 0;
}

double read_f64_text(JsonTextReader& reader, std::string_view expected) {
  if (!starts_number(reader.peek())) reader.fail_invalid_type(expected, reader.null_text());
  const JsonNumber number = reader.read_number();
  switch (number.kind) {
    // Integers are accepted where a real number is expected; those beyond 2^53 may be rounded.
    case JsonNumber::Kind::Unsigned: return static_cast<double>(number.unsigned_value);
    case JsonNumber::Kind::Signed: return static_cast<double>(number.signed_value);
    case JsonNumber::Kind::Float: return number.float_value;
  }
  return 0;
}

bool read_bool_text(JsonTextReader& reader) {
  const int c = reader.peek();
  // Tests the first letter only, to tell a wrong type from a misspelt literal, which is left to
  // read_bool.
  if (c != 't' && c != 'f') reader.fail_invalid_type("a boolean", reader.null_text());
  return reader.read_bool();
}

std::string_view read_string_text(JsonTextReader& reader) {
  if (reader.peek() != '"') reader.fail_invalid_type("a string", reader.null_text());
  // Hands on the reader's view without copying; a caller that keeps the text must make its own
  // string.
  return reader.read_string();
}

std::uint64_t read_unsigned_value(const JsonValue& value, const JsonValueContext& context, std::uint64_t max,
                                  std::string_view expected) {
  // The counterpart of read_unsigned_text. A number of the right class but out of range is an
  // invalid value; other kinds, floats included, are an invalid type.
  if (value.is_unsigned()) {
    if (value.as_unsigned() <= max) return value.as_unsigned();
    throw JsonReadError(msg_invalid_value(unexpected_integer(value.as_unsigned()), expected));
  }
  if (value.is_signed()) throw JsonReadError(msg_invalid_value(unexpected_integer(value.as_signed()), expected));
  fail_value_type(value, context, expected);
}

std::int64_t read_signed_value(const JsonValue& value, const JsonValueContext& context, std::int64_t min,
                               std::int64_t max, std::string_view expected) {
  if (value.is_unsigned()) {
    // As in the text form, the comparison is made unsigned so that a large value is not converted
    // before it is known to fit, and `max` must not be negative.
    if (value.as_unsigned() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(value.as_unsigned());
    throw JsonReadError(msg_invalid_value(unexpected_integer(value.as_unsigned()), expected));
  }
  if (value.is_signed()) {
    if (value.as_signed() >= min) return value.as_signed();
    throw JsonReadError(msg_invalid_value(unexpected_integer(value.as_signed()), expected));
  }
  fail_value_type(value, context, expected);
}

double read_f64_value(const JsonValue& value, const JsonValueContext& context, std::string_view expected) {
  // Takes the three number classes alike, so 2 and 2.0 give the same double.
  if (value.is_number()) return value.number_as_double();
  fail_value_type(value, context, expected);
}

bool read_bool_value(const JsonValue& value, const JsonValueContext& context) {
  if (value.is_bool()) return value.as_bool();
  fail_value_type(value, context, "a boolean");
}

const std::string& read_string_value(const JsonValue& value, const JsonValueContext& context) {
  // Returns a reference into `value`, valid as long as that string is.
  if (value.is_string()) return value.as_string();
  fail_value_type(value, context, "a string");
}

std::optional<std::string> read_nullable_text_text(JsonTextReader& reader) {
  const int c = reader.peek();
  if (c == 'n') {
    reader.read_null();
    return std::nullopt;
  }
  if (c == '"') return std::string(reader.read_string());
  // Marks where the value starts, because reading it below moves the reader past it while the
  // error belongs at its beginning.
  const std::size_t start = reader.offset();
  reader.read_value(JsonValueMode::Parsed);  // read whole: its own syntax errors come first
  reader.fail_at(start, "expected a string or null");
}

std::optional<std::string> read_nullable_text_value(const JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.as_string();
  // The message does not describe what was found, so no context for naming null is needed.
  throw JsonReadError("expected a string or null");
}

// Converts read-ahead form to parsed form at each level of nesting: {"b":1,"a":2,"b":3} becomes
// {"a":2,"b":3}. The source is left untouched.
JsonValue to_parsed_value(const JsonValue& value) {
  if (value.is_array()) {
    JsonArray elements;
    elements.reserve(value.as_array().size());
    for (const JsonValue& element : value.as_array()) elements.push_back(to_parsed_value(element));
    return JsonValue(std::move(elements));
  }
  if (!value.is_object()) return value;
  const JsonObject& source = value.as_object();
  std::vector<std::uint32_t> order;
  parsed_member_order(source, order);
  JsonObject members;
  members.reserve(order.size());
  // Only the members that are kept get converted; the earlier values of a repeated key are dropped
  // unvisited.
  for (const std::uint32_t i : order) members.emplace_back(source[i].first, to_parsed_value(source[i].second));
  return JsonValue(std::move(members));
}

void read_pair_text(JsonTextReader& reader, std::string_view expected,
                    void (*element)(JsonTextReader&, void*, std::size_t), void* out) {
  if (reader.peek() != '[') reader.fail_invalid_type(expected, reader.null_text());
  reader.begin_array();
  for (std::size_t i = 0; i < 2; ++i) {
    // The array closed early, so `i` is the number of elements present, 0 or 1, and the error is
    // placed at the closing bracket.
    if (!reader.next_element(i == 0)) reader.fail_at(reader.offset() - 1, msg_invalid_length(i, expected));
    element(reader, out, i);
  }
  // A third element is refused without being read.
  if (reader.next_element(false)) reader.fail("trailing characters");
}

void read_pair_value(const JsonValue& value, JsonValueContext& context, std::string_view expected,
                     void (*element)(const JsonValue&, JsonValueContext&, void*, std::size_t), void* out) {
  if (!value.is_array()) fail_value_type(value, context, expected);
  // As from text: the elements present are read in order before the length is judged.
  const JsonArray& elements = value.as_array();
  // The bound keeps a short array from being read past its end; a longer one has its first two
  // elements read before it is refused.
  for (std::size_t i = 0; i < std::min<std::size_t>(2, elements.size()); ++i) element(elements[i], context, out, i);
  if (elements.size() < 2) throw JsonReadError(msg_invalid_length(elements.size(), expected));
  if (elements.size() > 2) fail_surplus_elements(context, elements.size(), 2);
}

// The callbacks are plain function pointers and cannot capture, so the pair travels as a void
// pointer and is cast back. The index passed in is 0 or 1.
void FloatPair::read(JsonTextReader& r, value_type& out) {
  read_pair_text(
      r, "an array of length 2",
      [](JsonTextReader& reader, void* p, std::size_t i) { (*static_cast<value_type*>(p))[i] = read_f64_text(reader, "f64"); },
      &out);
}

// Fills the pair in the same way from a value, with the context handed through so that a null
// element is named as the enclosing record wants.
void FloatPair::read(const JsonValue& v, JsonValueContext& c, value_type& out) {
  read_pair_value(
      v, c, "an array of length 2",
      [](const JsonValue& e, JsonValueContext& context, void* p, std::size_t i) {
        (*static_cast<value_type*>(p))[i] = read_f64_value(e, context, "f64");
      },
      &out);
}

// ---------------------------------------------------------------------------------------------
// Documents.

void read_json_document_with(std::string_view text, void (*body)(JsonTextReader&, void*), void* target) {
  JsonTextReader reader(text);
  try {
    body(reader, target);
    // Inside the try block, so that an error from finishing the document is rendered like one from
    // the body. By then the target has already been filled.
    reader.finish();
  } catch (const JsonReadError& error) {
    // Rendering needs a position, so an error without one is given the place the reader had
    // reached.
    const JsonReadError positioned =
        error.has_offset() ? error : JsonReadError(error.message(), reader.offset());
    // What leaves this function is a new error built from the finished message alone, with no
    // separate offset passed along.
    throw JsonReadError(render_json_error(positioned, text));
  }
}

JsonValue parse_json_document(std::string_view text) {
  return read_json_document<JsonValue>(text);
}

}  // namespace trindle
