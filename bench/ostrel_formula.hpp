// A formula written once, as a template over a complex type, serves the expression compiler
// benchmarks twice: instantiated with `PlainComplex` it is the plain C++ loop, instantiated with
// `RecordedValue` (inside a `ProgramRecording`) it writes the instruction program that the layer
// compiles, with the same operations in the same order.
#pragma once

#include <cstddef>
#include <string>

#include <fmt/core.h>

namespace trindle::bench {

// The plain loop's complex numbers: products and sums written out.
struct PlainComplex {
  double re = 0;
  double im = 0;
};
inline PlainComplex operator*(PlainComplex a, PlainComplex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline PlainComplex operator+(PlainComplex a, PlainComplex b) { return {a.re + b.re, a.im + b.im}; }

// The recording type: a slot of the program being written.
struct RecordedValue {
  std::string slot;
};

// The program being written; one is active at a time, while it lives.
class ProgramRecording {
 public:
  ProgramRecording() { active() = this; }
  ~ProgramRecording() { active() = nullptr; }
  ProgramRecording(const ProgramRecording&) = delete;
  ProgramRecording& operator=(const ProgramRecording&) = delete;

  static ProgramRecording*& active() {
    static ProgramRecording* recording = nullptr;
    return recording;
  }

  RecordedValue emit(const char* op, const RecordedValue& a, const RecordedValue& b) {
    RecordedValue out{fmt::format("(temp, {})", temps_++)};
    if (!instructions_.empty()) instructions_ += ",\n";
    instructions_ += fmt::format("({}, {}, [{}, {}], 2)", op, out.slot, a.slot, b.slot);
    return out;
  }
  // A constant given in the bracketed form's text.
  RecordedValue constant(const std::string& text) {
    if (constant_count_ != 0) constants_ += ", ";
    constants_ += text;
    return RecordedValue{fmt::format("(const, {})", constant_count_++)};
  }
  RecordedValue input(std::size_t index) const { return RecordedValue{fmt::format("(param, {})", index)}; }
  void output(std::size_t index, const RecordedValue& value) {
    instructions_ += fmt::format(",\n(assign, (out, {}), {})", index, value.slot);
  }
  // The program in the bracketed form.
  std::string program() const { return fmt::format("( [ {} ], 0, [ {} ] )", instructions_, constants_); }

 private:
  std::string instructions_;
  std::string constants_;
  std::size_t constant_count_ = 0;
  std::size_t temps_ = 0;
};

inline RecordedValue operator*(const RecordedValue& a, const RecordedValue& b) {
  return ProgramRecording::active()->emit("mul", a, b);
}
inline RecordedValue operator+(const RecordedValue& a, const RecordedValue& b) {
  return ProgramRecording::active()->emit("add", a, b);
}

}  // namespace trindle::bench
