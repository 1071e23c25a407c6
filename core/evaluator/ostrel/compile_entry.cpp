/*
 * Turns an instruction text into the bytes of a stored application in a fixed order: check the
 * arguments, translate, check the contract, prepare the vector variant, check the kernels, write
 * the image and check its header. One `Application` passes through these steps and is changed in
 * place when the vector variant is prepared. Nothing is returned until the last check is done.
 */
#include "evaluator/ostrel/compile_entry.hpp"

#include <exception>
#include <optional>
#include <string>

#include "common/caught_failure.hpp"
#include "common/error.hpp"
#include "direct_arena/plane_contract.hpp"
#include "evaluator/ostrel/image.hpp"
#include "evaluator/ostrel/quillara_model.hpp"
#include "evaluator/ostrel/translation.hpp"

namespace trindle {
namespace {

// Call it only from inside a catch block, because it reads the exception being handled.
[[noreturn]] void fail_compile_panicked(std::string_view action) {
  fail(ErrorKind::Compatibility, "OstRel panicked while trying to {}: {}", action,
       caught_failure_text(std::current_exception()));
}

}  // namespace

// Level 3 with compression sets 0x300 and 0x2000. The level is not masked, and 16 would reach bit
// 12, so the caller checks the range first.
std::uint32_t plane_application_option_word(std::uint8_t optimization_level, bool compress) noexcept {
  return kCanonicalPlaneOptions | std::uint32_t{optimization_level} << ostrel::options::kOptLevelShift |
         (compress ? ostrel::options::kCompress : 0);
}

std::vector<std::uint8_t> compile_ostrel_plane_application(std::string_view program_repr,
                                                           std::uint64_t input_complex_count,
                                                           std::uint64_t output_complex_count,
                                                           std::uint8_t optimization_level, bool compress) {
  if (trim_unicode_white_space(program_repr).empty()) {
    fail(ErrorKind::InvalidArgument, "Quillara instruction representation must not be empty");
  }
  if (optimization_level > 3) {
    fail(ErrorKind::InvalidArgument, "OstRel optimization level {} is unsupported; expected 0 through {}",
         optimization_level, 3);
  }
  const ostrel::Config config = ostrel::Config::with(plane_application_option_word(optimization_level, compress),
                                                     0x100000, ostrel::CompilerType::Native);
  // Optional, so that the application can be created inside the try block and outlive it.
  std::optional<ostrel::Application> application;
  try {
    application.emplace(translate_quillara_instructions(config, std::string(program_repr), input_complex_count));
  } catch (const ostrel::CompilerError& error) {
    // A refusal's own message is passed on; an `AbruptStop` is not a CompilerError and falls to
    // the handler below.
    fail(ErrorKind::Serialization, "could not translate Quillara instructions to a OstRel plane application: {}",
         error.what());
  } catch (...) {
    fail_compile_panicked("translate Quillara instructions to a OstRel plane application");
  }
  const std::string_view label = kGeneratedPlaneApplicationLabel;
  check_ostrel_plane_application_contract(*application, label, input_complex_count, output_complex_count, true);
  try {
    application->prepare_simd();
  } catch (...) {
    fail_compile_panicked("prepare SIMD for generated OstRel plane application");
  }
  // Placed after `prepare_simd`, which is what sets up the vector variant.
  check_ostrel_plane_application_kernels(*application, label);
  std::vector<std::uint8_t> bytes;
  write_ostrel_application(*application, bytes);
  check_ostrel_plane_application_header(bytes, label);
  return bytes;
}

}  // namespace trindle
