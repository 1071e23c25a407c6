// Helicity dispatch tables written by the tests: the smallest valid table, tables built from
// support masks (interned in order of first use, the dispatch lists their transpose), and the
// payload bytes of a table laid out field by field, independently of the engine's stream.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bytes.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"

namespace trindle::test {

inline Sha256Digest dispatch_test_digest() {
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i + 1);
  return digest;
}

// A split group with its support mask, before interning.
struct MaskedSplitGroup {
  std::uint16_t stage = 0;
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  std::uint32_t executor = 0;
  std::uint64_t row_start = 0;
  std::uint32_t row_count = 1;
  std::vector<std::uint64_t> mask;
};

// A valid table over `helicities` resolved helicities when the groups tile rows 0..n of each
// role's table and the masks are canonical; the row counts are what the groups cover (source 1).
inline RecurrenceHelicityDispatch dispatch_from_masks(std::uint32_t helicities,
                                                      const std::vector<MaskedSplitGroup>& groups) {
  RecurrenceHelicityDispatch d;
  d.runtime_layout_digest = dispatch_test_digest();
  d.source_row_count = 1;
  d.amplitude_destination_count = 1;
  d.direct_executor_count = 4;
  d.resolved_helicity_count = helicities;
  std::vector<std::vector<std::uint64_t>> interned;
  std::vector<std::vector<std::uint32_t>> lists(helicities);
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    const MaskedSplitGroup& group = groups[g];
    std::uint32_t domain = 0;
    while (domain < interned.size() && interned[domain] != group.mask) ++domain;
    if (domain == interned.size()) {
      interned.push_back(group.mask);
      d.support_domains.push_back({d.support_words.size(), static_cast<std::uint32_t>(group.mask.size())});
      d.support_words.insert(d.support_words.end(), group.mask.begin(), group.mask.end());
    }
    d.split_row_groups.push_back({group.stage, group.role, group.executor, group.row_start, group.row_count, domain});
    std::uint64_t& rows = group.role == DirectExecutorRole::Contribution   ? d.contribution_row_count
                          : group.role == DirectExecutorRole::Finalization ? d.finalization_row_count
                                                                           : d.closure_row_count;
    rows = std::max(rows, group.row_start + group.row_count);
    for (std::size_t w = 0; w < group.mask.size(); ++w) {
      for (unsigned bit = 0; bit < 64; ++bit) {
        if ((group.mask[w] >> bit & 1) != 0 && 64 * w + bit < helicities) lists[64 * w + bit].push_back(g);
      }
    }
  }
  for (std::uint32_t h = 0; h < helicities; ++h) {
    d.dispatches.push_back({h, d.group_ids.size(), static_cast<std::uint32_t>(lists[h].size())});
    d.group_ids.insert(d.group_ids.end(), lists[h].begin(), lists[h].end());
  }
  return d;
}

// One resolved helicity; one word holding 1; a contribution and a closure group, rows 0..1,
// executor 0; one dispatch entry naming both (224 bytes as a payload).
inline RecurrenceHelicityDispatch smallest_dispatch() {
  RecurrenceHelicityDispatch d = dispatch_from_masks(
      1, {{0, DirectExecutorRole::Contribution, 0, 0, 1, {1}}, {0, DirectExecutorRole::Closure, 0, 0, 1, {1}}});
  d.direct_executor_count = 1;
  return d;
}

// The payload of a table, field by field in the format's order, reserved fields zero.
inline std::vector<std::uint8_t> dispatch_payload_bytes(const RecurrenceHelicityDispatch& d) {
  std::vector<std::uint8_t> out;
  const std::string_view magic = "KOLRHDS1";
  out.insert(out.end(), magic.begin(), magic.end());
  append_le<std::uint32_t>(out, 1);
  append_le<std::uint32_t>(out, 0);
  out.insert(out.end(), d.runtime_layout_digest.begin(), d.runtime_layout_digest.end());
  for (const std::uint64_t rows :
       {d.source_row_count, d.contribution_row_count, d.finalization_row_count, d.closure_row_count}) {
    append_le<std::uint64_t>(out, rows);
  }
  append_le<std::uint32_t>(out, d.amplitude_destination_count);
  append_le<std::uint32_t>(out, d.direct_executor_count);
  append_le<std::uint32_t>(out, d.resolved_helicity_count);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(d.support_domains.size()));
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(d.split_row_groups.size()));
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(d.dispatches.size()));
  append_le<std::uint64_t>(out, d.support_words.size());
  append_le<std::uint64_t>(out, d.group_ids.size());
  for (const HelicitySupportDomain& domain : d.support_domains) {
    append_le<std::uint64_t>(out, domain.word_start);
    append_le<std::uint32_t>(out, domain.word_count);
    append_le<std::uint32_t>(out, 0);
  }
  for (const std::uint64_t word : d.support_words) append_le<std::uint64_t>(out, word);
  for (const SplitRowGroup& group : d.split_row_groups) {
    append_le<std::uint16_t>(out, group.stage);
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(group.role));
    append_le<std::uint32_t>(out, group.executor);
    append_le<std::uint64_t>(out, group.row_start);
    append_le<std::uint32_t>(out, group.row_count);
    append_le<std::uint32_t>(out, group.support_domain);
  }
  for (const ResolvedHelicityDispatch& entry : d.dispatches) {
    append_le<std::uint32_t>(out, entry.helicity_id);
    append_le<std::uint32_t>(out, 0);
    append_le<std::uint64_t>(out, entry.group_start);
    append_le<std::uint32_t>(out, entry.group_count);
    append_le<std::uint32_t>(out, 0);
  }
  for (const std::uint32_t id : d.group_ids) append_le<std::uint32_t>(out, id);
  return out;
}

}  // namespace trindle::test
