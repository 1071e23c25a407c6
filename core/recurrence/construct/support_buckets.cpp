/*
 * Files the currents of one support size under their supports, so that currents sharing a support
 * sit in one list, and looks up exact (state, spin) pairs in a demand.
 */
#include "recurrence/construct/support_buckets.hpp"

#include <utility>

#include "common/error.hpp"

namespace trindle {

void SupportBucket::insert(std::uint32_t id, const TransientSupport& support) {
  const SupportBucketEntry entry{next_sequence, id};
  ++next_sequence;
  const auto found = ids.find(support);
  if (found != ids.end()) {
    found->second.push_back(entry);
  } else {
    supports.push_back(support);
    ids.emplace(support, SupportBucketEntries{entry});
  }
  // Any memoised list may lack the current just filed, so the whole cache goes, even when the
  // support was already known.
  support_bucket_cache = new_construction_hash_map<TransientSupport, std::shared_ptr<const SupportBucketEntries>>();
}

void rebuild_transient_support_bucket(std::vector<SupportBucket>& buckets, std::size_t size,
                                      std::span<const std::uint32_t> ids, const TransientCurrentSupports& supports) {
  if (size == 0) fail(ErrorKind::InvalidArgument, "transient support bucket size is zero");
  // Sizes count from 1: with three buckets, size 3 uses index 2 and size 4 fails. The zero check
  // above keeps size - 1 from wrapping.
  if (size - 1 >= buckets.size()) fail(ErrorKind::InvalidArgument, "transient support bucket is absent");
  SupportBucket& bucket = buckets[size - 1];
  bucket = SupportBucket{};
  for (const std::uint32_t id : ids) {
    if (id >= supports.supports.size()) fail(ErrorKind::InvalidArgument, "transient current support key is absent");
    bucket.insert(id, supports.supports[id]);
  }
}

bool support_map_contains(const StructuralDemand& demand, const TransientSupport& support, std::uint32_t state,
                          std::int32_t spin) {
  const auto found = demand.find(support);
  return found != demand.end() && found->second.contains(StateSpin{state, spin});
}

}  // namespace trindle
