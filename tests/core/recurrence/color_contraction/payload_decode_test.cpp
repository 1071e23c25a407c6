/*
 * Checks which encoded colour-contraction payloads the decoder accepts, and with which message it
 * refuses the others. Each case starts from a small valid specification, edits it, encodes it to
 * bytes and decodes those, then compares the outcome with the expected one. Because the exact
 * message is compared, a payload with several faults also fixes which check runs first. The
 * remaining tests look at the decoded fields of valid payloads, cut payloads short at every length
 * and flip single bits.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::ColorPayloadSpec;
using test::PayloadBytes;

// Marks a physical sector that has no owner in `sector_owners`.
constexpr std::uint32_t kNoOwner = std::numeric_limits<std::uint32_t>::max();

// Drops the decoded value and keeps only success or the kind and message of the error, which is
// all the refusal tests compare.
test::Outcome decode_outcome(const PayloadBytes& bytes) {
  return test::outcome_of([&] { decode_color_contraction_payload(bytes); });
}

// The table and the prefix test give only the part of the message after this common lead-in.
test::Outcome codec_failure(const std::string& message) {
  return test::artifact("recurrence color-contraction codec: " + message);
}

// Entry i's folded coefficient set to real/den + i imaginary/den, its exact factor with it.
void refold_entry(ColorPayloadSpec& spec, std::size_t i, ExactInteger real, ExactInteger denominator,
                  ExactInteger imaginary = 0) {
  // Reads the entry's symmetry factor, so a caller that changes the factor must do so before
  // calling this; otherwise the weight no longer matches the exact value.
  test::PayloadEntry& entry = spec.entries[i];
  const double d = static_cast<double>(denominator);
  // The stored weight times the symmetry factor gives the folded coefficient, hence the division.
  // For 5/4 with factor 2 the weight is 0.625.
  entry.real_weight = static_cast<double>(real) / d / entry.symmetry_factor;
  entry.imaginary_weight = static_cast<double>(imaginary) / d / entry.symmetry_factor;
  // Overwrites the exact factor that the entry points to, so the floating-point and exact values
  // keep agreeing and a later check gets its turn.
  spec.exact_factors[entry.exact_factor] = {real, denominator, imaginary, denominator};
}

// Klein-four cosets {5, 2, 7, 0} and {1, 6, 3, 4} of eight local groups, two components.
ColorPayloadSpec klein_four_payload() {
  return test::walsh_payload(1, 2, {5, 2, 7, 0, 1, 6, 3, 4}, [](std::uint32_t c1, std::uint32_t c2, std::uint32_t x) {
    // Indexing by c1 + c2 gives row 0 for two elements of the first coset, row 1 for a mixed pair
    // in either order and row 2 for two of the second, so the matrix is symmetric in the cosets.
    static const std::int64_t blocks[3][4] = {{2, 1, 0, -1}, {1, 0, 0, 3}, {-2, 0, 1, 0}};
    return blocks[c1 + c2][x];
  });
}

// Degree 2, one channel (local groups 0 and 1) and one residual local group (2), one component.
ColorPayloadSpec convolution_payload() {
  // The rows have a fixed order that the edits below rely on by number: 0 and 1 are the kernel, 2
  // to 4 are the pairs touching residual group 2. Off-diagonal residual pairs carry symmetry
  // factor 2, while the diagonal one and both kernel rows carry 1.
  ColorPayloadSpec spec;
  spec.storage = 3;
  test::color_payload_grid(spec, 3, 1);
  spec.factorization_kind = 3;
  spec.factorization_rank = 2;
  spec.coset_count = 1;
  spec.coset_indices = {0, 1};
  spec.add_entry(0, 0, 3, 4, 1.0);  // kernel at the identity
  spec.add_entry(0, 1, 1, 4, 1.0);  // kernel at the transposition
  spec.add_entry(0, 2, 1, 2, 2.0);
  spec.add_entry(1, 2, -1, 2, 2.0);
  spec.add_entry(2, 2, 5, 4, 1.0);
  return spec;
}

// Holds a recipe rather than bytes, so the payload is built when the case runs.
struct PayloadMutation {
  std::string message;
  std::function<PayloadBytes()> payload;
};

// Returns a function that makes a fresh specification on each call, so one case's edit cannot
// reach another. The edit's type is a template parameter because every lambda has a type of its
// own.
template <typename Edit>
std::function<PayloadBytes()> edited_payload(ColorPayloadSpec (*base)(), Edit edit) {
  return [base, edit] {
    ColorPayloadSpec spec = base();
    edit(spec);
    return spec.encode();
  };
}

// The rows follow the order of the checks. When an edit would break several rules, the expected
// message is that of the earliest one, so moving a check in the decoder can change which message a
// row sees.
TEST(ColorContractionPayload, RefusesEveryFaultInCheckOrder) {
  const auto expanded = &test::expanded_payload;
  const auto repeated = &test::repeated_payload;
  const auto klein = &klein_four_payload;
  const auto convolution = &convolution_payload;
  const std::vector<PayloadMutation> mutations = {
      {"truncated magic at byte 0: need 8, have 3", [] { return PayloadBytes{'K', 'O', 'L'}; }},
      {"invalid payload magic", edited_payload(expanded, [](auto& s) { s.magic = "KOLRCLR2"; })},
      {"unsupported payload version", edited_payload(expanded, [](auto& s) { s.version = 2; })},
      {"header size does not match codec v3", edited_payload(expanded, [](auto& s) { s.header_size = 128; })},
      {"unknown color-contraction storage discriminant 4", edited_payload(expanded, [](auto& s) { s.storage = 4; })},
      {"unknown color-accuracy discriminant 3", edited_payload(expanded, [](auto& s) { s.color_accuracy = 3; })},
      {"payload declares unknown flags", edited_payload(expanded, [](auto& s) { s.flags = 2; })},
      {"entry stride does not match codec v3", edited_payload(expanded, [](auto& s) { s.entry_stride = 40; })},
      {"exact factor stride does not match codec v3",
       edited_payload(expanded, [](auto& s) { s.exact_factor_stride = 32; })},
      {"group, sector, component, and destination counts must be positive",
       edited_payload(expanded, [](auto& s) { s.destination_count = 0; })},
      {"physical sector owner map count does not match sector_count",
       edited_payload(expanded, [](auto& s) { s.owner_map_count = 2; })},
      {"payload byte count overflows usize",
       edited_payload(expanded, [](auto& s) { s.entry_count = std::uint64_t{1} << 60; })},
      {"declared payload size does not match its fixed-width sections",
       [] {
         // One byte too many after a complete payload; the prefix test below covers payloads that
         // are too short.
         PayloadBytes bytes = test::expanded_payload().encode();
         bytes.push_back(0);
         return bytes;
       }},
      {"entry 1 references an out-of-bounds group", edited_payload(expanded, [](auto& s) { s.entries[1].right = 3; })},
      {"entry 1 is not canonical upper triangular", edited_payload(expanded, [](auto& s) {
         // Swaps the pair to (1, 0); both groups exist, so the bounds check passes and the
         // ordering rule is the one broken.
         s.entries[1].left = 1;
         s.entries[1].right = 0;
       })},
      {"entry 2 duplicates a canonical group pair", edited_payload(expanded, [](auto& s) {
         // Repeats the pair (0, 1), which an earlier entry already holds.
         s.entries[2].left = 0;
         s.entries[2].right = 1;
       })},
      {"entry 1 contains a non-finite f64",
       edited_payload(expanded, [](auto& s) { s.entries[1].imaginary_weight = std::nan(""); })},
      {"entry 1 overflows after symmetry folding",
       edited_payload(expanded, [](auto& s) { s.entries[1].real_weight = 1e308; })},
      {"exact color factor 0 real part: exact rational denominator must be positive",
       edited_payload(expanded, [](auto& s) { s.exact_factors[0].real_denominator = 0; })},
      {"exact color factor 2 imaginary part: exact rational numerator exceeds the symmetric dependency-free i128 "
       "domain",
       edited_payload(expanded, [](auto& s) {
         // The bit pattern of 2^127 read as signed is the lowest 128-bit value, whose negation
         // does not fit in the type. That is why the allowed range is symmetric and leaves it out.
         s.exact_factors[2].imaginary_numerator = static_cast<ExactInteger>(static_cast<unsigned __int128>(1) << 127);
       })},
      {"entry references an out-of-bounds exact color factor",
       edited_payload(expanded, [](auto& s) { s.entries[2].exact_factor = 3; })},
      {"entry 0 real f64 coefficient disagrees with its exact color factor", edited_payload(expanded, [](auto& s) {
         // Marks the edge of the tolerance: two steps above 0.5 is refused here, while one step is
         // accepted in the next test.
         s.entries[0].real_weight = std::nextafter(std::nextafter(0.5, 1.0), 1.0);  // two units in the last place
       })},
      {"entry 2 imaginary f64 coefficient disagrees with its exact color factor",
       edited_payload(expanded, [](auto& s) { s.entries[2].imaginary_weight *= 1.5; })},
      {"ordered group map contains an out-of-bounds ID",
       edited_payload(expanded, [](auto& s) { s.ordered_groups = {2, 3, 2}; })},
      {"ordered group map contains a duplicate ID",
       edited_payload(expanded, [](auto& s) { s.ordered_groups = {2, 0, 2}; })},
      {"destination map references an out-of-bounds Direct-Arena destination",
       edited_payload(expanded, [](auto& s) { s.destinations = {3, 4, 3}; })},
      {"destination map contains a duplicate Direct-Arena destination",
       edited_payload(expanded, [](auto& s) { s.destinations = {3, 1, 3}; })},
      {"group 1 identity references an out-of-bounds sector or component",
       edited_payload(expanded, [](auto& s) { s.group_components[1] = 1; })},
      {"group identity maps repeat a sector/component pair",
       edited_payload(expanded, [](auto& s) { s.group_sectors = {0, 2, 2}; })},
      {"physical sector 1 has an invalid canonical owner",
       edited_payload(expanded, [](auto& s) { s.sector_owners = {0, 2, 2}; })},
      {"active recurrence sectors are not exactly the authenticated owner sectors",
       edited_payload(expanded, [](auto& s) { s.sector_owners = {0, kNoOwner, 2}; })},
      {"convolution-kernel local, component, and group counts are inconsistent",
       edited_payload(convolution, [](auto& s) { s.local_group_count = 4; })},
      {"repeated storage requires at least two components", [] {
         // With four groups and one component the counts multiply out correctly, which leaves the
         // minimum of two components as the rule that is broken.
         ColorPayloadSpec spec;
         spec.storage = 2;
         test::color_payload_grid(spec, 4, 1);  // local x component = group count
         spec.add_entry(0, 3, 1, 2, 2.0);
         return spec.encode();
       }},
      {"repeated local, sector, component, and group counts are inconsistent",
       edited_payload(repeated, [](auto& s) { s.local_group_count = 3; })},
      {"expanded storage is mixed with repeated/factorized fields",
       edited_payload(expanded, [](auto& s) { s.coset_count = 1; })},
      {"expanded entry couples groups from different components", edited_payload(expanded, [](auto& s) {
         // The component count is raised along with the map; otherwise component 1 would be out of
         // bounds and the earlier identity check would answer instead.
         s.component_count = 2;
         s.group_components = {0, 0, 1};
       })},
      {"repeated group identities are not local-color-major/component-minor",
       edited_payload(repeated, [](auto& s) { s.ordered_groups = {3, 1, 0, 2}; })},
      {"declared logical entry count is inconsistent with storage",
       edited_payload(repeated, [](auto& s) { s.logical_entry_count = 3; })},
      {"factorization-none carries rank or coset metadata",
       edited_payload(repeated, [](auto& s) { s.factorization_rank = 2; })},
      {"convolution-kernel storage requires symmetric-group Fourier metadata", edited_payload(convolution, [](auto& s) {
         // Clears the rank and the cosets as well as the kind, since leftovers would be reported
         // as metadata carried by an unfactorized payload.
         s.factorization_kind = 0;
         s.factorization_rank = 0;
         s.coset_count = 0;
         s.coset_indices.clear();
       })},
      {"Walsh factorization requires repeated color storage",
       edited_payload(convolution, [](auto& s) { s.factorization_kind = 1; })},
      {"Klein-four factorization must have rank two", edited_payload(klein, [](auto& s) { s.factorization_rank = 3; })},
      {"elementary-Abelian factorization rank must be in [3, 16]",
       edited_payload(klein, [](auto& s) { s.factorization_kind = 2; })},
      {"elementary-Abelian factorization rank must be in [3, 16]", edited_payload(klein, [](auto& s) {
         // Tests the upper end, one above 16. The row before it keeps the base payload's rank of
         // two and so tests the lower end.
         s.factorization_kind = 2;
         s.factorization_rank = 17;
       })},
      {"symmetric-group Fourier factorization requires convolution-kernel storage",
       edited_payload(repeated, [](auto& s) { s.factorization_kind = 3; })},
      {"symmetric-group Fourier degree must be in [2, 10]",
       edited_payload(convolution, [](auto& s) { s.factorization_rank = 1; })},
      {"symmetric-group Fourier degree must be in [2, 10]",
       edited_payload(convolution, [](auto& s) { s.factorization_rank = 11; })},
      {"factorization channel shape does not match its group order",
       edited_payload(klein, [](auto& s) { s.coset_count = 3; })},
      {"Walsh cosets do not cover every local color group", edited_payload(klein, [](auto& s) {
         // Three cosets of four elements need twelve indices, so the list grows too and the shape
         // check passes; twelve still cannot match eight local groups.
         s.coset_count = 3;
         s.coset_indices.insert(s.coset_indices.end(), {0, 1, 2, 3});
       })},
      {"factorization coset map contains an out-of-bounds ID",
       edited_payload(klein, [](auto& s) { s.coset_indices[7] = 8; })},
      {"factorization coset map contains a duplicate ID",
       edited_payload(klein, [](auto& s) { s.coset_indices[7] = 5; })},
      {"factorized color contraction requires real weights",
       edited_payload(klein, [](auto& s) { refold_entry(s, 3, 2, 4, 1); })},
      {"factorization cosets are inconsistent with the canonical color matrix",
       edited_payload(klein, [](auto& s) { refold_entry(s, 3, 7, 4); })},
      // The symmetric-group channel layout.
      {"symmetric-group channels exceed the local group domain", edited_payload(convolution, [](auto& s) {
         // Two channels of two permutations need four indices, which the list supplies, but there
         // are only three local groups.
         s.coset_count = 2;
         s.coset_indices = {0, 1, 2, 3};
       })},
      {"symmetric-group channels are not canonical channel-major/permutation-major indices",
       edited_payload(convolution, [](auto& s) { s.coset_indices = {1, 0}; })},
      {"symmetric-group kernel rows do not cover every channel pair",
       edited_payload(convolution, [](auto& s) { s.entries.resize(1); })},
      {"symmetric-group kernel rows are not canonical (channel, channel, relative-permutation) records",
       edited_payload(convolution, [](auto& s) {
         // The factor is set first and the entry refolded after it, giving a weight of 0.125 that
         // still folds to 1/4. The coefficient checks then pass and only the symmetry factor is
         // out of place.
         s.entries[1].symmetry_factor = 2.0;
         refold_entry(s, 1, 1, 4);
       })},
      {"symmetric-group color kernel contains a complex coefficient",
       edited_payload(convolution, [](auto& s) { refold_entry(s, 1, 1, 4, 1); })},
      {"symmetric-group residual rows do not cover every pair touching the residual suffix",
       edited_payload(convolution, [](auto& s) { s.entries.pop_back(); })},
      {"symmetric-group residual rows are not the exhaustive canonical pair sequence",
       edited_payload(convolution, [](auto& s) { std::swap(s.entries[2], s.entries[3]); })},
      {"symmetric-group residual row contains a complex coefficient",
       edited_payload(convolution, [](auto& s) { refold_entry(s, 2, 1, 2, 1); })},
      {"symmetric-group residual row has a noncanonical symmetry factor", edited_payload(convolution, [](auto& s) {
         // The same approach on the residual diagonal: 0.625 with factor 2 still folds to 5/4, so
         // the factor itself is what gets refused.
         s.entries[4].symmetry_factor = 2.0;
         refold_entry(s, 4, 5, 4);
       })},
      // An unknown factorization kind is reported only once every map and storage check has passed.
      {"repeated group identities are not local-color-major/component-minor", edited_payload(repeated, [](auto& s) {
         // Two faults at once: the group order is reported, not the unknown kind. The next row has
         // the unknown kind alone and gets its message.
         s.factorization_kind = 4;
         s.ordered_groups = {3, 1, 0, 2};
       })},
      {"unknown factorization discriminant 4", edited_payload(repeated, [](auto& s) { s.factorization_kind = 4; })},
  };
  for (const PayloadMutation& mutation : mutations) {
    EXPECT_EQ(decode_outcome(mutation.payload()), codec_failure(mutation.message)) << mutation.message;
  }

  // Beyond 8 GiB + 120 bytes, refused before the magic is looked at (nothing is read).
  const std::size_t oversized = (std::size_t{8} << 30) + 121;
  // PROT_NONE makes a read of any byte fault, so reaching the expected message proves that the
  // size alone was looked at. MAP_NORESERVE lets the address range be taken without setting aside
  // 8 GiB of swap.
  void* reserved = ::mmap(nullptr, oversized, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap signals failure with MAP_FAILED rather than a null pointer. Stopping here keeps a failed
  // mapping from being passed to the decoder.
  ASSERT_NE(reserved, MAP_FAILED);
  const ByteSpan huge(static_cast<const std::uint8_t*>(reserved), oversized);
  EXPECT_EQ(test::outcome_of([&] { decode_color_contraction_payload(huge); }),
            codec_failure("payload exceeds the 8 GiB format limit"));
  ::munmap(reserved, oversized);
}

TEST(ColorContractionPayload, DecodesWhatTheChecksAllow) {
  // Every base payload decodes; so do a flag, one unit in the last place and an unowned sector.
  for (ColorPayloadSpec (*base)() : {&test::expanded_payload, &test::repeated_payload, &klein_four_payload,
                                     &convolution_payload}) {
    // Also guards the table above: if a base payload were itself invalid, its edited versions
    // could fail for a reason unrelated to the edit.
    EXPECT_EQ(decode_outcome(base().encode()), test::ok());
  }
  ColorPayloadSpec flagged = test::expanded_payload();
  flagged.flags = 1;
  // One step above 0.5, the largest upward drift from the exact factor that still passes here.
  flagged.entries[0].real_weight = std::nextafter(0.5, 1.0);
  // The count and the owner map grow together, or the map length check would refuse the payload.
  // The new sector is marked as unowned because no group lies in it.
  flagged.sector_count = 4;
  flagged.sector_owners.push_back(kNoOwner);
  const RecurrenceColorContraction decoded = decode_color_contraction_payload(flagged.encode());
  EXPECT_TRUE(decoded.includes_color_factor);
  EXPECT_EQ(decoded.color_accuracy, ColorContractionAccuracy::full);
  EXPECT_EQ(decoded.storage, ColorContractionStorage::expanded);
  EXPECT_EQ(decoded.entries.size(), 3u);
  // The exact factor is kept as a pair of rationals, real part first: -3/4 + i/4.
  EXPECT_EQ(decoded.exact_factors[2].first, ExactRational(-3, 4));
  EXPECT_EQ(decoded.exact_factors[2].second, ExactRational(1, 4));
  EXPECT_EQ(decoded.ordered_destinations, (std::vector<std::uint32_t>{0, 3, 1}));
  // Without a factorization in the payload, both the description and its runtime form stay empty.
  EXPECT_FALSE(decoded.factorization.has_value());
  EXPECT_FALSE(decoded.runtime_factorization.has_value());

  // A diagonal entry with symmetry factor 2 is fine outside symmetric-group rows.
  ColorPayloadSpec doubled = test::repeated_payload();
  // As in the table, the factor changes before the refold; the stored weight becomes 0.375 and
  // folds back to 3/4.
  doubled.entries[0].symmetry_factor = 2.0;
  refold_entry(doubled, 0, 3, 4);
  EXPECT_EQ(decode_outcome(doubled.encode()), test::ok());

  const RecurrenceColorContraction convolution = decode_color_contraction_payload(convolution_payload().encode());
  // For this storage the rows and exact factors are not kept as lists after decoding. The count
  // still tells how many there were, two kernel rows and three residual ones, and the runtime
  // factorization holds the reduction used in their place.
  EXPECT_TRUE(convolution.entries.empty());
  EXPECT_TRUE(convolution.exact_factors.empty());
  EXPECT_EQ(convolution.entry_count, 5u);
  ASSERT_TRUE(convolution.factorization.has_value());
  EXPECT_EQ(convolution.factorization->kind, ColorFactorizationKind::symmetric_group_fourier);
  ASSERT_TRUE(convolution.runtime_factorization.has_value());
  EXPECT_TRUE(std::holds_alternative<SymmetricGroupColorReduction>(*convolution.runtime_factorization));
}

// Header fields in order: name, offset, width.
struct HeaderField {
  const char* name;
  std::size_t offset;
  std::size_t width;
};
// The fields adjoin without gaps, each starting where the one before it ends, up to byte 120. The
// prefix test needs that order, and the names must match the decoder's messages word for word.
constexpr HeaderField kColorHeaderFields[] = {
    {"magic", 0, 8},         {"version", 8, 4},
    {"header size", 12, 4},  {"storage", 16, 4},
    {"color accuracy", 20, 4}, {"flags", 24, 4},
    {"group count", 28, 4},  {"sector count", 32, 4},
    {"component count", 36, 4}, {"local group count", 40, 4},
    {"destination count", 44, 4}, {"factorization kind", 48, 4},
    {"factorization rank", 52, 4}, {"entry stride", 56, 4},
    {"exact factor stride", 60, 4}, {"entry count", 64, 8},
    {"exact factor count", 72, 8}, {"coset count", 80, 8},
    {"coset index count", 88, 8}, {"logical entry count", 96, 8},
    {"physical sector owner map count", 104, 8}, {"payload byte count", 112, 8},
};

TEST(ColorContractionPayload, EveryPrefixFailsAndNoCorruptionCrashes) {
  for (ColorPayloadSpec (*base)() : {&test::expanded_payload, &klein_four_payload, &convolution_payload}) {
    const PayloadBytes bytes = base().encode();
    // Stops one short of the full size, since the complete payload is valid.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const PayloadBytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
      // Applies once all 120 header bytes are there: the header can be read, but the sections it
      // declares are cut short.
      std::string expected = "declared payload size does not match its fixed-width sections";
      for (const HeaderField& field : kColorHeaderFields) {
        // Finds the first field that does not fit. With 10 bytes the magic is complete but the
        // version would end at 12, so the message is "truncated version at byte 8: need 4, have
        // 2".
        if (length < field.offset + field.width) {
          expected = std::string("truncated ") + field.name + " at byte " + std::to_string(field.offset) +
                     ": need " + std::to_string(field.width) + ", have " + std::to_string(length - field.offset);
          // Without the break a later field would replace the first one, and for an offset beyond
          // the length the unsigned subtraction above would wrap round.
          break;
        }
      }
      ASSERT_EQ(decode_outcome(prefix), codec_failure(expected)) << length;
    }
    // Flipped bits anywhere give a decoded payload or an error, never a crash.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      // Tries the lowest and the highest bit of each byte, which gives both small changes and
      // large jumps or sign flips in the fields.
      for (const std::uint8_t flip : {0x01, 0x80}) {
        // Starts from the intact bytes each time, so exactly one bit differs from a valid payload.
        PayloadBytes corrupted = bytes;
        corrupted[at] ^= flip;
        const test::Outcome outcome = decode_outcome(corrupted);
        // Either outcome is fine, because some flips leave a payload that still obeys the rules.
        // Any other kind of error, such as an internal one, fails the test.
        EXPECT_TRUE(outcome.kind == "ok" || outcome.kind == "Artifact") << at << ": " << outcome.message;
      }
    }
  }
}

}  // namespace
}  // namespace trindle
