/*
 * Writes and reads the compact binary form of a process remap and of the sparse bijection tables
 * inside it, and lists the fields of both records for JSON. One writer template per record runs
 * against two sinks, one that appends bytes and one that adds up lengths, so a length comes from
 * the same walk as the bytes. The encoding carries no field names or tags, so a decoder must read
 * in exactly the order its writer writes.
 */
#include "recurrence/bootstrap/process_remap.hpp"

#include "compact/record.hpp"
#include "compact/record_sink.hpp"
#include "json/record.hpp"
#include "compact/bootstrap_codec.hpp"

namespace trindle {

namespace {

// A table with count 5 that swaps 1 and 3 holds the changes (1, 3) and (3, 1) and is written as 5,
// 2, 1, 3, 3, 1: the domain size, the number of pairs, then the pairs. The u32 values can go
// through the u64 writer because the variable-length form depends on the value, not on its width.
template <typename Sink>
void put_sparse_bijection(Sink& sink, const RecurrenceSparseBijection& record) {
  sink.u64(record.count);
  sink.u64(record.changes.size());
  for (const auto& [first, second] : record.changes) {
    sink.u64(first);
    sink.u64(second);
  }
}

// The four u32 lists from the state offsets to the sector ids stand side by side with nothing to
// tell them apart, so swapping two of these lines without the matching change in
// `decode_process_remap` would still decode, with the values in the wrong fields.
template <typename Sink>
void put_process_remap(Sink& sink, const RecurrenceProcessRemap& record) {
  sink.text(record.bijection_digest);
  put_unsigned_sequence<Sink, std::uint32_t>(sink, record.source_slots);
  put_i32_sequence(sink, record.source_momentum_signs);
  put_i32_sequence(sink, record.source_helicity_signs);
  put_unsigned_sequence<Sink, std::uint32_t>(sink, record.source_state_offsets);
  put_unsigned_sequence<Sink, std::uint32_t>(sink, record.source_state_indices);
  put_unsigned_sequence<Sink, std::uint32_t>(sink, record.public_flow_ids);
  put_unsigned_sequence<Sink, std::uint32_t>(sink, record.physical_sector_ids);
  put_sparse_bijection(sink, record.state_templates);
  put_sparse_bijection(sink, record.source_templates);
  put_sparse_bijection(sink, record.direct_executors);
  put_sparse_bijection(sink, record.parameter_slots);
}

}  // namespace

void RecurrenceSparseBijection::encode(const RecurrenceSparseBijection& record, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_sparse_bijection(sink, record);
}

void RecurrenceSparseBijection::encoded_len(const RecurrenceSparseBijection& record, std::uint64_t& total) {
  RecordSizeSink sink;
  put_sparse_bijection(sink, record);
  // The length is added and not assigned, so one variable can sum several records; the caller sets
  // its starting value.
  total += sink.total();
}

void RecurrenceProcessRemap::encode(const RecurrenceProcessRemap& record, std::vector<std::uint8_t>& out) {
  RecordByteSink sink(out);
  put_process_remap(sink, record);
}

void RecurrenceProcessRemap::encoded_len(const RecurrenceProcessRemap& record, std::uint64_t& total) {
  RecordSizeSink sink;
  put_process_remap(sink, record);
  total += sink.total();
}

namespace {
// The element charge of a change: a pair of u32.
constexpr std::uint64_t kBijectionChangeCharge = 2 * kChargeU32;
}  // namespace

RecurrenceSparseBijection decode_sparse_bijection(RecordDecoder& decoder) {
  RecurrenceSparseBijection out;
  out.count = read_varint_u32(decoder);
  // The charge is per declared pair and comes before the pairs themselves: a list that declares
  // 1000 changes costs 2000 times `kChargeU32` up front.
  out.changes = read_sequence<std::pair<std::uint32_t, std::uint32_t>>(decoder, kBijectionChangeCharge, [](RecordDecoder& d) {
    const std::uint32_t first = read_varint_u32(d);
    return std::pair{first, read_varint_u32(d)};
  });
  return out;
}

RecurrenceProcessRemap decode_process_remap(RecordDecoder& decoder) {
  RecurrenceProcessRemap out;
  out.bijection_digest = bootstrap_decode_string(decoder);
  out.source_slots = bootstrap_decode_u32_vec(decoder);
  out.source_momentum_signs = bootstrap_decode_i32_vec(decoder);
  out.source_helicity_signs = bootstrap_decode_i32_vec(decoder);
  out.source_state_offsets = bootstrap_decode_u32_vec(decoder);
  out.source_state_indices = bootstrap_decode_u32_vec(decoder);
  out.public_flow_ids = bootstrap_decode_u32_vec(decoder);
  out.physical_sector_ids = bootstrap_decode_u32_vec(decoder);
  out.state_templates = decode_sparse_bijection(decoder);
  out.source_templates = decode_sparse_bijection(decoder);
  out.direct_executors = decode_sparse_bijection(decoder);
  out.parameter_slots = decode_sparse_bijection(decoder);
  return out;
}

const RecordSpec& json_record_spec(const RecurrenceSparseBijection*) {
  using R = RecurrenceSparseBijection;
  // The spec is built once, on the first call, and lives until the program ends, so the returned
  // reference stays valid. The pointer parameter has no name because its type alone picks the
  // overload.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceSparseBijection", kManifestRecords, {
      field<&R::count>("count"),
      field<&R::changes>("changes"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceProcessRemap*) {
  using R = RecurrenceProcessRemap;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceProcessRemap", kManifestRecords, {
      field<&R::bijection_digest>("bijection_digest"),
      field<&R::source_slots>("source_slots"),
      field<&R::source_momentum_signs>("source_momentum_signs"),
      field<&R::source_helicity_signs>("source_helicity_signs"),
      field<&R::source_state_offsets>("source_state_offsets"),
      field<&R::source_state_indices>("source_state_indices"),
      field<&R::public_flow_ids>("public_flow_ids"),
      field<&R::physical_sector_ids>("physical_sector_ids"),
      field<&R::state_templates>("state_templates"),
      field<&R::source_templates>("source_templates"),
      field<&R::direct_executors>("direct_executors"),
      field<&R::parameter_slots>("parameter_slots"),
  });
  return spec;
}

}  // namespace trindle
