// The packed coupling table of an eager lane: one 24-byte little-endian row per runtime coupling,
// rows back to back with no header —
//
//   bytes  0..4   u32             real_parameter
//   bytes  4..8   u32             imaginary_parameter
//   bytes  8..16  binary64 bits   constant_real
//   bytes 16..24  binary64 bits   constant_imag
//
// Both constants are finite (negative zero and subnormals are kept bit for bit); a parameter
// field of all ones marks a part of the coupling that takes no runtime parameter. The first bad
// row ends a call and nothing partial is returned.
//
// Also the errors of assigning the synthetic coupling parameter slots of a decoded table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "eager/plan/plan_v3.hpp"  // kEagerMissingId

namespace trindle {

// A coupling whose constant factor is resolved; a parameter is `kEagerMissingId` when that part
// of the coupling takes none.
struct EagerRuntimeCoupling {
  double constant_real = 0.0;
  double constant_imag = 0.0;
  std::uint32_t real_parameter = kEagerMissingId;
  std::uint32_t imaginary_parameter = kEagerMissingId;

  bool operator==(const EagerRuntimeCoupling&) const = default;
};

inline constexpr std::size_t kEagerRuntimeCouplingRowBytes = 24;

// The rows in order. InvalidArgument "could not reserve {} bytes for eager coupling table: {}",
// then per row "eager coupling row {} has non-finite {}" (constant_real before constant_imag).
std::vector<std::uint8_t> encode_eager_runtime_couplings(std::span<const EagerRuntimeCoupling> couplings);

// The rows of `bytes`, all Artifact: "eager coupling table has {} bytes, not a multiple of 24",
// "could not reserve {} eager coupling rows: {}", then per row "eager coupling row {} has
// non-finite {}". No bytes, no rows.
std::vector<EagerRuntimeCoupling> decode_eager_runtime_couplings(std::span<const std::uint8_t> bytes);

// Artifact "eager synthetic coupling parameters overflow".
TrindleError err_eager_synthetic_coupling_overflow();
// Artifact "eager synthetic coupling parameter exceeds u32".
TrindleError err_eager_synthetic_coupling_exceeds_u32();
// Artifact "eager prepared parameter count overflows".
TrindleError err_eager_prepared_parameter_count_overflow();

}  // namespace trindle
