// What steers relation discovery inside the direct lowering. A default-constructed record holds
// the built-in defaults; a caller that fills it from its own options checks it before any lowering
// entry runs, and the lowering passes it on unchanged.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recurrence/numerical_evidence/numerical_relation_evidence.hpp"
#include "recurrence/program/relation_discovery_interface.hpp"

namespace trindle {

// Tolerances agree when their binary64 patterns do (so -0.0 is not 0.0).
inline bool same_binary64_bits(double a, double b) noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The seed of the probe points: the ASCII letters "VELM", most significant byte first.
inline constexpr std::uint64_t kDefaultRelationDiscoverySeed = 0x56454C4D;

struct DirectLoweringOptions {
  std::string color_accuracy = "lc";  // "lc", "nlc" or "full"
  // Attached only when the mode is not off, already checked against these options by the caller.
  std::optional<NumericalRelationEvidence> relation_discovery_evidence;
  double relation_discovery_relative_tolerance = 1e-70;
  double relation_discovery_absolute_tolerance = 1e-80;
  std::uint64_t relation_discovery_seed = kDefaultRelationDiscoverySeed;
  std::uint32_t relation_discovery_precision_digits = 96;
  std::uint32_t relation_discovery_probe_count = 4;
  std::uint32_t relation_discovery_verification_probe_count = 4;
  RelationDiscoveryMode relation_discovery_mode = RelationDiscoveryMode::Off;
};

}  // namespace trindle
