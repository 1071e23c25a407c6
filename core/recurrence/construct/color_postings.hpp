// Colour postings of a construction lane: every contiguous piece of every sector's colour strings
// and every cyclic piece and whole word of its traces, each with the sectors it occurs in, so that
// a candidate result colour state is kept only when one sector contains all of its components.
// Accepted component lists are cached. Failures are InvalidArgument.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <variant>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_sectors.hpp"
#include "recurrence/construct/construction_lanes.hpp"
#include "recurrence/construct/recurrence_key.hpp"

namespace trindle {

// The lane-local indices of the sectors a word occurs in: dense (one bit per sector) when that is
// smaller than the sorted index list, else sparse.
struct ColorPosting {
  std::variant<std::vector<std::uint64_t>, std::vector<std::uint32_t>> sectors;  // dense words or sparse list
  std::size_t incidence_count = 0;
  bool dense() const noexcept { return sectors.index() == 0; }
  bool contains(std::uint32_t sector) const noexcept;
};

struct ColorPostingSizes {
  std::size_t color_fragment_bucket_count = 0;
  std::size_t cache_hit_count = 0;
  std::size_t cache_miss_count = 0;
  std::size_t accepted_state_count = 0;
  std::size_t rejected_state_count = 0;
  std::size_t fragment_lookup_count = 0;
  std::size_t posting_incidence_count = 0;
  std::size_t sparse_bucket_count = 0;
  std::size_t dense_bucket_count = 0;
  std::size_t sparse_bytes = 0;
  std::size_t dense_bytes = 0;
  friend bool operator==(const ColorPostingSizes&, const ColorPostingSizes&) = default;
};

class ColorFragmentIndex {
 public:
  ConstructionHashMap<std::vector<std::uint32_t>, ColorPosting> fragment_postings =
      new_construction_hash_map<std::vector<std::uint32_t>, ColorPosting>();
  ConstructionHashMap<std::vector<std::uint32_t>, ColorPosting> trace_postings =
      new_construction_hash_map<std::vector<std::uint32_t>, ColorPosting>();
  // Accepted component lists, flattened: the count, then per component its kind, length and slots.
  std::unordered_set<std::vector<std::uint32_t>, ConstructionKeyedHash<std::vector<std::uint32_t>>> acceptance_cache{
      0, ConstructionKeyedHash<std::vector<std::uint32_t>>{ConstructionHashKeys::draw()}};
  std::size_t cache_hit_count = 0;
  std::size_t cache_miss_count = 0;
  std::size_t accepted_state_count = 0;
  std::size_t rejected_state_count = 0;
  std::size_t fragment_lookup_count = 0;
  bool telemetry = false;
};

// The index of the lane's sectors: "prepared closure sector is absent", "recurrence construction
// has no materialized LC sector", "materialized LC sector index exceeds u32".
ColorFragmentIndex build_color_fragment_index(const ConstructionLane& lane, const PreparedClosureSectorCatalog& catalog,
                                              bool telemetry);

// Whether one sector contains every component of `state`, or, for an adjoint word, of the state
// reversed.
bool accept_lc_color_state(ColorFragmentIndex& index, const LCColorState& state);

// The index's posting statistics and counters: "color-posting incidence count exceeds usize", ...
ColorPostingSizes color_posting_sizes(const ColorFragmentIndex& index);

}  // namespace trindle
