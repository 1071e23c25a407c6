/*
 * Builds the one value table through which lowered rows name exact coefficients by u32 position,
 * and cuts the closure drafts into one run per amplitude destination. Seeding fixes the leading
 * IDs, and interning afterwards only appends, so an ID once handed out stays valid. Single factors
 * are found through the table's own index, blocks through a map the caller keeps beside the table,
 * yet both are appended to the same values vector. The destination lowering does not touch the
 * table; it relies on the drafts being grouped in the order of the destinations.
 */
#include "recurrence/direct_lowering/exact_factors.hpp"

#include <algorithm>
#include <limits>

#include "recurrence/direct_lowering/direct_row_drafts.hpp"
#include "recurrence/direct_lowering/lowering_checks.hpp"

namespace trindle {
namespace {

const ExactComplexRational kExactFactorOne{ExactRational(1, 1), ExactRational()};

}  // namespace

bool ExactFactorBlockLess::operator()(std::span<const ExactComplexRational> a,
                                      std::span<const ExactComplexRational> b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), ExactComplexLess{});
}

// Folds both 64-bit halves of each part into a running state. Each step depends on the state
// before it, so the same integers in another order, such as 1/2 and 2/1, take different paths.
std::size_t ExactComplexHash::operator()(const ExactComplexRational& value) const noexcept {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull;
  const auto mix = [&hash](ExactInteger part) {
    const auto bits = static_cast<unsigned __int128>(part);
    for (const std::uint64_t word : {static_cast<std::uint64_t>(bits), static_cast<std::uint64_t>(bits >> 64)}) {
      hash ^= word + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    }
  };
  mix(value.real.numerator);
  mix(value.real.denominator);
  mix(value.imag.numerator);
  mix(value.imag.denominator);
  return static_cast<std::size_t>(hash);
}

ExactFactorTable seed_exact_factor_table(const RecurrenceProgram& program) {
  // Distinct values first (by exact equality), then only those sorted in the exact order.
  std::unordered_map<ExactComplexRational, std::uint32_t, ExactComplexHash> named;
  for (const RecurrenceCurrent& current : program.currents) {
    // The mapped 0 is a placeholder throughout these loops: only the keys matter, and real IDs
    // exist once the values are sorted.
    if (current.kind == 0 && current.source_factor) named.emplace(*current.source_factor, 0);
  }
  for (const RecurrenceContribution& contribution : program.contributions) named.emplace(contribution.factor, 0);
  for (const RecurrenceFinalization& finalization : program.finalizations) named.emplace(finalization.factor, 0);
  for (const RecurrenceReplayTarget& target : program.replay_targets) named.emplace(target.phase_factor, 0);
  for (const RecurrenceClosureTerm& closure : program.closure_terms) named.emplace(closure.factor, 0);
  // One is taken out here and pushed back first, so it holds ID 0 whatever it compares against and
  // whether or not the program names it. Factors 1/2, 1 and 1/3 give the table 1, 1/3, 1/2.
  named.erase(kExactFactorOne);
  ExactFactorTable table;
  table.values.reserve(named.size() + 1);
  table.values.push_back(kExactFactorOne);
  for (const auto& entry : named) table.values.push_back(entry.first);
  // The hash map iterates in an unspecified order, so this sort is what makes the IDs
  // reproducible. It starts after slot 0 to leave one in place.
  std::sort(table.values.begin() + 1, table.values.end(), ExactComplexLess{});
  // The checked number is the largest ID, not the count, which makes the narrowing cast in the
  // loop below lossless.
  checked_u32_count("exact factor", table.values.size() - 1);
  table.index.reserve(table.values.size());
  for (std::size_t id = 0; id < table.values.size(); ++id) {
    table.index.emplace(table.values[id], static_cast<std::uint32_t>(id));
  }
  return table;
}

