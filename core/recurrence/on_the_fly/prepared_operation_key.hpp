// The key of a prepared executor: the one record that names which prepared Direct-Arena executor
// runs an operation of an on-the-fly trace, of a query family or of a persisted binding.
#pragma once

#include <compare>
#include <cstdint>

#include "common/sha256.hpp"
#include "arena_plan/abi.hpp"

namespace trindle {

// Keys are compared field by field in declaration order: digests byte by byte as unsigned bytes,
// the role by its u16 code, the other fields as unsigned integers. A key is never compared or
// hashed as raw memory.
struct PreparedOperationKey {
  Sha256Digest catalog_digest{};  // the seed's direct-template catalog digest
  DirectExecutorRole role = DirectExecutorRole::Source;
  std::uint8_t operation = 0;  // the role's code in every key of a trace
  std::uint32_t template_id = 0;
  Sha256Digest template_digest{};
  std::uint32_t evaluator_binding = 0;
  Sha256Digest evaluator_digest{};

  friend std::strong_ordering operator<=>(const PreparedOperationKey&, const PreparedOperationKey&) = default;
  friend bool operator==(const PreparedOperationKey&, const PreparedOperationKey&) = default;
};

}  // namespace trindle
