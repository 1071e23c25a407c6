/*
 * Evaluates the colour-ordered vertex of two currents and stores scaled wavefunctions into the
 * separate real and imaginary planes of a workspace view. The three public store functions differ
 * only in their component count and forward to one template, which checks each element index
 * before it touches memory. Complex products are expanded by hand in a fixed order of operations,
 * so regrouping the arithmetic can change result bits even where the algebra is equal.
 */
#include "arena_plan/interaction_routines.hpp"

namespace trindle {
namespace {

// scale x value, written out.
inline void store_scaled_value(const DirectWorkspaceView& view, std::uint64_t index, const std::complex<double>& value,
                               double scale_re, double scale_im) noexcept {
  // With scale (2, 1) and value (3, 4) the stored pair is (2x3 - 1x4, 2x4 + 1x3) = (2, 11).
  view.current_re[index] = scale_re * value.real() - scale_im * value.imag();
  view.current_im[index] = scale_re * value.imag() + scale_im * value.real();
}

template <std::size_t N>
std::uint8_t write_scaled_run(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                              std::span<const std::complex<double>, N> values, double scale_re,
                              double scale_im) noexcept {
  for (std::size_t k = 0; k < N; ++k) {
    std::uint64_t index = 0;
    // component + k is summed in 64 bits, so it cannot wrap at the u32 limit. With component 2,
    // pitch 8 and point 3, k = 1 gives 3 x 8 + 3 = 27, which needs a current length of at least
    // 28.
    if (__builtin_mul_overflow(std::uint64_t{component} + k, std::uint64_t{view.point_pitch}, &index) ||
        __builtin_add_overflow(index, std::uint64_t{point}, &index) || index >= view.current_len) {
      return 4;
    }
    store_scaled_value(view, index, values[k], scale_re, scale_im);
  }
  return 0;
}

}  // namespace

void color_ordered_three_vector_current(std::array<std::complex<double>, 4>& out,
                                        const ThreeVectorCurrentOperands& operands) noexcept {
  // The three scalars are copied before the loop and each pass reads its own mu before writing it,
  // so `out` may be the same array as either input current.
  const double dot_re = operands.dot.real(), dot_im = operands.dot.imag();
  const double e_re = operands.second_contraction.real(), e_im = operands.second_contraction.imag();
  const double f_re = operands.first_contraction.real(), f_im = operands.first_contraction.imag();
  for (std::size_t mu = 0; mu < 4; ++mu) {
    const double difference = operands.first_momentum[mu] - operands.second_momentum[mu];
    const double x_re = operands.second_current[mu].real(), x_im = operands.second_current[mu].imag();
    const double y_re = operands.first_current[mu].real(), y_im = operands.first_current[mu].imag();
    const double re = (e_re * x_re - e_im * x_im) - (f_re * y_re - f_im * y_im);
    const double im = (e_re * x_im + e_im * x_re) - (f_re * y_im + f_im * y_re);
    out[mu] = {dot_re * difference + 2.0 * re, dot_im * difference + 2.0 * im};
  }
}

std::uint8_t write_scaled_components2(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                                      std::span<const std::complex<double>, 2> values, double scale_re,
                                      double scale_im) noexcept {
  return write_scaled_run<2>(view, component, point, values, scale_re, scale_im);
}

std::uint8_t write_scaled_components4(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                                      std::span<const std::complex<double>, 4> values, double scale_re,
                                      double scale_im) noexcept {
  return write_scaled_run<4>(view, component, point, values, scale_re, scale_im);
}

std::uint8_t write_scaled_components16(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                                       std::span<const std::complex<double>, 16> values, double scale_re,
                                       double scale_im) noexcept {
  return write_scaled_run<16>(view, component, point, values, scale_re, scale_im);
}

// Strict order: equal keys give false both ways, as a standard sort requires.
bool source_state_key_less(const DirectSourceStateKey& a, const DirectSourceStateKey& b) noexcept {
  return compare_source_state_keys(a, b) < 0;
}


}  // namespace trindle
