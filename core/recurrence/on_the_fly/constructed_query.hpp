// What query construction makes of one canonical decoded query: the query itself, how it came out
// (traced, traced through its query-local projection, or structurally zero) and, for a traced
// query, its query-local trace with the projection proof that records the live graph before and
// after the projection.
#pragma once

#include <cstdint>
#include <optional>

#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"

namespace trindle {

// The size of a selected part of a query-local graph.
struct SelectedGraphSummary {
  std::uint32_t current_count = 0;
  std::uint32_t contribution_count = 0;  // contributions of the selected currents with a nonzero coefficient
  std::uint32_t closure_count = 0;

  friend bool operator==(const SelectedGraphSummary&, const SelectedGraphSummary&) = default;
};

// The live graph of a query before its projection and the graph its trace was built from.
struct ProjectionProof {
  SelectedGraphSummary before;
  SelectedGraphSummary after;
  std::uint8_t marker = 1;  // always 1
  bool folded = false;      // constructed in reflection mode

  friend bool operator==(const ProjectionProof&, const ProjectionProof&) = default;
};

// The codes are those the query family records.
enum class ConstructedQueryOutcome : std::uint8_t {
  Traced = 0,
  Projected = 1,          // traced with the query-local projection applied
  StructurallyZero = 2,   // no physical closure: no trace, no proof
};

struct ConstructedQuery {
  DecodedQuery query;  // canonical
  ConstructedQueryOutcome outcome = ConstructedQueryOutcome::StructurallyZero;
  // Both present exactly for a traced outcome.
  std::optional<QueryLocalTrace> trace;
  std::optional<ProjectionProof> projection_proof;

  friend bool operator==(const ConstructedQuery&, const ConstructedQuery&) = default;
};

}  // namespace trindle
