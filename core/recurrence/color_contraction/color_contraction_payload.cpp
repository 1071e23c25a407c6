/*
 * Decodes a little-endian binary colour-contraction payload into a RecurrenceColorContraction and
 * stops at the first broken rule. One reader walks the bytes in order: header, entries, exact
 * factors, then the u32 sections, whose lengths come from counts the header step has already
 * matched against the byte size. The cross-checks run after the last byte is consumed, and their
 * order matters because later ones index arrays with IDs that earlier ones have bounded. They
 * share the half-filled result and a header struct holding the counts and factorization fields
 * still to be checked. The runtime factorization is built last, from entries and cosets that have
 * passed every check.
 */
#include "recurrence/color_contraction/color_contraction_payload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "recurrence/color_contraction/canonical_color_matrix.hpp"
#include "recurrence/color_contraction/codec_error.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {
namespace {

constexpr TruncationReport kColorCodecTruncation{ErrorKind::Artifact, kColorContractionCodecPrefix, true};
constexpr std::string_view kColorPayloadMagic = "KOLRCLR3";
constexpr std::uint32_t kColorCodecVersion = 3;
// Bytes per entry as read field by field: two u32 groups (8), three f64 values (24) and a u32
// factor ID (4).
constexpr std::uint32_t kEntryStride = 36;
// Four 16-byte integers: numerator and denominator of the real part, then of the imaginary part.
constexpr std::uint32_t kExactFactorStride = 64;
constexpr std::uint32_t kNoSectorOwner = std::numeric_limits<std::uint32_t>::max();
// Caps the group order at 2^16 = 65536 positions per coset.
constexpr std::uint32_t kElementaryAbelianMaxRank = 16;
// Being the largest size_t, it compares greater than any real index, so a test such as
// first_beyond < first_repeat also holds when nothing repeats.
constexpr std::size_t kNoColorIndex = std::numeric_limits<std::size_t>::max();

// The first index whose key equals an earlier one's, or kNoColorIndex; every key is below
// `key_bound`. A bitmap when the bound is within a few times the number of keys, else a sort of
// (key, index) pairs: memory goes with the number of keys, whatever their range.
std::size_t first_repeated_key(std::span<const std::uint64_t> keys, std::uint64_t key_bound) {
  // The bitmap then costs at most 8 bits per key plus 64. Ten keys allow a bound up to 144; one
  // key of 4000000000 among ten goes to the sort instead.
  if (key_bound <= 8 * std::uint64_t{keys.size()} + 64) {
    std::vector<bool> seen(key_bound, false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (seen[keys[i]]) return i;
      seen[keys[i]] = true;
    }
    return kNoColorIndex;
  }
  // Equal keys end up adjacent and ordered by index, so the second of each adjacent pair is a
  // genuine repeat. The minimum over those gives the same answer as the bitmap: keys 7, 3, 3, 7
  // sort to (3,1), (3,2), (7,0), (7,3), and min(2, 3) = 2.
  std::vector<std::pair<std::uint64_t, std::size_t>> sorted(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = {keys[i], i};
  std::sort(sorted.begin(), sorted.end());
  std::size_t first = kNoColorIndex;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].first == sorted[i - 1].first) first = std::min(first, sorted[i].second);
  }
  return first;
}

// Widens to 64 bits so that u32 maps and composite 64-bit keys can share first_repeated_key.
std::vector<std::uint64_t> widened_keys(std::span<const std::uint32_t> values) {
  return {values.begin(), values.end()};
}

// One past the largest value, with the addition done in 64 bits so that a value of 2^32 - 1 gives
// 2^32 rather than wrapping to 0. An empty map gives 0, which yields an empty bitmap.
std::uint64_t key_bound_of(std::span<const std::uint32_t> values) {
  return values.empty() ? 0 : std::uint64_t{*std::max_element(values.begin(), values.end())} + 1;
}

