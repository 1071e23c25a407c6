// Colour-contraction payloads ("KOLRCLR3") written by the tests: a payload described field by
// field, whose header counts follow the sections unless a test sets them, and whose entries carry
// their exact factors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle::test {

using PayloadBytes = std::vector<std::uint8_t>;

// One exact factor record: real numerator, denominator, imaginary numerator, denominator.
struct PayloadExactFactor {
  ExactInteger real_numerator = 0;
  ExactInteger real_denominator = 1;
  ExactInteger imaginary_numerator = 0;
  ExactInteger imaginary_denominator = 1;
};

struct PayloadEntry {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  double real_weight = 0.0;
  double imaginary_weight = 0.0;
  double symmetry_factor = 1.0;
  std::uint32_t exact_factor = 0;
};

struct ColorPayloadSpec {
  std::string magic = "KOLRCLR3";
  std::uint32_t version = 3;
  std::uint32_t header_size = 120;
  std::uint32_t storage = 1;  // 1 expanded, 2 repeated, 3 convolution kernels
  std::uint32_t color_accuracy = 2;
  std::uint32_t flags = 0;
  std::uint32_t group_count = 0;
  std::uint32_t sector_count = 0;
  std::uint32_t component_count = 0;
  std::uint32_t local_group_count = 0;
  std::uint32_t destination_count = 0;
  std::uint32_t factorization_kind = 0;
  std::uint32_t factorization_rank = 0;
  std::uint32_t entry_stride = 36;
  std::uint32_t exact_factor_stride = 64;
  std::uint64_t coset_count = 0;
  std::vector<PayloadEntry> entries;
  std::vector<PayloadExactFactor> exact_factors;
  std::vector<std::uint32_t> ordered_groups;
  std::vector<std::uint32_t> destinations;
  std::vector<std::uint32_t> group_sectors;
  std::vector<std::uint32_t> group_components;
  std::vector<std::uint32_t> sector_owners;
  std::vector<std::uint32_t> coset_indices;
  // Header counts; unset, each follows its section (the logical entry count its storage).
  std::optional<std::uint64_t> entry_count, exact_factor_count, coset_index_count, logical_entry_count,
      owner_map_count, payload_byte_count;

  // Appends an entry whose folded coefficient (weight x symmetry factor) is exactly real/den +
  // i imaginary/den, with an exact factor of its own.
  void add_entry(std::uint32_t left, std::uint32_t right, ExactInteger real, ExactInteger denominator,
                 double symmetry_factor, ExactInteger imaginary = 0) {
    const double d = static_cast<double>(denominator);
    entries.push_back({left, right, static_cast<double>(real) / d / symmetry_factor,
                       static_cast<double>(imaginary) / d / symmetry_factor, symmetry_factor,
                       static_cast<std::uint32_t>(exact_factors.size())});
    exact_factors.push_back({real, denominator, imaginary, denominator});
  }

  // What a reference's symmetric-group Fourier provenance restates of a payload factorized with
  // `coset_count` cosets of S_rank: the local groups the cosets cover, the residual groups and their
  // entries, and the kernel entries.
  struct SymmetricGroupFigures {
    std::uint64_t covered_groups = 0;
    std::uint64_t residual_groups = 0;
    std::uint64_t residual_entries = 0;
    std::uint64_t kernel_entries = 0;
  };
  SymmetricGroupFigures symmetric_group_figures() const {
    std::uint64_t order = 1;
    for (std::uint64_t k = 2; k <= factorization_rank; ++k) order *= k;
    const std::uint64_t covered = coset_count * order;
    const std::uint64_t local = local_group_count;
    return {covered, local - covered, local * (local + 1) / 2 - covered * (covered + 1) / 2,
            coset_count * (coset_count + 1) / 2 * order};
  }

  PayloadBytes encode() const {
    PayloadBytes out(magic.begin(), magic.end());
    const std::uint64_t entries_count = entry_count.value_or(entries.size());
    const std::uint64_t factors = exact_factor_count.value_or(exact_factors.size());
    const std::uint64_t cosets = coset_index_count.value_or(coset_indices.size());
    const std::uint64_t owners = owner_map_count.value_or(sector_owners.size());
    const std::uint64_t logical =
        logical_entry_count.value_or(storage == 1 ? entries.size() : entries.size() * component_count);
    const std::uint64_t body = 36 * entries.size() + 64 * exact_factors.size() +
                               4 * (ordered_groups.size() + destinations.size() + group_sectors.size() +
                                    group_components.size() + sector_owners.size() + coset_indices.size());
    for (const std::uint32_t v : {version, header_size, storage, color_accuracy, flags, group_count, sector_count,
                                  component_count, local_group_count, destination_count, factorization_kind,
                                  factorization_rank, entry_stride, exact_factor_stride}) {
      append_le(out, v);
    }
    for (const std::uint64_t v :
         {entries_count, factors, coset_count, cosets, logical, owners, payload_byte_count.value_or(body)}) {
      append_le(out, v);
    }
    for (const PayloadEntry& e : entries) {
      append_le(out, e.left);
      append_le(out, e.right);
      append_le(out, e.real_weight);
      append_le(out, e.imaginary_weight);
      append_le(out, e.symmetry_factor);
      append_le(out, e.exact_factor);
    }
    for (const PayloadExactFactor& f : exact_factors) {
      for (const ExactInteger v :
           {f.real_numerator, f.real_denominator, f.imaginary_numerator, f.imaginary_denominator}) {
        append_le(out, v);
      }
    }
    for (const std::vector<std::uint32_t>* section :
         {&ordered_groups, &destinations, &group_sectors, &group_components, &sector_owners, &coset_indices}) {
      for (const std::uint32_t v : *section) append_le(out, v);
    }
    return out;
  }
};

