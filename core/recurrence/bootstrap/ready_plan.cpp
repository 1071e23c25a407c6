/*
 * Codes the process-ready plan of a bootstrap image: a set of decode helpers, one per referenced
 * record, and one writer that lays the same records out in the same order. The writer is a
 * template over the sink, so the encode functions and the size functions walk identical fields and
 * a computed size matches the bytes written. The remap inside the process binding is handed to its
 * own codec, and the helicity dispatch has a separate writer because it is also encoded alone. A
 * last function builds a plan from a manifest's plan summary.
 */
#include "recurrence/bootstrap/ready_plan.hpp"

#include "compact/record.hpp"
#include "compact/record_sink.hpp"
#include "compact/bootstrap_codec.hpp"

namespace trindle {
namespace {

// Fields are assigned one statement at a time because each read moves the decoder on; the order of
// these lines is the wire order and must stay equal to the container block of `put_ready_plan`.
RecurrenceRuntimeContainer decode_ready_container(RecordDecoder& decoder) {
  RecurrenceRuntimeContainer out;
  out.kind = bootstrap_decode_string(decoder);
  // The writer sends this through `u64`, yet the 16-bit reader fits it, since a small value has
  // the same shortest form at either width: 3 is one byte in both.
  out.schema_version = read_varint_u16(decoder);
  out.storage_abi = bootstrap_decode_string(decoder);
  out.path = bootstrap_decode_string(decoder);
  out.plan_member_path = bootstrap_decode_string(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  out.member_count = read_varint_u64(decoder);
  out.unpacked_size_bytes = read_varint_u64(decoder);
  out.index_sha256 = bootstrap_decode_string(decoder);
  return out;
}

RecurrenceProcessBinding decode_ready_binding(RecordDecoder& decoder) {
  RecurrenceProcessBinding out;
  out.abi = bootstrap_decode_string(decoder);
  out.process_id = bootstrap_decode_string(decoder);
  out.schedule_digest = bootstrap_decode_string(decoder);
  out.native_schedule_semantic_digest = bootstrap_decode_string(decoder);
  out.process_digest = bootstrap_decode_string(decoder);
  out.process_semantic_digest = bootstrap_decode_string(decoder);
  out.process_support_words = bootstrap_decode_u64_vec(decoder);
  // The remap stands in the middle of the binding with no length in front of it, so its decoder
  // has to consume exactly its own bytes for the path after it to be read from the right place.
  out.remap = decode_process_remap(decoder);
  out.path = bootstrap_decode_string(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  return out;
}

RecurrenceRuntimeContainerMember decode_ready_member(RecordDecoder& decoder) {
  RecurrenceRuntimeContainerMember out;
  out.path = bootstrap_decode_string(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  out.container_size_bytes = read_varint_u64(decoder);
  return out;
}

RecurrenceColorProjectionCertificate decode_ready_certificate(RecordDecoder& decoder) {
  RecurrenceColorProjectionCertificate out;
  out.path = bootstrap_decode_string(decoder);
  out.schema_version = read_varint_u16(decoder);
  out.proof_kind = bootstrap_decode_string(decoder);
  out.publishable = read_bool(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  return out;
}

RecurrenceHelicityDispatchReference decode_ready_dispatch(RecordDecoder& decoder) {
  RecurrenceHelicityDispatchReference out;
  out.abi = bootstrap_decode_string(decoder);
  out.path = bootstrap_decode_string(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  out.base_runtime_layout_digest = bootstrap_decode_string(decoder);
  out.resolved_helicity_count = read_varint_u64(decoder);
  return out;
}

}  // namespace

// The three required records come first, with no marker between them. Each optional record is led
// by a presence byte: 0 leaves the field empty and reading goes on at the next byte, 1 means the
// record follows.
RecurrenceProcessReadyPlan decode_process_ready_plan(RecordDecoder& decoder) {
  RecurrenceProcessReadyPlan out;
  out.runtime_schedule = decode_ready_container(decoder);
  out.process_binding = decode_ready_binding(decoder);
  out.runtime_container_member = decode_ready_member(decoder);
  if (read_option_presence(decoder, "Option<RecurrenceColorProjectionCertificate>")) {
    out.color_projection_certificate = decode_ready_certificate(decoder);
  }
  if (read_option_presence(decoder, "Option<RecurrenceHelicityDispatchReference>")) {
    out.helicity_dispatch = decode_ready_dispatch(decoder);
  }
  return out;
}

namespace {

// These two overloads let the templated plan writer call the remap's codec, which takes a byte
// vector or a running total and not a sink. This one appends to the vector the sink is already
// filling, so the remap lands between the fields around it.
void put_remap(RecordByteSink& sink, const RecurrenceProcessRemap& remap) {
  RecurrenceProcessRemap::encode(remap, sink.buffer());
}

// The length is gathered in a local that starts at zero, because `encoded_len` adds to what it is
// given, and is then added to the sink's total. Both overloads must stand above `put_ready_plan`,
// since the template finds names of this unnamed namespace only if they are declared before it.
void put_remap(RecordSizeSink& sink, const RecurrenceProcessRemap& remap) {
  std::uint64_t total = 0;
  RecurrenceProcessRemap::encoded_len(remap, total);
  sink.add(total);
}

// An absent dispatch is the single byte 0, so its size is 1 and not 0.
template <typename Sink>
void put_helicity_dispatch(Sink& sink, const std::optional<RecurrenceHelicityDispatchReference>& value) {
  sink.presence(value.has_value());
  if (!value) return;
  sink.text(value->abi);
  sink.text(value->path);
  sink.u64(value->size_bytes);
  sink.text(value->sha256);
  sink.text(value->base_runtime_layout_digest);
  sink.u64(value->resolved_helicity_count);
}

template <typename Sink>
void put_ready_plan(Sink& sink, const RecurrenceProcessReadyPlan& plan) {
  const RecurrenceRuntimeContainer& container = plan.runtime_schedule;
  sink.text(container.kind);
  sink.u64(container.schema_version);
  sink.text(container.storage_abi);
  sink.text(container.path);
  sink.text(container.plan_member_path);
  sink.u64(container.size_bytes);
  sink.text(container.sha256);
  sink.u64(container.member_count);
  sink.u64(container.unpacked_size_bytes);
  sink.text(container.index_sha256);

  const RecurrenceProcessBinding& binding = plan.process_binding;
  sink.text(binding.abi);
  sink.text(binding.process_id);
  sink.text(binding.schedule_digest);
  sink.text(binding.native_schedule_semantic_digest);
  sink.text(binding.process_digest);
  sink.text(binding.process_semantic_digest);
  put_unsigned_sequence<Sink, std::uint64_t>(sink, binding.process_support_words);
  put_remap(sink, binding.remap);
  sink.text(binding.path);
  sink.u64(binding.size_bytes);
  sink.text(binding.sha256);

  const RecurrenceRuntimeContainerMember& member = plan.runtime_container_member;
  sink.text(member.path);
  sink.u64(member.size_bytes);
  sink.text(member.sha256);
  sink.u64(member.container_size_bytes);

  // The presence byte is written outside the branch so that an absent certificate still leaves its
  // 0; without it the decoder would take the next field's byte for the marker.
  sink.presence(plan.color_projection_certificate.has_value());
  if (const auto& certificate = plan.color_projection_certificate) {
    sink.text(certificate->path);
    sink.u64(certificate->schema_version);
    sink.text(certificate->proof_kind);
    sink.boolean(certificate->publishable);
    sink.u64(certificate->size_bytes);
    sink.text(certificate->sha256);
  }
  // The dispatch is the plan's tail, so its bytes here equal those of
  // `bootstrap_encode_helicity_dispatch`. If a plan takes 900 bytes and its dispatch 120, the
  // dispatch starts at offset 780 of the plan. A field added after it would break that relation.
  put_helicity_dispatch(sink, plan.helicity_dispatch);
}

}  // namespace

void bootstrap_encode_ready_plan(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyPlan& plan) {
  RecordByteSink sink(out);
  put_ready_plan(sink, plan);
}

std::uint64_t bootstrap_ready_plan_size(const RecurrenceProcessReadyPlan& plan) {
  RecordSizeSink sink;
  put_ready_plan(sink, plan);
  return sink.total();
}

void bootstrap_encode_helicity_dispatch(std::vector<std::uint8_t>& out,
                                        const std::optional<RecurrenceHelicityDispatchReference>& dispatch) {
  RecordByteSink sink(out);
  put_helicity_dispatch(sink, dispatch);
}

std::uint64_t bootstrap_helicity_dispatch_size(const std::optional<RecurrenceHelicityDispatchReference>& dispatch) {
  RecordSizeSink sink;
  put_helicity_dispatch(sink, dispatch);
  return sink.total();
}

RecurrenceProcessReadyPlan project_bootstrap_plan_record(const RecurrencePlanSummary& plan) {
  const RecurrenceInspectionSummary& inspection = plan.inspection_summary;
  // The initializers are matched to the members of `RecurrenceProcessReadyPlan` by position, so
  // this list has to follow their declared order. The member and the certificate come from the
  // inspection summary, the other three from the plan summary itself.
  return {plan.runtime_schedule, plan.process_binding, inspection.runtime_container_member,
          inspection.color_projection_certificate, plan.helicity_dispatch};
}

}  // namespace trindle
