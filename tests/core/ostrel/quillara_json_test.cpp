/*
 * Checks the JSON reader for Quillara programs against literal texts: which model fields each
 * instruction fills, which spellings of a constant are accepted, and the exact message and
 * position of each refusal. The input is an array of three elements: instructions, a count and
 * constants. Accepted texts are compared field by field, while refused ones go through failure_of,
 * which yields the error's kind and message for comparison.
 */
#include <string>

#include <gtest/gtest.h>

#include "evaluator/ostrel/quillara_model.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::TextCase;

TEST(QuillaraJson, ReadsEveryInstructionKind) {
  const QuillaraModel model = read_quillara_json(R"([[
      {"Add": [{"Temp": 0}, [{"Param": 0}, {"Const": 1}], 2]},
      {"Mul": [{"Out": 1}, [], 0]},
      {"Pow": [{"Temp": 2}, {"Param": 1}, -3, true]},
      {"Powf": [{"Temp": 3}, {"Static": 0}, {"Arg": 1}, false]},
      {"Fun": [{"Temp": 4}, "exp", [{"Param": 0}], false]},
      {"ExternalFun": [{"Temp": 5}, "hook", [{"Param": 0}]]},
      {"Assign": [{"Out": 0}, {"Temp": 4}]},
      {"IfElse": [{"Temp": 0}, 7]},
      {"Goto": 8},
      {"Label": 18446744073709551615},
      {"Join": [{"Temp": 6}, {"Temp": 0}, {"Temp": 2}, {"Temp": 3}]}
    ], 11, []])");
  // Different instructions share the same fields: number holds the trailing count of Add, the 7 of
  // IfElse and the value of Label, while slots holds the operands in written order.
  const auto& in = model.instructions;
  ASSERT_EQ(in.size(), 11u);
  EXPECT_EQ(in[0].op, QuillaraOp::Add);
  EXPECT_EQ(in[0].arguments, (std::vector<Slot>{{SlotKind::Param, 0}, {SlotKind::Const, 1}}));
  EXPECT_EQ(in[0].number, 2u);
  EXPECT_TRUE(in[1].arguments.empty());  // unlike the bracketed form
  EXPECT_EQ(in[2].exponent, -3);
  EXPECT_TRUE(in[2].flag);
  EXPECT_EQ(in[3].slots, (std::vector<Slot>{{SlotKind::Temp, 3}, {SlotKind::Static, 0}, {SlotKind::Arg, 1}}));
  EXPECT_EQ(in[4].name, "exp");  // taken verbatim
  EXPECT_EQ(in[5].op, QuillaraOp::ExternalFun);
  EXPECT_EQ(in[5].name, "hook");
  EXPECT_EQ(in[6].op, QuillaraOp::Assign);
  EXPECT_EQ(in[7].number, 7u);
  EXPECT_EQ(in[8].op, QuillaraOp::Goto);
  // This is 2^64 - 1, which a double cannot hold exactly, so the test would fail if integers were
  // read through floating point.
  EXPECT_EQ(in[9].number, 18446744073709551615u);
  EXPECT_EQ(in[10].slots.size(), 4u);
  EXPECT_EQ(model.count, 11u);
  EXPECT_TRUE(model.constants.empty());
}

TEST(QuillaraJson, Constants) {
  // A plain number gives a real constant. A complex one is an object with re and im or an array of
  // the two, and each part is in turn an object or a numerator and denominator pair. Key order
  // does not matter, and the extra keys "note" and "other" are ignored.
  const QuillaraModel model = read_quillara_json(R"([[{"Label": 0}], 0, [
      2.5,
      -3,
      {"re": {"numerator": {"Single": 1}, "denominator": {"Single": 2}}, "im": [{"Single": 0}, {"Single": 1}]},
      [{"numerator": {"Single": 7}, "denominator": {"Single": 1}, "note": 1}, [{"Single": 1.5}, {"Single": 2}]],
      {"im": [{"Single": 1}, {"Single": 0}], "other": null, "re": [{"Single": 0}, {"Single": 1}]}
    ]])");
  const auto& c = model.constants;
  ASSERT_EQ(c.size(), 5u);
  EXPECT_FALSE(c[0].complex);
  EXPECT_EQ(c[0].value, 2.5);
  EXPECT_EQ(c[1].value, -3.0);
  EXPECT_TRUE(c[2].complex);
  // The order is real numerator, real denominator, imaginary numerator, imaginary denominator, so
  // this is 1/2 + 0i.
  EXPECT_EQ(c[2].parts, (std::array<double, 4>{1, 2, 0, 1}));
  EXPECT_EQ(c[3].parts, (std::array<double, 4>{7, 1, 1.5, 2}));
  // The imaginary part is written first but still lands in the last two places. Its zero
  // denominator is kept as read; the reader does not divide.
  EXPECT_EQ(c[4].parts, (std::array<double, 4>{0, 1, 1, 0}));
}

