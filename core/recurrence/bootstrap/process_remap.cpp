#include "recurrence/bootstrap/process_remap.hpp"

#include "compact/record.hpp"
#include "recurrence/bootstrap/bootstrap_codec.hpp"

namespace trindle {

void RecurrenceSparseBijection::encode(const RecurrenceSparseBijection& record, std::vector<std::uint8_t>& out) {
  write_varint_u32(out, record.count);
  write_varint_u64(out, record.changes.size());
  for (const auto& [first, second] : record.changes) {
    write_varint_u32(out, first);
    write_varint_u32(out, second);
  }
}

void RecurrenceSparseBijection::encoded_len(const RecurrenceSparseBijection& record, std::uint64_t& total) {
  total += varint_size(record.count) + varint_size(record.changes.size());
  for (const auto& [first, second] : record.changes) total += varint_size(first) + varint_size(second);
}

void RecurrenceProcessRemap::encode(const RecurrenceProcessRemap& record, std::vector<std::uint8_t>& out) {
  bootstrap_encode_bytes(out, std::string_view(record.bijection_digest));
  bootstrap_encode_u32_vec(out, record.source_slots);
  bootstrap_encode_i32_vec(out, record.source_momentum_signs);
  bootstrap_encode_i32_vec(out, record.source_helicity_signs);
  bootstrap_encode_u32_vec(out, record.source_state_offsets);
  bootstrap_encode_u32_vec(out, record.source_state_indices);
  bootstrap_encode_u32_vec(out, record.public_flow_ids);
  bootstrap_encode_u32_vec(out, record.physical_sector_ids);
  RecurrenceSparseBijection::encode(record.state_templates, out);
  RecurrenceSparseBijection::encode(record.source_templates, out);
  RecurrenceSparseBijection::encode(record.direct_executors, out);
  RecurrenceSparseBijection::encode(record.parameter_slots, out);
}

}  // namespace trindle
