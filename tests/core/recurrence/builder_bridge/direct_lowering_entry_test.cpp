// The direct lowering entry's option checks and the driver it hands over to.
#include "recurrence/builder_bridge/direct_lowering_entry.hpp"

#include <filesystem>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace direct_lowering_entry_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Parsing has to undo naming for the three modes, so a name changed on one side alone fails here.
TEST(BridgeDirectLoweringEntry, ModesByTheirExactNames) {
  for (const RelationDiscoveryMode mode :
       {RelationDiscoveryMode::Off, RelationDiscoveryMode::Diagnostic, RelationDiscoveryMode::CertifiedReuse}) {
    EXPECT_EQ(parse_relation_discovery_mode(relation_discovery_mode_name(mode)), mode);
  }
  // Another case, an underscore and the empty text are refused rather than mapped to a near match
  // or a default mode. The message quotes the refused text as it was given.
  for (const char* refused : {"Off", "certified_reuse", ""}) {
    EXPECT_EQ(outcome_of([&] { parse_relation_discovery_mode(refused); }),
              invalid_argument(fmt::format("recurrence relation discovery: unsupported mode \"{}\"", refused)));
  }
}

// Each row edits a fresh set of default options and compares the whole outcome, error kind and
// text together. Most rows leave the mode alone, which shows that the numeric limits hold even
// when no discovery is asked for.
TEST(BridgeDirectLoweringEntry, OptionChecksInEveryMode) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // One text serves both-zero, negative, infinite and NaN tolerances, so these rows differ in
  // their input and not in the refusal.
  const std::string tolerances =
      "recurrence relation discovery: relative and absolute tolerances must be finite and nonnegative, and at least "
      "one must be positive";
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; kNaN and kInf are
    // constexpr and can be read without a capture.
    void (*edit)(DirectLoweringOptions&);
    Outcome outcome;
  } cases[] = {
      {"defaults", [](DirectLoweringOptions&) {}, ok()},
      {"79 digits with mode off",
       [](DirectLoweringOptions& o) { o.relation_discovery_precision_digits = 79; },
       invalid_argument("recurrence relation discovery: precision must be at least 80 decimal digits")},
      {"one probe", [](DirectLoweringOptions& o) { o.relation_discovery_probe_count = 1; },
       invalid_argument("recurrence relation discovery: at least two probes are required")},
      {"one verification probe", [](DirectLoweringOptions& o) { o.relation_discovery_verification_probe_count = 1; },
       invalid_argument("recurrence relation discovery: at least two verification probes are required")},
      {"both zero",
       [](DirectLoweringOptions& o) {
         // Each zero is allowed by itself, being finite and nonnegative. The pair fails on the
         // last condition, that at least one tolerance is positive.
         o.relation_discovery_relative_tolerance = 0.0;
         o.relation_discovery_absolute_tolerance = 0.0;
       },
       invalid_argument(tolerances)},
      {"negative zero is zero",
       [](DirectLoweringOptions& o) {
         // Negative zero compares equal to zero: it passes the nonnegative test but does not count
         // as positive, so the pair is refused like two plain zeros.
         o.relation_discovery_relative_tolerance = -0.0;
         o.relation_discovery_absolute_tolerance = 0.0;
       },
       invalid_argument(tolerances)},
      {"zero and 1e-30",
       [](DirectLoweringOptions& o) {
         // One positive tolerance is enough, however small, and it may be either of the two. The
         // next row swaps the roles.
         o.relation_discovery_relative_tolerance = 0.0;
         o.relation_discovery_absolute_tolerance = 1e-30;
       },
       ok()},
      {"negative zero and 1e-30",
       [](DirectLoweringOptions& o) {
         // The sign of the zero must not count as negative. A check on the sign bit instead of a
         // comparison with zero would refuse this row.
         o.relation_discovery_relative_tolerance = 1e-30;
         o.relation_discovery_absolute_tolerance = -0.0;
       },
       ok()},
      {"NaN", [](DirectLoweringOptions& o) { o.relation_discovery_relative_tolerance = kNaN; }, invalid_argument(tolerances)},
      {"infinity", [](DirectLoweringOptions& o) { o.relation_discovery_absolute_tolerance = kInf; },
       invalid_argument(tolerances)},
      {"negative", [](DirectLoweringOptions& o) { o.relation_discovery_absolute_tolerance = -1e-300; },
       invalid_argument(tolerances)},
      {"nlc", [](DirectLoweringOptions& o) { o.color_accuracy = "nlc"; }, ok()},
      {"full, certified reuse",
       [](DirectLoweringOptions& o) {
         // The one row that sets the mode: certified reuse takes the default precision, probes and
         // tolerances as they are.
         o.color_accuracy = "full";
         o.relation_discovery_mode = RelationDiscoveryMode::CertifiedReuse;
       },
       ok()},
      {"LC", [](DirectLoweringOptions& o) { o.color_accuracy = "LC"; },
       invalid_argument("recurrence relation discovery: unsupported color accuracy \"LC\"")},
      // The numeric checks come first.
      {"one probe and LC",
       [](DirectLoweringOptions& o) {
         // Two refusals are possible here and the probe count has to win, so the color accuracy is
         // looked at later.
         o.relation_discovery_probe_count = 1;
         o.color_accuracy = "LC";
       },
       invalid_argument("recurrence relation discovery: at least two probes are required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so an edit cannot leak into the next one.
    DirectLoweringOptions options;
    c.edit(options);
    EXPECT_EQ(outcome_of([&] { check_relation_discovery_options(options); }), c.outcome);
  }
}

TEST(BridgeDirectLoweringEntry, TileOptionsAndTheDriver) {
  // The accepted pair comes back in the order given, point tile size first and workspace MiB
  // second.
  EXPECT_EQ(validate_tile_options(64, 1), (std::pair<std::uint32_t, std::uint32_t>{64, 1}));
  // Both values are zero and the tile size is named, so it is checked first. The next call repairs
  // the tile size to reach the workspace refusal.
  EXPECT_EQ(outcome_of([] { validate_tile_options(0, 0); }),
            invalid_argument("recurrence direct lowering: point tile size must be positive"));
  EXPECT_EQ(outcome_of([] { validate_tile_options(1, 0); }),
            invalid_argument("recurrence direct lowering: workspace MiB must be positive"));
  // The driver's first check is the destination's: an existing directory is refused before
  // anything of the (here empty) request is read.
  DirectLoweringRequest request;
  // The temporary directory exists already, so the test needs no setup and leaves nothing behind.
  // Were the destination checked later, the empty request would be refused for some other reason
  // and the text would differ.
  request.destination = std::filesystem::temp_directory_path();
  EXPECT_EQ(outcome_of([&] { lower_recurrence_direct(std::move(request)); }),
            invalid_argument(fmt::format("recurrence direct-plan destination already exists: {}",
                                         display_path(std::filesystem::temp_directory_path()))));
}

}  // namespace
}  // namespace direct_lowering_entry_test
}  // namespace trindle::builder_bridge
