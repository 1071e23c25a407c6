// The source projection of an on-the-fly process and the records it is made of: their strict
// readers, in both forms, with the integer ranges, the optional fields and the enumerations.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "json/json_error.hpp"
#include "json/record.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"

namespace trindle::source_projection_test {

using Projection = OnTheFlyProcessSeedProjectionV1;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

// A distinct digest text per field, so that a value read into the wrong field shows.
std::string digest(char c) { return std::string(64, c); }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

const ExactFactorProjection kOne{"1", "1", "0", "1"};

// A small projection: two sources (an object with an object state, an array with an array
// state), both parameter forms, a fermion pairing with one endpoint of each orientation.
struct ProjectionText {
  std::string sources =
      R"([{"source_slot":0,"public_label":2,"is_initial":true,"states":[{"state_index":0,"public_helicity":-1,)"
      R"("source_helicity":-1,"source_template_id":4,"current_state_template_id":5,"momentum_sign":-1,)"
      R"("crossing_phase":{"real_numerator":"-1","real_denominator":"1","imag_numerator":"0","imag_denominator":"1"},)"
      R"("spin_state":1,"chirality":-1}]},)"
      R"([1,3,false,[[1,1,1,6,7,1,["1","1","0","1"],-1,1]]]])";
  std::string parameters = R"([{"parameter_template_id":3,"component":0},[8,2,1]])";
  std::string hierarchies = R"([{"name":"QCD","hierarchy":1},["QED",2]])";
  std::string limits = R"([["QED",4]])";
  // Left out of the object form when none; null in the array form.
  std::optional<std::string> pairing =
      R"({"endpoints":[{"source_slot":0,"color_orientation":"fundamental","contract_digest":)" + quoted(digest('b')) +
      R"(},[1,"antifundamental",)" + quoted(digest('c')) + R"(]],"classes":[["quark",)" + quoted(digest('d')) +
      R"(,[0],[1]]]})";
  std::string normalization =
      R"({"factor":["1","1","0","1"],"convention":"average-initial-spins","semantic_digest":)" + quoted(digest('e')) + "}";

