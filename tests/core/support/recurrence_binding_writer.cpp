/*
 * Serializes a recurrence process binding and its executor records into byte vectors, well-formed
 * or deliberately inconsistent. A caller builds a body with one of the `*_record_body` functions,
 * wraps it with `executor_record`, adds the result to the `records` of a `BindingPayloadSpec` and
 * passes that to `write_binding_payload`. The layout follows purely from the order of the appends,
 * and no offset is patched afterwards, so moving a line changes the format. Nothing is validated,
 * and no state is kept between calls.
 */
#include "support/recurrence_binding_writer.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "common/platform.hpp"

namespace trindle::test {
namespace {

// `value` little-endian at the end of `out` (sized first: g++ 12 misreads inserts into an empty
// vector at -O3).
template <typename T>
void put_binding_le(std::vector<std::uint8_t>& out, T value) {
  // The old size is the offset of the new bytes, so it is read before the resize. `memcpy` needs
  // no alignment there and copies the bytes as the host holds them: the little-endian result rests
  // on a little-endian host.
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// The prefix counts bytes and no terminator follows: "cpp" becomes 03 00 00 00 63 70 70. An empty
// text still takes four zero bytes.
void put_binding_text(std::vector<std::uint8_t>& out, const std::string& text) {
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void put_binding_digest(std::vector<std::uint8_t>& out, const Sha256Digest& digest) {
  out.insert(out.end(), digest.begin(), digest.end());
}

// Eight bytes per changed entry and no count; `write_binding_payload` puts the number of pairs in
// the header instead.
void put_binding_pairs(std::vector<std::uint8_t>& out, const RecurrenceSparseBijection& bijection) {
  for (const auto& [from, to] : bijection.changes) {
    put_binding_le<std::uint32_t>(out, from);
    put_binding_le<std::uint32_t>(out, to);
  }
}

// `T` comes from the vector, so the stored width follows the element type: changing the type of a
// list changes the layout.
template <typename T>
void put_binding_values(std::vector<std::uint8_t>& out, const std::vector<T>& values) {
  for (const T value : values) put_binding_le<T>(out, value);
}

}  // namespace

RecurrenceProcessRemap identity_process_remap(std::uint32_t sources, std::uint32_t public_flows,
                                              std::uint32_t physical_sectors, std::uint32_t state_templates,
                                              std::uint32_t source_templates, std::uint32_t direct_executors,
                                              std::uint32_t parameter_slots) {
  RecurrenceProcessRemap remap;
  remap.bijection_digest = std::string(64, 'e');
  for (std::uint32_t i = 0; i < sources; ++i) {
    remap.source_slots.push_back(i);
    remap.source_momentum_signs.push_back(1);
    remap.source_helicity_signs.push_back(1);
    remap.source_state_offsets.push_back(i);
    remap.source_state_indices.push_back(0);
  }
  // The closing offset makes this list one longer than the sources, so that source i owns the
  // states from offset i up to offset i + 1. Three sources give offsets 0, 1, 2, 3 and state
  // indices 0, 0, 0; no sources give the single offset 0.
  remap.source_state_offsets.push_back(sources);
  for (std::uint32_t f = 0; f < public_flows; ++f) remap.public_flow_ids.push_back(f);
  for (std::uint32_t s = 0; s < physical_sectors; ++s) remap.physical_sector_ids.push_back(s);
  // Setting the domain sizes is enough for an identity, since the lists of changed pairs stay
  // empty.
  remap.state_templates.count = state_templates;
  remap.source_templates.count = source_templates;
  remap.direct_executors.count = direct_executors;
  remap.parameter_slots.count = parameter_slots;
  return remap;
}

BindingPayloadSpec::BindingPayloadSpec() : target(kHostTriple) {}

std::vector<std::uint8_t> write_binding_payload(const BindingPayloadSpec& spec) {
  const RecurrenceProcessRemap& remap = spec.remap;
  // The magic has no length field, so one that is not eight bytes long shifts the offsets of
  // everything after it.
  std::vector<std::uint8_t> out(spec.magic.begin(), spec.magic.end());
  put_binding_le<std::uint32_t>(out, spec.version);
  put_binding_le<std::uint32_t>(out, spec.header_size);
  // An override changes just the number stored here, while the data below is still written in
  // full: a `process_key_length` of 9 with the key "p1" announces nine bytes where two follow. The
  // target length and the feature count have no override and match the data.
  put_binding_le<std::uint32_t>(out, spec.process_key_length.value_or(static_cast<std::uint32_t>(spec.process_key.size())));
  put_binding_le<std::uint32_t>(out, spec.support_word_count.value_or(static_cast<std::uint32_t>(spec.support_words.size())));
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(spec.target.size()));
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(spec.cpu_features.size()));
  put_binding_le<std::uint32_t>(out, spec.descriptor_count.value_or(static_cast<std::uint32_t>(spec.records.size())));
  put_binding_le<std::uint32_t>(out, spec.catalog_domain.value_or(remap.direct_executors.count));
  // These four single bytes fill offsets 40 to 43, after the 8-byte magic and eight 32-bit words,
  // so the counts start at offset 44.
  out.push_back(spec.backend_tag);
  out.push_back(spec.portable);
  out.push_back(spec.pointer_width);
  out.push_back(spec.endianness);
  // Three list lengths, four domain sizes, then four numbers of changed pairs. The length of
  // `source_slots` stands for the other per-source lists as well, so they have to agree with it.
  const std::uint32_t counts[11] = {
      static_cast<std::uint32_t>(remap.source_slots.size()),
      static_cast<std::uint32_t>(remap.public_flow_ids.size()),
      static_cast<std::uint32_t>(remap.physical_sector_ids.size()),
      remap.state_templates.count,
      remap.source_templates.count,
      remap.direct_executors.count,
      remap.parameter_slots.count,
      static_cast<std::uint32_t>(remap.state_templates.changes.size()),
      static_cast<std::uint32_t>(remap.source_templates.changes.size()),
      static_cast<std::uint32_t>(remap.direct_executors.changes.size()),
      static_cast<std::uint32_t>(remap.parameter_slots.changes.size())};
  for (const std::uint32_t count : counts) put_binding_le<std::uint32_t>(out, count);
  const BindingDigests& d = spec.digests;
  // Eight digests of 32 bytes take offsets 88 to 343, which is where the default `header_size` of
  // 344 comes from. The list holds pointers to avoid copies, and its order fixes the offsets.
  for (const Sha256Digest* digest : {&d.root_schedule, &d.process_semantic, &d.compiled_model, &d.template_catalog,
                                     &d.prepared_pack, &d.direct_catalog, &d.runtime_layout, &d.process}) {
    put_binding_digest(out, *digest);
  }
  // The key and the target go in bare because the header holds their lengths, whereas each feature
  // carries its own prefix. There is no padding, so the lists that follow may start at any offset.
  out.insert(out.end(), spec.process_key.begin(), spec.process_key.end());
  out.insert(out.end(), spec.target.begin(), spec.target.end());
  for (const std::string& feature : spec.cpu_features) put_binding_text(out, feature);
  put_binding_values(out, spec.support_words);
  put_binding_values(out, remap.source_slots);
  put_binding_values(out, remap.source_momentum_signs);
  put_binding_values(out, remap.source_helicity_signs);
  put_binding_values(out, remap.source_state_offsets);
  put_binding_values(out, remap.source_state_indices);
  put_binding_values(out, remap.public_flow_ids);
  put_binding_values(out, remap.physical_sector_ids);
  put_binding_pairs(out, remap.state_templates);
  put_binding_pairs(out, remap.source_templates);
  put_binding_pairs(out, remap.direct_executors);
  put_binding_pairs(out, remap.parameter_slots);
  for (const auto& record : spec.records) out.insert(out.end(), record.begin(), record.end());
  return out;
}

std::vector<std::uint8_t> executor_record(std::uint32_t executor_id, std::uint8_t role, std::uint8_t binding_tag,
                                          std::uint32_t destination_components, const std::vector<std::uint8_t>& body,
                                          std::uint16_t flags, std::optional<std::uint32_t> size) {
  std::vector<std::uint8_t> out;
  // The fixed part is 4 + 4 + 1 + 1 + 2 + 4 = 16 bytes, so a 24-byte body gives a size of 40. A
  // given `size` replaces the stored number and leaves the body whole.
  put_binding_le<std::uint32_t>(out, size.value_or(static_cast<std::uint32_t>(16 + body.size())));
  put_binding_le<std::uint32_t>(out, executor_id);
  out.push_back(role);
  out.push_back(binding_tag);
  put_binding_le<std::uint16_t>(out, flags);
  put_binding_le<std::uint32_t>(out, destination_components);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> intrinsic_record_body(std::uint8_t scale_flag, std::uint64_t real_bits,
                                                std::uint64_t imaginary_bits, std::uint32_t parameter_index,
                                                const std::string& runtime_template) {
  std::vector<std::uint8_t> out;
  put_binding_le<std::uint32_t>(out, scale_flag);  // the flag and three reserved zero bytes
  // The values arrive as raw 64-bit patterns, so a test controls each bit. The fixed fields take 4
  // + 8 + 8 + 4 = 24 bytes, and an empty template adds four more for its length.
  put_binding_le<std::uint64_t>(out, real_bits);
  put_binding_le<std::uint64_t>(out, imaginary_bits);
  put_binding_le<std::uint32_t>(out, parameter_index);
  put_binding_text(out, runtime_template);
  return out;
}

std::vector<std::uint8_t> jit_record_body(const JitRecordBody& body) {
  std::vector<std::uint8_t> out;
  put_binding_le<std::uint32_t>(out, body.prepared_kernel_id);
  put_binding_le<std::uint32_t>(out, body.optimization_level);
  put_binding_le<std::uint32_t>(out, body.compression);  // the flag and three reserved zero bytes
  put_binding_digest(out, body.source_digest);
  put_binding_text(out, body.source_path);
  put_binding_text(out, body.source_abi);
  // The four counts stand together ahead of the first list, in the order of the lists below. Their
  // offset depends on the two texts: with the default ones it is 44 + 17 + 31 = 92, and a body
  // without elements is 108 bytes long.
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(body.parameter_bindings.size()));
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(body.plane_projections.size()));
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(body.scalar_projections.size()));
  put_binding_le<std::uint32_t>(out, static_cast<std::uint32_t>(body.output_aliases.size()));
  for (const auto& element : body.parameter_bindings) out.insert(out.end(), element.begin(), element.end());
  for (const auto& element : body.plane_projections) out.insert(out.end(), element.begin(), element.end());
  for (const auto& element : body.scalar_projections) out.insert(out.end(), element.begin(), element.end());
  put_binding_values(out, body.output_aliases);
  return out;
}

