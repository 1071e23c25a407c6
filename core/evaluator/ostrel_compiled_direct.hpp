// Compiled P-kernel plane applications: a plane application of a "compiled" stage's leaf loaded
// together with the bindings that tie its planes to the Direct-Arena. The bindings are the storage
// binder's (see native_compiled_direct.hpp); this file checks them against the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evaluator/native_compiled_direct.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {

// Input plane k of the application reads entry `index` of the plane sources (`source_list` 0)
// or of the other sources (any other value).
struct CompiledPlaneInputSlot {
  std::uint8_t source_list = 0;
  std::uint32_t index = 0;

  friend bool operator==(const CompiledPlaneInputSlot&, const CompiledPlaneInputSlot&) = default;
};

// A loaded application (always complex) with its four binding lists.
struct CompiledPlaneApplication {
  OstrelPlaneApplication application;
  std::vector<CompiledPlaneInputSlot> input_bindings;  // one per input plane
  std::vector<NativeInputBinding> plane_sources;
  std::vector<NativeScalarInput> other_sources;
  std::vector<DirectPlaneRef> output_bindings;  // one per output plane
};

// Checks the ABI (Compatibility "unsupported compiled plane application ABI {}; expected {};
// regenerate the artifact"), the binding counts (Integrity "compiled P-kernel split {input|output}
// binding count must be positive and even"), every input binding's index (Integrity "compiled
// P-kernel source input binding {} is out of bounds") and every output binding against earlier
// outputs and the plane sources (Integrity "compiled P-kernel output binding {} aliases an earlier
// output", "... aliases an input plane"); then loads the image for half the binding counts as
// complex values and checks the declared level and compression (Integrity "compiled plane
// application {} declares optimization level {} but stores optimization level {}", "compiled
// plane application {} declares compression {} but stores compression {}; regenerate the
// artifact") and the shape (Integrity "compiled plane application {} shape disagrees with its
// bindings").
CompiledPlaneApplication load_compiled_plane_application(ByteSpan bytes, std::string label,
                                                         std::string_view source_application_abi,
                                                         std::uint8_t optimization_level, bool compression,
                                                         std::vector<CompiledPlaneInputSlot> input_bindings,
                                                         std::vector<NativeInputBinding> plane_sources,
                                                         std::vector<NativeScalarInput> other_sources,
                                                         std::vector<DirectPlaneRef> output_bindings);

}  // namespace trindle
