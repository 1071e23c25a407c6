// The two captures of the evidence confirm each other only when they observe the same currents at
// no shared probe point, kinematics or parameter context, and at the runtime-parameter values that
// the seed and the parameter defaults alone dictate: the parameter probes. The candidate's first
// context carries the defaults themselves; every other context perturbs each non-derived default d
// by max(|d|, 1) x r / 2^67, r a seeded signed 64-bit draw never zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/numerical_evidence/evidence_context.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/unbounded_rational.hpp"

namespace trindle {

inline constexpr std::string_view kCandidateParameterProbeDomain = "candidate-current-parameter-probes-v1";
inline constexpr std::string_view kVerificationParameterProbeDomain =
    "independent-verification-current-parameter-probes-v1";

// No text of `b` equals a text of `a`; true when either is empty.
bool digest_lists_disjoint(std::span<const std::string> a, std::span<const std::string> b);

// The first 8 bytes, big-endian, of the SHA-256 of "{seed}:{domain}:{context}:{parameter}".
std::uint64_t parameter_probe_draw(std::uint64_t seed, std::string_view domain, std::uint64_t context,
                                   std::uint64_t parameter);
// d + max(|d|, 1) x r / 2^67 with r = draw - 2^63, or 1 where that is 0; exact.
UnboundedRational perturbed_parameter_value(const UnboundedRational& default_value, std::uint64_t draw);

// Over the parameters of context `context`.
struct PerturbedParameterIterator {
  std::span<const RuntimeParameterDefault> defaults{};  // still to visit
  std::uint64_t index = 0;                              // of the next parameter
  std::uint64_t seed = 0;
  std::string_view domain{};
  std::uint64_t context = 0;
  std::optional<TrindleError>* error_slot = nullptr;
};
// The parameter's probe value: its default for the rule "derived-overwritten-fixed-zero-v1", the
// perturbed default under any other rule.
std::optional<UnboundedRational> perturbed_parameter_value_next(PerturbedParameterIterator& iterator);

// Over the parameter contexts 0 to `count` - 1.
struct ParameterProbeContextIterator {
  std::span<const RuntimeParameterDefault> defaults{};
  std::uint64_t index = 0;  // of the next context
  std::uint64_t count = 0;
  std::uint64_t seed = 0;
  std::string_view domain{};
  bool nominal_first = false;
  std::optional<TrindleError>* error_slot = nullptr;
};
// The context's values, one per default in order: the defaults unchanged for context 0 when
// `nominal_first`, otherwise each parameter's probe value.
std::optional<std::vector<UnboundedRational>> parameter_probe_context_next(ParameterProbeContextIterator& iterator);

// The parameter contexts 0 to `context_count` - 1 of a capture.
std::vector<std::vector<UnboundedRational>> derive_parameter_probe_contexts(std::span<const RuntimeParameterDefault> defaults,
                                                                            std::uint64_t context_count,
                                                                            std::uint64_t seed, std::string_view domain,
                                                                            bool nominal_first);

// Integrity "candidate and verification raw captures are not independent" (other current
// dimensions or observation row counts, or a point, kinematic or parameter-context digest in both),
// checked first; then Integrity "raw recurrence parameter contexts are stale or non-deterministic"
// when either capture's parameter values are not its parameter probes (candidate domain with its
// first context nominal, verification domain without).
void verify_capture_independence_and_parameter_probes(const ValidatedNumericalCapture& candidate,
                                                      const ValidatedNumericalCapture& verification,
                                                      std::span<const RuntimeParameterDefault> defaults,
                                                      std::uint64_t seed);

}  // namespace trindle
