/*
 * Finds currents that are exact complex multiples of earlier currents with the same contract. Rows
 * are visited once, in ID order: a non-source row is rewritten over the representatives of its
 * parents, reduced to a normalized fingerprint and looked up among earlier rows that found no
 * match of their own. Equal fingerprints only propose a pair; term-by-term exact division decides
 * it. The representative and factor stored for a row are read again when later rows resolve their
 * parents, so parents must come first.
 */
#include "recurrence/relation/relation_discovery.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace trindle {
namespace {

// Limits only the messages kept for the caller; the rejection chain still covers the later ones.
constexpr std::size_t kRetainedRejections = 16;

const ExactComplexRational kRelationOne{ExactRational(1, 1), ExactRational(0, 1)};

// Contracts ordered field by field, the factor by its exact order.
struct RelationContractLess {
  bool operator()(const RelationContract& a, const RelationContract& b) const noexcept {
    const auto fields = [](const RelationContract& c) {
      return std::tuple(c.stage, c.state_template, c.component_count, c.momentum_form, c.selector_domain,
                        c.finalization_executor, c.finalization_momentum_form);
    };
    // The exact factor comparison runs only when all the plain fields are equal.
    if (fields(a) != fields(b)) return fields(a) < fields(b);
    return ExactComplexRational::cmp(a.finalization_factor, b.finalization_factor) < 0;
  }
};

struct CandidateKeyLess {
  bool operator()(const std::pair<RelationContract, RelationFingerprint>& a,
                  const std::pair<RelationContract, RelationFingerprint>& b) const noexcept {
    const RelationContractLess contract_less;
    // The fingerprint decides only when neither contract is less than the other, which keeps this
    // a strict weak order as std::map requires.
    if (contract_less(a.first, b.first)) return true;
    if (contract_less(b.first, a.first)) return false;
    return a.second < b.second;
  }
};

using CandidateIndex = std::map<std::pair<RelationContract, RelationFingerprint>, std::vector<std::uint32_t>, CandidateKeyLess>;

// What discovery keeps of every processed row.
struct DiscoveredCurrent {
  // The ID of the class's first row; a row that matched nothing names itself.
  std::uint32_t representative = 0;
  ExactComplexRational factor = kRelationOne;
  // Stays empty for sources and for rows whose terms all cancel, and such rows are never offered
  // as candidates.
  RelationTermVector terms;
};

// The row's terms over class representatives, parents' factors folded in, cancelled keys removed.
RelationTermVector relation_term_vector(const RelationCurrentRow& row, std::span<const DiscoveredCurrent> known) {
  RelationTermVector terms;
  for (const RelationTerm& term : row.terms) {
    const std::size_t arity = term.parents.size();
    if (arity < 1 || arity > 2 || arity != term.parent_momenta.size()) {
      throw relation_discovery_error(fmt::format("current {} has an invalid relation term arity", row.current_id));
    }
    RelationTermKey key;
    key.executor = term.executor;
    key.parent_momenta = term.parent_momenta;
    ExactComplexRational coefficient = term.factor;
    // If parent 5 is 2 times representative 3, a term over parent 5 with factor 3 becomes a term
    // over class 3 with coefficient 6. Another term with factor -6 directly over 3, with the same
    // executor and momenta, then cancels it.
    for (const std::uint32_t parent : term.parents) {
      if (parent >= row.current_id) {
        throw relation_discovery_error(
            fmt::format("current {} relation term references non-topological parent {}", row.current_id, parent));
      }
      // Follows from the check above as long as IDs equal positions, which
      // discover_recurrence_relations verifies first; it guards the indexing below by itself.
      if (parent >= known.size()) throw relation_discovery_error("relation parent class is absent");
      // Parent order is kept, so classes 3, 4 and 4, 3 make different keys.
      key.parent_classes.push_back(known[parent].representative);
      coefficient = ExactComplexRational::checked_mul(coefficient, known[parent].factor);
    }
    const auto found = terms.find(key);
    if (found == terms.end()) {
      // Zero coefficients are never stored, here or after a sum. exact_relation_factor relies on
      // this when it compares sizes and divides by the first entry.
      if (!coefficient.is_zero()) terms.emplace(std::move(key), coefficient);
      continue;
    }
    ExactComplexRational sum = found->second;
    ExactComplexRational::checked_add_assign(sum, coefficient);
    if (sum.is_zero()) {
      terms.erase(found);
    } else {
      found->second = sum;
    }
  }
  return terms;
}

}  // namespace

std::uint32_t effective_projection_count(std::uint32_t precision_digits, std::uint32_t probe_count) noexcept {
  // From 2^30 digits on, the product would pass the u32 range, so it is held at the u32 maximum;
  // 64 bits leave room for the 60 added next.
  const std::uint64_t q = precision_digits >= 1073741824u ? 0xFFFFFFFFull : 4ull * precision_digits;
  // Rounds up: 50 digits give 200 and so 4, while 15 digits give 60 and so 1, which the minimum of
  // 2 then raises.
  const auto from_digits = static_cast<std::uint32_t>((q + 60) / 61);
  return std::max({from_digits, probe_count, std::uint32_t{2}});
}

