// Helpers of the expression-compiler tests: compiling a program into a sealed application and
// evaluating it over planes of complex values.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "evaluator/ostrel/compile_entry.hpp"
#include "evaluator/ostrel/compiler.hpp"
#include "evaluator/ostrel/image.hpp"
#include "evaluator/ostrel/plane_contract.hpp"
#include "evaluator/ostrel/translation.hpp"

namespace trindle::test {

using cplx = std::complex<double>;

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