// A map that must be a permutation of 0..count-1, its faults reported at the first offending
// element.
void check_permutation_map(std::string_view name, std::span<const std::uint32_t> values, std::uint64_t count) {
  const auto beyond = std::find_if(values.begin(), values.end(), [&](std::uint32_t v) { return v >= count; });
  const auto first_beyond = static_cast<std::size_t>(beyond - values.begin());
  // The bound comes from the values themselves, not from count, because the map may still hold IDs
  // at or above count and these would index past a bitmap of that size.
  const std::size_t first_repeat = first_repeated_key(widened_keys(values), key_bound_of(values));
  // Whichever fault sits at the lower index is the one reported. With count 3, the map 0, 0, 9
  // reports the duplicate at index 1, while 0, 9, 0 reports the out-of-bounds ID at index 1.
  if (beyond != values.end() && first_beyond < first_repeat) fail_color_codec("{} contains an out-of-bounds ID", name);
  if (first_repeat != kNoColorIndex) fail_color_codec("{} contains a duplicate ID", name);
  // With no value beyond count and no repeat, a length equal to count is enough to prove a
  // permutation. Shorter maps reach this line; longer ones must already have failed one of the
  // tests above.
  if (values.size() != count) fail_color_codec("{} is not a complete permutation", name);
}

// Reserves for the full count up front, so the count has to be checked against the payload size
// first, which read_color_header does for every section read this way.
std::vector<std::uint32_t> read_u32_section(ByteReader& reader, std::uint64_t count, std::string_view label) {
  std::vector<std::uint32_t> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(reader.u32(label));
  return out;
}

