// A helicity recurrence for the toy process shapes of toy_artifact.hpp: L scalar legs whose
// sources each declare the helicities H (m of them).
//
// Proof currents: the source of leg l in its j-th state is l*m + j; the current combining legs 1
// and 2 in states (j1, j2) is L*m + j1*m + j2. Proof roots: one per complete assignment of
// helicities, in lexicographic order (leg 1 most significant). Selector domains: the single-leg
// domains (ids as the source currents), the leg 1-2 domains (ids as the combined currents), then
// the complete domains (root r has domain L*m + m*m + r). One source class per leg, one class of
// the combined currents, one amplitude class of every root; every factor is 1.
//
// The quotient materialization maps the toy's final runtime schema (one source current per leg,
// declaring every state, and the combined current L; the one root). With a single helicity the
// proof and the final schema coincide, and the retained-proof-graph materialization is the
// identity with the same routes.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "loading/toy_artifact.hpp"

namespace trindle::test::toy {

enum class ToyMaterialization { None, Quotient, RetainedProofGraph };

struct ToyRecurrenceShape {
  int legs = 4;
  std::vector<int> helicities = {0};
  ToyMaterialization materialization = ToyMaterialization::None;
};

inline constexpr std::string_view kToySourceContractDigest =
    "5d41402abc4b2a76b9719d911017c592ae2c4b1f3a8e9d0c7b6a5f4e3d2c1b0a";

// The proof digest of current class k (amplitude classes: `amplitude` set).
inline std::string toy_proof_digest(std::uint64_t k, bool amplitude = false) {
  return fmt::format("{:064x}", (amplitude ? 0xa000000000000000u : 0xc000000000000000u) + k);
}
inline std::string toy_current_class_id(std::uint64_t k) { return "helicity-current-sha256:" + toy_proof_digest(k); }
inline std::string toy_amplitude_class_id(std::uint64_t k) {
  return "helicity-amplitude-sha256:" + toy_proof_digest(k, true);
}

namespace detail {

template <typename... Args>
void append_format(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

inline std::string proof_json(const std::string& digest) {
  return fmt::format(
      R"({{"status": "proven", "algorithm": "canonical-source-transition-dependency-shape-v1", "digest": "{}", "transition_contract_ids": []}})",
      digest);
}

// The helicity index of leg l in complete assignment r.
inline std::size_t assignment_index(std::uint64_t r, int leg, int legs, std::size_t m) {
  for (int l = legs - 1; l > leg; --l) r /= m;
  return static_cast<std::size_t>(r % m);
}

}  // namespace detail

inline std::string helicity_recurrence_json(const ToyRecurrenceShape& shape) {
  using detail::assignment_index;
  const int legs = shape.legs;
  const std::vector<int>& h = shape.helicities;
  const std::uint64_t m = h.size();
  std::uint64_t complete = 1;
  for (int l = 0; l < legs; ++l) complete *= m;
  const std::uint64_t sources = legs * m;
  const std::uint64_t currents = sources + m * m;
  const std::uint64_t first_complete = sources + m * m;
  std::string out;
  auto separate = [&](std::uint64_t i) {
    if (i > 0) out += ", ";
  };

  detail::append_format(out, R"({{"kind": "velmorra-helicity-recurrence", "contract_version": 1,
    "proof_algorithm": "canonical-source-transition-dependency-shape-v1", "current_count": {}, "amplitude_root_count": {},
    "proof_counts": {{"recurrence_class_count": {}, "optimized_recurrence_class_count": {}, "optimized_current_count": {},
      "residual_current_count": 0, "amplitude_class_count": 1, "optimized_amplitude_class_count": {},
      "residual_amplitude_count": 0, "source_state_mapping_count": {}, "physical_helicity_count": {},
      "structural_zero_helicity_count": 0}},
    "selector_domains": [)",
      currents, complete, legs + 1, m >= 2 ? legs + 1 : 0, m >= 2 ? currents : 0, complete >= 2 ? 1 : 0, sources,
      complete);
  for (std::uint64_t s = 0; s < sources; ++s) {
    separate(s);
    detail::append_format(out, R"({{"id": {}, "complete": {}, "source_states": [{{"external_label": {}, "helicity": {}}}]}})", s, legs == 1,
        s / m + 1, h[s % m]);
  }
  for (std::uint64_t p = 0; p < m * m; ++p) {
    detail::append_format(out, R"(, {{"id": {}, "complete": {}, "source_states": [{{"external_label": 1, "helicity": {}}}, {{"external_label": 2, "helicity": {}}}]}})",
        sources + p, legs == 2, h[p / m], h[p % m]);
  }
  for (std::uint64_t r = 0; r < complete; ++r) {
    detail::append_format(out, R"(, {{"id": {}, "complete": true, "source_states": [)", first_complete + r);
    for (int l = 0; l < legs; ++l) {
      separate(l);
      detail::append_format(out, R"({{"external_label": {}, "helicity": {}}})", l + 1, h[assignment_index(r, l, legs, m)]);
    }
    out += "]}";
  }
  out += "],\n    \"source_state_mappings\": [";
  for (std::uint64_t s = 0; s < sources; ++s) {
    separate(s);
    detail::append_format(out, R"({{"current_id": {}, "external_label": {}, "helicity": {}, "chirality": 0, "spin_state": 0,
      "declared_state_index": {}, "selector_domain_id": {}, "recurrence_class_id": "{}", "representative_current_id": {},
      "source_contract_digest": "{}", "factor": [1.0, 0.0]}})",
        s, s / m + 1, h[s % m], s % m, s, toy_current_class_id(s / m), s / m * m, kToySourceContractDigest);
  }
  out += "],\n    \"recurrence_classes\": [";
  for (int l = 0; l <= legs; ++l) {
    separate(l);
    const bool source = l < legs;
    const std::uint64_t first = source ? l * m : sources;
    const std::uint64_t members = source ? m : m * m;
    detail::append_format(out, R"({{"class_id": "{}", "representative_current_id": {}, "external_labels": {}, "source_class": {}, "members": [)",
        toy_current_class_id(l), first, source ? fmt::format("[{}]", l + 1) : std::string("[1, 2]"), source);
    for (std::uint64_t k = 0; k < members; ++k) {
      separate(k);
      detail::append_format(out, R"({{"current_id": {0}, "selector_domain_id": {0}, "factor": [1.0, 0.0]}})", first + k);
    }
    detail::append_format(out, R"(], "proof": {}}})", detail::proof_json(toy_proof_digest(l)));
  }
  detail::append_format(out, R"(],
    "amplitude_classes": [{{"class_id": "{}", "representative_root_id": 0, "members": [)", toy_amplitude_class_id(0));
  for (std::uint64_t r = 0; r < complete; ++r) {
    separate(r);
    detail::append_format(out, R"({{"root_id": {}, "selector_domain_ids": [{}], "factor": [1.0, 0.0]}})", r, first_complete + r);
  }
  detail::append_format(out, R"(], "proof": {}}}],
    "residual_current_ids": [], "residual_root_ids": [], "structural_zero_selector_domain_ids": [], "diagnostics": [])",
      detail::proof_json(toy_proof_digest(0, true)));

  if (shape.materialization != ToyMaterialization::None) {
    const bool retained = shape.materialization == ToyMaterialization::RetainedProofGraph;
    // Retained keeps the proof's currents and roots (the toy's only when m is 1).
    const std::uint64_t final_currents = retained ? currents : legs + 1;
    const std::uint64_t final_roots = retained ? complete : 1;
    auto materialized_current = [&](std::uint64_t proof) -> std::uint64_t {
      if (retained) return proof;
      return proof < sources ? proof / m : legs;
    };
    detail::append_format(out, R"(,
    "materialization": {{"kind": "velmorra-helicity-recurrence-materialization", "contract_version": 1,
      "strategy": "{}", "proof_current_count": {}, "proof_root_count": {}, "materialized_current_count": {},
      "materialized_root_count": {}, "proof_to_materialized_current": [)",
        retained ? "retained-proof-graph" : "quotient", currents, complete, final_currents, final_roots);
    for (std::uint64_t c = 0; c < currents; ++c) {
      separate(c);
      detail::append_format(out, "{}", materialized_current(c));
    }
    out += "],\n      \"source_routes\": [";
    for (std::uint64_t s = 0; s < sources; ++s) {
      separate(s);
      detail::append_format(out, R"({{"materialized_current_id": {}, "external_label": {}, "helicity": {}, "chirality": 0, "spin_state": 0,
        "declared_state_index": {}, "selector_domain_id": {}, "factor": [1.0, 0.0]}})",
          materialized_current(s), s / m + 1, h[s % m], s % m, s);
    }
    out += "],\n      \"amplitude_routes\": [";
    for (std::uint64_t r = 0; r < complete; ++r) {
      separate(r);
      detail::append_format(out, R"({{"materialized_root_id": {}, "selector_domain_ids": [{}], "factor": [1.0, 0.0], "residual": false}})",
          retained ? r : 0, first_complete + r);
    }
    out += "],\n      \"selector_schedules\": [";
    for (std::uint64_t r = 0; r < complete; ++r) {
      separate(r);
      detail::append_format(out, R"({{"selector_domain_id": {}, "active_current_ids": [)", first_complete + r);
      for (std::uint64_t c = 0; c < final_currents; ++c) {
        separate(c);
        detail::append_format(out, "{}", c);
      }
      detail::append_format(out, R"(], "active_root_ids": [{}], "structural_zero": false}})", retained ? r : 0);
    }
    out += "]}";
  }
  out += "}";
  return out;
}

// The toy manifest shape carrying the recurrence of the same legs and helicities.
inline ToyManifestShape toy_recurrence_manifest_shape(const ToyRecurrenceShape& recurrence, bool plane_arena = false) {
  ToyManifestShape shape;
  shape.legs = recurrence.legs;
  shape.helicities = recurrence.helicities;
  shape.plane_arena = plane_arena;
  shape.helicity_recurrence = helicity_recurrence_json(recurrence);
  return shape;
}

}  // namespace trindle::test::toy
