// Membership of a sequence of ids in a set of known ids.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>

namespace trindle {

// The first value of `values`, in sequence order, that `known` does not contain; none when it
// contains them all (an empty sequence gives none, an empty set its first value).
std::optional<std::uint32_t> find_first_missing_u32(std::span<const std::uint32_t> values,
                                                    const std::set<std::uint32_t>& known);

}  // namespace trindle
