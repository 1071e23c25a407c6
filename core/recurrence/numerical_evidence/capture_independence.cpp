/*
 * Checks that two captures share no digests and that their parameter values can be rebuilt from
 * the seed and the defaults. The rebuild runs from contexts to parameters: each context walks the
 * defaults from the start, and each non-derived parameter gets a hash-based draw that is scaled
 * into an exact rational offset. Since seed, domain, context and parameter position all enter the
 * hash, changing the order of the defaults changes the expected values. Nothing is random at run
 * time, so the final comparison can demand exact equality.
 */
#include "recurrence/numerical_evidence/capture_independence.hpp"

#include <set>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "recurrence/numerical_evidence/checked_iterators.hpp"

namespace trindle {
namespace capture_independence {

// The binary exponent of the perturbation's scale: m x r / 2^67 is at most m / 16 in magnitude.
constexpr unsigned long kPerturbationExponent = 67;

std::vector<UnboundedRational> default_values(std::span<const RuntimeParameterDefault> defaults) {
  std::vector<UnboundedRational> values;
  values.reserve(defaults.size());
  for (const RuntimeParameterDefault& entry : defaults) values.push_back(entry.value);
  return values;
}

}  // namespace capture_independence

bool digest_lists_disjoint(std::span<const std::string> a, std::span<const std::string> b) {
  // The set holds views into `a`, which is enough because it does not outlive the call.
  const std::set<std::string_view> first(a.begin(), a.end());
  for (const std::string& text : b) {
    if (first.contains(text)) return false;
  }
  return true;
}

std::uint64_t parameter_probe_draw(std::uint64_t seed, std::string_view domain, std::uint64_t context,
                                   std::uint64_t parameter) {
  // The colons keep neighbouring numbers apart: context 1 with parameter 23 and context 12 with
  // parameter 3 would otherwise hash the same text. Any change to this format changes every draw.
  const Sha256Digest digest = sha256(fmt::format("{}:{}:{}:{}", seed, domain, context, parameter));
  std::uint64_t draw = 0;
  // Building the integer by shifts gives the same draw on machines of either byte order.
  for (int i = 0; i < 8; ++i) draw = (draw << 8) | digest[i];
  return draw;
}

UnboundedRational perturbed_parameter_value(const UnboundedRational& default_value, std::uint64_t draw) {
  // draw - 2^63 as a signed value: the same bits with the top one flipped.
  std::int64_t r = static_cast<std::int64_t>(draw ^ (std::uint64_t{1} << 63));
  // A zero r would leave the parameter at its default. It arises only for draw 2^63; draw 0 gives
  // -2^63 and the largest draw gives 2^63 - 1.
  if (r == 0) r = 1;
  const UnboundedRational one(1);
  const UnboundedRational magnitude = default_value.abs();
  // The floor of 1 lets a default of 0 move as well. With draw 0, a default of 0 becomes -1/16,
  // and a default of 3 becomes 3 - 3/16 = 45/16.
  UnboundedRational offset = (magnitude < one ? one : magnitude) * UnboundedRational(r);
  // Dividing a rational by a power of two is exact, so no rounding enters the value that is later
  // compared for equality.
  mpq_div_2exp(offset.gmp(), offset.gmp(), capture_independence::kPerturbationExponent);
  return default_value + offset;
}

std::optional<UnboundedRational> perturbed_parameter_value_next(PerturbedParameterIterator& iterator) {
  if (iterator.defaults.empty()) return std::nullopt;
  const RuntimeParameterDefault& entry = iterator.defaults.front();
  iterator.defaults = iterator.defaults.subspan(1);
  // The position advances for derived parameters too, so a parameter's draw depends on its place
  // in the defaults and not on the rules of those before it.
  const std::uint64_t j = iterator.index++;
  if (entry.rule == kDerivedParameterProbeRule) return entry.value;
  return perturbed_parameter_value(entry.value,
                                   parameter_probe_draw(iterator.seed, iterator.domain, iterator.context, j));
}

std::optional<std::vector<UnboundedRational>> parameter_probe_context_next(ParameterProbeContextIterator& iterator) {
  if (iterator.index >= iterator.count) return std::nullopt;
  const std::uint64_t i = iterator.index++;
  // Without `nominal_first`, context 0 is perturbed like the others.
  if (i == 0 && iterator.nominal_first) return capture_independence::default_values(iterator.defaults);
  std::optional<TrindleError> slot;
  // A fresh iterator per context restarts the parameter position at 0; the context number `i` is
  // what makes the draws differ between contexts.
  PerturbedParameterIterator parameters{.defaults = iterator.defaults,
                                        .index = 0,
                                        .seed = iterator.seed,
                                        .domain = iterator.domain,
                                        .context = i,
                                        .error_slot = &slot};
  std::vector<UnboundedRational> values;
  values.reserve(iterator.defaults.size());
  while (auto value = perturbed_parameter_value_next(parameters)) values.push_back(std::move(*value));
  if (slot) {
    TRINDLE_INVARIANT(iterator.error_slot != nullptr, "parameter probe iterator without error slot");
    *iterator.error_slot = std::move(slot);
    return std::nullopt;
  }
  return values;
}

std::vector<std::vector<UnboundedRational>> derive_parameter_probe_contexts(std::span<const RuntimeParameterDefault> defaults,
                                                                            std::uint64_t context_count,
                                                                            std::uint64_t seed, std::string_view domain,
                                                                            bool nominal_first) {
  std::optional<TrindleError> slot;
  ParameterProbeContextIterator iterator{.defaults = defaults,
                                         .index = 0,
                                         .count = context_count,
                                         .seed = seed,
                                         .domain = domain,
                                         .nominal_first = nominal_first,
                                         .error_slot = &slot};
  return collect_checked_list(iterator, slot, parameter_probe_context_next);
}

void verify_capture_independence_and_parameter_probes(const ValidatedNumericalCapture& candidate,
                                                      const ValidatedNumericalCapture& verification,
                                                      std::span<const RuntimeParameterDefault> defaults,
                                                      std::uint64_t seed) {
  if (candidate.current_dimensions != verification.current_dimensions ||
      candidate.observation_rows.size() != verification.observation_rows.size() ||
      !digest_lists_disjoint(candidate.point_sha256s, verification.point_sha256s) ||
      !digest_lists_disjoint(candidate.kinematic_sha256s, verification.kinematic_sha256s) ||
      !digest_lists_disjoint(candidate.parameter_context_sha256s, verification.parameter_context_sha256s)) {
    fail(ErrorKind::Integrity, "candidate and verification raw captures are not independent");
  }
  // The number of contexts comes from each capture itself, so what is compared below is their
  // values. The two domains give the captures different hash texts even at the same context and
  // parameter position.
  const auto candidate_probes = derive_parameter_probe_contexts(defaults, candidate.parameter_values.size(), seed,
                                                                kCandidateParameterProbeDomain, true);
  const auto verification_probes = derive_parameter_probe_contexts(
      defaults, verification.parameter_values.size(), seed, kVerificationParameterProbeDomain, false);
  // Equality is on exact rationals and includes the order of contexts and parameters, so a value
  // that was rounded on the way into the capture fails here.
  if (candidate.parameter_values != candidate_probes || verification.parameter_values != verification_probes) {
    fail(ErrorKind::Integrity, "raw recurrence parameter contexts are stale or non-deterministic");
  }
}

}  // namespace trindle
