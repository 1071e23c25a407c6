/*
 * Checks read_quillara_text, which turns the parenthesised text form of a program into a
 * QuillaraModel: a list of instructions, a count and a list of constants. Accepted inputs are
 * compared field by field with the model, while refused inputs go through read_text_failure, which
 * requires a Serialization failure and hands back its message for an exact comparison. Input that
 * stops where a character is still needed takes a third path and throws ostrel::AbruptStop. The
 * trimming of Unicode white space is tested by itself.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "evaluator/ostrel/quillara_model.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::TextCase;

Slot slot_of(SlotKind kind, std::uint64_t index) { return Slot{kind, index}; }

// Uses EXPECT_EQ because the ASSERT macros return void and cannot stand in a function with a
// result. A wrong failure kind is therefore recorded, and the message is still returned for the
// caller to compare.
std::string read_text_failure(const std::string& text) {
  const test::Failure failure = failure_of([&] { read_quillara_text(text); });
  EXPECT_EQ(failure.kind, "Serialization") << text;
  return failure.message;
}

TEST(QuillaraText, ReadsTheLabelExample) {
  const QuillaraModel model = read_quillara_text("( [ (label, 0) ], 0, [ ] )");
  ASSERT_EQ(model.instructions.size(), 1u);
  EXPECT_EQ(model.instructions[0].op, QuillaraOp::Label);
  EXPECT_EQ(model.instructions[0].number, 0u);
  EXPECT_EQ(model.count, 0u);
  // The blank list [ ] yields one constant, a real zero, so the size must be 1 and not 0 before
  // element 0 is read.
  ASSERT_EQ(model.constants.size(), 1u);
  EXPECT_FALSE(model.constants[0].complex);
  EXPECT_EQ(model.constants[0].value, 0.0);
}

TEST(QuillaraText, ReadsEveryInstructionKind) {
  const QuillaraModel model = read_quillara_text(
      "( [ (add, (temp, 0), [(param, 0), (const, 1)], 2),"
      "    (mul, (out, 1), [(temp, 0)], 1),"
      "    (pow, (temp, 2), (param, 1), -3, True),"
      "    (powf, (temp, 3), (param, 0), (param, 1), False),"
      "    (fun, (temp, 4), sin, (param, 0), False),"
      "    ('external_fun', (temp, 5), 'hook', [(param, 0), (param, 1)]),"
      "    (assign, (out, 0), (temp, 4)),"
      "    ('if_else', (temp, 0), 7),"
      "    (goto, 8),"
      "    (label, 7),"
      "    (join, (temp, 6), (temp, 0), (temp, 2), (temp, 3)) ], 11, [ 1, 2 ] )");
  // Fatal on a mismatch, because the checks below index up to in[10], which would run past the end
  // of a shorter list.
  ASSERT_EQ(model.instructions.size(), 11u);
  const auto& in = model.instructions;
  EXPECT_EQ(in[0].op, QuillaraOp::Add);
  EXPECT_EQ(in[0].slots, std::vector<Slot>{slot_of(SlotKind::Temp, 0)});
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces, though not at those inside parentheses.
  EXPECT_EQ(in[0].arguments, (std::vector<Slot>{slot_of(SlotKind::Param, 0), slot_of(SlotKind::Const, 1)}));
  // For add and mul, number holds the trailing operand, here 2; for if_else, goto and label it
  // holds the label, such as 7 or 8.
  EXPECT_EQ(in[0].number, 2u);
  EXPECT_EQ(in[1].op, QuillaraOp::Mul);
  EXPECT_EQ(in[1].slots, std::vector<Slot>{slot_of(SlotKind::Out, 1)});
  EXPECT_EQ(in[2].op, QuillaraOp::Pow);
  EXPECT_EQ(in[2].exponent, -3);
  EXPECT_TRUE(in[2].flag);
  EXPECT_EQ(in[3].op, QuillaraOp::Powf);
  // The target and both operands are slots here, giving 3, whereas pow keeps its literal exponent
  // -3 in a field of its own.
  EXPECT_EQ(in[3].slots.size(), 3u);
  EXPECT_FALSE(in[3].flag);
  EXPECT_EQ(in[4].op, QuillaraOp::Fun);
  // The bare word sin gains the quillara_ prefix on reading.
  EXPECT_EQ(in[4].name, "quillara_sin");
  EXPECT_EQ(in[5].op, QuillaraOp::ExternalFun);
  EXPECT_EQ(in[5].name, "hook");  // stored unchanged
  EXPECT_EQ(in[5].arguments.size(), 2u);
  EXPECT_EQ(in[6].op, QuillaraOp::Assign);
  EXPECT_EQ(in[6].slots, (std::vector<Slot>{slot_of(SlotKind::Out, 0), slot_of(SlotKind::Temp, 4)}));
  EXPECT_EQ(in[7].op, QuillaraOp::IfElse);
  EXPECT_EQ(in[7].number, 7u);
  EXPECT_EQ(in[8].op, QuillaraOp::Goto);
  EXPECT_EQ(in[8].number, 8u);
  EXPECT_EQ(in[9].op, QuillaraOp::Label);
  EXPECT_EQ(in[10].op, QuillaraOp::Join);
  EXPECT_EQ(in[10].slots.size(), 4u);
  EXPECT_EQ(model.count, 11u);
  EXPECT_EQ(model.constants.size(), 2u);
}

TEST(QuillaraText, FunctionNamesAndForms) {
  const QuillaraModel model = read_quillara_text(
      "( [ (fun, (temp, 0), exp, (param, 0), False),"
      "    (fun, (temp, 0), 'composer_sq', [a, b], [(param, 0), (param, 1)], True),"
      "    (fun, (temp, 0), cos, [], [(param, 0)], False) ], 0, [] )");
  EXPECT_EQ(model.instructions[0].name, "quillara_exp");
  // A single slot in place of a list is stored as an argument list of one, the same field that the
  // bracketed forms fill.
  EXPECT_EQ(model.instructions[0].arguments, std::vector<Slot>{slot_of(SlotKind::Param, 0)});
  EXPECT_EQ(model.instructions[1].name, "composer_sq");
  EXPECT_EQ(model.instructions[1].arguments.size(), 2u);
  EXPECT_TRUE(model.instructions[1].flag);
  EXPECT_EQ(model.instructions[2].name, "quillara_cos");
}

TEST(QuillaraText, Constants) {
  const QuillaraModel model = read_quillara_text("( [ (label, 0) ], 0, [ 3-4𝑖, 2𝑖, 1/0, 3𝑖/4, -6/4, 5+0𝑖, ] )");
  const auto& c = model.constants;
  ASSERT_EQ(c.size(), 7u);
  EXPECT_TRUE(c[0].complex);
  // The four parts are real numerator, real denominator, imaginary numerator and imaginary
  // denominator, so 3-4𝑖 gives 3/1 and -4/1, with the sign kept on the numerator.
  EXPECT_EQ(c[0].parts, (std::array<double, 4>{3, 1, -4, 1}));
  EXPECT_EQ(c[1].parts, (std::array<double, 4>{0, 1, 2, 1}));
  EXPECT_FALSE(c[2].complex);
  // A zero denominator is not refused: 1/0 is read as a real value and becomes infinity.
  EXPECT_TRUE(std::isinf(c[2].value));
  EXPECT_EQ(c[3].parts, (std::array<double, 4>{0, 1, 3, 4}));  // the unit comes before the denominator
  // Stored as the quotient: -6 / 4 = -1.5, which a double holds exactly, so the equality needs no
  // tolerance.
  EXPECT_EQ(c[4].value, -1.5);
  EXPECT_FALSE(c[5].complex);  // a zero imaginary numerator makes it real
  EXPECT_EQ(c[5].value, 5.0);
  EXPECT_FALSE(c[6].complex);  // the trailing comma adds a zero
  EXPECT_EQ(c[6].value, 0.0);
}

TEST(QuillaraText, LenientWhereItMayBe) {
  // White space inside tokens, 3/1 as an integer, anything after the final parenthesis.
  const QuillaraModel model = read_quillara_text("( [ (lab el, 1 2), (assign, (te mp, 3/1), (par am, 0)) ], 0, [] ) tail");
  EXPECT_EQ(model.instructions[0].number, 12u);
  // 3/1 passes because its denominator is 1; a refusal case shows that 6/2 does not, although its
  // quotient is whole too.
  EXPECT_EQ(model.instructions[1].slots, (std::vector<Slot>{slot_of(SlotKind::Temp, 3), slot_of(SlotKind::Param, 0)}));
  // -0 is not negative.
  EXPECT_EQ(read_quillara_text("( [ (label, -0) ], 0, [] )").instructions[0].number, 0u);
}

TEST(QuillaraText, RefusalsCarryTheReadersMessages) {
  // The position in a cannot-find message lies just past the token that was read instead: in the
  // first case ] has index 4, so the message says 5. When no token could be read the position
  // stays where it was, which is 2 for é and 16, the length of the text, for the missing comma.
  // The large literals near the end are the first values beyond their ranges: 2^127 for a
  // constant, 2^64 for an unsigned number and 2^63 for the exponent.
  const TextCase cases[] = {
      {"( [ ], 0, [ ] )", "cannot find LeftParen at 5"},
      {"( [ (label, 0) ]", "cannot find Comma at 16"},
      {"( é", "cannot find LeftBracket at 2"},
      {"( [ (label, 0) ], 0, [ ] ]", "cannot find RightParen at 26"},
      {"( [ (if_else, (temp, 0), 1) ], 0, [] )", "unrecognized instruction"},
      {"( [ (Label, 0) ], 0, [] )", "unrecognized instruction"},
      {"( [ (3, 0) ], 0, [] )", "expects an identifier"},
      {"( [ (assign, (tmp, 0), (param, 0)) ], 0, [] )", "unrecognized slot name"},
      {"( [ (assign, (temp, 0) (param, 0)) ], 0, [] )", "cannot find Comma at 24"},
      {"( [ (assign, (3, 0), (param, 0)) ], 0, [] )", "expects an identifier"},
      {"( [ (label, 6/2) ], 0, [] )", "expects a number"},
      {"( [ (label, x) ], 0, [] )", "expects a number"},
      {"( [ (pow, (temp, 0), (param, 0), 2, 1) ], 0, [] )", "expects a boolean value"},
      {"( [ (pow, (temp, 0), (param, 0), 2, 'True') ], 0, [] )", "expects a boolean value"},
      {"( [ (label, 0) ) ], 0, [] )", "expects , or ]"},
      {"( [ (add, (temp, 0), [ ], 0) ], 0, [] )", "cannot find LeftParen at 24"},
      {"( [ (add, (temp, 0), [(param, 0), ], 0) ], 0, [] )", "cannot find LeftParen at 35"},
      {"( [ (add, (temp, 0), [(param, 0) (param, 1)], 0) ], 0, [] )", "expects , or ]"},
      {"( [ (fun, (temp, 0), 'f', [a 'b'], [(param, 0)], True) ], 0, [] )", "expects , or ]"},
      {"( [ (fun, (temp, 0), 'f', [a, 1], [(param, 0)], True) ], 0, [] )", "expects an identifier"},
      {"( [ (fun, (temp, 0), 'f', [,], [(param, 0)], True) ], 0, [] )", "expects an identifier"},
      {"( [ (fun, (temp, 0), 3, (param, 0), True) ], 0, [] )", "expects an identifier"},
      {"( [ (label, 0) ], 0, [ 1 'x' ] )", "expects , or ]"},
      {"( [ (label, 0) ], 0, [ 1 ) )", "expects , or ]"},
      // What the reader cannot read is refused, not skipped, dropped or wrapped.
      {"( [ (label, 0) ], 0, [ 3+4 ] )", "expects a number"},
      {"( [ (label, 0) ], 0, [ 3 -1/2 ] )", "expects a number"},
      {"( [ (label, 0) ], 0, [ 'name', 2 ] )", "expects a number"},
      {"( [ (label, 0) ], 0, [ True ] )", "expects a number"},
      {"( [ (label, 0) ], 0, [ 1, 170141183460469231731687303715884105728 ] )", "expects a number"},
      {"( [ (label, 0) ], 0, [ 1/170141183460469231731687303715884105728 ] )", "expects a number"},
      {"( [ (label, 18446744073709551616) ], 0, [] )", "expects a number"},
      {"( [ (assign, (temp, -1), (param, 0)) ], 0, [] )", "expects a number"},
      {"( [ (label, 0) ], -1, [] )", "expects a number"},
      {"( [ (pow, (temp, 0), (param, 0), 9223372036854775808, True) ], 0, [] )", "expects a number"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(read_text_failure(c.text), c.message) << c.text;
}

// Takes the last values that still fit: 2^64 - 1 for a label, -2^63 for an exponent and -2^127 for
// a constant. The negative limits are accepted although the same digits without the sign are
// refused, so a range check has to take the sign into account.
TEST(QuillaraText, IntegerOperandsSpanTheirWidth) {
  const QuillaraModel model = read_quillara_text(
      "( [ (label, 18446744073709551615), (pow, (temp, 0), (param, 0), -9223372036854775808, True) ], 0, [ "
      "-170141183460469231731687303715884105728 ] )");
  EXPECT_EQ(model.instructions[0].number, 18446744073709551615u);
  EXPECT_EQ(model.instructions[1].exponent, std::numeric_limits<std::int64_t>::min());
  // A power of two is exact in a double, so -2^127 compares equal without rounding.
  EXPECT_EQ(model.constants[0].value, -0x1p127);
}

TEST(QuillaraText, InputEndingWhereACharacterMustBeExaminedStopsAbruptly) {
  // The cuts fall inside a quoted name, inside a number, inside an identifier and twice after
  // trailing blanks. The blanks matter: the same text ending right at ] is refused with a missing
  // comma instead, as the refusal table shows.
  for (const std::string text : {"( [ (fun, (temp, 0), 'quillara", "( [ (label, 0", "( [ (label", "( [ (label, 0) ]   ",
                                 "( [ (label, 0) ], 0, [ "}) {
    try {
      read_quillara_text(text);
      // Without this line a text that was read successfully would pass the test unnoticed.
      ADD_FAILURE() << "read: " << text;
    } catch (const ostrel::AbruptStop& stop) {
      EXPECT_STREQ(stop.what(), "unexpected end of input") << text;
    }
  }
}

TEST(QuillaraText, TrimsUnicodeWhiteSpace) {
  // U+3000, U+2029, U+00A0 and U+0085 take two or three bytes in UTF-8, so a trim that looked for
  // ASCII blanks alone would miss them. The blanks inside ( x ) stay, and a string made of white
  // space alone becomes empty.
  EXPECT_EQ(trim_unicode_white_space("\u3000 \n( x )\u2029\t"), "( x )");
  EXPECT_EQ(trim_unicode_white_space("\u00a0\u0085 \n"), "");
  EXPECT_EQ(trim_unicode_white_space("a"), "a");
}

}  // namespace
}  // namespace trindle