std::array<std::uint8_t, 8> jit_parameter_binding(std::uint8_t tag, std::uint32_t index) {
  // Bytes 1 to 3 stay zero, which puts the index at offset 4: tag 2 with index 258 gives 02 00 00
  // 00 02 01 00 00.
  std::array<std::uint8_t, 8> out{tag, 0, 0, 0};
  store_le<std::uint32_t>(out.data() + 4, index);
  return out;
}

std::array<std::uint8_t, 8> jit_plane_projection(std::uint8_t tag, std::uint8_t operand, std::uint16_t component,
                                                 std::uint8_t imaginary) {
  // The component overwrites the two zeros at offsets 2 and 3; the last three bytes stay zero.
  std::array<std::uint8_t, 8> out{tag, operand, 0, 0, imaginary, 0, 0, 0};
  store_le<std::uint16_t>(out.data() + 2, component);
  return out;
}

std::array<std::uint8_t, 16> jit_scalar_projection(std::uint8_t tag, std::uint8_t imaginary, std::uint32_t index,
                                                   std::uint64_t bits) {
  // The initializer names two bytes and the language zeroes the rest, so bytes 2 and 3 are zero
  // once the index and the bits are stored.
  std::array<std::uint8_t, 16> out{tag, imaginary};
  store_le<std::uint32_t>(out.data() + 4, index);
  store_le<std::uint64_t>(out.data() + 8, bits);
  return out;
}

std::vector<std::uint8_t> native_record_body(std::uint32_t prepared_kernel_id, std::uint8_t coupling_flag,
                                             std::uint64_t real_bits, std::uint64_t imaginary_bits,
                                             const std::string& library_path, const std::string& entry_point) {
  // The fixed fields take 24 bytes and the two length prefixes eight, so the body is 32 bytes plus
  // both texts.
  std::vector<std::uint8_t> out;
  put_binding_le<std::uint32_t>(out, prepared_kernel_id);
  put_binding_le<std::uint32_t>(out, coupling_flag);  // the flag and three reserved zero bytes
  put_binding_le<std::uint64_t>(out, real_bits);
  put_binding_le<std::uint64_t>(out, imaginary_bits);
  put_binding_text(out, library_path);
  put_binding_text(out, entry_point);
  return out;
}

}  // namespace trindle::test
