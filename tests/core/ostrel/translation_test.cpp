/*
 * Drives translate_quillara_instructions from program text, in either the parenthesised or the
 * JSON form, and compares refusals by their exact message. Accepted programs are compared through
 * image_of, which serialises the whole application, so two texts count as equal only when their
 * bytes agree. A reader's AbruptStop is expected to pass through the translation unconverted.
 */
#include <string>

#include <gtest/gtest.h>

#include "ostrel/ostrel_test_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::TextCase;

// The compiler's refusal of a translation, or "ok".
std::string translation_refusal(const std::string& text, std::uint64_t inputs = 2) {
  // Only CompilerError is turned into text; anything else thrown by the translation leaves this
  // function. With the default of 2 inputs, (param, 0) and (param, 1) exist and (param, 2) is the
  // first index out of range.
  try {
    translate_quillara_instructions(test::plane_config(), text, inputs);
  } catch (const ostrel::CompilerError& error) {
    return error.what();
  }
  return "ok";
}

std::vector<std::uint8_t> image_of(const std::string& text, std::uint64_t inputs) {
  std::vector<std::uint8_t> bytes;
  write_ostrel_application(test::plane_application(text, inputs), bytes);
  return bytes;
}

TEST(QuillaraTranslation, ChoosesTheJsonFormExactlyForALeadingBracketBracketBrace) {
  const std::string json = R"([[{"Assign": [{"Out": 0}, {"Param": 0}]}], 0, [0]])";
  EXPECT_EQ(translation_refusal(json), "ok");
  // The form is chosen from the untrimmed start of the text. One leading blank sends the JSON to
  // the parenthesised reader, which skips it, consumes [ at index 1 and reports the position after
  // it, 2.
  EXPECT_EQ(translation_refusal(" " + json), "cannot find LeftParen at 2");
  // A blank between the two brackets has the same effect; [ at index 0 is now the wrong token, so
  // the position is 1.
  EXPECT_EQ(translation_refusal(R"([ [{"Assign": [{"Out": 0}, {"Param": 0}]}], 0, [0]])"), "cannot find LeftParen at 1");
  // Both forms give the same application (an empty bracketed constants list holds one zero).
  EXPECT_EQ(image_of(json, 1), image_of("( [ (assign, (out, 0), (param, 0)) ], 0, [] )", 1));
}

TEST(QuillaraTranslation, TheCountIsNotUsed) {
  // Two numbers change at once: the trailing operand of mul, 2 against 7 for the same two
  // arguments, and the count after the instruction list, 2 against 99. Equal images show that
  // neither reaches the output.
  EXPECT_EQ(image_of("( [ (mul, (out, 0), [(param, 0), (param, 1)], 2) ], 2, [] )", 2),
            image_of("( [ (mul, (out, 0), [(param, 0), (param, 1)], 7) ], 99, [] )", 2));
}

