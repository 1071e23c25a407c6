/*
 * Builds a small but complete prepared kernel pack in memory: a JSON manifest plus the payload
 * files it names, keyed by path. Callers describe kernels as specs, and write_prepared_kernel_pack
 * checks them and hands them to PackBuilder. For the "jit" backend the builder compiles
 * instruction programs into application images; for other backends it generates C source and
 * compiles one shared library. State bytes, function names, strides and digests appear in several
 * places and have to agree, so they come from shared helpers or equal expressions. The remaining
 * functions load direct-table entries, write the pack to disk, or edit a parsed manifest.
 */
#include "support/prepared_kernel_pack.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "evaluator/eager_direct_descriptor.hpp"
#include "native/native_library.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

namespace fs = std::filesystem;

// The variant id "independent-block-4" and the "block4" file stem spell this number out as text,
// so a change here has to be made there too.
constexpr std::uint32_t kPackLanes = 4;
// Serves both as the payload key and as the path written into the manifest, and
// pack_direct_table_entries looks the library up by it.
constexpr std::string_view kPackLibraryPath = "lib/kernels.so";
constexpr std::string_view kPackSourcePath = "src/kernels.c";

JsonValue pack_text(std::string_view text) { return JsonValue(std::string(text)); }
JsonValue pack_count(std::uint64_t value) { return JsonValue(value); }
JsonValue pack_texts(const std::vector<std::string>& items) {
  JsonArray out;
  for (const std::string& item : items) out.push_back(pack_text(item));
  return JsonValue(std::move(out));
}

// Payloads are held as strings; building from the iterator pair keeps zero bytes, which a C-string
// conversion would cut at.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string text_sha256(std::string_view bytes) { return digest_to_text(sha256(bytes)); }

// Output k of lane l reads inputs x[l n + (k + j) % n], j = 0, 1, 2.
std::string lane_chain_program(std::uint64_t inputs, std::uint64_t outputs, std::uint32_t lanes) {
  std::string instructions;
  for (std::uint32_t lane = 0; lane < lanes; ++lane) {
    const std::uint64_t in = lane * inputs;
    for (std::uint64_t k = 0; k < outputs; ++k) {
      const std::uint64_t out = lane * outputs + k;
      if (!instructions.empty()) instructions += ", ";
      // Emits out = x[k] * x[k+1] + x[k+2], with indices wrapping inside the lane. For 3 inputs, 2
      // outputs and lane 1, output k = 1 is written to out 3 from params 4, 5 and 3. The temp
      // shares the output's number, so no two outputs use the same temp. The remainder needs at
      // least one input whenever there is an output.
      instructions += fmt::format("(mul, (temp, {0}), [(param, {1}), (param, {2})], 2), "
                                  "(add, (out, {0}), [(temp, {0}), (param, {3})], 2)",
                                  out, in + k % inputs, in + (k + 1) % inputs, in + (k + 2) % inputs);
    }
  }
  return fmt::format("( [ {} ], 0, [ ] )", instructions);
}

// The C generator and the manifest both take the evaluator's name from here, so the exported
// symbols and function_name cannot drift apart.
std::string native_function_name(std::uint32_t kernel_id) { return fmt::format("kernel_{}", kernel_id); }
std::string state_path(std::uint32_t kernel_id) { return fmt::format("state/k{}.bin", kernel_id); }
// The text stands in the payloads under state_path, and its SHA-256 goes into the C metadata
// record, the manifest's direct_table and the loaded entries. All of them must hash these same
// bytes.
std::string state_bytes(std::uint32_t kernel_id) { return fmt::format("exact state of kernel {}", kernel_id); }

