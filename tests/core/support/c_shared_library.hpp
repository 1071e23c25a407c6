// Tiny shared libraries built from C source by the system C compiler: the stand-ins for natively
// compiled evaluator and executor libraries, used by the test suites and the benchmarks alike.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace trindle::test {

// True when the system has a C compiler ("cc").
inline bool have_c_compiler() {
  static const bool found = std::system("command -v cc >/dev/null 2>&1") == 0;
  return found;
}

// Compiles the C file `source` into the shared library `library` with "cc -shared -fPIC -O1
// -ffp-contract=off" (products and sums rounded one by one, as the engine's are; `optimization`
// in place of "-O1" when given), the compiler's diagnostics going to `log`; true on success.
inline bool compile_c_shared_library(const std::filesystem::path& source, const std::filesystem::path& library,
                                     const std::filesystem::path& log, std::string_view optimization = "-O1") {
  const std::string command =
      fmt::format("cc -shared -fPIC {} -ffp-contract=off -o '{}' '{}' 2>'{}'", optimization, library.native(),
                  source.native(), log.native());
  return std::system(command.c_str()) == 0;
}

}  // namespace trindle::test
