// The identity record of an on-the-fly process seed: its strict readers, identity equality and
// the compact inspection form.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/record.hpp"
#include "recurrence/on_the_fly/seed_identity.hpp"

namespace trindle {
namespace seed_identity_test {
namespace {

using Identity = OnTheFlyProcessSeedIdentityV1;
using Source = OnTheFlyProcessSeedSourceIdentityV1;
using State = OnTheFlyProcessSeedStateIdentityV1;

// A distinct digest text per field, so that members read into the wrong field show.
std::string digest(char c) { return std::string(64, c); }
// Adds quotes without escaping, so the text must not contain quotes, backslashes or control
// characters.
std::string quoted_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads a whole document with one of the identity readers.
template <auto Read>
auto read_text(std::string_view text) {
  using R = decltype(Read(std::declval<JsonTextReader&>()));
  // The result type is deduced from the reader's return type, so one helper serves identities,
  // sources and states. R must be default constructible and assignable, because the callback
  // overwrites this object.
  R out{};
  // The target travels as an untyped pointer and is cast back to R inside the callback. The lambda
  // captures nothing, since Read is a template argument, and can therefore act as a plain function
  // pointer.
  read_json_document_with(
      text, [](JsonTextReader& reader, void* target) { *static_cast<R*>(target) = Read(reader); }, &out);
  return out;
}

// Turns a refusal into its message text. Exceptions other than JsonReadError pass through and fail
// the test that called it.
template <auto Read>
std::string read_failure(std::string_view text) {
  try {
    read_text<Read>(text);
  } catch (const JsonReadError& error) {
    return error.message();
  }
  // Stands for success. It matches none of the expected messages, so a document that is wrongly
  // accepted shows up as a mismatch.
  return "read";
}

// Named constants for the three readers, usable as template arguments of the helpers above.
constexpr auto kReadIdentity = &read_on_the_fly_process_seed_identity;
constexpr auto kReadSource = &read_on_the_fly_process_seed_source_identity;
constexpr auto kReadState = &read_on_the_fly_process_seed_state_identity;

// ---------------------------------------------------------------------------------------------
// Reading.

// The sources mix the forms: an object, an array with an array state whose slot is null, and an
// object with its keys out of order whose state leaves the slot out.
const std::string kSourcesText =
    R"([{"source_slot":0,"public_label":1,"is_initial":true,"states":[)"
    R"({"state_index":0,"public_helicity":-1,"prepared_mass_parameter_slot":4},)"
    R"({"state_index":1,"public_helicity":1,"prepared_mass_parameter_slot":null}]},)"
    R"([1,2,true,[[0,-1,null]]],)"
    R"({"is_initial":false,"states":[{"public_helicity":0,"state_index":2}],"public_label":3,"source_slot":2}])";

// The value that the default IdentityText must read to. The null slot, the array state's null and
// the slot left out of the last source all become nullopt. It is returned by value, so tests can
// adapt their own copy.
Identity written_identity() {
  return {std::string(kOnTheFlyProcessSeedIdentityAbi),
          digest('1'),
          digest('2'),
          digest('3'),
          digest('4'),
          digest('5'),
          digest('6'),
          {2, 0, 1},
          {
              Source{0, 1, true, {State{0, -1, 4}, State{1, 1, std::nullopt}}},
              Source{1, 2, true, {State{0, -1, std::nullopt}}},
              Source{2, 3, false, {State{2, 0, std::nullopt}}},
          }};
}

// The fragments of an identity document; each case replaces one. The array form leaves out
// empty sources.
struct IdentityText {
  // The members hold raw JSON, quotes included, so a case can put null or a wrongly typed value
  // where a string or list belongs.
  std::string abi = quoted_text(kOnTheFlyProcessSeedIdentityAbi);
  std::string process_digest = quoted_text(digest('1'));
  std::string permutation = "[2,0,1]";
  std::string sources = kSourcesText;