  std::string object() const {
    return R"({"schema_version":1,"process_digest":)" + quoted(digest('a')) +
           R"(,"external_permutation":[1,0],"external_sources":)" + sources + R"(,"parameter_projection":)" +
           parameters + R"(,"coupling_order_policy":"explicit","coupling_hierarchies":)" + hierarchies +
           R"(,"coupling_limits":)" + limits + (pairing ? R"(,"fermion_pairing":)" + *pairing : "") +
           R"(,"normalization":)" + normalization + "}";
  }
  std::string array() const {
    return "[1," + quoted(digest('a')) + ",[1,0]," + sources + "," + parameters + R"(,"explicit",)" + hierarchies +
           "," + limits + "," + pairing.value_or("null") + "," + normalization + "]";
  }
};

Projection written_projection() {
  return {
      1,
      digest('a'),
      {1, 0},
      {SourceAnchorProjection{0, 2, true, {SourceStateProjection{0, -1, -1, 4, 5, -1, {"-1", "1", "0", "1"}, 1, -1}}},
       SourceAnchorProjection{1, 3, false, {SourceStateProjection{1, 1, 1, 6, 7, 1, kOne, -1, 1}}}},
      {ParameterProjection{3, std::nullopt, 0}, ParameterProjection{8, 2, 1}},
      CouplingOrderPolicy::Explicit,
      {CouplingHierarchyProjection{"QCD", 1}, CouplingHierarchyProjection{"QED", 2}},
      {CouplingLimitProjection{"QED", 4}},
      FermionPairingProjection{
          {PairingEndpointProjection{0, ColorOrientation::Fundamental, digest('b')},
           PairingEndpointProjection{1, ColorOrientation::Antifundamental, digest('c')}},
          {PairingClassProjection{"quark", digest('d'), {0}, {1}}}},
      NormalizationProjection{kOne, "average-initial-spins", digest('e')},
  };
}

Projection with_pairing(std::optional<FermionPairingProjection> pairing) {
  Projection projection = written_projection();
  projection.fermion_pairing = std::move(pairing);
  return projection;
}

// Reads a whole text as T: "read" when it gives `expected`, "read another value" when it gives
// something else, or the reader's message.
template <typename T>
std::function<std::string(const std::string&)> as(T expected = {}) {
  return [expected = std::move(expected)](const std::string& text) -> std::string {
    try {
      return read_json_document<T>(text) == expected ? "read" : "read another value";
    } catch (const JsonReadError& error) {
      return error.message();
    }
  };
}

struct ReadCase {
  std::string text;
  std::function<std::string(const std::string&)> read;
  std::string outcome;
};

TEST(SourceProjectionReading, ReadsShapeAndTypeOnly) {
  const ParameterProjection no_prepared{3, std::nullopt, 0};
  const SourceStateProjection lowest_chirality{0, -1, -1, 2, 3, 1, kOne, 0, kI32Min};
  const PairingEndpointProjection antifundamental{7, ColorOrientation::Antifundamental, "d"};
  const std::string state_head = R"([0,-1,-1,2,3,1,["1","1","0","1"],0,)";
  const ReadCase cases[] = {
      // An optional field: null, or left out of the object form, is none; the array form needs it.
      {R"({"parameter_template_id":3,"component":0})", as(no_prepared), "read"},
      {R"({"parameter_template_id":3,"prepared_parameter_id":null,"component":0})", as(no_prepared), "read"},
      {"[3,null,0]", as(no_prepared), "read"},
      {R"({"component":1,"prepared_parameter_id":7,"parameter_template_id":3})", as(ParameterProjection{3, 7, 1}),
       "read"},
      {"[3,0]", as<ParameterProjection>(),
       "invalid length 2, expected struct ParameterProjection with 3 elements at line 1 column 5"},
      {"[3,null,0,0]", as<ParameterProjection>(), "trailing characters at line 1 column 11"},
      {"5", as<ParameterProjection>(),
       "invalid type: integer `5`, expected struct ParameterProjection at line 1 column 1"},
      // u32 and i32 ranges; a fraction or an exponent is refused even when the value is whole.
      {"[4294967295,4294967295,4294967295]", as(ParameterProjection{kU32Max, kU32Max, kU32Max}), "read"},
      {"[3,4294967296,0]", as<ParameterProjection>(),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 4"},
      {"[3,null,1.0]", as<ParameterProjection>(),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
      {"[3,null,1e0]", as<ParameterProjection>(),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
      {"[4294967295,0,true,[]]", as(SourceAnchorProjection{kU32Max, 0, true, {}}), "read"},
      {"[-1,0,true,[]]", as<SourceAnchorProjection>(), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"[0,0,0,[]]", as<SourceAnchorProjection>(), "invalid type: integer `0`, expected a boolean at line 1 column 6"},
      {R"([0,0,"true",[]])", as<SourceAnchorProjection>(),
       R"(invalid type: string "true", expected a boolean at line 1 column 6)"},
      {state_head + "-2147483648]", as(lowest_chirality), "read"},
      {state_head + "-2147483649]", as<SourceStateProjection>(),
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 36"},
      {state_head + "2147483648]", as<SourceStateProjection>(),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 36"},
      {R"([0,1.0,-1,2,3,1,["1","1","0","1"],0,0])", as<SourceStateProjection>(),
       "invalid type: floating point `1.0`, expected i32 at line 1 column 4"},
      {R"([0,-1,-1,2,3,1e0,["1","1","0","1"],0,0])", as<SourceStateProjection>(),
       "invalid type: floating point `1.0`, expected i32 at line 1 column 14"},
      // Decimal texts are kept as given; their conversion judges them.
      {R"(["1","0","1_0","1"])", as(ExactFactorProjection{"1", "0", "1_0", "1"}), "read"},
      // Empty lists read; the fermion pairing is none when null or left out.
      {R"({"endpoints":[],"classes":[]})", as(FermionPairingProjection{}), "read"},
      {ProjectionText{.pairing = std::nullopt}.object(), as(with_pairing(std::nullopt)), "read"},
      {ProjectionText{.pairing = "null"}.object(), as(with_pairing(std::nullopt)), "read"},
      {ProjectionText{.pairing = std::nullopt}.array(), as(with_pairing(std::nullopt)), "read"},
      {ProjectionText{.pairing = R"({"endpoints":[],"classes":[]})"}.object(),
       as(with_pairing(FermionPairingProjection{})), "read"},
      // Enumerations: exact names, or a one-key object whose value is null.
      {R"([7,"antifundamental","d"])", as(antifundamental), "read"},
      {R"([7,{"antifundamental":null},"d"])", as(antifundamental), "read"},
      {R"([7,"Antifundamental","d"])", as<PairingEndpointProjection>(),
       "unknown variant `Antifundamental`, expected `fundamental` or `antifundamental` at line 1 column 4"},
      {R"("explicit")", as(CouplingOrderPolicy::Explicit), "read"},
      {R"({"minimal":null})", as(CouplingOrderPolicy::Minimal), "read"},
      {R"("Minimal")", as<CouplingOrderPolicy>(),
       "unknown variant `Minimal`, expected `minimal` or `explicit` at line 1 column 1"},
      {R"(["negate-four-momentum",-1,1,1,["-1","1","0","1"]])",
       as(SourceCrossingProjection{MomentumTransform::NegateFourMomentum, -1, 1, 1, {"-1", "1", "0", "1"}}), "read"},
      // Keys: each field once, no other, none missing.
      {R"({"name":"QCD","name":"QED","maximum":2})", as<CouplingLimitProjection>(),
       "duplicate field `name` at line 1 column 15"},
      {R"({"name":"QCD","maximum":2,"x":1})", as<CouplingLimitProjection>(),
       "unknown field `x`, expected `name` or `maximum` at line 1 column 27"},
      {R"({"name":"QCD"})", as<CouplingLimitProjection>(), "missing field `maximum` at line 1 column 14"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(SourceProjectionReading, ReadsAWholeProjectionInBothForms) {
  EXPECT_EQ(read_on_the_fly_process_seed_projection(ProjectionText{}.object()), written_projection());
  EXPECT_EQ(read_on_the_fly_process_seed_projection(ProjectionText{}.array()), written_projection());
}

}  // namespace trindle::source_projection_test
