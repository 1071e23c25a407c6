// The bracketed text form of the instruction representation:
//   ( [ (add, (temp, 0), [(param, 0), (const, 1)], 2), (label, 3) ], 2, [ 1/2, 3-4𝑖 ] )
// The lexer drops Unicode white space everywhere, inside tokens too ("par am" reads as "param").
#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "evaluator/ostrel/quillara_model.hpp"

namespace trindle {
namespace {

using QuillaraInt = __int128;
using QuillaraUnsigned = unsigned __int128;

// Lies outside ASCII, so next() returns no token when this character stands without a number
// before it; number() takes it only straight after the digits.
constexpr char32_t kImaginaryUnit = 0x1D456;  // mathematical italic small i
// One past the largest Unicode code point, so it cannot equal a decoded character. Being above
// 0x7F, it also makes next() return no token.
constexpr char32_t kNotAscii = 0x110000;     // stands for a byte that is not UTF-8

// One lexeme. A number keeps its fraction unreduced, and a whole number keeps the default
// denominator 1, which is how integer() tells it from a fraction. When `overflow` is set the parts
// have wrapped and must not be used.
struct QuillaraToken {
  enum class Kind : std::uint8_t {
    LeftParen, RightParen, LeftBracket, RightBracket, Comma, Number, Imaginary, Ident, True, False
  };
  Kind kind = Kind::Comma;
  QuillaraInt numerator = 0;
  QuillaraInt denominator = 1;
  bool overflow = false;  // a part does not fit a signed 128-bit integer
  std::string text;
};
using QuillaraTokenKind = QuillaraToken::Kind;

class QuillaraLexer {
 public:
  // Keeps a view, not a copy, so the text must outlive the lexer.
  explicit QuillaraLexer(std::string_view text) noexcept : text_(text) {}

  // A byte offset, not a character count; expect() puts it in its message after the refused token
  // has been consumed.
  std::size_t position() const noexcept { return position_; }

  // The next non-white character, which is not consumed; the input must not end first.
  char32_t peek() {
    std::size_t length = 0;
    return look(length);
  }

  // The next token; none at the end of the input or at a character outside ASCII.
  std::optional<QuillaraToken> next() {
    // Input that ends right after the last token gives none here, while trailing white space gets
    // as far as look(), which stops abruptly.
    if (position_ == text_.size()) return std::nullopt;
    std::size_t length = 0;
    const char32_t c = look(length);
    QuillaraToken token;
    switch (c) {
      case '(': token.kind = QuillaraTokenKind::LeftParen; break;
      case ')': token.kind = QuillaraTokenKind::RightParen; break;
      case '[': token.kind = QuillaraTokenKind::LeftBracket; break;
      case ']': token.kind = QuillaraTokenKind::RightBracket; break;
      case ',': token.kind = QuillaraTokenKind::Comma; break;
      // look() has left the position on the quote, so it is stepped over here; quoted() would
      // otherwise take the opening quote for the closing one and return an empty name.
      case '\'':
        ++position_;
        return quoted();
      default:
        // A sign starts a new number, so 3-4𝑖 comes out as two tokens, 3 and -4𝑖, which
        // constants() joins again.
        if (c == '+' || c == '-' || is_digit(c)) return number();
        if (c >= 0x80) return std::nullopt;
        // Whatever ASCII character is left starts an identifier, punctuation included; such a name
        // is refused later, when the reader looks it up or wanted another kind of token.
        return identifier();
    }
    ++position_;
    return token;
  }

 private:
  static bool is_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

  // Skips white space and decodes the character there; an input that ends first stops abruptly.
  char32_t look(std::size_t& length) {
    // The position moves past white space even when the caller is peek(). On return it stands on
    // the character and `length` is its size in bytes, so a caller consumes it by adding `length`.
    for (;;) {
      if (position_ == text_.size()) throw ostrel::AbruptStop("unexpected end of input");
      const char32_t c = decode(length);
      if (!is_unicode_white_space(c)) return c;
      position_ += length;
    }
  }

