/*
 * Converts coupling rows to and from their packed byte table. Encoder and decoder share one
 * finiteness check on the constants, so an infinity or NaN stops either direction; the error kind
 * passed in tells a bad argument from a bad stored table. Both reserve room for the full result
 * before the first row and turn a failed reservation into an error. The three functions at the end
 * build error values and leave the throwing to their callers.
 */
#include "engine/eager/lane/runtime_couplings.hpp"

#include <bit>
#include <string_view>

#include "common/bytes.hpp"
#include "common/try_reserve.hpp"

namespace trindle {
namespace {

constexpr std::string_view kCouplingTable = "coupling";

// An infinity or a NaN has every exponent bit set.
bool finite_binary64(double value) noexcept {
  // Works on the bit pattern, so the answer does not depend on floating-point options that let a
  // compiler assume NaN away. 1.0 is 0x3ff0000000000000 and passes; infinity is
  // 0x7ff0000000000000, equals the mask and is refused.
  constexpr std::uint64_t kExponentBits = 0x7ff0000000000000u;
  return (std::bit_cast<std::uint64_t>(value) & kExponentBits) != kExponentBits;
}

// The constants of row `row`, real part first; `kind` says whose values they are.
void check_coupling_constants(const EagerRuntimeCoupling& coupling, std::size_t row, ErrorKind kind) {
  if (!finite_binary64(coupling.constant_real)) {
    fail(kind, "eager {} row {} has non-finite {}", kCouplingTable, row, "constant_real");
  }
  if (!finite_binary64(coupling.constant_imag)) {
    fail(kind, "eager {} row {} has non-finite {}", kCouplingTable, row, "constant_imag");
  }
}

}  // namespace

std::vector<std::uint8_t> encode_eager_runtime_couplings(std::span<const EagerRuntimeCoupling> couplings) {
  // The product saturates, so a count too large for 64 bits asks for an impossible size and fails
  // in the reservation instead of wrapping to a small one. Two couplings give 48.
  const std::uint64_t byte_count = saturating_mul(couplings.size(), kEagerRuntimeCouplingRowBytes);
  std::vector<std::uint8_t> bytes;
  if (const std::string_view failure = try_reserve([&] { bytes.reserve(byte_count); }); !failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve {} bytes for eager {} table: {}", byte_count, kCouplingTable,
         failure);
  }
  for (std::size_t row = 0; row < couplings.size(); ++row) {
    const EagerRuntimeCoupling& coupling = couplings[row];
    check_coupling_constants(coupling, row, ErrorKind::InvalidArgument);
    // The table's field order differs from the struct's, which declares the constants first. These
    // four appends must stay in step with the decoder's offsets 0, 4, 8 and 16.
    append_le(bytes, coupling.real_parameter);
    append_le(bytes, coupling.imaginary_parameter);
    append_le(bytes, std::bit_cast<std::uint64_t>(coupling.constant_real));
    append_le(bytes, std::bit_cast<std::uint64_t>(coupling.constant_imag));
  }
  return bytes;
}

std::vector<EagerRuntimeCoupling> decode_eager_runtime_couplings(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % kEagerRuntimeCouplingRowBytes != 0) {
    fail(ErrorKind::Artifact, "eager {} table has {} bytes, not a multiple of {}", kCouplingTable, bytes.size(),
         kEagerRuntimeCouplingRowBytes);
  }
  const std::size_t row_count = bytes.size() / kEagerRuntimeCouplingRowBytes;
  std::vector<EagerRuntimeCoupling> couplings;
  if (const std::string_view failure = try_reserve([&] { couplings.reserve(row_count); }); !failure.empty()) {
    fail(ErrorKind::Artifact, "could not reserve {} eager {} rows: {}", row_count, kCouplingTable, failure);
  }
  for (std::size_t row = 0; row < row_count; ++row) {
    // Row 2 starts at byte 48 and its constant_real at byte 56. The multiple-of-24 check above is
    // what keeps the last row's loads inside the span.
    const std::uint8_t* p = bytes.data() + row * kEagerRuntimeCouplingRowBytes;
    EagerRuntimeCoupling coupling;
    coupling.real_parameter = load_u32_le(p);
    coupling.imaginary_parameter = load_u32_le(p + 4);
    coupling.constant_real = std::bit_cast<double>(load_u64_le(p + 8));
    coupling.constant_imag = std::bit_cast<double>(load_u64_le(p + 16));
    check_coupling_constants(coupling, row, ErrorKind::Artifact);
    couplings.push_back(coupling);
  }
  return couplings;
}

TrindleError err_eager_synthetic_coupling_overflow() {
  return TrindleError::artifact("eager synthetic coupling parameters overflow");
}

TrindleError err_eager_synthetic_coupling_exceeds_u32() {
  return TrindleError::artifact("eager synthetic coupling parameter exceeds u32");
}

TrindleError err_eager_prepared_parameter_count_overflow() {
  return TrindleError::artifact("eager prepared parameter count overflows");
}

}  // namespace trindle
