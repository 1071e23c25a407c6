// The application image "ostrel-application-storage-v3": a compiled application as a flat
// little-endian byte sequence (configuration, program, which variants were compiled, and the
// instruction stream with its constants and locations). Reading one rebuilds the application by
// compiling its instruction stream again for the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "evaluator/ostrel/compiler.hpp"

namespace trindle {

inline constexpr std::string_view kOstrelStorageAbi = "ostrel-application-storage-v3";
inline constexpr std::uint64_t kOstrelApplicationMagic = 0x40568795410D08E9;
inline constexpr std::uint64_t kOstrelStorageVersion = 3;
inline constexpr std::uint64_t kOstrelProgramMagic = 0xC2B244AEFB8E4D5D;
inline constexpr std::uint64_t kOstrelConfigMagic = 0x802C3C77C7422E70;
inline constexpr std::uint64_t kOstrelProgramBodyMagic = 0x12F21E25ABE627BC;
inline constexpr std::uint64_t kOstrelMirMagic = 0x876A9B6323B00C9E;

// Appends the application's image. Names are written in ascending byte order and locations in
// ascending (kind, index) order, so one application always gives the same bytes.
void write_ostrel_application(const ostrel::Application& application, std::vector<std::uint8_t>& out);

// Reads one image from the front of `cursor` and rebuilds its application with the shared table
// of defined functions; on success the cursor is advanced past the image (bytes after it stay).
// Refused with the compiler's error (`ostrel::CompilerError`): "invalid magic number
// (Application)", "invalid osb version", "invalid magic number (Program)", "invalid magic number
// (Config)", "invalid compiler type value.", "invalid magic number (Mir)", "invalid loc", "failed
// to fill whole buffer", a name that is not UTF-8, the stream's decoding errors, and the
// compiler's refusal to compile the stream. The stream must decode to exactly its length.
ostrel::Application decode_ostrel_application(ByteSpan& cursor, std::shared_ptr<const ostrel::FunctionTable> functions);

}  // namespace trindle