// The gap between |x| and the next larger double; the smallest subnormal for 0, infinite for a
// non-finite x.
double color_ulp_scale(double x) {
  // Zero and non-finite inputs are taken out before the subtraction below, which would give NaN
  // for infinity.
  if (x == 0.0) return std::numeric_limits<double>::denorm_min();
  if (!std::isfinite(x)) return std::numeric_limits<double>::infinity();
  const double magnitude = std::fabs(x);
  return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

// True when the two values differ by more than one unit in the last place of the larger one. Near
// 1.0 that allows 2^-52. The slack is needed because the exact value is rounded when converted and
// divided, and the folded value is rounded when multiplied, so exact equality would refuse
// matching data.
bool disagrees_with_exact(double folded, const ExactRational& exact) {
  const double value = static_cast<double>(exact.numerator) / static_cast<double>(exact.denominator);
  return std::fabs(folded - value) > std::max(color_ulp_scale(folded), color_ulp_scale(value));
}

// Header values needed by later steps but not stored on the result as they stand. The section
// counts size the reads, and the factorization fields are judged only after the maps and the
// storage kind have been checked.
struct ColorPayloadHeader {
  std::uint32_t storage = 0;
  std::uint32_t flags = 0;
  std::uint32_t factorization_kind = 0;
  std::uint32_t factorization_rank = 0;
  std::uint64_t exact_factor_count = 0;
  std::uint64_t coset_count = 0;
  std::uint64_t coset_index_count = 0;
  std::uint64_t owner_map_count = 0;
  std::uint64_t payload_byte_count = 0;
};

// Steps 1 to 5: the header and the size of everything after it.
ColorPayloadHeader read_color_header(ByteSpan bytes, ByteReader& reader, RecurrenceColorContraction& out) {
  // Bounds the whole span before anything is parsed; the body alone is held to the limit again
  // once its declared size is known.
  if (bytes.size() > kColorContractionBodyLimit + kColorContractionHeaderSize) {
    fail_color_codec("payload exceeds the 8 GiB format limit");
  }
  ColorPayloadHeader header;
  if (as_text(reader.take(8, "magic")) != kColorPayloadMagic) fail_color_codec("invalid payload magic");
  if (reader.u32("version") != kColorCodecVersion) fail_color_codec("unsupported payload version");
  if (reader.u32("header size") != kColorContractionHeaderSize) fail_color_codec("header size does not match codec v3");
  header.storage = reader.u32("storage");
  // The range test has to precede the cast, since later switches and comparisons assume one of the
  // three enumerators.
  if (header.storage < 1 || header.storage > 3) {
    fail_color_codec("unknown color-contraction storage discriminant {}", header.storage);
  }
  out.storage = static_cast<ColorContractionStorage>(header.storage);
  const std::uint32_t accuracy = reader.u32("color accuracy");
  if (accuracy < 1 || accuracy > 2) fail_color_codec("unknown color-accuracy discriminant {}", accuracy);
  out.color_accuracy = static_cast<ColorContractionAccuracy>(accuracy);
  header.flags = reader.u32("flags");
  if (header.flags > 1) fail_color_codec("payload declares unknown flags");
  out.includes_color_factor = header.flags == 1;

  out.group_count = reader.u32("group count");
  out.sector_count = reader.u32("sector count");
  out.component_count = reader.u32("component count");
  out.local_group_count = reader.u32("local group count");
  out.destination_count = reader.u32("destination count");
  header.factorization_kind = reader.u32("factorization kind");
  header.factorization_rank = reader.u32("factorization rank");
  // The strides are compared, not used for stepping: the entry and factor loops read a fixed
  // sequence of fields, so any other stride would put every later section out of place.
  if (reader.u32("entry stride") != kEntryStride) fail_color_codec("entry stride does not match codec v3");
  if (reader.u32("exact factor stride") != kExactFactorStride) {
    fail_color_codec("exact factor stride does not match codec v3");
  }
  out.entry_count = reader.u64("entry count");
  header.exact_factor_count = reader.u64("exact factor count");
  header.coset_count = reader.u64("coset count");
  header.coset_index_count = reader.u64("coset index count");
  out.logical_entry_count = reader.u64("logical entry count");
  header.owner_map_count = reader.u64("physical sector owner map count");
  header.payload_byte_count = reader.u64("payload byte count");

  // Later code relies on these being nonzero. For instance, the largest group identity is taken
  // with max_element and dereferenced, which needs at least one group.
  if (out.group_count == 0 || out.sector_count == 0 || out.component_count == 0 || out.destination_count == 0) {
    fail_color_codec("group, sector, component, and destination counts must be positive");
  }
  if (header.owner_map_count != out.sector_count) {
    fail_color_codec("physical sector owner map count does not match sector_count");
  }
  // Sums the sections in 64-bit checked arithmetic: 36 per entry, 64 per exact factor, 16 per
  // group (four u32 maps) and 4 per owner or coset index. With 2 entries, 1 factor, 2 groups, 1
  // sector and no cosets that is 72 + 64 + 32 + 4 = 172 bytes. The product 16 x group count needs
  // no check, as a u32 count keeps it below 2^36.
  std::uint64_t body = 0, part = 0, words = 0;
  if (!checked_mul(out.entry_count, kEntryStride, body) ||
      !checked_mul(header.exact_factor_count, kExactFactorStride, part) || !checked_add(body, part, body) ||
      !checked_add(body, std::uint64_t{16} * out.group_count, body) ||
      !checked_add(header.owner_map_count, header.coset_index_count, words) || !checked_mul(words, 4, part) ||
      !checked_add(body, part, body)) {
    fail_color_codec("payload byte count overflows usize");
  }
  // Ties the computed size, the declared size and the bytes present together, so the counts used
  // for later reservations cannot exceed what the payload holds. The subtraction cannot wrap
  // because the full 120-byte header has been read by now.
  if (body != header.payload_byte_count || bytes.size() - kColorContractionHeaderSize != header.payload_byte_count ||
      header.payload_byte_count > kColorContractionBodyLimit) {
    fail_color_codec("declared payload size does not match its fixed-width sections");
  }
  return header;
}

// Step 6: the entries, each checked in turn.
void read_color_entries(ByteReader& reader, RecurrenceColorContraction& out) {
  out.entries.reserve(out.entry_count);
  for (std::uint64_t i = 0; i < out.entry_count; ++i) {
    ColorContractionEntry entry;
    entry.left_group = reader.u32("entry left group ID");
    entry.right_group = reader.u32("entry right group ID");
    entry.real_weight = reader.f64("entry real weight");
    entry.imaginary_weight = reader.f64("entry imaginary weight");
    entry.symmetry_factor = reader.f64("entry symmetry factor");
    entry.exact_factor = reader.u32("entry exact factor ID");
    out.entries.push_back(entry);
  }
  // Packs each pair into one key, left group in the high 32 bits: (1, 2) becomes 4294967298.
  // Different pairs therefore never collide, and the large bound passed below selects the sorting
  // branch.
  std::vector<std::uint64_t> pairs;
  pairs.reserve(out.entries.size());
  for (const ColorContractionEntry& entry : out.entries) {
    pairs.push_back(std::uint64_t{entry.left_group} << 32 | entry.right_group);
  }
  const std::size_t first_duplicate = first_repeated_key(pairs, std::numeric_limits<std::uint64_t>::max());
  // Expanded entries name global groups, the other two kinds name local ones. The local count has
  // not been validated yet; if it is zero, any entry fails the bounds test here.
  const std::uint32_t bound =
      out.storage == ColorContractionStorage::expanded ? out.group_count : out.local_group_count;
  // The duplicate is located before this loop but reported inside it, so faults come out in entry
  // order, and within an entry in the order of the tests below.
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    const ColorContractionEntry& entry = out.entries[i];
    if (entry.left_group >= bound || entry.right_group >= bound) {
      fail_color_codec("entry {} references an out-of-bounds group", i);
    }
    if (entry.left_group > entry.right_group) fail_color_codec("entry {} is not canonical upper triangular", i);
    if (i == first_duplicate) fail_color_codec("entry {} duplicates a canonical group pair", i);
    if (!std::isfinite(entry.real_weight) || !std::isfinite(entry.imaginary_weight) ||
        !std::isfinite(entry.symmetry_factor)) {
      fail_color_codec("entry {} contains a non-finite f64", i);
    }
    // Two finite factors can still have an infinite product, such as 1e200 x 1e200. The comparison
    // with the exact factors uses these products and needs them finite.
    if (!std::isfinite(entry.real_weight * entry.symmetry_factor) ||
        !std::isfinite(entry.imaginary_weight * entry.symmetry_factor)) {
      fail_color_codec("entry {} overflows after symmetry folding", i);
    }
  }
}

