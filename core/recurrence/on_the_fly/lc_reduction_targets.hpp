// The reduction targets of a leading-colour (LC) query: when an evaluation asks for resolved
// reductions, each selected LC query is paired with the targets its squared amplitude feeds,
// each with a real weight.
#pragma once

#include <cstdint>
#include <vector>

#include "recurrence/on_the_fly/decoded_query.hpp"

namespace trindle {

// One target of a query: its key (public helicity position, public colour position) and the
// weight with which the query's squared amplitude enters it.
struct LcReductionTarget {
  std::uint64_t helicity_position = 0;
  std::uint64_t color_position = 0;
  double weight = 0.0;

  friend bool operator==(const LcReductionTarget&, const LcReductionTarget&) = default;
};

// A query with the targets it contributes to, in the order the caller gave them.
struct LcQueryRequest {
  DecodedQuery query;
  std::vector<LcReductionTarget> targets;

  friend bool operator==(const LcQueryRequest&, const LcQueryRequest&) = default;
};

// `query` with `targets`, order kept and storage shrunk to fit. InvalidArgument, in this order:
// "on-the-fly LC query has no selected reduction target", "on-the-fly LC query repeats a resolved
// reduction target" (two targets with one key), "on-the-fly LC reduction coefficient sum is not
// finite" (as soon as the running sum of the weights, in list order, is not), "on-the-fly LC query
// has zero total reduction weight" (a sum of exactly zero).
LcQueryRequest attach_lc_reduction_targets(DecodedQuery query, std::vector<LcReductionTarget> targets);

}  // namespace trindle