std::optional<ExactComplexRational> exact_relation_factor(const RelationTermVector& a, const RelationTermVector& b) {
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  if (!(a.begin()->first == b.begin()->first)) return std::nullopt;
  // The first entries fix the only factor possible, and the loop tests it on every entry. For 6,
  // -4 against 3, -2 the factor is 2 and holds; against 3, -3 it fails at the second entry.
  const ExactComplexRational factor = ExactComplexRational::checked_div(a.begin()->second, b.begin()->second);
  if (factor.is_zero()) return std::nullopt;
  // Both maps share one key order and one size, so stepping them together pairs equal keys or
  // exposes a difference.
  for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
    if (!(left->first == right->first)) return std::nullopt;
    if (!(ExactComplexRational::checked_mul(right->second, factor) == left->second)) return std::nullopt;
  }
  return factor;
}

RelationDiscoveryResults discover_recurrence_relations(std::span<const RelationCurrentRow> rows,
                                                       const RelationDiscoveryOptions& options) {
  RelationDiscoveryResults results;
  std::string chain = rejection_root(options.precision_digits, options.probe_count, options.seed);
  // Mode off still returns the root as its chain, with no rows checked and the counters left as
  // constructed.
  if (options.mode == RelationDiscoveryMode::Off) {
    results.rejection_chain = std::move(chain);
    return results;
  }
  // Checked for all rows up front, because IDs serve as indexes into known from here on.
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (rows[j].current_id != j) {
      throw relation_discovery_error(fmt::format("current {} has non-canonical ID {}", j, rows[j].current_id));
    }
  }
  const std::uint32_t probes = effective_projection_count(options.precision_digits, options.probe_count);
  std::uint64_t tested = 0;
  std::uint64_t rejected = 0;
  std::vector<DiscoveredCurrent> known;
  known.reserve(rows.size());
  CandidateIndex candidates;
  const auto reject = [&](std::string message) {
    // Folded before the message is moved away. The message wording enters the chain, so rewording
    // a refusal changes the resulting digest.
    chain = fold_rejection(chain, message);
    if (results.retained_rejections.size() < kRetainedRejections) results.retained_rejections.push_back(std::move(message));
  };

  for (const RelationCurrentRow& row : rows) {
    const std::uint32_t id = row.current_id;
    // Appended before any early continue, so that known[id] belongs to the row with that ID even
    // for skipped rows.
    DiscoveredCurrent& current = known.emplace_back();
    current.representative = id;
    if (row.is_source) continue;
    // The span leaves out the row's own entry, which is still being filled.
    current.terms = relation_term_vector(row, std::span<const DiscoveredCurrent>(known.data(), known.size() - 1));
    if (current.terms.empty()) continue;
    RelationFingerprint fingerprint = relation_fingerprint(current.terms, options.seed, probes);
    // When every probe sum is zero there is nothing to scale by, so the row stays its own
    // representative and is not registered.
    if (!normalize_fingerprint(fingerprint)) continue;

    auto key = std::pair(row.contract, std::move(fingerprint));
    const auto found = candidates.find(key);
    std::uint64_t tried = 0;
    bool accepted = false;
    if (found != candidates.end()) {
      for (const std::uint32_t representative : found->second) {
        // Bounds tested + tried, so the additions after the loop cannot wrap; rejected never
        // exceeds tested.
        if (tried + 1 > UINT64_MAX - tested) throw relation_discovery_error("candidate count overflows usize");
        ++tried;
        if (representative >= known.size() - 1) throw relation_discovery_error("candidate representative is absent");
        const RelationTermVector& other = known[representative].terms;
        const std::optional<ExactComplexRational> factor = exact_relation_factor(current.terms, other);
        if (!factor) {
          reject(fmt::format("current {} and representative {} collided numerically without an exact relation", id,
                             representative));
          continue;
        }
        std::string a = term_vector_digest(current.terms);
        std::string b = term_vector_digest(other);
        std::string c = relation_proof_digest(id, representative, *factor, a, b);
        // The certificate replayed: the factor and the three texts computed again.
        const std::optional<ExactComplexRational> replayed = exact_relation_factor(current.terms, other);
        const bool replay_holds = replayed && *replayed == *factor && term_vector_digest(current.terms) == a &&
                                  term_vector_digest(other) == b &&
                                  relation_proof_digest(id, representative, *replayed, a, b) == c;
        if (!replay_holds) {
          reject(fmt::format("current {} and representative {} failed exact certificate replay", id, representative));
          continue;
        }
        tested += tried;
        // The accepted attempt is not a rejection: success on the third candidate adds 3 to tested
        // and 2 to rejected.
        rejected += tried - 1;
        current.representative = representative;
        current.factor = *factor;
        results.certificates.push_back({*factor, std::move(a), std::move(b), std::move(c), id, representative});
        accepted = true;
        break;
      }
    }
    if (accepted) continue;
    tested += tried;
    rejected += tried;
    if (found != candidates.end()) {
      // Only unmatched rows are listed, so a representative always represents itself and resolving
      // a parent takes a single step. A list grows past one row only when exact checks refused
      // rows with an equal key.
      found->second.push_back(id);
    } else {
      candidates.emplace(std::move(key), std::vector<std::uint32_t>{id});
    }
  }
  results.rejection_chain = std::move(chain);
  results.tested_hypothesis_count = tested;
  results.rejected_hypothesis_count = rejected;
  results.total_rejected_hypothesis_count = rejected;
  results.effective_projection_count = probes;
  return results;
}

}  // namespace trindle
