// The build-time compile entry: an instruction representation in, the image of a compiled plane
// application out, checked against the plane-application contract on the way.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace trindle {

// The label that names the generated application in every message.
inline constexpr std::string_view kGeneratedPlaneApplicationLabel = "<generated Quillara plane application>";

// The option word the entry compiles with: the canonical plane word with the level in bits 8 to
// 11 and compression in bit 13.
std::uint32_t plane_application_option_word(std::uint8_t optimization_level, bool compress) noexcept;

// Compiles `program_repr` (bracketed or JSON form) into an image with `input_complex_count`
// complex inputs and `output_complex_count` complex outputs. Refused with InvalidArgument
// "Quillara instruction representation must not be empty" (only white space) and "OstRel
// optimization level {} is unsupported; expected 0 through {}" (a level above 3); Serialization
// "could not translate Quillara instructions to a OstRel plane application: {}" (the reader's or
// builder's message); Compatibility "OstRel panicked while trying to {}: {}" when translating or
// preparing the vector variant stops abruptly; and the contract, kernel and header checks.
std::vector<std::uint8_t> compile_ostrel_plane_application(std::string_view program_repr,
                                                           std::uint64_t input_complex_count,
                                                           std::uint64_t output_complex_count,
                                                           std::uint8_t optimization_level, bool compress);

}  // namespace trindle