// The C code of one kernel: its evaluator entry points, its DirectTable, which computes the same
// outputs over the rows of its call view, and the DirectTable's ABI metadata record.
std::string kernel_c_source(const PackKernelSpec& spec) {
  const std::size_t n = spec.inputs.size();
  const std::size_t m = spec.output_layout.size();
  const std::string name = native_function_name(spec.kernel_id);
  const std::string symbol = native_eager_table_symbol(spec.kernel_id);
  // An empty c_body selects the generated chain formula. A custom body is wrapped in its own
  // braces, so its local declarations stay apart from the surrounding function. The same c_body is
  // also passed to the DirectTable generator below, which keeps the two entry points on one
  // formula.
  const std::string formula =
      spec.c_body.empty() ? chain_formula_c(n, m, "in", "out", "  ") : fmt::format("  {{\n{}  }}\n", spec.c_body);
  // The initializer is positional and must follow the field order of the struct in
  // library_c_source. The first value is the record size: eight 32-bit words and four 8-byte
  // pointers make 64 bytes. The strides are 8n + 8 and 8m + 8, so 3 inputs and 2 outputs give 32
  // and 24; native_metadata writes the same two expressions.
  return fmt::format(
      "size_t {0}_get_buffer_len(void) {{ return 0; }}\n"
      "void {0}_complexf64(const double* in, double* buffer, double* out) {{\n  (void)buffer;\n{1}}}\n"
      "static const struct direct_table_metadata {0}_metadata = {{64, 1, 31, {2}, {3}, {4}, {5}, 0,\n"
      "  \"velmorra-eager-native-direct-table-v1\", \"{6}\", \"{7}\", \"{8}\"}};\n"
      "const struct direct_table_metadata* {6}_metadata_v1(void) {{ return &{0}_metadata; }}\n"
      "{9}",
      name, formula, 8 * n + 8, 8 * m + 8, n, m, symbol, kHostTriple, text_sha256(state_bytes(spec.kernel_id)),
      direct_table_c_function(symbol, n, m, spec.c_body));
}

std::string library_c_source(const std::vector<PackKernelSpec>& kernels) {
  // The struct definition has to come before the kernels, since each kernel's code defines a
  // static record of this type. One library holds all kernels, told apart by the kernel id in
  // their function names.
  std::string source =
      "#include <stddef.h>\n#include <stdint.h>\n"
      "struct direct_table_metadata {\n  uint32_t record_size, abi_version, flags, invocation_stride,\n"
      "    attachment_stride, input_count, output_count, declared_word;\n"
      "  const char* application_abi; const char* function_name; const char* target_triple;\n"
      "  const char* evaluator_state_digest;\n};\n";
  for (const PackKernelSpec& spec : kernels) source += kernel_c_source(spec);
  return source;
}

JsonValue plane_application_json(const std::string& path, std::uint64_t inputs, std::uint64_t outputs,
                                 const std::string& program) {
  // The plane counts below are twice the complex counts because real and imaginary parts lie in
  // separate planes: 3 complex inputs give 6 input planes. The source digest is taken over the
  // program text, not over the compiled plane bytes, so the caller must pass the very program it
  // compiled.
  JsonObject target{{"endianness", pack_text("little")}, {"word_bits", pack_count(64)}};
  return JsonValue(JsonObject{
      {"application_path", pack_text(path)},
      {"application_abi", pack_text("velmorra-ostrel-plane-application-v2")},
      {"storage_abi", pack_text("ostrel-application-storage-v3")},
      {"element_layout", pack_text("split-complex-plane-major")},
      {"descriptor_order", pack_text("inputs-re-im-then-outputs-re-im")},
      {"input_complex_count", pack_count(inputs)},
      {"output_complex_count", pack_count(outputs)},
      {"input_plane_count", pack_count(2 * inputs)},
      {"output_plane_count", pack_count(2 * outputs)},
      {"compiler_type", pack_text("native")},
      {"translation_mode", pack_text("quillara-structured-instructions")},
      {"optimization_level", pack_count(2)},
      {"simd", JsonValue(true)},
      {"complex", JsonValue(true)},
      {"fast_math", JsonValue(true)},
      {"fast_complex", JsonValue(false)},
      {"compression", JsonValue(false)},
      {"threading", JsonValue(false)},
      {"direct_arena", JsonValue(true)},
      {"source_digest", pack_text(text_sha256(program))},
      {"target", JsonValue(std::move(target))},
  });
}

