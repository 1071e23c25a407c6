// The Direct-Arena storage of a persisted helicity family: nine binary64 planes (current,
// amplitude, parameter and exact-factor planes split into real and imaginary parts, and one real
// momentum plane) sized for a point capacity, allocated once per family and capacity and reused
// by every tile.
//
// Per-point planes are row planes: element (row r, point p) lies at r x pitch + p. Rows are the
// current arena components, the amplitude destinations, and the (momentum form f, Lorentz
// component c) pairs at row f x L + c. The parameter and factor planes hold one value per entry.
// The pitch is the capacity rounded up to a multiple of 8, or 1 for a one-point workspace of a
// family whose executors allow the single-point layout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "direct_arena/storage.hpp"
#include "recurrence/on_the_fly/persisted.hpp"

namespace trindle {

class DirectPersistedHelicityWorkspace final : public PersistedHelicityWorkspace {
 public:
  // The workspace of `layout` for `capacity` points, its exact-factor planes filled (each part
  // the binary64 quotient of its numerator and denominator, both rounded first). Integrity
  // "on-the-fly recurrence: persisted helicity family has an empty workspace shape" (E, L, C, A,
  // the momentum forms, the capacity or the exact factors zero; P may be); the pitch's error;
  // InvalidArgument "on-the-fly recurrence: persisted helicity momentum-form count exceeds u32",
  // "... persisted helicity momentum-plane count exceeds u32"; then the allocation errors, which
  // name the plane.
  static std::unique_ptr<DirectPersistedHelicityWorkspace> for_layout(const PersistedHelicityLayout& layout,
                                                                      std::uint32_t capacity, bool single_point);

  std::uint32_t point_capacity() const noexcept override { return capacity_; }
  std::uint32_t pitch() const noexcept { return pitch_; }
  // The point count of the last tile loaded and run; 0 while a tile is being loaded.
  std::uint32_t active_point_count() const noexcept { return active_points_; }
  void set_active_point_count(std::uint32_t points) noexcept { active_points_ = points; }

  // Values before a refused one stay stored.
  void load_parameters(std::span<const std::array<double, 2>> values) override;
  // Also zeroes the tile's columns of every amplitude row. InvalidArgument "on-the-fly
  // recurrence: persisted helicity external momentum shape exceeds usize" besides the errors of
  // the interface.
  void load_momenta(const PersistedHelicityLayout& layout, std::span<const double> momenta,
                    std::uint32_t points) override;
  // The executor views over the planes (the momentum forms were evaluated by `load_momenta`),
  // checked by `validate_direct_executor_views`, whose errors pass unchanged.
  PersistedExecutorViews fill_momentum_forms(std::uint64_t momentum_form_count,
                                             std::uint16_t lorentz_components) override;
  PersistedHelicityPlanes planes() override;
  PersistedTileOutputs amplitudes(std::uint32_t points) const override;

  // The raw planes, for inspection.
  std::span<const double> momentum_plane() const noexcept { return momenta_.as_slice(); }
  std::span<const double> parameter_real() const noexcept { return parameter_real_.as_slice(); }
  std::span<const double> parameter_imag() const noexcept { return parameter_imag_.as_slice(); }
  std::span<const double> factor_real() const noexcept { return factor_real_.as_slice(); }
  std::span<const double> factor_imag() const noexcept { return factor_imag_.as_slice(); }

 private:
  DirectPersistedHelicityWorkspace() = default;

  DirectArenaBuffer current_real_;
  DirectArenaBuffer current_imag_;
  DirectArenaBuffer amplitude_real_;
  DirectArenaBuffer amplitude_imag_;
  DirectArenaBuffer momenta_;
  DirectArenaBuffer parameter_real_;
  DirectArenaBuffer parameter_imag_;
  DirectArenaBuffer factor_real_;
  DirectArenaBuffer factor_imag_;
  std::uint32_t capacity_ = 0;
  std::uint32_t active_points_ = 0;
  std::uint32_t pitch_ = 0;
  std::uint32_t amplitude_rows_ = 0;
  std::uint32_t momentum_forms_ = 0;
  std::uint16_t lorentz_components_ = 0;
};

}  // namespace trindle