// Rethrows a refusal from the ExactRational constructor as a codec failure that names the factor's
// index and which part was bad.
ExactRational exact_color_part(ExactInteger numerator, ExactInteger denominator, std::size_t k,
                               std::string_view part) {
  try {
    return ExactRational(numerator, denominator);
  } catch (const TrindleError& error) {
    fail_color_codec("exact color factor {} {} part: {}", k, part, error.message());
  }
}

// Steps 7 and 8: the exact factors, and each entry's folded weights against its factor.
void read_exact_color_factors(ByteReader& reader, std::uint64_t count, RecurrenceColorContraction& out) {
  out.exact_factors.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    // Each integer is read into its own variable because the reads advance the reader and C++ does
    // not fix the order in which function arguments are evaluated.
    const ExactInteger real_numerator = reader.i128("exact real numerator");
    const ExactInteger real_denominator = reader.i128("exact real denominator");
    const ExactInteger imaginary_numerator = reader.i128("exact imaginary numerator");
    const ExactInteger imaginary_denominator = reader.i128("exact imaginary denominator");
    ExactRational real = exact_color_part(real_numerator, real_denominator, k, "real");
    ExactRational imaginary = exact_color_part(imaginary_numerator, imaginary_denominator, k, "imaginary");
    out.exact_factors.emplace_back(real, imaginary);
  }
  // All factor IDs are bounded in a separate pass, so the indexing below is valid and a bad ID
  // anywhere is reported ahead of any coefficient mismatch.
  for (const ColorContractionEntry& entry : out.entries) {
    if (entry.exact_factor >= count) fail_color_codec("entry references an out-of-bounds exact color factor");
  }
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    const ColorContractionEntry& entry = out.entries[i];
    const auto& [real, imaginary] = out.exact_factors[entry.exact_factor];
    // What is compared is the weight after folding. A stored weight of 0.5 with symmetry factor 2
    // must match an exact factor of 1, not 1/2.
    if (disagrees_with_exact(entry.real_weight * entry.symmetry_factor, real)) {
      fail_color_codec("entry {} {} f64 coefficient disagrees with its exact color factor", i, "real");
    }
    if (disagrees_with_exact(entry.imaginary_weight * entry.symmetry_factor, imaginary)) {
      fail_color_codec("entry {} {} f64 coefficient disagrees with its exact color factor", i, "imaginary");
    }
  }
}

