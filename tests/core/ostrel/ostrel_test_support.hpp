// Helpers of the expression-compiler tests: compiling a program into a sealed application and
// evaluating it over planes of complex values.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/evaluator_manifest.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "evaluator/ostrel/compiler.hpp"
#include "evaluator/ostrel/image.hpp"
#include "direct_arena/plane_contract.hpp"
#include "evaluator/ostrel/translation.hpp"

namespace trindle::test {

using cplx = std::complex<double>;

// x0 * x1 + (1/4 - i) and x1 squared: two outputs of the first two inputs.
inline constexpr std::string_view kSquareSumProgram =
    "( [ (mul, (temp, 0), [(param, 0), (param, 1)], 2), (add, (out, 0), [(temp, 0), (const, 0)], 2),"
    "    (pow, (out, 1), (param, 1), 2, False) ], 2, [ 1/4-1𝑖 ] )";

// The configuration of the compile entry at level 0.
inline ostrel::Config plane_config() {
  return ostrel::Config::with(plane_application_option_word(0, false), 0x100000, ostrel::CompilerType::Native);
}

// Translates a program with the plane configuration, with its vector variant prepared.
inline ostrel::Application plane_application(const std::string& program, std::uint64_t inputs) {
  ostrel::Application application = translate_quillara_instructions(plane_config(), program, inputs);
  application.prepare_simd();
  return application;
}

// Reads an image back as the plane loaders do: an empty table of defined functions, every byte.
inline ostrel::Application read_image(const std::vector<std::uint8_t>& bytes) {
  auto functions = std::make_shared<const ostrel::FunctionTable>();
  ByteSpan cursor(bytes);
  return decode_ostrel_application(cursor, functions);
}

// The image of an evaluator application (inputs as parameters, not planes) translated with
// `option_word` (the compiler's defaults: use_simd, cse, fastmath, complex and quillara).
inline std::vector<std::uint8_t> jit_image(const std::string& program, std::uint64_t inputs,
                                           std::uint32_t option_word = ostrel::Config::defaults().option_word(),
                                           ostrel::CompilerType type = ostrel::CompilerType::Native) {
  ostrel::Application application =
      translate_quillara_instructions(ostrel::Config::with(option_word, 0x100000, type), program, inputs);
  application.prepare_simd();
  std::vector<std::uint8_t> bytes;
  write_ostrel_application(application, bytes);
  return bytes;
}

// The manifest record of such an application.
inline OstrelApplicationEvaluatorManifest jit_manifest(std::uint64_t inputs, std::uint64_t outputs,
                                                       std::uint8_t level = 0) {
  OstrelApplicationEvaluatorManifest manifest;
  manifest.runtime_capability = "ostrel.application.complex-f64.v1";
  manifest.application_path = "app.osb";
  manifest.application_abi = "ostrel-application-storage-v3";
  manifest.input_len = inputs;
  manifest.output_len = outputs;
  manifest.element_layout = "complex-f64";
  manifest.batch_layout = "row-major";
  manifest.compiler_type = "native";
  manifest.translation_mode = "indirect";
  manifest.optimization_level = level;
  manifest.word_bits = 64;
  manifest.endianness = "little";
  return manifest;
}

// Planes of complex values, point-major within a plane: plane 2k holds the real parts of value k.
struct ComplexPlanes {
  std::vector<std::vector<double>> planes;

  ComplexPlanes(std::size_t values, std::size_t points) : planes(2 * values, std::vector<double>(points, 0.0)) {}

  cplx get(std::size_t value, std::size_t point) const { return {planes[2 * value][point], planes[2 * value + 1][point]}; }
  void set(std::size_t value, std::size_t point, cplx z) {
    planes[2 * value][point] = z.real();
    planes[2 * value + 1][point] = z.imag();
  }
};

// The descriptors of the inputs' planes followed by the outputs'.
inline std::vector<PlaneDescriptor> plane_table(ComplexPlanes& inputs, ComplexPlanes& outputs) {
  std::vector<PlaneDescriptor> table;
  for (ComplexPlanes* side : {&inputs, &outputs}) {
    for (std::vector<double>& plane : side->planes) table.push_back({plane.data(), plane.size()});
  }
  return table;
}

// Random complex values with parts in [-2, 2].
inline ComplexPlanes random_planes(std::size_t values, std::size_t points, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> part(-2.0, 2.0);
  ComplexPlanes out(values, points);
  for (std::vector<double>& plane : out.planes) {
    for (double& x : plane) x = part(engine);
  }
  return out;
}

// |a - b| within a relative tolerance of |b| (or absolute, near zero); where b has a part that
// is not finite, the parts must agree exactly, not-a-number matching not-a-number.
inline bool close_to(cplx a, cplx b, double tolerance = 1e-12) {
  if (!std::isfinite(b.real()) || !std::isfinite(b.imag())) {
    auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
    return same(a.real(), b.real()) && same(a.imag(), b.imag());
  }
  return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

}  // namespace trindle::test