TEST(QuillaraJson, RefusalsAreTheReadersErrors) {
  // A bad constant gives this one message whatever is wrong inside it. The column is the one just
  // after the whole constant: "1" fills columns 22 to 24 and the error is reported at 25.
  const std::string untagged = "data did not match any variant of untagged enum ConstType";
  // Columns count from 1. A value of the wrong type or out of range is reported at its first
  // character, as with -1 at column 18, and an array that is too short at its closing bracket. An
  // instruction object must have exactly one key, so both an empty object and a second key are
  // refused. Unlike the objects around it, a Single object accepts no extra key, and a repeated re
  // is refused too.
  const TextCase cases[] = {
      {R"([[{"Nope": 1}], 0, []])",
       "unknown variant `Nope`, expected one of `Add`, `Mul`, `Pow`, `Powf`, `Fun`, `ExternalFun`, `Assign`, `IfElse`, "
       "`Goto`, `Label`, `Join` at line 1 column 4"},
      {R"([[{"Goto": {"Register": 1}}], 0, []])", "invalid type: map, expected u64 at line 1 column 12"},
      {R"([[{"Assign": [{"Temp": 0}, {"Reg": 1}]}], 0, []])",
       "unknown variant `Reg`, expected one of `Param`, `Const`, `Temp`, `Out`, `Static`, `Arg` at line 1 column 29"},
      {R"([[{"Label": 0, "Goto": 1}], 0, []])", "expected value at line 1 column 14"},
      {R"([[{}], 0, []])", "expected value at line 1 column 4"},
      {R"([[{"Label": 0}, "Goto"], 0, []])", "invalid type: string \"Goto\", expected enum Instruction at line 1 column 17"},
      {R"([[{"Pow": [{"Temp": 0}, {"Param": 0}, 2]}], 0, []])",
       "invalid length 3, expected tuple variant Instruction::Pow with 4 elements at line 1 column 40"},
      {R"([[{"Assign": [{"Temp": 0}, {"Param": 0}, {"Param": 1}]}], 0, []])", "trailing characters at line 1 column 42"},
      {R"([[{"Label": 0}], 0])", "invalid length 2, expected tuple struct QuillaraModel with 3 elements at line 1 column 19"},
      {R"([[{"Label": 0}], 0, [], 4])", "trailing characters at line 1 column 25"},
      {R"([[{"Label": 0}], 0, []] x)", "trailing characters at line 1 column 25"},
      {R"([[{"Label": 0}], -1, []])", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
      {R"([[{"Label": 1.0}], 0, []])", "invalid type: floating point `1.0`, expected u64 at line 1 column 13"},
      {R"([[{"Pow": [{"Temp": 0}, {"Param": 0}, 9223372036854775808, true]}], 0, []])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {R"([[{"Label": 0}], 0, [{"re": [{"Single": 1}, {"Single": 2}]}]])", untagged + " at line 1 column 60"},
      {R"([[{"Label": 0}], 0, [[[{"Single": 1}, {"Single": 2}, {"Single": 3}], [{"Single": 0}, {"Single": 1}]]]])",
       untagged + " at line 1 column 101"},
      {R"([[{"Label": 0}], 0, [{"re": [{"Single": 1}, {"Single": 2}], "re": [{"Single": 1}, {"Single": 2}], "im": [{"Single": 0}, {"Single": 1}]}]])",
       untagged + " at line 1 column 136"},
      {R"([[{"Label": 0}], 0, [[[{"Single": 1, "x": 0}, {"Single": 2}], [{"Single": 0}, {"Single": 1}]]]])", untagged + " at line 1 column 94"},
      {R"([[{"Label": 0}], 0, ["1"]])", untagged + " at line 1 column 25"},
  };
  for (const TextCase& c : cases) {
    // The returned model is ignored, as these cases are expected to throw before there is one.
    const test::Failure failure = failure_of([&] { read_quillara_json(c.text); });
    EXPECT_EQ(failure.kind, "Serialization") << c.text;
    EXPECT_EQ(failure.message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace trindle
