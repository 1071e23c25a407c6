// The contracted colour state at load: the payload bound to the structural owner basis (owners,
// open-line aliases, groups, the symmetric-group projection and the metric destination map), each
// refusal with its kind, and the load through the declared payload.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_load.hpp"
#include "recurrence/on_the_fly/contracted_lane_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::contracted_color_state_test {

using test::ColorPayloadSpec;
using test::Outcome;

// An expanded payload of `owners` owners, each standing for `aliases` sectors (sector s owned by
// s mod owners), a diagonal colour matrix.
ColorPayloadSpec aliased_payload(std::uint32_t owners, std::uint32_t aliases) {
  // The sizes follow from the two arguments: 3 owners with 6 aliases give 3 groups, 3 destinations
  // and 18 sectors. Groups and destinations are in owner order, which the tests below rely on when
  // an edit breaks that order.
  ColorPayloadSpec spec;
  spec.color_accuracy = 2;
  spec.flags = 1;
  spec.group_count = owners;
  spec.sector_count = owners * aliases;
  spec.component_count = 1;
  spec.destination_count = owners;
  for (std::uint32_t o = 0; o < owners; ++o) {
    spec.ordered_groups.push_back(o);
    spec.destinations.push_back(o);
    spec.group_sectors.push_back(o);
    spec.group_components.push_back(0);
    // One diagonal entry per owner, so a payload of 6 owners carries the 6 entries that the load
    // test counts.
    spec.add_entry(o, o, 1, 2, 1.0);
  }
  // The first `owners` sectors own themselves and the later ones repeat that pattern: 2 owners
  // with 2 aliases give {0, 1, 0, 1}. Each group's sector is therefore a fixed point of this map,
  // and the owner edits below break exactly that or the even split between owners.
  for (std::uint32_t s = 0; s < owners * aliases; ++s) spec.sector_owners.push_back(s % owners);
  return spec;
}

// A seed whose only content is `open_lines` pairing classes.
OnTheFlyProcessSeed seed_with_open_lines(std::size_t open_lines) {
  OnTheFlyProcessSeed seed;
  // Only the number of classes matters here; the classes themselves stay default-constructed.
  seed.pairing_classes.resize(open_lines);
  return seed;
}

