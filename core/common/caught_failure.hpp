// Failures caught where the engine meets generated code. Nothing thrown may cross such a
// boundary in either direction: a call into a native kernel or library function is guarded, and
// whatever it lets escape is caught and reported as an error of the engine.
#pragma once

#include <exception>
#include <string>

namespace trindle {

// The text of a caught failure: the message of a std::exception, or the text of a thrown
// std::string or C string; any other payload gives "non-string panic payload".
std::string caught_failure_text(const std::exception_ptr& failure);

}  // namespace trindle
