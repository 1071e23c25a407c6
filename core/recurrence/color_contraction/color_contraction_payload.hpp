// The colour-contraction payload, magic "KOLRCLR3", codec version 3: the colour matrix of a
// contracted-colour process (which pairs of colour groups multiply with which weight, and the
// exact rational factor behind each weight), where each group's amplitude lands among the
// Direct-Arena destinations, the physical sector and resolved helicity (component) of each
// group, and optionally a factorization that lets the colour sum run in a transformed basis.
//
// Layout: a 120-byte header, then the entries (36 bytes each), the exact factors (64 bytes
// each), and six u32 sections: ordered group IDs, destination IDs, group sectors and group
// components (one per group), sector owners (one per sector) and factorization coset indices.
// Little-endian throughout; nothing after the last section.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "recurrence/color_contraction/symmetric_group_reduction.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

inline constexpr std::size_t kColorContractionHeaderSize = 120;
// The largest payload body: 8 GiB.
inline constexpr std::uint64_t kColorContractionBodyLimit = 8589934592;

// The colour accuracy a payload is built for: 1 "nlc", 2 "full".
enum class ColorContractionAccuracy : std::uint32_t { nlc = 1, full = 2 };

enum class ColorContractionStorage : std::uint32_t {
  expanded = 1,             // every entry couples two global groups of one component
  repeated = 2,             // entries couple local colour groups and apply to every component
  convolution_kernels = 3,  // the kernel and residual rows of a symmetric-group factorization
};

enum class ColorFactorizationKind : std::uint32_t {
  klein_four_walsh = 1,
  elementary_abelian_walsh = 2,
  symmetric_group_fourier = 3,
};

// One stored colour-matrix element between two groups, the pair stored once with left <= right:
// symmetry factor times weight is the diagonal element, or twice the off-diagonal one.
struct ColorContractionEntry {
  std::uint32_t left_group = 0;
  std::uint32_t right_group = 0;
  double real_weight = 0.0;
  double imaginary_weight = 0.0;
  double symmetry_factor = 0.0;
  std::uint32_t exact_factor = 0;
};

struct ColorFactorization {
  ColorFactorizationKind kind = ColorFactorizationKind::klein_four_walsh;
  std::uint32_t rank = 0;
  std::uint64_t coset_count = 0;
  std::vector<std::uint32_t> coset_indices;
};

// One term of a Walsh-factorized colour sum: weight times the product of two transformed local
// groups.
struct WalshColorTerm {
  std::complex<double> weight;  // the imaginary part is always 0
  std::uint32_t left_local_group = 0;
  std::uint32_t right_local_group = 0;
};

// The Walsh form of a colour matrix whose coset-pair blocks depend only on i xor j.
struct WalshColorReduction {
  std::vector<std::vector<std::uint32_t>> cosets;  // the local groups of each coset, in coset-index order
  std::vector<WalshColorTerm> terms;
  std::size_t order = 0;       // 2^rank (4 for Klein-four)
  double normalization = 0.0;  // the factor applied to each coset's transform: 0.5 Klein-four, 1.0 otherwise
};

using RuntimeColorFactorization = std::variant<WalshColorReduction, SymmetricGroupColorReduction>;

struct RecurrenceColorContraction {
  ColorContractionAccuracy color_accuracy = ColorContractionAccuracy::nlc;
  ColorContractionStorage storage = ColorContractionStorage::expanded;
  bool includes_color_factor = false;
  std::uint32_t group_count = 0;
  std::uint32_t sector_count = 0;
  std::uint32_t component_count = 0;
  std::uint32_t local_group_count = 0;
  std::uint32_t destination_count = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t logical_entry_count = 0;
  std::vector<ColorContractionEntry> entries;  // empty for convolution-kernel storage
  std::vector<std::pair<ExactRational, ExactRational>> exact_factors;  // (real, imaginary); idem
  std::vector<std::uint32_t> ordered_groups;
  std::vector<std::uint32_t> destinations;       // by group ID
  std::vector<std::uint32_t> group_sectors;      // by group ID
  std::vector<std::uint32_t> group_components;   // by group ID
  std::vector<std::uint32_t> sector_owners;      // u32 max for a sector without owner
  std::vector<std::uint32_t> ordered_destinations;  // the destination of each ordered position
  std::optional<ColorFactorization> factorization;
  std::optional<RuntimeColorFactorization> runtime_factorization;  // present exactly with `factorization`
};

// Checks every field and relation of a payload and decodes it, with its runtime factorization.
// Failures are Artifact "recurrence color-contraction codec: {reason}". No I/O: the caller reads
// the bytes and checks their size and digest first.
RecurrenceColorContraction decode_color_contraction_payload(ByteSpan bytes);

// Turns a validated factorization into its runtime form (Walsh terms, or transformed kernels with
// their factors and residual entries). Called by the decoder once every check has passed.
RuntimeColorFactorization build_runtime_color_factorization(std::uint32_t local_group_count,
                                                            std::span<const ColorContractionEntry> entries,
                                                            const ColorFactorization& factorization);

// Low-rank columns of one diagonal kernel block (dimension d, coefficient offset o), or none when
// the block has no factor within the budget and the tolerance.
std::optional<SymmetricGroupKernelFactor> factor_symmetric_group_kernel_block(std::span<const double> kernel,
                                                                               std::size_t d, std::size_t offset);

}  // namespace trindle
