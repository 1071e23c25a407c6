/*
 * Creates tagged digest streams and checks values before they are narrowed or used as indices. The
 * helpers keep no state between calls, and a check that fails goes through `fail` with a message
 * carrying the caller's label, so the label is what tells one call site from another.
 */
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

#include <vector>

#include "common/schema.hpp"

namespace trindle {

SemanticDigestStream hash_on_the_fly_owner_tag() { return SemanticDigestStream(schema::kOnTheFlyOwnerDigestTag); }

SemanticDigestStream hash_structural_trace_tag() {
  return SemanticDigestStream(schema::kOnTheFlyStructuralTraceDigestTag);
}

SemanticDigestStream hash_structural_proof_tag() {
  return SemanticDigestStream(schema::kOnTheFlyStructuralProofDigestTag);
}

std::uint32_t on_the_fly_u32(std::uint64_t value, std::string_view label) {
  if (value > UINT32_MAX) fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} exceeds u32", label);
  return static_cast<std::uint32_t>(value);
}

void validate_permutation(std::span<const std::uint32_t> permutation, std::uint64_t expected_length,
                          std::string_view label) {
  if (permutation.size() != expected_length) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} has length {}, expected {}", label,
         permutation.size(), expected_length);
  }
  // The last index, n - 1, must be a u32.
  if (permutation.size() > std::uint64_t{UINT32_MAX} + 1) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} exceeds u32", label);
  }
  // A bijection exactly when every entry is an index and none repeats.
  std::vector<bool> seen(permutation.size(), false);
  // The range test must come first, since it keeps `seen[entry]` inside the table. For {1, 0, 1}
  // the entries 1 and 0 are marked, then the second 1 is refused.
  for (const std::uint32_t entry : permutation) {
    if (entry >= permutation.size() || seen[entry]) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} is not a bijection", label);
    }
    seen[entry] = true;
  }
}

}  // namespace trindle
