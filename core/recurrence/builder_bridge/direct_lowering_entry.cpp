/*
 * Turns a mode name into its enumerator and checks the option values given to a recurrence
 * lowering, throwing at the first one that does not fit. The functions share no state and change
 * nothing they are passed, so none depends on another having run. Relation-discovery failures are
 * thrown here as relation_discovery_error results, while tile failures go through fail.
 */
#include "recurrence/builder_bridge/direct_lowering_entry.hpp"

#include <cmath>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/relation/relation_fingerprints.hpp"

namespace trindle::builder_bridge {
namespace direct_lowering_entry {

// Finite and not below zero; -0.0 passes as zero, NaN fails.
bool usable_tolerance(double value) noexcept { return std::isfinite(value) && value >= 0.0; }

}  // namespace direct_lowering_entry

RelationDiscoveryMode parse_relation_discovery_mode(std::string_view text) {
  for (const RelationDiscoveryMode mode :
       {RelationDiscoveryMode::Off, RelationDiscoveryMode::Diagnostic, RelationDiscoveryMode::CertifiedReuse}) {
    // Comparing with the name function keeps parsing and naming in step, but a mode added to the
    // enum parses only once it is listed in this loop as well.
    if (text == relation_discovery_mode_name(mode)) return mode;
  }
  throw relation_discovery_error(fmt::format("unsupported mode {}", trindle::quoted(text)));
}

void check_relation_discovery_options(const DirectLoweringOptions& options) {
  if (options.relation_discovery_precision_digits < 80) {
    throw relation_discovery_error("precision must be at least 80 decimal digits");
  }
  if (options.relation_discovery_probe_count < 2) throw relation_discovery_error("at least two probes are required");
  if (options.relation_discovery_verification_probe_count < 2) {
    throw relation_discovery_error("at least two verification probes are required");
  }
  const double relative = options.relation_discovery_relative_tolerance;
  const double absolute = options.relation_discovery_absolute_tolerance;
  // One tolerance may be zero if the other is positive: relative 0.0 with absolute 1e-30 passes,
  // while 0.0 with -0.0 fails, because negative zero compares equal to 0.0.
  if (!direct_lowering_entry::usable_tolerance(relative) || !direct_lowering_entry::usable_tolerance(absolute) ||
      (relative == 0.0 && absolute == 0.0)) {
    throw relation_discovery_error(
        "relative and absolute tolerances must be finite and nonnegative, and at least one must be positive");
  }
  const std::string& accuracy = options.color_accuracy;
  if (accuracy != "lc" && accuracy != "full" && accuracy != "nlc") {
    throw relation_discovery_error(fmt::format("unsupported color accuracy {}", trindle::quoted(accuracy)));
  }
}

std::pair<std::uint32_t, std::uint32_t> validate_tile_options(std::uint32_t point_tile_size,
                                                              std::uint32_t workspace_mib) {
  if (point_tile_size == 0) {
    fail(ErrorKind::InvalidArgument, "recurrence direct lowering: {}", "point tile size must be positive");
  }
  if (workspace_mib == 0) fail(ErrorKind::InvalidArgument, "recurrence direct lowering: {}", "workspace MiB must be positive");
  return {point_tile_size, workspace_mib};
}

}  // namespace trindle::builder_bridge
