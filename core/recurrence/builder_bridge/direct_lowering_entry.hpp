// The engine side of the recurrence direct lowering's build-time entry: the checks of its
// relation-discovery and tile options, and the request that the entry hands to the lowering
// driver with the interpreter lock released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/direct_lowering/direct_lowering_options.hpp"
#include "recurrence/program/relation_discovery_interface.hpp"

namespace trindle::builder_bridge {

// The mode of its name, compared exactly ("off", "diagnostic", "certified-reuse"; the inverse of
// `relation_discovery_mode_name`): InvalidArgument "recurrence relation discovery: unsupported
// mode {quoted text}".
RelationDiscoveryMode parse_relation_discovery_mode(std::string_view text);

// The numeric options and the colour accuracy, in every mode, the first failure deciding, each
// InvalidArgument "recurrence relation discovery: {}": "precision must be at least 80 decimal
// digits", "at least two probes are required", "at least two verification probes are required",
// "relative and absolute tolerances must be finite and nonnegative, and at least one must be
// positive" (negative zero counts as zero), "unsupported color accuracy {quoted text}" unless
// "lc", "nlc" or "full".
void check_relation_discovery_options(const DirectLoweringOptions& options);

// The tile options unchanged, both positive: InvalidArgument "recurrence direct lowering: point
// tile size must be positive", then "recurrence direct lowering: workspace MiB must be positive".
std::pair<std::uint32_t, std::uint32_t> validate_tile_options(std::uint32_t point_tile_size,
                                                              std::uint32_t workspace_mib);

// Everything the entry has read and checked, owned by the driver for the call (the lowering itself
// is in direct_lowering_driver.hpp). The options carry no attached evidence yet: the driver takes
// in the evidence bytes itself.
struct DirectLoweringRequest {
  RecurrenceBuilderInput builder_input;
  RecurrenceTemplateInputTables template_tables;
  std::vector<std::uint8_t> direct_template_catalog_json;
  std::string prepared_kernel_pack_digest;  // 64 lowercase hexadecimal characters
  std::string schedule_semantic_digest;     // 64 lowercase hexadecimal characters
  std::filesystem::path destination;
  std::uint32_t point_tile_size = 0;
  std::uint32_t workspace_mib = 0;
  DirectLoweringOptions options;
  std::optional<std::vector<std::uint8_t>> relation_discovery_evidence_json;
  std::optional<std::filesystem::path> helicity_dispatch_destination;
  double python_extraction_seconds = 0.0;
};

}  // namespace trindle::builder_bridge
