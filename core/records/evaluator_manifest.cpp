#include "records/evaluator_manifest.hpp"

#include "json/record.hpp"

namespace trindle {

// ---------------------------------------------------------------------------------------------
// Compiled application descriptors.

const RecordSpec& json_record_spec(const OstrelPlaneApplicationManifest*) {
  using R = OstrelPlaneApplicationManifest;
  static const RecordSpec spec = make_record_spec<R>("OstrelPlaneApplicationManifest", kManifestRecords, {
      field<&R::application_path>("application_path"),
      field<&R::application_abi>("application_abi"),
      field<&R::storage_abi>("storage_abi"),
      field<&R::element_layout>("element_layout"),
      field<&R::descriptor_order>("descriptor_order"),
      field<&R::input_complex_count, Usize>("input_complex_count"),
      field<&R::output_complex_count, Usize>("output_complex_count"),
      field<&R::input_plane_count, Usize>("input_plane_count"),
      field<&R::output_plane_count, Usize>("output_plane_count"),
      field<&R::compiler_type>("compiler_type"),
      field<&R::translation_mode>("translation_mode"),
      field<&R::optimization_level>("optimization_level"),
      field<&R::simd>("simd"),
      field<&R::complex>("complex"),
      field<&R::fast_math>("fast_math"),
      field<&R::fast_complex>("fast_complex"),
      field<&R::compression>("compression"),
      field<&R::threading>("threading"),
      field<&R::direct_arena>("direct_arena"),
      field<&R::source_digest>("source_digest"),
      field<&R::target>("target"),
  });
  return spec;
}

OstrelPlaneApplicationManifest OstrelPlaneApplicationManifest::deserialize_from_value(const JsonValue& value) {
  return read_json_value<OstrelPlaneApplicationManifest>(value);
}

std::size_t OstrelPlaneApplicationManifest::field_index(std::string_view key) {
  return lookup_field(json_record_spec(static_cast<const OstrelPlaneApplicationManifest*>(nullptr)), key);
}

std::size_t OstrelPlaneApplicationManifest::field_index_bytes(ByteSpan key) {
  return lookup_field_bytes(json_record_spec(static_cast<const OstrelPlaneApplicationManifest*>(nullptr)), key);
}

const RecordSpec& json_record_spec(const NativeCompiledDirectTargetManifest*) {
  using R = NativeCompiledDirectTargetManifest;
  static const RecordSpec spec = make_record_spec<R>("NativeCompiledDirectTargetManifest", kManifestRecords, {
      field<&R::triple>("triple"),
      field<&R::cpu_features>("cpu_features"),
  });
  return spec;
}

std::size_t NativeCompiledDirectTargetManifest::field_index_bytes(ByteSpan key) {
  return lookup_field_bytes(json_record_spec(static_cast<const NativeCompiledDirectTargetManifest*>(nullptr)), key);
}

const RecordSpec& json_record_spec(const NativeCompiledDirectApplicationManifest*) {
  using R = NativeCompiledDirectApplicationManifest;
  static const RecordSpec spec = make_record_spec<R>("NativeCompiledDirectApplicationManifest", kManifestRecords, {
      field<&R::application_abi>("application_abi"),
      field<&R::function_name>("function_name"),
      field<&R::source_path>("source_path"),
      field<&R::library_path>("library_path"),
      field<&R::target>("target"),
      field<&R::evaluator_state_sha256>("evaluator_state_sha256"),
      field<&R::instruction_count>("instruction_count"),
      field<&R::temporary_count>("temporary_count"),
      field<&R::input_plane_count>("input_plane_count"),
      field<&R::scalar_input_count>("scalar_input_count"),
      field<&R::output_plane_count>("output_plane_count"),
      field<&R::simd_lane_width>("simd_lane_width"),
      field<&R::logical_stack_bytes>("logical_stack_bytes"),
      field<&R::output_semantics>("output_semantics"),
  });
  return spec;
}

std::size_t NativeCompiledDirectApplicationManifest::field_index(std::string_view key) {
  return lookup_field(json_record_spec(static_cast<const NativeCompiledDirectApplicationManifest*>(nullptr)), key);
}

std::size_t NativeCompiledDirectApplicationManifest::field_index_bytes(ByteSpan key) {
  return lookup_field_bytes(json_record_spec(static_cast<const NativeCompiledDirectApplicationManifest*>(nullptr)),
                              key);
}

// ---------------------------------------------------------------------------------------------
// Variant bodies.

const RecordSpec& json_record_spec(const OstrelApplicationEvaluatorManifest*) {
  using R = OstrelApplicationEvaluatorManifest;
  static const RecordSpec spec = make_variant_spec_untyped("EvaluatorManifest::OstrelApplication", kManifestRecords, {
      field<&R::runtime_capability>("runtime_capability"),
      field<&R::application_path>("application_path"),
      field<&R::application_abi>("application_abi"),
      field<&R::input_len, Usize>("input_len"),
      field<&R::output_len, Usize>("output_len"),
      field<&R::element_layout>("element_layout"),
      field<&R::batch_layout>("batch_layout"),
      field<&R::compiler_type>("compiler_type"),
      field<&R::translation_mode>("translation_mode"),
      field<&R::optimization_level>("optimization_level"),
      field<&R::word_bits>("word_bits"),
      field<&R::endianness>("endianness"),
      field<&R::required_defuns>("required_defuns"),
      field<&R::plane_application>("plane_application", Presence::OptionalDefaulted),
      field<&R::evaluator_state_path>("evaluator_state_path", Presence::Optional),
      field<&R::evaluator_state_runtime_capability>("evaluator_state_runtime_capability", Presence::Optional),
  });
  return spec;
}

std::size_t OstrelApplicationEvaluatorManifest::field_index(std::string_view key) {
  return lookup_field(json_record_spec(static_cast<const OstrelApplicationEvaluatorManifest*>(nullptr)), key);
}

std::size_t OstrelApplicationEvaluatorManifest::field_index_bytes(ByteSpan key) {
  return lookup_field_bytes(json_record_spec(static_cast<const OstrelApplicationEvaluatorManifest*>(nullptr)), key);
}

const RecordSpec& json_record_spec(const JitEvaluatorManifest*) {
  using R = JitEvaluatorManifest;
  static const RecordSpec spec = make_variant_spec_untyped("EvaluatorManifest::Jit", kManifestRecords, {
      field<&R::runtime_capability>("runtime_capability"),
      field<&R::input_len, Usize>("input_len"),
      field<&R::output_len, Usize>("output_len"),
      field<&R::evaluator_state_path>("evaluator_state_path"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const CompiledComplexEvaluatorManifest*) {
  using R = CompiledComplexEvaluatorManifest;
  static const RecordSpec spec = make_variant_spec_untyped("EvaluatorManifest::CompiledComplex", kManifestRecords, {
      field<&R::runtime_capability>("runtime_capability"),
      field<&R::function_name>("function_name"),
      field<&R::input_len, Usize>("input_len"),
      field<&R::output_len, Usize>("output_len"),
      field<&R::library_path>("library_path"),
      field<&R::evaluator_state_path>("evaluator_state_path", Presence::Optional),
      field<&R::number_type>("number_type"),
      field<&R::native_direct_application>("native_direct_application", Presence::OptionalDefaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ChunkedEvaluatorManifest*) {
  using R = ChunkedEvaluatorManifest;
  static const RecordSpec spec = make_variant_spec_untyped("EvaluatorManifest::Chunked", kManifestRecords, {
      field<&R::required_runtime_capabilities>("required_runtime_capabilities"),
      field<&R::input_len, OptionalOf<Usize>>("input_len", Presence::OptionalDefaulted),
      field<&R::chunk_input_indices, OptionalOf<ListOf<ListOf<Usize>>>>("chunk_input_indices",
                                                                       Presence::OptionalDefaulted),
      field<&R::chunks, ListOf<EvaluatorChunkCodec>>("chunks"),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// The union.

const UnionSpec& json_union_spec(const EvaluatorManifest*) {
  static const UnionSpec spec = [] {
    UnionSpec made = make_union_spec<EvaluatorManifest>(
        "EvaluatorManifest", "kind", kManifestRecords,
        {"ostrel-application-evaluator", "jit-quillara-evaluator", "compiled-complex-evaluator",
         "chunked-quillara-evaluator"});
    made.tag_checked_in_place = true;
    return made;
  }();
  return spec;
}

EvaluatorManifest EvaluatorManifest::deserialize_from_value(const JsonValue& value) {
  return read_json_value<EvaluatorManifest>(value);
}

std::size_t EvaluatorManifest::tag_variant_index(std::string_view tag) {
  return lookup_variant(json_union_spec(static_cast<const EvaluatorManifest*>(nullptr)).tags, tag);
}

std::size_t EvaluatorManifest::tag_variant_index_bytes(ByteSpan tag) {
  return lookup_variant_bytes(json_union_spec(static_cast<const EvaluatorManifest*>(nullptr)).tags, tag);
}

// A chunk's tag may also be the variant's position; it is read where it stands, so a chunk nested
// at any depth is read from the one read-ahead value of the outermost evaluator.
void EvaluatorChunkCodec::read(const JsonValue& value, JsonValueContext& context, EvaluatorManifest& out) {
  read_union_value(json_union_spec(static_cast<const EvaluatorManifest*>(nullptr)), value, context, &out,
                   UnionTags::NamesOrPositions);
}

void EvaluatorChunkCodec::read(JsonTextReader& reader, EvaluatorManifest& out) {
  read_ahead(
      reader,
      [](const JsonValue& value, JsonValueContext& context, void* target) {
        read(value, context, *static_cast<EvaluatorManifest*>(target));
      },
      &out);
}

}  // namespace trindle
