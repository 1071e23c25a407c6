// Translation of an instruction representation into an application: the text is read whole (in
// the JSON form exactly when it begins with "[[{", else in the bracketed form) and the model is
// handed to the program builder in a fixed order: the constants, the instructions, the number of
// inputs; then the application is built.
#pragma once

#include <cstdint>
#include <string>

#include "evaluator/ostrel/compiler.hpp"

namespace trindle {

// The built application. A reading or building failure is thrown as `ostrel::CompilerError`
// carrying the reader's or the builder's message; an abrupt stop of either is not caught here.
ostrel::Application translate_quillara_instructions(const ostrel::Config& config, std::string text,
                                                    std::uint64_t input_count);

}  // namespace trindle
