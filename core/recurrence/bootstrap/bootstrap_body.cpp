/*
 * Turns a bootstrap body into its compact record encoding and back. The writers are templates over
 * the sink, so one traversal either appends bytes (RecordByteSink) or adds up lengths
 * (RecordSizeSink); the recipe alone has a separate overload for each sink. The encoding is
 * positional: the writers emit no field names, so the decode functions have to read the fields in
 * exactly the order the put functions write them. A field added or moved on one side must change
 * on the other, or the fields after it are read from the wrong bytes.
 */
#include "recurrence/bootstrap/bootstrap_body.hpp"

#include "compact/record.hpp"
#include "compact/record_sink.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/ready_recipe_codec.hpp"

namespace trindle {
namespace {

// Up-front charges of one declared element.
constexpr std::uint64_t kProcessAliasCharge = 96;
// Charged against the decode budget for each payload a body declares. With the 128 MiB budget, a
// declared count above 838,860 cannot fit at 160 apiece, whatever bytes follow it.
constexpr std::uint64_t kPayloadCharge = 160;

// Upper bound for the role index in decode_body_payload. The writer casts the role without a
// bound, so an enumerator added after SdkMetadata needs this constant moved with it.
constexpr std::uint32_t kLastPayloadRole = static_cast<std::uint32_t>(PayloadRole::SdkMetadata);

// ---------------------------------------------------------------------------------------------
// Writers, once for both sinks.

void put_body_recipe(RecordByteSink& sink, const RecurrenceProcessReadyRecipe& recipe) {
  // The recipe codec appends to a byte vector rather than a sink, so it gets the sink's own buffer
  // and its bytes land directly behind the fields already written.
  bootstrap_encode_recurrence_section(sink.buffer(), recipe);
}
void put_body_recipe(RecordSizeSink& sink, const RecurrenceProcessReadyRecipe& recipe) {
  // Has to equal the number of bytes the overload above appends. The image encoder sizes its
  // buffer from this sum and asserts the result.
  sink.add(bootstrap_recurrence_section_size(recipe));
}

// Serves both the producer's target and the optional target of a payload, so a change here alters
// both places in the encoding.
template <typename Sink>
void put_body_target(Sink& sink, const Target& target) {
  sink.text(target.triple);
  put_text_sequence(sink, target.cpu_features);
}

template <typename Sink>
void put_body_producer(Sink& sink, const Producer& producer) {
  sink.text(producer.distribution);
  sink.text(producer.version);
  const VersionSet& versions = producer.versions;
  sink.u64(versions.python_api);
  sink.u64(versions.toml);
  sink.u64(versions.compiled_model);
  sink.u64(versions.process_artifact);
  sink.u64(versions.runtime_physics);
  // An optional text in the middle of the version numbers; the reader must take it between
  // runtime_physics and c_abi.
  put_option_text(sink, versions.quillara_serialization);
  sink.u64(versions.c_abi);
  put_body_target(sink, producer.target);
  put_option_text(sink, producer.git_revision);
  put_option_text(sink, producer.native_build_inputs_sha256);
}

template <typename Sink>
void put_body_runtime(Sink& sink, const ArtifactRuntime& runtime) {
  sink.text(runtime.engine);
  sink.text(runtime.engine_version);
  sink.text(runtime.evaluator_manifest_path);
  put_text_sequence(sink, runtime.required_runtime_capabilities);
  put_option_text(sink, runtime.api_bundle_path);
}

// The count goes first, then the aliases back to back, so an empty list is just a zero count.
// bootstrap_encode_process_aliases shares this writer, and the records that use it change along
// with the body.
template <typename Sink>
void put_body_aliases(Sink& sink, std::span<const ProcessAlias> aliases) {
  sink.u64(aliases.size());
  for (const ProcessAlias& alias : aliases) {
    sink.text(alias.id);
    sink.text(alias.expression);
    put_i32_sequence(sink, alias.external_pdgs);
    // Written as 64-bit unsigned values, to match bootstrap_decode_u64_vec on the reading side.
    put_unsigned_sequence<Sink, std::uint64_t>(sink, alias.external_permutation);
  }
}

template <typename Sink>
void put_body_process(Sink& sink, const ArtifactProcess& process) {
  sink.text(process.id);
  sink.text(process.expression);
  sink.text(process.color_accuracy);
  put_i32_sequence(sink, process.external_pdgs);
  sink.text(process.physics_path);
  put_text_sequence(sink, process.required_runtime_capabilities);
  put_body_aliases(sink, process.aliases);
}

template <typename Sink>
void put_body_payloads(Sink& sink, std::span<const Payload> payloads) {
  sink.u64(payloads.size());
  for (const Payload& payload : payloads) {
    sink.text(payload.path);
    // The role is stored as its enumerator number, so reordering PayloadRole would change the
    // meaning of images already written.
    sink.u64(static_cast<std::uint32_t>(payload.role));
    sink.text(payload.media_type);
    sink.u64(payload.size_bytes);
    sink.text(payload.sha256);
    sink.boolean(payload.executable);
    // The presence mark is written even for an absent target, because
    // bootstrap_decode_option_target reads it to decide whether a target follows.
    sink.presence(payload.target.has_value());
    if (payload.target) put_body_target(sink, *payload.target);
    put_option_text(sink, payload.process_id);
  }
}

template <typename Sink>
void put_body_container(Sink& sink, const EvaluatorPayloadContainerExtension& container) {
  sink.text(container.kind);
  sink.u64(container.schema_version);
  sink.text(container.storage_abi);
  sink.text(container.path);
  sink.u64(container.member_count);
  sink.u64(container.unpacked_size_bytes);
  sink.text(container.index_sha256);
}

// Fixes the order of the whole body, mirrored by decode_recurrence_bootstrap_body. Measuring and
// encoding both run through here, which keeps the computed length in step with the bytes.
template <typename Sink>
void put_whole_body(Sink& sink, const RecurrenceBootstrapBody& body) {
  sink.u64(body.schema_version);
  put_body_producer(sink, body.producer);
  put_body_runtime(sink, body.runtime);
  put_body_process(sink, body.process);
  put_body_payloads(sink, body.payloads);
  put_body_container(sink, body.evaluator_payload_container);
  sink.text(body.evaluator_manifest_source_path);
  sink.text(body.evaluator_manifest_source_sha256);
  sink.text(body.runtime_physics_source_path);
  sink.text(body.runtime_physics_source_sha256);
  // Overload resolution on the sink type picks either the recipe encoder or its size function.
  put_body_recipe(sink, body.recipe);
  // The physics is embedded as an opaque byte string with a header of its own, so its format can
  // be checked apart from the body's.
  sink.bytes(body.compact_physics);
}

// ---------------------------------------------------------------------------------------------
// Readers.

Target decode_body_target(RecordDecoder& decoder) {
  // Each read advances the decoder, so the order of these statements is part of the format; the
  // same holds for the decoders below.
  Target out;
  out.triple = bootstrap_decode_string(decoder);
  out.cpu_features = bootstrap_decode_string_vec(decoder);
  return out;
}

Producer decode_body_producer(RecordDecoder& decoder) {
  Producer out;
  out.distribution = bootstrap_decode_string(decoder);
  out.version = bootstrap_decode_string(decoder);
  VersionSet& versions = out.versions;
  // The writer passes all the version numbers through u64; the width of each field is chosen here,
  // by the 32-bit read.
  versions.python_api = read_varint_u32(decoder);
  versions.toml = read_varint_u32(decoder);
  versions.compiled_model = read_varint_u32(decoder);
  versions.process_artifact = read_varint_u32(decoder);
  versions.runtime_physics = read_varint_u32(decoder);
  versions.quillara_serialization = bootstrap_decode_option_string(decoder);
  versions.c_abi = read_varint_u32(decoder);
  out.target = decode_body_target(decoder);
  out.git_revision = bootstrap_decode_option_string(decoder);
  out.native_build_inputs_sha256 = bootstrap_decode_option_string(decoder);
  return out;
}

ArtifactRuntime decode_body_runtime(RecordDecoder& decoder) {
  ArtifactRuntime out;
  out.engine = bootstrap_decode_string(decoder);
  out.engine_version = bootstrap_decode_string(decoder);
  out.evaluator_manifest_path = bootstrap_decode_string(decoder);
  out.required_runtime_capabilities = bootstrap_decode_string_vec(decoder);
  out.api_bundle_path = bootstrap_decode_option_string(decoder);
  return out;
}

ArtifactProcess decode_body_process(RecordDecoder& decoder) {
  ArtifactProcess out;
  out.id = bootstrap_decode_string(decoder);
  out.expression = bootstrap_decode_string(decoder);
  out.color_accuracy = bootstrap_decode_string(decoder);
  out.external_pdgs = bootstrap_decode_i32_vec(decoder);
  out.physics_path = bootstrap_decode_string(decoder);
  out.required_runtime_capabilities = bootstrap_decode_string_vec(decoder);
  out.aliases = bootstrap_decode_process_aliases(decoder);
  return out;
}

Payload decode_body_payload(RecordDecoder& decoder) {
  Payload out;
  out.path = bootstrap_decode_string(decoder);
  // The index is read against kLastPayloadRole before the cast, so the bound belongs to the read
  // and the cast itself checks nothing.
  out.role = static_cast<PayloadRole>(read_enum_index(decoder, "PayloadRole", kLastPayloadRole));
  out.media_type = bootstrap_decode_string(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  out.executable = read_bool(decoder);
  out.target = bootstrap_decode_option_target(decoder);
  out.process_id = bootstrap_decode_option_string(decoder);
  return out;
}

EvaluatorPayloadContainerExtension decode_body_container(RecordDecoder& decoder) {
  EvaluatorPayloadContainerExtension out;
  out.kind = bootstrap_decode_string(decoder);
  out.schema_version = read_varint_u32(decoder);
  out.storage_abi = bootstrap_decode_string(decoder);
  out.path = bootstrap_decode_string(decoder);
  out.member_count = read_varint_u64(decoder);
  out.unpacked_size_bytes = read_varint_u64(decoder);
  out.index_sha256 = bootstrap_decode_string(decoder);
  return out;
}

}  // namespace

// Counterpart of the presence mark and target in put_body_payloads. When the mark says absent, no
// target fields are read and the decoder stands at the next field.
std::optional<Target> bootstrap_decode_option_target(RecordDecoder& decoder) {
  if (!read_option_presence(decoder, "Option<Target>")) return std::nullopt;
  return decode_body_target(decoder);
}

// Reads what put_body_aliases writes. The charge is passed along with the element reader so that a
// large declared count is paid for up front, not only as its aliases are decoded.
std::vector<ProcessAlias> bootstrap_decode_process_aliases(RecordDecoder& decoder) {
  return read_sequence<ProcessAlias>(decoder, kProcessAliasCharge, [](RecordDecoder& d) {
    ProcessAlias alias;
    alias.id = bootstrap_decode_string(d);
    alias.expression = bootstrap_decode_string(d);
    alias.external_pdgs = bootstrap_decode_i32_vec(d);
    alias.external_permutation = bootstrap_decode_u64_vec(d);
    return alias;
  });
}

// Appends to `out` and keeps what it already holds. Going through the body's own writer gives
// aliases the same bytes here as inside a body.
void bootstrap_encode_process_aliases(std::vector<std::uint8_t>& out, std::span<const ProcessAlias> aliases) {
  RecordByteSink sink(out);
  put_body_aliases(sink, aliases);
}

// Like the alias encoder, this appends through the body's writer: a count followed by the
// payloads, which decode_body_payload can read one by one.
void bootstrap_encode_payloads(std::vector<std::uint8_t>& out, std::span<const Payload> payloads) {
  RecordByteSink sink(out);
  put_body_payloads(sink, payloads);
}

// Reads the fields in the order of put_whole_body. A throwing read leaves the caller without a
// partial body, since the result is a local until the last field is in.
RecurrenceBootstrapBody decode_recurrence_bootstrap_body(RecordDecoder& decoder) {
  RecurrenceBootstrapBody out;
  out.schema_version = read_varint_u16(decoder);
  out.producer = decode_body_producer(decoder);
  out.runtime = decode_body_runtime(decoder);
  out.process = decode_body_process(decoder);
  // The element reader is the plain function decode_body_payload; the sequence count and its
  // charges are handled by read_sequence.
  out.payloads = read_sequence<Payload>(decoder, kPayloadCharge, decode_body_payload);
  out.evaluator_payload_container = decode_body_container(decoder);
  out.evaluator_manifest_source_path = bootstrap_decode_string(decoder);
  out.evaluator_manifest_source_sha256 = bootstrap_decode_string(decoder);
  out.runtime_physics_source_path = bootstrap_decode_string(decoder);
  out.runtime_physics_source_sha256 = bootstrap_decode_string(decoder);
  out.recipe = bootstrap_decode_recurrence_section(decoder);
  out.compact_physics = bootstrap_decode_bytes(decoder);
  return out;
}

// Existing content of `out` stays in front. The image encoder depends on this: it has already put
// 64 placeholder bytes there for the header.
void encode_recurrence_bootstrap_body(std::vector<std::uint8_t>& out, const RecurrenceBootstrapBody& body) {
  RecordByteSink sink(out);
  put_whole_body(sink, body);
}

// Runs the same traversal with a counting sink, so the length is known before a byte buffer is
// allocated.
std::uint64_t recurrence_bootstrap_body_size(const RecurrenceBootstrapBody& body) {
  RecordSizeSink sink;
  put_whole_body(sink, body);
  return sink.total();
}

}  // namespace trindle