  char32_t decode(std::size_t& length) const noexcept {
    const auto byte = static_cast<unsigned char>(text_[position_]);
    if (byte < 0x80) {
      length = 1;
      return byte;
    }
    // A length of 0 from decode_utf8 marks malformed input; `invalid` then supplies the length, so
    // quoted() can copy those bytes unchanged and move on.
    char32_t value = 0;
    std::size_t invalid = 0;
    length = decode_utf8(text_, position_, value, invalid);
    if (length != 0) return value;
    length = invalid;
    return kNotAscii;
  }

  // Reads up to the closing quote, with no escapes and white space dropped. Names with an
  // underscore, such as if_else or external_fun, need this form because identifier() stops at the
  // underscore. A quoted True stays an identifier and is no boolean.
  QuillaraToken quoted() {
    QuillaraToken token;
    token.kind = QuillaraTokenKind::Ident;
    for (;;) {
      std::size_t length = 0;
      const char32_t c = look(length);
      const std::size_t start = position_;
      position_ += length;
      if (c == '\'') return token;
      token.text.append(text_.substr(start, length));
    }
  }

  // Decimal digits, white space between them dropped; none gives 0.
  QuillaraUnsigned digits(bool& overflow) {
    QuillaraUnsigned value = 0;
    for (;;) {
      std::size_t length = 0;
      const char32_t c = look(length);
      if (!is_digit(c)) return value;
      const QuillaraUnsigned digit = c - '0';
      constexpr QuillaraUnsigned kLargest = ~QuillaraUnsigned{0};
      // The bound is divided instead of the value multiplied, so the test itself cannot wrap. The
      // largest 128-bit value ends in 5: when `value` equals that number without its last digit, a
      // digit 5 still fits and a 6 sets the flag. The flag is never cleared here, so later digits
      // cannot hide an earlier wrap.
      if (value > (kLargest - digit) / 10) overflow = true;
      value = value * 10 + digit;
      position_ += length;
    }
  }

  // Reads sign, digits, an optional imaginary unit and an optional denominator, in that order. So
  // 4𝑖/5 is one imaginary token, while in 4/5𝑖 the unit is left unread after the real token 4/5.
  // Each step looks at the following character, so a number that ends the input stops the reader
  // abruptly.
  QuillaraToken number() {
    QuillaraToken token;
    token.kind = QuillaraTokenKind::Number;
    std::size_t length = 0;
    const char32_t sign = look(length);
    const bool negative = sign == '-';
    if (sign == '+' || sign == '-') position_ += length;
    constexpr QuillaraUnsigned kLargestPositive = ~QuillaraUnsigned{0} >> 1;
    const QuillaraUnsigned magnitude = digits(token.overflow);
    // A negative number may be one larger in magnitude, since the signed range runs from -2^127 to
    // 2^127 - 1.
    if (magnitude > kLargestPositive + (negative ? 1 : 0)) token.overflow = true;
    // The sign is applied in unsigned arithmetic, where wrapping is defined: for 5 it gives 2^128
    // - 5, which converts to -5. Negating after the conversion would overflow for a magnitude of
    // 2^127.
    token.numerator = static_cast<QuillaraInt>(negative ? QuillaraUnsigned{0} - magnitude : magnitude);
    if (look(length) == kImaginaryUnit) {
      position_ += length;
      token.kind = QuillaraTokenKind::Imaginary;
    }
    if (look(length) == '/') {
      position_ += length;
      const QuillaraUnsigned denominator = digits(token.overflow);
      if (denominator > kLargestPositive) token.overflow = true;
      token.denominator = static_cast<QuillaraInt>(denominator);
    }
    return token;
  }