TEST(ContractedColorState, BindsOwnersAliasesAndDestinations) {
  // No open line: A = 1; three open lines: A = 6, every owner named six times.
  for (const std::size_t lines : {std::size_t{0}, std::size_t{3}}) {
    // The multiplicity is the factorial of the open-line count: 0! = 1 and 3! = 6. The payload has
    // to be built with the same factor, or its sector count would not fit the seed.
    const std::uint32_t aliases = lines == 0 ? 1 : 6;
    const OnTheFlyContractedColor state = bind_on_the_fly_contracted_color(
        decode_color_contraction_payload(aliased_payload(3, aliases).encode()), "full", seed_with_open_lines(lines), 3,
        64);
    EXPECT_EQ(state.alias_multiplicity, aliases);
    EXPECT_EQ(state.sector_count, 3u * aliases);
    EXPECT_EQ(state.owner_count, 3u);
    // This is the color_accuracy of 2 that aliased_payload writes, bound here under the accuracy
    // name "full".
    EXPECT_EQ(state.color_mode, 2u);
    EXPECT_EQ(state.owner_groups, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(state.destinations, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_FALSE(state.symmetric_group);
    EXPECT_EQ(state.lane_capacity, 64u);
  }
  // Symmetric-group storage: owner o goes to the local group of its word.
  const test::LcFamilyProcess& process = test::contracted::gluons(4);
  const ColorPayloadSpec spec = test::contracted::gluon_owner_payload(test::contracted::structural_words(process), true);
  const OnTheFlyContractedColor state = test::contracted::contracted_state(process, spec, 4096);
  EXPECT_TRUE(state.symmetric_group);
  // Compared with the payload's own projection and not with 0, 1, 2 and so on, because
  // symmetric-group storage need not keep destinations in owner order.
  EXPECT_EQ(state.destinations, spec.destinations);
  EXPECT_EQ(state.lane_capacity, 4096u);
}

TEST(ContractedColorState, RefusesEachDisagreementWithItsKind) {
  // The defaults describe a binding that succeeds: "full", 3 owners, no open line, one alias. A
  // case spells out only what departs from that, so its refusal can be traced to one change.
  struct Case {
    std::string name;
    std::function<void(RecurrenceColorContraction&)> edit;
    Outcome outcome;
    std::string accuracy = "full";
    std::uint64_t owners = 3;
    std::size_t open_lines = 0;
    std::uint32_t aliases = 1;
  };
  // For cases whose fault lies in the arguments of the bind call while the payload stays valid.
  const auto none = [](RecurrenceColorContraction&) {};
  const Outcome basis = test::integrity("on-the-fly contracted color payload disagrees with the compact structural owner basis");
  // The limits pin the arithmetic. 2^32 owners is one more than a u32 can hold. 21! is about
  // 5.1e19, above the 64-bit maximum of about 1.8e19, while 20! still fits, so 2^32 - 1 owners
  // with 20 open lines passes both earlier limits and fails only in the product. These cases keep
  // a small 3-owner payload, so the range checks must run before the payload is compared with the
  // basis.
  const std::vector<Case> cases = {
      {"lc", none, test::integrity("LC on-the-fly execution unexpectedly loaded contracted color"), "lc"},
      {"owner count", none, test::artifact("on-the-fly contracted structural owner count exceeds u32"), "full",
       std::uint64_t{1} << 32},
      {"21 open lines", none, test::artifact("on-the-fly contracted open-line alias multiplicity exceeds usize"), "full",
       3, 21},
      {"sector count", none, test::artifact("on-the-fly contracted structural sector count exceeds usize"), "full",
       (std::uint64_t{1} << 32) - 1, 20},
      {"nlc", none, basis, "nlc"},
      {"no colour factor", [](RecurrenceColorContraction& c) { c.includes_color_factor = false; }, basis},
      {"kernel storage without its factorization",
       [](RecurrenceColorContraction& c) { c.storage = ColorContractionStorage::convolution_kernels; }, basis},
      {"unset owner", [](RecurrenceColorContraction& c) { c.sector_owners[2] = 0xFFFFFFFFu; }, basis},
      // Owner 0 named twice, owner 1 omitted: caught by the fixed points (step 6) or the classes (7).
      {"owner twice, another omitted", [](RecurrenceColorContraction& c) { c.sector_owners = {0, 0, 2}; }, basis},
      {"owner twice among aliases", [](RecurrenceColorContraction& c) { c.sector_owners = {0, 1, 0, 0}; },
       test::integrity("on-the-fly contracted owner classes disagree with whole-open-line block aliases"), "full", 2,
       2, 2},
      {"owner that owns no sector", [](RecurrenceColorContraction& c) { c.sector_owners = {0, 1, 1, 2}; },
       test::integrity("on-the-fly contracted color owner fixed points are incomplete"), "full", 2, 2, 2},
      {"component 1", [](RecurrenceColorContraction& c) { c.group_components[1] = 1; },
       test::integrity("on-the-fly contracted group has a nonzero component")},
      {"two groups of one owner", [](RecurrenceColorContraction& c) { c.group_sectors = {0, 0, 2}; },
       test::integrity("on-the-fly contracted groups do not cover every structural owner once")},
      {"metric destinations out of owner order", [](RecurrenceColorContraction& c) { c.destinations = {1, 0, 2}; },
       test::integrity("on-the-fly contracted destination order disagrees with the compact structural owner basis")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload's owner count is kept apart from c.owners, since the overflow cases pass counts
    // near 2^32 that could not be built as a payload. Only the 2-owner cases shrink it; the rest
    // use 3.
    const std::uint32_t owners = c.owners == 2 ? 2 : 3;
    // Each case decodes its own payload, so no edit leaks into the next. Edits come after
    // decoding, which lets the bad value reach the bind call without passing through the decoder.
    RecurrenceColorContraction contraction = decode_color_contraction_payload(aliased_payload(owners, c.aliases).encode());
    c.edit(contraction);
    EXPECT_EQ(test::outcome_of([&] {
                bind_on_the_fly_contracted_color(contraction, c.accuracy, seed_with_open_lines(c.open_lines), c.owners,
                                                 16);
              }),
              c.outcome);
  }
}

TEST(ContractedColorState, RefusesSymmetricGroupProjectionFaults) {
  const test::LcFamilyProcess& process = test::contracted::gluons(4);
  // Decoded once and kept const; every case edits a copy.
  const RecurrenceColorContraction valid = decode_color_contraction_payload(
      test::contracted::gluon_owner_payload(test::contracted::structural_words(process), true).encode());
  struct Case {
    std::string name;
    std::function<void(RecurrenceColorContraction&)> edit;
    Outcome outcome;
  };
  // The process has 6 owners, so 6 is the first destination out of range. The swap keeps the
  // destinations in range and distinct, so only the comparison with the owner sectors can refuse
  // it.
  const std::vector<Case> cases = {
      {"two owners on one destination", [](RecurrenceColorContraction& c) { c.destinations[1] = c.destinations[0]; },
       test::integrity("on-the-fly symmetric-group destination projection is not one-to-one")},
      {"destination beyond the owners", [](RecurrenceColorContraction& c) { c.destinations[2] = 6; },
       test::integrity("on-the-fly symmetric-group destination is outside the owner domain")},
      {"owners swapped against their local groups",
       [](RecurrenceColorContraction& c) { std::swap(c.destinations[0], c.destinations[1]); },
       test::integrity("on-the-fly symmetric-group projection disagrees with the authenticated owner sectors")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecurrenceColorContraction contraction = valid;
    c.edit(contraction);
    EXPECT_EQ(test::outcome_of([&] {
                bind_on_the_fly_contracted_color(contraction, "full", process.seed(), 6, 16);
              }),
              c.outcome);
  }
}

TEST(ContractedColorState, LoadsTheDeclaredPayloadOnlyForAReference) {
  const test::TempDir dir;
  test::EvaluatorArtifact files(dir.path());
  // Six owners with one alias each, to match the structural owners of the four-gluon process used
  // for the load.
  const ColorPayloadSpec spec = aliased_payload(6, 1);
  const std::vector<std::uint8_t> bytes = spec.encode();
  files.put("processes/p1/on-the-fly-color.bin", std::string(bytes.begin(), bytes.end()));
  // Must directly follow put, because back() has to be the payload just added.
  files.payloads.back().process_id = "p1";
  RecurrenceColorContractionReference reference;
  // Relative to the process directory passed to the loader, not to the artifact root.
  reference.path = "on-the-fly-color.bin";
  reference.size_bytes = bytes.size();
  reference.sha256 = digest_to_text(sha256(std::span<const std::uint8_t>(bytes)));
  // The load succeeds with the digest of the file's bytes in both fields.
  reference.semantic_digest = reference.sha256;
  reference.color_accuracy = "full";
  reference.storage = "expanded";
  reference.includes_color_factor = true;
  // The counts repeat what aliased_payload(6, 1) produces: one group, sector, destination and
  // entry per owner.
  reference.group_count = 6;
  reference.sector_count = 6;
  reference.active_sector_count = 6;
  reference.component_count = 1;
  reference.destination_count = 6;
  reference.entry_count = 6;
  reference.logical_entry_count = 6;
  // Opened only after the file and its process id are in place.
  const VerifiedArtifact artifact = files.open();
  const std::filesystem::path directory = files.root() / "processes" / "p1";
  const test::LcFamilyProcess& process = test::contracted::gluons(4);

  // Without a companion ("lc") nothing is read, even from a directory outside the artifact.
  EXPECT_FALSE(load_on_the_fly_contracted_color(artifact, "/nowhere", "p1", "lc", process.seed(), process.domain(),
                                                std::nullopt, 16));
  const std::optional<OnTheFlyContractedColor> state = load_on_the_fly_contracted_color(
      artifact, directory, "p1", "full", process.seed(), process.domain(), reference, 16);
  // Stops the test here on an empty result, since the next lines dereference it.
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->owner_count, 6u);
  EXPECT_EQ(state->contraction.entries.size(), 6u);
  // The loader's errors pass unchanged.
  reference.semantic_digest = std::string(64, '0');
  // Only the semantic digest was changed; size and sha256 still match the file, so the refusal
  // comes from the payload digest check.
  EXPECT_EQ(test::outcome_of([&] {
              load_on_the_fly_contracted_color(artifact, directory, "p1", "full", process.seed(), process.domain(),
                                               reference, 16);
            }),
            test::integrity("recurrence color-contraction payload digest is inconsistent"));
}

}  // namespace trindle::contracted_color_state_test