// Steps 11 to 13: destinations, group identities and sector owners.
void check_color_group_maps(const RecurrenceColorContraction& out) {
  // Destinations must be distinct and in range but need not fill the range: unlike the ordered
  // group map, this is an injection, so there may be more destinations than groups.
  const std::vector<std::uint64_t> destinations = widened_keys(out.destinations);
  const auto beyond = std::find_if(out.destinations.begin(), out.destinations.end(),
                                   [&](std::uint32_t d) { return d >= out.destination_count; });
  const std::size_t first_repeat = first_repeated_key(destinations, key_bound_of(out.destinations));
  if (beyond != out.destinations.end() && static_cast<std::size_t>(beyond - out.destinations.begin()) < first_repeat) {
    fail_color_codec("destination map references an out-of-bounds Direct-Arena destination");
  }
  if (first_repeat != kNoColorIndex) fail_color_codec("destination map contains a duplicate Direct-Arena destination");

  // (sector, component) as sector x component count + component, below 2^64.
  std::vector<std::uint64_t> identities(out.group_count);
  for (std::size_t g = 0; g < out.group_count; ++g) {
    identities[g] = std::uint64_t{out.group_sectors[g]} * out.component_count + out.group_components[g];
  }
  // An out-of-range component can make two different pairs share a key: with 5 components, (0, 5)
  // and (1, 0) both give 5. Such a collision is never misreported, because the loop below tests
  // each group's bounds before the repeat and the out-of-range group either comes earlier or is
  // the repeat itself.
  const std::size_t first_repeated_identity =
      first_repeated_key(identities, *std::max_element(identities.begin(), identities.end()) + 1);
  for (std::size_t g = 0; g < out.group_count; ++g) {
    if (out.group_sectors[g] >= out.sector_count || out.group_components[g] >= out.component_count) {
      fail_color_codec("group {} identity references an out-of-bounds sector or component", g);
    }
    if (g == first_repeated_identity) fail_color_codec("group identity maps repeat a sector/component pair");
  }

  // An owner must be a sector that owns itself and does not come after the one it owns, so
  // ownership is one step deep. Owners 0, 0, 2 are valid; 1, 1 fails at sector 0 because 1 > 0.
  // The range test comes first so that the owner is a valid index in the last test.
  for (std::size_t i = 0; i < out.sector_count; ++i) {
    const std::uint32_t owner = out.sector_owners[i];
    if (owner != kNoSectorOwner &&
        (owner >= out.sector_count || owner > i || out.sector_owners[owner] != owner)) {
      fail_color_codec("physical sector {} has an invalid canonical owner", i);
    }
  }
  // Sectors used by groups must be exactly the self-owned ones. For owners 0, 0, 2 the groups have
  // to mention sectors 0 and 2 and must not mention 1. Indexing by sector is valid because the
  // group loop above has bounded each one.
  std::vector<std::uint8_t> referenced(out.sector_count, 0);
  for (const std::uint32_t sector : out.group_sectors) referenced[sector] = 1;
  for (std::size_t i = 0; i < out.sector_count; ++i) {
    if ((out.sector_owners[i] == i) != (referenced[i] != 0)) {
      fail_color_codec("active recurrence sectors are not exactly the authenticated owner sectors");
    }
  }
}

// Steps 14 and 15: the rules of each storage kind.
void check_color_storage(const ColorPayloadHeader& header, const RecurrenceColorContraction& out) {
  // Requires ordered_groups to be a grid in which position l x components + c holds component c of
  // local group l, all in one sector. With 2 components, positions 0 and 1 form local group 0 and
  // positions 2 and 3 form local group 1. It must run after the size test, since the grid has to
  // match the group count for these positions to exist, and after the permutation check that
  // bounds the group IDs.
  const auto check_grid = [&] {
    const std::uint32_t components = out.component_count;
    for (std::size_t l = 0; l < out.local_group_count; ++l) {
      const std::uint32_t sector = out.group_sectors[out.ordered_groups[l * components]];
      for (std::uint32_t c = 0; c < components; ++c) {
        const std::uint32_t group = out.ordered_groups[l * components + c];
        if (out.group_sectors[group] != sector || out.group_components[group] != c) {
          fail_color_codec("repeated group identities are not local-color-major/component-minor");
        }
      }
    }
  };
  std::uint64_t grid = 0;
  // The product must equal the group count exactly, so no group is left outside the grid: 3 local
  // groups of 2 components need 6 groups.
  const bool grid_fits = checked_mul(out.local_group_count, out.component_count, grid) &&
                         grid <= std::numeric_limits<std::uint32_t>::max() && grid == out.group_count;
  switch (out.storage) {
    case ColorContractionStorage::convolution_kernels:
      // Same grid rule as repeated storage, except that a single component is accepted here.
      if (out.local_group_count == 0 || !grid_fits) {
        fail_color_codec("convolution-kernel local, component, and group counts are inconsistent");
      }
      check_grid();
      break;
    case ColorContractionStorage::repeated:
      if (out.component_count < 2) fail_color_codec("repeated storage requires at least two components");
      if (out.local_group_count == 0 || !grid_fits) {
        fail_color_codec("repeated local, sector, component, and group counts are inconsistent");
      }
      check_grid();
      break;
    case ColorContractionStorage::expanded:
      if (header.factorization_kind != 0 || out.local_group_count != 0 || header.factorization_rank != 0 ||
          header.coset_index_count != 0 || header.coset_count != 0) {
        fail_color_codec("expanded storage is mixed with repeated/factorized fields");
      }
      // Entry groups were bounded by the global group count for this storage kind, so they can
      // index the component map directly.
      for (const ColorContractionEntry& entry : out.entries) {
        if (out.group_components[entry.left_group] != out.group_components[entry.right_group]) {
          fail_color_codec("expanded entry couples groups from different components");
        }
      }
      break;
  }
}

