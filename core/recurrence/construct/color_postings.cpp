/*
 * Turns the sectors of a lane into an inverted index from colour words to sector numbers, and
 * decides acceptance by intersecting the postings of a state's components. Sectors are renumbered
 * from 0 in lane order, and both posting forms rely on those numbers. The index has to be built
 * completely before it is queried, because dense postings are sized by the final sector count.
 * Queries leave the postings alone but write the cache and counters, which the size report reads
 * afterwards.
 */
#include "recurrence/construct/color_postings.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"

namespace trindle {
namespace {

using WordPostings = std::map<std::vector<std::uint32_t>, std::vector<std::uint32_t>>;

// Sectors must arrive in ascending order. Comparing with the last entry is then enough to drop
// repeats, so a word found twice in sector 5 is listed once, and the list stays sorted for binary
// search.
void post(WordPostings& table, std::vector<std::uint32_t> word, std::uint32_t sector) {
  std::vector<std::uint32_t>& sectors = table[std::move(word)];
  if (sectors.empty() || sectors.back() != sector) sectors.push_back(sector);
}

// Picks the form by payload bytes, with ties staying sparse. For 100 sectors the bitmap takes 2
// words or 16 bytes, so 4 occurrences (16 bytes) remain a list and 5 (20 bytes) become a bitmap.
ColorPosting finish_posting(std::vector<std::uint32_t> sectors, std::size_t sector_count) {
  ColorPosting posting;
  posting.incidence_count = sectors.size();
  const std::size_t words = (sector_count + 63) / 64;
  if (8 * words < 4 * sectors.size()) {
    std::vector<std::uint64_t> bits(words, 0);
    for (const std::uint32_t s : sectors) bits[s / 64] |= std::uint64_t{1} << (s % 64);
    posting.sectors = std::move(bits);
  } else {
    sectors.shrink_to_fit();
    posting.sectors = std::move(sectors);
  }
  return posting;
}

// A counter stops at its maximum instead of wrapping, and stays untouched when telemetry is off.
void saturating_increment(bool telemetry, std::size_t& counter) noexcept {
  if (telemetry && counter != std::numeric_limits<std::size_t>::max()) ++counter;
}

// Writing each length before its slots keeps different splits of the same slots apart. A single
// component of kind k with slots 4 and 7 gives {1, k, 2, 4, 7}. Component order is kept, so
// reordered components form a different key.
std::vector<std::uint32_t> flattened_components(std::span<const LCColorComponent> components) {
  std::vector<std::uint32_t> key{static_cast<std::uint32_t>(components.size())};
  for (const LCColorComponent& c : components) {
    key.push_back(static_cast<std::uint32_t>(c.kind()));
    key.push_back(static_cast<std::uint32_t>(c.source_slots().size()));
    key.insert(key.end(), c.source_slots().begin(), c.source_slots().end());
  }
  return key;
}

// Looks up one posting per component and accepts when some sector is in all of them. Rejections
// are not cached, so a repeated rejected list is worked out again.
bool accept_components(ColorFragmentIndex& index, std::span<const LCColorComponent> components) {
  std::vector<std::uint32_t> key = flattened_components(components);
  if (index.acceptance_cache.contains(key)) {
    saturating_increment(index.telemetry, index.cache_hit_count);
    saturating_increment(index.telemetry, index.accepted_state_count);
    return true;
  }
  saturating_increment(index.telemetry, index.cache_miss_count);
  std::vector<const ColorPosting*> postings;
  postings.reserve(components.size());
  std::vector<std::uint32_t> word;
  for (const LCColorComponent& c : components) {
    saturating_increment(index.telemetry, index.fragment_lookup_count);
    // A trace has to equal a whole stored trace word, in the stored rotation. Other components are
    // looked up among the fragments, which include pieces cut from traces.
    auto& table = c.kind() == LCColorComponentKind::Trace ? index.trace_postings : index.fragment_postings;
    word.assign(c.source_slots().begin(), c.source_slots().end());
    const auto found = table.find(word);
    // A word that occurs in no sector settles the answer, so the remaining components are not
    // looked up.
    if (found == table.end()) {
      saturating_increment(index.telemetry, index.rejected_state_count);
      return false;
    }
    postings.push_back(&found->second);
  }
  // An empty component list is accepted without consulting any posting.
  bool accepted = postings.empty();
  if (!accepted && std::all_of(postings.begin(), postings.end(), [](const ColorPosting* p) { return p->dense(); })) {
    const std::size_t words = std::get<0>(postings[0]->sectors).size();
    for (std::size_t i = 0; i < words && !accepted; ++i) {
      // Bit i of word w stands for sector 64w + i, so a bit surviving the AND is a common sector:
      // 0110 and 0011 leave 0010, sector 1. Indexing by the first posting's length needs equally
      // long bitmaps, which the shared sector count ensures.
      std::uint64_t all = ~std::uint64_t{0};
      for (const ColorPosting* p : postings) all &= std::get<0>(p->sectors)[i];
      accepted = all != 0;
    }
  } else if (!accepted) {
    // With a sparse posting present, candidates come from the posting with the fewest sectors, and
    // the others are just probed for membership.
    const ColorPosting* rarest = *std::min_element(postings.begin(), postings.end(), [](const ColorPosting* a,
                                                                                        const ColorPosting* b) {
      return a->incidence_count < b->incidence_count;
    });
    const auto witness = [&](std::uint32_t sector) {
      return std::all_of(postings.begin(), postings.end(),
                         [&](const ColorPosting* p) { return p == rarest || p->contains(sector); });
    };
    if (rarest->dense()) {
      const std::vector<std::uint64_t>& bits = std::get<0>(rarest->sectors);
      for (std::size_t i = 0; i < bits.size() * 64 && !accepted; ++i) {
        accepted = ((bits[i / 64] >> (i % 64)) & 1) != 0 && witness(static_cast<std::uint32_t>(i));
      }
    } else {
      for (const std::uint32_t sector : std::get<1>(rarest->sectors)) {
        if (witness(sector)) {
          accepted = true;
          break;
        }
      }
    }
  }
  if (accepted) {
    saturating_increment(index.telemetry, index.accepted_state_count);
    // The cached answer stays valid as long as the postings are unchanged after the build.
    index.acceptance_cache.insert(std::move(key));
  } else {
    saturating_increment(index.telemetry, index.rejected_state_count);
  }
  return accepted;
}

// The total is written after both range checks, so a failed addition leaves it as it was.
void checked_add_to(std::size_t& total, std::size_t amount, std::string_view message) {
  std::uint64_t sum = 0;
  if (!checked_add(total, amount, sum) || sum > std::numeric_limits<std::size_t>::max()) {
    throw invalid_argument_error(message);
  }
  total = static_cast<std::size_t>(sum);
}

}  // namespace

// A sector beyond the bitmap counts as absent. The sparse form needs its list in ascending order.
bool ColorPosting::contains(std::uint32_t sector) const noexcept {
  if (const auto* bits = std::get_if<0>(&sectors)) {
    return sector / 64 < bits->size() && (((*bits)[sector / 64] >> (sector % 64)) & 1) != 0;
  }
  const std::vector<std::uint32_t>& list = std::get<1>(sectors);
  return std::binary_search(list.begin(), list.end(), sector);
}

ColorFragmentIndex build_color_fragment_index(const ConstructionLane& lane, const PreparedClosureSectorCatalog& catalog,
                                              bool telemetry) {
  WordPostings fragments;
  WordPostings traces;
  std::uint64_t local = 0;
  for (const std::uint32_t id : lane) {
    const auto found = catalog.sectors.find(id);
    if (found == catalog.sectors.end()) throw invalid_argument_error("prepared closure sector is absent");
    // The check comes before the narrowing cast, so index 4294967295 is still accepted and the
    // next one fails.
    if (local > std::numeric_limits<std::uint32_t>::max()) {
      throw invalid_argument_error("materialized LC sector index exceeds u32");
    }
    const auto sector = static_cast<std::uint32_t>(local++);
    for (const LCColorComponent& component : found->second.components) {
      const std::span<const std::uint32_t> w = component.source_slots();
      const std::size_t n = w.size();
      if (component.kind() == LCColorComponentKind::Trace) {
        post(traces, {w.begin(), w.end()}, sector);
        // Each start and length is posted, wrapping past the end: trace 1 2 3 from r = 2 gives 3,
        // then 3 1, then 3 1 2. That is n squared pieces, before repeats are dropped.
        for (std::size_t r = 0; r < n; ++r) {
          std::vector<std::uint32_t> piece;
          for (std::size_t k = 0; k < n; ++k) {
            piece.push_back(w[(r + k) % n]);
            post(fragments, piece, sector);
          }
        }
      } else {
        for (std::size_t k = 0; k < n; ++k) {
          // An open string does not wrap, so 1 2 3 gives 1, 1 2, 1 2 3, 2, 2 3 and 3, or n(n+1)/2
          // pieces.
          for (std::size_t l = k + 1; l <= n; ++l) post(fragments, {w.begin() + k, w.begin() + l}, sector);
        }
      }
    }
  }
  if (local == 0) throw invalid_argument_error("recurrence construction has no materialized LC sector");
  ColorFragmentIndex index;
  index.telemetry = telemetry;
  for (auto& [word, sectors] : fragments) index.fragment_postings.emplace(word, finish_posting(std::move(sectors), local));
  for (auto& [word, sectors] : traces) index.trace_postings.emplace(word, finish_posting(std::move(sectors), local));
  return index;
}

// Each orientation tried updates the counters separately. With telemetry on, an adjoint word that
// fits only when reversed adds one rejection and one acceptance.
bool accept_lc_color_state(ColorFragmentIndex& index, const LCColorState& state) {
  if (accept_components(index, state.components())) return true;
  if (!is_lc_adjoint_word(state)) return false;
  return accept_components(index, state.reversed().components());
}

// The byte totals cover posting payload, 8 per bitmap word and 4 per list entry, without keys or
// container overhead.
ColorPostingSizes color_posting_sizes(const ColorFragmentIndex& index) {
  ColorPostingSizes sizes;
  for (const auto* table : {&index.fragment_postings, &index.trace_postings}) {
    for (const auto& [word, posting] : *table) {
      checked_add_to(sizes.posting_incidence_count, posting.incidence_count, "color-posting incidence count exceeds usize");
      if (posting.dense()) {
        checked_add_to(sizes.dense_bucket_count, 1, "dense color-posting bucket count exceeds usize");
        checked_add_to(sizes.dense_bytes, 8 * std::get<0>(posting.sectors).size(), "dense color-posting bytes exceed usize");
      } else {
        checked_add_to(sizes.sparse_bucket_count, 1, "sparse color-posting bucket count exceeds usize");
        checked_add_to(sizes.sparse_bytes, 4 * std::get<1>(posting.sectors).size(),
                       "sparse color-posting bytes exceed usize");
      }
    }
  }
  checked_add_to(sizes.color_fragment_bucket_count, index.fragment_postings.size(),
                 "color-fragment bucket count exceeds usize");
  checked_add_to(sizes.color_fragment_bucket_count, index.trace_postings.size(),
                 "color-fragment bucket count exceeds usize");
  sizes.cache_hit_count = index.cache_hit_count;
  sizes.cache_miss_count = index.cache_miss_count;
  sizes.accepted_state_count = index.accepted_state_count;
  sizes.rejected_state_count = index.rejected_state_count;
  sizes.fragment_lookup_count = index.fragment_lookup_count;
  return sizes;
}

}  // namespace trindle
