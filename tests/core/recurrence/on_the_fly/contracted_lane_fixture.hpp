// Contracted-colour on-the-fly lanes of the colour-ordered model's gluon processes: colour
// payloads whose owner basis is the process's structural colours (the selector domain's colour
// words), in expanded and in symmetric-group storage, written with the payload writer of the
// recurrence artifact generator; the brute-force SU(3) colour matrix of those words; and lanes
// with their contracted colour state.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/on_the_fly/contracted_color_state.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/query_family_traces.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/template_builder.hpp"

namespace trindle::test::contracted {

inline const OnTheFlyTablesFixture& model() {
  static const OnTheFlyTablesFixture fixture;
  return fixture;
}

inline const LcFamilyProcess& gluons(std::uint32_t n) {
  static const LcFamilyProcess four(model(), model().gluon_seed(4));
  static const LcFamilyProcess five(model(), model().gluon_seed(5));
  return n == 4 ? four : five;
}

inline const LcFamilyProcess& quarks() {
  static const LcFamilyProcess process(model(), model().quark_antiquark_gluons_seed());
  return process;
}

// The colour word of structural colour `color` (source slots), rotated to start at its smallest
// slot.
inline std::vector<std::uint32_t> structural_word(const LcFamilyProcess& process, std::uint64_t color) {
  const DecodedQuery query = decode_public_selection_query(process.domain(), process.seed(), 0, color);
  const auto slots = query.color_components.at(0).source_slots();
  std::vector<std::uint32_t> word(slots.begin(), slots.end());
  std::ranges::rotate(word, std::ranges::min_element(word));
  return word;
}

inline std::vector<std::vector<std::uint32_t>> structural_words(const LcFamilyProcess& process) {
  std::vector<std::vector<std::uint32_t>> words;
  for (std::uint64_t c = 0; c < process.domain().lc_color_count; ++c) words.push_back(structural_word(process, c));
  return words;
}

// C(s, t) = Σ over the adjoint indices of conj(Tr(T^a_s0 ... )) Tr(T^a_t0 ...), T^a = λ^a / 2,
// summed by brute force over every assignment of the eight generators to the legs.
inline std::vector<std::vector<std::complex<double>>> brute_force_su3_matrix(
    const std::vector<std::vector<std::uint32_t>>& words) {
  using Matrix = std::array<std::array<std::complex<double>, 3>, 3>;
  const std::complex<double> i(0.0, 1.0);
  std::array<Matrix, 8> t{};
  t[0][0][1] = t[0][1][0] = 1.0;
  t[1][0][1] = -i;
  t[1][1][0] = i;
  t[2][0][0] = 1.0;
  t[2][1][1] = -1.0;
  t[3][0][2] = t[3][2][0] = 1.0;
  t[4][0][2] = -i;
  t[4][2][0] = i;
  t[5][1][2] = t[5][2][1] = 1.0;
  t[6][1][2] = -i;
  t[6][2][1] = i;
  t[7][0][0] = t[7][1][1] = 1.0 / std::sqrt(3.0);
  t[7][2][2] = -2.0 / std::sqrt(3.0);
  for (Matrix& m : t) {
    for (auto& row : m) {
      for (std::complex<double>& v : row) v *= 0.5;
    }
  }
  const std::size_t legs = words.front().size();
  const std::size_t count = words.size();
  std::vector<std::vector<std::complex<double>>> matrix(count, std::vector<std::complex<double>>(count));
  std::vector<std::complex<double>> traces(count);
  std::vector<std::uint32_t> adjoint(legs);
  std::size_t assignments = 1;
  for (std::size_t k = 0; k < legs; ++k) assignments *= 8;
  for (std::size_t a = 0; a < assignments; ++a) {
    for (std::size_t k = 0, rest = a; k < legs; ++k, rest /= 8) adjoint[k] = static_cast<std::uint32_t>(rest % 8);
    for (std::size_t s = 0; s < count; ++s) {
      Matrix product = t[adjoint[words[s][0]]];
      for (std::size_t k = 1; k < legs; ++k) {
        const Matrix& next = t[adjoint[words[s][k]]];
        Matrix out{};
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) {
            for (int m = 0; m < 3; ++m) out[r][c] += product[r][m] * next[m][c];
          }
        }
        product = out;
      }
      traces[s] = product[0][0] + product[1][1] + product[2][2];
    }
    for (std::size_t s = 0; s < count; ++s) {
      for (std::size_t u = 0; u < count; ++u) matrix[s][u] += std::conj(traces[s]) * traces[u];
    }
  }
  return matrix;
}