// Assembles one pack in its constructor and gives it up through take. Building a kernel's or a
// variant's JSON also adds the payload files that JSON names, so manifest and payloads grow
// together in files_.
class PackBuilder {
 public:
  PackBuilder(std::string backend, const std::vector<PackKernelSpec>& kernels, std::string_view c_optimization)
      : backend_(std::move(backend)) {
    // Must be set before any kernel is described, because common_metadata copies settings_ into
    // each evaluator's metadata and variant_json hashes it.
    settings_ = backend_ == "jit" ? JsonValue(JsonObject{{"jit_optimization_level", pack_count(2)}})
                                  : JsonValue(JsonObject{{"cxx_flags", pack_text("-O2")}});
    if (backend_ != "jit") {
      // When no library comes back, neither the library nor its source becomes a payload, while
      // the kernel entries still name both paths. pack_direct_table_entries recognises that state
      // by the absent library and returns an empty list.
      if (const std::optional<std::string> library = compiled_library(library_c_source(kernels), c_optimization)) {
        files_.payloads.emplace(kPackLibraryPath, *library);
        files_.payloads.emplace(kPackSourcePath, library_c_source(kernels));
      }
    }
    JsonArray kernel_values;
    JsonArray variant_values;
    for (const PackKernelSpec& spec : kernels) {
      // Both backends get a state file, since kernel_json names it as the exact evaluator state
      // whichever backend is used.
      files_.payloads.emplace(state_path(spec.kernel_id), state_bytes(spec.kernel_id));
      kernel_values.push_back(kernel_json(spec));
      // Variants go into a list of their own and refer back to their kernel through base_kernel_id
      // and base_canonical_signature.
      if (spec.block_variant) variant_values.push_back(variant_json(spec));
    }
    const bool native = backend_ != "jit";
    // A jit pack is marked portable and names a storage format as its target; any other backend is
    // tied to the triple of the host that compiled the library.
    JsonObject target{{"portable", JsonValue(!native)},
                      {"word_bits", pack_count(64)},
                      {"endianness", pack_text("little")},
                      {"target_triple", pack_text(native ? kHostTriple : std::string_view("ostrel-storage-v3-portable"))},
                      {"cpu_features", JsonValue(JsonArray{})}};
    JsonObject pack{
        {"eager_kernel_abi", pack_text("velmorra-eager-kernel-v1")},
        {"backend", pack_text(backend_)},
        {"optimization_settings", settings_},
        {"producer", JsonValue(JsonObject{{"name", pack_text("kernel pack fixture")}})},
        {"dependency_abis", JsonValue(JsonObject{
                                {"ostrel_application", pack_text("ostrel-application-storage-v3")},
                                {"ostrel_plane_application", pack_text("velmorra-ostrel-plane-application-v2")}})},
        {"provenance", JsonValue(JsonObject{{"source", pack_text("test")}})},
        {"target", JsonValue(std::move(target))},
        {"resolver_manifest", JsonValue(JsonObject{{"abi", pack_text("velmorra-prepared-kernel-catalog-v1")}})},
        {"kernels", JsonValue(std::move(kernel_values))},
        {"kernel_variants", JsonValue(std::move(variant_values))},
    };
    // Serialized last, once every kernel and variant has been described. Edits made later to a
    // parsed copy do not reach this text.
    files_.manifest_json = to_json_text(JsonValue(std::move(pack)));
  }

  // Moves the result out, so it is meant to be called once, at the end of the builder's life.
  PreparedPackFiles take() { return std::move(files_); }