  // Writes the keys in declared order. The five digests '2' to '6' are fixed, so cases vary the
  // ABI, the process digest, the permutation and the sources.
  std::string object() const {
    return "{\"abi\":" + abi + ",\"process_digest\":" + process_digest +
           ",\"compiled_model_digest\":" + quoted_text(digest('2')) +
           ",\"recurrence_template_catalog_digest\":" + quoted_text(digest('3')) +
           ",\"prepared_kernel_pack_digest\":" + quoted_text(digest('4')) +
           ",\"recurrence_direct_template_catalog_digest\":" + quoted_text(digest('5')) +
           ",\"semantic_digest\":" + quoted_text(digest('6')) + ",\"external_permutation\":" + permutation +
           ",\"external_sources\":" + sources + "}";
  }
  // The array form has no names, so position alone decides which field a value reaches. The order
  // here must match the one in object().
  std::string array() const {
    std::string text = "[" + abi + "," + process_digest;
    for (const char c : {'2', '3', '4', '5', '6'}) text += "," + quoted_text(digest(c));
    text += "," + permutation;
    // Leaving out empty sources drops the comma too, which gives a well-formed array of eight
    // elements instead of a syntax error. For an empty list a case must pass "[]".
    return (sources.empty() ? text : text + "," + sources) + "]";
  }
};

// Both spellings are held to one expected value. Because the sources text mixes objects and
// arrays, this also shows that a nested record may use a different form from the record around it.
TEST(OnTheFlySeedIdentityReading, ReadsBothFormsAsWritten) {
  EXPECT_EQ(read_text<kReadIdentity>(IdentityText{}.object()), written_identity());
  EXPECT_EQ(read_text<kReadIdentity>(IdentityText{}.array()), written_identity());
}

// Only form and type are read: the ABI, the digest form, the permutation and the order of sources
// and states are kept as given for the loader to judge.
TEST(OnTheFlySeedIdentityReading, KeepsWhatOnlyTheLoaderRefuses) {
  // Four runs of sixteen characters make 64, the proper digest length, so letter case is what sets
  // this text apart.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  // A case pairs one replaced fragment with the same change made to the expected value; fragments
  // it does not name keep their defaults.
  const struct {
    IdentityText text;
    std::function<void(Identity&)> expect;
  } cases[] = {
      {{.abi = R"("velmorra-on-the-fly-process-seed-identity-v2")"},
       [](Identity& r) { r.abi = "velmorra-on-the-fly-process-seed-identity-v2"; }},
      {{.abi = R"("velmorra-on-the-fly-process-seed-identity-v1-draft")"},
       [](Identity& r) { r.abi = "velmorra-on-the-fly-process-seed-identity-v1-draft"; }},
      {{.abi = R"("")"}, [](Identity& r) { r.abi.clear(); }},
      {{.process_digest = quoted_text(upper)}, [&](Identity& r) { r.process_digest = upper; }},
      {{.process_digest = quoted_text(std::string(63, 'a'))},
       [](Identity& r) { r.process_digest = std::string(63, 'a'); }},
      {{.process_digest = quoted_text(std::string(65, 'a'))},
       [](Identity& r) { r.process_digest = std::string(65, 'a'); }},
      {{.permutation = "[1,1,2]"}, [](Identity& r) { r.external_permutation = {1, 1, 2}; }},
      {{.permutation = "[1,2,3]"}, [](Identity& r) { r.external_permutation = {1, 2, 3}; }},
      {{.permutation = "[]"}, [](Identity& r) { r.external_permutation.clear(); }},
      {{.sources = "[]"}, [](Identity& r) { r.external_sources.clear(); }},
      // Slots out of order, an empty state list, repeated state indices.
      {{.sources = R"([[5,0,false,[]],[5,0,true,[[1,1,null],[1,-1,7]]]])"},
       [](Identity& r) {
         // Slot 5 appears twice, the first source has no states, and the second repeats state
         // index 1. All of it must survive unsorted and with its duplicates.
         r.external_sources = {Source{5, 0, false, {}},
                               Source{5, 0, true, {State{1, 1, std::nullopt}, State{1, -1, 7}}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.object());
    // Starts again from the full value, so a failure can be traced to the one fragment the case
    // replaced.
    Identity expected = written_identity();
    c.expect(expected);
    EXPECT_EQ(read_text<kReadIdentity>(c.text.object()), expected);
    EXPECT_EQ(read_text<kReadIdentity>(c.text.array()), expected);
  }
}

// A missing slot and an explicit null read the same, while slot 0 remains a value of its own. The
// array rows use the ends of the u32 and i32 ranges, to show that they are accepted and not
// wrapped.
TEST(OnTheFlySeedIdentityReading, TheMassSlotAloneMayBeNoneOrLeftOut) {
  // The lowest i32 is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // negating that literal would give a wider type.
  const struct {
    std::string text;
    State state;
  } cases[] = {
      {R"({"state_index":3,"public_helicity":-1})", State{3, -1, std::nullopt}},
      {R"({"state_index":3,"public_helicity":-1,"prepared_mass_parameter_slot":null})", State{3, -1, std::nullopt}},
      {R"({"state_index":3,"public_helicity":-1,"prepared_mass_parameter_slot":0})", State{3, -1, 0}},
      {R"([4294967295,-2147483648,4294967295])", State{4294967295U, -2147483647 - 1, 4294967295U}},
      {R"([0,2147483647,null])", State{0, 2147483647, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_text<kReadState>(c.text), c.state);
  }
}

// The expected messages include the column, which follows a pattern. A wrong value, unknown key or
// duplicate key is reported at its first character, and a short array or missing field at the
// closing bracket or brace. In [0,1] the bracket is column 5; in [0,1,null,2] the surplus 2 is
// column 11.
TEST(OnTheFlySeedIdentityReading, RefusesWhatIsNotOfTheRecordsForm) {
  // Columns in identity documents depend on the lengths of the default fragments. For the array
  // without sources, 458 is the opening bracket, 46 for the quoted ABI, six times 67 for a comma
  // and quoted digest, 8 for the comma and permutation, and the closing bracket. Changing a
  // default fragment moves these numbers.
  const struct {
    // The instantiations of read_failure share one signature, so a plain function pointer lets
    // records of three types share this table.
    std::string (*read)(std::string_view);
    std::string text;
    std::string message;
  } cases[] = {
      // States.
      {&read_failure<kReadState>, "[0,1]",
       "invalid length 2, expected struct OnTheFlyProcessSeedStateIdentityV1 with 3 elements at line 1 column 5"},
      {&read_failure<kReadState>, "[0,1,null,2]", "trailing characters at line 1 column 11"},
      {&read_failure<kReadState>, R"({"state_index":-1,"public_helicity":1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {&read_failure<kReadState>, R"({"state_index":0,"public_helicity":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 36"},
      {&read_failure<kReadState>, R"({"public_helicity":1})", "missing field `state_index` at line 1 column 21"},
      {&read_failure<kReadState>, R"({"state_index":0,"public_helicity":null})",
       "invalid type: unit value, expected i32 at line 1 column 36"},
      {&read_failure<kReadState>, R"({"state_index":0,"public_helicity":1,"mass_slot":2})",
       "unknown field `mass_slot`, expected one of `state_index`, `public_helicity`, "
       "`prepared_mass_parameter_slot` at line 1 column 38"},
      {&read_failure<kReadState>, "null",
       "invalid type: unit value, expected struct OnTheFlyProcessSeedStateIdentityV1 at line 1 column 1"},
      // Sources.
      {&read_failure<kReadSource>, "[0,1,true]",
       "invalid length 3, expected struct OnTheFlyProcessSeedSourceIdentityV1 with 4 elements at line 1 column 10"},
      {&read_failure<kReadSource>, R"({"source_slot":0,"public_label":1,"is_initial":true})",
       "missing field `states` at line 1 column 52"},
      {&read_failure<kReadSource>, "[0,1,1,[]]", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
      {&read_failure<kReadSource>, "[0,1,false,null]",
       "invalid type: unit value, expected a sequence at line 1 column 12"},
      {&read_failure<kReadSource>, R"({"source_slot":0,"source_slot":0})",
       "duplicate field `source_slot` at line 1 column 18"},
      // The identity, and the records inside it.
      {&read_failure<kReadIdentity>, IdentityText{.sources = ""}.array(),
       "invalid length 8, expected struct OnTheFlyProcessSeedIdentityV1 with 9 elements at line 1 column 458"},
      {&read_failure<kReadIdentity>, IdentityText{.abi = "null"}.object(),
       "invalid type: unit value, expected a string at line 1 column 8"},
      {&read_failure<kReadIdentity>, IdentityText{.permutation = "[0,-1]"}.object(),
       "invalid value: integer `-1`, expected u32 at line 1 column 653"},
      {&read_failure<kReadIdentity>, IdentityText{.sources = "[[0,1,true,[[0,1]]]]"}.object(),
       "invalid length 2, expected struct OnTheFlyProcessSeedStateIdentityV1 with 3 elements at line 1 column 693"},
      {&read_failure<kReadIdentity>, IdentityText{.sources = "[[0,1,true,[[-1,1,null]]]]"}.object(),
       "invalid value: integer `-1`, expected u32 at line 1 column 690"},
      {&read_failure<kReadIdentity>, IdentityText{.sources = "[null]"}.object(),
       "invalid type: unit value, expected struct OnTheFlyProcessSeedSourceIdentityV1 at line 1 column 678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(c.text), c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Equality.

TEST(OnTheFlySeedIdentityEquality, EveryMemberCounts) {
  const Identity base = written_identity();
  // Two separately built values must compare equal first. Otherwise an equality that always
  // answered false would pass the loop below.
  ASSERT_EQ(base, written_identity());
  // Each entry alters a single member. Some give a digest field the text of another field, which a
  // comparison of mixed-up fields could miss, and others change the length or order of a list. The
  // mass slot goes from 4 to 5, from 4 to none, and from none to 0, so none and 0 must differ.
  const std::function<void(Identity&)> changes[] = {
      [](Identity& r) { r.abi += "x"; },
      [](Identity& r) { r.process_digest[63] = '0'; },
      [](Identity& r) { r.compiled_model_digest[0] = 'A'; },
      [](Identity& r) { r.recurrence_template_catalog_digest.pop_back(); },
      [](Identity& r) { r.prepared_kernel_pack_digest = digest('1'); },
      [](Identity& r) { r.recurrence_direct_template_catalog_digest = digest('6'); },
      [](Identity& r) { r.semantic_digest = digest('5'); },
      [](Identity& r) { std::swap(r.external_permutation[0], r.external_permutation[1]); },
      [](Identity& r) { r.external_permutation.push_back(3); },
      [](Identity& r) { r.external_sources.pop_back(); },
      [](Identity& r) { std::swap(r.external_sources[1], r.external_sources[2]); },
      [](Identity& r) { r.external_sources[2].source_slot = 3; },
      [](Identity& r) { r.external_sources[2].public_label = 0; },
      [](Identity& r) { r.external_sources[2].is_initial = true; },
      [](Identity& r) { r.external_sources[0].states.pop_back(); },
      [](Identity& r) { r.external_sources[0].states[1].state_index = 2; },
      [](Identity& r) { r.external_sources[0].states[1].public_helicity = -1; },
      [](Identity& r) { r.external_sources[0].states[0].prepared_mass_parameter_slot = 5; },
      [](Identity& r) { r.external_sources[0].states[0].prepared_mass_parameter_slot.reset(); },
      [](Identity& r) { r.external_sources[0].states[1].prepared_mass_parameter_slot = 0; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // The trace shows the zero-based position in the list, as the changes have no names.
    SCOPED_TRACE(i);
    Identity changed = base;
    changes[i](changed);
    // Compared in both directions, so that the result does not depend on which operand was
    // changed.
    EXPECT_FALSE(changed == base);
    EXPECT_FALSE(base == changed);
  }
}

// ---------------------------------------------------------------------------------------------
// The inspection form.

TEST(OnTheFlySeedIdentityJson, WritesCompactlyInDeclaredOrder) {
  // The lists are shortened to keep the expected text readable, and still cover a null slot, slot
  // 0 and a non-zero slot.
  Identity identity = written_identity();
  identity.external_permutation = {1, 0};
  identity.external_sources = {Source{0, 2, true, {State{0, -1, std::nullopt}, State{1, 1, 0}}},
                               Source{1, 5, false, {State{0, 0, 7}}}};
  // Written out by hand instead of through IdentityText, whose sources mix forms and key order.
  // The writer has one form: objects, keys in declared order, no spaces, and an absent mass slot
  // as null instead of leaving the key out.
  const std::string expected =
      R"({"abi":"velmorra-on-the-fly-process-seed-identity-v1","process_digest":")" + digest('1') +
      R"(","compiled_model_digest":")" + digest('2') + R"(","recurrence_template_catalog_digest":")" + digest('3') +
      R"(","prepared_kernel_pack_digest":")" + digest('4') + R"(","recurrence_direct_template_catalog_digest":")" +
      digest('5') + R"(","semantic_digest":")" + digest('6') +
      R"(","external_permutation":[1,0],"external_sources":[)"
      R"({"source_slot":0,"public_label":2,"is_initial":true,"states":[)"
      R"({"state_index":0,"public_helicity":-1,"prepared_mass_parameter_slot":null},)"
      R"({"state_index":1,"public_helicity":1,"prepared_mass_parameter_slot":0}]},)"
      R"({"source_slot":1,"public_label":5,"is_initial":false,"states":[)"
      R"({"state_index":0,"public_helicity":0,"prepared_mass_parameter_slot":7}]}]})";
  EXPECT_EQ(on_the_fly_process_seed_identity_json_text(identity), expected);
}

// Runs the writer's output through the strict reader, so the two must agree on names, types and
// null.
TEST(OnTheFlySeedIdentityJson, ReadsBackEqual) {
  Identity extremes = written_identity();
  // Puts the limits of both integer types into one source, where a narrower or wrongly signed
  // conversion in the writer or the reader would change the value.
  extremes.external_sources[0].states = {State{4294967295U, -2147483647 - 1, 4294967295U},
                                         State{0, 2147483647, std::nullopt}};
  // The default-constructed identity adds empty strings and empty lists, which the reader accepts
  // because it checks form and not meaning.
  for (const Identity& identity : {written_identity(), extremes, Identity{}}) {
    const std::string text = on_the_fly_process_seed_identity_json_text(identity);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_text<kReadIdentity>(text), identity);
  }
}

}  // namespace
}  // namespace seed_identity_test
}  // namespace trindle