// The Walsh consistency test: every coset-pair block of the canonical matrix must depend on
// i xor j only, B(i, j) = B(0, i ^ j). Only blocks that hold entries are visited: a stored
// element must equal its block's row-0 value at i ^ j, and a nonzero row-0 value at m must be
// met at every (i, i ^ m). Together these are the test over every element of every block.
void check_walsh_consistency(const RecurrenceColorContraction& out, const ColorFactorization& factorization,
                             std::size_t order) {
  for (const ColorContractionEntry& entry : out.entries) {
    if (entry.imaginary_weight != 0.0) fail_color_codec("factorized color contraction requires real weights");
  }
  // The lookups below need each local group to have one coset and one position, which the caller
  // ensures by checking that the coset indices are a permutation of the local groups.
  const CanonicalColorMatrix matrix(out.entries);
  const WalshCosetPlaces places(factorization.coset_indices, order);
  const auto member = [&](std::size_t coset, std::size_t position) {
    return factorization.coset_indices[coset * order + position];
  };
  const auto inconsistent = [] {
    fail_color_codec("factorization cosets are inconsistent with the canonical color matrix");
  };
  // Tests one element at (i, j) of block (c1, c2). At order 4, an element at (1, 3) must equal row
  // 0 at 1 ^ 3 = 2. A nonzero row-0 value at 2 must in turn appear at (0, 2), (1, 3), (2, 0) and
  // (3, 1), which catches positions that no stored entry would lead to.
  const auto check_position = [&](std::size_t c1, std::size_t c2, std::size_t i, std::size_t j, double value) {
    if (value != matrix.at(member(c1, 0), member(c2, i ^ j))) inconsistent();
    if (i != 0 || value == 0.0) return;
    for (std::size_t row = 0; row < order; ++row) {
      if (matrix.at(member(c1, row), member(c2, row ^ j)) != value) inconsistent();
    }
  };
  for (const ColorContractionEntry& entry : out.entries) {
    const double value = matrix.at(entry.left_group, entry.right_group);
    const std::size_t cl = places.coset[entry.left_group], pl = places.position[entry.left_group];
    const std::size_t cr = places.coset[entry.right_group], pr = places.position[entry.right_group];
    // Blocks are visited with c1 <= c2, so an entry whose left group lies in the later coset is
    // tested transposed. Inside a diagonal block both (pl, pr) and (pr, pl) belong to the same
    // block and both are tested, except on the diagonal, where they coincide.
    if (cl <= cr) check_position(cl, cr, pl, pr, value);
    if (cr <= cl && (cl != cr || pl != pr)) check_position(cr, cl, pr, pl, value);
  }
}

