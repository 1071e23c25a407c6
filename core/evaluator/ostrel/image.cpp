/*
 * Turns a compiled application into a run of 64-bit words, length-prefixed names and a raw
 * instruction stream, and turns such a run back into an application. The writer and the decoder
 * mirror each other field by field, so a change to the order or width of a field on one side needs
 * the same change on the other. Magic words between the sections let the decoder refuse input at
 * the section where it stops matching. No compiled code is written, only flags for the variants
 * that existed, so the decoder passes the decoded stream to rebuild and then asks for the flagged
 * variants again.
 */
#include "evaluator/ostrel/image.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "evaluator/ostrel/storage_reader.hpp"

namespace trindle {
namespace {

// Location kinds as the image stores them: kind 0 as code 2, kind 1 as 1, kind 2 as 3.
constexpr std::uint64_t kImageLocationCodes[] = {2, 1, 3};

// The flags are single bits joined into one word: an application with main code and SIMD but no
// fast function stores 1 | 4 = 5.
constexpr std::uint64_t kImageMainCodeFlag = 1;
constexpr std::uint64_t kImageFastFunctionFlag = 2;
constexpr std::uint64_t kImageSimdFlag = 4;

}  // namespace

void write_ostrel_application(const ostrel::Application& application, std::vector<std::uint8_t>& out) {
  const ostrel::Program& program = application.program();
  const ostrel::MirCode& mir = application.mir();
  for (const std::uint64_t word : {kOstrelApplicationMagic, kOstrelStorageVersion, kOstrelProgramMagic,
                                   kOstrelConfigMagic}) {
    append_le(out, word);
  }
  // The option word fills the low 32 bits and the compiler type code starts at bit 32. The cast to
  // 64 bits has to come before the shift, or the code would be shifted out of a narrower type.
  append_le(out, std::uint64_t{program.config.option_word()} |
                     std::uint64_t{ostrel::stored_compiler_type_code(program.config.compiler_type())} << 32);
  for (const std::uint64_t word : {program.count_states, program.count_params, program.count_obs, program.count_diffs,
                                   program.fifth_count, kOstrelProgramBodyMagic, program.body_word_a,
                                   program.work_slots}) {
    append_le(out, word);
  }
  append_le(out, std::uint64_t{program.constants.size()});
  for (const std::uint64_t word : program.constants) append_le(out, word);
  append_le(out, std::uint64_t{program.names.size()});
  for (const std::string& name : program.names) {
    // A longer name would be cut by the cast below: 256 would be stored as 0, and the decoder
    // would then take the name's bytes for the fields that follow.
    TRINDLE_INVARIANT(name.size() <= 0xFF, "an external function name fits its length byte");
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  append_le(out, (application.has_main_code() ? kImageMainCodeFlag : 0) |
                     (application.has_fast_function() ? kImageFastFunctionFlag : 0) |
                     (application.has_simd() ? kImageSimdFlag : 0));
  append_le(out, kOstrelMirMagic);
  append_le(out, std::uint64_t{mir.stream.size()});
  out.insert(out.end(), mir.stream.begin(), mir.stream.end());
  append_le(out, std::uint64_t{mir.constants.size()});
  for (const std::uint64_t word : mir.constants) append_le(out, word);
  append_le(out, std::uint64_t{application.locations().size()});
  for (const ostrel::MirLocation& location : application.locations()) {
    // The code sits in the high half and the index in the low half, so kind 0 with index 5 becomes
    // 0x0000000200000005.
    append_le(out, kImageLocationCodes[location.kind] << 32 | location.index);
  }
}

ostrel::Application decode_ostrel_application(ByteSpan& cursor, std::shared_ptr<const ostrel::FunctionTable> functions) {
  using ostrel::CompilerError;
  ostrel::StorageReader reader(cursor);
  if (reader.word() != kOstrelApplicationMagic) throw CompilerError("invalid magic number (Application)");
  if (reader.word() != kOstrelStorageVersion) throw CompilerError("invalid osb version");
  if (reader.word() != kOstrelProgramMagic) throw CompilerError("invalid magic number (Program)");
  if (reader.word() != kOstrelConfigMagic) throw CompilerError("invalid magic number (Config)");
  const std::uint64_t config_word = reader.word();
  // Only bits 0 to 34 may be set, which leaves three bits, values 0 to 7, for the compiler type
  // code.
  if ((config_word >> 35) != 0) throw CompilerError("invalid compiler type value.");

  ostrel::Program program;
  program.config = ostrel::Config::with(static_cast<std::uint32_t>(config_word), 0x100000,
                                        *ostrel::compiler_type_from_stored_code(config_word >> 32));
  program.config.set_defined_functions(std::move(functions));
  for (std::uint64_t* count : {&program.count_states, &program.count_params, &program.count_obs,
                               &program.count_diffs, &program.fifth_count}) {
    *count = reader.word();
  }
  if (reader.word() != kOstrelProgramBodyMagic) throw CompilerError("invalid magic number (Program)");
  program.body_word_a = reader.word();
  program.work_slots = reader.word();
  program.constants.resize(reader.word_count());
  for (std::uint64_t& word : program.constants) word = reader.word();
  const std::uint64_t name_count = reader.word();
  // Each name takes at least its length byte, so a count above the bytes left can't be met and is
  // refused before the loop starts.
  if (name_count > reader.remaining()) throw CompilerError("failed to fill whole buffer");
  for (std::uint64_t i = 0; i < name_count; ++i) {
    const std::string_view name = as_text(reader.take(reader.byte()));
    if (!is_valid_utf8(name)) throw CompilerError("invalid utf-8 in an external function name");
    program.names.emplace(name);
  }
  // Kept until the application has been rebuilt, since the variants can only be compiled from it.
  const std::uint64_t variants = reader.word();

  if (reader.word() != kOstrelMirMagic) throw CompilerError("invalid magic number (Mir)");
  ostrel::MirCode mir;
  const std::uint64_t stream_length = reader.word();
  if (stream_length > reader.remaining()) throw CompilerError("failed to fill whole buffer");
  const ByteSpan stream = reader.take(static_cast<std::size_t>(stream_length));
  mir.stream.assign(stream.begin(), stream.end());
  mir.constants.resize(reader.word_count());
  for (std::uint64_t& word : mir.constants) word = reader.word();
  mir.instructions = ostrel::decode_mir_stream(mir.stream, mir.labels);

  std::set<ostrel::MirLocation> locations;
  const std::uint64_t location_count = reader.word_count();
  for (std::uint64_t i = 0; i < location_count; ++i) {
    const std::uint64_t word = reader.word();
    const std::uint64_t code = word >> 32;
    if (code < 1 || code > 3) throw CompilerError("invalid loc");
    // Inverse of kImageLocationCodes. Entry 0 only fills the gap, because the range check above
    // has already refused code 0. The word 0x0000000200000005 gives code 2 and index 5, an input
    // location.
    static constexpr std::uint8_t kKindOfCode[] = {0, ostrel::kMirOutput, ostrel::kMirInput, ostrel::kMirConstant};
    locations.insert(ostrel::MirLocation{kKindOfCode[code], static_cast<std::uint32_t>(word)});
  }
  const ByteSpan rest = reader.rest();

  ostrel::Application application =
      ostrel::Application::rebuild(std::move(program), std::move(mir), std::move(locations));
  // Only the fast function and SIMD bits are acted on here; rebuild runs whatever the main code
  // bit says.
  if ((variants & kImageFastFunctionFlag) != 0) application.compile_fast_function();
  if ((variants & kImageSimdFlag) != 0) application.prepare_simd();
  // Assigned last, so a refusal by rebuild or by a variant's compilation leaves this step undone.
  cursor = rest;
  return application;
}

}  // namespace trindle
