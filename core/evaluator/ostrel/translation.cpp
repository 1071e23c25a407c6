/*
 * Reads the text into a `QuillaraModel` and replays it on a `ProgramBuilder`, one builder call for
 * each constant and each instruction. The replay indexes `slots` without checks, so it depends on
 * the reader having stored as many slots as the operation needs. Reading failures are converted to
 * `CompilerError` here, while exceptions from the builder pass through unchanged.
 */
#include "evaluator/ostrel/translation.hpp"

#include "common/error.hpp"
#include "evaluator/ostrel/quillara_model.hpp"

namespace trindle {
namespace {

void hand_quillara_instruction(ostrel::ProgramBuilder& builder, const QuillaraInstruction& in) {
  const std::vector<Slot>& s = in.slots;
  switch (in.op) {
    case QuillaraOp::Add:
      return builder.add(s[0], in.arguments, in.number);
    case QuillaraOp::Mul:
      return builder.multiply(s[0], in.arguments, in.number);
    case QuillaraOp::Pow:
      return builder.integer_power(s[0], s[1], in.exponent, in.flag);
    case QuillaraOp::Powf:
      return builder.power(s[0], s[1], s[2], in.flag);
    case QuillaraOp::Fun:
      return builder.function(s[0], in.name, in.arguments, in.flag);
    case QuillaraOp::ExternalFun:
      return builder.external_function(s[0], in.name, in.arguments);
    case QuillaraOp::Assign:
      return builder.assign(s[0], s[1]);
    case QuillaraOp::IfElse:
      return builder.conditional(s[0], in.number);
    case QuillaraOp::Goto:
      return builder.jump(in.number);
    case QuillaraOp::Label:
      return builder.label(in.number);
    case QuillaraOp::Join:
      return builder.join(s[0], s[1], s[2], s[3]);
  }
}

}  // namespace

ostrel::Application translate_quillara_instructions(const ostrel::Config& config, std::string text,
                                                    std::uint64_t input_count) {
  ostrel::ProgramBuilder builder(config);
  QuillaraModel model;
  try {
    model = text.starts_with("[[{") ? read_quillara_json(text) : read_quillara_text(text);
  } catch (const TrindleError& error) {
    throw ostrel::CompilerError(error.message());
  }
  for (const QuillaraConstant& constant : model.constants) {
    if (constant.complex) {
      // The division left open by the reader is done here: {3, 1, -4, 1} is appended as 3 and -4,
      // and {1, 2, 3, 4} as 0.5 and 0.75.
      builder.append_constant(constant.parts[0] / constant.parts[1], constant.parts[2] / constant.parts[3]);
    } else {
      // The reader has already divided a real constant.
      builder.append_constant(constant.value, 0.0);
    }
  }
  for (const QuillaraInstruction& instruction : model.instructions) hand_quillara_instruction(builder, instruction);
  builder.set_input_count(input_count);
  return builder.build();
}

}  // namespace trindle