// The symmetric-group channel layout: channels first, in canonical order, then the kernel rows
// of every channel pair and the residual rows of every pair touching the residual suffix.
void check_symmetric_group_layout(const RecurrenceColorContraction& out, const ColorFactorization& factorization,
                                  std::uint64_t order) {
  const std::uint64_t channels = factorization.coset_count;
  const std::uint64_t locals = out.local_group_count;
  const std::uint64_t channel_groups = channels * order;  // checked against the coset index count
  if (channel_groups > locals) fail_color_codec("symmetric-group channels exceed the local group domain");
  // Since the indices must be 0, 1, 2 and so on, channel a is the run of local groups from a x
  // order, and the loops below can compute group IDs without consulting the cosets.
  for (std::size_t k = 0; k < factorization.coset_indices.size(); ++k) {
    if (factorization.coset_indices[k] != k) {
      fail_color_codec("symmetric-group channels are not canonical channel-major/permutation-major indices");
    }
  }
  // One row per relative permutation for each pair a <= b. With 2 channels of order 6, pairs = 2 x
  // 3 = 6, halved to 3 channel pairs, giving 18 kernel rows. The product of two consecutive
  // integers is even, so the halving is exact.
  std::uint64_t pairs = 0, kernel_rows = 0;
  const bool rows_fit = checked_mul(channels, channels + 1, pairs) && checked_mul(pairs / 2, order, kernel_rows);
  if (!rows_fit || out.entries.size() < kernel_rows) {
    fail_color_codec("symmetric-group kernel rows do not cover every channel pair");
  }
  // Carried from the kernel loops into the residual loops, so the two groups of rows must be
  // contiguous and in this order within the entries.
  std::size_t row = 0;
  for (std::uint64_t a = 0; a < channels; ++a) {
    for (std::uint64_t b = a; b < channels; ++b) {
      for (std::uint64_t p = 0; p < order; ++p, ++row) {
        const ColorContractionEntry& entry = out.entries[row];
        // The factor depends on the channels, not on the groups: within one channel it is 1 even
        // when p is nonzero and the two groups differ, whereas a residual row between different
        // groups carries 2.
        if (entry.symmetry_factor != (a == b ? 1.0 : 2.0) || entry.left_group != a * order ||
            entry.right_group != b * order + p) {
          fail_color_codec(
              "symmetric-group kernel rows are not canonical (channel, channel, relative-permutation) records");
        }
        if (entry.imaginary_weight != 0.0) {
          fail_color_codec("symmetric-group color kernel contains a complex coefficient");
        }
      }
    }
  }
  // L(L+1)/2 - E(E+1)/2 residual rows, E = C * G; both fit u64 for L < 2^32.
  const std::uint64_t residual_rows = locals * (locals + 1) / 2 - channel_groups * (channel_groups + 1) / 2;
  // The exact match makes the unchecked entries[row] below valid, since the residual loops then
  // consume precisely the rows that remain.
  if (out.entries.size() - kernel_rows != residual_rows) {
    fail_color_codec("symmetric-group residual rows do not cover every pair touching the residual suffix");
  }
  for (std::uint64_t i = 0; i < locals; ++i) {
    // Starting at the larger of i and the channel end skips pairs inside the channels, already
    // covered by kernel rows, and keeps i <= j. If the channels use up all local groups, the loop
    // body never runs.
    for (std::uint64_t j = std::max(i, channel_groups); j < locals; ++j, ++row) {
      const ColorContractionEntry& entry = out.entries[row];
      if (entry.left_group != i || entry.right_group != j) {
        fail_color_codec("symmetric-group residual rows are not the exhaustive canonical pair sequence");
      }
      if (entry.imaginary_weight != 0.0) {
        fail_color_codec("symmetric-group residual row contains a complex coefficient");
      }
      if (entry.symmetry_factor != (i == j ? 1.0 : 2.0)) {
        fail_color_codec("symmetric-group residual row has a noncanonical symmetry factor");
      }
    }
  }
}

