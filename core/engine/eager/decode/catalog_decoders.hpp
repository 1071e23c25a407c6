// The shared catalogs of the eager runtime container that plan rows refer to by u32 id: text
// catalogs (a ranges member of (u64 start, u64 count) records over a bytes member of UTF-8 text),
// the exact factors, the bitsets and the u32 and i32 sequences (a ranges member over a values
// member). Text i, bitset i and sequence i are the run of their value member named by range i; a
// well-formed catalog's ranges tile their value member from 0 to its end.
//
// The decoders read and decode; the rules that tie a catalog to its values or to the counts of
// metadata/core.bin are separate checks, which the plan decode runs once every member is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eager/container/format.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

class KolvexContainer;

// The texts of the text catalog at `base` ("metadata/identity", "catalogs/strings",
// "catalogs/exact-ir", "catalogs/semantic-limitations" or "retained/name"), in range order.
// The members are "{base}/ranges.bin" and "{base}/bytes.bin", or "{base}-ranges.bin" and
// "{base}-bytes.bin" for "metadata/identity" and "retained/name". The ranges must tile the bytes
// (`check_catalog_ranges_cover` with `base` as the label) and every text must be UTF-8: Artifact
// "could not reserve {} ({} rows): {}", "{} range exceeds usize"; Integrity "{} range {}..{}
// exceeds length {}", "{} contains invalid UTF-8: {}" (`base` first), besides the members'
// errors.
std::vector<std::string> decode_eager_text_catalog(const KolvexContainer& container, std::string_view base);

// The ranges of a range member (kind Metadata, 16-byte records), in row order.
std::vector<EagerRange> decode_eager_catalog_ranges(const KolvexContainer& container, std::string_view path);

// The ranges must follow each other from 0 without gaps and end at `length`, the number of
// elements of their value catalog: Integrity "{} ranges are not contiguous", "{} ranges do not
// cover their value catalog"; Artifact "{} range exceeds u64" (`label` in each). No ranges cover
// only an empty catalog.
void check_catalog_ranges_cover(std::string_view label, std::span<const EagerRange> ranges, std::uint64_t length);

// Text `id` of `catalog`, else Integrity "{} {} is outside a catalog of length {}" (`label`, id,
// the catalog's length).
const std::string& catalog_text(std::span<const std::string> catalog, std::uint32_t id, std::string_view label);

// The rows of "catalogs/exact-factors.bin" (kind ExactFactors, 40-byte records). Per row, in this
// order: bytes 4-7 and 29-31 zero (Integrity "{} must be zero", "exact factor padding"), the
// source 0 or 1 (Compatibility "unknown exact-factor source {}"). The binary64 parts keep their
// bits; whether they are finite is for the code that uses a factor to decide.
std::vector<EagerExactFactorRow> decode_eager_exact_factors(const KolvexContainer& container);

// The bitset catalog ("catalogs/bitsets/": ranges, populations, words) and the two sequence
// catalogs ("catalogs/u32-sequences/", "catalogs/i32-sequences/": ranges, values), each member
// read in that order with its own checks only; `check_eager_catalog_coverage` ties them together.
EagerBitsetCatalog decode_eager_bitset_catalog(const KolvexContainer& container);
EagerSequenceCatalog<std::uint32_t> decode_eager_u32_sequence_catalog(const KolvexContainer& container);
EagerSequenceCatalog<std::int32_t> decode_eager_i32_sequence_catalog(const KolvexContainer& container);

// The bitset rules: the ranges tile the words (label "bitset"), there are as many populations as
// ranges (Integrity "bitset range and population catalogs have different lengths"), and each
// population is the number of set bits of its words (taken with the label "bitset words"; Integrity
// "bitset {} population {} does not match its {} set bits", the index, population and count).
void check_eager_bitset_catalog(std::span<const EagerRange> ranges, std::span<const std::uint64_t> populations,
                                std::span<const std::uint64_t> words);

// The coverage of the value catalogs, in this order: the bitset rules, then the u32-sequence
// ranges over their values (label "u32 sequence"), then the i32-sequence ranges (label "i32
// sequence").
void check_eager_catalog_coverage(const EagerBitsetCatalog& bitsets, const EagerSequenceCatalog<std::uint32_t>& u32,
                                  const EagerSequenceCatalog<std::int32_t>& i32);

// The text counts against metadata/core.bin, in this order: "string catalog", "exact IR catalog",
// "semantic limitation catalog" (Integrity "{} count {} does not match declared count {}").
void check_eager_text_catalog_counts(const EagerPlanMetadata& metadata, std::span<const std::string> strings,
                                     std::span<const std::string> exact_ir,
                                     std::span<const std::string> semantic_limitations);

}  // namespace trindle