  // Takes the first byte unchecked, as next() has already chosen it, then ASCII letters and
  // digits. Since white space is dropped, two words with only a space between them become one
  // name.
  QuillaraToken identifier() {
    QuillaraToken token;
    token.kind = QuillaraTokenKind::Ident;
    token.text.push_back(text_[position_++]);
    for (;;) {
      std::size_t length = 0;
      const char32_t c = look(length);
      const bool alphanumeric = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alphanumeric) break;
      token.text.push_back(static_cast<char>(c));
      position_ += length;
    }
    // Only the unquoted spelling reaches this test, and case matters: true stays an identifier,
    // which boolean() refuses.
    if (token.text == "True") token.kind = QuillaraTokenKind::True;
    if (token.text == "False") token.kind = QuillaraTokenKind::False;
    return token;
  }

  // The position moves only forward, so a token once read cannot be read again; a decision that
  // needs lookahead must use peek().
  std::string_view text_;
  std::size_t position_ = 0;
};

// The order must match `QuillaraOp`, because instruction() casts the index found here to the
// enumeration: pow is at index 2 and becomes `Pow`. A name added or moved in one place must change
// in the other.
constexpr std::string_view kQuillaraTextNames[] = {"add",    "mul",     "pow",   "powf", "fun",  "external_fun",
                                                   "assign", "if_else", "goto", "label", "join"};

// A recursive descent reader: each method consumes exactly the tokens of its own construct,
// leaving the lexer at what follows. A failure throws, so no partial model is returned.
class QuillaraTextReader {
 public:
  explicit QuillaraTextReader(std::string_view text) noexcept : lexer_(text) {}

  QuillaraModel program() {
    QuillaraModel model;
    expect(QuillaraTokenKind::LeftParen, "LeftParen");
    expect(QuillaraTokenKind::LeftBracket, "LeftBracket");
    // The body runs before the first test, so at least one instruction is required; an empty list
    // fails on the missing LeftParen.
    do {
      model.instructions.push_back(instruction());
    } while (list_continues());
    expect(QuillaraTokenKind::Comma, "Comma");
    model.count = unsigned_integer();
    expect(QuillaraTokenKind::Comma, "Comma");
    constants(model.constants);
    expect(QuillaraTokenKind::RightParen, "RightParen");
    return model;
  }

 private:
  [[noreturn]] static void fail(std::string message) { throw TrindleError(ErrorKind::Serialization, std::move(message)); }

  void expect(QuillaraTokenKind kind, std::string_view name) {
    const std::optional<QuillaraToken> token = lexer_.next();
    if (!token || token->kind != kind) fail(fmt::format("cannot find {} at {}", name, lexer_.position()));
  }

  // After a list element: true for a comma, false for the closing bracket.
  bool list_continues() {
    // The closing bracket is consumed here, so a list reader must not expect it again after its
    // loop.
    const std::optional<QuillaraToken> token = lexer_.next();
    if (token && token->kind == QuillaraTokenKind::Comma) return true;
    if (token && token->kind == QuillaraTokenKind::RightBracket) return false;
    fail("expects , or ]");
  }

  std::string identifier() {
    std::optional<QuillaraToken> token = lexer_.next();
    if (!token || token->kind != QuillaraTokenKind::Ident) fail("expects an identifier");
    return std::move(token->text);
  }