 private:
  // Both model parameter members are written even when the spec leaves them unset; they then hold
  // a default-constructed JsonValue instead of being left out.
  static JsonValue input_json(const PreparedKernelInputManifest& input) {
    return JsonValue(JsonObject{
        {"role", pack_text(input.role)},
        {"component", pack_count(input.component)},
        {"symbol", pack_text(input.symbol)},
        {"model_parameter_name", input.model_parameter_name ? pack_text(*input.model_parameter_name) : JsonValue()},
        {"model_parameter_index", input.model_parameter_index ? pack_count(*input.model_parameter_index) : JsonValue()},
    });
  }

  // Names inputs by position only, so the layout of a three-input kernel is in:0, in:1, in:2. The
  // variant prefixes these same names with its lanes and hashes them for its input contract.
  static std::vector<std::string> input_layout(const PackKernelSpec& spec) {
    std::vector<std::string> layout;
    for (std::size_t k = 0; k < spec.inputs.size(); ++k) layout.push_back(fmt::format("in:{}", k));
    return layout;
  }

  // Gives labels, not real expressions: output 1 of kernel 7 is "expr:7:1". The kernel entry lists
  // them and the variant hashes them, so both must take them from here.
  static std::vector<std::string> expressions(const PackKernelSpec& spec) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < spec.output_layout.size(); ++k) out.push_back(fmt::format("expr:{}:{}", spec.kernel_id, k));
    return out;
  }

  // Holds the members that jit and native evaluators share; each caller appends its own. The
  // compile time is a constant, so no clock reading enters the manifest.
  JsonObject common_metadata(const std::string& state, std::uint64_t inputs, std::uint64_t outputs) const {
    return JsonObject{
        {"build_timing", JsonValue(JsonObject{{"compile_seconds", JsonValue(0.25)}})},
        {"evaluator_state_path", pack_text(state)},
        {"input_len", pack_count(inputs)},
        {"output_len", pack_count(outputs)},
        {"settings", settings_},
    };
  }

  // The application, plane application and (for a scalar kernel) descriptor of a JIT evaluator
  // compiled from `program`.
  JsonObject jit_metadata(const std::string& stem, const std::string& state, std::uint64_t inputs,
                          std::uint64_t outputs, const std::string& program, bool direct_table) {
    // Puts optimization level 2 into the option word. The same level is passed to the plane
    // compiler below and reported in the metadata and in settings_, so a change has to cover all
    // of them.
    const std::uint32_t word = ostrel::Config::defaults().option_word() | (2u << ostrel::options::kOptLevelShift);
    const std::string application = "apps/" + stem + ".osb";
    const std::string plane = "planes/" + stem + ".osp";
    // The program is compiled twice, once to the row-major application and once to the plane
    // application. The paths derive from the stem, and a kernel and its block variant have
    // different stems ("k7" and "k7-block4"), so their files do not collide.
    files_.payloads.emplace(application, bytes_text(jit_image(program, inputs, word)));
    const std::vector<std::uint8_t> plane_bytes = compile_ostrel_plane_application(program, inputs, outputs, 2, false);
    files_.payloads.emplace(plane, bytes_text(plane_bytes));
    JsonObject metadata = common_metadata(state, inputs, outputs);
    metadata.emplace_back("application_abi", pack_text("ostrel-application-storage-v3"));
    metadata.emplace_back("application_path", pack_text(application));
    metadata.emplace_back("backend", pack_text("jit"));
    metadata.emplace_back("batch_layout", pack_text("row-major"));
    metadata.emplace_back("compiler_type", pack_text("native"));
    metadata.emplace_back("element_layout", pack_text("complex-f64"));
    metadata.emplace_back("endianness", pack_text("little"));
    metadata.emplace_back("evaluator_state_runtime_capability", JsonValue());
    metadata.emplace_back("kind", pack_text("ostrel-application-evaluator"));
    metadata.emplace_back("label", pack_text(stem));
    metadata.emplace_back("optimization_level", pack_count(2));
    metadata.emplace_back("plane_application", plane_application_json(plane, inputs, outputs, program));
    metadata.emplace_back("required_defuns", JsonValue(JsonArray{}));
    metadata.emplace_back("runtime_capability", pack_text("ostrel.application.complex-f64.v1"));
    metadata.emplace_back("translation_mode", pack_text("indirect"));
    metadata.emplace_back("word_bits", pack_count(64));
    // Model-parameter kernels and block variants come here with direct_table false and get neither
    // a descriptor payload nor a direct_table member.
    if (direct_table) {
      // The descriptor is derived from the compiled plane bytes, so the plane application has to
      // be compiled first. Its recorded size and digest are taken from the same string that is
      // stored as payload.
      const EagerDirectDescriptor descriptor = eager_direct_descriptor(
          plane_bytes, static_cast<std::uint32_t>(inputs), static_cast<std::uint32_t>(outputs), plane);
      const std::string descriptor_text(descriptor.begin(), descriptor.end());
      const std::string descriptor_path = "descriptors/" + stem + ".bin";
      files_.payloads.emplace(descriptor_path, descriptor_text);
      metadata.emplace_back("direct_table", JsonValue(JsonObject{
          {"capability", pack_text("eager-direct-arena-v1")},
          {"source_application_abi", pack_text("velmorra-ostrel-plane-application-v2")},
          {"descriptor_abi", pack_text("velmorra-eager-plane-table-descriptor-v1")},
          {"binding_abi", pack_text("velmorra-eager-plane-table-binding-v2")},
          {"descriptor_path", pack_text(descriptor_path)},
          {"descriptor_size_bytes", pack_count(descriptor_text.size())},
          {"descriptor_sha256", pack_text(text_sha256(descriptor_text))},
          {"input_complex_count", pack_count(inputs)},
          {"output_complex_count", pack_count(outputs)},
      }));
    }
    return metadata;
  }

  // Adds no payload, which is why it can be const: the constructor has already stored the library
  // and source that every native kernel shares.
  JsonObject native_metadata(const PackKernelSpec& spec) const {
    const std::uint64_t n = spec.inputs.size();
    const std::uint64_t m = spec.output_layout.size();
    JsonObject metadata = common_metadata(state_path(spec.kernel_id), n, m);
    metadata.emplace_back("backend", pack_text("compiled-complex"));
    metadata.emplace_back("function_name", pack_text(native_function_name(spec.kernel_id)));
    metadata.emplace_back("kind", pack_text("compiled-complex-evaluator"));
    metadata.emplace_back("library_path", pack_text(kPackLibraryPath));
    metadata.emplace_back("number_type", pack_text("complex"));
    metadata.emplace_back("runtime_capability", pack_text(fmt::format("quillara.compiled-{}.complex-f64.v1", backend_)));
    metadata.emplace_back("source_path", pack_text(kPackSourcePath));
    // Repeats what the library's metadata record says about this kernel: the function name, state
    // digest, strides and counts. Changing one side alone makes the manifest disagree with the
    // compiled record.
    metadata.emplace_back("direct_table", JsonValue(JsonObject{
        {"capability", pack_text("eager-direct-arena-v1")},
        {"source_application_abi", pack_text("velmorra-eager-native-direct-table-v1")},
        {"descriptor_abi", pack_text("velmorra-eager-plane-table-descriptor-v1")},
        {"binding_abi", pack_text("velmorra-eager-plane-table-binding-v2")},
        {"library_path", pack_text(kPackLibraryPath)},
        {"function_name", pack_text(native_eager_table_symbol(spec.kernel_id))},
        {"evaluator_state_sha256", pack_text(text_sha256(state_bytes(spec.kernel_id)))},
        {"invocation_stride", pack_count(8 * n + 8)},
        {"attachment_stride", pack_count(8 * m + 8)},
        {"simd_lane_width", pack_count(2)},
        {"input_complex_count", pack_count(n)},
        {"output_complex_count", pack_count(m)},
    }));
    return metadata;
  }

  JsonValue kernel_json(const PackKernelSpec& spec) {
    JsonArray inputs;
    for (const PreparedKernelInputManifest& input : spec.inputs) inputs.push_back(input_json(input));
    const std::uint64_t n = spec.inputs.size();
    const std::uint64_t m = spec.output_layout.size();
    // The chain program is generated for native kernels too, although only the jit branch uses it.
    // A kernel with outputs therefore needs at least one input on either backend, because
    // lane_chain_program takes remainders by the input count.
    const std::string program = spec.jit_program.empty() ? lane_chain_program(n, m, 1) : spec.jit_program;
    // Only kernels whose contract is not "model-parameter" ask jit_metadata for a direct table.
    // The stem "k" plus the id names the kernel's files under apps, planes and descriptors.
    JsonObject metadata = backend_ == "jit"
                              ? jit_metadata(fmt::format("k{}", spec.kernel_id), state_path(spec.kernel_id), n, m,
                                             program, spec.contract_kind != "model-parameter")
                              : native_metadata(spec);
    return JsonValue(JsonObject{
        {"kernel_id", pack_count(spec.kernel_id)},
        {"contract_kind", pack_text(spec.contract_kind)},
        {"canonical_signature", pack_text(fmt::format("signature:{}", spec.kernel_id))},
        {"input_arity", pack_count(n)},
        {"output_arity", pack_count(m)},
        {"input_layout", pack_texts(input_layout(spec))},
        {"input_contracts", JsonValue(std::move(inputs))},
        {"output_layout", pack_texts(spec.output_layout)},
        {"exact_expressions", pack_texts(expressions(spec))},
        {"proof_classes", pack_texts(spec.proof_classes)},
        {"exact_evaluator_state_path", pack_text(state_path(spec.kernel_id))},
        {"f64_evaluator_manifest", JsonValue(std::move(metadata))},
    });
  }

  // Describes a block of four independent copies of the kernel as one evaluator with four times
  // the inputs and outputs. The block is jit-compiled even when the pack's own backend is native.
  JsonValue variant_json(const PackKernelSpec& spec) {
    const std::uint64_t n = spec.inputs.size();
    const std::uint64_t m = spec.output_layout.size();
    std::vector<std::string> lane_inputs;
    std::vector<std::string> lane_outputs;
    // Lane-major order: all entries of lane 0 come before those of lane 1. With 3 inputs,
    // "lane:1:in:0" stands at position 3, the offset lane_chain_program uses for lane 1; another
    // loop order would mislabel the inputs.
    for (std::uint32_t lane = 0; lane < kPackLanes; ++lane) {
      for (const std::string& entry : input_layout(spec)) lane_inputs.push_back(fmt::format("lane:{}:{}", lane, entry));
      for (const std::string& entry : spec.output_layout) lane_outputs.push_back(fmt::format("lane:{}:{}", lane, entry));
    }
    JsonArray contracts;
    for (const PreparedKernelInputManifest& input : spec.inputs) contracts.push_back(input_json(input));
    // This digest and the two after it bind the variant to its base kernel. They cover the scalar
    // lists that kernel_json writes, not the four-lane ones, so a change to an expression, input
    // or output entry there must be matched here.
    const std::string expression_digest = canonical_value_line_sha256_hex(
        JsonValue(JsonObject{{"exact_expressions", pack_texts(expressions(spec))}}));
    const std::string input_digest = canonical_value_line_sha256_hex(JsonValue(JsonObject{
        {"input_arity", pack_count(n)},
        {"input_layout", pack_texts(input_layout(spec))},
        {"input_contracts", JsonValue(std::move(contracts))}}));
    const std::string output_digest = canonical_value_line_sha256_hex(
        JsonValue(JsonObject{{"output_arity", pack_count(m)}, {"output_layout", pack_texts(spec.output_layout)}}));
    const std::string stem = fmt::format("k{}-block4", spec.kernel_id);
    const std::string block_state = fmt::format("state/{}.bin", stem);
    files_.payloads.emplace(block_state, fmt::format("exact state of the block variant of kernel {}", spec.kernel_id));
    // Asks for no direct table and always compiles the chain program, which ignores any program
    // given in the spec; write_prepared_kernel_pack rejects a spec that has both.
    JsonObject metadata = jit_metadata(stem, block_state, kPackLanes * n, kPackLanes * m,
                                       lane_chain_program(n, m, kPackLanes), false);
    return JsonValue(JsonObject{
        {"variant_id", pack_text("independent-block-4")},
        {"variant_abi", pack_text("velmorra-prepared-kernel-variant-v2")},
        {"kind", pack_text("independent-block")},
        {"block_size", pack_count(kPackLanes)},
        {"lane_layout", pack_text("lane-major")},
        {"base_kernel_id", pack_count(spec.kernel_id)},
        {"base_canonical_signature", pack_text(fmt::format("signature:{}", spec.kernel_id))},
        {"base_expression_digest", pack_text(expression_digest)},
        {"base_input_contract_digest", pack_text(input_digest)},
        {"base_output_contract_digest", pack_text(output_digest)},
        {"backend", pack_text("jit")},
        {"optimization_settings_digest", pack_text(canonical_value_line_sha256_hex(settings_))},
        {"input_arity", pack_count(kPackLanes * n)},
        {"output_arity", pack_count(kPackLanes * m)},
        {"input_lane_stride", pack_count(n)},
        {"output_lane_stride", pack_count(m)},
        {"input_layout", pack_texts(lane_inputs)},
        {"output_layout", pack_texts(lane_outputs)},
        {"f64_evaluator_manifest", JsonValue(std::move(metadata))},
    });
  }

  std::string backend_;
  JsonValue settings_;
  // Filled step by step by the constructor and the metadata methods, and left moved-from by take.
  PreparedPackFiles files_;
};

}  // namespace

