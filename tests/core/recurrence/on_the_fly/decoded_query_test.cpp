// The decoded query's two digests: the structural selector digest over its colour components and
// the decoded-query digest over every field but its own, each checked against an independently
// written message and against each other.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::decoded_query_test {

// A hashed message written byte by byte, integers little-endian.
class Message {
 public:
  // The zero byte ends the tag, so the tag's last characters cannot run into the first field.
  explicit Message(std::string_view tag) : bytes_(tag.begin(), tag.end()) { bytes_.push_back(0); }

  // The writers return the message itself, so an expected message can be written as one chain in
  // hashing order.
  Message& u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Message& u32(std::uint32_t value) { return little_endian(value, 4); }
  Message& u64(std::uint64_t value) { return little_endian(value, 8); }
  // The bytes go in raw with no length before them, unlike the lists, whose count is written
  // first.
  Message& digest(const Sha256Digest& value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  Sha256Digest sha() const { return sha256(bytes_); }

 private:
  // Shifting takes the lowest byte first whatever the byte order of the host. The value 2 at width
  // 4 becomes 02 00 00 00.
  Message& little_endian(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

LCColorComponent open_string(std::vector<std::uint32_t> slots) {
  return {std::move(slots), LCColorComponentKind::OpenString};
}
// The slots may be given from any starting point of the cycle: the selector digest test passes 3,
// 1, 2 and expects 1, 2, 3 to be hashed.
LCColorComponent trace(std::vector<std::uint32_t> slots) { return {std::move(slots), LCColorComponentKind::Trace}; }

// Three sources, one open line and one adjoint segment (a kind the decoder never produces, but
// the digest hashes whatever kind it is given), a negative helicity among the states.
DecodedQuery sample_query() {
  // The three digests are filled with different bytes, so hashing one in another's place, or
  // including the query's own, would change the result.
  DecodedQuery query;
  query.seed_semantic_digest = test::filled_digest(0x11);
  query.structural_selector_digest = test::filled_digest(0x22);
  query.external_permutation = {2, 0, 1};
  query.closure_anchor = 2;
  // Each triple is slot, state index and helicity, the order in which the digest takes them.
  query.source_states = {{0, 1, -1}, {1, 0, 1}, {2, 3, -1}};
  query.color_components = {open_string({1, 2}), LCColorComponent({0}, LCColorComponentKind::AdjointSegment)};
  query.semantic_digest = test::filled_digest(0x33);
  return query;
}

TEST(DecodedQueryDigest, HashesEveryFieldButItsOwnInOrderUnderItsTag) {
  // Each list is preceded by its 64-bit count, while the closure anchor stands alone as a 32-bit
  // value. A helicity of -1 is hashed as its two's complement, 0xFFFFFFFF. A component is a kind
  // byte, a slot count and then the slots, with kind 0 for an open string and 1 for an adjoint
  // segment. The selector digest goes in as stored, here 0x22 bytes, and is not recomputed from
  // the components.
  const Sha256Digest expected = Message(schema::kOnTheFlyDecodedQueryDigestTag)
                                    .digest(test::filled_digest(0x11))
                                    .digest(test::filled_digest(0x22))
                                    .u64(3).u32(2).u32(0).u32(1)
                                    .u32(2)
                                    .u64(3)
                                    .u32(0).u32(1).u32(0xFFFFFFFFU)
                                    .u32(1).u32(0).u32(1)
                                    .u32(2).u32(3).u32(0xFFFFFFFFU)
                                    .u64(2)
                                    .u8(0).u64(2).u32(1).u32(2)
                                    .u8(1).u64(1).u32(0)
                                    .sha();
  EXPECT_EQ(decoded_query_digest(sample_query()), expected);
}

TEST(DecodedQueryDigest, ChangesWithEveryHashedFieldAndOnlyWithThem) {
  struct Case {
    std::string name;
    std::function<void(DecodedQuery&)> edit;
    bool changes;
  };
  // Every edit has to alter the sample's value, or a case expecting a change would fail for the
  // wrong reason: the anchor goes from 2 to 1, and the helicity of the third state from -1 to 1.
  // Flipping one bit in the last byte of the seed digest shows that its end is hashed too.
  const std::vector<Case> cases = {
      {"nothing", [](DecodedQuery&) {}, false},
      {"its own digest", [](DecodedQuery& q) { q.semantic_digest[0] ^= 1; }, false},
      {"seed digest", [](DecodedQuery& q) { q.seed_semantic_digest[31] ^= 1; }, true},
      {"selector digest", [](DecodedQuery& q) { q.structural_selector_digest[0] ^= 1; }, true},
      {"permutation entries", [](DecodedQuery& q) { q.external_permutation = {2, 1, 0}; }, true},
      {"closure anchor", [](DecodedQuery& q) { q.closure_anchor = 1; }, true},
      {"a state's index", [](DecodedQuery& q) { q.source_states[1].state_index = 1; }, true},
      {"a state's helicity", [](DecodedQuery& q) { q.source_states[2].public_helicity = 1; }, true},
      {"a state's slot", [](DecodedQuery& q) { q.source_states[0].source_slot = 3; }, true},
      {"one state fewer", [](DecodedQuery& q) { q.source_states.pop_back(); }, true},
      {"a component slot", [](DecodedQuery& q) { q.color_components[0] = open_string({1, 3}); }, true},
      {"a component kind", [](DecodedQuery& q) { q.color_components[0] = trace({1, 2}); }, true},
      {"the components' order",
       [](DecodedQuery& q) { std::swap(q.color_components[0], q.color_components[1]); }, true},
  };
  const Sha256Digest original = decoded_query_digest(sample_query());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sample for each case keeps the edits from piling up, so a changed digest can be put
    // down to one field.
    DecodedQuery query = sample_query();
    c.edit(query);
    // Comparing the inequality with the flag checks both directions: the first two cases must
    // leave the digest equal, the others must not.
    EXPECT_EQ(decoded_query_digest(query) != original, c.changes);
  }
}

TEST(DecodedQuerySelectorDigest, HashesTheComponentsInOrderUnderItsTag) {
  // The rotations of the trace are 3 1 2, 1 2 3 and 2 3 1, of which 1 2 3 is the least. The open
  // string keeps 5, 4 as given, since its direction carries meaning.
  const std::vector<LCColorComponent> components = {trace({3, 1, 2}), open_string({5, 4})};
  const Sha256Digest expected = Message(schema::kOnTheFlyStructuralSelectorDigestTag)
                                    .u64(2)
                                    .u8(2).u64(3).u32(1).u32(2).u32(3)  // the trace's least rotation
                                    .u8(0).u64(2).u32(5).u32(4)
                                    .sha();
  EXPECT_EQ(structural_selector_digest(components), expected);
}

TEST(DecodedQuerySelectorDigest, SeparatesSelectorsThatDifferInKindOrderOrGrouping) {
  // Two selectors flatten to the same slots 0, 1, 2 but split them after the first or the second,
  // so only the slot counts tell them apart. The last one holds the components of the fifth in
  // reverse order. The empty selector must have a digest of its own as well.
  const std::vector<std::vector<LCColorComponent>> selectors = {
      {},
      {trace({0, 1, 2})},
      {open_string({0, 1, 2})},
      {open_string({0, 2, 1})},
      {open_string({0}), open_string({1, 2})},
      {open_string({0, 1}), open_string({2})},
      {open_string({1, 2}), open_string({0})},
  };
  std::set<Sha256Digest> digests;
  for (const auto& selector : selectors) {
    const Sha256Digest digest = structural_selector_digest(selector);
    // A second call on the same selector must give the same digest, so that the count below
    // reflects the selectors and not chance.
    EXPECT_EQ(structural_selector_digest(selector), digest);
    digests.insert(digest);
  }
  // The set drops repeated digests, so the sizes agree only if no two selectors share one.
  EXPECT_EQ(digests.size(), selectors.size());
}

}  // namespace trindle::decoded_query_test
