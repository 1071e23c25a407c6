// The fixed identifiers that the rules of a recurrence execution manifest compare byte for byte.
#pragma once

#include <string_view>

namespace trindle::recurrence_ids {

// Compared as a whole, version suffix included: a text ending in another version does not match.
inline constexpr std::string_view kExecutionKind = "velmorra-runtime-recurrence-execution";
inline constexpr std::string_view kBuilderInputAbi = "velmorra-recurrence-builder-input-v2";
inline constexpr std::string_view kRecurrencePlanAbi = "velmorra-recurrence-plan-v2";
inline constexpr std::string_view kRuntimeLayoutAbi = "velmorra-recurrence-runtime-layout-v2";
inline constexpr std::string_view kDirectTemplateAbi = "velmorra-recurrence-direct-template-v1";
// Spelled with dots and another prefix than its neighbours; the difference is part of the value
// and must be kept.
inline constexpr std::string_view kDirectBackendAbi = "trindle.recurrence-direct-backend.v1";
inline constexpr std::string_view kTemplateInputAbi = "velmorra-recurrence-template-input-v1";

inline constexpr std::string_view kColorContractionAbi = "velmorra-recurrence-color-contraction-v3";
// The parser turns on the symmetric-group FFT capability when the provenance method equals this
// text.
inline constexpr std::string_view kSymmetricGroupFourier = "symmetric-group-fourier";

}  // namespace trindle::recurrence_ids