// Three groups of one component: entries (0,0), (0,1) and (1,2), the last one complex.
inline ColorPayloadSpec expanded_payload() {
  ColorPayloadSpec spec;
  spec.storage = 1;
  spec.group_count = 3;
  spec.sector_count = 3;
  spec.component_count = 1;
  spec.destination_count = 4;
  spec.ordered_groups = {2, 0, 1};
  spec.destinations = {3, 1, 0};
  spec.group_sectors = {0, 1, 2};
  spec.group_components = {0, 0, 0};
  spec.sector_owners = {0, 1, 2};
  spec.add_entry(0, 0, 1, 2, 1.0);
  spec.add_entry(0, 1, 1, 2, 2.0);
  spec.add_entry(1, 2, -3, 4, 2.0, 1);
  return spec;
}

// Two local colour groups of two components, group l * 2 + c of the grid being group
// {1, 3, 0, 2}[l * 2 + c].
inline ColorPayloadSpec repeated_payload() {
  ColorPayloadSpec spec;
  spec.storage = 2;
  spec.group_count = 4;
  spec.sector_count = 2;
  spec.component_count = 2;
  spec.local_group_count = 2;
  spec.destination_count = 4;
  spec.ordered_groups = {1, 3, 0, 2};
  spec.destinations = {0, 1, 2, 3};
  spec.group_sectors = {1, 0, 1, 0};
  spec.group_components = {0, 0, 1, 1};
  spec.sector_owners = {0, 1};
  spec.add_entry(0, 0, 3, 4, 1.0);
  spec.add_entry(0, 1, -1, 4, 2.0);
  spec.add_entry(1, 1, 1, 1, 1.0);
  return spec;
}

// The grid of `locals` local colour groups and `components` components, local group l's
// component c being group c * locals + l in sector l, at destination (group + 1) mod groups.
inline void color_payload_grid(ColorPayloadSpec& spec, std::uint32_t locals, std::uint32_t components) {
  const std::uint32_t groups = locals * components;
  spec.group_count = groups;
  spec.sector_count = locals;
  spec.component_count = components;
  spec.local_group_count = locals;
  spec.destination_count = groups;
  spec.ordered_groups.assign(groups, 0);
  spec.destinations.assign(groups, 0);
  spec.group_sectors.assign(groups, 0);
  spec.group_components.assign(groups, 0);
  spec.sector_owners.assign(locals, 0);
  for (std::uint32_t l = 0; l < locals; ++l) {
    spec.sector_owners[l] = l;
    for (std::uint32_t c = 0; c < components; ++c) {
      const std::uint32_t group = c * locals + l;
      spec.ordered_groups[l * components + c] = group;
      spec.group_sectors[group] = l;
      spec.group_components[group] = c;
      spec.destinations[group] = (group + 1) % groups;
    }
  }
}

// A repeated payload of two components whose local colour groups form cosets of 2^rank groups
// (coset c's member at position i is coset_indices[c * 2^rank + i]) and whose coset-pair blocks
// are block(c1, c2, i ^ j) / 4, c1 <= c2, for an integer-valued `block`; zero elements are not
// stored.
template <typename Block>
ColorPayloadSpec walsh_payload(std::uint32_t kind, std::uint32_t rank, std::vector<std::uint32_t> coset_indices,
                               Block block) {
  const std::uint32_t order = 1u << rank;
  const auto locals = static_cast<std::uint32_t>(coset_indices.size());
  ColorPayloadSpec spec;
  spec.storage = 2;
  color_payload_grid(spec, locals, 2);
  spec.factorization_kind = kind;
  spec.factorization_rank = rank;
  spec.coset_count = locals / order;
  std::vector<std::uint32_t> coset(locals), position(locals);
  for (std::uint32_t k = 0; k < locals; ++k) {
    coset[coset_indices[k]] = k / order;
    position[coset_indices[k]] = k % order;
  }
  spec.coset_indices = std::move(coset_indices);
  for (std::uint32_t p = 0; p < locals; ++p) {
    for (std::uint32_t q = p; q < locals; ++q) {
      const std::uint32_t c1 = std::min(coset[p], coset[q]), c2 = std::max(coset[p], coset[q]);
      const std::int64_t value = block(c1, c2, position[p] ^ position[q]);
      if (value == 0) continue;
      if (p == q) {
        spec.add_entry(p, q, value, 4, 1.0);
      } else {
        spec.add_entry(p, q, 2 * value, 4, 2.0);
      }
    }
  }
  return spec;
}

}  // namespace trindle::test