PackKernelSpec current_vertex_spec(std::uint32_t kernel_id, std::uint32_t inputs, std::uint32_t outputs,
                                   bool block_variant) {
  PackKernelSpec spec;
  spec.kernel_id = kernel_id;
  for (std::uint32_t k = 0; k < inputs; ++k) {
    // Roles alternate by position while the component keeps counting over both: three inputs
    // become left-current 0, right-current 1 and left-current 2, with symbols j0, j1 and j2.
    spec.inputs.push_back({k % 2 == 0 ? "left-current" : "right-current", k, fmt::format("j{}", k), std::nullopt,
                           std::nullopt});
  }
  for (std::uint32_t k = 0; k < outputs; ++k) spec.output_layout.push_back(fmt::format("out:{}", k));
  spec.proof_classes = {"prepared-kernel-independent-current-block-v1"};
  spec.block_variant = block_variant;
  return spec;
}

PackKernelSpec model_parameter_spec(std::uint32_t kernel_id, const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& outputs) {
  PackKernelSpec spec;
  spec.kernel_id = kernel_id;
  spec.contract_kind = "model-parameter";
  for (std::uint32_t k = 0; k < inputs.size(); ++k) {
    // The position k is both the number in the symbol and the model parameter index, and the given
    // name becomes the model parameter name. The order of the names is thus part of the contract.
    spec.inputs.push_back({"model-parameter", 0, fmt::format("p{}", k), inputs[k], k});
  }
  for (const std::string& name : outputs) spec.output_layout.push_back("model-parameter:" + name);
  return spec;
}

