// The result of an explicit on-the-fly warm-up: what one warm-up of a selection constructed and
// how long it took. The runtime fills it; the Python binding writes it as JSON, keys in the
// order of the fields below.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.hpp"

namespace trindle {

struct OnTheFlyWarmUpSummary {
  std::uint32_t schema_version = 1;
  // Whole seconds plus nanoseconds / 1e9 since the warm-up's start, read after its last event.
  double elapsed_seconds = 0.0;
  // The query count of the selection.
  std::uint64_t query_count = 0;
  // 0 when the selection was already retained, else the query count.
  std::uint64_t warmed_query_count = 0;
  // The resident bytes of the last sample and the largest sample; none without an observer.
  std::optional<std::uint64_t> current_rss_bytes;
  std::optional<std::uint64_t> peak_rss_bytes;
  // A retained selection was reused.
  bool already_warm = false;
  bool first_evaluation_completed = true;

  friend bool operator==(const OnTheFlyWarmUpSummary&, const OnTheFlyWarmUpSummary&) = default;
};

// InvalidArgument "on-the-fly warm-up momentum shape exceeds usize": a leg count of 2^62 or more,
// whose 4 x legs momentum values cannot be counted.
TrindleError err_on_the_fly_warm_up_momentum_shape();

}  // namespace trindle
