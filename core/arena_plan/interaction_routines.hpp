// The small routines the in-process Direct-Arena executors share: the colour-ordered vertex of two
// vector currents at one point, the scaled stores of a wavefunction into the current planes, and
// the keyed lookup of a source's state descriptor.
//
// All arithmetic is binary64 on (real, imaginary) pairs; complex products are written out as
// (ac - bd) + i(ad + bc), never left to the library, so that every caller gets the same bits.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "arena_plan/abi.hpp"

namespace trindle {

// The operands of the colour-ordered vertex, each a reference to the caller's storage. For
// parent currents J1 (first) and J2 (second) with momenta k1 and k2 the callers pass
// dot = J1.J2, second_contraction = k2.J1, second_current = J2, first_contraction = k1.J2 and
// first_current = J1 (Minkowski products without conjugation).
struct ThreeVectorCurrentOperands {
  const std::complex<double>& dot;
  const std::array<double, 4>& first_momentum;
  const std::array<double, 4>& second_momentum;
  const std::complex<double>& second_contraction;
  const std::array<std::complex<double>, 4>& second_current;
  const std::complex<double>& first_contraction;
  const std::array<std::complex<double>, 4>& first_current;
};

// out[mu] = dot (k1 - k2)[mu] + 2 (second_contraction second_current[mu] - first_contraction
// first_current[mu]): no coupling, no normalization.
void color_ordered_three_vector_current(std::array<std::complex<double>, 4>& out,
                                        const ThreeVectorCurrentOperands& operands) noexcept;

// Writes scale x values[k] over component `component` + k at `point` of the current planes, for k
// in order. 0 on success; 4, leaving the components already written, when an element index
// ((component + k) x pitch + point) overflows or is not below the current length.
std::uint8_t write_scaled_components2(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                                      std::span<const std::complex<double>, 2> values, double scale_re,
                                      double scale_im) noexcept;
std::uint8_t write_scaled_components4(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                                      std::span<const std::complex<double>, 4> values, double scale_re,
                                      double scale_im) noexcept;
std::uint8_t write_scaled_components16(const DirectWorkspaceView& view, std::uint32_t component, std::uint32_t point,
                                       std::span<const std::complex<double>, 16> values, double scale_re,
                                       double scale_im) noexcept;

// ---------------------------------------------------------------------------------------------
// Source-state descriptors.

// The key of a source state (12 bytes): the variant number in the low byte of `variant`; variant
// 0 is keyed by a spin state (`first`, read as signed), variant 1 by a source row and a runtime
// variant (`first`, `second`, unsigned).
struct DirectSourceStateKey {
  std::uint32_t variant = 0;
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  static constexpr DirectSourceStateKey spin_state(std::int32_t spin_state) noexcept {
    return {0, static_cast<std::uint32_t>(spin_state), 0};
  }
  static constexpr DirectSourceStateKey runtime_variant(std::uint32_t source_row, std::uint32_t variant) noexcept {
    return {1, source_row, variant};
  }

  friend bool operator==(const DirectSourceStateKey&, const DirectSourceStateKey&) = default;
};

// The mass tag that marks an absent descriptor; no stored descriptor carries it.
inline constexpr std::uint32_t kSourceStateAbsentTag = 2;

// What a source state says about its wavefunction (24 bytes). `mass_tag` 0 is massless, 1 takes
// the mass from the real part of model parameter `mass_parameter`. `orientation` 0 is a particle,
// 1 an antiparticle, anything else self-conjugate. `wavefunction_kind`: 0 scalar, 1 Weyl spinor,
// 2 Dirac spinor, 3 vector, 4 spin-2 tensor.
struct DirectSourceStateDescriptor {
  std::uint32_t mass_tag = kSourceStateAbsentTag;
  std::uint32_t mass_parameter = 0;
  std::int32_t crossed_spin_state = 0;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  std::uint8_t orientation = 0;
  std::uint8_t wavefunction_kind = 0;
  std::uint16_t reserved = 0;

  bool found() const noexcept { return mass_tag != kSourceStateAbsentTag; }

  friend bool operator==(const DirectSourceStateDescriptor&, const DirectSourceStateDescriptor&) = default;
};

// One entry of a key-sorted state table (nine 32-bit words).
struct DirectSourceStateRecord {
  DirectSourceStateKey key;
  DirectSourceStateDescriptor descriptor;

  friend bool operator==(const DirectSourceStateRecord&, const DirectSourceStateRecord&) = default;
};

static_assert(std::is_standard_layout_v<DirectSourceStateRecord> && sizeof(DirectSourceStateRecord) == 36 &&
              offsetof(DirectSourceStateRecord, descriptor) == 12);

// The key order of state tables: by variant number; variant 0 by the signed spin state, variant 1
// by (first, second) unsigned. Negative when a < b, zero when equal, positive when a > b.
inline int compare_source_state_keys(const DirectSourceStateKey& a, const DirectSourceStateKey& b) noexcept {
  const std::uint32_t variant_a = a.variant & 0xFF;
  const std::uint32_t variant_b = b.variant & 0xFF;
  if (variant_a != variant_b) return variant_a < variant_b ? -1 : 1;
  if (variant_a == 0) {
    const auto spin_a = static_cast<std::int32_t>(a.first);
    const auto spin_b = static_cast<std::int32_t>(b.first);
    return spin_a < spin_b ? -1 : (spin_a > spin_b ? 1 : 0);
  }
  if (a.first != b.first) return a.first < b.first ? -1 : 1;
  return a.second < b.second ? -1 : (a.second > b.second ? 1 : 0);
}

bool source_state_key_less(const DirectSourceStateKey& a, const DirectSourceStateKey& b) noexcept;

// The descriptor of the record whose key equals `key` in a table sorted by that order, by binary
// search; a descriptor whose mass tag is kSourceStateAbsentTag when there is none. (Inline: a
// source row of a point alone looks its state up once per row.)
inline DirectSourceStateDescriptor find_source_state_descriptor(const DirectSourceStateRecord* table,
                                                                std::uint64_t record_count,
                                                                const DirectSourceStateKey& key) noexcept {
  if (table == nullptr || record_count == 0) return {};
  // Narrow to the last record not greater than the key, then compare it.
  std::uint64_t low = 0;
  std::uint64_t size = record_count;
  while (size > 1) {
    const std::uint64_t half = size / 2;
    if (compare_source_state_keys(table[low + half].key, key) <= 0) low += half;
    size -= half;
  }
  if (compare_source_state_keys(table[low].key, key) != 0) return {};
  return table[low].descriptor;
}

// The number of complex components of a wavefunction kind (1, 2, 4, 4, 16), or 0 for an unknown
// kind.
inline std::uint32_t source_wavefunction_components(std::uint8_t wavefunction_kind) noexcept {
  switch (wavefunction_kind) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 4;
    case 4: return 16;
    default: return 0;
  }
}

}  // namespace trindle