PreparedPackFiles write_prepared_kernel_pack(const std::string& backend, const std::vector<PackKernelSpec>& kernels,
                                             std::string_view c_optimization) {
  // All specs are checked before anything is compiled, so a bad one throws without leaving a
  // half-built pack. Any backend name other than "jit" counts as native.
  for (const PackKernelSpec& spec : kernels) {
    if (backend == "jit" && !spec.c_body.empty()) {
      throw std::invalid_argument(fmt::format("jit kernel {} has a C body", spec.kernel_id));
    }
    if (backend != "jit" && !spec.jit_program.empty()) {
      throw std::invalid_argument(fmt::format("{} kernel {} has a jit program", backend, spec.kernel_id));
    }
    // The block variant computes the generated chain formula in each lane, so beside a custom
    // program it would not compute what its base kernel does.
    if (spec.block_variant && !spec.jit_program.empty()) {
      throw std::invalid_argument(fmt::format("kernel {} has a jit program and a block variant", spec.kernel_id));
    }
  }
  return PackBuilder(backend, kernels, c_optimization).take();
}

std::vector<PreparedEagerDirectKernelEntry> pack_direct_table_entries(const PreparedPackFiles& files,
                                                                      std::span<const EagerPreparedKernel> specs) {
  std::vector<PreparedEagerDirectKernelEntry> entries;
  const auto library_bytes = files.payloads.find(std::string(kPackLibraryPath));
  // A jit pack ends here as well, since it stores no library payload. An empty result therefore
  // means there are no native tables, not that loading failed.
  if (library_bytes == files.payloads.end()) return entries;
  const std::shared_ptr<const PinnedNativeLibrary> library =
      load_native_library_snapshot(as_bytes(library_bytes->second), "kernels.so");
  for (const EagerPreparedKernel& spec : specs) {
    // Every entry shares ownership of the one loaded library, so it stays mapped as long as any
    // entry lives. The ids in specs must be those the pack was built from, or the symbol looked up
    // is not in the library.
    entries.push_back(native_eager_entry(spec, library, native_eager_table_symbol(spec.kernel_id)));
    // Set here to the digest that the library's metadata record carries for this kernel. std::get
    // throws if the entry does not hold the native alternative.
    std::get<NativeEagerDirectKernelFields>(entries.back().backend).evaluator_state_digest =
        text_sha256(state_bytes(spec.kernel_id));
  }
  return entries;
}