TEST(QuillaraTranslation, BuilderRefusals) {
  // The section form behind the control-flow rows is if_else with a label, the then-arm, that
  // label, and a join. A goto at the end of the then-arm names a second label, and the other arm
  // then runs until that one. So in the row with goto 2, label 1 ends just the first arm, and the
  // join comes too early because label 2 has not been reached. Without a goto the join may follow
  // label 1 directly.
  const TextCase cases[] = {
      {"( [ (assign, (param, 0), (param, 1)) ], 0, [] )", "unacceptable lhs."},
      {"( [ (add, (const, 0), [(param, 1)], 1) ], 0, [ 1 ] )", "unacceptable lhs."},
      {R"([[{"Assign": [{"Static": 0}, {"Param": 0}]}], 0, []])", "unacceptable lhs."},
      {"( [ (assign, (out, 0), (temp, 3)) ], 0, [] )", "Not a static reg."},
      {"( [ (add, (temp, 3), [(param, 0), (temp, 3)], 2) ], 0, [] )", "Not a static reg."},
      {R"([[{"Assign": [{"Out": 0}, {"Static": 0}]}], 0, []])", "Undefined Static/Arg."},
      {R"([[{"Mul": [{"Out": 0}, [{"Param": 0}, {"Arg": 0}], 2]}], 0, []])", "Undefined Static/Arg."},
      {"( [ ('external_fun', (out, 0), 'hook', [(param, 0)]) ], 0, [] )", "external function \"hook\" is not defined"},
      {"( [ (fun, (out, 0), tan, (param, 0), False) ], 0, [] )", "unknown function \"quillara_tan\""},
      {"( [ (fun, (out, 0), exp, [], [(param, 0), (param, 1)], False) ], 0, [] )",
       "function \"quillara_exp\" takes one argument, not 2"},
      {"( [ (assign, (out, 0), (const, 1)) ], 0, [ 1 ] )", "Const 1 is out of range of 1 constants"},
      {"( [ (assign, (out, 0), (param, 2)) ], 0, [] )", "Param 2 is out of range of 2 inputs"},
      {"( [ (assign, (out, 1), (param, 0)) ], 0, [] )", "output 0 is never written"},
      // Control flow beyond the supported section form.
      {"( [ (goto, 1) ], 0, [] )", "a jump to label 1 is only supported at the end of the then-arm of a conditional section"},
      {"( [ (label, 1) ], 0, [] )", "label 1 outside a conditional section is not supported"},
      {"( [ (join, (out, 0), (param, 0), (param, 0), (param, 1)) ], 0, [] )", "join without an open conditional section"},
      {"( [ ('if_else', (param, 0), 1), (assign, (out, 0), (param, 1)) ], 0, [] )",
       "outputs cannot be written inside a conditional section"},
      {"( [ (assign, (temp, 0), (param, 1)), ('if_else', (param, 0), 1), (assign, (temp, 0), (param, 0)) ], 0, [] )",
       "temporary 0 is defined outside the conditional section and cannot be written inside it"},
      {"( [ ('if_else', (param, 0), 1), (label, 2) ], 0, [] )",
       "label 2 does not end an arm of the open conditional section"},
      {"( [ ('if_else', (param, 0), 1), (goto, 2), (label, 1), (join, (out, 0), (param, 0), (param, 0), (param, 1)) ], "
       "0, [] )",
       "join before the conditional section of label 1 has ended"},
      {"( [ ('if_else', (param, 0), 1), (label, 1), (assign, (temp, 0), (param, 1)) ], 0, [] )",
       "the conditional section of label 1 must be closed by a join"},
      {"( [ ('if_else', (param, 0), 1), (assign, (temp, 0), (param, 1)) ], 0, [] )",
       "the conditional section of label 1 is not closed"},
      // Temporaries of an arm end with it.
      {"( [ ('if_else', (param, 0), 1), (assign, (temp, 0), (param, 1)), (label, 1), "
       "(join, (temp, 1), (param, 0), (temp, 0), (param, 1)), (assign, (out, 0), (temp, 0)) ], 0, [] )",
       "Not a static reg."},
      // Reading failures carry the reader's message.
      {"( [ (label, 0) ], 0, [ 3+4 ] )", "expects a number"},
  };
  // A program accepted by mistake returns "ok", which no row expects, so it shows up as a
  // mismatch. A row that broke two rules would depend on which check runs first.
  for (const TextCase& c : cases) EXPECT_EQ(translation_refusal(c.text), c.message) << c.text;
}

TEST(QuillaraTranslation, AbruptStopsOfTheReaderAreNotCaught) {
  // The text stops inside the quoted name. The exception type is the point: the caller sees
  // AbruptStop itself, not the CompilerError that carries ordinary reading failures such as
  // "expects a number".
  EXPECT_THROW(translate_quillara_instructions(test::plane_config(), "( [ (fun, (temp, 0), 'exp", 1),
               ostrel::AbruptStop);
}

}  // namespace
}  // namespace trindle
