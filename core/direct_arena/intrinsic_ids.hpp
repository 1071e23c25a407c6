// The identifiers of the in-process Direct-Arena intrinsics, as catalogs and process packs name
// them (compared byte for byte).
#pragma once

#include <cstdint>
#include <string_view>

namespace trindle {

// The five contribution intrinsics; the values are stored.
enum class RecurrenceContributionIntrinsic : std::uint8_t {
  WeylVectorToWeylA = 0,
  WeylVectorToWeylB = 1,
  AntisymmetricTensorVector = 2,
  VectorWedgeVector = 3,
  ColorOrderedThreeVector = 4,
};

inline constexpr std::string_view kWeylVectorToWeylAIntrinsic = "trindle.recurrence-intrinsic.weyl-vector-to-weyl-a.v1";
inline constexpr std::string_view kWeylVectorToWeylBIntrinsic = "trindle.recurrence-intrinsic.weyl-vector-to-weyl-b.v1";
inline constexpr std::string_view kAntisymmetricTensorVectorIntrinsic =
    "trindle.recurrence-intrinsic.antisymmetric-tensor-vector.v1";
inline constexpr std::string_view kVectorWedgeVectorIntrinsic = "trindle.recurrence-intrinsic.vector-wedge-vector.v1";
inline constexpr std::string_view kColorOrderedThreeVectorIntrinsic =
    "trindle.recurrence-intrinsic.color-ordered-three-vector.v1";

inline constexpr std::string_view kIdentityFinalizeIntrinsic = "trindle.identity-finalize-in-place.v1";
inline constexpr std::string_view kWeylPropagatorAIntrinsic = "trindle.recurrence-intrinsic.weyl-propagator-a.v1";
inline constexpr std::string_view kWeylPropagatorBIntrinsic = "trindle.recurrence-intrinsic.weyl-propagator-b.v1";
inline constexpr std::string_view kVectorPropagatorFeynmanIntrinsic =
    "trindle.recurrence-intrinsic.vector-propagator-feynman.v1";

// Every closure identifier that begins with these bytes names the closure reduction.
inline constexpr std::string_view kClosureReducePrefix = "trindle.closure-reduce.v1:";
// Every source identifier that begins with these bytes names an in-process source fill.
inline constexpr std::string_view kSourceFillPrefix = "trindle.source-fill.";

}  // namespace trindle
