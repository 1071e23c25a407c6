/*
 * Flattens an evaluator manifest tree into runnable leaves by branching on the manifest's variant.
 * Application bytes become a heap-held JIT leaf, a native function becomes an evaluator held by
 * value, and a chunked node recurses into its chunks with the same output list, so leaf order
 * follows chunk order.
 */
#include "evaluator/backend/evaluator_leaf.hpp"

#include "artifact/evaluator_payloads.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "engine/loading/runtime_capabilities.hpp"
#include "records/evaluator_manifest.hpp"

namespace trindle {

void EvaluatorLeaf::load(const EvaluatorManifest& manifest, const EvaluatorPayloadRoot& root,
                         std::vector<EvaluatorLeaf>& leaves) {
  const EvaluatorManifestVariants& variants = manifest.variants();
  if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
    const EvaluatorPayloadLocation location = resolve_evaluator_state_payload(root, ostrel->application_path);
    const EvaluatorPayloadBytes bytes = read_evaluator_payload(location);
    JitApplication application =
        JitApplication::load(bytes.bytes(), evaluator_payload_display_name(location), *ostrel);
    // The counts stored beside the leaf are the manifest's; the application keeps its own, reached
    // through the JIT interface.
    leaves.push_back(EvaluatorLeaf{std::make_unique<const LoadedJitLeaf>(std::move(application)), ostrel->input_len,
                                   ostrel->output_len});
  } else if (const auto* jit = std::get_if<EvaluatorManifest::Jit>(&variants)) {
    fail_unsupported_runtime_capability(jit->runtime_capability);
  } else if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
    // Tested before the library is requested, so a refused leaf opens no library.
    if (native->number_type != "complex") {
      fail(ErrorKind::InvalidArgument, "trindle currently supports compiled complex evaluators, got {}",
           trindle::quoted(native->number_type));
    }
    NativeCompiledEvaluator evaluator =
        load_compiled_evaluator_symbols(load_native_evaluator_library(root, native->library_path), native->function_name,
                                        native->input_len, native->output_len);
    leaves.push_back(EvaluatorLeaf{std::move(evaluator), native->input_len, native->output_len});
  } else {
    // Chunked is the alternative left after the tests above; any further one would make std::get
    // throw std::bad_variant_access.
    for (const EvaluatorManifest& chunk : std::get<EvaluatorManifest::Chunked>(variants).chunks) {
      load(chunk, root, leaves);
    }
  }
}

}  // namespace trindle
