// The instruction representation of an evaluation program exported by Quillara, and its two
// written forms: the bracketed text form and the JSON form. Both read into one `QuillaraModel`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evaluator/ostrel/compiler.hpp"

namespace trindle {

using ostrel::Slot;
using ostrel::SlotKind;

// A constant: real, held already divided, or complex, held as its four parts (real numerator,
// real denominator, imaginary numerator, imaginary denominator), divided when handed on.
struct QuillaraConstant {
  bool complex = false;
  double value = 0;
  std::array<double, 4> parts{};
};

enum class QuillaraOp : std::uint8_t { Add, Mul, Pow, Powf, Fun, ExternalFun, Assign, IfElse, Goto, Label, Join };

// One instruction. `slots` holds the slot operands in order, the destination first (IfElse: the
// condition; Join: all four); `arguments` the argument list of Add, Mul, Fun and ExternalFun;
// `number` the count of Add and Mul or the label of IfElse, Goto and Label.
struct QuillaraInstruction {
  QuillaraOp op = QuillaraOp::Add;
  std::vector<Slot> slots;
  std::vector<Slot> arguments;
  std::uint64_t number = 0;
  std::int64_t exponent = 0;  // Pow
  bool flag = false;          // Pow, Powf, Fun
  std::string name;           // Fun, ExternalFun
};

struct QuillaraModel {
  std::vector<QuillaraInstruction> instructions;
  std::uint64_t count = 0;  // read, not used
  std::vector<QuillaraConstant> constants;
};

// The bracketed text form. A failure is a Serialization error with one of the reader's messages;
// input that ends where another character must be examined stops the reader abruptly
// (`ostrel::AbruptStop` "unexpected end of input"). The reader refuses what it cannot read with
// "expects a number": a constants element that is not a number, a real part followed by a sign
// that does not begin an imaginary part, a number that does not fit 128 bits, and an integer
// operand that is negative or does not fit its 64 bits.
QuillaraModel read_quillara_text(std::string_view text);

// The JSON form, read with the strict JSON reader; its failures are the reader's errors.
QuillaraModel read_quillara_json(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;
// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace trindle
