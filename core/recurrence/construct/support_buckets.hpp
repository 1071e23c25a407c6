// The support buckets of stage construction (the currents of one support size indexed by their
// support) and the structural feasibility test of a transition result against a lane's demand.
//
// Every failure is InvalidArgument, unprefixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/construct/transient_support.hpp"

namespace trindle {

// A current filed in a bucket: its insertion sequence (its position in its size list) and its ID.
struct SupportBucketEntry {
  std::uint64_t sequence = 0;
  std::uint32_t current = 0;
  friend bool operator==(const SupportBucketEntry&, const SupportBucketEntry&) = default;
};

using SupportBucketEntries = std::vector<SupportBucketEntry>;

// The currents of one support size.
struct SupportBucket {
  // The distinct supports, in first-insertion order.
  std::vector<TransientSupport> supports;
  // Support -> its currents, in insertion order.
  ConstructionHashMap<TransientSupport, SupportBucketEntries> ids =
      new_construction_hash_map<TransientSupport, SupportBucketEntries>();
  // A left current's support -> the bucket's currents compatible with it, by sequence; filled by
  // stage construction, emptied (with fresh hash keys) whenever a current is filed.
  ConstructionHashMap<TransientSupport, std::shared_ptr<const SupportBucketEntries>> support_bucket_cache =
      new_construction_hash_map<TransientSupport, std::shared_ptr<const SupportBucketEntries>>();
  std::uint64_t next_sequence = 0;

  // Files current `id` under `support` with the next insertion sequence.
  void insert(std::uint32_t id, const TransientSupport& support);
};

// Empties bucket s - 1 (fresh hash keys, sequence 0) and files `ids` in order, each under its
// current support: "transient support bucket size is zero", "transient support bucket is absent",
// "transient current support key is absent" (the IDs before it stay filed).
void rebuild_transient_support_bucket(std::vector<SupportBucket>& buckets, std::size_t size,
                                      std::span<const std::uint32_t> ids, const TransientCurrentSupports& supports);

// A current-state template and a spin state, ordered by state (unsigned), then spin (signed).
// The spin i32::MIN is the unresolved spin.
struct StateSpin {
  std::uint32_t state = 0;
  std::int32_t spin = 0;
  friend auto operator<=>(const StateSpin&, const StateSpin&) = default;
};

// The (support, state, spin) triples a lane's closures need.
using StructuralDemand = std::map<TransientSupport, std::set<StateSpin>>;

// Whether the demand holds exactly (state, spin) under `support`; the unresolved spin matches
// only itself here.
bool support_map_contains(const StructuralDemand& demand, const TransientSupport& support, std::uint32_t state,
                          std::int32_t spin);

}  // namespace trindle
