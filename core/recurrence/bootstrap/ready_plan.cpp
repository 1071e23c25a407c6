#include "recurrence/bootstrap/ready_plan.hpp"

#include "compact/record.hpp"
#include "recurrence/bootstrap/bootstrap_codec.hpp"

namespace trindle {
namespace {

RecurrenceRuntimeContainer decode_ready_container(RecordDecoder& decoder) {
  RecurrenceRuntimeContainer out;
  out.kind = bootstrap_decode_string(decoder);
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

void bootstrap_encode_ready_plan(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyPlan& plan) {
  const RecurrenceRuntimeContainer& container = plan.runtime_schedule;
  write_text(out, container.kind);
  write_varint_u16(out, container.schema_version);
  write_text(out, container.storage_abi);
  write_text(out, container.path);
  write_text(out, container.plan_member_path);
  write_varint_u64(out, container.size_bytes);
  write_text(out, container.sha256);
  write_varint_u64(out, container.member_count);
  write_varint_u64(out, container.unpacked_size_bytes);
  write_text(out, container.index_sha256);

  const RecurrenceProcessBinding& binding = plan.process_binding;
  write_text(out, binding.abi);
  write_text(out, binding.process_id);
  write_text(out, binding.schedule_digest);
  write_text(out, binding.native_schedule_semantic_digest);
  write_text(out, binding.process_digest);
  write_text(out, binding.process_semantic_digest);
  bootstrap_encode_u64_vec(out, binding.process_support_words);
  RecurrenceProcessRemap::encode(binding.remap, out);
  write_text(out, binding.path);
  write_varint_u64(out, binding.size_bytes);
  write_text(out, binding.sha256);

  const RecurrenceRuntimeContainerMember& member = plan.runtime_container_member;
  write_text(out, member.path);
  write_varint_u64(out, member.size_bytes);
  write_text(out, member.sha256);
  write_varint_u64(out, member.container_size_bytes);

  write_option_presence(out, plan.color_projection_certificate.has_value());
  if (const auto& certificate = plan.color_projection_certificate) {
    write_text(out, certificate->path);
    write_varint_u16(out, certificate->schema_version);
    write_text(out, certificate->proof_kind);
    write_bool(out, certificate->publishable);
    write_varint_u64(out, certificate->size_bytes);
    write_text(out, certificate->sha256);
  }
  write_option_presence(out, plan.helicity_dispatch.has_value());
  if (const auto& dispatch = plan.helicity_dispatch) {
    write_text(out, dispatch->abi);
    write_text(out, dispatch->path);
    write_varint_u64(out, dispatch->size_bytes);
    write_text(out, dispatch->sha256);
    write_text(out, dispatch->base_runtime_layout_digest);
    write_varint_u64(out, dispatch->resolved_helicity_count);
  }
}

}  // namespace trindle
