// The binary binding records of recurrence process executors.
#include <bit>
#include <cmath>

#include "common/error.hpp"
#include "evaluator/ostrel_direct.hpp"

namespace trindle {
namespace {

// One field of a record: "truncated {label}" (Artifact) when it does not fit.
ByteSpan jit_record_field(ByteReader& reader, std::size_t width, std::string_view label) {
  // The length is tested before the take, so a short record fails with the Artifact kind and the
  // field's own label. With 3 bytes left, a 4-byte index is refused and nothing is consumed.
  if (reader.remaining() < width) fail(ErrorKind::Artifact, "truncated {}", label);
  return reader.take(width, label);
}

std::uint8_t jit_u8(ByteReader& reader, std::string_view label) { return jit_record_field(reader, 1, label)[0]; }
std::uint16_t jit_u16(ByteReader& reader, std::string_view label) {
  return load_u16_le(jit_record_field(reader, 2, label).data());
}
std::uint32_t jit_u32(ByteReader& reader, std::string_view label) {
  return load_u32_le(jit_record_field(reader, 4, label).data());
}
std::uint64_t jit_u64(ByteReader& reader, std::string_view label) {
  return load_u64_le(jit_record_field(reader, 8, label).data());
}

// Reserved bytes that must be present and zero; both failures share one message.
void jit_reserved_bytes(ByteReader& reader, std::size_t width, std::string_view label) {
  // The length test comes first because `first(width)` needs that many bytes to look at. The bytes
  // are only inspected here; the skip below consumes them once they are known to be zero.
  if (reader.remaining() < width || !all_zero(reader.rest().first(width))) {
    fail(ErrorKind::Integrity, "{} are nonzero or truncated", label);
  }
  reader.skip(width, label);
}

bool jit_boolean(ByteReader& reader, std::string_view label) {
  const std::uint8_t flag = jit_u8(reader, label);
  // Only 0 and 1 are accepted, so a flag has one encoding for each value; 2 or 255 is refused and
  // not read as true.
  if (flag > 1) fail(ErrorKind::Artifact, "{} is not a canonical boolean", label);
  return flag == 1;
}

// Reads `count` elements, reserving no more than the bytes left can hold.
template <typename T, typename Read>
std::vector<T> read_jit_list(ByteReader& reader, std::uint32_t count, std::size_t element_size, Read&& read) {
  std::vector<T> list;
  // The count comes from the record, so it must not size the allocation alone. With a count of
  // 4,000,000,000, 80 bytes left and 8-byte elements, 10 places are reserved, and the eleventh
  // read fails as truncated.
  list.reserve(std::min<std::size_t>(count, reader.remaining() / element_size));
  for (std::uint32_t k = 0; k < count; ++k) list.push_back(read(reader));
  return list;
}

}  // namespace

RecurrenceParameterBinding read_jit_parameter_binding(ByteReader& reader) {
  // Bytes 01 00 00 00 05 00 00 00 give a Scalar binding with index 5. The tag is judged after the
  // whole element is read, so a truncated index or nonzero reserved bytes are reported ahead of an
  // unsupported tag.
  const std::uint8_t tag = jit_u8(reader, "JIT parameter-binding tag");
  jit_reserved_bytes(reader, 3, "JIT parameter-binding reserved bytes");
  const std::uint32_t index = jit_u32(reader, "JIT parameter-binding index");
  if (tag > 1) fail(ErrorKind::Compatibility, "unsupported JIT parameter-binding tag");
  return {static_cast<RecurrenceParameterBinding::Kind>(tag), index};
}

RecurrencePlaneProjection read_jit_plane_projection(ByteReader& reader) {
  // Bytes 01 00 02 00 00 00 00 00 give component 2 of the first momentum, real part. The operand's
  // range is not tested here: a parent or momentum operand above 1 passes and is refused when a
  // row resolves it.
  const std::uint8_t tag = jit_u8(reader, "JIT plane-projection tag");
  const std::uint8_t operand = jit_u8(reader, "JIT plane-projection operand");
  const std::uint16_t component = jit_u16(reader, "JIT plane-projection component");
  const bool imaginary = jit_boolean(reader, "JIT plane-projection imaginary flag");
  jit_reserved_bytes(reader, 3, "JIT plane-projection reserved bytes");
  // Parent currents use every field; a momentum has no imaginary part; destinations no operand.
  const bool canonical = tag == 0 || (tag == 1 && !imaginary) || ((tag == 2 || tag == 3) && operand == 0);
  // This test must precede the cast below, since it also refuses tags above 3, which have no
  // enumerator.
  if (!canonical) fail(ErrorKind::Integrity, "JIT plane-projection record is noncanonical");
  return {static_cast<RecurrencePlaneProjection::Kind>(tag), operand, component, imaginary};
}

RecurrenceScalarProjection read_jit_scalar_projection(ByteReader& reader) {
  const std::uint8_t tag = jit_u8(reader, "JIT scalar-projection tag");
  const bool imaginary = jit_boolean(reader, "JIT scalar-projection imaginary flag");
  if (jit_u16(reader, "JIT scalar-projection reserved bytes") != 0) {
    fail(ErrorKind::Integrity, "JIT scalar-projection reserved bytes are nonzero");
  }
  const std::uint32_t index = jit_u32(reader, "JIT scalar-projection index");
  const std::uint64_t bits = jit_u64(reader, "JIT scalar-projection bits");
  using Kind = RecurrenceScalarProjection::Kind;
  // Each tag demands zero in the fields it does not use, so equal projections have equal bytes. A
  // case that finds a stray value breaks out to the shared failure below, as an unknown tag does.
  switch (tag) {
    case 0:
      if (index == 0 && bits == 0) return {Kind::ExactFactor, imaginary, 0, 0.0};
      break;
    case 1:
      if (bits == 0) return {Kind::Parameter, imaginary, index, 0.0};
      break;
    case 2:
      if (index == 0 && !imaginary) {
        // The bits are taken over unchanged, so a literal keeps its exact binary64 value, the sign
        // of a zero included. Infinities and NaN are refused.
        const double value = std::bit_cast<double>(bits);
        if (!std::isfinite(value)) fail(ErrorKind::Artifact, "JIT literal scalar projection is not finite");
        return {Kind::Literal, false, 0, value};
      }
      break;
    default:
      break;
  }
  fail(ErrorKind::Integrity, "JIT scalar-projection record is noncanonical");
}

std::uint32_t read_jit_output_alias(ByteReader& reader) { return jit_u32(reader, "JIT output-alias input"); }

JitBindingLists read_jit_binding_lists(ByteReader& reader, std::uint32_t parameter_bindings,
                                       std::uint32_t plane_projections, std::uint32_t scalar_projections,
                                       std::uint32_t output_aliases) {
  // The lists follow one another without offsets, so each must be read in this order and to its
  // full count for the next to start at the right byte. Counts of 2, 1, 1 and 2 take 16 + 8 + 16 +
  // 8 = 48 bytes. The element sizes passed here only bound the reservation and must agree with
  // what the readers consume.
  JitBindingLists lists;
  lists.parameter_bindings =
      read_jit_list<RecurrenceParameterBinding>(reader, parameter_bindings, 8, read_jit_parameter_binding);
  lists.plane_projections =
      read_jit_list<RecurrencePlaneProjection>(reader, plane_projections, 8, read_jit_plane_projection);
  lists.scalar_projections =
      read_jit_list<RecurrenceScalarProjection>(reader, scalar_projections, 16, read_jit_scalar_projection);
  lists.output_aliases = read_jit_list<std::uint32_t>(reader, output_aliases, 4, read_jit_output_alias);
  return lists;
}

}  // namespace trindle
