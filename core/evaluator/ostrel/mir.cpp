// The byte encoding of the instruction stream.
#include <string>

#include "common/text.hpp"
#include "evaluator/ostrel/compiler.hpp"
#include "evaluator/ostrel/storage_reader.hpp"

namespace trindle::ostrel {
namespace {

// Reads one stream; every read checks what remains.
class MirStreamReader {
 public:
  // The reader holds the only position in the stream, so operands must be read in exactly the
  // order they were written.
  explicit MirStreamReader(ByteSpan bytes) noexcept : reader_(bytes) {}

  bool at_end() const noexcept { return reader_.at_end(); }
  std::uint8_t byte() { return reader_.byte(); }

  // An unsigned little-endian number of `count` bytes (at most four).
  std::uint32_t number(unsigned count) {
    const ByteSpan bytes = reader_.take(count);
    std::uint32_t value = 0;
    // The low byte comes first, so bytes 2C 01 give 0x2C + 0x100 = 300, and a count of 0 gives 0.
    // Callers refuse counts above 4, since a shift by 32 or more would be undefined.
    for (unsigned i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
  }

  // The lead byte settles the kind: 40 to 7F hold the index in their low six bits, so 45 reads as
  // {2, 5}; 80 to BF hold the number of index bytes that follow, so 81 40 reads as {5, 64}.
  MirRegister reg() {
    const std::uint8_t r = byte();
    if (r >= 0x40 && r <= 0x7F) return {2, static_cast<std::uint32_t>(r & 0x3F)};
    if (r >= 0x80 && r <= 0xBF) {
      const unsigned count = r & 0x0F;
      if (count > 4) throw CompilerError("undefined Reg type");
      return {5, number(count)};
    }
    // C0 to C3 carry no index and map to the kinds that the two indexed forms, 2 and 5, leave
    // free.
    static constexpr std::uint8_t kFixedKinds[] = {0, 1, 3, 4};
    if (r >= 0xC0 && r <= 0xC3) return {kFixedKinds[r - 0xC0], 0};
    throw CompilerError("undefined Reg type");
  }

  // The top two bits select the kind and the low four give the width of the index, so index 0
  // needs no further byte. A lead byte below 40 has no kind and is refused before any index is
  // read.
  MirLocation location() {
    const std::uint8_t r = byte();
    static constexpr int kKindOfTopBits[] = {-1, kMirOutput, kMirConstant, kMirInput};
    const int kind = kKindOfTopBits[r >> 6];
    const unsigned count = r & 0x0F;
    if (kind < 0 || count > 4) throw CompilerError("undefined Loc type");
    return {static_cast<std::uint8_t>(kind), number(count)};
  }

  // Only the low four bits of the width byte count, and a width of 0 reads as 0.
  std::uint32_t integer() {
    const unsigned count = byte() & 0x0F;
    if (count > 4) throw CompilerError("invalid integer operand");
    return number(count);
  }

  // The length is a single byte, so a text holds at most 255 bytes.
  std::string text() {
    const std::string_view bytes = as_text(reader_.take(byte()));
    if (!is_valid_utf8(bytes)) throw CompilerError("invalid utf-8 text");
    return std::string(bytes);
  }

 private:
  StorageReader reader_;
};

// The largest count requested is 6, by operations 44 to 47, so the register array needs room for
// that many.
void read_mir_registers(MirStreamReader& reader, MirInstruction& out, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out.registers[i] = reader.reg();
  out.register_count = static_cast<std::uint8_t>(count);
}

MirInstruction read_mir_instruction(MirStreamReader& reader) {
  MirInstruction out;
  const std::uint8_t first = reader.byte();
  if (first >= 0x40 && first <= 0x7F) {
    out.form = MirForm::Unary;
    out.code = first & 0x3F;
    if (out.code >= 16) throw CompilerError("undefined op code");
    read_mir_registers(reader, out, 2);
    return out;
  }
  if (first >= 0x80 && first <= 0xBF) {
    out.form = MirForm::Binary;
    out.code = first & 0x3F;
    if (out.code >= 15) throw CompilerError("undefined op code");
    read_mir_registers(reader, out, 3);
    return out;
  }
  // First bytes 00 to 3F and C0 to FF both arrive here, and the mask drops the top bits, so C2
  // decodes like 02. Each case must consume its operands in full, because nothing in the stream
  // marks where an instruction ends.
  out.form = MirForm::Op;
  out.code = first & 0x3F;
  switch (out.code) {
    case 0:
    case 1:
      break;
    case 2:
      read_mir_registers(reader, out, 2);
      break;
    case 3:
    case 4:
      read_mir_registers(reader, out, 1);
      out.location = reader.location();
      break;
    case 5:
      read_mir_registers(reader, out, 1);
      out.integer = reader.integer();
      break;
    case 6:
    case 7:
      read_mir_registers(reader, out, 2);
      out.location = reader.location();
      break;
    case 8:
    case 12:
      out.text = reader.text();
      break;
    case 9:
    case 10:
      read_mir_registers(reader, out, 1);
      out.text = reader.text();
      break;
    case 11:
      out.byte = reader.byte();
      out.text = reader.text();
      break;
    case 13:
      read_mir_registers(reader, out, 3);
      out.location = reader.location();
      break;
    default:
      if (out.code >= 32 && out.code <= 35) {
        read_mir_registers(reader, out, 4);
      } else if (out.code >= 36 && out.code <= 39) {
        read_mir_registers(reader, out, 2);
        out.location = reader.location();
      } else if (out.code >= 40 && out.code <= 43) {
        read_mir_registers(reader, out, 2);
        out.integer = reader.integer();
      } else if (out.code >= 44 && out.code <= 47) {
        read_mir_registers(reader, out, 6);
      } else {
        throw CompilerError("undefined op code");
      }
  }
  return out;
}

// The fewest bytes that hold `value` (0 for 0).
unsigned mir_width(std::uint32_t value) noexcept {
  unsigned count = 0;
  // For 300 the loop sees 300, then 1, then 0, and the result is 2. It never exceeds 4, the widest
  // number the reader accepts.
  while (value != 0) {
    ++count;
    value >>= 8;
  }
  return count;
}

}  // namespace

std::vector<MirInstruction> decode_mir_stream(ByteSpan stream, std::unordered_map<std::string, std::size_t>& labels) {
  MirStreamReader reader(stream);
  std::vector<MirInstruction> out;
  while (!reader.at_end()) {
    out.push_back(read_mir_instruction(reader));
    const MirInstruction& decoded = out.back();
    // A label maps to the index of its own instruction in the result; when a text occurs twice,
    // the later index replaces the earlier.
    if (decoded.form == MirForm::Op && decoded.code == 12) labels[decoded.text] = out.size() - 1;
  }
  return out;
}

// Writes nothing for 0, so the caller must put the width in the byte before it.
void MirWriter::number(std::uint32_t value) {
  for (unsigned i = 0, n = mir_width(value); i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Numbers below 64 fit in the lead byte; 64 becomes 81 40. The reader gives the two forms
// different kinds.
void MirWriter::reg(std::uint32_t number_of) {
  if (number_of < 64) {
    bytes_.push_back(static_cast<std::uint8_t>(0x40 | number_of));
    return;
  }
  bytes_.push_back(static_cast<std::uint8_t>(0x80 | mir_width(number_of)));
  number(number_of);
}

void MirWriter::location(MirLocation where) {
  // Indexed by the kind, so the order must follow the values of the kind constants and undo the
  // table in MirStreamReader::location.
  static constexpr std::uint8_t kTopBitsOfKind[] = {0xC0, 0x40, 0x80};
  bytes_.push_back(static_cast<std::uint8_t>(kTopBitsOfKind[where.kind] | mir_width(where.index)));
  number(where.index);
}

// The reader refuses operations from 15 up here, and from 16 up in the unary form. The destination
// goes first.
void MirWriter::binary(std::uint8_t operation, std::uint32_t d, std::uint32_t a, std::uint32_t b) {
  bytes_.push_back(static_cast<std::uint8_t>(0x80 | operation));
  reg(d);
  reg(a);
  reg(b);
}

void MirWriter::unary(std::uint8_t operation, std::uint32_t d, std::uint32_t a) {
  bytes_.push_back(static_cast<std::uint8_t>(0x40 | operation));
  reg(d);
  reg(a);
}

void MirWriter::copy(std::uint32_t d, std::uint32_t s) {
  bytes_.push_back(kMirCopy);
  reg(d);
  reg(s);
}

void MirWriter::load(std::uint32_t d, MirLocation from) {
  bytes_.push_back(kMirLoad);
  reg(d);
  location(from);
}

void MirWriter::store(std::uint32_t s, MirLocation to) {
  bytes_.push_back(kMirStore);
  reg(s);
  location(to);
}

void MirWriter::select(std::uint32_t d, std::uint32_t condition, std::uint32_t a, std::uint32_t b) {
  bytes_.push_back(kMirSelect);
  reg(d);
  reg(condition);
  reg(a);
  reg(b);
}

void MirWriter::call(std::uint32_t d, std::uint32_t s, MirFunction function) {
  bytes_.push_back(kMirCall);
  reg(d);
  reg(s);
  const auto code = static_cast<std::uint32_t>(function);
  // A width byte and then the value is the layout integer() reads back.
  bytes_.push_back(static_cast<std::uint8_t>(mir_width(code)));
  number(code);
}

}  // namespace trindle::ostrel
