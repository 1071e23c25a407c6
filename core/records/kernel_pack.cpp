/*
 * Builds the field tables by which the prepared kernel pack's records are read from JSON. The root
 * table refers to member types that have tables of their own, so reading a pack descends from the
 * root into target, kernels and variants, and from a kernel into its input contracts. Each table
 * is a function-local static: built on the first call, then shared by reference for the rest of
 * the program. Its field order is also the element order of the array form. Two root fields use a
 * local codec that keeps text instead of a parsed tree.
 */
#include "records/kernel_pack.hpp"

#include "json/record.hpp"

namespace trindle {
namespace {

// A JSON value kept as its exact text, for a consumer that parses it again; null is none. From
// JSON text the value is checked to be well formed and its text taken from its first to its last
// character. An in-memory value has no text of its own and is kept as its compact JSON text.
struct VerbatimJsonText {
  using value_type = std::optional<std::string>;

  static void read(JsonTextReader& reader, value_type& out) {
    // In JSON only null can begin with n, so one character of lookahead decides the case.
    if (reader.peek() == 'n') {
      reader.read_null();
      out.reset();
      return;
    }
    // The start must be noted before read_value moves the reader on. That call's result is
    // dropped, as it serves only to check the value and step over it. For {"a": 1} starting at
    // offset 40 the reader ends at 48, so eight characters are kept, inner space included.
    const std::size_t start = reader.offset();
    reader.read_value(JsonValueMode::Parsed);
    out.emplace(reader.text().substr(start, reader.offset() - start));
  }

  // Reading the same value here can give other text than reading it from a document: {"a": 1}
  // becomes {"a":1}. The pack's equality compares these strings, so two packs that differ only in
  // such spacing are unequal.
  static void read(const JsonValue& value, JsonValueContext&, value_type& out) {
    if (value.is_null()) {
      out.reset();
    } else {
      out.emplace(to_json_text(value));
    }
  }
};

}  // namespace

// The pointer only selects the overload and is not read, so callers can pass a typed null.
const RecordSpec& json_record_spec(const PreparedKernelInputManifest*) {
  using R = PreparedKernelInputManifest;
  // Optional lets a key be missing from the object form but still demands its array element,
  // unlike OptionalDefaulted in the root table below.
  static const RecordSpec spec = make_record_spec<R>("PreparedKernelInputManifest", kManifestRecords, {
      field<&R::role>("role"),
      field<&R::component>("component"),
      field<&R::symbol>("symbol"),
      field<&R::model_parameter_name>("model_parameter_name", Presence::Optional),
      field<&R::model_parameter_index>("model_parameter_index", Presence::Optional),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PreparedKernelManifest*) {
  using R = PreparedKernelManifest;
  // input_arity is a 64-bit member read through Usize, while output_arity is 32 bits wide here and
  // uses its type's default codec. In the variant table both arities are 64-bit.
  static const RecordSpec spec = make_record_spec<R>("PreparedKernelManifest", kManifestRecords, {
      field<&R::kernel_id>("kernel_id"),
      field<&R::contract_kind>("contract_kind"),
      field<&R::canonical_signature>("canonical_signature"),
      field<&R::input_arity, Usize>("input_arity"),
      field<&R::output_arity>("output_arity"),
      field<&R::input_layout>("input_layout"),
      field<&R::input_contracts>("input_contracts"),
      field<&R::output_layout>("output_layout"),
      field<&R::exact_expressions>("exact_expressions"),
      field<&R::proof_classes>("proof_classes", Presence::Defaulted),
      field<&R::exact_evaluator_state_path>("exact_evaluator_state_path"),
      field<&R::f64_evaluator_manifest>("f64_evaluator_manifest"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PreparedKernelVariantManifest*) {
  using R = PreparedKernelVariantManifest;
  static const RecordSpec spec = make_record_spec<R>("PreparedKernelVariantManifest", kManifestRecords, {
      field<&R::variant_id>("variant_id"),
      field<&R::variant_abi>("variant_abi"),
      field<&R::kind>("kind"),
      field<&R::block_size>("block_size"),
      field<&R::lane_layout>("lane_layout"),
      field<&R::base_kernel_id>("base_kernel_id"),
      field<&R::base_canonical_signature>("base_canonical_signature"),
      field<&R::base_expression_digest>("base_expression_digest"),
      field<&R::base_input_contract_digest>("base_input_contract_digest"),
      field<&R::base_output_contract_digest>("base_output_contract_digest"),
      field<&R::backend>("backend"),
      field<&R::optimization_settings_digest>("optimization_settings_digest"),
      field<&R::input_arity, Usize>("input_arity"),
      field<&R::output_arity, Usize>("output_arity"),
      field<&R::input_lane_stride, Usize>("input_lane_stride"),
      field<&R::output_lane_stride, Usize>("output_lane_stride"),
      field<&R::input_layout>("input_layout"),
      field<&R::output_layout>("output_layout"),
      field<&R::f64_evaluator_manifest>("f64_evaluator_manifest"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PreparedKernelTargetManifest*) {
  using R = PreparedKernelTargetManifest;
  // As the defaulted cpu_features comes last, an array of four elements is complete.
  static const RecordSpec spec = make_record_spec<R>("PreparedKernelTargetManifest", kManifestRecords, {
      field<&R::portable>("portable"),
      field<&R::word_bits>("word_bits"),
      field<&R::endianness>("endianness"),
      field<&R::target_triple>("target_triple"),
      field<&R::cpu_features>("cpu_features", Presence::Defaulted),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PreparedKernelPackManifest*) {
  using R = PreparedKernelPackManifest;
  // A nine-element array is accepted: kernel_variants is then empty and both templates are none. A
  // new required field placed after these three would take that freedom away, and one placed
  // earlier would shift the position of those behind it.
  static const RecordSpec spec = make_record_spec<R>("PreparedKernelPackManifest", kManifestRecords, {
      field<&R::eager_kernel_abi>("eager_kernel_abi"),
      field<&R::backend>("backend"),
      field<&R::optimization_settings>("optimization_settings"),
      field<&R::producer>("producer"),
      field<&R::dependency_abis>("dependency_abis"),
      field<&R::provenance>("provenance"),
      field<&R::target>("target"),
      field<&R::resolver_manifest>("resolver_manifest"),
      field<&R::kernels>("kernels"),
      field<&R::kernel_variants>("kernel_variants", Presence::Defaulted),
      field<&R::recurrence_template, VerbatimJsonText>("recurrence_template", Presence::OptionalDefaulted),
      field<&R::recurrence_direct_template, VerbatimJsonText>("recurrence_direct_template",
                                                              Presence::OptionalDefaulted),
  });
  return spec;
}

}  // namespace trindle