// The payload of `words` (owner o = structural colour o, one group and sector each, component 0,
// full colour with the colour factor): expanded storage with destination o for owner o, or one
// symmetric-group channel whose local group q is the ordering of the permutation of rank q, owner
// o placed at the local group of its word.
// `factor(s, t)` gives the exact colour factor of two words (the SU(3) one of `gluon_color_factor`
// by default).
using ColorFactorOf = std::function<ExactRational(std::span<const std::uint32_t>, std::span<const std::uint32_t>)>;

inline ColorPayloadSpec gluon_owner_payload(const std::vector<std::vector<std::uint32_t>>& words, bool symmetric_group,
                                            const ColorFactorOf& factor) {
  const auto owners = static_cast<std::uint32_t>(words.size());
  ColorPayloadSpec spec;
  spec.color_accuracy = 2;
  spec.flags = 1;
  spec.group_count = owners;
  spec.sector_count = owners;
  spec.component_count = 1;
  spec.destination_count = owners;
  for (std::uint32_t o = 0; o < owners; ++o) {
    spec.ordered_groups.push_back(o);
    spec.destinations.push_back(o);
    spec.group_sectors.push_back(o);
    spec.group_components.push_back(0);
    spec.sector_owners.push_back(o);
  }
  const auto add = [&](std::uint32_t left, std::uint32_t right, double symmetry) {
    const ExactRational value = factor(words[left], words[right]);
    spec.add_entry(left, right, value.numerator * static_cast<ExactInteger>(symmetry), value.denominator, symmetry);
  };
  if (!symmetric_group) {
    for (std::uint32_t s = 0; s < owners; ++s) {
      for (std::uint32_t u = s; u < owners; ++u) add(s, u, s == u ? 1.0 : 2.0);
    }
    return spec;
  }
  const auto legs = static_cast<int>(words.front().size());
  const PermutationRanks ranks(legs - 1);
  std::vector<std::uint32_t> owner_of_local(ranks.size());
  for (std::uint32_t q = 0; q < ranks.size(); ++q) {
    std::vector<std::uint32_t> word = {words.front().front()};
    for (const int leg : ranks.at(q)) word.push_back(static_cast<std::uint32_t>(leg) + 1);
    owner_of_local[q] = static_cast<std::uint32_t>(std::ranges::find(words, word) - words.begin());
    spec.ordered_groups[q] = owner_of_local[q];
    spec.destinations[owner_of_local[q]] = q;
  }
  spec.storage = 3;
  spec.local_group_count = owners;
  spec.factorization_kind = 3;
  spec.factorization_rank = static_cast<std::uint32_t>(legs - 1);
  spec.coset_count = 1;
  for (std::uint32_t q = 0; q < owners; ++q) {
    spec.coset_indices.push_back(q);
    const ExactRational value = factor(words[owner_of_local[0]], words[owner_of_local[q]]);
    spec.add_entry(0, q, value.numerator, value.denominator, 1.0);
  }
  return spec;
}

inline ColorPayloadSpec gluon_owner_payload(const std::vector<std::vector<std::uint32_t>>& words, bool symmetric_group) {
  return gluon_owner_payload(words, symmetric_group, [](std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    return gluon_color_factor(a, b);
  });
}

// The contracted colour state of `process` under `spec`, tiles of at most `tile` points.
inline OnTheFlyContractedColor contracted_state(const LcFamilyProcess& process, const ColorPayloadSpec& spec,
                                                std::uint32_t tile) {
  return bind_on_the_fly_contracted_color(decode_color_contraction_payload(spec.encode()), "full", process.seed(),
                                          process.domain().lc_color_count, tile);
}

// A lane of `process` on the fixture's hand-built tables, its parameters all zero, with the
// symmetric-group workspace of `state` when it reduces through one.
inline OnTheFlyLane make_contracted_lane(const LcFamilyProcess& process, const OnTheFlyContractedColor* state,
                                         std::uint64_t threads = 1) {
  RecurrenceTemplate recurrence_template = validate_recurrence_template_input(
      template_input_of(colour_ordered_model_template({.resolved_spins = true})));
  const std::size_t prepared = recurrence_template.view().prepared_parameter_value_count;
  const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), process.sources());
  OnTheFlyLane lane = OnTheFlyLane::create(std::move(recurrence_template), process.mapping(), process.seed(),
                                           QueryFamilyExecutorPool{process.catalog(), {}, sources}, threads, threads,
                                           std::vector<std::array<double, 2>>(prepared, {0.0, 0.0}), {}, {});
  lane.topology().build_template_tables = model().builder();
  if (state != nullptr && state->symmetric_group) {
    lane.install_symmetric_group_color_workspace(
        SymmetricGroupWorkspace(*symmetric_group_part(state->contraction), state->lane_capacity));
  }
  return lane;
}

inline std::vector<std::uint64_t> first_ordinals(std::uint64_t n) {
  std::vector<std::uint64_t> list(n);
  for (std::uint64_t i = 0; i < n; ++i) list[i] = i;
  return list;
}

}  // namespace trindle::test::contracted