PreparedKernelPackManifest parsed_pack(const PreparedPackFiles& files) {
  return parse_prepared_kernel_pack_json(files.manifest_json);
}

void write_pack_files(const PreparedPackFiles& files, const fs::path& manifest_path, const fs::path& payload_root) {
  for (const auto& [path, bytes] : files.payloads) {
    // Payload paths contain directories, such as state/k7.bin, so each parent is created before
    // its file is written.
    fs::create_directories((payload_root / path).parent_path());
    write_file(payload_root / path, bytes);
  }
  fs::create_directories(manifest_path.parent_path());
  write_file(manifest_path, files.manifest_json);
}

// Needs the members sorted by key, as the binary search relies on it. An existing key has its
// value replaced; a new one is inserted at the position found, which keeps the order. Adding "b"
// to members "a" and "c" puts it between them.
void set_json_member(JsonValue& object, const std::string& key, JsonValue value) {
  JsonObject& members = object.as_object();
  auto at = std::lower_bound(members.begin(), members.end(), key,
                             [](const JsonMember& member, const std::string& k) { return member.first < k; });
  if (at != members.end() && at->first == key) {
    at->second = std::move(value);
  } else {
    members.emplace(at, key, std::move(value));
  }
}

void attach_direct_template_catalog(JsonValue& pack, std::string_view catalog_text, std::string_view catalog_digest,
                                    std::string_view pack_digest) {
  set_json_member(pack, "recurrence_direct_template", parse_json_document(catalog_text));
  // Replaces the whole provenance object, so the "source" entry written by PackBuilder is gone
  // afterwards. Both digests are stored as given and are not computed from the catalog text, which
  // lets a caller pass ones that do not match.
  set_json_member(pack, "provenance",
                  JsonValue(JsonObject{{"direct_template_catalog_digest", pack_text(catalog_digest)},
                                       {"prepared_kernel_pack_digest", pack_text(pack_digest)}}));
}

void erase_json_member(JsonValue& object, std::string_view key) {
  JsonObject& members = object.as_object();
  // Scans all members, so it does not depend on their order, and leaves the object unchanged when
  // the key is absent. The remaining members keep their order, so set_json_member still works
  // afterwards.
  std::erase_if(members, [&](const JsonMember& member) { return member.first == key; });
}

}  // namespace trindle::test