std::uint32_t intern_exact_factor(const ExactComplexRational& value, ExactFactorTable& table) {
  if (const auto found = table.index.find(value); found != table.index.end()) return found->second;
  // The new ID comes from the length of values, not of the index, because block elements take up
  // positions too. After three single factors and a block of two, the next new factor gets ID 5.
  const std::uint32_t id = checked_u32_count("exact factor", table.values.size());
  table.values.push_back(value);
  table.index.emplace(value, id);
  return id;
}

ComponentFactorBlock intern_component_factor_block(std::span<const ExactComplexRational> block,
                                                   ExactFactorTable& table, ComponentFactorBlockMap& blocks) {
  // A block is matched only as a whole sequence. One whose elements all exist as single factors is
  // still appended, since (start, count) needs them contiguous.
  if (const auto found = blocks.find(block); found != blocks.end()) return found->second;
  // Every refusal comes before the insert, so a rejected block leaves both the table and the map
  // unchanged.
  const std::uint32_t start = checked_u32_count("closure component-factor start", table.values.size());
  if (block.size() > std::numeric_limits<std::uint16_t>::max()) {
    fail_direct_lowering("closure component count exceeds u16");
  }
  if (block.empty()) fail_direct_lowering("closure component-factor block is empty");
  // The block must not be a view into table.values: this insert may reallocate the vector, and the
  // block is read again for the map key.
  table.values.insert(table.values.end(), block.begin(), block.end());
  const ComponentFactorBlock placed{start, static_cast<std::uint16_t>(block.size())};
  blocks.emplace(std::vector<ExactComplexRational>(block.begin(), block.end()), placed);
  return placed;
}

std::uint32_t exact_factor_id(const ExactFactorTable& table, const ExactComplexRational& value) {
  const auto found = table.index.find(value);
  if (found == table.index.end()) fail_direct_lowering("semantic exact factor was not interned");
  return found->second;
}

std::vector<DirectAmplitudeDestination> lower_amplitude_destinations(
    std::span<const RecurrenceAmplitudeDestination> destinations, std::span<const DirectClosureDraft> closure_drafts,
    std::span<const std::uint32_t> destination_selector_domains) {
  std::vector<DirectAmplitudeDestination> lowered;
  lowered.reserve(destinations.size());
  std::size_t next = 0;
  // A single forward pass in which next is the first draft not yet owned. Drafts for destinations
  // 0, 0, 1 with counts 2 and 1 give the runs (0, 2) and (2, 1); a destination expecting no
  // closures gets an empty run at next.
  for (const RecurrenceAmplitudeDestination& destination : destinations) {
    std::size_t end = next;
    while (end < closure_drafts.size() && closure_drafts[end].amplitude_destination == destination.id) ++end;
    const std::uint64_t rows = end - next;
    // This also catches drafts out of order: for destinations 0, 1, 0 the first run stops after
    // one row, although destination 0 expects two.
    if (rows != destination.closure_count) {
      fail_direct_lowering("amplitude destination {} lowered {} closure rows, expected {}", destination.id, rows,
                           destination.closure_count);
    }
    const std::uint32_t count = checked_u32_count("amplitude-destination closure row", destination.closure_count);
    // Selector domains are indexed by the destination's ID, not by its position in the span.
    if (destination.id >= destination_selector_domains.size()) {
      fail_direct_lowering("amplitude destination selector domain is absent");
    }
    DirectAmplitudeDestination row;
    row.closure_start = next;
    row.closure_count = count;
    row.id = destination.id;
    row.sector = destination.physical_sector;
    row.helicity = destination.resolved_helicity.value_or(kDirectRowAbsent);
    row.selector_domain = destination_selector_domains[destination.id];
    lowered.push_back(row);
    next = end;
  }
  // Drafts left over name a destination that is not in the list or come after its turn.
  if (next != closure_drafts.size()) fail_direct_lowering("closure rows are not fully owned by amplitude destinations");
  return lowered;
}

}  // namespace trindle
