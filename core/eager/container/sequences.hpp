// The two sequence catalogs of the eager runtime container: short u32 sequences (colour words) and
// i32 sequences (helicity vectors) stored as a ranges member of (u64 start, u64 count) records over
// a values member of 32-bit elements. Sequence id n is the n-th range. A well-formed catalog's
// ranges start at 0, follow each other without gaps and end at the number of values.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace trindle {

class KolvexContainer;
struct EagerSectionView;

using EagerSequenceIds = std::set<std::uint32_t>;
using EagerU32Sequences = std::map<std::uint32_t, std::vector<std::uint32_t>>;
using EagerI32Sequences = std::map<std::uint32_t, std::vector<std::int32_t>>;

// Fetches catalogs/u32-sequences/ranges.bin and values.bin (label "color u32 sequence") and
// returns the sequences of `ids`; see `decode_eager_u32_sequences`.
EagerU32Sequences load_eager_u32_sequences(const KolvexContainer& container, const EagerSequenceIds& ids);

// Fetches catalogs/i32-sequences/ranges.bin and values.bin (label "helicity i32 sequence") and
// returns the sequences of `ids`; see `decode_eager_i32_sequences`.
EagerI32Sequences load_eager_i32_sequences(const KolvexContainer& container, const EagerSequenceIds& ids);

// The catalog checks and the lookup over the two fetched sections. The whole catalog is checked
// first, even for an empty id set: the ranges body must hold the declared ranges ("{} range row
// count changed unexpectedly", Integrity), the ranges must be contiguous from 0 ("{} ranges are not
// contiguous", Integrity; "{} range exceeds u64", Artifact) and end at the declared value count
// ("{} ranges do not cover their value catalog", Integrity). Each id must then name a range ("{} {}
// is outside a catalog of length {}", Integrity) whose record and values lie inside their bodies
// ("{} {} range row is out of bounds", "{} {} value range is out of bounds", Integrity; "{} range
// exceeds usize", "{} byte range overflows", Artifact). `label` is the first hole of every message.
EagerU32Sequences decode_eager_u32_sequences(std::string_view label, const EagerSectionView& ranges,
                                             const EagerSectionView& values, const EagerSequenceIds& ids);
EagerI32Sequences decode_eager_i32_sequences(std::string_view label, const EagerSectionView& ranges,
                                             const EagerSectionView& values, const EagerSequenceIds& ids);

}  // namespace trindle
