// The JSON form of the instruction representation:
//   [[{"Add": [{"Temp": 0}, [{"Param": 0}, {"Const": 1}], 2]}, {"Label": 3}], 2, [0.5, {"re": ..., "im": ...}]]
// The model is a three-element array; an instruction or a slot is an object with one key naming
// its variant, the value its content (a fixed-length array, or one integer); a constant is a
// plain number or a complex rational whose four parts are numbers wrapped as {"Single": n}.
//
// These shapes (externally tagged variants carrying tuples) are read here with the JSON reader's
// own pull interface and scalar readers, so that every error is the reader's, with its position.
#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "json/json_error.hpp"
#include "json/record.hpp"
#include "evaluator/ostrel/quillara_model.hpp"

namespace trindle {
namespace {

// The position of a name is cast straight to QuillaraOp, so the order here must match the
// enumerators.
constexpr std::string_view kQuillaraJsonNames[] = {"Add",         "Mul",    "Pow",    "Powf", "Fun",  "ExternalFun",
                                                   "Assign",      "IfElse", "Goto",   "Label", "Join"};
// Positions are cast to SlotKind in the same way, so this order is tied to that enumeration.
constexpr std::string_view kQuillaraSlotNames[] = {"Param", "Const", "Temp", "Out", "Static", "Arg"};

// A fixed-length array: `element(i)` reads element i; an array of another length fails with the
// record mechanism's length errors, named by `expected`.
template <typename Element>
void read_quillara_tuple(JsonTextReader& reader, std::string_view expected, std::size_t length, Element&& element) {
  if (reader.peek() != '[') reader.fail_invalid_type(expected, reader.null_text());
  reader.begin_array();
  for (std::size_t i = 0; i < length; ++i) {
    // A false result means the array closed after i elements, so i is the length found: an array
    // of two where three are expected reports 2.
    if (!reader.next_element(i == 0)) {
      reader.fail_at(reader.offset() - 1,
                     msg_invalid_length(i, fmt::format("{} with {} elements", expected, length)));
    }
    element(i);
  }
  // This call also steps past the closing bracket, so it is needed even when the length is right.
  // The argument marks a first element only for an empty tuple, where the loop has made no call.
  if (reader.next_element(length == 0)) reader.fail("trailing characters");
}

// An object with one key naming a variant of `names`; `content(index)` reads its value.
template <typename Content>
void read_quillara_variant(JsonTextReader& reader, std::string_view expected, std::span<const std::string_view> names,
                           Content&& content) {
  if (reader.peek() != '{') reader.fail_invalid_type(expected, reader.null_text());
  reader.begin_object();
  // An empty object names no variant, so it is refused before a key is asked for.
  if (reader.peek() == '}') reader.fail("expected value");
  std::string_view key;
  std::size_t key_offset = 0;
  reader.next_key(true, key, key_offset);
  const auto found = std::find(names.begin(), names.end(), key);
  // The offset of the key was kept so that the error points at the unknown name and not at what
  // follows it.
  if (found == names.end()) reader.fail_at(key_offset, msg_unknown_variant(key, names));
  // The callback must consume exactly the one value behind the key, since the next character is
  // then expected to be the closing brace.
  content(static_cast<std::size_t>(found - names.begin()));
  const int close = reader.peek();
  if (close == JsonTextReader::kEnd) reader.fail("EOF while parsing an object");
  // A comma fails here too, which is how a second key is refused.
  if (close != '}') reader.fail("expected value");
  // The next character is known to be the closing brace, so this call reads no key and only leaves
  // the object.
  reader.next_key(false, key, key_offset);
}

std::uint64_t read_quillara_unsigned(JsonTextReader& reader) {
  return read_unsigned_text(reader, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Slot read_quillara_slot(JsonTextReader& reader) {
  Slot slot;
  read_quillara_variant(reader, "enum Slot", kQuillaraSlotNames, [&](std::size_t kind) {
    slot.kind = static_cast<SlotKind>(kind);
    slot.index = read_quillara_unsigned(reader);
  });
  return slot;
}

// An empty array is accepted and gives no slots.
std::vector<Slot> read_quillara_slots(JsonTextReader& reader) {
  if (reader.peek() != '[') reader.fail_invalid_type("a sequence", reader.null_text());
  std::vector<Slot> slots;
  reader.begin_array();
  for (bool first = true; reader.next_element(first); first = false) slots.push_back(read_quillara_slot(reader));
  return slots;
}

// Slots standing directly in the tuple go to `slots` in the order read, and a nested list goes to
// `arguments`. The Add example at the top thus gives slots [Temp 0], arguments [Param 0, Const 1]
// and number 2. Fields a variant does not use keep their defaults.
QuillaraInstruction read_quillara_instruction(JsonTextReader& reader) {
  QuillaraInstruction out;
  read_quillara_variant(reader, "enum Instruction", kQuillaraJsonNames, [&](std::size_t variant) {
    out.op = static_cast<QuillaraOp>(variant);
    // Names the variant in the type and length errors of the tuple reader.
    const std::string expected = fmt::format("tuple variant Instruction::{}", kQuillaraJsonNames[variant]);
    auto slot = [&] { out.slots.push_back(read_quillara_slot(reader)); };
    switch (out.op) {
      case QuillaraOp::Add:
      case QuillaraOp::Mul:
        // The callback runs once per position, in ascending order, and each position must consume
        // one element; a position matched by no branch would leave its value unread.
        read_quillara_tuple(reader, expected, 3, [&](std::size_t i) {
          if (i == 0) slot();
          if (i == 1) out.arguments = read_quillara_slots(reader);
          if (i == 2) out.number = read_quillara_unsigned(reader);
        });
        return;
      case QuillaraOp::Pow:
        // Two slots, then a signed integer exponent and a flag; Powf takes its exponent position
        // as a third slot.
        read_quillara_tuple(reader, expected, 4, [&](std::size_t i) {
          if (i < 2) slot();
          if (i == 2) {
            out.exponent = read_signed_text(reader, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max(), "i64");
          }
          if (i == 3) out.flag = read_bool_text(reader);
        });
        return;
      case QuillaraOp::Powf:
        read_quillara_tuple(reader, expected, 4, [&](std::size_t i) {
          if (i < 3) slot();
          if (i == 3) out.flag = read_bool_text(reader);
        });
        return;
      case QuillaraOp::Fun:
      case QuillaraOp::ExternalFun:
        // ExternalFun has no fourth element, so position 3 is never reached for it and its flag
        // keeps the default.
        read_quillara_tuple(reader, expected, out.op == QuillaraOp::Fun ? 4 : 3, [&](std::size_t i) {
          if (i == 0) slot();
          if (i == 1) out.name = read_string_text(reader);
          if (i == 2) out.arguments = read_quillara_slots(reader);
          if (i == 3) out.flag = read_bool_text(reader);
        });
        return;
      case QuillaraOp::Assign:
        read_quillara_tuple(reader, expected, 2, [&](std::size_t) { slot(); });
        return;
      case QuillaraOp::IfElse:
        read_quillara_tuple(reader, expected, 2, [&](std::size_t i) {
          if (i == 0) slot();
          if (i == 1) out.number = read_quillara_unsigned(reader);
        });
        return;
      case QuillaraOp::Goto:
      case QuillaraOp::Label:
        // The content is a bare integer, not an array of one, so no tuple is read.
        out.number = read_quillara_unsigned(reader);
        return;
      case QuillaraOp::Join:
        read_quillara_tuple(reader, expected, 4, [&](std::size_t) { slot(); });
        return;
    }
  });
  return out;
}

// The members of an object named `a` and `b`, each exactly once, other keys ignored; or the two
// elements of a two-element array.
bool quillara_pair(const JsonValue& value, std::string_view a, std::string_view b, const JsonValue*& first,
                   const JsonValue*& second) {
  // Both pointers start as null so that the object branch can tell a missing member from one
  // already seen. On success they point into `value` and are valid only as long as it is; after a
  // false result they must not be used.
  first = second = nullptr;
  if (value.is_array()) {
    // The array form goes by position alone: the first element stands for `a`, the second for `b`.
    if (value.as_array().size() != 2) return false;
    first = &value.as_array()[0];
    second = &value.as_array()[1];
    return true;
  }
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.as_object()) {
    const JsonValue** slot = key == a ? &first : key == b ? &second : nullptr;
    if (slot == nullptr) continue;
    // A pointer already set means the key occurred before, and the whole pair is refused.
    if (*slot != nullptr) return false;
    *slot = &member;
  }
  return first != nullptr && second != nullptr;
}

// {"Single": n}.
bool quillara_wrapped_number(const JsonValue& value, double& out) {
  // Unlike in a pair, an extra key is not ignored here: the object must hold exactly one member.
  if (!value.is_object() || value.as_object().size() != 1) return false;
  const auto& [key, member] = value.as_object()[0];
  if (key != "Single" || !member.is_number()) return false;
  out = member.number_as_double();
  return true;
}

bool quillara_rational(const JsonValue& value, double& numerator, double& denominator) {
  const JsonValue* n = nullptr;
  const JsonValue* d = nullptr;
  // The pair must be tested first, because n and d are null or incomplete until it succeeds.
  return quillara_pair(value, "numerator", "denominator", n, d) && quillara_wrapped_number(*n, numerator) &&
         quillara_wrapped_number(*d, denominator);
}

void read_quillara_constant(const JsonValue& value, JsonValueContext&, void* target) {
  // The target must be the constants vector that read_quillara_model passes, as the cast is
  // unchecked.
  auto& constants = *static_cast<std::vector<QuillaraConstant>*>(target);
  QuillaraConstant constant;
  const JsonValue* re = nullptr;
  const JsonValue* im = nullptr;
  // The complex form is tried first, and the parts are filled as re numerator, re denominator, im
  // numerator, im denominator. So re 1/2 and im 0/1 give 1, 2, 0, 1. A failed attempt may leave
  // some parts written, but then the value is an array or object, which cannot pass the number
  // test below and ends in the error.
  if (quillara_pair(value, "re", "im", re, im) && quillara_rational(*re, constant.parts[0], constant.parts[1]) &&
      quillara_rational(*im, constant.parts[2], constant.parts[3])) {
    constant.complex = true;
  } else if (value.is_number()) {
    constant.value = value.number_as_double();
  } else {
    throw JsonReadError("data did not match any variant of untagged enum ConstType");
  }
  constants.push_back(constant);
}

// The three elements are read strictly by position: instructions, count, constants. Each is added
// to the model as it is read, so an error partway leaves the model partly filled.
void read_quillara_model(JsonTextReader& reader, QuillaraModel& model) {
  read_quillara_tuple(reader, "tuple struct QuillaraModel", 3, [&](std::size_t i) {
    if (i == 0) {
      if (reader.peek() != '[') reader.fail_invalid_type("a sequence", reader.null_text());
      reader.begin_array();
      for (bool first = true; reader.next_element(first); first = false) {
        model.instructions.push_back(read_quillara_instruction(reader));
      }
    } else if (i == 1) {
      model.count = read_quillara_unsigned(reader);
    } else {
      if (reader.peek() != '[') reader.fail_invalid_type("a sequence", reader.null_text());
      reader.begin_array();
      for (bool first = true; reader.next_element(first); first = false) {
        // A constant's form is known only from its content, so it is handed over as a whole
        // JsonValue instead of being pulled piece by piece like the instructions.
        read_ahead(reader, read_quillara_constant, &model.constants);
      }
    }
  });
}

}  // namespace

QuillaraModel read_quillara_json(std::string_view text) {
  QuillaraModel model;
  // The lambda captures nothing, so the model reaches it through the untyped target pointer, which
  // must be the address of a QuillaraModel.
  read_json_document_with(
      text, [](JsonTextReader& reader, void* target) { read_quillara_model(reader, *static_cast<QuillaraModel*>(target)); },
      &model);
  return model;
}

}  // namespace trindle