// Steps 16 and 17: the logical entry count and the factorization.
std::optional<ColorFactorization> check_color_factorization(const ColorPayloadHeader& header,
                                                            const RecurrenceColorContraction& out,
                                                            std::vector<std::uint32_t>& coset_indices) {
  std::uint64_t logical = out.entry_count;
  // Outside expanded storage each stored entry stands for one coupling per component, so 10
  // entries with 3 components must declare 30 logical entries. Expanded entries are already global
  // and count once.
  if (out.storage != ColorContractionStorage::expanded &&
      !checked_mul(out.entry_count, out.component_count, logical)) {
    fail_color_codec("declared logical entry count is inconsistent with storage");
  }
  if (logical != out.logical_entry_count) fail_color_codec("declared logical entry count is inconsistent with storage");

  const std::uint32_t kind = header.factorization_kind;
  const std::uint32_t rank = header.factorization_rank;
  if (kind > 3) fail_color_codec("unknown factorization discriminant {}", kind);
  if (kind == 0) {
    if (rank != 0 || header.coset_count != 0 || header.coset_index_count != 0) {
      fail_color_codec("factorization-none carries rank or coset metadata");
    }
    if (out.storage == ColorContractionStorage::convolution_kernels) {
      fail_color_codec("convolution-kernel storage requires symmetric-group Fourier metadata");
    }
    return std::nullopt;
  }
  std::uint64_t order = 0;
  if (kind == 1 || kind == 2) {
    if (out.storage != ColorContractionStorage::repeated) {
      fail_color_codec("Walsh factorization requires repeated color storage");
    }
    if (kind == 1 && rank != 2) fail_color_codec("Klein-four factorization must have rank two");
    if (kind == 2 && (rank < 3 || rank > kElementaryAbelianMaxRank)) {
      fail_color_codec("elementary-Abelian factorization rank must be in [3, {}]", kElementaryAbelianMaxRank);
    }
    // The order is the coset length: rank 2 gives 4 and rank 5 gives 32. The rank limits above
    // keep the shift well inside 64 bits.
    order = std::uint64_t{1} << rank;
  } else {
    if (out.storage != ColorContractionStorage::convolution_kernels) {
      fail_color_codec("symmetric-group Fourier factorization requires convolution-kernel storage");
    }
    if (rank < 2 || rank > kSymmetricGroupFftMaxDegree) {
      fail_color_codec("symmetric-group Fourier degree must be in [2, {}]", kSymmetricGroupFftMaxDegree);
    }
    order = 1;
    // The order is the factorial of the degree, so rank 4 gives 2 x 3 x 4 = 24.
    for (std::uint64_t k = 2; k <= rank; ++k) order *= k;
  }
  // Cosets times order must equal the number of indices read, which is what lets later code
  // address position p of coset c at c x order + p without a further bounds test.
  std::uint64_t shape = 0;
  if (header.coset_count == 0 || !checked_mul(header.coset_count, order, shape) || shape != header.coset_index_count) {
    fail_color_codec("factorization channel shape does not match its group order");
  }
  ColorFactorization factorization{static_cast<ColorFactorizationKind>(kind), rank, header.coset_count,
                                   std::move(coset_indices)};
  if (kind == 3) {
    check_symmetric_group_layout(out, factorization, order);
  } else {
    // Walsh cosets have to partition all local groups, unlike symmetric-group channels, which may
    // leave a suffix to the residual rows. The permutation check must come before the consistency
    // test, which looks groups up by coset and position.
    if (shape != out.local_group_count) fail_color_codec("Walsh cosets do not cover every local color group");
    check_permutation_map("factorization coset map", factorization.coset_indices, out.local_group_count);
    check_walsh_consistency(out, factorization, order);
  }
  return factorization;
}

}  // namespace

RecurrenceColorContraction decode_color_contraction_payload(ByteSpan bytes) {
  RecurrenceColorContraction out;
  ByteReader reader(bytes, kColorCodecTruncation);
  const ColorPayloadHeader header = read_color_header(bytes, reader, out);
  read_color_entries(reader, out);
  read_exact_color_factors(reader, header.exact_factor_count, out);
  out.ordered_groups = read_u32_section(reader, out.group_count, "ordered group ID");
  out.destinations = read_u32_section(reader, out.group_count, "Direct-Arena destination ID");
  out.group_sectors = read_u32_section(reader, out.group_count, "group physical-sector ID");
  out.group_components = read_u32_section(reader, out.group_count, "group resolved-helicity ID");
  out.sector_owners = read_u32_section(reader, header.owner_map_count, "physical sector owner ID");
  std::vector<std::uint32_t> coset_indices =
      read_u32_section(reader, header.coset_index_count, "factorization coset index");
  // Run once every section has been read and before the cross-checks, so those work on a payload
  // consumed to its last byte.
  if (!reader.at_end()) fail_color_codec("payload contains trailing bytes");

  // This comes first because the grid check and the ordered destinations below use these IDs as
  // indices without testing them.
  check_permutation_map("ordered group map", out.ordered_groups, out.group_count);
  check_color_group_maps(out);
  check_color_storage(header, out);
  // Consumes coset_indices. It relies on the storage checks before it, which have settled the
  // local group count for the non-expanded kinds.
  out.factorization = check_color_factorization(header, out, coset_indices);

  out.ordered_destinations.reserve(out.ordered_groups.size());
  for (const std::uint32_t group : out.ordered_groups) out.ordered_destinations.push_back(out.destinations[group]);
  // Both factorization fields are set together or not at all. The build reads the entries, so it
  // has to precede the release below.
  if (out.factorization) {
    out.runtime_factorization =
        build_runtime_color_factorization(out.local_group_count, out.entries, *out.factorization);
    if (out.storage == ColorContractionStorage::convolution_kernels) {
      // Swapping with an empty temporary frees the memory, whereas clear() would keep the
      // capacity. entry_count still tells how many entries the payload held, so for this storage
      // kind it no longer matches entries.size().
      std::vector<ColorContractionEntry>().swap(out.entries);
      std::vector<std::pair<ExactRational, ExactRational>>().swap(out.exact_factors);
    }
  }
  return out;
}

}  // namespace trindle
