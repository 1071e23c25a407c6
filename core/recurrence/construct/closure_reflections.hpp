// Closure reflection certificates: when one parent of a closure of a single-trace sector is the
// canonical member of a folded reflection orbit, the same closure also yields the amplitude of the
// reflected colour flow, found either as another single-trace sector under its anchored v4 word or
// as exactly one retained public LC flow of the sector.
//
// Every failure is InvalidArgument.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle {

struct ClosureReflection {
  ExactComplexRational phase;  // the certificate's canonical phase
  std::uint32_t certificate_id = 0;
  // The reflected v4 sector the twin closure is filed under; none when the reflection lands on a
  // retained public LC flow of the closure's own sector.
  std::optional<std::uint32_t> reflected_sector;
  friend bool operator==(const ClosureReflection&, const ClosureReflection&) = default;
};

// What a closure's reflection is read against.
struct ClosureReflectionContext {
  std::span<const PendingCurrent> currents;
  std::span<const LCColorState> color_states;
  std::span<const PendingReflectionCertificate> certificates;
  const std::map<std::vector<std::uint32_t>, std::uint32_t>* v4_sector_words = nullptr;
  const std::set<std::uint32_t>* lane_sectors = nullptr;
  const RecurrenceProcess* process = nullptr;
  std::span<const std::string_view> strings;  // the builder input's
};

// The reflection of the closure of (left, right) into `sector` with closed `components`, if any.
// Messages in the order of the checks: "closure reflection parent is absent", "closure reflection
// certificate is absent", "certified closure reflection parent has no lineage proof", "closure
// reflection parent lineage does not match its certificate", "closure reflection parent color is
// absent", "closure reflection parent color does not match its certificate", "one closure
// references multiple folded reflection orbits", "unsupported recurrence LC sector kind {}", the
// word lookup ("reflection construction word"), "closure reflection certificate does not describe
// a reciprocal two-cycle", "closure reflection permutation does not cover its trace word",
// "closure reflection maps a trace to a cyclic fixed point", the algorithm lookup ("reflection
// closure-anchor algorithm"), the v4 anchoring, "closure reflection maps a v4 trace sector onto
// itself", the public-flow lookups ("reflected public LC flow") and "closure reflection maps to
// multiple retained public LC flows".
std::optional<ClosureReflection> build_closure_reflection_certificates(const ClosureReflectionContext& context,
                                                                       const BuilderPhysicalSectorRow& sector,
                                                                       std::span<const LCColorComponent> components,
                                                                       std::uint32_t left, std::uint32_t right);

// Element i is permutation[word[i]]; "closure reflection permutation does not cover its trace word".
std::vector<std::uint32_t> reflect_trace_word(std::span<const std::uint32_t> word,
                                              std::span<const std::uint32_t> permutation);

// Whether `candidate` is a rotation of `word` (equal lengths; two empty words are).
bool is_word_rotation(std::span<const std::uint32_t> candidate, std::span<const std::uint32_t> word) noexcept;

}  // namespace trindle