  // An integer operand: a whole number that fits the operand.
  QuillaraInt integer(QuillaraInt least, QuillaraInt largest) {
    // Both 64-bit ranges fit in the 128-bit token, so one check serves signed and unsigned
    // operands and the callers' casts cannot lose bits. The flag is tested along with the range
    // because a wrapped numerator could fall inside it.
    const std::optional<QuillaraToken> token = lexer_.next();
    if (!token || token->kind != QuillaraTokenKind::Number || token->denominator != 1 || token->overflow ||
        token->numerator < least || token->numerator > largest) {
      fail("expects a number");
    }
    return token->numerator;
  }
  std::uint64_t unsigned_integer() {
    return static_cast<std::uint64_t>(integer(0, std::numeric_limits<std::uint64_t>::max()));
  }
  std::int64_t signed_integer() {
    return static_cast<std::int64_t>(
        integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  }

  bool boolean() {
    const std::optional<QuillaraToken> token = lexer_.next();
    if (token && token->kind == QuillaraTokenKind::True) return true;
    if (token && token->kind == QuillaraTokenKind::False) return false;
    fail("expects a boolean value");
  }

  // Reads one operand, such as (temp, 0). The name is looked up after the closing parenthesis, so
  // a malformed slot is reported before an unknown name.
  Slot slot() {
    expect(QuillaraTokenKind::LeftParen, "LeftParen");
    const std::string name = identifier();
    expect(QuillaraTokenKind::Comma, "Comma");
    const std::uint64_t index = unsigned_integer();
    expect(QuillaraTokenKind::RightParen, "RightParen");
    static constexpr std::pair<std::string_view, SlotKind> kSlotNames[] = {
        {"param", SlotKind::Param}, {"const", SlotKind::Const}, {"temp", SlotKind::Temp}, {"out", SlotKind::Out}};
    for (const auto& [text, kind] : kSlotNames) {
      if (name == text) return Slot{kind, index};
    }
    fail("unrecognized slot name");
  }

  std::vector<Slot> slot_list() {
    expect(QuillaraTokenKind::LeftBracket, "LeftBracket");
    std::vector<Slot> slots;
    do {
      slots.push_back(slot());
    } while (list_continues());
    return slots;
  }

  // Tags of a function: read and dropped.
  void tag_list() {
    expect(QuillaraTokenKind::LeftBracket, "LeftBracket");
    for (;;) {
      const std::optional<QuillaraToken> token = lexer_.next();
      if (token && token->kind == QuillaraTokenKind::RightBracket) return;
      if (!token || token->kind != QuillaraTokenKind::Ident) fail("expects an identifier");
      if (!list_continues()) return;
    }
  }

  // Operands of an instruction, each introduced by a comma.
  void comma() { expect(QuillaraTokenKind::Comma, "Comma"); }
  Slot comma_slot() {
    comma();
    return slot();
  }
  std::vector<Slot> comma_slot_list() {
    comma();
    return slot_list();
  }
  std::uint64_t comma_unsigned() {
    comma();
    return unsigned_integer();
  }
  bool comma_boolean() {
    comma();
    return boolean();
  }

  QuillaraInstruction instruction() {
    expect(QuillaraTokenKind::LeftParen, "LeftParen");
    const std::string name = identifier();
    const auto* found = std::find(std::begin(kQuillaraTextNames), std::end(kQuillaraTextNames), name);
    if (found == std::end(kQuillaraTextNames)) fail("unrecognized instruction");
    QuillaraInstruction out;
    out.op = static_cast<QuillaraOp>(found - std::begin(kQuillaraTextNames));
    switch (out.op) {
      case QuillaraOp::Add:
      case QuillaraOp::Mul:
        out.slots.push_back(comma_slot());
        out.arguments = comma_slot_list();
        out.number = comma_unsigned();
        break;
      case QuillaraOp::Pow:
        // A braced list is evaluated from left to right, so the operands are read in text order
        // and the destination lands in slot 0. Function call arguments would give no such
        // guarantee.
        out.slots = {comma_slot(), comma_slot()};
        comma();
        out.exponent = signed_integer();
        out.flag = comma_boolean();
        break;
      case QuillaraOp::Powf:
        out.slots = {comma_slot(), comma_slot(), comma_slot()};
        out.flag = comma_boolean();
        break;
      case QuillaraOp::Fun: {
        out.slots.push_back(comma_slot());
        comma();
        const std::string function = identifier();
        // The prefix is added unless the name already starts with composer_: cos becomes
        // quillara_cos.
        out.name = function.starts_with("composer_") ? function : "quillara_" + function;
        comma();
        // Two spellings share this place: a bracket opens the tags, which an argument list must
        // follow, while anything else must be a single slot. Peeking leaves the bracket for
        // tag_list() to consume.
        if (lexer_.peek() == '[') {
          tag_list();
          out.arguments = comma_slot_list();
        } else {
          out.arguments.push_back(slot());
        }
        out.flag = comma_boolean();
        break;
      }
      case QuillaraOp::ExternalFun:
        out.slots.push_back(comma_slot());
        comma();
        out.name = identifier();
        out.arguments = comma_slot_list();
        break;
      case QuillaraOp::Assign:
        out.slots = {comma_slot(), comma_slot()};
        break;
      case QuillaraOp::IfElse:
        out.slots.push_back(comma_slot());
        out.number = comma_unsigned();
        break;
      case QuillaraOp::Goto:
      case QuillaraOp::Label:
        out.number = comma_unsigned();
        break;
      case QuillaraOp::Join:
        out.slots = {comma_slot(), comma_slot(), comma_slot(), comma_slot()};
        break;
    }
    expect(QuillaraTokenKind::RightParen, "RightParen");
    return out;
  }

  // A number of the constants list; refused when it does not fit.
  QuillaraToken number_token() {
    std::optional<QuillaraToken> token = lexer_.next();
    if (!token || (token->kind != QuillaraTokenKind::Number && token->kind != QuillaraTokenKind::Imaginary) || token->overflow) {
      fail("expects a number");
    }
    return std::move(*token);
  }

  // Each element becomes four integers: 3-4𝑖 gives {3, 1, -4, 1} and 1/2 gives {1, 2, 0, 1}. When
  // the closing bracket comes where an element could start, the defaults stand and a real 0 is
  // appended, so an empty list yields one constant.
  void constants(std::vector<QuillaraConstant>& out) {
    expect(QuillaraTokenKind::LeftBracket, "LeftBracket");
    do {
      QuillaraInt parts[4] = {0, 1, 0, 1};
      if (lexer_.peek() != ']') {
        const QuillaraToken first = number_token();
        const bool imaginary_first = first.kind == QuillaraTokenKind::Imaginary;
        parts[imaginary_first ? 2 : 0] = first.numerator;
        parts[imaginary_first ? 3 : 1] = first.denominator;
        // An imaginary first part admits no second one; in 4𝑖+3 the +3 is left for
        // list_continues(), which refuses it.
        const char32_t next = imaginary_first ? 0 : lexer_.peek();
        if (next == '+' || next == '-') {
          const QuillaraToken second = number_token();
          if (second.kind != QuillaraTokenKind::Imaginary) fail("expects a number");
          parts[2] = second.numerator;
          parts[3] = second.denominator;
        }
      }
      QuillaraConstant constant;
      // A zero imaginary numerator makes the constant real, so 3+0𝑖 is stored as the value 3. The
      // casts come before the division, as integer division would turn 1/2 into 0.
      if (parts[2] == 0) {
        constant.value = static_cast<double>(parts[0]) / static_cast<double>(parts[1]);
      } else {
        constant.complex = true;
        for (int i = 0; i < 4; ++i) constant.parts[i] = static_cast<double>(parts[i]);
      }
      out.push_back(constant);
    } while (list_continues());
  }

  QuillaraLexer lexer_;
};

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Malformed bytes count as text and are kept. `end` doubles as the mark that nothing has been
// found yet, since it is above 0 after the first kept character. For a letter between two spaces,
// `start` is 1 and `end` 2; text of white space alone leaves both at 0 and gives an empty view.
std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  for (std::size_t position = 0; position < text.size();) {
    char32_t c = 0;
    std::size_t invalid = 0;
    std::size_t length = decode_utf8(text, position, c, invalid);
    const bool white = length != 0 && is_unicode_white_space(c);
    if (length == 0) length = invalid;
    if (!white) {
      if (end == 0) start = position;
      end = position + length;
    }
    position += length;
  }
  return text.substr(start, end - start);
}

// The model owns its names and numbers, so the text is needed only during this call.
QuillaraModel read_quillara_text(std::string_view text) { return QuillaraTextReader(text).program(); }

}  // namespace trindle
